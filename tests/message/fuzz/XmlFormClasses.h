// The classes the XML data form fuzz target reads against and its seed writer writes:
// a record of every scalar kind with nested records, sequences, a union and an
// associative list, added with their schemas as the metadata reader adds them, in a
// registry whose application keeps a schema registry. One registry reads without schema
// checking, the other checks every document against the generated schemas.
#ifndef TESTS_MESSAGE_FUZZ_XMLFORMCLASSES_H
#define TESTS_MESSAGE_FUZZ_XMLFORMCLASSES_H

#include "metadata/MClassRegistry.h"
#include "metadata/MXsdRegistry.h"
#include "metadata/SchemaModelBuilder.h"
#include "metadata/XsdTestSupport.h"

#include <cstdlib>

namespace xmlform_fuzz {

// An application and its class registry, made once and released at exit.
struct Classes {
  XsdTestApp app;
  MClassRegistry registry{&app};

  explicit Classes(bool checkSchemas) {
    schema_model::ModelBuilder model(registry, *app.getXsdRegistry());
    model.modeledClass("/kovra/public/class/yx/Stock/Line", "",
                       {{"qty", "ui2"}, {"next", "/kovra/public/class/yx/Stock/Line"}, {"odd name", "string"}});
    model.modeledClass("/kovra/public/class/yx/Stock/Rush", "/kovra/public/class/yx/Stock/Line", {{"by", "date"}});
    model.sequenceClass("/kovra/public/sequence/yx/class/yx/Stock/sequence[ui4]", "/kovra/public/scalar/yx/ui4", 0);
    model.sequenceClass("/kovra/public/sequence/yx/class/yx/Stock/sequence[Line,3]",
                        "/kovra/public/class/yx/Stock/Line", 3);
    model.unionClass("/kovra/public/union/yx/Stock/Choice",
                     {{"count", "ui1"}, {"line", "/kovra/public/class/yx/Stock/Line"}});
    model.modeledClass("/kovra/public/class/yx/All/Every", "",
                       {{"flag", "boolean"}, {"i1", "i1"}, {"i2", "i2"}, {"i4", "i4"}, {"i8", "i8"},
                        {"u1", "ui1"}, {"u4", "ui4"}, {"u8", "ui8"}, {"r4", "r4"}, {"r8", "r8"},
                        {"text", "string"}, {"code", "char.8"}, {"at", "dateTime"}, {"blob", "binary"},
                        {"small", "binary.4"}, {"day", "date"}, {"hour", "time"}, {"span", "interval"},
                        {"amount", "fixed.10.2"}, {"line", "/kovra/public/class/yx/Stock/Line"},
                        {"counts", "/kovra/public/sequence/yx/class/yx/Stock/sequence[ui4]"},
                        {"lines", "/kovra/public/sequence/yx/class/yx/Stock/sequence[Line,3]"},
                        {"choice", "/kovra/public/union/yx/Stock/Choice"}, {"bag", "assocList"},
                        {"whatever", "any"}});
    schema_model::finishModel(registry, *app.getXsdRegistry(), checkSchemas);
  }
};

inline Classes& classes(bool checkSchemas) {
  static Classes* plain = nullptr;
  static Classes* checked = nullptr;
  Classes*& slot = checkSchemas ? checked : plain;
  if (slot == nullptr) {
    slot = new Classes(checkSchemas);
    if (checkSchemas) {
      std::atexit([] { delete checked; });
    } else {
      std::atexit([] { delete plain; });
    }
  }
  return *slot;
}

}  // namespace xmlform_fuzz

#endif
