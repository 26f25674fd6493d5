// How the remote client follows commits: other clients' commits applied node by node to
// its partial cache, its own commit's result, the commit-number checks on the bus, and the
// refresh of the whole cache when notices were missed.
#include "repo/MRepoRemoteClient.h"

#include "KovUtil/MHeap.h"
#include "repo/CommitInfo.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoEvent.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoNode.h"
#include "repo/KovRepoString.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/RepoException.h"
#include "repo/Server.h"
#include "repo/SkeletonInfo.h"

#include <memory>
#include <utility>
#include <vector>

namespace {

// The events of one notice; every one is destroyed with the list, delivered or not. A
// rename is shown as the cache holds the node once the whole notice is applied.
class Events {
 public:
  Events() {}
  ~Events() {
    for (KovRepoEvent* event : list) delete event;
  }
  // A node event on a clone of the node, which the event owns.
  void addClone(KovRepoEvent::EventType kind, const MGlobalName& user, Node* node, const MGlobalName* other) {
    std::unique_ptr<KovRepoNode> copy(cloneOf(node));
    add(kind, user, copy.get(), other, 1);
    copy.release();
  }
  void add(KovRepoEvent::EventType kind, const MGlobalName& user, KovRepoNode* node, const MGlobalName* other,
           unsigned char owns) {
    std::unique_ptr<KovRepoEvent> event(MHeapNew<KovRepoEvent>(kind, user, node, other, owns));
    list.append(event.get());
    event.release();
  }
  // A rename of a node that stays cached; its clone is made by finish().
  void addRename(const MGlobalName& user, int id, const MGlobalName& oldName) {
    add(KovRepoEvent::NODE_RENAMED, user, nullptr, &oldName, 1);
    renames.push_back(Rename{list.size() - 1, id, user, oldName});
  }
  // The renames' clones, of the cached nodes as the notice left them.
  void finish(SparseNodeCache& cache) {
    for (const Rename& rename : renames) {
      KovRepoEvent*& slot = list[rename.position];
      std::unique_ptr<KovRepoNode> copy(cloneOf(cache.get(rename.id, 0)));
      std::unique_ptr<KovRepoEvent> event(
          MHeapNew<KovRepoEvent>(KovRepoEvent::NODE_RENAMED, rename.user, copy.get(), &rename.oldName,
                                 static_cast<unsigned char>(1)));
      copy.release();
      delete slot;
      slot = event.release();
    }
    renames.clear();
  }
  MList<KovRepoEvent*> list;

 private:
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  struct Rename {
    unsigned int position;
    int id;
    MGlobalName user;
    MGlobalName oldName;
  };
  static KovRepoNode* cloneOf(Node* node) {
    KovRepoNode* shown = node != nullptr ? MRepoNodeImpl::publicOf(node) : nullptr;
    return shown != nullptr ? shown->clone() : nullptr;
  }
  std::vector<Rename> renames;
};

// The handle an addition's event shows. Its parent may be an addition of the same commit,
// which this client's cache does not hold, so the handle cannot be named from there: it
// carries the full path the server gave and keeps it through clones.
template <class Handle>
class AddedHandle final : public Handle {
 public:
  template <class... Args>
  AddedHandle(const MBasicString& fullPath, MExtendedClient& owner, const Node& record, Args... args)
      : Handle(owner, record, args...), path(fullPath) {}

  MGlobalName getName() override {
    if (!this->isValid()) return MGlobalName(MBasicString());
    // The instance as the client names any of its nodes.
    Server* server = this->client.getServer();
    MBasicString instance = server != nullptr ? server->getInstanceName() : MBasicString();
    return MGlobalName(this->client.idToGlobalName(instance, nullptr).getInstance(), path);
  }
  KovRepoNode* clone() override;

