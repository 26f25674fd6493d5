/*
 * Keeps one process-wide map from message code to role, category and text, and fills numbered
 * marks in message texts. The map lives while a use count is above zero: initialize raises the
 * count, destroy lowers it, and ensureStorage sets it to one when there is no user yet. Adding and
 * looking up both trigger registration first, then hold the bundle's mutex just for the map
 * access. The getters work on a copy of the entry, so nothing they return points into the map.
 */
#include "KovUtil/MMessageBundle.h"

#include "KovUtil/MException.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMap.h"
#include "KovUtil/MMutex.h"

#include <cstdio>

// The functions here keep this non-null exactly while s_initCount is above zero, as seen under the
// bundle's mutex.
MMap<MBasicString, MErrorDescription>* MMessageBundle::s_pMessageMap = nullptr;
int MMessageBundle::s_initCount = 0;

namespace {

// Always a real lock: two applications starting or ending on two threads change the
// count and the storage. Guards s_initCount and s_pMessageMap.
MMutex& bundleMutex() {
  // Built on first use, so it is ready even for calls made while other files' static objects are
  // being constructed.
  static MMutex mutex(1);
  return mutex;
}

const unsigned int kBucketCount = 503;

}  // namespace

void MMessageBundle::initialize() {
  MScopedLockGuard guard(bundleMutex());
  if (s_initCount == 0) {
    s_pMessageMap = MHeapNew<MMap<MBasicString, MErrorDescription>>(static_cast<int>(kBucketCount));
  }
  // Counted after the allocation: if that throws, the count stays 0 and a later call tries again.
  ++s_initCount;
}

void MMessageBundle::ensureStorage() {
  MScopedLockGuard guard(bundleMutex());
  if (s_initCount == 0) {
    s_pMessageMap = MHeapNew<MMap<MBasicString, MErrorDescription>>(static_cast<int>(kBucketCount));
    // This counts as a user of its own. An initialize after it makes the count 2, and one destroy
    // then leaves the map in place.
    s_initCount = 1;
  }
}

void MMessageBundle::destroy() {
  // The registration lock first: storage is never released under a running registration.
  MScopedLockGuard registration(MLanguageAbstraction::getRegistrationMutex());
  MScopedLockGuard guard(bundleMutex());
  // A destroy without a matching initialize is ignored, so the count never goes below zero here.
  if (s_initCount <= 0) return;
  if (--s_initCount == 0) {
    delete s_pMessageMap;
    s_pMessageMap = nullptr;
    // The next map starts empty, so the registration is reset together with the storage.
    MLanguageAbstraction::resetRegistration();
  }
}

void MMessageBundle::addMessage(const MBasicString& id, const MBasicString& role, const MBasicString& category,
                                const MBasicString& text) {
  // Without a separate group, the id is mapped to itself.
  addMessage(id, role, category, text, id);
}

void MMessageBundle::addMessage(const MBasicString& id, const MBasicString& role, const MBasicString& category,
                                const MBasicString& text, const MBasicString& group) {
  MLanguageAbstraction::initializeErrorMessages();
  if (id.empty()) return;
  {
    MScopedLockGuard guard(bundleMutex());
    if (s_pMessageMap == nullptr) return;  // released by a destroy() racing with this call
    // Overwrites, so the last text added for an id wins.
    s_pMessageMap->put(id, MErrorDescription(role, category, text), 1);
  }
  // Runs after the inner block has released the bundle's mutex. An empty id or a released map
  // returns earlier and adds no mapping.
  MException::addMapping(id, group);
}

bool MMessageBundle::lookup(const MBasicString& code, MErrorDescription& entry) {
  // Registration runs before the bundle's lock is taken, never under it.
  MLanguageAbstraction::initializeErrorMessages();
  MScopedLockGuard guard(bundleMutex());
  if (s_pMessageMap == nullptr) return false;
  const MErrorDescription* found = s_pMessageMap->get(code);
  if (found == nullptr) return false;
  // Copied while the lock is held: once it is released, another thread's addMessage or destroy may
  // delete the stored entry.
  entry = *found;
  return true;
}

bool MMessageBundle::getMessageElements(const MBasicString& code, MBasicString& role, MBasicString& category,
                                        MBasicString& text) {
  MErrorDescription entry;
  // For an unknown code the three outputs keep what the caller had in them.
  if (!lookup(code, entry)) return false;
  role = entry.m_role;
  category = entry.m_category;
  text = entry.m_description;
  return true;
}

MBasicString MMessageBundle::getMessage(const MBasicString& code) {
  MErrorDescription entry;
  // An unknown code comes back as its own text, while getRole and getCategory answer with an empty
  // string.
  return lookup(code, entry) ? entry.m_description : code;
}

