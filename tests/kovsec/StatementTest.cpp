/*
 * Lays out security statements byte by byte, has a context read them, and checks the object that
 * comes back: its class, its fields, the result of verify() and the bytes it writes. Input made by
 * binaryForm goes through the fixture's read(), is held in a Held that releases it, and is then
 * looked at through principalOf, resourceOf and extraOf or turned back into bytes by written().
 * The prefix steers how signed data are read: "TS1.0" as a bus message, "TS WQE 4.0" as
 * length-prefixed items. The last two tests use no fixture and call the checksum and the context's
 * verifySignature directly.
 */
#include "kovsec/KovsecDoubles.h"
#include "kovsec/PrivStatement.h"
#include "kovsec/StatementTestUtil.h"
#include "kovsec/kovSecProperties.h"
#include "kovsec/kovSecResource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace {

class StatementTest : public ::testing::Test {
 protected:
  // The destructor gives the context back with release() instead of delete, because a statement
  // may hold the context as well.
  StatementTest() : context(new TestContext()) {}
  ~StatementTest() override { context->release(); }

  // Gives null when the bytes are refused. A statement that does come back must be released by the
  // caller, which is why the tests wrap it in a Held wherever they expect one.
  kovSecStatement* read(const Bytes& input) {
    return context->statementFromBuffer(input.data(), static_cast<int>(input.size()));
  }

  static Bytes written(const kovSecStatement* statement) {
    // Eight bytes more than needed, so that toBuffer has to report what it used: capacity goes in
    // as length() + 8 and must come out as length(), and the spare 0xEE bytes are then cut off.
    Bytes out(statement->length() + 8, 0xEE);
    unsigned int capacity = static_cast<unsigned int>(out.size());
    EXPECT_EQ(0, statement->toBuffer(out.data(), capacity));
    EXPECT_EQ(statement->length(), capacity);
    out.resize(capacity);
    return out;
  }

  // Null for a statement that is not a signed one. Callers use the result unchecked, so it belongs
  // with input of integrity 0x11.
  static kovSecSignedStatement* signedOf(kovSecStatement* statement) {
    return dynamic_cast<kovSecSignedStatement*>(statement);
  }

  // Null means that the statement names no principal; the text in angle brackets means that the
  // object is neither an authentication nor an authorization statement, so the two cases stay
  // apart in a comparison.
  static const char* principalOf(const kovSecStatement* statement) {
    if (const auto* a = dynamic_cast<const kovSecAuthenticationStatement*>(statement)) return a->getPrincipalName();
    if (const auto* z = dynamic_cast<const kovSecAuthorizationStatement*>(statement)) return z->getPrincipalName();
    return "<not a statement kind>";
  }

  static std::string resourceOf(const kovSecStatement* statement) {
    const auto* z = dynamic_cast<const kovSecAuthorizationStatement*>(statement);
    Held<kovSecResource> resource(z != nullptr ? z->getResource() : nullptr);
    return resource ? std::string(resource->getObject()) + "|" + resource->getOperation() : "<none>";
  }

  static std::string extraOf(kovSecStatement* statement) {
    // Start values that no right answer has, so an output that getExtraInfo leaves unset shows up:
    // a missing extra info must set the pointer to null and the length to 0.
    const void* bytes = reinterpret_cast<const void*>(1);
    unsigned int length = 99;
    EXPECT_EQ(signedOf(statement)->getExtraInfo(bytes, length), length);
    if (bytes == nullptr) return length == 0 ? "<none>" : "<null with a length>";
    return std::string(static_cast<const char*>(bytes), length);
  }

  TestContext* context;
};

}  // namespace

