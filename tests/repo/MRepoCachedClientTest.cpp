// The cached client's reading side, variables, settings and data walk over the
// in-memory server.
#include "ClientFixtures.h"
#include "FactoryFixtures.h"
#include "RepoTestUtil.h"
#include "repo/KovRepoData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A server whose instance holds /d (a directory), /d/o (an object with a text value)
// and /d/e/x, committed by a writer that has gone.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = new TestServer("inst");
    MemoryClient writer(server, true);
    writer.setUser(gn("/writer"));
    writer.createObject(gn("/d/o"), ptr(textData("k", "v")));
    // The text names the variable V between %% marks; it is stored as written and becomes value
    // only when a read asks for substitution.
    writer.createObject(gn("/d/e/x"), ptr(textData("k", "%%V%%")));
    writer.setGlobalVar("V", "value");
    writer.commit();
  }
  void TearDown() override { delete server; }

  TestServer* server = nullptr;
};

TEST_F(ClientTest, UserIsSetOnceAndTheRootIsStoredAsSlash) {
  MemoryClient client(server, true);
  EXPECT_EQ("OperationFailedException: Invalid user name", repoFailure([&] { client.setUser(gn("")); }));
  // The slash counts: 1 + 2048 = 2049 characters are refused here, while 1 + 2047 = 2048 are
  // accepted at the end.
  EXPECT_EQ("OperationFailedException: User name exceeds maximum length of 2048 characters",
            repoFailure([&] { client.setUser(gn(("/" + std::string(2048, 'u')).c_str())); }));
  // The two refusals above left the client without a user, so a first setUser is still allowed;
  // from then on the name is fixed.
  client.setUser(gn("/"));
  EXPECT_EQ("slash", str(client.getUserId()));
  EXPECT_EQ("slash", str(client.getUser().getPath()));
  EXPECT_EQ("slash", str(server->getInstanceOwner()));
  EXPECT_EQ("OperationFailedException: Client already has user name slash",
            repoFailure([&] { client.setUser(gn("/other")); }));

  MemoryClient longest(server, true);
  EXPECT_EQ("none", repoFailure([&] { longest.setUser(gn(("/" + std::string(2047, 'u')).c_str())); }));
}

TEST_F(ClientTest, GetNodeChecksTheNameBeforeItLoadsAnything) {
  MemoryClient client(server, true);
  // The count is compared after the refusals, since a bad request must not cost a skeleton fetch;
  // the first valid request then loads it once.
  const int skeletons = server->calls("fetchSkeleton");
  struct Case {
    const char* name;
    unsigned char lock;
    const char* failure;
  };
  const Case cases[] = {
      {"", 0, "OperationFailedException: Empty Node Name"},
      {"rel/x", 0, "OperationFailedException: Invalid node name rel/x"},
      {"/", 1, "NotAllowedException: you cannot lock the root"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure, repoFailure([&] { client.getNode(gn(c.name), 0, 0, 0, c.lock); })) << c.name;
  }
  EXPECT_EQ(skeletons, server->calls("fetchSkeleton"));

  KovRepoNode* root = client.getNode(gn("/"), 0, 0, 0, 0);
  ASSERT_NE(nullptr, root);
  EXPECT_TRUE(root->isDir());
  EXPECT_EQ(skeletons + 1, server->calls("fetchSkeleton"));
  // The record behind / is not the one getTop() returns, so code that walks the cache must not
  // treat the two as the same node.
  EXPECT_NE(client.nodeCache().getTop(), static_cast<Node*>(MRepoNodeImpl::recordOf(root)));
  EXPECT_EQ("NodeNotFoundException: node does not exist", repoFailure([&] { client.getNode(gn("/nope"), 0, 0, 0, 0); }));
  // Another instance is reached the way this client reaches its own: over the bus here,
  // which a library without bus clients cannot do; a lock there is refused before
  // anything is opened.
  WithoutBusClients withdrawn;
  EXPECT_EQ("RepoException: repository servers on the bus cannot be reached: this library has no repository "
            "client over the bus",
            repoFailure([&] { client.getNode(gn("kovcr://other/d"), 0, 0, 0, 0); }));
  EXPECT_EQ("NotAllowedOnRemoteRefException: This operation can not be performed on the node existing in the "
            "different instance.",
            repoFailure([&] { client.getNode(gn("kovcr://other/d"), 0, 0, 0, 1); }));
}

