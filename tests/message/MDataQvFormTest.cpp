// The bus data form: the exact fields the writer puts into a bus message tree, round
// trips of every kind of value through the writer and the reader, the reader's
// tolerance of older and looser shapes, and the errors of both.
#include "KovUtil/MEncoding.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MFastMap.h"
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
#include "kovqv.h"
#include "message/MDataQvDeserializer.h"
#include "message/MDataQvSerializer.h"
#include "message/MTrackingInfo.h"
#include "message/MTree.h"
#include "message/MessageTestSupport.h"
#include "support/RealLocks.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MUnionDescription.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using msgtest::description;
using msgtest::raisedBy;
using msgtest::str;

// One field of a tree as the test sees it: name, bus type and a text of its value.
struct Field {
  std::string name;
  int type;
  std::string value;
  bool operator==(const Field& other) const {
    return name == other.name && type == other.type && value == other.value;
  }
};

std::ostream& operator<<(std::ostream& out, const Field& field) {
  return out << "{" << field.name << ", " << field.type << ", " << field.value << "}";
}

std::string valueText(const MNode& node) {
  const kovqvMsgField* field = node.get_kovqvMsgField();
  const kovqvLocalData& data = field->data;
  switch (field->type) {
    case KOVQVMSG_STRING: return data.str;
    case KOVQVMSG_OPAQUE: {
      std::string bytes;
      const unsigned char* p = static_cast<const unsigned char*>(data.buf);
      for (unsigned i = 0; i < field->size; ++i) bytes += p[i] == 0 ? std::string("\\0") : std::string(1, p[i]);
      return bytes;
    }
    case KOVQVMSG_BOOL: return data.boolean ? "true" : "false";
    case KOVQVMSG_I8: return std::to_string(data.i8);
    case KOVQVMSG_I16: return std::to_string(data.i16);
    case KOVQVMSG_I32: return std::to_string(data.i32);
    case KOVQVMSG_I64: return std::to_string(data.i64);
    case KOVQVMSG_F32: return std::to_string(data.f32);
    case KOVQVMSG_F64: return std::to_string(data.f64);
    case KOVQVMSG_DATETIME: return std::to_string(data.date.sec) + "/" + std::to_string(data.date.word);
    default: return "?";
  }
}

// The fields of a tree in message order; nested messages as their field lists in braces.
std::vector<Field> fieldsOf(MTree& tree) {
  std::vector<Field> fields;
  std::unique_ptr<MTreeEnumerator> walk(tree.newEnumerator());
  while (MNode* node = walk->next()) {
    if (MTree* nested = MTree::downCast(node)) {
      std::string inner;
      for (const Field& f : fieldsOf(*nested)) {
        inner += (inner.empty() ? "" : "; ") + f.name + "=" + f.value;
      }
      fields.push_back({str(node->getName()), KOVQVMSG_MSG, "{" + inner + "}"});
    } else {
      fields.push_back({str(node->getName()), node->getExtendedType(), valueText(*node)});
    }
  }
  return fields;
}

// The prefix list the writer stored, as "index=path" texts in index order.
std::vector<std::string> prefixesOf(const MTree& tree) {
  std::vector<std::string> prefixes;
  MTree* list = MTree::downCast(tree.getProperty("^prefixList^"));
  if (list == nullptr) return prefixes;
  MBasicString path;
  if (list->get("default", path)) prefixes.push_back("default=" + str(path));
  for (int i = 1; list->get(std::to_string(i).c_str(), path); ++i) prefixes.push_back(std::to_string(i) + "=" + str(path));
  return prefixes;
}

class QvForm : public ::testing::Test {
 protected:
  void SetUp() override {
    try { build(); } catch (const MException& e) { FAIL() << str(e.getDescription(0)); }
  }
  void build() {
    m_registry.setDefaultDataQvSerializer(&m_writer);
    m_registry.setDefaultDataQvDeserializer(&m_reader);
    MModeledClassDescription* order = m_registry.addModeledClass("/app/sales/Order", "");
    m_registry.addAttribute(order, "id", "i4", 0, 0, 0, nullptr);
    m_registry.addAttribute(order, "note", "string", 0, 0, 0, nullptr);
    m_registry.addAttribute(order, "when", "date", 0, 0, 0, nullptr);
    m_registry.addAttribute(order, "memo", "string", 0, 0, 0, nullptr);

    MModeledClassDescription* line = m_registry.addModeledClass("/app/stock/Line", "");
    m_registry.addAttribute(line, "qty", "ui2", 0, 0, 0, nullptr);
    m_registry.addAttribute(line, "order", "/app/sales/Order", 0, 0, 0, nullptr);
    m_registry.addSequenceClass("/app/stock/Counts", "/kovra/public/scalar/yx/ui4", 0);
    m_registry.addSequenceClass("/app/stock/Lines", "/app/stock/Line", 0);
    MUnionDescription* choice = m_registry.addUnion("/app/stock/Choice");
    m_registry.addUnionMember(choice, "count", "ui1");
    m_registry.addUnionMember(choice, "line", "/app/stock/Line");
    m_registry.addUnionMember(choice, "text", "string");

    MModeledClassDescription* every = m_registry.addModeledClass("/app/all/Every", "");
    for (const char* kind : {"boolean", "i1", "i2", "i4", "i8", "ui1", "ui2", "ui4", "ui8", "r4", "r8", "string",
                             "char.8", "dateTime", "binary", "binary.4", "date", "time", "interval", "fixed.10.2"}) {
      std::string name = kind;
      for (char& c : name) {
        if (c == '.') c = '_';
      }
      m_registry.addAttribute(every, name.c_str(), kind, 0, 0, 0, nullptr);
    }
    m_registry.addAttribute(every, "record", "/app/stock/Line", 0, 0, 0, nullptr);
    m_registry.addAttribute(every, "counts", "/app/stock/Counts", 0, 0, 0, nullptr);
    m_registry.addAttribute(every, "lines", "/app/stock/Lines", 0, 0, 0, nullptr);
    m_registry.addAttribute(every, "choice", "/app/stock/Choice", 0, 0, 0, nullptr);
    m_registry.addAttribute(every, "bag", "assocList", 0, 0, 0, nullptr);
    m_registry.addAttribute(every, "nothing", "string", 0, 0, 0, nullptr);
  }
  void TearDown() override { MApp::s_bIsUnicode = 0; }

  // A tree written by a fresh clone of the registry's writer.
  std::unique_ptr<MTree> write(const MData& value) {
    std::unique_ptr<MTree> tree(new MTree(M_YXQV_MESSAGE_FORMAT));
    std::unique_ptr<MDataSerializer> writer(m_registry.getDataSerializerByMessageFormat(M_YXQV_MESSAGE_FORMAT)->clone());
    writer->setClassRegistry(&m_registry);
    writer->serialize(&value, *tree);
    return tree;
  }
  // The value a fresh clone of the registry's reader gives.
  std::unique_ptr<MData> read(const MTree& tree) {
    std::unique_ptr<MDataDeserializer> reader(m_registry.getDataDeserializerByMessageFormat(M_YXQV_MESSAGE_FORMAT)->clone());
    reader->setClassRegistry(&m_registry);
    return std::unique_ptr<MData>(reader->deserialize(&tree));
  }
  MInstance order(int id) {
    MInstance record(&m_registry, "/app/sales/Order");
    record.set("id", MInteger(id));
    return record;
  }

  MDataQvSerializer m_writer;
  MDataQvDeserializer m_reader;
  MClassRegistry m_registry{nullptr};
};

// The reader's public steps, taken on their own: a record read after its message changed
// since the look at its kind is read from the message as it is then.
TEST_F(QvForm, ARecordReadInStepsReadsItsMessageAsItIsThen) {
  for (const bool emptied : {false, true}) {
    SCOPED_TRACE(emptied ? "emptied and filled again" : "a field added");
    std::unique_ptr<MTree> tree = write(order(7));
    MDataQvDeserializer reader;
    reader.setClassRegistry(&m_registry);
    MDataQvDeserializerContext context(tree.get());
    reader.updateContextInfo(&context);
    kovqvMsg* message = tree->to_kovqvMsg();
    if (emptied) {
      ASSERT_EQ(KOVQV_OK, kovqvMsg_Clear(message));
      ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(message, "^class^", "Order", 0));
      ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(message, "id", 9, 0));
    }
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(message, "note", "later", 0));
    std::unique_ptr<MData> back(reader.readInstance(&context));
    MInstance expected = order(emptied ? 9 : 7);
    expected.set("note", MStringData(MBasicString("later")));
    ASSERT_NE(nullptr, back);
    EXPECT_TRUE(expected.isEqual(back.get()));
  }
}

TEST_F(QvForm, TheOrderExampleFieldByField) {
  MInstance record(&m_registry, "/app/sales/Order");
  record.set("id", MInteger(7));
  record.set("note", MStringData(MBasicString("x")));
  record.set("when", MDate(MBasicString("2004-05-06")));
  record.setNullData("memo");
  std::unique_ptr<MTree> tree = write(record);

  const std::vector<Field> expected = {
      {"^class^", KOVQVMSG_STRING, "Order"},
      {"id", KOVQVMSG_I32, "7"},
      {"note", KOVQVMSG_STRING, "x"},
      {"when", KOVQVMSG_MSG, "{^class^=date; ^value^=2004-05-06; ^idx^=1}"},
      {"^null^", KOVQVMSG_MSG, "{memo=}"},
  };
  EXPECT_EQ(expected, fieldsOf(*tree));
  EXPECT_EQ((std::vector<std::string>{"default=/app/sales", "1=/kovra/public/scalar/yx"}), prefixesOf(*tree));
  EXPECT_EQ(1, tree->getRepresentationType());
  EXPECT_EQ(30, tree->getRepresentationVersion());
  EXPECT_EQ(10, tree->getRepresentationFormat());
  EXPECT_EQ(&m_registry, tree->getClassRegistry());

  std::unique_ptr<MData> back = read(*tree);
  ASSERT_NE(nullptr, back);
  EXPECT_TRUE(back->isEqual(&record)) << str(back->toString());
}

