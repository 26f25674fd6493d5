// The records of the repository protocol on the bus: nodes and node lists, object data,
// variables and variable lists, the skeleton, the commit result and a client's commit
// data, each with its writer and its reader.
#include "repo/Remote.h"

#include "KovUtil/MHeap.h"
#include "repo/CommitInfo.h"
#include "repo/Data.h"
#include "repo/GlobalVar.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoString.h"
#include "repo/Node.h"
#include "repo/remote/RemoteQvCheck.h"
#include "repo/SkeletonInfo.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

using remoteqv::addNested;
using remoteqv::check;
using remoteqv::nested;
using remoteqv::newMessage;

namespace {

// Owns the records of a node list until it is handed out.
struct NodeListHolder {
  std::unique_ptr<MList<Node*>> list{new MList<Node*>()};
  ~NodeListHolder() {
    if (list) SkeletonInfo::releaseLists(list.release(), nullptr);
  }
  void add(Node* node) {
    std::unique_ptr<Node> owned(node);
    list->append(node);
    owned.release();
  }
  MList<Node*>* release() { return list.release(); }
};

uint32_t fieldCount(const kovqvMsg* message) {
  uint32_t count = 0;
  if (message == nullptr || kovqvMsg_GetNumFields(message, &count) != KOVQV_OK) return 0;
  return count;
}

template <class Visit>
void eachField(const kovqvMsg* message, Visit visit) {
  const uint32_t count = fieldCount(message);
  for (uint32_t i = 0; i < count; ++i) {
    kovqvMsgField field;
    if (kovqvMsg_GetFieldByIndex(message, &field, i) != KOVQV_OK) continue;
    visit(field);
  }
}

bool named(const kovqvMsgField& field, const char* name) {
  return field.name != nullptr && std::strcmp(field.name, name) == 0;
}

void addRecord(kovqvMsg* parent, const char* name, kovqvMsg* record) {
  MQvMsgOwner owned = MQvMsgOwner::adopt(record);
  addNested(parent, name, owned);
}

// The fields that are not worth a failure: the record ends there, as it is.
bool addOrStop(kovqv_status status) { return status == KOVQV_OK; }

const GlobalVar& nullVariable() {
  static const GlobalVar none;
  return none;
}

}  // namespace

// ---- writers -----------------------------------------------------------------------------

