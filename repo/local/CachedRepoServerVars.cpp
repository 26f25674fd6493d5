// The local server's global variables, instance description, instance operations and
// authorisation.
#include "KovUtil/MHeap.h"
#include "kovsec/kovSecContext.h"
#include "kovsec/kovSecPrincipal.h"
#include "kovsec/kovSecResource.h"
#include "kovsec/kovSecStatement.h"
#include "repo/CachedRepoServer.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/RepoException.h"

#include <memory>
#include <vector>

namespace {

const char kNoUser[] = "Must specify user to set Global Variables";
const char kNoName[] = "Must specify the variable name to set a Global Variable";

}  // namespace

// Takes the lock on a variable for one client. Lookup, creation and locking happen under one guard
// on the cache, so that the variable cannot change between the steps.
void CachedRepoServer::lockGlobalVar(const MBasicString& name, void*, const MBasicString& clientId) {
  if (clientId.empty()) throw NotAllowedException(kNoUser);
  if (name.empty()) throw NotAllowedException(kNoName);
  BasicNodeCache::Guard hold(m_cache);
  GlobalVar* held = m_cache.getGlobalVar(GlobalVar::stripPercent(name));
  if (held == nullptr) {
    // An unknown name gets an entry with an empty value, because the lock needs an object to live
    // in.
    m_cache.setGlobalVarVal(GlobalVar(name, MBasicString(), clientId, 0));
    return;
  }
  // Another client's lock or pending change, a new variable of its own included, is
  // respected; a variable this client is removing comes back empty, as a new one would.
  held->lock(clientId);
  if (held->isDeleted()) held->setValue(MBasicString(), clientId);
}

// Creates a variable or changes an existing one on behalf of a client; both ids and names must be
// non-empty.
void CachedRepoServer::setGlobalVar(const MBasicString& name, const MBasicString& value, void*,
                                    const MBasicString& clientId) {
  if (name.empty()) throw NotAllowedException(kNoName);
  if (clientId.empty()) throw NotAllowedException(kNoUser);
  // Tested before the cache is touched, so an update refused during shutdown leaves the variable
  // as it was.
  if (m_shuttingDown != 0) throw RepoException("Instance is being shut down, no updates allowed");
  BasicNodeCache::Guard hold(m_cache);
  GlobalVar* held = m_cache.getGlobalVar(GlobalVar::stripPercent(name));
  if (held == nullptr) {
    m_cache.setGlobalVarVal(GlobalVar(name, value, clientId, 0));
    return;
  }
  // Changed in place: a committed variable keeps its commit time and its committed value
  // for everybody else until this client commits.
  held->lock(clientId);
  // Follows the lock, so if locking throws, the value is left alone.
  held->setValue(value, clientId);
}

void CachedRepoServer::removeGlobalVar(const MBasicString& name, void*, const MBasicString& clientId) {
  if (clientId.empty()) throw NotAllowedException(kNoUser);
  if (name.empty()) throw NotAllowedException("Must specify name of Global Variable to remove");
  BasicNodeCache::Guard hold(m_cache);
  // Looked up with the client id, so existence is judged by what this client can see.
  GlobalVar* visible = m_cache.getGlobalVar(name, clientId);
  if (visible == nullptr) throw OperationFailedException("Global Variable " + name + " does not exist");
  visible->lock(clientId);
  // The entry is only marked and stays in the cache, where lockGlobalVar and setGlobalVar can
  // still find it and give it a value again.
  visible->markDeleted();
}

// A missing variable and one with an empty value both give an empty string; callers cannot tell
// them apart here. The guard is held until the value has been fetched.
MBasicString CachedRepoServer::getGlobalVar(const MBasicString& name, const MBasicString& clientId) {
  BasicNodeCache::Guard hold(m_cache);
  const GlobalVar* v = m_cache.getGlobalVar(name, clientId);
  return v != nullptr ? v->valueFor(clientId) : MBasicString();
}

// Returns a new list, owned by the caller, of the variables in this client's view. Entries without
// a name are left out, so the list can be shorter than the view.
MList<GlobalVar>* CachedRepoServer::getAllGlobalVarVals(const MBasicString& clientId) {
  std::unique_ptr<GlobalVarArray> view(m_cache.getAllGlobalVarVals(clientId));
  std::unique_ptr<MList<GlobalVar>> list(MHeapNew<MList<GlobalVar>>());
  for (int i = 0; i < view->getCount(); ++i) {
    const GlobalVar* v = view->getNth(i);
    if (!v->getName().empty()) list->append(*v);
  }
  return list.release();
}

