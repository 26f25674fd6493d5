// serializeData with unions and associative lists: each writes itself into the tree in
// the format asked for, through its registry's writer.
#include "KovUtil/MUtilities.h"

#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"
#include "data/MAssocList.h"
#include "data/MInteger.h"
#include "data/MUnion.h"
#include "data/StashFormSupport.h"
#include "message/MTree.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MUnionDescription.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks that a union and an associative list reach the registry's writer through serializeData.
// StashSerializer clones each value into the process-wide stash, and the test compares those
// clones with the originals. SetUp loads the error messages and gives the registry its writers;
// TearDown drops the registry and empties the stash.
class UtilitiesUnionAssoc : public ::testing::Test {
 protected:
  void SetUp() override {
    MMessageBundle::initialize();
    MLanguageAbstraction::initializeErrorMessages();
    m_pRegistry.reset(new MClassRegistry(nullptr));
    // This local dies when SetUp returns; clones of it carry the same m_counts pointer, so their
    // writes are still counted here.
    stash_form::StashSerializer writer(&m_counts);
    m_pRegistry->setDefaultDataQvSerializer(&writer);
    m_pRegistry->setDefaultDataXmlSerializer(&writer);
  }
  void TearDown() override {
    m_pRegistry.reset();
    // The stash outlives the fixture, so values left in it would shift the indexes a later test
    // expects.
    stash_form::stash().clear();
    MMessageBundle::destroy();
  }
  stash_form::Counts m_counts;
  std::unique_ptr<MClassRegistry> m_pRegistry;
};

TEST_F(UtilitiesUnionAssoc, UnionsAndListsWriteThemselves) {
  MUnionDescription* choice = m_pRegistry->addUnion("/t/Choice");
  m_pRegistry->addUnionMember(choice, "num", "i4");
  MInteger four(4);
  MUnion un(m_pRegistry.get(), "Choice", "num", &four);
  MAssocList list(m_pRegistry.get());
  list.append("a", four);

  MTree unionTree(M_QV_MESSAGE_FORMAT);
  EXPECT_TRUE(MUtilities::serializeData(unionTree, &un, M_XMLQV_MESSAGE_FORMAT));
  EXPECT_EQ(M_XMLQV_MESSAGE_FORMAT, unionTree.getMessageFormat());
  MTree listTree(M_XMLQV_MESSAGE_FORMAT);
  EXPECT_TRUE(MUtilities::serializeData(listTree, &list, M_YXQV_MESSAGE_FORMAT));
  EXPECT_EQ(M_YXQV_MESSAGE_FORMAT, listTree.getMessageFormat());

  // Values are stashed in call order: the union at 0, the list at 1.
  ASSERT_EQ(2u, stash_form::stash().size());
  EXPECT_TRUE(stash_form::stash()[0]->isEqual(&un));
  EXPECT_TRUE(stash_form::stash()[1]->isEqual(&list));
  // Each write overwrites lastRegistry, so this checks the list's write, the later of the two.
  EXPECT_EQ(m_pRegistry.get(), m_counts.lastRegistry);
}

}  // namespace
