/*
 * Checks the conversion between stored data, where a reference to a node is an integer id, and the
 * associative form, where it is a global name. dataToAssoc turns ids into paths through the cached
 * tree, and assocToData resolves names back to ids, so both depend on the records the fixture
 * adds. The tests also cover variables in texts, references to other instances held as prefixed
 * text, and the names that storing refuses.
 */
#include "repo/KovRepoAssoc.h"
#include "repo/MExtendedClient.h"
#include "repo/MRepoNodeCache.h"

#include "CacheFixtures.h"
#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

MGlobalName name(const char* text) { return MGlobalName(MBasicString(text)); }

class DataTestCache : public ::testing::Test {
 protected:
  void SetUp() override {
    cache.add(rec(-1, "dir", 0));
    cache.add(rec(4, "target", -1));
    cache.setGlobalVarVal(GlobalVar("V", "value", "", 1));
    cache.setGlobalVarVal(GlobalVar("HOST", "remote", "", 1));
    // Names carrying this instance are taken as local when stored; a name with another instance is
    // refused even if its path exists here.
    cache.setOwnerInstance("home");
  }
  MRepoNodeCache cache;
};

}  // namespace

TEST_F(DataTestCache, StoredDataRoundTripsThroughTheAssociativeForm) {
  Data stored;
  stored.append("ref", KovRepoInteger(4));
  stored.append("root", KovRepoInteger(0));
  stored.append("text", KovRepoStringData("plain %%V%%"));
  stored.append("bytes", KovRepoBinary("\x01\x02", 2));
  stored.append("none", KovRepoNull());
  Data inner;
  inner.append("deep", KovRepoInteger(-1));
  stored.append("nested", inner);

  // Flag 0 keeps %%V%% as written. With substitution the text would become "value" and the trip
  // back could not restore the original.
  std::unique_ptr<KovRepoAssoc> list(cache.dataToAssoc(stored, 0, "home"));
  EXPECT_EQ(str(list->get(MBasicString("ref"))->name->toString(false)), "kovcr://home/dir/target");
  EXPECT_EQ(str(list->get(MBasicString("root"))->name->getPath()), "/");
  EXPECT_EQ(str(*list->get(MBasicString("text"))->text), "plain %%V%%");
  // Null becomes a name with an empty path, while id 0 becomes "/". The two must stay distinct, or
  // a null would come back as a reference to the root.
  EXPECT_TRUE(list->get(MBasicString("none"))->name->isPathEmpty());
  EXPECT_EQ(str(list->get(MBasicString("nested.deep"))->name->getPath()), "/dir");

  std::unique_ptr<Data> back(cache.assocToData(*list));
  ASSERT_EQ(back->getNumValues(), stored.getNumValues());
  for (int i = 0; i < stored.getNumValues(); ++i) {
    EXPECT_STREQ(back->getNthValue(i)->getName(), stored.getNthValue(i)->getName());
    EXPECT_EQ(str(back->getNthValue(i)->getData()->toString()), str(stored.getNthValue(i)->getData()->toString()))
        << stored.getNthValue(i)->getName();
  }
  // Equal text does not prove equal types, so the casts confirm that the nested reference is an
  // integer again and the null a real null.
  EXPECT_EQ(KovRepoInteger::downCast(back->getValue(MBasicString("nested.deep"))->getData())->getAsInt(), -1);
  EXPECT_NE(KovRepoNull::downCast(back->getValue(MBasicString("none"))->getData()), nullptr);
}

TEST_F(DataTestCache, SubstitutionOnlyForFlagOneAndDanglingReferencesDrop) {
  Data stored;
  stored.append("text", KovRepoStringData("%%V%%"));
  stored.append("gone", KovRepoInteger(77));
  for (unsigned char flag : {0, 1, 2}) {
    std::unique_ptr<KovRepoAssoc> list(cache.dataToAssoc(stored, flag, ""));
    EXPECT_EQ(str(*list->get(MBasicString("text"))->text), flag == 1 ? "value" : "%%V%%");
    // No record has id 77, so the entry is left out of the list altogether instead of appearing as
    // an empty name.
    EXPECT_EQ(list->get(MBasicString("gone")), nullptr);
  }
  // A dangling reference and a missing key both give null, so the caller cannot tell them apart by
  // the result.
  EXPECT_EQ(cache.getDataValue(stored, "gone", "", 0), nullptr);
  EXPECT_EQ(cache.getDataValue(stored, "missing", "", 0), nullptr);
  std::unique_ptr<KovRepoAssocValue> text(cache.getDataValue(stored, "text", "", 1));
  EXPECT_EQ(str(*text->text), "value");
}

