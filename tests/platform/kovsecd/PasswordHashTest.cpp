// Password hashes of the users files: the form written, the old forms still read, and the
// data file's users in either form.
#include "PasswordHash.h"
#include "SecurityData.h"

#include <gtest/gtest.h>

#include <string>

TEST(PasswordHash, MadeHashesHoldTheirPasswordOnly) {
  const std::string made = PasswordHash::make("wonderland", PasswordHash::kMinimumIterations);
  // A find result of 0 means the entry begins with this text. The prefix has 21 characters, so
  // with 32 for the salt, a colon and 64 for the hash the whole entry has 118.
  ASSERT_EQ(0u, made.find("pbkdf2-sha256:100000:"));
  // A 16-byte salt and a 32-byte hash, in hexadecimal.
  EXPECT_EQ(made.size(), std::string("pbkdf2-sha256:100000:").size() + 32 + 1 + 64);
  // Two entries for one password therefore cannot be compared as text; a check has to parse the
  // entry and call matches().
  EXPECT_NE(made, PasswordHash::make("wonderland", PasswordHash::kMinimumIterations));  // a fresh salt each time
  EXPECT_EQ(std::string::npos, made.find("wonderland"));
  // The refusal is an empty string, not an exception, so a caller has to test for it.
  EXPECT_EQ("", PasswordHash::make("wonderland", 1000));  // too few iterations are never written
  PasswordHash hash;
  std::string error;
  ASSERT_TRUE(PasswordHash::parse(made, hash, error)) << error;
  EXPECT_FALSE(hash.isLegacy());
  EXPECT_TRUE(hash.matches("wonderland"));
  // The comparison is exact: case counts, a trailing space is not trimmed and a shorter beginning
  // does not pass.
  for (const char* wrong : {"", "Wonderland", "wonderland ", "wonderlan"}) EXPECT_FALSE(hash.matches(wrong)) << wrong;
  // The count the entry states is the one used.
  const std::string stronger = PasswordHash::make("wonderland", 150000);
  // Parsing into the same object replaces what it held. The match below holds only if the 150000
  // rounds of the entry are used and not the minimum.
  ASSERT_TRUE(PasswordHash::parse(stronger, hash, error)) << error;
  EXPECT_TRUE(hash.matches("wonderland"));
}

TEST(PasswordHash, ParseRefusesWhatIsNoHash) {
  // Exactly the accepted lengths, 16 and 32 bytes in hexadecimal, so that each row that uses them
  // fails for the one part it changes. 99999 is one below the limit, and the row of 'g' has the
  // right length but no hex digits.
  const std::string salt(32, 'a'), digest(64, 'b');
  const struct {
    std::string text;
    const char* error;
  } rows[] = {
      {"secret", "a password hash begins with \"pbkdf2-sha256:\""},
      {"pbkdf2-sha256:100000:" + salt, "a password hash is pbkdf2-sha256:ITERATIONS:SALT:HASH"},
      {"pbkdf2-sha256:99999:" + salt + ":" + digest, "a password hash takes at least 100000 iterations"},
      {"pbkdf2-sha256:-100000:" + salt + ":" + digest, "a password hash takes at least 100000 iterations"},
      {"pbkdf2-sha256:1e6:" + salt + ":" + digest, "a password hash takes at least 100000 iterations"},
      {"pbkdf2-sha256:100000:abcd:" + digest, "a password hash holds a salt of at least 16 and a hash of 32 hex bytes"},
      {"pbkdf2-sha256:100000:" + salt + ":" + digest + "00",
       "a password hash holds a salt of at least 16 and a hash of 32 hex bytes"},
      {"pbkdf2-sha256:100000:" + salt + ":" + std::string(64, 'g'),
       "a password hash holds a salt of at least 16 and a hash of 32 hex bytes"},
  };
  for (const auto& row : rows) {
    PasswordHash hash;
    std::string error;
    EXPECT_FALSE(PasswordHash::parse(row.text, hash, error)) << row.text;
    // The whole message is compared, so a row refused for another reason fails too.
    EXPECT_EQ(row.error, error) << row.text;
  }
}

TEST(PasswordHash, DataFilesReadBothFormsAndNameTheOldLines) {
  const std::string data = "# users\n"
                           "user alice " +
                           PasswordHash::make("wonderland", PasswordHash::kMinimumIterations) +
                           "\n"
                           "user bob 0a1b2c3d " +
                           hashPassword({0x0a, 0x1b, 0x2c, 0x3d}, "builder") + "\n";
  SecurityData users;
  std::string error;
  ASSERT_TRUE(users.parse(data, error)) << error;
  EXPECT_TRUE(users.checkPassword("alice", "wonderland"));
  EXPECT_TRUE(users.checkPassword("bob", "builder"));
  EXPECT_FALSE(users.checkPassword("alice", "builder"));
  // An unknown user gets the same plain false as a wrong password.
  EXPECT_FALSE(users.checkPassword("carol", "wonderland"));
  EXPECT_EQ(std::vector<size_t>{3}, users.legacyPasswordLines());
  EXPECT_EQ("kovsecd: warning: /etc/kov/data keeps passwords in an old, weak form (line 3); replace the password or "
            "hash of each with the output of \"kovsecd --hash-password\"\n",
            legacyPasswordWarning("kovsecd", "/etc/kov/data", users.legacyPasswordLines()));
  // With no old lines the warning is empty.
  EXPECT_EQ("", legacyPasswordWarning("kovsecd", "/etc/kov/data", {}));
  // A clear password (the bus server's old users files) is compared as it stands.
  EXPECT_TRUE(PasswordHash::legacyClear("secret").matches("secret"));
  EXPECT_FALSE(PasswordHash::legacyClear("secret").matches("secre"));
  EXPECT_TRUE(PasswordHash::legacyClear("secret").isLegacy());
}
