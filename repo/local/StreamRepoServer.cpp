// The stream server: reading and writing whole instances, the commit's save step.
#include "repo/StreamRepoServer.h"

#include "KovUtil/MTextConvert.h"
#include "repo/local/StreamRepoServerLoaded.h"

#include "KovUtil/MHeap.h"
#include "repo/Data.h"
#include "repo/GlobalVar.h"
#include "repo/HttpsRequestManager.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoString.h"
#include "repo/Node.h"
#include "repo/RepoException.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <istream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

const char* const StreamRepoServer::BIN_ID = "BIN02";
const MBasicString StreamRepoServer::PREFIX_GLOBAL_SUBSTITUTION_VARIABLE("__GLOBAL_SUBSTITUTION_VARIABLE__");
const char* const StreamRepoServer::ld = "\n";
const char* const StreamRepoServer::enCoding = "UTF-8";

namespace {

const int kMaxEntries = 32767;

using MTextConvert::decimal;

[[noreturn]] void badTree(const MBasicString& what) { throw RepoException("Error in file: " + what); }

using Links = std::vector<std::pair<int, int>>;  // id, parent id

// Walks up from each directory of `directories`, in order, to the root through
// `parentOf` (which holds every directory): the first directory met twice on one walk
// is its own ancestor.
void rejectCycles(const std::vector<int>& directories, const std::unordered_map<int, int>& parentOf) {
  std::unordered_map<int, char> state;  // 1 on the current walk, 2 known to reach the root
  std::vector<int> walk;
  for (int start : directories) {
    walk.clear();
    int id = start;
    while (id != 0 && state[id] != 2) {
      if (state[id] == 1) badTree("directory " + decimal(id) + " is its own ancestor");
      state[id] = 1;
      walk.push_back(id);
      id = parentOf.find(id)->second;
    }
    for (int w : walk) state[w] = 2;
  }
}

// The loaded nodes must form one tree under the root before the cache takes them.
void validateTreeByMap(const Links& links, size_t firstSlash) {
  std::unordered_map<int, int> parentOf;
  parentOf.reserve(links.size());
  std::vector<int> directories;
  for (size_t i = 0; i < links.size(); ++i) {
    const int id = links[i].first;
    if (id == 0 || !parentOf.emplace(id, links[i].second).second) badTree("duplicate node id " + decimal(id));
    if (i == firstSlash) badTree("node " + decimal(id) + " has a '/' in its name");
    if (id < 0) directories.push_back(id);
  }
  for (const std::pair<int, int>& p : links) {
    if (p.second == 0) continue;
    if (p.second > 0) badTree("the parent of node " + decimal(p.first) + " is not a directory");
    if (parentOf.find(p.second) == parentOf.end()) badTree("the parent of node " + decimal(p.first) + " is missing");
  }
  // Only directories are parents: a cycle runs through directories alone.
  rejectCycles(directories, parentOf);
}

// The same checks, with the same first complaint, for nodes in the order a save writes
// them (ids strictly falling): then no id repeats, and only directories need a map.
// Up to the first id out of that order no complaint of the first pass can differ from
// the map's, so the order is checked on the way.
void validateTree(const Links& links, size_t firstSlash) {
  std::unordered_map<int, int> directories;
  std::vector<int> inOrder;
  for (size_t i = 0; i < links.size(); ++i) {
    const int id = links[i].first;
    if (i > 0 && links[i - 1].first <= id) {
      validateTreeByMap(links, firstSlash);
      return;
    }
    if (id == 0) badTree("duplicate node id " + decimal(id));
    if (i == firstSlash) badTree("node " + decimal(id) + " has a '/' in its name");
    if (id > 0) continue;
    directories.emplace(id, links[i].second);
    inOrder.push_back(id);
  }
  // The directories' ids fall in inOrder: a parent is found there by a search rather
  // than in the map, and at once when they run from -1 down without a gap.
  const int lowest = inOrder.empty() ? 0 : inOrder.back();
  const bool dense = !inOrder.empty() && inOrder.front() == -1 && lowest == -static_cast<int>(inOrder.size());
  for (const std::pair<int, int>& p : links) {
    if (p.second == 0) continue;
    if (p.second > 0) badTree("the parent of node " + decimal(p.first) + " is not a directory");
    const bool found = dense ? p.second >= lowest
                             : std::binary_search(inOrder.begin(), inOrder.end(), p.second, std::greater<int>());
    if (!found) badTree("the parent of node " + decimal(p.first) + " is missing");
  }
  rejectCycles(inOrder, directories);
}

// The directory named `name` under parent, or the object when object is set.
const Node* childNamed(const std::vector<Node*>& nodes, int parent, const char* name, bool object) {
  for (const Node* n : nodes) {
    if (n->parentId == parent && n->isDirectory() != object && std::strcmp(n->getNodeNameStr(), name) == 0) return n;
  }
  return nullptr;
}

}  // namespace

