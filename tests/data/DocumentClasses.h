// The standard document classes as the repository defines them, registered by hand in
// a test's own class registry.
#ifndef TESTS_DATA_DOCUMENTCLASSES_H
#define TESTS_DATA_DOCUMENTCLASSES_H

#include "data/MData.h"
#include "message/MMessageFormat.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"

// Fills a class registry with record classes from static name-and-type tables, and supplies a
// document subclass that reveals which message format a serialize call arrived with. Each
// registering function hands its table and row count to one helper, which adds the class first and
// then its attributes in table order. None of them calls sync on the registry, so that step is
// left to the caller, as in the advisory test's fixture.
class MDataSerializer;
class MTree;

namespace document_test {

// A document of a subclass that writes its own way in a given format: it notes the
// format it was asked for and writes nothing.
template <class Document>
class FormatNoting : public Document {
 public:
  using Document::Document;
  using Document::serialize;
  // The using declaration above keeps the base's overload without a format callable, which this
  // override would otherwise hide. Tree and serializer are ignored, so a null serializer will do
  // here.
  bool serialize(MTree&, MMessageFormat format, MDataSerializer*) const override {
    chosen = format;
    return false;
  }
  // Mutable because serialize is const. It stays -1 until the override runs, so a call that
  // bypasses it shows.
  mutable int chosen = -1;
};

const char* const kAdvisoryClass = "/kovra/public/class/yx/baseDocument/MAdvisoryDocument";
const char* const kBusinessClass = "/kovra/public/class/yx/baseDocument/MBusinessDocument";
const char* const kSectionClass = "/kovra/public/class/yx/baseDocument/MDataSection";

struct AttributeRow {
  const char* name;
  const char* type;
};

// `rows` has no end marker: `count` must not exceed the number of entries.
inline MModeledClassDescription* addClass(MClassRegistry& registry, const char* name, const AttributeRow* rows,
                                          unsigned int count) {
  MModeledClassDescription* description = registry.addModeledClass(name, "");
  for (unsigned int i = 0; i < count; ++i) {
    // The last argument is the attribute's default value. With null there is none, and a new
    // record has nothing to give for the attribute until it is set.
    registry.addAttribute(description, rows[i].name, rows[i].type, 0, 0, 0, nullptr);
  }
  return description;
}

// `className` lets a test register the same shape under another name.
inline MModeledClassDescription* addAdvisoryClass(MClassRegistry& registry, const char* className = kAdvisoryClass) {
  static const AttributeRow rows[] = {
      {"Name", "string"},
      {"Class", "string"},
      {"ComponentId", "string"},
      {"Version", "i4"},
      {"ApplicationInstanceId", "string"},
      {"ApplicationId", "string"},
      {"Severity", "i4"},
      {"Description", "string"},
      {"Analysis", "string"},
      {"DateTimeStamp", "dateTime"},
      {"Subject", "string"},
      {"ReferenceId", "string"},
      {"ApplicationContext", "any"},
      {"Data", "any"},
  };
  // The count comes from the array itself, here 14, so a row added to the table is registered
  // without further change.
  return addClass(registry, className, rows, sizeof rows / sizeof rows[0]);
}

inline MModeledClassDescription* addBusinessClass(MClassRegistry& registry, const char* className = kBusinessClass) {
  static const AttributeRow rows[] = {
      {"Name", "string"},
      {"Version", "i4"},
      {"VerbCode", "i4"},
      {"ReferenceId", "string"},
      {"DateTimeStamp", "dateTime"},
      {"ApplicationId", "string"},
      {"ApplicationInstanceId", "string"},
      {"LotId", "string"},
      {"LotEnd", "boolean"},
      {"LotItem", "i4"},
      {"ComponentId", "string"},
      {"Encrypted", "boolean"},
      {"ReplyAddress", "string"},
      {"ErrorAddress", "string"},
      {"ConfirmCode", "i4"},
      {"ApplicationContext", "any"},
      {"DataSection", "sequence[MDataSection]"},
  };
  return addClass(registry, className, rows, sizeof rows / sizeof rows[0]);
}

inline MModeledClassDescription* addSectionClass(MClassRegistry& registry) {
  static const AttributeRow rows[] = {{"VerbCode", "i4"}, {"Data", "any"}};
  return addClass(registry, kSectionClass, rows, sizeof rows / sizeof rows[0]);
}

}  // namespace document_test

#endif
