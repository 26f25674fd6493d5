/*
 * Holds a repository name as an optional instance and a slash-separated path, and converts it to
 * and from text. Free text comes in through parse or the text constructors, where calculateDepth
 * brings the path to normal form and counts its components; the constructors given elements or a
 * depth take the caller's count instead. pathDepth has to agree with path, because nameAt,
 * getParent and isParentOf work from it. The hash is computed from the path on first use and kept
 * in hash and hashKnown, so a change of path must also make the kept hash unknown. append,
 * prepend, getParent and qualify leave the name as it is and return a new one.
 */
#include "repo/MGlobalName.h"

#include "KovUtil/MHeap.h"
#include "KovUtil/MTextConvert.h"
#include "repo/MMD5Engine.h"
#include "repo/RepoException.h"

#include <cstring>
#include <memory>

const char* const MGlobalName::s_pcClassName = "MGlobalName";
// Null until InitializeStatics runs. The constructors pass the current value to KovRepoData, so a
// name built earlier gets a null description.
KovRepoBaseClassDescription* MGlobalName::pPCD = nullptr;
const char* const MGlobalName::PROTOCOL = "kovcr:";
const char MGlobalName::hexchars[17] = "0123456789ABCDEF";
// A bit set over the 128 ASCII codes: eight words of 16 codes, lowest code in the highest bit.
// isReserved does the lookup.
const unsigned int MGlobalName::RESERVED_CHARS[8] = {0xFFFF, 0xFFFF, 0xF500, 0x000A, 0x0000, 0x0016, 0x8000, 0x0015};

MGlobalNameClassDescription* MGlobalNameClassDescription::pDefValue = nullptr;

namespace {

using MTextConvert::hexValue;

// Must equal the length of PROTOCOL, since parse both compares and skips this many characters.
const unsigned int kProtocolLength = 6;

// Takes the first four digest bytes, lowest first, as the hash: bytes 01 02 03 04 give 0x04030201.
// Building the value with shifts makes it independent of the machine's byte order.
int hashOf(const char* path) {
  MMD5Engine engine;
  engine.Update(path, static_cast<unsigned int>(std::strlen(path)));
  engine.Final();
  const unsigned char* d = engine.GetDigest()->bytes;
  return static_cast<int>(static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 |
                          static_cast<uint32_t>(d[2]) << 16 | static_cast<uint32_t>(d[3]) << 24);
}

// Joins parts with single '/' separators: empty parts take no separator, and a
// separator already at the end of the text so far or at the start of the next part
// counts as the one.
void joinPart(MBasicString& out, const char* part) {
  if (part == nullptr || part[0] == '\0') return;
  if (!out.empty() && out[out.length() - 1] != '/' && part[0] != '/') out += '/';
  // When both sides bring a '/', the part's own is dropped: "a/" and "/b" give "a/b". If the line
  // above has just added one, part does not start with '/', so nothing is lost here.
  if (!out.empty() && out[out.length() - 1] == '/' && part[0] == '/') ++part;
  out += part;
}

}  // namespace

// ---- construction ----

MGlobalName::MGlobalName() : KovRepoData(pPCD), pathDepth(0), hash(0), hashKnown(true), pathBorrowed(false) {}

// Starts as the empty name, because parse returns at once on empty text and then leaves these
// initial values standing.
MGlobalName::MGlobalName(const MBasicString& text)
    : KovRepoData(pPCD), pathDepth(0), hash(0), hashKnown(true), pathBorrowed(false) {
  parse(text);
}

// calculateDepth rewrites its argument, so it works on a copy, and path is stored from that copy
// afterwards. "a//b/" is thus kept as "a/b" with depth 2.
MGlobalName::MGlobalName(const MBasicString& inst, const MBasicString& pathText)
    : KovRepoData(pPCD), instance(inst.c_str()), pathDepth(0), hash(0), hashKnown(false), pathBorrowed(false) {
  MBasicString normal(pathText.c_str());
  pathDepth = calculateDepth(normal);
  path = normal.c_str();
}

