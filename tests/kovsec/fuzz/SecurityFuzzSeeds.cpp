// Writes the seed corpus of the security fuzz target (corpus/security): statements of
// each layout with the default checksum constants, the service's replies as it sends
// them, and a status list. Run it with the corpus folder as its argument.

#include "kovsec/StatementTestUtil.h"

#include <cstdio>
#include <initializer_list>
#include <string>

namespace {

// Set once by main before the first save, which builds its paths from it.
std::string folder;
// Stays true after one failed save, while the remaining seeds are still written; main turns it
// into the exit code.
bool failed = false;

void save(const std::string& name, const Bytes& bytes) {
  const std::string path = folder + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  // The null test comes first, so fwrite is not called without a file. A short write, as on a full
  // disk, counts as a failure too.
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    failed = true;
  }
  if (file != nullptr) std::fclose(file);
}

void addBytes(kovqvMsg* message, const char* name, const Bytes& bytes) {
  kovqvMsg_AddOpaqueEx(message, name, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
}

// A list message of string fields, given as name and value pairs.
void addStrings(kovqvMsg* message, const char* name, std::initializer_list<const char*> pairs) {
  Msg list = newMsg();
  // Takes two entries per step, so the list must have an even length; an odd one would read past
  // its end.
  for (auto at = pairs.begin(); at != pairs.end(); at += 2) kovqvMsg_AddStringEx(list.get(), at[0], at[1], 0);
  kovqvMsg_AddMsgEx(message, name, list.get(), 0);
}

// Builds the header that the decoders check before the body. A null op leaves out reqOp, as in the
// principal reply.
Msg reply(int32_t code, int32_t type, const char* op) {
  Msg message = newMsg();
  kovqvMsg_AddI32Ex(message.get(), "resultcode", code, 0);
  kovqvMsg_AddI32Ex(message.get(), "type", type, 0);
  if (op != nullptr) kovqvMsg_AddStringEx(message.get(), "reqOp", op, 0);
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    // Exit code 2 means wrong usage, 1 that at least one seed could not be written.
    return 2;
  }
  folder = argv[1];

  const Bytes message = statementMessage(true);
  // Kept in a variable because the same bytes serve twice: as a seed of their own and as the
  // statement inside the principal reply.
  const Bytes signedMessage = binaryForm("TS1.0", 0, 0x11, timeField(1), timeField(2), message);
  save("statement-ts10-authentication", signedMessage);
  save("statement-ts10-authorization", binaryForm("TS1.0", 1, 0x11, timeField(1), timeField(2), message));
  save("statement-items-authorization", binaryForm("TS WQE 4.0", 1, 0x11, timeField(3), timeField(4), statementItems()));
  save("statement-encrypted", binaryForm("TS1.0", 0, 0x12, timeField(5), timeField(6), Bytes(20, 'e'), Bytes(16, 0x5A)));
  // The explicit length of 8 covers five characters, two zero bytes and 0x11; without it the
  // string would end at the first zero.
  save("short", bytesOf(std::string("TS1.0\0\0\x11", 8)));

  Msg statuses = newMsg();
  // Status codes are unnamed U32 fields, told apart by their order alone.
  kovqvMsg_AddU32Ex(statuses.get(), "", 3, 0);
  kovqvMsg_AddU32Ex(statuses.get(), "", 5, 0);
  const Bytes statusImage = imageOf(statuses.get());
  save("status-list", statusImage);

  Msg principal = reply(2, 0, nullptr);
  kovqvMsg_AddStringEx(principal.get(), "errorstring", "none", 0);
  addBytes(principal.get(), "statement", signedMessage);
  Msg set = newMsg();
  kovqvMsg_AddStringEx(set.get(), "role", "admin", 0);
  Msg sets = newMsg();
  // Property sets nest in three layers: the string fields form a message, its image becomes an
  // opaque field named by an index, and those fields form the props message.
  addBytes(sets.get(), "0", imageOf(set.get()));
  kovqvMsg_AddMsgEx(principal.get(), "props", sets.get(), 0);
  addBytes(principal.get(), "statuscodes", statusImage);
  save("reply-principal", imageOf(principal.get()));

  Msg acl = reply(0, 3, "getACL");
  addStrings(acl.get(), "ACL", {"Principal", "p1", "Group", "g1"});
  save("reply-management-acl", imageOf(acl.get()));
  Msg init = reply(0, 3, "init");
  kovqvMsg_AddI32Ex(init.get(), "setACLFromParentNOOP", 1, 0);
  save("reply-management-init", imageOf(init.get()));
  Msg resources = reply(0, 3, "getAllResources");
  // A resource entry has an empty field name, and the path is its value.
  addStrings(resources.get(), "ResourceStrings", {"", "/a"});
  save("reply-management-resources", imageOf(resources.get()));
  return failed ? 1 : 0;
}
