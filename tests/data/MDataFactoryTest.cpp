// The data factory: scalars from a class name and a text, in the order of its table,
// and values of any or of one chosen structured kind from message trees.
#include "data/MDataFactory.h"

#include "data/MAssocList.h"
#include "data/MBool.h"
#include "data/MChar.h"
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
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MUnionDescription.h"
#include "ScalarTestSupport.h"
#include "BusFormSupport.h"
#include "StashFormSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using scalar_test::str;
const char* const kBadValue = "The parameter value supplied is invalid:";
const std::string kUnsupported = "This usage of the operation is not supported with this version: ";

class MDataFactoryTest : public scalar_test::WithRegistry {
 protected:
  // The factory works on the registry made by the base class, so it is created after it and
  // released before it.
  void SetUp() override {
    WithRegistry::SetUp();
    m_pFactory.reset(new MDataFactory(m_pRegistry));
  }
  void TearDown() override {
    m_pFactory.reset();
    // The stash is shared by the tests, so it is emptied here to keep one test's entries out of
    // the next.
    stash_form::stash().clear();
    WithRegistry::TearDown();
  }
  std::unique_ptr<MDataFactory> m_pFactory;
};

TEST_F(MDataFactoryTest, ScalarsFromClassNameAndText) {
  // A lambda cannot capture a member by name, so the rows capture this local copy of the pointer.
  MClassRegistry* registry = m_pRegistry;
  // Integers that exceed a narrow class are cut to its width: 70000 - 65536 gives 4464 for ui2,
  // 300 - 256 gives 44 for i1, and -129 + 256 gives 127. Booleans become true for "true", "TRUE"
  // and even "mtrue", but "1" and "yes" become false. A real takes the number at the start and
  // ignores what follows.
  struct Row {
    const char* className;
    const char* text;
    std::function<MData*()> expected;  // empty: the factory gives null
  } rows[] = {
      {"/kovra/public/scalar/yx/ui2", "70000", [] { return new MInteger(static_cast<unsigned short>(4464)); }},
      {"ui4", "4294967295", [] { return new MInteger(4294967295u); }},
      {"ui4", "-1", [] { return new MInteger(4294967295u); }},
      {"ui1", "256", [] { return new MInteger(static_cast<unsigned char>(0)); }},
      {"ui8", "18446744073709551615", [] { return new MInteger(18446744073709551615ull); }},
      {"i4", " 12", [] { return new MInteger(12); }},
      {"i4", "+7", [] { return new MInteger(7); }},
      {"i4", "", [] { return new MInteger(0); }},
      {"i1", "-129", [] { return new MInteger(static_cast<char>(127)); }},
      {"i1", "300", [] { return new MInteger(static_cast<char>(44)); }},
      {"i2", "70000", [] { return new MInteger(static_cast<short>(4464)); }},
      {"i8", "-9000000000", [] { return new MInteger(-9000000000ll); }},
      {"I4", "12", nullptr},
      {"boolean", "true", [] { return new MBool(1); }},
      {"boolean", "TRUE", [] { return new MBool(1); }},
      {"boolean", "mtrue", [] { return new MBool(1); }},
      {"boolean", "1", [] { return new MBool(0); }},
      {"boolean", "yes", [] { return new MBool(0); }},
      {"r4", "1.5abc", [] { return new MReal(1.5f); }},
      {"r8", " 2.25", [] { return new MReal(2.25); }},
      {"string", "abc", [] { return new MStringData(MBasicString("abc")); }},
      {"any", "abc", [] { return new MStringData(MBasicString("abc")); }},
      {"fixed", "1.5", [registry] { return new MFixed(registry, "fixed", MBasicString("1.5")); }},
      {"fixed.10.2", "12.34", [registry] { return new MFixed(registry, "fixed.10.2", MBasicString("12.34")); }},
      {"char.5", "abc", [registry] { return new MChar(registry, "char.5", "abc", 3, nullptr); }},
      {"/kovra/public/scalar/yx/date", "2003-04-05", [] { return new MDate(MBasicString("2003-04-05")); }},
      {"time", "10:20:30", [] { return new MTime(MBasicString("10:20:30")); }},
      {"dateTime", "2003-04-05T10:20:30", [] { return new MDateTime(MBasicString("2003-04-05T10:20:30")); }},
      {"interval", "PT5S", [] { return new MInterval(MBasicString("PT5S")); }},
      {"binary", "00ff", nullptr},
      {"string.10", "abc", nullptr},
      {"/a/b/NoSuchClass", "1", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.className) + " <- '" + row.text + "'");
    std::unique_ptr<MData> made(m_pFactory->create(row.className, row.text));
    // A class the factory does not build gives null and no exception. That covers unknown names,
    // "I4" in the wrong case, and classes such as binary and string.10.
    if (!row.expected) {
      EXPECT_EQ(nullptr, made.get());
      continue;
    }
    // The expected value is built only when its row is reached, and the unique_ptr takes ownership
    // of it.
    std::unique_ptr<MData> expected(row.expected());
    ASSERT_NE(nullptr, made.get());
    EXPECT_EQ(std::string(expected->getClassName()), made->getClassName());
    // The class is compared separately because equality of values may ignore it, as it does
    // between character classes of different widths.
    EXPECT_EQ(expected->getClassDescription(), made->getClassDescription());
    EXPECT_TRUE(made->isEqual(expected.get())) << str(made->toString()) << " vs " << str(expected->toString());
  }
}

