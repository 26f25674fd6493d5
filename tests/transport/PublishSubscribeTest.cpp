// Publishers and subscribers over the in-process bus: typed data and trees sent by a
// publisher reach a subscriber's listeners as data, exception and time-out events.
#include "PubSubSupport.h"
#include "transport/MConsumer.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MUtilities.h"
#include "app/MComponentRegistry.h"
#include "app/MExceptionEvent.h"
#include "data/MInteger.h"
#include "data/MSequence.h"
#include "data/MStringData.h"
#include "kovqv.h"
#include "message/MDataQvSerializer.h"
#include "message/MMarshaller.h"
#include "message/MTrackingInfo.h"
#include "message/MTree.h"
#include "support/RaisedBy.h"
#include "transport/MPublisher.h"
#include "transport/MQvDataEvent.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvProducer.h"
#include "transport/MSubscriber.h"
#include "transport/MTransformationPlugin.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using pubsubtest::BusApp;
using pubsubtest::KeepingListener;
using testsupport::raisedBy;

// Gives the library's string as a std::string, so the expectations compare by content and a
// failing one prints readable text. The result is a copy and does not depend on the object passed
// in.
std::string str(const MBasicString& s) { return s.c_str(); }
MBasicString text(const std::string& s) { return MBasicString(s.c_str()); }

// Builds a specification on the session named "bus", which BusApp creates. Nothing is checked
// here, which the refusal tests rely on: an empty subject or a mode such as 3 or 22 goes through
// unchanged, and the constructor that takes the specification has to reject it.
MQvEndpointSpec busSpec(const char* subject, MMessageFormat format, int mode = 1, unsigned long timeoutMs = 0) {
  MQvEndpointSpec spec;
  spec.setSessionName("bus");
  spec.setDestinationName(subject);
  spec.setDeliveryMode(mode);
  spec.setWireFormat(format);
  spec.setTimeout(timeoutMs);
  return spec;
}

// Goes through two downcasts, event to data event and then data to tree, and gives nullptr for an
// event that carries no data. The tree is borrowed from the event, so it may be used only while
// that event, or the clone a KeepingListener holds, is alive.
const MTree* treeOf(const MEvent& event) {
  const MDataEvent* data = MDataEvent::downCast(&event);
  return data != nullptr ? MTree::downCast(data->getData()) : nullptr;
}