TEST_F(ClientTest, DataIsFetchedOnceAndOnlyWhatIsMissing) {
  MemoryClient client(server, true);
  KovRepoNode* node = client.getNode(gn("/d/o"), 0, 0, 0, 0);
  ASSERT_NE(nullptr, node);
  EXPECT_FALSE(MRepoNodeImpl::recordOf(node)->isDataLoaded());
  EXPECT_EQ(0, server->calls("fetchNodes"));

  // The first flag asks for data and the second for the subtree, so /d/o gets its data along with
  // /d. The whole subtree costs one call of each kind, not one per node.
  client.getNode(gn("/d"), 1, 1, 0, 0);
  EXPECT_EQ(1, server->calls("fetchRefIds"));
  EXPECT_EQ(1, server->calls("fetchNodes"));
  EXPECT_TRUE(MRepoNodeImpl::recordOf(node)->isDataLoaded());
  // The same request again finds everything cached.
  client.getNode(gn("/d"), 1, 1, 0, 0);
  EXPECT_EQ(1, server->calls("fetchRefIds"));

  std::unique_ptr<KovRepoAssoc> data(static_cast<KovRepoObjectNode*>(node)->getData());
  ASSERT_TRUE(data);
  EXPECT_EQ("v", str(*data->get(MBasicString("k"))->text));
}

TEST_F(ClientTest, ObjectDataRefusesDirectoriesAndMissingNodes) {
  MemoryClient client(server, true);
  EXPECT_EQ("OperationFailedException: Invalid name x", repoFailure([&] { client.getObjectData(gn("x"), 0, nullptr); }));
  EXPECT_EQ("OperationFailedException: Operation invalid on directory",
            repoFailure([&] { client.getObjectData(gn("/d"), 0, nullptr); }));
  EXPECT_EQ("NodeNotFoundException: node does not exist",
            repoFailure([&] { client.getObjectData(gn("/d/none"), 0, nullptr); }));
  KovRepoObjectNode* object = client.getObjectData(gn("/d/o"), 0, nullptr);
  ASSERT_NE(nullptr, object);
  EXPECT_TRUE(MRepoNodeImpl::recordOf(object)->isDataLoaded());
}

TEST_F(ClientTest, CommitNumberAndClientReset) {
  MemoryClient fresh(server, true);
  EXPECT_EQ(0, fresh.getCommitNumber());  // one commit so far: number 0

  // A reset answer from the back-end resets the client before it reaches the caller.
  MemoryClient client(server, true);
  client.setUser(gn("/u"));
  // The first change makes the client fetch an id; the reset takes away both that id and the
  // pending /mine.
  client.createDirectory(gn("/mine"));
  EXPECT_TRUE(client.holdsClientId());
  server->resetOnFetch = true;
  EXPECT_EQ("ClientResetException: reset on fetch", repoFailure([&] { client.getNode(gn("/d/o"), 1, 0, 0, 0); }));
  server->resetOnFetch = false;
  EXPECT_FALSE(client.holdsClientId());
  EXPECT_EQ(nullptr, client.nodeCache().get(gn("/mine")));
}

TEST_F(ClientTest, DestroyingTheClientDropsItsIdBeforeTheBackEnd) {
  std::vector<std::string> journal;
  TestServer* own = new TestServer("own", &journal);
  {
    // Without the second argument the client owns the server and deletes it, so the test must not.
    // The id has to be dropped first, as that call needs a live server.
    MemoryClient client(own);
    client.setUser(gn("/u"));
    client.createDirectory(gn("/a"));
  }
  EXPECT_EQ((std::vector<std::string>{"drop /u", "delete server"}), journal);
}

// ---- variables ----------------------------------------------------------------------------------

