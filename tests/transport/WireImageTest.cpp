// The bytes a publisher puts on the bus, kept as images in wire-images.txt: every kind of
// value (records, sequences, unions, lists, scalars, in both settings of the Unicode
// flag, in both bus data forms) and every envelope option (a GUID, a tracking record,
// tree properties, the plain format). A change to the writers, the envelope or the bus
// messages must leave these bytes as they are; and a subscriber handed the kept bytes
// must give back the value that was sent.
//
// The images are written afresh, from the code as it stands, by running this test with
// WIRE_IMAGES_WRITE=1; do that only for a deliberate change of the wire.
#include "PeerProcess.h"
#include "PubSubSupport.h"
#include "KovUtil/MEncoding.h"
#include "KovUtil/MGUID.h"
#include "KovUtil/MGUIDGenerator.h"
#include "KovUtil/MUtilities.h"
#include "app/MDataEvent.h"
#include "data/MAssocList.h"
#include "data/MBinary.h"
#include "data/MBool.h"
#include "data/MChar.h"
#include "data/MDataFactory.h"
#include "data/MDate.h"
#include "data/MDateTime.h"
#include "data/MFixed.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MInterval.h"
#include "data/MReal.h"
#include "data/MSequence.h"
#include "data/MStringData.h"
#include "data/MTime.h"
#include "data/MUnion.h"
#include "kovqv.h"
#include "message/MTrackingInfo.h"
#include "message/MTree.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MUnionDescription.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "transport/MPublisher.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MSubscriber.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef WIRE_IMAGES_PATH
#error "WIRE_IMAGES_PATH names the kept images"
#endif

namespace {

using pubsubtest::BusApp;
using pubsubtest::KeepingListener;

std::string str(const MBasicString& s) { return s.c_str(); }

MQvEndpointSpec spec(const char* subject, MMessageFormat format) {
  MQvEndpointSpec made;
  made.setSessionName("bus");
  made.setDestinationName(subject);
  made.setDeliveryMode(MEndpointSpec::DELIVERY_RELIABLE);
  made.setWireFormat(format);
  return made;
}

// ---- Images -----------------------------------------------------------------------------

uint32_t be32(const unsigned char* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The length of a generated GUID's text.
size_t guidLength() {
  static const size_t length = [] {
    MGUIDGenerator generator;
    std::unique_ptr<MGUID> guid(generator.newGUID());
    return static_cast<size_t>(guid->toString().length());
  }();
  return length;
}

// Blanks, inside a message encoding, the text of the fields that differ from one run to
// the next (message GUIDs and the generated ids of fresh tracking records); walks nested
// messages. False on an encoding it cannot follow.
bool blankRandomTexts(unsigned char* p, size_t size) {
  if (size < 4) return false;
  const uint32_t count = be32(p);
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < 5) return false;
    const unsigned char type = p[at];
    const uint16_t nameLen = be16(p + at + 3);
    at += 5;
    const size_t nameBytes = nameLen == 0xFFFF ? 0 : nameLen;
    if (size - at < nameBytes + 8) return false;
    const std::string name(reinterpret_cast<const char*>(p + at), nameBytes);
    at += nameBytes + 4;
    const uint32_t length = be32(p + at);
    at += 4;
    if (size - at < length) return false;
    if (type == KOVQVMSG_MSG) {
      if (!blankRandomTexts(p + at, length)) return false;
    } else if (type == KOVQVMSG_STRING && (name == "^guid^" || name == "^id^") && length == guidLength() + 1) {
      std::memset(p + at, 'X', length - 1);
    }
    at += length;
  }
  return at == size;
}

