/*
 * Holds helpers for repository clients, mostly for object data and reference texts.
 * collectReferenceIds() and walkData() both go through a Data tree recursively: the first checks
 * that references lead somewhere and gathers the ids it cannot resolve, the second feeds the
 * values to a factory. splitRemoteReference() and hasSubstitutionVar() decide which string values
 * are looked up in another instance. The remaining functions work on their arguments alone, such
 * as checking a variable name or editing a listener list.
 */
#include "repo/MExtendedClient.h"

#include "KovUtil/MHeap.h"
#include "repo/BasicNodeCache.h"
#include "repo/Data.h"
#include "repo/KovRepoAssoc.h"
#include "repo/GlobalVar.h"
#include "repo/InternalRepoClientsHouse.h"
#include "repo/KovRepoData.h"
#include "repo/Node.h"
#include "repo/KovRepoCommitData.h"
#include "repo/RepoException.h"

#include <memory>

// Searches from the end for a '%', then walks left for an unescaped opening pair with no white
// space between. In "%%A%%" the search finds index 4 and the walk reaches index 1, where a pair
// opens: true. In "%%A B%%" the blank stops the walk at index 3, and the search from index 2 finds
// just the first pair, with nothing before it: false.
bool MExtendedClient::hasSubstitutionVar(const MBasicString& text) {
  static const MBasicString pair("%%");
  unsigned int p = MBasicString::npos;
  for (;;) {
    const unsigned int found = text.find_last_of(pair, p);
    if (found == MBasicString::npos) return false;
    const int q = static_cast<int>(found);
    if (q > 0 && text[q - 1] == '\\') {
      // An escaped pair: look before it.
      if (q - 2 < 0) return false;
      p = static_cast<unsigned int>(q - 2);
      continue;
    }
    int i = q - 1;
    while (i > 0) {
      if (GlobalVar::isWhite(text[i])) break;
      if (text[i] == '%' && text[i - 1] == '%' && (i == 1 || text[i - 2] != '\\')) return true;
      --i;
    }
    if (i - 1 <= 0) return false;
    p = static_cast<unsigned int>(i - 1);
  }
}

MBasicString MExtendedClient::decodePctAndSlash(const char* text) { return MGlobalName::decodePctAndSlash(text); }

// If "inst/dir/obj" follows the prefix, instance becomes "inst" and path "/dir/obj", slash
// included. Only the instance is decoded. On false both outputs are left untouched.
bool MExtendedClient::splitRemoteReference(const MBasicString& text, MBasicString& instance, MBasicString& path) {
  const unsigned int skip = static_cast<unsigned int>(LEN_REMOTE_REF_SLASH_PREFIX);
  if (text.length() < skip || text.compare(0, skip, REMOTE_REF_SLASH_PREFIX) != 0) return false;
  const MBasicString rest = text.substr(skip);
  const unsigned int slash = rest.find('/');
  if (slash == MBasicString::npos) return false;
  instance = decodePctAndSlash(rest.substr(0, slash).c_str());
  path = rest.substr(slash);
  return true;
}

void MExtendedClient::verifyGVName(const MBasicString& name) {
  if (name.empty()) throw NotAllowedException("Can not have empty variable names");
  for (unsigned int i = 0; i < name.length(); ++i) {
    if (GlobalVar::isWhite(name[i])) throw NotAllowedException("May not have white space in variable names");
  }
}

// Takes the time of the first modified variable. A commit that only removes variables gives null,
// and one with neither throws. The long is newly allocated and the caller has to free it.
long* MExtendedClient::getGVCommitTime(const KovRepoCommitData& data) {
  if (!data.getModVars().empty()) return MHeapNew<long>((*data.getModVars().begin()).getLastModTime());
  if (!data.getRemVars().empty()) return nullptr;
  throw RepoException("No Global vars to process");
}

