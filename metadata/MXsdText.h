// Text pieces shared by the schema documents and their writers; only the library's
// sources include this header.
#ifndef METADATA_MXSDTEXT_H
#define METADATA_MXSDTEXT_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"

class MXmlSchema;
class MYxAttribute2Xsd;

namespace MXsdText {

// The XML Schema namespace name.
extern const char* const XSD_NAMESPACE;

// `value` as the content of a double-quoted XML attribute. Folder paths, namespace keys
// and class names come from the repository and may hold '"', '&' or '<'; written raw
// they would end the attribute early or make the document ill-formed.
MBasicString attr(const MBasicString& value);

// `name` as XML names carry it (MXmlSchemaUtil::mangle).
MBasicString mangled(const MBasicString& name);

// A decimal number, written whole.
MBasicString number(unsigned long value);

// A 32-bit count written as the signed decimal of its bits: fixed-point lengths and
// precisions are written that way, so a length given as -3 reads "-3" again.
MBasicString signedNumber(unsigned int value);

// The prefix `schema` gives the namespace of a class that lives in a class, union or
// sequence folder; the empty text for any other name (built-in scalars need none).
MBasicString getNamespacePrefix_(const MBasicString& className, MXmlSchema* schema);

// Gives every sequence-typed attribute writer of `writers` the prefix of the namespace
// of its innermost class.
void resolveInternal_(MList<MYxAttribute2Xsd*>& writers, MXmlSchema* schema);

}  // namespace MXsdText

#endif
