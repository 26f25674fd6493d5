// The file sink: size and time rotation (the time from a settable clock), append mode,
// encodings, renaming, and what happens when files cannot be moved or written.
#include "trace/MFileSink.h"

#include "KovUtil/MErrorCodes.h"
#include "app/MComponentRegistry.h"
#include "message/MTree.h"
#include "support/RaisedBy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::raisedBy;

// 2006-11-30 17:04:09 UTC.
const long long kStart = 1164906249LL;
long long s_now = kStart;
long long testClock() { return s_now; }

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void putFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class FileSinkTest : public ::testing::Test {
 protected:
  FileSinkTest() {
    char name[] = "/tmp/filesinkXXXXXX";
    dir = mkdtemp(name);
    s_now = kStart;
    MFileSink::setClock(&testClock);
  }
  ~FileSinkTest() override {
    MFileSink::setClock(nullptr);
    fs::remove_all(dir);
  }

  std::string file(const std::string& name) const { return (dir / name).string(); }
  // The names in the folder, sorted.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
  }
  MFileSink* sink(unsigned long limit, unsigned long count, unsigned char append = 0) {
    return new MFileSink(&registry, file("trace.log").c_str(), "fs", limit, count, append);
  }
  // A sink with a time interval and an encoding needs an application; this one stands
  // on the registry and gets its interval afterwards, as the clock allows.
  MFileSink* timedSink(unsigned long limit, unsigned long count, unsigned long interval) {
    MFileSink* s = sink(limit, count);
    s->setTimeInterval(interval);
    s->write("start");  // rolls at once: the period began at construction
    return s;
  }

  fs::path dir;
  MComponentRegistry registry;
};

TEST_F(FileSinkTest, SizeRotationShiftsNumberedFilesAndKeepsLinesWhole) {
  MFileSink* s = sink(100, 3);
  const std::string nine(9, 'a');  // 10 bytes with its line end: needs 11
  for (int i = 0; i < 9; ++i) s->write(nine.c_str());
  EXPECT_EQ((std::set<std::string>{"trace.log"}), files());
  EXPECT_EQ(90u, contentsOf(file("trace.log")).size());

  s->write(nine.c_str());
  EXPECT_EQ((std::set<std::string>{"trace.log", "trace.log.1"}), files());
  EXPECT_EQ(90u, contentsOf(file("trace.log.1")).size());
  EXPECT_EQ(nine + "\n", contentsOf(file("trace.log")));

  for (int i = 0; i < 200; ++i) s->write(std::string(static_cast<size_t>(i % 37), 'c').c_str());
  EXPECT_EQ((std::set<std::string>{"trace.log", "trace.log.1", "trace.log.2"}), files());
  for (const char* name : {"trace.log", "trace.log.1", "trace.log.2"}) {
    EXPECT_LE(contentsOf(file(name)).size(), 99u) << name;
  }

  // Position + line + 1 exactly at the limit stays; one more byte does not.
  s->setFileName(file("edge.log").c_str());
  s->setFileLength(200);
  s->write(std::string(150, 'd').c_str());
  ASSERT_EQ(151u, contentsOf(file("edge.log")).size());
  s->write(std::string(200 - 151 - 2, 'e').c_str());  // needs 47 + 1 + 1: 151 + 49 = 200
  EXPECT_EQ(200u - 1, contentsOf(file("edge.log")).size());
  s->write("");
  EXPECT_EQ("\n", contentsOf(file("edge.log")));

  // Longer than the limit: a file of its own, written whole.
  s->setFileLength(10);
  const std::string longLine(30, 'f');
  s->write(longLine.c_str());
  EXPECT_EQ(longLine + "\n", contentsOf(file("edge.log")));
  EXPECT_EQ("\n", contentsOf(file("edge.log.1")));
  delete s;
}

