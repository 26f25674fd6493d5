// The secure-daemon login data: its three kinds, the certificate files it reads, and
// copies that own their blocks.
#include "transport/MQvSslConnectionSpec.h"

#include "support/LoaderSpy.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using loaderspy::raisedBy;

namespace {

// Gives each test a directory of its own, so files with the same name in different tests do not
// meet.
class MQvSslConnectionSpecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qvssl-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  // Runs even when SetUp failed. dir_ is then empty, and the quotes turn the command into rm -rf
  // '', which removes nothing.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before its path is returned. Writing the same name again replaces the old content.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Bytes of every value, zeros included, so nothing reads them as text.
std::string bytesOf(size_t size) {
  std::string b(size, '\0');
  // Gives 7, 138, 13 and so on. As 131 is odd, any 256 consecutive positions hold each value once.
  // The first zero falls at index 211, so the 3000-byte files contain zeros in the middle of their
  // data.
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<char>((i * 131 + 7) % 256);
  return b;
}

// Compares everything the getters show. A failing ASSERT leaves only this helper, and the calling
// test goes on.
void expectSameFields(const MQvSslConnectionSpec& a, const MQvSslConnectionSpec& b) {
  EXPECT_STREQ(a.getDaemon().c_str(), b.getDaemon().c_str());
  EXPECT_STREQ(a.getDaemonName().c_str(), b.getDaemonName().c_str());
  EXPECT_STREQ(a.getUserName().c_str(), b.getUserName().c_str());
  EXPECT_STREQ(a.getUserCertWithKey().c_str(), b.getUserCertWithKey().c_str());
  EXPECT_STREQ(a.getPassword().c_str(), b.getPassword().c_str());
  EXPECT_EQ(a.getUserAuthenticationType(), b.getUserAuthenticationType());
  // Sizes must agree before the memcmp below, which uses the size of a for both blocks.
  ASSERT_EQ(a.getUserCertWithKeyBinSize(), b.getUserCertWithKeyBinSize());
  // Either both have a block or neither has. Past this line one null check is enough for the two,
  // and the pointer comparison cannot fail on two nulls.
  ASSERT_EQ(a.getUserCertWithKeyBin() == nullptr, b.getUserCertWithKeyBin() == nullptr);
  if (a.getUserCertWithKeyBin() != nullptr) {
    EXPECT_NE(a.getUserCertWithKeyBin(), b.getUserCertWithKeyBin()) << "each object owns its block";
    EXPECT_EQ(0, std::memcmp(a.getUserCertWithKeyBin(), b.getUserCertWithKeyBin(), a.getUserCertWithKeyBinSize()));
  }
}

}  // namespace

// The authentication type tells the kinds apart: 1 for a user name, 2 for a text certificate, 3
// for a binary one. The five-argument constructor makes the first; the six-argument one reads a
// file, as text when the last argument is 0 and as bytes when it is 1.
TEST_F(MQvSslConnectionSpecTest, KindsAndTheirFieldsWhateverTheThirdText) {
  MQvSslConnectionSpec empty;
  EXPECT_TRUE(empty.getDaemon().empty() && empty.getDaemonName().empty() && empty.getUserName().empty() &&
              empty.getUserCertWithKey().empty() && empty.getPassword().empty());
  EXPECT_EQ(nullptr, empty.getUserCertWithKeyBin());
  EXPECT_EQ(0u, empty.getUserCertWithKeyBinSize());
  // An empty object already counts as the user name kind, so type 1 does not imply that a user
  // name is present.
  EXPECT_EQ(1, empty.getUserAuthenticationType());

  std::string text = write("cert.pem", "-----BEGIN CERTIFICATE-----\nabc\n");
  std::string bin = write("cert.p12", bytesOf(100));
  for (const char* third : {"", "third", "ssl:elsewhere:1"}) {
    SCOPED_TRACE(third);
    MQvSslConnectionSpec user("ssl:host:7500", "daemon", third, "alice", "pw");
    EXPECT_STREQ("ssl:host:7500", user.getDaemon().c_str());
    EXPECT_STREQ("daemon", user.getDaemonName().c_str());
    EXPECT_STREQ("alice", user.getUserName().c_str());
    EXPECT_STREQ("pw", user.getPassword().c_str());
    EXPECT_TRUE(user.getUserCertWithKey().empty());
    EXPECT_EQ(nullptr, user.getUserCertWithKeyBin());
    EXPECT_EQ(1, user.getUserAuthenticationType());
    // The two objects differ only in their third text, so equal fields show that it reaches none
    // of the getters compared.
    expectSameFields(user, MQvSslConnectionSpec("ssl:host:7500", "daemon", "other", "alice", "pw"));

    MQvSslConnectionSpec asText("ssl:host:7500", "daemon", third, text.c_str(), "kpw", 0);
    EXPECT_EQ(2, asText.getUserAuthenticationType());
    EXPECT_TRUE(asText.getUserName().empty());
    EXPECT_STREQ("-----BEGIN CERTIFICATE-----\nabc\n", asText.getUserCertWithKey().c_str());
    EXPECT_STREQ("kpw", asText.getPassword().c_str());
    EXPECT_EQ(nullptr, asText.getUserCertWithKeyBin());

    MQvSslConnectionSpec asBin("ssl:host:7500", "daemon", third, bin.c_str(), "kpw", 1);
    EXPECT_EQ(3, asBin.getUserAuthenticationType());
    EXPECT_TRUE(asBin.getUserName().empty());
    EXPECT_TRUE(asBin.getUserCertWithKey().empty());
    // Fatal on purpose of the next line: memcmp over 100 bytes could run past a smaller block.
    ASSERT_EQ(100u, asBin.getUserCertWithKeyBinSize());
    EXPECT_EQ(0, std::memcmp(bytesOf(100).data(), asBin.getUserCertWithKeyBin(), 100));
    expectSameFields(asBin, MQvSslConnectionSpec("ssl:host:7500", "daemon", "", bin.c_str(), "kpw", 1));
  }
}

