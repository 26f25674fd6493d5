// Substitution variables: named texts that object data refers to as %%NAME%%. Global
// variables belong to an instance and change under one user's pending change until that
// user commits; client variables belong to one client and are never committed. Neither
// class locks: whoever shares an array serialises on its node cache's mutex.
#ifndef REPO_GLOBALVAR_H
#define REPO_GLOBALVAR_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MMap.h"

class KovRepoCommitData;

class GlobalVar {
 public:
  // The null variable: empty texts, never committed.
  GlobalVar();
  // NotAllowedException "May not have whitespace in Substitution Variables" for a name
  // holding white space; the stored name drops the surrounding '%' characters.
  GlobalVar(const MBasicString& name, const MBasicString& value, const MBasicString& locker, long lastModTime);

  const MBasicString& getValue() const { return value; }
  const MBasicString& getName() const { return name; }
  const MBasicString& getLocker() const { return locker; }
  long getLastModTime() const { return lastModTime; }
  bool isDeleted() const { return deleted != 0; }
  bool notNew() const { return lastModTime != 0; }
  bool isNull() const { return name.empty(); }

  // Unchecked setters, for variables read back field by field.
  void setName(const MBasicString& text) { name = text; }
  void setValue(const MBasicString& text) { value = text; }
  void setLocker(const MBasicString& text) { locker = text; }
  void setTime(long time) { lastModTime = time; }
  void markDeleted() { deleted = 1; }
  // A pending change by locker: the value replaced, the deletion undone. The committed
  // value of a committed variable is kept aside until the change is committed or
  // reverted.
  void setValue(const MBasicString& newValue, const MBasicString& newLocker);
  void setValue(const MBasicString& newValue, const MBasicString& newLocker, long time);
  // Value, locker and time of other; the name stays.
  void setValue(const GlobalVar& other);

  // NotAllowedException for an empty user; NodeLockedException when another user holds
  // the variable.
  void lock(const MBasicString& user);
  void unlock() { locker = nullString; }
  void prepareForCommit(long time) {
    lastModTime = time;
    locker = nullString;
    keptCommitted = 0;
  }
  // Ends the pending change: the committed value comes back where one was kept aside,
  // the lock and the deletion go.
  void revert();
  // The variable as users other than its locker see it: the committed value, unlocked
  // and not deleted, while a change of a committed variable is pending.
  GlobalVar committedState() const;
  // The value user sees.
  const MBasicString& valueFor(const MBasicString& user) const {
    return keptCommitted != 0 && locker != user ? committedValue : value;
  }

  // Value, name and locker.
  bool equals(const GlobalVar& other) const;
  bool equals(const MBasicString& text) const { return name == text; }
  // qsort comparison of pointers to variable pointers: by name, null pointers last.
  static int compare(const void* a, const void* b);

  // The C locale's white space.
  static bool isWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  // The text between the first and the last character that is not '%'.
  static MBasicString stripPercent(const MBasicString& text);

  static const MBasicString nullString;

 private:
  MBasicString value;
  MBasicString name;
  MBasicString locker;
  long lastModTime;
  unsigned char deleted;
  // Set while a pending change covers a committed value, kept in committedValue.
  unsigned char keptCommitted;
  MBasicString committedValue;

  // Before a committed, unlocked variable gets a locker.
  void keepCommitted();
};

// Variables in ascending byte order of their names.
class GlobalVarArray {
 public:
  struct IndexVal {
    int index;            // the position, or the one after which the name belongs
    unsigned char found;
  };

  GlobalVarArray();
  explicit GlobalVarArray(int n);
  explicit GlobalVarArray(const MList<GlobalVar>& list);
  explicit GlobalVarArray(const GlobalVar& v);
  GlobalVarArray(const GlobalVarArray& other);
  ~GlobalVarArray();

  void setArray(const MList<GlobalVar>& list);
  // Inserts v, or updates the variable of its name (value, locker, cleared deletion and,
  // with keepTime, v's time); returns the variable as it was, or the null variable.
  GlobalVar put(const GlobalVar& v, unsigned char keepTime);
  // Exact name, no '%' stripping.
  void remove(const MBasicString& name);
  void remove(int position);
  // The name with its surrounding '%' removed; null when absent.
  GlobalVar* findName(const MBasicString& name) const;
  IndexVal index(const MBasicString& name) const;
  GlobalVar* getNth(int i) const;
  int getCount() const { return count; }
  int getCapacity() const { return capacity; }
  // A new list of copies, in order; the caller owns it.
  MList<GlobalVar>* getArray() const;
  // The names of the variables not marked deleted, in order; a new list, the caller's.
  // The static form takes a null set as an empty one.
  static MList<MBasicString>* liveNames(const GlobalVarArray* set);
  // Name and value of every variable not marked deleted, replacing entries of the map.
  static void liveValues(const GlobalVarArray* set, MMap<MBasicString, MBasicString>& into);
  operator MList<GlobalVar>*() const { return getArray(); }

  // Frees the user's committed variables and drops the user's new ones; values stay.
  void rollback(const MBasicString& user);
  void commit(const MBasicString& user, long time);
  void commit(const KovRepoCommitData& record, long time, unsigned char stamp);
  // New arrays and records owned by the caller.
  GlobalVarArray* removeNew() const;
  KovRepoCommitData* getCommitData(const MBasicString& user) const;
  GlobalVarArray* getUserView(const MBasicString& user) const;

  // Whether user may see v: new variables only while user makes them, and not those
  // user is removing.
  static bool isVisible(const GlobalVar& v, const MBasicString& user);

  static const GlobalVar nullVal;

 private:
  GlobalVarArray& operator=(const GlobalVarArray&) = delete;
  void fromList(const MList<GlobalVar>& list);
  void release();

  GlobalVar* storage;
  int count;
  int capacity;
};

#endif