TEST_F(FileSinkTest, WithOneFileTheRolloverEmptiesIt) {
  MFileSink* s = sink(20, 1);
  s->write("0123456789");
  s->write("abcdefghij");
  EXPECT_EQ((std::set<std::string>{"trace.log"}), files());
  EXPECT_EQ("abcdefghij\n", contentsOf(file("trace.log")));
  delete s;

  // No files at all is taken as one.
  s = sink(20, 0);
  EXPECT_EQ(MBasicString("File Name:") + file("trace.log").c_str() + ", File Limit:20, #Swap Files:1",
            s->getDescription());
  s->write("0123456789");
  s->write("abcdefghij");
  EXPECT_EQ((std::set<std::string>{"trace.log"}), files());
  delete s;
}

TEST_F(FileSinkTest, TheShiftMovesTheFilesThereAreUpToAGap) {
  // A number of files far beyond the files present costs nothing.
  MFileSink* s = sink(10, 4000000000UL);
  for (const char* line : {"one", "two", "three"}) s->write((std::string(line) + "-67").c_str());
  EXPECT_EQ((std::set<std::string>{"trace.log", "trace.log.1", "trace.log.2"}), files());
  EXPECT_EQ("one-67\n", contentsOf(file("trace.log.2")));
  delete s;

  // A file beyond a gap is older than the gap: it stays where it is.
  fs::remove(file("trace.log.1"));
  s = sink(10, 3, 1);
  s->write("four-67");
  EXPECT_EQ("three-67\n", contentsOf(file("trace.log.1")));
  EXPECT_EQ("one-67\n", contentsOf(file("trace.log.2")));
  s->write("five-67");
  EXPECT_EQ("three-67\n", contentsOf(file("trace.log.2")));
  EXPECT_EQ((std::set<std::string>{"trace.log", "trace.log.1", "trace.log.2"}), files());
  delete s;
}

TEST_F(FileSinkTest, AppendModeContinuesTheFileAndItsContentCounts) {
  struct Case {
    unsigned char append;
    std::string kept;
  };
  const std::string old(50, 'o');
  for (const Case& c : {Case{1, old + "\n"}, Case{0, ""}, Case{2, ""}}) {
    putFile(file("trace.log"), old + "\n");
    MFileSink* s = sink(100, 3, c.append);
    s->write("new");
    EXPECT_EQ(c.kept + "new\n", contentsOf(file("trace.log"))) << int(c.append);
    s->write(std::string(45, 'x').c_str());  // 55 + 47 > 100 only with the old content
    EXPECT_EQ(c.append == 1, fs::exists(file("trace.log.1"))) << int(c.append);
    delete s;
    fs::remove(file("trace.log.1"));
  }
}

TEST_F(FileSinkTest, TimeRolloverMovesTheFileToItsUtcStampAtTheFirstLineDue) {
  MFileSink* s = timedSink(100000, 5, 60);
  const std::string first = "trace.log.20061130-17-04-09";
  EXPECT_EQ((std::set<std::string>{"trace.log", first}), files());
  for (int t = 10; t < 60; t += 10) {
    s_now = kStart + t;
    s->write(("at " + std::to_string(t)).c_str());
  }
  EXPECT_EQ(2u, files().size());
  s_now = kStart + 60;
  s->write("at 60");
  const std::string second = "trace.log.20061130-17-05-09";
  EXPECT_EQ((std::set<std::string>{"trace.log", first, second}), files());
  EXPECT_EQ("start\nat 10\nat 20\nat 30\nat 40\nat 50\n", contentsOf(file(second)));
  EXPECT_EQ("at 60\n", contentsOf(file("trace.log")));

  // An idle sink rolls once, at its next line; the period counts from there.
  s_now = kStart + 1000;  // 17:20:49
  s->write("late");
  s_now = kStart + 1059;
  s->write("still");
  EXPECT_EQ(4u, files().size());
  EXPECT_TRUE(fs::exists(file("trace.log.20061130-17-20-49")));
  EXPECT_EQ("late\nstill\n", contentsOf(file("trace.log")));
  s_now = kStart + 1060;
  s->write("next");
  EXPECT_EQ(5u, files().size());
  delete s;
}