TEST_F(ClientTest, GlobalVariablesComeWithTheSkeletonAndChangesLockOnce) {
  // The first read of a variable loads the skeleton, whichever read it is.
  {
    MemoryClient fresh(server, true);
    EXPECT_EQ("value", str(fresh.getGlobalVar("V")));
    MemoryClient other(server, true);
    // Two clients that loaded separately report the same time, so it comes from the server and not
    // from the moment of reading.
    EXPECT_EQ(fresh.getGlobalVarModTime("V"), other.getGlobalVarModTime("V"));
    EXPECT_NE(0, other.getGlobalVarModTime("V"));
  }
  MemoryClient client(server, true);
  std::unique_ptr<MList<MBasicString>> names(client.getAllGlobalVars());
  ASSERT_EQ(1u, names->size());
  EXPECT_EQ("value", str(client.getGlobalVar("V")));
  // The first 25 characters are the exception's type name; the rest of the message is left open.
  EXPECT_EQ("VariableNotFoundException", repoFailure([&] { client.getGlobalVarModTime(""); }).substr(0, 25));
  EXPECT_EQ("NotAllowedException: May not have white space in variable names",
            repoFailure([&] { client.getGlobalVar("a b"); }));

  client.setUser(gn("/u"));
  const int locks = server->calls("lockGlobalVar");
  client.setGlobalVar("W", "1");
  // The second change to W finds it locked by this client already, so the server is asked for the
  // lock once.
  client.setGlobalVar("W", "2");
  EXPECT_EQ(locks + 1, server->calls("lockGlobalVar"));
  EXPECT_EQ("2", str(client.getGlobalVar("W")));
  client.removeGlobalVar("W");
  EXPECT_EQ("VariableNotFoundException", repoFailure([&] { client.getGlobalVar("W"); }).substr(0, 25));
  names.reset(client.getAllGlobalVars());
  EXPECT_EQ(1u, names->size());

  // Another client holds V now.
  MemoryClient other(server, true);
  other.setUser(gn("/o"));
  // The uncommitted change gives the other client the lock on V. Reading V must still work for a
  // client that does not hold it.
  other.setGlobalVar("V", "mine");
  client.getNode(gn("/"), 0, 0, 0, 0);
  EXPECT_EQ("none", repoFailure([&] { client.getGlobalVar("V"); }));
}

TEST_F(ClientTest, RollbackRestoresTheCommittedVariables) {
  MemoryClient client(server, true);
  client.setUser(gn("/u"));
  client.setGlobalVar("V", "changed");
  client.setGlobalVar("NEW", "x");
  EXPECT_EQ("changed", str(client.getGlobalVar("V")));
  // V goes back to its committed value and NEW disappears, as it had none. The substitution below
  // must use the restored value as well, not the rolled-back one.
  client.rollback();
  EXPECT_EQ("value", str(client.getGlobalVar("V")));
  EXPECT_EQ("VariableNotFoundException", repoFailure([&] { client.getGlobalVar("NEW"); }).substr(0, 25));
  std::unique_ptr<KovRepoAssoc> data(static_cast<KovRepoObjectNode*>(client.getNode(gn("/d/e/x"), 1, 0, 0, 0))->getData(1));
  EXPECT_EQ("value", str(*data->get(MBasicString("k"))->text));
}

TEST_F(ClientTest, ClientVariablesAreTheClientsOwn) {
  MemoryClient client(server, true);
  EXPECT_EQ("NotAllowedException: May not have white space in variable names",
            repoFailure([&] { client.setClientVar("a b", "x"); }));
  // V exists as a global variable too. The client's own value wins during substitution, so the
  // text reads client and not value.
  client.setClientVar("V", "client");
  EXPECT_EQ("client", str(client.getClientVar("V")));
  std::unique_ptr<KovRepoAssoc> data(static_cast<KovRepoObjectNode*>(client.getNode(gn("/d/e/x"), 1, 0, 0, 0))->getData(1));
  EXPECT_EQ("client", str(*data->get(MBasicString("k"))->text));
  client.setUser(gn("/u"));
  // Gives the rollback a pending change to undo; client variables are not part of the transaction
  // and survive it.
  client.createDirectory(gn("/z"));
  client.rollback();
  EXPECT_EQ("client", str(client.getClientVar("V")));
  client.removeClientVar("V");
  // The global V still exists, yet getClientVar does not fall back to it.
  EXPECT_EQ("VariableNotFoundException", repoFailure([&] { client.getClientVar("V"); }).substr(0, 25));
}