TEST(PubSub, TypedRecordArrivesAsDataEventThatRebuildsAnEqualRecordInEachWireFormat) {
  BusApp bus;
  const MInstance order = ordertest::makeOrder(*bus.registry, 3);
  // The first case builds both ends with the application constructors, which take no wire format,
  // so its expected format is the default they choose. The other two state the format in a
  // specification.
  struct Case {
    const char* name;
    bool fromSpec;
    MMessageFormat format;
  } cases[] = {{"app-2", false, M_YXQV_MESSAGE_FORMAT},
               {"spec-2", true, M_YXQV_MESSAGE_FORMAT},
               {"spec-4", true, M_XMLQV_MESSAGE_FORMAT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a subject of its own, such as "orders.spec-4", because one bus serves the
    // whole loop and a message of one case must not reach the subscriber of another.
    const std::string subject = std::string("orders.") + c.name;
    MPublisher* publisher = nullptr;
    MSubscriber* subscriber = nullptr;
    if (c.fromSpec) {
      publisher = new MPublisher(bus.components(), text(std::string("pub-") + c.name),
                                 busSpec(subject.c_str(), c.format));
      subscriber = new MSubscriber(bus.components(), text(std::string("sub-") + c.name),
                                   busSpec(subject.c_str(), c.format), 1, 1);
    } else {
      publisher = new MPublisher(&bus.app(), text(std::string("pub-") + c.name), "bus", M_QV, text(subject), 0);
      subscriber = new MSubscriber(&bus.app(), text(std::string("sub-") + c.name), "bus", M_QV, text(subject), 0, 1);
    }
    KeepingListener listener;
    EXPECT_TRUE(subscriber->addListener(&listener));
    EXPECT_TRUE(subscriber->isActive());
    EXPECT_EQ(c.format, publisher->getMessageFormat());

    // Starts at a value the send would not produce by itself, so the 0 expected afterwards shows
    // that send wrote to the argument on this plain, uncertified session.
    unsigned long long sequence = 77;
    publisher->send(order, sequence);
    EXPECT_EQ(0u, sequence);
    // The application is single-threaded here, so the listener runs inside serveUntil on this
    // thread. That is why the test can read the listener's vectors without a lock.
    ASSERT_TRUE(bus.serveUntil([&] { return !listener.events.empty(); }));

    // Comparing the whole vector checks the count as well as the type: a second event, or an
    // exception event beside the data event, would make it differ.
    ASSERT_EQ(std::vector<std::string>{"MQvDataEvent"}, listener.types);
    const MTree* tree = treeOf(*listener.events[0]);
    ASSERT_NE(nullptr, tree);
    EXPECT_EQ(c.format, tree->getMessageFormat());
    EXPECT_EQ(subject, str(MQvDataEvent::downCast(listener.events[0].get())->getDestinationName()));
    MInstance rebuilt(bus.registry, *tree, nullptr);
    EXPECT_TRUE(rebuilt.isEqual(&order)) << str(rebuilt.toString());
    EXPECT_EQ(1, publisher->getNumMessagesPublished());
    EXPECT_EQ(1, subscriber->getNumMessagesReceived());
    // Both ends go before the next case. The subscriber must be deleted while the listener it
    // points to is still on the stack, and the listener is destroyed only at the end of the loop
    // body.
    delete subscriber;
    delete publisher;
  }
}

// A session component of no transport: neither bus nor JMS.
class OtherSession : public MSession {
 public:
  OtherSession(MApp* app, const char* name) : MSession(app, name) {}
};

// Runs constructors that must throw, one after another, all under the component name "x". A
// refused object that stayed registered would show up in the component count or in the lookup by
// name, and the successful construction at the end shows that the name can still be taken.
TEST(PubSub, ConstructorsRefuseWithTheirExactTextsAndLeaveTheNameFree) {
  BusApp bus;
  // Registered before the loop takes its first count, so it is part of the baseline. It gives the
  // cases a session name that exists but belongs to the wrong kind of session.
  new OtherSession(&bus.app(), "other");
  MComponentRegistry* registry = bus.components();
  MQvEndpointSpec jmsOnBus = busSpec("a.b", M_YXQV_MESSAGE_FORMAT);
  // Valid in itself, but it names the bus session, so the publisher case that uses it can fail
  // only on the kind of session. The last subscriber case starts from a copy of it.
  MJmsEndpointSpec jms;
  jms.setSessionName("bus");
  jms.setDestinationName("q");
  jms.setDeliveryMode(1);
  struct Case {
    const char* name;
    std::function<void()> build;
    const char* code;
    // The builders capture by reference and run later in the loop, so the bus, the registry and
    // the JMS specification must outlive the array. A null description means that only the code is
    // compared. The texts are matched exactly, blanks included: the bus specification's mode text
    // has three blanks after the colon, the JMS one has two.
    const char* description;
  } cases[] = {
      {"publisher, no session", [&] { new MPublisher(&bus.app(), "x", "nowhere", M_QV, "a.b", 0); },
       "YXSDKC-0095", "The session name given does not refer to a session component: nowhere"},
      {"publisher, not a bus session", [&] { new MPublisher(&bus.app(), "x", "other", M_QV, "a.b", 0); },
       "YXSDKC-0095", "The session name given does not refer to a session component: other"},
      {"publisher, empty subject", [&] { new MPublisher(&bus.app(), "x", "bus", M_QV, "", 0); }, "YXSDKC-0083",
       nullptr},
      {"publisher, protocol 3", [&] { new MPublisher(&bus.app(), "x", "bus", M_QVCMQ, "a.b", 0); }, "YXSDKC-0091",
       "The specified transport protocol is not supported"},
      {"publisher, certified on a plain session", [&] { new MPublisher(&bus.app(), "x", "bus", M_QVCM, "a.b", 0); },
       "YXSDKC-0092", "The session is not enabled for certified messages (M_QVCM)"},
      {"publisher spec, session before destination",
       [&] {
         // Two things are wrong at once, the empty destination and the unknown session. The
         // expected code is the session's, which pins down that the session is looked up before
         // the destination is checked.
         MQvEndpointSpec spec = busSpec("", M_YXQV_MESSAGE_FORMAT);
         spec.setSessionName("nowhere");
         new MPublisher(registry, "x", spec);
       },
       "YXSDKC-0095", "The session name given does not refer to a session component: nowhere"},
      {"publisher spec, empty destination", [&] { new MPublisher(registry, "x", busSpec("", M_YXQV_MESSAGE_FORMAT)); },
       "YXSDKC-0153", "Invalid MEndpointSpec:  destinationName not specified"},
      {"publisher spec, mode 3", [&] { new MPublisher(registry, "x", busSpec("a.b", M_YXQV_MESSAGE_FORMAT, 3)); },
       "YXSDKC-0153", "Invalid MEndpointSpec:   invalid deliveryMode"},
      {"publisher spec, bus spec on another session",
       [&] {
         // The session name resolves this time, so the refusal comes from the later check that a
         // bus specification is used on a bus session.
         MQvEndpointSpec spec = busSpec("a.b", M_YXQV_MESSAGE_FORMAT);
         spec.setSessionName("other");
         new MPublisher(registry, "x", spec);
       },
       "YXSDKC-0153", "Invalid MEndpointSpec:  MQvSession is expected"},
      {"publisher spec, JMS spec on a bus session", [&] { new MPublisher(registry, "x", jms); }, "YXSDKC-0153",
       "Invalid MEndpointSpec:  MJmsSession is expected"},
      {"subscriber, no session", [&] { new MSubscriber(&bus.app(), "x", "nowhere", M_QV, "a.b", 0, 1); },
       "YXSDKC-0095", "The session name given does not refer to a session component: nowhere"},
      {"subscriber, not a bus session", [&] { new MSubscriber(&bus.app(), "x", "other", M_QV, "a.b", 0, 1); },
       "YXSDKC-0095", "The session name given does not refer to a session component: other"},
      {"subscriber, empty subject", [&] { new MSubscriber(&bus.app(), "x", "bus", M_QV, "", 0, 1); }, "YXSDKC-0073",
       "QV Error: Subject cannot be NULL"},
      {"subscriber, protocol 4",
       [&] { new MSubscriber(&bus.app(), "x", "bus", static_cast<MCommProtocol>(4), "a.b", 0, 1); }, "YXSDKC-0091",
       "The specified transport protocol is not supported"},
      {"subscriber, certified on a plain session", [&] { new MSubscriber(&bus.app(), "x", "bus", M_QVCM, 0, 1); },
       "YXSDKC-0092", "The session is not enabled for certified messages (M_QVCM)"},
      {"subscriber, distributed queue on a plain session",
       [&] { new MSubscriber(&bus.app(), "x", "bus", M_QVCMQ, "a.b", 0, 1); }, "YXSDKC-0093",
       "The session is not enabled for distributed queues (M_QVCMQ) : The session must be enabled for CMQ to "
       "create a CMQ  Subscriber"},
      {"subscriber spec, mode 22",
       [&] { new MSubscriber(registry, "x", busSpec("a.b", M_YXQV_MESSAGE_FORMAT, 22), 1, 1); }, "YXSDKC-0153",
       "Invalid MEndpointSpec:   invalid deliveryMode"},
      {"subscriber spec, JMS spec in mode 3",
       [&] {
         // Changes a copy, so the shared specification stays valid for the other case. Mode and
         // session kind are both wrong here, and the expected text is the one about the mode.
         MJmsEndpointSpec spec(jms);
         spec.setSessionName("other");
         spec.setDeliveryMode(3);
         new MSubscriber(registry, "x", spec, 1, 1);
       },
       "YXSDKC-0153", "Invalid MEndpointSpec:  invalid deliveryMode"},
  };
  (void)jmsOnBus;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so a component left behind by one case is reported there and does
    // not upset the cases after it.
    const int before = registry->getComponentCount();
    const MException raised = raisedBy(c.build);
    EXPECT_EQ(c.code, str(raised.getErrorCode()));
    if (c.description != nullptr) {
      EXPECT_EQ(c.description, str(raised.getDescription(0)));
    }
    EXPECT_EQ(before, registry->getComponentCount());
    EXPECT_EQ(nullptr, registry->getComponentByName("x"));
  }
  // The name is free for the next one.
  EXPECT_NE(nullptr, new MPublisher(&bus.app(), "x", "bus", M_QV, "a.b", 0));
}

