// The XML data form: the exact document the writer puts into a tree, round trips of
// every kind of value through the writer and the reader (both text modes, schema
// checking off and on), what the reader accepts beyond what the writer makes, its
// errors, the refusal of anything that would reach outside the document, and toXML.
#include "KovUtil/MEncoding.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MStrUtil.h"
#include "app/MApp.h"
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
#include "message/MDataXmlDeserializer.h"
#include "message/MDataXmlParserPool.h"
#include "metadata/MClassRegistryImpl.h"
#include "metadata/MXmlSchemaGrammars.h"
#include "message/MDataXmlSerializer.h"
#include "message/MTrackingInfo.h"
#include "message/MTree.h"
#include "message/MessageTestSupport.h"
#include "support/RealLocks.h"
#include "metadata/SchemaModelBuilder.h"
#include "metadata/XsdTestSupport.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MUnionDescription.h"
#include "metadata/MXsdRegistry.h"
#include "metadata/MYxAttribute2Xsd.h"
#include "metadata/MYxClass2Xsd.h"
#include "metadata/MAttributeDescription.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using msgtest::description;
using msgtest::raisedBy;
using msgtest::str;

const std::string kBase = MXsdRegistry::BASE_NAMESPACE_URI;
const std::string kLatin1Prolog = "<?xml version = \"1.0\" encoding = \"iso-8859-1\"?>\n";
const std::string kUnicodeProlog = "<?xml version = \"1.0\" encoding = \"UTF-8\"?>\n";
const std::string kInstanceNs = " xmlns:xsi = \"http://www.w3.org/2001/XMLSchema-instance\"";
const std::string kYxNs = " xmlns:yx = \"" + kBase + "\"";

// The declaration of prefix `prefix` for the namespace path `path`, as the writer puts it.
std::string declared(const std::string& prefix, const std::string& path) {
  return " xmlns:" + prefix + " = \"" + kBase + path + "\" ";
}

class XmlFormBase : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      build();
    } catch (const MException& e) {
      FAIL() << str(e.getDescription(0));
    }
  }
  void TearDown() override { MApp::s_bIsUnicode = 0; }

  void build() {
    m_registry.setDefaultDataXmlSerializer(&m_writer);
    m_registry.setDefaultDataXmlDeserializer(&m_reader);
    // Added as the metadata reader adds them, with their schemas.
    schema_model::ModelBuilder model(m_registry, *m_app.getXsdRegistry());
    model.modeledClass("/kovra/public/class/yx/Sales/Order", "",
                       {{"id", "i4"}, {"note", "string"}, {"memo", "string"}, {"extra", "any"}});
    model.modeledClass("/kovra/public/class/yx/Sales/Rush", "/kovra/public/class/yx/Sales/Order", {{"by", "date"}});
    model.modeledClass("/kovra/public/class/yx/Stock/Line", "", {{"qty", "ui2"}, {"order", "/kovra/public/class/yx/Sales/Order"}});
    model.sequenceClass("/kovra/public/sequence/yx/class/yx/Stock/sequence[ui4]", "/kovra/public/scalar/yx/ui4", 0);
    model.sequenceClass("/kovra/public/sequence/yx/class/yx/Stock/sequence[Order]", "/kovra/public/class/yx/Sales/Order", 0);
    model.unionClass("/kovra/public/union/yx/Stock/Choice", {{"count", "ui1"}, {"line", "/kovra/public/class/yx/Stock/Line"}, {"text", "string"}});
    std::vector<schema_model::Attribute> everyKind;
    // "char.5" gives "char5": the attribute names need no mangling.
    static std::vector<std::string> names;
    names.clear();
    static const char* const kinds[] = {"boolean", "i1", "i2", "i4", "i8", "ui1", "ui2", "ui4", "ui8", "r4", "r8",
                                        "string", "char.5", "dateTime", "binary", "binary.4", "date", "time",
                                        "interval", "fixed.10.2", "fixed"};
    for (const char* kind : kinds) {
      std::string name;
      for (const char* c = kind; *c != 0; ++c) {
        if (*c != '.') name += *c;
      }
      names.push_back(name);
    }
    for (size_t i = 0; i < names.size(); ++i) everyKind.push_back({names[i].c_str(), kinds[i]});
    everyKind.push_back({"line", "/kovra/public/class/yx/Stock/Line"});
    everyKind.push_back({"counts", "/kovra/public/sequence/yx/class/yx/Stock/sequence[ui4]"});
    everyKind.push_back({"orders", "/kovra/public/sequence/yx/class/yx/Stock/sequence[Order]"});
    everyKind.push_back({"choice", "/kovra/public/union/yx/Stock/Choice"});
    everyKind.push_back({"bag", "assocList"});
    everyKind.push_back({"anything", "any"});
    model.modeledClass("/kovra/public/class/yx/All/Every", "", everyKind);
    m_registry.sync();
    m_registry.syncInheritance();
  }

  // Turns schema checking on: the registry's schemas are generated and the reader
  // validates every document against them.
  void checkSchemas() {
    schema_model::finishModel(m_registry, *m_app.getXsdRegistry(), true);
  }

  // The document a fresh clone of the registry's writer puts into a tree of `format`.
  std::string write(const MData& value, MMessageFormat format = M_XMLQV_MESSAGE_FORMAT) {
    MTree tree(format);
    writeInto(value, tree);
    const char* text = nullptr;
    unsigned length = 0;
    if (!tree.getTextBody(text, length)) return "<no text body>";
    return std::string(text, length);
  }
  void writeInto(const MData& value, MTree& tree) {
    std::unique_ptr<MDataSerializer> writer(m_registry.getDataSerializerByMessageFormat(tree.getMessageFormat())->clone());
    writer->setClassRegistry(&m_registry);
    writer->serialize(&value, tree);
  }
  // The value a fresh clone of the registry's reader makes of the tree.
  std::unique_ptr<MData> read(const MTree& tree) {
    std::unique_ptr<MDataDeserializer> reader(m_registry.getDataDeserializerByMessageFormat(M_XMLQV_MESSAGE_FORMAT)->clone());
    reader->setClassRegistry(&m_registry);
    return std::unique_ptr<MData>(reader->deserialize(&tree));
  }
  // The value read from a document given as text.
  std::unique_ptr<MData> readText(const std::string& document) {
    MTree tree(M_XMLQV_MESSAGE_FORMAT);
    tree.setTextBody(document.c_str(), static_cast<unsigned>(document.size()));
    return read(tree);
  }
  std::unique_ptr<MData> roundTrip(const MData& value) {
    MTree tree(M_XMLQV_MESSAGE_FORMAT);
    writeInto(value, tree);
    return read(tree);
  }
  MInstance order(int id) {
    MInstance record(&m_registry, "/kovra/public/class/yx/Sales/Order");
    record.set("id", MInteger(id));
    return record;
  }
  // A document whose top element is an Order with `content`, with the declarations the
  // writer makes.
  std::string orderDocument(const std::string& content) {
    return kLatin1Prolog + "<ns:Order xsi:type = \"ns:Order\"" + kInstanceNs + kYxNs + declared("ns", "/yx/Sales") +
           ">" + content + "</ns:Order>";
  }
  std::string everyDocument(const std::string& content) {
    return kLatin1Prolog + "<ns:Every xsi:type = \"ns:Every\"" + kInstanceNs + kYxNs + declared("ns", "/yx/All") +
           ">" + content + "</ns:Every>";
  }

  XsdTestApp m_app;
  MDataXmlSerializer m_writer;
  MDataXmlDeserializer m_reader;
  MClassRegistry m_registry{&m_app};
};

// ---- The writer's document ----------------------------------------------------------------

class XmlFormWriter : public XmlFormBase {};

TEST_F(XmlFormWriter, ARecordByteForByte) {
  MInstance record = order(7);
  record.set("note", MStringData(MBasicString("a<b&\"c'\r\t\n\x1b\x01")));
  record.setNullData("memo");
  record.set("extra", MInteger(3));
  MTree tree(M_XMLQV_MESSAGE_FORMAT);
  writeInto(record, tree);
  const char* text = nullptr;
  unsigned length = 0;
  ASSERT_TRUE(tree.getTextBody(text, length));
  EXPECT_EQ(orderDocument("<id>7</id>"
                          "<note>a&lt;b&amp;&quot;c&apos;&#xD;\t\n<?kovra-char 1b?><?kovra-char 1?></note>"
                          "<memo xsi:nil=\"true\"></memo>"
                          "<extra xsi:type = \"yx:i4\">3</extra>"),
            std::string(text, length));
  EXPECT_EQ(2, tree.getRepresentationType());
  EXPECT_EQ(50, tree.getRepresentationVersion());
  EXPECT_EQ(10, tree.getRepresentationFormat());
}

TEST_F(XmlFormWriter, AnEmptyRecordIsItsTopTagsAlone) {
  MInstance record(&m_registry, "/kovra/public/class/yx/Sales/Order");
  EXPECT_EQ(orderDocument(""), write(record));
}