// A null listener clears the whole list and reports true, even if it was empty.
bool MExtendedClient::removeCommitListenerFrom(MList<KovRepoCommitListener*>& listeners, KovRepoCommitListener* listener) {
  if (listener == nullptr) {
    listeners.clear();
    return true;
  }
  bool removed = false;
  // Going from the back keeps the indexes still to be visited valid after a removal, so every
  // duplicate is found.
  for (unsigned int i = listeners.size(); i-- > 0;) {
    if (listeners[i] == listener) {
      listeners.remove(i);
      removed = true;
    }
  }
  return removed;
}

// Integer values are node ids. An id unknown to lookup goes into ids for the caller to resolve,
// without a check for repeats; one marked deleted throws. What was gathered before a throw stays
// in ids.
void MExtendedClient::collectReferenceIds(MList<int>& ids, const Data* data,
                                                const std::function<const Node*(int)>& lookup,
                                                InternalRepoClientsHouse& others) {
  if (data == nullptr) return;
  for (int i = 0; i < data->getNumValues(); ++i) {
    const MAssociativeData* pair = data->getNthValue(i);
    const KovRepoData* value = pair != nullptr ? pair->getData() : nullptr;
    if (value == nullptr) continue;
    if (const KovRepoInteger* ref = KovRepoInteger::downCast(value)) {
      const Node* target = lookup(ref->getAsInt());
      if (target == nullptr) {
        ids.append(ref->getAsInt());
      } else if (target->deleted != 0) {
        throw NodeRefNotFoundException(MGlobalName());
      }
    } else if (KovRepoNull::downCast(value) != nullptr) {
      throw NodeRefNotFoundException(MGlobalName());
    } else if (const KovRepoStringData* text = KovRepoStringData::downCast(value)) {
      MBasicString instance;
      MBasicString path;
      // A target in another instance is looked up there, unless its instance is still
      // to be substituted; one this user may not read counts as good.
      if (splitRemoteReference(MBasicString(text->getAsString()), instance, path) && !hasSubstitutionVar(instance)) {
        const MGlobalName target(instance, path);
        try {
          others.getNode(target, 0, 0, 0, 0);
        } catch (RepoSecurityNotAuthorizeException&) {
        } catch (RepoException&) {
          // Any other RepoException makes the reference count as missing, and just the target name
          // goes on to the caller.
          throw NodeRefNotFoundException(target);
        }
      }
    } else if (const Data* nested = Data::downCast(value)) {
      collectReferenceIds(ids, nested, lookup, others);
    }
  }
}

void MExtendedClient::walkData(const Data* data, KovRepoDataFactory* factory,
                               const std::function<MGlobalName(int)>& nameOf, const BasicNodeCache& cache,
                               unsigned char substitute) {
  if (data == nullptr || factory == nullptr) return;
  for (int i = 0; i < data->getNumValues(); ++i) {
    const MAssociativeData* pair = data->getNthValue(i);
    const KovRepoData* value = pair != nullptr ? pair->getData() : nullptr;
    if (value == nullptr) continue;
    const MBasicString key(pair->getName());
    if (const KovRepoInteger* ref = KovRepoInteger::downCast(value)) {
      factory->setReference(key, nameOf(ref->getAsInt()));
    } else if (const Data* nested = Data::downCast(value)) {
      // The announced size counts all values of the nested list, even null ones that the loop then
      // skips, so a factory may receive fewer items than that.
      factory->startList(key, nested->getNumValues());
      walkData(nested, factory, nameOf, cache, substitute);
      factory->endList();
    } else if (const KovRepoStringData* text = KovRepoStringData::downCast(value)) {
      std::unique_ptr<KovRepoAssocValue> converted(cache.textValue(MBasicString(text->getAsString()), substitute));
      if (converted->type == KovRepoAssocValue::NAME) {
        factory->setReference(key, *converted->name);
      } else {
        factory->setString(key, converted->text != nullptr ? *converted->text : MBasicString());
      }
    } else if (const KovRepoBinary* bytes = KovRepoBinary::downCast(value)) {
      factory->setBinary(key, static_cast<const char*>(bytes->getData()), bytes->size());
    } else if (KovRepoNull::downCast(value) != nullptr) {
      factory->setReference(key, MGlobalName());
    }
  }
}
