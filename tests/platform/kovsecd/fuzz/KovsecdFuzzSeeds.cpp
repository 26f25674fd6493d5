// Writes the seed corpus of the security service's fuzz target (corpus/service): a data
// file, a request of each kind as the library sends it, and a statement the service
// issued. Run it with the corpus folder as its argument.
#include "SecurityData.h"
#include "SecurityService.h"

#include "KovUtil/MQvMsgOwner.h"
#include "kovqv.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Set by main before the first save, which builds each path from it.
std::string folder;
// Once set it stays set: the remaining seeds are still written, and main returns 1 at the end.
bool failed = false;

// Puts the reader's number before the payload as one byte. The fuzz target takes that byte modulo
// 3, so 0 leads to the data file reader, 1 to the requests and 2 to the statements.
void save(const std::string& name, unsigned char reader, const void* bytes, size_t size) {
  const std::string path = folder + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  // The tests run in order, so nothing is written through a null file, and an empty payload, whose
  // pointer may be null, is not handed to fwrite.
  if (file == nullptr || std::fwrite(&reader, 1, 1, file) != 1 ||
      (size != 0 && std::fwrite(bytes, 1, size, file) != size)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    failed = true;
  }
  if (file != nullptr) std::fclose(file);
}

// Both values start out empty, so a message that yields no bytes would leave a seed of the reader
// byte alone.
void saveRequest(const std::string& name, const MQvMsgOwner& request) {
  const void* bytes = nullptr;
  uint32_t size = 0;
  kovqvMsg_GetAsBytes(request.get(), &bytes, &size);
  save(name, 1, bytes, size);
}

// Builds the fields the requests have in common; the caller adds those of its kind. The types used
// below are 0 for authentication, 1 for authorization, 3 for management and 4 for a session.
MQvMsgOwner request(int32_t type, const char* password) {
  MQvMsgOwner message;
  createQvMsg(message);
  kovqvMsg_AddI32Ex(message.get(), "type", type, 0);
  kovqvMsg_AddU32Ex(message.get(), "flags", 0, 0);
  kovqvMsg_AddStringEx(message.get(), "name", "alice", 0);
  kovqvMsg_AddStringEx(message.get(), "password", password, 0);
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kovsecd_fuzz_seeds CORPUS_FOLDER\n");
    return 2;
  }
  folder = argv[1];
  // The same four bytes as the 0a1b2c3d in the user line; if they differed, the password would not
  // match its hash.
  const std::vector<unsigned char> salt = {0x0a, 0x1b, 0x2c, 0x3d};
  const std::string data = "user alice 0a1b2c3d " + hashPassword(salt, "wonderland") +
                           "\ngroup editors alice\nacl /repo read principal:alice group:editors\n"
                           "userdir ldap\ninstance repoA files\nsession S1 JSESSIONID=abc123 user=alice\n"
                           "setACLFromParentNOOP 1\n";
  save("data-file", 0, data.data(), data.size());

  saveRequest("request-authentication", request(0, "wonderland"));
  MQvMsgOwner authorization = request(1, "wonderland");
  // The count has to agree with the numbered fields that follow, object0 and object1. The first
  // lies under the /repo of the fuzz target's access-control list, the second outside it.
  kovqvMsg_AddU32Ex(authorization.get(), "numberOfResources", 2, 0);
  kovqvMsg_AddStringEx(authorization.get(), "object0", "/repo/a", 0);
  kovqvMsg_AddStringEx(authorization.get(), "object1", "/other", 0);
  kovqvMsg_AddStringEx(authorization.get(), "operation", "read", 0);
  kovqvMsg_AddStringEx(authorization.get(), "hierarchyDelimiters", "/", 0);
  saveRequest("request-authorization", authorization);
  MQvMsgOwner session = request(4, "wonderland");
  // Each text serves as both field name and value, and each is added twice, so the message holds
  // repeated fields. The pair is the variable and value of session S1 in the fuzz target's data.
  for (const char* text : {"JSESSIONID", "JSESSIONID", "abc123", "abc123"}) {
    kovqvMsg_AddStringEx(session.get(), text, text, 0);
  }
  saveRequest("request-session", session);
  MQvMsgOwner acl = request(3, "wonderland");
  kovqvMsg_AddStringEx(acl.get(), "reqOp", "setACL", 0);
  kovqvMsg_AddStringEx(acl.get(), "object", "/repo/b", 0);
  kovqvMsg_AddStringEx(acl.get(), "operation", "write", 0);
  // The list is a message of its own, nested in the request as its "ACL" field.
  MQvMsgOwner list;
  createQvMsg(list);
  kovqvMsg_AddStringEx(list.get(), "Principal", "alice", 0);
  kovqvMsg_AddStringEx(list.get(), "Group", "editors", 0);
  kovqvMsg_AddMsgEx(acl.get(), "ACL", list.get(), 0);
  saveRequest("request-management-setacl", acl);
  MQvMsgOwner rename = request(3, "wonderland");
  kovqvMsg_AddStringEx(rename.get(), "reqOp", "renameResource", 0);
  kovqvMsg_AddStringEx(rename.get(), "hierarchyDelimiters", "/", 0);
  kovqvMsg_AddStringEx(rename.get(), "object", "/repo", 0);
  kovqvMsg_AddStringEx(rename.get(), "newObject", "/store", 0);
  kovqvMsg_AddI32Ex(rename.get(), "recurse", 1, 0);
  saveRequest("request-management-rename", rename);

  // The service has no users at all: issueStatement is given the name directly and needs no entry
  // for alice here.
  SecurityData none;
  const SecurityService service(none, 60);
  const std::vector<unsigned char> statement = service.issueStatement("alice", 900);
  save("statement", 2, statement.data(), statement.size());
  MQvMsgOwner carrying = request(1, "");
  // request() always adds a password, so it is taken out again to leave the statement as the only
  // proof of who asks.
  kovqvMsg_RemoveFieldEx(carrying.get(), "password", 0);
  kovqvMsg_AddOpaqueEx(carrying.get(), "statement", statement.data(), static_cast<uint32_t>(statement.size()), 0);
  kovqvMsg_AddU32Ex(carrying.get(), "numberOfResources", 1, 0);
  kovqvMsg_AddStringEx(carrying.get(), "object0", "/repo", 0);
  kovqvMsg_AddStringEx(carrying.get(), "operation", "read", 0);
  saveRequest("request-with-statement", carrying);
  return failed ? 1 : 0;
}