std::string hexOf(std::string image) {
  std::vector<unsigned char> bytes(image.begin(), image.end());
  const bool walked = bytes.size() >= 8 && blankRandomTexts(bytes.data() + 8, bytes.size() - 8);
  EXPECT_TRUE(walked) << "an image the test cannot walk";
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

std::string bytesOf(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::map<std::string, std::string> keptImages() {
  std::map<std::string, std::string> kept;
  std::ifstream in(WIRE_IMAGES_PATH);
  std::string name, hex;
  while (in >> name >> hex) kept[name] = hex;
  return kept;
}

void keepBytes(kovqvEvent, kovqvMsg* message, void* closure) {
  const void* bytes = nullptr;
  uint32_t size = 0;
  kovqvMsg_GetAsBytes(message, &bytes, &size);
  static_cast<std::vector<std::string>*>(closure)->emplace_back(static_cast<const char*>(bytes), size);
}

// ---- The values -------------------------------------------------------------------------

void defineClasses(MClassRegistry& registry) {
  MModeledClassDescription* order = registry.addModeledClass("/wire/sales/Order", "");
  registry.addAttribute(order, "id", "i4", 0, 0, 0, nullptr);
  registry.addAttribute(order, "note", "string", 0, 0, 0, nullptr);
  registry.addAttribute(order, "when", "date", 0, 0, 0, nullptr);
  MModeledClassDescription* line = registry.addModeledClass("/wire/stock/Line", "");
  registry.addAttribute(line, "qty", "ui2", 0, 0, 0, nullptr);
  registry.addAttribute(line, "order", "/wire/sales/Order", 0, 0, 0, nullptr);
  registry.addSequenceClass("/wire/stock/Counts", "/kovra/public/scalar/yx/ui4", 0);
  registry.addSequenceClass("/wire/stock/Lines", "/wire/stock/Line", 0);
  MUnionDescription* choice = registry.addUnion("/wire/stock/Choice");
  registry.addUnionMember(choice, "count", "ui1");
  registry.addUnionMember(choice, "line", "/wire/stock/Line");
  registry.addUnionMember(choice, "text", "string");
  MModeledClassDescription* every = registry.addModeledClass("/wire/all/Every", "");
  for (const char* kind : {"boolean", "i1", "i2", "i4", "i8", "ui1", "ui2", "ui4", "ui8", "r4", "r8", "string",
                           "char.8", "dateTime", "binary", "binary.4", "date", "time", "interval", "fixed.10.2"}) {
    std::string name = kind;
    for (char& c : name) {
      if (c == '.') c = '_';
    }
    registry.addAttribute(every, name.c_str(), kind, 0, 0, 0, nullptr);
  }
  registry.addAttribute(every, "record", "/wire/stock/Line", 0, 0, 0, nullptr);
  registry.addAttribute(every, "counts", "/wire/stock/Counts", 0, 0, 0, nullptr);
  registry.addAttribute(every, "lines", "/wire/stock/Lines", 0, 0, 0, nullptr);
  registry.addAttribute(every, "choice", "/wire/stock/Choice", 0, 0, 0, nullptr);
  registry.addAttribute(every, "bag", "assocList", 0, 0, 0, nullptr);
  registry.addAttribute(every, "nothing", "string", 0, 0, 0, nullptr);
  registry.sync();
  registry.syncInheritance();
}

MStringData accented() {
  return MApp::s_bIsUnicode == 1 ? MStringData("\xCE\xA9 \xE2\x82\xAC \xC3\xA9", MEncoding::M_UTF8)
                                 : MStringData("caf\xE9", MEncoding::M_LATIN_1);
}

MInstance line(MClassRegistry* r, unsigned short qty) {
  MInstance made(r, "/wire/stock/Line");
  made.set("qty", MInteger(qty));
  MInstance order(r, "/wire/sales/Order");
  order.set("id", MInteger(7));
  order.set("note", accented());
  order.set("when", MDate(MBasicString("2004-05-06")));
  made.set("order", order);
  return made;
}

MInstance every(MClassRegistry* r) {
  MInstance record(r, "/wire/all/Every");
  record.set("boolean", MBool(1));
  record.set("i1", MInteger(static_cast<char>(-5)));
  record.set("i2", MInteger(static_cast<short>(-300)));
  record.set("i4", MInteger(-70000));
  record.set("i8", MInteger(-5000000000LL));
  record.set("ui1", MInteger(static_cast<unsigned char>(255)));
  record.set("ui2", MInteger(static_cast<unsigned short>(65535)));
  record.set("ui4", MInteger(4294967295u));
  record.set("ui8", MInteger(18446744073709551615ULL));
  record.set("r4", MReal(1.5f));
  record.set("r8", MReal(-2.25));
  record.set("string", accented());
  record.set("char_8", MChar(r, "char.8", "ab", 2, MEncoding::M_LATIN_1));
  record.set("dateTime", MDateTime(1100000000L, 123456));
  const unsigned char bytes[] = {0, 1, 2, 255, 0};
  record.set("binary", MBinary(bytes, sizeof(bytes)));
  record.set("binary_4", MBinary(r, "binary.4", bytes, 4));
  record.set("date", MDate(MBasicString("2004-05-06")));
  record.set("time", MTime(MBasicString("10:20:30")));
  record.set("interval", MInterval(MBasicString("P1DT2H3M4S")));
  record.set("fixed_10_2", MFixed(r, "fixed.10.2", MBasicString("12.50")));
  record.set("record", line(r, 40000));
  MSequence counts(r, "/wire/stock/Counts");
  counts.append(MInteger(4000000000u));
  counts.append(MInteger(1u));
  record.set("counts", counts);
  MSequence lines(r, "/wire/stock/Lines");
  lines.append(line(r, 1));
  lines.append(MInstance(r, "/wire/stock/Line"));
  record.set("lines", lines);
  MUnion choice(r, "/wire/stock/Choice");
  choice.set("count", MInteger(static_cast<unsigned char>(200)));
  record.set("choice", choice);
  MAssocList bag(r);
  bag.append("same", MStringData(MBasicString("first")));
  bag.append("same", accented());
  bag.append("when", MDate(MBasicString("1999-12-31")));
  bag.append("inner", line(r, 2));
  bag.setNullData("gone");
  record.set("bag", bag);
  record.setNullData("nothing");
  return record;
}

// The typed values, by name; each is built with the Unicode flag as the case sets it.
std::vector<std::pair<std::string, std::function<std::unique_ptr<MData>(MClassRegistry*)>>> typedValues() {
  using Made = std::unique_ptr<MData>;
  return {
      {"every", [](MClassRegistry* r) { return Made(every(r).clone(1)); }},
      {"order", [](MClassRegistry* r) { return Made(ordertest::makeOrder(*r, 4).clone(1)); }},
      {"tracked-order",
       [](MClassRegistry* r) {
         const MInstance order = ordertest::makeOrder(*r, 9);
         MTrackingInfo record("order-9");
         record.addApplicationInfo("seen by the test");
         record.addApplicationInfo("and by another");
         // A clone leaves the tracking record behind: it goes on the clone.
         Made made(order.clone(1));
         MInstance::downCast(made.get())->setTrackingInfo(record);
         return made;
       }},
      {"record-sequence",
       [](MClassRegistry* r) {
         MSequence lines(r, "/wire/stock/Lines");
         for (unsigned short i = 0; i < 3; ++i) lines.append(line(r, i));
         return Made(lines.clone(1));
       }},
      {"long-sequence",
       [](MClassRegistry* r) {
         MSequence counts(r, "/wire/stock/Counts");
         for (unsigned i = 0; i < 25; ++i) counts.append(MInteger(i * 1000u));
         return Made(counts.clone(1));
       }},
      {"empty-sequence", [](MClassRegistry* r) { return Made(MSequence(r, "/wire/stock/Counts").clone(1)); }},
      {"union-scalar",
       [](MClassRegistry* r) {
         MUnion choice(r, "/wire/stock/Choice");
         choice.set("count", MInteger(static_cast<unsigned char>(9)));
         return Made(choice.clone(1));
       }},
      {"union-record",
       [](MClassRegistry* r) {
         MUnion choice(r, "/wire/stock/Choice");
         choice.set("line", line(r, 5));
         return Made(choice.clone(1));
       }},
      {"union-text",
       [](MClassRegistry* r) {
         MUnion choice(r, "/wire/stock/Choice");
         choice.set("text", accented());
         return Made(choice.clone(1));
       }},
      {"list",
       [](MClassRegistry* r) {
         MAssocList bag(r);
         bag.append("text", accented());
         bag.append("n", MInteger(-3));
         bag.append("inner", line(r, 8));
         bag.setNullData("none");
         return Made(bag.clone(1));
       }},
      {"empty-list", [](MClassRegistry* r) { return Made(MAssocList(r).clone(1)); }},
  };
}

// ---- The sends --------------------------------------------------------------------------

// The daemon the fixtures' buses use.
std::string& busDaemon() {
  static std::string daemon = "inproc";
  return daemon;
}

class WireImages : public ::testing::Test {
 protected:
  void SetUp() override { defineClasses(*m_bus.registry); }
  void TearDown() override { MApp::s_bIsUnicode = 0; }

  // The image of the one message `send` puts on `subject`.
  std::string sent(const char* subject, const std::function<void()>& send) {
    std::vector<std::string> arrived;
    kovqvEvent listener = 0;
    EXPECT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&listener, m_bus.session->getKovqvQueue(), &keepBytes,
                                                  m_bus.session->getKovqvTransport(), subject, &arrived));
    send();
    EXPECT_TRUE(m_bus.serveUntil([&] { return !arrived.empty(); }));
    m_bus.serveFor(0);
    kovqvEvent_DestroyEx(listener, nullptr);
    EXPECT_EQ(1u, arrived.size()) << subject;
    return arrived.empty() ? std::string() : arrived.front();
  }

  // The value a subscriber rebuilds from the image, sent raw on the bus.
  std::unique_ptr<MData> received(const std::string& image, MMessageFormat format) {
    const std::string subject = "wire.in." + std::to_string(++m_subjects);
    MSubscriber* subscriber =
        new MSubscriber(m_bus.components(), MBasicString(subject.c_str()), spec(subject.c_str(), format), 1, 1);
    KeepingListener listener;
    subscriber->addListener(&listener);
    kovqvMsg* message = nullptr;
    EXPECT_EQ(KOVQV_OK,
              kovqvMsg_CreateFromBytes(&message, image.data(), static_cast<uint32_t>(image.size())));
    kovqvMsg_SetSendSubject(message, subject.c_str());
    EXPECT_EQ(KOVQV_OK, kovqvTransport_Send(m_bus.session->getKovqvTransport(), message));
    kovqvMsg_Destroy(message);
    EXPECT_TRUE(m_bus.serveUntil([&] { return !listener.events.empty(); }));
    subscriber->removeListener(&listener);
    std::unique_ptr<MData> value;
    if (listener.events.empty()) return value;
    const MDataEvent* data = MDataEvent::downCast(listener.events.front().get());
    EXPECT_NE(nullptr, data) << listener.types.front();
    if (data == nullptr) return value;
    value.reset(MDataFactory(m_bus.registry).create(*MTree::downCast(data->getData()), nullptr));
    return value;
  }

  // A publisher writes typed records straight into the envelope it keeps, without a tree,
  // whatever it sent before; each send carries the bytes of the tree of the same value.
  void typedSendsCarryTheBytesOfTheTreeOfTheValue();
  // A stamping publisher's typed sends differ in their GUID alone, a new one each time.
  void stampedTypedSendsDifferInTheirGuidOnly();

  BusApp m_bus{busDaemon().c_str()};
  int m_subjects = 0;
};