// Names only, from the same view and with the same filter as getAllGlobalVarVals; the caller owns
// the list.
MList<MBasicString>* CachedRepoServer::getAllGlobalVars(const MBasicString& clientId) {
  std::unique_ptr<GlobalVarArray> view(m_cache.getAllGlobalVarVals(clientId));
  std::unique_ptr<MList<MBasicString>> list(MHeapNew<MList<MBasicString>>());
  for (int i = 0; i < view->getCount(); ++i) {
    const GlobalVar* v = view->getNth(i);
    if (!v->getName().empty()) list->append(v->getName());
  }
  return list.release();
}

// The list remains the caller's: copyInstance frees its list right after this call.
void CachedRepoServer::setGlobalVars(MList<GlobalVar>* list) { m_cache.setGlobalVarVals(list); }

// Stores a copy of the description. An existing object is overwritten in place, so m_instanceInfo
// keeps pointing at the same object.
void CachedRepoServer::initInstanceInfo(const KovRepoInstanceInfo& info) {
  if (m_instanceInfo != nullptr) {
    *m_instanceInfo = info;
  } else {
    m_instanceInfo = new KovRepoInstanceInfo(info);
  }
}

// Hands out a copy that the caller must delete, or null when the instance has no description yet.
// Changes to the copy do not reach the server.
KovRepoInstanceInfo* CachedRepoServer::getInstanceInfo() const {
  return m_instanceInfo != nullptr ? new KovRepoInstanceInfo(*m_instanceInfo) : nullptr;
}

// Does nothing at this level; m_instanceInfo is filled by initInstanceInfo.
void CachedRepoServer::setInstanceInfo(KovRepoInstanceInfo&) {}

KovRepoAssoc* CachedRepoServer::instanceInfoToAssoc(const KovRepoInstanceInfo& info) const {
  std::unique_ptr<KovRepoAssoc> list(MHeapNew<KovRepoAssoc>());
  const MMap<MBasicString, MBasicString>& properties = info.getProperties();
  for (MMap<MBasicString, MBasicString>::iterator it = properties.begin(); it != properties.end(); ++it) {
    list->append(it->first(), *it->second());
  }
  return list.release();
}

// Builds the new description on a copy and passes it on in one call at the end, so an exception on
// the way leaves the current one untouched. The instance lock must be held.
void CachedRepoServer::modifyInstance(const KovRepoInstanceInfo& changes) {
  requireInstanceLock();
  if (m_instanceInfo == nullptr) {
    throw OperationFailedException("cannot modify instance " + m_instanceName + ", it has no description");
  }
  KovRepoInstanceInfo result(*m_instanceInfo);
  const MBasicString* replaced[] = {&KovRepoInstanceInfo::DESCRIPTION, &KovRepoInstanceInfo::DISPLAY_NAME,
                                    &KovRepoInstanceInfo::IS_DEFAULT, &KovRepoInstanceInfo::RESPONSIBLE_PERSON,
                                    &KovRepoInstanceInfo::SUPPORT_INFO};
  // These five are replaced as a set: one that the changes leave out is cleared. Other properties
  // keep their old value unless the changes name them, so omitting IS_DEFAULT removes it while an
  // omitted custom property survives.
  for (const MBasicString* key : replaced) result.remove(*key);
  const MBasicString* fixed[] = {&KovRepoInstanceInfo::DIR_NAME, &KovRepoInstanceInfo::FILE_TYPE,
                                 &KovRepoInstanceInfo::INSTANCE_NAME, &KovRepoInstanceInfo::INSTANCE_TYPE,
                                 &KovRepoInstanceInfo::SERVER_NAME};
  const MMap<MBasicString, MBasicString>& properties = changes.getProperties();
  for (MMap<MBasicString, MBasicString>::iterator it = properties.begin(); it != properties.end(); ++it) {
    const MBasicString& key = it->first();
    bool skip = false;
    // Properties that say what the instance is and where it lives are skipped silently, not
    // refused, so a caller may send back a complete description.
    for (const MBasicString* f : fixed) skip = skip || key == *f;
    if (skip) continue;
    if (key == KovRepoInstanceInfo::REQUEST_SUBJECT_PREFIX) {
      // This one change is parked under the prefixed key beside the value in force;
      // maybeCommitShadowProperties later moves it into place.
      result.setProperty(INSTANCE_PROPERTY_SHADOW_PREFIX + key, *it->second());
    } else {
      result.setProperty(key, *it->second());
    }
  }
  setInstanceInfo(result);
}

