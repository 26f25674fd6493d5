// The instance file: its format as saved and read, saves that fail or crash, the lock
// file between processes, reloads and the listing of a directory.
#include "ClientFixtures.h"
#include "RepoTestUtil.h"
#include "repo/ByteArrayStream.h"
#include "repo/CommitInfo.h"
#include "repo/CommitListener.h"
#include "repo/Data.h"
#include "repo/FileRepoServer.h"
#include "repo/GlobalVar.h"
#include "repo/HttpsRequestManager.h"
#include "repo/InstanceLockInfo.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoInstanceInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The length comes back through the out parameter, and the string is built from pointer plus
// length. The content is binary: a commit count of 1 is stored as three zero bytes and a one, so a
// string made from the pointer alone would end right after the magic.
std::string bytesOf(ByteArrayStream& buffer) {
  int length = 0;
  const char* bytes = buffer.getBytes(&length);
  return std::string(bytes, static_cast<size_t>(length));
}

// A binary instance built item by item.
class FileBytes {
 public:
  // The calls that follow must come in the order of the bytes in the file: for version 2 the
  // entries, then the node count, then the nodes; for version 1 the node count comes straight
  // after the commit count. The builder checks nothing, which is how the tests get files with
  // cycles, duplicate ids or a count that does not match.
  explicit FileBytes(const char* magic, int commitCount) : buffer(0) {
    buffer.write(magic, 5);
    StreamRepoServer::writeInt(commitCount, &buffer);
  }
  // Properties and global variables share this one block, a 16-bit count followed by name and
  // value pairs. A version 2 file needs it even when there is nothing to list, so an empty list
  // still writes the two zero bytes of the count. Values pass through c_str() and therefore end at
  // their first NUL.
  FileBytes& entries(std::initializer_list<std::pair<const char*, std::string>> list) {
    StreamRepoServer::writeShort(static_cast<short>(list.size()), &buffer);
    for (const auto& e : list) {
      StreamRepoServer::writeString(e.first, &buffer);
      StreamRepoServer::writeString(e.second.c_str(), &buffer);
    }
    return *this;
  }
  // The number is written as given and never compared with the nodes that follow. A test that says
  // 7 and adds no node gets a file that breaks off after its description.
  FileBytes& count(int n) {
    StreamRepoServer::writeInt(n, &buffer);
    return *this;
  }
  // The fields must keep this order: id, parent id, time, name, data. Negative ids belong to
  // directories, positive ones to objects, and 0 is the root, which is a valid parent but is not
  // stored itself. The time is in milliseconds, so the default is far enough from both limits that
  // only the time cases trip over it.
  FileBytes& node(int id, int parent, const char* name, const Data* data = nullptr,
                  long long millis = 1000000000) {  // 1e6 seconds
    StreamRepoServer::writeInt(id, &buffer);
    StreamRepoServer::writeInt(parent, &buffer);
    const unsigned long long bits = static_cast<unsigned long long>(millis);
    // The split works on the unsigned value so that a negative time keeps its bit pattern on the
    // shift. A time of -5000 gives the low word FFFFEC78 and the high word FFFFFFFF; 1000LL << 31,
    // which is 2147483648 seconds, gives a low word of 0 and a high word of 500.
    const int words[2] = {static_cast<int>(bits & 0xFFFFFFFFu), static_cast<int>(bits >> 32)};  // low word first
    StreamRepoServer::writeLong(words, &buffer);
    StreamRepoServer::writeString(name, &buffer);
    StreamRepoServer::writeData(data, &buffer);
    return *this;
  }
  // A node whose object data is the given bytes, as they are.
  FileBytes& rawNode(int id, int parent, const char* name, const std::string& data) {
    StreamRepoServer::writeInt(id, &buffer);
    StreamRepoServer::writeInt(parent, &buffer);
    // This is the default time of node(), written out as words: 1000000000 is below 2147483648 and
    // fits the low word, which leaves the high word at zero. The node is then sound but for its
    // data, and a refusal can be put down to those bytes.
    const int words[2] = {1000000000, 0};
    StreamRepoServer::writeLong(words, &buffer);
    StreamRepoServer::writeString(name, &buffer);
    // Pointer and size are passed instead of a C string, because the data may hold NUL bytes or
    // stop in the middle of a field.
    buffer.write(data.data(), static_cast<unsigned int>(data.size()));
    return *this;
  }
  // The result is a copy and the builder keeps its content, so one builder can supply the same
  // file several times, as the save test with decoding threads does in each round.
  std::string bytes() { return bytesOf(buffer); }

 private:
  ByteArrayStream buffer;
};

// Encoded object data put together field by field.
class DataBytes {
 public:
  // Two bytes, high byte first, holding the number of pairs that should follow. A count of 2 gives
  // 00 02 and a count of -3 gives FF FD, the way to store a count below zero.
  DataBytes& count(int n) {
    bytes.push_back(static_cast<char>((n >> 8) & 0xFF));
    bytes.push_back(static_cast<char>(n & 0xFF));
    return *this;
  }
  // Four bytes, high byte first: 99 gives 00 00 00 63 and -1 gives FF FF FF FF. It serves for
  // integer values as well as for lengths, including lengths that do not fit what comes after.
  DataBytes& word(int n) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((n >> shift) & 0xFF));
    return *this;
  }
  // A length and then that many bytes, with no terminator. Taking a std::string lets a NUL sit
  // inside: the three bytes of "a\0b" are stored behind a length of 3, something writeString
  // cannot be given through a C string.
  DataBytes& text(const std::string& t) {
    word(static_cast<int>(t.size()));
    bytes += t;
    return *this;
  }
  DataBytes& tag(char t) {
    bytes.push_back(t);
    return *this;
  }
  // No length goes in front, so a field can be left half written: after a count of 1, two zero
  // bytes are the first half of a name's length.
  DataBytes& raw(const std::string& b) {
    bytes += b;
    return *this;
  }
  std::string bytes;
};

// Gives each node as id:name:parent, with "=" and its first value where it has one, separated by
// spaces; an object 1 named obj under directory -1 reads "1:obj:-1=value". The order is that of
// the cache's index, with ids rising in the expected texts whatever order the file had. Only the
// first value is shown, so further pairs need checks of their own. Reading that value also makes
// still encoded data decode, which matters in a test about unread data.
std::string nodesOf(FileRepoServer& server) {
  std::string text;
  MRepoNodeCache& cache = server.getCache();
  for (int i = 0; i < cache.size(); ++i) {
    const Node* n = cache.getByIndex(i);
    // The root is in the cache of each instance, even a new one. Leaving it out makes an instance
    // without nodes come out as an empty text.
    if (n->id == 0) continue;
    if (!text.empty()) text += " ";
    text += std::to_string(n->id) + ":" + n->getNodeNameStr() + ":" + std::to_string(n->parentId);
    // Directories have no data and an object's data may hold no pairs; both are listed without
    // "=".
    const MAssociativeData* v = n->data != nullptr && n->data->getNumValues() > 0 ? n->data->getNthValue(0) : nullptr;
    if (v != nullptr) text += "=" + str(v->getData()->toString());
  }
  return text;
}

// Writes the variables as name=value pairs separated by spaces. The list belongs to the caller,
// hence the unique_ptr. Expected texts must follow the server's order, not the file's: variables
// stored as PW, PLAIN, ODD are listed as ODD, PLAIN, PW.
std::string varsOf(FileRepoServer& server) {
  std::unique_ptr<MList<GlobalVar>> vars(server.getAllGlobalVarVals(MBasicString()));
  std::string text;
  for (MList<GlobalVar>::iterator it = vars->begin(); it != vars->end(); ++it) {
    if (!text.empty()) text += " ";
    text += str((*it).getName()) + "=" + str((*it).getValue());
  }
  return text;
}

// Keeps what a test can compare after the call: the users of the notices so far, in order, and the
// number of modified nodes in the latest one. The count starts at -1, so a listener that was never
// called differs from one told of zero nodes.
class Notices : public CommitListener {
 public:
  void commitNotify(KovRepoCommitData& notice) override {
    users.push_back(str(notice.getUser()));
    modified = static_cast<int>(notice.getModified().size());
  }
  std::vector<std::string> users;
  int modified = -1;
};