namespace {

// Where a record's fields go: a message filled in place, or an encoder writing the bytes
// that message would have. Both take the same fields in the same order, so that the two
// give the same bytes; open() starts a nested record under a name, close() ends it.
void put(kovqvMsg* record, const char* name, uint32_t nameLength, const kovqvMsgField& field) {
  check(kovqvMsg_AddFieldN(record, name, nameLength, &field));
}
kovqvMsg* open(kovqvMsg* record, const char* name, uint32_t nameLength) {
  return remoteqv::appendNested(record, name, nameLength);
}
void close(kovqvMsg*) {}

// A field the encoder refuses: the record is then written as a message, which reports it.
struct EncoderRefused {};

struct Encoding {
  kovqvMsgEncoder* encoder;
};
void put(Encoding out, const char* name, uint32_t nameLength, const kovqvMsgField& field) {
  if (kovqvMsgEncoder_AddFieldN(out.encoder, name, nameLength, &field) != KOVQV_OK) throw EncoderRefused();
}
Encoding open(Encoding out, const char* name, uint32_t nameLength) {
  if (kovqvMsgEncoder_BeginMsgN(out.encoder, name, nameLength, 0) != KOVQV_OK) throw EncoderRefused();
  return out;
}
void close(Encoding out) {
  if (kovqvMsgEncoder_EndMsg(out.encoder) != KOVQV_OK) throw EncoderRefused();
}

// The fields of a record, added with their names' lengths known: the bus measures and
// checks nothing more for them. `fill` sets the field's value.
template <class Out, class Fill>
void addScalar(Out record, const char* name, uint32_t nameLength, uint8_t type, Fill fill) {
  kovqvMsgField field{};
  field.type = type;
  field.count = 1;
  fill(field.data);
  put(record, name, nameLength, field);
}

template <class Out, size_t N>
void addI32(Out record, const char (&name)[N], int32_t value) {
  addScalar(record, name, N - 1, KOVQVMSG_I32, [value](kovqvLocalData& data) { data.i32 = value; });
}

template <class Out, size_t N>
void addI64(Out record, const char (&name)[N], int64_t value) {
  addScalar(record, name, N - 1, KOVQVMSG_I64, [value](kovqvLocalData& data) { data.i64 = value; });
}

template <class Out>
void addText(Out record, const char* name, uint32_t nameLength, const char* text) {
  addScalar(record, name, nameLength, KOVQVMSG_STRING, [text](kovqvLocalData& data) { data.str = text; });
}

template <class Out, size_t N>
void addText(Out record, const char (&name)[N], const char* text) {
  addText(record, name, N - 1, text);
}

template <class Out>
void writeData(Out record, const Data& data) {
  const int count = data.getNumValues();
  for (int i = 0; i < count; ++i) {
    const MAssociativeData* pair = data.getNthValue(i);
    if (pair == nullptr) continue;
    const char* name = pair->getName();
    const uint32_t nameLength = name != nullptr ? static_cast<uint32_t>(std::strlen(name)) : 0;
    KovRepoData* value = pair->getData();
    // The kinds exclude each other; texts, the most of them, are tested first.
    if (const KovRepoStringData* text = KovRepoStringData::downCast(value)) {
      addText(record, name, nameLength, text->getAsString());
    } else if (const KovRepoInteger* number = KovRepoInteger::downCast(value)) {
      const int32_t got = number->getAsInt();
      addScalar(record, name, nameLength, KOVQVMSG_I32, [got](kovqvLocalData& data) { data.i32 = got; });
    } else if (const Data* inner = Data::downCast(value)) {
      Out nested = open(record, name, nameLength);
      writeData(nested, *inner);
      close(nested);
    } else if (const KovRepoBinary* binary = KovRepoBinary::downCast(value)) {
      kovqvMsgField field{};
      field.type = KOVQVMSG_OPAQUE;
      field.count = 1;
      field.size = static_cast<uint32_t>(binary->size());
      field.data.buf = binary->getData();
      put(record, name, nameLength, field);
    } else if (KovRepoNull::downCast(value) != nullptr) {
      addText(record, name, nameLength, Remote::NULL_GLOBAL_NAME);
    }
  }
}

template <class Out>
void writeNode(Out record, const Node& node, unsigned char withData) {
  addI32(record, "id", node.id);
  addText(record, "name", node.getNodeNameStr());
  addI32(record, "pid", node.parentId);
  if (node.locker != nullptr && !node.locker->empty()) addText(record, "lock", node.locker->c_str());
  addI64(record, "mod", static_cast<int64_t>(node.lastModified) * 1000);
  if (withData != 0 && node.data != nullptr) {
    Out data = open(record, "data", 4);
    writeData(data, *node.data);
    close(data);
  }
}

template <class Out>
void writeNodeList(Out list, const MList<Node*>& nodes, unsigned char withData) {
  for (const Node* node : nodes) {
    if (node == nullptr) {
      addI32(list, "null", -1);
    } else {
      Out record = open(list, "n", 1);
      writeNode(record, *node, withData);
      close(record);
    }
  }
}

}  // namespace

kovqvMsg* Remote::nodeToMsg(const Node& node, unsigned char withData) {
  MQvMsgOwner record = newMessage();
  writeNode(record.get(), node, withData);
  return record.release();
}

kovqvMsg* Remote::nodeArrayToMsg(const MList<Node*>& nodes, unsigned char withData) {
  MQvMsgOwner record = newMessage();
  for (const Node* node : nodes) writeNode(remoteqv::appendNested(record.get(), "n", 1), *node, withData);
  return record.release();
}

