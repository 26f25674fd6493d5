// The envelope on the bus: the fields pack writes and their order, the representation
// defaults, the GUID, the properties and the tracking record, what unpack makes of good
// and bad envelopes, and the conversion of trees through typed values.
#include "message/MMarshaller.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "app/MApp.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MStringData.h"
#include "kovqv.h"
#include "message/MDataQvDeserializer.h"
#include "message/MDataQvSerializer.h"
#include "message/MDataXmlDeserializer.h"
#include "message/MDataXmlSerializer.h"
#include "message/MTrackingInfo.h"
#include "message/MTree.h"
#include "message/MessageTestSupport.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using msgtest::description;
using msgtest::raisedBy;
using msgtest::str;

// An envelope message owned by the test.
struct Envelope {
  kovqvMsg* msg = nullptr;
  Envelope() { kovqvMsg_Create(&msg); }
  ~Envelope() { kovqvMsg_Destroy(msg); }
  Envelope(const Envelope&) = delete;
  Envelope& operator=(const Envelope&) = delete;

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    uint32_t count = 0;
    kovqvMsg_GetNumFields(msg, &count);
    for (uint32_t i = 0; i < count; ++i) {
      kovqvMsgField field;
      kovqvMsg_GetFieldByIndex(msg, &field, i);
      out.push_back(field.name != nullptr ? field.name : "");
    }
    return out;
  }
  int16_t shortField(const char* name) const {
    int16_t value = -99;
    kovqvMsg_GetI16Ex(msg, name, &value, 0);
    return value;
  }
  kovqvMsg* nested(const char* name) const {
    kovqvMsg* value = nullptr;
    kovqvMsg_GetMsgEx(msg, name, &value, 0);
    return value;
  }
};

bool hasField(kovqvMsg* msg, const char* name) {
  kovqvMsgField field;
  return kovqvMsg_GetFieldEx(msg, name, &field, 0) == KOVQV_OK;
}

class Marshaller : public ::testing::Test {
 protected:
  void SetUp() override {
    MDataQvSerializer writer;
    MDataQvDeserializer reader;
    m_registry.setDefaultDataQvSerializer(&writer);
    m_registry.setDefaultDataQvDeserializer(&reader);
    MModeledClassDescription* order = m_registry.addModeledClass("/app/sales/Order", "");
    m_registry.addAttribute(order, "id", "i4", 0, 0, 0, nullptr);
    m_registry.addAttribute(order, "note", "string", 0, 0, 0, nullptr);
  }
  void TearDown() override { MApp::s_bIsUnicode = 0; }

  MInstance order(int id) {
    MInstance record(&m_registry, "/app/sales/Order");
    record.set("id", MInteger(id));
    record.set("note", MStringData(MBasicString("n")));
    return record;
  }
  // A format-2 tree holding an order, as the bus writer makes it.
  std::unique_ptr<MTree> orderTree(int id) {
    std::unique_ptr<MTree> tree(new MTree(M_YXQV_MESSAGE_FORMAT));
    EXPECT_TRUE(order(id).serialize(*tree, nullptr));
    return tree;
  }

  // The document the XML data form makes of a value with this registry.
  std::string xmlDocument(const MData& value) {
    MDataXmlSerializer writer;
    writer.setClassRegistry(&m_registry);
    MTree tree(M_XMLQV_MESSAGE_FORMAT);
    writer.serialize(&value, tree);
    return str(*writer.toXML());
  }

  MClassRegistry m_registry{nullptr};
};