// Each test works in a fresh directory of its own, so instance files, lock files and temporary
// files of different tests never meet. Servers made by create() and open() share nothing but the
// files in that directory; two of them on one name therefore behave as rivals for the lock even
// inside one process.
class FileInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/fileinstance-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  // This runs even when SetUp failed. The directory name is then empty and the command has no
  // operand, so nothing is removed.
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

  std::string file(const char* name = "inst") const { return dir + "/" + name + ".dat"; }
  std::string lockFile(const char* name = "inst") const { return dir + "/" + name + ".lck"; }

  std::unique_ptr<FileRepoServer> open(const char* name = "inst", const char* owner = "admin") {
    // Unlike create(), this names no format: the form is found from the file, which the
    // constructor reads. A file that cannot be read therefore fails here. The owner is set
    // afterwards because it plays no part in reading; it is needed once a lock is taken, and
    // locking with an empty owner is refused.
    std::unique_ptr<FileRepoServer> s(new FileRepoServer(dir.c_str(), name, static_cast<unsigned char>(0)));
    s->setInstanceOwner(owner);
    return s;
  }
  // A new instance whose description holds one property of its own.
  std::unique_ptr<FileRepoServer> create(const char* name = "inst") {
    // The description has to be set before write(), which puts the file on disk with a commit
    // count of 0; the first commitAll then leaves 1. The property "note" counts as one entry in
    // the file's description block, which the tests on header bytes and on the entry limit rely
    // on.
    std::unique_ptr<FileRepoServer> s(new FileRepoServer(dir.c_str(), name, Server::BIN));
    KovRepoInstanceInfo info;
    info.setProperty("note", "n");
    s->initInstanceInfo(info);
    s->write();
    s->setInstanceOwner("admin");
    return s;
  }
  // The object /d/<name> holding value under "k", committed by client.
  static void putObject(FileRepoServer& s, const MBasicString& client, const char* name, const char* value) {
    // The path is reserved from the root, so a missing directory d is made along with the object
    // and an existing one is used again. In a new instance the first call makes directory -1 and
    // object 1, and a second call adds just object 2. Only the returned list is deleted; the
    // records stay in the cache, where the object is looked up next.
    MList<MBasicString> names;
    names.append("d");
    names.append(name);
    delete s.reserveObj(0, names, nullptr, client, nullptr);
    Node* obj = s.getCache().get(MGlobalName(MBasicString(), (std::string("/d/") + name).c_str()));
    if (obj == nullptr) {
      ADD_FAILURE() << "no object " << name;
      return;
    }
    // The node's data is replaced in place, in the cached record itself. The old data has to be
    // freed here as nothing else refers to it after the assignment. The change reaches the file
    // with the client's next commit.
    delete obj->data;
    obj->data = new Data();
    obj->data->append("k", KovRepoStringData(value));
  }
  static void commitAll(FileRepoServer& s, const MBasicString& client) {
    // The record collects what this client has pending and is given the current commit count as
    // its version before it goes to commit(). A client with nothing pending can commit as well:
    // the file is saved and the count rises by one, which several tests use to force a save.
    std::unique_ptr<KovRepoCommitData> record(s.getCache().getCommitData(client));
    record->setVersion(s.getCommitCnt());
    delete s.commit(*record, 0, nullptr);
  }

  std::string dir;
};

TEST_F(FileInstance, ASavedInstanceHasTheStoredFormAndReadsBackWhole) {
  {
    std::unique_ptr<FileRepoServer> s = create();
    const MBasicString a = s->getClientId("a", 3);
    s->setGlobalVar("V", "1", nullptr, a);
    commitAll(*s, a);
    // The description's own entries and the variable; where and how the file was found
    // is never stored.
    const std::string header = readFile(file());
    // The lengths are spelled out because the expected bytes are full of NULs. The first 11 are
    // the magic, a commit count of 1 and an entry count of 2; the next 13 are note=n. The
    // variable's stored name has 33 bytes, hence \x21. The last 9 are the value "1" and a node
    // count of 0. The literal is split between \1 and 1 since "\11" would be a single octal
    // escape.
    EXPECT_EQ(header, std::string("BIN02\0\0\0\1\0\2", 11) + std::string("\0\0\0\4note\0\0\0\1n", 13) +
                          std::string("\0\0\0\x21", 4) + "__GLOBAL_SUBSTITUTION_VARIABLE__V" +
                          std::string("\0\0\0\1" "1" "\0\0\0\0", 9));
    putObject(*s, a, "obj", "value");
    commitAll(*s, a);
    // A reservation never committed stays out of the file.
    MList<MBasicString> names;
    names.append("pending");
    delete s->reserveDir(0, names, nullptr, a, nullptr);
    // V now has a committed value and a pending one, while NEW has a pending one only. The save
    // made for client c must write V as 1 and leave NEW out.
    s->setGlobalVar("V", "uncommitted", nullptr, a);
    s->setGlobalVar("NEW", "uncommitted", nullptr, a);
    names.clear();
    names.append("d");
    names.append("other");
    delete s->reserveObj(0, names, nullptr, s->getClientId("b", 3), nullptr);
    // Another client's commit saves only what is committed.
    commitAll(*s, s->getClientId("c", 3));
  }
  std::unique_ptr<FileRepoServer> back = open();
  // One commit for the variable, one for the object and one by client c, which had nothing of its
  // own to store.
  EXPECT_EQ(back->getCommitCnt(), 3);
  EXPECT_EQ(nodesOf(*back), "-1:d:0 1:obj:-1=value");
  EXPECT_EQ(varsOf(*back), "V=1");
  std::unique_ptr<KovRepoInstanceInfo> info(back->getInstanceInfo());
  EXPECT_EQ(str(info->getProperty("note")), "n");
  EXPECT_EQ(str(info->getProperty(KovRepoInstanceInfo::FILE_TYPE)), "BIN");
  EXPECT_EQ(str(info->getProperty(KovRepoInstanceInfo::DIR_NAME)), dir);
  EXPECT_EQ(str(info->getProperty(KovRepoInstanceInfo::INSTANCE_NAME)), "inst");
  // New ids continue after the stored ones; no temporary file is left behind.
  EXPECT_EQ(back->nextDirId(), -2);
  // In the first server the uncommitted records had already used up -2 and 2. They were not
  // stored, so the counters start from the ids in the file, -1 and 1, and give the same numbers
  // out again.
  EXPECT_EQ(back->nextObjId(), 2);
  EXPECT_NE(access((file() + ".tmp").c_str(), F_OK), 0);

  // Variables read from a file carry the time of reading.
  std::unique_ptr<MList<GlobalVar>> vars(back->getAllGlobalVarVals(MBasicString()));
  EXPECT_GE((*vars->begin()).getLastModTime(), static_cast<long>(time(nullptr)) - 5);

  // Info only: the description, no nodes, the variables as they were.
  MList<GlobalVar> other;
  // The variables in memory are replaced by one the file does not have. If the read below touched
  // them, V would be back in place of X.
  other.append(GlobalVar("X", "9", MBasicString(), 1));
  back->setGlobalVars(&other);
  std::ifstream in(file(), std::ios::binary);
  back->setInputStream(&in);
  // The qualified call goes past the file server's own read, which would open the instance file by
  // itself, and reads from the stream set above.
  back->StreamRepoServer::read(1);
  // The stream is a local declared after the server and is destroyed before it, so the server must
  // not be left pointing at it.
  back->setInputStream(nullptr);
  EXPECT_EQ(nodesOf(*back), "");
  EXPECT_EQ(varsOf(*back), "X=9");
  info.reset(back->getInstanceInfo());
  EXPECT_EQ(str(info->getProperty("note")), "n");
}

// A copy is a new instance: the source's nodes, id counters and variables under the
// destination's own description, its commit count starting afresh.
TEST_F(FileInstance, ACopyTakesTheContentsUnderItsOwnDescription) {
  std::unique_ptr<FileRepoServer> s = create();
  const MBasicString a = s->getClientId("a", 3);
  s->setGlobalVar("V", "1", nullptr, a);
  putObject(*s, a, "obj", "value");
  commitAll(*s, a);
  // The second commit carries no change. It takes the source's count to 2, so that the copy's 0
  // can be neither the source's count nor its count after a first commit.
  commitAll(*s, a);
  ASSERT_EQ(s->getCommitCnt(), 2);

  KovRepoInstanceInfo destination;
  destination.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, "copy");
  destination.setProperty(KovRepoInstanceInfo::DISPLAY_NAME, "The copy");
  // The copy is on disk once the call returns. The returned object is dropped at once, and the
  // checks below read the file anew, so they see what was stored and not what was in memory.
  delete FileRepoServer::copyInstance(s.get(), dir.c_str(), Server::XML, destination);
  EXPECT_EQ(repoFailure([&] { delete FileRepoServer::copyInstance(s.get(), dir.c_str(), Server::XML, destination); }),
            "OperationFailedException: instance copy already exists");

  std::unique_ptr<FileRepoServer> copy = open("copy");
  EXPECT_EQ(copy->getCommitCnt(), 0);
  EXPECT_EQ(nodesOf(*copy), nodesOf(*s));
  EXPECT_EQ(varsOf(*copy), "V=1");
  EXPECT_EQ(copy->nextDirId(), s->nextDirId());
  EXPECT_EQ(copy->nextObjId(), s->nextObjId());
  std::unique_ptr<KovRepoInstanceInfo> info(copy->getInstanceInfo());
  EXPECT_EQ(str(info->getProperty(KovRepoInstanceInfo::DISPLAY_NAME)), "The copy");
  EXPECT_EQ(str(info->getProperty("note")), "");
  // The copy was opened without naming a format, so the type reported here was found from the
  // file's content.
  EXPECT_EQ(str(info->getProperty(KovRepoInstanceInfo::FILE_TYPE)), "XML");
  EXPECT_EQ(str(info->getProperty(KovRepoInstanceInfo::INSTANCE_NAME)), "copy");
}

