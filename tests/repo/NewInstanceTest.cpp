// New local instances: the scalar type objects a new instance starts with, the creation
// and copying of instance files, and a memory client working on them end to end.
#include "LocalServerDoubles.h"
#include "RepoTestUtil.h"
#include "repo/FileRepoServer.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoNode.h"
#include "repo/MRepoMemoryClient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// An empty name still sets the property, to an empty text. The failure test further down leaves
// the property unset instead, and both cases are expected to end in "missing instance name".
KovRepoInstanceInfo named(const std::string& name) {
  KovRepoInstanceInfo info;
  MBasicString text;
  for (char c : name) text += c;  // embedded NUL bytes kept
  info.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, text);
  return info;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The objects under the scalar location, "<family>/<type>:<pairs>", in cache order.
std::vector<std::string> typeObjects(CachedRepoServer& server) {
  // Each entry is the path below the scalar location, a colon and the data text. An object at
  // /kovra/public/scalar/yx/i4 gives "yx/i4: family yx type i4 ...", where the blank after the
  // colon comes from dataText.
  std::vector<std::string> found;
  MRepoNodeCache& cache = server.getCache();
  for (int i = 0; i < cache.size(); ++i) {
    const Node* r = cache.getByIndex(i);
    // Directories such as the one for a family are passed over, so the size of the result is the
    // number of type objects alone.
    if (r->isDirectory()) continue;
    const std::string path = str(cache.formPathString(r));
    const std::string prefix = str(CachedRepoServer::SCALAR_LOCATION);
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    found.push_back(path.substr(prefix.size()) + ":" + dataText(r->data));
  }
  return found;
}

std::string findType(const std::vector<std::string>& objects, const std::string& name) {
  for (const std::string& o : objects) {
    // The colon takes part in the comparison, so a name that only begins another one does not
    // match: "yx/dateTime" is not found in "yx/dateTime.tz:...". For "yx/i4", five characters
    // long, the text returned starts at position 6, just after the colon.
    if (o.compare(0, name.size() + 1, name + ":") == 0) return o.substr(name.size() + 1);
  }
  return "<missing>";
}

// Opens the registration pointers of the server to the tests. They are compared with null and not
// counted, so a list that was emptied but kept allocated would still show as a client or listener
// left behind.
class Registrations : public TestRepoServer {
 public:
  using TestRepoServer::TestRepoServer;
  bool hasListeners() const { return m_listeners != nullptr; }
  bool hasClients() const { return m_clients != nullptr || m_readOnlyClients != nullptr; }
};

TEST(NewInstance, HoldsTheScalarTypeObjectsFromOneCommit) {
  TempFolder folder("newinst");
  Registrations server("inst", folder.path + "/inst.lck");
  KovRepoInstanceInfo info = named("inst");
  // A property beyond the name, to show below that the whole info is stored with the instance and
  // not just its name.
  info.setProperty("note", "n");
  server.createNewInstance(info);

  const std::vector<std::string> objects = typeObjects(server);
  EXPECT_EQ(75u, objects.size());
  EXPECT_EQ(" family yx type i4 dataTypeName i4 objectType scalar javaClass java.lang.Integer",
            findType(objects, "yx/i4"));
  EXPECT_EQ(" family sql type DOUBLE PRECISION dataTypeName DOUBLE PRECISION objectType scalar javaClass "
            "java.lang.Double",
            findType(objects, "sql/DOUBLE PRECISION"));
  // The types without a Java class have no such key at all.
  std::vector<std::string> withoutClass;
  for (const std::string& o : objects) {
    // The key is searched for in the whole entry, and the part before the first colon is kept as
    // the type's name.
    if (o.find("javaClass") == std::string::npos) withoutClass.push_back(o.substr(0, o.find(':')));
  }
  // Comparing whole vectors checks the order too: the entries come in cache order, so creating the
  // types in another order fails here even when the same five lack a class.
  EXPECT_EQ((std::vector<std::string>{"yx/any", "yx/dateTime.tz", "yx/interval", "yx/void", "corba/any"}),
            withoutClass);
  for (const char* family : {"com/", "java/"}) {
    int n = 0;
    for (const std::string& o : objects) n += o.compare(0, std::strlen(family), family) == 0 ? 1 : 0;
    // The first letter is enough to tell the two families of this loop apart: "com/" must have 14
    // types and "java/" 9.
    EXPECT_EQ(family[0] == 'c' ? 14 : 9, n) << family;
  }

  // A count of 1 shows that the type objects, the properties and the name all went in together; a
  // second commit during creation would make it 2.
  EXPECT_EQ(1, server.getCommitCnt());
  std::unique_ptr<KovRepoInstanceInfo> stored(server.getInstanceInfo());
  EXPECT_EQ("n", str(stored->getProperty("note")));
  EXPECT_EQ("inst", str(server.getInstanceName()));
  // The temporary client is gone without a trace.
  EXPECT_FALSE(server.hasClients());
  EXPECT_FALSE(server.hasListeners());
  EXPECT_TRUE(server.getCache().isQuiescent());
}