TEST_F(Marshaller, PackWritesTheFieldsInOrder) {
  std::unique_ptr<MTree> tree = orderTree(7);
  tree->setTrackingInfo(MTrackingInfo("T-1"));
  MMarshaller stamping(1);
  Envelope envelope;
  stamping.pack(*tree, envelope.msg, M_YXQV_MESSAGE_FORMAT);
  EXPECT_EQ((std::vector<std::string>{"^type^", "^pfmt^", "^ver^", "^encoding^", "^guid^", "^prefixList^",
                                      "^tracking^", "^data^"}),
            envelope.names());
  EXPECT_EQ(1, envelope.shortField("^type^"));
  EXPECT_EQ(10, envelope.shortField("^pfmt^"));
  EXPECT_EQ(30, envelope.shortField("^ver^"));
  EXPECT_EQ(1, envelope.shortField("^encoding^"));
  const char* guid = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetStringEx(envelope.msg, "^guid^", &guid, 0));
  EXPECT_EQ(29u, std::string(guid).size());
  EXPECT_EQ("#T-1#", str(MTrackingInfo(envelope.nested("^tracking^")).toString()));
  EXPECT_TRUE(hasField(envelope.nested("^data^"), "id"));

  // Without the stamp flag, or for another target, no GUID; the encoding follows the
  // process's Unicode flag, never the tree's own value.
  MApp::s_bIsUnicode = 1;
  tree->setRepresentationEncoding(1);
  MMarshaller plain(0);
  Envelope second;
  plain.pack(*tree, second.msg, M_YXQV_MESSAGE_FORMAT);
  EXPECT_FALSE(hasField(second.msg, "^guid^"));
  EXPECT_EQ(2, second.shortField("^encoding^"));
  MTree bare(M_QV_MESSAGE_FORMAT);
  Envelope third;
  stamping.pack(bare, third.msg, M_XMLQV_MESSAGE_FORMAT);
  EXPECT_FALSE(hasField(third.msg, "^guid^"));
}

TEST_F(Marshaller, RepresentationDefaultsOnlyForAnUnstampedTree) {
  struct Case {
    short type, format, version;
    MMessageFormat target;
    short wantType, wantFormat, wantVersion;
  };
  const Case cases[] = {
      {0, 0, 0, M_YXQV_MESSAGE_FORMAT, 1, 10, 30},
      {0, 0, 0, M_XMLQV_MESSAGE_FORMAT, 2, 10, 50},
      {0, 3, 0, M_QV_MESSAGE_FORMAT, 2, 10, 50},  // the tree's format plays no part
      {0, 4, 7, M_YXQV_MESSAGE_FORMAT, 0, 4, 7},
      {5, 0, 0, M_YXQV_MESSAGE_FORMAT, 5, 0, 0},
  };
  MMarshaller marshaller(0);
  for (const Case& c : cases) {
    MTree tree(M_QV_MESSAGE_FORMAT);  // a plain tree: never converted
    tree.setRepresentationType(c.type);
    tree.setRepresentationFormat(c.format);
    tree.setRepresentationVersion(c.version);
    Envelope envelope;
    marshaller.pack(tree, envelope.msg, c.target);
    EXPECT_EQ(c.wantType, envelope.shortField("^type^"));
    EXPECT_EQ(c.wantFormat, envelope.shortField("^pfmt^"));
    EXPECT_EQ(c.wantVersion, envelope.shortField("^ver^"));
  }
}

TEST_F(Marshaller, ATrackingFieldMovesOutOfTheTreesMessage) {
  MTree tree(M_QV_MESSAGE_FORMAT);
  tree.append("x", 1);
  MTrackingInfo inside("INSIDE");
  tree.append("^tracking^", inside.getTrackingMsg());
  tree.setTrackingInfo(MTrackingInfo("BESIDE"));
  MMarshaller marshaller(0);
  Envelope first;
  marshaller.pack(tree, first.msg, M_YXQV_MESSAGE_FORMAT);
  EXPECT_EQ("#INSIDE#", str(MTrackingInfo(first.nested("^tracking^")).toString()));
  EXPECT_FALSE(hasField(first.nested("^data^"), "^tracking^"));
  EXPECT_FALSE(hasField(tree.to_kovqvMsg(), "^tracking^"));
  // The plain tree went unconverted: its one field is the data.
  EXPECT_TRUE(hasField(first.nested("^data^"), "x"));

  Envelope second;
  marshaller.pack(tree, second.msg, M_YXQV_MESSAGE_FORMAT);
  EXPECT_EQ("#BESIDE#", str(MTrackingInfo(second.nested("^tracking^")).toString()));
}

