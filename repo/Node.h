// The in-memory record of one repository node: a directory (id 0 and below, the root
// being 0) or an object (id 1 and above), its place in the tree, its pending lock and
// its object data. Caches own the records; client-side node handles derive from this
// class so that a handle can sit in a cache in place of a plain record.
#ifndef REPO_NODE_H
#define REPO_NODE_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "repo/KovRepoData.h"
#include "repo/MGlobalName.h"

class Data;

class Node : public KovRepoBaseObject {
 public:
  // The root: id 0, no name, unlocked, never committed.
  Node();
  // An empty locker text leaves the record unlocked.
  Node(int id, const MBasicString& nameText, int parentId, const MBasicString& lockerText, int lastModified);

  const char* getClassName() const override { return "Node"; }
  virtual ~Node();
  // "Node(id=... parent=... name=... locker=... lastMod=<ctime text> deleted=... valid=... data=...)";
  // the time text ends with a line break.
  virtual MBasicString toString() const;
  // Takes over source's name, parent, locker, time and (unless dropData) a deep copy of
  // its data; id, children, flags and security handle stay. flag has no effect.
  virtual void set(const Node* source, unsigned char flag, unsigned char dropData);
  // 1 for a plain record; node handles answer their own ids.
  virtual int getClassId() const { return classId(); }
  // NotAllowedException "Invalid child <name>" for a record no longer valid.
  virtual void addChild(Node* child);
  // Removes the first listed child with the same id.
  virtual void removeChild(Node* child);
  // Never null: made empty on first use.
  virtual MList<Node*>* getChildren();

  static int classId() { return 1; }
  // A plain record with fresh flags; with withData a deep copy of the data.
  Node* clone(bool withData) const;

  bool isDirectory() const { return id <= 0; }
  bool isDataLoaded() const { return data != nullptr || isDirectory(); }
  bool isValid() const { return valid != 0; }
  void setValid(unsigned char flag) { valid = flag; }
  MBasicString getLocker() const { return locker != nullptr ? *locker : emptyMStr; }
  const MGlobalName& getNodeName() const { return name; }
  const char* getNodeNameStr() const;

  // Appends the C library's local-time rendering of seconds (24 characters and a line
  // break).
  static void putTimeInBuf(int seconds, MBasicString& text);

  static const MBasicString emptyMStr;
  static const char* const emptyChStr;
  static const int unAuthNodeId;
  static const char* const unAuthNodeName;
  // Shown in place of a node the user may not see: an object record without data,
  // locked by "nobody". Made by the repository static set-up and never destroyed.
  static Node* unAuthNode;
  static void InitializeStatics();

  MList<Node*>* children = nullptr;  // owns the list, never the children
  MGlobalName name;                  // the own path component only; empty for the root
  int id = 0;
  int parentId = 0;
  MBasicString* locker = nullptr;  // null (or empty) when unlocked
  int lastModified = 0;            // seconds since 1970; 0 until first committed
  unsigned char mark = 0;
  unsigned char deleted = 0;
  unsigned char inCache = 0;
  unsigned char valid = 1;
  Data* data = nullptr;
  void* securityHandle = nullptr;
  // The walk of a node cache that last reached the record (BasicNodeCache::startWalk):
  // a walk starts without visiting every record to clear a flag.
  unsigned long long visit = 0;

 protected:
  // As Node(), named as MGlobalName(name) names: for records that keep their name's text
  // with themselves.
  explicit Node(MGlobalName::BorrowedElement name);

 private:
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
};

#endif
