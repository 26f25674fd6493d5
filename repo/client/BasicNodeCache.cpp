/*
 * Keeps the root of a node tree and two sets of variables, global and client, behind one mutex,
 * and expands "%%name%%" references in texts from those sets. A set pointer stays null until
 * variables are stored, so the accessors test it before use. Methods take a Guard themselves and
 * call one another while holding it, so the mutex must let the same thread lock it again.
 * Substitution goes through getSubstVar, where a client variable hides a global one of the same
 * name.
 */
#include "repo/BasicNodeCache.h"

#include "KovUtil/MHeap.h"
#include "repo/KovRepoAssoc.h"
#include "repo/MExtendedClient.h"
#include "KovUtil/NvkBasicMutex.h"
#include "repo/KovRepoCommitData.h"
#include "repo/RepoException.h"

#include <atomic>
#include <memory>
#include <vector>

int BasicNodeCache::cacheIDGenerator = 0;

// The counter is incremented before it is returned, so the first number handed out is 1. It is
// atomic because caches may be built on different threads.
unsigned long long BasicNodeCache::nextWalk() {
  static std::atomic<unsigned long long> counter(0);
  return ++counter;
}

BasicNodeCache::BasicNodeCache()
    : top(nullptr),
      mutex(NvkBasicMutex::create()),
      cacheId(cacheIDGenerator++),
      globalVars(nullptr),
      clientVars(nullptr),
      walk(nextWalk()) {
  // Throwing here skips the destructor, which is harmless: both variable sets are still null and
  // there is no mutex to destroy.
  if (mutex == NvkBasicMutex::invalidId) MThrowOutOfMemory();
}

// The cache owns both variable sets and the mutex. The tree under top is not deleted here.
BasicNodeCache::~BasicNodeCache() {
  delete globalVars;
  delete clientVars;
  NvkBasicMutex::destroy(mutex);
}

void BasicNodeCache::lockCache() const { NvkBasicMutex::lock(mutex); }

void BasicNodeCache::unlockCache() const { NvkBasicMutex::unlock(mutex); }

void BasicNodeCache::setTop(Node* root) {
  Guard hold(*this);
  top = root;
}

namespace {

// Both ends are inclusive: an escape "\%%" starting at position 4 is replaced from 4 to 6, and
// copying resumes at 7.
struct Edit {
  unsigned int from;  // first input position replaced
  unsigned int to;    // last input position replaced
  MBasicString text;
};

const MBasicString& delimiter() {
  static const MBasicString d("%%");
  return d;
}

}  // namespace

