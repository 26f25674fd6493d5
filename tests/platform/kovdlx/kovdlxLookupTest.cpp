// Directory lookup: a file of factories and destinations.
#include "kovdlxBrokerSupport.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Callers pass different names, so their files do not collide in the shared temporary folder, and
// they remove the file themselves.
std::string writeDirectory(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "kovdlx-lookup-" + name;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a lookup context opens it.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(KovdlxLookup, HandsOutNewFactoriesAndDestinationsAndNotFoundForTheRest) {
  // A line holds a name, a kind and what the kind needs: a URL and a queue or topic word for a
  // factory, an optional physical name for a destination. Without a physical name the part after
  // the prefix is used, so "$topics:prices topic" stands for the topic "prices".
  const std::string path = writeDirectory("good", R"(# a directory
QueueFactory   factory mem://KovdlxLookup.Good queue
TopicFactory   factory mem://KovdlxLookup.Good topic

$queues:orders queue   orders.physical
$topics:prices topic
)");
  __kovdlxLookupContext* context = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxLookupContext_Create(&context, ("file://" + path).c_str(), "user", "pw"));

  // Lookup returns an untyped pointer for factories and destinations alike, so the caller has to
  // know from the name which type to cast to.
  void* object = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxLookupContext_Lookup(context, "QueueFactory", &object));
  auto* factory = static_cast<__kovdlxConnectionFactory*>(object);
  __kovdlxConnection* c = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxConnectionFactory_CreateConnection(factory, &c, nullptr, nullptr));
  EXPECT_EQ(KOVDLX_OK, kovdlxConnection_Close(c));
  // The factory is destroyed here while the context is still open: what a lookup hands out is the
  // caller's to destroy.
  EXPECT_EQ(KOVDLX_OK, kovdlxConnectionFactory_Destroy(factory));

  const std::vector<std::pair<const char*, std::pair<kovdlxDestinationType, const char*>>> destinations = {
      {"$queues:orders", {KOVDLX_QUEUE, "orders.physical"}}, {"$topics:prices", {KOVDLX_TOPIC, "prices"}}};
  for (const auto& d : destinations) {
    ASSERT_EQ(KOVDLX_OK, kovdlxLookupContext_Lookup(context, d.first, &object)) << d.first;
    auto* destination = static_cast<__kovdlxDestination*>(object);
    kovdlxDestinationType type{};
    char name[64];
    EXPECT_EQ(KOVDLX_OK, kovdlxDestination_GetType(destination, &type));
    EXPECT_EQ(d.second.first, type);
    EXPECT_EQ(KOVDLX_OK, kovdlxDestination_GetName(destination, name, sizeof name));
    EXPECT_STREQ(d.second.second, name);
    EXPECT_EQ(KOVDLX_OK, kovdlxDestination_Destroy(destination)) << "each lookup hands out a new object";
  }
  // Names match only in full, prefix included: "orders" lacks its prefix, and "$queues:prices"
  // asks for a topic's name among the queues.
  for (const char* unknown : {"orders", "$queues:prices", "$topics:orders", "NoFactory", ""}) {
    // Starts as a non-null address, so the null checked below must have been written by the failed
    // lookup.
    object = &object;
    EXPECT_EQ(KOVDLX_NOT_FOUND, kovdlxLookupContext_Lookup(context, unknown, &object)) << unknown;
    EXPECT_EQ(nullptr, object);
  }
  EXPECT_EQ(KOVDLX_OK, kovdlxLookupContext_Destroy(context));
  std::remove(path.c_str());
}

