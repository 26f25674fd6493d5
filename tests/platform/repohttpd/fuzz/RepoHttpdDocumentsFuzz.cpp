// The repository server's reader of request documents (from the network), answering
// from a new local instance: whatever the bytes, the server answers with a reply
// document or leaves the request unanswered as told; nothing else escapes, crashes or
// leaks. Successive inputs work on the same instance, as a client's requests would.
#include "RepoService.h"

#include "KovUtil/MException.h"
#include "repo/FileRepoServer.h"
#include "repo/HttpReplyParser.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/RepoException.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Served to anyone (the operations themselves) or to signed-in clients only (who sends
// what): every input goes to both.
struct Instance {
  explicit Instance(bool anonymous) {
    char pattern[] = "/tmp/repohttpd-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    folder = pattern;
    KovRepoInstanceInfo info;
    info.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, "fuzz");
    FileRepoServer::createNewInstance(folder.c_str(), Server::BIN, info);
    FileRepoServer* server = new FileRepoServer(folder.c_str(), "fuzz", static_cast<unsigned char>(0));
    server->setInstanceOwner("fuzz");
    service.reset(new RepoService(server, SecurityData(), "5.1.0", 3600));
    service->setAllowAnonymous(anonymous);
  }
  ~Instance() {
    service.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string folder;
  std::unique_ptr<RepoService> service;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Instance anyone(true), signedIn(false);
  const std::string request(reinterpret_cast<const char*>(data), size);
  for (Instance* instance : {&anyone, &signedIn}) {
    std::string reply;
    if (!instance->service->answer(request, reply)) continue;
    if (reply.rfind("<?xml", 0) != 0) std::abort();
    HttpReplyParser parser;
    try {
      parser.parseReply(reply.c_str());
    } catch (const RepoException&) {
      // Texts XML 1.0 cannot carry (control characters) come back as references it refuses.
    }
  }
  return 0;
}