TEST_F(QvForm, AFieldAfterTheNullNamesOfItsRecordStoresItsValueAndDropsTheMark) {
  // Read several times, so that the later reads find what the first ones learnt of the
  // class: a field that follows "^null^" and names a marked attribute stores its value
  // and unmarks it, a field given twice keeps the later value, and a field of a kind the
  // attribute refuses is refused on every read.
  MInstance record(&m_registry, "/app/sales/Order");
  record.set("id", MInteger(7));
  record.setNullData("memo");
  std::unique_ptr<MTree> tree = write(record);
  tree->append("memo", "late");
  tree->append("id", 8);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<MData> back = read(*tree);
    const MInstance* got = MInstance::downCast(back.get());
    ASSERT_NE(nullptr, got);
    EXPECT_FALSE(got->isNullData("memo"));
    EXPECT_EQ("late", str(got->get("memo", 0)->getAsString()));
    EXPECT_EQ(8, got->get("id", 0)->getAsInt());
  }
  std::unique_ptr<MTree> wrong = write(order(1));
  wrong->append("note", 5);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_THROW(read(*wrong), MException);
  }
}

// A record whose kind gives a tracking record of its own: the writer asks it.
class OwnTrackingRecord : public MInstance {
 public:
  using MInstance::MInstance;
  MTrackingInfo getTrackingInfo() override {
    MTrackingInfo own("own");
    own.addApplicationInfo("given by the kind");
    return own;
  }
};

// Scalars of kinds derived from the library's own, which answer their reads otherwise.
class AnsweringInteger : public MInteger {
 public:
  AnsweringInteger() : MInteger(5) {}
  long long getMi8() const override { return 42; }
  MData* clone(unsigned char) const override { return new AnsweringInteger(*this); }
};
class AnsweringBool : public MBool {
 public:
  AnsweringBool() : MBool(0) {}
  unsigned char getAsBoolean() const override { return 1; }
  MData* clone(unsigned char) const override { return new AnsweringBool(*this); }
};

// The bus writer reads a scalar of a derived kind through its virtual reads, as it reads
// the library's own.
TEST_F(QvForm, ScalarsOfDerivedKindsAreWrittenAsTheyAnswer) {
  MInstance record(&m_registry, "/app/all/Every");
  record.set("i4", AnsweringInteger());
  record.set("boolean", AnsweringBool());
  std::unique_ptr<MTree> tree = write(record);
  int32_t number = 0;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetI32Ex(tree->to_kovqvMsg(), "i4", &number, 0));
  EXPECT_EQ(42, number);
  kovqv_bool flag = 0;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetBoolEx(tree->to_kovqvMsg(), "boolean", &flag, 0));
  EXPECT_NE(0, flag);
}

// A tree written from a value holds exactly the value's tracking record, whatever record
// the thread's last dropped tree held (its storage is used again for the next), and of
// a kind that answers getTrackingInfo itself, that answer.
TEST_F(QvForm, ATreeWrittenFromAValueHoldsExactlyTheValuesTrackingRecord) {
  MTrackingInfo many("first");
  for (int i = 0; i < 5; ++i) many.addApplicationInfo(MBasicString(("entry " + std::to_string(i)).c_str()));
  MTrackingInfo few("second");
  few.addApplicationInfo("one");
  MTrackingInfo none("third");
  auto imageOf = [](const MTrackingInfo& record) {
    const void* bytes = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(KOVQV_OK, kovqvMsg_GetAsBytes(record.getTrackingMsg(), &bytes, &size));
    return std::string(static_cast<const char*>(bytes), size);
  };
  MSequence lines(&m_registry, "/app/stock/Lines");
  lines.append(MInstance(&m_registry, "/app/stock/Line"));
  std::vector<std::unique_ptr<MData>> values;
  values.emplace_back(new MInstance(order(3)));
  values.emplace_back(new MSequence(lines));
  for (const MTrackingInfo* record : {&many, &few, &none, &many, &many}) {
    for (const std::unique_ptr<MData>& value : values) {
      value->setTrackingInfo(*record);
      std::unique_ptr<MTree> tree = write(*value);
      const MTrackingInfo written = tree->getTrackingInfo();
      EXPECT_EQ(str(record->toString()), str(written.toString()));
      EXPECT_EQ(imageOf(*record), imageOf(written));
      EXPECT_NE(record->getTrackingMsg(), written.getTrackingMsg());
    }
  }
  // The tree's record is its own: a change to it leaves the value's alone.
  MInstance kept = order(4);
  kept.setTrackingInfo(few);
  std::unique_ptr<MTree> tree = write(kept);
  MTrackingInfo changed = tree->getTrackingInfo();
  changed.addApplicationInfo("two");
  tree->setTrackingInfo(changed);
  EXPECT_EQ("#second#one#two#", str(tree->getTrackingInfo().toString()));
  EXPECT_EQ("#second#one#", str(kept.getTrackingInfo().toString()));

  OwnTrackingRecord own(&m_registry, "/app/sales/Order");
  own.set("id", MInteger(5));
  own.setTrackingInfo(many);
  EXPECT_EQ("#own#given by the kind#", str(write(own)->getTrackingInfo().toString()));
}

}  // namespace

namespace {

// Every kind of value, in both settings of the process's Unicode flag.
class QvFormRoundTrip : public QvForm, public ::testing::WithParamInterface<unsigned char> {
 protected:
  void SetUp() override {
    QvForm::SetUp();
    MApp::s_bIsUnicode = GetParam();
  }
  // A text beyond ASCII: Latin-1 bytes, or UTF-8 with characters Latin-1 lacks.
  MStringData accented() const {
    return GetParam() ? MStringData("\xCE\xA9 \xE2\x82\xAC \xC3\xA9", MEncoding::M_UTF8)
                      : MStringData("caf\xE9", MEncoding::M_LATIN_1);
  }

  MInstance every() {
    MInstance record(&m_registry, "/app/all/Every");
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
    record.set("char_8", MChar(&m_registry, "char.8", "ab", 2, MEncoding::M_LATIN_1));
    record.set("dateTime", MDateTime(1100000000L, 123456));
    const unsigned char bytes[] = {0, 1, 2, 255, 0};
    record.set("binary", MBinary(bytes, sizeof(bytes)));
    record.set("binary_4", MBinary(&m_registry, "binary.4", bytes, 4));
    record.set("date", MDate(MBasicString("2004-05-06")));
    record.set("time", MTime(MBasicString("10:20:30")));
    record.set("interval", MInterval(MBasicString("P1DT2H3M4S")));
    record.set("fixed_10_2", MFixed(&m_registry, "fixed.10.2", MBasicString("12.50")));

    MInstance line(&m_registry, "/app/stock/Line");
    line.set("qty", MInteger(static_cast<unsigned short>(40000)));
    line.set("order", order(7));
    record.set("record", line);

    MSequence counts(&m_registry, "/app/stock/Counts");
    counts.append(MInteger(4000000000u));
    counts.append(MInteger(1u));
    record.set("counts", counts);
    MSequence lines(&m_registry, "/app/stock/Lines");
    lines.append(line);
    lines.append(MInstance(&m_registry, "/app/stock/Line"));
    record.set("lines", lines);

    MUnion choice(&m_registry, "/app/stock/Choice");
    choice.set("count", MInteger(static_cast<unsigned char>(200)));
    record.set("choice", choice);

    MAssocList bag(&m_registry);
    bag.append("same", MStringData(MBasicString("first")));
    bag.append("same", accented());
    bag.append("when", MDate(MBasicString("1999-12-31")));
    bag.append("inner", line);
    bag.setNullData("gone");
    record.set("bag", bag);
    record.setNullData("nothing");
    return record;
  }
};

TEST_P(QvFormRoundTrip, EveryKindComesBackEqual) {
  const MInstance record = every();
  std::unique_ptr<MTree> tree = write(record);
  std::unique_ptr<MData> back = read(*tree);
  ASSERT_NE(nullptr, back);
  const MInstance* got = MInstance::downCast(back.get());
  ASSERT_NE(nullptr, got);
  std::unique_ptr<MInstanceEnumerator> attributes(record.newEnumerator());
  MBasicString name;
  MData* sent = nullptr;
  while (attributes->next(name, sent)) {
    const MData* came = got->get(name, 0);
    ASSERT_NE(nullptr, came) << str(name);
    EXPECT_TRUE(came->isEqual(sent)) << str(name) << ": " << str(sent->toString()) << " / " << str(came->toString());
  }
  EXPECT_TRUE(back->isEqual(&record));
  EXPECT_TRUE(got->isNullData("nothing"));
  EXPECT_FALSE(got->isNullData("memo"));

  // Unsigned values travel as signed fields; a declared class gives them back unsigned,
  // an associative list keeps them signed.
  auto integer = [&](const char* path) { return MInteger::downCast(got->get(path, 1)); };
  for (const char* path : {"ui1", "ui2", "ui4", "ui8", "record.qty", "counts[0]", "choice.count"}) {
    ASSERT_NE(nullptr, integer(path)) << path;
    EXPECT_EQ(M_UINT, integer(path)->getDataType()) << path;
  }
  EXPECT_EQ(18446744073709551615ULL, integer("ui8")->getMu8());
  EXPECT_EQ(4000000000u, integer("counts[0]")->getAsUInt());
  EXPECT_EQ(200, integer("choice.count")->getAsUChar());
  const MInstance* inner = MInstance::downCast(MAssocList::downCast(got->get("bag", 0))->get("inner", 0));
  ASSERT_NE(nullptr, inner);
  const MInteger* loose = MInteger::downCast(inner->get("qty", 0));
  EXPECT_EQ(M_UINT, loose->getDataType());  // the record inside the list still declares it

  MAssocList bag(&m_registry);
  bag.append("u", MInteger(4294967295u));
  std::unique_ptr<MData> bagBack = read(*write(bag));
  const MInteger* signedAgain = MInteger::downCast(MAssocList::downCast(bagBack.get())->get("u", 0));
  ASSERT_NE(nullptr, signedAgain);
  EXPECT_EQ(M_INT, signedAgain->getDataType());
  EXPECT_EQ(-1, signedAgain->getMi8());
}

TEST_P(QvFormRoundTrip, EachStructuredKindStandsAtTheTop) {
  MSequence lines(&m_registry, "/app/stock/Lines");
  MInstance line(&m_registry, "/app/stock/Line");
  line.set("qty", MInteger(static_cast<unsigned short>(3)));
  lines.append(line);
  MUnion choice(&m_registry, "/app/stock/Choice");
  choice.set("text", accented());
  MAssocList bag(&m_registry);
  bag.append("text", accented());
  bag.setNullData("none");
  MAssocList empty(&m_registry);
  MSequence none(&m_registry, "/app/stock/Counts");

  for (const MData* value : std::vector<const MData*>{&lines, &choice, &bag, &empty, &none}) {
    std::unique_ptr<MTree> tree = write(*value);
    std::unique_ptr<MData> back = read(*tree);
    ASSERT_NE(nullptr, back) << str(value->toString());
    EXPECT_EQ(value->getClassID(), back->getClassID());
    EXPECT_TRUE(back->isEqual(value)) << str(value->toString()) << "\n" << str(back->toString());
  }
}

// A writer of the form that replaces nothing but, being derived, writes through a context
// and the virtual write of each value: the way the plain writer's direct writes must match.
class PerValueWriter : public MDataQvSerializer {};

// The bytes of a message, and of the tree's prefix list, as the bus encodes them.
std::string bytesOf(const kovqvMsg* message) {
  const void* bytes = nullptr;
  uint32_t size = 0;
  if (message == nullptr || kovqvMsg_GetAsBytes(const_cast<kovqvMsg*>(message), &bytes, &size) != KOVQV_OK) return "";
  return std::string(static_cast<const char*>(bytes), size);
}
std::string prefixBytesOf(const MTree& tree) {
  const MTree* list = MTree::downCast(tree.getProperty("^prefixList^"));
  return list != nullptr ? bytesOf(list->to_kovqvMsg()) : "no list";
}

TEST_P(QvFormRoundTrip, TheDirectWritesGiveTheFieldsOfTheWritesPerValue) {
  MInstance line(&m_registry, "/app/stock/Line");
  line.set("qty", MInteger(static_cast<unsigned short>(3)));
  MInstance noted = order(4);
  noted.setNullData("memo");
  line.set("order", noted);
  MSequence lines(&m_registry, "/app/stock/Lines");
  lines.append(line);
  lines.append(MInstance(&m_registry, "/app/stock/Line"));
  MUnion choice(&m_registry, "/app/stock/Choice");
  choice.set("line", line);
  MAssocList bag(&m_registry);
  bag.append("text", accented());
  bag.append("when", MTime(MBasicString("01:02:03")));
  bag.append("off", MBool(0));
  bag.append("inner", line);
  bag.setNullData("none");
  MSequence empty(&m_registry, "/app/stock/Counts");
  const MInstance all = every();

  PerValueWriter reference;
  for (const MData* value : std::vector<const MData*>{&all, &line, &lines, &choice, &bag, &empty}) {
    SCOPED_TRACE(str(value->toString()));
    std::unique_ptr<MTree> direct = write(*value);
    MTree perValue(M_YXQV_MESSAGE_FORMAT);
    reference.getIdxList()->clear();
    reference.setClassRegistry(&m_registry);
    reference.serialize(value, perValue);
    EXPECT_EQ(bytesOf(perValue.to_kovqvMsg()), bytesOf(direct->to_kovqvMsg()));
    EXPECT_EQ(prefixBytesOf(perValue), prefixBytesOf(*direct));
    EXPECT_EQ(perValue.getRepresentationType(), direct->getRepresentationType());
    EXPECT_EQ(perValue.getRepresentationVersion(), direct->getRepresentationVersion());
    EXPECT_EQ(perValue.getRepresentationFormat(), direct->getRepresentationFormat());
    EXPECT_EQ(str(perValue.getTrackingInfo().toString()), str(direct->getTrackingInfo().toString()));
    EXPECT_EQ(&m_registry, direct->getClassRegistry());

    // Without a tree, into a message of the caller's.
    MDataQvSerializer writer;
    kovqvMsg* message = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&message));
    writer.writeMessage(value, message);
    EXPECT_EQ(bytesOf(perValue.to_kovqvMsg()), bytesOf(message));
    ASSERT_EQ(KOVQV_OK, kovqvMsg_Clear(message));
    writer.writePrefixList(message);
    EXPECT_EQ(prefixBytesOf(perValue), bytesOf(message));
    kovqvMsg_Destroy(message);
  }
}

