// The XML form of instance files: what the writer produces, what the loader accepts and
// refuses, and round trips between the XML and the binary form.
#include "RepoTestUtil.h"
#include "repo/CommitInfo.h"
#include "repo/Data.h"
#include "repo/FileRepoServer.h"
#include "repo/GlobalVar.h"
#include "repo/HttpsRequestManager.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoInstanceInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A server whose file is never opened: documents go through its streams.
std::unique_ptr<FileRepoServer> streamServer(int form = Server::XML) {
  // The form is an int here, as it is where the fixture writes an instance. Opening an existing
  // file goes through the unsigned char argument instead. Every load in these tests uses the name
  // doc.xml set below, which is why the expected messages quote it.
  std::unique_ptr<FileRepoServer> s(new FileRepoServer("/nonexistent-xml-instance", "x", form));
  s->setFile("doc.xml");
  return s;
}

// Feeds a document held in memory to the server's reader. The stream lives on this function's
// stack, so the server's pointer to it is cleared on both ways out, by return and by exception;
// otherwise a later read on the same server would use a dead stream.
void load(FileRepoServer& s, const std::string& document, unsigned char infoOnly = 0) {
  std::istringstream in(document);
  s.setInputStream(&in);
  try {
    // The qualified name bypasses virtual dispatch, so the stream reader runs directly even if the
    // file server overrides read() to open its file first.
    s.StreamRepoServer::read(infoOnly);
  } catch (...) {
    s.setInputStream(nullptr);
    throw;
  }
  s.setInputStream(nullptr);
}

// Two lower case digits for each byte, without separators: the bytes 0, 1, 0xff give "0001ff".
std::string hex(const void* bytes, int size) {
  std::string text;
  char two[3];
  for (int i = 0; i < size; ++i) {
    // The cast keeps high bytes positive. Where char is signed, 0x80 would otherwise widen to
    // ffffff80 and be cut to "ff" by the three byte buffer.
    std::snprintf(two, sizeof two, "%02x", static_cast<const unsigned char*>(bytes)[i]);
    text += two;
  }
  return text;
}

// Pairs with the kind of each value: s text, r reference, b bytes (hex), null, {nested}.
std::string pairsOf(const Data* data) {
  std::string text;
  // A null data pointer ends the loop at once and gives an empty text, so a node without data adds
  // nothing to its row in dump().
  for (int i = 0; data != nullptr && i < data->getNumValues(); ++i) {
    const MAssociativeData* pair = data->getNthValue(i);
    const KovRepoData* v = pair->getData();
    text += std::string(" ") + pair->getName() + "=";
    if (const KovRepoStringData* s = KovRepoStringData::downCast(v)) {
      text += "s:" + std::string(s->getAsString());
    } else if (const KovRepoInteger* n = KovRepoInteger::downCast(v)) {
      text += "r:" + std::to_string(n->getAsInt());
    } else if (const KovRepoBinary* b = KovRepoBinary::downCast(v)) {
      text += "b:" + hex(b->getData(), b->size());
    } else if (const Data* d = Data::downCast(v)) {
      // The recursion starts each inner pair with a space, so a nested pair back=r:1 under the
      // name in reads "in={ back=r:1 }".
      text += "{" + pairsOf(d) + " }";
    } else if (KovRepoNull::downCast(v) != nullptr) {
      text += "null";
    }
  }
  return text;
}

// Every node (id, parent, name, time, pairs), the commit count and the variables.
std::string dump(CachedRepoServer& s) {
  std::string text = "commit " + std::to_string(s.getCommitCnt()) + "\n";
  MRepoNodeCache& cache = s.getCache();
  for (int i = 0; i < cache.size(); ++i) {
    const Node* r = cache.getByIndex(i);
    // Node 0 is the parent that top level nodes carry, as in the row "-5 0 a". It is not part of
    // what the documents describe, so it is skipped.
    if (r->id == 0) continue;
    // pairsOf() brings its own leading space. An object with id 1, parent -1, name o1, time 5 and
    // no pairs therefore gives exactly "1 -1 o1 5", which tests search for with the newline
    // included.
    text += std::to_string(r->id) + " " + std::to_string(r->parentId) + " " + r->getNodeNameStr() + " " +
            std::to_string(r->lastModified) + pairsOf(r->data) + "\n";
  }
  // The list belongs to the caller. Values are listed in clear even for encrypted variables:
  // SECRET starts with "#!" in the file but appears here as hidden.
  std::unique_ptr<MList<GlobalVar>> vars(s.getAllGlobalVarVals(MBasicString()));
  for (MList<GlobalVar>::iterator it = vars->begin(); it != vars->end(); ++it) {
    text += "var " + str((*it).getName()) + "=" + str((*it).getValue()) + "\n";
  }
  return text;
}