// "byte" gives the 1-byte integer of "i1" with the class "byte" of its own.
TEST_F(MDataFactoryTest, AByteIsAOneByteIntegerOfTheClassByte) {
  // The value is checked piece by piece: an integer type, one byte in size, value -1, but
  // described by byte and not by i1.
  std::unique_ptr<MData> made(m_pFactory->create("byte", "-1"));
  const MInteger* byte = MInteger::downCast(made.get());
  ASSERT_NE(nullptr, byte);
  EXPECT_EQ(MPrimitiveClassDescription::m_byte, byte->getClassDescription());
  EXPECT_EQ(M_INT, byte->getDataType());
  EXPECT_EQ(1u, byte->getDataSize());
  EXPECT_EQ(-1, byte->getAsChar());
  EXPECT_EQ("-1I1", str(byte->toString()));
}

TEST_F(MDataFactoryTest, TextsTheKindsRefuse) {
  // A leading blank is accepted in the table of scalars, but anything left after an integer is
  // refused.
  EXPECT_RAISES(m_pFactory->create("i4", "12 "), "YXSDKC-0125", kBadValue);
  EXPECT_RAISES(m_pFactory->create("i8", "1x"), "YXSDKC-0125", kBadValue);
  // This is one more than the largest 32-bit value. Unlike the narrower classes, ui4 refuses it
  // instead of cutting it down, although "-1" is accepted and wraps to 4294967295.
  EXPECT_RAISES(m_pFactory->create("ui4", "4294967296"), "YXSDKC-0125", kBadValue);
  // A real needs a number at the start; "1.5abc" passes for that reason and "abc" does not.
  EXPECT_RAISES(m_pFactory->create("r4", "abc"), "YXSDKC-0125", kBadValue);
  // The kinds' own errors pass on unchanged.
  const MException tooLong = scalar_test::raised([&] { delete m_pFactory->create("char.2", "abcd"); });
  EXPECT_FALSE(tooLong.getErrorCode().empty());
  // The text has three decimal places where the class allows two.
  const MException badFixed = scalar_test::raised([&] { delete m_pFactory->create("fixed.5.2", "1.234"); });
  EXPECT_EQ("YXSDKC-0125", str(badFixed.getErrorCode()));
  const MException badDate = scalar_test::raised([&] { delete m_pFactory->create("date", "not a date"); });
  EXPECT_FALSE(badDate.getErrorCode().empty());
}