void StreamRepoServer::TreeLinks::validate() const { validateTree(links, firstSlash); }

void StreamRepoServer::Loaded::validate() const {
  TreeLinks tree;
  tree.links.reserve(nodes.size());
  for (const Node* n : nodes) tree.add(n->id, n->parentId, std::strchr(n->getNodeNameStr(), '/') != nullptr);
  tree.validate();
}

StreamRepoServer::StreamRepoServer(const MBasicString& instanceName)
    : CachedRepoServer(instanceName), m_in(nullptr), m_out(nullptr), m_form(Server::BIN), m_formatVersion(1) {
  m_copyWithData = 1;
}

StreamRepoServer::~StreamRepoServer() {}

int StreamRepoServer::setFormatVersion(int version) {
  if (version > VERSION) throw OperationFailedException("invalid format version " + decimal(version));
  m_formatVersion = version;
  return version;
}

void StreamRepoServer::read(unsigned char infoOnly) {
  if (m_in == nullptr) throw RepoException("null input stream");
  std::streambuf* buf = m_in->rdbuf();
  if (buf == nullptr) throw RepoException("null input stream");
  int c = buf->sgetc();
  while (c != std::char_traits<char>::eof() && (c == ' ' || (c >= '\t' && c <= '\r'))) c = buf->snextc();
  char magic[6] = {0, 0, 0, 0, 0, 0};
  const std::streamsize got = buf->sgetn(magic, 5);
  if (got == 5 && std::memcmp(magic, "<?xml", 5) == 0) {
    std::string document(magic, 5);
    document.append(std::istreambuf_iterator<char>(buf), std::istreambuf_iterator<char>());
    readXMLDocument(infoOnly, document);
    return;
  }
  if (got != 5 || std::memchr(magic, 0, 5) != nullptr || std::memcmp(magic, "BIN", 3) != 0) {
    throw RepoException("invalid repository instance file format");
  }
  const int version = std::atoi(magic + 3);
  if (version <= 0) throw RepoException("invalid repository instance file version");
  if (version > VERSION) throw OperationFailedException("invalid format version " + decimal(version));

  Loaded loaded;
  loaded.version = version;
  readBinInto(loaded, infoOnly);
  if (version <= 1) {
    // A version-1 instance keeps its description in a node of its own.
    const Node* at = childNamed(loaded.nodes, 0, "kovra", false);
    if (at != nullptr) at = childNamed(loaded.nodes, at->id, "private", false);
    if (at != nullptr) at = childNamed(loaded.nodes, at->id, "repo", false);
    if (at != nullptr) at = childNamed(loaded.nodes, at->id, "InstanceInfo", true);
    if (at != nullptr && at->data != nullptr && !at->data->isEmpty()) {
      loaded.info.reset(MHeapNew<KovRepoInstanceInfo>());
      for (int i = 0; i < at->data->getNumValues(); ++i) {
        const MAssociativeData* pair = at->data->getNthValue(i);
        const KovRepoStringData* text = pair != nullptr ? KovRepoStringData::downCast(pair->getData()) : nullptr;
        if (text != nullptr) loaded.info->setProperty(pair->getName(), text->getAsString());
      }
      const std::vector<Node*>::iterator it = std::find(loaded.nodes.begin(), loaded.nodes.end(), at);
      delete *it;
      loaded.nodes.erase(it);
    }
  }
  install(loaded, infoOnly);
}

