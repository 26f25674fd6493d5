// The remote client's conversion of stored object data into associative lists, its
// rebuilding from the server, the first steps of a client reset, and the delivery of an
// event to the node listeners.
#include "repo/MRepoRemoteClient.h"

#include "KovUtil/MHeap.h"
#include "KovUtil/MMap.h"
#include "repo/Data.h"
#include "repo/GlobalVar.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoData.h"
#include "repo/KovRepoEvent.h"
#include "repo/KovRepoFactory.h"
#include "repo/MRepoNodeImpl.h"
#include "repo/RepoException.h"
#include "repo/ServerBridge.h"

#include <memory>

// ---- stored data to associative lists ----------------------------------------------------------

KovRepoAssoc* MRepoRemoteClient::dataToAssoc(const Data& data) {
  return dataToAssoc(data, instanceText(), defaultSubstitution);
}

KovRepoAssoc* MRepoRemoteClient::dataToAssoc(const Data& data, unsigned char substitute) {
  return dataToAssoc(data, instanceText(), substitute);
}

KovRepoAssoc* MRepoRemoteClient::dataToAssoc(const Data& data, const MBasicString& instance) {
  return dataToAssoc(data, instance, defaultSubstitution);
}

// The other overloads fill in a default and end here. An integer is read as a node id and becomes
// that node's global name, nested Data becomes a nested list, and the other kinds go through
// valueOf. A pair with no data or no conversion is left out, so the result can be shorter than
// data. The caller owns the result; until release() the unique_ptr frees it if a conversion
// raises.
KovRepoAssoc* MRepoRemoteClient::dataToAssoc(const Data& data, const MBasicString& instance,
                                             unsigned char substitute) {
  std::unique_ptr<KovRepoAssoc> list(MHeapNew<KovRepoAssoc>());
  for (int i = 0; i < data.getNumValues(); ++i) {
    const MAssociativeData* pair = data.getNthValue(i);
    const KovRepoData* value = pair != nullptr ? pair->getData() : nullptr;
    if (value == nullptr) continue;
    const MBasicString key(pair->getName());
    if (const KovRepoInteger* ref = KovRepoInteger::downCast(value)) {
      // Id 0 is the root, whose own name is empty, so its path "/" is written here without asking
      // getNode.
      if (ref->getAsInt() == 0) {
        list->append(key, MGlobalName(instance, MBasicString("/")));
        continue;
      }
      Node* target = nullptr;
      try {
        // The refusal is caught ahead of the general handler: a node the user may not see keeps
        // its pair under unAuthNodeName with an empty instance, while another repository error
        // drops the pair.
        target = getNode(ref->getAsInt());
      } catch (RepoSecurityNotAuthorizeException&) {
        list->append(key, MGlobalName(MBasicString(), MBasicString(Node::unAuthNodeName)));
        continue;
      } catch (RepoException&) {
        target = nullptr;
      }
      // A node gone, or deleted by this client, leaves its pair out.
      if (target != nullptr && target->deleted == 0) list->append(key, m_cache->idToGlobalName(instance, target));
    } else if (const Data* nested = Data::downCast(value)) {
      // The nested list gets the same instance and substitute, so names and texts come out alike
      // at every depth.
      std::unique_ptr<KovRepoAssoc> inner(dataToAssoc(*nested, instance, substitute));
      list->append(key, *inner);
    } else {
      std::unique_ptr<KovRepoAssocValue> converted(valueOf(value, instance, substitute));
      if (converted) list->append(key, *converted);
    }
  }
  return list.release();
}

// Converts one pair without building the whole list. Null means that the key is absent, that it
// has no data or that valueOf found no conversion; the caller cannot tell these apart. A non-null
// result belongs to the caller.
KovRepoAssocValue* MRepoRemoteClient::getDataValue(const Data& data, const MBasicString& key,
                                                   unsigned char substitute) {
  const MAssociativeData* pair = data.getValue(key);
  const KovRepoData* value = pair != nullptr ? pair->getData() : nullptr;
  if (value == nullptr) return nullptr;
  return valueOf(value, instanceText(), substitute);
}

// Calls from dataToAssoc have already dealt with integers and nested Data, so the first two
// branches serve getDataValue. The result is a new object for the caller, or null for a kind not
// tested here.
KovRepoAssocValue* MRepoRemoteClient::valueOf(const KovRepoData* value, const MBasicString& instance,
                                              unsigned char substitute) {
  if (const KovRepoInteger* ref = KovRepoInteger::downCast(value)) {
    if (ref->getAsInt() == 0) return MHeapNew<KovRepoAssocValue>(MGlobalName(instance, MBasicString("/")));
    Node* target = nullptr;
    try {
      target = getNode(ref->getAsInt());
    } catch (RepoException&) {
      target = nullptr;
    }
    return target != nullptr ? MHeapNew<KovRepoAssocValue>(m_cache->idToGlobalName(instance, target)) : nullptr;
  }
  if (const Data* nested = Data::downCast(value)) {
    std::unique_ptr<KovRepoAssoc> inner(dataToAssoc(*nested, instance, substitute));
    return MHeapNew<KovRepoAssocValue>(*inner);
  }
  if (const KovRepoStringData* text = KovRepoStringData::downCast(value)) {
    return m_cache->textValue(MBasicString(text->getAsString()), substitute);
  }
  if (const KovRepoBinary* bytes = KovRepoBinary::downCast(value)) return MHeapNew<KovRepoAssocValue>(*bytes);
  // A stored null still yields a value, an empty global name, which keeps it apart from the null
  // pointer returned for an unknown kind.
  if (KovRepoNull::downCast(value) != nullptr) return MHeapNew<KovRepoAssocValue>(MGlobalName());
  return nullptr;
}