TEST(KovdlxLookup, AFileThatIsNoDirectoryIsRefusedNamingTheFault) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Factory factory\n", "line 1"},
      {"\n\nFactory\n", "line 3: \"Factory\" has no kind"},
      {"Factory factory mem://a fast\n", "neither \"queue\" nor \"topic\""},
      {"$queues:a topic\n", "\"$topics:\""},
      {"orders queue\n", "\"$queues:\""},
      {"$queues: queue\n", "\"$queues:\""},
      {"$queues:a queue x y\n", "at most one"},
      {"$F factory mem://a\n", "may not start"},
      {"x widget\n", "unknown kind \"widget\""},
      {"F factory mem://a\nF factory mem://b\n", "line 2: \"F\" is named twice"},
  };
  int n = 0;
  for (const auto& k : cases) {
    const std::string path = writeDirectory("bad" + std::to_string(n++), k.first);
    // The variable's own address serves as a non-null start value, to show that a failed create
    // resets the pointer.
    __kovdlxLookupContext* context = reinterpret_cast<__kovdlxLookupContext*>(&context);
    EXPECT_EQ(KOVDLX_INVALID_DIRECTORY, kovdlxLookupContext_Create(&context, path.c_str(), nullptr, nullptr)) << k.first;
    EXPECT_EQ(nullptr, context);
    // The text for this status changes with the failure, naming the file and the fault, so it is
    // copied before the next create can replace it.
    const std::string text = kovdlxStatus_GetText(KOVDLX_INVALID_DIRECTORY);
    EXPECT_NE(std::string::npos, text.find(k.second)) << k.first << " gave: " << text;
    EXPECT_NE(std::string::npos, text.find(path)) << text;
    std::remove(path.c_str());
  }
  __kovdlxLookupContext* context = nullptr;
  EXPECT_EQ(KOVDLX_INVALID_DIRECTORY, kovdlxLookupContext_Create(&context, "/no/such/directory/file", nullptr, nullptr));
  EXPECT_NE(std::string::npos, std::string(kovdlxStatus_GetText(KOVDLX_INVALID_DIRECTORY)).find("/no/such/directory/file"));
  // An empty location and a folder give the same status as a malformed file, so callers have one
  // code to handle.
  EXPECT_EQ(KOVDLX_INVALID_DIRECTORY, kovdlxLookupContext_Create(&context, "", nullptr, nullptr));
  EXPECT_EQ(KOVDLX_INVALID_DIRECTORY, kovdlxLookupContext_Create(&context, ::testing::TempDir().c_str(), nullptr, nullptr))
      << "a folder";
}

// Follows one SSL parameter set through its holders, first the context and then a connection. The
// caller never frees the set itself; the last holder to go takes it along.
TEST(KovdlxLookup, TheSslFormHoldsItsSetAndAFailedOneLetsItGo) {
  const std::string path = writeDirectory("ssl", "F factory mem://KovdlxLookup.Ssl\n");
  __kovdlxSSLParams* ssl = kovdlxSSLParams_Create();
  ASSERT_NE(nullptr, ssl);
  ASSERT_EQ(KOVDLX_OK, kovdlxSSLParams_SetIdentityFile(ssl, "id.pem", 0));
  __kovdlxLookupContext* context = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxLookupContext_CreateSSL(&context, path.c_str(), nullptr, nullptr, ssl, "key-pw"));
  void* object = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxLookupContext_Lookup(context, "F", &object));
  auto* factory = static_cast<__kovdlxConnectionFactory*>(object);
  __kovdlxConnection* c = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxConnectionFactory_CreateConnectionSSL(factory, &c, nullptr, nullptr, ssl, "key-pw"));
  // Both hold the set: it outlives the context and goes with the connection (a leak
  // or a use after free would show under AddressSanitizer).
  EXPECT_EQ(KOVDLX_OK, kovdlxLookupContext_Destroy(context));
  // Succeeds because the connection still holds the set after the context is gone.
  EXPECT_EQ(KOVDLX_OK, kovdlxSSLParams_SetCiphers(ssl, "HIGH"));
  EXPECT_EQ(KOVDLX_OK, kovdlxConnection_Close(c));
  // The factory still exists at this point, so making a connection from it did not turn it into a
  // holder of the set.
  EXPECT_EQ(KOVDLX_INVALID_HANDLE, kovdlxSSLParams_SetCiphers(ssl, "HIGH")) << "freed with its last holder";

  // A set given to a connection that cannot be made is freed at once.
  __kovdlxSSLParams* lost = kovdlxSSLParams_Create();
  ASSERT_EQ(KOVDLX_OK, kovdlxConnectionFactory_SetType(factory, KOVDLX_TOPIC_CONNECTION_FACTORY));
  __kovdlxConnectionFactory* unset = kovdlxConnectionFactory_Create();
  // Without a URL it stands for the default server, which no test runs.
  EXPECT_EQ(KOVDLX_CONNECT_FAILED, kovdlxConnectionFactory_CreateConnectionSSL(unset, &c, nullptr, nullptr, lost, nullptr));
  // Passing a set hands it over even when the call fails, so the caller must not use it again or
  // try to free it.
  EXPECT_EQ(KOVDLX_INVALID_HANDLE, kovdlxSSLParams_SetCiphers(lost, "HIGH"));
  EXPECT_EQ(KOVDLX_OK, kovdlxConnectionFactory_Destroy(unset));
  EXPECT_EQ(KOVDLX_OK, kovdlxConnectionFactory_Destroy(factory));
  std::remove(path.c_str());
}

}  // namespace
