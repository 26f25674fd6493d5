// The abstract base of every data value: the one interface through which the library
// handles a value without knowing its kind (equality, text form, paths, conversions,
// tracking record, copying, conformance to a declared class) and the run-time type
// test by the address of each kind's class-name constant.
//
// A value is used by one thread at a time: even getTrackingInfo may change it.
#ifndef DATA_MDATA_H
#define DATA_MDATA_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MObject.h"
#include "message/MTrackingInfo.h"

class MBaseClassDescription;

class MData : public MObject {
 public:
  static const char* const s_pcClassName;  // "MData"
  // The delimiters of value paths: "." and "[".
  static const MBasicString PathTokenList;

  // Deletes the tracking record, if any.
  ~MData() override;

  const char* getClassName() const override { return s_pcClassName; }
  // Ends the chain: a value is never asked whether it is an MObject.
  bool instanceOf(const char* name) const override { return name == s_pcClassName; }

  virtual bool isEqual(const MData* other) const = 0;
  virtual MBasicString toString() const = 0;
  // The empty path names the value itself; a scalar raises "YXSDKC-0088" for any other.
  virtual MData* get(const MBasicString& path, unsigned char pathFlag) const;
  // The description of the value's class; never owned by the value.
  virtual MBaseClassDescription* getClassDescription() const = 0;

  // The base conversions raise "YXSDKC-0126" naming the requested type; each kind
  // supplies those it has.
  virtual unsigned char getAsBoolean() const;
  virtual char getAsChar() const;
  virtual short getAsShort() const;
  virtual int getAsInt() const;
  virtual long getAsLong() const;
  virtual unsigned char getAsUChar() const;
  virtual unsigned short getAsUShort() const;
  virtual unsigned int getAsUInt() const;
  virtual unsigned long getAsULong() const;
  virtual float getAsFloat() const;
  virtual double getAsDouble() const;
  // The base answers toString().
  virtual MBasicString getAsString() const;

  // The value keeps a copy of `info` in place of its record.
  virtual void setTrackingInfo(const MTrackingInfo& info);
  // A copy of the value's record, made fresh (and kept) on the first call.
  virtual MTrackingInfo getTrackingInfo();
  // The record itself, made as getTrackingInfo makes it, for a caller that only reads it
  // (a sender copying it into a message it reuses) and would drop a copy at once.
  const MTrackingInfo& trackingRecord();
  // The record getTrackingInfo would copy, without the copy, for a value of exactly one of
  // the library's structured kinds (a record, sequence, union or list), which all answer
  // getTrackingInfo as this class does; null for any other kind, whose getTrackingInfo may
  // be its own: the caller asks that instead.
  const MTrackingInfo* plainTrackingRecord();

  // A new value owned by the caller; with `deep` 0 a handle shares the original's body.
  virtual MData* clone(unsigned char deep) const = 0;
  virtual bool conformType(const MBaseClassDescription* target) = 0;

  // Through the virtual conversions, so a value stands where a number is expected. The
  // library's boolean is unsigned char: that operator is getAsBoolean.
  operator unsigned char() const { return getAsBoolean(); }
  operator char() const { return getAsChar(); }
  operator short() const { return getAsShort(); }
  operator int() const { return getAsInt(); }
  operator long() const { return getAsLong(); }
  operator unsigned short() const { return getAsUShort(); }
  operator unsigned int() const { return getAsUInt(); }
  operator unsigned long() const { return getAsULong(); }
  operator float() const { return getAsFloat(); }
  operator double() const { return getAsDouble(); }

  static MData* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? data : nullptr;
  }
  static const MData* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? data : nullptr;
  }

 protected:
  // Without a tracking record; the kinds' copy constructors use it too, so a copy
  // starts without one unless its kind copies the record itself.
  MData() : m_pTrackingInfo(nullptr) {}

  // Raises the bad-type error of a conversion the kind does not supply.
  [[noreturn]] static void raiseBadType(const char* detail, unsigned long line);

  // The tracking record of `read`, a value about to be freed, handed over instead of
  // copied: `read` is left without one, and one it lacks is made empty, as asking it
  // for its record would. A failed allocation throws before anything changes hands.
  static MTrackingInfo* releaseTrackingRecord(MData& read);

  MTrackingInfo* m_pTrackingInfo;  // owned; null until set or first asked for

 private:
  MData(const MData&) = delete;
  MData& operator=(const MData&) = delete;
};

#endif
