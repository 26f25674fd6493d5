/*
 * Checks how a serializer picks a write from the category number of a value, and what writing and
 * reading contexts report about a value and its class. Small context and value classes supply
 * fixed answers, while the counting serializer records the writes it is asked for, so the dispatch
 * can be read back without a real message. Failures are checked through the code and the closing
 * words of the MException thrown. The last test covers what a clone takes over from its source.
 */
#include "KovUtil/MException.h"
#include "message/MDataDeserializerContext.h"
#include "message/MDataSerializerContext.h"
#include "message/MessageTestSupport.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MSequenceClassDescription.h"
#include "metadata/MUnionDescription.h"
#include "metadata/MetadataTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Lets a test choose the text of a value, so that text coming out of a context can be traced back
// to the value. The text is copied, so the pointer passed in need not outlive the constructor.
class NamedValue : public TestValue {
 public:
  NamedValue(unsigned int classId, MBaseClassDescription* description, const char* text)
      : TestValue(classId, description), m_text(text) {}
  MBasicString toString() const override { return m_text.c_str(); }

 private:
  std::string m_text;
};

// A context that appends nothing: the tests look at the dispatch only.
class QuietContext : public MDataSerializerContext {
 public:
  // The tests expect getData() to give back this same pointer, so the value has to outlive the
  // context.
  QuietContext(const MBasicString& name, const MData* data) : MDataSerializerContext(name, data) {}
  void append(const void*, unsigned int, MDataType) override {}
  void append(float) override {}
  void append(double) override {}
  void append(const char*, unsigned int) override {}
};

class PositionContext : public MDataDeserializerContext {
 public:
  // Differs from getNodeName() on purpose: the error raised by setBCD(nullptr) is expected to
  // quote this longer text.
  MBasicString toString() const override { return "field ^1^ of Order"; }
  MBasicString getNodeName() const override { return "^1^"; }
};
}  // namespace

TEST(MDataSerializerTest, OnlyStructuredValuesStandAtTheTopOfAMessage) {
  CopyCounts counts;
  CountingSerializer writer("w", &counts);
  // Runs one past the fifteen known kinds at either end, so 0 and 16 must be refused as well.
  for (unsigned int id = 0; id <= 16; ++id) {
    TestValue value(id, nullptr);
    // By the table in the next test these are AssocList, Instance, Sequence and Union.
    const bool structured = id == 1 || id == 8 || id == 12 || id == 15;
    EXPECT_EQ(structured, writer.isSerializable(&value)) << id;
  }
  EXPECT_FALSE(writer.isSerializable(nullptr));
}

TEST(MDataSerializerTest, WriteAnyChoosesTheWriteOfTheValueKind) {
  CopyCounts counts;
  CountingSerializer writer("w", &counts);
  // The order matters: the entry at id - 1 names the write for that category, so 1 gives AssocList
  // and 15 gives Union.
  const char* const kinds[] = {"AssocList", "Binary",   "Bool", "Char",     "Date",     "DateTime",   "Fixed", "Instance",
                               "Integer",   "Interval", "Real", "Sequence", "StringData", "Time", "Union"};
  for (unsigned int id = 1; id <= 15; ++id) {
    TestValue value(id, nullptr);
    QuietContext context("field", &value);
    writer.writeAny(&context);
    // The list grows over the whole loop, so after id 3 it must hold three entries: one write for
    // each call, neither none nor two. Stopping here also keeps back() off an empty list.
    ASSERT_EQ(id, writer.writes().size());
    EXPECT_EQ(kinds[id - 1], writer.writes().back()) << id;
  }

  // A null value (kind 0) or an unknown kind.
  TestValue unknown(16, nullptr);
  QuietContext nothing("missing", nullptr);
  QuietContext stranger("odd", &unknown);
  const struct {
    QuietContext* context;
    const char* name;
  } rows[] = {{&nothing, "missing"}, {&stranger, "odd"}};
  for (const auto& row : rows) {
    try {
      writer.writeAny(row.context);
      FAIL() << row.name;
    } catch (const MException& e) {
      EXPECT_STREQ("YXSDKC-0126", e.getErrorCode().c_str());
      const std::string description(e.getDescription(0).c_str());
      // Compared letter for letter, spelling included, so a change to the message text must be
      // made here too. What stands before this tail is left open.
      const std::string tail = std::string(" Cannnot serialize - bad type for attribute: ") + row.name;
      // Without this check a shorter description would make the unsigned subtraction below wrap,
      // and substr would throw.
      ASSERT_GE(description.size(), tail.size());
      EXPECT_EQ(tail, description.substr(description.size() - tail.size()));
    }
  }
  // Still fifteen: the two refused values recorded no write before the exception.
  EXPECT_EQ(15u, writer.writes().size());
  EXPECT_THROW(writer.writeAny(nullptr), MException);
}

