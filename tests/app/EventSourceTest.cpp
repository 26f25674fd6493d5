// Notification of listeners: order, the list changing under a running walk, a listener
// destroying its source, errors from listeners, nested notification; and the events.
#include "app/MEventSource.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MComponentRegistry.h"
#include "app/MDataEvent.h"
#include "app/MEvent.h"
#include "support/RaisedBy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::raisedBy;

// A listener that writes its name down and then runs an optional action.
class Probe : public MEventListener {
 public:
  Probe(std::string name, std::vector<std::string>* calls) : m_name(std::move(name)), m_pCalls(calls) {}
  void onEvent(const MEvent&) override {
    // The name is written before the action runs, so a listener that throws or deletes the source
    // still appears in the list.
    m_pCalls->push_back(m_name);
    if (action) action();
  }
  std::function<void()> action;

 private:
  std::string m_name;
  std::vector<std::string>* m_pCalls;
};

// Members are built in the order declared, which matters here: the source needs the registry, the
// event needs the source, and the probes take the address of calls. The fixture itself does not
// delete source, so a test may delete it from inside a listener.
struct Fixture {
  MComponentRegistry registry;
  MEventSource* source = new MEventSource(&registry, "src");
  MTimerEvent event{source};
  std::vector<std::string> calls;
  Probe a{"A", &calls}, b{"B", &calls}, c{"C", &calls}, d{"D", &calls};
};

TEST(EventSource, ListenersHearEachEventOnceInTheOrderAdded) {
  Fixture f;
  EXPECT_TRUE(f.source->notify(f.event));  // no listeners
  EXPECT_TRUE(f.source->addListener(&f.a));
  // A second add of the same listener is refused with false and leaves one entry, which is why "A"
  // appears once below.
  EXPECT_FALSE(f.source->addListener(&f.a));
  f.source->addListener(&f.b);
  f.source->addListener(&f.c);
  EXPECT_TRUE(f.source->removeListener(&f.d));  // never added
  EXPECT_TRUE(f.source->notify(f.event));
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), f.calls);

  const MException addNull = raisedBy([&] { f.source->addListener(nullptr); });
  EXPECT_TRUE(addNull.isCode(M_ERR_USAGE_NULL_PARAMETER));
  EXPECT_EQ(MBasicString("NULL parameter passed: Event Listener"), addNull.getDescription(0));
  const MException removeNull = raisedBy([&] { f.source->removeListener(nullptr); });
  EXPECT_EQ(MBasicString("NULL parameter passed: Event listener"), removeNull.getDescription(0));
}

// Each case starts from A, B, C and lets B change the list in the middle of the walk. A listener
// appended then is still heard for the same event, and one removed before its turn is not. When B
// removes A, the list shrinks to B, C; a walk that merely stepped its index from 1 to 2 would miss
// C, so the expected result includes it.
TEST(EventSource, TheWalkFollowsTheListAsListenersChangeIt) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;  // sets B's action
    std::vector<std::string> heard;
  } cases[] = {
      {"B appends D", [](Fixture& f) { f.b.action = [&f] { f.source->addListener(&f.d); }; },
       {"A", "B", "C", "D"}},
      {"B removes itself", [](Fixture& f) { f.b.action = [&f] { f.source->removeListener(&f.b); }; },
       {"A", "B", "C"}},
      {"B removes A", [](Fixture& f) { f.b.action = [&f] { f.source->removeListener(&f.a); }; },
       {"A", "B", "C"}},
      {"B removes C", [](Fixture& f) { f.b.action = [&f] { f.source->removeListener(&f.c); }; }, {"A", "B"}},
      {"B removes everyone", [](Fixture& f) {
         // B removes itself before C, so its own action has to keep running after its entry has
         // left the list.
         f.b.action = [&f] {
           f.source->removeListener(&f.a);
           f.source->removeListener(&f.b);
           f.source->removeListener(&f.c);
         };
       },
       {"A", "B"}},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each case keeps list changes and recorded calls from reaching the next
    // one; the action set by arrange refers to this same fixture.
    Fixture f;
    f.source->addListener(&f.a);
    f.source->addListener(&f.b);
    f.source->addListener(&f.c);
    c.arrange(f);
    EXPECT_TRUE(f.source->notify(f.event)) << c.name;
    EXPECT_EQ(c.heard, f.calls) << c.name;
  }
}