TEST_F(XmlFormWriter, ScalarTexts) {
  struct Row {
    const char* attribute;
    std::function<MData*()> make;
    const char* element;
  };
  const std::vector<Row> rows = {
      {"boolean", [] { return new MBool(1); }, "<boolean>1</boolean>"},
      {"i1", [] { return new MInteger(static_cast<char>(-5)); }, "<i1>-5</i1>"},
      {"i8", [] { return new MInteger(-9000000000LL); }, "<i8>-9000000000</i8>"},
      {"ui4", [] { return new MInteger(4294967295u); }, "<ui4>4294967295</ui4>"},
      {"ui8", [] { return new MInteger(18446744073709551615ull); }, "<ui8>18446744073709551615</ui8>"},
      {"r8", [] { return new MReal(1.5); }, "<r8>                 1.5</r8>"},
      {"r4", [] { return new MReal(1.5f); }, "<r4>         1.5</r4>"},
      {"binary", [] { return new MBinary("hello world, hello world, hello world, hello world", 50); },
       "<binary>aGVsbG8gd29ybGQsIGhlbGxvIHdvcmxkLCBoZWxsbyB3b3JsZCwgaGVsbG8gd29ybGQ=</binary>"},
      {"binary", [] { return new MBinary(nullptr, 0); }, "<binary></binary>"},
      {"fixed102", [this] { return new MFixed(&m_registry, "fixed.10.2", MBasicString("12.5")); },
       "<fixed102>12.50</fixed102>"},
      {"fixed", [this] { return new MFixed(&m_registry, "fixed", MBasicString("1.25")); }, "<fixed>1.25</fixed>"},
      {"dateTime", [] { return new MDateTime(MBasicString("2004-05-06T07:08:09.000010")); },
       "<dateTime>2004-05-06T07:08:09.000010</dateTime>"},
      {"dateTime", [] { return new MDateTime(MBasicString("2004-05-06T07:08:09")); },
       "<dateTime>2004-05-06T07:08:09</dateTime>"},
      {"date", [] { return new MDate(MBasicString("2004-05-06")); }, "<date>2004-05-06</date>"},
      {"char5", [this] { return new MChar(&m_registry, "char.5", "ab", 2, nullptr); }, "<char5>ab</char5>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.attribute);
    MInstance record(&m_registry, "/kovra/public/class/yx/All/Every");
    std::unique_ptr<MData> value(row.make());
    record.set(row.attribute, value.get());
    EXPECT_EQ(everyDocument(row.element), write(record));
  }
}

TEST_F(XmlFormWriter, CharValuesInAnAnySlotAreTypedAsCharStrings) {
  MChar wide(&m_registry, "char.7", "abcdefg", 7, nullptr);
  MInstance holder(&m_registry, "/kovra/public/class/yx/All/Every");
  holder.set("anything", wide);
  EXPECT_EQ(everyDocument("<anything xsi:type = \"yx:charString\">abcdefg</anything>"), write(holder));
}

TEST_F(XmlFormWriter, TypeAttributesOnlyWhereTheSlotDoesNotTellTheClass) {
  MInstance line(&m_registry, "/kovra/public/class/yx/Stock/Line");
  MInstance rush(&m_registry, "/kovra/public/class/yx/Sales/Rush");
  rush.set("id", MInteger(1));
  rush.set("by", MDate(MBasicString("2004-05-06")));
  line.set("order", rush);
  // The declarations follow the prefix list's hash order, not the index order.
  EXPECT_EQ(kLatin1Prolog + "<ns:Line xsi:type = \"ns:Line\"" + kInstanceNs + kYxNs + declared("ns", "/yx/Stock") +
                declared("ns1", "/yx/Sales") +
                ">"
                // The base class's attributes first, then the subclass's own.
                "<order xsi:type = \"ns1:Rush\"><id>1</id><by>2004-05-06</by></order></ns:Line>",
            write(line));

  line.set("order", order(2));
  EXPECT_EQ(kLatin1Prolog + "<ns:Line xsi:type = \"ns:Line\"" + kInstanceNs + kYxNs + declared("ns", "/yx/Stock") +
                "><order><id>2</id></order></ns:Line>",
            write(line));

  MSequence orders(&m_registry, "/kovra/public/sequence/yx/class/yx/Stock/sequence[Order]");
  orders.append(order(3));
  orders.append(rush);
  const std::string sequence = write(orders);
  EXPECT_NE(std::string::npos, sequence.find("><item><id>3</id></item><item xsi:type = \"ns1:Rush\">")) << sequence;
}

TEST_F(XmlFormWriter, ListEntriesAlwaysCarryTheirType) {
  MAssocList inner(&m_registry);
  inner.append("x", MInteger(1));
  MAssocList list(&m_registry);
  list.append("a b", order(4));
  list.append("inner", inner);
  list.setNullData("gone");
  const std::string document = write(list);
  const std::string top = kLatin1Prolog + "<yx:assocList xsi:type = \"yx:assocList\"" + kInstanceNs + kYxNs;
  EXPECT_EQ(0u, document.find(top)) << document;
  EXPECT_NE(std::string::npos, document.find(declared("ns1", "/yx/Sales"))) << document;
  EXPECT_NE(std::string::npos,
            document.find("<a_sp_b xsi:type = \"ns1:Order\"><id>4</id></a_sp_b>"
                          "<inner xsi:type = \"yx:assocList\"><x xsi:type = \"yx:i4\">1</x></inner>"
                          "<gone xsi:nil=\"true\"></gone></yx:assocList>"))
      << document;
}

// XML has no element without a name: a list entry named "" (a nameless bus field reads
// as one) is refused, never written as a broken document reported as written.
TEST_F(XmlFormWriter, ListEntriesWithoutANameAreRefused) {
  MAssocList inner(&m_registry);
  inner.append("x", MInteger(1));
  MAssocList scalar(&m_registry);
  scalar.append("", MInteger(1));
  MAssocList nested(&m_registry);
  nested.append("", inner);
  MAssocList nil(&m_registry);
  nil.setNullData("");
  MTree tree(M_XMLQV_MESSAGE_FORMAT);
  writeInto(order(1), tree);
  for (const MAssocList* list : {&scalar, &nested, &nil}) {
    const MException e = raisedBy([&] { writeInto(*list, tree); });
    EXPECT_EQ("YXSDKC-0125", str(e.getErrorCode()));
    const char* text = nullptr;
    unsigned length = 0;
    ASSERT_TRUE(tree.getTextBody(text, length));
    EXPECT_EQ(write(order(1)), std::string(text, length));
  }
}

TEST_F(XmlFormWriter, UnionsWithAndWithoutAMember) {
  MUnion empty(&m_registry, "/kovra/public/union/yx/Stock/Choice");
  const std::string head = kLatin1Prolog + "<ns:Choice xsi:type = \"ns:Choice\"" + kInstanceNs + kYxNs +
                           declared("ns", "/yx/Stock") + ">";
  EXPECT_EQ(head + "</ns:Choice>", write(empty));
  MUnion chosen(&m_registry, "/kovra/public/union/yx/Stock/Choice");
  chosen.set("count", MInteger(static_cast<unsigned char>(200)));
  EXPECT_EQ(head + "<count>200</count></ns:Choice>", write(chosen));
}

TEST_F(XmlFormWriter, UnicodeModeWritesUtf8AndAnEmptyCharAsNul) {
  MApp::s_bIsUnicode = 1;
  MInstance record(&m_registry, "/kovra/public/class/yx/All/Every");
  record.set("string", MStringData("caf\xc3\xa9", MEncoding::M_UTF8));
  record.set("char5", MChar(&m_registry, "char.5", "", 0, nullptr));
  const std::string document = write(record);
  EXPECT_EQ(0u, document.find(kUnicodeProlog)) << document;
  EXPECT_NE(std::string::npos, document.find("<string>caf\xc3\xa9</string><char5><?kovra-char 0?></char5>"))
      << document;
  MApp::s_bIsUnicode = 0;
  const std::string latin = write(record);
  EXPECT_EQ(0u, latin.find(kLatin1Prolog)) << latin;
  EXPECT_NE(std::string::npos, latin.find("<string>caf\xe9</string><char5></char5>")) << latin;
}

TEST_F(XmlFormWriter, WritingTwiceGivesTheSameDocumentAndKeepsTheLast) {
  MDataXmlSerializer writer;
  writer.setClassRegistry(&m_registry);
  MInstance line(&m_registry, "/kovra/public/class/yx/Stock/Line");
  line.set("order", order(1));
  MTree first(M_XMLQV_MESSAGE_FORMAT);
  writer.serialize(&line, first);
  const std::string once = str(*writer.toXML());
  MTree second(M_XMLQV_MESSAGE_FORMAT);
  writer.serialize(&line, second);
  EXPECT_EQ(once, str(*writer.toXML()));

  // A failed write keeps the last document.
  MUnion empty(&m_registry, "/kovra/public/union/yx/Stock/Choice");
  MInteger notAStructure(1);
  MTree third(M_XMLQV_MESSAGE_FORMAT);
  EXPECT_EQ("YXSDKC-0126", str(raisedBy([&] { writer.serialize(&notAStructure, third); }).getErrorCode()));
  EXPECT_EQ(once, str(*writer.toXML()));
}

TEST_F(XmlFormWriter, ARegistryWithoutSchemasNamesClassesByTheirFolder) {
  MClassRegistry bare(nullptr);
  MModeledClassDescription* thing = bare.addModeledClass("/app/bare/Thing", "");
  bare.addAttribute(thing, "odd name", "i4", 0, 0, 0, nullptr);
  bare.sync();
  MInstance value(&bare, "/app/bare/Thing");
  value.set("odd name", MInteger(1));
  MDataXmlSerializer writer;
  MTree tree(M_XMLQV_MESSAGE_FORMAT);
  writer.serialize(&value, tree);
  EXPECT_EQ(kLatin1Prolog + "<ns:Thing xsi:type = \"ns:Thing\"" + kInstanceNs + kYxNs + declared("ns", "/app/bare") +
                "><odd_sp_name>1</odd_sp_name></ns:Thing>",
            str(*writer.toXML()));
  MDataXmlDeserializer reader;
  reader.setClassRegistry(&bare);
  std::unique_ptr<MData> back(reader.deserialize(&tree));
  ASSERT_NE(nullptr, back);
  EXPECT_TRUE(value.isEqual(back.get()));
}

// ---- Round trips ----------------------------------------------------------------------------

// Unicode mode on or off, schema checking on or off.
class XmlFormRoundTrip : public XmlFormBase, public ::testing::WithParamInterface<std::tuple<int, bool>> {
 protected:
  void SetUp() override {
    XmlFormBase::SetUp();
    MApp::s_bIsUnicode = static_cast<unsigned char>(std::get<0>(GetParam()));
    if (std::get<1>(GetParam())) checkSchemas();
  }

  void expectSame(const MData& value) {
    std::unique_ptr<MData> back;
    try {
      back = roundTrip(value);
    } catch (const MException& e) {
      FAIL() << str(e.getDescription(0)) << "\n" << write(value);
    }
    ASSERT_NE(nullptr, back) << write(value);
    EXPECT_TRUE(value.isEqual(back.get())) << str(value.toString()) << "\n" << str(back->toString()) << "\n"
                                           << write(value);
  }
};

TEST_P(XmlFormRoundTrip, EveryKindOfValue) {
  const bool unicode = MApp::s_bIsUnicode == 1;
  MInstance every(&m_registry, "/kovra/public/class/yx/All/Every");
  every.set("boolean", MBool(1));
  every.set("i1", MInteger(static_cast<char>(-128)));
  every.set("i2", MInteger(static_cast<short>(-32768)));
  every.set("i4", MInteger(-2147483647 - 1));
  every.set("i8", MInteger(-9223372036854775807LL - 1));
  every.set("ui1", MInteger(static_cast<unsigned char>(255)));
  every.set("ui2", MInteger(static_cast<unsigned short>(65535)));
  every.set("ui4", MInteger(4294967295u));
  every.set("ui8", MInteger(18446744073709551615ull));
  every.set("r4", MReal(0.1f));
  every.set("r8", MReal(-1.0 / 3.0));
  every.set("string", unicode ? MStringData("\xe2\x82\xac <&> \"'\r\n\t\x1b end", MEncoding::M_UTF8)
                              : MStringData(MBasicString("caf\xe9 <&> \"'\r\n\t\x1b end")));
  every.set("char5", MChar(&m_registry, "char.5", "a<\x01", 3, nullptr));
  every.set("dateTime", MDateTime(MBasicString("2004-05-06T07:08:09.000010")));
  const unsigned char bytes[] = {0, 1, 2, 0xff, 0x80, '<', '&'};
  every.set("binary", MBinary(bytes, sizeof bytes));
  every.set("binary4", MBinary(&m_registry, "binary.4", bytes, 4));
  every.set("date", MDate(MBasicString("2004-05-06")));
  every.set("time", MTime(MBasicString("07:08:09")));
  every.set("interval", MInterval(MBasicString("P1DT2H3M4S")));
  every.set("fixed102", MFixed(&m_registry, "fixed.10.2", MBasicString("-12.34")));
  every.setNullData("fixed");
  MInstance line(&m_registry, "/kovra/public/class/yx/Stock/Line");
  line.set("qty", MInteger(static_cast<unsigned short>(9)));
  MInstance rush(&m_registry, "/kovra/public/class/yx/Sales/Rush");
  rush.set("id", MInteger(5));
  rush.set("by", MDate(MBasicString("2004-05-07")));
  line.set("order", rush);
  every.set("line", line);
  MSequence counts(&m_registry, "/kovra/public/sequence/yx/class/yx/Stock/sequence[ui4]");
  counts.append(MInteger(1u));
  counts.append(MInteger(4000000000u));
  every.set("counts", counts);
  MSequence orders(&m_registry, "/kovra/public/sequence/yx/class/yx/Stock/sequence[Order]");
  orders.append(order(1));
  orders.append(rush);
  every.set("orders", orders);
  MUnion choice(&m_registry, "/kovra/public/union/yx/Stock/Choice");
  choice.set("line", line);
  every.set("choice", choice);
  MAssocList bag(&m_registry);
  bag.append("a b", MInteger(1));
  bag.append("a b", MStringData(MBasicString("two")));
  bag.append("record", order(8));
  // Xerces-C's validator takes a nil element that only a wildcard allows for a nil
  // parent, so null names are read back without schema checking only.
  if (!std::get<1>(GetParam())) bag.setNullData("nothing");
  every.set("bag", bag);
  every.set("anything", MReal(2.5));
  expectSame(every);
  expectSame(line);
  expectSame(orders);
  expectSame(choice);
  expectSame(bag);
  expectSame(MUnion(&m_registry, "/kovra/public/union/yx/Stock/Choice"));
  expectSame(MInstance(&m_registry, "/kovra/public/class/yx/Sales/Order"));
}

// A sequence's items are held back until it ends: a sequence inside an item keeps its
// own items, whichever item it is in.
TEST_P(XmlFormRoundTrip, SequencesWithinTheItemsOfASequence) {
  const char* const kCounts = "/kovra/public/sequence/yx/class/yx/Stock/sequence[ui4]";
  MSequence counts(&m_registry, kCounts);
  counts.append(MInteger(1u));
  counts.append(MInteger(2u));
  MInstance first = order(1);
  first.set("extra", counts);
  MInstance last = order(3);
  last.set("extra", MSequence(&m_registry, kCounts));
  MSequence orders(&m_registry, "/kovra/public/sequence/yx/class/yx/Stock/sequence[Order]");
  orders.append(first);
  orders.append(order(2));
  orders.append(last);
  expectSame(orders);
  MInstance every(&m_registry, "/kovra/public/class/yx/All/Every");
  every.set("counts", counts);
  every.set("orders", orders);
  expectSame(every);
}

TEST_P(XmlFormRoundTrip, AnEmptyCharComesBackAsTheSameValue) {
  MInstance every(&m_registry, "/kovra/public/class/yx/All/Every");
  every.set("char5", MChar(&m_registry, "char.5", "", 0, nullptr));
  std::unique_ptr<MData> back = roundTrip(every);
  ASSERT_NE(nullptr, back);
  const MChar* value = MChar::downCast(back->get("char5", 0));
  ASSERT_NE(nullptr, value);
  EXPECT_EQ(0, *value->data(nullptr, nullptr));
}

TEST_P(XmlFormRoundTrip, TheValueCarriesTheTreesTrackingRecord) {
  MInstance record = order(1);
  MTree tree(M_XMLQV_MESSAGE_FORMAT);
  writeInto(record, tree);
  MTrackingInfo tracking = tree.getTrackingInfo();
  tracking.addApplicationInfo(MBasicString("seen by the test"));
  tree.setTrackingInfo(tracking);
  std::unique_ptr<MData> back = read(tree);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(str(tracking.toString()), str(back->getTrackingInfo().toString()));
}

INSTANTIATE_TEST_SUITE_P(ModesAndSchemas, XmlFormRoundTrip,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(false, true)),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
                           return std::string(std::get<0>(info.param) ? "Unicode" : "Latin1") +
                                  (std::get<1>(info.param) ? "Schemas" : "NoSchemas");
                         });

