// Reading repository properties: paths, the cache and its requests, links, the getValue
// family and counts.
#include "RepoPropertiesFixtures.h"
#include "config/MAbsolutePath.h"
#include "config/MGlobalNameData.h"
#include "config/MPropertyParameterSubstitution.h"
#include "config/MRepoProperties.h"
#include "data/MBinary.h"
#include "data/MStringData.h"
#include "repo/KovRepoAssoc.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

std::string text(const MProperties& p, const char* path) {
  MBasicString value;
  // Reports a missing value apart from an empty one, which would give an empty string.
  if (!p.getValue(MBasicString(path), value)) return "<none>";
  return str(value);
}

// The data value at a path as "<class> <text>", or "null".
std::string data(const MProperties& p, const char* path) {
  // getValue returns a data object that the caller owns, so it is freed here after its text has
  // been taken.
  std::unique_ptr<MData> value(p.getValue(MBasicString(path)));
  if (!value) return "null";
  return std::string(value->getClassName()) + " " + str(value->getAsString());
}

TEST(RepoPropertiesPaths, TheTwoFormsAndAbsolutePaths) {
  struct Case {
    const char* in;
    const char* repo;
  } toRepo[] = {{"/a/b|2/c", "a.b[2].c"}, {"a|1", "a[1]"}, {"/x", "x"}, {"", ""}, {"a|1/b|2", "a[1].b[2]"}};
  // Towards the repository form slashes become dots, |2 becomes [2], and a leading slash is
  // dropped.
  for (const Case& c : toRepo) EXPECT_EQ(str(MRepoProperties::sdkFormat2Repo(c.in)), c.repo) << c.in;
  struct Back {
    const char* in;
    const char* sdk;
  } toSdk[] = {{"a.b[2].c", "/a/b|2/c"}, {"", "/"}, {"/a.b", "/a/b"}, {"x[1]", "/x|1"}};
  // The way back puts a slash in front without doubling one, and empty text becomes the root. The
  // round trip is therefore not exact: x goes out as x and comes back as /x.
  for (const Back& c : toSdk) EXPECT_EQ(str(MRepoProperties::repoFormat2Sdk(c.in)), c.sdk) << c.in;

  MBasicString rest("untouched");
  // Equal paths have no rest: the answer is false and the output argument keeps its old text.
  EXPECT_FALSE(MRepoProperties::deriveRelativePath("/a/b", "/a/b", rest));
  EXPECT_EQ(str(rest), "untouched");
  EXPECT_TRUE(MRepoProperties::deriveRelativePath("/a/b/c", "/a/b", rest));
  EXPECT_EQ(str(rest), "/c");

  // Joining collapses doubled slashes and drops the index 0, which names the same entry as no
  // index. Another index stays, as b|3 shows below.
  EXPECT_EQ(str(MAbsolutePath("/cfg//obj/", "x|0/y").get()), "/cfg/obj/x/y");
  EXPECT_EQ(str(MAbsolutePath("/cfg", "/x").get()), "/cfg/x");
  EXPECT_EQ(str(MAbsolutePath("/a|0/b|0").get()), "/a/b");
  // The parent of a top-level name is empty text, not a slash.
  EXPECT_EQ(str(MAbsolutePath("/x").getPath()), "");
  EXPECT_EQ(str(MAbsolutePath("/a/b").getPath()), "/a");
  EXPECT_EQ(str(MAbsolutePath("/a/b|3").getName()), "b|3");

  EXPECT_EQ(str(MRepoProperties::trimWhitespaces("  abc  ")), "abc");
  // Only blanks are cut. The tabs at the ends stay, and they also shield the blank before the last
  // one.
  EXPECT_EQ(str(MRepoProperties::trimWhitespaces("\tabc \t")), "\tabc \t");
}

