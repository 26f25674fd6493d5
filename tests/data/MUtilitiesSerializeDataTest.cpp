// Writing structured values into a tree through MUtilities::serializeData (the catalogue
// comes from the data tests' environment).
#include "KovUtil/MUtilities.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MSequence.h"
#include "data/ScalarTestSupport.h"
#include "data/StructuredTestSupport.h"
#include "message/MTree.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"

#include <gtest/gtest.h>

namespace {

// Runs MUtilities::serializeData on a record, a sequence, a scalar and a null pointer. The first
// two reach writeInstance and writeSequence of the TextSerializer set as the registry's default,
// and fieldText reads back what those appended. The other two must raise an MException, which
// scalar_test::raised catches and returns for inspection.
TEST(Utilities, SerializeDataWritesStructuredValuesOnly) {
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

  // The tree starts as YXQV and QV is asked for, so the format check passes only if the call
  // changes it.
  MSequence seq(&registry, "sequence[i4]");
  seq.append(MInteger(3));
  MTree seqTree(M_YXQV_MESSAGE_FORMAT);
  EXPECT_TRUE(MUtilities::serializeData(seqTree, &seq, M_QV_MESSAGE_FORMAT));
  EXPECT_EQ(M_QV_MESSAGE_FORMAT, seqTree.getMessageFormat());
  EXPECT_EQ("{3I4}", structured_test::fieldText(seqTree, "sequence"));

  MInteger scalar(5);
  // The casts give both elements one type; without them the braced list has no deducible element
  // type.
  for (const MData* value : {static_cast<const MData*>(&scalar), static_cast<const MData*>(nullptr)}) {
    MTree untouched(M_QV_MESSAGE_FORMAT);
    const MException e = scalar_test::raised([&] { MUtilities::serializeData(untouched, value, M_YXQV_MESSAGE_FORMAT); });
    EXPECT_STREQ("YXSDKC-0101", e.getErrorCode().c_str());
    EXPECT_STREQ(
        "This usage of the operation is not supported with this version:  Unable to serialize the MData passed in.",
        e.getDescription(0).c_str());
    // YXQV was asked for, so finding QV here shows that the refused call left the format alone.
    EXPECT_EQ(M_QV_MESSAGE_FORMAT, untouched.getMessageFormat());
  }
}

}  // namespace