// The instance properties as name=value; rows, or "none" when the server has no instance
// information.
std::string infoOf(CachedRepoServer& s) {
  std::unique_ptr<KovRepoInstanceInfo> info(s.getInstanceInfo());
  std::string text;
  if (!info) return "none";
  const MMap<MBasicString, MBasicString>& map = info->getProperties();
  std::vector<std::string> rows;
  for (MMap<MBasicString, MBasicString>::iterator it = map.begin(); it != map.end(); ++it) {
    rows.push_back(str(it->first()) + "=" + str(*it->second()));
  }
  // Sorting makes the result independent of the map's iteration order, so tests can compare one
  // fixed string.
  std::sort(rows.begin(), rows.end());
  for (const std::string& r : rows) text += r + ";";
  return text;
}

// "RepoException: <message>" of a load.
std::string loadFailure(const std::string& document, unsigned char infoOnly = 0) {
  // A new server for each document keeps a refused one from influencing the next case.
  std::unique_ptr<FileRepoServer> s = streamServer();
  return repoFailure([&] { load(*s, document, infoOnly); });
}

// Kept apart from document() because some tests need their own repository element, with a missing
// attribute, another version or a document type declaration before it.
const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Wraps a body in a valid repository element. The commit count of 3 is what makes dumps of such
// documents begin with "commit 3".
std::string document(const std::string& body) {
  return std::string(kHead) + "<repository version=\"2\" commitCount=\"3\">\n" + body + "</repository>\n";
}

// Commits the object /<dir>/<name> with data through the server's own client calls.
void commitObject(CachedRepoServer& s, const MBasicString& client, const char* dir, const char* name, Data* data) {
  MList<MBasicString> names;
  names.append(dir);
  names.append(name);
  // Reserving creates the node in the cache, which is why the lookup below can find it before
  // anything is committed. The returned list is owned by the caller and not needed here.
  delete s.reserveObj(0, names, nullptr, client, nullptr);
  Node* obj = s.getCache().get(MGlobalName(MBasicString(), (std::string("/") + dir + "/" + name).c_str()));
  // A failed ASSERT returns from this helper only, and it needs a void function to do so. The
  // calling test carries on afterwards.
  ASSERT_NE(nullptr, obj);
  // The node owns its data, so the old object is freed before the new one takes its place. The
  // caller gives up ownership of data and must not delete it.
  delete obj->data;
  obj->data = data;
  std::unique_ptr<KovRepoCommitData> record(s.getCache().getCommitData(client));
  // The record carries the commit count read at this moment, not one remembered from an earlier
  // commit, as rich() commits twice in a row.
  record->setVersion(s.getCommitCnt());
  // Committing also saves the file: tests read it right afterwards without calling write().
  delete s.commit(*record, 0, nullptr);
}

// Gives each test its own temporary folder. Tests that loop over cases replace the folder on each
// pass, so that an instance of the same name from the previous case is not found there.
class XmlFiles : public ::testing::Test {
 protected:
  void SetUp() override { folder.reset(new TempFolder("xmlinst")); }
  MBasicString dir() const { return folder->path.c_str(); }
  std::string file(const char* name) const { return folder->path + "/" + name + ".dat"; }
  // Opens an instance that is already on disk. The cast matters: a plain 0 is an int, the type
  // that the other constructor calls use for the form. No form is given here; the server finds it
  // in the file.
  std::unique_ptr<FileRepoServer> open(const char* name) {
    return std::unique_ptr<FileRepoServer>(new FileRepoServer(dir(), name, static_cast<unsigned char>(0)));
  }
  // An instance of every kind of value, written in the given form.
  std::unique_ptr<FileRepoServer> rich(const char* name, int form, const char* encoding) {
    std::unique_ptr<FileRepoServer> s(new FileRepoServer(dir(), name, form));
    KovRepoInstanceInfo info;
    // The note holds all five characters that XML has predefined entities for.
    info.setProperty("note", "a<b&\"c\" 'd'");
    // Without an encoding the property is left unset altogether, which is a different case from
    // setting it to some default.
    if (encoding != nullptr) info.setProperty(KovRepoInstanceInfo::ENCODING, encoding);
    s->initInstanceInfo(info);
    s->setInstanceOwner("admin");
    const MBasicString client = s->getClientId("admin", 3);
    s->setGlobalVar("PLAIN", "p&q", nullptr, client);
    s->setGlobalVar("SECRET", "hidden", nullptr, client);
    std::set<std::string> encrypted = {"SECRET"};
    // Both variables are set the same way; being named here is what makes the writer store SECRET
    // encrypted and PLAIN as it is.
    s->setEncryptedVars(encrypted);
    // This object must be committed first. Its id is looked up by path for the "ref" value below,
    // and it takes object id 1, so that "all" becomes id 2 as the writer test expects.
    commitObject(*s, client, "d", "target", new Data());
    Data* data = new Data();
    // Line feed, tab and carriage return would be normalised to spaces if they stood unescaped in
    // an attribute, so this text shows whether the writer uses character references for them.
    data->append("text", KovRepoStringData("line1\nline2\ttab\rcr <>&\"'"));
    data->append("ref", KovRepoInteger(s->getCache().idOf(MGlobalName(MBasicString("/d/target")))));
    // No node has this id. It covers a reference that cannot be turned into a path.
    data->append("dangling", KovRepoInteger(4242));
    data->append("null", KovRepoNull());
    // Seven bytes, chosen to include zero, high bytes, the Base64 padding character and a newline.
    // In groups of three they encode as 00 01 02 to AAEC, ff 80 3d to /4A9 and the single 0a to
    // Cg==.
    const unsigned char raw[] = {0, 1, 2, 0xff, 0x80, '=', '\n'};
    data->append("bytes", KovRepoBinary(raw, sizeof raw));
    data->append("empty", KovRepoBinary(nullptr, 0));
    Data* inner = new Data();
    inner->append("deep", KovRepoStringData("x"));
    Data* innermost = new Data();
    innermost->append("deeper", KovRepoBinary("ab", 2));
    // Nested data is passed on as a heap pointer inside a pair and is not deleted here. The cast
    // to the base type selects how the pair is built.
    inner->append(new MAssociativeData("more", static_cast<KovRepoData*>(innermost)));
    data->append(new MAssociativeData("nested", static_cast<KovRepoData*>(inner)));
    commitObject(*s, client, "d", "all", data);
    return s;
  }

