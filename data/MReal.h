// A floating-point number of the primitive class "r4" (held as a float) or "r8" (held
// as a double); conformType moves it between the two, rounding or widening.
#ifndef DATA_MREAL_H
#define DATA_MREAL_H

#include "data/MData.h"
#include "data/MPooledObject.h"
#include "message/MDataType.h"

class MPrimitiveClassDescription;

class MReal : public MData, public MPooledObject {
 public:
  static const char* const s_pcClassName;  // "MReal"

  explicit MReal(float value);
  explicit MReal(double value);
  MReal(const MReal& other);
  ~MReal() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MData::instanceOf(name); }
  bool isEqual(const MData* other) const override;
  // "%12.12G" and "F" for r4, "%20.20G" and "D" for r8.
  MBasicString toString() const override;
  MBaseClassDescription* getClassDescription() const override { return m_pClassDescription; }
  float getAsFloat() const override;
  double getAsDouble() const override;
  MData* clone(unsigned char deep) const override;
  bool conformType(const MBaseClassDescription* target) override;

  // Change the number only, narrowed or widened to the value's class.
  MReal& operator=(float value);
  MReal& operator=(double value);
  // False across classes; otherwise IEEE equality (a NaN equals nothing).
  bool operator==(const MReal& other) const;

  // Sets the class id, the type and the description of that size (4 or 8).
  void initialize(long size, MDataType type);
  // "r4" for 4, "r8" for 8, null otherwise.
  static MPrimitiveClassDescription* createPCDFromSize(long size);

  static MReal* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<MReal*>(data) : nullptr;
  }
  static const MReal* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<const MReal*>(data) : nullptr;
  }

 private:
  bool isFloat() const;

  union {
    float f;
    double d;
  } m_value;                                   // f for "r4", d for "r8"
  MDataType m_eDataType;                       // always M_REAL
  MBaseClassDescription* m_pClassDescription;  // not owned
};

#endif
