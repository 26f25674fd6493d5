// Application properties: the two stores, validation, the text form, and the
// properties file with its grammar and protected values.
#include "app/MAppProperties.h"

#include "KovUtil/MBase64.h"
#include "KovUtil/MErrorCodes.h"
#include "app/SubstitutionPair.h"
#include "kovsec/ObfuscationEngine.h"
#include "repo/HttpsRequestManager.h"
#include "support/RaisedBy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using testsupport::raisedBy;

// A file in the test's temporary folder, removed with the fixture.
class PropertiesFile {
 public:
  // Creates the file under a unique name and writes the content. mkstemp fills in the X characters
  // in place, so the name has to be a writable array. Binary mode keeps line ends and byte counts
  // exactly as the test gave them, which the size and line-end tests depend on.
  explicit PropertiesFile(const std::string& content) {
    char name[] = "/tmp/app-props-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    // The descriptor is not needed once the file exists, because the stream below opens it again
    // by name.
    if (fd >= 0) close(fd);
    m_path = name;
    std::ofstream(m_path, std::ios::binary) << content;
  }
  ~PropertiesFile() { std::remove(m_path.c_str()); }
  const char* path() const { return m_path.c_str(); }

 private:
  std::string m_path;
};

// Reads one key from the store that the parser fills. The "<absent>" marker lets a table of cases
// tell a missing key from one stored with an empty value.
std::string value(const MAppProperties& properties, const char* key) {
  MBasicString found;
  if (!properties.get(key, found)) return "<absent>";
  return std::string(found.c_str(), found.length());
}

// Passes the length explicitly, so a text containing a NUL byte reaches the parser whole.
void parse(MAppProperties& properties, const std::string& text) {
  properties.parsePropertiesText(text.data(), static_cast<unsigned long>(text.size()));
}

// The "#" form as a peer writes it: the password followed by the 15 characters the
// reader drops.
std::string obfuscated(const std::string& password) {
  // For an empty password the text is just the 15 dropped characters, so the reader must come back
  // with an empty string.
  const std::string text = password + "123456789012345";
  ObfuscationEngine engine;
  char* result = nullptr;
  int length = 0;
  EXPECT_EQ(0, engine.Obfuscate(text.c_str(), static_cast<int>(text.size()), &result, &length));
  std::string form = "#" + std::string(result);
  // The engine allocates the result as an array and leaves it to the caller to release.
  delete[] result;
  return form;
}

// "pw" fills one block with four padding bytes of 4; flipping the vector's last bit
// makes the last clear byte 5, which the padding check always refuses.
std::string withLastVectorByteFlipped(const MBasicString& encrypted) {
  // The offset of 2 skips the "#!" marker, which is not part of the Base64 text. The decoder
  // allocates the byte array, and the encoder below does the same for its text, so both are freed
  // before returning.
  unsigned char* bytes = nullptr;
  int length = 0;
  MBase64::decode(reinterpret_cast<const unsigned char*>(encrypted.c_str()) + 2,
                  static_cast<int>(encrypted.length()) - 2, &bytes, length);
  // Index 7 is the last byte of the 8-byte vector at the front of the data. Flipping its lowest
  // bit flips the same bit in the last clear byte: 4 xor 1 gives 5. The encrypted block itself
  // stays unchanged, so the total remains 16 bytes.
  bytes[7] ^= 1;
  unsigned char* text = nullptr;
  int textLength = 0;
  MBase64::encode(bytes, 16, &text, textLength, 0);
  std::string form = "#!" + std::string(reinterpret_cast<char*>(text), static_cast<size_t>(textLength));
  delete[] bytes;
  delete[] text;
  return form;
}