// A registry equipped with the stash form for the bus data formats, and one union class.
class MDataFactoryTreeTest : public MDataFactoryTest {
 protected:
  void SetUp() override {
    MDataFactoryTest::SetUp();
    {
      // The writer and reader may go out of scope after this block because the registry keeps
      // clones of them. Those clones still point to the counters, which are therefore members of
      // the fixture and not locals. The flag true makes the reader accept trees; false makes it
      // refuse them.
      stash_form::StashSerializer writer(&m_writerCounts);
      stash_form::StashDeserializer reader(&m_readerCounts, true);
      m_pRegistry->setDefaultDataQvSerializer(&writer);
      m_pRegistry->setDefaultDataQvDeserializer(&reader);
    }
    // Registering already made clones, so the counters start again from zero and the tests count
    // only their own reads.
    m_readerCounts = stash_form::Counts();
    m_writerCounts = stash_form::Counts();
    // The union and the class are registered under full paths; the tests later ask for the class
    // by its short name, Record.
    MUnionDescription* choice = m_pRegistry->addUnion("/test/Choice");
    m_pRegistry->addUnionMember(choice, "num", "i4");
    MModeledClassDescription* record = m_pRegistry->addModeledClass("/test/Record", "");
    m_pRegistry->addAttribute(record, "n", "i4", 0, 0, 0, nullptr);
  }
  stash_form::Counts m_writerCounts;
  stash_form::Counts m_readerCounts;
  stash_form::Counts m_refusingCounts;
};

// The same reads through the stand-in form and through the bus data form.
class MDataFactoryRoundTrip : public MDataFactoryTreeTest, public ::testing::WithParamInterface<bus_form::Form> {
 protected:
  void SetUp() override {
    MDataFactoryTreeTest::SetUp();
    // The form under test is applied last, after the base class has registered the stash form.
    bus_form::useForm(GetParam(), m_pRegistry);
  }
};

TEST_P(MDataFactoryRoundTrip, EachStructuredKindComesBackFromItsTree) {
  MAssocList list(m_pRegistry);
  list.append("a", MInteger(1));
  // The tree and the call to serialize get the same format. The list, the record and the sequence
  // use the envelope format, the union the plain one.
  MTree listTree(bus_form::envelopeFormat(GetParam()));
  ASSERT_TRUE(list.serialize(listTree, bus_form::envelopeFormat(GetParam()), nullptr));

  // The union is given the address of a temporary, which lives until the end of this declaration.
  MUnion choice(m_pRegistry, "/test/Choice", "num", &static_cast<const MData&>(MInteger(5)));
  MTree unionTree(bus_form::plainFormat(GetParam()));
  ASSERT_TRUE(choice.serialize(unionTree, bus_form::plainFormat(GetParam()), nullptr));

  // With no reader passed, the factory takes one from the registry. This general call finds the
  // kind from the tree, while the calls for a particular kind also check that it is the one asked
  // for.
  std::unique_ptr<MData> any(m_pFactory->create(listTree, nullptr));
  ASSERT_NE(nullptr, MAssocList::downCast(any.get()));
  EXPECT_TRUE(any->isEqual(&list));
  // The same tree is read a second time, so a read must not use it up.
  std::unique_ptr<MAssocList> asList(m_pFactory->createAssocList(listTree, nullptr));
  ASSERT_NE(nullptr, asList.get());
  EXPECT_EQ("{a 1I4 ,}", str(asList->toString()));
  std::unique_ptr<MUnion> asUnion(m_pFactory->createUnion(unionTree, nullptr));
  ASSERT_NE(nullptr, asUnion.get());
  EXPECT_TRUE(asUnion->isEqual(&choice));

  MInstance record(m_pRegistry, "Record");
  record.set("n", MInteger(3));
  MTree recordTree(bus_form::envelopeFormat(GetParam()));
  ASSERT_TRUE(record.serialize(recordTree, bus_form::envelopeFormat(GetParam()), nullptr));
  std::unique_ptr<MInstance> asRecord(m_pFactory->createInstance(recordTree, nullptr));
  ASSERT_NE(nullptr, asRecord.get());
  EXPECT_TRUE(asRecord->isEqual(&record));

  MSequence sequence(m_pRegistry, "sequence[i4]");
  sequence.append(MInteger(8));
  MTree sequenceTree(bus_form::envelopeFormat(GetParam()));
  ASSERT_TRUE(sequence.serialize(sequenceTree, bus_form::envelopeFormat(GetParam()), nullptr));
  std::unique_ptr<MSequence> asSequence(m_pFactory->createSequence(sequenceTree, nullptr));
  ASSERT_NE(nullptr, asSequence.get());
  EXPECT_TRUE(asSequence->isEqual(&sequence));

  // The counters belong to the stash form, so they are checked for that form only. The five reads
  // are one general read and one for each of the four kinds.
  if (GetParam() == bus_form::kStash) {
    // Each read used a clone of the registry's reader, given the registry and deleted.
    EXPECT_EQ(5, m_readerCounts.clones);
    EXPECT_EQ(5, m_readerCounts.deletes);
    EXPECT_EQ(m_pRegistry, m_readerCounts.lastRegistry);
  }
}

