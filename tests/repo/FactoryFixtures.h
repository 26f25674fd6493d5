// Helpers of the factory's tests over local instance files.
#ifndef TESTS_REPO_FACTORYFIXTURES_H
#define TESTS_REPO_FACTORYFIXTURES_H

#include "repo/FileRepoServer.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/RemoteBusAccess.h"
#include "repo/RemoteHttpAccess.h"

#include <string>
#include <unistd.h>

// An empty instance file <folder>/<name>.dat.
inline void makeInstance(const std::string& folder, const char* name) {
  FileRepoServer created(folder.c_str(), name, Server::BIN);
  KovRepoInstanceInfo info;
  created.initInstanceInfo(info);
  created.write();
}

// For its lifetime the library has no client of remote servers, on the bus or over
// HTTP(S), as a library built without them.
class WithoutBusClients {
 public:
  WithoutBusClients() {
    RemoteRepoAccess::install(RemoteRepoAccess::BUS, nullptr);
    RemoteRepoAccess::install(RemoteRepoAccess::HTTP, nullptr);
  }
  ~WithoutBusClients() {
    RemoteRepoAccess::install(RemoteRepoAccess::BUS, &RemoteBusAccess::library());
    RemoteRepoAccess::install(RemoteRepoAccess::HTTP, &RemoteHttpAccess::library());
  }
  WithoutBusClients(const WithoutBusClients&) = delete;
  WithoutBusClients& operator=(const WithoutBusClients&) = delete;
};

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

#endif