// The deletion happens while notify is still running on that source. The walk must stop before C,
// yet notify still gives true. Afterwards f.source dangles, so the end of the source is checked
// through the registry by name.
TEST(EventSource, AListenerDestroyingItsSourceEndsTheWalkAndTheNotifierGoesOnce) {
  Fixture f;
  f.source->addListener(&f.a);
  f.source->addListener(&f.b);
  f.source->addListener(&f.c);
  f.b.action = [&f] { delete f.source; };
  EXPECT_TRUE(f.source->notify(f.event));
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), f.calls);
  EXPECT_EQ(nullptr, f.registry.getComponentByName("src"));
}

TEST(EventSource, NestedNotificationsSurviveTheSourceDyingInside) {
  Fixture f;
  f.source->addListener(&f.a);
  f.source->addListener(&f.b);
  f.source->addListener(&f.c);
  int depth = 0;
  // A notifies again once; inside, B destroys the source: both walks stop.
  f.a.action = [&] {
    // Only the first call notifies again. The outer walk calls A with depth 0, the nested walk
    // calls A with depth 1 and goes on to B, which deletes the source. The outer walk then reaches
    // neither B nor C, giving A, A, B.
    if (depth++ == 0) f.source->notify(f.event);
  };
  f.b.action = [&f] { delete f.source; };
  EXPECT_TRUE(f.source->notify(f.event));
  EXPECT_EQ((std::vector<std::string>{"A", "A", "B"}), f.calls);
}

// The outer walk calls A, which removes itself and notifies again. The nested walk finds only B,
// and the outer walk then goes on to B as well, giving A, B, B. The nested walk must not disturb
// the position of the outer one.
TEST(EventSource, NestedNotificationOfALiveSourceRunsBothWalksToTheEnd) {
  Fixture f;
  f.source->addListener(&f.a);
  f.source->addListener(&f.b);
  bool again = true;
  f.a.action = [&] {
    if (again) {
      again = false;
      f.source->removeListener(&f.a);
      f.source->notify(f.event);
    }
  };
  EXPECT_TRUE(f.source->notify(f.event));
  EXPECT_EQ((std::vector<std::string>{"A", "B", "B"}), f.calls);
  delete f.source;
}

// An error from A ends that walk before B is called, and notify passes it on to its caller. Later
// notifications must work as usual, so no state of the broken walk may remain in the source.
TEST(EventSource, AListenersErrorReachesTheCallerAndTheSourceStaysUsable) {
  Fixture f;
  f.source->addListener(&f.a);
  f.source->addListener(&f.b);
  bool fail = true;
  f.a.action = [&] {
    if (fail) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "from A");
  };
  const MException raised = raisedBy([&] { f.source->notify(f.event); });
  EXPECT_TRUE(raised.isCode(M_ERR_USAGE_NULL_PARAMETER));
  EXPECT_EQ(MBasicString("NULL parameter passed: from A"), raised.getDescription(0));
  EXPECT_EQ((std::vector<std::string>{"A"}), f.calls);

  // Another type passes as it is.
  f.a.action = [] { throw 7; };
  EXPECT_THROW(f.source->notify(f.event), int);

  fail = false;
  f.a.action = nullptr;
  // The two failed notifications have left two "A" entries, which would otherwise precede the
  // result of the next walk.
  f.calls.clear();
  EXPECT_TRUE(f.source->notify(f.event));
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), f.calls);

  // A listener that destroys the source and then fails: the notifier is freed first.
  f.a.action = [&f] {
    // The action captures the fixture and the probe is a member of it, so both outlive the source
    // and the throw after the deletion is well defined.
    delete f.source;
    M_THROW(M_ERR_USAGE_NULL_PARAMETER, "after delete");
  };
  EXPECT_TRUE(raisedBy([&] { f.source->notify(f.event); }).isCode(M_ERR_USAGE_NULL_PARAMETER));
}