void StreamRepoServer::readEntries(Loaded& loaded, unsigned char infoOnly) {
  const short count = readShort();
  loaded.info.reset(MHeapNew<KovRepoInstanceInfo>());
  const long now = static_cast<long>(std::time(nullptr));
  const MBasicString& prefix = PREFIX_GLOBAL_SUBSTITUTION_VARIABLE;
  for (int i = 0; i < count; ++i) {
    const MBasicString key = readString();
    const MBasicString value = readString();
    if (key.length() < prefix.length() || key.compare(0, prefix.length(), prefix) != 0) {
      loaded.info->setProperty(key, value);
      continue;
    }
    if (infoOnly != 0) continue;
    const MBasicString name = key.substr(prefix.length());
    MBasicString plain = value;
    // A value this process cannot decrypt stays as stored and is written back as it
    // came, never encrypted again from a wrong plain text.
    if (value.length() >= 2 && value[0] == '#' && value[1] == '!' && HttpsRequestManager::decrypt(value, plain)) {
      loaded.encrypted.insert(std::string(name.c_str(), name.length()));
    }
    loaded.vars.append(GlobalVar(name, plain, MBasicString(), now));
  }
  loaded.haveVars = infoOnly == 0;
}

void StreamRepoServer::readBinInto(Loaded& loaded, unsigned char infoOnly) {
  KovRepoString::BatchGuard batch;
  loaded.commitCount = readInt();
  if (loaded.version > 1) {
    readEntries(loaded, infoOnly);
    if (infoOnly != 0) return;
  }
  const int count = readInt();
  TreeLinks tree;
  readNodes(count, loaded.nodes, tree);
  tree.validate();
}

void StreamRepoServer::install(Loaded& loaded, unsigned char infoOnly) {
  KovRepoString::BatchGuard batch;
  clear();
  m_cache.addAll(loaded.nodes.data(), loaded.nodes.size());
  loaded.nodes.clear();
  if (m_cache.size() > 0) {
    m_nextDirId = std::min<long long>(m_cache.minNodeId(), 0) - 1;
    m_nextObjId = std::max<long long>(m_cache.maxNodeId(), 0) + 1;
  }
  m_commitCount = loaded.commitCount;
  m_form = loaded.form;
  m_formatVersion = loaded.version;
  if (loaded.info) initInstanceInfo(*loaded.info);
  if (loaded.haveVars && infoOnly == 0) {
    CachedRepoServer::setGlobalVars(&loaded.vars);
    m_encrypted = loaded.encrypted;
  }
}

KovRepoInstanceInfo* StreamRepoServer::readInstanceInfo(unsigned char infoOnly) {
  Loaded loaded;
  {
    KovRepoString::BatchGuard batch;
    readEntries(loaded, infoOnly);
  }
  if (loaded.haveVars) {
    CachedRepoServer::setGlobalVars(&loaded.vars);
    m_encrypted = loaded.encrypted;
  }
  return loaded.info.release();
}

MBasicString StreamRepoServer::storeName() const {
  return m_fileName.empty() ? CachedRepoServer::storeName() : "instance file " + m_fileName;
}

void StreamRepoServer::readBin(unsigned char infoOnly) {
  Loaded loaded;
  loaded.version = m_formatVersion;
  readBinInto(loaded, infoOnly);
  install(loaded, infoOnly);
}

GlobalVarArray* StreamRepoServer::readGlobalVars() {
  const short count = readShort();
  std::unique_ptr<GlobalVarArray> vars(MHeapNew<GlobalVarArray>());
  for (int i = 0; i < count; ++i) {
    const MBasicString name = readString();
    const MBasicString value = readString();
    vars->put(GlobalVar(name, value, MBasicString(), 0), 1);
  }
  return vars.release();
}

void StreamRepoServer::write() {
  if (m_out == nullptr) throw RepoException("null output stream");
  if (m_form == Server::XML) {
    writeXML();
  } else {
    writeBin();
  }
  m_out->flush();
  if (!m_out->good()) throw RepoException("error writing instance " + m_instanceName);
}

void StreamRepoServer::writeBin() {
  if (m_out == nullptr) throw RepoException("null output stream");
  m_out->write(BIN_ID, 5);
  writeInt(m_commitCount);
  std::unique_ptr<KovRepoInstanceInfo> stored(m_instanceInfo != nullptr ? preSerialiseInstanceInfo(*m_instanceInfo)
                                                                         : nullptr);
  writeInstanceInfo(stored.get());
  writeNodeList(1);
}