// A single integer has no fields to make a message of, so the send must fail while serializing.
// Both the publisher's own counter and the registry's total are checked, since a send that got
// further would raise them.
TEST(PubSub, AScalarIsRefusedAndNothingIsSent) {
  BusApp bus;
  MPublisher* publisher = new MPublisher(&bus.app(), "pub", "bus", M_QV, "scalars", 0);
  const MException raised = raisedBy([&] { publisher->send(MInteger(5)); });
  EXPECT_EQ("YXSDKC-0101", str(raised.getErrorCode()));
  EXPECT_NE(std::string::npos, str(raised.getDescription(0)).find("Unable to serialize the MData passed in."));
  EXPECT_EQ(0, publisher->getNumMessagesPublished());
  EXPECT_EQ(0, bus.components()->getTotalNumMessagesPublished());
}

TEST(PubSub, AFailedSendNamesTheSessionAndTheBusStatusAndCountsNothing) {
  BusApp bus;
  // The bus layer keeps its own subjects to itself.
  MPublisher* publisher = new MPublisher(&bus.app(), "pub", "bus", M_QV, "_KOVQV.mine", 0);
  // The constructor accepts the reserved subject, and the error appears only when the bus is asked
  // to send.
  const MException raised = raisedBy([&] { publisher->send(ordertest::makeOrder(*bus.registry, 1)); });
  EXPECT_EQ("YXSDKC-0073", str(raised.getErrorCode()));
  // Only the fixed start of the text is compared, with "bus" in it being the session name. What
  // follows is the bus layer's own status text, so the test asks only that there is some.
  const std::string lead = "QV Error: Failed to publish on bus : ";
  EXPECT_EQ(lead, str(raised.getDescription(0)).substr(0, lead.size()));
  EXPECT_GT(str(raised.getDescription(0)).size(), lead.size());
  EXPECT_EQ(0, publisher->getNumMessagesPublished());
  EXPECT_EQ(0, bus.components()->getTotalNumMessagesPublished());
}