TEST_F(ClientTest, ServersOfTheOldLineRefuseVariableChanges) {
  MemoryClient client(server, true);
  // After setLocal(0) the test server is treated as a 3.x one, where global variables cannot be
  // changed. The removal is refused on that ground, not because A does not exist.
  client.setLocal(0);
  client.setUser(gn("/u"));
  EXPECT_EQ("NotAllowedException: Not allowed to set global var when the server is a 3.x server",
            repoFailure([&] { client.setGlobalVar("A", "1"); }));
  EXPECT_EQ("NotAllowedException: Not allowed to remove global var when the server is a 3.x server",
            repoFailure([&] { client.removeGlobalVar("A"); }));
}

// ---- access ------------------------------------------------------------------------------------------

TEST_F(ClientTest, ReadWriteTakesTheInstanceLockAndRestoresTheUserWhenRefused) {
  MemoryClient client(server, true);
  // Even with access type 5 a client without a user is read-only; with type 2 it stays so after
  // the user is set.
  client.setAccessType(5);
  EXPECT_TRUE(client.isReadOnly());  // no user yet
  client.setAccessType(2);
  client.setUser(gn("/reader"));
  EXPECT_TRUE(client.isReadOnly());
  EXPECT_EQ("NotAllowedException: Read Only client can not modify repository",
            repoFailure([&] { client.createDirectory(gn("/a")); }));
  EXPECT_EQ("RepoException: You are not allowed to change user name",
            repoFailure([&] { client.setReadWrite("/other", 3); }));
  EXPECT_EQ("RepoException: You are not alloed to user usage hint CLINET_USAGE_READ_ONLY in this method",
            repoFailure([&] { client.setReadWrite("/reader", 2); }));

  server->refuseInstanceLock = true;
  MemoryClient other(server, true);
  other.setAccessType(2);
  // When the lock is refused, both the name and the user id must be empty again; as a user can be
  // set only once, a leftover name would bar the client from trying another.
  EXPECT_NE("none", repoFailure([&] { other.setReadWrite("/writer2", 4); }));
  EXPECT_TRUE(other.getUser().getPath().empty());
  EXPECT_TRUE(other.getUserId().empty());
  server->refuseInstanceLock = false;

  // A user already set is given as an empty text.
  const size_t before = server->lockModes.size();
  client.setReadWrite("", 4);
  EXPECT_FALSE(client.isReadOnly());
  ASSERT_LT(before, server->lockModes.size());
  EXPECT_EQ(2, server->lockModes[before]);
  // Going read-write fetches the client id at once, without waiting for the first change.
  EXPECT_TRUE(client.holdsClientId());
  EXPECT_EQ("none", repoFailure([&] { client.createDirectory(gn("/a")); }));
}

TEST_F(ClientTest, SettingsWithoutABackEnd) {
  // With no server behind it the client throws where it needs one, while trylock gives false,
  // getPassword gives null and a null node counts as removed. getClientId complains about the
  // missing user, not the missing server.
  MRepoCachedClient bare;
  EXPECT_EQ("OperationFailedException: No associated Server", repoFailure([&] { bare.getOperationTimeout(); }));
  EXPECT_EQ("OperationFailedException: No associated Server",
            repoFailure([&] { bare.getNumberOfOperationRetries(); }));
  EXPECT_FALSE(bare.trylock());
  EXPECT_EQ(nullptr, bare.getPassword());
  EXPECT_TRUE(bare.removeNodeFromCache(nullptr));
  EXPECT_EQ("OperationFailedException: Client requires a user name to modify the repository.",
            repoFailure([&] { bare.getClientId(); }));
  // The pointer goes through the CommitListener base and back; the cast has to restore the address
  // of the whole object, which may differ from that of the base part.
  EXPECT_EQ(&bare, MRepoCachedClient::downCast(static_cast<CommitListener*>(&bare)));
}

// ---- conversion and the data walk -----------------------------------------------------------------

class Recorder : public KovRepoDataFactory {
 public:
  void startObject() override { calls.push_back("startObject"); }
  void startList(const MBasicString& name, int count) override {
    calls.push_back("startList " + str(name) + " " + std::to_string(count));
  }
  void endList() override { calls.push_back("endList"); }
  void setString(const MBasicString& a, const MBasicString& t) override {
    calls.push_back("setString " + str(a) + "=" + str(t));
  }
  void setBinary(const MBasicString& a, const char*, int length) override {
    calls.push_back("setBinary " + str(a) + " " + std::to_string(length));
  }
  void setReference(const MBasicString& a, const MGlobalName& n) override {
    calls.push_back("setReference " + str(a) + "=" + str(n.getInstance()) + ":" + str(n.getPath()));
  }
  void endObject() override { calls.push_back("endObject"); }
  std::vector<std::string> calls;
};