// ---- What the reader accepts and refuses --------------------------------------------------

class XmlFormReader : public XmlFormBase {
 protected:
  // The text of attribute `name` of the record read from `document`.
  std::string attributeOf(const std::string& document, const char* name) {
    std::unique_ptr<MData> value = readText(document);
    if (!value) return "<no value>";
    const MData* attribute = value->get(name, 0);
    return attribute != nullptr ? str(attribute->toString()) : "<unset>";
  }
  // The value read from `document`; where the general conversion refused the text with
  // the error code `refusal`, that the reader refuses it with the same code, and null.
  std::unique_ptr<MData> readOrRefused(const std::string& document, const std::string& refusal) {
    if (refusal.empty()) return readText(document);
    const MException e = raisedBy([&] { readText(document); });
    EXPECT_EQ(refusal, str(e.getErrorCode()));
    return nullptr;
  }
};

TEST_F(XmlFormReader, TextsTheWriterNeverMakes) {
  struct Row {
    std::string document;
    const char* attribute;
    const char* expected;  // a part of the attribute's text
  };
  const std::vector<Row> rows = {
      {everyDocument("<string>x<?kovra-char 41?>y<?other 42?>z</string>"), "string", "\"xAyz\""},
      {everyDocument("<boolean> 7 </boolean>"), "boolean", "true"},
      {everyDocument("<boolean>0</boolean>"), "boolean", "false"},
      {everyDocument("<r8>  2.5  </r8>"), "r8", "2.5"},
      {everyDocument("<i4>\n 12 \n</i4>"), "i4", "12I4"},
      // A NUL ends the number, also one the blanks after it are stripped from.
      {everyDocument("<i4> 12<?kovra-char 0?> </i4>"), "i4", "12I4"},
      {everyDocument("<i8>\t-5<?kovra-char 0?>9</i8>"), "i8", "-5I8"},
      {everyDocument("<date>\n 2024-02-29 \t</date>"), "date", "2024"},
      {everyDocument("<time> 10:11:12 </time>"), "time", "10:11:12"},
      {everyDocument("<interval>\tP1DT2H \n</interval>"), "interval", "PT93600S"},
      {everyDocument("<fixed102> 12.50\n</fixed102>"), "fixed102", "12.5"},
      {everyDocument("<ui4>4000000000</ui4>"), "ui4", "4000000000"},
      {everyDocument("<binary>aGVs\nbG8=</binary>"), "binary", "[binary, size=5]"},
      {everyDocument("<anything xsi:type = \"yx:charString\">abc</anything>"), "anything", "abc"},
      {everyDocument("<anything xsi:type = \"yx:i2\">-3</anything>"), "anything", "-3I2"},
      // Only xsi:nil="true" makes a slot null.
      {orderDocument("<memo xsi:nil=\"false\">kept</memo>"), "memo", "\"kept\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.document);
    const std::string text = attributeOf(row.document, row.attribute);
    EXPECT_NE(std::string::npos, text.find(row.expected)) << text;
  }
}

// Reals are read as the general conversion reads their text, bit for bit, and refused
// where it refuses them: plain decimals, and every form only the conversion knows.
TEST_F(XmlFormReader, RealsReadAsTheConversionReadsThem) {
  const char* const texts[] = {"12.5",  "  -0.0 ", "\n 3 \t", ".5",    "5.",       "+7e-3", "1E5",   "1e308",
                               "1e999", "4.9e-324", "0.1",       "1e",    "1.5e+",    "0x1p3", "inf",   "-nan",
                               "1.5ab", "12 34",   "",          "-",     "e5",       ".",     "+.e1",
                               // Around the limits of exact digits and exact powers of ten.
                               "9007199254740992", "9007199254740993", "123456789012345678", "16777216",
                               "16777217", "1e22", "1e23", "1e-22", "1e-23", "0.30000000000000004", "-0",
                               "3.4028235e38", "1.17549435e-38", "1.00000000000000000000001", "0.1e1",
                               "-1234.5678e3", "7e-10", "7e-11", "123.456e-20", "1e0000000000005"};
  for (const char* text : texts) {
    for (const char* kind : {"r4", "r8"}) {
      SCOPED_TRACE(std::string(kind) + " \"" + text + "\"");
      const bool single = kind[1] == '4';
      const std::string document = everyDocument(std::string("<") + kind + ">" + text + "</" + kind + ">");
      double expected = 0;
      std::string refusal;
      try {
        expected = single ? static_cast<double>(MStrUtil::char2float(text)) : MStrUtil::char2double(text);
      } catch (const MException& e) {
        refusal = str(e.getErrorCode());
      }
      std::unique_ptr<MData> value = readOrRefused(document, refusal);
      if (!refusal.empty()) continue;
      ASSERT_NE(nullptr, value);
      const MReal* real = MReal::downCast(value->get(kind, 0));
      ASSERT_NE(nullptr, real);
      const double read = single ? static_cast<double>(real->getAsFloat()) : real->getAsDouble();
      EXPECT_EQ(0, std::memcmp(&expected, &read, sizeof read)) << read << " for " << expected;
    }
  }
}

// Integers are read as the general conversion reads their text, narrowed to the slot's
// width, and refused where it refuses them: the short decimals most texts are, and the
// texts around the edges of that form (digit counts, signs, the widths' limits).
TEST_F(XmlFormReader, IntegersReadAsTheConversionReadsThem) {
  const char* const texts[] = {"0",          "7",           "-0",          "+5",         "-5",
                               "007",        "-007",        "999999999",   "-999999999", "1000000000",
                               "-1000000000", "2147483647", "2147483648",  "-2147483648", "-2147483649",
                               "4294967295", "4294967296",  "0000000000012", "200",      "-129",
                               "65535",      "70000",       "9223372036854775807",       "-9223372036854775808",
                               "18446744073709551615",      "18446744073709551616",      "99999999999999999999",
                               "",           "-",           "+",           "--1",        "+-1",
                               "12a",        "1.5",         "0x10",        "1e3"};
  for (const char* text : texts) {
    for (const char* kind : {"i1", "i2", "i4", "i8", "ui1", "ui2", "ui4", "ui8"}) {
      SCOPED_TRACE(std::string(kind) + " \"" + text + "\"");
      const char width = kind[std::strlen(kind) - 1];
      long expected = 0;
      std::string refusal;
      try {
        switch (width) {
          case '1': expected = MInteger(static_cast<char>(MStrUtil::char2int(text))).getAsLong(); break;
          case '2': expected = MInteger(static_cast<short>(MStrUtil::char2int(text))).getAsLong(); break;
          case '4': expected = MInteger(MStrUtil::char2int(text)).getAsLong(); break;
          default: expected = MInteger(MStrUtil::char2mi8(text)).getAsLong(); break;
        }
      } catch (const MException& e) {
        refusal = str(e.getErrorCode());
      }
      const std::string document = everyDocument(std::string("<") + kind + ">" + text + "</" + kind + ">");
      std::unique_ptr<MData> value = readOrRefused(document, refusal);
      if (!refusal.empty()) continue;
      ASSERT_NE(nullptr, value);
      const MData* read = value->get(kind, 0);
      ASSERT_NE(nullptr, read);
      EXPECT_EQ(expected, read->getAsLong());
    }
  }
}

TEST_F(XmlFormReader, CharStringsTakeTheirLengthAsClass) {
  std::unique_ptr<MData> value = readText(everyDocument("<anything xsi:type = \"yx:charString\">abc</anything>"));
  ASSERT_NE(nullptr, value);
  const MData* text = value->get("anything", 0);
  ASSERT_NE(nullptr, text);
  EXPECT_EQ("char.3", str(text->getClassDescription()->getShortName()));
  // An instruction with data 1FF stands for the byte 0xFF.
  value = readText(everyDocument("<string>a<?kovra-char 1FF?></string>"));
  ASSERT_NE(nullptr, value);
  EXPECT_EQ("\"a\xff\"", str(value->get("string", 0)->toString()));
}

TEST_F(XmlFormReader, TopLevelUnsignedValuesKeepTheirBitsInTheSignedClass) {
  const std::string document = kLatin1Prolog + "<yx:assocList xsi:type = \"yx:assocList\"" + kInstanceNs + kYxNs +
                               "><n xsi:type = \"yx:ui4\">4000000000</n></yx:assocList>";
  std::unique_ptr<MData> value = readText(document);
  ASSERT_NE(nullptr, value);
  const MInteger* n = MInteger::downCast(value->get("n", 0));
  ASSERT_NE(nullptr, n);
  EXPECT_EQ(-294967296LL, n->getMi8());
}

TEST_F(XmlFormReader, SequenceItemsMayBearAnyNameAndNilsLeaveNoTrace) {
  const std::string document =
      kLatin1Prolog + "<ns:sequence_ob_ui4_cb_ xsi:type = \"ns:sequence_ob_ui4_cb_\"" + kInstanceNs + kYxNs;
  MSequence counts(&m_registry, "/kovra/public/sequence/yx/class/yx/Stock/sequence[ui4]");
  counts.append(MInteger(1u));
  std::string written = write(counts);
  const std::string item = "<item>1</item>";
  ASSERT_NE(std::string::npos, written.find(item)) << written;
  written.replace(written.find(item), item.size(), "<first>1</first><gone xsi:nil=\"true\"></gone><other>2</other>");
  std::unique_ptr<MData> value = readText(written);
  ASSERT_NE(nullptr, value);
  EXPECT_EQ(2u, MSequence::downCast(value.get())->size());
}

TEST_F(XmlFormReader, RefusedDocuments) {
  struct Row {
    std::string document;
    const char* code;
    const char* detail;  // a part of the description
  };
  const std::vector<Row> rows = {
      {orderDocument("<id>7</i>"), "YXSDKC-0065", "Error while parsing:"},
      {"", "YXSDKC-0065", "Error while parsing:"},
      {orderDocument("<unknown>1</unknown>"), "YXSDKC-0088", "/kovra/public/class/yx/Sales/Order.unknown"},
      {orderDocument("<extra xsi:type = \"ns9:Order\"></extra>"), "YXSDKC-0041", " ns9"},
      {kLatin1Prolog + "<Order>" + "</Order>", "YXSDKC-0041", " xmlns"},
      {orderDocument("<id xsi:type = \"yx:nothing\">1</id>"), "YXSDKC-0087", " nothing"},
      // A slot declared `any` takes its class from the type alone.
      {orderDocument("<extra xsi:type = \"yx:nothing\">1</extra>"), "YXSDKC-0087", "extra"},
      {everyDocument("<boolean>true</boolean>"), "YXSDKC-0125", ""},
      {everyDocument("<date></date>"), "YXSDKC-0125",
       "Reading date field failedwhile deserializing: date>>> Context: date"},
      {everyDocument("<time> </time>"), "YXSDKC-0125", "Reading time field failed"},
      {everyDocument("<interval/>"), "YXSDKC-0125", "Reading interval field failed"},
      {everyDocument("<fixed102></fixed102>"), "YXSDKC-0125", "Reading fixed field failed"},
      {everyDocument("<r8>none</r8>"), "YXSDKC-0125", ""},
      {everyDocument("<binary4>aGVsbG8=</binary4>"), "YXSDKC-0103", "binary.4: size mismatch"},
      // A sequence refuses an item of another class as it ends, before a later item's
      // fault; a fault is raised while the earlier items wait for the sequence's end.
      {kLatin1Prolog + "<ns:Every xsi:type = \"ns:Every\"" + kInstanceNs + kYxNs + declared("ns", "/yx/All") +
           declared("st", "/yx/Stock") + "><orders><item><id>1</id></item><item xsi:type = \"st:Line\">" +
           "<qty>1</qty></item><item><id>x</id></item></orders></ns:Every>",
       "YXSDKC-0089", ""},
      {everyDocument("<orders><item><id>1</id></item><item><id>2</id></item><item><id>x</id></item></orders>"),
       "YXSDKC-0125", ""},
      {kLatin1Prolog + "<ns:Order xsi:nil=\"true\"" + kInstanceNs + "></ns:Order>", "", "Stack is Empty"},
      // Latin-1 mode: a character Latin-1 cannot hold is refused, never replaced.
      {kUnicodeProlog + everyDocument("<string>\xe2\x82\xac</string>").substr(kLatin1Prolog.size()),
       "YXSDKC-0128", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.document);
    ::testing::internal::CaptureStderr();
    const MException e = raisedBy([&] { readText(row.document); });
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(row.code, str(e.getErrorCode()));
    EXPECT_NE(std::string::npos, description(e).find(row.detail)) << description(e);
  }
}

// Documents read in turn by one parser, whose reader remembers what the names it met
// stand for: the same local names with and without a prefix, and names that start or
// end like a remembered one where that one is expected next, which are refused whole.
TEST_F(XmlFormReader, ChildNamesAreReadWholeWhateverNamesCameBefore) {
  struct Row {
    std::string content;
    const char* i4;  // a part of the text of each, or the detail of the refusal
    const char* i8;
  };
  const Row rows[] = {
      {"<i4>1</i4><i8>2</i8>", "1I4", "2I8"},
      {"<p:i4>3</p:i4><p:i8>4</p:i8>", "3I4", "4I8"},
      {"<i4>5</i4><q:i8>6</q:i8>", "5I4", "6I8"},
      {"<i4>5</i4><i8x>6</i8x>", "Every.i8x", nullptr},
      {"<i4>7</i4><i>8</i>", "Every.i", nullptr},
      {"<i4>7</i4><p:i8x>8</p:i8x>", "Every.i8x", nullptr},
      {"<p:i4>9</p:i4><i8>10</i8>", "9I4", "10I8"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Row& row : rows) {
      const std::string document = everyDocument(row.content);
      SCOPED_TRACE(document);
      if (row.i8 == nullptr) {
        const MException e = raisedBy([&] { readText(document); });
        EXPECT_EQ("YXSDKC-0088", str(e.getErrorCode()));
        EXPECT_NE(std::string::npos, description(e).find(row.i4)) << description(e);
        continue;
      }
      std::unique_ptr<MData> value = readText(document);
      ASSERT_NE(nullptr, value);
      EXPECT_NE(std::string::npos, str(value->get("i4", 0)->toString()).find(row.i4));
      EXPECT_NE(std::string::npos, str(value->get("i8", 0)->toString()).find(row.i8));
    }
  }
}

// The reader keeps the last document's prefix declarations, and the types named through
// them, while the next declares the same; each document still resolves its types through
// its own.
TEST_F(XmlFormReader, EachDocumentsPrefixesAreItsOwn) {
  schema_model::ModelBuilder model(m_registry, *m_app.getXsdRegistry());
  model.modeledClass("/kovra/public/class/yx/Billing/Order", "", {{"total", "i4"}});
  m_registry.sync();
  const auto top = [](const std::string& name, const std::string& declarations, const std::string& content) {
    return kLatin1Prolog + "<ns:" + name + " xsi:type = \"ns:" + name + "\"" + kInstanceNs + kYxNs + declarations +
           ">" + content + "</ns:" + name + ">";
  };
  const std::string line = "<extra xsi:type = \"st:Line\"><qty>4</qty></extra>";
  struct Row {
    std::string document;
    const char* expected;  // a part of the value's text, or of the refusal's description
  };
  const std::vector<Row> rows = {
      {top("Order", declared("ns", "/yx/Sales") + declared("st", "/yx/Stock"), line), "Stock/Line"},
      {top("Order", declared("ns", "/yx/Sales") + declared("st", "/yx/Stock"), line), "Stock/Line"},
      // The same names bound elsewhere, one declaration fewer, and in another order.
      // The same type named through a prefix bound elsewhere names another class.
      {top("Order", declared("ns", "/yx/Sales") + declared("st", "/yx/Sales"), "<extra xsi:type = \"st:Order\"/>"),
       "{extra, any, {/kovra/public/class/yx/Sales/Order"},
      {top("Order", declared("ns", "/yx/Sales") + declared("st", "/yx/Billing"), "<extra xsi:type = \"st:Order\"/>"),
       "{extra, any, {/kovra/public/class/yx/Billing/Order"},
      {top("Every", declared("ns", "/yx/All") + declared("st", "/yx/Stock"), ""), "All/Every"},
      {top("Order", declared("ns", "/yx/Sales"), line), "prefix in Idx list. st"},
      {top("Order", declared("st", "/yx/Stock") + declared("ns", "/yx/Sales"), line), "Stock/Line"},
      {top("Order", declared("ns", "/yx/Sales") + declared("st", "/yx/All"), "<extra xsi:type = \"st:Every\"/>"),
       "{extra, any, {/kovra/public/class/yx/All/Every"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.document);
    std::string text;
    try {
      std::unique_ptr<MData> value = readText(row.document);
      text = value != nullptr ? str(value->toString()) : "<no value>";
    } catch (const MException& e) {
      text = str(e.getErrorCode()) + " " + description(e);
    }
    EXPECT_NE(std::string::npos, text.find(row.expected)) << text;
  }
}

TEST_F(XmlFormReader, ParserErrorsArePrintedWithTheirPlace) {
  ::testing::internal::CaptureStderr();
  raisedBy([&] { readText(orderDocument("<id>7</i>")); });
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, printed.find("\nFatal Error at file Sys1, line 2, char ")) << printed;
  EXPECT_NE(std::string::npos, printed.find("\n  Message: ")) << printed;
}

