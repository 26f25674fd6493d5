/*
 * Loads a cached client from a back-end in the same process by laying handles over the back-end's
 * records. fillSkeleton brings in the whole tree without data, and mergeFetched takes in nodes
 * fetched later. Both make directory or object handles, pass them to the cache and then free those
 * the cache did not keep. The records stay the back-end's throughout, and the client's lock is
 * held during either load.
 */
#include "repo/MRepoMemoryClient.h"

#include "KovUtil/MHeap.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/SkeletonInfo.h"

#include <memory>
#include <vector>

namespace {

// The client's work lock for a scope.
class Hold {
 public:
  explicit Hold(MRepoCachedClient& client) : client(client) { client.lock(); }
  ~Hold() { client.unlock(); }

 private:
  // A copy would unlock the client a second time when it is destroyed.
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
  // With the server gone there is no id left to give back, so none is marked as held.
  hasClientId = 0;
  return backEnd;
}

Node* MRepoMemoryClient::handleOver(const Node& record) {
  if (record.isDirectory()) return MHeapNew<MRepoDir>(*this, record);
  return MHeapNew<MRepoObj>(*this, record, wrapWithData);
}

MList<Node*>& MRepoMemoryClient::wrapNodes(MList<Node*>& records) {
  for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it) {
    // The entry is overwritten and the record behind it is not freed, as it belongs to the
    // back-end.
    if (*it != nullptr) *it = handleOver(**it);
  }
  return records;
}

Node* MRepoMemoryClient::wrapNode(Node* record) { return record != nullptr ? handleOver(*record) : nullptr; }

void MRepoMemoryClient::mergeFetched(MList<Node*>& records, unsigned char withData) {
  Hold hold(*this);
  // The back-end's records leave the list, which then holds only what this client made.
  MList<Node*> rest;
  for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it) {
    Node* record = *it;
    *it = nullptr;
    if (record == nullptr) continue;
    // A handle the cache already has is updated in place and needs no new one. Data is dropped for
    // directories, and for objects when wrapWithData is 0.
    if (cache.refreshHandle(*record, record->isDirectory() || wrapWithData == 0 ? 1 : 0)) continue;
    rest.append(record);
  }
  if (rest.empty()) return;
  try {
    cache.merge(wrapNodes(rest), withData);
  } catch (...) {
    deleteUncached(rest);
    throw;
  }
  deleteUncached(rest);
}

void MRepoMemoryClient::fillSkeleton() {
  Hold hold(*this);
  std::unique_ptr<SkeletonInfo> skeleton(fetchSkeleton());
  if (!skeleton) return;
  if (skeleton->getNodes() != nullptr) {
    // Handles without data over the skeleton's records, which stay the back-end's.
    std::vector<Node*> handles;
    // With room for every handle up front, push_back cannot fail and lose one just made.
    handles.reserve(skeleton->getNodes()->size());
    try {
      KovRepoString::BatchGuard batch;
      for (MList<Node*>::iterator it = skeleton->getNodes()->begin(); it != skeleton->getNodes()->end(); ++it) {
        const Node& r = **it;
        if (r.isDirectory()) {
          handles.push_back(MHeapNew<MRepoDir>(*this, r));
        } else {
          handles.push_back(MHeapNew<MRepoObj>(*this, r, static_cast<unsigned char>(0)));
        }
      }
      batch.release();
      if (cache.size() <= 1) {
        // Nothing but the root yet: every handle is new to the cache, which takes them
        // as a merge would, without a list of them.
        cache.add(handles);
      } else {
        MList<Node*> copies;
        for (Node* h : handles) copies.append(h);
        cache.merge(copies, 0);
      }
    } catch (...) {
      for (Node* h : handles) {
        if (h->inCache == 0) delete h;
      }
      throw;
    }
    for (Node* h : handles) {
      // Where the cache already had a handle, merge copies into that one and leaves the new one
      // with inCache 0.
      if (h->inCache == 0) delete h;
    }
  }
  cache.setGlobalVarVals(skeleton->getGlobalVars());
  commitNumber = skeleton->getCommitNumber();
  applyQueued(commitNumber, true);
}