// The same sends on a network transport, whose sends go out as bytes: there a publisher's
// typed sends encode their record in one pass, once the first has shown that they do.
class WireImagesOverNats : public WireImages {
 public:
  static void SetUpTestSuite() {
    s_network.reset(new pubsubtest::WithoutInProcessBus);
    s_server.reset(new NatsTestServer);
    busDaemon() = s_server->url();
  }
  static void TearDownTestSuite() {
    busDaemon() = "inproc";
    s_server.reset();
    s_network.reset();
  }

 protected:
  void SetUp() override {
    ASSERT_TRUE(s_server->ok()) << s_server->error();
    WireImages::SetUp();
  }

  static std::unique_ptr<pubsubtest::WithoutInProcessBus> s_network;
  static std::unique_ptr<NatsTestServer> s_server;
};
std::unique_ptr<pubsubtest::WithoutInProcessBus> WireImagesOverNats::s_network;
std::unique_ptr<NatsTestServer> WireImagesOverNats::s_server;

TEST_F(WireImages, EveryKindOfValueAndEnvelopeKeepsItsBytes) {
  std::map<std::string, std::string> images;  // name -> hex
  MPublisher* bus2 = new MPublisher(m_bus.components(), "bus2", spec("wire.2", M_YXQV_MESSAGE_FORMAT));
  MPublisher* xml4 = new MPublisher(m_bus.components(), "xml4", spec("wire.4", M_XMLQV_MESSAGE_FORMAT));
  MPublisher* guid = new MPublisher(&m_bus.app(), "guid", "bus", M_QV, "wire.guid", 1);
  MPublisher* plain = new MPublisher(m_bus.components(), "plain", spec("wire.1", M_QV_MESSAGE_FORMAT));

  for (unsigned char unicode : {0, 1}) {
    MApp::s_bIsUnicode = unicode;
    const std::string flag = unicode != 0 ? "utf8" : "latin1";
    for (const auto& value : typedValues()) {
      const std::unique_ptr<MData> made = value.second(m_bus.registry);
      const std::string name = value.first + "." + flag;
      // Twice: the first typed send of a publisher lays out what the next ones reuse.
      for (const char* round : {"", ".again"}) {
        images["typed2." + name + round] = hexOf(sent("wire.2", [&] { bus2->send(*made); }));
      }
      images["typed4." + name] = hexOf(sent("wire.4", [&] { xml4->send(*made); }));
      MTree tree(M_YXQV_MESSAGE_FORMAT);
      MUtilities::serializeData(tree, made.get(), M_YXQV_MESSAGE_FORMAT);
      images["tree2." + name] = hexOf(sent("wire.2", [&] { bus2->send(tree); }));
    }
  }
  MApp::s_bIsUnicode = 0;

  const MInstance order = ordertest::makeOrder(*m_bus.registry, 2);
  images["guid.typed"] = hexOf(sent("wire.guid", [&] { guid->send(order); }));
  {
    MTree tree(M_YXQV_MESSAGE_FORMAT);
    MUtilities::serializeData(tree, &order, M_YXQV_MESSAGE_FORMAT);
    images["guid.tree"] = hexOf(sent("wire.guid", [&] { guid->send(tree); }));
  }
  {
    // Properties of every shape beside the value: text, a number, a nested message.
    MTree tree(M_YXQV_MESSAGE_FORMAT);
    MUtilities::serializeData(tree, &order, M_YXQV_MESSAGE_FORMAT);
    tree.setProperty("origin", MBasicString("the test"));
    MTree counted(M_QV_MESSAGE_FORMAT);
    counted.append("count", 4);
    tree.setProperty("counted", &counted);
    MTree nested(M_QV_MESSAGE_FORMAT);
    nested.append("a", "b");
    nested.append("n", 12);
    tree.setProperty("nested", &nested);
    MTrackingInfo record("tree-1");
    record.addApplicationInfo("step one");
    tree.setTrackingInfo(record);
    images["properties.tree"] = hexOf(sent("wire.2", [&] { bus2->send(tree); }));
  }
  {
    // A tree of the plain format goes as its own message, without a tracking field.
    MTree tree(M_QV_MESSAGE_FORMAT);
    tree.append("data", "hello");
    tree.append("n", 3);
    tree.append("^tracking^", "kept by nobody");
    MTree inner(M_QV_MESSAGE_FORMAT);
    inner.append("x", 1.5);
    tree.append("inner", inner);
    images["plain.tree"] = hexOf(sent("wire.1", [&] { plain->send(tree); }));
  }

  if (const char* write = std::getenv("WIRE_IMAGES_WRITE")) {
    if (std::strcmp(write, "1") == 0) {
      std::ofstream out(WIRE_IMAGES_PATH);
      for (const auto& image : images) out << image.first << " " << image.second << "\n";
      GTEST_SKIP() << "images written to " << WIRE_IMAGES_PATH;
    }
  }
  const std::map<std::string, std::string> kept = keptImages();
  ASSERT_FALSE(kept.empty()) << "no images at " << WIRE_IMAGES_PATH;
  for (const auto& image : images) {
    const auto found = kept.find(image.first);
    ASSERT_NE(kept.end(), found) << image.first;
    EXPECT_EQ(found->second, image.second) << image.first;
  }
  EXPECT_EQ(kept.size(), images.size());
}

