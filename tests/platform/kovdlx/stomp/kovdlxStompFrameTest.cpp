// The STOMP frame reader and writer: escapes, bodies with NULs, frames split anywhere,
// and refusals of what would take unbounded memory.

#include "kovdlxStompFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kovdlx::StompFrame;
using kovdlx::StompFrameReader;
using Result = StompFrameReader::Result;

// Draining the reader after every byte puts a split at every possible place, including inside an
// escape and inside the body.
TEST(StompFrame, WhatIsWrittenReadsBackEvenFedOneByteAtATime) {
  StompFrame sent;
  sent.command = "SEND";
  sent.set("destination", "/queue/a");
  // Name and value hold the characters that have meaning in a header line (colon, line feed,
  // carriage return, backslash), so they only survive if escaped.
  sent.set("odd:name", "line\nbreak\\back\rreturn:colon");
  // The explicit length of 8 keeps the NUL and the three characters after it; without it the
  // string would end at "with".
  sent.body = std::string("with\0nul", 8);
  // Line ends before and between frames must be skipped and not taken for an empty command.
  const std::string bytes = "\n\r\n" + kovdlx::encodeStompFrame(sent) + "\n" + kovdlx::encodeStompFrame(sent);
  StompFrameReader reader;
  std::vector<StompFrame> frames;
  for (char c : bytes) {
    reader.feed(&c, 1);
    StompFrame f;
    while (reader.next(f) == Result::Frame) frames.push_back(f);
  }
  ASSERT_EQ(2u, frames.size());
  for (const StompFrame& f : frames) {
    EXPECT_EQ("SEND", f.command);
    ASSERT_NE(nullptr, f.header("odd:name"));
    EXPECT_EQ("line\nbreak\\back\rreturn:colon", *f.header("odd:name"));
    EXPECT_EQ(sent.body, f.body);
  }
}

TEST(StompFrame, ReadsCrLfLinesTheFirstOfARepeatedHeaderAndBodiesWithoutALength) {
  // Built from a plain literal, the string stops before the written NUL. The size plus one in the
  // feed below adds the string's own terminator, which ends the frame.
  const std::string bytes = "MESSAGE\r\nkey:first\r\nkey:second\r\n\r\nbody\0";
  StompFrameReader reader;
  reader.feed(bytes.data(), bytes.size() + 1);
  StompFrame f;
  ASSERT_EQ(Result::Frame, reader.next(f)) << reader.error();
  EXPECT_EQ("first", *f.header("key"));
  EXPECT_EQ("body", f.body);
  EXPECT_EQ(Result::NeedMore, reader.next(f));
}

TEST(StompFrame, RefusesMalformedAndOversizedFrames) {
  // Small limits let short inputs cross them: 100 header bytes against 64, 4 headers against 3, a
  // declared length of 17 against 16.
  kovdlx::StompLimits small;
  small.maxHeaderBytes = 64;
  small.maxHeaders = 3;
  small.maxBodyBytes = 16;
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"endless header line", std::string(100, 'A'), "headers exceed"},
      {"too many headers", "MESSAGE\na:1\nb:2\nc:3\nd:4\n\n\0", "more than 3 headers"},
      {"declared body too big", "MESSAGE\ncontent-length:17\n\n", "body exceeds"},
      {"endless body", "MESSAGE\n\n" + std::string(40, 'x'), "body exceeds"},
      {"length not a number", "MESSAGE\ncontent-length:-1\n\n\0", "not a number"},
      {"length overflows", "MESSAGE\ncontent-length:99999999999999999999\n\n", "not a number"},
      {"body longer than its length", "MESSAGE\ncontent-length:1\n\nxy\0", "does not end"},
      {"header without colon", "MESSAGE\nnocolon\n\n\0", "without a colon"},
      {"undefined escape", "MESSAGE\na:\\t\n\n\0", "undefined escape"},
      {"escape at the end", "MESSAGE\na:\\\n\n\0", "undefined escape"},
  };
  for (const Case& c : cases) {
    StompFrameReader reader(small);
    reader.feed(c.bytes.data(), c.bytes.size() + 1);  // with the string's terminating NUL
    StompFrame f;
    EXPECT_EQ(Result::Error, reader.next(f)) << c.what;
    EXPECT_NE(std::string::npos, reader.error().find(c.error)) << c.what << ": " << reader.error();
    // Ten bytes are the nine characters and the NUL, a complete valid frame, so only the earlier
    // error can be the reason it is refused.
    reader.feed("MESSAGE\n\n", 10);
    EXPECT_EQ(Result::Error, reader.next(f)) << c.what << ": nothing is read after an error";
  }
}

}  // namespace