// Replaces each "%%name%%" by the variable's value and each "\%%" by a plain "%%". In "a%%x%%b"
// the closing pair is found at 4 and the opening one at 1, so positions 1 to 5 give way to the
// value of x. Inserted values are not scanned again, so a "%%" inside a value stays as it is. An
// unknown or deleted variable makes the whole call throw VariableNotFoundException.
MBasicString BasicNodeCache::substitute(const MBasicString& in) const {
  // Edits are collected right to left and never overlap once a reference has swallowed
  // the escapes inside its name, so applying them right to left keeps every position
  // of the input valid.
  std::vector<Edit> edits;
  const int length = static_cast<int>(in.length());
  unsigned int limit = MBasicString::npos;
  for (;;) {
    const unsigned int found = in.find_last_of(delimiter(), limit);
    if (found == MBasicString::npos) break;
    // p is taken as the first '%' of a pair, which closes a reference unless a backslash stands
    // before it.
    const int p = static_cast<int>(found);
    if (p > 0 && in[p - 1] == '\\') {
      edits.push_back(Edit{static_cast<unsigned int>(p - 1), static_cast<unsigned int>(p + 1), delimiter()});
      if (p - 1 == 0) break;
      limit = static_cast<unsigned int>(p - 2);
      continue;
    }
    int i = p - 1;
    bool opened = false;
    bool abandoned = false;
    const size_t editsBefore = edits.size();
    // Walks left from the closing pair to the nearest unescaped "%%". Escapes met on the way are
    // noted at once, since they still count if no reference is found.
    while (i > 0) {
      if (GlobalVar::isWhite(in[i])) {
        abandoned = true;
        break;
      }
      if (in[i - 1] == '%' && in[i] == '%') {
        if (i > 1 && in[i - 2] == '\\') {
          edits.push_back(Edit{static_cast<unsigned int>(i - 2), static_cast<unsigned int>(i), delimiter()});
          --i;
          continue;
        }
        opened = true;
        break;
      }
      --i;
    }
    // White space cannot be part of a name, so the pair at p stays literal and the search resumes
    // left of the white space. The escapes already noted remain valid.
    if (abandoned) {
      if (i - 1 < 1) break;
      limit = static_cast<unsigned int>(i - 1);
      continue;
    }
    // The scan has reached the start of the text, so nothing further left can open a reference.
    if (!opened) break;
    const MBasicString name = in.substr(static_cast<unsigned int>(i + 1), static_cast<unsigned int>(p - i - 1));
    MBasicString value;
    {
      Guard hold(*this);
      // The variable belongs to the cache, so its value is fetched before the guard lets another
      // thread replace the set.
      value = getSubstVar(name)->getValue();
    }
    // Drops the escapes noted inside the name, because the edit for the whole reference covers
    // their positions.
    edits.resize(editsBefore);
    edits.push_back(Edit{static_cast<unsigned int>(i - 1), static_cast<unsigned int>(p + 1), value});
    // The opening pair starts at i - 1, so i - 3 is the last place where an earlier pair can begin
    // without overlapping it. Below 1 there is no room for an escape or a closing pair.
    if (i == 1 || i - 3 < 1) break;
    limit = static_cast<unsigned int>(i - 3);
  }
  if (edits.empty()) return in;
  MBasicString out;
  unsigned int next = 0;
  // The edits were collected right to left, so going through them backwards builds the output from
  // left to right.
  for (size_t e = edits.size(); e-- > 0;) {
    if (edits[e].from > next) out += in.substr(next, edits[e].from - next);
    out += edits[e].text;
    next = edits[e].to + 1;
  }
  if (static_cast<int>(next) < length) out += in.substr(next);
  return out;
}

// A client variable marked deleted does not hide the global one. The returned pointer refers to a
// variable held by the cache, so a caller should hold the guard while using it, as substitute
// does.
GlobalVar* BasicNodeCache::getSubstVar(const MBasicString& name) const {
  Guard hold(*this);
  GlobalVar* v = clientVars != nullptr ? clientVars->findName(name) : nullptr;
  if ((v == nullptr || v->isDeleted()) && globalVars != nullptr) v = globalVars->findName(name);
  if (v == nullptr || v->isDeleted()) throw VariableNotFoundException(name);
  return v;
}

// Unlike getSubstVar, this gives null for an unknown name and does not filter out variables marked
// deleted.
GlobalVar* BasicNodeCache::getGlobalVar(const MBasicString& name) const {
  Guard hold(*this);
  return globalVars != nullptr ? globalVars->findName(name) : nullptr;
}

// A variable the user may not see is reported as null, just like a missing one. An empty user
// skips the visibility check.
GlobalVar* BasicNodeCache::getGlobalVar(const MBasicString& name, const MBasicString& user) const {
  Guard hold(*this);
  GlobalVar* v = getGlobalVar(name);
  if (v != nullptr && !user.empty() && !GlobalVarArray::isVisible(*v, user)) return nullptr;
  return v;
}

// Without variables the result is an empty array, not null. An empty user gets a copy of the full
// set.
GlobalVarArray* BasicNodeCache::getAllGlobalVarVals(const MBasicString& user) const {
  Guard hold(*this);
  if (globalVars == nullptr) return MHeapNew<GlobalVarArray>();
  if (user.empty()) return MHeapNew<GlobalVarArray>(*globalVars);
  return globalVars->getUserView(user);
}

// A null or empty list deletes the set and leaves the pointer null.
void BasicNodeCache::replaceSet(GlobalVarArray*& set, const MList<GlobalVar>* list) {
  if (list == nullptr || list->empty()) {
    delete set;
    set = nullptr;
  } else if (set != nullptr) {
    set->setArray(*list);
  } else {
    set = MHeapNew<GlobalVarArray>(*list);
  }
}

