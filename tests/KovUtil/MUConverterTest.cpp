// Code-page conversion: the converter data file, conversions both ways and their
// failures, and the per-thread converters conversions borrow.
#include "KovUtil/AutoConverter.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MUConverter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unicode/ucnv.h>
#include <unicode/uenum.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kLoadMessage =
    "Failed to load Unicode-ICU Data file.\n"
    "Have you defined the env var KOV_ICU_DATA to point to the directory that contains kovicudata32.dat?";

// The data file is loaded once per process, so each case runs in a child of its own.
// Returns the child's standard output; `exitCode` gets the value `body` returned.
std::string runInChild(const std::function<int()>& body, int& exitCode) {
  int fds[2];
  if (pipe(fds) != 0) return "<no pipe>";
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    int rc = body();
    std::fflush(stdout);
    _exit(rc);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  return out;
}

// Two conversions of Latin-1 "abc"; 0 when both give the expected UTF-16.
int convertAbcTwice() {
  for (int i = 0; i < 2; ++i) {
    char target[8];
    std::memset(target, 'x', sizeof target);
    int len = -1;
    const char src[] = "abc";
    int rc = MUConverter::convert_toUnicode("ISO-8859-1", src, src + 3, target, target + sizeof target, &len);
    const char16_t expected[] = u"abc";
    if (rc > 0 || len != 6 || std::memcmp(target, expected, 8) != 0) return 1 + i;
  }
  return 0;
}

class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/muconv-XXXXXX";
    m_path = mkdtemp(tmpl) != nullptr ? tmpl : "";
  }
  ~TempFolder() {
    std::remove(file().c_str());
    rmdir(m_path.c_str());
  }
  std::string file() const { return m_path + "/kovicudata32.dat"; }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// A common-data package that ICU accepts: its header and an empty table of contents.
std::string emptyPackage() {
  std::string bytes(32 + 4, '\0');
  unsigned char* p = reinterpret_cast<unsigned char*>(&bytes[0]);
  const uint16_t headerSize = 32;
  std::memcpy(p, &headerSize, 2);
  p[2] = 0xda;
  p[3] = 0x27;
  const uint16_t infoSize = 20;
  std::memcpy(p + 4, &infoSize, 2);
  p[8] = U_IS_BIG_ENDIAN;
  p[9] = U_CHARSET_FAMILY;
  p[10] = 2;  // sizeof(UChar)
  std::memcpy(p + 12, "CmnD", 4);
  p[16] = 1;  // format version 1
  return bytes;
}

TEST(MUConverterTest, TheDataFileIsLoadedOnceAndAFailureIsReportedOnce) {
  struct stat st;
  ASSERT_NE(0, stat("/kovicudata32.dat", &st)) << "this case needs a host without /kovicudata32.dat";
  struct Case {
    const char* what;
    const char* content;  // null: no KOV_ICU_DATA at all
    bool valid;
  } cases[] = {
      {"variable unset, no file at the root", nullptr, false},
      {"a file that is not converter data", "this is not ICU data", false},
      {"an empty file", "", false},
      {"a file ICU accepts", "package", true},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    if (c.content != nullptr) {
      std::ofstream f(folder.file(), std::ios::binary);
      f << (c.valid ? emptyPackage() : std::string(c.content));
    }
    int exitCode = -1;
    std::string out = runInChild(
        [&] {
          if (c.content == nullptr) {
            unsetenv("KOV_ICU_DATA");
          } else {
            setenv("KOV_ICU_DATA", folder.path().c_str(), 1);
          }
          return convertAbcTwice();
        },
        exitCode);
    EXPECT_EQ(0, exitCode) << c.what;
    EXPECT_EQ(c.valid ? std::string() : std::string(kLoadMessage), out) << c.what;
  }
}