// Ids of nodes a saved file does not hold could name other nodes once it is read back:
// both forms store such references as null references.
TEST_F(FileInstance, AReferenceToANodeTheFileDoesNotHoldIsStoredAsNull) {
  auto gn = [](const char* path) { return MGlobalName(MBasicString(), path); };
  // Both forms go through the same steps because each has a writer of its own that must tell which
  // nodes the file will hold. An integer in object data counts as a node id when it is saved, so
  // the references below are plain integers.
  for (int form : {Server::BIN, Server::XML}) {
    const char* name = form == Server::BIN ? "bin" : "xml";
    SCOPED_TRACE(name);
    {
      std::unique_ptr<FileRepoServer> s(new FileRepoServer(dir.c_str(), name, form));
      s->initInstanceInfo(KovRepoInstanceInfo());
      s->write();
      s->setInstanceOwner("admin");
      const MBasicString a = s->getClientId("a", 3);
      putObject(*s, a, "target", "t");
      putObject(*s, a, "obj", "v");
      putObject(*s, a, "doomed", "d");
      commitAll(*s, a);
      MRepoNodeCache& cache = s->getCache();
      const int target = cache.get(gn("/d/target"))->id;
      const int doomed = cache.get(gn("/d/doomed"))->id;
      // The node has to be locked by the client before its removal is committed. The record is
      // filled by hand with the id to delete and the current commit count as its version, in place
      // of the one that commitAll would collect.
      delete s->lockNode(doomed, 0, a, nullptr, 0, 0);
      KovRepoCommitData removal(a);
      removal.getDeleted().append(doomed);
      removal.setVersion(s->getCommitCnt());
      delete s->commit(removal, 0, nullptr);
      ASSERT_EQ(cache.get(doomed, 0), nullptr);
      // Another client's reservation, never committed.
      MList<MBasicString> names;
      names.append("pending");
      std::unique_ptr<MList<Node*>> reserved(s->reserveDir(0, names, nullptr, s->getClientId("b", 3), nullptr));
      // The list ends with the record that was asked for. This node is in the cache with an id of
      // its own, but it will not be in the file, so finding an id in the cache is not enough to
      // keep a reference.
      const int pending = (*reserved)[reserved->size() - 1]->id;

      // The pairs go straight into the committed node, with no lock and no commit, as write()
      // saves the cache as it stands. One id names a stored node, one a deleted node, one a node
      // still pending and one no node at all; the nested pair shows that inner data is treated
      // alike.
      Data* data = cache.get(gn("/d/obj"))->data;
      data->append("live", KovRepoInteger(target));
      data->append("deleted", KovRepoInteger(doomed));
      data->append("pending", KovRepoInteger(pending));
      data->append("never", KovRepoInteger(999));
      Data nested;
      nested.append("deleted", KovRepoInteger(doomed));
      data->append("inner", nested);
      s->write();
    }
    std::unique_ptr<FileRepoServer> back = open(name);
    const Node* obj = back->getCache().get(gn("/d/obj"));
    ASSERT_NE(obj, nullptr);
    const std::string null = str(KovRepoNull().toString());
    // The target's id is looked up in the instance read back, so the check is that the reference
    // still leads to that node.
    EXPECT_EQ(dataText(obj->data), " k v live " + std::to_string(back->getCache().get(gn("/d/target"))->id) +
                                       " deleted " + null + " pending " + null + " never " + null +
                                       " inner { deleted " + null + " }");
  }
}

TEST_F(FileInstance, TheFormatIsDetectedAndAFailedReadChangesNothing) {
  {
    std::unique_ptr<FileRepoServer> s = create();
    const MBasicString a = s->getClientId("a", 3);
    putObject(*s, a, "obj", "kept");
    commitAll(*s, a);
  }
  const std::string good = readFile(file());
  std::unique_ptr<FileRepoServer> s = open();
  Data data;
  data.append("k", KovRepoStringData("x"));
  struct Case {
    const char* what;
    std::string bytes;
    std::string failure;
  } cases[] = {
      {"empty", "", "RepoException: invalid repository instance file format"},
      {"lower-case magic", "bin02" + good.substr(5), "RepoException: invalid repository instance file format"},
      {"upper-case declaration", "<?XML version=\"1.0\"?>", "RepoException: invalid repository instance file format"},
      {"four bytes", "BIN0", "RepoException: invalid repository instance file format"},
      {"NUL in the magic", std::string("BIN0\0", 5), "RepoException: invalid repository instance file format"},
      {"version 3", "BIN03" + good.substr(5), "OperationFailedException: invalid format version 3"},
      {"version 0", "BIN00" + good.substr(5), "RepoException: invalid repository instance file version"},
      {"version ab", "BINab" + good.substr(5), "RepoException: invalid repository instance file version"},
      {"cut short", good.substr(0, good.size() - 3), "RepoException: Missing data"},
      {"duplicate ids", FileBytes("BIN02", 1).entries({}).count(2).node(-1, 0, "a").node(-1, 0, "b").bytes(),
       "RepoException: Error in file: duplicate node id -1"},
      {"the root stored", FileBytes("BIN02", 1).entries({}).count(1).node(0, 0, "").bytes(),
       "RepoException: Error in file: duplicate node id 0"},
      {"missing parent", FileBytes("BIN02", 1).entries({}).count(1).node(1, -4, "o", &data).bytes(),
       "RepoException: Error in file: the parent of node 1 is missing"},
      {"object as parent",
       FileBytes("BIN02", 1).entries({}).count(2).node(2, 1, "o").node(1, 0, "p", &data).bytes(),
       "RepoException: Error in file: the parent of node 2 is not a directory"},
      {"cycle", FileBytes("BIN02", 1).entries({}).count(2).node(-1, -2, "a").node(-2, -1, "b").bytes(),
       "RepoException: Error in file: directory -1 is its own ancestor"},
      // Out of the order a save writes: the same checks, the same first complaint.
      {"cycle, ids rising",
       FileBytes("BIN02", 1).entries({}).count(3).node(-3, 0, "c").node(-2, -1, "b").node(-1, -2, "a").bytes(),
       "RepoException: Error in file: directory -2 is its own ancestor"},
      {"slash, ids rising",
       FileBytes("BIN02", 1).entries({}).count(2).node(-2, 0, "a/b").node(-1, 0, "c").bytes(),
       "RepoException: Error in file: node -2 has a '/' in its name"},
      {"slash in a name", FileBytes("BIN02", 1).entries({}).count(1).node(-1, 0, "a/b").bytes(),
       "RepoException: Error in file: node -1 has a '/' in its name"},
      // The first complaint in file order, whichever check makes it.
      {"slash before a missing parent",
       FileBytes("BIN02", 1).entries({}).count(2).node(1, -4, "o", &data).node(-1, 0, "a/b").bytes(),
       "RepoException: Error in file: node -1 has a '/' in its name"},
      {"two slashes", FileBytes("BIN02", 1).entries({}).count(2).node(-1, 0, "a/b").node(-2, 0, "c/d").bytes(),
       "RepoException: Error in file: node -1 has a '/' in its name"},
      {"root stored before a slash",
       FileBytes("BIN02", 1).entries({}).count(2).node(0, 0, "").node(-1, 0, "a/b").bytes(),
       "RepoException: Error in file: duplicate node id 0"},
      {"slash before a duplicate, ids rising",
       FileBytes("BIN02", 1).entries({}).count(3).node(-2, 0, "x").node(-1, 0, "a/b").node(-1, 0, "c").bytes(),
       "RepoException: Error in file: node -1 has a '/' in its name"},
      {"duplicate before a slash, ids rising",
       FileBytes("BIN02", 1).entries({}).count(3).node(-2, 0, "x").node(-2, 0, "y").node(-1, 0, "a/b").bytes(),
       "RepoException: Error in file: duplicate node id -2"},
      {"a name of one slash", FileBytes("BIN02", 1).entries({}).count(1).node(-1, 0, "/").bytes(),
       "RepoException: Error in file: node -1 has a '/' in its name"},
      {"missing parent of a directory",
       FileBytes("BIN02", 1).entries({}).count(2).node(-1, 0, "a").node(-2, -3, "b").bytes(),
       "RepoException: Error in file: the parent of node -2 is missing"},
      {"parent in a gap of the directory ids",
       FileBytes("BIN02", 1)
           .entries({})
           .count(4)
           .node(2, -3, "p", &data)
           .node(1, -2, "o", &data)
           .node(-1, 0, "a")
           .node(-3, 0, "c")
           .bytes(),
       "RepoException: Error in file: the parent of node 1 is missing"},
      // A node without a commit time would be dropped by the next save, its children with it.
      {"time under a second",
       FileBytes("BIN02", 1).entries({}).count(2).node(-1, 0, "a", nullptr, 999).node(1, -1, "o", &data).bytes(),
       "RepoException: Error in file: node -1 has an invalid modification time"},
      {"time before 1970", FileBytes("BIN02", 1).entries({}).count(1).node(1, 0, "o", &data, -5000).bytes(),
       "RepoException: Error in file: node 1 has an invalid modification time"},
      {"time past 2038", FileBytes("BIN02", 1).entries({}).count(1).node(1, 0, "o", &data, 1000LL << 31).bytes(),
       "RepoException: Error in file: node 1 has an invalid modification time"},
      {"XML form", "<?xml version=\"1.0\"?><repository/>",
       "RepoException: Instance \"" + file() + "\" missing \"commitCount\" attribute under repository"},
  };
  // One server goes through all cases, so each failed read also starts from what the earlier ones
  // left behind. Where a file has two defects the expected text fixes which is reported. A missing
  // parent in the first node gives way to a slash in the second, since children may stand before
  // their parents and a parent can be judged missing only when the nodes are known. For times, 999
  // milliseconds is zero whole seconds, and 1000LL << 31 is one second more than a signed 32-bit
  // number holds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file(), c.bytes);
    EXPECT_EQ(repoFailure([&] { s->read(0); }), c.failure);
    EXPECT_EQ(nodesOf(*s), "-1:d:0 1:obj:-1=kept");
    EXPECT_EQ(s->getCommitCnt(), 1);
  }
  // White space before the magic is skipped.
  writeFile(file(), " \n\t" + good);
  // repoFailure answers "none" when nothing was thrown. The successful read also shows that the
  // server still works after the long row of failures.
  EXPECT_EQ(repoFailure([&] { s->read(0); }), "none");
  unlink(file().c_str());
  EXPECT_EQ(repoFailure([&] { s->read(0); }), "OperationFailedException: cannot read instance inst");
  EXPECT_EQ(nodesOf(*s), "-1:d:0 1:obj:-1=kept");
}