// When the set has to be created there is no earlier variable to report, so the result is nullVal.
GlobalVar BasicNodeCache::putInSet(GlobalVarArray*& set, const GlobalVar& v) {
  if (set != nullptr) return set->put(v, 0);
  set = MHeapNew<GlobalVarArray>(v);
  return GlobalVarArray::nullVal;
}

void BasicNodeCache::setGlobalVarVals(const MList<GlobalVar>* list) {
  Guard hold(*this);
  replaceSet(globalVars, list);
}

GlobalVar BasicNodeCache::setGlobalVarVal(const GlobalVar& v) {
  if (v.isNull()) return GlobalVarArray::nullVal;
  Guard hold(*this);
  return putInSet(globalVars, v);
}

void BasicNodeCache::removeGlobalVar(const MBasicString& name) {
  Guard hold(*this);
  if (globalVars != nullptr) globalVars->remove(name);
}

void BasicNodeCache::rollBackGlobalVars(const MBasicString& user) {
  Guard hold(*this);
  if (globalVars != nullptr) globalVars->rollback(user);
}

void BasicNodeCache::commitGlobalVars(KovRepoCommitData& record, unsigned int time, unsigned char stamp) {
  Guard hold(*this);
  // With no set and nothing in the record there is nothing to do. Otherwise an empty set is
  // created for the commit to work on.
  if (globalVars == nullptr) {
    if (record.isEmpty()) return;
    globalVars = MHeapNew<GlobalVarArray>();
  }
  globalVars->commit(record, static_cast<long>(time), stamp);
  // The record's own variables get the commit time too, so that whoever reads the record
  // afterwards sees it.
  if (stamp != 0) {
    for (MList<GlobalVar>::iterator it = record.getModVars().begin(); it != record.getModVars().end(); ++it) {
      (*it).setTime(static_cast<long>(time));
    }
  }
}

GlobalVar* BasicNodeCache::getClientVar(const MBasicString& name, const MBasicString&) const {
  Guard hold(*this);
  return clientVars != nullptr ? clientVars->findName(name) : nullptr;
}

void BasicNodeCache::setClientVarVals(MList<GlobalVar>* list) {
  Guard hold(*this);
  replaceSet(clientVars, list);
}

GlobalVar BasicNodeCache::setClientVarVal(const GlobalVar& v) {
  if (v.isNull()) return GlobalVarArray::nullVal;
  Guard hold(*this);
  return putInSet(clientVars, v);
}

void BasicNodeCache::removeClientVar(const MBasicString& name) {
  Guard hold(*this);
  if (clientVars != nullptr) clientVars->remove(name);
}

// Takes over elements, which must come from new[], and frees it even if building the name throws.
// The batch is declared first and so ends only after the array has been destroyed.
MGlobalName BasicNodeCache::nameOfPath(const MBasicString& instance, KovRepoString* elements, int count) {
  KovRepoString::BatchGuard batch;
  std::unique_ptr<KovRepoString[]> owned(elements);
  return MGlobalName(instance, elements, count, true);
}

// Takes over elements as nameOfPath does; count must not exceed the array's length.
MList<MBasicString> BasicNodeCache::textsOfPath(KovRepoString* elements, int count) {
  std::unique_ptr<KovRepoString[]> owned(elements);
  MList<MBasicString> texts;
  for (int i = 0; i < count; ++i) texts.append(MBasicString(elements[i].c_str()));
  return texts;
}

// In a remote reference only the instance part is substituted and the path is kept as written;
// other text is substituted as a whole. Substitution happens only when the flag is exactly 1.
KovRepoAssocValue* BasicNodeCache::textValue(const MBasicString& text, unsigned char substituteFlag) const {
  MBasicString instance;
  MBasicString path;
  if (MExtendedClient::splitRemoteReference(text, instance, path)) {
    if (substituteFlag == 1) instance = substitute(instance);
    return MHeapNew<KovRepoAssocValue>(MGlobalName(instance, path));
  }
  // Not one expression: a conditional of the two would copy text into a temporary first.
  if (substituteFlag == 1) return MHeapNew<KovRepoAssocValue>(substitute(text));
  return MHeapNew<KovRepoAssocValue>(text);
}