void StreamRepoServer::writeInstanceInfo(const KovRepoInstanceInfo* info) {
  std::unique_ptr<GlobalVarArray> committed(committedGlobalVars());
  const int properties = info != nullptr ? static_cast<int>(info->size()) : 0;
  const int variables = committed ? committed->getCount() : 0;
  if (properties + variables > kMaxEntries) {
    throw RepoException("cannot store " + decimal(properties) + " properties and " + decimal(variables) +
                        " global variables of instance " + m_instanceName + ", at most 32767 together");
  }
  writeShort(static_cast<short>(properties + variables));
  if (info != nullptr) {
    const MMap<MBasicString, MBasicString>& map = info->getProperties();
    for (MMap<MBasicString, MBasicString>::iterator it = map.begin(); it != map.end(); ++it) {
      writeString(it->first());
      writeString(*it->second());
    }
  }
  for (int i = 0; i < variables; ++i) {
    const GlobalVar* v = committed->getNth(i);
    if (v == nullptr) throw RepoException("Bad data,  had a NULL Global Variable");
    writeString(PREFIX_GLOBAL_SUBSTITUTION_VARIABLE + v->getName());
    const std::string name(v->getName().c_str(), v->getName().length());
    writeString(m_encrypted.count(name) != 0 ? HttpsRequestManager::encrypt(v->getValue()) : v->getValue());
  }
}

GlobalVarArray* StreamRepoServer::committedGlobalVars() const {
  // Only what has been committed is stored: another client's pending change, or a
  // variable it has just made, stays out of the file.
  BasicNodeCache::Guard hold(m_cache);
  const GlobalVarArray* held = m_cache.getAllGlobalVarVals();
  return held != nullptr ? held->removeNew() : nullptr;
}

KovRepoInstanceInfo* StreamRepoServer::preSerialiseInstanceInfo(const KovRepoInstanceInfo& info) {
  std::unique_ptr<KovRepoInstanceInfo> copy(MHeapNew<KovRepoInstanceInfo>(info));
  copy->remove(KovRepoInstanceInfo::FILE_TYPE);
  return copy.release();
}

void StreamRepoServer::initInstanceInfo(const KovRepoInstanceInfo& info) {
  KovRepoInstanceInfo copy(info);
  copy.setProperty(KovRepoInstanceInfo::FILE_TYPE,
                   m_form == Server::XML ? KovRepoInstanceInfo::FILE_TYPE_XML : KovRepoInstanceInfo::FILE_TYPE_BIN);
  CachedRepoServer::initInstanceInfo(copy);
}

void StreamRepoServer::setInstanceInfo(KovRepoInstanceInfo& info) {
  KovRepoInstanceInfo* previous = m_instanceInfo;
  m_instanceInfo = MHeapNew<KovRepoInstanceInfo>(info);
  try {
    write();
  } catch (...) {
    delete m_instanceInfo;
    m_instanceInfo = previous;
    throw;
  }
  delete previous;
}

void StreamRepoServer::setGlobalVars(const GlobalVarArray* variables) {
  std::unique_ptr<MList<GlobalVar>> list(variables != nullptr ? variables->getArray() : nullptr);
  CachedRepoServer::setGlobalVars(list.get());
}

