// The binary value encoding: its bytes, the same in the stream and the buffer forms, and
// the refusals of its readers.
#include "RepoTestUtil.h"
#include "repo/ByteArrayStream.h"
#include "repo/Data.h"
#include "repo/FileRepoServer.h"
#include "repo/KovRepoData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string hex(const std::string& bytes) {
  std::string text;
  // Room for the separating space, two digits and the closing zero.
  char two[4];
  // Read as unsigned char, so that a byte such as FF prints as two digits and is not
  // sign-extended.
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%s%02X", text.empty() ? "" : " ", c);
    text += two;
  }
  return text;
}

// The reverse of hex. Any run of blanks separates bytes, so test input can be spaced into fields.
std::string unhex(const std::string& text) {
  std::string bytes;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) bytes.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
  return bytes;
}

// "<name>=<kind>:<value>" of each pair, nested data in brackets.
std::string describe(const Data* data) {
  std::string text;
  // Null data gives an empty text, the same as data without pairs.
  for (int i = 0; data != nullptr && i < data->getNumValues(); ++i) {
    const MAssociativeData* pair = data->getNthValue(i);
    if (!text.empty()) text += " ";
    text += pair->getName();
    const KovRepoData* value = pair->getData();
    // Nested data is described by recursion, so one string comparison covers every level, order
    // included.
    if (const Data* nested = Data::downCast(value)) {
      text += "=D[" + describe(nested) + "]";
    } else if (KovRepoStringData::downCast(value) != nullptr) {
      text += "=S:" + str(value->toString());
    } else if (KovRepoInteger::downCast(value) != nullptr) {
      text += "=I:" + str(value->toString());
    } else if (const KovRepoBinary* b = KovRepoBinary::downCast(value)) {
      // Only the size of a binary value is shown; a comparison of descriptions does not cover its
      // bytes.
      text += "=B:" + std::to_string(b->size());
    } else if (KovRepoNull::downCast(value) != nullptr) {
      text += "=N";
    }
  }
  return text;
}

// Gives each test a server whose streams can be swapped, and two helpers that run the stream form
// and the buffer form of one operation and require the same outcome. Tests then state the expected
// bytes or failure once.
class Codec : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/codec-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // A server for a file that is never read or written: only its streams are used.
    server.reset(new FileRepoServer(dir.c_str(), "codec", Server::BIN));
  }
  void TearDown() override {
    // The server goes before its directory; rmdir removes only an empty one.
    server.reset();
    rmdir(dir.c_str());
  }

  // The bytes a stream-form write makes, checked against the buffer form's.
  std::string both(const std::function<void(StreamRepoServer&)>& streamForm,
                   const std::function<void(ByteArrayStream*)>& bufferForm) {
    std::ostringstream out;
    server->setOutputStream(&out);
    streamForm(*server);
    // Detached because the stream is a local that ends with this call, while the server lives on
    // to the next one.
    server->setOutputStream(nullptr);
    ByteArrayStream buffer(0);
    bufferForm(&buffer);
    int length = 0;
    const char* bytes = buffer.getBytes(&length);
    // Built with an explicit length, since the encoding is full of zero bytes that would end a C
    // string.
    EXPECT_EQ(hex(out.str()), hex(std::string(bytes, static_cast<size_t>(length))));
    return hex(out.str());
  }

  // The failure of a read in each form, which must agree.
  std::string readFailure(const std::string& bytes, const std::function<void(StreamRepoServer&)>& streamForm,
                          const std::function<void(ByteArrayInputStream*)>& bufferForm) {
    std::istringstream in(bytes);
    server->setInputStream(&in);
    // Holds the failure as "class: message", so the two forms must agree on the exception type as
    // well as on its text.
    const std::string fromStream = repoFailure([&] { streamForm(*server); });
    server->setInputStream(nullptr);
    ByteArrayInputStream buffer(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    const std::string fromBuffer = repoFailure([&] { bufferForm(&buffer); });
    EXPECT_EQ(fromStream, fromBuffer) << hex(bytes);
    // Input that ran out leaves the buffer failed.
    if (fromBuffer.find("Missing") != std::string::npos || fromBuffer.find("Truncated") != std::string::npos) {
      EXPECT_FALSE(buffer.good());
    }
    return fromStream;
  }

  std::string dir;
  std::unique_ptr<FileRepoServer> server;
};