TEST(MAppPropertiesTest, GrammarOfOneLine) {
  const struct {
    const char* line;
    const char* key;
    const char* expected;
  } cases[] = {
      {"key=value", "key", "value"},
      {"key:value", "key", "value"},
      {"key value", "key", "value"},
      {"key = value", "key", "= value"},
      {"key\t\tvalue", "key", "value"},
      {"   key=value", "key", "value"},
      {"key=", "key", ""},
      {"key", "key", "<absent>"},
      {"key=a=b:c d  ", "key", "a=b:c d  "},
      {"key=#!", "key", "<raises>"},
      {"  # key=value", "key", "<absent>"},
      {"! key=value", "key", "<absent>"},
      {"key=x#y", "key", "x#y"},
      {"a\\ b=c", "a b", "c"},
      {"a\\=b=c", "a=b", "c"},
      {"a\\:b=c", "a:b", "c"},
      {"\\#a=b", "#a", "b"},
      {"key=a\\tb\\nc\\rd", "key", "a\tb\nc\rd"},
      {"key=\\u0041", "key", "u0041"},
      {"key=x\\\\", "key", "x\\"},
      {"key=x\\", "key", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    MAppProperties properties;
    // The expected text doubles as a marker for lines that must raise, here the "#!" form with
    // nothing after it.
    if (std::string(c.expected) == "<raises>") {
      EXPECT_TRUE(raisedBy([&] { parse(properties, c.line); }).isCode(M_ERR_OBFUSCATE));
      continue;
    }
    parse(properties, c.line);
    EXPECT_EQ(c.expected, value(properties, c.key));
  }
}

TEST(MAppPropertiesTest, LinesEndAnyWayAndContinueAfterABackslash) {
  MAppProperties properties;
  // One text mixes CR, CRLF and LF line ends with continued lines, so a wrong guess about one line
  // end would also disturb the entries after it.
  parse(properties,
        "a=1\rb=2\r\nc=3\nd=long\\\n   er\r\n"
        "e=crlf\\\r\n  joined\r\n"
        "# comment ending in a backslash \\\n"
        "f=6\n"
        "key\\\n  part=7\n"
        "last=no line end");
  EXPECT_EQ("1", value(properties, "a"));
  EXPECT_EQ("2", value(properties, "b"));
  EXPECT_EQ("3", value(properties, "c"));
  // Blanks that begin a continued line stay inside a value.
  EXPECT_EQ("long   er", value(properties, "d"));
  // The backslash removes the whole CRLF pair; dropping one character of it would leave a line
  // feed in the value.
  EXPECT_EQ("crlf  joined", value(properties, "e"));
  // A comment does not continue after a backslash. If it did, the line "f=6" would be swallowed by
  // the comment before it.
  EXPECT_EQ("6", value(properties, "f"));
  // ... and end a key, which then takes the rest as its value.
  EXPECT_EQ("part=7", value(properties, "key"));
  EXPECT_EQ("no line end", value(properties, "last"));
  // The continued line belongs to "e" and must not be parsed a second time as an entry of its own.
  EXPECT_EQ("<absent>", value(properties, "joined"));
}

TEST(MAppPropertiesTest, ListedKeysAreNormalisedAndTrimmedOthersKeptAsWritten) {
  MAppProperties properties;
  parse(properties,
        "KOVRA.REPOURL=x\n"
        "kovra.appname =  spaced  \n"
        "Kovra.ShowBanner:false\n"
        "my.Key=y  \n"
        "kovra.jmsReplyTimeout.Sub1=  250  \n"
        "kovra.dedicatedvrekthread on\n");
  EXPECT_EQ("x", value(properties, "kovra.repoURL"));
  EXPECT_EQ(MBasicString("x"), properties.getRepoURL());
  // Lookup is case-sensitive. The line was stored under the normalised spelling, so the spelling
  // used in the text finds nothing.
  EXPECT_EQ("<absent>", value(properties, "KOVRA.REPOURL"));
  // The blank before "=" ends the key; "=" then starts the value, which is trimmed.
  EXPECT_EQ("=  spaced", value(properties, "kovra.appName"));
  EXPECT_EQ("false", value(properties, "kovra.showBanner"));
  // A key that is not listed keeps both its own case and the blanks at the end of its value.
  EXPECT_EQ("y  ", value(properties, "my.Key"));
  EXPECT_EQ("<absent>", value(properties, "my.key"));
  // Blanks at the end are cut here too, although the key carries the extra ending "Sub1".
  EXPECT_EQ("250", value(properties, "kovra.jmsReplyTimeout.Sub1"));
  EXPECT_EQ("on", value(properties, "kovra.dedicatedVrekThread"));
}

TEST(MAppPropertiesTest, ClientVariablesKeepFileOrderAndTheLastLineWins) {
  MAppProperties properties;
  // The list does not exist until a client variable has been read, so callers have to expect null.
  EXPECT_EQ(nullptr, properties.getClientVarList());
  parse(properties, "kovra.clientvar.HOST=h\nKOVRA.CLIENTVAR.Port= 80 \nkovra.clientvar.HOST=h2\nplain=1\n");
  // The store keeps one value per key, and the later line replaced "h".
  EXPECT_EQ("h2", value(properties, "kovra.clientvar.HOST"));
  // Blanks after the separator are skipped; those at the end stay.
  EXPECT_EQ("80 ", value(properties, "KOVRA.CLIENTVAR.Port"));
  const MList<SubstitutionPair*>* vars = properties.getClientVarList();
  ASSERT_NE(nullptr, vars);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const SubstitutionPair* pair : *vars) seen.emplace_back(pair->m_name.c_str(), pair->m_value.c_str());
  // The list, unlike the store, keeps one pair per line, so HOST appears twice in file order. The
  // prefix is recognised in either case and cut off, while the rest of the name keeps its
  // spelling.
  const std::vector<std::pair<std::string, std::string>> expected = {{"HOST", "h"}, {"Port", "80 "}, {"HOST", "h2"}};
  EXPECT_EQ(expected, seen);
}