TEST_F(FileSinkTest, ATimeRolloverNeverReplacesAStampedFile) {
  MFileSink* first = sink(100000, 5);
  first->setTimeInterval(60);
  first->write("a0");  // rolls at once: the emptied file goes to the 17-04-09 stamp
  s_now = kStart + 60;
  first->write("a1");
  delete first;
  // The clock turns back a minute and the sink starts again on the same file: both of
  // its time rollovers come to stamps the first one took, and the second finds the next
  // numbers taken as well, by a file and by a folder.
  s_now = kStart;
  putFile(file("trace.log.20061130-17-05-09.1"), "kept\n");
  fs::create_directories(file("trace.log.20061130-17-05-09.2/folder"));
  MFileSink* second = sink(100000, 5, 1);
  second->setTimeInterval(60);
  second->write("b0");
  s_now = kStart + 60;
  second->write("b1");
  delete second;
  const struct {
    const char* name;
    const char* lines;
  } expected[] = {
      {"trace.log.20061130-17-04-09", ""},
      {"trace.log.20061130-17-04-09.1", "a1\n"},
      {"trace.log.20061130-17-05-09", "a0\n"},
      {"trace.log.20061130-17-05-09.1", "kept\n"},
      {"trace.log.20061130-17-05-09.3", "b0\n"},
      {"trace.log", "b1\n"},
  };
  std::set<std::string> names;
  for (const auto& e : expected) {
    EXPECT_EQ(e.lines, contentsOf(file(e.name))) << e.name;
    names.insert(e.name);
  }
  names.insert("trace.log.20061130-17-05-09.2");  // the folder, left as it was
  EXPECT_EQ(names, files());
  EXPECT_TRUE(fs::exists(file("trace.log.20061130-17-05-09.2/folder")));
}

TEST_F(FileSinkTest, SizeRolloverRestartsTheTimePeriod) {
  MFileSink* s = timedSink(25, 3, 60);
  s_now = kStart + 30;
  s->write(std::string(18, 'x').c_str());  // 6 + 20 > 25: the period now ends at +90
  s_now = kStart + 89;
  s->write("a");
  EXPECT_EQ((std::set<std::string>{"trace.log", "trace.log.1", "trace.log.20061130-17-04-09"}), files());
  s_now = kStart + 90;
  s->write("b");
  EXPECT_TRUE(fs::exists(file("trace.log.20061130-17-05-39")));
  EXPECT_EQ("b\n", contentsOf(file("trace.log")));
  delete s;
}

TEST_F(FileSinkTest, NoLineIsLostOrCutAcrossRollovers) {
  MFileSink* s = new MFileSink(&registry, file("trace.log").c_str(), "fs", 200, 400, 0);
  s->setTimeInterval(7);
  std::vector<std::string> written;
  for (int i = 0; i < 600; ++i) {
    s_now = kStart + i / 3;
    std::string line = std::to_string(i) + ":" + std::string(static_cast<size_t>(i * 7 % 90), 'z');
    s->write(line.c_str());
    written.push_back(line);
  }
  delete s;
  std::vector<std::string> read;
  for (const std::string& name : files()) {
    const std::string text = contentsOf(file(name));
    if (text.empty()) continue;  // the file the first time rollover found
    ASSERT_EQ('\n', text.back()) << name;
    for (const std::string& line : linesOf(text)) read.push_back(line);
  }
  std::sort(written.begin(), written.end());
  std::sort(read.begin(), read.end());
  EXPECT_EQ(written, read);
}

TEST_F(FileSinkTest, SettingTheIntervalLaterRollsAtTheNextLine) {
  MFileSink* s = sink(100000, 5);
  s->write("before");
  s_now = kStart + 5;
  s->setTimeInterval(60);
  s->write("now");
  EXPECT_EQ("before\n", contentsOf(file("trace.log.20061130-17-04-14")));
  s_now = kStart + 64;
  s->write("within");
  EXPECT_EQ(2u, files().size());
  s_now = kStart + 65;
  s->write("due");
  EXPECT_EQ(3u, files().size());
  delete s;
}

