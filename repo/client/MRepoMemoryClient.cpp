#include "repo/MRepoMemoryClient.h"

#include "KovUtil/MHeap.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/SkeletonInfo.h"

#include <memory>

namespace {

// The client's work lock for a scope.
class Hold {
 public:
  explicit Hold(MRepoCachedClient& client) : client(client) { client.lock(); }
  ~Hold() { client.unlock(); }

 private:
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  MRepoCachedClient& client;
};

}  // namespace

const char* const MRepoMemoryClient::TRANSPORT_LOCAL_FILE = "_transport_type_localFile";

MRepoMemoryClient::MRepoMemoryClient(Server* backEnd) : MRepoCachedClient(backEnd) {
  wrapWithData = 1;
  localInstance = 1;
}

MRepoMemoryClient::~MRepoMemoryClient() {}

Server* MRepoMemoryClient::detachServer() {
  Hold hold(*this);
  Server* backEnd = server;
  server = nullptr;
  hasClientId = 0;
  return backEnd;
}

Node* MRepoMemoryClient::handleOver(const Node& record) {
  if (record.isDirectory()) return MHeapNew<MRepoDir>(*this, record);
  return MHeapNew<MRepoObj>(*this, record, wrapWithData);
}

MList<Node*>& MRepoMemoryClient::wrapNodes(MList<Node*>& records) {
  for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it) {
    if (*it != nullptr) *it = handleOver(**it);
  }
  return records;
}

Node* MRepoMemoryClient::wrapNode(Node* record) { return record != nullptr ? handleOver(*record) : nullptr; }

void MRepoMemoryClient::fillSkeleton() {
  Hold hold(*this);
  std::unique_ptr<SkeletonInfo> skeleton(fetchSkeleton());
  if (!skeleton) return;
  if (skeleton->getNodes() != nullptr) {
    // Plain copies without data, which the cached client's own wrapping turns into
    // handles (freeing the copies); the skeleton's records are the back-end's.
    MList<Node*> copies;
    try {
      for (MList<Node*>::iterator it = skeleton->getNodes()->begin(); it != skeleton->getNodes()->end(); ++it) {
        const Node& r = **it;
        copies.append(MHeapNew<Node>(r.id, MBasicString(r.getNodeNameStr()), r.parentId, r.getLocker(),
                                     r.lastModified));
      }
      MRepoCachedClient::wrapNodes(copies);
      cache.merge(copies, 0);
    } catch (...) {
      deleteUncached(copies);
      throw;
    }
    deleteUncached(copies);
  }
  cache.setGlobalVarVals(skeleton->getGlobalVars());
  commitNumber = skeleton->getCommitNumber();
  applyQueued(commitNumber, true);
}
