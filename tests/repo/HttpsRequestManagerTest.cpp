/*
 * Checks the encrypted password form of HttpsRequestManager, then its requests over TLS. The
 * password tests need no network: helpers build and take apart the same form with OpenSSL
 * directly, so encrypt and decrypt are compared with a second implementation and not just with
 * each other. The transport tests start a RepoHttpServer with chosen certificates, point a manager
 * at its port and let outcome() turn the callback into a text to compare. Trust and identity
 * loaded by one manager stay in force for later ones in the process, so the order in which
 * managers are made matters.
 */
#include "repo/HttpsRequestManager.h"
#include "repo/remote/HttpsTrust.h"
#include "repo/RepoException.h"

#include "HttpTestSupport.h"
#include "support/FreshProcess.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> base64Decode(const std::string& text) {
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  EXPECT_GE(n, 0);
  // EVP_DecodeBlock counts whole groups of three bytes even where the text ends in padding, so one
  // byte is taken off per '='. 24 characters ending in "==" give 18, then 16.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --n;
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string base64Encode(const std::vector<unsigned char>& bytes) {
  // Four characters for each started group of three bytes, plus one for the terminating zero that
  // EVP_EncodeBlock writes but leaves out of its return value.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(out.data(), bytes.data(), static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

std::vector<unsigned char> keyBytes() {
  const std::string hex = HttpsRequestManager::ENCRYPTION_KEY.c_str();
  std::vector<unsigned char> key;
  // Two hex digits make one key byte. Triple DES takes 24 bytes, so peerEncrypt needs a constant
  // of 48 digits; the cipher call is given no length and reads 24 bytes regardless.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) key.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return key;
}

// The form written the way a peer writes it, independently of the code under test.
std::string peerEncrypt(const std::vector<unsigned char>& plain, const std::vector<unsigned char>& iv,
                        const std::vector<unsigned char>& key) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<unsigned char> out(iv);
  // Padding adds between 1 and 8 bytes, so 8 spare bytes are enough for the final block. The
  // vector already stands in the first 8 bytes and the cipher text is written behind it.
  out.resize(iv.size() + plain.size() + 8);
  int n = 0;
  int last = 0;
  EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key.data(), iv.data());
  EVP_EncryptUpdate(ctx, out.data() + 8, &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + 8 + n, &last);
  EVP_CIPHER_CTX_free(ctx);
  // Cuts the spare room down to what was written. 10 plain bytes give n = 8 and last = 8, so 24
  // bytes remain with the vector.
  out.resize(8 + static_cast<size_t>(n + last));
  return "#!" + base64Encode(out);
}

// Turns Latin-1 text into 16-bit little-endian characters: each byte is followed by a zero high
// byte, so "ab" becomes 61 00 62 00.
std::vector<unsigned char> widen(const std::string& text) {
  std::vector<unsigned char> wide;
  for (unsigned char c : text) {
    wide.push_back(c);
    wide.push_back(0);
  }
  return wide;
}

std::string decrypted(const std::string& text, bool expectOk = true) {
  // The preset text shows whether a failed decrypt left its output alone; the failure cases expect
  // to get exactly this word back.
  MBasicString out("untouched");
  const bool ok = HttpsRequestManager::decrypt(MBasicString(text.c_str()), out);
  EXPECT_EQ(expectOk, ok) << text;
  return out.c_str();
}

}  // namespace

TEST(HttpsRequestManager, EncryptedFormRoundTrips) {
  std::string latin1;
  // Starts at 1 because the password is passed as a C string, which a zero byte would end.
  // Together the passwords cover every other byte value, the empty text and a long one: 511
  // characters are 1022 bytes, padded to 1024.
  for (int c = 1; c < 256; ++c) latin1 += static_cast<char>(c);
  const std::string passwords[] = {"", "secret", latin1, std::string(511, 'p')};
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password.size());
    const MBasicString form = HttpsRequestManager::encrypt(password.c_str());
    ASSERT_EQ(0, std::string(form.c_str()).find("#!"));
    EXPECT_EQ(password, decrypted(form.c_str()));
  }
  const MBasicString empty = HttpsRequestManager::encrypt("");
  // No characters still give one full block of padding: 8 bytes of vector and 8 of cipher text are
  // 16 bytes, which Base64 writes as 24 characters after the two of the prefix.
  EXPECT_EQ(2u + 24u, empty.length());
}