TEST_F(Marshaller, ARoundTripCarriesValueGuidPropertiesAndTracking) {
  std::unique_ptr<MTree> sent = orderTree(9);
  sent->setTrackingInfo(MTrackingInfo("T-9"));
  MMarshaller sender(1);
  Envelope envelope;
  sender.pack(*sent, envelope.msg, M_YXQV_MESSAGE_FORMAT);

  MMarshaller receiver(0);
  MTree received(M_YXQV_MESSAGE_FORMAT);
  ASSERT_TRUE(receiver.unpack(envelope.msg, received)) << str(receiver.getError());
  EXPECT_FALSE(receiver.isQvError());
  EXPECT_EQ(29u, receiver.getMessageGUID().length());
  EXPECT_EQ(1, received.getRepresentationType());
  EXPECT_EQ(10, received.getRepresentationFormat());
  EXPECT_EQ(30, received.getRepresentationVersion());
  EXPECT_EQ(1, received.getRepresentationEncoding());
  EXPECT_NE(nullptr, MTree::downCast(received.getProperty("^prefixList^")));
  EXPECT_EQ("#T-9#", str(received.getTrackingInfo().toString()));

  MInstance back(&m_registry, received, nullptr);
  const MInstance expected = order(9);
  EXPECT_TRUE(back.isEqual(&expected));
  // A scalar property comes back as a field node.
  const int five = 5;
  MNode flag(MBasicString("flag"), M_INT, 4, &five);
  MTree withNode(M_YXQV_MESSAGE_FORMAT);
  withNode.setProperty("flag", &flag);
  Envelope other;
  sender.pack(withNode, other.msg, M_YXQV_MESSAGE_FORMAT);
  MTree again(M_YXQV_MESSAGE_FORMAT);
  ASSERT_TRUE(receiver.unpack(other.msg, again));
  MNode* property = again.getProperty("flag");
  ASSERT_NE(nullptr, property);
  EXPECT_EQ(M_INT, property->getType());
}

// The names of an envelope's extra fields (those that are not its own), in order.
std::vector<std::string> extraNames(const Envelope& envelope) {
  std::vector<std::string> out;
  for (const std::string& name : envelope.names()) {
    if (name == "^type^" || name == "^pfmt^" || name == "^ver^" || name == "^encoding^" || name == "^guid^" ||
        name == "^tracking^" || name == "^data^") {
      continue;
    }
    out.push_back(name);
  }
  return out;
}

// A text's 64-bit FNV-1a digest, to pin a long order in one figure.
uint64_t digest(const std::vector<std::string>& names) {
  uint64_t h = 14695981039346656037ull;
  for (const std::string& name : names) {
    for (char c : name + "\n") h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return h;
}

// Peers see the extra fields in the order the tree's properties are walked; an envelope
// with very many of them keeps that order through unpack and pack, and a later field of
// a name already seen replaces the earlier one's value in its place.
TEST_F(Marshaller, ManyExtraFieldsKeepTheirOrderThroughRoundTrips) {
  MMarshaller sender(0);
  Envelope first;
  sender.pack(*orderTree(1), first.msg, M_YXQV_MESSAGE_FORMAT);
  const int count = 3000;
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(first.msg, ("x" + std::to_string(i)).c_str(), i, 0));
  }
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(first.msg, "x17", -17, 0));

  MMarshaller receiver(0);
  MTree received(M_YXQV_MESSAGE_FORMAT);
  ASSERT_TRUE(receiver.unpack(first.msg, received)) << str(receiver.getError());
  Envelope second;
  sender.pack(received, second.msg, M_YXQV_MESSAGE_FORMAT);
  const std::vector<std::string> once = extraNames(second);
  ASSERT_EQ(static_cast<size_t>(count) + 1, once.size());
  EXPECT_EQ((std::vector<std::string>{"x2976", "x2911", "x2847", "x2718", "x2584", "x2455", "x2326", "x2192"}),
            std::vector<std::string>(once.begin(), once.begin() + 8));
  EXPECT_EQ(14002988882999341103ull, digest(once));
  int32_t value = 0;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetI32Ex(second.msg, "x17", &value, 0));
  EXPECT_EQ(-17, value);
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetI32Ex(second.msg, "x2999", &value, 0));
  EXPECT_EQ(2999, value);

  // A bucket's properties are walked newest first, so each round trip turns the order
  // within a bucket round.
  MTree again(M_YXQV_MESSAGE_FORMAT);
  ASSERT_TRUE(receiver.unpack(second.msg, again)) << str(receiver.getError());
  Envelope third;
  sender.pack(again, third.msg, M_YXQV_MESSAGE_FORMAT);
  const std::vector<std::string> twice = extraNames(third);
  EXPECT_EQ(1818543451003799829ull, digest(twice));
  // A copy of the tree lists each bucket in reverse too.
  MTree copy(received);
  Envelope fourth;
  sender.pack(copy, fourth.msg, M_YXQV_MESSAGE_FORMAT);
  EXPECT_EQ(twice, extraNames(fourth));
}