TEST_P(QvFormRoundTrip, TheDirectWritesRefuseAsTheWritesPerValue) {
  MUnion none(&m_registry, "/app/stock/Choice");
  MInstance holder(&m_registry, "/app/all/Every");
  holder.set("i4", MInteger(1));
  holder.set("choice", none);
  MInteger scalar(5);
  PerValueWriter reference;
  for (const MData* value : std::vector<const MData*>{&none, &holder, &scalar, nullptr}) {
    SCOPED_TRACE(value != nullptr ? str(value->toString()) : "null");
    MTree direct(M_YXQV_MESSAGE_FORMAT);
    std::unique_ptr<MDataSerializer> writer(m_writer.clone());
    writer->setClassRegistry(&m_registry);
    const MException got = raisedBy([&] { writer->serialize(value, direct); });
    MTree perValue(M_YXQV_MESSAGE_FORMAT);
    reference.getIdxList()->clear();
    reference.setClassRegistry(&m_registry);
    const MException wanted = raisedBy([&] { reference.serialize(value, perValue); });
    EXPECT_EQ(str(wanted.getErrorCode()), str(got.getErrorCode()));
    EXPECT_EQ(description(wanted), description(got));
    // What went in before the refusal is the same too.
    EXPECT_EQ(bytesOf(perValue.to_kovqvMsg()), bytesOf(direct.to_kovqvMsg()));
  }
}

// A list of lists `depth` deep, each with a number beside the list inside.
std::unique_ptr<MAssocList> nestedLists(MClassRegistry* registry, int depth) {
  std::unique_ptr<MAssocList> list(new MAssocList(registry));
  for (int level = 0; level < depth; ++level) {
    std::unique_ptr<MAssocList> outer(new MAssocList(registry));
    outer->append("in", *list);
    outer->append("n", MInteger(level));
    list = std::move(outer);
  }
  return list;
}

// The one-pass encoding of a value, as a publisher splices it into an envelope for a
// network send: the bytes of the message the direct writes fill, with the same prefix
// list; and the envelope with it spliced in encodes as the envelope holding that message.
TEST_P(QvFormRoundTrip, TheOnePassEncodingIsTheBytesOfTheWrittenMessage) {
  MInstance line(&m_registry, "/app/stock/Line");
  line.set("qty", MInteger(static_cast<unsigned short>(3)));
  MInstance noted = order(4);
  noted.setNullData("memo");
  line.set("order", noted);
  MSequence lines(&m_registry, "/app/stock/Lines");
  lines.append(line);
  lines.append(MInstance(&m_registry, "/app/stock/Line"));
  MUnion choice(&m_registry, "/app/stock/Choice");
  choice.set("line", line);
  MAssocList bag(&m_registry);
  bag.append("text", accented());
  bag.append("when", MTime(MBasicString("01:02:03")));
  bag.append("off", MBool(0));
  bag.append("inner", line);
  bag.setNullData("none");
  MSequence empty(&m_registry, "/app/stock/Counts");
  MAssocList emptyList(&m_registry);
  // Texts past any first room of the encoder, and names at the length limit and just below.
  MInstance longText = order(9);
  longText.set("note", MStringData(MBasicString(std::string(300000, 'x').c_str())));
  MAssocList longNames(&m_registry);
  longNames.append(std::string(65534, 'n').c_str(), MInteger(1));
  longNames.append(std::string(65533, 'm').c_str(), accented());
  longNames.setNullData(std::string(65534, 'u').c_str());
  // A list deep enough to need many nested messages, still within the limit.
  const std::unique_ptr<MAssocList> deep = nestedLists(&m_registry, 30);
  const MInstance all = every();
  // More fields at one level than the encoder is handed at once, under names of one
  // length that each take the place of the one before; items past the names made ahead.
  MAssocList wide(&m_registry);
  char key[8];
  for (int i = 0; i < 70; ++i) {
    std::snprintf(key, sizeof key, "k%02d", i);
    if (i % 3 == 0) {
      wide.append(key, MStringData(MBasicString(key)));
    } else {
      wide.append(key, MInteger(i));
    }
  }
  MSequence counts(&m_registry, "/app/stock/Counts");
  for (unsigned int i = 0; i < 1100; ++i) counts.append(MInteger(i));

  for (const MData* value : std::vector<const MData*>{&all, &line, &lines, &choice, &bag, &empty, &emptyList, &longText,
                                                      &longNames, deep.get(), &wide, &counts}) {
    SCOPED_TRACE(str(value->getClassDescription()->getPathName()));
    // The two passes: the value written into the envelope's record, then encoded.
    kovqvMsg* envelope = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&envelope));
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(envelope, "^prefixList^", "before", 0));
    kovqvMsg* body = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddNewMsgN(envelope, "^data^", 6, 0, &body));
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(envelope, "after", 7, 0));
    MDataQvSerializer twoPass;
    twoPass.writeMessage(value, body);
    const std::string bodyBytes = bytesOf(body).substr(8);
    const std::string envelopeBytes = bytesOf(envelope);
    uint32_t envelopeSize = 0;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetByteSize(envelope, &envelopeSize));
    kovqvMsg* prefixes = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&prefixes));
    twoPass.writePrefixList(prefixes);
    const std::string prefixBytes = bytesOf(prefixes);

    // The one pass, by a writer that wrote another value before.
    MDataQvSerializer onePass;
    kovqvMsgEncoder* encoder = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_Create(&encoder));
    ASSERT_TRUE(onePass.encodeMessage(line, encoder));
    onePass.getIdxList()->clear();
    ASSERT_TRUE(onePass.encodeMessage(*value, encoder));
    const void* bytes = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_GetBytes(encoder, &bytes, &size));
    EXPECT_TRUE(bodyBytes == std::string(static_cast<const char*>(bytes), size));
    ASSERT_EQ(KOVQV_OK, kovqvMsg_Clear(prefixes));
    onePass.writePrefixList(prefixes);
    EXPECT_EQ(prefixBytes, bytesOf(prefixes));

    // Spliced into the envelope in place of the record, which is emptied.
    ASSERT_EQ(KOVQV_OK, kovqvMsg_Clear(body));
    uint32_t emptied = 0;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetByteSize(envelope, &emptied));
    ASSERT_EQ(KOVQV_OK, kovqvMsg_SpliceEncoding(envelope, body, encoder));
    EXPECT_TRUE(envelopeBytes == bytesOf(envelope));
    uint32_t spliced = 0;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetByteSize(envelope, &spliced));
    EXPECT_EQ(envelopeSize, spliced);
    uint32_t fields = 99;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetNumFields(body, &fields));
    EXPECT_EQ(0u, fields);  // what reads fields sees the record as it is
    ASSERT_EQ(KOVQV_OK, kovqvMsg_SpliceEncoding(envelope, nullptr, nullptr));
    uint32_t after = 0;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetByteSize(envelope, &after));
    EXPECT_EQ(emptied, after);
    kovqvMsgEncoder_Destroy(encoder);
    kovqvMsg_Destroy(prefixes);
    kovqvMsg_Destroy(envelope);
  }
}