 private:
  const MBasicString path;
};

template <>
KovRepoNode* AddedHandle<MRepoDir>::clone() {
  return MHeapNew<AddedHandle<MRepoDir>>(path, client, *this);
}

template <>
KovRepoNode* AddedHandle<MRepoObj>::clone() {
  return MHeapNew<AddedHandle<MRepoObj>>(path, client, *this, static_cast<unsigned char>(1));
}

// A detached handle of an added record, with its data, named by fullPath.
KovRepoNode* addedHandleOf(MExtendedClient& owner, const Node& record, const MBasicString& fullPath) {
  switch (record.getClassId()) {
    case 300:
      return MHeapNew<AddedHandle<MRepoDir>>(fullPath, owner, record);
    case 400:
      return MHeapNew<AddedHandle<MRepoObj>>(fullPath, owner, record, static_cast<unsigned char>(1));
    default:
      return nullptr;
  }
}

// A server's node list whose records the holder deletes unless a cache took them.
struct OwnedRecords {
  explicit OwnedRecords(MList<Node*>* records) : records(records) {}
  ~OwnedRecords() {
    if (records == nullptr) return;
    MRepoRemoteClient::deleteUncached(*records);
    delete records;
  }
  MList<Node*>* records;
};

void variableEvents(Events& events, KovRepoCommitData& record, const MGlobalName& user) {
  for (const MBasicString& name : record.getRemVars()) {
    const MGlobalName text(name);
    events.add(KovRepoEvent::GLOBAL_VAR_REMOVED, user, nullptr, &text, 0);
  }
  for (GlobalVar& variable : record.getModVars()) {
    const MGlobalName text(variable.getName());
    events.add(KovRepoEvent::GLOBAL_VAR_SET, user, nullptr, &text, 0);
  }
}

}  // namespace

// One notice of another client's commit as it is applied: its record, the user it names
// and the events its listeners are to hear.
struct MRepoRemoteClient::Notice {
  Notice(KovRepoCommitData& record, const MBasicString& instance, bool notifying)
      : record(record), instance(instance), user(instance, record.getUser()), notifying(notifying) {}
  KovRepoCommitData& record;
  const MBasicString instance;
  const MGlobalName user;
  const bool notifying;
  Events events;
};

// ---- other clients' commits ------------------------------------------------------------------

void MRepoRemoteClient::commitNotify(KovRepoCommitData& record) {
  if (m_server == nullptr) return;
  if (m_rootSecurityChecked != 0) {
    // Swapped rather than copied: every record stays in exactly one list of the notice.
    if (!record.getSecureAdded().empty()) std::swap(record.getAdded(), record.getSecureAdded());
    if (!record.getSecureModified().empty()) std::swap(record.getModified(), record.getSecureModified());
  }
  Hold hold(m_mutex);
  try {
    Notice notice(record, instanceText(), m_listeners != nullptr || !m_commitListeners.empty());
    if (m_transport == KovRepoFactory::TRANSPORT_QV) {
      if (doChecks(record)) return;
    } else if (record.getVersion() == m_commitNumber) {
      return;
    }
    m_commitNumber = record.getVersion();
    applyDeleted(notice);
    applyRenamed(notice);
    applyAdded(notice);
    applyModified(notice);
    if (notice.notifying) variableEvents(notice.events, record, notice.user);
    try {
      std::unique_ptr<long> time(getGVCommitTime(record));
      if (time) {
        m_cache->commitGlobalVars(record, static_cast<unsigned int>(*time), 1);
      } else {
        m_cache->commitGlobalVars(record, 0, 0);
      }
    } catch (RepoException&) {
      // A commit without variable changes, or one the cache cannot take: nothing to apply.
    }
    if (notice.notifying) {
      notice.events.finish(*m_cache);
      deliverNotifications(notice.events.list, 0, 1);
    }
  } catch (RepoException& e) {
    // Handed on as the plain class with the same content: the bridge's notice thread
    // only reports it, and no caller tells the derived kinds apart here.
    throw RepoException(e);
  }
}

