// The pooled short text of the repository: pair names, key elements and the path
// components of repository names are mostly short, so texts of 0 or 1 characters point
// into a constant table, texts of 2 to 15 characters take a block from 64-block slabs
// kept per length, and only longer texts are heap copies. A record loaded from an
// instance file borrows its name's text from the record arena instead (borrow/forget).
//
// The pool needs no set-up: its table is constant data and its chain heads, mutex and
// batch-lock state are constant-initialised, so strings may be made and destroyed by
// the static objects of any source file, before InitializeStatics() and after
// ReleaseStatics().
#ifndef REPO_KOVREPOSTRING_H
#define REPO_KOVREPOSTRING_H

class KovRepoString {
 public:
  KovRepoString();
  KovRepoString(const char* text);  // NOLINT: implicit, as C texts convert freely
  KovRepoString(const KovRepoString& other);
  // The empty text has nothing to give back; it is what most strings of a loaded
  // instance's names hold for their instance.
  ~KovRepoString() {
    if (chars[0] != '\0') release();
  }

  KovRepoString& operator=(const char* text);
  KovRepoString& operator=(const KovRepoString& other);

  operator const char*() const { return chars; }
  const char* c_str() const { return chars; }
  bool empty() const { return chars[0] == '\0'; }

  // Points at text the string does not own and never gives back, in place of the empty
  // text it holds: for a holder that keeps the text with itself and calls forget()
  // before the string goes or takes any other text.
  void borrow(const char* text) { chars = text; }
  // Lets go of borrowed text; the string holds the empty text again.
  void forget();

  // Text comparison; two strings on the same storage are equal without looking.
  bool equals(const KovRepoString& other) const;
  int compareTo(const KovRepoString& other) const;
  // Storage identity: equal texts of 0 or 1 characters share the table and compare
  // equal, separately stored texts of 2 or more characters do not (use equals).
  bool operator==(const KovRepoString& other) const { return chars == other.chars; }
  bool operator!=(const KovRepoString& other) const { return chars != other.chars; }

  // For callers that create or destroy many strings at once: the holder's block
  // operations skip the pool mutex, other threads wait on it. Re-entrant for the
  // holder; every batchLock() that answered true needs one batchUnlock().
  static bool batchLock();
  static bool batchUnlock();

  // Holds the batch lock for a scope, releasing only what it took; take and release
  // let a holder step out of the lock and back in.
  class BatchGuard {
   public:
    BatchGuard() : taken(batchLock()) {}
    ~BatchGuard() { release(); }
    void take() {
      if (!taken) taken = batchLock();
    }
    void release() {
      if (taken) batchUnlock();
      taken = false;
    }
    BatchGuard(const BatchGuard&) = delete;
    BatchGuard& operator=(const BatchGuard&) = delete;

   private:
    bool taken;
  };

  static void InitializeStatics();
  static void ReleaseStatics();

 private:
  void release();
  void take(const char* text, unsigned int n);

  const char* chars;  // never null
};

#endif