// The length is 5 prefix characters, a zero byte, type, integrity, two time fields of 8 bytes, 100
// bytes of data and a 16-byte checksum: 5 + 1 + 1 + 1 + 16 + 100 + 16 = 140.
TEST_F(StatementTest, WritesTheBinaryFormOnlyIntoRoomEnoughForIt) {
  Bytes data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 3);
  const Bytes input = binaryForm("TS1.0", 0, 0x11, timeField(258), timeField(7), data);
  Held<kovSecStatement> statement(read(input));
  ASSERT_NE(nullptr, statement);
  EXPECT_EQ(140u, statement->length());

  unsigned char out[200];
  std::memset(out, 0xEE, sizeof out);
  // One byte too few must be refused whole: result 7, the capacity left at 139 and the first byte
  // still 0xEE.
  unsigned int capacity = 139;
  EXPECT_EQ(7, statement->toBuffer(out, capacity));
  EXPECT_EQ(139u, capacity);
  EXPECT_EQ(0xEE, out[0]);

  capacity = 200;
  ASSERT_EQ(0, statement->toBuffer(out, capacity));
  EXPECT_EQ(140u, capacity);
  EXPECT_EQ(input, Bytes(out, out + 140));
  EXPECT_EQ(0xEE, out[140]);
  // Offsets for a five-character prefix: zero byte at 5, type at 6, integrity at 7, the times from
  // 8 and 16, data from 24, checksum from 124. The time 258 is 0x0102, hence 0, 0, 1, 2 twice.
  EXPECT_EQ(0x11, out[7]);
  EXPECT_EQ(Bytes({0, 0, 1, 2, 0, 0, 1, 2}), Bytes(out + 8, out + 16));
  EXPECT_EQ(checksumOf(data), Bytes(out + 124, out + 140));
}

TEST_F(StatementTest, EncryptedIntegrityIsReadWithOrWithoutTheMarkerBitAndWrittenWithIt) {
  for (unsigned char integrity : {0x02, 0x12}) {
    SCOPED_TRACE(static_cast<int>(integrity));
    Held<kovSecStatement> statement(read(binaryForm("X", 0, integrity, timeField(1), timeField(2), Bytes(5, 9))));
    ASSERT_NE(nullptr, statement);
    EXPECT_EQ(kovSecEncrypted, statement->integrity());
    // With the one-character prefix "X" the integrity byte sits at index 3, after the prefix, the
    // zero byte and the type. Both 0x02 and 0x12 must come out as 0x12.
    EXPECT_EQ(0x12, written(statement.get())[3]);
  }
}

TEST_F(StatementTest, ATimeFieldIsTheOrOfItsTwoWordsForEveryPrefix) {
  // The two words differ here, 0x100 and 0x002, and their OR is 0x102 = 258. The writer puts the
  // combined value in both words, so this field does not come back byte for byte as it was read.
  const Bytes split = {0, 0, 1, 0, 0, 0, 0, 2};
  for (const char* prefix : {"TS1.0", "TS WQE 4.0", "X"}) {
    SCOPED_TRACE(prefix);
    Held<kovSecStatement> statement(read(binaryForm(prefix, 0, 0x11, split, timeField(9), Bytes(40, 1))));
    ASSERT_NE(nullptr, statement);
    EXPECT_EQ(258u, signedOf(statement.get())->getTimeStamp().getMicroSeconds());
    EXPECT_EQ(9u, signedOf(statement.get())->getExpiration().getMicroSeconds());
    const Bytes out = written(statement.get());
    // The time stamp starts three bytes after the prefix, past the zero byte, type and integrity,
    // and takes eight bytes.
    EXPECT_EQ(timeField(258), Bytes(out.begin() + static_cast<long>(std::strlen(prefix)) + 3,
                                    out.begin() + static_cast<long>(std::strlen(prefix)) + 11));
  }
}