// Deleted nodes, the last first.
void MRepoRemoteClient::applyDeleted(Notice& notice) {
  KovRepoCommitData& record = notice.record;
  std::vector<std::pair<int, MGlobalName>> gone;
  for (int id : record.getDeleted()) {
    Node* node = m_cache->get(id, 0);
    if (node == nullptr) continue;
    gone.emplace_back(id, notice.notifying ? m_cache->idToGlobalName(notice.instance, node) : MGlobalName());
  }
  for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
    m_cache->remove(it->first, 1);
    if (notice.notifying) notice.events.add(KovRepoEvent::NODE_DELETED, notice.user, nullptr, &it->second, 0);
  }
}

// Renamed nodes, the last first; one moved under a parent not held brings its
// ancestors, or leaves the cache when it cannot be seen there.
void MRepoRemoteClient::applyRenamed(Notice& notice) {
  KovRepoCommitData& record = notice.record;
  std::vector<Node*> hidden;
  MList<Node*>& modified = record.getModified();
  for (unsigned int p = record.getRenamed().size(); p-- > 0;) {
    const int id = record.getRenamed()[p];
    Node* node = m_cache->get(id, 0);
    if (node == nullptr || modified.empty()) continue;
    Node** changed = nullptr;
    for (Node*& candidate : modified) {
      if (candidate != nullptr && candidate->id == id) {
        changed = &candidate;
        break;
      }
    }
    if (changed == nullptr) continue;
    const MGlobalName oldName(p < record.getOrigNames().size() ? record.getOrigNames()[p] : MBasicString());
    if ((*changed)->parentId != node->parentId && (*changed)->parentId != 0 &&
        m_cache->get((*changed)->parentId, 0) == nullptr) {
      bool isHidden = false;
      OwnedRecords chain(nullptr);
      try {
        chain.records = m_server->fetchNodeAndParents(id, getAuthStatement());
      } catch (RepoException&) {
        isHidden = true;
      }
      int stop = -1;
      if (!isHidden && chain.records != nullptr) {
        MList<Node*>& line = *chain.records;
        for (int k = static_cast<int>(line.size()) - 1; k >= 0; --k) {
          Node* entry = line[static_cast<unsigned int>(k)];
          Node* cached = entry != nullptr ? m_cache->get(entry->id, 0) : nullptr;
          if (entry != nullptr && entry->id != 0 && cached == nullptr) {
            stop = k;
            break;
          }
          if (cached != nullptr && cached->deleted != 0) {
            isHidden = true;
            break;
          }
        }
      } else {
        isHidden = true;
      }
      if (isHidden) {
        delete *changed;
        *changed = nullptr;
        hidden.push_back(node);
        if (notice.notifying) notice.events.addClone(KovRepoEvent::NODE_RENAMED, notice.user, node, &oldName);
        continue;
      }
      if (stop >= 0) {
        // Parents first, the node itself last.
        MList<Node*> missing;
        MList<Node*>& line = *chain.records;
        for (int k = stop; k >= 1; --k) {
          Node*& entry = line[static_cast<unsigned int>(k)];
          if (entry != nullptr && m_cache->get(entry->id, 0) == nullptr) {
            missing.append(entry);
            entry = nullptr;
          }
        }
        if (line[0] != nullptr && m_cache->get(line[0]->id, 0) == nullptr) {
          missing.append(line[0]);
          line[0] = nullptr;
        }
        m_cache->merge(wrapNodes(missing), 0);
        deleteUncached(missing);
      }
    }
    if (notice.notifying) notice.events.addRename(notice.user, id, oldName);
  }
  for (Node* node : hidden) removeNodeRecursively(m_cache, node);
}