TEST_F(MQvSslConnectionSpecTest, TextCertificatesAreReadWholeWhateverTheirLineLengths) {
  // The lengths lie around 1024: 1023 letters and their newline make exactly 1024 characters, the
  // next line is one longer, and others are far longer. Blank lines, a last line without newline
  // and an empty file complete the set.
  const std::string lines[] = {
      std::string(1023, 'a') + "\n" + std::string(1024, 'b') + "\n" + std::string(3000, 'c') + "\nend",
      "\n\nshort\n",
      std::string(5000, 'x'),
      "",
  };
  for (const std::string& content : lines) {
    std::string path = write("cert.pem", content);
    MQvSslConnectionSpec spec("ssl:h:1", "d", "", path.c_str(), "pw", 0);
    // Comparing with a C string stops at the first zero byte. None of these contents has one, so
    // the whole text is compared.
    EXPECT_EQ(content, spec.getUserCertWithKey().c_str());
    // readFile appends to what the text held.
    MBasicString held("held:");
    spec.readFile(path.c_str(), held);
    EXPECT_EQ("held:" + content, held.c_str());
  }
}

TEST_F(MQvSslConnectionSpecTest, BinaryCertificatesKeepTheirSizeAndBytesInAZeroFilledBlock) {
  for (size_t size : {0u, 1u, 1024u, 2048u, 3000u, 10000u}) {
    SCOPED_TRACE(size);
    std::string bytes = bytesOf(size);
    std::string path = write("cert.p12", bytes);
    MQvSslConnectionSpec spec("ssl:h:1", "d", "", path.c_str(), "pw", 1);
    EXPECT_EQ(3, spec.getUserAuthenticationType());
    ASSERT_EQ(size, spec.getUserCertWithKeyBinSize());
    const char* block = spec.getUserCertWithKeyBin();
    // Size 0 is included: an empty binary file still yields a block and type 3, while a null block
    // belongs to the other kinds.
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0, std::memcmp(bytes.data(), block, size));
    // The block holds at least 2048 bytes, and room for one more read after the data:
    // all zeros.
    size_t end = size + 1024 < 2048 ? 2048 : size + 1024;
    // Reads beyond the reported size on purpose, up to the promised length. For size 1 that is
    // bytes 1 to 2047, for 2048 it is bytes 2048 to 3071, and for 3000 bytes 3000 to 4023.
    for (size_t i = size; i < end; ++i) ASSERT_EQ(0, block[i]) << "byte " << i;
  }
}

// A path that names a large file by mistake is read in time that grows with its size,
// not with its square: grown by one read at a time, 16 MB took a minute and this file
// outlasts the suite's time limit. The figures belong to the benchmarks.
TEST_F(MQvSslConnectionSpecTest, ALargeBinaryFileIsReadWhole) {
  const size_t size = 40u << 20;
  const std::string bytes = bytesOf(size);
  const std::string path = write("large.p12", bytes);
  MQvSslConnectionSpec spec;
  char* block = nullptr;
  unsigned int read = 0;
  spec.readBinFile(path.c_str(), block, read);
  // The block passes to the caller of readBinFile, who releases it with free and not delete[].
  // Taking it over before the first ASSERT means that a failure there still frees it.
  const std::unique_ptr<char, decltype(&std::free)> owned(block, &std::free);
  ASSERT_EQ(size, read);
  EXPECT_EQ(0, std::memcmp(bytes.data(), block, size));
  for (size_t i = size; i < size + 1024; ++i) ASSERT_EQ(0, block[i]) << "byte " << i;
}