TEST_F(Marshaller, BadEnvelopesAreReportedNotRaised) {
  struct Case {
    const char* what;
    MMessageFormat format;
    std::vector<const char*> missing;
    std::string error;
  };
  const std::string notFound = kovqvStatus_GetText(static_cast<kovqv_status>(35));
  const std::vector<Case> cases = {
      {"no type", M_YXQV_MESSAGE_FORMAT, {"^type^"}, "Failed to get Packing Type: " + notFound},
      {"no format", M_YXQV_MESSAGE_FORMAT, {"^pfmt^"}, "Failed to get Packing Format: " + notFound},
      {"no encoding for XML", M_XMLQV_MESSAGE_FORMAT, {"^encoding^"}, "Failed to get Encoding: " + notFound},
      {"no version for XML", M_XMLQV_MESSAGE_FORMAT, {"^ver^"}, "Failed to get Packing Version: " + notFound},
      {"no data", M_YXQV_MESSAGE_FORMAT, {"^data^"}, "Failed to get message data: " + notFound},
  };
  std::unique_ptr<MTree> sent = orderTree(1);
  MMarshaller sender(0);
  for (const Case& c : cases) {
    Envelope envelope;
    sender.pack(*sent, envelope.msg, M_YXQV_MESSAGE_FORMAT);
    for (const char* name : c.missing) kovqvMsg_RemoveFieldEx(envelope.msg, name, 0);
    MMarshaller receiver(0);
    MTree tree(c.format);
    EXPECT_FALSE(receiver.unpack(envelope.msg, tree)) << c.what;
    EXPECT_TRUE(receiver.isQvError()) << c.what;
    EXPECT_EQ(c.error, str(receiver.getError())) << c.what;
  }

  // A plain message without an envelope.
  MMarshaller receiver(0);
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  Envelope plain;
  kovqvMsg_AddI32Ex(plain.msg, "x", 1, 0);
  EXPECT_FALSE(receiver.unpack(plain.msg, tree));
  EXPECT_EQ("Failed to get Packing Type: " + notFound, str(receiver.getError()));

  // A format-2 receiver needs neither GUID nor encoding nor version; the old error text
  // stays after a success.
  Envelope lean;
  sender.pack(*sent, lean.msg, M_YXQV_MESSAGE_FORMAT);
  for (const char* name : {"^encoding^", "^ver^"}) kovqvMsg_RemoveFieldEx(lean.msg, name, 0);
  MTree good(M_YXQV_MESSAGE_FORMAT);
  good.setRepresentationVersion(4);
  EXPECT_TRUE(receiver.unpack(lean.msg, good));
  EXPECT_FALSE(receiver.isQvError());
  EXPECT_EQ("Failed to get Packing Type: " + notFound, str(receiver.getError()));
  EXPECT_TRUE(receiver.getMessageGUID().empty());
  EXPECT_EQ(0, good.getRepresentationVersion());
  EXPECT_EQ(0, good.getRepresentationEncoding());
}

// The byte image of a message, to compare two messages field for field.
std::string imageOf(kovqvMsg* msg) {
  const void* bytes = nullptr;
  uint32_t size = 0;
  if (kovqvMsg_GetAsBytes(msg, &bytes, &size) != KOVQV_OK) return "(no image)";
  return std::string(static_cast<const char*>(bytes), size);
}

