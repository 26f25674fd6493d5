// A built-in scalar class with a maximum size: the integers, reals, text, binary,
// fixed-point, date and time kinds, "any" and the associative list.
//
// The 22 built-in classes exist once per process and are shared by every class
// registry: the first registry builds them, the last one to go frees them, and each
// registry only registers them. They carry no registry, so none of them owns them.
#ifndef METADATA_MPRIMITIVECLASSDESCRIPTION_H
#define METADATA_MPRIMITIVECLASSDESCRIPTION_H

#include "metadata/MBaseClassDescription.h"

class MPrimitiveClassDescription : public MBaseClassDescription {
 public:
  static const char* const s_pcClassName;  // "MPrimitiveClassDescription"
  // Handed to the constructor for a class without a bound: kept as 4294967295.
  static const int unlimited = -1;

  // The shared descriptions; null while no class registry exists. Written only under
  // the registries' process-wide mutex, read without a lock afterwards.
  static MPrimitiveClassDescription* m_char;  // the restricted "char.1"
  static MPrimitiveClassDescription* m_string;
  static MPrimitiveClassDescription* m_boolean;
  static MPrimitiveClassDescription* m_i1;
  static MPrimitiveClassDescription* m_byte;
  static MPrimitiveClassDescription* m_i2;
  static MPrimitiveClassDescription* m_i4;
  static MPrimitiveClassDescription* m_i8;
  static MPrimitiveClassDescription* m_ui1;
  static MPrimitiveClassDescription* m_ui2;
  static MPrimitiveClassDescription* m_ui4;
  static MPrimitiveClassDescription* m_ui8;
  static MPrimitiveClassDescription* m_r4;
  static MPrimitiveClassDescription* m_r8;
  static MPrimitiveClassDescription* m_binary;
  static MPrimitiveClassDescription* m_fixed;
  static MPrimitiveClassDescription* m_any;
  static MPrimitiveClassDescription* m_dateTime;
  static MPrimitiveClassDescription* m_date;
  static MPrimitiveClassDescription* m_time;
  static MPrimitiveClassDescription* m_interval;
  static MPrimitiveClassDescription* m_assocList;

  // Always system-defined. Sets no class identifier: only the shared descriptions get
  // theirs, after construction.
  MPrimitiveClassDescription(const MBasicString& name, MClassRegistry* registry, MMetaDescription* owner,
                             int maximumSize);
  ~MPrimitiveClassDescription() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MBaseClassDescription::instanceOf(name);
  }
  void sync() override {}
  // Decided by this description's class identifier; one without an identifier of the
  // shared table accepts nothing.
  bool isValidData(const MData* data) const override;
  // isValidData for a value whose class is this very description, without the look at
  // the value's class (its bound is this one's).
  bool isValidOwnData(const MData* data) const;

  virtual unsigned int getMaximumSize() const { return m_uiMaximumSize; }

  // Only the class registry calls these, holding its process-wide mutex. Building
  // leaves the descriptions already there in place.
  static void initializeStatics();
  static void cleanupStatics();

  static MPrimitiveClassDescription* downCast(MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<MPrimitiveClassDescription*>(description)
               : nullptr;
  }
  static const MPrimitiveClassDescription* downCast(const MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<const MPrimitiveClassDescription*>(description)
               : nullptr;
  }

 protected:
  void setMaximumSize(unsigned int size) { m_uiMaximumSize = size; }

 private:
  unsigned int m_uiMaximumSize;
};

#endif