// Stores the path and depth unchecked. The caller must pass a path in normal form and its true
// component count; append and prepend use this to avoid a second scan.
MGlobalName::MGlobalName(const KovRepoString& inst, const MBasicString& pathText, int depth)
    : KovRepoData(pPCD),
      path(pathText.c_str()),
      instance(inst),
      pathDepth(depth),
      hash(0),
      hashKnown(false),
      pathBorrowed(false) {}

// The depth is count itself, while stringFromPathElements leaves out empty elements. The two agree
// when each element is exactly one non-empty component without '/'.
MGlobalName::MGlobalName(const MBasicString& inst, const KovRepoString* elements, int count, bool absolute)
    : KovRepoData(pPCD),
      instance(inst.c_str()),
      pathDepth(elements != nullptr && count > 0 ? count : 0),
      hash(0),
      hashKnown(false),
      pathBorrowed(false) {
  MBasicString text(absolute ? "/" : "");
  text += stringFromPathElements(elements, count);
  path = text.c_str();
}

MGlobalName MGlobalName::fromTexts(const MBasicString& inst, const char* const* elements, int count, bool absolute) {
  MGlobalName name;
  name.instance = inst.c_str();
  name.pathDepth = elements != nullptr && count > 0 ? count : 0;
  name.hashLater();
  // Joined in one buffer, on the stack for the usual short paths, and stored once.
  size_t total = absolute ? 1 : 0;
  // Counts one extra character per element for its separator. The first element needs none, which
  // leaves room for the final NUL: absolute with "a" and "bc" gives 1 + 2 + 3 = 6, and "/a/bc"
  // with its NUL takes 6.
  for (int i = 0; elements != nullptr && i < count; ++i) {
    if (elements[i] != nullptr) total += std::strlen(elements[i]) + 1;
  }
  char fixed[256];
  std::unique_ptr<char[]> large;
  char* text = fixed;
  // The fixed buffer serves totals up to 255, so text of that length still has a place for the
  // NUL.
  if (total >= sizeof fixed) {
    large.reset(new char[total + 1]);
    text = large.get();
  }
  size_t at = 0;
  if (absolute) text[at++] = '/';
  bool first = true;
  for (int i = 0; elements != nullptr && i < count; ++i) {
    if (elements[i] == nullptr || elements[i][0] == '\0') continue;
    // Separators depend on first and not on the position in the buffer, because an absolute path
    // already has its leading '/' there.
    if (!first) text[at++] = '/';
    const size_t n = std::strlen(elements[i]);
    std::memcpy(text + at, elements[i], n);
    at += n;
    first = false;
  }
  text[at] = '\0';
  name.path = text;
  return name;
}

MGlobalName::MGlobalName(const MBasicString& inst, const MList<MBasicString>& elements, bool absolute)
    : KovRepoData(pPCD),
      instance(inst.c_str()),
      pathDepth(static_cast<int>(elements.size())),
      hash(0),
      hashKnown(false),
      pathBorrowed(false) {
  MBasicString text(absolute ? "/" : "");
  text += stringFromPathElements(elements);
  path = text.c_str();
}

// Resolves relative against base: "/a/b" and "c/d" give "/a/b/c/d" with depth 4. An absolute
// relative path replaces the base path, and an empty one gives an empty path, not the base's. The
// instance of relative wins if it has one.
MGlobalName::MGlobalName(const MGlobalName& base, const MGlobalName& relative)
    : KovRepoData(pPCD), pathDepth(0), hash(0), hashKnown(false), pathBorrowed(false) {
  MBasicString joined;
  if (relative.path.empty() || relative.isAbsolute()) {
    joined = relative.path.c_str();
  } else {
    joined = base.path.c_str();
    if (!joined.empty()) joined += '/';
    joined += relative.path.c_str();
  }
  // Also removes the double separator that arises when base is "/": "//c" becomes "/c".
  pathDepth = calculateDepth(joined);
  path = joined.c_str();
  instance = !relative.instance.empty() ? relative.instance : base.instance;
}

// The hash starts out unknown and copyHash then takes it over if other has already computed it,
// which saves a digest run.
MGlobalName::MGlobalName(const MGlobalName& other)
    : KovRepoData(other),
      MHashable(),
      path(other.path),
      instance(other.instance),
      pathDepth(other.pathDepth),
      hash(0),
      hashKnown(false),
      pathBorrowed(false) {
  copyHash(other);
}