// Object data is decoded when first used, yet damaged data still keeps the whole file
// out at open, with the complaint the decoder makes of the same bytes.
TEST_F(FileInstance, DamagedObjectDataRefusesTheFileAtOpen) {
  {
    std::unique_ptr<FileRepoServer> s = create();
    const MBasicString a = s->getClientId("a", 3);
    putObject(*s, a, "obj", "kept");
    commitAll(*s, a);
  }
  std::unique_ptr<FileRepoServer> s = open();
  DataBytes deep;
  // The loop runs MAX_DATA_DEPTH + 1 times. Each turn opens one more level holding a single pair
  // whose value is again object data, and the empty count after the loop closes the innermost one.
  // The bytes are well formed, so the depth alone can be the reason for the refusal.
  for (int i = 0; i <= StreamRepoServer::MAX_DATA_DEPTH; ++i) deep.count(1).text("n").tag('D');
  deep.count(0);
  struct Case {
    const char* what;
    std::string data;
    std::string failure;
  } cases[] = {
      {"count cut short", "\x01", "OperationFailedException: Truncated repository info"},
      {"name length cut short", DataBytes().count(1).raw(std::string("\0\0", 2)).bytes,
       "OperationFailedException: Truncated repository info"},
      {"no tag", DataBytes().count(1).text("k").bytes, "RepoException: Missing data"},
      {"unknown tag", DataBytes().count(1).text("k").tag('X').bytes, "RepoException: Error in file"},
      {"negative text length", DataBytes().count(1).text("k").tag('S').word(-1).bytes,
       "RepoException: Garbage in Repository stream"},
      {"text longer than the file", DataBytes().count(1).text("k").tag('S').word(1 << 30).raw("ab").bytes,
       "RepoException: Missing data"},
      {"binary cut short", DataBytes().count(1).text("k").tag('B').word(4).raw("ab").bytes,
       "RepoException: Missing data"},
      {"number cut short", DataBytes().count(1).text("k").tag('I').raw("ab").bytes,
       "OperationFailedException: Truncated repository info"},
      {"damage in nested data", DataBytes().count(2).text("k").tag('N').text("n").tag('D').count(1).text("x").tag('Q').bytes,
       "RepoException: Error in file"},
      {"fewer pairs than counted", DataBytes().count(3).text("k").tag('N').text("m").tag('N').bytes,
       "OperationFailedException: Truncated repository info"},
      {"nested too deeply", deep.bytes, "RepoException: Object data nested too deeply in Repository stream"},
  };
  // Each damaged piece goes through two paths: decoded at once from a stream, and checked while a
  // whole file is read. Both must give the same text, so a change to the decoder's complaints has
  // to be made in the check at open too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The eager decoder's complaint about the same bytes.
    std::istringstream alone(c.data);
    s->setInputStream(&alone);
    // A successful decode would return data owned by the caller, hence the delete; in these cases
    // the exception comes first.
    EXPECT_EQ(repoFailure([&] { delete s->readData(); }), c.failure);
    s->setInputStream(nullptr);
    // The damaged object first, a sound one after it when the damage leaves room.
    writeFile(file(), FileBytes("BIN02", 1).entries({}).count(2).node(-1, 0, "d").rawNode(1, -1, "o", c.data).bytes());
    EXPECT_EQ(repoFailure([&] { s->read(0); }), c.failure);
    EXPECT_EQ(nodesOf(*s), "-1:d:0 1:obj:-1=kept");
    EXPECT_EQ(s->getCommitCnt(), 1);
  }
}

// What a save writes of object data nobody has read is what it writes once all of it
// has been decoded: texts end at their first NUL byte, counts below one are none, and a
// reference to a node the file does not hold is null.
TEST_F(FileInstance, AnInstanceSavedUnreadHasTheBytesOfOneSavedRead) {
  // Seven pairs, each bringing something a save must settle: a name and a text with a NUL inside,
  // the reference 99 to no node, the reference 1 to a stored object, a binary that has to keep its
  // NULs, a nested count of -3, nested data with a reference to directory -1, and a null. Two
  // objects carry the same bytes, so it is not just the first object written that is compared.
  const std::string data = DataBytes()
                               .count(7)
                               .text(std::string("a\0b", 3)).tag('S').text(std::string("x\0y", 3))
                               .text("r").tag('I').word(99)
                               .text("s").tag('I').word(1)
                               .text("b").tag('B').text(std::string("\0\1\0", 3))
                               .text("e").tag('D').count(-3)
                               .text("n").tag('D').count(2).text("t").tag('S').text("in").text("z").tag('I').word(-1)
                               .text("u").tag('N')
                               .bytes;
  const std::string stored =
      FileBytes("BIN02", 4).entries({{"note", "n"}}).count(3).node(-1, 0, "d").rawNode(2, -1, "p", data).rawNode(1, -1, "o", data).bytes();
  writeFile(file(), stored);
  // The instance is opened and saved with no call that looks at the object data, so the save works
  // from the encoded bytes. The file is then put back as it was for the second path.
  open()->write();
  const std::string unread = readFile(file());
  writeFile(file(), stored);
  {
    std::unique_ptr<FileRepoServer> s = open();
    MRepoNodeCache& cache = s->getCache();
    for (int i = 0; i < cache.size(); ++i) {
      // Asking for the number of values is enough to have the data decoded. Directories have no
      // data and are passed over.
      if (cache.getByIndex(i)->data != nullptr) cache.getByIndex(i)->data->getNumValues();
    }
    s->write();
  }
  const std::string read = readFile(file());
  EXPECT_EQ(unread, read);
  // The normal forms the decoder makes.
  EXPECT_NE(read.find(std::string("\0\0\0\1aS\0\0\0\1x", 11)), std::string::npos);
  // No node has the id 99, so the reference becomes a null with no bytes after its tag. The next
  // check shows reference 1 kept, because object 1 is in the file, and the one after it the count
  // of -3 stored as 0.
  EXPECT_NE(read.find(std::string("\0\0\0\1rN", 6)), std::string::npos);
  EXPECT_NE(read.find(std::string("\0\0\0\1sI\0\0\0\1", 10)), std::string::npos);
  EXPECT_NE(read.find(std::string("\0\0\0\1eD\0\0", 8)), std::string::npos);
  // Read back, the values are the decoder's.
  std::unique_ptr<FileRepoServer> back = open();
  const Data* object = back->getCache().get(1, 1)->data;
  ASSERT_EQ(object->getNumValues(), 7);
  // Pairs stand in the file in the opposite order to their index: the last one written, u, is at
  // index 0, then n, e, b, s and r, and the first one, a, is at 6. That is why the binary is
  // looked for at 3 and the empty nested data at 2.
  EXPECT_STREQ(object->getNthValue(0)->getName(), "u");
  EXPECT_STREQ(object->getNthValue(6)->getName(), "a");
  EXPECT_EQ(str(object->getNthValue(6)->getData()->toString()), "x");
  EXPECT_EQ(KovRepoBinary::downCast(object->getNthValue(3)->getData())->size(), 3);
  EXPECT_TRUE(Data::downCast(object->getNthValue(2)->getData())->isEmpty());
}

// A save copies unread data in runs of its bytes: a run larger than the save's buffer
// keeps its place among the fields written otherwise before and after it.
TEST_F(FileInstance, AnUnreadValueLargerThanTheSaveBufferKeepsItsPlace) {
  // The value has 3145728 bytes. The NUL at position 7 would cut it to 7 bytes if it were treated
  // as text, and the different last byte shows up a value that lost its end.
  std::string big(3 << 20, 'v');
  big[7] = '\0';
  big[big.size() - 1] = 'e';
  const std::string data = DataBytes()
                               .count(4)
                               .text("r").tag('I').word(99)
                               .text("b").tag('B').text(big)
                               .text(std::string("c\0d", 3)).tag('S').text("after")
                               .text("s").tag('I').word(1)
                               .bytes;
  // On either side of the large value is something that cannot be copied as it is: the reference
  // 99 turns into a null, and the name with a NUL inside is shortened. The save has to switch
  // between copied runs and rewritten fields without changing their order.
  const std::string stored =
      FileBytes("BIN02", 4).entries({}).count(3).node(-1, 0, "d").rawNode(2, -1, "p", data).rawNode(1, -1, "o", data).bytes();
  writeFile(file(), stored);
  open()->write();
  const std::string unread = readFile(file());
  writeFile(file(), stored);
  {
    std::unique_ptr<FileRepoServer> s = open();
    EXPECT_EQ(s->getCache().get(1, 1)->data->getNumValues(), 4);
    EXPECT_EQ(s->getCache().get(2, 1)->data->getNumValues(), 4);
    s->write();
  }
  EXPECT_EQ(unread, readFile(file()));
  std::unique_ptr<FileRepoServer> back = open();
  for (int id : {1, 2}) {
    SCOPED_TRACE(id);
    // The index runs against the order of the bytes: s is at 0, c at 1, the large binary at 2 and
    // r at 3.
    const Data* object = back->getCache().get(id, 1)->data;
    ASSERT_EQ(object->getNumValues(), 4);
    EXPECT_STREQ(object->getNthValue(3)->getName(), "r");
    EXPECT_NE(KovRepoNull::downCast(object->getNthValue(3)->getData()), nullptr);
    const KovRepoBinary* bytes = KovRepoBinary::downCast(object->getNthValue(2)->getData());
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(bytes->getData()), static_cast<size_t>(bytes->size())), big);
    EXPECT_STREQ(object->getNthValue(1)->getName(), "c");
    EXPECT_EQ(str(object->getNthValue(1)->getData()->toString()), "after");
    EXPECT_EQ(KovRepoInteger::downCast(object->getNthValue(0)->getData())->getAsInt(), 1);
  }
}

