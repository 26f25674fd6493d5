// A link value of a properties store: the repository path of the object a property
// refers to. It reads as the string class; every numeric or boolean conversion raises
// "YXSDKC-0126", as for any value without one.
#ifndef CONFIG_MGLOBALNAMEDATA_H
#define CONFIG_MGLOBALNAMEDATA_H

#include "data/MData.h"

class MGlobalNameData : public MData {
 public:
  static const char* const s_pcClassName;  // "MGlobalNameData"

  explicit MGlobalNameData(const MBasicString& path);
  ~MGlobalNameData() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MData::instanceOf(name); }
  // Equal to another link with the same path; never to a string holding that text.
  bool isEqual(const MData* other) const override;
  MBasicString toString() const override { return m_path; }
  MBaseClassDescription* getClassDescription() const override;
  MBasicString getAsString() const override { return m_path; }
  MData* clone(unsigned char deep) const override;
  // The any-type description and the value's own (string) description only.
  bool conformType(const MBaseClassDescription* target) override;

  static MGlobalNameData* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<MGlobalNameData*>(data) : nullptr;
  }
  static const MGlobalNameData* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<const MGlobalNameData*>(data) : nullptr;
  }

 private:
  MGlobalNameData(const MGlobalNameData&) = delete;
  MGlobalNameData& operator=(const MGlobalNameData&) = delete;

  MBasicString m_path;
  const MBaseClassDescription* m_pClassDescription;  // not owned
};

#endif
