// The back-end of a local repository instance: one instance kept in the file
// <directory>/<instance>.dat, read whole into memory and saved whole after every commit,
// with writers in different processes kept apart by the lock file <directory>/<instance>.lck.
//
// A save writes <file>.tmp (created anew, never through a symbolic link, with the
// instance file's permissions or 0600), flushes and syncs it, renames it over the
// instance file and syncs the directory: a crash leaves the last complete save in place.
// The lock file is written beside it under a unique name and linked to the lock name,
// so that it appears whole or not at all and only one process can create it.
//
// Taking a fresh lock, or taking over a lock of the same owner, rereads the instance when
// the file is no longer the one last read or saved here (device, inode, modification time
// to the nanosecond, size), so that a stale process never overwrites a newer save.
#ifndef REPO_FILEREPOSERVER_H
#define REPO_FILEREPOSERVER_H

#include "KovUtil/MList.h"
#include "repo/StreamRepoServer.h"

#include <sys/types.h>

class FileRepoServer : public StreamRepoServer {
 public:
  // Opens and reads an existing instance file (its description only with infoOnly).
  FileRepoServer(const MBasicString& directory, const MBasicString& instanceName, unsigned char infoOnly);
  // For an instance file just created in the given form (Server::BIN or Server::XML):
  // nothing is read.
  FileRepoServer(const MBasicString& directory, const MBasicString& instanceName, int form);
  // Gives the instance lock up.
  ~FileRepoServer() override;

  // OperationFailedException "cannot read instance <name>" when the file cannot be
  // opened; the read's own failure otherwise. Either way the instance stays as it was.
  void read(unsigned char infoOnly) override;
  void write() override;
  // Mode 1 fails when another holds the lock, 2 takes over a lock of the same owner, 3
  // removes a foreign (or unreadable) lock file first. Holding a lock already, the call
  // keeps it; under another owner than the held record's it rewrites the record.
  void lockInstance(int mode) override;
  // Removes the lock file only while it still holds this server's record.
  void unlockInstance() override;
  void validateInstanceLock() override;
  // Removes the instance file (the lock file goes with the lock).
  bool deleteInstance() override;
  // With "dirName" and "instanceName" filled in.
  void initInstanceInfo(const KovRepoInstanceInfo& info) override;
  // Without "dirName", "instanceName" and "fileType".
  KovRepoInstanceInfo* preSerialiseInstanceInfo(const KovRepoInstanceInfo& info) override;

  // Creates the instance file of the description's "instanceName" in directory
  // (exclusively, owner read and write only) in the given form and fills it as a new
  // instance. OperationFailedException "missing instance name", "invalid instance name
  // <name>", "instance <name> already exists" or "cannot create new instance <name>:
  // <system text>"; when filling it fails the file is removed and a RepoException
  // carries the failure's message.
  static void createNewInstance(const MBasicString& directory, int form, const KovRepoInstanceInfo& info);
  // A new instance file of the description's "instanceName" holding a copy of the loaded
  // source (description, id counters, nodes, variables); the new server, owned by the
  // caller. The same checks as createNewInstance ("missing destination instance name",
  // "error creating destination instance <name>: <system text>"); a failed copy or save
  // removes the new file.
  static FileRepoServer* copyInstance(const CachedRepoServer* source, const MBasicString& directory, int form,
                                      KovRepoInstanceInfo& info);
  using CachedRepoServer::copyInstance;
  using CachedRepoServer::createNewInstance;

  const MBasicString& getFileName() const { return m_file; }
  const MBasicString& getDirectory() const { return m_directory; }

  // directory + "/" + instance + ".dat", not normalised.
  static MBasicString makeDBFileName(const MBasicString& directory, const MBasicString& instanceName);
  // The file name without its extension (after the last '/'), then ".lck".
  static MBasicString makeLockFileName(const MBasicString& fileName);
  // The descriptions (or names) of the instances of a directory; files that are not
  // readable instances are left out. New lists of new descriptions, owned by the caller.
  static MList<KovRepoInstanceInfo*>* getAllInstanceInfos(const MBasicString& directory);
  static MList<MBasicString>* getAllInstanceNames(const MBasicString& directory);
  static void getAllInstances(const MBasicString& directory, MList<KovRepoInstanceInfo*>* infos,
                              MList<MBasicString>* names);

 private:
  // Which file was last read or saved here.
  struct FileStamp {
    bool present;
    dev_t device;
    ino_t inode;
    long long seconds;
    long nanoseconds;
    long long size;
    bool operator==(const FileStamp& o) const;
  };
  static FileStamp stampOf(int fd);
  static FileStamp stampOfPath(const MBasicString& path);
  // Rereads when the file changed since; a failed reread gives the lock up.
  void reloadIfChanged();
  // Creates the empty instance file of the description's "instanceName" exclusively,
  // owner read and write only; the name. OperationFailedException missingName without
  // a name, "invalid instance name <name>", "instance <name> already exists", or
  // cannotCreate + name + ": " + the system's text.
  static MBasicString createInstanceFile(const MBasicString& directory, const KovRepoInstanceInfo& info,
                                         const char* missingName, const char* cannotCreate);
  // Creates the lock file holding record; false when it exists already.
  static bool createLockFile(const MBasicString& lockFile, const InstanceLockInfo& record);

  MBasicString m_file;
  FileStamp m_lastRead;
  MBasicString m_directory;
  MBasicString m_name;
};

// The modification time of the file in whole seconds, 0 when it cannot be examined.
int getLastMod(const char* path);

// The candidate instance files of a directory: names longer than four characters that
// end in ".dat".
class DataFileFilter {
 public:
  explicit DataFileFilter(MBasicString directory) : m_directory(directory) {}
  // A new list, in directory order; empty when the directory cannot be opened.
  MList<MBasicString>* list();

 private:
  MBasicString m_directory;
};

#endif