// What the one pass leaves to the message: whatever the direct writes refuse (which they
// then raise), names the envelope's own could take at the top, and names past the limit.
TEST_P(QvFormRoundTrip, TheOnePassLeavesToTheMessageWhatItCannotEncodeAlike) {
  MUnion none(&m_registry, "/app/stock/Choice");
  MInstance holder(&m_registry, "/app/all/Every");
  holder.set("i4", MInteger(1));
  holder.set("choice", none);
  MInteger scalar(5);
  MAssocList caret(&m_registry);
  caret.append("^tracking^", MInteger(1));
  MAssocList tooLong(&m_registry);
  tooLong.append(std::string(65535, 'n').c_str(), MInteger(1));
  const std::unique_ptr<MAssocList> tooDeep = nestedLists(&m_registry, 70);
  // Below the top a name with a caret is only a name.
  MAssocList caretBelow(&m_registry);
  caretBelow.append("inner", caret);

  MDataQvSerializer writer;
  kovqvMsgEncoder* encoder = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_Create(&encoder));
  for (const MData* value : std::vector<const MData*>{&none, &holder, &scalar, &caret, &tooLong, tooDeep.get()}) {
    SCOPED_TRACE(str(value->toString()).substr(0, 80));
    EXPECT_FALSE(writer.encodeMessage(*value, encoder));
  }
  EXPECT_TRUE(writer.encodeMessage(caretBelow, encoder));
  kovqvMsgEncoder_Destroy(encoder);
}

INSTANTIATE_TEST_SUITE_P(UnicodeFlag, QvFormRoundTrip, ::testing::Values(0, 1));

}  // namespace