// A copy of object data nobody has read decodes its own pairs: the original stays
// encoded for the next save, and the copies read whole, each on its own, after the
// instance that loaded them is gone.
TEST_F(FileInstance, CopiesOfUnreadObjectDataOutliveTheInstanceAndReadAlone) {
  Data value;
  value.append("k", KovRepoStringData("v"));
  value.append("r", KovRepoInteger(7));
  writeFile(file(), FileBytes("BIN02", 2).entries({}).count(2).node(-1, 0, "d").node(1, -1, "obj", &value).bytes());
  // The tests need just the result of readEncoded, which tells whether the data is still held
  // encoded, so this reader does nothing with the bytes it is given.
  struct Ignore : EncodedDataReader {
    void read(const char*) override {}
  } ignore;
  std::unique_ptr<Data> copy;
  std::unique_ptr<Data> copyOfCopy;
  {
    std::unique_ptr<FileRepoServer> s = open();
    const Data* original = s->getCache().get(1, 1)->data;
    copy.reset(static_cast<Data*>(original->clone(true)));
    // The second copy is taken while the first is still encoded and unchanged. It must later show
    // "v", although the first is changed to "w" in between.
    copyOfCopy.reset(static_cast<Data*>(copy->clone(true)));
    // Changed before it was ever read: the change lands on the decoded pairs.
    copy->replaceValue(MBasicString("k"), KovRepoStringData("w"));
    // Changing the copy has decoded the copy's pairs only. The original still answers that it is
    // encoded, until the next line asks for its values.
    EXPECT_TRUE(original->readEncoded(ignore));
    ASSERT_EQ(original->getNumValues(), 2);
    EXPECT_EQ(str(original->getNthValue(0)->getData()->toString()), "v");
  }
  ASSERT_EQ(copy->getNumValues(), 2);
  EXPECT_EQ(str(copy->getNthValue(0)->getData()->toString()), "w");
  EXPECT_TRUE(copyOfCopy->readEncoded(ignore));
  ASSERT_EQ(copyOfCopy->getNumValues(), 2);
  EXPECT_EQ(str(copyOfCopy->getNthValue(0)->getData()->toString()), "v");
  EXPECT_EQ(str(copyOfCopy->getNthValue(1)->getData()->toString()), "7");
  // Reading the values has used up the encoded form. From here on the data is held as decoded
  // pairs, and the same question is answered with false.
  EXPECT_FALSE(copyOfCopy->readEncoded(ignore));
}

// A read of an instance from a stream stops where the instance ends, as a read field by
// field would: what follows stays in the stream.
TEST_F(FileInstance, AReadFromAStreamLeavesWhatFollowsTheInstance) {
  Data value;
  value.append("k", KovRepoStringData("v"));
  const std::string stored = FileBytes("BIN02", 2).entries({}).count(2).node(-1, 0, "d").node(1, -1, "obj", &value).bytes();
  std::unique_ptr<FileRepoServer> s = create();
  // A reader that takes the stream in large blocks has to give back what it read too much. The
  // short tail could vanish whole in one block, the long one could lose its beginning; comparing
  // the rest in full finds both.
  for (const std::string& after : {std::string("tail"), std::string(300000, 't')}) {
    std::istringstream in(stored + after);
    s->setInputStream(&in);
    s->StreamRepoServer::read(0);
    s->setInputStream(nullptr);
    EXPECT_EQ(nodesOf(*s), "-1:d:0 1:obj:-1=v");
    // The extra parentheses round the first iterator keep the line from being parsed as a function
    // declaration. The iterators take up the stream where the read stopped.
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, after);
  }
}

// Many threads asking for the data of the same objects of a loaded instance at once each
// find it decoded whole.
TEST_F(FileInstance, ObjectDataFirstReadOnSeveralThreadsIsDecodedOnce) {
  FileBytes bytes("BIN02", 1);
  const int kObjects = 300;
  // The directory counts as a node too, so 300 objects make a count of 301.
  bytes.entries({}).count(kObjects + 1).node(-1, 0, "d");
  for (int i = kObjects; i >= 1; --i) {
    Data data;
    data.append("k", KovRepoStringData(("value " + std::to_string(i)).c_str()));
    data.append("r", KovRepoInteger(i));
    bytes.node(i, -1, ("o" + std::to_string(i)).c_str(), &data);
  }
  writeFile(file(), bytes.bytes());
  std::unique_ptr<FileRepoServer> s = open();
  MRepoNodeCache& cache = s->getCache();
  std::vector<std::string> seen[4];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The threads share the cache, which they only read, and each writes to a vector of its own.
    // The comparisons wait until all have been joined, so the one thing under contention is the
    // first decoding of each object's data.
    threads.emplace_back([&cache, &seen, t] {
      for (int id = 1; id <= kObjects; ++id) {
        const Data* data = cache.get(id, 1)->data;
        const MAssociativeData* first = data->getNthValue(0);
        // The text joins the value and the number of pairs, as in "value 5/2". A thread that saw
        // the data half decoded would report another count or another first value.
        seen[t].push_back(str(first->getData()->toString()) + "/" + std::to_string(data->getNumValues()));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kObjects));
    for (int id = 1; id <= kObjects; ++id) EXPECT_EQ(seen[t][static_cast<size_t>(id - 1)], "value " + std::to_string(id) + "/2");
  }
}

// A save of objects whose bytes lie in several blocks, while other threads decode the
// same objects, writes what a save of them unread writes.
TEST_F(FileInstance, ASaveWhileThreadsDecodeWritesTheUnreadBytes) {
  FileBytes bytes("BIN02", 1);
  const int kObjects = 3000;  // about three blocks of encoded data
  bytes.entries({}).count(kObjects + 1).node(-1, 0, "d");
  const std::string filler(1000, 'v');
  for (int i = kObjects; i >= 1; --i) {
    Data data;
    data.append("k", KovRepoStringData((filler + std::to_string(i)).c_str()));
    // Each seventh object refers to an id above the last one: object 7 refers to 3007, which no
    // node has, so the save must write a null. The others refer to themselves and are kept. The
    // save therefore has both bytes to copy and bytes to rewrite while the threads run.
    data.append("r", KovRepoInteger(i % 7 == 0 ? kObjects + i : i));
    bytes.node(i, -1, ("o" + std::to_string(i)).c_str(), &data);
  }
  writeFile(file(), bytes.bytes());
  open()->write();
  const std::string unread = readFile(file());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The save at the end of the previous round has replaced the file, with nulls where the
    // dangling references were, so each round starts by putting the original bytes back.
    writeFile(file(), bytes.bytes());
    std::unique_ptr<FileRepoServer> s = open();
    MRepoNodeCache& cache = s->getCache();
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&cache, t, round] {
        // From the end, the start and the middle: the save meets objects decoded before,
        // while and after it reaches them.
        for (int k = 0; k < kObjects; ++k) {
          // The first thread goes from 3000 down to 1 and the second from 1 up to 3000. In round 0
          // the third starts at 1501, reaches 3000 at k = 1499 and goes on from 1; in each later
          // round it starts one id further on.
          const int id = t == 0 ? kObjects - k : t == 1 ? k + 1 : (k + kObjects / 2 + round) % kObjects + 1;
          (void)cache.get(id, 1)->data->getNumValues();
        }
      });
    }
    // The save runs on the test's thread while the others decode. The file is compared only after
    // the joins, so no thread is still using the server when the round ends.
    s->write();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(readFile(file()), unread);
  }
}

TEST_F(FileInstance, AVersionOneFileIsReadAndSavedAsVersionTwo) {
  Data description;
  description.append("note", KovRepoStringData("old"));
  description.append("number", KovRepoInteger(3));
  Data value;
  value.append("k", KovRepoStringData("v"));
  // Version 1 has no entries block. Its description is an object in the tree,
  // /kovra/private/repo/InstanceInfo, reached here through the parents -3, -2 and -1. The children
  // stand before their parents, which the reader has to accept.
  writeFile(file(), FileBytes("BIN01", 7)
                        .count(5)
                        .node(5, -3, "InstanceInfo", &description)
                        .node(4, -1, "obj", &value)
                        .node(-1, 0, "kovra")
                        .node(-2, -1, "private")
                        .node(-3, -2, "repo")
                        .bytes());
  std::unique_ptr<FileRepoServer> s = open();
  EXPECT_EQ(s->getFormatVersion(), 1);
  // The description's object 5 has become the instance's description and is no longer among the
  // nodes, while the three directories above it remain.
  EXPECT_EQ(nodesOf(*s), "-3:repo:-2 -2:private:-1 -1:kovra:0 4:obj:-1=v");
  std::unique_ptr<KovRepoInstanceInfo> info(s->getInstanceInfo());
  EXPECT_EQ(str(info->getProperty("note")), "old");
  // Of the description's values only the text has become a property; the integer is dropped, and
  // the entry count of 1 checked after the save agrees with that.
  EXPECT_EQ(str(info->getProperty("number")), "");
  s->write();
  // These 11 bytes are the new magic, the unchanged commit count of 7 and an entry count of 1.
  // Saving by write() alone does not count as a commit.
  EXPECT_EQ(readFile(file()).substr(0, 11), std::string("BIN02\0\0\0\7\0\1", 11));
  s.reset();
  s = open();
  EXPECT_EQ(s->getFormatVersion(), 2);
  EXPECT_EQ(nodesOf(*s), "-3:repo:-2 -2:private:-1 -1:kovra:0 4:obj:-1=v");
  info.reset(s->getInstanceInfo());
  EXPECT_EQ(str(info->getProperty("note")), "old");
}

