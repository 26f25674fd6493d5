// Writes the seed corpus of the security fuzz target (corpus/security): statements of
// each layout with the default checksum constants, the service's replies as it sends
// them, and a status list. Run it with the corpus folder as its argument.

#include "kovsec/StatementTestUtil.h"

#include <cstdio>
#include <string>

namespace {

std::string folder;
bool failed = false;

void save(const std::string& name, const Bytes& bytes) {
  const std::string path = folder + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    failed = true;
  }
  if (file != nullptr) std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  folder = argv[1];
  Msg m = newMsg();
  kovqvMsg_AddU32Ex(m.get(), "timestamp", 500, 0);
  kovqvMsg_AddU32Ex(m.get(), "expires", 600, 0);
  kovqvMsg_AddStringEx(m.get(), "name", "alice", 0);
  Msg props = newMsg();
  kovqvMsg_AddStringEx(props.get(), "role", "admin", 0);
  kovqvMsg_AddMsgEx(m.get(), "props", props.get(), 0);
  kovqvMsg_AddOpaqueEx(m.get(), "extraInfo", "xyz", 3, 0);
  kovqvMsg_AddStringEx(m.get(), "object", "/repo/x", 0);
  kovqvMsg_AddStringEx(m.get(), "operation", "read", 0);
  const Bytes data = imageOf(m.get());
  const Bytes ts10 = binaryForm("TS1.0", 0, 0x11, timeField(1), timeField(2), data);
  save("statement-ts10-authentication", ts10);
  save("statement-ts10-authorization", binaryForm("TS1.0", 1, 0x11, timeField(1), timeField(2), data));
  Bytes body;
  appendItem(body, "bob");
  appendItem(body, "u1");
  appendItem(body, "u2");
  appendItem(body, "Properties");
  appendEntry(body, "k1");
  appendEntry(body, "v1");
  body.insert(body.end(), {7, 0, 0});
  appendItem(body, "extraInfo");
  appendEntry(body, "e1");
  body.insert(body.end(), {0, 0});
  appendItem(body, "resources");
  appendEntry(body, "write");
  appendEntry(body, "/repo/y");
  body.insert(body.end(), {7, 0, 0});
  save("statement-items-authorization", binaryForm("TS WQE 4.0", 1, 0x11, timeField(3), timeField(4), body));
  save("statement-encrypted", binaryForm("TS1.0", 0, 0x12, timeField(5), timeField(6), Bytes(20, 'e'), Bytes(16, 0x5A)));

  Msg reply = newMsg();
  kovqvMsg_AddI32Ex(reply.get(), "resultcode", 2, 0);
  kovqvMsg_AddI32Ex(reply.get(), "type", 0, 0);
  kovqvMsg_AddStringEx(reply.get(), "errorstring", "none", 0);
  kovqvMsg_AddOpaqueEx(reply.get(), "statement", ts10.data(), static_cast<uint32_t>(ts10.size()), 0);
  Msg sets = newMsg();
  const Bytes set = imageOf(props.get());
  kovqvMsg_AddOpaqueEx(sets.get(), "0", set.data(), static_cast<uint32_t>(set.size()), 0);
  kovqvMsg_AddMsgEx(reply.get(), "props", sets.get(), 0);
  Msg codes = newMsg();
  kovqvMsg_AddU32Ex(codes.get(), "", 3, 0);
  kovqvMsg_AddU32Ex(codes.get(), "", 5, 0);
  const Bytes codeImage = imageOf(codes.get());
  kovqvMsg_AddOpaqueEx(reply.get(), "statuscodes", codeImage.data(), static_cast<uint32_t>(codeImage.size()), 0);
  save("reply-principal", imageOf(reply.get()));
  save("status-list", codeImage);

  Msg acl = newMsg();
  kovqvMsg_AddI32Ex(acl.get(), "resultcode", 0, 0);
  kovqvMsg_AddI32Ex(acl.get(), "type", 3, 0);
  kovqvMsg_AddStringEx(acl.get(), "reqOp", "getACL", 0);
  Msg list = newMsg();
  kovqvMsg_AddStringEx(list.get(), "Principal", "p1", 0);
  kovqvMsg_AddStringEx(list.get(), "Group", "g1", 0);
  kovqvMsg_AddMsgEx(acl.get(), "ACL", list.get(), 0);
  save("reply-management-acl", imageOf(acl.get()));

  Msg init = newMsg();
  kovqvMsg_AddI32Ex(init.get(), "resultcode", 0, 0);
  kovqvMsg_AddI32Ex(init.get(), "type", 3, 0);
  kovqvMsg_AddStringEx(init.get(), "reqOp", "init", 0);
  kovqvMsg_AddI32Ex(init.get(), "setACLFromParentNOOP", 1, 0);
  save("reply-management-init", imageOf(init.get()));

  Msg users = newMsg();
  kovqvMsg_AddI32Ex(users.get(), "resultcode", 0, 0);
  kovqvMsg_AddI32Ex(users.get(), "type", 3, 0);
  kovqvMsg_AddStringEx(users.get(), "reqOp", "getAllResources", 0);
  Msg names = newMsg();
  kovqvMsg_AddStringEx(names.get(), "", "/a", 0);
  kovqvMsg_AddMsgEx(users.get(), "ResourceStrings", names.get(), 0);
  save("reply-management-resources", imageOf(users.get()));
  save("short", bytesOf(std::string("TS1.0\0\0\x11", 8)));
  return failed ? 1 : 0;
}