TEST(NewInstance, AFailureLeavesNoClientBehind) {
  TempFolder folder("newinst");
  Registrations server("inst", folder.path + "/inst.lck");
  // Makes the store step fail with this text, so creation breaks off when its temporary client
  // already exists. The checks after it need that client to be removed on the error path as well,
  // and the commit not to be counted.
  server.storeFailure = "disk full";
  KovRepoInstanceInfo info = named("inst");
  EXPECT_EQ("RepoException: disk full", repoFailure([&] { server.createNewInstance(info); }));
  EXPECT_FALSE(server.hasClients());
  EXPECT_FALSE(server.hasListeners());
  EXPECT_TRUE(server.getCache().isQuiescent());
  EXPECT_EQ(0, server.getCommitCnt());

  KovRepoInstanceInfo nameless;
  EXPECT_EQ("OperationFailedException: missing instance name",
            repoFailure([&] { server.createNewInstance(nameless); }));
}

TEST(InstanceFiles, CreatingAndCopyingRefuseWhatIsNoPlainInstanceName) {
  TempFolder folder("newinst");
  const MBasicString dir(folder.path.c_str());
  struct Case {
    // A std::string and not a C string, because one of the names holds a NUL byte. It is built
    // with its length of 3; otherwise it would end after "x" and pass as a plain name. The message
    // shows the NUL as a question mark.
    std::string name;
    const char* failure;
  };
  const Case cases[] = {
      {"", "OperationFailedException: missing instance name"},
      {"a/b", "OperationFailedException: invalid instance name a/b"},
      {"../up", "OperationFailedException: invalid instance name ../up"},
      {".", "OperationFailedException: invalid instance name ."},
      {"..", "OperationFailedException: invalid instance name .."},
      {std::string("x\0y", 3), "OperationFailedException: invalid instance name x?y"},
  };
  // The source must be a good, open instance, so that each copy below can be refused only for the
  // name of its target.
  FileRepoServer::createNewInstance(dir, Server::BIN, named("src"));
  std::unique_ptr<FileRepoServer> source(new FileRepoServer(dir, "src", static_cast<unsigned char>(0)));
  for (const Case& c : cases) {
    KovRepoInstanceInfo info = named(c.name);
    EXPECT_EQ(c.failure, repoFailure([&] { FileRepoServer::createNewInstance(dir, Server::BIN, info); })) << c.name;
    // Copying words the empty name differently, as a missing destination; the other names are
    // refused with the same text as in creation.
    const std::string copyFailure =
        c.name.empty() ? "OperationFailedException: missing destination instance name" : c.failure;
    // A copy hands back a server that the caller owns. The delete matters only if a refusal fails
    // to come: the server is then freed while the comparison reports the failure.
    EXPECT_EQ(copyFailure, repoFailure([&] { delete FileRepoServer::copyInstance(source.get(), dir, Server::BIN, info); }))
        << c.name;
  }
  // The file is named after the instance with ".dat" added, so an empty name would have left
  // ".dat" and the name ".." would have left "...dat".
  EXPECT_FALSE(exists(folder.path + "/.dat"));
  EXPECT_FALSE(exists(folder.path + "/...dat"));

  // A dotted name is a plain name; an existing instance is left as it was.
  FileRepoServer::createNewInstance(dir, Server::BIN, named("a.b"));
  EXPECT_TRUE(exists(folder.path + "/a.b.dat"));
  // The bytes are kept to compare after both refusals, since a creation or a copy that opened the
  // target before looking for it could empty the file and still report the right error.
  const std::string before = readFile(folder.path + "/a.b.dat");
  EXPECT_EQ("OperationFailedException: instance a.b already exists",
            repoFailure([&] { FileRepoServer::createNewInstance(dir, Server::BIN, named("a.b")); }));
  KovRepoInstanceInfo again = named("a.b");
  EXPECT_EQ("OperationFailedException: instance a.b already exists",
            repoFailure([&] { delete FileRepoServer::copyInstance(source.get(), dir, Server::BIN, again); }));
  EXPECT_EQ(before, readFile(folder.path + "/a.b.dat"));

  // A directory that is not there.
  EXPECT_EQ("OperationFailedException: cannot create new instance n: No such file or directory",
            repoFailure([&] { FileRepoServer::createNewInstance(dir + "/none", Server::BIN, named("n")); }));
}