TEST_F(FileSinkTest, SetFileNameStartsTheNewNameEmptyAndLeavesTheOldFiles) {
  MFileSink* s = sink(100000, 3, 1);
  s->write("old");
  EXPECT_EQ(file("trace.log"), std::string(s->getFileName().c_str()));
  s->setFileName(file("trace.log").c_str());  // the same name: nothing happens
  s->write("more");
  EXPECT_EQ("old\nmore\n", contentsOf(file("trace.log")));

  putFile(file("other.log"), "stale\n");
  s->setFileName(file("other.log").c_str());
  s->write("fresh");
  EXPECT_EQ("fresh\n", contentsOf(file("other.log")));
  EXPECT_EQ("old\nmore\n", contentsOf(file("trace.log")));
  s->setFileLength(10);
  s->write("rotated");
  EXPECT_EQ("fresh\n", contentsOf(file("other.log.1")));

  const MException empty = raisedBy([&] { s->setFileName(""); });
  EXPECT_TRUE(empty.isCode(M_ERR_TRACE_SINK_FILE_OPEN_ERROR));
  EXPECT_EQ(MBasicString("Failed to open sink file: "), empty.getDescription(0));  // the blank stays
  EXPECT_EQ(file("other.log"), std::string(s->getFileName().c_str()));
  delete s;
}

TEST_F(FileSinkTest, DescriptionAndUnopenableFile) {
  MFileSink* s = sink(50000, 5);
  EXPECT_EQ(MBasicString("File Name:") + file("trace.log").c_str() + ", File Limit:50000, #Swap Files:5",
            s->getDescription());
  EXPECT_EQ(MBasicString("MFileSink"), MBasicString(s->getClassName()));
  EXPECT_EQ(s, MFileSink::downCast(static_cast<MSink*>(s)));
  delete s;

  const std::string missing = file("no/such/dir/trace.log");
  const MException raised = raisedBy([&] { new MFileSink(&registry, missing.c_str(), "bad", 100, 2, 0); });
  EXPECT_TRUE(raised.isCode(M_ERR_TRACE_SINK_FILE_OPEN_ERROR));
  EXPECT_EQ(MBasicString("Failed to open sink file: ") + missing.c_str(), raised.getDescription(0));
  EXPECT_NE(std::string::npos, std::string(raised.getDescription(1).c_str()).find("File = S/MFileSink"));
  // The failed sink left the registry: its name is free again.
  MFileSink* again = new MFileSink(&registry, file("trace.log").c_str(), "bad", 100, 2, 0);
  delete again;
}

TEST_F(FileSinkTest, WritesTheTreeDirectlyAfterTheLine) {
  MFileSink* s = sink(100000, 2);
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  tree.append("n", 1);
  s->write("stamp ", tree);
  EXPECT_EQ(std::string("stamp ") + tree.toString().c_str() + "\n", contentsOf(file("trace.log")));
  delete s;
}

TEST_F(FileSinkTest, ConvertsFromTheDefaultEncodingIntoTheSinksByteForByte) {
  struct Case {
    const char* encoding;
    std::string bytes;  // of "caf\xe9" and its line end
  };
  const Case cases[] = {
      {"LATIN_1", "caf\xe9\n"},
      {"UTF8", "caf\xc3\xa9\n"},
      {"UTF16_LittleEndian", std::string("c\0a\0f\0\xe9\0\n\0", 10)},
  };
  for (const Case& c : cases) {
    MFileSink* s = sink(100000, 2);
    s->setFileEncoding(c.encoding);
    EXPECT_EQ(MBasicString(c.encoding), s->getFileEncoding());
    s->write("caf\xe9");
    EXPECT_EQ(c.bytes, contentsOf(file("trace.log"))) << c.encoding;
    delete s;
  }
}