// A minimal concrete data event: clone copies it through the copy constructor and sendReply does
// nothing.
class TestDataEvent : public MDataEvent {
 public:
  explicit TestDataEvent(MEventSource* source) : MDataEvent(source) {}
  MEvent* clone() const override { return new TestDataEvent(*this); }
  void sendReply(const MTree&) const override {}
};

TEST(Events, NamesCastsAndClones) {
  MComponentRegistry registry;
  MEventSource source(&registry, "src");
  MIOEvent io(&source);
  io.setDescriptor(5);
  std::unique_ptr<MEvent> copy(io.clone());
  // Changing the original after cloning shows that the clone holds its own descriptor: it must
  // still read 5, not 9.
  io.setDescriptor(9);
  ASSERT_NE(nullptr, MIOEvent::downCast(copy.get()));
  EXPECT_EQ(5, MIOEvent::downCast(copy.get())->getDescriptor());
  EXPECT_EQ(&source, copy->getSource());
  EXPECT_EQ(MBasicString("MIOEvent"), io.getType());
  EXPECT_STREQ("MIOEvent", io.getClassName());

  MTimerEvent timer(&source);
  MTimeoutEvent timeout(&source);
  TestDataEvent data(&source);
  EXPECT_EQ(MBasicString("MTimerEvent"), timer.getType());
  EXPECT_EQ(MBasicString("MTimeoutEvent"), timeout.getType());
  EXPECT_EQ(MBasicString("MDataEvent"), data.getType());
  for (const MEvent* event : std::vector<const MEvent*>{&io, &timer, &timeout, &data}) {
    EXPECT_EQ(event, MEvent::downCast(event));
  }
  // A downCast to the wrong event class, or of a null pointer, gives null instead of raising an
  // error.
  EXPECT_EQ(nullptr, MDataEvent::downCast(static_cast<const MEvent*>(&timer)));
  EXPECT_EQ(nullptr, MDataEvent::downCast(static_cast<const MEvent*>(nullptr)));
  EXPECT_EQ(&data, MDataEvent::downCast(static_cast<const MEvent*>(&data)));
  // Cloning through the base class must keep the concrete type, so the copy casts to a timer event
  // but not to a timeout event.
  std::unique_ptr<MEvent> timerCopy(timer.clone());
  EXPECT_NE(nullptr, MTimerEvent::downCast(timerCopy.get()));
  EXPECT_EQ(nullptr, MTimeoutEvent::downCast(timerCopy.get()));
}

TEST(Events, ADataEventStartsEmptyAndNamesItsReplyPublisherAfterItself) {
  MComponentRegistry registry;
  MEventSource source(&registry, "src");
  TestDataEvent data(&source);
  EXPECT_TRUE(data.getDestinationName().empty());
  EXPECT_TRUE(data.getReplyDestinationName().empty());
  EXPECT_TRUE(data.getSender().empty());
  EXPECT_EQ(data.getSender(), data.getSenderCMName());
  EXPECT_EQ(0u, data.getSequenceNumber());
  EXPECT_TRUE(data.getJmsCorrelationId().empty());
  EXPECT_TRUE(data.getJmsMessageId().empty());
  EXPECT_EQ(0, data.getJmsPriority());
  EXPECT_EQ(nullptr, data.getData());
  // Confirming an event that carries no message must simply return.
  data.confirm();

  char address[32];
  std::snprintf(address, sizeof address, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&data)));
  // The address in hex and the number stand side by side with no separator: an event at 7ffc10
  // gives "^Replyer^7ffc1012^sub1".
  EXPECT_EQ(MBasicString("^Replyer^") + address + "12^sub1", data.GenerateUniquePublisherName("sub1", 12));
  TestDataEvent other(&source);
  // Both events are alive at once, so their addresses differ and the same arguments give different
  // names.
  EXPECT_NE(data.GenerateUniquePublisherName("sub1", 12), other.GenerateUniquePublisherName("sub1", 12));
}

}  // namespace