// Ids are 32-bit: a file may hold the largest of each kind, and reads and saves as any
// other; what comes after is refused by name rather than wrapped around.
TEST_F(FileInstance, TheLargestIdsReadAsBeforeAndNoNewIdPassesThem) {
  Data data;
  data.append("k", KovRepoStringData("x"));
  // Directory ids fall from -1 and object ids rise from 1, so these two are the ends of the range.
  // One past the largest would wrap round to the smallest, which is a directory's id.
  const int kMin = std::numeric_limits<int>::min();
  const int kMax = std::numeric_limits<int>::max();
  const std::string none = "RepoException: no node id is left in instance file " + file();
  struct Case {
    const char* what;
    std::string bytes;
    std::string stored;
    const char* path;  // created below "/d", a directory when it ends in '/'
    std::string created;  // the new record's id, or the failure
  } cases[] = {
      {"largest object id, new object",
       FileBytes("BIN02", 1).entries({}).count(2).node(kMax, -1, "o", &data).node(-1, 0, "d").bytes(),
       "-1:d:0 2147483647:o:-1=x", "n", none + " for an object"},
      {"largest object id, new directory",
       FileBytes("BIN02", 1).entries({}).count(2).node(kMax, -1, "o", &data).node(-1, 0, "d").bytes(),
       "-1:d:0 2147483647:o:-1=x", "e/", "-2"},
      {"one object id left", FileBytes("BIN02", 1).entries({}).count(2).node(kMax - 1, -1, "o", &data).node(-1, 0, "d").bytes(),
       "-1:d:0 2147483646:o:-1=x", "n", "2147483647"},
      {"smallest directory id, new directory",
       FileBytes("BIN02", 1).entries({}).count(2).node(1, kMin, "o", &data).node(kMin, 0, "d").bytes(),
       "-2147483648:d:0 1:o:-2147483648=x", "e/", none + " for a directory"},
      {"smallest directory id, new object",
       FileBytes("BIN02", 1).entries({}).count(2).node(1, kMin, "o", &data).node(kMin, 0, "d").bytes(),
       "-2147483648:d:0 1:o:-2147483648=x", "n", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file(), c.bytes);
    std::unique_ptr<FileRepoServer> s = open();
    EXPECT_EQ(nodesOf(*s), c.stored);
    const std::string path = c.path;
    // The trailing slash serves only to choose between the two kinds of reservation and is cut off
    // before the name is used, as a name with a slash in it is not valid.
    const bool directory = path.back() == '/';
    MList<MBasicString> names;
    names.append(directory ? path.substr(0, path.size() - 1).c_str() : path.c_str());
    const MBasicString client = s->getClientId("a", 3);
    // The parent is looked up by path because its id differs from case to case: -1 in some, the
    // smallest possible in others.
    const int parent = s->getCache().get(MGlobalName(MBasicString(), "/d"))->id;
    // Gives either the new record's id or the failure's text, so one expected string covers both
    // outcomes. With 2147483646 in use the answer is "2147483647"; with 2147483647 in use it is
    // the refusal. It is kept as a lambda so that a refused attempt can be repeated unchanged.
    auto attempt = [&] {
      std::string created;
      const std::string failure = repoFailure([&] {
        std::unique_ptr<MList<Node*>> records(directory ? s->reserveDir(parent, names, nullptr, client, nullptr)
                                                        : s->reserveObj(parent, names, nullptr, client, nullptr));
        created = std::to_string((*records)[0]->id);
      });
      return failure == "none" ? created : failure;
    };
    const std::string created = attempt();
    EXPECT_EQ(created, c.created);
    // A refusal leaves the instance as it was, and asking again is refused the same way.
    if (created.find("Exception") != std::string::npos) {
      EXPECT_EQ(nodesOf(*s), c.stored);
      EXPECT_EQ(attempt(), c.created);
    }
    // What was read saves and reads back the same; the reservation is not saved.
    s->write();
    s = open();
    EXPECT_EQ(nodesOf(*s), c.stored);
  }
  // A client of the instance hears the same.
  writeFile(file(), cases[0].bytes);
  // The same refusal is now sought through the whole client, opened by the factory with a
  // connection string that names the file. The file is the first case's, where the largest object
  // id is already taken.
  std::unique_ptr<KovRepoClient> client(
      KovRepoFactory::newClient(MBasicString(("localrepo@" + file() + ":userName=admin").c_str())));
  ASSERT_NE(nullptr, client);
  EXPECT_EQ(repoFailure([&] { client->createObject(gn("/d/n"), ptr(textData("k", "v"))); }),
            none + " for an object");
}

TEST_F(FileInstance, EncryptedVariablesAreStoredEncryptedAgain) {
  const MBasicString secret = HttpsRequestManager::encrypt("s3cret");
  // The three variables stand for the three cases a load must tell apart: a value that decrypts, a
  // plain value that merely starts with '#', and one that carries the marker of an encrypted value
  // but cannot be decrypted.
  writeFile(file(), FileBytes("BIN02", 1)
                        .entries({{"__GLOBAL_SUBSTITUTION_VARIABLE__PW", secret.c_str()},
                                  {"__GLOBAL_SUBSTITUTION_VARIABLE__PLAIN", "#not-encrypted-text"},
                                  {"__GLOBAL_SUBSTITUTION_VARIABLE__ODD", "#!QUJDREVGR0g="},
                                  {"note", "n"}})
                        .count(0)
                        .bytes());
  std::unique_ptr<FileRepoServer> s = open();
  // Held decrypted; one that does not decrypt stays as it was stored.
  EXPECT_EQ(varsOf(*s), "ODD=#!QUJDREVGR0g= PLAIN=#not-encrypted-text PW=s3cret");
  const MBasicString a = s->getClientId("a", 3);
  // Changing one variable is enough to have the whole block written again, with the two untouched
  // ones along with it.
  s->setGlobalVar("PLAIN", "changed", nullptr, a);
  commitAll(*s, a);
  s.reset();
  const std::string saved = readFile(file());
  // The decrypted value must not show anywhere in the file, and the value that could not be
  // decrypted must go back character for character.
  EXPECT_EQ(saved.find("s3cret"), std::string::npos);
  EXPECT_NE(saved.find("#!QUJDREVGR0g="), std::string::npos);
  s = open();
  EXPECT_EQ(varsOf(*s), "ODD=#!QUJDREVGR0g= PLAIN=changed PW=s3cret");
}

TEST_F(FileInstance, AFailedSaveLeavesTheFileAndPutsTheCommitBack) {
  std::unique_ptr<FileRepoServer> s = create();
  const MBasicString a = s->getClientId("a", 3);
  putObject(*s, a, "obj", "first");
  s->setGlobalVar("V", "1", nullptr, a);
  commitAll(*s, a);
  const std::string before = readFile(file());

  // A directory where the temporary file goes: the save cannot start.
  ASSERT_EQ(mkdir((file() + ".tmp").c_str(), 0700), 0);
  // The object is already committed, so the client has to lock it before changing it. The lines
  // that follow gather one piece of work of each kind, a changed object, a changed variable, a new
  // variable and a new directory, so that the way back is tested for all four.
  delete s->lockNode(1, 0, a, nullptr, 0, 0);
  Node* obj = s->getCache().get(1, 1);
  obj->data->replaceValue(MBasicString("k"), KovRepoStringData("second"));
  s->setGlobalVar("V", "2", nullptr, a);
  s->setGlobalVar("W", "new", nullptr, a);
  MList<MBasicString> names;
  names.append("extra");
  delete s->reserveDir(0, names, nullptr, a, nullptr);
  std::unique_ptr<KovRepoCommitData> record(s->getCache().getCommitData(a));
  record->setVersion(s->getCommitCnt());
  EXPECT_NE(repoFailure([&] { delete s->commit(*record, 0, nullptr); }).find("cannot replace temporary file"),
            std::string::npos);
  EXPECT_EQ(readFile(file()), before);
  EXPECT_EQ(s->getCommitCnt(), 1);
  // The client's work is pending again: its records locked, its variables its own.
  EXPECT_EQ(str(s->getCache().get(1, 1)->getLocker()), "a");
  // Another client still sees the committed value, while the client whose commit failed sees its
  // own. A rollback that dropped the pending value, or left it published, would fail one of these
  // two checks.
  EXPECT_EQ(str(s->getGlobalVar("V", "someone-else")), "1");
  EXPECT_EQ(str(s->getGlobalVar("V", a)), "2");
  EXPECT_EQ(str(s->getGlobalVar("W", a)), "new");
  EXPECT_NE(s->getCache().get(-2, 1), nullptr);
  // A time of 0 marks a record that has not been committed. Had the failed commit's time stayed on
  // it, a later save for somebody else would store the directory.
  EXPECT_EQ(s->getCache().get(-2, 1)->lastModified, 0);

  // With the way clear the same work commits.
  ASSERT_EQ(rmdir((file() + ".tmp").c_str()), 0);
  // The record is collected again because the failed commit has put the work back as pending. The
  // count is 2 after this commit, so the failed attempt has not used up a number.
  record.reset(s->getCache().getCommitData(a));
  record->setVersion(s->getCommitCnt());
  delete s->commit(*record, 0, nullptr);
  s.reset();
  s = open();
  EXPECT_EQ(s->getCommitCnt(), 2);
  EXPECT_EQ(nodesOf(*s), "-2:extra:0 -1:d:0 1:obj:-1=second");
  EXPECT_EQ(varsOf(*s), "V=2 W=new");
}