TEST_F(FileSinkTest, ChangingTheEncodingStartsANewFileAndKeepsTheOld) {
  MFileSink* s = sink(100000, 5);
  s->write("latin");
  s->setFileEncoding("LATIN_1");  // the current one: nothing happens
  EXPECT_EQ(1u, files().size());
  s->setFileEncoding("UTF8");
  s->write("\xe9");
  EXPECT_EQ("latin\n", contentsOf(file("trace.log.1")));
  EXPECT_EQ("\xc3\xa9\n", contentsOf(file("trace.log")));

  const MException empty = raisedBy([&] { s->setFileEncoding(""); });
  EXPECT_TRUE(empty.isCode(M_ERR_TRACE_SINK_FILE_OPEN_ERROR));
  EXPECT_EQ(MBasicString("Failed to open sink file: "), empty.getDescription(0));
  EXPECT_EQ(MBasicString("UTF8"), s->getFileEncoding());

  // An encoding the converter does not know fails the line and moves no file.
  s->setFileEncoding("NO-SUCH-ENCODING");
  s->setFileLength(1);
  raisedBy([&] { s->write("x"); });
  EXPECT_EQ(3u, files().size());
  delete s;
}

TEST_F(FileSinkTest, ASizeRolloverThatCannotMoveTheFileKeepsAppending) {
  MFileSink* s = sink(20, 2);
  s->write("0123456789");
  fs::create_directories(file("trace.log.1/blocker"));  // neither removable nor a rename target
  s->write("abcdefghij");
  EXPECT_EQ("0123456789\nabcdefghij\n", contentsOf(file("trace.log")));
  fs::remove_all(file("trace.log.1"));
  s->write("after");
  EXPECT_EQ("0123456789\nabcdefghij\n", contentsOf(file("trace.log.1")));
  EXPECT_EQ("after\n", contentsOf(file("trace.log")));
  delete s;
}

TEST_F(FileSinkTest, ALostFileIsReopenedForAppendingOnceItCanBe) {
  // A failed time move: the folder is away while it is tried.
  MFileSink* s = timedSink(100000, 3, 60);
  s->write("kept");
  s_now = kStart + 60;
  const fs::path away = dir.string() + ".away";
  fs::rename(dir, away);
  EXPECT_TRUE(raisedBy([&] { s->write("refused"); }).isCode(M_ERR_TRACE_SINK_FILE_OPEN_ERROR));
  fs::rename(away, dir);
  s->write("moved on");
  EXPECT_EQ("start\nkept\n", contentsOf(file("trace.log.20061130-17-05-09")));
  EXPECT_EQ("moved on\n", contentsOf(file("trace.log")));
  delete s;

  // A failed reopen under a new name.
  s = sink(100000, 3);
  const std::string later = file("later/trace.log");
  EXPECT_TRUE(raisedBy([&] { s->setFileName(later.c_str()); }).isCode(M_ERR_TRACE_SINK_FILE_OPEN_ERROR));
  const MException raised = raisedBy([&] { s->write("lost"); });
  EXPECT_EQ(MBasicString("Failed to open sink file: ") + later.c_str(), raised.getDescription(0));
  fs::create_directories(file("later"));
  s->write("found");
  EXPECT_EQ("found\n", contentsOf(later));
  delete s;
}

TEST_F(FileSinkTest, AFlushThatKeepsFailingIsReported) {
  MFileSink* s = new MFileSink(&registry, "/dev/full", "full", 100000, 1, 1);
  const MException raised = raisedBy([&] { s->write("line"); });
  EXPECT_TRUE(raised.isCode(M_ERR_TRACE_SINK_FILE_WRITE_ERROR));
  EXPECT_EQ(MBasicString("Error when writing to the sink file"), raised.getDescription(0));
  EXPECT_TRUE(raisedBy([&] { s->write("again"); }).isCode(M_ERR_TRACE_SINK_FILE_WRITE_ERROR));
  delete s;
}

}  // namespace
