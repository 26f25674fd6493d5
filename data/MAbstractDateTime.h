// The common part of the date-time kinds: an instant (seconds since
// 1970-01-01T00:00:00 UTC and microseconds) and its local calendar fields.
//
// The calendar fields keep the full year and the month 1 to 12. Every text form is
// local time of the host, toUTCAsciiTime alone excepted; no zone designator is read or
// written.
#ifndef DATA_MABSTRACTDATETIME_H
#define DATA_MABSTRACTDATETIME_H

#include "KovUtil/MDateTimeStruct.h"
#include "data/MData.h"

#include <ctime>

class MAbstractDateTime : public MData {
 public:
  static const char* const s_pcClassName;  // "MAbstractDateTime"

  ~MAbstractDateTime() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MData::instanceOf(name); }
  // "YYYY-MM-DDTHH:MM:SS", with ".ffffff" when there are microseconds; wider numbers
  // print in full.
  MBasicString toString() const override;
  MBaseClassDescription* getClassDescription() const override;

  virtual long long getTime() const { return m_dateTimeStruct.getTime_t(); }
  virtual int getYear() const { return m_tm.tm_year; }
  virtual int getMonth() const { return m_tm.tm_mon; }
  virtual int getDay() const { return m_tm.tm_mday; }
  virtual int getHour() const { return m_tm.tm_hour; }
  virtual int getMinute() const { return m_tm.tm_min; }
  virtual int getSecond() const { return m_tm.tm_sec; }
  virtual unsigned long getMicroSeconds() const { return m_dateTimeStruct.getMicroSeconds(); }
  virtual MBasicString toDateString() const;
  virtual MBasicString toTimeString() const;
  virtual const MDateTimeStruct& getDateTimeStruct() const { return m_dateTimeStruct; }
  // "Www Mmm dd hh:mm:ss yyyy\n" of the instant in local time, and in UTC.
  virtual MBasicString toLocalAsciiTime() const;
  virtual MBasicString toUTCAsciiTime() const;

  // Same class and same instant; the calendar fields are not compared.
  bool operator==(const MAbstractDateTime& other) const;

  static MAbstractDateTime* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<MAbstractDateTime*>(data) : nullptr;
  }
  static const MAbstractDateTime* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<const MAbstractDateTime*>(data)
                                                                : nullptr;
  }

 protected:
  explicit MAbstractDateTime(const MBaseClassDescription* description);

  MDateTimeStruct m_dateTimeStruct;
  tm m_tm;  // full year, month 1 to 12
  const MBaseClassDescription* m_pClassDescription;  // not owned
};

// The local calendar fields of an instant, in the record's layout with the full year
// and the month 1 to 12. Instants from 1 to 2^31 - 1 seconds go through the C
// library's local time with its daylight-saving rules; any other instant (or one the C
// library cannot convert) is split by the library's own calendar as local standard
// time.
void UPDATE_TM_FROM_SECONDS_IN_UTC(const MDateTimeStruct& instant, tm& fields);

#endif
