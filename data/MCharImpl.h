// The storage bodies of MChar: the text in the class's full width, padded with zeros,
// ready to be written as a fixed-width field. Only MChar's source includes this.
//
// An owned buffer has one position more than the class size and ends in a zero, so
// the text stays terminated even when it fills the class; the extra position is not
// counted in numAllocatedBytes and never goes on the wire.
#ifndef DATA_MCHARIMPL_H
#define DATA_MCHARIMPL_H

class MPrimitiveClassDescription;

class MCharImpl {
 public:
  MCharImpl(const MPrimitiveClassDescription* description, const char* encoding)
      : m_pClassDescription(description), m_pcEncoding(encoding) {}
  virtual ~MCharImpl() {}

  virtual const char* getEncoding() const { return m_pcEncoding; }
  virtual const void* data() const = 0;
  virtual unsigned int numChars() const = 0;
  virtual unsigned int numBytes() const = 0;
  virtual unsigned int numAllocatedBytes() const = 0;

  const MPrimitiveClassDescription* getClassDescription() const { return m_pClassDescription; }
  void setClassDescription(const MPrimitiveClassDescription* description) { m_pClassDescription = description; }

 private:
  MCharImpl(const MCharImpl&) = delete;
  MCharImpl& operator=(const MCharImpl&) = delete;

  const MPrimitiveClassDescription* m_pClassDescription;  // not owned; a restricted "char.N" class
  const char* m_pcEncoding;                               // identity pointer of the stored encoding
};

// 8-bit Latin-1 text: N bytes.
class MCharImpl_Latin1 : public MCharImpl {
 public:
  // With `copy` nonzero the body owns a zero-padded copy of at most N characters;
  // with 0 it borrows the caller's text as it is.
  MCharImpl_Latin1(const char* text, unsigned int count, const MPrimitiveClassDescription* description,
                   unsigned char copy);
  ~MCharImpl_Latin1() override;

  const void* data() const override { return m_pText; }
  unsigned int numChars() const override { return m_uiNumChars; }
  unsigned int numBytes() const override { return m_uiNumChars; }
  unsigned int numAllocatedBytes() const override { return m_uiAllocatedBytes; }
  const char* text() const { return m_pText; }

  bool operator==(const MCharImpl_Latin1& other) const;

 private:
  char* m_pText;
  unsigned int m_uiNumChars;
  unsigned int m_uiAllocatedBytes;
  unsigned char m_bOwnsText;
};

// 16-bit platform Unicode text: N code units.
class MCharImpl_Unicode : public MCharImpl {
 public:
  MCharImpl_Unicode(const unsigned short* text, unsigned int count, const MPrimitiveClassDescription* description,
                    unsigned char copy);
  ~MCharImpl_Unicode() override;

  const void* data() const override { return m_pText; }
  unsigned int numChars() const override { return m_uiNumChars; }
  unsigned int numBytes() const override { return 2 * m_uiNumChars; }
  unsigned int numAllocatedBytes() const override { return m_uiAllocatedBytes; }
  const unsigned short* text() const { return m_pText; }

  bool operator==(const MCharImpl_Unicode& other) const;

 private:
  unsigned short* m_pText;
  unsigned int m_uiNumChars;
  unsigned int m_uiAllocatedBytes;
  unsigned char m_bOwnsText;
};

#endif