  std::unique_ptr<TempFolder> folder;
};

TEST_F(XmlFiles, AnEmptyInstanceIsSixLines) {
  FileRepoServer s(dir(), "empty", Server::XML);
  KovRepoInstanceInfo info;
  s.initInstanceInfo(info);
  // Nothing has been committed, so the file has to be written explicitly and its commit count is
  // 0.
  s.write();
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "\n"
      "<repository version=\"2\" commitCount=\"0\">\n"
      "  <instanceInfo>\n"
      "  </instanceInfo>\n"
      "</repository>\n",
      readFile(file("empty")));
  std::unique_ptr<FileRepoServer> back = open("empty");
  EXPECT_EQ("commit 0\n", dump(*back));
  // The file contains no property lines, so these three values come from the server that opened
  // it, including the form it recognised.
  EXPECT_EQ("dirName=" + folder->path + ";fileType=XML;instanceName=empty;", infoOf(*back));
}

// The file is searched for fragments rather than compared whole, since times and encrypted values
// differ from run to run. The fragments include indentation and line ends, so layout is checked
// too. The one for SECRET stops after "#!" because what follows is not fixed.
TEST_F(XmlFiles, TheWriterSpellsEveryKindOfValue) {
  std::unique_ptr<FileRepoServer> s = rich("rich", Server::XML, nullptr);
  const std::string text = readFile(file("rich"));
  for (const char* line : {
           "  <instanceInfo>\n    <instanceInfoProperty name=\"note\" value=\"a&lt;b&amp;&quot;c&quot; &apos;d&apos;\"/>\n",
           "    <instanceInfoProperty name=\"__GLOBAL_SUBSTITUTION_VARIABLE__PLAIN\" value=\"p&amp;q\"/>\n",
           "    <instanceInfoProperty name=\"__GLOBAL_SUBSTITUTION_VARIABLE__SECRET\" value=\"#!",
           "      <string name=\"text\" value=\"line1&#10;line2&#9;tab&#13;cr &lt;&gt;&amp;&quot;&apos;\"/>\n",
           "      <ref name=\"ref\" value=\"/d/target\"/>\n",
           "      <ref name=\"dangling\" value=\"\"/>\n",
           "      <ref name=\"null\" value=\"\"/>\n",
           "      <bytes name=\"bytes\">\n        AAEC/4A9Cg==\n      </bytes>\n",
           "      <bytes name=\"empty\">\n        \n      </bytes>\n",
           "      <assoc name=\"nested\">\n        <string name=\"deep\" value=\"x\"/>\n"
           "        <assoc name=\"more\">\n          <bytes name=\"deeper\">\n            YWI=\n",
       }) {
    EXPECT_NE(std::string::npos, text.find(line)) << line << "\nin\n" << text;
  }
  // Directories hold their children, the highest id first; times are in milliseconds.
  const Node* all = s->getCache().get(MGlobalName(MBasicString("/d/all")));
  const Node* d = s->getCache().get(MGlobalName(MBasicString("/d")));
  ASSERT_NE(nullptr, all);
  ASSERT_NE(nullptr, d);
  // The cache keeps seconds, and the file's milliseconds are obtained by appending three zeros: 5
  // becomes "5000".
  const std::string start = "  <dir name=\"d\" lastModified=\"" + std::to_string(d->lastModified) + "000\" id=\"-1\">\n" +
                            "    <object name=\"all\" lastModified=\"" + std::to_string(all->lastModified) +
                            "000\" id=\"2\">\n";
  EXPECT_NE(std::string::npos, text.find(start)) << text;
  // Object "all" has id 2 and "target" id 1, so descending order puts "all" first although it was
  // committed second.
  EXPECT_LT(text.find("name=\"all\""), text.find("name=\"target\""));
}

