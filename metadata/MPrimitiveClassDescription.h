// The built-in scalar classes ("i4", "string", "any", ...): a class description with a
// maximum size. The shared descriptions exist once per process, from the first class
// registry's set-up until the last registry is destroyed, and every scalar value points
// at one of them; they are read without a lock once built.
#ifndef METADATA_MPRIMITIVECLASSDESCRIPTION_H
#define METADATA_MPRIMITIVECLASSDESCRIPTION_H

#include "metadata/MBaseClassDescription.h"

class MPrimitiveClassDescription : public MBaseClassDescription {
 public:
  static const char* const s_pcClassName;  // "MPrimitiveClassDescription"
  // The maximum size of unbounded classes: all 32 bits set once stored.
  static const int unlimited = -1;

  // The shared descriptions; null while no class registry exists.
  static MPrimitiveClassDescription* m_char;  // "char.1"; comes with the restricted classes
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

  // System-defined; sets no class identifier (only the shared ones get 42 to 63).
  MPrimitiveClassDescription(const MBasicString& name, MClassRegistry* registry, MMetaDescription* owner,
                             int maximumSize);
  ~MPrimitiveClassDescription() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MBaseClassDescription::instanceOf(name);
  }
  void sync() override {}
  // Decided by this description's class identifier; signedness is not compared.
  bool isValidData(const MData* data) const override;
  virtual unsigned int getMaximumSize() const { return m_uiMaximumSize; }

  // Build and free the shared descriptions; only the class registry calls them, under
  // its process-wide instance mutex.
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

 private:
  unsigned int m_uiMaximumSize;
};

#endif