void Remote::addNodeList(kovqvMsg* message, const char* name, const MList<Node*>* nodes, unsigned char withData) {
  writeNodeList(remoteqv::appendNested(message, name), nodes, withData);
}

void Remote::writeNodeList(kovqvMsg* list, const MList<Node*>* nodes, unsigned char withData) {
  if (nodes == nullptr) return;
  check(kovqvMsg_Reserve(list, nodes->size(), 0));
  ::writeNodeList(list, *nodes, withData);
}

bool Remote::encodeNodeList(kovqvMsgEncoder* encoder, const MList<Node*>* nodes, unsigned char withData) {
  if (nodes == nullptr) return true;
  try {
    ::writeNodeList(Encoding{encoder}, *nodes, withData);
  } catch (...) {
    return false;
  }
  return true;
}

kovqvMsg* Remote::toMsg(const Data& data) {
  MQvMsgOwner record = newMessage();
  writeData(record.get(), data);
  return record.release();
}

kovqvMsg* Remote::toMsg(const GlobalVar& variable) {
  MQvMsgOwner record = newMessage();
  check(kovqvMsg_AddStringEx(record.get(), "value", variable.getValue().c_str(), 0));
  check(kovqvMsg_AddStringEx(record.get(), "name", variable.getName().c_str(), 0));
  if (!variable.getLocker().empty()) check(kovqvMsg_AddStringEx(record.get(), "lock", variable.getLocker().c_str(), 0));
  return record.release();
}

kovqvMsg* Remote::toMsg(const MList<GlobalVar>& variables) {
  MQvMsgOwner record = newMessage();
  for (const GlobalVar& variable : variables) {
    if (variable.getName().empty()) {
      check(kovqvMsg_AddI32Ex(record.get(), "null", -1, 0));
    } else {
      addRecord(record.get(), "g", toMsg(variable));
    }
  }
  return record.release();
}

kovqvMsg* Remote::toMsg(const SkeletonInfo& skeleton) {
  MQvMsgOwner record = newMessage();
  if (!addOrStop(kovqvMsg_AddI32Ex(record.get(), "commitNumber", skeleton.getCommitNumber(), 0))) {
    return record.release();
  }
  if (skeleton.getNodes() != nullptr) addRecord(record.get(), "nodes", nodeArrayToMsg(*skeleton.getNodes(), 0));
  if (skeleton.getGlobalVars() != nullptr) addRecord(record.get(), "globalVars", toMsg(*skeleton.getGlobalVars()));
  return record.release();
}

kovqvMsg* Remote::toMsg(const CommitInfo& result) {
  MQvMsgOwner record = newMessage();
  if (!addOrStop(kovqvMsg_AddI32Ex(record.get(), "commitNumber", result.getCommitNumber(), 0)) ||
      !addOrStop(kovqvMsg_AddI64Ex(record.get(), "lastMod", static_cast<int64_t>(result.getLastMod()) * 1000, 0))) {
    return record.release();
  }
  if (result.getNodeSkeleton() != nullptr) {
    addRecord(record.get(), "nodes", nodeArrayToMsg(*result.getNodeSkeleton(), 0));
  }
  if (result.getGlobalVars() != nullptr) addRecord(record.get(), "globalVars", toMsg(*result.getGlobalVars()));
  return record.release();
}