TEST_F(XmlFiles, AReferenceToANodeLeftOutIsWrittenNull) {
  FileRepoServer s(dir(), "t", Server::XML);
  KovRepoInstanceInfo info;
  s.initInstanceInfo(info);
  s.setInstanceOwner("admin");
  const MBasicString other = s.getClientId("other", 3);
  const MBasicString writer = s.getClientId("writer", 3);
  // Another client's node, not committed yet.
  MList<MBasicString> names;
  names.append("pending");
  names.append("p");
  // Holds the reservation's result just to free it. The node stays in the cache because this
  // client does not commit it.
  std::unique_ptr<MList<Node*>> reserved(s.reserveObj(0, names, nullptr, other, nullptr));
  const int pending = s.getCache().idOf(MGlobalName(MBasicString("/pending/p")));
  // The reference must point to a real node. With id 0 the test would repeat the case of a
  // reference to nothing instead of one to a node that exists but is not saved.
  ASSERT_NE(0, pending);
  Data* data = new Data();
  data->append("toPending", KovRepoInteger(pending));
  commitObject(s, writer, "d", "o", data);
  const std::string text = readFile(file("t"));
  EXPECT_NE(std::string::npos, text.find("<ref name=\"toPending\" value=\"\"/>")) << text;
  // The search is case sensitive, so the pair name "toPending" does not match. A hit would mean
  // that the uncommitted directory was written.
  EXPECT_EQ(std::string::npos, text.find("pending\"")) << text;
}

TEST_F(XmlFiles, XmlAndBinaryHoldTheSameInstance) {
  // The cast gives both list elements the same type; a bare nullptr next to a string literal would
  // not compile in this loop.
  for (const char* encoding : {static_cast<const char*>(nullptr), "UTF-8"}) {
    SCOPED_TRACE(encoding != nullptr ? encoding : "no encoding");
    // The new folder is created before the old one is destroyed, so both exist for a moment.
    folder.reset(new TempFolder("xmlinst"));
    // The returned server is dropped at once. Everything compared below has therefore been read
    // back from disk and is not left over in the writer's cache.
    rich("inst", Server::BIN, encoding);
    std::unique_ptr<FileRepoServer> s = open("inst");
    const std::string expected = dump(*s);
    const std::string info = infoOf(*s);
    // A reference to no node is stored in either form as the null reference it stands for.
    EXPECT_NE(std::string::npos, expected.find("dangling=null")) << expected;
    EXPECT_NE(std::string::npos, expected.find("var SECRET=hidden")) << expected;

    // The same file rewritten in the XML form, then in the binary form again.
    for (int form : {Server::XML, Server::BIN}) {
      // Changing the form affects how the next write() stores the instance, not what it holds. The
      // first byte of the file then tells the forms apart.
      s->setForm(form);
      s->write();
      EXPECT_EQ(form == Server::XML ? '<' : 'B', readFile(file("inst"))[0]);
      // Each pass continues with the server just read, so the binary rewrite starts from what the
      // XML loader produced. A loss in either direction shows up in the dump.
      s = open("inst");
      EXPECT_EQ(expected, dump(*s));
      EXPECT_EQ(std::set<std::string>{"SECRET"}, s->getEncryptedVars());
      const std::string type = form == Server::XML ? "fileType=XML;" : "fileType=BIN;";
      std::string want = info;
      // Only the form may differ from the first reading. 13 is the length of "fileType=BIN;", and
      // on the binary pass the text is replaced by itself.
      want.replace(want.find("fileType=BIN;"), 13, type);
      EXPECT_EQ(want, infoOf(*s));
    }
    // A copy keeps the encrypted variables encrypted.
    KovRepoInstanceInfo target;
    target.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, "copy");
    // The source is in the binary form by now, so this copy also converts. The returned object is
    // deleted before the copy's file is read.
    delete FileRepoServer::copyInstance(s.get(), dir(), Server::XML, target);
    const std::string copied = readFile(file("copy"));
    EXPECT_EQ(std::string::npos, copied.find("hidden"));
    EXPECT_NE(std::string::npos, copied.find("__SECRET\" value=\"#!")) << copied;
    // Both dumps are compared from their first newline on, which drops the "commit" row. The
    // copy's commit count is thus left unchecked.
    EXPECT_EQ(expected.substr(expected.find('\n')), dump(*open("copy")).substr(dump(*open("copy")).find('\n')));
  }
}

