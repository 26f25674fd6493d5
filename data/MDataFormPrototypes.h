// Working copies of the registry's writer and reader for one message format, as records
// and sequences take them for a single write or read (library sources only).
#ifndef DATA_MDATAFORMPROTOTYPES_H
#define DATA_MDATAFORMPROTOTYPES_H

#include "message/MMessageFormat.h"

#include <memory>

class MBasicString;
class MClassRegistry;
class MData;
class MNode;
class MDataSerializer;
class MDataDeserializer;

// A clone of the registry's writer for `format`; the caller owns it. A registry holds no
// writer or reader until the application registers them: that is refused with
// "YXSDKC-0101", a null registry with "YXSDKC-0079".
// `source` is the caller's module, which the errors name ("MInstance").
MDataSerializer* cloneSerializer(MClassRegistry* registry, MMessageFormat format, const char* source);
MDataDeserializer* cloneDeserializer(MClassRegistry* registry, MMessageFormat format, const char* source);

// Reads the value a tree holds, as unions and associative lists do: with `given`, or
// with a working clone of the registry's reader for the tree's format (a missing one is
// "YXSDKC-0079" "MDataDeserializer instance"). A node that is not a tree, or a tree the
// reader refuses, is "YXSDKC-0101". The errors name `source`, the caller's module,
// since the caller's users see them as the caller's own.
std::unique_ptr<MData> readValue(MClassRegistry* registry, const MNode& node, MDataDeserializer* given,
                                 const char* source);

// Reads the value a tree holds, as records and sequences do: with `given`, or with a
// working clone of the registry's reader kept in `working` for this call only. A node
// that is not a tree, or a tree the reader refuses, is "YXSDKC-0101". `source` is the
// caller's module, which the errors name.
std::unique_ptr<MData> readValueWithWorkingCopy(MClassRegistry* registry, const MNode& node,
                                                MDataDeserializer* given, MDataDeserializer*& working,
                                                const char* source);

// Writes `value` as an XML data form document and keeps the document in `text`, which
// the handle owns: the text of an earlier call is deleted first, also when this write
// fails. Answers the document's characters, valid until the next call or until the
// handle deletes `text`.
const char* writeXmlText(const MData& value, MBasicString*& text);

#endif