kovqvMsg* Remote::toMsg(const KovRepoCommitData& data, unsigned char withData) {
  KovRepoCommitData& record = const_cast<KovRepoCommitData&>(data);  // only read: its getters are not const
  MQvMsgOwner message = newMessage();
  check(kovqvMsg_AddStringEx(message.get(), "user", data.getUser().c_str(), 0));
  if (!data.getAdded().empty()) addRecord(message.get(), "added", nodeArrayToMsg(data.getAdded(), withData));
  if (!data.getModified().empty()) addRecord(message.get(), "modified", nodeArrayToMsg(data.getModified(), withData));
  if (!data.getDeleted().empty()) addRecord(message.get(), "deleted", toMsg(data.getDeleted()));
  if (!record.getOrigNames().empty()) addRecord(message.get(), "origNames", toMsg(record.getOrigNames()));
  if (!data.getRenamed().empty()) addRecord(message.get(), "renamed", toMsg(data.getRenamed()));
  if (!record.getIsParentChanged().empty()) {
    addRecord(message.get(), "isParentChanged", toMsg(record.getIsParentChanged()));
  }
  if (!data.getModVars().empty()) addRecord(message.get(), "modVars", toMsg(data.getModVars()));
  if (!data.getRemVars().empty()) addRecord(message.get(), "remVars", toMsg(data.getRemVars()));
  check(kovqvMsg_AddI32Ex(message.get(), "version", data.getVersion(), 0));
  return message.release();
}

// ---- readers -----------------------------------------------------------------------------

namespace {

// The getters' reads by a C name: a record of a long list is read field by field, and a
// name text made for every field of every record would cost an allocation each.
int intField(const kovqvMsg* message, const char* name, int defaultValue) {
  int32_t value = 0;
  return kovqvMsg_GetI32Ex(message, name, &value, 0) == KOVQV_OK ? value : defaultValue;
}

const char* textField(const kovqvMsg* message, const char* name) {
  const char* value = nullptr;
  if (kovqvMsg_GetStringEx(message, name, &value, 0) != KOVQV_OK || value == nullptr) return "";
  return value;
}

// A node's own name that its text form holds as it is: one component, no protocol.
bool isPlainElement(const char* text) {
  if (text[0] == '\0' || std::strchr(text, '/') != nullptr) return false;
  return std::strncmp(text, MGlobalName::PROTOCOL, std::strlen(MGlobalName::PROTOCOL)) != 0;
}

}  // namespace

namespace {

// Whether text is literal, compared character by character up to the first difference
// (so never past the end of text): inline, where strcmp is a call.
template <size_t N>
bool is(const char* text, const char (&literal)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (text[i] != literal[i]) return false;
  }
  return true;
}

// The fields of a node record, found in one pass over it. Each is the first field of its
// name, as a lookup by name finds it; one of another type than the writer's is read by
// that lookup's conversions.
struct NodeFields {
  int id = 0;
  int parentId = 0;
  int64_t modified = 0;
  const char* name = "";
  const char* locker = "";
  kovqvMsg* data = nullptr;

  explicit NodeFields(const kovqvMsg* message) {
    enum { kId = 1, kParent = 2, kModified = 4, kName = 8, kLocker = 16, kData = 32 };
    unsigned seen = 0;
    unsigned converted = 0;
    uint32_t count = 0;
    if (kovqvMsg_GetNumFields(message, &count) != KOVQV_OK) count = 0;
    for (uint32_t i = 0; i < count && seen != 63u; ++i) {
      kovqvMsgField field;
      if (kovqvMsg_GetFieldByIndex(message, &field, i) != KOVQV_OK || field.name == nullptr) continue;
      const char* n = field.name;
      unsigned key = 0;
      uint8_t type = 0;
      // By the first character, then the rest: a chain of strcmp calls with all the names
      // cost some ten calls per record.
      switch (n[0]) {
        case 'i':
          if (is(n + 1, "d")) key = kId, type = KOVQVMSG_I32;
          break;
        case 'p':
          if (is(n + 1, "id")) key = kParent, type = KOVQVMSG_I32;
          break;
        case 'm':
          if (is(n + 1, "od")) key = kModified, type = KOVQVMSG_I64;
          break;
        case 'n':
          if (is(n + 1, "ame")) key = kName, type = KOVQVMSG_STRING;
          break;
        case 'l':
          if (is(n + 1, "ock")) key = kLocker, type = KOVQVMSG_STRING;
          break;
        case 'd':
          if (is(n + 1, "ata")) key = kData, type = KOVQVMSG_MSG;
          break;
        default:
          break;
      }
      if (key == 0 || (seen & key) != 0) continue;
      seen |= key;
      if (field.type != type) {
        converted |= key;
        continue;
      }
      switch (key) {
        case kId: id = field.data.i32; break;
        case kParent: parentId = field.data.i32; break;
        case kModified: modified = field.data.i64; break;
        case kName: name = field.data.str != nullptr ? field.data.str : ""; break;
        case kLocker: locker = field.data.str != nullptr ? field.data.str : ""; break;
        default: data = field.data.msg; break;
      }
    }
    if ((converted & kId) != 0) id = intField(message, Remote::ID, 0);
    if ((converted & kParent) != 0) parentId = intField(message, "pid", 0);
    if ((converted & kModified) != 0 && kovqvMsg_GetI64Ex(message, "mod", &modified, 0) != KOVQV_OK) modified = 0;
    if ((converted & kName) != 0) name = textField(message, "name");
    if ((converted & kLocker) != 0) locker = textField(message, "lock");
    if ((converted & kData) != 0 && kovqvMsg_GetMsgEx(message, "data", &data, 0) != KOVQV_OK) data = nullptr;
  }
};