MGlobalName& MGlobalName::operator=(const MGlobalName& other) {
  if (&other != this) {
    KovRepoData::operator=(other);
    // Must come before path is overwritten, since path may still be borrowing its text, as set up
    // by borrowElement.
    ownPath();
    path = other.path;
    instance = other.instance;
    pathDepth = other.pathDepth;
    copyHash(other);
  }
  return *this;
}

// Makes this a relative name of one component. The text is neither normalised nor counted, so it
// must be a single non-empty component without '/'.
void MGlobalName::setElement(const char* text) {
  ownPath();
  path = text;
  // A freshly read name has no instance yet: nothing to give back.
  if (!instance.empty()) instance = "";
  pathDepth = 1;
  hashLater();
}

// Refers to the given text without taking it over, so the text must stay valid for as long as the
// path borrows it. Like setElement, it expects exactly one component.
MGlobalName::MGlobalName(BorrowedElement element)
    : KovRepoData(pPCD), pathDepth(1), hash(0), hashKnown(false), pathBorrowed(true) {
  path.borrow(element.text);
}

void MGlobalName::borrowElement(const char* text) {
  // What path held goes first; the borrowed text is never given back.
  ownPath();
  if (!path.empty()) path = "";
  path.borrow(text);
  pathBorrowed = true;
  if (!instance.empty()) instance = "";
  pathDepth = 1;
  hashLater();
}

void MGlobalName::parse(const MBasicString& source) {
  // A C text: the stored path and instance end at the first NUL, so the depth must too.
  const MBasicString text(source.c_str());
  if (text.empty()) return;
  unsigned int start = 0;
  if (text.length() >= kProtocolLength && std::strncmp(text.c_str(), PROTOCOL, kProtocolLength) == 0) {
    start = kProtocolLength;
    if (text.length() > 8 && text[6] == '/' && text[7] == '/') {
      unsigned int slash = text.find('/', 8);
      MBasicString encoded = text.substr(8, slash == MBasicString::npos ? MBasicString::npos : slash - 8);
      MBasicString decoded = decodePctAndSlash(encoded.c_str());
      instance = decoded.c_str();
      // The slash itself stays in the rest, which makes a path after an instance absolute.
      start = slash == MBasicString::npos ? text.length() : slash;
    }
  }
  MBasicString rest = text.substr(start);
  pathDepth = calculateDepth(rest);
  path = rest.c_str();
  hashLater();
}

// Returns the number of components and rewrites text to normal form: single separators, none at
// the end except for the root "/". "a//b/" becomes "a/b" and returns 2; "///" becomes "/" and
// returns 0.
int MGlobalName::calculateDepth(MBasicString& text) {
  if (text.empty()) return 0;
  {
    // Most texts are in normal form already: they are counted and left as they are.
    const char* p = text.c_str();
    const unsigned int n = text.length();
    int components = 0;
    bool normalForm = true;
    for (unsigned int i = 0; i < n && normalForm; ++i) {
      if (p[i] == '/') {
        // A '/' is in order if something other than '/' follows; as the last character it is
        // allowed only when it is the whole text.
        normalForm = i + 1 < n ? p[i + 1] != '/' : n == 1;
      } else if (i == 0 || p[i - 1] == '/') {
        ++components;
      }
    }
    if (normalForm) return components;
  }
  MBasicString normal;
  int depth = 0;
  bool inComponent = false;
  for (unsigned int i = 0; i < text.length(); ++i) {
    const char c = text[i];
    if (c == '/') {
      inComponent = false;
      continue;
    }
    if (!inComponent) {
      // A component starts: one separator before it, unless the path is relative
      // and this is its first component.
      if (!(normal.empty() && text[0] != '/')) normal += '/';
      inComponent = true;
      ++depth;
    }
    normal += c;
  }
  // Non-empty text without a component consists of slashes alone, which means the root.
  if (depth == 0) normal = "/";
  text = normal;
  return depth;
}

