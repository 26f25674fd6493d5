// The name of one repository node: an optional instance name and a slash-separated
// path, written "kovcr:" + "//" + instance + path, or the path alone.
//
// The path is kept in normal form (single separators, no trailing '/', except for the
// root "/"), with its depth and MD5-based hash computed once, so that equality usually
// fails on the first integer compares and hash maps never recompute the digest. The
// digest is taken when first asked for: most names of a loaded instance never are.
// Names are also repository values, so object data can refer to another node.
#ifndef REPO_MGLOBALNAME_H
#define REPO_MGLOBALNAME_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MHashable.h"
#include "KovUtil/MList.h"
#include "repo/KovRepoData.h"
#include "repo/KovRepoString.h"

#include <atomic>

class MGlobalName : public KovRepoData, public MHashable {
 public:
  // The empty name: no instance, empty path, depth 0, hash 0.
  MGlobalName();
  // Parses the text form; an instance with a malformed %-escape throws RepoException.
  explicit MGlobalName(const MBasicString& text);
  // The instance as given (no decoding), the path brought into normal form.
  MGlobalName(const MBasicString& instance, const MBasicString& path);
  // The non-empty elements joined by '/', after a '/' when absolute; no normal form.
  MGlobalName(const MBasicString& instance, const KovRepoString* elements, int count, bool absolute);
  // The same from C texts.
  static MGlobalName fromTexts(const MBasicString& instance, const char* const* elements, int count, bool absolute);
  MGlobalName(const MBasicString& instance, const MList<MBasicString>& elements, bool absolute);
  // relative's path under base's (an empty or absolute relative path stays as it is);
  // relative's instance, else base's.
  MGlobalName(const MGlobalName& base, const MGlobalName& relative);
  MGlobalName(const MGlobalName& other);
  MGlobalName& operator=(const MGlobalName& other);
  // Becomes the relative one-element name text, without instance: what
  // MGlobalName(MBasicString(), text) makes of a non-empty text without '/', in place.
  void setElement(const char* text);
  // The same, the text staying where it lies rather than copied: it must stay unchanged
  // while this name lives or until its next change (a record of a loaded instance keeps
  // its name's text next to itself). A copy of the name copies the text.
  void borrowElement(const char* text);
  // The name borrowElement makes of text, made so at once.
  struct BorrowedElement {
    const char* text;
  };
  explicit MGlobalName(BorrowedElement element);
  ~MGlobalName() override {
    if (pathBorrowed) path.forget();
  }

  MBasicString getPath() const { return MBasicString(path.c_str()); }
  // The path's characters, valid while the name lives unchanged.
  const char* getPathChars() const { return path.c_str(); }
  MBasicString getInstance() const { return MBasicString(instance.c_str()); }
  int depth() const { return pathDepth; }
  bool isPathEmpty() const { return pathDepth == 0; }
  bool isAbsolute() const { return path.c_str()[0] == '/'; }

  unsigned int getHashVal() const override { return static_cast<unsigned int>(hashValue()) & 0xFFFFu; }
  // The hash of the current path, computed afresh.
  int hashCode() const;
  // The component at a 0-based index; the empty text outside 0 to depth - 1.
  MBasicString nameAt(int index) const;

  // The path only.
  MBasicString toString() const override { return getPath(); }
  // The path when pathOnly, else the text form ("kovcr:..." with the instance escaped).
  MBasicString toString(bool pathOnly) const;
  MBasicString toURLString() const;
  // The path, shortened with "..." in the middle to at most maximum (at least 5)
  // characters.
  MBasicString toDisplayString(int maximum) const;
  static MBasicString getProtocol() { return MBasicString(PROTOCOL); }

  MGlobalName append(const MBasicString& text) const;
  MGlobalName append(const MList<MBasicString>& elements) const;
  MGlobalName prepend(const MBasicString& text) const;
  MGlobalName prepend(const MList<MBasicString>& elements) const;
  MGlobalName getParent() const;
  MGlobalName qualify(const MGlobalName& base) const;
  MGlobalName qualify(const MBasicString& base) const;

