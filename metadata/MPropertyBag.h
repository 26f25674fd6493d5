// String properties: the abstract bag and its map-backed implementation.
#ifndef METADATA_MPROPERTYBAG_H
#define METADATA_MPROPERTYBAG_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMap.h"

typedef MMapEnumerator<MBasicString, MBasicString> MPropertyEnumerator;

class MPropertyBag {
 public:
  virtual ~MPropertyBag() {}

  // The value, or an empty text when the name is absent.
  virtual MBasicString getProperty(const MBasicString& name) const {
    MBasicString value;
    getProperty(name, value);
    return value;
  }
  virtual bool getProperty(const MBasicString& name, MBasicString& value) const = 0;
  virtual unsigned int numProperties() const = 0;
  // A new enumerator over the (name, value) pairs, or null; the caller deletes it.
  virtual MPropertyEnumerator* newPropertyEnumerator() const = 0;
  virtual void setProperty(const MBasicString& name, const MBasicString& value) = 0;
};

class MPropertyBagImpl : public MPropertyBag {
 public:
  explicit MPropertyBagImpl(int buckets);
  ~MPropertyBagImpl() override;

  MBasicString getProperty(const MBasicString& name) const override;
  // Absent: empties `value` and answers false.
  bool getProperty(const MBasicString& name, MBasicString& value) const override;
  unsigned int numProperties() const override;
  MPropertyEnumerator* newPropertyEnumerator() const override;
  void setProperty(const MBasicString& name, const MBasicString& value) override;

 private:
  MPropertyBagImpl(const MPropertyBagImpl&) = delete;
  MPropertyBagImpl& operator=(const MPropertyBagImpl&) = delete;

  MMap<MBasicString, MBasicString>* m_pProperties;  // owned; names compared exactly
};

#endif