// Runs the digest on each call and leaves the kept hash alone; hashValue is the one that caches.
int MGlobalName::hashCode() const { return hashOf(path); }

// Threads that get here together may both compute the hash. That does no harm, as they store the
// same value for the same path.
int MGlobalName::hashValue() const {
  if (hashKnown.load(std::memory_order_acquire)) return hash.load(std::memory_order_relaxed);
  const int value = hashOf(path);
  setHash(value);
  return value;
}

// The value is stored before the flag, and the flag with release order, so a reader that sees
// hashKnown set with acquire order also sees the value.
void MGlobalName::setHash(int value) const {
  hash.store(value, std::memory_order_relaxed);
  hashKnown.store(true, std::memory_order_release);
}

void MGlobalName::copyHash(const MGlobalName& other) {
  if (other.hashKnown.load(std::memory_order_acquire)) {
    setHash(other.hash.load(std::memory_order_relaxed));
  } else {
    hashKnown.store(false, std::memory_order_relaxed);
  }
}

// ---- reading ----

MBasicString MGlobalName::nameAt(int index) const {
  if (index < 0 || index >= pathDepth) return MBasicString();
  const char* p = path.c_str();
  if (*p == '/') ++p;
  for (int i = 0; i < index; ++i) {
    const char* slash = std::strchr(p, '/');
    if (slash == nullptr) return MBasicString();
    p = slash + 1;
  }
  const char* end = std::strchr(p, '/');
  return MBasicString(p, 0, end == nullptr ? static_cast<unsigned int>(std::strlen(p)) : static_cast<unsigned int>(end - p));
}

// With an instance, the text has the form parse reads. '%' and '/' in the instance are escaped,
// since a bare '/' would end it early.
MBasicString MGlobalName::toString(bool pathOnly) const {
  if (pathOnly) return getPath();
  MBasicString text(PROTOCOL);
  if (!instance.empty()) {
    text += "//";
    text += encodePctAndSlash(instance);
    // Without this '/', the first component of a relative path would run into the instance.
    if (!isAbsolute()) text += '/';
  }
  text += path.c_str();
  return text;
}

// parse does not undo this coding: it leaves '+' as it stands and decodes nothing in the path.
// toString is the form to read back.
MBasicString MGlobalName::toURLString() const {
  MBasicString text(PROTOCOL);
  if (!instance.empty()) {
    text += "//";
    text += urlEncoder_encode(instance, false);
    if (!isAbsolute()) text += '/';
  }
  text += urlEncoder_encode(path, true);
  return text;
}

// Shortens a long path in the middle to exactly maximum characters. For 10, head is 3 and tail is
// 4, which with the three dots makes 10.
MBasicString MGlobalName::toDisplayString(int maximum) const {
  // Five is the least that leaves one character on both sides of the dots.
  if (maximum < 5) maximum = 5;
  MBasicString text = getPath();
  const unsigned int max = static_cast<unsigned int>(maximum);
  if (text.length() <= max) return text;
  const unsigned int head = (max - 3) / 2;
  // For an even maximum, max - 3 is odd and the halving loses one character, which the tail gets
  // back.
  const unsigned int tail = head + (max % 2 == 0 ? 1 : 0);
  MBasicString shortened = text.substr(0, head);
  shortened += "...";
  shortened += text.substr(text.length() - tail);
  return shortened;
}

// ---- new names ----

MGlobalName MGlobalName::append(const MBasicString& text) const {
  MBasicString joined(path.c_str());
  if (!text.empty()) {
    if (text[0] != '/') joined += '/';
    joined += text;
  }
  return MGlobalName(MBasicString(instance.c_str()), joined);
}

// Adds the number of elements to the depth without recounting, so each element must be one
// non-empty component.
MGlobalName MGlobalName::append(const MList<MBasicString>& elements) const {
  MBasicString joined(path.c_str());
  for (MList<MBasicString>::iterator it = elements.begin(); it != elements.end(); ++it) joinPart(joined, (*it).c_str());
  return MGlobalName(instance, joined, pathDepth + static_cast<int>(elements.size()));
}

