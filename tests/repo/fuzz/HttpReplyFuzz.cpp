// Fuzz target for the reply parser of repository servers over HTTP. Any reply either
// parses, and then every result can be taken and freed, or fails as a repository
// exception; nothing else may escape, crash or leak.

#include "kovsec/kovSecStatement.h"
#include "repo/CommitInfo.h"
#include "repo/HttpReplyParser.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoServerInfo.h"
#include "repo/MGlobalName.h"
#include "repo/Node.h"
#include "repo/RepoException.h"
#include "repo/SkeletonInfo.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace {

void freeNodes(MList<Node*>& nodes) {
  for (Node* node : nodes) delete node;
}

// Takes every result the way a caller would, and frees it.
void takeAll(HttpReplyParser& parser) {
  std::unique_ptr<KovRepoCommitData> record(parser.getCommitData());
  if (record != nullptr) {
    freeNodes(record->getAdded());
    freeNodes(record->getModified());
    freeNodes(record->getSecureAdded());
    freeNodes(record->getSecureModified());
  }
  kovSecBaseObject::release(parser.getAuthArg());
  std::unique_ptr<MList<Node*>> nodes(parser.getNodeArrayList());
  freeNodes(*nodes);
  delete parser.getIntArray();
  delete parser.getSkeletonInfo();
  delete parser.getCommitInfo();
  delete parser.getGlobalVar();
  delete parser.getClientId();
  std::unique_ptr<MList<KovRepoServerInfo*>> servers(parser.getServerInfo());
  for (KovRepoServerInfo* info : *servers) delete info;
  std::unique_ptr<MList<KovRepoInstanceInfo*>> instances(parser.getInstanceInfo());
  for (KovRepoInstanceInfo* info : *instances) delete info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  // The reply arrives as a text: it ends at its first zero byte.
  input.resize(input.find('\0') == std::string::npos ? input.size() : input.find('\0'));
  const bool takeResults = size % 2 == 0;  // also leave some to the parser
  HttpReplyParser parser;
  try {
    parser.parseReply(input.c_str());
  } catch (const RepoException&) {
    return 0;
  }
  if (takeResults) takeAll(parser);
  return 0;
}