// Added nodes: never cached, but the directories that held all their children no
// longer do. Their events name them as the server does, since a parent may be added in
// the same commit.
void MRepoRemoteClient::applyAdded(Notice& notice) {
  KovRepoCommitData& record = notice.record;
  MList<Node*>& added = record.getAdded();
  if (!added.empty()) {
    wrapNodes(added);
    if (notice.notifying) {
      MList<int> ids;
      for (Node* node : added) ids.append(node != nullptr ? node->id : 0);
      try {
        std::unique_ptr<MList<MGlobalName>> names(m_server->fetchNodeNames(ids, getAuthStatement()));
        if (names) {
          unsigned int i = 0;
          for (MGlobalName& shownName : *names) {
            if (i >= added.size()) break;
            Node* node = added[i++];
            if (node == nullptr || shownName.getPath() == Node::unAuthNodeName) continue;
            if (m_rootSecurityChecked != 0) node->name = MGlobalName();
            std::unique_ptr<KovRepoNode> shown(addedHandleOf(*this, *node, shownName.getPath()));
            if (!shown) continue;
            notice.events.add(KovRepoEvent::NODE_ADDED, notice.user, shown.get(), nullptr, 1);
            shown.release();
          }
        }
      } catch (RepoException&) {
        // Without names nobody is told of the additions.
      }
    }
    for (Node* node : added) {
      Node* cached = node != nullptr ? m_cache->get(node->id, 0) : nullptr;
      if (cached != nullptr && cached->isDirectory()) static_cast<MRepoDir*>(cached)->setComplete(0);
    }
  }
}

// Modified nodes: those held are merged without their data, which is read again on
// next use; the others are only reported.
void MRepoRemoteClient::applyModified(Notice& notice) {
  MList<Node*>& modified = notice.record.getModified();
  bool anyModified = false;
  for (Node* node : modified) anyModified = anyModified || node != nullptr;
  if (anyModified) {
    wrapNodes(modified);
    if (m_rootSecurityChecked != 0) {
      MList<int> ids;
      for (Node* node : modified) ids.append(node != nullptr ? node->id : 0);
      std::unique_ptr<MList<MGlobalName>> names;
      try {
        names.reset(m_server->fetchIndividualNodeNames(ids, getAuthStatement()));
      } catch (RepoException&) {
        // Without the names it is unknown what this client may see: nothing applies.
      }
      unsigned int i = 0;
      for (Node*& node : modified) {
        const bool keep = names && i < names->size() && node != nullptr &&
                          (*names)[i].getPath() != Node::unAuthNodeName;
        if (keep) node->name = MGlobalName((*names)[i].getPath());
        ++i;
        if (!keep) {
          if (node != nullptr && node->inCache == 0) delete node;
          node = nullptr;
        }
      }
    }
    MList<Node*> merging;
    for (Node* node : modified) {
      if (node == nullptr) continue;
      if (m_cache->get(node->id, 0) != nullptr) merging.append(node);
      Node* parent = node->parentId == 0 ? m_root : m_cache->get(node->parentId, 0);
      if (parent != nullptr && parent->isDirectory()) static_cast<MRepoDir*>(parent)->setComplete(0);
    }
    if (!merging.empty()) {
      std::vector<Node*> sorted;
      for (Node* node : merging) sorted.push_back(node);
      Sort::sort(sorted.data(), 0, static_cast<int>(sorted.size()) - 1, Sort::nodeIdComparator);
      MList<Node*> inOrder;
      for (Node* node : sorted) inOrder.append(node);
      mergeCommitted(inOrder);
    }
    if (notice.notifying) {
      MList<int> unheld;
      for (Node* node : modified) {
        if (node == nullptr) continue;
        Node* cached = m_cache->get(node->id, 0);
        if (cached != nullptr) {
          notice.events.addClone(KovRepoEvent::NODE_MODIFIED, notice.user, cached, nullptr);
        } else {
          unheld.append(node->id);
        }
      }
      if (!unheld.empty()) {
        try {
          std::unique_ptr<MList<MGlobalName>> names(m_server->fetchNodeNames(unheld, getAuthStatement()));
          if (names) {
            for (MGlobalName& shownName : *names) {
              notice.events.add(KovRepoEvent::NODE_MODIFIED, notice.user, nullptr, &shownName, 0);
            }
          }
        } catch (RepoException&) {
          // Nobody is told of modifications whose names the server does not give.
        }
      }
    }
  }
}

