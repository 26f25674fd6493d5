// The classes the bus data form fuzz target reads against and its seed writer writes:
// a record of every scalar kind with a nested record, sequences, a union and an
// associative list, as an adapter's registry holds them.
#ifndef TESTS_MESSAGE_FUZZ_QVFORMCLASSES_H
#define TESTS_MESSAGE_FUZZ_QVFORMCLASSES_H

#include "KovUtil/MBasicString.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MUnionDescription.h"

#include <cstddef>
#include <cstdlib>

namespace qvform_fuzz {

// The property a prefix list travels in, and the top-level field the fuzz input carries
// it in (the envelope's place, which a bare message image lacks).
const char* const kPrefixList = "^prefixList^";

inline void addClasses(MClassRegistry& registry) {
  MModeledClassDescription* line = registry.addModeledClass("/app/stock/Line", "");
  registry.addAttribute(line, "qty", "ui2", 0, 0, 0, nullptr);
  registry.addAttribute(line, "next", "/app/stock/Line", 0, 0, 0, nullptr);
  registry.addSequenceClass("/app/stock/Counts", "/kovra/public/scalar/yx/ui4", 0);
  registry.addSequenceClass("/app/stock/Lines", "/app/stock/Line", 3);
  MUnionDescription* choice = registry.addUnion("/app/stock/Choice");
  registry.addUnionMember(choice, "count", "ui1");
  registry.addUnionMember(choice, "line", "/app/stock/Line");
  MModeledClassDescription* every = registry.addModeledClass("/app/all/Every", "");
  const char* const kinds[][2] = {
      {"flag", "boolean"}, {"i1", "i1"},         {"i2", "i2"},       {"i4", "i4"},       {"i8", "i8"},
      {"u1", "ui1"},       {"u8", "ui8"},        {"r4", "r4"},       {"r8", "r8"},       {"text", "string"},
      {"code", "char.8"},  {"at", "dateTime"},   {"blob", "binary"}, {"small", "binary.4"}, {"day", "date"},
      {"hour", "time"},    {"span", "interval"}, {"amount", "fixed.10.2"}, {"line", "/app/stock/Line"},
      {"counts", "/app/stock/Counts"}, {"lines", "/app/stock/Lines"}, {"choice", "/app/stock/Choice"},
      {"bag", "assocList"}, {"whatever", "any"}};
  for (const auto& kind : kinds) registry.addAttribute(every, kind[0], kind[1], 0, 0, 0, nullptr);
  registry.sync();
}

// One registry with these classes for the whole fuzz process, deleted at exit.
inline MClassRegistry& sharedRegistry() {
  static MClassRegistry* classes = [] {
    MClassRegistry* made = new MClassRegistry(nullptr);
    addClasses(*made);
    std::atexit([] { delete classes; });
    return made;
  }();
  return *classes;
}

// Reads every byte of a text, so that AddressSanitizer sees a text shorter than it claims.
inline void touchText(const MBasicString& text) {
  volatile size_t sum = 0;
  for (const char* p = text.c_str(); *p != 0; ++p) sum = sum + static_cast<unsigned char>(*p);
}

}  // namespace qvform_fuzz

#endif
