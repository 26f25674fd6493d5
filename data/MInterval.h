// A duration: whole seconds and microseconds, with the canonical text "PT<seconds>S"
// (a fraction of six digits only when there are microseconds). Days, hours and
// minutes given on input are folded into the seconds; a day is always 86,400 seconds.
#ifndef DATA_MINTERVAL_H
#define DATA_MINTERVAL_H

#include "data/MData.h"

class MInterval : public MData {
 public:
  static const char* const s_pcClassName;  // "MInterval"

  // Negative parts are refused; so are totals that do not fit 32-bit seconds and a
  // seconds argument that is not a number.
  MInterval(int days, int hours, int minutes, float seconds);
  // The empty text is zero; anything else is "P[nD][T[nH][nM][n.nS]]".
  explicit MInterval(const MBasicString& text);
  MInterval(const MInterval& other);
  MInterval& operator=(const MInterval& other);
  ~MInterval() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MData::instanceOf(name); }

  bool operator==(const MInterval& other) const;
  bool isEqual(const MData* other) const override;
  MBasicString toString() const override { return m_sValue; }
  MBaseClassDescription* getClassDescription() const override;
  MData* clone(unsigned char deep) const override;
  bool conformType(const MBaseClassDescription* target) override;

  // Rebuilds the text form from the numbers.
  void updateStr();

  static MInterval* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<MInterval*>(data) : nullptr;
  }
  static const MInterval* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<const MInterval*>(data) : nullptr;
  }

 private:
  const MBaseClassDescription* m_pClassDescription;  // not owned
  MBasicString m_sValue;
  int m_lSeconds;
  unsigned int m_ulMicroSeconds;
};

#endif