namespace {

TEST_F(QvForm, ScalarFieldsOnTheWire) {
  MAssocList bag(&m_registry);
  bag.append("u8", MInteger(18446744073709551615ULL));
  bag.append("u1", MInteger(static_cast<unsigned char>(255)));
  bag.append("u2", MInteger(static_cast<unsigned short>(65535)));
  bag.append("r4", MReal(0.5f));
  bag.append("r8", MReal(0.25));
  bag.append("flag", MBool(7));
  bag.append("at", MDateTime(1000L, 1));
  const char empty = 0;
  bag.append("blob", MBinary(&empty, 0));
  bag.append("c", MChar(&m_registry, "char.8", "ab", 2, MEncoding::M_LATIN_1));
  bag.append("e", MChar(&m_registry, "char.5", "", 0, MEncoding::M_LATIN_1));
  bag.append("f", MFixed(&m_registry, "fixed.10.3", MBasicString("1.5")));
  bag.setNullData("x");
  bag.setNullData("y");

  MApp::s_bIsUnicode = 0;
  std::vector<Field> expected = {
      {"^class^", KOVQVMSG_STRING, "assocList"},
      {"u8", KOVQVMSG_I64, "-1"},
      {"u1", KOVQVMSG_I8, "-1"},
      {"u2", KOVQVMSG_I16, "-1"},
      {"r4", KOVQVMSG_F32, std::to_string(0.5f)},
      {"r8", KOVQVMSG_F64, std::to_string(0.25)},
      {"flag", KOVQVMSG_BOOL, "false"},  // only the byte 1 is true
      {"at", KOVQVMSG_DATETIME, "1000/1000"},
      {"blob", KOVQVMSG_MSG, "{^class^=binary; ^value^=}"},
      {"c", KOVQVMSG_OPAQUE, "ab\\0\\0\\0\\0\\0\\0"},
      {"e", KOVQVMSG_OPAQUE, "\\0\\0\\0\\0\\0"},
      {"f", KOVQVMSG_MSG, "{^class^=fixed.10.3; ^value^=1.500}"},
      {"^null^", KOVQVMSG_MSG, "{x=; y=}"},
  };
  std::unique_ptr<MTree> tree = write(bag);
  EXPECT_EQ(expected, fieldsOf(*tree));
  // Every class lies under one path: one prefix and no "^idx^" anywhere.
  EXPECT_EQ(std::vector<std::string>{"default=/kovra/public/scalar/yx"}, prefixesOf(*tree));

  MApp::s_bIsUnicode = 1;
  expected[9].value = "ab";
  expected[10].value = "\\0";
  EXPECT_EQ(expected, fieldsOf(*write(bag)));

  // The empty binary value comes back empty.
  std::unique_ptr<MData> back = read(*tree);
  const MBinary* blob = MBinary::downCast(MAssocList::downCast(back.get())->get("blob", 0));
  ASSERT_NE(nullptr, blob);
  EXPECT_EQ(0u, blob->size());
}

// A message's date-times take the zone TZ names when it is read: a program that sets
// TZ between two reads gets the new zone's fields from the second, also after a read
// that failed half-way.
TEST_F(QvForm, EachReadTakesTheZoneOfItsTime) {
  const char* old = std::getenv("TZ");
  const bool hadZone = old != nullptr;
  const std::string oldZone = hadZone ? old : "";
  MAssocList bag(&m_registry);
  bag.append("at", MDateTime(0L, 0));
  bag.append("later", MDateTime(7200L, 0));
  const std::unique_ptr<MTree> tree = write(bag);
  MTree blob(M_YXQV_MESSAGE_FORMAT);
  blob.append("^class^", "binary");  // refused: no bytes
  const std::unique_ptr<MTree> failing = write(bag);
  failing->append("b", blob);

  const struct {
    const char* zone;
    int day;
    int hour;  // of "at"; "later" is two hours on
  } zones[] = {{"UTC0", 1, 0}, {"JST-9", 1, 9}, {"EST5", 31, 19}, {"UTC0", 1, 0}};
  for (const auto& step : zones) {
    setenv("TZ", step.zone, 1);
    tzset();
    std::unique_ptr<MData> back = read(*tree);
    const MAssocList* list = MAssocList::downCast(back.get());
    ASSERT_NE(nullptr, list) << step.zone;
    const MDateTime* at = MDateTime::downCast(list->get("at", 0));
    const MDateTime* later = MDateTime::downCast(list->get("later", 0));
    ASSERT_NE(nullptr, at);
    ASSERT_NE(nullptr, later);
    EXPECT_EQ(step.day, at->getDay()) << step.zone;
    EXPECT_EQ(step.hour, at->getHour()) << step.zone;
    EXPECT_EQ((step.hour + 2) % 24, later->getHour()) << step.zone;
    EXPECT_THROW(read(*failing), MException) << step.zone;
  }
  setenv("TZ", "JST-9", 1);
  EXPECT_EQ(9, MDateTime(0L, 0).getHour());

  if (hadZone) {
    setenv("TZ", oldZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(QvForm, SixteenBitCharactersWithoutTheUnicodeFlagFillTheClassWidth) {
  const unsigned short text[] = {'x', 'y', 'z', 0};
  MAssocList bag(&m_registry);
  bag.append("c", MChar(&m_registry, "char.6", text, 6, MEncoding::M_PLATFORM_UNICODE));
  EXPECT_EQ((Field{"c", KOVQVMSG_OPAQUE, "xyz\\0\\0\\0"}), fieldsOf(*write(bag))[1]);
}

TEST_F(QvForm, PrefixIndexesAndLongSequences) {
  // A nested class under another path takes index 1; the top level takes 0 and no "^idx^".
  MInstance line(&m_registry, "/app/stock/Line");
  line.set("order", order(1));
  std::unique_ptr<MTree> tree = write(line);
  EXPECT_EQ((std::vector<Field>{{"^class^", KOVQVMSG_STRING, "Line"},
                                {"order", KOVQVMSG_MSG, "{^class^=Order; ^idx^=1; id=1}"}}),
            fieldsOf(*tree));

  // One writer used twice keeps its numbering: the second message lists both paths.
  MDataQvSerializer writer;
  writer.setClassRegistry(&m_registry);
  MTree first(M_YXQV_MESSAGE_FORMAT);
  writer.serialize(&line, first);
  MTree second(M_YXQV_MESSAGE_FORMAT);
  const MInstance alone = order(2);
  writer.serialize(&alone, second);
  EXPECT_EQ((Field{"^idx^", KOVQVMSG_I32, "1"}), fieldsOf(second)[1]);
  EXPECT_EQ((std::vector<std::string>{"default=/app/stock", "1=/app/sales"}), prefixesOf(second));
  EXPECT_TRUE(read(second)->isEqual(&alone));

  // Item names beyond the prebuilt ones are formatted.
  MSequence counts(&m_registry, "/app/stock/Counts");
  for (unsigned int i = 1; i <= 1500; ++i) counts.append(MInteger(i));
  std::unique_ptr<MTree> long_ = write(counts);
  const std::vector<Field> fields = fieldsOf(*long_);
  ASSERT_EQ(1501u, fields.size());
  EXPECT_EQ((Field{"^1024^", KOVQVMSG_I32, "1024"}), fields[1024]);
  EXPECT_EQ((Field{"^1500^", KOVQVMSG_I32, "1500"}), fields.back());
  std::unique_ptr<MData> back = read(*long_);
  EXPECT_TRUE(back->isEqual(&counts));
}

// The prefix list names the packages in the walk order of the writer's map of 101 chains
// keyed by the ELF hash (chain by chain, the newest first in a chain), which peers see:
// a record of many packages, some sharing a chain, lists them as that map walks them.
TEST_F(QvForm, PrefixListFollowsTheWalkOfAHashMap) {
  MModeledClassDescription* wide = m_registry.addModeledClass("/app/wide/Wide", "");
  const int kPackages = 60;
  for (int i = 0; i < kPackages; ++i) {
    const std::string package = "/pkg" + std::to_string(i * 7);
    MModeledClassDescription* leaf = m_registry.addModeledClass((package + "/Leaf").c_str(), "");
    m_registry.addAttribute(leaf, "n", "i4", 0, 0, 0, nullptr);
    m_registry.addAttribute(wide, ("a" + std::to_string(i)).c_str(), (package + "/Leaf").c_str(), 0, 0, 0, nullptr);
  }
  MInstance record(&m_registry, "/app/wide/Wide");
  MFastMap<MBasicString, unsigned int> walk;  // the order the prefixes are expected in
  walk.put("/app/wide", 0, 1);
  for (int i = 0; i < kPackages; ++i) {
    const std::string package = "/pkg" + std::to_string(i * 7);
    MInstance leaf(&m_registry, (package + "/Leaf").c_str());
    leaf.set("n", MInteger(i));
    record.set(("a" + std::to_string(i)).c_str(), leaf);
    walk.put(package.c_str(), static_cast<unsigned int>(i + 1), 1);
  }
  std::vector<std::string> expected;
  for (MFastMap<MBasicString, unsigned int>::iterator it = walk.begin(); it != walk.end(); ++it) {
    const unsigned int index = *it->second();
    expected.push_back((index == 0 ? std::string("default") : std::to_string(index)) + "=" + str(it->first()));
  }
  std::unique_ptr<MTree> tree = write(record);
  MTree* list = MTree::downCast(tree->getProperty("^prefixList^"));
  ASSERT_NE(nullptr, list);
  std::vector<std::string> listed;
  for (const Field& field : fieldsOf(*list)) listed.push_back(field.name + "=" + field.value);
  EXPECT_EQ(expected, listed);
  std::unique_ptr<MData> back = read(*tree);
  ASSERT_NE(nullptr, back);
  EXPECT_TRUE(back->isEqual(&record));
}

// A thread keeps the prefix list of the written tree it dropped last for the next one it
// writes: each tree still holds exactly its own list, whatever the list before it held or
// was made to hold, and a tree given other properties holds only those.
TEST_F(QvForm, EachWrittenTreeHoldsItsOwnPrefixListWhateverTheDroppedOneHeld) {
  const auto listed = [](const MTree& tree) {
    std::vector<std::string> fields;
    MTree* list = MTree::downCast(tree.getProperty("^prefixList^"));
    if (list == nullptr) return fields;
    for (const Field& field : fieldsOf(*list)) fields.push_back(field.name + "=" + field.value);
    return fields;
  };
  // The list's bytes as they go out, against those of a list a fresh thread writes.
  const auto image = [](const MTree& tree) {
    MTree* list = MTree::downCast(tree.getProperty("^prefixList^"));
    const void* bytes = nullptr;
    uint32_t size = 0;
    if (list == nullptr || kovqvMsg_GetAsBytes(list->to_kovqvMsg(), &bytes, &size) != KOVQV_OK) return std::string();
    return std::string(static_cast<const char*>(bytes), size);
  };
  const auto fresh = [&](const MData& value) {
    std::string bytes;
    std::thread([&] { bytes = image(*write(value)); }).join();
    return bytes;
  };
  MInstance line(&m_registry, "/app/stock/Line");
  line.set("order", order(1));
  const MInstance alone = order(2);
  const std::string lineImage = fresh(line);
  const std::string aloneImage = fresh(alone);
  ASSERT_FALSE(lineImage.empty());
  const std::vector<std::string> both{"1=/app/sales", "default=/app/stock"};  // in the walk of the hash map
  const std::vector<std::string> sales{"default=/app/sales"};
  MTree wrong(M_YXQV_MESSAGE_FORMAT);
  wrong.append("default", "/app/wrong");
  struct Step {
    const char* what;
    const MData* value;
    std::vector<std::string> list;
    std::function<void(MTree&)> then;  // done to the tree before it is dropped
  };
  const std::vector<Step> steps{
      {"two packages", &line, both, nullptr},
      {"fewer", &alone, sales, nullptr},
      {"more", &line, both, nullptr},
      {"the same", &line, both, [](MTree& t) { MTree::downCast(t.getProperty("^prefixList^"))->append("x", "y"); }},
      {"after a field was added to the list", &line, both,
       [&](MTree& t) { t.setProperty("^prefixList^", &wrong); }},
      {"after the list was replaced", &alone, sales, [&](MTree& t) { t.setProperty("other", &wrong); }},
      {"after a second property", &alone, sales, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    std::unique_ptr<MTree> tree = write(*step.value);
    EXPECT_EQ(step.list, listed(*tree));
    EXPECT_EQ(step.value == &line ? lineImage : aloneImage, image(*tree));
    EXPECT_EQ(nullptr, tree->getProperty("other"));
    std::unique_ptr<MData> back = read(*tree);
    ASSERT_NE(nullptr, back);
    EXPECT_TRUE(back->isEqual(step.value));
    if (step.then) step.then(*tree);
  }
  {
    std::unique_ptr<MTree> dropped = write(line);
  }
  MTree other(M_YXQV_MESSAGE_FORMAT);
  other.setProperty("p", &wrong);
  EXPECT_EQ(nullptr, other.getProperty("^prefixList^"));
  EXPECT_NE(nullptr, other.getProperty("p"));
  // A thread that ends with a list kept gives it back (the leak check sees the rest).
  std::thread([&] {
    std::unique_ptr<MTree> tree = write(alone);
    EXPECT_EQ(sales, listed(*tree));
  }).join();
}

TEST_F(QvForm, WriterErrors) {
  MUnion none(&m_registry, "/app/stock/Choice");
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  std::unique_ptr<MDataSerializer> writer(m_writer.clone());
  writer->setClassRegistry(&m_registry);
  MException e = raisedBy([&] { writer->serialize(&none, tree); });
  EXPECT_EQ("YXSDKC-0088", str(e.getErrorCode()));
  // The tag went in before the union refused its empty member name.
  EXPECT_EQ((std::vector<Field>{{"^union^", KOVQVMSG_STRING, "Choice"}}), fieldsOf(tree));

  MInteger scalar(5);
  e = raisedBy([&] { write(scalar); });
  EXPECT_EQ("YXSDKC-0126", str(e.getErrorCode()));
}

// A tree as a sender that is not this writer may build it.
class QvFormReader : public QvForm {
 protected:
  MTree m_tree{M_YXQV_MESSAGE_FORMAT};
  void stamp(short type, short format) {
    m_tree.setRepresentationType(type);
    m_tree.setRepresentationFormat(format);
  }
  MException readError() {
    return raisedBy([&] { read(m_tree); });
  }
};

TEST_F(QvFormReader, LooseShapesAreAccepted) {
  // No prefix list: bare short names; unknown "^" names are passed over.
  m_tree.append("^class^", "Order");
  m_tree.append("^idx^", 5);
  m_tree.append("^future^", "anything");
  m_tree.append("id", 3);
  std::unique_ptr<MData> back = read(m_tree);
  ASSERT_NE(nullptr, back);
  const MInstance expected = order(3);
  EXPECT_TRUE(back->isEqual(&expected));

  // An index the list lacks falls back to the bare name too.
  MTree prefixes(M_YXQV_MESSAGE_FORMAT);
  prefixes.append("default", "/app/sales");
  m_tree.setProperty("^prefixList^", &prefixes);
  EXPECT_NE(nullptr, read(m_tree));

  // The type and format decide: 0/0 is read, the XML form gives nothing.
  stamp(2, 10);
  EXPECT_EQ(nullptr, read(m_tree));
  stamp(1, 10);
  EXPECT_NE(nullptr, read(m_tree));
}

// Scalars, nested records, a date read by kind and null names in any order and mix: each
// field lands in its attribute, wherever the fields read by kind stand among the others.
TEST_F(QvFormReader, FieldsOfEveryWayOfReadingMixInAnyOrder) {
  MTree names(M_YXQV_MESSAGE_FORMAT);
  names.append("memo", "");
  MTree inner(M_YXQV_MESSAGE_FORMAT);
  inner.append("^class^", "Order");
  inner.append("^null^", names);
  inner.append("id", 7);
  MTree when(M_YXQV_MESSAGE_FORMAT);
  when.append("^class^", "date");
  when.append("^value^", "2004-11-09");
  m_tree.append("^class^", "Line");
  m_tree.append("^idx^", 0);
  m_tree.append("order", inner);
  m_tree.append("qty", static_cast<unsigned short>(3));
  std::unique_ptr<MData> back = read(m_tree);
  ASSERT_NE(nullptr, back);
  MInstance innerExpected = order(7);
  innerExpected.setNullData("memo");
  MInstance expected(&m_registry, "/app/stock/Line");
  expected.set("qty", MInteger(static_cast<unsigned short>(3)));
  expected.set("order", innerExpected);
  EXPECT_TRUE(back->isEqual(&expected)) << str(back->toString());

  // The nested record's own fields the other way round, with its date read by kind
  // between two scalars; a second record of the class after it.
  MTree reversed(M_YXQV_MESSAGE_FORMAT);
  reversed.append("^class^", "Order");
  reversed.append("memo", "m");
  reversed.append("when", when);
  reversed.append("note", "n");
  reversed.append("^null^", names);
  reversed.append("id", 8);
  MTree line(M_YXQV_MESSAGE_FORMAT);
  line.append("^class^", "Line");
  line.append("qty", static_cast<unsigned short>(4));
  line.append("order", reversed);
  for (int twice = 0; twice < 2; ++twice) {
    std::unique_ptr<MData> again = read(line);
    ASSERT_NE(nullptr, again);
    const MInstance& record = static_cast<const MInstance&>(*again);
    // Borrowed from the record.
    const MData* nested = record.get("order", 0);
    ASSERT_NE(nullptr, nested);
    const MInstance& orderBack = static_cast<const MInstance&>(*nested);
    EXPECT_EQ("8I4", str(orderBack.get("id", 0)->toString()));
    EXPECT_EQ("\"n\"", str(orderBack.get("note", 0)->toString()));
    EXPECT_NE(nullptr, orderBack.get("when", 0));
    EXPECT_TRUE(orderBack.isNullData("memo"));
    EXPECT_EQ("4U2", str(record.get("qty", 0)->toString()));
  }
}

// A record's fields are stored the same way however often records of its class were
// read before on the thread: a null mark a later field undoes, a repeated field, a
// value the record converts, a class that gained an attribute, and a value of the
// wrong kind where one of the right kind was read before.
TEST_F(QvFormReader, RecordsOfAClassReadAgainAreStoredAsTheFirst) {
  MTree memo(M_YXQV_MESSAGE_FORMAT);
  memo.append("memo", "");
  struct Case {
    const char* what;
    std::function<void(MTree&)> fields;
    std::function<void(MInstance&)> expected;
  };
  const std::vector<Case> cases = {
      {"plain", [](MTree& t) { t.append("id", 1); t.append("note", "n"); t.append("memo", "m"); },
       [](MInstance& r) { r.set("id", MInteger(1)); r.set("note", MStringData("n")); r.set("memo", MStringData("m")); }},
      {"marked null, then given",
       [&](MTree& t) { t.append("^null^", memo); t.append("id", 2); t.append("memo", "back"); },
       [](MInstance& r) { r.set("id", MInteger(2)); r.set("memo", MStringData("back")); }},
      {"given, then marked null", [&](MTree& t) { t.append("memo", "gone"); t.append("^null^", memo); },
       [](MInstance& r) { r.setNullData("memo"); }},
      {"repeated", [](MTree& t) { t.append("id", 3); t.append("id", 4); t.append("note", "a"); t.append("note", "b"); },
       [](MInstance& r) { r.set("id", MInteger(4)); r.set("note", MStringData("b")); }},
  };
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      MTree tree(M_YXQV_MESSAGE_FORMAT);
      tree.append("^class^", "Order");
      c.fields(tree);
      std::unique_ptr<MData> back = read(tree);
      ASSERT_NE(nullptr, back) << c.what;
      MInstance expected(&m_registry, "/app/sales/Order");
      c.expected(expected);
      EXPECT_TRUE(back->isEqual(&expected)) << c.what << " " << round << ": " << str(back->toString());
      const MInstance& record = static_cast<const MInstance&>(*back);
      EXPECT_EQ(expected.isNullData("memo"), record.isNullData("memo")) << c.what << " " << round;
    }
    // A 16-bit field of an unsigned attribute becomes a value of the attribute's class.
    MTree line(M_YXQV_MESSAGE_FORMAT);
    line.append("^class^", "Line");
    line.append("qty", static_cast<short>(7));
    std::unique_ptr<MData> back = read(line);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ("7U2", str(back->get("qty", 0)->toString())) << round;
  }

  // The wrong kind is refused after the right one was read.
  MTree wrong(M_YXQV_MESSAGE_FORMAT);
  wrong.append("^class^", "Order");
  wrong.append("id", "text");
  EXPECT_EQ("YXSDKC-0089", str(raisedBy([&] { read(wrong); }).getErrorCode()));

  // The class gains an attribute: its records have one entry more, read like the others.
  MModeledClassDescription* order = MModeledClassDescription::downCast(m_registry.getClassDescription("/app/sales/Order"));
  ASSERT_NE(nullptr, order);
  m_registry.addAttribute(order, "extra", "i8", 0, 0, 0, nullptr);
  MTree grown(M_YXQV_MESSAGE_FORMAT);
  grown.append("^class^", "Order");
  grown.append("id", 5);
  grown.append("extra", static_cast<long long>(6));
  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<MData> back = read(grown);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ("5I4", str(back->get("id", 0)->toString())) << round;
    EXPECT_EQ("6I8", str(back->get("extra", 0)->toString())) << round;
  }
}

// An integer field of another sign or a smaller width than its attribute gives the value
// the record's own store makes of the field's value, in every record of the class read
// (the first teaches the records after it), and a wider one is refused in every one.
TEST_F(QvFormReader, IntegerFieldsOfAnotherSignOrWidthGiveWhatTheStoreMakes) {
  struct Case {
    const char* attribute;
    std::function<void(MTree&, const char*)> field;
    std::function<MInteger*()> value;  // the field's value as the reader makes it
  };
  const std::vector<Case> cases = {
      {"ui2", [](MTree& t, const char* n) { t.append(n, static_cast<short>(-1)); },
       [] { return new MInteger(static_cast<short>(-1)); }},
      {"ui4", [](MTree& t, const char* n) { t.append(n, -2); }, [] { return new MInteger(-2); }},
      {"ui8", [](MTree& t, const char* n) { t.append(n, -3LL); }, [] { return new MInteger(-3LL); }},
      {"i2", [](MTree& t, const char* n) { t.append(n, static_cast<unsigned short>(65535)); },
       [] { return new MInteger(static_cast<unsigned short>(65535)); }},
      {"i8", [](MTree& t, const char* n) { t.append(n, static_cast<short>(-4)); },
       [] { return new MInteger(static_cast<short>(-4)); }},
      {"ui8", [](MTree& t, const char* n) { t.append(n, 4000000000u); }, [] { return new MInteger(4000000000u); }},
      {"i4", [](MTree& t, const char* n) { t.append(n, static_cast<short>(5)); },
       [] { return new MInteger(static_cast<short>(5)); }},
  };
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      MTree tree(M_YXQV_MESSAGE_FORMAT);
      tree.append("^class^", "Every");
      c.field(tree, c.attribute);
      std::unique_ptr<MData> back = read(tree);
      ASSERT_NE(nullptr, back) << c.attribute;
      MInstance expected(&m_registry, "/app/all/Every");
      expected.setWithoutCopyAndTakeOwnership(c.attribute, c.value());
      const MInteger* got = MInteger::downCast(back->get(c.attribute, 0));
      const MInteger* made = MInteger::downCast(expected.get(c.attribute, 0));
      ASSERT_NE(nullptr, got) << c.attribute;
      const std::string where = std::string(c.attribute) + " " + std::to_string(round);
      EXPECT_EQ(made->getClassDescription(), got->getClassDescription()) << where;
      EXPECT_EQ(str(made->toString()), str(got->toString())) << where;
      EXPECT_EQ(made->getDataType(), got->getDataType()) << where;
      EXPECT_EQ(made->getDataSize(), got->getDataSize()) << where;
      EXPECT_EQ(made->getMu8(), got->getMu8()) << where;
      EXPECT_TRUE(back->isEqual(&expected)) << where;
    }
    for (const char* attribute : {"ui2", "i1"}) {
      MTree wide(M_YXQV_MESSAGE_FORMAT);
      wide.append("^class^", "Every");
      wide.append(attribute, 70000);
      EXPECT_EQ("YXSDKC-0089", str(raisedBy([&] { read(wide); }).getErrorCode())) << attribute << " " << round;
    }
  }
}