TEST_F(XmlFormReader, SchemaCheckingRefusesWhatTheConversionsWouldCatchLater) {
  const std::string letters = everyDocument("<i4>abc</i4>");
  EXPECT_EQ("YXSDKC-0125", str(raisedBy([&] { readText(letters); }).getErrorCode()));
  checkSchemas();
  ::testing::internal::CaptureStderr();
  const MException e = raisedBy([&] { readText(letters); });
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ("YXSDKC-0065", str(e.getErrorCode()));
}

// Long sequences in a record's slot, schema checking off and on: the items the reader
// checked as the sequence took them are not checked again when the record takes the
// sequence, and a faulty item anywhere, or a sequence of another class, is still refused
// with the error the record or the sequence raises (or, with schemas, the parser).
class XmlFormLongSequences : public XmlFormReader, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    XmlFormReader::SetUp();
    if (GetParam()) checkSchemas();
  }
  static constexpr int kItems = 3000;
  // `count` Order items with ids 0 up, the one at `odd` (if any) replaced by `oddItem`.
  static std::string orderItems(int count, int odd = -1, const std::string& oddItem = "") {
    std::string items;
    for (int i = 0; i < count; ++i) items += i == odd ? oddItem : "<item><id>" + std::to_string(i) + "</id></item>";
    return items;
  }
  // An Every record whose `orders` slot holds `items`; `ordersType` is the slot's
  // xsi:type, if any.
  std::string ordersDocument(const std::string& items, const std::string& ordersType = "") {
    return kLatin1Prolog + "<ns:Every xsi:type = \"ns:Every\"" + kInstanceNs + kYxNs + declared("ns", "/yx/All") +
           declared("st", "/yx/Stock") + "><orders" +
           (ordersType.empty() ? "" : " xsi:type = \"" + ordersType + "\"") + ">" + items + "</orders></ns:Every>";
  }
};