// Reads the record into node, made as its kind makes it for the record's id.
Node* readNode(const kovqvMsg* message, const Remote::NodeMaker* make) {
  const NodeFields fields(message);
  std::unique_ptr<Node> node(make != nullptr ? (*make)(fields.id) : new Node());
  node->id = fields.id;
  node->parentId = fields.parentId;
  node->lastModified = static_cast<int>(static_cast<long>(fields.modified / 1000));
  if (fields.locker[0] != '\0') node->locker = MHeapNew<MBasicString>(fields.locker);
  if (isPlainElement(fields.name)) {
    node->name.setElement(fields.name);
  } else if (fields.name[0] != '\0') {
    node->name = MGlobalName(MBasicString(fields.name));
  } else {
    node->name = MGlobalName();
  }
  if (fields.data != nullptr) node->data = Remote::msgToData(fields.data);
  return node.release();
}

}  // namespace

Node* Remote::msgToNode(const kovqvMsg* message) { return readNode(message, nullptr); }

// A node list makes several pooled texts per record (names, keys, short values): the
// pool's lock is taken once for the whole list rather than for each of them. Nothing in
// a list's reading waits for another lock or thread, so other threads' texts wait only
// for the reading itself.
MList<Node*>* Remote::msgToNodeArray(const kovqvMsg* message) {
  KovRepoString::BatchGuard batch;
  NodeListHolder nodes;
  nodes.list->reserve(fieldCount(message));
  eachField(message, [&](const kovqvMsgField& field) {
    if (named(field, "n")) {
      if (field.type == KOVQVMSG_MSG) nodes.add(msgToNode(field.data.msg));
    } else if (named(field, "null")) {
      nodes.list->append(nullptr);
    }
  });
  return nodes.release();
}

MList<Node*>* Remote::msgToNodeArrayFilterId(const kovqvMsg* message, const NodeMaker* make) {
  KovRepoString::BatchGuard batch;
  NodeListHolder nodes;
  // A record per field, as good as always: the list's places are made at once.
  nodes.list->reserve(fieldCount(message));
  eachField(message, [&](const kovqvMsgField& field) {
    if (field.type == KOVQVMSG_MSG) nodes.add(readNode(field.data.msg, make));
  });
  return nodes.release();
}

namespace {

// The pairs of one record as they are read, until its data takes them all at once: a
// record's few pairs stay on the stack. The values are this list's until then.
class PairsRead {
 public:
  PairsRead() : names(nameRoom), values(valueRoom), size(0), capacity(kOnStack) {}
  ~PairsRead() {
    for (size_t i = 0; i < size; ++i) delete values[i];
  }
  PairsRead(const PairsRead&) = delete;
  PairsRead& operator=(const PairsRead&) = delete;