// The class a record's tag and index name, wherever they stand among its fields and
// whatever integer type the index has: the first "^idx^" counts, none is index 0. An
// index past the first fields decides at the top and nested, also where the fields
// before it read as well, or fail, under the class of index 0, and where it names a
// class of another kind; errors name the class it names.
TEST_F(QvFormReader, TheTagAndIndexCountWhereverTheyStand) {
  MModeledClassDescription* other = m_registry.addModeledClass("/app/other/Order", "");
  m_registry.addAttribute(other, "id", "i4", 0, 0, 0, nullptr);
  m_registry.addAttribute(other, "only", "string", 0, 0, 0, nullptr);
  MModeledClassDescription* away = m_registry.addModeledClass("/app/other/Away", "");
  m_registry.addAttribute(away, "id", "i4", 0, 0, 0, nullptr);
  MModeledClassDescription* batch = m_registry.addModeledClass("/app/sales/Batch", "");
  m_registry.addAttribute(batch, "id", "i4", 0, 0, 0, nullptr);
  m_registry.addSequenceClass("/app/other/Batch", "/kovra/public/scalar/yx/i4", 0);
  MModeledClassDescription* holder = m_registry.addModeledClass("/app/sales/Holder", "");
  m_registry.addAttribute(holder, "order", "/app/other/Order", 0, 0, 0, nullptr);
  MTree prefixes(M_YXQV_MESSAGE_FORMAT);
  prefixes.append("default", "/app/sales");
  prefixes.append("1", "/app/other");
  const auto nulls = [](MTree& t, int count) {
    MTree none(M_YXQV_MESSAGE_FORMAT);
    for (int i = 0; i < count; ++i) t.append("^null^", none);
  };
  // The tag, four fields the reader passes over, then `rest`.
  const auto record = [](MTree& t, const char* tag, const std::function<void(MTree&)>& rest) {
    t.append("^class^", tag);
    for (int i = 0; i < 4; ++i) t.append("^note^", "passed over");
    rest(t);
  };
  // A Holder whose "order" is such a record of the tag Order.
  const auto nested = [&](MTree& t, const std::function<void(MTree&)>& rest) {
    MTree inner(M_YXQV_MESSAGE_FORMAT);
    record(inner, "Order", rest);
    t.append("^class^", "Holder");
    t.append("order", inner);
  };
  struct Case {
    const char* what;
    std::function<void(MTree&)> fields;
    const char* expected;  // the class of the value read, or of "order" in a Holder
  };
  const std::vector<Case> cases = {
      {"index after the tag", [](MTree& t) { t.append("^class^", "Order"); t.append("^idx^", 1); }, "/app/other/Order"},
      {"index before the tag", [](MTree& t) { t.append("^idx^", 1); t.append("^class^", "Order"); }, "/app/other/Order"},
      {"16-bit index", [](MTree& t) { t.append("^class^", "Order"); t.append("^idx^", static_cast<short>(1)); },
       "/app/other/Order"},
      {"first index counts", [](MTree& t) { t.append("^class^", "Order"); t.append("^idx^", 0); t.append("^idx^", 1); },
       "/app/sales/Order"},
      {"index after many fields", [&](MTree& t) { t.append("^class^", "Order"); nulls(t, 9); t.append("^idx^", 1); },
       "/app/other/Order"},
      {"no index among many fields", [&](MTree& t) { t.append("^class^", "Order"); nulls(t, 9); }, "/app/sales/Order"},
      {"index after a great many fields", [&](MTree& t) { t.append("^class^", "Order"); nulls(t, 70); t.append("^idx^", 1); },
       "/app/other/Order"},
      {"no index among a great many fields", [&](MTree& t) { t.append("^class^", "Order"); nulls(t, 70); },
       "/app/sales/Order"},
      {"nested index after a great many fields",
       [&](MTree& t) { nested(t, [&](MTree& r) { nulls(r, 70); r.append("id", 3); r.append("^idx^", 1); }); },
       "/app/other/Order"},
      {"no index", [](MTree& t) { t.append("^class^", "Order"); t.append("id", 4); }, "/app/sales/Order"},
      {"tag after other fields", [](MTree& t) { t.append("id", 4); t.append("^idx^", 1); t.append("^class^", "Order"); },
       "/app/other/Order"},
      {"late index, read under index 0 too",
       [&](MTree& t) { record(t, "Order", [](MTree& r) { r.append("id", 3); r.append("^idx^", 1); }); },
       "/app/other/Order"},
      {"late index, attribute of index 1 only",
       [&](MTree& t) { record(t, "Order", [](MTree& r) { r.append("only", "x"); r.append("^idx^", 1); }); },
       "/app/other/Order"},
      {"late index, class of index 1 only", [&](MTree& t) { record(t, "Away", [](MTree& r) { r.append("^idx^", 1); }); },
       "/app/other/Away"},
      {"late index, a sequence there",
       [&](MTree& t) {
         record(t, "Batch", [](MTree& r) {
           for (int i = 1; i <= 3; ++i) r.append(MBasicString(("^" + std::to_string(i) + "^").c_str()), i);
           r.append("^idx^", 1);
         });
       },
       "/app/other/Batch"},
      {"late index 0", [&](MTree& t) { record(t, "Order", [](MTree& r) { r.append("id", 3); r.append("^idx^", 0); }); },
       "/app/sales/Order"},
      {"nested late index, read under index 0 too",
       [&](MTree& t) { nested(t, [](MTree& r) { r.append("id", 3); r.append("^idx^", 1); }); }, "/app/other/Order"},
      {"nested late index, attribute of index 1 only",
       [&](MTree& t) { nested(t, [](MTree& r) { r.append("only", "x"); r.append("^idx^", 1); }); },
       "/app/other/Order"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      MTree tree(M_YXQV_MESSAGE_FORMAT);
      c.fields(tree);
      tree.setProperty("^prefixList^", &prefixes);
      std::unique_ptr<MData> back;
      try {
        back = read(tree);
      } catch (const MException& e) {
        ADD_FAILURE() << c.what << ": " << description(e);
        continue;
      }
      ASSERT_NE(nullptr, back) << c.what;
      const MData* value = back.get();
      if (str(back->getClassDescription()->getFullName()) == "/app/sales/Holder") {
        value = back->get("order", 0);
        ASSERT_NE(nullptr, value) << c.what;
      }
      EXPECT_EQ(c.expected, str(value->getClassDescription()->getFullName())) << c.what << " " << round;
    }
  }
  const auto bogus = [](MTree& r) { r.append("bogus", 1); };
  MTree late(M_YXQV_MESSAGE_FORMAT);
  record(late, "Order", [&](MTree& r) { bogus(r); r.append("^idx^", 1); });
  late.setProperty("^prefixList^", &prefixes);
  EXPECT_EQ("The Attribute is not defined in this class: /app/other/Order.bogus",
            description(raisedBy([&] { read(late); })));
  MTree none(M_YXQV_MESSAGE_FORMAT);
  record(none, "Order", bogus);
  none.setProperty("^prefixList^", &prefixes);
  EXPECT_EQ("The Attribute is not defined in this class: /app/sales/Order.bogus",
            description(raisedBy([&] { read(none); })));
  MTree nowhere(M_YXQV_MESSAGE_FORMAT);
  record(nowhere, "Away", [](MTree& r) { r.append("id", 1); });
  nowhere.setProperty("^prefixList^", &prefixes);
  EXPECT_EQ("Unpacking error: Cannot find class description for /app/sales/Away",
            description(raisedBy([&] { read(nowhere); })));
}

