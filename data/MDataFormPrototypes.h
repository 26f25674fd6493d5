// The one path on which records, sequences, unions and associative lists write
// themselves into a message tree and read themselves back through the registry's data
// forms, and the XML text of a value (library sources only).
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
class MTree;

// How one structured kind (record, sequence, union, associative list) is written into
// and read from a message tree through its registry's data form. The kinds differ only
// in what their errors say, which is kept here as data: the module the errors name (the
// caller's users see them as the kind's own) and the detail of the refusal of a node
// that is not a message tree.
struct MStructuredForm {
  const char* module;
  const char* notATree;
};

// Writes `value` into `tree` in `format` with `given`, or with a clone of the registry's
// writer for the format made for this call only, with `registry` as its class registry;
// once the writer is in hand the tree takes that format (losing its content when it had
// another). Without a writer given: a null registry is "YXSDKC-0079", a registry that
// holds no writer for the format (none until the application registers them)
// "YXSDKC-0101", and the tree is left as it was.
void writeStructured(const MData& value, MClassRegistry* registry, MTree& tree, MMessageFormat format,
                     MDataSerializer* given, const MStructuredForm& form);

// Reads the value a tree holds with `given`, or with a clone of the registry's reader for
// the tree's format made for this call only, so that reads of one value on several
// threads or nested reads do not meet. A node that is not a message tree is "YXSDKC-0101"
// with the kind's own detail; without a reader given, a null registry is "YXSDKC-0079"
// and a registry that holds no reader for the format "YXSDKC-0101"; a tree the reader
// refuses is "YXSDKC-0101" "Deserializer unable to handle the message type".
std::unique_ptr<MData> readStructured(MClassRegistry* registry, const MNode& node, MDataDeserializer* given,
                                      const MStructuredForm& form);

// Writes `value` as an XML data form document and keeps the document in `text`, which
// the handle owns: the text of an earlier call is deleted first, also when this write
// fails. Answers the document's characters, valid until the next call or until the
// handle deletes `text`.
const char* writeXmlText(const MData& value, MBasicString*& text);

#endif