// ---- rebuilding ------------------------------------------------------------------------------------

void MRepoRemoteClient::verifyIs32() {
  // The query is sent only over the QV transport and only when the server object is a
  // ServerBridge; otherwise the method returns without any check.
  if (m_transport != KovRepoFactory::TRANSPORT_QV) return;
  ServerBridge* bridge = dynamic_cast<ServerBridge*>(m_server);
  if (bridge == nullptr) return;
  std::unique_ptr<MList<Node*>> answer(bridge->checkExists("/kovra", MBasicString()));
  // Nothing is read from the answer, so an exception from checkExists is the only outcome a caller
  // can notice. The records never entered the cache and are deleted here; the unique_ptr frees
  // just the list.
  if (answer) deleteUncached(*answer);
}

void MRepoRemoteClient::resync(unsigned char takeClientId) {
  try {
    // The number is taken before anything is fetched again, so what is fetched afterwards is at
    // least as new as the number.
    m_commitNumber = m_server->getCommitCnt();
  } catch (RepoException&) {
    // The number stays as it was; the next rebuild asks again.
  }
  m_cache->setNeedsResync(0);
  m_cache->clear();
  if (m_cache->getTop() == nullptr) {
    // The root record is made once and then reused: later rebuilds put the same m_root back on top
    // of the cleared cache.
    if (m_root == nullptr) m_root = MHeapNew<MRepoDir>(*this, 0, MBasicString("/"), 0, c_empty, 0);
    m_cache->setTop(m_root);
  }
  // The root lost its children: they are fetched again on the next listing.
  m_root->setComplete(0);
  if (m_server != nullptr && m_serverHasGlobalVars != 0) {
    std::unique_ptr<MList<GlobalVar>> variables(m_server->getAllGlobalVarVals(MBasicString()));
    m_cache->setGlobalVarVals(variables.get());
  }
  // An id already held is kept, and with takeClientId 0 none is requested. The flag is set after
  // getClientId returns, so an exception leaves the client marked as having no id.
  if (m_hasClientId != 0 || takeClientId == 0) return;
  m_userId = getClientId();
  m_hasClientId = 1;
}

// Returns 1 when the reset went through and 0 when an earlier attempt is still marked as running.
// If a step raises, m_resetAttempted stays 1: the next call clears it and returns 0, and the one
// after that tries again.
unsigned char MRepoRemoteClient::attemptClientReset() {
  if (m_resetAttempted != 0) {
    m_resetAttempted = 0;
    return 0;
  }
  m_resetAttempted = 1;
  const MBasicString oldId = m_userId;
  m_cache->flushUnlockedData();
  // Without an old id to replace, or on a read-only client, flushing the unlocked data is the
  // whole reset.
  if (oldId.empty() || isReadOnly()) {
    m_resetAttempted = 0;
    return 1;
  }
  // This client holds no pending changes, so a new client id restores its state.
  m_hasClientId = 0;
  m_userId = getClientId();
  m_hasClientId = 1;
  m_resetAttempted = 0;
  return 1;
}

void MRepoRemoteClient::handleClientReset() {
  resync(1);
  m_hasClientId = 0;
}

// ---- listeners ----------------------------------------------------------------------------------------

void MRepoRemoteClient::notifyListeners(const KovRepoEvent& event) {
  MGlobalName nodeName;
  if (event.getNode() != nullptr) {
    MRepoNodeImpl* record = MRepoNodeImpl::recordOf(event.getNode());
    if (record != nullptr) nodeName = m_cache->idToGlobalName(instanceText(), record);
  } else {
    nodeName = event.getMissingName();
  }
  const MGlobalName oldName = event.getOldName();
  // An empty old path means the event carries no former name; without this test listeners would be
  // matched against an empty name.
  const bool withOld = !oldName.getPath().empty();
  for (ListenerRec* rec = m_listeners; rec != nullptr; rec = rec->next) {
    // With a former name /a and a current name /b, a listener accepting either is called, and just
    // once if it accepts both. The listener record must outlive the callback, because rec->next is
    // read afterwards.
    if (rec->test(nodeName) || (withOld && rec->test(oldName))) rec->listener->onRepoEvent(event);
  }
}

// Keeps the first record of each id, deletes later ones and leaves null in their place, so
// positions and length stay: ids 5, 7, 5 become 5, 7, null. Callers must expect null entries, and
// no record may be listed twice by the same pointer.
void MRepoRemoteClient::removeDuplicates(MList<Node*>* records) {
  if (records == nullptr) return;
  MMap<int, Node*> seen(101);
  for (MList<Node*>::iterator it = records->begin(); it != records->end(); ++it) {
    if (*it == nullptr) continue;
    if (seen.get((*it)->id) != nullptr) {
      delete *it;
      *it = nullptr;
    } else {
      seen.put((*it)->id, *it, 1);
    }
  }
}