// Trees received on a thread take over what the thread's last dropped tree left (its
// prefix list, its record): every tree must still hold exactly the list and the record
// its own envelope carried, under the list's name, after a tree written from a value, a
// differing list, a longer or shorter one, one with a nested message, and the same one.
TEST_F(Marshaller, EachReceivedTreeHoldsItsOwnListAndRecordWhateverTheLastLeft) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> texts;  // the list's text fields
    bool nested;                                              // and a nested message
    std::vector<const char*> entries;                         // the record's entries
  };
  const std::vector<Case> cases = {
      {"first", {{"1", "/app/sales"}}, false, {"a"}},
      {"same again", {{"1", "/app/sales"}}, false, {"a"}},
      {"another value", {{"1", "/app/stock"}}, false, {"b", "c"}},
      {"longer", {{"1", "/app/stock"}, {"2", "/app/sales"}}, false, {}},
      {"another name", {{"7", "/app/stock"}}, false, {"d"}},
      {"with a nested message", {{"1", "/app/sales"}}, true, {"e"}},
      {"empty", {}, false, {"f", "g", "h"}},
      {"back to the first", {{"1", "/app/sales"}}, false, {"a"}},
  };
  MMarshaller sender(0);
  MMarshaller receiver(0);
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    MTrackingInfo record(("T-" + std::to_string(id)).c_str());
    for (const char* entry : c.entries) record.addApplicationInfo(entry);
    Envelope envelope;
    {
      // The sent tree goes before the receiving: the receiver meets the list and the
      // record the writer left.
      std::unique_ptr<MTree> sent = orderTree(id);
      sent->setTrackingInfo(MTrackingInfo("W"));
      sender.pack(*sent, envelope.msg, M_YXQV_MESSAGE_FORMAT);
    }
    ASSERT_EQ(KOVQV_OK, kovqvMsg_RemoveFieldEx(envelope.msg, "^tracking^", 0)) << c.what;
    kovqvMsg_AddMsgEx(envelope.msg, "^tracking^", record.getTrackingMsg(), 0);
    Envelope list;
    for (const auto& text : c.texts) kovqvMsg_AddStringEx(list.msg, text.first, text.second, 0);
    if (c.nested) {
      Envelope inner;
      kovqvMsg_AddI32Ex(inner.msg, "x", 3, 0);
      kovqvMsg_AddMsgEx(list.msg, "inner", inner.msg, 0);
    }
    ASSERT_EQ(KOVQV_OK, kovqvMsg_RemoveFieldEx(envelope.msg, "^prefixList^", 0)) << c.what;
    kovqvMsg_AddMsgEx(envelope.msg, "^prefixList^", list.msg, 0);

    // Twice: after what the writer left, then after the same envelope's tree.
    for (int round = 0; round < 2; ++round) {
      MTree received(M_YXQV_MESSAGE_FORMAT);
      ASSERT_TRUE(receiver.unpack(envelope.msg, received)) << c.what << ": " << str(receiver.getError());
      MTree* property = MTree::downCast(received.getProperty("^prefixList^"));
      ASSERT_NE(nullptr, property) << c.what;
      EXPECT_EQ("^prefixList^", str(property->getName())) << c.what << " " << round;
      EXPECT_EQ(imageOf(list.msg), imageOf(property->to_kovqvMsg())) << c.what << " " << round;
      EXPECT_EQ(str(record.toString()), str(received.getTrackingInfo().toString())) << c.what << " " << round;
      MInstance back(&m_registry, received, nullptr);
      const MInstance expected = order(id);
      EXPECT_TRUE(back.isEqual(&expected)) << c.what << " " << round;
    }
  }
}

// The envelope's own fields are read as the bus getters read them: a narrower integer
// widened, the first of two like-named fields, and a field of the wrong kind refused
// with the getter's status.
TEST_F(Marshaller, EnvelopeFieldsAreReadAsTheBusGettersReadThem) {
  std::unique_ptr<MTree> sent = orderTree(3);
  MMarshaller sender(0);
  {
    Envelope envelope;
    sender.pack(*sent, envelope.msg, M_YXQV_MESSAGE_FORMAT);
    kovqvMsg_RemoveFieldEx(envelope.msg, "^type^", 0);
    kovqvMsg_AddI8Ex(envelope.msg, "^type^", 7, 0);
    kovqvMsg_AddI16Ex(envelope.msg, "^ver^", 99, 0);  // after the packed one
    MMarshaller receiver(0);
    MTree tree(M_YXQV_MESSAGE_FORMAT);
    ASSERT_TRUE(receiver.unpack(envelope.msg, tree)) << str(receiver.getError());
    EXPECT_EQ(7, tree.getRepresentationType());
    EXPECT_EQ(envelope.shortField("^ver^"), tree.getRepresentationVersion());
    EXPECT_NE(99, tree.getRepresentationVersion());
  }
  const std::string conversion = kovqvStatus_GetText(KOVQV_CONVERSION_FAILED);
  struct Case {
    const char* name;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"^pfmt^", "Failed to get Packing Format: " + conversion},
      {"^guid^", "Failed to get GUID: " + conversion},
      {"^data^", "Failed to get message data: " + conversion},
  };
  for (const Case& c : cases) {
    Envelope envelope;
    sender.pack(*sent, envelope.msg, M_YXQV_MESSAGE_FORMAT);
    kovqvMsg_RemoveFieldEx(envelope.msg, c.name, 0);
    kovqvMsg_AddF64Ex(envelope.msg, c.name, 1.5, 0);
    MMarshaller receiver(0);
    MTree tree(M_YXQV_MESSAGE_FORMAT);
    EXPECT_FALSE(receiver.unpack(envelope.msg, tree)) << c.name;
    EXPECT_EQ(c.error, str(receiver.getError())) << c.name;
  }
}