// /cfg/conn holds values of every kind; /cfg/other and /cfg/named are link targets.
class ReadTest : public RepoPropertiesTest {
 protected:
  void fill(KovRepoClient& w) override {
    KovRepoAssoc other;
    other.append(MBasicString("host"), MBasicString("db2"));
    w.createObject(gn("/cfg/other"), &other);
    KovRepoAssoc named;
    // This object has a real key called name, which has to win over the answer that name gives by
    // itself for an object.
    named.append(MBasicString("name"), MBasicString("own"));
    w.createObject(gn("/cfg/named"), &named);
    w.createObject(gn("/cfg/deep/o"), ptr(textData("host", "db3")));

    KovRepoAssoc b;
    // Three values under one name inside the nested list a, reached as a/b|0 to a/b|2.
    for (const char* v : {"b0", "b1", "b2"}) b.append(MBasicString("b"), MBasicString(v));
    KovRepoAssoc conn;
    conn.append(MBasicString("host"), MBasicString("  db1  "));
    conn.append(MBasicString("tabbed"), MBasicString("\tx\t"));
    conn.append(MBasicString("port"), MBasicString("7500"));
    conn.append(MBasicString("bad"), MBasicString("12x"));
    conn.append(MBasicString("flag"), MBasicString(""));
    conn.append(MBasicString("on"), MBasicString("true"));
    for (const char* v : {"i0", "i1", "i2"}) conn.append(MBasicString("item"), MBasicString(v));
    conn.append(MBasicString("a"), b);
    conn.append(MBasicString("param"), MBasicString("%1%-%1%"));
    // The zero in the middle would cut the value short if it were handled as text instead of by
    // its length.
    char bytes[3] = {1, 0, 2};
    conn.append(MBasicString("bin"), bytes, 3);
    conn.append(MBasicString("L"), gn("/cfg/other"));
    conn.append(MBasicString("N"), gn("/cfg/named"));
    conn.append(MBasicString("D"), gn("/cfg/deep/o"));
    w.createObject(gn("/cfg/conn"), &conn);
  }
};

TEST_F(ReadTest, APathIsAlwaysRelativeToTheBasePath) {
  MProperties* p = registry->newProperties("/cfg/conn", 0, 1);
  // A leading slash or dot does not make the path absolute, and index 0 is the same as none. The
  // stored text has blanks on both sides, which are trimmed on the way out.
  for (const char* path : {"host", "/host", ".host", "host|0"}) EXPECT_EQ(text(*p, path), "db1") << path;
  // The repository form is accepted as well as the one with slashes.
  EXPECT_EQ(text(*p, "a.b[2]"), "b2");
  EXPECT_EQ(text(*p, "a/b|2"), "b2");
  EXPECT_EQ(text(*p, "a|0/b|0"), "b0");
  // Without an index a repeated name gives its first value.
  EXPECT_EQ(text(*p, "a/b"), "b0");
  EXPECT_EQ(text(*p, "nothing"), "<none>");
  EXPECT_EQ(text(*p, "a"), "<none>");  // a nested list is no value
}

TEST_F(ReadTest, OneRequestPerLevelTheFirstTimeAndNoneOnceCached) {
  MProperties* dir = registry->newProperties("/cfg", 0, 1);
  // Opening may itself read from the server, so the count starts after it.
  const int opened = server->reads();
  EXPECT_EQ(text(*dir, "conn/port"), "7500");
  const int first = server->reads() - opened;
  EXPECT_GE(first, 1);
  EXPECT_LE(first, 2);  // the directory's children, then the object's data
  EXPECT_EQ(text(*dir, "conn/a/b|1"), "b1");
  EXPECT_EQ(text(*dir, "conn/port"), "7500");
  EXPECT_EQ(text(*dir, "other/host"), "db2");
  // Taken once both objects have been read. The two reads below, one from each object, must then
  // come from the cache.
  const int afterOther = server->reads();
  EXPECT_EQ(text(*dir, "other/host"), "db2");
  EXPECT_EQ(text(*dir, "conn/item|2"), "i2");
  EXPECT_EQ(server->reads(), afterOther);
}

TEST_F(ReadTest, LoadAllReadsTheWholeSubtreeAtConstruction) {
  MProperties* dir = registry->newProperties("/cfg", 1, 1);
  const int opened = server->reads();
  EXPECT_EQ(text(*dir, "conn/a/b|2"), "b2");
  EXPECT_EQ(text(*dir, "named/name"), "own");
  // Nothing more is read even for a nested value, so loading the subtree also fetched the data of
  // the objects in it.
  EXPECT_EQ(server->reads(), opened);
}

TEST_F(ReadTest, TextsAreTrimmedOfBlanksOnlyAndSubstitutedOnceInTheCache) {
  MPropertyParameterSubstitution parameters;
  parameters.registerParameter(1, "x");
  MProperties* p = registry->newProperties("/cfg/conn", 0, 1);
  // The tabs survive, which they would not if all white space were trimmed.
  EXPECT_EQ(data(*p, "tabbed"), "MStringData \tx\t");
  EXPECT_EQ(text(*p, "param"), "%1%-%1%");  // nothing attached yet
  p->setPropertyParameterSubstitution(&parameters);
  // One read replaces one marker and stores the result. Since the second read starts from x-%1%,
  // registering y gives x-y; starting again from the original text would give y-%1%.
  EXPECT_EQ(text(*p, "param"), "x-%1%");
  parameters.registerParameter(1, "y");
  EXPECT_EQ(text(*p, "param"), "x-y");  // the cached text was rewritten: its first marker is gone
}

