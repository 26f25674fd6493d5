// The default application body: the whole start-up road, from the command line through
// the repository connection and the instance's configuration to the adapter's
// onInitialization, the plug-ins' start and, on request, the event loop.
//
// States: 1 after construction; start moves 1 or 6 through 2 and 3 to 4 (a start in any
// other state raises M_ERR_USAGE_DEPRECATED); stop moves 4 through 5 to 6 and does
// nothing in another state. A stopped body may start again.
#ifndef APP_MDEFAULTAPPIMPL_H
#define APP_MDEFAULTAPPIMPL_H

#include "app/runtime/MSDKAppImpl.h"

class MDefaultAppImpl : public MSDKAppImpl {
 public:
  static const char* const s_pcClassName;  // "MDefaultAppImpl"

  MDefaultAppImpl(const MAppProperties* properties, MApp* app);
  ~MDefaultAppImpl() override {}

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MSDKAppImpl::instanceOf(name);
  }
  // The event loop runs on the calling thread only when `runLoop` is exactly 1. A start
  // that fails passes its MException on; a failure after the first steps prints the
  // banner first.
  void start(MApp* app, unsigned char runLoop) override;
  void stop() override { MSDKAppImpl::stop(); }
  // True from state 3 on.
  bool isValid() const override { return m_bValid; }
  int getState() const override;

  static MDefaultAppImpl* downCast(MAppImpl* body) {
    return body != nullptr && body->instanceOf(s_pcClassName) ? static_cast<MDefaultAppImpl*>(body) : nullptr;
  }
  static const MDefaultAppImpl* downCast(const MAppImpl* body) {
    return body != nullptr && body->instanceOf(s_pcClassName) ? static_cast<const MDefaultAppImpl*>(body) : nullptr;
  }
  static MDefaultAppImpl* downCast(MSDKAppImpl* body) { return downCast(static_cast<MAppImpl*>(body)); }
  static const MDefaultAppImpl* downCast(const MSDKAppImpl* body) {
    return downCast(static_cast<const MAppImpl*>(body));
  }
};

#endif