MBasicString MMessageBundle::getRole(const MBasicString& code) {
  MErrorDescription entry;
  return lookup(code, entry) ? entry.m_role : MBasicString();
}

MBasicString MMessageBundle::getCategory(const MBasicString& code) {
  MErrorDescription entry;
  return lookup(code, entry) ? entry.m_category : MBasicString();
}

// Fills the text of `code` from an array that must end with a null pointer. With the text "%1 in
// %2" and the arguments "a" and "b" the result is "a in b". An unknown code is returned as it is,
// without its arguments.
MBasicString MMessageBundle::substitute(const MBasicString& code, const char* const* args) {
  MErrorDescription entry;
  if (!lookup(code, entry)) return code;
  MBasicString text(entry.m_description);
  for (unsigned int k = 0; args[k] != nullptr; ++k) {
    char placeholder[16];
    // Array positions start at 0 and marks at 1, so args[0] goes with "%1".
    std::snprintf(placeholder, sizeof placeholder, "%%%u", k + 1);
    const MBasicString mark(placeholder);
    const unsigned int at = text.find(mark);
    // Replaces the first occurrence found; an argument whose mark is not in the text is dropped.
    if (at != MBasicString::npos) text.replace(at, mark.length(), args[k]);
  }
  return text;
}

MBasicString MMessageBundle::getMessage(const MBasicString& code, const MBasicString& p1) {
  // The pointers borrow the parameters' storage, which outlives the call to substitute.
  const char* const args[] = {p1.c_str(), nullptr};
  return substitute(code, args);
}

MBasicString MMessageBundle::getMessage(const MBasicString& code, const MBasicString& p1, const MBasicString& p2) {
  const char* const args[] = {p1.c_str(), p2.c_str(), nullptr};
  return substitute(code, args);
}

MBasicString MMessageBundle::getMessage(const MBasicString& code, const MBasicString& p1, const MBasicString& p2,
                                        const MBasicString& p3) {
  const char* const args[] = {p1.c_str(), p2.c_str(), p3.c_str(), nullptr};
  return substitute(code, args);
}

MBasicString MMessageBundle::getMessage(const MBasicString& code, const MBasicString& p1, const MBasicString& p2,
                                        const MBasicString& p3, const MBasicString& p4) {
  const char* const args[] = {p1.c_str(), p2.c_str(), p3.c_str(), p4.c_str(), nullptr};
  return substitute(code, args);
}

MBasicString MMessageBundle::getMessage(const MBasicString& code, const MBasicString& p1, const MBasicString& p2,
                                        const MBasicString& p3, const MBasicString& p4, const MBasicString& p5) {
  const char* const args[] = {p1.c_str(), p2.c_str(), p3.c_str(), p4.c_str(), p5.c_str(), nullptr};
  return substitute(code, args);
}

MBasicString MMessageBundle::getMessage(const MBasicString& code, const MBasicString& p1, const MBasicString& p2,
                                        const MBasicString& p3, const MBasicString& p4, const MBasicString& p5,
                                        const MBasicString& p6) {
  const char* const args[] = {p1.c_str(), p2.c_str(), p3.c_str(), p4.c_str(), p5.c_str(), p6.c_str(), nullptr};
  return substitute(code, args);
}

// Takes the text by pointer because va_start on a reference parameter is undefined. The arguments
// must be C strings followed by a null pointer.
MBasicString MMessageBundle::performSubstitution(const MBasicString* text, ...) {
  va_list args;
  va_start(args, text);
  MBasicString result;
  try {
    result = performSubstitutionV(text, args);
  } catch (...) {
    // va_end has to run on every way out, also when building the result throws.
    va_end(args);
    throw;
  }
  va_end(args);
  return result;
}

MBasicString MMessageBundle::performSubstitutionV(const MBasicString* text, va_list args) {
  // Returns before any argument is read, so a null text gives an empty string.
  if (text == nullptr) return MBasicString();
  MBasicString result(*text);
  for (unsigned int k = 1;; ++k) {
    // The null pointer is the only end mark; without it the loop would read past the arguments
    // passed.
    const char* arg = va_arg(args, const char*);
    if (arg == nullptr) break;
    char placeholder[16];
    // Here k itself starts at 1 and is the mark's number, unlike the index in substitute.
    std::snprintf(placeholder, sizeof placeholder, "%%%u", k);
    const MBasicString mark(placeholder);
    const unsigned int at = result.find(mark);
    if (at != MBasicString::npos) result.replace(at, mark.length(), arg);
  }
  return result;
}