TEST_F(Marshaller, AFormMismatchRetypesTheTree) {
  std::unique_ptr<MTree> sent = orderTree(3);
  sent->setTrackingInfo(MTrackingInfo("T-3"));
  MMarshaller sender(0);
  Envelope envelope;
  sender.pack(*sent, envelope.msg, M_YXQV_MESSAGE_FORMAT);

  MMarshaller receiver(0);
  MTree xmlReceiver(M_XMLQV_MESSAGE_FORMAT);
  EXPECT_FALSE(receiver.unpack(envelope.msg, xmlReceiver));
  EXPECT_FALSE(receiver.isQvError());
  EXPECT_EQ("Failed to get xml data:", str(receiver.getError()));
  EXPECT_EQ(M_YXQV_MESSAGE_FORMAT, xmlReceiver.getMessageFormat());
  EXPECT_EQ(0, xmlReceiver.getRepresentationType());
  EXPECT_EQ(nullptr, xmlReceiver.getProperty("^prefixList^"));
  EXPECT_TRUE(hasField(xmlReceiver.to_kovqvMsg(), "id"));
  EXPECT_EQ("#T-3#", str(xmlReceiver.getTrackingInfo().toString()));

  // XML text arriving at a bus-form receiver.
  MTree xmlTree(M_XMLQV_MESSAGE_FORMAT);
  xmlTree.setTextBody("<a/>", 0);
  Envelope xmlEnvelope;
  sender.pack(xmlTree, xmlEnvelope.msg, M_XMLQV_MESSAGE_FORMAT);
  MTree busReceiver(M_YXQV_MESSAGE_FORMAT);
  EXPECT_FALSE(receiver.unpack(xmlEnvelope.msg, busReceiver));
  EXPECT_FALSE(receiver.isQvError());
  EXPECT_EQ("Failed to get yx qv data: ", str(receiver.getError()));
  EXPECT_EQ(M_XMLQV_MESSAGE_FORMAT, busReceiver.getMessageFormat());
  const char* text = nullptr;
  unsigned length = 0;
  ASSERT_TRUE(busReceiver.getTextBody(text, length));
  EXPECT_EQ("<a/>", std::string(text, length));
}

TEST_F(Marshaller, ConversionGoesThroughTheTypedValue) {
  MMarshaller marshaller(0);
  MTree unregistered(M_YXQV_MESSAGE_FORMAT);
  MTree target(M_QV_MESSAGE_FORMAT);
  MException e = raisedBy([&] { marshaller.convertTree(unregistered, target); });
  EXPECT_EQ("YXSDKC-0101", str(e.getErrorCode()));
  EXPECT_EQ("This usage of the operation is not supported with this version:  "
            "Publisher unable to handle the MTree passed in.",
            description(e));
  EXPECT_EQ("S/MMarshaller", str(e.getFileName()));

  // Between the bus formats through the bus data form.
  std::unique_ptr<MTree> source = orderTree(5);
  marshaller.convertTree(*source, target);
  MInstance back(&m_registry, target, nullptr);
  const MInstance expected = order(5);
  EXPECT_TRUE(back.isEqual(&expected));

  // Packing for XML over the bus converts with the registry's XML writer; without one
  // the registry's refusal passes through.
  e = raisedBy([&] {
    Envelope envelope;
    marshaller.pack(*source, envelope.msg, M_XMLQV_MESSAGE_FORMAT);
  });
  EXPECT_EQ("YXSDKC-0101", str(e.getErrorCode()));
  MDataXmlSerializer xmlWriter;
  m_registry.setDefaultDataXmlSerializer(&xmlWriter);
  source->setTrackingInfo(MTrackingInfo("GIVEN"));
  Envelope envelope;
  marshaller.pack(*source, envelope.msg, M_XMLQV_MESSAGE_FORMAT);
  EXPECT_EQ(2, envelope.shortField("^type^"));
  EXPECT_EQ(50, envelope.shortField("^ver^"));
  EXPECT_EQ("#GIVEN#", str(MTrackingInfo(envelope.nested("^tracking^")).toString()));
  const void* xml = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetXmlEx(envelope.nested("^data^"), "^xmldata^", &xml, &size, 0));
  EXPECT_EQ(xmlDocument(order(5)), std::string(static_cast<const char*>(xml), size));
}

