// An instant with its local calendar fields. Made from the clock, from seconds, from
// the bus form's date-time structure, or from "YYYY-MM-DDTHH:MM:SS[.ffffff]" read as
// local time ("current", in any case, is now).
#ifndef DATA_MDATETIME_H
#define DATA_MDATETIME_H

#include "data/MAbstractDateTime.h"
#include "data/MPooledObject.h"

class MDateTime : public MAbstractDateTime, public MPooledObject {
 public:
  static const char* const s_pcClassName;  // "MDateTime"

  // Now, to the whole second.
  MDateTime();
  explicit MDateTime(MDateTimeStruct instant);
  MDateTime(const long& seconds, unsigned long microseconds);
  // Years 1970 to 2037 go through the C library's local time with its daylight-saving
  // rules; earlier and later years are local standard time by the library's own
  // calendar.
  explicit MDateTime(const MBasicString& text);
  MDateTime(const MDateTime& other);
  MDateTime& operator=(const MDateTime& other);
  ~MDateTime() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MAbstractDateTime::instanceOf(name);
  }
  bool isEqual(const MData* other) const override;
  MBaseClassDescription* getClassDescription() const override { return MAbstractDateTime::getClassDescription(); }
  MData* clone(unsigned char deep) const override;
  bool conformType(const MBaseClassDescription* target) override;

  bool operator==(const MDateTime& other) const { return MAbstractDateTime::operator==(other); }

  static MDateTime* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<MDateTime*>(data) : nullptr;
  }
  static const MDateTime* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<const MDateTime*>(data) : nullptr;
  }

 private:
  void setNow();
};

#endif