TEST_F(ClientTest, TheDataWalkNamesReferencesAndSubstitutesOnlyWhenAskedExactly) {
  MemoryClient client(server, true);
  client.setUser(gn("/u"));
  KovRepoAssoc list;
  list.append(MBasicString("ref"), gn("/d/o"));
  list.append(MBasicString("root"), gn("/"));
  list.append(MBasicString("none"), gn(""));
  list.append(MBasicString("text"), MBasicString("%%V%%"));
  KovRepoAssoc nested;
  nested.append(MBasicString("bytes"), const_cast<char*>("abc"), 3);
  list.append(MBasicString("inner"), nested);
  client.createObject(gn("/w"), ptr(list));
  // Stored forms of references into other instances.
  Node* record = client.nodeCache().get(gn("/w"));
  // Written straight into the record, past the normal conversion. The escape %20 comes back as a
  // space, giving the instance my inst and the path /a/b. The second value has no slash after inst
  // and thus no path, so the walk delivers it as plain text.
  record->data->append("far", KovRepoStringData(MExtendedClient::REMOTE_REF_SLASH_PREFIX + "my%20inst/a/b"));
  record->data->append("bare", KovRepoStringData(MExtendedClient::REMOTE_REF_SLASH_PREFIX + "inst"));

  // The 7 counts the top level only: ref, root, none, text, inner, far and bare. The one entry
  // inside inner has its own startList.
  const std::vector<std::string> common = {
      "startObject", "startList /w 7", "setReference ref=inst:/d/o", "setReference root=inst:/",
      "setReference none=:",
  };
  struct Case {
    unsigned char substitute;
    const char* text;
  };
  // Of these three values only 1 substitutes; 2 leaves the text as stored, so the flag must not be
  // tested for being nonzero.
  for (const Case& c : {Case{0, "%%V%%"}, Case{1, "value"}, Case{2, "%%V%%"}}) {
    Recorder walk;
    client.getObjectData(gn("/w"), 0, &walk, c.substitute);
    std::vector<std::string> expected = common;
    expected.push_back(std::string("setString text=") + c.text);
    for (const char* more : {"startList inner 1", "setBinary bytes 3", "endList", "setReference far=my inst:/a/b"}) {
      expected.push_back(more);
    }
    expected.push_back("setString bare=" + str(MExtendedClient::REMOTE_REF_SLASH_PREFIX) + "inst");
    expected.push_back("endList");
    expected.push_back("endObject");
    EXPECT_EQ(expected, walk.calls) << static_cast<int>(c.substitute);
  }

  // An object without data, a broken escape and a missing variable.
  Node* empty = client.nodeCache().get(gn("/d/o"));
  client.getNode(gn("/d/o"), 1, 0, 0, 0);
  delete empty->data;
  // The pointer must be cleared, or the walk below would read freed memory.
  empty->data = nullptr;
  Recorder bare;
  client.startDataWalk(empty, &bare, 0);
  // An object without data yields endList with no startList before it; a factory must bear that.
  EXPECT_EQ((std::vector<std::string>{"startObject", "endList", "endObject"}), bare.calls);
  // %g1 is not a pair of hex digits, so decoding the instance name throws out of the walk.
  record->data->append("broken", KovRepoStringData(MExtendedClient::REMOTE_REF_SLASH_PREFIX + "x%g1/a"));
  Recorder broken;
  EXPECT_EQ("RepoException: Can not decode escaped character %g1",
            repoFailure([&] { client.startDataWalk(record, &broken, 0); }));
}

