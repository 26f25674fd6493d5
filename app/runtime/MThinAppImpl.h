// The thin application body, for programs that need the bus and the registries but no
// repository: start runs only the command line, the serializers, the bus queue group,
// the registries and the tracking prefix before the adapter's onInitialization; it
// reads no configuration and runs no loop.
//
// Its own state counter: 0 at construction, 2 and 3 during start, 4 after
// onInitialization, 5 then 6 on stop (6 only when it had been initialised). The full
// body's state stays 1, so it accepts any number of starts.
#ifndef APP_MTHINAPPIMPL_H
#define APP_MTHINAPPIMPL_H

#include "app/runtime/MSDKAppImpl.h"

class MThinAppImpl : public MSDKAppImpl {
 public:
  static const char* const s_pcClassName;  // "MThinAppImpl"

  MThinAppImpl(const MAppProperties* properties, MApp* app);
  ~MThinAppImpl() override {}

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MSDKAppImpl::instanceOf(name);
  }
  // The loop flag is not used; no mutex is taken.
  void start(MApp* app, unsigned char runLoop) override;
  // State 5 and the event loop's stop flag; when initialised, the adapter's
  // onTermination and state 6. Nothing else is stopped or deleted.
  void stop() override;
  int getState() const override { return static_cast<int>(m_uiThinState); }

  static MThinAppImpl* downCast(MSDKAppImpl* body) {
    return body != nullptr && body->instanceOf(s_pcClassName) ? static_cast<MThinAppImpl*>(body) : nullptr;
  }
  static const MThinAppImpl* downCast(const MSDKAppImpl* body) {
    return body != nullptr && body->instanceOf(s_pcClassName) ? static_cast<const MThinAppImpl*>(body) : nullptr;
  }

 private:
  unsigned int m_uiThinState;
};

#endif
