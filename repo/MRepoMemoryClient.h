// The repository client of a local instance: the cached client over a back-end that
// lives in this process (a file-backed instance, or the in-memory server while it fills
// a new instance). Such a back-end hands out its own live records rather than fresh
// copies, so this client never takes over, changes or deletes one: it wraps each in a
// handle of its own that copies what it needs (object data included). It also runs the
// cached client in its local mode: global variables may be changed through it, a
// read-write client takes the instance lock, and node updates do not chase references.
#ifndef REPO_MREPOMEMORYCLIENT_H
#define REPO_MREPOMEMORYCLIENT_H

#include "repo/MRepoCachedClient.h"

class MRepoMemoryClient : public MRepoCachedClient {
 public:
  // Owns the back-end from here on (see detachServer).
  explicit MRepoMemoryClient(Server* server);
  ~MRepoMemoryClient() override;

  // The skeleton's records as handles without data; its variables and commit number.
  // The back-end's records are only read.
  void fillSkeleton() override;
  // Every record of the list replaced by a new handle over it; the records stay the
  // back-end's, alive and unchanged.
  MList<Node*>& wrapNodes(MList<Node*>& records) override;
  // A new handle over the record, or null for null; the record stays the back-end's.
  Node* wrapNode(Node* record) override;
  // A handle already cached takes the back-end's record in place, without a handle made
  // over it on the way; the others are wrapped and merged as ever.
  void mergeFetched(MList<Node*>& records, unsigned char withData) override;

  // Lets go of the back-end without calling it, for a creator that keeps it and has
  // already dropped this client's id and listener registration there; the back-end.
  Server* detachServer();

  // The transport text of a client of a local instance file.
  static const char* const TRANSPORT_LOCAL_FILE;

 private:
  Node* handleOver(const Node& record);
};

#endif