unsigned char MRepoRemoteClient::doChecks(KovRepoCommitData& record) {
  const int applied = m_commitNumber;
  const int version = record.getVersion();
  const bool own = m_hasClientId != 0 && record.getUser() == m_userId;
  if (version <= applied) {
    // Already applied, or stale.
    return 1;
  }
  if (applied + 1 < version) {
    // Notices were missed: the whole cache is brought up to date instead.
    resyncCache();
    m_commitNumber = version;
    return 1;
  }
  if (!own) {
    m_commitNumber = version;
    return 0;
  }
  long lastMod = 0;
  if (!record.getAdded().empty() && record.getAdded()[0] != nullptr) {
    lastMod = record.getAdded()[0]->lastModified;
  } else if (!record.getModified().empty() && record.getModified()[0] != nullptr) {
    lastMod = record.getModified()[0]->lastModified;
  }
  CommitInfo result(version, lastMod, MHeapNew<MList<Node*>>(), MHeapNew<MList<GlobalVar>>());
  localCommitNotify(record, result, 0);
  return 1;
}

// ---- this client's own commit ------------------------------------------------------------------

void MRepoRemoteClient::localCommitNotify(KovRepoCommitData& record, const CommitInfo& result,
                                          unsigned char keepObjectLocks) {
  const MBasicString instance = instanceText();
  const MGlobalName user(instance, record.getUser());
  const bool notifying = m_listeners != nullptr || !m_commitListeners.empty();
  Events events;
  {
    // The cache mutex before the pool's batch lock, the order in which the cache's own
    // operations take them (a reader naming records holds the cache and makes strings).
    BasicNodeCache::Guard cacheHold(*m_cache);
    KovRepoString::BatchGuard batch;
    if (m_commitNumber + 1 < result.getCommitNumber()) {
      // Commits of others came in between unseen: what the cache holds is read again. The
      // record's entries that are the cache's own records go with it.
      for (MList<Node*>* list : {&record.getAdded(), &record.getModified()}) {
        for (Node*& entry : *list) {
          if (entry != nullptr && m_cache->get(entry->id, 0) == entry) entry = nullptr;
        }
      }
      m_cache->clear();
    } else {
      m_commitNumber = result.getCommitNumber();
    }
    std::vector<std::pair<Node*, MGlobalName>> gone;
    for (int id : record.getDeleted()) {
      Node* node = m_cache->get(id, 0);
      if (node == nullptr) continue;
      gone.emplace_back(node, notifying ? m_cache->idToGlobalName(instance, node) : MGlobalName());
      node->deleted = 1;
    }
    if (notifying) {
      for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
        Node* node = it->first;
        const bool lockedByUs =
            node->locker != nullptr && !node->locker->empty() && *node->locker == m_userId;
        const bool unlocked = node->locker == nullptr || node->locker->empty();
        if (node->lastModified != 0 && (lockedByUs || (m_userId.empty() && unlocked))) {
          events.add(KovRepoEvent::NODE_DELETED, user, nullptr, &it->second, 0);
        }
      }
      for (unsigned int p = record.getRenamed().size(); p-- > 0;) {
        Node* node = m_cache->get(record.getRenamed()[p], 1);
        if (node == nullptr) continue;
        const MGlobalName oldName(p < record.getOrigNames().size() ? record.getOrigNames()[p]
                                                                   : MBasicString());
        events.add(KovRepoEvent::NODE_RENAMED, user, MRepoNodeImpl::publicOf(node), &oldName, 0);
      }
    }
    for (int pass = 0; pass < 2; ++pass) {
      MList<Node*>& list = pass == 0 ? record.getAdded() : record.getModified();
      for (Node* entry : list) {
        Node* node = entry != nullptr ? m_cache->get(entry->id, 1) : nullptr;
        if (node == nullptr) continue;
        node->lastModified = static_cast<int>(result.getLastMod());
        if (keepObjectLocks == 0 || node->id <= 0) {
          delete node->locker;
          node->locker = nullptr;
        }
        if (notifying) {
          events.add(pass == 0 ? KovRepoEvent::NODE_ADDED : KovRepoEvent::NODE_MODIFIED, user,
                     MRepoNodeImpl::publicOf(node), nullptr, 0);
        }
      }
    }
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) m_cache->remove(it->first->id, 0);
    if (notifying) variableEvents(events, record, user);
    try {
      m_cache->commitGlobalVars(record, static_cast<unsigned int>(result.getLastMod()), 1);
    } catch (RepoException&) {
      // A commit without variable changes.
    }
  }
  if (notifying) deliverNotifications(events.list, 1, 1);
}