// An empty path, a missing file and a folder all end in the same error, in both reading modes. It
// leaves the constructor, so no object comes into being.
TEST_F(MQvSslConnectionSpecTest, FilesThatCannotBeReadRaiseTheFileErrorWithThePath) {
  std::string missing = dir() + "/missing.pem";
  // A folder opens but cannot be read: the read error is raised, not half a file passed on.
  struct Case {
    std::string path;
    std::string description;
  } cases[] = {
      {"", "Failed to open sink file: "},
      {missing, "Failed to open sink file: " + missing},
      {dir(), "Failed to open sink file: " + dir()},
  };
  for (const Case& c : cases) {
    for (unsigned char binary : {0, 1}) {
      SCOPED_TRACE(c.path + (binary ? " binary" : " text"));
      MException e = raisedBy([&] { MQvSslConnectionSpec("ssl:h:1", "d", "", c.path.c_str(), "pw", binary); });
      EXPECT_STREQ("YXSDKC-0118", e.getErrorCode().c_str());
      EXPECT_STREQ("Component", e.getCategory().c_str());
      EXPECT_EQ(c.description, e.getDescription(0).c_str());
    }
  }
  // The arguments of a failed read stay as they were.
  MQvSslConnectionSpec spec;
  MBasicString text("kept");
  raisedBy([&] { spec.readFile(dir().c_str(), text); });
  EXPECT_STREQ("kept", text.c_str());
  char* data = nullptr;
  unsigned int size = 7;
  // The 7 is a marker: still finding it, with the pointer null, shows that neither output was
  // touched and that the caller has nothing to free.
  raisedBy([&] { spec.readBinFile(dir().c_str(), data, size); });
  EXPECT_EQ(nullptr, data);
  EXPECT_EQ(7u, size);
}

TEST_F(MQvSslConnectionSpecTest, CopiesAndAssignmentsOwnTheirOwnBlocks) {
  std::string bin = write("cert.p12", bytesOf(3000));
  std::string text = write("cert.pem", "PEM TEXT");
  // Held by pointer so that it can be destroyed halfway through, before the copies are checked
  // again.
  auto original = std::make_unique<MQvSslConnectionSpec>("ssl:h:1", "d", "", bin.c_str(), "pw", 1);
  MQvSslConnectionSpec copy(*original);
  expectSameFields(*original, copy);

  // Goes from the text kind to the binary kind, so the assignment must also clear the certificate
  // text that the target held.
  MQvSslConnectionSpec overText("ssl:o:2", "o", "", text.c_str(), "other", 0);
  overText = *original;
  expectSameFields(*original, overText);
  EXPECT_TRUE(overText.getUserCertWithKey().empty());

  // This target already has a block, which the assignment has to replace with a new one of its
  // own.
  MQvSslConnectionSpec overBin("ssl:o:2", "o", "", bin.c_str(), "other", 1);
  overBin = *original;
  expectSameFields(*original, overBin);

  MQvSslConnectionSpec& same = overBin;
  // Self-assignment: an operator= that freed its block before copying would read freed memory
  // here.
  overBin = same;
  expectSameFields(*original, overBin);

  // Once the original is gone, every copy still holds the bytes.
  original.reset();
  // A copy that merely pointed at the original's block would now be reading released memory.
  for (const MQvSslConnectionSpec* spec : {&copy, &overText, &overBin}) {
    ASSERT_EQ(3000u, spec->getUserCertWithKeyBinSize());
    EXPECT_EQ(0, std::memcmp(bytesOf(3000).data(), spec->getUserCertWithKeyBin(), 3000));
  }

  // Assigning a login without a block leaves none behind.
  overBin = MQvSslConnectionSpec("ssl:h:1", "d", "", "alice", "pw");
  EXPECT_EQ(nullptr, overBin.getUserCertWithKeyBin());
  EXPECT_EQ(0u, overBin.getUserCertWithKeyBinSize());
  EXPECT_EQ(1, overBin.getUserAuthenticationType());
  EXPECT_STREQ("alice", overBin.getUserName().c_str());
}
