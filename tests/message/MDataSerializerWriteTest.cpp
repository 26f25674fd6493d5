// The top-level write shared by every data form: representation values, the choice of
// write by value kind, the prefix list, the tracking record and the class registry.
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "message/MDataSerializer.h"
#include "message/MDataSerializerContext.h"
#include "message/MTrackingInfo.h"
#include "message/MTree.h"
#include "message/MessageTestSupport.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MetadataTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Stands in for accepted and refused values alike: the kind comes from the class id passed to
// TestValue, and toString returns exactly the text given, so the refusal of a scalar can be
// checked for the words 5I4 in its description.
class TextValue : public TestValue {
 public:
  TextValue(unsigned int classId, const char* text) : TestValue(classId, nullptr), m_text(text) {}
  MBasicString toString() const override { return m_text.c_str(); }

 private:
  std::string m_text;
};

class SilentContext : public MDataSerializerContext {
 public:
  // The appends below drop their input, so a write leaves no trace except in the writer's log and
  // in the tree.
  explicit SilentContext(const MData* data) : MDataSerializerContext("", data) {}
  void append(const void*, unsigned int, MDataType) override {}
  void append(float) override {}
  void append(double) override {}
  void append(const char*, unsigned int) override {}
};

// Logs every step of a write.
class LoggingWriter : public MDataSerializer {
 public:
  MDataSerializer* clone() const override { return new LoggingWriter(); }
  MDataSerializerContext* makeContext(const MData* data, MTree&) override { return new SilentContext(data); }
  void writePrefixList(MTree*, MDataSerializerContext*) override { log.push_back("prefixes"); }
  // The three numbers come back from the tree as representation type 2, version 50 and format 10;
  // the encoding, for which nothing is passed here, reads back as 0.
  void setSupportedTypeAndVersion(MTree& tree) override { setTypeAndVersion(tree, 2, 50, 10); }
  void writeAssocList(MDataSerializerContext*) override { log.push_back("AssocList"); }
  void writeInstance(MDataSerializerContext*) override { log.push_back("Instance"); }
  void writeSequence(MDataSerializerContext*) override { log.push_back("Sequence"); }
  void writeUnion(MDataSerializerContext*) override { log.push_back("Union"); }

  std::vector<std::string> log;
};

// A writer of a form that makes no context.
class ContextlessWriter : public LoggingWriter {
 public:
  MDataSerializerContext* makeContext(const MData*, MTree&) override { return nullptr; }
};
}  // namespace

TEST(MDataSerializerWrite, StructuredValuesAreWrittenWithTheirTrackingAndRegistry) {
  MClassRegistry registry(nullptr);
  const struct {
    unsigned int kind;
    const char* write;
  } cases[] = {{8, "Instance"}, {15, "Union"}, {12, "Sequence"}, {1, "AssocList"}};
  // A new writer and a new tree for each kind, so that neither the log nor the stamps of one case
  // can pass for those of the next.
  for (const auto& c : cases) {
    TextValue value(c.kind, "v");
    value.setTrackingInfo(MTrackingInfo("t-1"));
    LoggingWriter writer;
    writer.setClassRegistry(&registry);
    MTree tree(M_YXQV_MESSAGE_FORMAT);
    writer.serialize(&value, tree);
    // The order is part of the check: the write chosen by the kind comes first and the prefix list
    // after it, so kind 8 must log Instance, then prefixes, and nothing else.
    EXPECT_EQ((std::vector<std::string>{c.write, "prefixes"}), writer.log) << c.kind;
    EXPECT_EQ(2, tree.getRepresentationType());
    EXPECT_EQ(50, tree.getRepresentationVersion());
    EXPECT_EQ(10, tree.getRepresentationFormat());
    EXPECT_EQ(0, tree.getRepresentationEncoding());
    EXPECT_EQ("t-1", msgtest::str(tree.getTrackingInfo().getTrackingId()));
    EXPECT_EQ(&registry, tree.getClassRegistry());
  }
}

TEST(MDataSerializerWrite, NullAndScalarValuesAreRefused) {
  LoggingWriter writer;
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  const MException none = msgtest::raisedBy([&] { writer.serialize(nullptr, tree); });
  EXPECT_EQ("YXSDKC-0125", msgtest::str(none.getErrorCode()));
  EXPECT_EQ("The parameter value supplied is invalid: Cannnot serialize NULL MData", msgtest::description(none));
  EXPECT_EQ("S/MDataSerializer", msgtest::str(none.getFileName()));
  // Null is refused before the tree is stamped, so the type still reads 0. The scalar case below
  // uses the same tree and can therefore show that its own call did the stamping.
  EXPECT_EQ(0, tree.getRepresentationType());

  TextValue scalar(9, "5I4");
  const MException e = msgtest::raisedBy([&] { writer.serialize(&scalar, tree); });
  EXPECT_EQ("YXSDKC-0126", msgtest::str(e.getErrorCode()));
  EXPECT_NE(std::string::npos,
            msgtest::description(e).find(" Serialization is for only instance/union/sequence, cannot serialize: 5I4"));
  EXPECT_EQ(2, tree.getRepresentationType());  // stamped before the kind is looked at
  // One writer served both refused calls, so the empty log covers null and scalar: no write and no
  // prefix list was reached.
  EXPECT_TRUE(writer.log.empty());

  ContextlessWriter contextless;
  TextValue record(8, "r");
  // LoggingWriter accepts a value of kind 8, so the exception here comes from the null context
  // alone.
  EXPECT_THROW(contextless.serialize(&record, tree), MException);
}