// The front is normalised before joining, so the two depths can simply be added: "/x/" before "/a"
// becomes "/x/a" with depth 2. The result is absolute if the front is, or if the front is empty
// and this path is absolute.
MGlobalName MGlobalName::prepend(const MBasicString& text) const {
  MBasicString front(text.c_str());
  const int frontDepth = calculateDepth(front);
  joinPart(front, path.c_str());
  return MGlobalName(instance, front, pathDepth + frontDepth);
}

MGlobalName MGlobalName::prepend(const MList<MBasicString>& elements) const {
  if (elements.empty()) return *this;
  MBasicString joined;
  for (MList<MBasicString>::iterator it = elements.begin(); it != elements.end(); ++it) joinPart(joined, (*it).c_str());
  // The old path is added component by component, without its leading '/'. That is put back in
  // front of the whole afterwards: "/c" with a and b before it becomes "/a/b/c".
  for (int i = 0; i < pathDepth; ++i) joinPart(joined, nameAt(i).c_str());
  if (isAbsolute()) joined.insert(0, "/");
  return MGlobalName(instance, joined, pathDepth + static_cast<int>(elements.size()));
}

// "/a/b" gives "/a" and "a/b" gives "a". With fewer than two components, an absolute path gives
// "/", so the root is its own parent, and a relative one gives the empty path.
MGlobalName MGlobalName::getParent() const {
  MBasicString parent;
  if (pathDepth >= 2) {
    MBasicString text = getPath();
    parent = text.substr(0, text.find_last_of('/'));
  } else if (isAbsolute()) {
    parent = "/";
  }
  return MGlobalName(MBasicString(instance.c_str()), parent);
}

MGlobalName MGlobalName::qualify(const MGlobalName& base) const { return MGlobalName(base, *this); }

MGlobalName MGlobalName::qualify(const MBasicString& base) const { return MGlobalName(MGlobalName(base), *this); }

// ---- comparison ----

bool MGlobalName::operator==(const MGlobalName& other) const {
  if (pathDepth != other.pathDepth || hashValue() != other.hashValue() || !path.equals(other.path)) return false;
  return instance.empty() || other.instance.empty() || instance.equals(other.instance);
}

// True for any ancestor, not just the direct parent. Instances are compared as in operator==, and
// an absolute path is never the parent of a relative one.
bool MGlobalName::isParentOf(const MGlobalName& other) const {
  if (!instance.empty() && !other.instance.empty() && !instance.equals(other.instance)) return false;
  if (isAbsolute() != other.isAbsolute()) return false;
  // Two names without components count as parent of each other, though neither is deeper.
  if (pathDepth == 0 && other.pathDepth == 0) return true;
  // The prefix test alone would take "a/b" for a parent of "a/bc/d"; comparing the last component,
  // "b" with "bc", rules that out. At depth 0 both nameAt calls get index -1 and return empty
  // strings, so the root passes for all deeper absolute paths.
  if (pathDepth < other.pathDepth && std::strncmp(other.path, path, std::strlen(path)) == 0 &&
      nameAt(pathDepth - 1) == other.nameAt(pathDepth - 1)) {
    return true;
  }
  return false;
}

bool MGlobalName::isEqual(const KovRepoData* value) const {
  const MGlobalName* name = downCast(value);
  return name != nullptr && *this == *name;
}

KovRepoData* MGlobalName::clone(bool) const { return MHeapNew<MGlobalName>(*this); }

// ---- codings ----

MBasicString MGlobalName::encodePctAndSlash(const char* text) {
  MBasicString out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '%') {
      out += "%25";
    } else if (*p == '/') {
      out += "%2F";
    } else {
      out += *p;
    }
  }
  return out;
}

// Turns each "%XX" into its byte: "%2F" gives 2 * 16 + 15 = 47, which is '/'. It is strict, unlike
// unescape: an incomplete or non-hex escape throws RepoException.
MBasicString MGlobalName::decodePctAndSlash(const char* text) {
  MBasicString out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    // p[1] is tested before p[2], so the read stops at the terminating NUL.
    if (p[1] == '\0' || p[2] == '\0') throw RepoException("Can not decode escaped character");
    const int high = hexValue(p[1]);
    const int low = hexValue(p[2]);
    if (high < 0 || low < 0) {
      MBasicString message("Can not decode escaped character ");
      message += MBasicString(p, 0, 3);
      throw RepoException(message);
    }
    out += static_cast<char>(high * 16 + low);
    p += 2;
  }
  return out;
}