TEST_P(XmlFormLongSequences, AreReadWholeAndTheirFaultsRaisedAsBefore) {
  {
    std::unique_ptr<MData> value = readText(ordersDocument(orderItems(kItems)));
    ASSERT_NE(nullptr, value);
    const MSequence* orders = MSequence::downCast(value->get("orders", 0));
    ASSERT_NE(nullptr, orders);
    ASSERT_EQ(static_cast<unsigned long>(kItems), orders->size());
    EXPECT_EQ("{/kovra/public/class/yx/Sales/Order {id, i4, 2999I4}} ", str((*orders)[kItems - 1]->toString()));
  }
  // A sequence of numbers in the `orders` slot, typed as the writer types it elsewhere.
  MInstance every(&m_registry, "/kovra/public/class/yx/All/Every");
  MSequence counts(&m_registry, "/kovra/public/sequence/yx/class/yx/Stock/sequence[ui4]");
  counts.append(MInteger(0u));
  every.set("anything", counts);
  std::string numbers = write(every);
  for (const std::string& tag : {std::string("<anything"), std::string("</anything>")}) {
    ASSERT_NE(std::string::npos, numbers.find(tag)) << numbers;
    numbers.replace(numbers.find(tag), tag.size(), tag[1] == '/' ? "</orders>" : "<orders");
  }
  std::string items;
  for (int i = 0; i < kItems; ++i) items += "<item>" + std::to_string(i) + "</item>";
  ASSERT_NE(std::string::npos, numbers.find("<item>0</item>")) << numbers;
  numbers.replace(numbers.find("<item>0</item>"), 14, items);
  struct Row {
    std::string document;
    const char* code;          // without schema checking
    const char* detail;        // a part of its description
    const char* checkedCode;   // with schema checking
  };
  const std::vector<Row> rows = {
      // An item of another class deep in the sequence.
      {ordersDocument(orderItems(kItems, 2500, "<item xsi:type = \"st:Line\"><qty>1</qty></item>")), "YXSDKC-0089", "",
       "YXSDKC-0065"},
      // A faulty value in the last item.
      {ordersDocument(orderItems(kItems, kItems - 1, "<item><id>x</id></item>")), "YXSDKC-0125", "", "YXSDKC-0065"},
      // A sequence of numbers in the slot of a sequence of orders: its items were checked
      // against its own class, which is not the slot's; the record checks them.
      {numbers,
       "YXSDKC-0089",
       " : Attribute Name = orders, Expected Type = /kovra/public/sequence/yx/class/yx/Stock/sequence[Order], Type "
       "Provided = /kovra/public/sequence/yx/class/yx/Stock/sequence[ui4], Value = {0U4,1U4,2U4,",
       "YXSDKC-0065"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.document.substr(0, 400));
    ::testing::internal::CaptureStderr();
    const MException e = raisedBy([&] { readText(row.document); });
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(GetParam() ? row.checkedCode : row.code, str(e.getErrorCode()));
    if (!GetParam()) {
      EXPECT_NE(std::string::npos, description(e).find(row.detail)) << description(e).substr(0, 600);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Schemas, XmlFormLongSequences, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Checked" : "Unchecked");
                         });

TEST_F(XmlFormReader, WhichTreesItReads) {
  MInstance record = order(3);
  MTree tree(M_XMLQV_MESSAGE_FORMAT);
  writeInto(record, tree);
  // Not stamped by any envelope: read.
  tree.setRepresentationType(0);
  tree.setRepresentationFormat(0);
  EXPECT_NE(nullptr, read(tree));
  // The bus data form's stamp: not looked at.
  tree.setRepresentationType(1);
  tree.setRepresentationFormat(10);
  EXPECT_EQ(nullptr, read(tree));
  // A tree without a text body is an empty document.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ("YXSDKC-0065", str(raisedBy([&] { read(MTree(M_XMLQV_MESSAGE_FORMAT)); }).getErrorCode()));
  ::testing::internal::GetCapturedStderr();

  MDataXmlDeserializer unset;
  tree.setRepresentationType(2);
  const MException e = raisedBy([&] { unset.deserialize(&tree); });
  EXPECT_EQ("YXSDKC-0079", str(e.getErrorCode()));
  EXPECT_NE(std::string::npos, description(e).find("Please call setClassRegistry first"));
  EXPECT_EQ(nullptr, unset.deserialize(nullptr));
}

TEST_F(XmlFormReader, TheBusFormsKindTableNamesThisReader) {
  const MDataXmlDeserializer& reader = m_reader;
  EXPECT_EQ(8u, reader.getCategoryByClassDescription(m_registry.getClassDescription("/kovra/public/class/yx/Sales/Order")));
  EXPECT_EQ(2u, reader.getCategoryByClassDescription(MPrimitiveClassDescription::m_binary));
  const MException scalar = raisedBy([&] { reader.getCategoryByClassDescription(MPrimitiveClassDescription::m_r8); });
  EXPECT_EQ("YXSDKC-0122", str(scalar.getErrorCode()));
  EXPECT_EQ("S/MDataXmlDeserializer", str(scalar.getFileName()));
  const MException null = raisedBy([&] { reader.getCategoryByClassDescription(nullptr); });
  EXPECT_EQ("YXSDKC-0079", str(null.getErrorCode()));
  EXPECT_EQ("S/MDataXmlDeserializer", str(null.getFileName()));
}

TEST_F(XmlFormReader, ATopElementOfNoValueKindGivesNoValue) {
  const std::string document = kLatin1Prolog + "<yx:any xsi:type = \"yx:any\"" + kInstanceNs + kYxNs + "></yx:any>";
  EXPECT_EQ(nullptr, readText(document));
}

// A reader used again after a failed document starts the next one afresh: nothing of the
// elements left open, a pending nil or the prefixes declared by the failed one carries over.
TEST_F(XmlFormReader, AFailedDocumentLeavesNothingForTheNext) {
  MDataXmlDeserializer reader;
  reader.setClassRegistry(&m_registry);
  const auto readWith = [&](const std::string& document) {
    MTree tree(M_XMLQV_MESSAGE_FORMAT);
    tree.setTextBody(document.c_str(), static_cast<unsigned>(document.size()));
    return std::unique_ptr<MData>(reader.deserialize(&tree));
  };
  const std::vector<std::string> failures = {
      orderDocument("<note><id>3</id></note>"),
      kLatin1Prolog + "<ns:Order xsi:nil=\"true\"" + kInstanceNs + "></ns:Order>",
      orderDocument("<id>7</i>"),
  };
  for (const std::string& failure : failures) {
    SCOPED_TRACE(failure);
    ::testing::internal::CaptureStderr();
    raisedBy([&] { readWith(failure); });
    ::testing::internal::GetCapturedStderr();
    std::unique_ptr<MData> value = readWith(orderDocument("<id>4</id>"));
    ASSERT_NE(nullptr, value);
    EXPECT_EQ("{/kovra/public/class/yx/Sales/Order {id, i4, 4I4}} ", str(value->toString()));
  }
  // The prefix "ns" was declared only by the documents before.
  const MException e = raisedBy([&] {
    readWith(kLatin1Prolog + "<ns:Order" + kInstanceNs + kYxNs + "><id>4</id></ns:Order>");
  });
  EXPECT_EQ("YXSDKC-0041", str(e.getErrorCode()));
}

// The writer names a record's class by its schema's namespace and type; the reader finds
// the class from the schema registry, not from a short name that another folder's class
// may carry too.
TEST_F(XmlFormReader, ClassesOfOneShortNameInTwoFoldersEachReadAsItself) {
  schema_model::ModelBuilder model(m_registry, *m_app.getXsdRegistry());
  // Registered last, it is what the short name "Order" finds.
  model.modeledClass("/kovra/public/class/yx/Billing/Order", "", {{"total", "i4"}, {"id", "string"}});
  m_registry.sync();
  MInstance sales = order(5);
  MInstance billing(&m_registry, "/kovra/public/class/yx/Billing/Order");
  billing.set("total", MInteger(9));
  for (const MInstance* record : {&sales, &billing}) {
    SCOPED_TRACE(str(record->getFullName()));
    std::unique_ptr<MData> back = roundTrip(*record);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(str(record->toString()), str(back->toString()));
  }
}

// The reader remembers what the element names of a document stand for up to a bound;
// names beyond it, and the same names in the next document, read as the first ones do.
TEST_F(XmlFormReader, ListsWithMoreNamesThanTheReaderRemembers) {
  MAssocList list(&m_registry);
  const int names = 3000;
  for (int i = 0; i < names; ++i) list.append(MBasicString(("key" + std::to_string(i)).c_str()), MInteger(i));
  MInstance holder(&m_registry, "/kovra/public/class/yx/All/Every");
  holder.set("bag", list);
  holder.set("i4", MInteger(-1));
  MDataXmlDeserializer reader;
  reader.setClassRegistry(&m_registry);
  MTree tree(M_XMLQV_MESSAGE_FORMAT);
  writeInto(holder, tree);
  for (int pass = 0; pass < 2; ++pass) {
    std::unique_ptr<MData> back(reader.deserialize(&tree));
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(str(holder.toString()), str(back->toString()));
  }
}

// A reader kept across documents remembers the classes and element names it looked up
// only while the registry changes nothing: a short name taken by a class registered
// later, and a class given another attribute, read as they are now.
TEST_F(XmlFormReader, AKeptReaderReadsChangedClassesAsTheyAreNow) {
  schema_model::ModelBuilder model(m_registry, *m_app.getXsdRegistry());
  MModeledClassDescription* note = model.modeledClass("/kovra/public/class/yx/Late/Note", "", {{"text", "string"}});
  m_registry.sync();
  // The class named by its short name alone, and by its folder.
  const std::string byShortName = kLatin1Prolog + "<Note xsi:type = \"yx:Note\"" + kInstanceNs + kYxNs +
                                  "><text>12</text></Note>";
  const auto inFolder = [&](const std::string& content) {
    return kLatin1Prolog + "<ns:Note xsi:type = \"ns:Note\"" + kInstanceNs + kYxNs + declared("ns", "/yx/Late") + ">" +
           content + "</ns:Note>";
  };
  MDataXmlDeserializer kept;
  kept.setClassRegistry(&m_registry);
  const auto outcome = [&](const std::string& text) {
    MTree tree(M_XMLQV_MESSAGE_FORMAT);
    tree.setTextBody(text.c_str(), static_cast<unsigned>(text.size()));
    try {
      std::unique_ptr<MData> value(kept.deserialize(&tree));
      return value ? str(value->toString()) : std::string("<no value>");
    } catch (const MException& e) {
      return str(e.getErrorCode()) + " " + description(e);
    }
  };
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ("{/kovra/public/class/yx/Late/Note {text, string, \"12\"}} ", outcome(byShortName));
    EXPECT_EQ("{/kovra/public/class/yx/Late/Note {text, string, \"12\"}} ", outcome(inFolder("<text>12</text>")));
    EXPECT_EQ("YXSDKC-0088 The Attribute is not defined in this class: /kovra/public/class/yx/Late/Note.size",
              outcome(inFolder("<size>5</size>")));
  }

  // Registered last, it is what the short name finds now.
  model.modeledClass("/kovra/public/class/yx/Other/Note", "", {{"text", "i4"}});
  m_registry.addAttribute(note, "size", "i4", 0, 0, 0, nullptr);
  m_registry.sync();
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ("{/kovra/public/class/yx/Other/Note {text, i4, 12I4}} ", outcome(byShortName));
    EXPECT_EQ("{/kovra/public/class/yx/Late/Note {text, string, \"12\"} {size, i4, 5I4}} ",
              outcome(inFolder("<text>12</text><size>5</size>")));
  }
}

