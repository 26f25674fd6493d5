// A text of a restricted-size character class "char.N": at most N characters, kept in a
// zero-padded buffer of the class's width so it can be written as a fixed-width field.
//
// The text is stored as 8-bit Latin-1 or as 16-bit platform Unicode; text in any other
// code page is converted to 16-bit text when the value is made. Encodings are the
// MEncoding pointers, compared by identity; a null encoding means the application's
// default string encoding when one is set.
#ifndef DATA_MCHAR_H
#define DATA_MCHAR_H

#include "data/MData.h"

#include <memory>

class MApp;
class MCharImpl;
class MClassRegistry;
class MPrimitiveClassDescription;

class MChar : public MData {
 public:
  static const char* const s_pcClassName;  // "MChar"
  // "char.0" to "char.1023": the bus data reader names a field's class from here.
  static const MBasicString* const m_charTypeLookup;

  // One character of the class "char.1"; not checked against the class.
  MChar(char character, const char* encoding);
  MChar(unsigned short character, const char* encoding);
  // The text is checked against the class the registry gives for the name: a "char.N"
  // with N no smaller than the number of characters. `length` is in bytes.
  MChar(MClassRegistry* registry, const MBasicString& className, const char* text, unsigned int length,
        const char* encoding);
  MChar(MClassRegistry* registry, const MBasicString& className, const unsigned short* text, unsigned int length,
        const char* encoding);
  MChar(MApp* app, const MBasicString& className, const char* text, unsigned int length, const char* encoding);
  // Bytes in a code page other than Latin-1 and platform Unicode; the class is
  // "char." followed by the number of 16-bit units after conversion.
  MChar(MClassRegistry* registry, const char* bytes, unsigned int length, const char* encoding);
  MChar(const MChar& other);
  MChar& operator=(const MChar& other);
  ~MChar() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MData::instanceOf(name); }

  // Same characters; the classes are not compared.
  bool operator==(const MChar& other) const;
  bool isEqual(const MData* other) const override;
  // "[count,text]" of an 8-bit value (at most 1024 characters shown, then "...]");
  // "[UNICODE:<encoding>]" of a 16-bit value.
  MBasicString toString() const override;
  MBaseClassDescription* getClassDescription() const override;
  MData* clone(unsigned char deep) const override;
  // Widens to a character class no narrower than the current one.
  bool conformType(const MBaseClassDescription* target) override;

  // The text in the requested encoding and, through `byteCount`, its size; null (and a
  // count of 0) when it cannot be converted. An 8-bit value asked for Latin-1 hands out
  // its own buffer; any other answer is valid until the next converting call.
  virtual const char* data(const char* encoding, unsigned int* byteCount) const;
  // The same, with platform Unicode as the default.
  virtual const char* wdata(const char* encoding, unsigned int* byteCount) const;
  virtual unsigned int numChars() const;
  virtual unsigned int numBytes() const;

  const char* getData() const { return data(nullptr, nullptr); }
  const char* getEncoding() const;
  // The class width in bytes the value was made with.
  unsigned int numAllocatedBytes() const;
  unsigned int size() const { return numChars(); }

  static MChar* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<MChar*>(data) : nullptr;
  }
  static const MChar* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<const MChar*>(data) : nullptr;
  }

 protected:
  // Converts bytes of a code page into 16-bit text in the converted-text buffer.
  virtual void convertSource(const char* text, unsigned int length, const char* encoding, const char*& converted,
                             const char*& convertedEnd, unsigned int& unitCount);
  virtual const MPrimitiveClassDescription* validatePCD(MClassRegistry* registry, const MBasicString& className,
                                                        unsigned int count);
  virtual void initializeImpl(const char* text, unsigned int count, const MPrimitiveClassDescription* description,
                              const char* encoding);
  void construct_Impl(MClassRegistry* registry, const MBasicString& className, const char* text, unsigned int length,
                      const char* encoding);

 private:
  void storeCopyOf(const MChar& other);
  void singleCharacter(const char* bytes, unsigned int length, const char* encoding, unsigned short unit);
  // Replaces the converted-text buffer with a new one of `size` bytes.
  char* newConvertedBuffer(unsigned int size) const;

  std::unique_ptr<MCharImpl> m_pImpl;
  mutable std::unique_ptr<char[]> m_pConvertedText;  // replaced by every conversion
};

#endif