TEST_F(Codec, TheWorkedExampleAndTheFixedWidthItems) {
  Data data;
  data.append("a", KovRepoStringData("xy"));
  data.append("r", KovRepoInteger(5));
  // Pairs are written last first, so r comes before a. After the two-byte count 00 02, each pair
  // has a four-byte name length, the name, a tag byte and the value: 49 with 00 00 00 05 for the
  // integer, 53 with length 2 and 78 79 for the text.
  EXPECT_EQ(both([&](StreamRepoServer& s) { s.writeData(&data); },
                 [&](ByteArrayStream* b) { StreamRepoServer::writeData(&data, b); }),
            "00 02 00 00 00 01 72 49 00 00 00 05 00 00 00 01 61 53 00 00 00 02 78 79");
  // Null data and data without pairs; an empty text and an empty binary value.
  Data none;
  EXPECT_EQ(both([&](StreamRepoServer& s) { s.writeData(nullptr); },
                 [&](ByteArrayStream* b) { StreamRepoServer::writeData(nullptr, b); }),
            "00 00");
  EXPECT_EQ(both([&](StreamRepoServer& s) { s.writeData(&none); },
                 [&](ByteArrayStream* b) { StreamRepoServer::writeData(&none, b); }),
            "00 00");
  EXPECT_EQ(both([&](StreamRepoServer& s) { s.writeString(MBasicString()); },
                 [&](ByteArrayStream* b) { StreamRepoServer::writeString(MBasicString(), b); }),
            "00 00 00 00");
  const KovRepoBinary empty(nullptr, 0);
  EXPECT_EQ(both([&](StreamRepoServer& s) { s.writeBytes(empty); },
                 [&](ByteArrayStream* b) { StreamRepoServer::writeBytes(empty, b); }),
            "00 00 00 00");
  // Index 0 is the low word in memory, but the high word is written first: the bytes begin 01 02
  // 03 04.
  const int words[2] = {0x0A0B0C0D, 0x01020304};  // low word first
  EXPECT_EQ(both([&](StreamRepoServer& s) { s.writeLong(words); },
                 [&](ByteArrayStream* b) { StreamRepoServer::writeLong(words, b); }),
            "01 02 03 04 0A 0B 0C 0D");
  EXPECT_EQ(both([&](StreamRepoServer& s) { s.writeShort(-2); },
                 [&](ByteArrayStream* b) { StreamRepoServer::writeShort(-2, b); }),
            "FF FE");

  // Dates: milliseconds as a signed 64-bit count, read back truncated toward zero.
  struct DateCase {
    // Whole seconds, multiplied by 1000 on writing: 1000000000 becomes E8 D4 A5 10 00, and -1
    // becomes -1000, which ends in FC 18.
    long seconds;
    const char* bytes;
  } dates[] = {{1000000000L, "00 00 00 E8 D4 A5 10 00"}, {-1, "FF FF FF FF FF FF FC 18"}, {0, "00 00 00 00 00 00 00 00"}};
  for (const DateCase& c : dates) {
    std::ostringstream out;
    server->setOutputStream(&out);
    server->writeDate(c.seconds);
    EXPECT_EQ(hex(out.str()), c.bytes);
    std::istringstream in(out.str());
    server->setInputStream(&in);
    EXPECT_EQ(server->readDate(), c.seconds);
  }
  // One stream read in sequence: an 8-byte date, a 2-byte short, a 4-byte int and an 8-byte long.
  // The reads below must keep this order, as each starts where the one before stopped.
  std::istringstream in(unhex("00 00 00 00 00 00 03 E7  FF FE  FF FF FF FE  FF FF FF FF 00 00 00 01"));
  server->setInputStream(&in);
  EXPECT_EQ(server->readDate(), 0);  // 999 ms
  EXPECT_EQ(server->readShort(), -2);
  EXPECT_EQ(server->readInt(), -2);
  // The caller owns the returned array. The high word FF FF FF FF comes first in the stream and
  // lands in index 1.
  std::unique_ptr<int[]> pair(server->readLong());
  EXPECT_EQ(pair[0], 1);
  EXPECT_EQ(pair[1], -1);
  // The server is destroyed only in TearDown, after this test's streams are gone, so it must not
  // keep pointers to them.
  server->setInputStream(nullptr);
  server->setOutputStream(nullptr);
}