// Codes text as in HTML form data, with a space as '+'. keepSlash is set for paths, whose '/' are
// separators, and not for instances, where '/' becomes "%2F".
MBasicString MGlobalName::urlEncoder_encode(const char* text, bool keepSlash) {
  MBasicString out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    // Unsigned, so that c >> 4 stays between 0 and 15 for bytes above 127 too: 0xE9 gives "%E9".
    const unsigned char c = static_cast<unsigned char>(*p);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_' || (c == '/' && keepSlash)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hexchars[c >> 4];
      out += hexchars[c & 0xF];
    }
  }
  return out;
}

bool MGlobalName::isReserved(char c) {
  const unsigned char code = static_cast<unsigned char>(c);
  // Codes above 127 would index past the eight words of the table.
  if (code > 127) return false;
  // The code divided by 16 picks the word and the remainder the bit from the top: code 37 looks in
  // word 2 with mask 0x8000 >> 5 = 0x0400.
  return (RESERVED_CHARS[code / 16] & (0x8000u >> (code % 16))) != 0;
}

// Writes reserved characters as '%' and two lower-case hex digits; bytes above 127 are copied
// unchanged.
MBasicString MGlobalName::escape(const MBasicString& text) const {
  static const char lower[] = "0123456789abcdef";
  MBasicString out;
  for (unsigned int i = 0; i < text.length(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (isReserved(static_cast<char>(c))) {
      out += '%';
      out += lower[c >> 4];
      out += lower[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Lenient counterpart of escape: "%41" gives 'A', "%%" gives a single '%', and a '%' that starts
// no complete escape is kept as it is.
MBasicString MGlobalName::unescape(const MBasicString& text) const {
  if (text.find('%') == MBasicString::npos) return text;
  MBasicString out;
  const unsigned int n = text.length();
  for (unsigned int i = 0; i < n; ++i) {
    const char c = text[i];
    if (c != '%' || i + 1 >= n) {
      out += c;
    } else if (text[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (i + 2 >= n) {
      out += c;
      out += text[i + 1];
      ++i;
    } else if (hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      // Copies just the '%', so the characters after it are looked at again and may start an
      // escape themselves.
      out += c;
    }
  }
  return out;
}

// Changes the ASCII letters alone, whatever the locale.
MBasicString MGlobalName::toLowerCase(const MBasicString& text) {
  MBasicString out(text);
  for (unsigned int i = 0; i < out.length(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

// Joins the elements with single separators and leaves out empty ones, so "a", "" and "b" give
// "a/b". Slashes inside an element are not looked at.
MBasicString MGlobalName::stringFromPathElements(const KovRepoString* elements, int count) {
  MBasicString out;
  if (elements == nullptr) return out;
  for (int i = 0; i < count; ++i) {
    if (elements[i].empty()) continue;
    if (!out.empty()) out += '/';
    out += elements[i].c_str();
  }
  return out;
}

MBasicString MGlobalName::stringFromPathElements(const MList<MBasicString>& elements) {
  MBasicString out;
  for (MList<MBasicString>::iterator it = elements.begin(); it != elements.end(); ++it) {
    if ((*it).empty()) continue;
    if (!out.empty()) out += '/';
    out += *it;
  }
  return out;
}

// ---- statics ----

void MGlobalName::InitializeStatics() { pPCD = MGlobalNameClassDescription::getDefault(); }

bool MGlobalNameClassDescription::isValidData(const KovRepoData* v) const {
  return v != nullptr && MGlobalName::isConformType(v->getClassDescription());
}

// The same name text as the object-data description: a peer reads names by it.
void MGlobalNameClassDescription::InitializeStatics() { KovRepoMakeDescription(pDefValue, "AssociativeList"); }

void MGlobalNameClassDescription::ReleaseStatics() { KovRepoDropDescription(pDefValue); }
