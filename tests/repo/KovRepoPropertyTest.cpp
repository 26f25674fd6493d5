/*
 * Covers the property table and the two descriptions built on it, for instances and servers. Text
 * lines are parsed into pairs, pairs are looked up, merged and assigned, and whole descriptions
 * are copied and then changed on one side to show that nothing is shared. Sizes are checked beside
 * values, so that an entry too many is noticed as well as a wrong one.
 */
#include "repo/KovRepoProperty.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoServerInfo.h"
#include "repo/RepoException.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

TEST(KovRepoProperty, LoadReadsKeyValueLines) {
  KovRepoProperty props;
  props.setProperty("before", "old");
  // A line splits at its first '=', so "a=b=c" gives a and "b=c". Spaces next to that '=' go,
  // while those at the line's two ends stay. Lines starting with '=' or '#' and lines without '='
  // are skipped, but a leading space defeats that: " =x" sets the empty key and " #a=b" sets "
  // #a". Only the newline ends a line, so a carriage return stays in the value.
  std::istringstream in(
      "  key  =  value  \n"
      "a=b=c\n"
      "empty=\n"
      " =x\n"
      "=ignored\n"
      "#c=comment\n"
      " #a=b\n"
      "plain text\n"
      "before=new\n"
      "cr=v\r\n"
      "before=newer\n"
      "last=no line break");
  props.load(in);
  struct Row {
    const char* key;
    const char* value;
  };
  const Row rows[] = {{"  key", "value  "}, {"a", "b=c"},  {"empty", ""},           {"", "x"},
                      {" #a", "b"},         {"cr", "v\r"}, {"before", "newer"}, {"last", "no line break"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_STREQ(row.value, props.getProperty(row.key, "<missing>").c_str());
  }
  // Eight entries from twelve lines: four are skipped or overwritten, and the older "before" is
  // replaced rather than added to.
  EXPECT_EQ(sizeof rows / sizeof rows[0], props.size());
}

TEST(KovRepoProperty, LoadKeepsALongLineWhole) {
  const std::string value(5000, 'v');
  // The value must arrive in one piece, and the line after it must still be read as a line of its
  // own.
  std::istringstream in("long=" + value + "\nnext=1\n");
  KovRepoProperty props;
  props.load(in);
  EXPECT_EQ(value, props.getProperty("long").c_str());
  EXPECT_STREQ("1", props.getProperty("next").c_str());
  EXPECT_EQ(2u, props.size());
}

TEST(KovRepoProperty, LoadEndsALineAtAZeroByte) {
  // The length 31 is given because the literal holds zero bytes. The first line is cut to "key ",
  // before its '=', and so sets nothing; the second is cut to "zero=val".
  std::istringstream in(std::string("key \0 junk=ignored\nzero=val\0ue\n", 31));
  KovRepoProperty props;
  props.load(in);
  EXPECT_EQ(1u, props.size());
  EXPECT_STREQ("val", props.getProperty("zero").c_str());
}

TEST(KovRepoProperty, LoadRefusesABadStreamAndChangesNothing) {
  std::istringstream in("a=1\n");
  // The text itself is sound; the failed state alone must make load throw, leaving the earlier
  // entry as it was.
  in.setstate(std::ios::failbit);
  KovRepoProperty props;
  props.setProperty("kept", "1");
  try {
    props.load(in);
    FAIL() << "no exception";
  } catch (const OperationFailedException& e) {
    EXPECT_STREQ("Could not load properties from bad input stream", e.getMessage().c_str());
  }
  EXPECT_EQ(1u, props.size());
}

TEST(KovRepoProperty, LookupIsExactFirstThenIgnoringCase) {
  KovRepoInstanceInfo info;
  info.setProperty("instanceName", "exact");
  EXPECT_STREQ("exact", info.getProperty("INSTANCENAME").c_str());
  // Setting is exact about case: this adds a second entry instead of replacing the first, and from
  // here each spelling finds its own.
  info.setProperty("INSTANCENAME", "capitals");
  EXPECT_STREQ("exact", info.getProperty("instanceName").c_str());
  EXPECT_STREQ("capitals", info.getProperty("INSTANCENAME").c_str());
  EXPECT_STREQ("d", info.getProperty("missing", "d").c_str());
  EXPECT_STREQ("", info.getProperty("missing").c_str());
  // Compares addresses: a miss without a default returns the shared empty string, so the reference
  // stays valid after the call.
  EXPECT_EQ(&KovRepoProperty::emptyString, &info.getProperty("missing"));
  EXPECT_STREQ("false",
               info.getProperty(KovRepoInstanceInfo::IS_SECURITY_ENABLED, KovRepoInstanceInfo::DEFAULT_IS_SECURITY_ENABLED)
                   .c_str());
  EXPECT_TRUE(info.remove("INSTANCENAME"));
  // Removal is exact too. "instanceName" is still present, yet this finds nothing to remove.
  EXPECT_FALSE(info.remove("INSTANCENAME"));
}

TEST(KovRepoProperty, PutAllAndAssignment) {
  KovRepoInstanceInfo target;
  target.setProperty("a", "0");
  target.setProperty("b", "2");
  KovRepoInstanceInfo source;
  source.setProperty("a", "1");
  target.putAll(source);
  EXPECT_STREQ("1", target.getProperty("a").c_str());
  EXPECT_STREQ("2", target.getProperty("b").c_str());

  KovRepoInstanceInfo assigned;
  assigned.setProperty("gone", "x");
  // Assignment replaces the whole content, unlike putAll, which keeps keys the source lacks.
  assigned = source;
  EXPECT_EQ(1u, assigned.size());
  EXPECT_STREQ("1", assigned.getProperty("a").c_str());
  EXPECT_STREQ("", assigned.getProperty("gone").c_str());
}

TEST(KovRepoInstanceInfo, CopiesAreIndependent) {
  KovRepoInstanceInfo* original = new KovRepoInstanceInfo();
  for (int i = 0; i < 30; ++i) original->setProperty(("key" + std::to_string(i)).c_str(), std::to_string(i).c_str());
  original->setProperty(KovRepoInstanceInfo::INSTANCE_NAME, "inst");
  KovRepoInstanceInfo copy(*original);
  original->setProperty("key0", "changed");
  original->remove("key1");
  // Thirty numbered keys and the name; the original's removal of key1 does not reach the copy.
  EXPECT_EQ(31u, copy.size());
  EXPECT_STREQ("0", copy.getProperty("key0").c_str());
  EXPECT_STREQ("1", copy.getProperty("key1").c_str());
  EXPECT_STREQ("inst", copy.getName().c_str());
  // Destroying through the base type must end the full derived object.
  KovRepoProperty* asBase = original;
  asBase->destroy();
}

TEST(KovRepoServerInfo, CopyingCopiesTheInstanceList) {
  KovRepoServerInfo server;
  server.setProperty(KovRepoServerInfo::SERVER_NAME, "srv");
  MList<KovRepoInstanceInfo> list;
  KovRepoInstanceInfo one;
  one.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, "one");
  list.append(one);
  server.setInstances(list);
  // The server keeps its own list, so emptying the caller's leaves its one instance in place.
  list.clear();
  ASSERT_EQ(1u, server.getInstances().size());

  KovRepoServerInfo* copy = new KovRepoServerInfo(server);
  copy->getInstances()[0].setProperty(KovRepoInstanceInfo::INSTANCE_NAME, "changed");
  copy->getInstances().append(one);
  EXPECT_STREQ("srv", copy->getName().c_str());
  EXPECT_EQ(1u, server.getInstances().size());
  EXPECT_STREQ("one", server.getInstances()[0].getName().c_str());
  KovRepoProperty* asBase = copy;
  asBase->destroy();
}

TEST(KovRepoInstanceInfo, NameRule) {
  const std::string allowed = "azAZ09_-";
  struct Case {
    std::string name;
    bool valid;
  };
  // Up to 64 ASCII letters, digits, '_' and '-' are accepted, and so is the empty name. Bytes
  // above 127 are refused, whether they form UTF-8 or not. Servers follow the same rule as
  // instances.
  const Case cases[] = {
      {"", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {allowed, true},
      {"a.b", false},
      {"a b", false},
      {"caf\xC3\xA9", false},
      {"\xE9", false},
      {"a/b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.valid, KovRepoInstanceInfo::isValidInstanceName(c.name.c_str()));
    EXPECT_EQ(c.valid, KovRepoServerInfo::isValidServerName(c.name.c_str()));
  }
}