TEST_F(DataTestCache, RemoteReferenceTextsBecomeNamesInTheirInstance) {
  const std::string prefix = str(MExtendedClient::REMOTE_REF_SLASH_PREFIX);
  Data stored;
  // After the prefix, the part up to the first slash is the instance, with percent escapes
  // decoded: other%2Dside becomes other-side, and /x/y is the path.
  stored.append("far", KovRepoStringData((prefix + "other%2Dside/x/y").c_str()));
  // Decoding has to come before substitution: %25%25HOST%25%25 first becomes %%HOST%%, which flag
  // 1 then replaces with "remote".
  stored.append("sub", KovRepoStringData((prefix + "%25%25HOST%25%25/z").c_str()));
  stored.append("noslash", KovRepoStringData((prefix + "justtext").c_str()));
  std::unique_ptr<KovRepoAssoc> list(cache.dataToAssoc(stored, 1, "home"));
  const KovRepoAssocValue* far = list->get(MBasicString("far"));
  ASSERT_EQ(far->type, KovRepoAssocValue::NAME);
  EXPECT_EQ(str(far->name->getInstance()), "other-side");
  EXPECT_EQ(str(far->name->getPath()), "/x/y");
  EXPECT_EQ(str(list->get(MBasicString("sub"))->name->getInstance()), "remote");
  // Without a slash there is no path to split off, so the value stays text, prefix included.
  EXPECT_EQ(str(*list->get(MBasicString("noslash"))->text), prefix + "justtext");
}

TEST_F(DataTestCache, StoringRefusesUnknownEmptyAndForeignNames) {
  KovRepoAssoc list;
  list.append(MBasicString("r"), name("/nowhere"));
  // The delete frees the result should the call return one, so a failed expectation does not also
  // leak.
  EXPECT_EQ(repoFailure([&] { delete cache.assocToData(list); }),
            "NodeRefNotFoundException: invalid reference to nonexistent node kovcr:/nowhere");
  KovRepoAssoc foreign;
  // The path /dir/target is cached here, so this refusal rests on the instance alone.
  foreign.append(MBasicString("r"), name("kovcr://other/dir/target"));
  EXPECT_EQ(repoFailure([&] { delete cache.assocToData(foreign); }),
            "NotAllowedOnRemoteRefException: This operation can not be performed on the node existing in the "
            "different instance.");
  KovRepoAssoc own;
  own.append(MBasicString("r"), name("kovcr://home/dir/target"));
  // The root has no entry in the lookup by name, so "/" needs telling apart from an unknown path
  // such as /nowhere: it is stored as 0, not refused.
  own.append(MBasicString("root"), name("/"));
  std::unique_ptr<Data> stored(cache.assocToData(own));
  EXPECT_EQ(KovRepoInteger::downCast(stored->getValue(MBasicString("r"))->getData())->getAsInt(), 4);
  EXPECT_EQ(KovRepoInteger::downCast(stored->getValue(MBasicString("root"))->getData())->getAsInt(), 0);

  // An empty name replaces the stored id 4 with a null, the reverse of how dataToAssoc presents
  // nulls.
  cache.setDataValue(*stored, "r", KovRepoAssocValue(MGlobalName()));
  EXPECT_NE(KovRepoNull::downCast(stored->getValue(MBasicString("r"))->getData()), nullptr);
  EXPECT_EQ(repoFailure([&] { cache.setDataValue(*stored, "r", KovRepoAssocValue(name("kovcr://x/dir"))); }),
            "NotAllowedOnRemoteRefException: This operation can not be performed on the node existing in the "
            "different instance.");
  KovRepoAssoc nested;
  nested.append(MBasicString("t"), MBasicString("v"));
  // The key n does not exist yet, so setting it adds it; the list becomes nested data, reached by
  // the dotted name n.t.
  cache.setDataValue(*stored, "n", KovRepoAssocValue(nested));
  EXPECT_EQ(str(stored->getValue(MBasicString("n.t"))->getData()->toString()), "v");
}