// The file is UTF-8 whatever the instance uses. An instance with ISO-8859-1 or no encoding holds
// one byte per character, so E9 is written as C3 A9 and must come back as E9. A UTF-8 instance's
// bytes pass through unchanged, even a four byte character.
TEST_F(XmlFiles, TextsKeepTheirBytesInEitherEncoding) {
  struct Case {
    const char* encoding;
    std::string stored;   // the bytes the instance holds
    std::string written;  // as they appear in the file
  };
  const Case cases[] = {
      {"ISO-8859-1", "caf\xE9 \xFF", "caf\xC3\xA9 \xC3\xBF"},
      {nullptr, "\xE9", "\xC3\xA9"},
      {"UTF-8", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"utf8", "\xC3\xA9", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding != nullptr ? c.encoding : "none");
    folder.reset(new TempFolder("xmlinst"));
    FileRepoServer s(dir(), "t", Server::XML);
    KovRepoInstanceInfo info;
    if (c.encoding != nullptr) info.setProperty(KovRepoInstanceInfo::ENCODING, c.encoding);
    info.setProperty("who", c.stored.c_str());
    s.initInstanceInfo(info);
    s.setInstanceOwner("admin");
    const MBasicString client = s.getClientId("admin", 3);
    s.setGlobalVar("V", c.stored.c_str(), nullptr, client);
    Data* data = new Data();
    // The same text serves as pair name, pair value, object name, directory name and variable
    // value, so each of these places has to convert it in both directions.
    data->append(c.stored.c_str(), KovRepoStringData(c.stored.c_str()));
    commitObject(s, client, c.stored.c_str(), c.stored.c_str(), data);
    const std::string text = readFile(file("t"));
    EXPECT_NE(std::string::npos, text.find("<string name=\"" + c.written + "\" value=\"" + c.written + "\"/>")) << text;
    std::unique_ptr<FileRepoServer> back = open("t");
    // Compares the server that wrote the file with one that read it, byte for byte.
    EXPECT_EQ(dump(s), dump(*back));
    std::unique_ptr<KovRepoInstanceInfo> read(back->getInstanceInfo());
    EXPECT_EQ(c.stored, str(read->getProperty("who")));
  }
}