// Builds the producer directly, since the publisher's constructor already refuses mode 3 and such
// a specification would never get as far as a send.
TEST(PubSub, AProducerOfAnotherDeliveryModeRefusesBeforeAnyBusCall) {
  BusApp bus;
  MQvEndpointSpec spec = busSpec("a.b", M_YXQV_MESSAGE_FORMAT, 3);
  MQvProducer producer(bus.components(), "odd", bus.session, &spec, 0);
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  unsigned long long sequence = 5;
  const MException refused = raisedBy([&] { producer.send(tree, sequence); });
  EXPECT_EQ("YXSDKC-0091", str(refused.getErrorCode()));
  // A successful send sets the sequence to 0, as the first test shows, so the untouched 5 means
  // that the refusal came before the argument was written.
  EXPECT_EQ(5u, sequence);
  EXPECT_EQ(0, producer.getNumMessagesPublished());
}

// Lets every tree pass, with a property of its own added while `note` is set.
class NotingPlugin : public MTransformationPlugin {
 public:
  NotingPlugin(MApp* app, const char* name) : MTransformationPlugin(app, name, "noting") {}
  bool transformOutbound(const MBasicString&, MTree& tree) override {
    // The flag is read on each pass. Whoever compares a sent tree with a locally packed one must
    // keep the flag the same for both passes, or the two will differ by this property.
    if (note) {
      MTree added(M_YXQV_MESSAGE_FORMAT);
      added.append("seen", 1);
      tree.setProperty("note", &added);
    }
    return true;
  }
  bool transformInbound(const MBasicString&, MTree&) override { return true; }
  bool note = false;
};

// The bytes of the envelope a fresh tree of the value packs into, as a peer reads them;
// with `plugins`, after the outbound chain of the publisher named `endpoint`.
std::string packedBytes(const MData& value, MComponentRegistry* registry = nullptr,
                        MList<MBasicString>* plugins = nullptr, const char* endpoint = "") {
  // A new tree on each call, so nothing from an earlier value, such as a property or a tracking
  // record, can get into the expected bytes.
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  MUtilities::serializeData(tree, &value, M_YXQV_MESSAGE_FORMAT);
  if (plugins != nullptr) {
    // Runs the same chain a publisher runs before it packs. The registry must be given along with
    // the plug-ins, because the chain holds only names that have to be looked up.
    EXPECT_EQ(1, plugin_transform(registry, endpoint, plugins, tree, M_TP_OUTBOUND));
  }
  kovqvMsg* envelope = nullptr;
  kovqvMsg_Create(&envelope);
  MMarshaller(0).pack(tree, envelope, M_YXQV_MESSAGE_FORMAT);
  const void* bytes = nullptr;
  uint32_t size = 0;
  kovqvMsg_GetAsBytes(envelope, &bytes, &size);
  // Copied before the envelope is destroyed, because the pointer refers to bytes the message
  // holds.
  std::string image(static_cast<const char*>(bytes), size);
  kovqvMsg_Destroy(envelope);
  return image;
}

// Bus callback that appends the raw bytes of each message to the vector passed as closure. The
// bytes are copied, so they stay readable after the callback; the vector must outlive the listener
// it was registered with.
void keepBytes(kovqvEvent, kovqvMsg* message, void* closure) {
  const void* bytes = nullptr;
  uint32_t size = 0;
  kovqvMsg_GetAsBytes(message, &bytes, &size);
  static_cast<std::vector<std::string>*>(closure)->emplace_back(static_cast<const char*>(bytes), size);
}

