// The security service's readers of outside input: its data file, the requests that
// any program on the bus may send to its inbox, and the statements those carry. The
// first byte chooses the reader; whatever the rest, each ends with an answer.
#include "SecurityData.h"
#include "SecurityService.h"

#include "kovqv.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// alice (password "wonderland") and an access-control list, for requests to reach the
// deeper answers.
SecurityService& service() {
  static SecurityService* made = [] {
    SecurityData data;
    std::string error;
    const std::vector<unsigned char> salt = {0x0a, 0x1b, 0x2c, 0x3d};
    data.parse("user alice 0a1b2c3d " + hashPassword(salt, "wonderland") +
                   "\ngroup editors alice\nacl /repo read principal:alice group:editors\nuserdir ldap\n"
                   "instance repoA files\nsession S1 JSESSIONID=abc123\n",
               error);
    return new SecurityService(data, 60);
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  switch (data[0] % 3) {
    case 0: {
      SecurityData parsed;
      std::string error;
      const bool ok = parsed.parse(std::string(reinterpret_cast<const char*>(body), length), error);
      if (ok == !error.empty()) std::abort();
      if (ok) {
        parsed.allowed("alice", "/repo/a", "read", "/");
        parsed.renameResource("/repo", "/x", true, "/");
        parsed.deleteResource("/x", true, "/");
      }
      break;
    }
    case 1: {
      kovqvMsg* request = nullptr;
      if (kovqvMsg_CreateFromBytes(&request, body, static_cast<uint32_t>(length)) != KOVQV_OK) break;
      MQvMsgOwner owned = MQvMsgOwner::adopt(request);
      int32_t type = 0;
      const MQvMsgOwner reply = service().answer(request);
      // A request with a "type" always gets a reply with a result code.
      if (kovqvMsg_GetI32Ex(request, "type", &type, 0) == KOVQV_OK) {
        int32_t code = 0;
        if (!reply || kovqvMsg_GetI32Ex(reply.get(), "resultcode", &code, 0) != KOVQV_OK) std::abort();
      }
      break;
    }
    default: {
      std::string name;
      SecurityService::checkStatement(body, static_cast<uint32_t>(length), 1000, name);
      break;
    }
  }
  return 0;
}