// XML 1.0 has no way to write control characters such as 7 or 27, not even as references. The
// UTF-8 cases hold a lead byte without its continuation byte, and C0 AF, an overlong spelling of a
// slash.
TEST_F(XmlFiles, ASaveThatXmlCannotHoldFailsAndLeavesTheFile) {
  struct Case {
    const char* encoding;
    const char* text;
    const char* failure;
  };
  const Case cases[] = {
      {nullptr, "bell\x07", "RepoException: cannot store the control character 7 of instance t in XML"},
      {nullptr, "esc\x1b", "RepoException: cannot store the control character 27 of instance t in XML"},
      {"UTF-8", "broken \xC3", "RepoException: cannot store text of instance t in XML: it is not UTF-8"},
      {"UTF-8", "overlong \xC0\xAF", "RepoException: cannot store text of instance t in XML: it is not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    folder.reset(new TempFolder("xmlinst"));
    FileRepoServer s(dir(), "t", Server::XML);
    KovRepoInstanceInfo info;
    if (c.encoding != nullptr) info.setProperty(KovRepoInstanceInfo::ENCODING, c.encoding);
    s.initInstanceInfo(info);
    // A valid file must exist first, or there would be nothing for the failing save to damage.
    s.write();
    const std::string before = readFile(file("t"));
    s.setInstanceOwner("admin");
    const MBasicString client = s.getClientId("admin", 3);
    Data* data = new Data();
    data->append("k", KovRepoStringData(c.text));
    // The steps of commitObject() are spelled out here because the commit itself has to run inside
    // repoFailure(). A single name places the object at the top level.
    MList<MBasicString> names;
    names.append("o");
    delete s.reserveObj(0, names, nullptr, client, nullptr);
    Node* obj = s.getCache().get(MGlobalName(MBasicString("/o")));
    delete obj->data;
    obj->data = data;
    std::unique_ptr<KovRepoCommitData> record(s.getCache().getCommitData(client));
    record->setVersion(s.getCommitCnt());
    EXPECT_EQ(c.failure, repoFailure([&] { delete s.commit(*record, 0, nullptr); }));
    EXPECT_EQ(before, readFile(file("t")));
    // A nonzero result from access() means the file does not exist, so the failed save left no
    // temporary file behind.
    EXPECT_NE(0, access((file("t") + ".tmp").c_str(), F_OK));
    // The failed commit is not counted: the count stays where it was before.
    EXPECT_EQ(0, s.getCommitCnt());
  }
}

// The first node decides for the whole document. Here it has no id, so the 77 on o1 is ignored:
// directories count down from -1, objects up from 1. Times are divided by 1000 and truncated, so
// 1999 becomes 1.
TEST(XmlLoader, IdsComeFromTheDocumentOrAreGenerated) {
  std::unique_ptr<FileRepoServer> s = streamServer();
  // Without an id on the first node every id is generated, in document order.
  load(*s, document("  <dir name=\"a\">\n"
                    "    <object name=\"o1\" lastModified=\"5000\" id=\"77\"/>\n"
                    "    <dir name=\"b\" lastModified=\"1999\"><object name=\"o2\" lastModified=\"7123\"/></dir>\n"
                    "  </dir>\n"));
  const long now = static_cast<long>(time(nullptr));
  std::string text = dump(*s);
  EXPECT_NE(std::string::npos, text.find("1 -1 o1 5\n")) << text;
  EXPECT_NE(std::string::npos, text.find("-2 -1 b 1\n")) << text;
  EXPECT_NE(std::string::npos, text.find("2 -2 o2 7\n")) << text;
  const Node* a = s->getCache().get(-1, 0);
  ASSERT_NE(nullptr, a);
  // A node without lastModified gets the time of loading. The five seconds of slack allow for the
  // clock being read after the load.
  EXPECT_GE(a->lastModified, now - 5);
  // New ids follow the loaded ones.
  EXPECT_EQ(-3, s->nextDirId());
  EXPECT_EQ(3, s->nextObjId());

  // With an id on the first node, every node needs one.
  load(*s, document("  <dir name=\"a\" id=\"-5\"><object name=\"o\" id=\"9\"/></dir>\n"));
  EXPECT_EQ("commit 3\n-5 0 a " + std::to_string(s->getCache().get(-5, 0)->lastModified) + "\n9 -5 o " +
                std::to_string(s->getCache().get(9, 0)->lastModified) + "\n",
            dump(*s));
  EXPECT_EQ("RepoException: Instance \"doc.xml\" missing \"id\" attribute underobject",
            loadFailure(document("  <dir name=\"a\" id=\"-5\"><object name=\"o\"/></dir>\n")));
}

// A path can name a node that comes later in the document, so it cannot be looked up when the ref
// element is met. Paths that lead to no node and empty values become null, and the pairs keep
// their order.
TEST(XmlLoader, ReferencesResolveAtTheEndOfTheDocument) {
  std::unique_ptr<FileRepoServer> s = streamServer();
  load(*s, document("  <object name=\"first\" id=\"1\">\n"
                    "    <ref name=\"forward\" value=\"/d/last\"/>\n"
                    "    <ref name=\"nowhere\" value=\"/d/none\"/>\n"
                    "    <ref name=\"empty\" value=\"\"/>\n"
                    "    <assoc name=\"in\"><ref name=\"back\" value=\"/first\"/></assoc>\n"
                    "  </object>\n"
                    "  <dir name=\"d\" id=\"-1\"><object name=\"last\" id=\"2\"/></dir>\n"));
  const Node* first = s->getCache().get(1, 0);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(" forward=r:2 nowhere=null empty=null in={ back=r:1 }", pairsOf(first->data));
}

TEST(XmlLoader, Base64MaySpreadOverLinesWithWhiteSpaceAround) {
  std::unique_ptr<FileRepoServer> s = streamServer();
  load(*s, document("  <object name=\"o\" id=\"1\">\n"
                    "    <bytes name=\"one\">AAEC/4A9Cg==</bytes>\n"
                    "    <bytes name=\"spread\">\n\t  AAEC\n  /4A9\r\n Cg==  \n    </bytes>\n"
                    "    <bytes name=\"none\"></bytes>\n"
                    "    <bytes name=\"inner\"><string name=\"ignored\" value=\"v\"/>YWI=</bytes>\n"
                    "  </object>\n"
                    "  <bytes name=\"stray\">YWI=</bytes>\n"
                    "  <dir name=\"d\" id=\"-1\"><bytes name=\"underdir\">YWI=</bytes></dir>\n"));
  // An empty element gives an empty binary value, not null. An element inside bytes is ignored
  // while the text after it still counts, so "inner" is 61 62. Bytes outside an object are dropped
  // without an error.
  EXPECT_EQ(" one=b:000102ff803d0a spread=b:000102ff803d0a none=b: inner=b:6162", pairsOf(s->getCache().get(1, 0)->data));
}

TEST(XmlLoader, InfoOnlyStopsAfterTheInstanceInformation) {
  // A genuinely encrypted value, since the full load further down has to decrypt it back to "pw".
  const std::string secret = str(HttpsRequestManager::encrypt("pw"));
  const std::string doc = std::string(kHead) + "<repository version=\"2\" commitCount=\"4\">\n"
                          "  <instanceInfo>\n"
                          "    <instanceInfoProperty name=\"note\" value=\"#!kept\"/>\n"
                          "    <instanceInfoProperty name=\"__GLOBAL_SUBSTITUTION_VARIABLE__S\" value=\"" + secret + "\"/>\n"
                          "    <instanceInfoProperty name=\"__GLOBAL_SUBSTITUTION_VARIABLE__N\"/>\n"
                          "  </instanceInfo>\n"
                          "  <object name=\"o\" id=\"1\"/>\n"
                          "  <this is not XML at all";
  std::unique_ptr<FileRepoServer> s = streamServer();
  MList<GlobalVar> before;
  // This variable is there before the load. The first load must leave it alone, the full load must
  // replace it.
  before.append(GlobalVar("OLD", "1", MBasicString(), 1));
  s->setGlobalVars(&before);
  // The document is broken at its end, yet this load succeeds because reading stops after
  // instanceInfo. The commit count and the note are taken over, while the object and the
  // document's variables are not.
  load(*s, doc, 1);
  EXPECT_EQ("commit 4\nvar OLD=1\n", dump(*s));
  const std::string where = "dirName=/nonexistent-xml-instance;fileType=XML;instanceName=x;";
  EXPECT_EQ(where + "note=#!kept;", infoOf(*s));
  // The whole document fails where it stops being XML.
  EXPECT_EQ(0u, loadFailure(doc).find("RepoException: Instance \"doc.xml\" "));

  // The same document, cut before the broken tag and closed properly, now loads in full. A
  // variable without a value attribute becomes empty, although an ordinary property without one is
  // refused. The note keeps its "#!" because it is not a variable.
  load(*s, doc.substr(0, doc.find("  <this")) + "</repository>\n");
  EXPECT_EQ("var N=\nvar S=pw\n", dump(*s).substr(dump(*s).find("var")));
  EXPECT_EQ(std::set<std::string>{"S"}, s->getEncryptedVars());
  EXPECT_EQ(where + "note=#!kept;", infoOf(*s));
}

TEST(XmlLoader, RefusedDocumentsAndTheirMessages) {
  struct Case {
    std::string body;  // inside <repository>, or a whole document when it begins with '<?'
    // The expected text without its usual start, which the loop adds. A leading '=' marks a
    // complete message that is compared as it stands.
    const char* message;
  };
  const std::string head(kHead);
  // Messages are compared in full, so each document has to contain a single reason for refusal.
  // The id cases show the sign rule: directories need negative ids, objects positive ones, and 0
  // is invalid for a directory.
  const Case cases[] = {
      {"<dir id=\"-1\"/>", "missing \"name\" attribute under dir"},
      {head + "<repository version=\"2\"/>", "missing \"commitCount\" attribute under repository"},
      {head + "<repository commitCount=\"1\"/>", "missing \"version\" attribute under repository"},
      {head + "<repository commitCount=\"x\" version=\"2\"/>", "invalid \"commitCount\" attribute value under repository"},
      {head + "<other/>", "the document element is not \"repository\" but other"},
      {"<instanceInfo><instanceInfoProperty name=\"k\"/></instanceInfo>", "missing \"value\" attribute under instanceInfoProperty"},
      {"<instanceInfoProperty name=\"k\" value=\"v\"/>", "\"instanceInfoProperty\" tag invalid unless under instanceInfo instanceInfoProperty"},
      {"<dir name=\"d\" id=\"0\"/>", "invalid \"id\" attribute value under dir"},
      {"<dir name=\"d\" id=\"x\"/>", "invalid \"id\" attribute value under dir"},
      {"<dir name=\"d\" id=\"4\"/>", "invalid \"id\" attribute value under dir"},
      {"<object name=\"o\" id=\"-4\"/>", "invalid \"id\" attribute value under object"},
      {"<object name=\"o\" id=\"1\"><dir name=\"d\" id=\"-1\"/></object>", "\"dir\" or \"object\" tag invalid unless under a directory dir"},
      {"<dir name=\"d\" id=\"-1\"><string name=\"s\" value=\"v\"/></dir>", "\"string\" tag not allowed under diretory string"},
      {"<dir name=\"d\" id=\"-1\"><ref name=\"r\" value=\"/d\"/></dir>", "\"ref\" tag not allowed under directory ref"},
      {"<dir name=\"d\" id=\"-1\"><assoc name=\"a\"/></dir>", "\"assoc\" tag not allowed under directory assoc"},
      {"<object name=\"o\" id=\"1\"><string name=\"s\"/></object>", "missing \"value\" attribute under string"},
      {"<object name=\"o\" id=\"1\" lastModified=\"soon\"/>", "invalid \"lastModified\" attribute value under object"},
      // Under a second the node would count as never committed, and a save would drop it.
      {"<dir name=\"d\" id=\"-1\" lastModified=\"999\"><object name=\"o\" id=\"1\"/></dir>",
       "invalid \"lastModified\" attribute value under dir"},
      {"<object name=\"a/b\" id=\"1\"/>", "=RepoException: Error in file: node 1 has a '/' in its name"},
      {"<object name=\"o\" id=\"1\"/><object name=\"p\" id=\"1\"/>", "=RepoException: Error in file: duplicate node id 1"},
      {"<dir name=\"d\" id=\"-1\"><object name=\"o\" lastModified=\"1000\" id=\"1\"/></dir><dir name=\"d\" id=\"-1\"/>",
       "=RepoException: Error in file: duplicate node id -1"},
  };
  for (const Case& c : cases) {
    const std::string doc = c.body.compare(0, 2, "<?") == 0 ? c.body : document(c.body);
    // The tree's own checks are those of the binary form, without the parser's framing.
    const std::string expected = c.message[0] == '=' ? std::string(c.message + 1)
                                                     : "RepoException: Instance \"doc.xml\" " + std::string(c.message);
    EXPECT_EQ(expected, loadFailure(doc)) << c.body;
  }
  // Deeper object data than the binary form allows.
  std::string deep;
  // With <= the loop opens one element more than the limit: a limit of 3 would give 4. The
  // matching closing tags keep the document well formed, so depth is the one thing left to refuse.
  for (int i = 0; i <= StreamRepoServer::MAX_DATA_DEPTH; ++i) deep += "<assoc name=\"a\">";
  for (int i = 0; i <= StreamRepoServer::MAX_DATA_DEPTH; ++i) deep += "</assoc>";
  EXPECT_EQ("RepoException: Instance \"doc.xml\" object data nested too deeply under assoc",
            loadFailure(document("<object name=\"o\" id=\"1\">" + deep + "</object>")));
  // Newer formats and malformed variables are the server's own errors.
  EXPECT_EQ("OperationFailedException: invalid format version 3",
            loadFailure(head + "<repository version=\"3\" commitCount=\"1\"/>"));
  EXPECT_EQ("NotAllowedException: May not have whitespace in Substitution Variables",
            loadFailure(document("<instanceInfo><instanceInfoProperty name=\"__GLOBAL_SUBSTITUTION_VARIABLE__A B\" "
                                 "value=\"v\"/></instanceInfo>")));
  // Text a Latin-1 instance cannot hold.
  EXPECT_EQ("RepoException: Instance \"doc.xml\" text that a Latin-1 instance cannot hold under string",
            loadFailure(document("<object name=\"o\" id=\"1\"><string name=\"s\" value=\"&#x20AC;\"/></object>")));
}

TEST(XmlLoader, AFailedLoadLeavesTheInstanceAsItWas) {
  std::unique_ptr<FileRepoServer> s = streamServer();
  load(*s, document("<object name=\"o\" id=\"1\" lastModified=\"1000\"><string name=\"k\" value=\"v\"/></object>"));
  const std::string before = dump(*s);
  EXPECT_NE("none", repoFailure([&] {
    // The object p is valid and comes before the error. If the loader changed the tree while
    // reading, p would show up in the dump or o would be gone.
    load(*s, document("<object name=\"p\" id=\"2\"/><dir name=\"d\" id=\"-1\"><string name=\"s\" value=\"v\"/></dir>"));
  }));
  EXPECT_EQ(before, dump(*s));
}

TEST(XmlLoader, DocumentTypesAndOutsideEntitiesAreRefused) {
  TempFolder folder("xmlinst");
  // The file really exists, so a refusal cannot be put down to a missing file.
  writeFile(folder.path + "/secret.txt", "secret");
  const std::string head(kHead);
  const std::string external = head + "<!DOCTYPE repository [<!ENTITY x SYSTEM \"file://" + folder.path +
                               "/secret.txt\">]>\n<repository version=\"2\" commitCount=\"1\">"
                               "<object name=\"o\" id=\"1\"><string name=\"s\" value=\"&x;\"/></object></repository>";
  // Entity a is ten characters long and each following letter repeats the previous one ten times,
  // so k would expand to 10 to the power of 11 characters.
  std::string laughs = head + "<!DOCTYPE repository [<!ENTITY a \"aaaaaaaaaa\">";
  for (char c = 'b'; c <= 'k'; ++c) {
    laughs += std::string("<!ENTITY ") + c + " \"";
    // c - 1 is an int, so it is cast back to char to be appended as a letter.
    for (int i = 0; i < 10; ++i) laughs += std::string("&") + static_cast<char>(c - 1) + ";";
    laughs += "\">";
  }
  laughs += "]>\n<repository version=\"2\" commitCount=\"1\"><object name=\"o\" id=\"1\"><string name=\"s\" "
            "value=\"&k;\"/></object></repository>";
  const std::string dtd = head + "<!DOCTYPE repository SYSTEM \"file://" + folder.path + "/secret.txt\">\n" +
                          "<repository version=\"2\" commitCount=\"1\"/>";
  for (const std::string& doc : {external, laughs, dtd}) {
    // All three documents get the same message, which shows that the declaration itself is
    // refused, whether or not an entity is used later.
    EXPECT_EQ("RepoException: Instance \"doc.xml\" a document type declaration is not accepted", loadFailure(doc));
  }
  // An entity that was never declared stays an error.
  EXPECT_EQ(0u, loadFailure(document("<object name=\"o\" id=\"1\"><string name=\"s\" value=\"&x;\"/></object>"))
                    .find("RepoException: Instance \"doc.xml\" "));
}

TEST(XmlLoader, ParserReportsGoToStandardErrorAndEndTheLoad) {
  std::unique_ptr<FileRepoServer> s = streamServer();
  // Each capture has to be ended by its matching get call before the next one starts, as
  // GoogleTest allows one stderr capture at a time.
  testing::internal::CaptureStderr();
  // The repository element is not closed, so the parser reaches the end of the input with a fatal
  // error.
  const std::string failure = loadFailure(std::string(kHead) + "<repository version=\"2\" commitCount=\"1\">");
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, failure.find("RepoException: Instance \"doc.xml\" ")) << failure;
  EXPECT_EQ(0u, reported.find("\nFatal Error at file doc.xml, line ")) << reported;
  EXPECT_NE(std::string::npos, reported.find("\n  Message: ")) << reported;

  // A warning ends the load as an error does.
  testing::internal::CaptureStderr();
  // The declaration names UTF-16 while the text consists of single bytes. The parser only warns
  // about this, yet the load fails with that same message.
  const std::string warned = loadFailure("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
                                         "<repository version=\"2\" commitCount=\"1\"/>");
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, warned.find("RepoException: Instance \"doc.xml\" encoding 'UTF-16'")) << warned;
  // The position is just behind the XML declaration, which is 39 characters long, hence character
  // 40.
  EXPECT_EQ(0u, warning.find("\nWarning at file doc.xml, line 1, char 40\n  Message: encoding 'UTF-16'")) << warning;
}

}  // namespace