// Trees go from the bus data form (format 2) to XML over the bus (format 4) and back,
// through the typed value and the registry's two pairs, in both text modes.
TEST_F(Marshaller, TreesConvertBetweenTheBusAndXmlForms) {
  MDataXmlSerializer xmlWriter;
  MDataXmlDeserializer xmlReader;
  m_registry.setDefaultDataXmlSerializer(&xmlWriter);
  m_registry.setDefaultDataXmlDeserializer(&xmlReader);
  for (unsigned char unicode : {0, 1}) {
    SCOPED_TRACE(unicode ? "Unicode" : "Latin-1");
    MApp::s_bIsUnicode = unicode;
    MInstance sent = order(6);
    sent.set("note", MStringData(MBasicString("caf\xe9 <&>")));
    MTree bus(M_YXQV_MESSAGE_FORMAT);
    ASSERT_TRUE(sent.serialize(bus, nullptr));

    MMarshaller marshaller(0);
    MTree xml(M_XMLQV_MESSAGE_FORMAT);
    marshaller.convertTree(bus, xml);
    const char* text = nullptr;
    unsigned length = 0;
    ASSERT_TRUE(xml.getTextBody(text, length));
    EXPECT_EQ(xmlDocument(sent), std::string(text, length));
    EXPECT_EQ(2, xml.getRepresentationType());
    MInstance fromXml(&m_registry, xml, nullptr);
    EXPECT_TRUE(fromXml.isEqual(&sent));

    MTree busAgain(M_YXQV_MESSAGE_FORMAT);
    marshaller.convertTree(xml, busAgain);
    EXPECT_EQ(1, busAgain.getRepresentationType());
    MInstance fromBus(&m_registry, busAgain, nullptr);
    EXPECT_TRUE(fromBus.isEqual(&sent));

    // On the wire: a bus-form tree packed for an XML receiver arrives as XML.
    Envelope envelope;
    marshaller.pack(bus, envelope.msg, M_XMLQV_MESSAGE_FORMAT);
    EXPECT_EQ(unicode ? 2 : 1, envelope.shortField("^encoding^"));
    MMarshaller receiver(0);
    MTree received(M_XMLQV_MESSAGE_FORMAT);
    ASSERT_TRUE(receiver.unpack(envelope.msg, received)) << str(receiver.getError());
    MInstance fromWire(&m_registry, received, nullptr);
    EXPECT_TRUE(fromWire.isEqual(&sent));
  }
}

TEST_F(Marshaller, NoBusEnvelopeForAJmsTree) {
  MMarshaller marshaller(0);
  std::unique_ptr<MTree> tree = orderTree(1);
  Envelope envelope;
  const MException e = raisedBy([&] { marshaller.pack(*tree, envelope.msg, M_XMLJMS_MESSAGE_FORMAT); });
  EXPECT_EQ("YXSDKC-0101", str(e.getErrorCode()));
  EXPECT_TRUE(envelope.names().empty());
  // A plain bus tree still goes as it is, whatever the target.
  MTree plain(M_QV_MESSAGE_FORMAT);
  plain.append("x", 1);
  Envelope packed;
  marshaller.pack(plain, packed.msg, M_XMLJMS_MESSAGE_FORMAT);
  EXPECT_TRUE(hasField(packed.nested("^data^"), "x"));
  // packJMS wants a JMS tree.
  EXPECT_EQ("YXSDKC-0101", str(raisedBy([&] { marshaller.packJMS(*tree); }).getErrorCode()));
}

}  // namespace
