// Plain node records for the cache tests.
#ifndef TESTS_REPO_CACHEFIXTURES_H
#define TESTS_REPO_CACHEFIXTURES_H

#include "repo/Data.h"
#include "repo/KovRepoData.h"
#include "repo/Node.h"

#include <string>

inline Node* rec(int id, const char* name, int parent, const char* locker = "", int modified = 1) {
  return new Node(id, name, parent, locker, modified);
}

// An object whose data holds integer references to the given ids under "r0", "r1", ...
inline Node* refObj(int id, const char* name, int parent, std::initializer_list<int> refs) {
  Node* n = rec(id, name, parent);
  n->data = new Data();
  int i = 0;
  for (int r : refs) n->data->append(("r" + std::to_string(i++)).c_str(), KovRepoInteger(r));
  return n;
}

#endif