// The sizes are far beyond what a fixed line buffer would usually hold, so a cut or split entry
// would show up as a different length.
TEST(MAppPropertiesTest, LongKeysAndValuesAreKeptWhole) {
  const std::string key(20000, 'k');
  const std::string text(40000, 'v');
  MAppProperties properties;
  parse(properties, key + "=" + text);
  EXPECT_EQ(text, value(properties, key.c_str()));
}

TEST(MAppPropertiesTest, TextEndsAtTheFirstNulByte) {
  MAppProperties properties;
  // The explicit count of 12 covers 7 bytes up to "b=2", the NUL, and 4 bytes for the last line.
  // Without it the string would already end at the NUL, and the parser's own stop would go
  // untested.
  parse(properties, std::string("a=1\nb=2\0c=3\n", 12));
  EXPECT_EQ("2", value(properties, "b"));
  EXPECT_EQ("<absent>", value(properties, "c"));
}

TEST(MAppPropertiesTest, ProtectedValuesAreStoredInClear) {
  MAppProperties properties;
  const MBasicString encrypted = HttpsRequestManager::encrypt("s3cret pass");
  ASSERT_TRUE(isEncrypted(encrypted));
  EXPECT_EQ(MBasicString("s3cret pass"), decrypt(encrypted));
  parse(properties, "kovra.password=  " + std::string(encrypted.c_str()) + "  \n" +
                        "other=" + obfuscated("hidden") + "\n" + "short=" + obfuscated("") + "\n");
  EXPECT_EQ("s3cret pass", value(properties, "kovra.password"));
  EXPECT_EQ("hidden", value(properties, "other"));
  EXPECT_EQ("", value(properties, "short"));
  // Text without the leading "#" comes back unchanged, so callers can pass plain values through
  // the same function.
  EXPECT_EQ(MBasicString("plain"), MAppProperties::DeObfuscate("plain"));
  EXPECT_EQ(MBasicString(""), MAppProperties::DeObfuscate(""));
}

