// A repository locator taken apart: which kind of instance it names, the instance, the
// settings it gives the factory, and the user, password, usage and time-outs of the
// client (see KovRepoFactory.h for the forms).
#ifndef REPO_REPOLOCATOR_H
#define REPO_REPOLOCATOR_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMap.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/MGlobalName.h"

class RepoLocator {
 public:
  // OperationFailedException for an empty locator, "uddi://", a malformed item, an
  // HTTPS URL without host or port, or a local path without ".dat"; what reading the
  // urlFile or the user's name raises passes on.
  explicit RepoLocator(const MBasicString& locator);

  // Reads key=value items from the right end of text, each introduced by ':', into
  // items (a later-read, that is more leftward, value replaces an earlier one) and
  // answers what is left before them. Keys holding "password" are skipped when asked.
  // An item whose '=' has no ':' before it raises OperationFailedException formatError.
  static MBasicString readItems(const MBasicString& text, MMap<MBasicString, MBasicString>& items,
                                bool skipPasswords, const MBasicString& formatError);

  // The value of the item whose key equals key, exactly or ignoring ASCII case (an
  // exact match first); null when there is none.
  static const MBasicString* findItem(const MMap<MBasicString, MBasicString>& items, const char* key,
                                      bool ignoreCase);

  MBasicString type;      // "localFile" or "remoteQV"
  MBasicString instance;  // the instance name (for a local file, without folder and ".dat")
  KovRepoInstanceInfo settings;
  int usage;
  bool passwordGiven;
  MBasicString password;  // for a server; a local instance is opened with none
  MGlobalName user;
  bool hasTimeout;
  int timeout;  // seconds
  bool hasRetries;
  int retries;

  static const MBasicString FORMAT_MESSAGE;

 private:
  RepoLocator(const RepoLocator&) = delete;
  RepoLocator& operator=(const RepoLocator&) = delete;
};

#endif
