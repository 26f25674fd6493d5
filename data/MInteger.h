// A signed or unsigned integer of 1, 2, 4 or 8 bytes, of one of the primitive classes
// "i1" to "ui8". All 64 bits are kept whatever the size; the size and signedness decide
// how the value is read, printed and compared, and conformType may change them.
#ifndef DATA_MINTEGER_H
#define DATA_MINTEGER_H

#include "data/MData.h"
#include "data/MPooledObject.h"
#include "message/MDataType.h"

class MPrimitiveClassDescription;

class MInteger : public MData, public MPooledObject {
 public:
  static const char* const s_pcClassName;  // "MInteger"

  // Signed values are sign-extended to 64 bits, unsigned ones zero-extended.
  explicit MInteger(char value);
  explicit MInteger(short value);
  explicit MInteger(int value);
  explicit MInteger(long long value);
  explicit MInteger(unsigned char value);
  explicit MInteger(unsigned short value);
  explicit MInteger(unsigned int value);
  explicit MInteger(unsigned long long value);
  MInteger(const MInteger& other);
  ~MInteger() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MData::instanceOf(name); }
  bool isEqual(const MData* other) const override;
  // The number, "I" (signed) or "U" (unsigned) and the size: "5I4", "200U1".
  MBasicString toString() const override;
  MBaseClassDescription* getClassDescription() const override { return m_pClassDescription; }
  // Each cuts the 64 bits to the width asked for; no range or sign check.
  char getAsChar() const override { return static_cast<char>(m_value); }
  short getAsShort() const override { return static_cast<short>(m_value); }
  int getAsInt() const override { return static_cast<int>(m_value); }
  long getAsLong() const override { return static_cast<long>(m_value); }
  unsigned char getAsUChar() const override { return static_cast<unsigned char>(m_value); }
  unsigned short getAsUShort() const override { return static_cast<unsigned short>(m_value); }
  unsigned int getAsUInt() const override { return static_cast<unsigned int>(m_value); }
  unsigned long getAsULong() const override { return static_cast<unsigned long>(m_value); }
  MData* clone(unsigned char deep) const override;
  // Takes the size and signedness of an integer class ("i1" to "ui8"); the 64 bits stay.
  bool conformType(const MBaseClassDescription* target) override;

  virtual MDataType getDataType() const { return m_eDataType; }
  virtual unsigned int getDataSize() const { return m_uiDataSize; }
  virtual long long getMi8() const { return static_cast<long long>(m_value); }
  virtual unsigned long long getMu8() const { return m_value; }

  // Change the number only; the class stays.
  MInteger& operator=(char value);
  MInteger& operator=(short value);
  MInteger& operator=(int value);
  MInteger& operator=(long value);
  MInteger& operator=(unsigned char value);
  MInteger& operator=(unsigned short value);
  MInteger& operator=(unsigned int value);
  MInteger& operator=(unsigned long value);
  // False across classes; otherwise the bytes the size covers.
  bool operator==(const MInteger& other) const;

  // Sets the class id, the type, the description of that size and signedness and the
  // size from it; raises "YXSDKC-0114" when there is no such description.
  void initialize(unsigned int size, MDataType type);
  // The description of that size (1, 2, 4, 8), signed for M_INT; null for other sizes.
  static MPrimitiveClassDescription* createPCD(unsigned int size, MDataType type);

  static MInteger* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<MInteger*>(data) : nullptr;
  }
  static const MInteger* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<const MInteger*>(data) : nullptr;
  }

 private:
  // Makes the 1-byte integers of the class "byte", which no conformType gives.
  friend class MDataFactory;

  bool isSigned() const { return m_eDataType == M_INT; }

  MDataType m_eDataType;                       // M_INT signed; anything else unsigned
  unsigned int m_uiDataSize;                   // the description's maximum size
  MBaseClassDescription* m_pClassDescription;  // not owned
  unsigned long long m_value;
};

#endif