TEST_F(Codec, DataRoundTripsInOrderAtEveryLevel) {
  Data inner;
  inner.append("x", KovRepoInteger(-7));
  inner.append("y", KovRepoNull());
  Data deeper;
  deeper.append("z", KovRepoStringData("deep"));
  inner.append("w", deeper);
  Data data;
  data.append("first", KovRepoStringData("one"));
  data.append("ref", KovRepoInteger(5));
  // The zero in the middle shows that a binary value goes by its length, unlike the text appended
  // below.
  const char blob[] = {1, 0, 2};
  data.append("bin", KovRepoBinary(blob, 3));
  data.append("nested", inner);
  data.append("none", KovRepoNull());
  // Passed as a C string, the text ends at the embedded zero, hence "cut" in the expected
  // description.
  data.append("text", KovRepoStringData(std::string("cut\0off", 7).c_str()));

  ByteArrayStream buffer(0);
  StreamRepoServer::writeData(&data, &buffer);
  StreamRepoServer::writePair(nullptr, &buffer);  // an empty slot
  int length = 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(buffer.getBytes(&length));
  ByteArrayInputStream in(bytes, length);
  std::unique_ptr<Data> back(StreamRepoServer::readData(&in));
  // Pairs come back in the order they were appended, although the bytes hold them last first.
  const std::string expected = "first=S:one ref=I:5 bin=B:3 nested=D[x=I:-7 y=N w=D[z=S:deep]] none=N text=S:cut";
  EXPECT_EQ(describe(back.get()), expected);
  // Succeeds only if readData stopped exactly at the end of its own bytes. The null pair written
  // there comes back as an empty name with an empty binary value, not as null.
  std::unique_ptr<MAssociativeData> slot(StreamRepoServer::readPair(&in));
  EXPECT_STREQ(slot->getName(), "");
  ASSERT_NE(KovRepoBinary::downCast(slot->getData()), nullptr);
  EXPECT_EQ(KovRepoBinary::downCast(slot->getData())->size(), 0);
  EXPECT_EQ(in.available(), 0);

  // The stream form reads what the buffer form wrote; a count of 0 or below reads as
  // empty data and consumes nothing further.
  std::istringstream stream(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
  server->setInputStream(&stream);
  back.reset(server->readData());
  EXPECT_EQ(describe(back.get()), expected);
  // The count FF FE is -2. The 41 after it must still be unread, which the get below checks.
  std::istringstream negative(unhex("FF FE 41"));
  server->setInputStream(&negative);
  back.reset(server->readData());
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(back->getNumValues(), 0);
  EXPECT_EQ(negative.get(), 0x41);
  server->setInputStream(nullptr);
}

TEST_F(Codec, ReadersRefuseDamagedInputAlikeInBothForms) {
  // The readers return data the caller owns, so it is deleted in case a damaged input is accepted
  // after all.
  auto data = [](StreamRepoServer& s) { delete s.readData(); };
  auto dataBuf = [](ByteArrayInputStream* in) { delete StreamRepoServer::readData(in); };
  auto bytes = [](StreamRepoServer& s) { s.readBytes(); };
  auto bytesBuf = [](ByteArrayInputStream* in) { StreamRepoServer::readBytes(in); };
  auto integer = [](StreamRepoServer& s) { s.readInt(); };
  auto integerBuf = [](ByteArrayInputStream* in) { StreamRepoServer::readInt(in); };
  // A pair "n" holding nested data, repeated: each level opens the next.
  std::string deep;
  // Each round adds a count of 1, the name n and the tag for nested data, two levels more than
  // MAX_DATA_DEPTH. The innermost level has no content, so the depth check has to act before the
  // reader runs out of input.
  for (int i = 0; i <= StreamRepoServer::MAX_DATA_DEPTH + 1; ++i) deep += unhex("00 01 00 00 00 01 6E 44");
  // Which message is expected depends on where the input stops: inside a count, length or integer
  // it is "Truncated", while absent content or an absent tag is "Missing data". The count 7F FF
  // promises 32767 pairs but one follows, so the next name length is cut short.
  struct Case {
    const char* what;
    std::string input;
    // True sends the input through readData, false through readBytes or, for one case, readInt.
    bool data;
    const char* failure;
  } cases[] = {
      {"an int cut short", unhex("00 00 01"), false, "OperationFailedException: Truncated repository info"},
      {"a negative byte count", unhex("FF FF FF FF"), false, "RepoException: Garbage in Repository stream"},
      {"4 bytes promised, 2 there", unhex("00 00 00 04 61 62"), false, "RepoException: Missing data"},
      {"a length beyond any input", unhex("7F FF FF FF 61"), false, "RepoException: Missing data"},
      {"input ends after a name", unhex("00 01 00 00 00 01 61"), true, "RepoException: Missing data"},
      {"tag ?", unhex("00 01 00 00 00 01 61 3F"), true, "RepoException: Error in file"},
      {"tag FF", unhex("00 01 00 00 00 01 61 FF"), true, "RepoException: Error in file"},
      {"a count promising more pairs", unhex("7F FF 00 00 00 01 61 4E"), true, "OperationFailedException: Truncated repository info"},
      {"nesting beyond the limit", deep, true, "RepoException: Object data nested too deeply in Repository stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.data) {
      EXPECT_EQ(readFailure(c.input, data, dataBuf), c.failure);
    } else if (std::string(c.what) == "an int cut short") {
      // This case is picked by its text; reworded in the table alone, it would go to readBytes.
      EXPECT_EQ(readFailure(c.input, integer, integerBuf), c.failure);
    } else {
      EXPECT_EQ(readFailure(c.input, bytes, bytesBuf), c.failure);
    }
  }
}

TEST_F(Codec, WritersRefuseWhatTheFormatCannotHold) {
  Data wide;
  // One pair more than a signed two-byte count can hold. Stored as 80 00 it would read back as
  // -32768, which counts as empty data. The shared name k does not merge the pairs, as the
  // message's 32768 shows.
  for (int i = 0; i < 32768; ++i) wide.append("k", KovRepoInteger(i));
  ByteArrayStream buffer(0);
  EXPECT_EQ(repoFailure([&] { StreamRepoServer::writeData(&wide, &buffer); }),
            "RepoException: cannot store object data of 32768 values, at most 32767");
  Data other;
  // Data accepts a value of this class; the refusal comes only on writing, and names both the
  // value and its class.
  other.append("name", MGlobalName(MBasicString("/a/b")));
  EXPECT_EQ(repoFailure([&] { StreamRepoServer::writeData(&other, &buffer); }),
            "RepoException: cannot store the value name of class MGlobalName");
}

}  // namespace