TEST_F(ReadTest, NumbersAndFlagsGiveFalseInsteadOfRaising) {
  MProperties* p = registry->newProperties("/cfg/conn", 0, 1);
  int number = 5;
  EXPECT_TRUE(p->getValue("port", number));
  EXPECT_EQ(number, 7500);
  unsigned int unsignedNumber = 0;
  EXPECT_TRUE(p->getValue("port", unsignedNumber));
  EXPECT_EQ(unsignedNumber, 7500u);
  number = 5;
  // The text 12x is refused as a whole; its leading 12 is not taken, and number keeps its 5.
  EXPECT_FALSE(p->getValue("bad", number));
  EXPECT_FALSE(p->getValue("missing", number));
  EXPECT_FALSE(p->getValue("L", number));  // a link's text is no number
  EXPECT_EQ(number, 5);
  // Starts at 7, which is neither 0 nor 1, so an untouched flag can be told from one that was set.
  unsigned char flag = 7;
  EXPECT_TRUE(p->getValue("flag", flag));  // empty text: found, flag left alone
  EXPECT_EQ(flag, 7);
  EXPECT_TRUE(p->getValue("on", flag));
  EXPECT_EQ(flag, 1);
  // Text that does not mean true is still a found value: the call succeeds and the flag becomes 0.
  EXPECT_TRUE(p->getValue("port", flag));
  EXPECT_EQ(flag, 0);
  EXPECT_FALSE(p->getValue("missing", flag));
}

TEST_F(ReadTest, LinksAreFollowedOnlyWhenAsked) {
  MProperties* chasing = registry->newProperties("/cfg/conn", 0, 1);
  EXPECT_EQ(data(*chasing, "L"), "MGlobalNameData /cfg/other");
  EXPECT_EQ(data(*chasing, "L/host"), "MStringData db2");
  // An object without a key called name answers it with its own global name. The same happens for
  // conn below, which is reached through its directory and not a link.
  EXPECT_EQ(data(*chasing, "L/name"), "MGlobalNameData /cfg/other");
  EXPECT_EQ(data(*chasing, "N/name"), "MStringData own");  // a real value wins
  // A missing key in a followed target is no error and gives null.
  EXPECT_EQ(data(*chasing, "L/missing"), "null");
  MProperties* dir = registry->newProperties("/cfg", 0, 1);
  EXPECT_EQ(data(*dir, "conn/name"), "MGlobalNameData /cfg/conn");
  EXPECT_EQ(data(*dir, "conn/L/host"), "MStringData db2");

  MProperties* plain = registry->newProperties("/cfg/conn", 0, 0);
  EXPECT_EQ(data(*plain, "L"), "MGlobalNameData /cfg/other");
  // The link itself can still be read, but a path cannot go through it. The answer for name is
  // switched off by the same flag.
  EXPECT_EQ(data(*plain, "L/host"), "null");
  MProperties* plainDir = registry->newProperties("/cfg", 0, 0);
  EXPECT_EQ(data(*plainDir, "conn/name"), "null");
}

TEST_F(ReadTest, BinaryValuesAreTheCallersOwnCopies) {
  MProperties* p = registry->newProperties("/cfg/conn", 0, 1);
  std::unique_ptr<MData> value(p->getValue(MBasicString("bin")));
  MBinary* binary = dynamic_cast<MBinary*>(value.get());
  ASSERT_NE(binary, nullptr);
  // The registry and its cache go; the value stays readable.
  delete registry;
  // The fixture still has this pointer, so it is cleared to keep the registry from being deleted
  // twice. The object p went with the registry and must not be used from here on.
  registry = nullptr;
  // All three bytes are there, including the zero in the middle.
  ASSERT_EQ(binary->size(), 3u);
  const unsigned char* bytes = static_cast<const unsigned char*>(binary->getData());
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 2);
}

