// Opaque bytes and their count, of the class "binary" or a restricted class binary.N.
//
// A value either borrows its bytes (it points into a buffer the caller owns and keeps
// alive, and never frees it) or owns a copy: only the copy constructor and clone copy,
// so wrapping and checking received bytes costs no copy.
#ifndef DATA_MBINARY_H
#define DATA_MBINARY_H

#include "data/MData.h"

class MApp;
class MClassRegistry;

class MBinary : public MData {
 public:
  static const char* const s_pcClassName;  // "MBinary"

  // Borrows the bytes, class "binary". A null pointer is refused unless the count is 0.
  MBinary(const void* data, unsigned int size);
  // An owning copy of the other value's bytes, with its class.
  MBinary(const MBinary& other);
  // Borrows the bytes after checking them against the class: exactly "binary", or a
  // name the registry resolves to binary.N with N no smaller than the count.
  MBinary(MApp* app, const MBasicString& className, const void* data, unsigned int size);
  MBinary(MClassRegistry* registry, const MBasicString& className, const void* data, unsigned int size);
  ~MBinary() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MData::instanceOf(name); }

  const void* getData() const { return m_pData; }
  unsigned int size() const { return m_uiSize; }

  // Same count and same bytes; neither the classes nor the ownership count.
  bool operator==(const MBinary& other) const;
  bool isEqual(const MData* other) const override;
  // "[binary, size=N]": the bytes never appear in a text.
  MBasicString toString() const override;
  MBaseClassDescription* getClassDescription() const override;
  // Always an owning copy.
  MData* clone(unsigned char deep) const override;
  // Widens to a restricted binary class whose maximum is no smaller than the current
  // class's maximum.
  bool conformType(const MBaseClassDescription* target) override;

  static MBinary* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<MBinary*>(data) : nullptr;
  }
  static const MBinary* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<const MBinary*>(data) : nullptr;
  }

 protected:
  void initialize(unsigned char ownsData, const void* data, unsigned int size);
  void initialize(MClassRegistry* registry, const MBasicString& className, const void* data, unsigned int size);

 private:
  MBinary& operator=(const MBinary&) = delete;

  const void* m_pData;  // owned only when m_bOwnsData is 1
  unsigned int m_uiSize;
  unsigned char m_bOwnsData;
  const MBaseClassDescription* m_pClassDescription;  // not owned
};

#endif
