// What a read of an instance found, binary or XML, kept apart from the server until all
// of it has been read and checked, so that a failed read changes nothing.
#ifndef REPO_STREAMREPOSERVERLOADED_H
#define REPO_STREAMREPOSERVERLOADED_H

#include "KovUtil/MList.h"
#include "repo/GlobalVar.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/Node.h"
#include "repo/Server.h"
#include "repo/StreamRepoServer.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

struct StreamRepoServer::Loaded {
  Loaded() : commitCount(0), version(1), form(Server::BIN), haveVars(false) {}
  ~Loaded() {
    for (Node* n : nodes) delete n;
  }
  // RepoException "Error in file: ..." unless the nodes form one tree under the root:
  // unique ids other than 0, no '/' in names, directories as parents, no cycles.
  void validate() const;

  int commitCount;
  int version;
  int form;
  std::unique_ptr<KovRepoInstanceInfo> info;
  bool haveVars;
  MList<GlobalVar> vars;
  std::set<std::string> encrypted;
  std::vector<Node*> nodes;  // owned until installed
};

#endif