TEST_F(ReadTest, CountsOfRepeatedNames) {
  MProperties* p = registry->newProperties("/cfg/conn", 0, 1);
  // A bare name counts all its values, so item gives 3. With an index the count is 1 if that entry
  // exists and 0 past the end, as for item|3.
  struct Case {
    const char* path;
    int count;
  } cases[] = {{"item", 3}, {"item|0", 1}, {"item|2", 1}, {"item|3", 0}, {"host", 1}, {"a/b", 3}, {"nothing", 0}};
  for (const Case& c : cases) EXPECT_EQ(p->getPropertyCount(c.path), c.count) << c.path;
}

// A link chain that comes back on itself, and a link whose target was removed.
class LinkTest : public RepoPropertiesTest {
 protected:
  void fill(KovRepoClient& w) override {
    // Each object is to link to the other, but c2 does not exist yet, so next starts as plain text
    // and is replaced by the link once c2 has been created.
    KovRepoObjectNode* c1 = w.createObject(gn("/cfg/c1"), ptr(textData("next", "later")));
    KovRepoAssoc c2;
    c2.append(MBasicString("next"), gn("/cfg/c1"));
    w.createObject(gn("/cfg/c2"), &c2);
    c1->setDataValue("next", KovRepoAssocValue(gn("/cfg/c2")));
    w.createObject(gn("/cfg/gone"), ptr(textData("k", "v")));
    KovRepoAssoc holder;
    holder.append(MBasicString("dead"), gn("/cfg/gone"));
    w.createObject(gn("/cfg/holder"), &holder);
  }
};

TEST_F(LinkTest, CircularLinksEndWithoutAValueAndAMissingTargetRaises) {
  MProperties* p = registry->newProperties("/cfg/c1", 0, 1);
  // The four links lead to c2, c1, c2 and c1 again, where x is missing. The walk is bounded by the
  // path, so the circle ends in null.
  EXPECT_EQ(data(*p, "next/next/next/next/x"), "null");
  EXPECT_EQ(data(*p, "next/next"), "MGlobalNameData /cfg/c1");

  MProperties* holder = registry->newProperties("/cfg/holder", 0, 1);
  // This read puts the link in the cache before its target is removed.
  EXPECT_EQ(data(*holder, "dead"), "MGlobalNameData /cfg/gone");
  {
    MemoryClient other(server, true);
    other.setUser(gn("/other"));
    other.getNode(gn("/cfg/gone"), 0, 0, 0, 1)->deleteNode();
    other.commit();
  }
  EXPECT_EQ(data(*holder, "dead"), "MGlobalNameData /cfg/gone");  // the cached link itself still reads
  // Going through the link needs the target's data, which was not read before. A target that is
  // gone raises, while a key missing in an existing object gives null.
  EXPECT_EQ(code(raised([&] { holder->getValue(MBasicString("dead/k")); })), M_ERR_CONFIG_REPOSITORY_GENERAL);
}

// Entries that a read caches through a link stay what they are when their directory is
// loaded later: nothing is loaded twice.
TEST_F(ReadTest, LoadingADirectoryKeepsEntriesCachedThroughALink) {
  MProperties* dir = registry->newProperties("/cfg", 0, 1);
  EXPECT_EQ(text(*dir, "conn/D/host"), "db3");  // caches /cfg/deep/o through the link
  EXPECT_EQ(text(*dir, "deep/x"), "<none>");    // loads /cfg/deep, which holds it
  EXPECT_EQ(text(*dir, "deep/o/port"), "<none>");
  EXPECT_EQ(text(*dir, "deep/o/host"), "db3");
  // Loading the object a second time would add host again and make this count 2.
  EXPECT_EQ(dir->getPropertyCount("deep/o/host"), 1);
}

TEST_F(ReadTest, RepositoryFailuresBecomeLibraryErrors) {
  MProperties* p = registry->newProperties("/cfg/conn", 0, 1);
  // A refusal by the server is reported with the authentication code; other failures get the
  // general code and keep the server's text.
  server->refuse = true;
  EXPECT_EQ(code(raised([&] { p->getValue(MBasicString("host")); })), M_ERR_SECURITY_AUTHENTICATION_FAILURE);
  server->refuse = false;
  server->fail = true;
  const std::string failure = raised([&] { p->getValue(MBasicString("host")); });
  EXPECT_EQ(code(failure), M_ERR_CONFIG_REPOSITORY_GENERAL);
  EXPECT_NE(failure.find("back-end down"), std::string::npos) << failure;
  int number = 0;
  EXPECT_FALSE(p->getValue("port", number));  // the typed getters never raise
  server->fail = false;
  // The failed reads left nothing behind in the cache, so the same object works again once the
  // server answers.
  EXPECT_EQ(text(*p, "host"), "db1");
}

}  // namespace
