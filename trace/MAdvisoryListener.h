// The default advisory listener: it traces each advisory under the role its subject
// gives, through the application's trace facade when there is one, and prints it on
// standard output as " Advisory Message : <tree> ".
//
// The facade is asked of the application at each advisory: the application may replace
// or start its facade after the listener was made.
#ifndef TRACE_MADVISORYLISTENER_H
#define TRACE_MADVISORYLISTENER_H

#include "app/MEvent.h"

class MApp;

class MAdvisoryListener : public MEventListener {
 public:
  static const char* const s_pcClassName;  // "MAdvisoryListener"

  explicit MAdvisoryListener(MApp* app) : m_pApp(app) {}
  ~MAdvisoryListener() override {}

  // Any event that is no advisory event is passed over.
  void onEvent(const MEvent& event) override;
  const char* getClassName() const override { return s_pcClassName; }
  const char* getType() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MEventListener::instanceOf(name); }

  static MAdvisoryListener* downCast(MEventListener* listener) {
    return listener != nullptr && listener->instanceOf(s_pcClassName) ? static_cast<MAdvisoryListener*>(listener)
                                                                       : nullptr;
  }
  static const MAdvisoryListener* downCast(const MEventListener* listener) {
    return listener != nullptr && listener->instanceOf(s_pcClassName)
               ? static_cast<const MAdvisoryListener*>(listener)
               : nullptr;
  }

 private:
  MAdvisoryListener(const MAdvisoryListener&) = delete;
  MAdvisoryListener& operator=(const MAdvisoryListener&) = delete;

  MApp* m_pApp;  // not owned; may be null
};

#endif