// A parser's memory keeps the blocks it is given back and hands them out again: every
// block has the room asked for, live blocks never share room, and whatever it keeps goes
// with it (the sanitizers see to the room and the leaks).
TEST(XmlParserMemory, BlocksKeptForReuseHaveTheirRoomAndStaySeparate) {
  const std::vector<XMLSize_t> sizes = {0, 1, 8, 15, 16, 17, 100, 495, 496, 497, 511, 512, 513, 4096, 70000};
  MDataXmlParserMemory memory;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::pair<unsigned char*, XMLSize_t>> live;
    for (int copy = 0; copy < 3; ++copy) {
      for (XMLSize_t size : sizes) {
        unsigned char* block = static_cast<unsigned char*>(memory.allocate(size));
        ASSERT_NE(nullptr, block);
        std::memset(block, static_cast<int>(live.size() & 0xFF), size);
        live.emplace_back(block, size);
      }
    }
    for (size_t i = 0; i < live.size(); ++i) {
      for (XMLSize_t at = 0; at < live[i].second; ++at) {
        ASSERT_EQ(static_cast<unsigned char>(i & 0xFF), live[i].first[at]) << "block " << i << " at " << at;
      }
    }
    for (const auto& block : live) memory.deallocate(block.first);
  }
  memory.deallocate(nullptr);
  // More small blocks than it keeps: the rest go back to the heap.
  std::vector<void*> many;
  for (int i = 0; i < 20000; ++i) many.push_back(memory.allocate(static_cast<XMLSize_t>(24 + i % 200)));
  for (void* block : many) memory.deallocate(block);
}