  void add(const char* name, KovRepoData* value) {
    std::unique_ptr<KovRepoData> held(value);
    if (size == capacity) grow();
    names[size] = name;
    values[size] = held.release();
    ++size;
  }
  // The data of the pairs read; they are its own from here, whatever happens.
  Data* take() {
    const int count = static_cast<int>(size);
    size = 0;
    return Data::newWithPairs(count, names, values);
  }

 private:
  // Out of memory is reported as the kit's own, as the heap's other users do.
  void grow() {
    std::vector<const char*> moreNamesNow;
    std::vector<KovRepoData*> moreValuesNow;
    try {
      moreNamesNow.assign(names, names + size);
      moreValuesNow.assign(values, values + size);
      moreNamesNow.resize(capacity * 2);
      moreValuesNow.resize(capacity * 2);
    } catch (const std::bad_alloc&) {
      MThrowOutOfMemory();
    }
    moreNames.swap(moreNamesNow);
    moreValues.swap(moreValuesNow);
    names = moreNames.data();
    values = moreValues.data();
    capacity *= 2;
  }

  static const size_t kOnStack = 8;
  const char* nameRoom[kOnStack];
  KovRepoData* valueRoom[kOnStack];
  std::vector<const char*> moreNames;
  std::vector<KovRepoData*> moreValues;
  const char** names;
  KovRepoData** values;
  size_t size;
  size_t capacity;
};

}  // namespace

Data* Remote::msgToData(const kovqvMsg* message) {
  PairsRead pairs;
  eachField(message, [&](const kovqvMsgField& field) {
    const char* name = field.name != nullptr ? field.name : "";
    switch (field.type) {
      case KOVQVMSG_MSG:
        pairs.add(name, msgToData(field.data.msg));
        break;
      case KOVQVMSG_OPAQUE:
        pairs.add(name, MHeapNew<KovRepoBinary>(field.data.buf, static_cast<int>(field.size)));
        break;
      case KOVQVMSG_STRING: {
        const char* text = field.data.str != nullptr ? field.data.str : "";
        if (text[0] == NULL_GLOBAL_NAME[0] && std::strcmp(text, NULL_GLOBAL_NAME) == 0) {
          pairs.add(name, MHeapNew<KovRepoNull>());
        } else {
          pairs.add(name, MHeapNew<KovRepoStringData>(text));
        }
        break;
      }
      case KOVQVMSG_I32:
        pairs.add(name, MHeapNew<KovRepoInteger>(field.data.i32));
        break;
      default:
        break;
    }
  });
  return pairs.take();
}

GlobalVar* Remote::msgToGlobalVar(const kovqvMsg* message) {
  const MBasicString locker = getString(message, "locker");
  const MBasicString value = getString(message, "value");
  const MBasicString name = getString(message, NAME);
  return new GlobalVar(name, value, locker, 0);
}

MList<GlobalVar>* Remote::msgToGlobalVarArray(const kovqvMsg* message) {
  std::unique_ptr<MList<GlobalVar>> variables(new MList<GlobalVar>());
  eachField(message, [&](const kovqvMsgField& field) {
    if (named(field, "g")) {
      if (field.type != KOVQVMSG_MSG) return;
      std::unique_ptr<GlobalVar> variable(msgToGlobalVar(field.data.msg));
      variables->append(*variable);
    } else if (named(field, "null")) {
      variables->append(nullVariable());
    }
  });
  return variables.release();
}

SkeletonInfo* Remote::msgToSkeletonInfo(const kovqvMsg* message) {
  std::unique_ptr<MList<GlobalVar>> variables(getGlobalVarArray(message, "globalVars"));
  std::unique_ptr<MList<Node*>> nodes(getNodeArray(message, "nodes"));
  const int commitNumber = getInt(message, "commitNumber", 0);
  SkeletonInfo* skeleton = new SkeletonInfo(commitNumber, nodes.get(), variables.get());
  nodes.release();
  variables.release();
  return skeleton;
}