// ---- helpers of commit and rollback ---------------------------------------------------------------

MList<MGlobalName>* MRepoRemoteClient::fixupCommitDataForRollback(KovRepoCommitData& record) {
  std::unique_ptr<MList<MGlobalName>> names(MHeapNew<MList<MGlobalName>>());
  if (!m_renames.empty()) {
    record.getRenamed().clear();
    record.getOrigNames().clear();
    for (RenameRec& rename : m_renames) {
      record.getRenamed().insert(0, rename.m_nodeId);
      record.getOrigNames().insert(0, rename.m_oldName);
    }
  }
  for (Node* node : record.getAdded()) {
    Node* cached = node != nullptr ? m_cache->get(node->id, 0) : nullptr;
    names->append(cached != nullptr ? m_cache->idToGlobalName(instanceText(), cached)
                                    : MGlobalName(instanceText(), MBasicString("/")));
  }
  return names.release();
}

void MRepoRemoteClient::removeNodeRecursively(SparseNodeCache* cache, Node* node) {
  if (cache == nullptr || node == nullptr) return;
  Node* cached = cache->get(node->id, 0);
  if (cached == nullptr) return;
  if (cached->children != nullptr) {
    // A copy: removing a child changes the list.
    std::vector<Node*> children;
    for (Node* child : *cached->children) children.push_back(child);
    for (Node* child : children) removeNodeRecursively(cache, child);
  }
  cache->remove(cached->id, 0);
}

// ---- missed notices ---------------------------------------------------------------------------------

void MRepoRemoteClient::resyncCache() {
  std::unique_ptr<SkeletonInfo> skeleton(m_server != nullptr ? m_server->fetchSkeleton() : nullptr);
  if (!skeleton || skeleton->getNodes() == nullptr) {
    throw OperationFailedException("client is not able to resync with server");
  }
  MList<Node*>& records = *skeleton->getNodes();
  // The skeleton deletes the records the cache did not take.
  mergeCommitted(wrapNodes(records));
}

void MRepoRemoteClient::mergeCommitted(MList<Node*>& records) {
  // Another client commits a node this client has deleted or holds locked only after the
  // server forgot this client's locks (a reset). Merged, the node would come back to life
  // here, or lose this client's lock and change, without a word; left as it was, the
  // record keeps the time this client's work was based on, against which the reset's
  // restore finds the conflict. Locks carry client ids, and the server hands a user's first
  // client the bare user name as its id: a client that holds no id yet holds no lock, and a
  // lock under its user name is another client's.
  BasicNodeCache::Guard cacheHold(*m_cache);
  const bool holdsLocks = m_hasClientId != 0;
  MList<Node*> merging;
  for (Node* node : records) {
    const Node* cached = node != nullptr ? m_cache->get(node->id, 0) : nullptr;
    if (cached == nullptr) {
      merging.append(node);
      continue;
    }
    const bool held = cached->locker != nullptr && !cached->locker->empty();
    const bool locked = held && ((holdsLocks && *cached->locker == m_userId) ||
                                 (!m_restoringId.empty() && *cached->locker == m_restoringId));
    if (cached->deleted == 0 && !locked) merging.append(node);
  }
  m_cache->mergeAndDropData(merging);
}
