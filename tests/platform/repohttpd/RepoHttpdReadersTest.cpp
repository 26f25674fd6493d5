/*
 * Feeds literal text to two parsers and checks what they keep or refuse. RepoScript turns script
 * lines into rules, and its find then picks a rule by the text of a request. Its parse returns a
 * bool and fills an error string, while RequestHead's parse returns 0 or the HTTP status to refuse
 * with, its second argument being the largest body length accepted.
 */
#include "RepoScript.h"
#include "RequestHead.h"

#include <gtest/gtest.h>

TEST(RepoScript, RulesAnswerInOrderOfTheFirstMatch) {
  RepoScript script;
  std::string error;
  ASSERT_TRUE(script.parse(
      "# comment\r\n"
      "rule <op>2</op>\n"
      "status 500\ncontent-type text/html\ndelay 25\nbody a\\tb\\r\\nc\\\\\n"
      "\n"
      "rule <silent/>\nsilence\n"
      "rule <gone/>\nclose\n"
      "rule\nbody\n",
      error))
      << error;
  ASSERT_EQ(4u, script.size());
  // This request contains the text of both the first and the second rule, so swapping those rules
  // would change the result.
  const RepoRule* first = script.find("<r><op>2</op><silent/></r>");
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(500, first->status);
  EXPECT_EQ("text/html", first->contentType);
  EXPECT_EQ(25, first->delayMs);
  // The script itself holds the two-character escapes \t, \r, \n and \\, which parse turns into a
  // tab, CR, LF and one backslash.
  EXPECT_EQ("a\tb\r\nc\\", first->body);
  EXPECT_TRUE(script.find("<silent/>")->silence);
  EXPECT_TRUE(script.find("<gone/>")->close);
  // The last rule names no text and so matches any request; what it leaves unset shows the
  // defaults.
  const RepoRule* fallback = script.find("anything");
  ASSERT_NE(nullptr, fallback);
  EXPECT_EQ(200, fallback->status);
  EXPECT_EQ("text/xml", fallback->contentType);
  EXPECT_EQ("", fallback->body);

  RepoScript narrow;
  ASSERT_TRUE(narrow.parse("rule <only/>\nbody x\n", error));
  EXPECT_EQ(nullptr, narrow.find("<other/>"));
}

TEST(RepoScript, MistakesNameTheirLineAndKeepNothing) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"body x\n", "line 1: \"body\" before the first rule"},
      {"rule\nstatus 99\n", "line 2: status must be 100 to 599"},
      {"rule\nstatus 2x0\n", "line 2: status must be 100 to 599"},
      {"rule\ndelay -1\n", "line 2: delay must be 0 to 3600000 milliseconds"},
      {"rule\nbody bad \\q escape\n", "line 2: bad escape in the body"},
      {"rule\nbody trailing \\\n", "line 2: bad escape in the body"},
      {"rule\n\nsilence now\n", "line 3: unknown item \"silence\""},
      {"rule\nanswer yes\n", "line 2: unknown item \"answer\""},
  };
  for (const auto& c : cases) {
    RepoScript script;
    std::string error;
    EXPECT_FALSE(script.parse(c.text, error)) << c.text;
    EXPECT_EQ(c.error, error) << c.text;
    EXPECT_EQ(0u, script.size());
  }
}

TEST(RequestHead, ReadsTheLineLengthTypeAndExpectation) {
  RequestHead head;
  // Header names and the 100-continue value match in any case, blanks around a value are trimmed,
  // and the last line needs no line end.
  ASSERT_EQ(0, head.parse("POST /administrator/repo HTTP/1.1\r\nHost: x\r\ncontent-type:  text/plain \r\n"
                          "Content-Length: 12\r\nExpect: 100-Continue",
                          100));
  EXPECT_EQ("POST", head.method);
  EXPECT_EQ("/administrator/repo", head.path);
  EXPECT_EQ("text/plain", head.contentType);
  EXPECT_EQ(12u, head.contentLength);
  EXPECT_TRUE(head.expectContinue);

  RequestHead get;
  // A GET may omit Content-Length and gets 0; the same omission in a POST is refused with 411
  // below.
  ASSERT_EQ(0, get.parse("GET / HTTP/1.0", 100));
  EXPECT_EQ(0u, get.contentLength);
}

TEST(RequestHead, RefusalsCarryTheirStatus) {
  // Rows that test the request line carry a Content-Length, so the missing length cannot be what
  // refuses them. With the limit of 100, a length of 101 gives 413, but one too large for 64 bits
  // gives 400, as a malformed number does.
  const struct {
    const char* head;
    int status;
  } cases[] = {
      {"", 400},
      {"POST", 400},
      {" / HTTP/1.1\r\nContent-Length: 1", 400},
      {"POST  HTTP/1.1\r\nContent-Length: 1", 400},
      {"POST / HTTP/2\r\nContent-Length: 1", 505},
      {"POST / HTTP/1.1\r\nno colon here", 400},
      {"POST / HTTP/1.1\r\n: empty name", 400},
      {"POST / HTTP/1.1\r\nContent-Length: -1", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2", 400},
      {"POST / HTTP/1.1", 411},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked", 411},
      {"POST / HTTP/1.1\r\nContent-Length: 101", 413},
  };
  for (const auto& c : cases) {
    RequestHead head;
    EXPECT_EQ(c.status, head.parse(c.head, 100)) << c.head;
  }
}