// Typed sends one after another (the same record again, other classes, a value with its own
// tracking record, plug-ins that change the tree's properties between sends) each put on
// the wire exactly the envelope a fresh tree of the value packs into.
TEST(PubSub, TypedSendsPutTheBytesOfTheValuesOwnEnvelopeOnTheWire) {
  BusApp bus;
  std::vector<std::string> arrived;
  kovqvEvent listener = 0;
  // Listens on the session's own queue and transport beneath the subscriber classes, so the test
  // sees the bytes as sent, with no unpacking in between. The callback runs when serveUntil
  // dispatches that queue.
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&listener, bus.session->getKovqvQueue(), &keepBytes,
                                                bus.session->getKovqvTransport(), "wire", &arrived));
  MPublisher* publisher = new MPublisher(bus.components(), "pub", busSpec("wire", M_YXQV_MESSAGE_FORMAT));

  MInstance tracked = ordertest::makeOrder(*bus.registry, 9);
  MTrackingInfo record("order-9");
  record.addApplicationInfo("seen by the test");
  // Gives this one value a tracking record of its own, which has to appear in its envelope and in
  // no other.
  tracked.setTrackingInfo(record);
  MInstance line(bus.registry, "/pubsub/Line");
  line.set("sku", MStringData(MBasicString("SKU-1")));
  MSequence quantities(bus.registry, "/pubsub/Quantities");
  quantities.append(MInteger(4));
  const MInstance first = ordertest::makeOrder(*bus.registry, 1);
  const MInstance second = ordertest::makeOrder(*bus.registry, 2);
  // The order matters. The same record twice shows that a repeat is written in full, the line and
  // the sequence change the class between sends, and the second order after the tracked one shows
  // that the tracking record does not carry over to the next message.
  const MData* values[] = {&first, &first, &second, &line, &quantities, &tracked, &second};
  std::vector<std::string> expected;
  for (const MData* value : values) {
    publisher->send(*value);
    expected.push_back(packedBytes(*value));
  }
  // Through a plug-in chain, which stamps every tree and now and then adds a property.
  NotingPlugin* plugin = new NotingPlugin(&bus.app(), "noter");
  MList<MBasicString> chain;
  chain.append("noter");
  publisher->setTransformPlugin(&chain);
  for (int i = 0; i < 7; ++i) {
    // The property is added at i = 2 and i = 5. Even passes send the plain order and odd ones the
    // tracked order, so each gets the property once, and the passes at i = 3 and i = 6 show that
    // it is gone again from the following message.
    plugin->note = i % 3 == 2;
    const MData& value = i % 2 == 0 ? static_cast<const MData&>(first) : tracked;
    publisher->send(value);
    // Packed in the same pass as the send, while the flag still has the value the publisher's
    // chain saw, and under the publisher's name, because the chain is given the endpoint it works
    // for.
    expected.push_back(packedBytes(value, bus.components(), &chain, "pub"));
  }
  // Seven direct sends and seven through the chain make 14 messages. They are compared by
  // position, so arrival in the order of sending is part of what is checked.
  ASSERT_TRUE(bus.serveUntil([&] { return arrived.size() == expected.size(); }));
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i], arrived[i]);
  }
  kovqvEvent_DestroyEx(listener, nullptr);
}

// The bus form's writer of a kind of its own, which notes each clone made of it (a write
// through a tree takes one; a plain writer's send without a tree takes none).
class CloneNotingWriter : public MDataQvSerializer {
 public:
  explicit CloneNotingWriter(int* clones) : m_pClones(clones) {}
  MDataSerializer* clone() const override {
    // The counter lies outside the object, so a const method can raise it and clones of clones add
    // to the same number. It has to stay valid for as long as one of them may still be cloned.
    ++*m_pClones;
    return new CloneNotingWriter(m_pClones);
  }

 private:
  int* m_pClones;
};

// A publisher keeps what it learnt of the registry's writer only while the registry
// keeps it: once another writer is set, the next typed send writes with that one, and
// once the plain one is back, sends go without a tree again; every record arrives.
TEST(PubSub, TypedSendsFollowTheRegistrysWriterWhenItIsReplaced) {
  // Sends the same record four times: once with the registry's first writer, once with the noting
  // one and twice after a plain one is set again. The clone counter tells which writer a send
  // used, since the bytes are the same in all four.
  BusApp bus;
  std::vector<std::string> arrived;
  kovqvEvent listener = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&listener, bus.session->getKovqvQueue(), &keepBytes,
                                                bus.session->getKovqvTransport(), "writer", &arrived));
  MPublisher* publisher = new MPublisher(bus.components(), "pub", busSpec("writer", M_YXQV_MESSAGE_FORMAT));
  const MInstance order = ordertest::makeOrder(*bus.registry, 3);
  publisher->send(order);

  int clones = 0;
  const CloneNotingWriter noting(&clones);
  bus.registry->setDefaultDataQvSerializer(&noting);
  // Read after the writer is set, because handing it to the registry may itself take a clone. Only
  // clones beyond this number count as evidence that the send used the new writer.
  const int registryClone = clones;
  publisher->send(order);
  EXPECT_LT(registryClone, clones) << "the replaced writer was not used";

  const MDataQvSerializer plain;
  bus.registry->setDefaultDataQvSerializer(&plain);
  // New baseline once the plain writer is in place. If the publisher still held on to the noting
  // writer, one of the two sends below would raise the counter past it.
  const int before = clones;
  publisher->send(order);
  publisher->send(order);
  EXPECT_EQ(before, clones);

  ASSERT_TRUE(bus.serveUntil([&] { return arrived.size() == 4; }));
  const std::string expected = packedBytes(order);
  // The noting writer overrides nothing but clone, so its message must match the plain writer's
  // byte for byte.
  for (const std::string& bytes : arrived) EXPECT_EQ(expected, bytes);
  kovqvEvent_DestroyEx(listener, nullptr);
}