// Covers the class chosen for each listed mix of prefix, type and integrity. Fifteen characters is
// the longest prefix tried here that is accepted, and an empty prefix is valid too: its form
// begins with the zero byte.
TEST_F(StatementTest, WhatIsWrittenReadsBackAsTheSameStatementAndKeepsItsLength) {
  struct Row {
    const char* prefix;
    unsigned char type;
    unsigned char integrity;
    const std::type_info& made;
  };
  const Row rows[] = {
      {"TS1.0", 0, 0x11, typeid(PrivSASQV)},        {"TS1.0", 1, 0x11, typeid(PrivSAzSQV)},
      {"TS WQE 4.0", 0, 0x11, typeid(PrivSASWQE)},  {"TS WQE 4.0", 1, 0x11, typeid(PrivSAzSWQE)},
      {"Other", 0, 0x11, typeid(PrivSAS)},          {"Other", 1, 0x11, typeid(PrivSAzS)},
      {"TS1.0", 0, 0x12, typeid(PrivEAS)},          {"TS WQE 4.0", 1, 0x12, typeid(PrivEAzS)},
      {"123456789012345", 0, 0x12, typeid(PrivEAS)}, {"", 1, 0x11, typeid(PrivSAzS)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.prefix) + " type " + std::to_string(row.type) + " integrity " +
                 std::to_string(row.integrity));
    const std::string prefix = row.prefix;
    // The message is built without times of its own; with them, the "TS1.0" statements would write
    // 500 and 600 in place of the header's times and the comparison with the input would fail.
    const Bytes data = prefix == "TS1.0" ? statementMessage(false) : prefix == "TS WQE 4.0" ? statementItems() : Bytes(33, 'd');
    // An encrypted statement goes back with the times and checksum it came with, right
    // or not.
    const bool encrypted = row.integrity == 0x12;
    const Bytes input = binaryForm(prefix, row.type, row.integrity, timeField(0x01020304), timeField(0xA0B0C0D0), data,
                                   encrypted ? Bytes(16, 0x5A) : Bytes());
    Held<kovSecStatement> first(read(input));
    ASSERT_NE(nullptr, first);
    // The dereference matters: typeid of the object gives its actual class, while typeid of the
    // pointer would give the declared one.
    EXPECT_EQ(row.made, typeid(*first));
    EXPECT_EQ(row.type, static_cast<unsigned char>(first->type()));
    // The low four bits carry the integrity kind: 0x11 gives 1 and 0x12 gives 2.
    EXPECT_EQ(row.integrity & 0x0F, first->integrity());
    EXPECT_EQ(input, written(first.get()));
    if (!encrypted && prefix != "Other" && !prefix.empty()) {
      EXPECT_NE(nullptr, principalOf(first.get()));
    }

    // Ten more rounds of reading and writing show that nothing grows or drifts when a statement is
    // passed on repeatedly.
    Bytes again = written(first.get());
    for (int i = 0; i < 10; ++i) {
      Held<kovSecStatement> next(read(again));
      ASSERT_NE(nullptr, next);
      EXPECT_EQ(typeid(*first), typeid(*next));
      again = written(next.get());
    }
    EXPECT_EQ(input, again);
  }
}

