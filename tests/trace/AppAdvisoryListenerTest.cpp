// The application's advisory listener: kept before the start and installed by it,
// replaced later on every subscription at once, deleted by the body only when handed
// over, and refused when it is null or no advisory listener.
#include "KovUtil/MErrorCodes.h"
#include "app/runtime/MSDKAppImpl.h"
#include "support/RaisedBy.h"
#include "trace/AdvisoryTestSupport.h"
#include "trace/MAdvisoryEvent.h"
#include "trace/MAdvisoryListener.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using advisorytest::AdvisoryApp;
using testsupport::raisedBy;

// Counts the advisories it is given and tells when it is deleted.
class Counting : public MAdvisoryListener {
 public:
  explicit Counting(int* deleted = nullptr) : MAdvisoryListener(nullptr), m_deleted(deleted) {}
  ~Counting() override {
    if (m_deleted != nullptr) ++*m_deleted;
  }
  void onEvent(const MEvent&) override { ++count; }
  int count = 0;

 private:
  int* m_deleted;
};

MAdvisoryListener* listenerOf(apptest::TestApp& app) {
  return MSDKAppImpl::downCast(app.getAppImpl())->getAdvisoryListener();
}

// Sends one advisory on the in-process subscription and lets it be delivered.
void adviseOnce(AdvisoryApp& fixture, const Counting& target) {
  const int before = target.count;
  fixture.advisory().send("X", "INFO", MBasicString("t"), "PROCESS_TRANSPORT");
  fixture.pumpUntil([&] { return target.count > before; }, 2.0);
}

TEST(AppAdvisoryListener, OneSetBeforeTheStartIsInstalledThenAndStaysTheAdapters) {
  Counting mine;  // deleted by the body it would be freed twice
  AdvisoryApp fixture("TestApp", "inst", false, [&](apptest::TestApp& app) {
    app.setAdvisoryListener(static_cast<MEventListener*>(&mine), 0);
    EXPECT_EQ(&mine, listenerOf(app));
    EXPECT_EQ(nullptr, app.getAdvisory()) << "before the start it is only kept";
  });
  EXPECT_EQ(&mine, listenerOf(fixture.app()));
  fixture.advisory().addSubscription("_SDK.>", "PROCESS_TRANSPORT");
  adviseOnce(fixture, mine);
  EXPECT_EQ(1, mine.count);
}

TEST(AppAdvisoryListener, AReplacementAfterTheStartDeletesTheOwnedOneAndServesEverySubscription) {
  AdvisoryApp fixture;
  ASSERT_NE(nullptr, listenerOf(fixture.app())) << "the start makes a default listener";
  fixture.advisory().addSubscription("_SDK.>", "PROCESS_TRANSPORT");
  int deleted = 0;
  Counting* first = new Counting(&deleted);
  fixture.app().setAdvisoryListener(first, 1);  // the default one goes
  adviseOnce(fixture, *first);
  EXPECT_EQ(1, first->count);
  fixture.app().setAdvisoryListener(first, 1);
  EXPECT_EQ(0, deleted) << "the installed listener again is kept";

  Counting* second = new Counting(&deleted);
  fixture.app().setAdvisoryListener(static_cast<MEventListener*>(second), 1);
  EXPECT_EQ(1, deleted) << "the owned listener it replaced";
  EXPECT_EQ(second, listenerOf(fixture.app()));
  adviseOnce(fixture, *second);
  EXPECT_EQ(1, second->count);

  Counting adapters;
  fixture.app().setAdvisoryListener(&adapters, 0);
  EXPECT_EQ(2, deleted);
  adviseOnce(fixture, adapters);
  EXPECT_EQ(1, adapters.count);
  // Handed back to the body once more, so that it goes with the application.
  fixture.app().setAdvisoryListener(new Counting, 1);
}

TEST(AppAdvisoryListener, NullOrAPlainListenerIsRefusedAndChangesNothing) {
  AdvisoryApp fixture;
  MAdvisoryListener* installed = listenerOf(fixture.app());
  struct Plain : MEventListener {
    void onEvent(const MEvent&) override {}
  } plain;
  const struct {
    const char* what;
    std::function<void()> call;
    const char* code;
    const char* description;
  } cases[] = {
      {"null advisory listener", [&] { fixture.app().setAdvisoryListener(static_cast<MAdvisoryListener*>(nullptr), 1); },
       "YXSDKC-0079", "NULL parameter passed: Event listener cannot be NULL."},
      {"null event listener", [&] { fixture.app().setAdvisoryListener(static_cast<MEventListener*>(nullptr), 0); },
       "YXSDKC-0079", "NULL parameter passed: Event listener cannot be NULL."},
      {"plain listener", [&] { fixture.app().setAdvisoryListener(&plain, 0); }, "YXSDKC-0160",
       "Expecting advisory "},
  };
  for (const auto& c : cases) {
    const MException raised = raisedBy(c.call);
    EXPECT_EQ(std::string(c.code), raised.getErrorCode().c_str()) << c.what;
    EXPECT_EQ(std::string(c.description), raised.getDescription(0).c_str()) << c.what;
    EXPECT_EQ(std::string("S/MSDKAppImpl"), raised.getFileName().c_str()) << c.what;
    EXPECT_EQ(installed, listenerOf(fixture.app())) << c.what;
  }
}

}  // namespace