TEST(PubSub, ANonValidatingPublisherSendsTheTreesOwnMessageWithoutItsTracking) {
  BusApp bus;
  MPublisher* publisher = new MPublisher(bus.components(), "pub", busSpec("plain", M_QV_MESSAGE_FORMAT));
  EXPECT_FALSE(publisher->isValidating());
  EXPECT_EQ(M_QV_MESSAGE_FORMAT, publisher->getMessageFormat());
  MSubscriber* subscriber = new MSubscriber(bus.components(), "sub", busSpec("plain", M_QV_MESSAGE_FORMAT), 1, 1);
  EXPECT_FALSE(subscriber->isValidating());
  KeepingListener listener;
  subscriber->addListener(&listener);

  MTree tree(M_QV_MESSAGE_FORMAT);
  tree.append("data", "hello");
  // Put in by hand under the name of the tracking field, to see that a publisher that does not
  // validate strips it before sending.
  tree.append("^tracking^", "kept by nobody");
  publisher->send(tree);
  // Looks at the sender's side. The tree's own message now lacks the tracking field and carries
  // the publisher's subject, which shows that the send worked on this very message and not on an
  // envelope around it.
  kovqvMsg* own = tree.to_kovqvMsg();
  const char* value = nullptr;
  EXPECT_EQ(KOVQV_NOT_FOUND, kovqvMsg_GetStringEx(own, "^tracking^", &value, 0));
  const char* subject = nullptr;
  kovqvMsg_GetSendSubject(own, &subject);
  EXPECT_STREQ("plain", subject);

  ASSERT_TRUE(bus.serveUntil([&] { return !listener.events.empty(); }));
  const MTree* received = treeOf(*listener.events[0]);
  ASSERT_NE(nullptr, received);
  EXPECT_EQ(M_QV_MESSAGE_FORMAT, received->getMessageFormat());
  MBasicString data;
  EXPECT_TRUE(received->get("data", data));
  EXPECT_EQ("hello", str(data));
  // Checks the receiving side too; the field must be absent from the tree that arrived, not only
  // from the sender's.
  EXPECT_FALSE(received->get("^tracking^", data));
}

TEST(PubSub, ValidationSwitchesMoveTheFormatAndTheSpecificationAndTheDescriptionFollows) {
  BusApp bus;
  MPublisher* publisher = new MPublisher(bus.components(), "pub", busSpec("a.b", M_QV_MESSAGE_FORMAT));
  EXPECT_EQ("qos:DELIVERY_RELIABLE, subject:a.b, nonvalidating, #published:0", str(publisher->getDescription()));
  // Switching validation on moves the plain format to the validating one, in the publisher and in
  // its endpoint specification together, so the two cannot disagree about what goes on the wire.
  publisher->validateMessage(1);
  EXPECT_EQ(M_YXQV_MESSAGE_FORMAT, publisher->getMessageFormat());
  EXPECT_EQ(M_YXQV_MESSAGE_FORMAT, MQvEndpointSpec::downCast(publisher->getEndpointSpec())->getWireFormat());
  publisher->send(ordertest::makeOrder(*bus.registry, 1));
  EXPECT_EQ("qos:DELIVERY_RELIABLE, subject:a.b, validating, #published:1", str(publisher->getDescription()));
  EXPECT_EQ(1, publisher->getProtocol());

  MPublisher* xml = new MPublisher(bus.components(), "xml", busSpec("a.b", M_XMLQV_MESSAGE_FORMAT));
  // Switching validation off has no effect for the XML format: the publisher keeps both its format
  // and its validating state.
  xml->validateMessage(0);
  EXPECT_TRUE(xml->isValidating());
  EXPECT_EQ(M_XMLQV_MESSAGE_FORMAT, xml->getMessageFormat());

  // The last argument is 0 where the other tests pass 1, so the subscriber starts inactive, which
  // the description below reports.
  MSubscriber* subscriber = new MSubscriber(&bus.app(), "sub", "bus", M_QV, "a.b", 0, 0);
  subscriber->validateMessage(0);
  EXPECT_EQ(M_QV_MESSAGE_FORMAT, subscriber->getMessageFormat());
  EXPECT_FALSE(subscriber->isValidating());
  EXPECT_EQ(M_QV_MESSAGE_FORMAT, MQvEndpointSpec::downCast(subscriber->getEndpointSpec())->getWireFormat());
  EXPECT_EQ("qos:DELIVERY_RELIABLE, subject:a.b, nonvalidating, #received:0, inactive, #invalid messages:0",
            str(subscriber->getDescription()));

  // The same name twice on purpose: each call adds an entry, and duplicates are kept, so the list
  // holds two.
  publisher->setClassName("/pubsub/Order");
  publisher->setClassName("/pubsub/Order");
  EXPECT_EQ(2u, publisher->getClassNames().size());
  EXPECT_EQ(0u, subscriber->getClassNames().size());
}

}  // namespace

