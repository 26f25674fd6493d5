/*
 * Describes one change to a node for the listeners. The optional extra name is stored once and
 * read back as old name or deleted name according to kind, empty for other kinds.
 */
#include "repo/KovRepoEvent.h"

#include "repo/KovRepoNode.h"

KovRepoEvent::KovRepoEvent(EventType type, const MGlobalName& who, KovRepoNode* subject, const MGlobalName* other,
                           unsigned char owns)
    : ownsNode(owns), kind(type), user(who), node(subject), otherName(other != nullptr ? *other : MGlobalName()) {}

KovRepoEvent::~KovRepoEvent() {
  if (ownsNode != 0 && node != nullptr) delete node;
}

MGlobalName KovRepoEvent::getOldName() const {
  return kind == NODE_RENAMED || kind == NODE_RENAME_ROLLED_BACK ? otherName : MGlobalName();
}

MGlobalName KovRepoEvent::getDeletedName() const { return kind == NODE_DELETED ? otherName : MGlobalName(); }
