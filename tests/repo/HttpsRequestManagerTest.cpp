#include "repo/HttpsRequestManager.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> base64Decode(const std::string& text) {
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  EXPECT_GE(n, 0);
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --n;
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string base64Encode(const std::vector<unsigned char>& bytes) {
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(out.data(), bytes.data(), static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

std::vector<unsigned char> keyBytes() {
  const std::string hex = HttpsRequestManager::ENCRYPTION_KEY.c_str();
  std::vector<unsigned char> key;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) key.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return key;
}

// The form written the way a peer writes it, independently of the code under test.
std::string peerEncrypt(const std::vector<unsigned char>& plain, const std::vector<unsigned char>& iv,
                        const std::vector<unsigned char>& key) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<unsigned char> out(iv);
  out.resize(iv.size() + plain.size() + 8);
  int n = 0;
  int last = 0;
  EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key.data(), iv.data());
  EVP_EncryptUpdate(ctx, out.data() + 8, &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + 8 + n, &last);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(8 + static_cast<size_t>(n + last));
  return "#!" + base64Encode(out);
}

std::vector<unsigned char> widen(const std::string& text) {
  std::vector<unsigned char> wide;
  for (unsigned char c : text) {
    wide.push_back(c);
    wide.push_back(0);
  }
  return wide;
}

std::string decrypted(const std::string& text, bool expectOk = true) {
  MBasicString out("untouched");
  const bool ok = HttpsRequestManager::decrypt(MBasicString(text.c_str()), out);
  EXPECT_EQ(expectOk, ok) << text;
  return out.c_str();
}

}  // namespace

TEST(HttpsRequestManager, EncryptedFormRoundTrips) {
  std::string latin1;
  for (int c = 1; c < 256; ++c) latin1 += static_cast<char>(c);
  const std::string passwords[] = {"", "secret", latin1, std::string(511, 'p')};
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password.size());
    const MBasicString form = HttpsRequestManager::encrypt(password.c_str());
    ASSERT_EQ(0, std::string(form.c_str()).find("#!"));
    EXPECT_EQ(password, decrypted(form.c_str()));
  }
  const MBasicString empty = HttpsRequestManager::encrypt("");
  EXPECT_EQ(2u + 24u, empty.length());
}

TEST(HttpsRequestManager, LayoutIsVectorThenCipherOfLittleEndianCharacters) {
  const std::string password = "pa\xE9ss";
  const std::string form = HttpsRequestManager::encrypt(password.c_str()).c_str();
  const std::vector<unsigned char> joined = base64Decode(form.substr(2));
  ASSERT_EQ(8u + 16u, joined.size());  // 10 bytes of characters, padded to 16
  const std::vector<unsigned char> iv(joined.begin(), joined.begin() + 8);
  EXPECT_EQ(form, peerEncrypt(widen(password), iv, keyBytes()));

  const std::string other = HttpsRequestManager::encrypt(password.c_str()).c_str();
  EXPECT_NE(form, other);
  EXPECT_EQ(password, decrypted(other));
}

TEST(HttpsRequestManager, ReadsWhatAPeerWrote) {
  const std::vector<unsigned char> iv = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ("peer-Pass\xFF", decrypted(peerEncrypt(widen("peer-Pass\xFF"), iv, keyBytes())));
}

TEST(HttpsRequestManager, DecryptReportsWhatItCannotRead) {
  const std::vector<unsigned char> iv = {8, 7, 6, 5, 4, 3, 2, 1};
  std::vector<unsigned char> otherKey = keyBytes();
  otherKey[0] ^= 0x55;
  otherKey[9] ^= 0x55;
  std::vector<unsigned char> beyondLatin1 = widen("ab");
  beyondLatin1[1] = 0x20;  // U+2061
  std::string damaged = HttpsRequestManager::encrypt("a longer secret password").c_str();
  damaged[damaged.size() - 6] = damaged[damaged.size() - 6] == 'A' ? 'B' : 'A';
  const std::string good = HttpsRequestManager::encrypt("x").c_str();

  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"prefix alone", "#!"},
      {"no prefix", good.substr(2)},
      {"plain obfuscated prefix", "#" + good.substr(2)},
      {"not Base64", "#!!!!!!!!!!!!!!!!!!!!!!!!"},
      {"cut short", good.substr(0, good.size() - 4)},
      {"only the vector", "#!" + base64Encode(iv)},
      {"not whole blocks", "#!" + base64Encode(std::vector<unsigned char>(20, 1))},
      {"another key", peerEncrypt(widen("secret"), iv, otherKey)},
      {"damaged last block", damaged},
      {"odd byte count", peerEncrypt({'a', 0, 'b'}, iv, keyBytes())},
      {"beyond Latin-1", peerEncrypt(beyondLatin1, iv, keyBytes())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ("untouched", decrypted(c.text, false));
  }
}
