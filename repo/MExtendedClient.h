// The repository client that follows references into other repository instances; so
// far the texts by which such references are stored.
#ifndef REPO_MEXTENDEDCLIENT_H
#define REPO_MEXTENDEDCLIENT_H

#include "KovUtil/MBasicString.h"

class MExtendedClient {
 public:
  // Prefix of a stored text value that names a node of another instance.
  static const MBasicString REMOTE_REF_PREFIX;
  static const int LEN_REMOTE_REF_PREFIX;
  // The prefix followed by a repository name's protocol "kovcr:" and "//".
  static const MBasicString REMOTE_REF_SLASH_PREFIX;
  static const int LEN_REMOTE_REF_SLASH_PREFIX;
};

#endif