// A stamping publisher keeps its typed envelope from one send to the next: each send
// still carries a GUID of its own, and nothing else changes.
TEST_F(WireImages, StampedTypedSendsDifferInTheirGuidOnly) { stampedTypedSendsDifferInTheirGuidOnly(); }

// Over the network the envelope's fields before its tracking record are kept encoded
// from one send to the next: a new GUID among them is written all the same.
TEST_F(WireImagesOverNats, StampedTypedSendsDifferInTheirGuidOnly) { stampedTypedSendsDifferInTheirGuidOnly(); }

void WireImages::stampedTypedSendsDifferInTheirGuidOnly() {
  MPublisher* guid = new MPublisher(&m_bus.app(), "guid", "bus", M_QV, "wire.guid", 1);
  const MInstance order = ordertest::makeOrder(*m_bus.registry, 2);
  std::set<std::string> guids;
  std::set<std::string> blanked;
  for (int i = 0; i < 3; ++i) {
    const std::string image = sent("wire.guid", [&] { guid->send(order); });
    kovqvMsg* message = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_CreateFromBytes(&message, image.data(), static_cast<uint32_t>(image.size())));
    const char* text = nullptr;
    EXPECT_EQ(KOVQV_OK, kovqvMsg_GetStringEx(message, "^guid^", &text, 0));
    if (text != nullptr) guids.insert(text);
    kovqvMsg_Destroy(message);
    blanked.insert(hexOf(image));
  }
  EXPECT_EQ(3u, guids.size());
  EXPECT_EQ(1u, blanked.size());
  EXPECT_EQ(keptImages()["guid.typed"], *blanked.begin());
}