namespace {

// Stopping the application suspends its subscribers: nothing sent after the stop
// reaches their listeners, and the subscribers stay registered until the body goes.
TEST(PubSub, AStoppedApplicationSuspendsItsSubscribers) {
  BusApp bus;
  const MInstance order = ordertest::makeOrder(*bus.registry, 1);
  MPublisher* publisher = new MPublisher(&bus.app(), "pub-stop", "bus", M_QV, "orders.stop", 0);
  MSubscriber* subscriber = new MSubscriber(&bus.app(), "sub-stop", "bus", M_QV, "orders.stop", 0, 1);
  KeepingListener listener;
  subscriber->addListener(&listener);
  unsigned long long sequence = 0;
  publisher->send(order, sequence);
  // Shows first that delivery works, so the silence after the stop cannot be blamed on a wrong
  // subject or a missing listener.
  ASSERT_TRUE(bus.serveUntil([&] { return listener.events.size() == 1; }));

  // BusApp's destructor calls stop again, so this test also depends on a second stop being
  // harmless.
  bus.app().stop();
  EXPECT_TRUE(subscriber->getConsumer()->isSuspended());
  EXPECT_EQ(subscriber, bus.components()->getComponentByName("sub-stop"));
  publisher->send(order, sequence);
  // The absence of an event can only be shown by waiting. The loop keeps dispatching for 200 ms,
  // long enough for a message on the in-process bus to reach a listener that was still live.
  bus.serveFor(200);
  EXPECT_EQ(1u, listener.events.size());
}

// Adds a field to every tree it lets in.
class AddingPlugin : public MTransformationPlugin {
 public:
  AddingPlugin(MApp* app, const char* name) : MTransformationPlugin(app, name, "adding") {}
  bool transformOutbound(const MBasicString&, MTree&) override { return true; }
  bool transformInbound(const MBasicString&, MTree& tree) override {
    // Changes the tree that the listeners get. The test below checks that the message it was read
    // from keeps its bytes all the same.
    tree.append("added", 7);
    return true;
  }
};

// Runs an action on every event it is handed.
class ActingListener : public MEventListener {
 public:
  // The action is called without a check, so it must be set before the first event arrives;
  // calling an empty std::function throws.
  void onEvent(const MEvent& event) override { during(event); }
  std::function<void(const MEvent&)> during;
};

// A failed read gives a marker text in place of an exception, since it is called from listener
// callbacks; compared with real message bytes, the marker shows up as a difference.
std::string bytesOf(kovqvMsg* message) {
  const void* bytes = nullptr;
  uint32_t size = 0;
  if (kovqvMsg_GetAsBytes(message, &bytes, &size) != KOVQV_OK) return "<no bytes>";
  return std::string(static_cast<const char*>(bytes), size);
}

// For bus data events only, as the downcast result is used unchecked. The message stays with the
// event and must not be destroyed by the caller.
kovqvMsg* receivedOf(const MEvent& event) { return MQvDataEvent::downCast(&event)->getOriginalMsg(); }

// Whatever a listener or an inbound plug-in does with what it gets (a copy of the event
// that takes the received message over and is released at once, a field added to the
// tree), every listener reads the received message as it came, the next listener still
// has the whole record, and a tree assigned from the event's keeps it after the callback.
TEST(PubSub, WhatAListenerOrAPlugInDoesLeavesTheReceivedMessageAsItCameToTheNextListener) {
  struct Case {
    const char* name;
    bool plugin;
  } cases[] = {{"copy-released", false}, {"plugin-adds", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusApp bus;
    const MInstance order = ordertest::makeOrder(*bus.registry, 5);
    const std::string subject = std::string("kept.") + c.name;
    MPublisher* publisher = new MPublisher(bus.components(), "pub", busSpec(subject.c_str(), M_YXQV_MESSAGE_FORMAT));
    MSubscriber* subscriber =
        new MSubscriber(bus.components(), "sub", busSpec(subject.c_str(), M_YXQV_MESSAGE_FORMAT), 1, 1);
    MList<MBasicString> chain;
    if (c.plugin) {
      new AddingPlugin(&bus.app(), "adder");
      chain.append("adder");
      subscriber->setTransformPlugin(&chain);
    }
    // Packed without plug-ins, because the chain in this test is on the subscriber's side and the
    // bytes on the wire do not include what it adds.
    const std::string sent = packedBytes(order);
    // Each message adds two entries, one per listener, so the size tells how far things are: 2
    // after the first message and 4 after the second.
    std::vector<std::string> seen;
    int added = -1;
    bool equal = false;
    MTree kept(M_YXQV_MESSAGE_FORMAT);
    ActingListener first;
    first.during = [&](const MEvent& event) {
      seen.push_back(bytesOf(receivedOf(event)));
      // The copy takes the received message over; released before the callback is
      // over, the message stays until the dispatcher is done with it.
      delete event.clone();
    };
    ActingListener second;
    second.during = [&](const MEvent& event) {
      seen.push_back(bytesOf(receivedOf(event)));
      const MTree* tree = treeOf(event);
      // True only in the second listener's call for the first message, when the first listener has
      // pushed one entry and this one the other. At the second message the size is 4 here, so the
      // kept tree is not overwritten. It relies on the listeners being called in the order they
      // were added.
      if (seen.size() == 2) kept = *tree;
      // With the plug-in the tree has a field the order class knows nothing of, so that case only
      // reads the field, and the comparison of whole records is left to the other case.
      if (c.plugin) {
        tree->get("added", added);
      } else {
        MInstance rebuilt(bus.registry, *tree, nullptr);
        equal = rebuilt.isEqual(&order);
      }
    };
    subscriber->addListener(&first);
    subscriber->addListener(&second);
    publisher->send(order);
    ASSERT_TRUE(bus.serveUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(sent, seen[0]);
    EXPECT_EQ(sent, seen[1]);
    if (c.plugin) {
      EXPECT_EQ(7, added);
    } else {
      EXPECT_TRUE(equal);
    }
    // Another message goes through the same subscriber first.
    publisher->send(ordertest::makeOrder(*bus.registry, 6));
    ASSERT_TRUE(bus.serveUntil([&] { return seen.size() == 4; }));
    if (c.plugin) {
      int keptAdded = -1;
      EXPECT_TRUE(kept.get("added", keptAdded));
      EXPECT_EQ(7, keptAdded);
    } else {
      MInstance fromKept(bus.registry, kept, nullptr);
      EXPECT_TRUE(fromKept.isEqual(&order));
    }
  }
}

// A subscriber that does not validate replies with the very tree it received: the
// requester gets its fields, and the received message keeps no trace of the reply.
TEST(PubSub, AnEchoedReplyOfANonValidatingSubscriberLeavesTheReceivedMessageAsItCame) {
  BusApp bus;
  MSubscriber* subscriber = new MSubscriber(bus.components(), "echo", busSpec("echo", M_QV_MESSAGE_FORMAT), 1, 1);
  EXPECT_FALSE(subscriber->isValidating());
  MSubscriber* requester =
      new MSubscriber(bus.components(), "requester", busSpec("echo.reply", M_QV_MESSAGE_FORMAT), 1, 1);
  KeepingListener replies;
  requester->addListener(&replies);
  std::string after;
  // Starts as a text that is not null. The callback sets it to nullptr, so the final check cannot
  // pass if the echo listener never ran.
  const char* dataSubject = "<not read>";
  ActingListener echo;
  echo.during = [&](const MEvent& event) {
    MDataEvent::downCast(&event)->sendReply(*treeOf(event));
    // Taken after the reply has gone out, since the point is whether sending the tree altered the
    // message it came from.
    after = bytesOf(receivedOf(event));
    kovqvMsg* data = nullptr;
    dataSubject = nullptr;
    // Sending a tree's own message sets a subject on it, as the non-validating publisher test
    // shows. A reply sent through the inner message itself would therefore leave "echo.reply"
    // here; no subject means that it was left alone.
    if (kovqvMsg_GetMsgEx(receivedOf(event), "^data^", &data, 0) == KOVQV_OK) kovqvMsg_GetSendSubject(data, &dataSubject);
  };
  subscriber->addListener(&echo);

  // An envelope with a reply subject, as a validating requester sends it.
  MTree request(M_YXQV_MESSAGE_FORMAT);
  request.append("data", "hello");
  kovqvMsg* envelope = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&envelope));
  MMarshaller(0).pack(request, envelope, M_YXQV_MESSAGE_FORMAT);
  // The subjects go on before the bytes are taken for comparison, so both readings are of the
  // message in its final state. The reply subject is what lets sendReply find the requester.
  kovqvMsg_SetSendSubject(envelope, "echo");
  kovqvMsg_SetReplySubject(envelope, "echo.reply");
  const std::string sent = bytesOf(envelope);
  EXPECT_EQ(KOVQV_OK, kovqvTransport_Send(bus.session->getKovqvTransport(), envelope));
  kovqvMsg_Destroy(envelope);

  // One wait covers both legs: the loop first hands the request to the echo listener, whose reply
  // then comes back through the same loop to the requester.
  ASSERT_TRUE(bus.serveUntil([&] { return !replies.events.empty(); }));
  MBasicString data;
  EXPECT_TRUE(treeOf(*replies.events[0])->get("data", data));
  EXPECT_EQ("hello", str(data));
  EXPECT_EQ(sent, after);
  EXPECT_EQ(nullptr, dataSubject);
}

}  // namespace