// Puts parked values into force. With P as the prefix, PK=new, K=old and D=x become K=new and D=x:
// the first pass collects K, the second copies what is neither prefixed nor about to be replaced,
// and the last step adds the new values.
void CachedRepoServer::maybeCommitShadowProperties() {
  if (m_instanceInfo == nullptr) return;
  const MBasicString& prefix = INSTANCE_PROPERTY_SHADOW_PREFIX;
  std::vector<MBasicString> shadowed;
  const MMap<MBasicString, MBasicString>& properties = m_instanceInfo->getProperties();
  for (MMap<MBasicString, MBasicString>::iterator it = properties.begin(); it != properties.end(); ++it) {
    const MBasicString& key = it->first();
    // Strictly longer, since a key that is just the prefix names no property; the second pass
    // drops such a key.
    if (key.length() > prefix.length() && key.compare(0, prefix.length(), prefix) == 0) {
      shadowed.push_back(key.substr(prefix.length()));
    }
  }
  // With nothing parked, the description is not rewritten at all.
  if (shadowed.empty()) return;
  KovRepoInstanceInfo result;
  for (MMap<MBasicString, MBasicString>::iterator it = properties.begin(); it != properties.end(); ++it) {
    const MBasicString& key = it->first();
    if (key.length() >= prefix.length() && key.compare(0, prefix.length(), prefix) == 0) continue;
    bool deferred = false;
    for (const MBasicString& s : shadowed) deferred = deferred || key == s;
    if (!deferred) result.setProperty(key, *it->second());
  }
  // Read from the old description, which must therefore stay unchanged until result is complete.
  for (const MBasicString& s : shadowed) result.setProperty(s, m_instanceInfo->getProperty(prefix + s));
  setInstanceInfo(result);
}

// Fills this server from another one: description, id counters, cache, then variables.
void CachedRepoServer::copyInstance(const CachedRepoServer* source, const KovRepoInstanceInfo& info) {
  initInstanceInfo(info);
  // The counters travel with the cache, so that ids handed out in the copy go on from those its
  // nodes already use.
  m_nextDirId = source->m_nextDirId;
  m_nextObjId = source->m_nextObjId;
  m_cache = source->m_cache;
  KovRepoInstanceInfo copy(info);
  setInstanceInfo(copy);
  setInstanceName(copy.getProperty(KovRepoInstanceInfo::INSTANCE_NAME));
  // The empty client id asks for the variables as seen by no particular client, not for one
  // client's pending view. The cast is needed only because the getter is not const.
  std::unique_ptr<MList<GlobalVar>> variables(const_cast<CachedRepoServer*>(source)->getAllGlobalVarVals(MBasicString()));
  setGlobalVars(variables.get());
}

// Only checks that deletion is allowed: the lock is held and no client has unsaved changes.
// FileRepoServer calls this first and then removes the file.
bool CachedRepoServer::deleteInstance() {
  requireInstanceLock();
  if (!m_cache.isQuiescent()) {
    throw OperationFailedException("cannot delete instance " + m_instanceName + ", m_clients have unsaved changes");
  }
  return true;
}

// The same two conditions as for deletion; a refusal is an exception, so the result is true
// whenever the call returns.
bool CachedRepoServer::stopInstance() {
  requireInstanceLock();
  if (!m_cache.isQuiescent()) {
    throw OperationFailedException("cannot stop instance " + m_instanceName + ", clients have unsaved changes");
  }
  return true;
}

// Without a security context anyone may create a client and the result is 1. With one, this
// version refuses every request, and the statement only decides the message.
int CachedRepoServer::checkRootSecurity(const MBasicString&, void* statement) {
  if (m_securityContext == nullptr) return 1;
  if (statement != nullptr) throw RepoSecurityNotAuthorizeException("invalid authentication statement");
  throw RepoSecurityNotAuthorizeException("Can not create client");
}

// Returns whether the statement's principal has the privilege on a node. No security context means
// no restriction; a context without a statement means refusal.
bool CachedRepoServer::authorise(const Node* record, void* statement, const MBasicString& privilege) {
  if (m_securityContext == nullptr) return true;
  if (statement == nullptr) return false;
  kovSecContext* context = static_cast<kovSecContext*>(m_securityContext);
  kovSecAuthenticationStatement* auth = static_cast<kovSecAuthenticationStatement*>(statement);
  kovSecPrincipal* principal = context->newkovSecPrincipal(auth->getPrincipalName(), auth);
  kovSecBaseObjectHelper releasePrincipal(principal);
  // The resource is named owner@instance/ followed by the node's name: owner kov and instance main
  // give kov@main/ as the prefix, and a null record stands for that prefix alone.
  const MBasicString name =
      m_instanceOwner + "@" + m_instanceName + "/" + (record != nullptr ? record->getNodeNameStr() : "");
  kovSecResource* resource = context->newkovSecResource(name.c_str(), privilege.c_str());
  kovSecBaseObjectHelper releaseResource(resource);
  if (principal == nullptr || resource == nullptr) throw OperationFailedException("authorization attempt failed");
  MList<kovSecResource*> resources;
  resources.append(resource);
  const kovSecStatus status = principal->authorize(resources, nullptr, nullptr, 0, nullptr);
  // Status 2 grants and 3 denies. Any other status is an error and throws, so a failed check is
  // never mistaken for either answer.
  if (status == 2) return true;
  if (status == 3) return false;
  throw OperationFailedException("authorization attempt failed");
}