TEST_F(QvFormReader, ListsSkipTheirFirstFieldAndUnionsTakeTheFirstMember) {
  m_tree.append("x", 1);  // where the writer puts the class tag: never read
  m_tree.append("^class^", "assocList");
  m_tree.append("y", 2);
  std::unique_ptr<MData> list = read(m_tree);
  ASSERT_NE(nullptr, MAssocList::downCast(list.get()));
  EXPECT_EQ(1u, MAssocList::downCast(list.get())->size());
  EXPECT_EQ(nullptr, list->get("x", 0));

  MTree choice(M_YXQV_MESSAGE_FORMAT);
  choice.append("^union^", "Choice");
  choice.append("^note^", "passed over");
  choice.append("text", "picked");
  choice.append("count", 5);
  std::unique_ptr<MData> member = read(choice);
  ASSERT_NE(nullptr, MUnion::downCast(member.get()));
  EXPECT_EQ("text", str(MUnion::downCast(member.get())->getMemberName()));

  MTree empty(M_YXQV_MESSAGE_FORMAT);
  empty.append("^union^", "Choice");
  std::unique_ptr<MData> none = read(empty);
  ASSERT_NE(nullptr, MUnion::downCast(none.get()));
  EXPECT_TRUE(MUnion::downCast(none.get())->getMemberName().empty());
}

TEST_F(QvFormReader, SequenceItemsOutOfOrderAreLookedUpByName) {
  MInstance first(&m_registry, "/app/stock/Line");
  first.set("qty", MInteger(static_cast<unsigned short>(1)));
  MInstance second(&m_registry, "/app/stock/Line");
  second.set("qty", MInteger(static_cast<unsigned short>(2)));
  std::unique_ptr<MTree> one = write(first);
  std::unique_ptr<MTree> two = write(second);

  m_tree.append("^class^", "Lines");
  m_tree.append("^2^", *two);
  m_tree.append("^1^", *one);
  std::unique_ptr<MData> back = read(m_tree);
  const MSequence* lines = MSequence::downCast(back.get());
  ASSERT_NE(nullptr, lines);
  ASSERT_EQ(2u, lines->size());
  EXPECT_TRUE((*lines)[0]->isEqual(&first));
  EXPECT_TRUE((*lines)[1]->isEqual(&second));

  // A gap ends the sequence.
  MTree gap(M_YXQV_MESSAGE_FORMAT);
  gap.append("^class^", "Counts");
  gap.append("^1^", 10);
  gap.append("^3^", 30);
  std::unique_ptr<MData> cut = read(gap);
  ASSERT_NE(nullptr, MSequence::downCast(cut.get()));
  EXPECT_EQ(1u, MSequence::downCast(cut.get())->size());
}

// Each item of a received sequence meets its item class, whatever the items before it
// were, and the bound counts every item, at the top and as a record's attribute.
// `items` fills the message after its tag; `code` empty: read, with `size` items.
TEST_F(QvFormReader, EverySequenceItemIsCheckedAndCounted) {
  m_registry.addSequenceClass("/app/stock/Pair", "/kovra/public/scalar/yx/ui4", 2);
  struct Case {
    const char* what;
    const char* tag;
    std::function<void(MTree&)> items;
    const char* code;
    unsigned long size;
  };
  const std::vector<Case> cases = {
      {"items of the item class", "Counts", [](MTree& t) { t.append("^1^", 10u); t.append("^2^", 20u); t.append("^3^", 30u); },
       "", 3},
      {"a text after items that passed", "Counts", [](MTree& t) { t.append("^1^", 10u); t.append("^2^", "text"); },
       "YXSDKC-0089", 0},
      {"a wider integer after items that passed", "Counts",
       [](MTree& t) { t.append("^1^", 10u); t.append("^2^", 20u); t.append("^3^", 30ull); }, "YXSDKC-0089", 0},
      {"a real after items that passed", "Counts", [](MTree& t) { t.append("^1^", 10u); t.append("^2^", 2.5); },
       "YXSDKC-0089", 0},
      {"within the bound", "Pair", [](MTree& t) { t.append("^1^", 10u); t.append("^2^", 20u); }, "", 2},
      {"past the bound", "Pair", [](MTree& t) { t.append("^1^", 10u); t.append("^2^", 20u); t.append("^3^", 30u); },
       "YXSDKC-0103", 0},
  };
  for (const Case& c : cases) {
    for (const bool nested : {false, true}) {
      MTree items(M_YXQV_MESSAGE_FORMAT);
      items.append("^class^", c.tag);
      c.items(items);
      MTree record(M_YXQV_MESSAGE_FORMAT);
      record.append("^class^", "Every");
      record.append("counts", items);
      const MTree& top = nested ? record : items;
      if (*c.code != '\0') {
        EXPECT_EQ(c.code, str(raisedBy([&] { read(top); }).getErrorCode())) << c.what << (nested ? " (nested)" : "");
        continue;
      }
      std::unique_ptr<MData> back = read(top);
      const MSequence* sequence = MSequence::downCast(
          nested ? MInstance::downCast(back.get())->get("counts", 0) : back.get());
      ASSERT_NE(nullptr, sequence) << c.what;
      EXPECT_EQ(c.size, sequence->size()) << c.what;
      for (unsigned long i = 0; i < sequence->size(); ++i) {
        EXPECT_EQ(MPrimitiveClassDescription::m_ui4, (*sequence)[i]->getClassDescription()) << c.what;
      }
    }
  }
}

// A reader derived from the form's reads every scalar through its own reads by kind,
// in records and in sequences alike.
class CountingReader : public MDataQvDeserializer {
 public:
  MData* readInteger(MDataDeserializerContext* context) override {
    ++integers;
    return MDataQvDeserializer::readInteger(context);
  }
  MData* readStringData(MDataDeserializerContext*) override {
    ++texts;
    return new MStringData("replaced");
  }
  int integers = 0;
  int texts = 0;
};

TEST_F(QvFormReader, ADerivedReaderReadsScalarsThroughItsOwnReads) {
  MInstance record = order(3);
  record.set("note", MStringData("sent"));
  MSequence counts(&m_registry, "/app/stock/Counts");
  counts.append(MInteger(4u));
  counts.append(MInteger(5u));
  CountingReader reader;
  reader.setClassRegistry(&m_registry);
  std::unique_ptr<MData> back(reader.deserialize(write(record).get()));
  ASSERT_NE(nullptr, back);
  EXPECT_EQ("\"replaced\"", str(back->get("note", 0)->toString()));
  std::unique_ptr<MData> items(reader.deserialize(write(counts).get()));
  ASSERT_NE(nullptr, items);
  EXPECT_TRUE(items->isEqual(&counts));
  EXPECT_EQ(3, reader.integers);
  EXPECT_EQ(1, reader.texts);
}

// Out-of-order items are taken by name: the first field of a name stands for its item,
// and a message of many items in reverse order is read in time that grows with their
// count, not with its square.
TEST_F(QvFormReader, ManySequenceItemsOutOfOrder) {
  m_tree.append("^class^", "Counts");
  m_tree.append("^2^", 20);
  m_tree.append("^1^", 10);
  m_tree.append("^2^", 99);
  m_tree.append("^02^", 98);
  std::unique_ptr<MData> few = read(m_tree);
  const MSequence* counts = MSequence::downCast(few.get());
  ASSERT_NE(nullptr, counts);
  ASSERT_EQ(2u, counts->size());
  EXPECT_EQ("20", str((*counts)[1]->toString()).substr(0, 2));

  const unsigned int many = 60000;
  MTree reversed(M_YXQV_MESSAGE_FORMAT);
  reversed.append("^class^", "Counts");
  for (unsigned int i = many; i >= 1; --i) {
    reversed.append(MBasicString(("^" + std::to_string(i) + "^").c_str()), static_cast<int>(i));
  }
  // Read by one lookup by name per item this took half a minute; the suite's time limit is
  // what would show such a return, the figures belong to the benchmarks.
  std::unique_ptr<MData> back = read(reversed);
  ASSERT_NE(nullptr, MSequence::downCast(back.get()));
  EXPECT_EQ(many, MSequence::downCast(back.get())->size());
  EXPECT_EQ(std::to_string(many), str((*MSequence::downCast(back.get()))[many - 1]->toString()).substr(0, 5));
}

