// Shared fixtures of the metadata tests: data values that stand for records, unions and
// scalars by their class identifier, as the value classes will.
#ifndef TESTS_METADATA_METADATATESTSUPPORT_H
#define TESTS_METADATA_METADATATESTSUPPORT_H

#include "data/MData.h"
#include "metadata/MBaseClassDescription.h"

class TestValue : public MData {
 public:
  TestValue(unsigned int classId, MBaseClassDescription* description) : m_pDescription(description) {
    setClassID(classId);
  }
  bool isEqual(const MData* other) const override { return other == this; }
  MBasicString toString() const override { return MBasicString(); }
  MBaseClassDescription* getClassDescription() const override { return m_pDescription; }
  MData* clone(unsigned char) const override { return new TestValue(getClassID(), m_pDescription); }
  bool conformType(const MBaseClassDescription*) override { return false; }

 private:
  MBaseClassDescription* m_pDescription;
};

#endif