TEST_F(WireImages, TypedSendsCarryTheBytesOfTheTreeOfTheValue) { typedSendsCarryTheBytesOfTheTreeOfTheValue(); }

TEST_F(WireImagesOverNats, TypedSendsCarryTheBytesOfTheTreeOfTheValue) { typedSendsCarryTheBytesOfTheTreeOfTheValue(); }

// Every kind of value sent typed, again and again, in both settings of the Unicode flag:
// the first send of each writes the record's message, the next ones encode it in one pass.
TEST_F(WireImagesOverNats, EveryKindOfTypedValueKeepsItsBytes) {
  const std::map<std::string, std::string> kept = keptImages();
  ASSERT_FALSE(kept.empty()) << "no images at " << WIRE_IMAGES_PATH;
  MPublisher* bus2 = new MPublisher(m_bus.components(), "bus2", spec("wire.2", M_YXQV_MESSAGE_FORMAT));
  for (unsigned char unicode : {0, 1}) {
    MApp::s_bIsUnicode = unicode;
    const std::string flag = unicode != 0 ? "utf8" : "latin1";
    for (const auto& value : typedValues()) {
      const std::unique_ptr<MData> made = value.second(m_bus.registry);
      const std::string name = value.first + "." + flag;
      for (const char* round : {"", ".again", ".again"}) {
        SCOPED_TRACE(name + round);
        const auto found = kept.find("typed2." + name + round);
        ASSERT_NE(kept.end(), found);
        EXPECT_EQ(found->second, hexOf(sent("wire.2", [&] { bus2->send(*made); })));
      }
    }
  }
}