CommitInfo* Remote::msgToCommitInfo(const kovqvMsg* message) {
  std::unique_ptr<MList<GlobalVar>> variables(getGlobalVarArray(message, "globalVars"));
  NodeListHolder nodes;
  nodes.list.reset(getNodeArray(message, "nodes"));
  const long lastMod = getDate(message, "lastMod", 0);
  const int commitNumber = getInt(message, "commitNumber", 0);
  CommitInfo* result = new CommitInfo(commitNumber, lastMod, nodes.list.get(), variables.get());
  nodes.release();
  variables.release();
  return result;
}

KovRepoCommitData* Remote::extractCommitData(const kovqvMsg* message) {
  int32_t version = 0;
  if (message == nullptr || kovqvMsg_GetI32Ex(message, "version", &version, 0) != KOVQV_OK) return nullptr;
  std::unique_ptr<KovRepoCommitData> record(new KovRepoCommitData(getString(message, USER)));
  // Until the record is handed out, its node lists' records are its own.
  struct Release {
    KovRepoCommitData* record;
    ~Release() {
      if (record != nullptr) record->deleteNodes();
    }
  } release{record.get()};
  const auto takeNodes = [&](const char* name, MList<Node*>& into) {
    NodeListHolder read;
    read.list.reset(getNodeArray(message, name));
    if (!read.list) return;
    for (Node* node : *read.list) into.append(node);
    read.list->clear();
  };
  takeNodes("added", record->getAdded());
  takeNodes("secureAdded", record->getSecureAdded());
  takeNodes("modified", record->getModified());
  takeNodes("secureModified", record->getSecureModified());
  const auto takeInts = [&](const char* name, MList<int>& into) {
    std::unique_ptr<MList<int>> read(getIntArray(message, name));
    if (read) into = *read;
  };
  const auto takeTexts = [&](const char* name, MList<MBasicString>& into) {
    std::unique_ptr<MList<MBasicString>> read(getStrArray(message, name));
    if (read) into = *read;
  };
  takeInts("deleted", record->getDeleted());
  takeTexts("origNames", record->getOrigNames());
  takeInts("renamed", record->getRenamed());
  std::unique_ptr<MList<GlobalVar>> variables(getGlobalVarArray(message, "modVars"));
  if (variables) record->getModVars() = *variables;
  takeTexts("remVars", record->getRemVars());
  record->setVersion(version);
  release.record = nullptr;
  return record.release();
}

// ---- nested fields -----------------------------------------------------------------------

Node* Remote::getNode(const kovqvMsg* message, const MBasicString& name) {
  kovqvMsg* record = nested(message, name);
  return record != nullptr ? msgToNode(record) : nullptr;
}

MList<Node*>* Remote::getNodeArray(const kovqvMsg* message, const MBasicString& name) {
  kovqvMsg* record = nested(message, name);
  return record != nullptr ? msgToNodeArray(record) : nullptr;
}

Data* Remote::getData(const kovqvMsg* message, const MBasicString& name) {
  kovqvMsg* record = nested(message, name);
  return record != nullptr ? msgToData(record) : nullptr;
}

KovRepoCommitData* Remote::getCommitData(const kovqvMsg* message, const MBasicString& name) {
  kovqvMsg* record = nested(message, name);
  return record != nullptr ? msgToCommitData(record) : nullptr;
}

GlobalVar* Remote::getGlobalVar(const kovqvMsg* message, const MBasicString& name) {
  kovqvMsg* record = nested(message, name);
  return record != nullptr ? msgToGlobalVar(record) : nullptr;
}

MList<GlobalVar>* Remote::getGlobalVarArray(const kovqvMsg* message, const MBasicString& name) {
  kovqvMsg* record = nested(message, name);
  return record != nullptr ? msgToGlobalVarArray(record) : nullptr;
}
