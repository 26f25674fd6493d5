// Records, sequences, unions and associative lists write and read themselves on one
// path: the same refusals, under each kind's own module, and reads that may nest.
#include "data/MAssocList.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MSequence.h"
#include "data/MUnion.h"
#include "data/ScalarTestSupport.h"
#include "data/StructuredTestSupport.h"
#include "message/MDataDeserializer.h"
#include "message/MDataQvDeserializer.h"
#include "message/MDataQvSerializer.h"
#include "message/MTree.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MUnionDescription.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using scalar_test::raised;
using scalar_test::str;

const std::string kUnsupported = "This usage of the operation is not supported with this version:  ";

TEST(StructuredForms, EveryKindRefusesAFormatWithoutAWriterOrReaderAlike) {
  MClassRegistry registry(nullptr);  // no writer or reader registered yet
  registry.addModeledClass("/t/Rec", "");
  MUnionDescription* choice = registry.addUnion("/t/Choice");
  registry.addUnionMember(choice, "num", "i4");
  registry.sync();

  MInstance record(&registry, "/t/Rec");
  MSequence sequence(&registry, "sequence[i4]");
  MUnion un(&registry, "Choice");
  MAssocList list(&registry);
  struct Row {
    MData* value;
    std::function<void(MTree&)> write;
    std::function<void(MTree&)> read;
    const char* file;
  } rows[] = {
      {&record, [&](MTree& t) { record.serialize(t, M_XMLQV_MESSAGE_FORMAT, nullptr); },
       [&](MTree& t) { record.deserialize(&registry, t, nullptr); }, "S/MInstance"},
      {&sequence, [&](MTree& t) { sequence.serialize(t, M_XMLQV_MESSAGE_FORMAT, nullptr); },
       [&](MTree& t) { sequence.deserialize(&registry, t, nullptr); }, "S/MSequence"},
      {&un, [&](MTree& t) { un.serialize(t, M_XMLQV_MESSAGE_FORMAT, nullptr); },
       [&](MTree& t) { un.deserialize(&registry, t, nullptr); }, "S/MUnion"},
      {&list, [&](MTree& t) { list.serialize(t, M_XMLQV_MESSAGE_FORMAT, nullptr); },
       [&](MTree& t) { list.deserialize(&registry, t, nullptr); }, "S/MAssocList"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    MTree tree(M_XMLQV_MESSAGE_FORMAT);
    const MException written = raised([&] { row.write(tree); });
    EXPECT_EQ("YXSDKC-0101", str(written.getErrorCode()));
    EXPECT_EQ(kUnsupported + "No data serializer is registered for message format 4",
              str(written.getDescription(0)));
    EXPECT_EQ(row.file, str(written.getFileName()));
    const MException read = raised([&] { row.read(tree); });
    EXPECT_EQ("YXSDKC-0101", str(read.getErrorCode()));
    EXPECT_EQ(kUnsupported + "No data deserializer is registered for message format 4", str(read.getDescription(0)));
    EXPECT_EQ(row.file, str(read.getFileName()));

    // A refused write leaves a tree of another format as it was.
    MTree kept(M_YXQV_MESSAGE_FORMAT);
    kept.append("kept", 5);
    EXPECT_EQ("YXSDKC-0101", str(raised([&] { row.write(kept); }).getErrorCode()));
    EXPECT_EQ(M_YXQV_MESSAGE_FORMAT, kept.getMessageFormat());
    int number = 0;
    EXPECT_TRUE(kept.get("kept", number) && number == 5);
  }
  EXPECT_EQ("/t/Rec", str(record.getFullName()));
  EXPECT_EQ(0u, sequence.size());
}

// A registered reader that, while it reads, has the same record read again with the
// registry's reader: the outer read must still have its own working reader afterwards.
class NestingReader : public MDataDeserializer {
 public:
  static MInstance* target;
  static const MData* value;
  static int depth;

  MData* deserialize(const MTree* tree) override {
    if (depth++ == 0) target->deserialize(*tree);
    --depth;
    ++m_reads;  // this reader is still alive after the nested read
    return value->clone(0);
  }
  bool isDeserializable(const MTree*) const override { return m_reads >= 0; }
  void setClassRegistry(MClassRegistry*) override {}
  MDataDeserializer* clone() const override { return new NestingReader(); }

 private:
  int m_reads = 0;
};
MInstance* NestingReader::target = nullptr;
const MData* NestingReader::value = nullptr;
int NestingReader::depth = 0;

TEST(StructuredForms, AReadMayNestInsideAnotherReadOfTheSameHandle) {
  MClassRegistry registry(nullptr);
  registry.addModeledClass("/t/Rec", "");
  registry.addAttribute(registry.addModeledClass("/t/Other", ""), "n", "i4", 0, 0, 0, nullptr);
  registry.sync();
  NestingReader reader;
  registry.setDefaultDataQvDeserializer(&reader);

  MInstance read(&registry, "/t/Other");
  read.set("n", MInteger(7));
  MInstance record(&registry, "/t/Rec");
  NestingReader::target = &record;
  NestingReader::value = &read;
  record.deserialize(MTree(M_YXQV_MESSAGE_FORMAT));
  EXPECT_EQ("/t/Other", str(record.getFullName()));
  EXPECT_TRUE(record.isEqual(&read));
}

// The bus form's reader serves one read after another on a thread: a message that
// brings no prefix list is read as a new reader reads it, not with the list the message
// before it brought. Both classes are named Order; only the list tells them apart.
TEST(StructuredForms, ABusReadKeepsNoPrefixListForTheNextRead) {
  MClassRegistry registry(nullptr);
  registry.addAttribute(registry.addModeledClass("/app/stock/Order", ""), "q", "i4", 0, 0, 0, nullptr);
  registry.addAttribute(registry.addModeledClass("/app/sales/Order", ""), "n", "i4", 0, 0, 0, nullptr);
  registry.sync();
  {
    MDataQvSerializer writer;
    MDataQvDeserializer reader;
    registry.setDefaultDataQvSerializer(&writer);
    registry.setDefaultDataQvDeserializer(&reader);
  }
  MInstance stock(&registry, "/app/stock/Order");
  stock.set("q", MInteger(3));
  MTree listed(M_YXQV_MESSAGE_FORMAT);
  stock.serialize(listed, M_YXQV_MESSAGE_FORMAT, nullptr);
  MInstance sale(&registry, "/app/sales/Order");
  sale.set("n", MInteger(7));
  MTree written(M_YXQV_MESSAGE_FORMAT);
  sale.serialize(written, M_YXQV_MESSAGE_FORMAT, nullptr);
  // The sale's message without the tree's prefix list: its short class tag alone.
  MTree bare(written.to_kovqvMsg(), "bare");
  // What a read of the bare message gives: the record's class and text, or the error.
  const auto readBare = [&] {
    try {
      MInstance read(&registry, bare, nullptr);
      return str(read.getFullName()) + " " + str(read.toString());
    } catch (const MException& e) {
      return str(e.getDescription(0));
    }
  };
  const std::string alone = readBare();
  MInstance read(&registry, listed, nullptr);
  EXPECT_TRUE(read.isEqual(&stock));
  EXPECT_EQ(alone, readBare());
}

}  // namespace
