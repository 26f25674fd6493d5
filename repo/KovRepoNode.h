// The public interface of repository nodes that applications hold.
#ifndef REPO_KOVREPONODE_H
#define REPO_KOVREPONODE_H

class KovRepoNode {
 public:
  virtual ~KovRepoNode() {}
};

#endif