// Latin-1 to UTF-16 and back, with the sizes and terminators the callers rely on.
TEST(MUConverterTest, ConvertsBothWaysAndTerminates) {
  {
    char target[8];
    std::memset(target, 'x', sizeof target);
    int len = -1;
    const char src[] = "abc";
    EXPECT_LE(MUConverter::convert_toUnicode("ISO-8859-1", src, src + 3, target, target + 8, &len), 0);
    EXPECT_EQ(6, len);
    const char16_t expected[] = u"abc";
    EXPECT_EQ(0, std::memcmp(target, expected, 8));
  }
  {
    const char16_t src[] = u"h\u00e9!";
    char target[4 * 3 + 2];
    int len = -1;
    const char* s = reinterpret_cast<const char*>(src);
    EXPECT_LE(MUConverter::convert_fromUnicode("ISO-8859-1", s, s + 6, target, target + sizeof target, &len), 0);
    EXPECT_EQ(3, len);
    EXPECT_EQ(0, std::memcmp(target, "h\xe9!\0\0", 5));
  }
  {
    // UTF-8 out of UTF-16: a unit can take more than one byte.
    const char16_t src[] = u"\u00e9";
    char target[8];
    int len = -1;
    const char* s = reinterpret_cast<const char*>(src);
    EXPECT_LE(MUConverter::convert_fromUnicode("UTF-8", s, s + 2, target, target + sizeof target, &len), 0);
    EXPECT_EQ(2, len);
    EXPECT_EQ(0, std::memcmp(target, "\xc3\xa9\0\0", 4));
  }
  {
    char target[4] = {'x', 'x', 'x', 'x'};
    int len = -1;
    const char src[] = "";
    EXPECT_LE(MUConverter::convert_toUnicode("ISO-8859-1", src, src, target, target + 4, &len), 0);
    EXPECT_EQ(0, len);
    EXPECT_EQ(0, target[0]);
    EXPECT_EQ(0, target[1]);
  }
  // A null output length is allowed.
  char target[8];
  const char src[] = "a";
  EXPECT_LE(MUConverter::convert_toUnicode("ISO-8859-1", src, src + 1, target, target + 8, nullptr), 0);
}

TEST(MUConverterTest, FailuresReturnAPositiveCodeAndNoOutput) {
  struct Case {
    const char* what;
    const char* codePage;
    const char* source;
    size_t sourceBytes;
    size_t targetBytes;
    bool toUnicode;
  } cases[] = {
      {"unknown code page", "no-such-codepage", "abc", 3, 8, true},
      {"unknown code page, other way", "no-such-codepage", "a\0b\0", 4, 8, false},
      {"name ICU refuses", "", "abc", 3, 8, true},
      {"target filled exactly: no room for the terminator", "ISO-8859-1", "abc", 3, 6, true},
      {"target too small for the output", "ISO-8859-1", "abc", 3, 4, true},
  };
  for (const Case& c : cases) {
    char target[16];
    std::memset(target, 'x', sizeof target);
    int len = -1;
    int rc = c.toUnicode ? MUConverter::convert_toUnicode(c.codePage, c.source, c.source + c.sourceBytes, target,
                                                          target + c.targetBytes, &len)
                         : MUConverter::convert_fromUnicode(c.codePage, c.source, c.source + c.sourceBytes,
                                                            target, target + c.targetBytes, &len);
    EXPECT_GT(rc, 0) << c.what;
    EXPECT_EQ(0, len) << c.what;
  }
}

// A code page in ICU's alias table whose converter data this installation lacks.
std::string knownCodePageWithoutData() {
  UErrorCode e = U_ZERO_ERROR;
  UEnumeration* names = ucnv_openAllNames(&e);
  std::string found;
  const char* name;
  while (found.empty() && (name = uenum_next(names, nullptr, &e)) != nullptr) {
    UErrorCode openError = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name, &openError);
    if (cnv != nullptr) ucnv_close(cnv);
    if (openError == U_FILE_ACCESS_ERROR) found = name;
  }
  uenum_close(names);
  return found;
}

TEST(MUConverterTest, MissingConverterDataRaisesTheConversionError) {
  MLanguageAbstraction::initializeErrorMessages();
  const std::string cp = knownCodePageWithoutData();
  ASSERT_FALSE(cp.empty()) << "ICU has data for every code page it names";
  const std::string tail = " - have you defined the env var KOV_ICU_DATA to point to the directory that contains "
                           "kovicudata32.dat?";
  struct Case {
    bool toUnicode;
    std::string text;
  } cases[] = {
      {true, "Unicode conversion failure : Failed to convert type \"" + cp + "\" to Unicode" + tail},
      {false, "Unicode conversion failure : Failed to convert Unicode to type \"" + cp + "\"" + tail},
  };
  for (const Case& c : cases) {
    char target[8];
    int len = -1;
    const char src[] = "a\0";
    try {
      if (c.toUnicode) {
        MUConverter::convert_toUnicode(cp.c_str(), src, src + 2, target, target + 8, &len);
      } else {
        MUConverter::convert_fromUnicode(cp.c_str(), src, src + 2, target, target + 8, &len);
      }
      ADD_FAILURE() << "no exception, to Unicode: " << c.toUnicode;
    } catch (const MException& ex) {
      EXPECT_STREQ(M_ERR_UNICODE_CONVERSION, ex.getErrorCode().c_str());
      EXPECT_STREQ("Unicode", ex.getCategory().c_str());
      EXPECT_STREQ("errorRole", ex.getRole().c_str());
      EXPECT_EQ(c.text, ex.getDescription(0).c_str());
      EXPECT_STREQ("S/MUConverter", ex.getFileName().c_str());
    }
  }
}

