// The abstract base of every data value.
//
// This header carries the run-time type test and the operations every kind must
// supply; the text, path and conversion operations with their base behaviour, the
// tracking record and the conversion operators come with the value classes.
#ifndef DATA_MDATA_H
#define DATA_MDATA_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MObject.h"

class MBaseClassDescription;

class MData : public MObject {
 public:
  static const char* const s_pcClassName;  // "MData"

  ~MData() override {}

  const char* getClassName() const override { return s_pcClassName; }
  // Ends the chain: a value is never asked whether it is an MObject.
  bool instanceOf(const char* name) const override { return name == s_pcClassName; }

  virtual bool isEqual(const MData* other) const = 0;
  virtual MBasicString toString() const = 0;
  // The description of the value's class; never owned by the value.
  virtual MBaseClassDescription* getClassDescription() const = 0;
  // A new value owned by the caller; with `deep` 0 the copy shares the original's body.
  virtual MData* clone(unsigned char deep) const = 0;
  virtual bool conformType(const MBaseClassDescription* target) = 0;

  static MData* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? data : nullptr;
  }
  static const MData* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? data : nullptr;
  }

 protected:
  MData() {}

 private:
  MData(const MData&) = delete;
  MData& operator=(const MData&) = delete;
};

#endif