TEST(HttpsRequestManager, LayoutIsVectorThenCipherOfLittleEndianCharacters) {
  const std::string password = "pa\xE9ss";
  const std::string form = HttpsRequestManager::encrypt(password.c_str()).c_str();
  const std::vector<unsigned char> joined = base64Decode(form.substr(2));
  ASSERT_EQ(8u + 16u, joined.size());  // 10 bytes of characters, padded to 16
  const std::vector<unsigned char> iv(joined.begin(), joined.begin() + 8);
  // The vector differs from call to call, so it is taken from the form itself and given to the
  // peer's writer. With vector and key equal, the whole text must match, which fixes the layout,
  // character width, padding and Base64 form at once.
  EXPECT_EQ(form, peerEncrypt(widen(password), iv, keyBytes()));

  const std::string other = HttpsRequestManager::encrypt(password.c_str()).c_str();
  // The same password must not give the same text twice, since each call is expected to use a new
  // vector; both texts still decrypt.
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
  // DES ignores the lowest bit of each key byte, so flipping that bit alone would leave an
  // equivalent key. 0x55 flips three other bits as well, here in the first and second of the three
  // DES keys.
  otherKey[0] ^= 0x55;
  otherKey[9] ^= 0x55;
  std::vector<unsigned char> beyondLatin1 = widen("ab");
  beyondLatin1[1] = 0x20;  // U+2061
  std::string damaged = HttpsRequestManager::encrypt("a longer secret password").c_str();
  // 24 characters are 48 bytes, padded to 56 and 64 with the vector, so the Base64 text ends in
  // "==". The sixth character from the end carries bits of bytes 61 and 62, inside the last cipher
  // block, and the text stays valid Base64.
  damaged[damaged.size() - 6] = damaged[damaged.size() - 6] == 'A' ? 'B' : 'A';
  const std::string good = HttpsRequestManager::encrypt("x").c_str();

  struct Case {
    const char* name;
    std::string text;
  };
  // The cases fail at different stages: prefix, Base64, length, padding, characters. "cut short"
  // leaves 15 of 16 bytes, so 7 follow the vector; "not whole blocks" has 12 behind it. The last
  // two decrypt properly, but to bytes that are not 16-bit Latin-1 characters.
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

// ---- Transfers over TLS against the repository server in another process ----
// Trust and identity are process-wide: a test that needs a process without either runs
// alone in a new one once an earlier test of this process loaded some.

namespace {

// Every load replaces the process's snapshot: the one the library started with is still
// current while nothing was loaded. (The library's statics are made before this program's.)
const std::shared_ptr<const HttpsTrust::State> g_startingTrust = HttpsTrust::current();

// Compares the snapshots by address. g_startingTrust keeps the first one alive, so a later
// snapshot can't turn up at the same address and pass for it.
bool nothingLoaded() { return HttpsTrust::current() == g_startingTrust; }

const char kAnyReply[] = "rule\nbody <?xml version=\"1.0\"?><ok/>\n";

ServerTls serverTls(const std::string& cert, const std::string& key = "server.key", const std::string& clientCa = "") {
  // An empty clientCa stays empty instead of becoming a path; naming one makes the server demand a
  // client certificate.
  return ServerTls{testCert(cert), testCert(key), clientCa.empty() ? "" : testCert(clientCa)};
}

// Constructor 2 with only the trusted certificates.
std::unique_ptr<HttpsRequestManager> trusting(const RepoHttpServer& server, ResponseListener* listener,
                                              const std::string& trusted = testCert("ca.pem")) {
  // The arguments after the port go by position: an empty text, identity format, trusted file,
  // password, identity file, another empty text, key file. Only the trusted file is set here.
  return std::make_unique<HttpsRequestManager>("127.0.0.1", server.portText().c_str(), "", "", trusted.c_str(), "", "",
                                               "", "", listener);
}

// The one callback of one request: "result" or "error".
std::string outcome(RequestManager& manager, Collector& listener, int context = 1) {
  // Managers in one test share a listener, so the new callback is found by its position after the
  // earlier ones. One request must be finished before the next is sent, or the positions would
  // mix.
  const size_t before = listener.calls().size();
  manager.sendRequest("<q/>", context);
  if (!listener.waitFor(before + 1)) return "no callback";
  const Collector::Call call = listener.calls()[before];
  EXPECT_EQ(context, call.context);
  return call.isResult ? "result" : "error: " + call.text;
}

}  // namespace

TEST(HttpsTransport, TrustedCertificatesLetRepliesThrough) {
  RepoHttpServer server(kAnyReply, serverTls("server.pem"));
  ASSERT_TRUE(server.ok()) << server.error();
  Collector listener;
  auto manager = trusting(server, &listener);
  EXPECT_EQ("result", outcome(*manager, listener));
  // Later managers of any form rely on what the first one loaded.
  HttpsRequestManager plain("127.0.0.1", server.portText().c_str(), &listener);
  EXPECT_EQ("result", outcome(plain, listener, 2));
  HttpsRequestManager urlWithPath(("https://127.0.0.1:" + server.portText() + "/administrator/repo").c_str(),
                                  &listener);
  EXPECT_EQ("result", outcome(urlWithPath, listener, 4));
}

TEST(HttpsTransport, WithoutTrustedCertificatesOnlyTheSystemsAreTrusted) {
  // Must come before any manager is made here. Had an earlier test loaded ca.pem, this server
  // would be accepted and the expected error would not come.
  if (!testsupport::runHereOrAlone(nothingLoaded())) return;
  RepoHttpServer server(kAnyReply, serverTls("server.pem"));
  ASSERT_TRUE(server.ok()) << server.error();
  Collector listener;
  HttpsRequestManager manager("127.0.0.1", server.portText().c_str(), "", "", "", "", "", "", "", &listener);
  EXPECT_EQ("error: NULL Response!!", outcome(manager, listener));
}

TEST(HttpsTransport, ServersThatFailVerificationAreRefused) {
  const char* certs[] = {"untrusted.pem", "wronghost.pem"};
  for (const char* cert : certs) {
    RepoHttpServer server(kAnyReply, serverTls(cert));
    ASSERT_TRUE(server.ok()) << server.error();
    Collector listener;
    auto manager = trusting(server, &listener);
    EXPECT_EQ("error: NULL Response!!", outcome(*manager, listener)) << cert;
    // An empty request record shows that the connection was given up before the request reached
    // the server, not merely that the reply was dropped.
    EXPECT_EQ("", server.requests()) << cert;
  }
}

TEST(HttpsTransport, ChainDepthNineForHostAndPortTwoForUrls) {
  RepoHttpServer server(kAnyReply, serverTls("chain.pem", "chain.key"));
  ASSERT_TRUE(server.ok()) << server.error();
  Collector listener;
  auto withSettings = trusting(server, &listener);
  EXPECT_EQ("result", outcome(*withSettings, listener, 1));
  HttpsRequestManager hostAndPort("127.0.0.1", server.portText().c_str(), &listener);
  EXPECT_EQ("result", outcome(hostAndPort, listener, 2));
  // Trust is already loaded and the same server has just answered two managers, so the constructor
  // form is what differs. This URL form does work with server.pem in
  // TrustedCertificatesLetRepliesThrough, which leaves the longer chain as the cause.
  HttpsRequestManager url(("https://127.0.0.1:" + server.portText() + "/administrator/repo").c_str(), &listener);
  EXPECT_EQ("error: NULL Response!!", outcome(url, listener, 3));
}

TEST(HttpsTransport, AServerThatWantsAClientCertificateRefusesAProcessWithoutOne) {
  // An identity loaded by an earlier test would be presented here too, and the server would then
  // answer.
  if (!testsupport::runHereOrAlone(nothingLoaded())) return;
  RepoHttpServer server(kAnyReply, serverTls("server.pem", "server.key", "ca.pem"));
  ASSERT_TRUE(server.ok()) << server.error();
  Collector listener;
  auto manager = trusting(server, &listener);
  EXPECT_EQ("error: NULL Response!!", outcome(*manager, listener));
  // An identity file without a format, or a format without a file, loads nothing.
  const std::string client = testCert("client.pem");
  const std::string key = testCert("client.key");
  // Trust in ca.pem remains from the manager above, so these refusals come from the absent client
  // certificate and not from the server's own.
  HttpsRequestManager noFormat("127.0.0.1", server.portText().c_str(), "", "", "", "", client.c_str(), "", key.c_str(),
                               &listener);
  EXPECT_EQ("error: NULL Response!!", outcome(noFormat, listener, 2));
  HttpsRequestManager noFile("127.0.0.1", server.portText().c_str(), "", "PEM", "", "", "", "", key.c_str(), &listener);
  EXPECT_EQ("error: NULL Response!!", outcome(noFile, listener, 3));
}

// One way of supplying a client identity. The file fields are names for testCert, and an empty
// keyFile means no separate key file is given.
struct IdentityCase {
  const char* name;
  const char* format;
  const char* identityFile;
  const char* keyFile;
  const char* password;
};

// GoogleTest finds this by argument type; without it a failing case would be shown as the raw
// bytes of its pointers.
void PrintTo(const IdentityCase& c, std::ostream* out) { *out << c.name; }

class HttpsTransportIdentity : public testing::TestWithParam<IdentityCase> {};

TEST_P(HttpsTransportIdentity, IsPresentedToAServerThatRequiresOne) {
  const IdentityCase& c = GetParam();
  RepoHttpServer server(kAnyReply, serverTls("server.pem", "server.key", "ca.pem"));
  ASSERT_TRUE(server.ok()) << server.error();
  Collector listener;
  // The texts made by testCert are temporaries that last until this declaration's initialisation
  // ends, so their pointers are good for the constructor call only.
  HttpsRequestManager manager("127.0.0.1", server.portText().c_str(), "", c.format, testCert("ca.pem").c_str(),
                              c.password, testCert(c.identityFile).c_str(), "", c.keyFile[0] ? testCert(c.keyFile).c_str() : "",
                              &listener);
  EXPECT_EQ("result", outcome(manager, listener));
  // A URL-form manager made afterwards presents it too.
  HttpsRequestManager url(("https://127.0.0.1:" + server.portText() + "/administrator/repo").c_str(), &listener);
  EXPECT_EQ("result", outcome(url, listener, 2));
}

// The formats appear in both letter cases, which must be accepted alike. The last argument makes
// the case name part of the test name, as in ".../Pkcs12", so names must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Formats, HttpsTransportIdentity,
    testing::Values(IdentityCase{"PemWithEncryptedKey", "PEM", "client.pem", "client-enc.key", "key-secret"},
                    IdentityCase{"PemWithPlainKey", "pem", "client.pem", "client.key", ""},
                    IdentityCase{"Der", "DER", "client.der", "client-key.der", "key-secret"},
                    IdentityCase{"Pkcs12", "p12", "client.p12", "", "key-secret"}),
    [](const testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.name); });