// Refusal means a null result, not a statement with empty fields. The type and integrity rows are
// well formed apart from the one byte they name, and integrity is judged by its low four bits:
// 0x13 is 3 and 0x10 is 0.
TEST_F(StatementTest, InputsThatAreNoStatement) {
  const Bytes times = timeField(1);
  struct Row {
    const char* name;
    Bytes input;
  };
  Bytes noZero = bytesOf("TS1.0");
  noZero.resize(60, 'x');
  Bytes tenAfterZero = {0};
  tenAfterZero.resize(10, 0x11);
  const Row rows[] = {
      {"empty", Bytes()},
      {"no zero byte after the prefix", noZero},
      {"nine bytes after the zero byte", Bytes(tenAfterZero.begin(), tenAfterZero.end() - 1)},
      {"ten bytes: no room for times and checksum", tenAfterZero},
      {"type 2", binaryForm("X", 2, 0x11, times, times, Bytes(10, 1))},
      {"integrity 3", binaryForm("X", 0, 0x13, times, times, Bytes(10, 1))},
      {"integrity 0", binaryForm("X", 0, 0x10, times, times, Bytes(10, 1))},
      {"prefix of sixteen characters", binaryForm("1234567890123456", 0, 0x12, times, times, Bytes(10, 1))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(nullptr, read(row.input));
  }
  // Short of the times and the checksum by one byte, whatever the prefix.
  for (const char* prefix : {"TS1.0", "TS WQE 4.0", "X"}) {
    SCOPED_TRACE(prefix);
    // Empty data are allowed, so this is the shortest valid form: 34 bytes after the zero byte (2
    // for type and integrity, 16 for the times, 16 for the checksum). Dropping one more byte must
    // make it null.
    Bytes input = binaryForm(prefix, 0, 0x11, times, times, Bytes());
    Held<kovSecStatement> shortest(read(input));
    EXPECT_NE(nullptr, shortest.get());
    input.pop_back();
    EXPECT_EQ(nullptr, read(input));
  }
  // A null buffer is refused even with a plausible length, and so is a negative length with a real
  // buffer.
  EXPECT_EQ(nullptr, context->statementFromBuffer(nullptr, 40));
  EXPECT_EQ(nullptr, context->statementFromBuffer("X", -1));
}

// The header says 1 and 2 while the message says 500 and 600; once the checksum holds, the
// message's times win, both in the getters and in the header that is written.
TEST_F(StatementTest, MessageLayoutFillsTheStatementFromItsFields) {
  const Bytes input = binaryForm("TS1.0", 1, 0x11, timeField(1), timeField(2), statementMessage(true));
  Held<kovSecStatement> statement(read(input));
  ASSERT_NE(nullptr, statement);
  kovSecSignedStatement* signedStatement = signedOf(statement.get());
  EXPECT_STREQ("alice", principalOf(statement.get()));
  EXPECT_EQ(500u, signedStatement->getTimeStamp().getMicroSeconds());
  EXPECT_EQ(600u, signedStatement->getExpiration().getMicroSeconds());
  Held<kovSecProperties> props(signedStatement->getProperties());
  ASSERT_NE(nullptr, props);
  EXPECT_STREQ("1", props->getProperty("a"));
  EXPECT_EQ("xyz", extraOf(statement.get()));
  EXPECT_EQ("/repo/x|read", resourceOf(statement.get()));
  EXPECT_EQ(0, signedStatement->getReplayed());
  EXPECT_EQ(0, signedStatement->verify());
  // What came from the message is what goes out again.
  EXPECT_EQ(binaryForm("TS1.0", 1, 0x11, timeField(500), timeField(600), statementMessage(true)), written(statement.get()));
}

// A field with the right name but another type counts as absent and does not spoil the statement.
// An object alone still makes a resource, with an empty operation, which reads "/o|".
TEST_F(StatementTest, MessageLayoutTakesOnlyFieldsOfTheirOwnType) {
  struct Row {
    const char* name;
    void (*fill)(kovqvMsg*);
    const char* principal;
    const char* extra;
    const char* resource;
  };
  const Row rows[] = {
      {"nothing", [](kovqvMsg*) {}, nullptr, "<none>", "<none>"},
      {"name not a string", [](kovqvMsg* m) { kovqvMsg_AddI32Ex(m, "name", 5, 0); }, nullptr, "<none>", "<none>"},
      {"extra info not opaque", [](kovqvMsg* m) { kovqvMsg_AddStringEx(m, "extraInfo", "xyz", 0); }, nullptr,
       "<none>", "<none>"},
      {"object without operation", [](kovqvMsg* m) { kovqvMsg_AddStringEx(m, "object", "/o", 0); }, nullptr, "<none>",
       "/o|"},
      {"name", [](kovqvMsg* m) { kovqvMsg_AddStringEx(m, "name", "carol", 0); }, "carol", "<none>", "<none>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Msg message = newMsg();
    row.fill(message.get());
    Held<kovSecStatement> statement(read(binaryForm("TS1.0", 1, 0x11, timeField(1), timeField(2), imageOf(message.get()))));
    ASSERT_NE(nullptr, statement);
    EXPECT_STREQ(row.principal, principalOf(statement.get()));
    EXPECT_EQ(row.extra, extraOf(statement.get()));
    EXPECT_EQ(row.resource, resourceOf(statement.get()));
    EXPECT_EQ(nullptr, Held<kovSecProperties>(signedOf(statement.get())->getProperties()).get());
  }
}

// A wrong checksum does not make reading fail: the statement exists, but nothing from its data is
// taken over and verify() gives 1.
TEST_F(StatementTest, AChangedMessageStatementIsNotBelieved) {
  const Bytes data = statementMessage(true);
  Bytes changedData = data;
  const Bytes alice = bytesOf("alice");
  const auto at = std::search(changedData.begin(), changedData.end(), alice.begin(), alice.end());
  ASSERT_NE(changedData.end(), at);
  *at = 'm';  // still a well-formed message, now naming "mlice"
  // One flipped bit in the fourth checksum byte, with the data untouched, must count as much as
  // changed data.
  Bytes changedChecksum = checksumOf(data);
  changedChecksum[3] ^= 1;
  struct Row {
    const char* name;
    Bytes input;
  };
  const Row rows[] = {
      {"data changed", binaryForm("TS1.0", 0, 0x11, timeField(1), timeField(2), changedData, checksumOf(data))},
      {"checksum changed", binaryForm("TS1.0", 0, 0x11, timeField(1), timeField(2), data, changedChecksum)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Held<kovSecStatement> statement(read(row.input));
    ASSERT_NE(nullptr, statement);
    EXPECT_EQ(nullptr, principalOf(statement.get()));
    EXPECT_EQ(nullptr, Held<kovSecProperties>(signedOf(statement.get())->getProperties()).get());
    // The header's 1 stands, although the message carries 500: times from data that failed the
    // check must not replace it.
    EXPECT_EQ(1u, signedOf(statement.get())->getTimeStamp().getMicroSeconds());
    EXPECT_EQ(1, signedOf(statement.get())->verify());
    // Sent on as it came: a failed check is not turned into one that passes.
    EXPECT_EQ(row.input, written(statement.get()));
  }
}

// The checksum is right in both cases, yet without a checking context verify() gives 8, apart from
// the 1 of a failed check, and the principal "alice" in the data stays unread.
TEST_F(StatementTest, OnlyAContextThatChecksCanVerify) {
  const Bytes data = statementMessage(true);
  FakeContext* plain = new FakeContext();
  const Bytes input = binaryForm("TS1.0", 0, 0x11, timeField(1), timeField(2), data);
  Held<kovSecStatement> statement(plain->statementFromBuffer(input.data(), static_cast<int>(input.size())));
  plain->release();  // the statement keeps its context
  ASSERT_NE(nullptr, statement);
  EXPECT_EQ(nullptr, principalOf(statement.get()));
  EXPECT_EQ(8, signedOf(statement.get())->verify());

  const MDateTimeStruct zero;
  // Built directly, without any statementFromBuffer call, and with null for the last two
  // arguments.
  PrivSAS detached("TS1.0", static_cast<unsigned int>(data.size()), data.data(), zero, zero, nullptr, nullptr);
  EXPECT_EQ(8, detached.verify());
  EXPECT_EQ(nullptr, detached.getPrincipalName());
}

// The sections are read for both types, but a resource is looked for in this test just with type
// 1. The items hold the operation before the object, "write" and then "/repo/y", and the getters
// must put them the right way round.
TEST_F(StatementTest, ItemLayoutReadsTheNameAndSections) {
  for (unsigned char type : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(type));
    Held<kovSecStatement> statement(read(binaryForm("TS WQE 4.0", type, 0x11, timeField(3), timeField(4), statementItems())));
    ASSERT_NE(nullptr, statement);
    EXPECT_EQ(type, static_cast<unsigned char>(statement->type()));
    EXPECT_STREQ("bob", principalOf(statement.get()));
    Held<kovSecProperties> props(signedOf(statement.get())->getProperties());
    ASSERT_NE(nullptr, props);
    EXPECT_STREQ("v1", props->getProperty("k1"));
    EXPECT_EQ("e1", extraOf(statement.get()));
    if (type == 1) {
      EXPECT_EQ("/repo/y|write", resourceOf(statement.get()));
    }
    EXPECT_EQ(0, signedOf(statement.get())->getReplayed());
    // Its data are no bus message.
    EXPECT_EQ(1, signedOf(statement.get())->verify());
  }
}

// Two separate guards: the checksum decides whether the data are read at all, and the length of
// each entry decides how far. What was read before a bad entry is kept.
TEST_F(StatementTest, ItemLayoutStopsAtABadChecksumOrAnEntryPastTheEnd) {
  // The sixteen zero bytes are not an empty vector, so binaryForm uses them as the checksum
  // instead of computing the right one. The class still follows the prefix and type.
  Held<kovSecStatement> forged(
      read(binaryForm("TS WQE 4.0", 0, 0x11, timeField(3), timeField(4), statementItems(), Bytes(16, 0))));
  ASSERT_NE(nullptr, forged);
  EXPECT_EQ(typeid(PrivSASWQE), typeid(*forged));
  EXPECT_EQ(nullptr, principalOf(forged.get()));
  EXPECT_EQ(nullptr, Held<kovSecProperties>(signedOf(forged.get())->getProperties()).get());

  struct Row {
    const char* name;
    Bytes body;
    const char* principal;
    bool properties;
  };
  Bytes nameOnly;
  appendEntry(nameOnly, "bob");
  // The value claims 1000 bytes where 2 are left. The property set has been started by then, so it
  // exists, but "k1" must not be in it.
  Bytes valuePastEnd;
  appendItem(valuePastEnd, "bob");
  appendItem(valuePastEnd, "u1");
  appendItem(valuePastEnd, "u2");
  appendItem(valuePastEnd, "Properties");
  appendEntry(valuePastEnd, "k1");
  appendBE32(valuePastEnd, 1000);
  valuePastEnd.insert(valuePastEnd.end(), {'v', '1'});
  // The length 0xFFFFFFF0 is 4294967280, or -16 if taken as a signed 32-bit number, so a signed
  // comparison with the bytes left would wrongly let it through.
  Bytes nameTooLong;
  appendBE32(nameTooLong, 0xFFFFFFF0u);
  nameTooLong.insert(nameTooLong.end(), {'b', 'o', 'b'});
  const Row rows[] = {
      {"name without its spare bytes", nameOnly, "bob", false},
      {"property value past the end", valuePastEnd, "bob", true},
      {"name longer than the body", nameTooLong, nullptr, false},
      {"empty body", Bytes(), nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The default checksum matches each body, so the result here depends on the entry lengths
    // alone.
    Held<kovSecStatement> statement(read(binaryForm("TS WQE 4.0", 1, 0x11, timeField(3), timeField(4), row.body)));
    ASSERT_NE(nullptr, statement);
    EXPECT_STREQ(row.principal, principalOf(statement.get()));
    Held<kovSecProperties> props(signedOf(statement.get())->getProperties());
    EXPECT_EQ(row.properties, props != nullptr);
    if (props) {
      EXPECT_EQ(nullptr, props->getProperty("k1"));
    }
    EXPECT_EQ("<none>", extraOf(statement.get()));
  }
}

// The form without a key argument must agree with checksumOf, which works the digest out
// separately from the library.
TEST(StatementChecksum, AKeyOfAnotherLengthMakesNoChecksum) {
  unsigned char out[StatementChecksum::kSize];
  EXPECT_TRUE(StatementChecksum::compute("abc", 3, out));
  EXPECT_EQ(checksumOf(bytesOf("abc")), Bytes(out, out + 16));
  for (const char* key : {"", "short", "0123456789012345678901234567890123456789012345678901234567890"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(StatementChecksum::compute(key, "abc", 3, out));
    // A refused key must also clear the output. At the first key the buffer still holds the
    // checksum of "abc", so zeros prove that the call wrote them.
    EXPECT_EQ(Bytes(16, 0), Bytes(out, out + 16));
  }
  // A key of the accepted length but other content works and gives another checksum, so the key
  // really enters the result.
  const std::string other(StatementChecksum::kKeyLength, 'k');
  ASSERT_TRUE(StatementChecksum::compute(other.c_str(), "abc", 3, out));
  EXPECT_NE(checksumOf(bytesOf("abc")), Bytes(out, out + 16));
}

TEST(PrivVerifyingContext, MessageFormFindsTheMessageByItsOwnLength) {
  TestContext* context = new TestContext();
  Msg message = newMsg();
  kovqvMsg_AddStringEx(message.get(), "name", "dave", 0);
  Bytes image = imageOf(message.get());
  image.insert(image.end(), {1, 2, 3, 4});  // what follows the image is not read
  // Set to 9 so that a write would show: this form of verifySignature leaves it alone, while the
  // form that compares two checksums sets it to 0 on a match.
  unsigned char replayed = 9;
  kovqvMsg* copy = nullptr;
  ASSERT_EQ(0, context->verifySignature(image.data(), static_cast<unsigned int>(image.size()), &copy, replayed));
  // The message handed out through the third argument is the caller's to destroy; passing null
  // there just checks the bytes.
  Msg owned(copy);
  const char* name = nullptr;
  EXPECT_EQ(KOVQV_OK, kovqvMsg_GetStringEx(copy, "name", &name, 0));
  EXPECT_STREQ("dave", name);
  EXPECT_EQ(9, replayed);
  EXPECT_EQ(0, context->verifySignature(image.data(), static_cast<unsigned int>(image.size()), nullptr, replayed));
  // Twelve bytes cut the image off before its end, so it must fail although its beginning is
  // genuine.
  EXPECT_EQ(1, context->verifySignature(image.data(), 12, nullptr, replayed));
  EXPECT_EQ(1, context->verifySignature("not a message", 13, nullptr, replayed));
  EXPECT_EQ(1, context->verifySignature(nullptr, 0, nullptr, replayed));

  // The other form compares two 16-byte checksums: equal ones give 0, different ones 1. A missing
  // checksum gives 1 as well, and the replayed pointer may then be null.
  const Bytes a(16, 1), b(16, 2);
  EXPECT_EQ(0, context->verifySignature(nullptr, 0, a.data(), a.data(), &replayed));
  EXPECT_EQ(0, replayed);
  EXPECT_EQ(1, context->verifySignature(nullptr, 0, a.data(), b.data(), &replayed));
  EXPECT_EQ(1, context->verifySignature(nullptr, 0, nullptr, b.data(), nullptr));
  context->release();
}
