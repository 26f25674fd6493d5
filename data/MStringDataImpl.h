// The storage bodies of string values: 8-bit Latin-1 text or 16-bit text in the
// platform's Unicode form. Short texts live inside the body; Latin-1 bodies come from
// the blocks the making thread keeps for its values (MPooledObject), and their medium
// texts (64 to 255 bytes) from a pool of 256-byte buffers, so the common short business
// strings cost no heap call and take no lock.
//
// The buffer pool is shared by every thread, under its own lock, which does nothing
// until UpdateThreadingStrategy installs one of the current locking strategy.
#ifndef DATA_MSTRINGDATAIMPL_H
#define DATA_MSTRINGDATAIMPL_H

#include "data/MPooledObject.h"

#include <cstddef>

class MBasicString;
class MFixedMemoryPool;
class MWString;

class MStringDataImpl {
 public:
  explicit MStringDataImpl(const char* encoding) : m_pEncoding(encoding) {}
  virtual ~MStringDataImpl() {}

  // The stored text, terminated (by a NUL byte or a zero unit).
  virtual const char* data() const = 0;
  // The identity pointer of the body's encoding.
  virtual const char* getEncoding() const { return m_pEncoding; }
  virtual unsigned int numChars() const = 0;
  virtual unsigned int numBytes() const = 0;

 private:
  MStringDataImpl(const MStringDataImpl&) = delete;
  MStringDataImpl& operator=(const MStringDataImpl&) = delete;

  const char* m_pEncoding;
};

class MSDImpl_Latin1 : public MStringDataImpl, public MPooledObject {
 public:
  static const unsigned int INLINE_SIZE = 64;   // texts of 0 to 63 bytes
  static const unsigned int POOLED_SIZE = 256;  // texts of 64 to 255 bytes

  explicit MSDImpl_Latin1(const char* text);  // up to its NUL
  // Exactly the string's bytes, embedded NULs included.
  explicit MSDImpl_Latin1(const MBasicString& text);
  // Exactly `length` bytes.
  MSDImpl_Latin1(const char* text, unsigned int length);
  ~MSDImpl_Latin1() override;

  // Each assignment stores the new text before it releases the old storage, so the
  // text may be this body's own text or a part of it.
  virtual MSDImpl_Latin1& operator=(const char* text);
  virtual MSDImpl_Latin1& operator=(const MSDImpl_Latin1& other);
  virtual MSDImpl_Latin1& operator=(const MBasicString& text);
  virtual MBasicString getAsMString() const;
  // The same storage, or texts equal by strcmp.
  virtual bool operator==(const MSDImpl_Latin1& other) const;

  const char* data() const override { return m_pDynamic != nullptr ? m_pDynamic : m_inline; }
  unsigned int numChars() const override { return m_uiLength; }
  unsigned int numBytes() const override { return m_uiLength; }

  // Gives the buffer pool, then the body pool, a lock of the current locking strategy.
  static void UpdateThreadingStrategy();

 private:
  void assign(const char* text, unsigned int length);

  char m_inline[INLINE_SIZE];
  char* m_pDynamic;  // null, a pooled 256-byte buffer, or malloc'ed length + 1 bytes
  unsigned int m_uiLength;
};

class MSDImpl_Unicode : public MStringDataImpl {
 public:
  static const unsigned int INLINE_UNITS = 64;  // texts of 0 to 63 units

  explicit MSDImpl_Unicode(const unsigned short* text);  // up to its zero unit; null is empty
  explicit MSDImpl_Unicode(const MWString& text);
  // Exactly `count` units.
  MSDImpl_Unicode(const unsigned short* text, unsigned int count);
  ~MSDImpl_Unicode() override;

  virtual MSDImpl_Unicode& operator=(const MSDImpl_Unicode& other);
  virtual MSDImpl_Unicode& operator=(const MWString& text);
  virtual MWString getAsMWString() const;
  virtual bool operator==(const MSDImpl_Unicode& other) const;

  const char* data() const override { return reinterpret_cast<const char*>(units()); }
  const unsigned short* units() const { return m_pDynamic != nullptr ? m_pDynamic : m_inline; }
  unsigned int numChars() const override { return m_uiNumChars; }
  unsigned int numBytes() const override { return 2 * m_uiNumChars; }

 private:
  void assign(const unsigned short* text, unsigned int count);

  unsigned short m_inline[INLINE_UNITS];
  unsigned short* m_pDynamic;  // null or new[] count + 1 units
  unsigned int m_uiNumChars;
};

// The shared pools, each built on first use.
MFixedMemoryPool* getLatin1Pool();           // blocks of a MSDImpl_Latin1's size (the kit's own bodies come from the thread's kept blocks)
MFixedMemoryPool* getLatin1DynBufferPool();  // 256-byte text buffers

// Units up to the first zero unit.
unsigned int MWideLength(const unsigned short* text);

#endif
