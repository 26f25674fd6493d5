// Turns metadata names into XML-safe names and back, folder paths into namespace paths
// and back, and names the XML Schema type of each primitive class.
//
// Mangled names are part of the wire format: the XML data form writes attribute,
// member and associative-list key names mangled and reads them back with unmangle.
// Stateless: every operation may run on any thread.
#ifndef METADATA_MXMLSCHEMAUTIL_H
#define METADATA_MXMLSCHEMAUTIL_H

#include "KovUtil/MBasicString.h"

class MXmlSchemaUtil {
 public:
  // Replacement texts of the characters 32 to 127 (index = code - 32); null where the
  // character passes unchanged.
  static const char* const SM_MAPPING[96];
  // Entity words and the characters they stand for, searched in this order.
  static const char* const SM_UNMAPPING[31];
  static const char SM_UNMAPPING_CHAR[31];
  // The characters that namespace paths escape as %XX.
  static const char s_DISALLOWED_4_NS[10];

  // Appends the XML-safe form of `name` to `out`; a name that does not begin with a
  // letter replaces `out` by "_" first, to mark the non-letter start.
  static void mangle(const MBasicString& name, MBasicString& out);
  // Appends the declared form of a mangled name; a name that cannot be decoded comes
  // back unchanged (it replaces `out`).
  static void unmangle(const MBasicString& name, MBasicString& out);
  static bool isNameChar(char c);
  // Decodes the escape that begins at `index`, just after an underscore; returns the
  // position after it, or -1 when there is none to decode.
  static int decodeAfterUnderscore(const MBasicString& name, int index, MBasicString& out);
  // The first "_" at or after `index`, or -1.
  static int skipTilUnderscore(const MBasicString& name, int index);
  // Index of `word` in SM_UNMAPPING, ignoring case, or -1.
  static int SM_UNMAPPING_indexOf(const char* word);

  static void mangleNamespace(const MBasicString& path, MBasicString& out);
  static void unmangleNamespace(const MBasicString& path, MBasicString& out);
  // Replaces `out` by `path` without its class-folder prefix, so that a folder gives the
  // same namespace path for its classes, unions and sequences.
  static void yx2xsdNamespace(const MBasicString& path, MBasicString& out);
  // 1 "/class/", 2 "/union/", 3 "/sequence/" (the earliest marker decides), 0 none.
  static int getYxObjectType(const MBasicString& path);
  // The XML Schema type of a class identifier; empty for any other identifier.
  static MBasicString getBaseXsdType(unsigned int classId);

 private:
  MXmlSchemaUtil() = delete;
};

#endif