// Outside input must not be able to nest values deeper than the reader, and everything
// that later copies or frees the value, can recurse.
TEST_F(XmlFormReader, NestingBeyondAnyRealValueIsRefused) {
  const auto nested = [&](int depth) {
    std::string lists;
    for (int i = 0; i < depth; ++i) lists += "<a xsi:type=\"yx:assocList\">";
    for (int i = 0; i < depth; ++i) lists += "</a>";
    return kLatin1Prolog + "<yx:assocList xsi:type = \"yx:assocList\"" + kInstanceNs + kYxNs + ">" + lists +
           "</yx:assocList>";
  };
  EXPECT_NE(nullptr, readText(nested(100)));
  const MException e = raisedBy([&] { readText(nested(100000)); });
  EXPECT_EQ("YXSDKC-0065", str(e.getErrorCode()));
}

// Text arriving in many small pieces (each entity reference and each kovra-char is one)
// is gathered whole. (Gathered with a copy per piece this input took minutes; the suite's
// time limit is what would show such a return, the figures belong to the benchmarks.)
TEST_F(XmlFormReader, TextInManySmallPiecesIsGatheredWhole) {
  MApp::s_bIsUnicode = 1;
  std::string pieces;
  for (int i = 0; i < 400000; ++i) pieces += (i % 2 == 0) ? "&amp;" : "<?kovra-char 41?>";
  std::unique_ptr<MData> value = readText(everyDocument("<string>" + pieces + "</string>"));
  ASSERT_NE(nullptr, value);
  EXPECT_EQ(400000u, str(value->get("string", 0)->getAsString()).size());
}

// Latin-1 mode takes long texts whole, whatever the lengths the parser hands them over
// in, and refuses one whose character beyond Latin-1 comes far into it.
TEST_F(XmlFormReader, LongLatin1TextsAreTakenWholeOrRefused) {
  for (const size_t length : {1u, 255u, 256u, 257u, 511u, 512u, 513u, 70000u}) {
    SCOPED_TRACE(length);
    std::string text;
    for (size_t i = 0; i < length; ++i) text += i % 7 == 3 ? '\xe9' : static_cast<char>('a' + i % 26);
    std::unique_ptr<MData> value = readText(everyDocument("<string>" + text + "</string>"));
    ASSERT_NE(nullptr, value);
    EXPECT_EQ(text, str(value->get("string", 0)->getAsString()));
  }
  for (const size_t before : {0u, 255u, 256u, 300u, 5000u}) {
    SCOPED_TRACE(before);
    const std::string document = everyDocument("<string>" + std::string(before, 'x') + "\xe2\x82\xac" + "y</string>");
    ::testing::internal::CaptureStderr();
    const MException e = raisedBy([&] { readText(kUnicodeProlog + document.substr(kLatin1Prolog.size())); });
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ("YXSDKC-0128", str(e.getErrorCode()));
  }
}

// ---- Nothing outside the document ---------------------------------------------------------

class XmlFormSafety : public XmlFormBase, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    XmlFormBase::SetUp();
    if (GetParam()) checkSchemas();
    char pattern[] = "/tmp/xml-form-secret-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    m_secretPath = pattern;
    std::ofstream(m_secretPath) << "top secret";
  }
  void TearDown() override {
    std::remove(m_secretPath.c_str());
    XmlFormBase::TearDown();
  }
  // The outcome of reading `document`: the value's text or the error's description.
  std::string outcome(const std::string& document) {
    ::testing::internal::CaptureStderr();
    std::string result;
    try {
      std::unique_ptr<MData> value = readText(document);
      result = value ? str(value->toString()) : "<no value>";
    } catch (const MException& e) {
      result = description(e);
    }
    result += ::testing::internal::GetCapturedStderr();
    return result;
  }
  std::string m_secretPath;
};

TEST_P(XmlFormSafety, DocumentsWithADoctypeAreRefused) {
  const std::string body = "<ns:Order xsi:type = \"ns:Order\"" + kInstanceNs + kYxNs + declared("ns", "/yx/Sales") +
                           "><note>&x;</note></ns:Order>";
  const std::vector<std::string> doctypes = {
      "<!DOCTYPE ns:Order [<!ENTITY x SYSTEM \"file://" + m_secretPath + "\">]>",
      "<!DOCTYPE ns:Order [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY x \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>",
      "<!DOCTYPE ns:Order SYSTEM \"file://" + m_secretPath + "\">",
      "<!DOCTYPE ns:Order PUBLIC \"-//x//y\" \"file://" + m_secretPath + "\">",
      "<!DOCTYPE ns:Order []>",
      // Nothing in it to load or expand: refused all the same.
      "<!DOCTYPE ns:Order>",
      "<!DOCTYPE   other\n>",
  };
  // What may come before a DOCTYPE: nothing, a byte order mark, comments, instructions
  // and white space, some holding what looks like the top element's tag.
  const std::vector<std::string> prologs = {
      kLatin1Prolog,
      "",
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
      "<?xml version='1.0' encoding='US-ASCII'?>\r\n",
      kLatin1Prolog + "<!-- <ns:Order> -->\n<?pi <ns:Order>?>\n\t \r\n",
      "<!---->",
      // Declarations whose quoted values hold what looks like their end, a top element or
      // another encoding.
      "<?xml version=\"1.0?><a\"?>",
      "<?xml version=\"1.0 encoding='UTF-8'\" encoding=\"UTF-7\"?>",
      "<?xml version='1.0' encoding=\"UTF-8\" standalone='yes' ?>",
  };
  const std::string refusal = "YXSDKC-0065: Error while parsing: a document type declaration is not accepted";
  for (const std::string& prolog : prologs) {
    for (const std::string& doctype : doctypes) {
      SCOPED_TRACE(prolog + doctype);
      for (const std::string& content : {std::string("<note>&x;</note>"), std::string("<id>3</id>")}) {
        const std::string document = prolog + doctype + body.substr(0, body.find("<note>")) + content +
                                     "</ns:Order>";
        ::testing::internal::CaptureStderr();
        const MException e = raisedBy([&] { readText(document); });
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(refusal, str(e.getErrorCode()) + ": " + description(e));
        EXPECT_EQ("", printed);
      }
    }
  }
}