TEST(InstanceFiles, ANewInstanceFileAndItsCopy) {
  TempFolder folder("newinst");
  const MBasicString dir(folder.path.c_str());
  KovRepoInstanceInfo info = named("inst");
  info.setProperty("note", "n");
  FileRepoServer::createNewInstance(dir, Server::BIN, info);
  // No lock and no temporary file stay behind; only the owner may read the file.
  EXPECT_FALSE(exists(folder.path + "/inst.lck"));
  EXPECT_FALSE(exists(folder.path + "/inst.dat.tmp"));
  struct stat status;
  ASSERT_EQ(0, stat((folder.path + "/inst.dat").c_str(), &status));
  // The mask drops the file type bits that stat puts in the same field: a regular file with mode
  // 0100600 compares as 0600, read and write for the owner and nothing for others.
  EXPECT_EQ(0600u, status.st_mode & 0777);

  std::unique_ptr<FileRepoServer> opened(new FileRepoServer(dir, "inst", static_cast<unsigned char>(0)));
  EXPECT_EQ(1, opened->getCommitCnt());
  EXPECT_EQ(75u, typeObjects(*opened).size());
  std::unique_ptr<KovRepoInstanceInfo> stored(opened->getInstanceInfo());
  EXPECT_EQ("n", str(stored->getProperty("note")));

  KovRepoInstanceInfo target = named("copy");
  std::unique_ptr<FileRepoServer> copy(FileRepoServer::copyInstance(opened.get(), dir, Server::BIN, target));
  // The copy is opened a second time from the folder, so the checks look at what reached the file
  // and not at what the returned server holds in memory.
  std::unique_ptr<FileRepoServer> reread(new FileRepoServer(dir, "copy", static_cast<unsigned char>(0)));
  EXPECT_EQ(typeObjects(*opened), typeObjects(*reread));
  stored.reset(reread->getInstanceInfo());
  // The name comes from the target info, not from the source, whose stored name is "inst".
  EXPECT_EQ("copy", str(stored->getProperty(KovRepoInstanceInfo::INSTANCE_NAME)));
}

// A memory client over a new instance file, in either form: a client with a user
// writes, one without only reads, and what was committed is there when the file is
// opened again.
TEST(InstanceFiles, AMemoryClientWorksOnANewInstanceInEitherForm) {
  for (int form : {Server::BIN, Server::XML}) {
    SCOPED_TRACE(form);
    TempFolder folder("newinst");
    const MBasicString dir(folder.path.c_str());
    FileRepoServer::createNewInstance(dir, form, named("inst"));
    // The first byte tells the forms apart, '<' for XML and 'B' for binary, and proves that the
    // form asked for was really used.
    EXPECT_EQ(form == Server::XML ? '<' : 'B', readFile(folder.path + "/inst.dat")[0]);
    {
      // The inner block ends the writer before the reader opens the same file, so whatever the
      // reader finds must have come from disk.
      MRepoMemoryClient writer(new FileRepoServer(dir, "inst", static_cast<unsigned char>(0)));
      writer.setReadWrite("/admin", 3);
      KovRepoAssoc data;
      data.append(MBasicString("port"), MBasicString("7500"));
      writer.createObject(MGlobalName(MBasicString("/cfg/app")), &data);
      writer.setGlobalVar("HOST", "h1");
      writer.commit();
    }
    MRepoMemoryClient reader(new FileRepoServer(dir, "inst", static_cast<unsigned char>(0)));
    // No setReadWrite was called on this client, and that alone leaves it read-only.
    EXPECT_TRUE(reader.isReadOnly());
    EXPECT_EQ(1, reader.getCommitNumber());
    std::unique_ptr<KovRepoAssoc> app(
        reader.getObjectData(MGlobalName(MBasicString("/cfg/app")), 0, nullptr)->getData());
    EXPECT_EQ("7500", str(*app->get(MBasicString("port"))->text));
    // The type objects made with the instance must survive the writer's commit, which stores the
    // file anew with the added object.
    std::unique_ptr<KovRepoAssoc> i4(
        reader.getObjectData(MGlobalName(MBasicString("/kovra/public/scalar/yx/i4")), 0, nullptr)->getData());
    EXPECT_EQ("java.lang.Integer", str(*i4->get(MBasicString("javaClass"))->text));
    EXPECT_EQ("h1", str(reader.getGlobalVar("HOST")));
  }
}

}  // namespace