// Each form runs the whole round trip as a test of its own, named by formName.
INSTANTIATE_TEST_SUITE_P(Forms, MDataFactoryRoundTrip,
                         ::testing::Values(bus_form::kStash, bus_form::kBus, bus_form::kXml),
                         bus_form::formName);

TEST_F(MDataFactoryTreeTest, AnotherKindThanAskedForIsRefused) {
  MAssocList list(m_pRegistry);
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  list.serialize(tree, M_YXQV_MESSAGE_FORMAT, nullptr);
  // The tree itself can be read, but it holds a list, so asking for a union or an instance is an
  // error rather than a null result.
  EXPECT_RAISES(m_pFactory->createUnion(tree, nullptr), "YXSDKC-0101", kUnsupported + "  ");
  EXPECT_RAISES(m_pFactory->createInstance(tree, nullptr), "YXSDKC-0101", kUnsupported + "  ");

  MInstance record(m_pRegistry, "Record");
  MTree recordTree(M_YXQV_MESSAGE_FORMAT);
  record.serialize(recordTree, M_YXQV_MESSAGE_FORMAT, nullptr);
  EXPECT_RAISES(m_pFactory->createAssocList(recordTree, nullptr), "YXSDKC-0101", kUnsupported + "  ");
  EXPECT_RAISES(m_pFactory->createSequence(recordTree, nullptr), "YXSDKC-0101", kUnsupported + "  ");
  // The general call succeeds on the tree that was just refused twice, which shows that the
  // refusals came from the kind and left the tree usable.
  std::unique_ptr<MData> any(m_pFactory->create(recordTree, nullptr));
  EXPECT_NE(nullptr, MInstance::downCast(any.get()));
  // The value read was freed and so was the working reader.
  EXPECT_EQ(m_readerCounts.clones, m_readerCounts.deletes);
}

TEST_F(MDataFactoryTreeTest, AGivenReaderIsUsedAndKeepsTheRegistry) {
  stash_form::Counts counts;
  stash_form::StashDeserializer refusing(&counts, false);
  // The tree can stay empty, because the reader declines the message before any content matters.
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  EXPECT_RAISES(m_pFactory->create(tree, &refusing), "YXSDKC-0101",
                kUnsupported + " Deserializer unable to handle the message type");
  // The reader passed in receives the factory's registry even though it then refuses the tree. It
  // is used directly: neither it nor the registry's own reader is cloned.
  EXPECT_EQ(m_pRegistry, counts.lastRegistry);
  EXPECT_EQ(0, counts.clones);
  EXPECT_EQ(0, m_readerCounts.clones);
}

TEST_F(MDataFactoryTreeTest, ARefusedTreeLeavesTheRegistryReaderAlone) {
  stash_form::Counts& counts = m_refusingCounts;  // outlives the registry's copy
  stash_form::StashDeserializer refusing(&counts, false);
  // Setting the default makes the first of the two clones counted below; the failing read makes
  // the second.
  m_pRegistry->setDefaultDataQvDeserializer(&refusing);
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  EXPECT_RAISES(m_pFactory->create(tree, nullptr), "YXSDKC-0101",
                kUnsupported + " Deserializer unable to handle the message type");
  // One clone for the registry's copy, one for the read, deleted again.
  EXPECT_EQ(2, counts.clones);
  // Only the working clone is deleted when the read fails; the registry's copy survives and can
  // still be looked up.
  EXPECT_EQ(1, counts.deletes);
  EXPECT_NE(nullptr, m_pRegistry->getDataDeserializerByMessageFormat(M_YXQV_MESSAGE_FORMAT));
}

TEST_F(MDataFactoryTreeTest, AFormatWithoutAReaderIsAUsageError) {
  // The tree's message format decides which reader is looked up. The registry has none for this
  // one, so the missing reader is reported as a null parameter.
  MTree tree(M_XMLQV_MESSAGE_FORMAT);
  EXPECT_RAISES(m_pFactory->create(tree, nullptr), "YXSDKC-0079", "NULL parameter passed: MDataDeserializer instance");
}

}  // namespace