TEST_F(ClientTest, ConversionStoresReferencesByIdOrByName) {
  MemoryClient client(server, true);
  client.setUser(gn("/u"));
  client.getNode(gn("/"), 0, 0, 0, 0);
  KovRepoAssoc list;
  list.append(MBasicString("root"), gn("/"));
  list.append(MBasicString("none"), gn(""));
  // An instance written as a %% variable has no fixed target yet, so it cannot be turned into an
  // id and is stored by name.
  list.append(MBasicString("far"), MGlobalName(MBasicString("%%INST%%"), MBasicString("/a")));
  std::unique_ptr<Data> data(client.assocToData(list));
  // A reference to a cached node is stored as its id, and the root's id is 0; the empty name
  // becomes a null value. An id of 0 therefore must not be read as no reference.
  EXPECT_EQ(0, KovRepoInteger::downCast(data->getNthValue(0)->getData())->getAsInt());
  EXPECT_NE(nullptr, KovRepoNull::downCast(data->getNthValue(1)->getData()));
  const KovRepoStringData* far = KovRepoStringData::downCast(data->getNthValue(2)->getData());
  ASSERT_NE(nullptr, far);
  EXPECT_EQ(0u, MBasicString(far->getAsString()).find(MExtendedClient::REMOTE_REF_PREFIX));
  // The walk reads the stored form back as the same name.
  Recorder walk;
  client.dataWalk(data.get(), &walk, "inst", 0);
  EXPECT_EQ("setReference far=%%INST%%:/a", walk.calls.back());

  KovRepoAssoc missing;
  missing.append(MBasicString("r"), gn("/not/cached"));
  EXPECT_EQ("NodeRefNotFoundException: invalid reference to nonexistent node kovcr:/not/cached",
            repoFailure([&] { delete client.assocToData(missing); }));
  KovRepoAssoc elsewhere;
  elsewhere.append(MBasicString("r"), MGlobalName(MBasicString("other"), MBasicString("/a")));
  EXPECT_EQ("NodeRefNotFoundException", repoFailure([&] { delete client.assocToData(elsewhere); }).substr(0, 24));
  // Another instance is always looked up when a single value is set.
  EXPECT_EQ("NodeRefNotFoundException",
            repoFailure([&] {
              // assocToData stored such a variable instance by name above, while setDataValue
              // tries to find the node and throws.
              client.setDataValue(*data, "root", KovRepoAssocValue(MGlobalName(MBasicString("%%I%%"), "/a")));
            }).substr(0, 24));
}

TEST_F(ClientTest, ValidateReferencesListsObjectsWhoseReferencesLeadNowhere) {
  MemoryClient client(server, true);
  client.setUser(gn("/u"));
  KovRepoAssoc good;
  good.append(MBasicString("r"), gn("/d/o"));
  client.createObject(gn("/v/good"), ptr(good));
  client.createObject(gn("/v/far"), ptr(textData("x", "")));
  client.createObject(gn("/v/subst"), ptr(textData("x", "")));
  Node* far = client.nodeCache().get(gn("/v/far"));
  far->data->replaceValue("x", KovRepoStringData(MExtendedClient::REMOTE_REF_SLASH_PREFIX + "other/a"));
  Node* subst = client.nodeCache().get(gn("/v/subst"));
  subst->data->replaceValue(
      "x", KovRepoStringData(MExtendedClient::REMOTE_REF_PREFIX + MGlobalName(MBasicString("%%I%%"), "/a").toString(false)));
  KovRepoNode* v = client.getNode(gn("/v"), 0, 0, 0, 0);
  // The objects are new and their data is in the cache, so the validation must get by without
  // fetching.
  const int fetchesBefore = server->calls("fetchNodes");
  std::unique_ptr<MList<MGlobalName>> bad(v->validateReferences());
  ASSERT_TRUE(bad);
  // far leads to an instance that cannot be found. subst is passed over, as its instance is known
  // only after substitution.
  ASSERT_EQ(1u, bad->size());
  EXPECT_EQ("/v/far", str((*bad)[0].getPath()));
  EXPECT_EQ(fetchesBefore, server->calls("fetchNodes"));

  // A reference to a node deleted in this client's pending change.
  client.getNode(gn("/d/o"), 0, 0, 0, 0)->deleteNode();
  Recorder walk;
  client.getObjectData(gn("/v/good"), 0, &walk, 0);
  // Index 2 follows startObject and startList. The pending deletion of the target is enough for
  // the walk to deliver an empty reference.
  EXPECT_EQ("setReference r=:", walk.calls[2]);
  bad.reset(v->validateReferences());
  ASSERT_TRUE(bad);
  EXPECT_EQ(2u, bad->size());
  // A null record is treated as a deleted node and refused.
  EXPECT_EQ("OperationFailedException: operation illegal on deleted node",
            repoFailure([&] { client.validateReferences(nullptr); }));
}

}  // namespace