TEST_F(FileInstance, CountsBeyondSixteenBitsRefuseTheSave) {
  std::unique_ptr<FileRepoServer> s = create();
  const MBasicString a = s->getClientId("a", 3);
  putObject(*s, a, "obj", "v");
  commitAll(*s, a);
  const std::string before = readFile(file());
  delete s->lockNode(1, 0, a, nullptr, 0, 0);
  Node* obj = s->getCache().get(1, 1);
  // Together with the pair from putObject this makes 32769 values. The count is stored as a signed
  // 16-bit number, so 32767 is the most a file can express.
  for (int i = 0; i < 32768; ++i) obj->data->append("k", KovRepoInteger(i));
  std::unique_ptr<KovRepoCommitData> record(s->getCache().getCommitData(a));
  record->setVersion(s->getCommitCnt());
  EXPECT_EQ(repoFailure([&] { delete s->commit(*record, 0, nullptr); }),
            "RepoException: cannot store object data of 32769 values, at most 32767");
  EXPECT_EQ(readFile(file()), before);

  std::unique_ptr<FileRepoServer> t = create("vars");
  MList<GlobalVar> vars;
  // The variables alone would just fit. They share one 16-bit count with the properties, and with
  // the property "note" that makes 32768, one too many.
  for (int i = 0; i < 32767; ++i) vars.append(GlobalVar(("V" + std::to_string(i)).c_str(), "x", MBasicString(), 1));
  t->setGlobalVars(&vars);
  const std::string saved = readFile(file("vars"));
  EXPECT_EQ(repoFailure([&] { t->write(); }),
            "RepoException: cannot store 1 properties and 32767 global variables of instance vars, at most 32767 "
            "together");
  EXPECT_EQ(readFile(file("vars")), saved);
}

