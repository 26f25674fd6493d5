// What every remote back-end of the repository shares, over the bus and over HTTP(S):
// the element and field names of request arguments, the XML escape of texts written
// into request documents, and the mapping of a server's error texts to the repository
// exception its class names.
#ifndef REPO_REMOTE_H
#define REPO_REMOTE_H

#include "KovUtil/MBasicString.h"

class KovRepoCommitData;

class Remote {
 public:
  static const char* const USER;                // "user"
  static const char* const NAME;                // "name"
  static const char* const ID;                  // "id"
  static const char* const AUTH;                // "auth"
  static const char* const WITH_DATA;           // "withData"
  static const char* const ACCESS_TYPE;         // "access"
  static const char* const RESOURCE;            // "resource"
  static const char* const HOLD_LOCK_ON_NODES;  // "holdLockOnNodes"

  // Servers name their exceptions by this prefix and the class's short name.
  static const char* const EXCEPTION_PREFIX;  // "com.kovra.infra.repository."

  // The five XML specials as entities and bytes 0 to 19 as decimal character references;
  // every other byte, 0x80 and above included, as it is. Peers read exactly this form.
  static MBasicString entityEscape(const MBasicString& text);

  // Raises the exception a server's error texts name; nothing when class and message
  // are both empty. A class the mapping does not know raises RepoException with the
  // message.
  static void getException(const MBasicString& errClass, const MBasicString& errMsg, const MBasicString& errNode,
                           const MBasicString& errLocker);
  // Raises CommitDataOutofSyncException with the server's count and the client's record
  // (kept by the caller while the exception is handled) when that is the class named;
  // any other class passes.
  static void getException(const MBasicString& errClass, const MBasicString& errMsg, int serverCommitCount,
                           KovRepoCommitData* commitData);
};

#endif
