/*
 * Builds the small text pieces from which schema documents are put together: XML names, escaped
 * attribute values and decimal numbers. Those helpers depend on their argument alone, while the
 * last two functions ask an MXmlSchema for namespace prefixes. With a null schema these give an
 * empty text or leave the writers unchanged.
 */
#include "metadata/MXsdText.h"

#include "metadata/MXmlSchema.h"
#include "metadata/MXmlSchemaUtil.h"
#include "metadata/MYxAttribute2Xsd.h"

#include <cstdio>

namespace MXsdText {

const char* const XSD_NAMESPACE = "http://www.w3.org/2001/XMLSchema";

MBasicString mangled(const MBasicString& name) {
  MBasicString out;
  MXmlSchemaUtil::mangle(name, out);
  return out;
}

// Pass raw text only: an existing entity is escaped again, so "a&lt;" becomes "a&amp;lt;".
MBasicString attr(const MBasicString& value) {
  MBasicString out;
  for (unsigned int i = 0; i < value.length(); ++i) {
    const char c = value[i];
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

MBasicString number(unsigned long value) {
  // 20 digits hold any 64-bit value.
  char digits[24];
  std::snprintf(digits, sizeof digits, "%lu", value);
  return MBasicString(digits);
}

MBasicString signedNumber(unsigned int value) {
  char digits[16];
  // The longest result, "-2147483648", takes 12 bytes with its terminator.
  std::snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
  return MBasicString(digits);
}

MBasicString getNamespacePrefix_(const MBasicString& className, MXmlSchema* schema) {
  if (schema == nullptr) return MBasicString();
  const int type = MXmlSchemaUtil::getYxObjectType(className);
  // A full name outside /kovra/public is a class of a user folder, which is a namespace of
  // its own; primitives have short names or live in the base scalar namespace.
  const bool userFolder = type == 0 && className.find_cstr("/") == 0 && className.find_cstr("/kovra/public/") != 0;
  // With type 0, "/acme/Item" goes on to the schema, while "/kovra/public/scalar/X" and a short
  // name get the empty text.
  if ((type < 1 || type > 3) && !userFolder) return MBasicString();
  return schema->getNamespacePrefix(className);
}

void resolveInternal_(MList<MYxAttribute2Xsd*>& writers, MXmlSchema* schema) {
  if (schema == nullptr) return;
  for (MList<MYxAttribute2Xsd*>::iterator it = writers.begin(); it != writers.end(); ++it) {
    const MBasicString inner = (*it)->getInnerContainedClassName();
    // A writer without an inner class keeps the prefix it already has.
    if (!inner.empty()) (*it)->setNsPrefix(schema->getNamespacePrefix(inner));
  }
}

}  // namespace MXsdText
