// A boolean value of the primitive class "boolean". Any byte is kept as given; only
// the byte 1 reads as true in the text form.
#ifndef DATA_MBOOL_H
#define DATA_MBOOL_H

#include "data/MData.h"
#include "data/MPooledObject.h"

class MBool : public MData, public MPooledObject {
 public:
  static const char* const s_pcClassName;  // "MBool"

  explicit MBool(unsigned char value);
  MBool(const MBool& other);
  ~MBool() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MData::instanceOf(name); }
  bool isEqual(const MData* other) const override;
  // "true" for the byte 1, "false" for every other byte.
  MBasicString toString() const override;
  MBaseClassDescription* getClassDescription() const override { return m_pClassDescription; }
  unsigned char getAsBoolean() const override { return m_bValue; }
  MData* clone(unsigned char deep) const override;
  bool conformType(const MBaseClassDescription* target) override;

  MBool& operator=(unsigned char value);
  // The two stored bytes are equal.
  bool operator==(const MBool& other) const { return m_bValue == other.m_bValue; }

  static MBool* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<MBool*>(data) : nullptr;
  }
  static const MBool* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<const MBool*>(data) : nullptr;
  }

 private:
  unsigned char m_bValue;
  MBaseClassDescription* m_pClassDescription;  // not owned
};

#endif
