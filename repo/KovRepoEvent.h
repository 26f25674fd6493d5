// What a repository client tells applications about changes: one event per change of a
// node or a substitution variable, node listeners registered for a name, and commit
// listeners that receive every event of one commit or rollback at once.
#ifndef REPO_KOVREPOEVENT_H
#define REPO_KOVREPOEVENT_H

#include "KovUtil/MList.h"
#include "repo/MGlobalName.h"

class KovRepoNode;

class KovRepoEvent {
 public:
  enum EventType {
    NODE_ADDED = 0,
    NODE_DELETED = 1,
    NODE_RENAMED = 2,
    NODE_MODIFIED = 3,
    NODE_ADD_ROLLED_BACK = 5,
    NODE_DELETE_ROLLED_BACK = 6,
    NODE_RENAME_ROLLED_BACK = 7,
    NODE_MODIFY_ROLLED_BACK = 8,
    GLOBAL_VAR_SET = 9,
    GLOBAL_VAR_REMOVED = 10,
    GLOBAL_VAR_SET_ROLLED_BACK = 11,
    GLOBAL_VAR_REMOVE_ROLLED_BACK = 12
  };

  // otherName null: none. With ownsNode the event deletes its node.
  KovRepoEvent(EventType kind, const MGlobalName& user, KovRepoNode* node, const MGlobalName* otherName,
               unsigned char ownsNode);
  ~KovRepoEvent();

  EventType getType() const { return kind; }
  const MGlobalName& getUser() const { return user; }
  KovRepoNode* getNode() const { return node; }
  // The name before a rename or its rollback; empty for other kinds.
  MGlobalName getOldName() const;
  // The deleted node's name; empty for other kinds.
  MGlobalName getDeletedName() const;
  // The second name whatever the kind.
  const MGlobalName& getMissingName() const { return otherName; }

 private:
  KovRepoEvent(const KovRepoEvent&) = delete;
  KovRepoEvent& operator=(const KovRepoEvent&) = delete;

  unsigned char ownsNode;
  EventType kind;
  MGlobalName user;
  KovRepoNode* node;
  MGlobalName otherName;
};

// Implemented by applications: told of each change that concerns a registered name.
class KovRepoListener {
 public:
  virtual ~KovRepoListener() {}
  virtual void onRepoEvent(const KovRepoEvent& event) = 0;
};

// Implemented by applications: the events of a whole commit or rollback. The list and
// its events belong to the client and live only during the call.
class KovRepoCommitListener {
 public:
  virtual void onCommit(MList<KovRepoEvent*>& events) = 0;
  virtual void onRollback(MList<KovRepoEvent*>& events) = 0;

 protected:
  ~KovRepoCommitListener() {}
};

#endif
