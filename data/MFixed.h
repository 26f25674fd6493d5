// A fixed-point decimal kept as its text ("XXX.XXX": optional sign, digits, at most one
// point), never as a binary number, so the digits a sender wrote reach the receiver
// unchanged. Its class is the unlimited "fixed" or a restricted fixed.L.P: at most L
// digits, at most P after the point.
#ifndef DATA_MFIXED_H
#define DATA_MFIXED_H

#include "data/MData.h"

class MApp;
class MClassRegistry;
class MPrimitiveClassDescription;

class MFixed : public MData {
 public:
  static const char* const s_pcClassName;  // "MFixed"

  // A text checked against the class; a double formatted to it (not checked).
  MFixed(MApp* app, const MBasicString& className, const MBasicString& text);
  MFixed(MApp* app, const MBasicString& className, double value);
  MFixed(MClassRegistry* registry, const MBasicString& className, const MBasicString& text);
  MFixed(MClassRegistry* registry, const MBasicString& className, double value);
  MFixed(const MFixed& other);
  MFixed& operator=(const MFixed& other);
  ~MFixed() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MData::instanceOf(name); }

  // Same text byte for byte and the same own class; no numeric comparison.
  bool operator==(const MFixed& other) const;
  bool isEqual(const MData* other) const override;
  MBasicString toString() const override { return m_sValue; }
  // The class the value was last conformed to, else its own.
  MBaseClassDescription* getClassDescription() const override;
  // The C library's reading of the text, unchecked.
  double getAsDouble() const override;
  MData* clone(unsigned char deep) const override;
  // Records a primitive target beside the own class; true only for "any" and the own
  // class.
  bool conformType(const MBaseClassDescription* target) override;

  // The text with its fraction filled with zeros to the effective class's precision
  // (never cut). A class without a precision ("fixed", "any") gets the text unchanged.
  MBasicString getPadded() const;

  static MFixed* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<MFixed*>(data) : nullptr;
  }
  static const MFixed* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<const MFixed*>(data) : nullptr;
  }

 protected:
  void initialize(MClassRegistry* registry, const MBasicString& className, const MBasicString& text);
  void initialize(MClassRegistry* registry, const MBasicString& className, double value);

 private:
  MClassRegistry* m_pClassRegistry;  // not owned; may be null
  MBasicString m_sValue;
  const MBaseClassDescription* m_pClassDescription;                // not owned
  const MPrimitiveClassDescription* m_pConformedClassDescription;  // not owned; null until conformed
};

#endif
