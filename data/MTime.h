// A time of day with microseconds, kept with its text. Two times are equal when their
// classes and numbers are: "10:00:00Z" keeps its text and equals 10:00:00.
#ifndef DATA_MTIME_H
#define DATA_MTIME_H

#include "data/MData.h"

class MTime : public MData {
 public:
  static const char* const s_pcClassName;  // "MTime"

  // Now, local time, to the whole second.
  MTime();
  // Hour 0 to 23, minute 0 to 60, second from 0.0 up to but not including 60.0.
  MTime(int hour, int minute, float second);
  // "HH:MM:SS[.f]" (hour up to 24, minute and second up to 60), or "current" in any
  // case for now. The text is kept as given.
  explicit MTime(const MBasicString& text);
  MTime(const MTime& other);
  MTime& operator=(const MTime& other);
  ~MTime() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MData::instanceOf(name); }

  bool operator==(const MTime& other) const;
  bool isEqual(const MData* other) const override;
  MBasicString toString() const override { return m_sValue; }
  MBaseClassDescription* getClassDescription() const override;
  MData* clone(unsigned char deep) const override;
  bool conformType(const MBaseClassDescription* target) override;

  static MTime* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<MTime*>(data) : nullptr;
  }
  static const MTime* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<const MTime*>(data) : nullptr;
  }

 private:
  void setNow();

  MBasicString m_sValue;
  const MBaseClassDescription* m_pClassDescription;  // not owned
  int m_iHour;
  int m_iMinute;
  int m_iSecond;
  unsigned long m_ulMicroSeconds;
};

#endif