TEST_F(FileInstance, SavesKeepTheFilePermissionsAndFollowNoLink) {
  // With this mask a new file asked for with 0666 comes out as 0600. The mask belongs to the whole
  // process, so the old one is kept and put back after the save.
  const mode_t mask = umask(077);
  std::unique_ptr<FileRepoServer> s = create();
  struct stat info;
  ASSERT_EQ(stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // 0640 is something the mask would not allow a newly made file. Finding it again after the save
  // shows that the mode was taken over from the file being replaced.
  ASSERT_EQ(chmod(file().c_str(), 0640), 0);
  // Whatever is planted under the temporary name is replaced, not written through.
  writeFile(dir + "/victim", "untouched");
  ASSERT_EQ(symlink((dir + "/victim").c_str(), (file() + ".tmp").c_str()), 0);
  s->write();
  umask(mask);
  ASSERT_EQ(stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(readFile(dir + "/victim"), "untouched");
  EXPECT_EQ(readFile(file()).substr(0, 5), "BIN02");
}

TEST_F(FileInstance, FileNames) {
  struct Case {
    const char* input;
    const char* lock;
  } cases[] = {{"/d/i.dat", "/d/i.lck"}, {"/d.x/i", "/d.x/i.lck"}, {"a.b.dat", "a.b.lck"}, {"", ""}};
  // The ending .dat is replaced and a name without it gets .lck added. A dot in a directory's name
  // is not taken for an ending, as /d.x/i shows, and a.b.dat loses only its last part.
  for (const Case& c : cases) EXPECT_EQ(str(FileRepoServer::makeLockFileName(c.input)), c.lock) << c.input;
  EXPECT_EQ(str(FileRepoServer::makeDBFileName("/d", "i")), "/d/i.dat");
  // A directory given with a slash gets a second one. The system treats the doubled slash as one,
  // so both spellings open the same file.
  EXPECT_EQ(str(FileRepoServer::makeDBFileName("/d/", "i")), "/d//i.dat");
}

TEST_F(FileInstance, ListingTakesReadableInstancesOnly) {
  create("a");
  create("d");
  create("e");
  // Four names that must not be listed: an ending in capitals, an ending with no name before it, a
  // leftover temporary file and a lock file.
  writeFile(file("d"), "not an instance");
  writeFile(file("e"), FileBytes("BIN02", 1).entries({{"note", "x"}}).count(7).bytes());  // nodes cut off
  for (const char* other : {"/b.DAT", "/.dat", "/c.dat.tmp", "/a.lck"}) writeFile(dir + other, "x");
  std::unique_ptr<MList<MBasicString>> names(FileRepoServer::getAllInstanceNames(dir.c_str()));
  // Only the description block is read: the cut-off nodes of e do not matter.
  std::vector<std::string> found;
  for (MList<MBasicString>::iterator it = names->begin(); it != names->end(); ++it) found.push_back(str(*it));
  // The order in which a directory is read is not defined, so the names are sorted before they are
  // compared.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"a", "e"}));
  std::unique_ptr<MList<KovRepoInstanceInfo*>> infos(FileRepoServer::getAllInstanceInfos(dir.c_str()));
  EXPECT_EQ(infos->size(), 2u);
  for (MList<KovRepoInstanceInfo*>::iterator it = infos->begin(); it != infos->end(); ++it) {
    EXPECT_EQ(str((*it)->getProperty(KovRepoInstanceInfo::DIR_NAME)), dir);
    // The list holds plain pointers, so deleting it would leave the infos behind; each is deleted
    // by the caller.
    delete *it;
  }
  // A directory that does not exist gives an empty list and no exception.
  names.reset(FileRepoServer::getAllInstanceNames((dir + "/missing").c_str()));
  EXPECT_EQ(names->size(), 0u);
}

TEST_F(FileInstance, DeletingRemovesTheFileWhileTheLockStaysUntilGivenUp) {
  std::unique_ptr<FileRepoServer> s = create();
  s->setInstanceOwner("*deleting*");
  s->lockInstance(1);
  EXPECT_TRUE(s->deleteInstance());
  EXPECT_NE(access(file().c_str(), F_OK), 0);
  EXPECT_EQ(access(lockFile().c_str(), F_OK), 0);
  // The file is already gone, so the second attempt fails by exception and not by returning false.
  EXPECT_EQ(repoFailure([&] { s->deleteInstance(); }),
            "OperationFailedException: error deleting instance inst, file \"" + file() + "\" cannot be deleted");
  // Destroying the server gives its lock up, and that is what removes the lock file.
  s.reset();
  EXPECT_NE(access(lockFile().c_str(), F_OK), 0);
}

// ---- the lock file --------------------------------------------------------------------

std::string lockerOf(const std::string& path) {
  // Reads the holder from the file on disk, not from a server's memory. The tests depend on this
  // to tell a server that believes it holds the lock from the one whose record is there.
  std::unique_ptr<InstanceLockInfo> info(InstanceLockInfo::fromStream(path.c_str()));
  return str(info->getLocker());
}

TEST_F(FileInstance, LockModesInOneProcess) {
  create();
  std::unique_ptr<FileRepoServer> first = open("inst", "alice");
  std::unique_ptr<FileRepoServer> second = open("inst", "bob");
  std::unique_ptr<FileRepoServer> noOwner = open("inst", "");
  EXPECT_EQ(repoFailure([&] { noOwner->lockInstance(1); }),
            "OperationFailedException: cannot lock this instance, no owner has been set");
  EXPECT_EQ(repoFailure([&] { first->validateInstanceLock(); }),
            "OperationFailedException: inst instance lock not held");
  first->lockInstance(1);
  first->lockInstance(3);  // held already: nothing changes
  EXPECT_EQ(lockerOf(lockFile()), "alice");
  // Mode 1 and mode 2 against another owner; the exception carries the holder's record.
  for (int mode : {1, 2}) {
    try {
      second->lockInstance(mode);
      ADD_FAILURE() << "mode " << mode << " took a foreign lock";
    } catch (const InstanceLockedException& e) {
      EXPECT_EQ(str(e.getLockInfo().getLocker()), "alice");
      EXPECT_EQ(str(e.getMessage()), "inst is already locked by another process, no updates allowed");
    }
    // A refused attempt leaves the server with no lock record of its own, so it will not later
    // release a lock it never had.
    EXPECT_EQ(second->getInstanceLockInfo(), nullptr);
  }
  // Mode 2 for the same owner takes over; the former holder then has lost it and its
  // release leaves the file alone.
  std::unique_ptr<FileRepoServer> again = open("inst", "alice");
  sleep(1);  // the record tells takeovers apart by their second
  again->lockInstance(2);
  EXPECT_EQ(repoFailure([&] { first->validateInstanceLock(); }),
            "RepoException: inst is already locked by another process, no updates allowed");
  // The failed validation also makes the former holder forget its lock. The same owner name is in
  // the file, so the record itself, not the name, has to decide whose lock it is.
  EXPECT_EQ(first->getInstanceLockInfo(), nullptr);
  first.reset();
  EXPECT_EQ(lockerOf(lockFile()), "alice");
  // Mode 3 removes a foreign lock.
  second->lockInstance(3);
  EXPECT_EQ(lockerOf(lockFile()), "bob");
  // This server's lock was removed by force and it has not validated since, so it learns of the
  // loss only on release. It must leave the new holder's file where it is.
  again.reset();
  EXPECT_EQ(lockerOf(lockFile()), "bob");
  second->unlockInstance();
  EXPECT_NE(access(lockFile().c_str(), F_OK), 0);

  // A lock file without a record: refused in modes 1 and 2, cleared in mode 3.
  writeFile(lockFile(), "garbage");
  EXPECT_EQ(repoFailure([&] { second->lockInstance(1); }), "RepoException: Bad instance lock file magic number");
  EXPECT_EQ(repoFailure([&] { second->lockInstance(2); }), "RepoException: Bad instance lock file magic number");
  second->lockInstance(3);
  EXPECT_EQ(lockerOf(lockFile()), "bob");
  // No temporary lock files are left in the directory.
  std::unique_ptr<MList<MBasicString>> left(DataFileFilter(dir.c_str()).list());
  EXPECT_EQ(left->size(), 1u);
  // The two entries are the instance file and the lock file now held by bob. A temporary file left
  // by one of the attempts above, refused or granted, would make it three.
  EXPECT_EQ(std::system(("test $(ls " + dir + " | wc -l) -eq 2").c_str()), 0);
}

// Runs body in a child process; its exit status is 0 when body returned true.
template <class F>
pid_t child(F body) {
  // The child gets a copy of the test process. Expectations that fail inside it would not reach
  // the parent's test report, so body answers with a bool and the parent checks the exit status;
  // an exception counts as false.
  const pid_t pid = fork();
  if (pid == 0) {
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
    }
    // _exit ends the child without running exit handlers or flushing stdio buffers copied from the
    // parent, so the child neither goes on with the test run nor prints the parent's output twice.
    _exit(ok ? 0 : 1);
  }
  return pid;
}

// Puts both ways of ending into one number, as shells do: the exit status itself, or 128 plus the
// signal. A child killed by SIGKILL, signal 9, gives 137.
int waitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(FileInstance, LockModesBetweenTwoProcesses) {
  create();
  int toParent[2];
  int toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  // The two processes take turns over the pipes: the child reports once it holds the lock, the
  // parent makes its attempts and forces the lock away, and then lets the child go on. Without
  // this order the parent could try before the lock exists, or the child validate before it has
  // lost it.
  const pid_t pid = child([&] {
    std::unique_ptr<FileRepoServer> s = open("inst", "other");
    s->lockInstance(1);
    char c = 'L';
    if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) return false;
    // The parent forced the lock away: validation fails, and the release leaves the
    // parent's lock file in place.
    bool lost = false;
    try {
      s->validateInstanceLock();
    } catch (const InstanceLockedException& e) {
      lost = str(e.getLockInfo().getLocker()) == "admin";
    }
    // The release happens before the child ends, so when the parent has waited for it, the lock
    // file shows whether the child left the parent's record alone.
    s.reset();
    return lost;
  });
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  std::unique_ptr<FileRepoServer> s = open();
  EXPECT_EQ(repoFailure([&] { s->lockInstance(1); }),
            "RepoException: inst is already locked by another process, no updates allowed");
  EXPECT_EQ(repoFailure([&] { s->lockInstance(2); }),
            "RepoException: inst is already locked by another process, no updates allowed");
  // A writing client asks for mode 1 and fails the same way.
  EXPECT_EQ(repoFailure([&] { s->getClientId("a", 3); }),
            "RepoException: inst is already locked by another process, no updates allowed");
  s->lockInstance(3);
  c = 'Q';
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  // A status of 0 means that the child's validation failed as it should and that the exception
  // named admin as the holder.
  EXPECT_EQ(waitFor(pid), 0);
  EXPECT_EQ(lockerOf(lockFile()), "admin");
  s->validateInstanceLock();
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

TEST_F(FileInstance, ANewLockRereadsWhatAnotherProcessSaved) {
  create();
  std::unique_ptr<FileRepoServer> s = open();
  // Opened now and not used until the end, so that it still has the empty instance in memory when
  // it takes the lock over after several saves by others.
  std::unique_ptr<FileRepoServer> taker = open();
  Notices notices;
  s->addClient(notices);
  // Another process saves within the same second as the read.
  const pid_t pid = child([&] {
    std::unique_ptr<FileRepoServer> other = open("inst", "other");
    const MBasicString id = other->getClientId("o", 3);
    putObject(*other, id, "fromOther", "x");
    commitAll(*other, id);
    return true;
  });
  ASSERT_EQ(waitFor(pid), 0);
  EXPECT_EQ(nodesOf(*s), "");
  // Asking for a writing client takes the lock, and taking the lock is what compares the file with
  // what was read. Until then the server goes on showing its old content, as the line above
  // checks.
  const MBasicString a = s->getClientId("a", 3);
  EXPECT_EQ(nodesOf(*s), "-1:d:0 1:fromOther:-1=x");
  // The reread tells the listeners through one commit notice under this user name, which belongs
  // to none of the clients here, and lists as many modified nodes as the cache now holds.
  EXPECT_EQ(notices.users, (std::vector<std::string>{"xyzzy"}));
  EXPECT_EQ(notices.modified, s->getCache().size());
  // Our own save is no reason to reread.
  putObject(*s, a, "mine", "y");
  commitAll(*s, a);
  s->unlockInstance();
  notices.users.clear();
  s->lockInstance(1);
  EXPECT_TRUE(notices.users.empty());
  s->unlockInstance();
  // A takeover by the same owner checks too: a stale process never saves over newer data.
  const pid_t again = child([&] {
    std::unique_ptr<FileRepoServer> other = open("inst", "other");
    const MBasicString id = other->getClientId("o", 3);
    putObject(*other, id, "second", "z");
    commitAll(*other, id);
    other->lockInstance(1);
    // Leaves its lock behind, as a process that died would.
    other.release();
    return true;
  });
  ASSERT_EQ(waitFor(again), 0);
  // Mode 2 takes a lock over only from the same owner, so this server takes the name the dead
  // process used.
  taker->setInstanceOwner("other");
  EXPECT_EQ(nodesOf(*taker), "");
  taker->lockInstance(2);
  EXPECT_EQ(nodesOf(*taker), "-1:d:0 1:fromOther:-1=x 2:mine:-1=y 3:second:-1=z");
  // A reread that fails gives the lock up and leaves the instance as it was.
  taker->unlockInstance();
  // The magic alone is enough to be recognised, but the commit count after it is missing. The file
  // differs from what was read, so the next lock tries to reread it and fails.
  writeFile(file(), "BIN02");
  EXPECT_EQ(repoFailure([&] { taker->lockInstance(1); }),
            "OperationFailedException: error reloading modified data store: Truncated repository info");
  EXPECT_EQ(taker->getInstanceLockInfo(), nullptr);
  EXPECT_NE(access(lockFile().c_str(), F_OK), 0);
  EXPECT_EQ(nodesOf(*taker), "-1:d:0 1:fromOther:-1=x 2:mine:-1=y 3:second:-1=z");
  // The listener was declared after the server and is destroyed first, so it must be taken off the
  // server's list before the test ends.
  s->removeClient(notices);
}

TEST_F(FileInstance, AKilledSaverAlwaysLeavesItsLastCompleteSave) {
  {
    // Enough content that a save takes a while to write.
    std::unique_ptr<FileRepoServer> s = create();
    const MBasicString a = s->getClientId("a", 3);
    // The 300 objects, their directory and the root make the 302 records that each round expects
    // to find again.
    for (int i = 0; i < 300; ++i) putObject(*s, a, ("o" + std::to_string(i)).c_str(), std::string(200, 'x').c_str());
    commitAll(*s, a);
  }
  std::mt19937 random(12345);
  // The setup made one commit, which is what the file holds if the first child is killed before it
  // has saved anything.
  int lastSeen = 1;
  for (int round = 0; round < 25; ++round) {
    int counts[2];
    ASSERT_EQ(pipe(counts), 0);
    const pid_t pid = child([&] {
      close(counts[0]);
      std::unique_ptr<FileRepoServer> s = open("inst", "saver");
      // A killed child leaves its lock file behind. The next one has the same owner name, so mode
      // 2 takes the lock over; mode 1 would be refused from the second round on.
      s->lockInstance(2);
      const MBasicString id = s->getClientId("w", 3);
      for (int n = 0;; ++n) {
        // The variable gets a new value each time, so each commit has something to store. The loop
        // has no end of its own and runs until the process is killed or its report cannot be
        // written.
        s->setGlobalVar("N", std::to_string(n).c_str(), nullptr, id);
        commitAll(*s, id);
        const int done = s->getCommitCnt();
        if (write(counts[1], &done, sizeof done) != sizeof done) return false;
      }
    });
    // The parent must close its copy of the writing end. The read loop below ends when no writer
    // is left, and with this copy open it would wait for ever after the child's death.
    close(counts[1]);
    // The delay lies between 2 and about 42 milliseconds, so over the rounds the kill can land
    // before, during or between saves. The seed is fixed and the delays are the same in each run,
    // though where in a save they fall is not.
    usleep(static_cast<useconds_t>(2000 + random() % 40000));
    kill(pid, SIGKILL);
    // This also proves that the child was still saving when it was killed and had not ended early
    // by an error, which would give 0 or 1.
    EXPECT_EQ(waitFor(pid), 128 + SIGKILL);
    int done = 0;
    while (read(counts[0], &done, sizeof done) == sizeof done) lastSeen = done;
    close(counts[0]);
    // The file holds the last reported save, or the one after it that completed before
    // the child could report it: never a missing or partial file.
    std::unique_ptr<FileRepoServer> back;
    ASSERT_EQ(repoFailure([&] { back = open(); }), "none") << "round " << round;
    // The count is reported after its commit, so with 57 as the last report the file may hold 57
    // or, if the kill came between a save and its report, 58.
    EXPECT_GE(back->getCommitCnt(), lastSeen);
    EXPECT_LE(back->getCommitCnt(), lastSeen + 1);
    EXPECT_EQ(back->getCache().size(), 302);
    // The next round starts from what the file holds, not from the last report, since its child
    // may be killed before it reports anything.
    lastSeen = back->getCommitCnt();
  }
}

}  // namespace