TEST(MAppPropertiesTest, ValuesThatDoNotOpenRaiseNamingTheKeyAndKeepEarlierEntries) {
  const std::string damaged = withLastVectorByteFlipped(HttpsRequestManager::encrypt("pw"));
  const struct {
    const char* name;
    std::string stored;
  } cases[] = {
      {"hash alone", "#"},
      {"not the digit form", "#abc"},
      {"encrypted body under a block", "#!QUJDREVGRw=="},
      {"encrypted body not Base64", "#!@@@@"},
      {"damaged encrypted value", damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MAppProperties properties;
    // Parsing stops at the line that raises. Entries stored before it stay, and the lines after it
    // are not reached, so a caller that catches the exception holds a partly filled object.
    const MException raised = raisedBy([&] { parse(properties, "first=1\nsecret.key=" + c.stored + "\nlater=2\n"); });
    EXPECT_TRUE(raised.isCode(M_ERR_OBFUSCATE));
    const std::string description(raised.getDescription(0).c_str());
    EXPECT_NE(std::string::npos, description.find("CHECK secret.key")) << description;
    // The message must name the key but not repeat the stored value. The first two characters are
    // left out as a possible marker, so for "#abc" the search is for "bc". The length check is
    // needed because substr(2) would throw for "#" alone.
    if (c.stored.size() > 2) {
      EXPECT_EQ(std::string::npos, description.find(c.stored.substr(2))) << description;
    }
    EXPECT_EQ("1", value(properties, "first"));
    EXPECT_EQ("<absent>", value(properties, "later"));
  }
}

TEST(MAppPropertiesTest, FileSizes) {
  // Exactly 65,536 bytes: one entry whose value fills the rest.
  const std::string prefix = "big=";
  // Four bytes of prefix, 65,531 of value and the line end add up to 65,536.
  std::string content = prefix + std::string(65536 - prefix.size() - 1, 'x') + "\n";
  ASSERT_EQ(65536u, content.size());
  {
    PropertiesFile file(content + "");
    MAppProperties properties;
    properties.parsePropertiesFile(file.path());
    EXPECT_EQ(65536u - prefix.size() - 1, value(properties, "big").size());
  }
  {
    // Past the first read, below the limit: read whole, the last line included.
    PropertiesFile file(std::string(200000, '#') + "\nend=yes");
    // The 200,000 "#" characters form one comment line, so "end" can only be found if reading went
    // on to the last of the 200,008 bytes.
    MAppProperties properties;
    properties.parsePropertiesFile(file.path());
    EXPECT_EQ("yes", value(properties, "end"));
  }
  // The limit is exclusive: a file of exactly 1,048,576 bytes is already refused.
  for (size_t size : {size_t{1048576}, size_t{1048576 + 10}}) {
    SCOPED_TRACE(size);
    // "a=1" and its line end take four bytes, hence the subtraction that makes the file exactly as
    // large as the case says.
    PropertiesFile file("a=1\n" + std::string(size - 4, 'x'));
    MAppProperties properties;
    const MException raised = raisedBy([&] { properties.parsePropertiesFile(file.path()); });
    EXPECT_TRUE(raised.isCode(M_ERR_PROPERTIES_FILE_OPEN_ERROR));
    EXPECT_NE(std::string::npos, std::string(raised.getDescription(0).c_str()).find(file.path()));
    // The size is refused before parsing, so not even the valid first line is stored.
    EXPECT_EQ("<absent>", value(properties, "a"));
  }
}

TEST(MAppPropertiesTest, TheTwoStoresAreSeparate) {
  MAppProperties properties;
  // A new object already holds this key with an empty value, so the lookup succeeds instead of
  // reporting it absent.
  EXPECT_EQ("", value(properties, "NULL_STRING"));
  properties.setProperty("bag.key", "1");
  properties.set("map.key", "2");
  EXPECT_EQ("<absent>", value(properties, "bag.key"));
  MBasicString found;
  EXPECT_FALSE(properties.getProperty("map.key", found));
  EXPECT_EQ(MBasicString("1"), properties.getProperty("bag.key"));
  // The count covers the setProperty store alone; "map.key" and the built-in entry are not part of
  // it.
  EXPECT_EQ(1u, properties.numProperties());
  properties.setAppName("name");
  EXPECT_EQ(MBasicString("name"), properties.getAppName());
  EXPECT_EQ(MBasicString(""), properties.getAppInfo());
  found = "untouched";
  EXPECT_FALSE(properties.get("missing", found));
  EXPECT_EQ(MBasicString("untouched"), found);
}

TEST(MAppPropertiesTest, CommandLineNamesTheFileAndWinsOverTheKey) {
  PropertiesFile fromOption("kovra.appName=fromOption\n");
  PropertiesFile fromKey("kovra.appName=fromKey\n");
  MAppProperties properties;
  // The key has to be set before the command line, because setCommandLine is the call that loads
  // the file.
  properties.set(MAppProperties::PROPFILE, fromKey.path());
  char prog[] = "prog";
  char option[] = "-SYSTEM:PROPFILE";
  std::string path(fromOption.path());
  char other[] = "other";
  // The argument before the option must be passed over in the search. The closing null is not part
  // of the count of 4.
  char* argv[] = {prog, other, option, &path[0], nullptr};
  properties.setCommandLine(4, argv);
  EXPECT_EQ(MBasicString("fromOption"), properties.getAppName());
  EXPECT_EQ(4, properties.getArgc());
  // The same pointer comes back, so the array is not copied and must live as long as something
  // reads it through the properties.
  EXPECT_EQ(argv, properties.getArgv());

  MAppProperties byKey;
  byKey.set(MAppProperties::PROPFILE, fromKey.path());
  char* plain[] = {prog, nullptr};
  byKey.setCommandLine(1, plain);
  EXPECT_EQ(MBasicString("fromKey"), byKey.getAppName());

  MAppProperties none;
  // A count of zero with a null array is accepted, so the array must not be touched in that case.
  none.setCommandLine(0, nullptr);
  EXPECT_EQ(0, none.getArgc());
}

// Name and version must be present and not empty. The optional settings may be missing, but once
// present they must hold a known word: an empty message format fails where an absent one passes.
// The known words match in either case, as "XmlJmsMsg", "OFF" and "On" show.
TEST(MAppPropertiesTest, Validate) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
    bool valid;
  } cases[] = {
      {"name and version", {{"kovra.appName", "a"}, {"kovra.appVersion", "1"}}, true},
      {"no name", {{"kovra.appVersion", "1"}}, false},
      {"empty version", {{"kovra.appName", "a"}, {"kovra.appVersion", ""}}, false},
      {"format any case",
       {{"kovra.appName", "a"}, {"kovra.appVersion", "1"}, {"kovra.messageFormat", "XmlJmsMsg"}},
       true},
      {"unknown format", {{"kovra.appName", "a"}, {"kovra.appVersion", "1"}, {"kovra.messageFormat", "xml"}}, false},
      {"empty format", {{"kovra.appName", "a"}, {"kovra.appVersion", "1"}, {"kovra.messageFormat", ""}}, false},
      {"xsd yes", {{"kovra.appName", "a"}, {"kovra.appVersion", "1"}, {"kovra.xsdGeneration", "yes"}}, false},
      {"xsd OFF", {{"kovra.appName", "a"}, {"kovra.appVersion", "1"}, {"kovra.xsdGeneration", "OFF"}}, true},
      {"empty thread",
       {{"kovra.appName", "a"}, {"kovra.appVersion", "1"}, {"kovra.dedicatedVrekThread", ""}},
       false},
      {"thread on", {{"kovra.appName", "a"}, {"kovra.appVersion", "1"}, {"kovra.dedicatedVrekThread", "On"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MAppProperties properties;
    for (const auto& setting : c.settings) properties.set(setting.first, setting.second);
    EXPECT_EQ(c.valid, properties.validate());
  }
}

TEST(MAppPropertiesTest, TextFormHidesThePasswordAndListsOptionalKeysWhenPresent) {
  MAppProperties properties;
  properties.setAppName("app");
  properties.setAppVersion("1.0");
  // The five basic fields appear even when empty, so the text has the same beginning for each
  // application.
  EXPECT_EQ(MBasicString("MAppProperties={ {AppName=app} {AppVersion=1.0} {AppInfo=} {ConfigURL=} {RepoURL=} }"),
            properties.toString());
  properties.setAppInfo("info");
  properties.setConfigURL("/c");
  properties.setRepoURL("r");
  properties.set(MAppProperties::PROPFILE, "f.props");
  properties.set(MAppProperties::USERNAME, "u");
  properties.set(MAppProperties::PASSWORD, "topsecret");
  properties.set(MAppProperties::INSTANCEID, "i");
  // The password is shown as eight asterisks although "topsecret" has nine characters, so the mask
  // does not follow the real length.
  EXPECT_EQ(MBasicString("MAppProperties={ {AppName=app} {AppVersion=1.0} {AppInfo=info} {ConfigURL=/c} "
                         "{RepoURL=r} {propertyFile=f.props} {USERNAME=u} {PASSWORD=********} {INSTANCEID=i} }"),
            properties.toString());
}

}  // namespace
