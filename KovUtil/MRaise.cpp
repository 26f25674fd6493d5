#include "KovUtil/MRaise.h"

#include "KovUtil/MMessageBundle.h"

#include <cstring>

MException MCatalogueException(const char* code, const MBasicString& detail, const char* module,
                               unsigned long line, MRaiseJoin join) {
  const MBasicString id(code != nullptr ? code : "");
  MBasicString role;
  MBasicString category;
  MBasicString text;
  // A code without a row: its own text, empty role and category.
  if (!MMessageBundle::getMessageElements(id, role, category, text)) text = id;
  // Without a detail the catalogue text stands alone, with no trailing blank.
  if (join == MRaiseJoin::BlankAlways || (join == MRaiseJoin::Blank && !detail.empty())) text += " ";
  text += detail;
  // The module is named without folder or extension: "S/MData" for data/MData.cpp.
  MBasicString where("S/");
  if (module != nullptr) {
    const char* slash = std::strrchr(module, '/');
    const char* base = slash != nullptr ? slash + 1 : module;
    const char* dot = std::strrchr(base, '.');
    where += MBasicString(base, 0, dot != nullptr ? static_cast<unsigned int>(dot - base) : MBasicString::npos);
  }
  return MException(id, role, category, text, where, line);
}