TEST(HttpsTransport, FilesThatCannotBeLoadedFailTheConstructionAndChangeNoCount) {
  Collector listener;
  const std::string missing = testCert("missing.pem");
  const std::string notACert = testCert("server.key");
  struct Case {
    const char* format;
    std::string trusted;
    std::string identity;
    std::string keyFile;
    const char* password;
    std::string message;  // the start of the text raised
  };
  // Each case sets either a trusted file or an identity, so the failure can come from one load
  // only. OpenSSL's own words after "error:" are left out of the expected text.
  const Case cases[] = {
      {"", missing, "", "", "", "Unable to load trusted certs from " + missing},
      {"", notACert, "", "", "", "Unable to load trusted certs from " + notACert},
      {"PEM", "", testCert("client.pem"), testCert("client-enc.key"), "wrong-secret",
       "Unable to load identity from " + testCert("client.pem") + " reason: error:"},
      {"PEM", "", missing, "", "", "Unable to load identity from " + missing + " reason: error:"},
      {"P12", "", testCert("client.p12"), "", "wrong-secret",
       "Unable to load identity from " + testCert("client.p12") + " reason: error:"},
      {"PEM", "", testCert("client.pem"), testCert("server.key"), "",
       "Unable to load identity from " + testCert("client.pem") + " reason: error:"},
      {"JKS", "", testCert("client.pem"), "", "",
       "Unable to load identity from " + testCert("client.pem") + " reason: unknown identity format JKS"},
  };
  // Earlier tests in the process may have raised these counts, so they are compared with their
  // values now and not with zero.
  const int profiles = HttpRequestManager::getProfileCount();
  const int https = HttpsRequestManager::getHttpsInitCount();
  for (const Case& c : cases) {
    // A failed file is not recorded: a second attempt fails the same way.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        // Port 1 is never contacted, because the constructor has to throw while loading the files.
        HttpsRequestManager manager("127.0.0.1", "1", "", c.format, c.trusted.c_str(), c.password, c.identity.c_str(),
                                    "", c.keyFile.c_str(), &listener);
        ADD_FAILURE() << "no failure for " << c.message;
      } catch (const OperationFailedException& e) {
        const std::string text = e.getMessage().c_str();
        EXPECT_EQ(0u, text.find(c.message)) << text;
        // The message may name the file and the reason but must not give away the password that
        // was tried.
        EXPECT_EQ(std::string::npos, text.find("wrong-secret")) << text;
      }
      EXPECT_EQ(profiles, HttpRequestManager::getProfileCount());
      EXPECT_EQ(https, HttpsRequestManager::getHttpsInitCount());
    }
  }
}
