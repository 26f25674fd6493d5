// Enumeration texts (every row of the four tables and the values without a name) and
// writing structured values into a tree through serializeData.
#include "KovUtil/MUtilities.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MSequence.h"
#include "data/StructuredTestSupport.h"
#include "message/MTree.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

class Utilities : public ::testing::Test {
 protected:
  void SetUp() override {
    MMessageBundle::initialize();
    MLanguageAbstraction::initializeErrorMessages();
  }
  void TearDown() override { MMessageBundle::destroy(); }

  static MException raised(const std::function<void()>& call) {
    try {
      call();
    } catch (const MException& e) {
      return e;
    }
    ADD_FAILURE() << "nothing raised";
    return MException();
  }
};

TEST_F(Utilities, EveryNamedValueHasItsText) {
  struct Row {
    std::function<MBasicString(int)> convert;
    int value;
    const char* text;
  };
  const auto protocol = [](int v) { return MUtilities::MCommProtocolToString(static_cast<MCommProtocol>(v)); };
  const auto type = [](int v) { return MUtilities::MDataTypeToString(static_cast<MDataType>(v)); };
  const Row rows[] = {
      {protocol, 1, "M_QV"},
      {protocol, 2, "M_QVCM"},
      {protocol, 3, "M_QVCMQ"},
      {MUtilities::DeliveryModeToString, 1, "DELIVERY_RELIABLE"},
      {MUtilities::DeliveryModeToString, 2, "DELIVERY_PERSIST"},
      {MUtilities::DeliveryModeToString, 3, "DELIVERY_DIST_Q"},
      {MUtilities::JmsDeliveryModeToString, 1, "JMS RELIABLE"},
      {MUtilities::JmsDeliveryModeToString, 2, "JMS PERSIST"},
      {type, 0, "M_BADDATA"},
      {type, 1, "M_TREE"},
      {type, 3, "M_DATETIME"},
      {type, 7, "M_OPAQUE"},
      {type, 8, "M_STRING"},
      {type, 9, "M_BOOLEAN"},
      {type, 18, "M_INT"},
      {type, 19, "M_UINT"},
      {type, 24, "M_REAL"},
  };
  for (const Row& row : rows) EXPECT_STREQ(row.text, row.convert(row.value).c_str()) << row.text;
}

TEST_F(Utilities, ValuesWithoutANameAreRefused) {
  const std::function<void()> calls[] = {
      [] { MUtilities::MCommProtocolToString(static_cast<MCommProtocol>(0)); },
      [] { MUtilities::MCommProtocolToString(static_cast<MCommProtocol>(4)); },
      [] { MUtilities::DeliveryModeToString(0); },
      [] { MUtilities::DeliveryModeToString(22); },
      [] { MUtilities::JmsDeliveryModeToString(3); },
      [] { MUtilities::JmsDeliveryModeToString(22); },  // the extended reliable mode
      [] { MUtilities::MDataTypeToString(static_cast<MDataType>(2)); },
      [] { MUtilities::MDataTypeToString(static_cast<MDataType>(-1)); },
  };
  for (const auto& call : calls) {
    const MException e = raised(call);
    EXPECT_STREQ("YXSDKC-0125", e.getErrorCode().c_str());
    EXPECT_STREQ("The parameter value supplied is invalid:", e.getDescription(0).c_str());
    EXPECT_STREQ("S/MUtilities", e.getFileName().c_str());
  }
}

TEST_F(Utilities, SerializeDataWritesStructuredValuesOnly) {
  MClassRegistry registry(nullptr);
  registry.addModeledClass("/t/Empty", "");
  registry.sync();
  structured_test::TextSerializer writer;
  registry.setDefaultDataQvSerializer(&writer);
  registry.setDefaultDataXmlSerializer(&writer);

  MInstance record(&registry, "/t/Empty");
  MTree tree(M_QV_MESSAGE_FORMAT);
  EXPECT_TRUE(MUtilities::serializeData(tree, &record, M_XMLQV_MESSAGE_FORMAT));
  EXPECT_EQ(M_XMLQV_MESSAGE_FORMAT, tree.getMessageFormat());
  EXPECT_EQ("/t/Empty", structured_test::fieldText(tree, "class"));

  MSequence seq(&registry, "sequence[i4]");
  seq.append(MInteger(3));
  MTree seqTree(M_YXQV_MESSAGE_FORMAT);
  EXPECT_TRUE(MUtilities::serializeData(seqTree, &seq, M_QV_MESSAGE_FORMAT));
  EXPECT_EQ(M_QV_MESSAGE_FORMAT, seqTree.getMessageFormat());
  EXPECT_EQ("{3I4}", structured_test::fieldText(seqTree, "sequence"));

  MInteger scalar(5);
  for (const MData* value : {static_cast<const MData*>(&scalar), static_cast<const MData*>(nullptr)}) {
    MTree untouched(M_QV_MESSAGE_FORMAT);
    const MException e = raised([&] { MUtilities::serializeData(untouched, value, M_YXQV_MESSAGE_FORMAT); });
    EXPECT_STREQ("YXSDKC-0101", e.getErrorCode().c_str());
    EXPECT_STREQ(
        "This usage of the operation is not supported with this version:  Unable to serialize the MData passed in.",
        e.getDescription(0).c_str());
    EXPECT_EQ(M_QV_MESSAGE_FORMAT, untouched.getMessageFormat());
  }
}

}  // namespace