// UTF-16 text to the code page and back, through a target of `targetBytes`; returns
// the bytes the code page gave, or "<rc N>" on a failure.
std::string fromUnicode(const char* codePage, const std::u16string& text, size_t targetBytes = 64) {
  std::vector<char> target(targetBytes);
  int len = -1;
  const char* s = reinterpret_cast<const char*>(text.data());
  int rc = MUConverter::convert_fromUnicode(codePage, s, s + 2 * text.size(), target.data(),
                                            target.data() + target.size(), &len);
  if (rc > 0) return "<rc " + std::to_string(rc) + ">";
  return std::string(target.data(), static_cast<size_t>(len));
}

std::u16string toUnicode(const char* codePage, const std::string& bytes, size_t targetBytes = 0) {
  std::vector<char> target(targetBytes != 0 ? targetBytes : 2 * bytes.size() + 2);
  int len = -1;
  int rc = MUConverter::convert_toUnicode(codePage, bytes.data(), bytes.data() + bytes.size(), target.data(),
                                          target.data() + target.size(), &len);
  if (rc > 0) return u"<failed>";
  return std::u16string(reinterpret_cast<const char16_t*>(target.data()), static_cast<size_t>(len) / 2);
}

// A conversion that fails half-way leaves its converter shifted and holding output it
// could not write; the next conversion with that code page must not see any of it.
TEST(MUConverterTest, AFailedConversionLeavesNothingForTheNext) {
  // Japanese text into ISO-2022-JP switches to the two-byte set with an escape; a
  // 4-byte target overflows after it.
  EXPECT_EQ("<rc 15>", fromUnicode("ISO-2022-JP", u"\u65e5\u672c\u65e5\u672c", 4));
  EXPECT_EQ("abc", fromUnicode("ISO-2022-JP", u"abc"));
  // Units that did not fit are held back by the converter for a next call.
  EXPECT_EQ(u"<failed>", toUnicode("UTF-8", "abcdef", 4));
  EXPECT_EQ(u"\u00e9", toUnicode("UTF-8", "\xc3\xa9"));
}

// Plain texts are partly copied without ICU's per-byte work: whatever the text and the
// room in the target (at an odd address too), the result must be ICU's own.
TEST(MUConverterTest, ResultsAreICUsOwnForEveryTargetSize) {
  struct Row {
    const char* codePage;
    std::string bytes;  // the text in the code page
  } rows[] = {
      {"UTF-8", "plain ascii"},
      {"UTF-8", "caf\xc3\xa9 au lait"},
      {"UTF-8", "\xe6\x97\xa5 first"},
      {"UTF-8", "bad \xff byte"},
      {"ISO-8859-1", "caf\xe9!"},
      {"UTF-16BE", std::string("\0a\0b", 4)},
  };
  for (const Row& row : rows) {
    // ICU's answer from a converter of its own, into a target with room to spare.
    UErrorCode e = U_ZERO_ERROR;
    UConverter* reference = ucnv_open(row.codePage, &e);
    ASSERT_TRUE(U_SUCCESS(e)) << row.codePage;
    std::u16string text(row.bytes.size() + 1, u'\0');
    const int32_t units = ucnv_toUChars(reference, reinterpret_cast<UChar*>(&text[0]),
                                        static_cast<int32_t>(text.size()), row.bytes.data(),
                                        static_cast<int32_t>(row.bytes.size()), &e);
    text.resize(static_cast<size_t>(units));
    std::string back(4 * text.size() + 1, '\0');
    const int32_t bytes = ucnv_fromUChars(reference, &back[0], static_cast<int32_t>(back.size()),
                                          reinterpret_cast<const UChar*>(text.data()), units, &e);
    back.resize(static_cast<size_t>(bytes));
    ucnv_close(reference);
    ASSERT_TRUE(U_SUCCESS(e)) << row.codePage;

    for (size_t room = 0; room <= 2 * text.size() + 2; ++room) {
      SCOPED_TRACE(std::string(row.codePage) + " \"" + row.bytes + "\", target bytes " + std::to_string(room));
      std::vector<char> target(room + 1);
      int len = -1;
      const int rc = MUConverter::convert_toUnicode(row.codePage, row.bytes.data(),
                                                    row.bytes.data() + row.bytes.size(), target.data() + 1,
                                                    target.data() + 1 + room, &len);
      const bool fits = room >= 2 * text.size() + 2;
      EXPECT_EQ(fits, rc <= 0);
      EXPECT_EQ(fits ? static_cast<int>(2 * text.size()) : 0, len);
      if (fits) {
        EXPECT_EQ(0, std::memcmp(text.data(), target.data() + 1, 2 * text.size()));
      }
    }
    for (size_t room = 0; room <= back.size() + 2; ++room) {
      SCOPED_TRACE(std::string(row.codePage) + " \"" + row.bytes + "\" back, target bytes " + std::to_string(room));
      std::vector<char> source(2 * text.size() + 1);
      std::memcpy(source.data() + 1, text.data(), 2 * text.size());
      std::vector<char> target(room + 1);
      int len = -1;
      const int rc = MUConverter::convert_fromUnicode(row.codePage, source.data() + 1, source.data() + source.size(),
                                                      target.data() + 1, target.data() + 1 + room, &len);
      const bool fits = room >= back.size() + 2;
      EXPECT_EQ(fits, rc <= 0);
      EXPECT_EQ(fits ? static_cast<int>(back.size()) : 0, len);
      if (fits) {
        EXPECT_EQ(back, std::string(target.data() + 1, back.size()));
      }
    }
  }
}