// The limit on entity expansions is for the entities a DOCTYPE declares: references to
// the predefined entities and to characters are not counted, however many a text holds.
TEST_P(XmlFormSafety, CharacterReferencesAreNotEntityExpansions) {
  std::string references;
  std::string written;
  for (int i = 0; i < 400; ++i) {
    references += "&amp;&#65;&lt;&#x42;";
    written += "&amp;A&lt;B";
  }
  const std::string document = kLatin1Prolog + "<ns:Order xsi:type = \"ns:Order\"" + kInstanceNs + kYxNs +
                               declared("ns", "/yx/Sales") + "><id>1</id><note>" + references +
                               "</note></ns:Order>";
  std::unique_ptr<MData> value = readText(document);
  ASSERT_NE(nullptr, value);
  // The whole text, as the writer writes it again.
  EXPECT_NE(std::string::npos, write(*value).find("<note>" + written + "</note>"));
}

TEST_P(XmlFormSafety, SchemaLocationsInTheDocumentReachNothingOutside) {
  // A schema of its own for the document's namespace, in a local file: never read.
  const std::string schemaPath = m_secretPath + ".xsd";
  std::ofstream(schemaPath) << "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"" << kBase
                            << "/yx/Sales\"><xsd:element name=\"Order\" type=\"xsd:string\"/></xsd:schema>";
  const std::string document =
      kLatin1Prolog + "<ns:Order xsi:type = \"ns:Order\"" + kInstanceNs + kYxNs + declared("ns", "/yx/Sales") +
      " xsi:schemaLocation = \"" + kBase + "/yx/Sales file://" + schemaPath + "\"><id>4</id></ns:Order>";
  const std::string result = outcome(document);
  std::remove(schemaPath.c_str());
  EXPECT_NE(std::string::npos, result.find("{id, i4, 4I4}")) << result;
}

INSTANTIATE_TEST_SUITE_P(Schemas, XmlFormSafety, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Checked" : "Unchecked");
                         });

// ---- toXML, and the pair as the registry's XML writer and reader ----------------------------

TEST_F(XmlFormBase, ToXmlOfEachKindKeepsItsLastDocument) {
  MInstance record = order(5);
  MSequence counts(&m_registry, "/kovra/public/sequence/yx/class/yx/Stock/sequence[ui4]");
  counts.append(MInteger(6u));
  MUnion choice(&m_registry, "/kovra/public/union/yx/Stock/Choice");
  choice.set("text", MStringData(MBasicString("t")));
  MAssocList list(&m_registry);
  list.append("k", MInteger(7));

  const std::vector<std::pair<MData*, std::function<bool(const char*&)>>> values = {
      {&record, [&](const char*& t) { return record.toXML(t); }},
      {&counts, [&](const char*& t) { return counts.toXML(t); }},
      {&choice, [&](const char*& t) { return choice.toXML(t); }},
      {&list, [&](const char*& t) { return list.toXML(t); }},
  };
  for (const auto& entry : values) {
    SCOPED_TRACE(str(entry.first->toString()));
    const char* first = nullptr;
    ASSERT_TRUE(entry.second(first));
    EXPECT_EQ(write(*entry.first), std::string(first));
    const char* second = nullptr;
    ASSERT_TRUE(entry.second(second));
    EXPECT_EQ(write(*entry.first), std::string(second));
  }
  // A copied handle has no document of its own: its first toXML makes one, and the
  // original's stays valid.
  const char* original = nullptr;
  record.toXML(original);
  MInstance copy(record);
  const char* copied = nullptr;
  copy.toXML(copied);
  EXPECT_NE(original, copied);
  EXPECT_STREQ(original, copied);
}

TEST_F(XmlFormBase, TheRegisteredPairServesTheValuesAndTheFactory) {
  MInstance record = order(9);
  record.set("note", MStringData(MBasicString("via the registry")));
  MTree tree(M_XMLQV_MESSAGE_FORMAT);
  ASSERT_TRUE(record.serialize(tree, nullptr));
  MInstance back(&m_registry, tree, nullptr);
  EXPECT_TRUE(record.isEqual(&back));
  MDataFactory factory(&m_registry);
  std::unique_ptr<MData> made(factory.create(tree, nullptr));
  ASSERT_NE(nullptr, made);
  EXPECT_TRUE(record.isEqual(made.get()));
}

// ---- Compiled schemas ---------------------------------------------------------------------

// The registry's parsers share one compiled copy of its schemas, and a parser given
// back is lent out again rather than made anew.
TEST_F(XmlFormBase, ParsersOfARegistryShareItsCompiledSchemas) {
  checkSchemas();
  std::shared_ptr<MDataXmlParserPool> pool = m_registry.getImpl()->getXmlParserPool();
  std::unique_ptr<MDataXmlParser> first = pool->acquire();
  std::unique_ptr<MDataXmlParser> second = pool->acquire();
  ASSERT_NE(nullptr, first->grammars);
  EXPECT_EQ(first->grammars, second->grammars);
  EXPECT_NE(first.get(), second.get());
  MDataXmlParser* given = second.get();
  pool->release(std::move(second));
  EXPECT_EQ(given, pool->acquire().get());
}

// Schemas are compiled once for the registry and shared by its readers; when a class
// changes and its schema is made again, every reader, one kept across documents as much
// as a fresh clone, checks against the new one.
TEST_F(XmlFormBase, AChangedClassIsCheckedAgainstItsNewSchema) {
  const char* const kNote = "/kovra/public/class/yx/Late/Note";
  schema_model::ModelBuilder model(m_registry, *m_app.getXsdRegistry());
  MModeledClassDescription* note = model.modeledClass(kNote, "", {{"text", "string"}});
  checkSchemas();
  const auto document = [&](const std::string& content) {
    return kLatin1Prolog + "<ns:Note xsi:type = \"ns:Note\"" + kInstanceNs + kYxNs + declared("ns", "/yx/Late") + ">" +
           content + "</ns:Note>";
  };
  MDataXmlDeserializer kept;
  kept.setClassRegistry(&m_registry);
  const auto outcome = [&](bool fresh, const std::string& text) {
    MTree tree(M_XMLQV_MESSAGE_FORMAT);
    tree.setTextBody(text.c_str(), static_cast<unsigned>(text.size()));
    ::testing::internal::CaptureStderr();
    std::string result;
    try {
      std::unique_ptr<MData> value(fresh ? read(tree).release() : kept.deserialize(&tree));
      result = value ? str(value->toString()) : "<no value>";
    } catch (const MException& e) {
      result = str(e.getErrorCode()) + " " + description(e);
    }
    ::testing::internal::GetCapturedStderr();
    return result;
  };
  for (bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "a fresh clone" : "a kept reader");
    EXPECT_EQ("{/kovra/public/class/yx/Late/Note {text, string, \"x\"}} ", outcome(fresh, document("<text>x</text>")));
    EXPECT_EQ("YXSDKC-0065 Error while parsing: no declaration found for element 'size'",
              outcome(fresh, document("<size>5</size>")));
  }

  // The class gains an attribute, and the metadata reader makes its folder's schema anew.
  MAttributeDescription* size = m_registry.addAttribute(note, "size", "i4", 0, 0, 0, nullptr);
  m_registry.sync();
  MYxClass2Xsd* writer = MYxClass2Xsd::downCast(model.schemaOf(kNote)->createXsdElement(note));
  for (MAttributeDescription* attribute : {note->getAttribute("text"), size}) {
    const MBasicString mangled = writer->createYxAttribute2Xsd(attribute)->getMangledName();
    attribute->setMangledAttributeName(mangled);
  }
  m_app.getXsdRegistry()->serialize();

  for (bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "a fresh clone" : "a kept reader");
    EXPECT_EQ("{/kovra/public/class/yx/Late/Note {size, i4, 5I4}} ", outcome(fresh, document("<size>5</size>")));
    // Refused by the new schema, not by the conversion after it.
    EXPECT_EQ("YXSDKC-0065 Error while parsing: value 'abc' does not match regular expression facet '[+\\-]?[0-9]+'",
              outcome(fresh, document("<size>abc</size>")));
  }
}

// ---- Several threads ----------------------------------------------------------------------

class XmlFormThreads : public RealLocks, public XmlFormBase {
 protected:
  void readOnSeveralThreads();
};

// Each thread writes and reads its own values with its own clones of one registry's pair,
// as dispatcher threads do.
TEST_F(XmlFormThreads, ClonesOfOnePairOnSeveralThreads) {
  readOnSeveralThreads();
}

// With schema checking the threads' parsers validate against the one compiled copy of the
// registry's schemas at once.
TEST_F(XmlFormThreads, ClonesOfOnePairOnSeveralThreadsCheckingSchemas) {
  checkSchemas();
  readOnSeveralThreads();
}

void XmlFormThreads::readOnSeveralThreads() {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 20; ++i) {
        MInstance line(&m_registry, "/kovra/public/class/yx/Stock/Line");
        line.set("qty", MInteger(static_cast<unsigned short>(t * 100 + i)));
        line.set("order", order(i));
        MTree tree(M_XMLQV_MESSAGE_FORMAT);
        writeInto(line, tree);
        std::unique_ptr<MData> back = read(tree);
        ASSERT_NE(nullptr, back);
        EXPECT_TRUE(line.isEqual(back.get()));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