TEST(MDataSerializerTest, AWritingContextSeesTheValueAndItsClass) {
  MClassRegistry registry(nullptr);
  MModeledClassDescription* order = registry.addModeledClass("/c/Order", "");
  MUnionDescription* choice = registry.addUnion("/u/Choice");
  MBaseClassDescription* lines = registry.getClassDescription("sequence[i4]");
  MBaseClassDescription* i4 = registry.getClassDescription("i4");

  NamedValue record(8, order, "an order");
  QuietContext context("line", &record);
  // The category comes from the value, while the class getters below go by its description: the
  // one that fits answers and the others give null.
  EXPECT_EQ(8u, context.getCategory());
  EXPECT_STREQ("line", context.getNodeName());
  EXPECT_STREQ("an order", context.toString().c_str());
  EXPECT_EQ(&record, context.getData());
  EXPECT_EQ(order, context.getMCD());
  EXPECT_EQ(nullptr, context.getPCD());
  EXPECT_EQ(nullptr, context.getUCD());
  EXPECT_EQ(nullptr, context.getSCD());

  TestValue choiceValue(15, choice);
  EXPECT_EQ(choice, QuietContext("", &choiceValue).getUCD());
  TestValue sequenceValue(12, lines);
  EXPECT_EQ(lines, QuietContext("", &sequenceValue).getSCD());
  TestValue integer(9, i4);
  EXPECT_EQ(i4, QuietContext("", &integer).getPCD());
  // Restricted classes are primitive classes too.
  TestValue character(4, registry.getClassDescription("char.3"));
  EXPECT_NE(nullptr, QuietContext("", &character).getPCD());

  // Having no value is a valid state for a context: it reads as category 0 with empty text and no
  // class, without throwing.
  QuietContext empty("", nullptr);
  EXPECT_EQ(0u, empty.getCategory());
  EXPECT_STREQ("", empty.toString().c_str());
  EXPECT_EQ(nullptr, empty.getPCD());
  EXPECT_EQ(nullptr, empty.getMCD());
}

TEST(MDataSerializerTest, AReadingContextNeedsAClassAndIsEqualOnlyToItself) {
  MClassRegistry registry(nullptr);
  PositionContext context;
  EXPECT_EQ(0u, context.getCategory());
  EXPECT_EQ(nullptr, context.getPCD());
  context.setCategory(9);
  EXPECT_EQ(9u, context.getCategory());
  try {
    context.setBCD(nullptr);
    FAIL();
  } catch (const MException& e) {
    EXPECT_STREQ("YXSDKC-0087", e.getErrorCode().c_str());
    const std::string description(e.getDescription(0).c_str());
    const std::string tail =
        " Cannot create proper class description, while deserializing node: field ^1^ of Order>>> Context: ";
    ASSERT_GE(description.size(), tail.size());
    EXPECT_EQ(tail, description.substr(description.size() - tail.size()));
  }
  // The failed setBCD left the category set earlier untouched.
  EXPECT_EQ(9u, context.getCategory());

  context.setBCD(registry.getClassDescription("i2"));
  // Compares addresses: the registry hands out the shared static description for i2, not a copy of
  // its own.
  EXPECT_EQ(MPrimitiveClassDescription::m_i2, context.getPCD());
  EXPECT_EQ(nullptr, context.getMCD());
  MUnionDescription* choice = registry.addUnion("/u/Choice");
  context.setBCD(choice);
  EXPECT_EQ(choice, context.getUCD());
  // A new class replaces the previous one, so the primitive description from i2 no longer shows.
  EXPECT_EQ(nullptr, context.getPCD());
  context.setBCD(registry.getClassDescription("sequence[string]"));
  EXPECT_NE(nullptr, context.getSCD());

  PositionContext other;
  EXPECT_TRUE(context == context);
  EXPECT_FALSE(context == other);
}

TEST(MDataSerializerTest, ReadersKeepNoCategoryListAndClonesStartWithoutARegistry) {
  MClassRegistry registry(nullptr);
  CopyCounts counts;
  CountingDeserializer reader("r", &counts);
  // Set before cloning, so that the null found in the copy shows the registry was not carried
  // over.
  reader.setClassRegistry(&registry);
  EXPECT_EQ(nullptr, reader.getSupportedCategories());
  MDataDeserializer* copy = reader.clone();
  EXPECT_EQ(nullptr, static_cast<CountingDeserializer*>(copy)->registry());
  // The caller owns the clone and must delete it.
  delete copy;
  EXPECT_EQ(1, counts.clones);
  // Read while the reader is still alive and before the writer is cloned on the same counters, so
  // the one delete is that of the copy.
  EXPECT_EQ(1, counts.deletes);

  CountingSerializer writer("w", &counts);
  writer.setClassRegistry(&registry);
  MDataSerializer* writerCopy = writer.clone();
  EXPECT_EQ(nullptr, writerCopy->getClassRegistry());
  delete writerCopy;
}
