// A value of the primitive class "string": text of any length that remembers the
// encoding it is held in (Latin-1 bytes or 16-bit units; every other encoding is
// converted to 16-bit text when the value is made) and hands it out in any encoding
// the code-page converter knows.
//
// Encodings are compared by pointer (MEncoding). With no encoding given, the
// application's default string encoding applies, else Latin-1 for 8-bit text and the
// platform Unicode form for 16-bit text.
//
// Not safe on two threads at once, not even for reading: the converting calls replace
// the value's converted-text buffer, and a pointer from data() or wdata() stays valid
// only until the next converting call or change of the value.
#ifndef DATA_MSTRINGDATA_H
#define DATA_MSTRINGDATA_H

#include "KovUtil/MWString.h"
#include "data/MData.h"
#include "data/MPooledObject.h"

class MStringDataImpl;

class MStringData : public MData, public MPooledObject {
 public:
  static const char* const s_pcClassName;  // "MStringData"

  // The bytes through the first NUL; a null text raises "YXSDKC-0079" ("szSource").
  MStringData(const char* text, const char* encoding);
  // The units through the first zero unit; a null text raises "YXSDKC-0079" ("uSource").
  MStringData(const unsigned short* text, const char* encoding);
  explicit MStringData(const MBasicString& text);  // Latin-1
  explicit MStringData(const MWString& text);      // the platform Unicode form
  MStringData(const MStringData& other);           // the same text in the same form
  ~MStringData() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MData::instanceOf(name); }
  // Latin-1 texts byte for byte; otherwise the 16-bit forms, so Latin-1 "ab" equals
  // 16-bit "ab".
  bool isEqual(const MData* other) const override;
  // The text in double quotes; above 1024 bytes only its first 255 bytes and "...".
  MBasicString toString() const override;
  MBaseClassDescription* getClassDescription() const override { return m_pClassDescription; }
  // Latin-1 bytes unchanged, or the UTF-8 form of 16-bit text (empty when that fails).
  MBasicString getAsString() const override;
  MData* clone(unsigned char deep) const override;
  bool conformType(const MBaseClassDescription* target) override;
  // The 16-bit form (empty when the conversion fails).
  virtual MWString getAsWString() const;

  // MEncoding::M_ASCII (the same pointer as M_LATIN_1) or the platform Unicode name.
  const char* getEncoding() const;
  unsigned int numChars() const;
  unsigned int numBytes() const;
  // The text in `encoding`, terminated, with its byte count (terminator excluded) in
  // `count`; null and a count of 0 when the conversion fails. A Latin-1 text asked for
  // as Latin-1 is the stored text itself.
  const char* data(const char* encoding = nullptr, unsigned int* count = nullptr) const;
  // data() with the 16-bit default.
  const char* wdata(const char* encoding = nullptr, unsigned int* count = nullptr) const;
  operator MBasicString() const;

  // Each builds the new text before it releases the old one, so a value may be
  // assigned its own text or a part of it.
  MStringData& operator=(const MStringData& other);
  MStringData& operator=(const MBasicString& text);
  MStringData& operator=(const MWString& text);
  MStringData& operator=(char c);  // NUL gives the empty text
  // A null text raises "YXSDKC-0079" ("rhs") and changes nothing.
  MStringData& operator=(const char* text);

  static MStringData* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<MStringData*>(data) : nullptr;
  }
  static const MStringData* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<const MStringData*>(data) : nullptr;
  }

 private:
  void initializeImpl(const char* begin, const char* end, const char* encoding);
  bool isLatin1() const;
  // The text converted into `encoding` (never null here) through the converted buffer.
  const char* convertTo(const char* encoding, unsigned int* count) const;
  // A converted-text buffer of `size` bytes in place of the old one.
  char* renewConverted(unsigned int size) const;
  void replaceImpl(MStringDataImpl* fresh);

  MStringDataImpl* m_pImpl;                    // owned; never null once made
  mutable char* m_pConverted;                  // owned (new[]); replaced by each conversion
  MBaseClassDescription* m_pClassDescription;  // the primitive "string"; not owned
};

#endif