long StreamRepoServer::commitPersistentStore(KovRepoCommitData& record, unsigned char holdLockOnNodes) {
  const MBasicString& committer = record.getUser();
  // The binary save goes through every record anyway: it notes the committer's records
  // left uncommitted, which are removed once the instance is stored (the file holds
  // committed records only, and references to them are stored as null ones either way),
  // so the commit itself looks only at the records it names.
  const bool noted = m_form != Server::XML && !committer.empty() && !m_cache.holdsDuplicateIds();
  // What the commit may change, kept aside until the instance is safely stored: the
  // records the committer holds that it adds, changes or deletes (otherwise every record
  // it holds, found by a pass of their own, since its reservations go before the save),
  // the commit count and the whole variable set with everybody's pending changes.
  std::unique_ptr<MList<Node*>> held;
  if (noted) {
    held.reset(MHeapNew<MList<Node*>>());
    std::vector<int> ids;
    appendMergedIds(record, ids);
    for (MList<int>::iterator it = record.getDeleted().begin(); it != record.getDeleted().end(); ++it) {
      ids.push_back(*it);
    }
    // Ids name one record each here: a record named twice is kept aside once.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (int id : ids) {
      Node* cached = m_cache.get(id, 0);
      if (cached != nullptr && MRepoNodeCache::lockedBy(cached, committer)) held->append(cached);
    }
  } else {
    held.reset(m_cache.getChangedNodes(committer));
  }
  std::unique_ptr<MList<Node*>> copies(MHeapNew<MList<Node*>>());
  // Without the save's notes, the uncommitted ones among them are all the commit may
  // leave to be removed, with the records it merges.
  std::vector<int> newHeld;
  try {
    for (MList<Node*>::iterator it = held->begin(); it != held->end(); ++it) {
      copies->append(MRepoNodeCache::copyRecord(*it, true));
      if (!noted && (*it)->lastModified == 0) newHeld.push_back((*it)->id);
    }
  } catch (...) {
    cleanupCopiedNodes(*copies);
    throw;
  }
  held.reset();
  const int commitCount = m_commitCount;
  std::unique_ptr<MList<GlobalVar>> variables;
  {
    m_cache.lockCache();
    const GlobalVarArray* set = m_cache.getAllGlobalVarVals();
    try {
      if (set != nullptr) variables.reset(set->getArray());
    } catch (...) {
      m_cache.unlockCache();
      cleanupCopiedNodes(*copies);
      throw;
    }
    m_cache.unlockCache();
  }
  long time;
  // How the commit leaves the committer's uncommitted records, and what the save notes,
  // hold only while this commit stores the instance.
  struct Noting {
    Noting(StreamRepoServer& server, const KovRepoCommitData& record, const std::vector<int>* newHeld)
        : server(server) {
      server.m_committing = &record;
      server.m_committingNewHeld = newHeld;
    }
    ~Noting() {
      server.m_committing = nullptr;
      server.m_committingNewHeld = nullptr;
      server.m_uncommittedOf = nullptr;
      server.m_uncommittedIds.clear();
      server.m_uncommittedNoted = false;
    }
    StreamRepoServer& server;
  } noting(*this, record, noted ? nullptr : &newHeld);
  try {
    time = commitCache(record, holdLockOnNodes);
    if (noted) m_uncommittedOf = &committer;
    write();
  } catch (...) {
    // Parents before children: directories from the top down, then the objects.
    std::vector<Node*> order;
    for (MList<Node*>::iterator it = copies->begin(); it != copies->end(); ++it) order.push_back(*it);
    std::sort(order.begin(), order.end(), [](const Node* a, const Node* b) {
      if (a->isDirectory() != b->isDirectory()) return a->isDirectory();
      return a->isDirectory() ? a->id > b->id : a->id < b->id;
    });
    for (Node* copy : order) {
      Node* cached = m_cache.get(copy->id, 0);
      if (cached == nullptr) {
        m_cache.add(copy);
      } else if (cached->parentId == copy->parentId) {
        // In place: a commit record may point at the cache's own record.
        const MGlobalName oldName = cached->name;
        cached->set(copy, 0, 0);
        m_cache.recordMoved(cached, copy->parentId, oldName);
      } else {
        m_cache.update(copy, 0);
      }
    }
    cleanupCopiedNodes(*copies);
    m_commitCount = commitCount;
    CachedRepoServer::setGlobalVars(variables.get());
    throw;
  }
  cleanupCopiedNodes(*copies);
  if (noted) {
    // The instance is stored: what the committer left uncommitted goes now (the save's
    // pass saw every record after the commit, so the noted ids are all of them). Only
    // memory can run out here, before the cache changes; that leaves them all reserved
    // until a rollback or the client's end drops them, and the commit itself stands.
    try {
      if (m_uncommittedNoted) {
        m_cache.removeNewLockedAmong(committer, m_uncommittedIds);
      } else {
        m_cache.removeNewLocked(committer);
      }
    } catch (...) {
    }
  }
  return time;
}

void StreamRepoServer::removeCommitterUncommitted(KovRepoCommitData& record) {
  if (&record != m_committing) {
    CachedRepoServer::removeCommitterUncommitted(record);
    return;
  }
  if (m_committingNewHeld == nullptr) return;
  // What the commit can leave locked by the committer and uncommitted: a record that was
  // so before, or one of the records it merged.
  std::vector<int> ids(*m_committingNewHeld);
  appendMergedIds(record, ids);
  m_cache.removeNewLockedAmong(record.getUser(), ids);
}

void StreamRepoServer::reloadAndNotify() {
  try {
    read(0);
  } catch (RepoException& e) {
    throw OperationFailedException("error reloading modified data store: " + e.getMessage());
  }
  KovRepoCommitData notice("xyzzy");
  for (int i = 0; i < m_cache.size(); ++i) notice.getModified().append(m_cache.getByIndex(i));
  notice.setVersion(m_commitCount);
  commitNotify(notice);
}