  // Hash, depth and path equal; instances only count when both names have one.
  bool operator==(const MGlobalName& other) const;
  bool operator!=(const MGlobalName& other) const { return !(*this == other); }
  // Any ancestor; /a/b is no parent of /a/bc.
  bool isParentOf(const MGlobalName& other) const;
  virtual bool isEqual(const KovRepoData* value) const;

  // Value-class operations.
  const char* getClassName() const override { return s_pcClassName; }
  KovRepoData* clone(bool deep) const override;
  bool instanceOf(const char* className) const override {
    return className == s_pcClassName || KovRepoData::instanceOf(className);
  }
  static bool isConformType(const KovRepoBaseClassDescription* d) { return d != nullptr && d == pPCD; }
  static MGlobalName* downCast(KovRepoData* v) {
    return v != nullptr && v->instanceOf(s_pcClassName) ? static_cast<MGlobalName*>(v) : nullptr;
  }
  static const MGlobalName* downCast(const KovRepoData* v) {
    return v != nullptr && v->instanceOf(s_pcClassName) ? static_cast<const MGlobalName*>(v) : nullptr;
  }

  // Text codings.
  static MBasicString encodePctAndSlash(const char* text);
  // Throws RepoException on a '%' not followed by two hexadecimal digits.
  static MBasicString decodePctAndSlash(const char* text);
  // The form encoding of HTML forms; '/' kept as it is when keepSlash.
  static MBasicString urlEncoder_encode(const char* text, bool keepSlash);
  // Reserved bytes as "%xx" (lower-case hex), and back.
  MBasicString escape(const MBasicString& text) const;
  MBasicString unescape(const MBasicString& text) const;
  static bool isReserved(char c);
  static MBasicString toLowerCase(const MBasicString& text);
  static MBasicString stringFromPathElements(const KovRepoString* elements, int count);
  static MBasicString stringFromPathElements(const MList<MBasicString>& elements);
  // Brings path into normal form in place; returns its depth.
  static int calculateDepth(MBasicString& path);

  static void InitializeStatics();

  static const char* const s_pcClassName;
  static KovRepoBaseClassDescription* pPCD;
  static const char* const PROTOCOL;
  static const char hexchars[17];
  static const unsigned int RESERVED_CHARS[8];

 private:
  // Path already in its final form.
  MGlobalName(const KovRepoString& instance, const MBasicString& path, int depth);
  void parse(const MBasicString& text);
  // The hash, computed on first use; names are shared between threads read-only, so the
  // first readers may each compute it, to the same value.
  int hashValue() const;
  void setHash(int value) const;
  void copyHash(const MGlobalName& other);
  void hashLater() { hashKnown.store(false, std::memory_order_relaxed); }
  // Before the path takes another text: borrowed text is let go, not given back.
  void ownPath() {
    if (pathBorrowed) {
      path.forget();
      pathBorrowed = false;
    }
  }

  KovRepoString path;
  KovRepoString instance;
  int pathDepth;
  mutable std::atomic<int> hash;
  mutable std::atomic<bool> hashKnown;
  bool pathBorrowed;  // path points at text it does not own (borrowElement)
};

// The class description of names.
class MGlobalNameClassDescription : public KovRepoBaseClassDescription {
 public:
  explicit MGlobalNameClassDescription(const MBasicString& name) : KovRepoBaseClassDescription(name) {}

  // Every name passes, the empty name too.
  bool isValidData(const KovRepoData* v) const override;

  static void InitializeStatics();
  static void ReleaseStatics();
  static MGlobalNameClassDescription* getDefault() { return pDefValue; }
  void sync() {}

  static MGlobalNameClassDescription* pDefValue;
};

#endif
