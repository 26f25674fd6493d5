// A calendar date kept with its text "YYYY-MM-DD". Two dates are equal when their
// classes and texts are, so a date keeps the text a caller gave it exactly.
#ifndef DATA_MDATE_H
#define DATA_MDATE_H

#include "data/MData.h"

class MDate : public MData {
 public:
  static const char* const s_pcClassName;  // "MDate"

  // Today, local time.
  MDate();
  // Month 1 to 12 and day 1 to 31; the day is not checked against the month.
  MDate(int year, int month, int day);
  // "YYYY-MM-DD", or "current" in any case for today.
  explicit MDate(const MBasicString& text);
  MDate(const MDate& other);
  MDate& operator=(const MDate& other);
  ~MDate() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MData::instanceOf(name); }

  bool operator==(const MDate& other) const;
  bool isEqual(const MData* other) const override;
  MBasicString toString() const override { return m_sValue; }
  MBaseClassDescription* getClassDescription() const override;
  MData* clone(unsigned char deep) const override;
  bool conformType(const MBaseClassDescription* target) override;

  static MDate* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<MDate*>(data) : nullptr;
  }
  static const MDate* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<const MDate*>(data) : nullptr;
  }

 private:
  void setToday();

  MBasicString m_sValue;
  const MBaseClassDescription* m_pClassDescription;  // not owned
  int m_iYear;
  int m_iMonth;
  int m_iDay;
};

#endif