// Two conversions of one code page alive at once on one thread (a conversion made
// while another is under way) never share a converter.
TEST(MUConverterTest, NestedBorrowersGetTheirOwnConverters) {
  AutoConverter outer("UTF-8");
  AutoConverter inner("UTF-8");
  ASSERT_NE(nullptr, outer.GetConverter());
  ASSERT_NE(nullptr, inner.GetConverter());
  EXPECT_NE(outer.GetConverter(), inner.GetConverter());
  // More at once than a thread keeps: the extra ones are opened and closed on their own.
  std::vector<std::unique_ptr<AutoConverter>> many;
  for (int i = 0; i < 20; ++i) {
    many.emplace_back(new AutoConverter("UTF-8"));
    ASSERT_NE(nullptr, many.back()->GetConverter());
  }
  EXPECT_EQ(u"\u00e9", toUnicode("UTF-8", "\xc3\xa9"));
}

// Many threads convert at once through more code pages than a thread keeps (so kept
// converters are closed and reopened), then end; a second wave starts on fresh
// threads. Round trips must come back whole; the sanitizer builds catch a converter
// shared across threads or left open by an ending thread.
TEST(MUConverterTest, ThreadsConvertAtOnceAndCloseTheirConvertersWhenTheyEnd) {
  struct Row {
    const char* codePage;
    std::u16string text;
    std::string bytes;
  };
  const std::vector<Row> rows = {
      {"UTF-8", u"h\u00e9 \u65e5", "h\xc3\xa9 \xe6\x97\xa5"},
      {"ISO-8859-1", u"h\u00e9!", "h\xe9!"},
      {"UTF-16BE", u"h\u00e9", std::string("\0h\0\xe9", 4)},
      {"UTF-7", u"a\u65e5b", "a+ZeU-b"},
      {"ISO-2022-JP", u"a\u65e5b", "a\x1b$BF|\x1b(Bb"},
      {"Shift_JIS", u"\u65e5", "\x93\xfa"},
      {"EUC-KR", u"\ud55c", "\xc7\xd1"},
      {"KOI8-R", u"\u0416", "\xf6"},
      {"IBM037", u"Hi", "\xc8\x89"},
      {"GB18030", u"\u65e5", "\xc8\xd5"},
      {"US-ASCII", u"plain", "plain"},
  };
  for (int wave = 0; wave < 2; ++wave) {
    std::vector<std::string> failures(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t) {
      threads.emplace_back([&rows, &failures, t] {
        for (int round = 0; round < 50 && failures[t].empty(); ++round) {
          for (size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[(i + t) % rows.size()];
            if (fromUnicode(row.codePage, row.text) != row.bytes || toUnicode(row.codePage, row.bytes) != row.text) {
              failures[t] = row.codePage;
            }
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < failures.size(); ++t) {
      EXPECT_EQ("", failures[t]) << "wave " << wave << ", thread " << t;
    }
  }
}

}  // namespace
