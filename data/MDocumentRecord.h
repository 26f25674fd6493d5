// The record operations that the standard documents (advisory, business) share: typed
// access to the record's attributes, and writing the record in its registry's default
// format. A view over the document's record handle; library sources only.
#ifndef DATA_MDOCUMENTRECORD_H
#define DATA_MDOCUMENTRECORD_H

#include "KovUtil/MBasicString.h"
#include "message/MMessageFormat.h"

class MClassRegistry;
class MData;
class MInstance;

class MDocumentRecord {
 public:
  explicit MDocumentRecord(MInstance& record) : m_record(record) {}

  // The record gets its own copy of a string, integer or boolean value made from the
  // argument; a refused value leaves the attribute as it was.
  void setText(const char* attribute, const MBasicString& text) const;
  void setInt(const char* attribute, int value) const;
  void setBool(const char* attribute, unsigned char value) const;

  // The attribute's value or declared default, borrowed from the record; null for none.
  const MData* lookup(const MBasicString& attribute) const;
  // Whether the record yields a value; the output is untouched when it does not.
  bool getText(const char* attribute, MBasicString& text) const;
  bool getInt(const char* attribute, int& value) const;
  bool getBool(const char* attribute, unsigned char& value) const;
  bool get(const MBasicString& attribute, const MData*& value) const;

  // The default format of `registry`, or of the record's own registry for a document
  // that has none; without either, "YXSDKC-0079" naming `module`. The document writes in
  // it through its own format form, which a subclass may override.
  MMessageFormat defaultFormat(const MClassRegistry* registry, const char* module) const;

 private:
  MInstance& m_record;
};

#endif
