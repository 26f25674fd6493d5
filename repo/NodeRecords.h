// A server's node list held by the remote client: the records a node cache did not take
// are deleted with the list, on every way out.
#ifndef REPO_NODERECORDS_H
#define REPO_NODERECORDS_H

#include "KovUtil/MList.h"
#include "repo/MRepoRemoteClient.h"

class NodeRecords {
 public:
  explicit NodeRecords(MList<Node*>* list = nullptr) : list(list) {}
  ~NodeRecords() { reset(nullptr); }
  void reset(MList<Node*>* other) {
    if (list != nullptr) {
      MRepoRemoteClient::deleteUncached(*list);
      delete list;
    }
    list = other;
  }
  // The list leaves the holder as it is.
  MList<Node*>* release() {
    MList<Node*>* given = list;
    list = nullptr;
    return given;
  }
  MList<Node*>* get() const { return list; }
  MList<Node*>* operator->() const { return list; }
  MList<Node*>& operator*() const { return *list; }
  bool empty() const { return list == nullptr || list->empty(); }
  // The entry at position, null past the end.
  Node* at(unsigned int position) const { return list != nullptr && position < list->size() ? (*list)[position] : nullptr; }

 private:
  NodeRecords(const NodeRecords&) = delete;
  NodeRecords& operator=(const NodeRecords&) = delete;
  MList<Node*>* list;
};

#endif