// A prefix list is read entry by entry up to the first number missing, the first field
// of a number standing for it, in time that grows with its length, not with its square.
TEST_F(QvFormReader, LongPrefixLists) {
  const int many = 60000;
  MTree prefixes(M_YXQV_MESSAGE_FORMAT);
  prefixes.append("default", "/nowhere");
  for (int i = many; i >= 1; --i) {
    const std::string number = std::to_string(i);
    prefixes.append(MBasicString(number.c_str()), i == many ? "/app/sales" : "/nowhere");
    if (i == 2) prefixes.append("02", "/app/sales");
  }
  prefixes.append("2", "/app/sales");  // a second field of a number is never read
  m_tree.setProperty("^prefixList^", &prefixes);
  m_tree.append("^class^", "Order");
  m_tree.append("^idx^", many);
  m_tree.append("id", 3);
  std::unique_ptr<MData> back = read(m_tree);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ("/app/sales/Order", str(back->getClassDescription()->getFullName()));

  // Index 2 is "/nowhere", so the class is not found there.
  MTree two(M_YXQV_MESSAGE_FORMAT);
  two.setProperty("^prefixList^", &prefixes);
  two.append("^class^", "Order");
  two.append("^idx^", 2);
  EXPECT_EQ("YXSDKC-0122", str(raisedBy([&] { read(two); }).getErrorCode()));
}

TEST_F(QvFormReader, Refusals) {
  struct Case {
    const char* what;
    std::function<void(MTree&)> build;
    const char* code;
    std::string text;
  };
  const std::string unpacking = "Unpacking error: ";
  const std::vector<Case> cases = {
      {"unknown attribute", [](MTree& t) { t.append("^class^", "Order"); t.append("bogus", 1); },
       "YXSDKC-0088", "The Attribute is not defined in this class: /app/sales/Order.bogus"},
      {"unknown union member", [](MTree& t) { t.append("^union^", "Choice"); t.append("bogus", 1); },
       "YXSDKC-0088", "The Attribute is not defined in this class: /app/stock/Choice.bogus"},
      {"untagged top", [](MTree& t) { t.append("id", 1); },
       "YXSDKC-0122", unpacking + "cannot find class identifier for ::"},
      {"unknown class", [](MTree& t) { t.append("^class^", "Nowhere"); },
       "YXSDKC-0122", unpacking + "Cannot find class description for Nowhere"},
      {"char tag", [](MTree& t) { t.append("^class^", "char.4"); },
       "YXSDKC-0122", unpacking + "deprecated packing format for char"},
      {"string tag", [](MTree& t) { t.append("^class^", "string"); },
       "YXSDKC-0122", unpacking + "/kovra/public/scalar/yx/string datatype unsupported"},
      {"attribute of the wrong kind", [](MTree& t) { t.append("^class^", "Order"); t.append("id", "text"); },
       "YXSDKC-0089", ""},
      {"null names not nested", [](MTree& t) { t.append("^class^", "Order"); t.append("^null^", "memo"); },
       "YXSDKC-0122", ""},
      {"binary without bytes",
       [](MTree& t) {
         MTree blob(M_YXQV_MESSAGE_FORMAT);
         blob.append("^class^", "binary");
         t.append("^class^", "assocList");
         t.append("b", blob);
       },
       "YXSDKC-0122", ""},
      {"binary too long",
       [](MTree& t) {
         MTree blob(M_YXQV_MESSAGE_FORMAT);
         blob.append("^class^", "binary.4");
         blob.append("^value^", "12345", 5);
         t.append("^class^", "assocList");
         t.append("b", blob);
       },
       "YXSDKC-0103", "The MData sub-class failed the validation as per class description /kovra/public/scalar/yx/binary.4: size mismatch"},
      {"date without text",
       [](MTree& t) {
         MTree when(M_YXQV_MESSAGE_FORMAT);
         when.append("^class^", "date");
         t.append("^class^", "assocList");
         t.append("d", when);
       },
       "YXSDKC-0125", ""},
  };
  for (const Case& c : cases) {
    MTree tree(M_YXQV_MESSAGE_FORMAT);
    c.build(tree);
    const MException e = raisedBy([&] { read(tree); });
    EXPECT_EQ(c.code, str(e.getErrorCode())) << c.what;
    if (!c.text.empty()) {
      EXPECT_EQ(c.text, description(e)) << c.what;
    }
  }

  // The bad-value texts say where the reader stood.
  MTree when(M_YXQV_MESSAGE_FORMAT);
  when.append("^class^", "time");
  m_tree.append("^class^", "assocList");
  m_tree.append("t", when);
  const std::string text = description(readError());
  EXPECT_EQ(0u, text.find("The parameter value supplied is invalid: Reading time field failedwhile deserializing: "))
      << text;
  EXPECT_NE(std::string::npos, text.find(">>> Context: ")) << text;

  MDataQvDeserializer bare;
  const MException e = raisedBy([&] { bare.deserialize(&m_tree); });
  EXPECT_EQ("YXSDKC-0079", str(e.getErrorCode()));
  EXPECT_EQ("NULL parameter passed: Please call setClassRegistry first", description(e));
}

TEST_F(QvFormReader, TheClassesFoundForTagsFollowThePrefixAndTheRegistry) {
  // The same short tag under two prefixes, read in turn by fresh readers on one thread.
  MModeledClassDescription* other = m_registry.addModeledClass("/app/other/Order", "");
  m_registry.addAttribute(other, "code", "string", 0, 0, 0, nullptr);
  MInstance elsewhere(&m_registry, "/app/other/Order");
  elsewhere.set("code", MStringData(MBasicString("k")));
  const MInstance sent = order(7);
  const std::unique_ptr<MTree> sales = write(sent);
  const std::unique_ptr<MTree> away = write(elsewhere);
  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<MData> back = read(*sales);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ("/app/sales/Order", str(back->getClassDescription()->getFullName())) << round;
    EXPECT_TRUE(back->isEqual(&sent)) << round;
    back = read(*away);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(other, back->getClassDescription()) << round;
    EXPECT_TRUE(back->isEqual(&elsewhere)) << round;
  }

  // Registries made and freed in turn on this thread, each with its own class of that
  // name: each reader finds its own registry's.
  for (int round = 0; round < 3; ++round) {
    std::unique_ptr<MClassRegistry> registry(new MClassRegistry(nullptr));
    MModeledClassDescription* own = registry->addModeledClass("/app/other/Order", "");
    registry->addAttribute(own, ("code" + std::to_string(round)).c_str(), "string", 0, 0, 0, nullptr);
    MDataQvDeserializer reader;
    reader.setClassRegistry(registry.get());
    MTree prefixes(M_YXQV_MESSAGE_FORMAT);
    prefixes.append("default", "/app/other");
    MTree tree(M_YXQV_MESSAGE_FORMAT);
    tree.append("^class^", "Order");
    tree.setProperty("^prefixList^", &prefixes);
    std::unique_ptr<MData> got(reader.deserialize(&tree));
    ASSERT_NE(nullptr, got) << round;
    EXPECT_EQ(own, got->getClassDescription()) << round;
  }
}

TEST_F(QvFormReader, AnEmptyOpaqueFieldIsTheCharacterZero) {
  m_tree.append("^class^", "assocList");
  m_tree.append("c", M_OPAQUE, 0, "");
  for (unsigned char unicode : {0, 1}) {
    MApp::s_bIsUnicode = unicode;
    std::unique_ptr<MData> back = read(m_tree);
    const MChar* character = MChar::downCast(back->get("c", 0));
    ASSERT_NE(nullptr, character) << int(unicode);
    unsigned int count = 0;
    const char* bytes = character->data(MEncoding::M_LATIN_1, &count);
    ASSERT_NE(nullptr, bytes);
    EXPECT_EQ(0, bytes[0]) << int(unicode);
  }
}

TEST_F(QvFormReader, TaggedScalarsAtTheTopGiveNothing) {
  m_tree.append("^class^", "date");
  m_tree.append("^value^", "2004-05-06");
  EXPECT_EQ(nullptr, read(m_tree));
}

TEST_F(QvFormReader, RestrictedBinaryWithinItsSize) {
  MTree blob(M_YXQV_MESSAGE_FORMAT);
  blob.append("^class^", "binary.4");
  blob.append("^value^", "1234", 4);
  m_tree.append("^class^", "assocList");
  m_tree.append("b", blob);
  std::unique_ptr<MData> back = read(m_tree);
  const MData* value = back->get("b", 0);
  ASSERT_NE(nullptr, MBinary::downCast(value));
  EXPECT_EQ("binary.4", str(value->getClassDescription()->getShortName()));
}

class QvFormThreads : public RealLocks, public QvForm {};

// Each thread writes and reads its own records with its own clones of one registry's
// pair, as dispatcher threads do: records nested in records and in sequences, with
// fields after them, each read back whole while the others read theirs.
TEST_F(QvFormThreads, ClonesOfOnePairOnSeveralThreads) {
  // Resolved before the threads start, as an application's registry is.
  m_registry.sync();
  m_registry.syncInheritance();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 30; ++i) {
        MInstance line(&m_registry, "/app/stock/Line");
        line.set("qty", MInteger(static_cast<unsigned short>(t * 1000 + i)));
        MInstance placed = order(t * 100 + i);
        placed.set("note", MStringData(MBasicString(("thread " + std::to_string(t)).c_str())));
        placed.set("memo", MStringData(MBasicString(("read " + std::to_string(i)).c_str())));
        line.set("order", placed);
        MInstance every(&m_registry, "/app/all/Every");
        every.set("i4", MInteger(t));
        every.set("record", line);
        MSequence lines(&m_registry, "/app/stock/Lines");
        lines.append(line);
        lines.append(MInstance(&m_registry, "/app/stock/Line"));
        every.set("lines", lines);
        every.set("string", MStringData(MBasicString(("after " + std::to_string(i)).c_str())));
        every.set("dateTime", MDateTime(1100000000L + t * 3600 + i, 5));
        std::unique_ptr<MTree> tree = write(every);
        std::unique_ptr<MData> back = read(*tree);
        ASSERT_NE(nullptr, back);
        EXPECT_TRUE(every.isEqual(back.get())) << t << " " << i;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
