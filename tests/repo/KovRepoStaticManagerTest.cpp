/*
 * Checks the library's shared static objects at both ends of their life: present once the library
 * is loaded, and gone after the manager's destructor has run, while strings, names and values can
 * still be made and used. The second check runs in a child process, so the release does not touch
 * the other tests.
 */
#include "KovUtil/NvkQvSessionCommand.h"
#include "repo/Data.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoStaticManager.h"
#include "repo/MGlobalName.h"
#include "repo/MRepoNodeCache.h"
#include "repo/Node.h"
#include "repo/SparseNodeCache.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

TEST(KovRepoStaticManagerTest, EverythingIsSetUpWhenTheLibraryIsLoaded) {
  StaticManager.dummy();
  ASSERT_NE(nullptr, MAssociativeListClassDescription::getDefault());
  // Both pointers must name the same object, not merely equal descriptions.
  EXPECT_EQ(MAssociativeListClassDescription::getDefault(), Data::pPCD);
  ASSERT_NE(nullptr, MGlobalNameClassDescription::getDefault());
  EXPECT_EQ(MGlobalNameClassDescription::getDefault(), MGlobalName::pPCD);
  EXPECT_NE(MGlobalName::pPCD, Data::pPCD);  // two descriptions, one name text
  for (KovRepoBaseClassDescription* d : {KovRepoData::pPcd, KovRepoStringData::pPcd, KovRepoInteger::pPcd,
                                         KovRepoBinary::pPcd, KovRepoNull::pPcd}) {
    EXPECT_NE(nullptr, d);
  }
  EXPECT_NE(nullptr, Node::unAuthNode);
  // The node caches' constants.
  EXPECT_EQ(1024, MRepoNodeCache::ARRAY_INC);
  // Asserted rather than expected, because the next line dereferences it.
  ASSERT_NE(nullptr, MRepoNodeCache::zeroVal);
  EXPECT_EQ(0, MRepoNodeCache::zeroVal->getAsInt());
  ASSERT_NE(nullptr, MRepoNodeCache::rootString);
  EXPECT_EQ(MBasicString("/"), MRepoNodeCache::rootString->getPath());
  ASSERT_NE(nullptr, MRepoNodeCache::emptyString);
  EXPECT_TRUE(MRepoNodeCache::emptyString->isPathEmpty());
  ASSERT_NE(nullptr, SparseNodeCache::zeroVal);
  ASSERT_NE(nullptr, SparseNodeCache::emptyString);
  // The bus command registry is up: a new command is valid.
  NvkQvSessionCommand command;
  EXPECT_TRUE(NvkQvSessionCommand::commandValid(&command));
}

// Whatever outlives the release at unload (static objects of other units destroyed
// later) may still make, copy and destroy repository strings, names and values.
TEST(KovRepoStaticManagerTest, TheModelStaysSafeToUseAfterItsRelease) {
  // The child reports through its exit code, 0 when every condition held. "before" is made ahead
  // of the release and copied after it, which covers names that span it; names made later have no
  // class description. The path "/xy/xyz/wxyz/longer" has depth 4, and the key "ab.cd" nests cd
  // inside ab. _exit skips static destructors, so the manager is not destroyed a second time.
  EXPECT_EXIT(
      {
        MGlobalName before(MBasicString("kovcr://inst/ab/cde/fghij"));
        StaticManager.~KovRepoStaticManager();
        bool ok = MAssociativeListClassDescription::getDefault() == nullptr && MGlobalName::pPCD == nullptr;
        {
          MGlobalName after(MBasicString("/xy/xyz/wxyz/longer"));
          MGlobalName copy(before);
          ok = ok && copy == before && after.depth() == 4 && after.getClassDescription() == nullptr;
          KovRepoAssoc list;
          list.put(MBasicString("ab.cd"), MBasicString("v"));
          ok = ok && list.toString() == "{ ab={ cd=v } }";
          Data data;
          data.append(MBasicString("abc"), KovRepoInteger(1));
          ok = ok && data.getValue(MBasicString("abc")) != nullptr;
          ok = ok && KovRepoString::batchLock() && KovRepoString::batchUnlock();
        }
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
