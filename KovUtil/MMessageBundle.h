// The process-wide lookup from an error code to the role, category and text that the
// error catalogue registers for it. The catalogue is registered on first use, and again
// into new storage after the last destroy() released the old one. An unknown code is
// not an error: its text is the code itself, its role and category are empty.
//
// Locks: the catalogue registration lock (MLanguageAbstraction) is always taken before
// the bundle's own lock, never while holding it; the bundle's lock is held only around
// one map operation.
#ifndef KOVUTIL_MMESSAGEBUNDLE_H
#define KOVUTIL_MMESSAGEBUNDLE_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MErrorDescription.h"

#include <cstdarg>

template <class K, class V>
class MMap;

class MMessageBundle {
 public:
  // Counted: the first builds the storage, each needs a matching destroy().
  static void initialize();
  // The last one deletes the storage; the catalogue then counts as unregistered.
  // Without a matching initialize() it changes nothing.
  static void destroy();

  // The code is its own group.
  static void addMessage(const MBasicString& id, const MBasicString& role, const MBasicString& category,
                         const MBasicString& text);
  // Stores (role, category, text) under `id`, replacing an entry there, and records
  // `group` as the group of `id` for MException::getType. An empty id stores nothing.
  static void addMessage(const MBasicString& id, const MBasicString& role, const MBasicString& category,
                         const MBasicString& text, const MBasicString& group);

  // The registered text, placeholders left in; an unknown code gives the code itself.
  static MBasicString getMessage(const MBasicString& code);
  // The registered text with "%1".. filled from the arguments (see performSubstitution);
  // an unknown code gives the code itself, unchanged.
  static MBasicString getMessage(const MBasicString& code, const MBasicString& p1);
  static MBasicString getMessage(const MBasicString& code, const MBasicString& p1, const MBasicString& p2);
  static MBasicString getMessage(const MBasicString& code, const MBasicString& p1, const MBasicString& p2,
                                 const MBasicString& p3);
  static MBasicString getMessage(const MBasicString& code, const MBasicString& p1, const MBasicString& p2,
                                 const MBasicString& p3, const MBasicString& p4);
  static MBasicString getMessage(const MBasicString& code, const MBasicString& p1, const MBasicString& p2,
                                 const MBasicString& p3, const MBasicString& p4, const MBasicString& p5);
  static MBasicString getMessage(const MBasicString& code, const MBasicString& p1, const MBasicString& p2,
                                 const MBasicString& p3, const MBasicString& p4, const MBasicString& p5,
                                 const MBasicString& p6);
  // "" for an unknown code.
  static MBasicString getRole(const MBasicString& code);
  static MBasicString getCategory(const MBasicString& code);
  // True with the three values for a known code; false, outputs untouched, otherwise.
  static bool getMessageElements(const MBasicString& code, MBasicString& role, MBasicString& category,
                                 MBasicString& text);

  // A copy of *text in which, for k = 1, 2, ..., the first "%k" is replaced by the k-th
  // C string of the list, which a null pointer ends. Each placeholder is replaced once,
  // in order, and searched in the text as already changed, so an argument may itself
  // carry a later placeholder. A null text gives "".
  static MBasicString performSubstitution(const MBasicString* text, ...);
  // The same over an argument list already started. Named apart from the variadic form
  // so that a literal null first argument cannot select it.
  static MBasicString performSubstitutionV(const MBasicString* text, va_list args);

 private:
  friend class MLanguageAbstraction;

  // Builds the storage when there is none (count 0 to 1); for the registration, which
  // calls it under its own lock.
  static void ensureStorage();
  static bool lookup(const MBasicString& code, MErrorDescription& entry);
  static MBasicString substitute(const MBasicString& code, const char* const* args);

  static MMap<MBasicString, MErrorDescription>* s_pMessageMap;  // 503 buckets; null while count is 0
  static int s_initCount;
};

#endif