void WireImages::typedSendsCarryTheBytesOfTheTreeOfTheValue() {
  MModeledClassDescription* odd = m_bus.registry->addModeledClass("/wire/odd/Odd", "");
  m_bus.registry->addAttribute(odd, "n", "i4", 0, 0, 0, nullptr);
  m_bus.registry->addAttribute(odd, "^tracking^", "/wire/stock/Line", 0, 0, 0, nullptr);
  m_bus.registry->sync();
  m_bus.registry->syncInheritance();
  MPublisher* typed = new MPublisher(m_bus.components(), "typed", spec("wire.typed", M_YXQV_MESSAGE_FORMAT));
  MPublisher* trees = new MPublisher(m_bus.components(), "trees", spec("wire.trees", M_YXQV_MESSAGE_FORMAT));

  MInstance order = ordertest::makeOrder(*m_bus.registry, 3);
  MTrackingInfo tracked("order-3");
  tracked.addApplicationInfo("first hop");
  MInstance oddOne(m_bus.registry, "/wire/odd/Odd");
  oddOne.set("n", MInteger(5));
  oddOne.set("^tracking^", line(m_bus.registry, 6));
  MSequence lines(m_bus.registry, "/wire/stock/Lines");
  lines.append(line(m_bus.registry, 1));
  MInstance all = every(m_bus.registry);
  // The record's own tracking message changed in place: at once, later through the
  // pointer kept from that, or where it was handed out.
  kovqvMsg* givenForChange = nullptr;
  const auto addedAtOnce = [&](const char* name, const char* text, uint16_t id) {
    givenForChange = order.trackingRecord().changeTrackingMsg();
    EXPECT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(givenForChange, name, text, id));
    return &order;
  };
  const auto changedLater = [&](const char* name, const char* text, uint16_t id) {
    EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateStringEx(givenForChange, name, text, id));
    return &order;
  };
  const auto changedHandedOut = [&](const char* id) {
    EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateStringEx(order.trackingRecord().getTrackingMsg(), "^id^", id, 0));
    return &order;
  };
  // Each step changes what the last send left in the envelope, or nothing.
  const std::vector<std::pair<std::string, std::function<const MData*()>>> steps = {
      {"a record", [&] { return &order; }},
      {"the same again", [&] { return &order; }},
      {"another tracking record", [&] { order.setTrackingInfo(tracked); return &order; }},
      {"a longer one", [&] { tracked.addApplicationInfo("second hop"); order.setTrackingInfo(tracked); return &order; }},
      {"it again", [&] { return &order; }},
      {"it once more", [&] { return &order; }},
      {"an entry added at once to the record's own message", [&] { return addedAtOnce("^7^", "seventh", 7); }},
      {"it again after that", [&] { return &order; }},
      {"another one added so, to the message it holds alone now", [&] { return addedAtOnce("^8^", "eighth", 8); }},
      {"that entry changed after the send through the pointer kept", [&] { return changedLater("^8^", "8th", 8); }},
      {"its message handed out and changed", [&] { return changedHandedOut("order-4"); }},
      {"that message changed again between sends", [&] { return changedHandedOut("order-5"); }},
      {"a record made after the last one was dropped",
       [&] {
         order.setTrackingInfo(MTrackingInfo("order-6"));
         return &order;
       }},
      {"it again too", [&] { return &order; }},
      {"more packages and null names", [&] { return &all; }},
      {"a sequence", [&] { return &lines; }},
      {"a record after it", [&] { return &order; }},
      {"a value under the tracking record's name", [&] { return &oddOne; }},
      // Laid out afresh with the other encoding, sent in one pass, then sent with the
      // encoding the reopening before the fresh layout had: the header must follow.
      {"a record after it with Unicode on", [&] { MApp::s_bIsUnicode = 1; return &order; }},
      {"it with Unicode off again", [&] { MApp::s_bIsUnicode = 0; return &order; }},
      {"a value under the tracking record's name once more", [&] { return &oddOne; }},
      {"a record after that", [&] { return &order; }},
      {"another value of the record", [&] { order.set("f0", MInteger(-1)); return &order; }},
      {"the record with Unicode on", [&] { MApp::s_bIsUnicode = 1; return &order; }},
      {"the record with it off again", [&] { MApp::s_bIsUnicode = 0; return &order; }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.first);
    const MData* value = step.second();
    const std::string wire = hexOf(sent("wire.typed", [&] { typed->send(*value); }));
    MTree tree(M_YXQV_MESSAGE_FORMAT);
    MUtilities::serializeData(tree, value, M_YXQV_MESSAGE_FORMAT);
    EXPECT_EQ(hexOf(sent("wire.trees", [&] { trees->send(tree); })), wire);
  }
}

// The kept bytes of each typed send, received by a subscriber, give the value sent.
TEST_F(WireImages, KeptBytesRebuildTheValuesSent) {
  const std::map<std::string, std::string> kept = keptImages();
  ASSERT_FALSE(kept.empty()) << "no images at " << WIRE_IMAGES_PATH;
  for (unsigned char unicode : {0, 1}) {
    MApp::s_bIsUnicode = unicode;
    const std::string flag = unicode != 0 ? "utf8" : "latin1";
    for (const auto& value : typedValues()) {
      const std::unique_ptr<MData> made = value.second(m_bus.registry);
      for (const auto& form :
           {std::make_pair("typed2.", M_YXQV_MESSAGE_FORMAT), std::make_pair("typed4.", M_XMLQV_MESSAGE_FORMAT)}) {
        const std::string name = form.first + value.first + "." + flag;
        SCOPED_TRACE(name);
        const auto found = kept.find(name);
        ASSERT_NE(kept.end(), found);
        const std::unique_ptr<MData> back = received(bytesOf(found->second), form.second);
        ASSERT_NE(nullptr, back);
        EXPECT_TRUE(back->isEqual(made.get())) << str(made->toString()) << "\n" << str(back->toString());
      }
    }
  }
}

}  // namespace
