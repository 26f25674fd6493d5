#include "message/MDataQvDeserializer.h"

#include "KovUtil/MDateTimeStruct.h"
#include "KovUtil/MEncoding.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/sii_Platform.h"
#include "data/MAssocList.h"
#include "data/MBinary.h"
#include "data/MBool.h"
#include "data/MChar.h"
#include "data/MDate.h"
#include "data/MDateTime.h"
#include "data/MFixed.h"
#include "data/MInstance.h"
#include "data/MAttributeMap.h"
#include "data/MInstanceImpl.h"
#include "data/MInteger.h"
#include "data/MInterval.h"
#include "data/MPlainScalarKind.h"
#include "data/MPooledObject.h"
#include "data/MPooledObjectKept.h"
#include "data/MReal.h"
#include "data/MSequence.h"
#include "data/MSequenceImpl.h"
#include "data/MStringData.h"
#include "data/MTime.h"
#include "data/MUnion.h"
#include "message/MTrackingInfo.h"
#include "message/MMessageRaise.h"
#include "message/MQvTreeImpl.h"
#include "message/MTree.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MRestrictedSizeClassDescription.h"
#include "metadata/MSequenceClassDescription.h"
#include "metadata/MUnionDescription.h"
#include "message/MUnicodeMode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace {

const char* const kPrefixListProperty = "^prefixList^";

const MDataQvDeserializerContext& qv(const MDataDeserializerContext* context) {
  return *static_cast<const MDataQvDeserializerContext*>(context);
}

// A field's name as the message holds it, without a copy; "" for a nameless field.
const char* fieldName(const MNode* node) {
  const kovqvMsgField* field = node->get_kovqvMsgField();
  return field != nullptr && field->name != nullptr ? field->name : "";
}

bool isReserved(const char* name) { return name[0] == '^'; }

// The classes this thread's readers found for class tags, by the full name a tag and its
// prefix make, for one registry in one state: the registry's number changing (a class
// registered, a description handed back, ...) drops them all, so that none is kept past
// its description. Peers choose the names: only found classes are kept, and not many.
class TagCache {
 public:
  // Null when not kept; a registry other than the last one, or changed since, drops all.
  const MBaseClassDescription* find(MClassRegistry* registry, const std::string& name) {
    const unsigned long number = registry->getChangeCount();
    if (registry != m_pRegistry || number != m_number) {
      m_classes.clear();
      forgetRecent();
      m_pRegistry = registry;
      m_number = number;
      return nullptr;
    }
    const auto found = m_classes.find(name);
    if (found == m_classes.end()) return nullptr;
    noteRecent(name, found->second);
    return found->second;
  }
  // One of the classes found last when it is the one `prefix` (null: none) and `tag`
  // name, as find would give it for the name they make; null otherwise. Makes no name.
  // A message mostly nests records of a few classes, in turn: each is found here again.
  const MBaseClassDescription* findRecent(MClassRegistry* registry, const MBasicString* prefix,
                                          const char* tag) const {
    if (m_recent[0].description == nullptr || registry != m_pRegistry || registry->getChangeCount() != m_number)
      return nullptr;
    const size_t tagLength = std::strlen(tag);
    const size_t prefixLength = prefix != nullptr ? prefix->length() : 0;
    const size_t length = prefix != nullptr ? prefixLength + 1 + tagLength : tagLength;
    for (const Recent& recent : m_recent) {
      if (recent.description == nullptr) break;
      const std::string& name = recent.name;
      if (name.size() != length) continue;
      const char* text = name.data();
      if (prefix != nullptr) {
        if (text[prefixLength] != '/' || std::memcmp(text, prefix->c_str(), prefixLength) != 0) continue;
        text += prefixLength + 1;
      }
      if (std::memcmp(text, tag, tagLength) == 0) return recent.description;
    }
    return nullptr;
  }
  // After a find of `name` missed and the registry found `description`: kept only when
  // the registry is as it was at the find, since what changed may be that very class.
  void keep(MClassRegistry* registry, const std::string& name, const MBaseClassDescription* description) {
    if (registry != m_pRegistry || registry->getChangeCount() != m_number) return;
    if (m_classes.size() >= kMostClasses) m_classes.clear();
    m_classes.emplace(name, description);
    noteRecent(name, description);
  }

 private:
  static constexpr size_t kMostClasses = 256;
  static constexpr size_t kRecent = 4;
  struct Recent {
    std::string name;
    const MBaseClassDescription* description = nullptr;  // not owned; null: none
  };
  // The newest first; each one of m_classes. Their strings keep their storage. The slot
  // taken (the name's own, the first free or the oldest) holds no class while its name
  // is copied: a copy that fails leaves no name beside another's class.
  void noteRecent(const std::string& name, const MBaseClassDescription* description) {
    size_t at = 0;
    while (at + 1 < kRecent && m_recent[at].description != nullptr && m_recent[at].name != name) ++at;
    Recent& slot = m_recent[at];
    slot.description = nullptr;
    slot.name = name;
    slot.description = description;
    std::rotate(m_recent, m_recent + at, m_recent + at + 1);
  }
  void forgetRecent() {
    for (Recent& recent : m_recent) recent.description = nullptr;
  }

  MClassRegistry* m_pRegistry = nullptr;  // not owned; compared only
  unsigned long m_number = 0;
  std::unordered_map<std::string, const MBaseClassDescription*> m_classes;  // not owned
  Recent m_recent[kRecent];
};

bool is(const char* name, const char* reserved) { return isReserved(name) && MStrUtil::sameText(name, reserved); }

// Names of the form every structured reader passes over (`tag` is "^class^" or "^union^").
bool isFormField(const char* name, const char* tag = "^class^") {
  return isReserved(name) && (MStrUtil::sameText(name, tag) || MStrUtil::sameText(name, "^idx^") ||
                              MStrUtil::sameText(name, "^tracking^"));
}

// All the fields of a nested message whose class tag was just looked for, read at once
// for the record or sequence read next from that message: the look for the index field
// goes over all of them, and that read takes them rather than reading them again. Kept
// by the thread, one per nesting level of records and sequences being read (a nested
// value's fields are read while its parent's are in use), for a message of a few fields
// only.
struct FieldRun {
  static constexpr uint32_t kMostFields = 64;
  const kovqvMsg* message = nullptr;  // the message read, until the read of its value takes it
  unsigned long serial = 0;           // the read (see KeptRuns::serial) that read it
  uint32_t count = 0;
  kovqvMsgField fields[kMostFields];
};

// The fields of a bus message where it keeps them, read a few at a time, each index
// from 0 up in turn; or those of a run that holds them all, served as they are.
class FieldBatch {
 public:
  // At most `room` (up to kRoom) fields are read at a time; none where `run` holds them.
  explicit FieldBatch(const kovqvMsg* message, const FieldRun* run = nullptr, uint32_t room = kRoom)
      : m_pMessage(message), m_uiRoom(room < kRoom ? room : kRoom) {
    if (run != nullptr) {
      m_pHeld = run->fields;
      m_uiCount = run->count;
      m_bAll = true;
    }
  }
  FieldBatch(const FieldBatch&) = delete;
  FieldBatch& operator=(const FieldBatch&) = delete;

  // The field at `index` and its name ("" for none); false past the last field.
  bool at(uint32_t index, const kovqvMsgField*& field, const char*& name) {
    if (index < m_uiFirst || index - m_uiFirst >= m_uiCount) {
      if (m_bAll) return false;
      uint32_t count = 0;
      const kovqv_status status = kovqvMsg_GetFieldsByIndex(m_pMessage, index, m_fields, m_uiRoom, &count);
      if (status != KOVQV_OK) M_THROW_QV(status);
      m_uiFirst = index;
      m_uiCount = count;
      if (count == 0) return false;
    }
    field = &m_pHeld[index - m_uiFirst];
    name = field->name != nullptr ? field->name : "";
    return true;
  }
  // How many fields were read last, and those fields, from the index asked for then.
  uint32_t held() const { return m_uiCount; }
  const kovqvMsgField* heldFields() const { return m_pHeld; }
  // Whether they are all the message's.
  bool holdsAll() const { return m_bAll; }

 private:
  static constexpr uint32_t kRoom = 8;
  const kovqvMsg* m_pMessage;
  uint32_t m_uiRoom;
  uint32_t m_uiFirst = 0;
  uint32_t m_uiCount = 0;
  bool m_bAll = false;
  const kovqvMsgField* m_pHeld = m_fields;
  kovqvMsgField m_fields[kRoom];
};

struct KeptRuns {
  static constexpr size_t kMostDepth = 32;
  std::vector<std::unique_ptr<FieldRun>> byDepth;
  size_t depth = 0;  // the records being read on the thread whose fields a run may hold
  // Changed as each message's read begins and ends: fields read for one message are
  // taken by a record of that read only, while its message cannot change.
  unsigned long serial = 1;
  // The reader whose whole read of a message (deserialize) runs innermost on the thread,
  // or null: runs are filled and taken within such a read only. A record read through
  // the public steps on their own (updateContextInfo, then readInstance) reads its
  // message as it is then, which may have changed since.
  const void* reader = nullptr;
};

// The run of the next record to be read on the thread, with the fields of `message`;
// null for a message of many fields, a deep one or one the bus layer does not give whole.
FieldRun* fillRun(KeptRuns& runs, const kovqvMsg* message, const void* reader) {
  if (runs.reader != reader || runs.depth >= KeptRuns::kMostDepth) return nullptr;
  uint32_t total = 0;
  if (kovqvMsg_GetNumFields(message, &total) != KOVQV_OK || total > FieldRun::kMostFields) return nullptr;
  if (runs.depth >= runs.byDepth.size()) {
    runs.byDepth.resize(runs.depth + 1);
  }
  std::unique_ptr<FieldRun>& slot = runs.byDepth[runs.depth];
  if (!slot) slot.reset(new FieldRun());
  FieldRun& run = *slot;
  run.message = nullptr;
  uint32_t got = 0;
  if (total != 0 && (kovqvMsg_GetFieldsByIndex(message, 0, run.fields, total, &got) != KOVQV_OK || got != total)) {
    return nullptr;
  }
  run.count = total;
  run.message = message;
  run.serial = runs.serial;
  return &run;
}

// A record's or sequence's read of `message`'s fields, as one nesting level of runs: the
// fields filled for it, if any, taken (null otherwise).
class RunUse {
 public:
  RunUse(KeptRuns& runs, const kovqvMsg* message, const void* reader) : m_pRuns(&runs) {
    if (runs.depth < runs.byDepth.size()) {
      FieldRun* run = runs.byDepth[runs.depth].get();
      // The same serial: no read began or ended since the fill, which was this reader's.
      if (run != nullptr && run->message == message && message != nullptr && run->serial == runs.serial &&
          runs.reader == reader) {
        run->message = nullptr;
        m_pTaken = run;
      }
    }
    ++runs.depth;
  }
  ~RunUse() { --m_pRuns->depth; }
  RunUse(const RunUse&) = delete;
  RunUse& operator=(const RunUse&) = delete;

  const FieldRun* taken() const { return m_pTaken; }

 private:
  KeptRuns* m_pRuns;
  const FieldRun* m_pTaken = nullptr;
};

// One message's read on the thread by `reader`: runs filled during it serve that read
// only.
class RunRead {
 public:
  RunRead(KeptRuns& runs, const void* reader) : m_pRuns(&runs), m_pOuter(runs.reader) {
    ++runs.serial;
    runs.reader = reader;
  }
  ~RunRead() {
    ++m_pRuns->serial;
    m_pRuns->reader = m_pOuter;
  }
  RunRead(const RunRead&) = delete;
  RunRead& operator=(const RunRead&) = delete;

 private:
  KeptRuns* m_pRuns;
  const void* m_pOuter;  // the read this one runs within, if any
};

// The position an item name "^" position "^" in plain decimal stands for, without
// building names; 0 for any other name and for positions above `limit`.
unsigned long itemPosition(const char* name, unsigned long limit) {
  if (name[0] != '^' || name[1] < '1' || name[1] > '9') return 0;
  unsigned long number = 0;
  const char* p = name + 1;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (number > limit / 10) return 0;  // already beyond the limit
    number = number * 10 + static_cast<unsigned long>(*p - '0');
  }
  return p[0] == '^' && p[1] == 0 && number <= limit ? number : 0;
}

bool isItem(const char* name, unsigned long position) { return itemPosition(name, position) == position; }

// The field walks of structured values, kept by the thread for the next ones, one per
// nesting level (a nested value is walked while its parent's walk goes on): making a
// walk costs more than walking a small record.
struct KeptWalks {
  std::vector<std::unique_ptr<MTreeEnumerator>> byDepth;
  size_t depth = 0;
};

// The walk of one structured value's fields, for as long as the value is read.
class FieldWalk {
 public:
  FieldWalk(KeptWalks& walks, MTree* tree) : m_pWalks(&walks) {
    if (walks.depth < walks.byDepth.size()) {
      walks.byDepth[walks.depth]->restart(tree);
    } else {
      std::unique_ptr<MTreeEnumerator> made(MHeapNew<MTreeEnumerator>(tree));
      walks.byDepth.push_back(std::move(made));
    }
    m_pFields = walks.byDepth[walks.depth].get();
    ++walks.depth;
  }
  ~FieldWalk() { --m_pWalks->depth; }
  FieldWalk(const FieldWalk&) = delete;
  FieldWalk& operator=(const FieldWalk&) = delete;

  MNode* next() { return m_pFields->next(); }
  // The node of the field at `index` of a bus message, for a reader that reads the
  // message's fields itself and needs a node only for some: the walk goes there
  // without making nodes for the fields before.
  MNode* at(uint32_t index) {
    m_pFields->seek(index);
    return m_pFields->next();
  }

 private:
  KeptWalks* m_pWalks;
  MTreeEnumerator* m_pFields;
};

// A value made from the thread's kept blocks, which the caller looked up once for many.
template <class T, class... Args>
T* madeFrom(MPooledObject::Kept& kept, Args&&... args) {
  return pooled::make<T>(kept, std::forward<Args>(args)...);
}

// The value of a field of a plain bus type, made as readAny would make it: the same
// kind, class and content, without the context and the calls by kind. Null for a field
// of another type or of a size the readers refuse or pass over, which readAny then
// reads with its errors.
[[gnu::always_inline]] inline MData* plainScalar(const kovqvMsgField& field, MPooledObject::Kept& kept) {
  const kovqvLocalData& data = field.data;
  switch (field.type) {
    case KOVQVMSG_BOOL: return madeFrom<MBool>(kept, static_cast<unsigned char>(data.boolean != 0 ? 1 : 0));
    case KOVQVMSG_I8: return madeFrom<MInteger>(kept, static_cast<char>(data.i8));
    case KOVQVMSG_U8: return madeFrom<MInteger>(kept, static_cast<unsigned char>(data.u8));
    case KOVQVMSG_I16: return madeFrom<MInteger>(kept, static_cast<short>(data.i16));
    case KOVQVMSG_U16: return madeFrom<MInteger>(kept, static_cast<unsigned short>(data.u16));
    case KOVQVMSG_I32: return madeFrom<MInteger>(kept, static_cast<int>(data.i32));
    case KOVQVMSG_U32: return madeFrom<MInteger>(kept, static_cast<unsigned int>(data.u32));
    case KOVQVMSG_I64: return madeFrom<MInteger>(kept, static_cast<long long>(data.i64));
    case KOVQVMSG_U64: return madeFrom<MInteger>(kept, static_cast<unsigned long long>(data.u64));
    case KOVQVMSG_F32: return field.size == 4 ? madeFrom<MReal>(kept, data.f32) : nullptr;
    case KOVQVMSG_F64: return field.size == 8 ? madeFrom<MReal>(kept, data.f64) : nullptr;
    case KOVQVMSG_STRING: {
      const char* text = static_cast<const char*>(data.buf);
      return madeFrom<MStringData>(kept, text != nullptr ? text : "",
                                   MUnicodeMode::isOn() ? MEncoding::M_UTF8 : MEncoding::M_ASCII);
    }
    case KOVQVMSG_DATETIME: {
      if (field.size != 12) return nullptr;
      // The bus carries nanoseconds; the value keeps microseconds.
      MDateTimeStruct instant;
      instant.setTime_t(data.date.sec);
      instant.setMicroSeconds(data.date.word / 1000u);
      return madeFrom<MDateTime>(kept, instant);
    }
    default: return nullptr;
  }
}

// The class of a value plainScalar made, of the stored kind `kind`, read without a
// virtual call: each kind it makes is of exactly one class.
const MBaseClassDescription* plainClassOf(const MData& made, unsigned int kind) {
  return MPlainScalarKind::visit(kind, [&](auto named) -> const MBaseClassDescription* {
    using Class = typename decltype(named)::Class;
    if constexpr (std::is_same<Class, MData>::value) {
      return made.getClassDescription();
    } else {
      return static_cast<const Class&>(made).Class::getClassDescription();
    }
  });
}

// An integer a record's entry takes whose field is of another signedness or a smaller
// width than the attribute's (writers put unsigned values out as signed fields of their
// width): the value takes the attribute's class here, as the store's check would give
// it, so that the store finds it of the class the entry knows and the entry learns that
// class for the next records, instead of checking every value again. Only for an
// attribute of exactly a primitive integer description at least as wide as the value's,
// which that check accepts the value for; any other is left to the store.
//
// That check looks at the two classes only, never at the number: `learned` (null: none)
// keeps the last pair a record entry converted between, which then converts again
// without the check.
struct IntegerConversion {
  const MBaseClassDescription* from = nullptr;  // compared only
  const MBaseClassDescription* to = nullptr;    // compared only
};

void toAttributeInteger(const AttributeInfo& entry, MInteger& value, IntegerConversion* learned) {
  const MBaseClassDescription* target = entry.getPlainClass();
  if (target == nullptr) {
    const MAttributeDescription* attribute = entry.getAttributeDescription();
    if (attribute == nullptr) return;
    target = attribute->getAttributeClassDescription();
  }
  const MBaseClassDescription* own = value.MInteger::getClassDescription();
  if (target == nullptr || target == own) return;
  if (learned != nullptr && learned->from == own && learned->to == target) {
    value.MInteger::conformType(target);
    return;
  }
  if (typeid(*target) != typeid(MPrimitiveClassDescription)) return;
  const unsigned int id = target->getClassID();
  if (id < M_CLASSID_PRIMITIVE_I1 || id > M_CLASSID_PRIMITIVE_UI8) return;
  // The store's own acceptance, so that nothing is converted that the store would refuse.
  if (own == nullptr || !static_cast<const MPrimitiveClassDescription*>(target)->isValidData(&value)) return;
  value.MInteger::conformType(target);
  if (learned != nullptr) {
    learned->from = own;
    learned->to = target;
  }
}

MData* plainScalar(const MNode* node) {
  const kovqvMsgField* field = node->get_kovqvMsgField();
  return field != nullptr ? plainScalar(*field, MPooledObject::threadKept()) : nullptr;
}

// Whether `name` is `known`, which holds no NUL, read no further than the NUL ending
// `name`: each byte before it matched one of `known`, which is none.
inline bool sameName(const std::string& known, const char* name) {
  const char* const text = known.data();
  const size_t length = known.size();
  for (size_t i = 0; i < length; ++i) {
    if (name[i] != text[i]) return false;
  }
  return name[length] == '\0';
}

// What this thread's readers learnt of the records of a class, for the next records of
// it: which entries no earlier entry shares a name with (a field of that entry's name
// is then that entry whatever the others hold). Kept for the class in one state of its
// registry; an entry is used only while it stands for the same attribute description.
struct RecordPlan {
  struct Entry {
    const MAttributeDescription* attribute;  // compared only
    bool first;                              // no earlier entry has this entry's name
    // The entry's name, held here beside the others: the names the entries borrow lie
    // each in its own attribute description, and comparing with them waited on memory.
    std::string name;
    IntegerConversion integer;  // see toAttributeInteger
  };
  const MModeledClassDescription* description = nullptr;  // compared only
  const MClassRegistry* registry = nullptr;                // compared only
  unsigned long changes = 0;
  std::vector<Entry> entries;

  // The entry of `name` when it is the one at `position` and first of its name; null
  // when the record's own lookup must decide.
  AttributeInfo* expected(const MAttributeMap& map, int position, const char* name) const {
    if (position < 0 || static_cast<size_t>(position) >= entries.size() || position >= map.size()) return nullptr;
    if (!entries[static_cast<size_t>(position)].first) return nullptr;
    const Entry& known = entries[static_cast<size_t>(position)];
    if (!sameName(known.name, name)) return nullptr;
    AttributeInfo* entry = map[position];
    return known.attribute == entry->getAttributeDescription() ? entry : nullptr;
  }
};

// The plans by class. Plans stay where they are while records are read (a nested record
// may ask for another's plan while its parent's is in use); the map is emptied only
// when no record is being read, when it holds many.
struct RecordPlans {
  std::unordered_map<const MModeledClassDescription*, std::unique_ptr<RecordPlan>> byClass;
  int reading = 0;  // records being read on the thread (nested ones too)
};

// The plan for records of `description` whose entries are `map`'s (a record just built
// from it), made or remade as needed; null for a class without a registry.
RecordPlan* planFor(RecordPlans& plans, const MModeledClassDescription* description, const MAttributeMap& map) {
  const MClassRegistry* holder = description->getClassRegistry();
  if (holder == nullptr) return nullptr;
  const unsigned long changes = holder->getChangeCount();
  std::unique_ptr<RecordPlan>& slot = plans.byClass[description];
  if (!slot) slot.reset(new RecordPlan());
  RecordPlan& plan = *slot;
  if (plan.description == description && plan.registry == holder && plan.changes == changes &&
      plan.entries.size() == static_cast<size_t>(map.size())) {
    return &plan;
  }
  plan.description = description;
  plan.registry = holder;
  plan.changes = changes;
  plan.entries.assign(static_cast<size_t>(map.size()), RecordPlan::Entry{nullptr, false, std::string(), {}});
  for (int i = 0; i < map.size(); ++i) {
    const AttributeInfo* entry = map[i];
    RecordPlan::Entry& known = plan.entries[static_cast<size_t>(i)];
    known.attribute = entry->getAttributeDescription();
    known.name.assign(entry->getName().c_str(), entry->getName().length());
    // A name holding a NUL is never matched here: the record's lookup decides.
    known.first = map.get(entry->getName()) == entry && known.name.find('\0') == std::string::npos;
  }
  return &plan;
}

// A record's read on the thread: plans are dropped only when none is being read.
class PlanUse {
 public:
  explicit PlanUse(RecordPlans& plans) : m_pPlans(&plans) {
    if (plans.reading == 0 && plans.byClass.size() > kMostPlans) plans.byClass.clear();
    ++plans.reading;
  }
  ~PlanUse() { --m_pPlans->reading; }
  PlanUse(const PlanUse&) = delete;
  PlanUse& operator=(const PlanUse&) = delete;

 private:
  static constexpr size_t kMostPlans = 64;
  RecordPlans* m_pPlans;
};

// What this thread's readers keep for the next messages, reached through one plain
// pointer: a thread-local object with a constructor is looked up twice on every use
// (once for whether it was made yet), and the readers use theirs at every structured
// value. Made on the thread's first read and destroyed at its end; a read made later
// in that end, after the release, makes it again and leaves it behind.
struct ReaderThread {
  KeptWalks walks;
  KeptRuns runs;
  RecordPlans plans;
  TagCache tags;
  std::string key;  // the full name of a tag looked up
};

thread_local ReaderThread* t_reader;

struct ReaderRelease {
  ~ReaderRelease() {
    delete t_reader;
    t_reader = nullptr;
  }
};

[[gnu::noinline]] ReaderThread& firstRead() {
  thread_local ReaderRelease release;
  (void)&release;
  t_reader = MHeapNew<ReaderThread>();
  return *t_reader;
}

ReaderThread& readerThread() {
  ReaderThread* mine = t_reader;
  return mine != nullptr ? *mine : firstRead();
}

// The bad-value or unpacking error of a field, naming where the reader stands.
[[noreturn]] void raiseException(const MDataDeserializerContext& context, const char* code, const char* text) {
  const MBasicString where = context.toString();
  M_THROW(code, MBasicString(text) + "while deserializing: " + where + ">>> Context: " + where);
}

}  // namespace

MDataQvDeserializer::MDataQvDeserializer() : m_pClassRegistry(nullptr), m_pTagged(nullptr), m_iTaggedIndex(0) {
  m_taggedTag[0] = '\0';
}

MDataQvDeserializer::~MDataQvDeserializer() {}

MDataDeserializer* MDataQvDeserializer::clone() const { return MHeapNew<MDataQvDeserializer>(); }

bool MDataQvDeserializer::isDeserializable(const MTree* tree) const {
  if (tree == nullptr) return false;
  const short type = tree->getRepresentationType();
  const short format = tree->getRepresentationFormat();
  return (type == 1 && format == 10) || (type == 0 && format == 0);
}

MData* MDataQvDeserializer::deserialize(const MTree* tree) {
  if (tree == nullptr || !isDeserializable(tree)) return nullptr;
  if (m_pClassRegistry == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "Please call setClassRegistry first");
  if (const MQvTreeImpl* body = MQvTreeImpl::fromNode(tree->getTreeImpl())) {
    // Read where the tree keeps it, without a view of it made for the tree to hold.
    static const MBasicString kPrefixList(kPrefixListProperty);  // not made again for every message
    const MQvTreeImpl* prefixes = body->treeProperty(kPrefixList);
    if (prefixes != nullptr) m_idxList.setFromMessage(prefixes->to_kovqvMsg());
  } else if (MTree* prefixes = MTree::downCast(tree->getProperty(kPrefixListProperty))) {
    m_idxList.setFromTree(*prefixes);
  }
  // Another message may bring other prefixes, or come after a change to the registry.
  m_pTagged = nullptr;
  // The message's date-times all take the local zone of one look at TZ.
  const sii_ZoneHold zone;
  const RunRead runRead(readerThread().runs, this);

  MDataQvDeserializerContext context(tree);
  updateContextInfo(&context);
  std::unique_ptr<MData> value;
  switch (context.getCategory()) {
    case M_CLASSID_INSTANCE: value.reset(readInstance(&context)); break;
    case M_CLASSID_UNION: value.reset(readUnion(&context)); break;
    case M_CLASSID_SEQUENCE: value.reset(readSequence(&context)); break;
    case M_CLASSID_ASSOC_LIST: value.reset(readAssocList(&context)); break;
    default: return nullptr;
  }
  if (value) MQvTreeImpl::copyTrackingRecord(*const_cast<MTree*>(tree), *value);
  return value.release();
}

// ---- Kinds ------------------------------------------------------------------------------------

unsigned int MDataQvDeserializer::getCategoryByClassDescription(const MBaseClassDescription* description) {
  return busFormCategory(description, "MDataQvDeserializer");
}

// The errors below name the asking reader's module (`module`), as if it had raised them itself.

unsigned int busFormCategory(const MBaseClassDescription* description, const char* module) {
  if (description == nullptr) M_THROW_FROM(module, M_ERR_USAGE_NULL_PARAMETER, " pBCD");
  switch (description->getClassID()) {
    case M_CLASSID_MODELED_CLASS_DESCRIPTION: return M_CLASSID_INSTANCE;
    case M_CLASSID_RESTRICTED_FIXED_CLASS_DESCRIPTION: return M_CLASSID_FIXED;
    case M_CLASSID_RESTRICTED_SIZE_CLASS_DESCRIPTION: {
      const MRestrictedSizeClassDescription* sized = static_cast<const MRestrictedSizeClassDescription*>(description);
      if (sized->isChar()) {
        M_THROW_FROM(module, M_ERR_WIRE_PROTOCOL_UNPACKING_ERROR, "deprecated packing format for char");
      }
      return sized->isBinary() ? static_cast<unsigned int>(M_CLASSID_BINARY) : 0u;
    }
    case M_CLASSID_SEQUENCE_CLASS_DESCRIPTION: return M_CLASSID_SEQUENCE;
    case M_CLASSID_UNION_DESCRIPTION: return M_CLASSID_UNION;
    case M_CLASSID_PRIMITIVE_BINARY: return M_CLASSID_BINARY;
    case M_CLASSID_PRIMITIVE_FIXED: return M_CLASSID_FIXED;
    case M_CLASSID_PRIMITIVE_DATE: return M_CLASSID_DATE;
    case M_CLASSID_PRIMITIVE_TIME: return M_CLASSID_TIME;
    case M_CLASSID_PRIMITIVE_INTERVAL: return M_CLASSID_INTERVAL;
    case M_CLASSID_PRIMITIVE_ASSOC_LIST: return M_CLASSID_ASSOC_LIST;
    case M_CLASSID_PRIMITIVE_I1:
    case M_CLASSID_PRIMITIVE_I2:
    case M_CLASSID_PRIMITIVE_I4:
    case M_CLASSID_PRIMITIVE_I8:
    case M_CLASSID_PRIMITIVE_UI1:
    case M_CLASSID_PRIMITIVE_UI2:
    case M_CLASSID_PRIMITIVE_UI4:
    case M_CLASSID_PRIMITIVE_UI8:
    case M_CLASSID_PRIMITIVE_R4:
    case M_CLASSID_PRIMITIVE_R8:
    case M_CLASSID_PRIMITIVE_STRING:
    case M_CLASSID_PRIMITIVE_BOOLEAN:
    case M_CLASSID_PRIMITIVE_BYTE:
    case M_CLASSID_PRIMITIVE_ANY:
    case M_CLASSID_PRIMITIVE_DATE_TIME:
    case M_CLASSID_PRIMITIVE_CHAR:
      M_THROW_FROM(module, M_ERR_WIRE_PROTOCOL_UNPACKING_ERROR, description->getName() + " datatype unsupported");
    default:
      M_THROW_FROM(module, M_ERR_WIRE_PROTOCOL_UNPACKING_ERROR, "unknown datatype");
  }
}

const MBaseClassDescription* MDataQvDeserializer::taggedClass(const MDataQvDeserializerContext& context) {
  const char* tagText = nullptr;
  int index = 0;
  bool tagged = false;
  const MTree* tree = context.getTree();
  const MQvTreeImpl* body = tree != nullptr ? MQvTreeImpl::fromNode(tree->getTreeImpl()) : nullptr;
  if (body != nullptr) {
    // Only this very class reads records and sequences from a run (see readInstance).
    const bool plain = typeid(*this) == typeid(MDataQvDeserializer);
    // The tag and index as getTag reads them, but where the message keeps them: nested
    // records mostly repeat the last class, which is then found again without a copy.
    // Writers put the class tag first and a nonzero index right after it: those are
    // read by position, anything else by name.
    const kovqvMsg* message = body->to_kovqvMsg();
    // A message of a few fields is read whole, for the record or sequence that is mostly
    // read from it next; of a longer one only the first few: a longer look costs more
    // than the bus layer's lookup by name.
    const FieldRun* run = plain ? fillRun(readerThread().runs, message, this) : nullptr;
    FieldBatch fields(message, run, 4);
    const kovqvMsgField* field = nullptr;
    const char* name = nullptr;
    if (fields.at(0, field, name) && field->type == KOVQVMSG_STRING && MStrUtil::sameText(name, "^class^")) {
      tagText = field->data.str;
      tagged = true;
    } else {
      tagged = kovqvMsg_GetStringEx(message, "^class^", &tagText, 0) == KOVQV_OK ||
               kovqvMsg_GetStringEx(message, "^union^", &tagText, 0) == KOVQV_OK;
    }
    // The first "^idx^" among the fields read with the tag: when they are all the
    // message's, one not among them is none.
    bool found = false;
    const uint32_t seen = fields.held();
    const kovqvMsgField* const fieldsRead = fields.heldFields();
    for (uint32_t at = 0; at < seen; ++at) {
      const char* const text = fieldsRead[at].name;
      if (text != nullptr && text[0] == '^' && MStrUtil::sameText(text, "^idx^")) {
        field = &fieldsRead[at];
        found = true;
        break;
      }
    }
    uint32_t total = 0;
    const bool all = !found && (fields.holdsAll() ||
                                (kovqvMsg_GetNumFields(message, &total) == KOVQV_OK && total <= seen));
    if (found && field->type == KOVQVMSG_I32) {
      index = field->data.i32;
    } else if (!found && all) {
      index = 0;
    } else {
      // Converted as the bus layer converts, or looked for further on.
      int32_t number = 0;
      index = kovqvMsg_GetI32Ex(message, "^idx^", &number, 0) == KOVQV_OK ? number : 0;
    }
    if (tagged) {
      if (m_pTagged != nullptr && index == m_iTaggedIndex && MStrUtil::sameText(m_taggedTag, tagText)) {
        return m_pTagged;
      }
    }
  }
  std::optional<MBasicString> tag;  // the tag read from a tree of another kind
  if (body == nullptr) {
    tag.emplace();
    tagged = context.getTag(*tag, index);
    if (tagged && m_pTagged != nullptr && index == m_iTaggedIndex && std::strcmp(tag->c_str(), m_taggedTag) == 0) {
      return m_pTagged;
    }
    tagText = tag->c_str();
  }
  if (!tagged) {
    // "cannot find class identifier for %s::%s" with no class name and the field's name.
    M_THROW(M_ERR_WIRE_PROTOCOL_UNPACKING_ERROR, "cannot find class identifier for ::" + context.getNodeName());
  }
  // An index the list does not hold leaves the bare short name.
  const MBasicString* prefix = m_idxList.findPrefix(static_cast<unsigned int>(index));
  ReaderThread& mine = readerThread();
  TagCache& cache = mine.tags;
  const MBaseClassDescription* description = cache.findRecent(m_pClassRegistry, prefix, tagText);
  if (description != nullptr) {
    noteTagged(tagText, index, description);
    return description;
  }
  std::string& key = mine.key;
  if (prefix != nullptr) {
    key.assign(prefix->c_str(), prefix->length());
    key += '/';
    key += tagText;
  } else {
    key.assign(tagText);
  }
  description = cache.find(m_pClassRegistry, key);
  if (description == nullptr) {
    const MBasicString name(key.c_str());
    // The name is the peer's: the guarded lookup.
    description = m_pClassRegistry->getInboundClassDescription(name);
    // A class without path (the system exception reply) is written under the empty
    // prefix, and its name has no leading "/".
    if (description == nullptr && prefix != nullptr && prefix->empty()) {
      description = m_pClassRegistry->getInboundClassDescription(MBasicString(tagText));
    }
    if (description == nullptr) {
      M_THROW(M_ERR_WIRE_PROTOCOL_UNPACKING_ERROR, "Cannot find class description for " + name);
    }
    cache.keep(m_pClassRegistry, key, description);
  }
  noteTagged(tagText, index, description);
  return description;
}

void MDataQvDeserializer::noteTagged(const char* tag, int index, const MBaseClassDescription* description) {
  const size_t length = std::strlen(tag);
  if (length >= sizeof m_taggedTag) {
    m_pTagged = nullptr;
    return;
  }
  std::memcpy(m_taggedTag, tag, length + 1);
  m_iTaggedIndex = index;
  m_pTagged = description;
}

void MDataQvDeserializer::updateContextInfo(MDataDeserializerContext* context) {
  const MDataQvDeserializerContext& field = qv(context);
  const MNode* node = field.getNode();
  const MBaseClassDescription* description = nullptr;
  unsigned int category = 0;
  switch (node->getExtendedType()) {
    case KOVQVMSG_MSG:
      description = taggedClass(field);
      category = getCategoryByClassDescription(description);
      break;
    case KOVQVMSG_DATETIME:
      description = MPrimitiveClassDescription::m_dateTime;
      category = M_CLASSID_DATE_TIME;
      break;
    case KOVQVMSG_OPAQUE: {
      // An empty field is read as the single byte 0, so it takes the class of one byte:
      // there is no class of none.
      const unsigned int size = node->getSize() != 0 ? node->getSize() : 1;
      const MBasicString name =
          size < 1024 ? MChar::m_charTypeLookup[size] : "char." + MStrUtil::int2string(static_cast<int>(size), 0);
      description = m_pClassRegistry->getClassDescription(name);
      category = M_CLASSID_CHAR;
      break;
    }
    case KOVQVMSG_STRING:
      description = MPrimitiveClassDescription::m_string;
      category = M_CLASSID_STRING_DATA;
      break;
    case KOVQVMSG_BOOL:
      description = MPrimitiveClassDescription::m_boolean;
      category = M_CLASSID_BOOL;
      break;
    case KOVQVMSG_I8:
    case KOVQVMSG_U8:
    case KOVQVMSG_I16:
    case KOVQVMSG_U16:
    case KOVQVMSG_I32:
    case KOVQVMSG_U32:
    case KOVQVMSG_I64:
    case KOVQVMSG_U64:
      description = MInteger::createPCD(node->getSize(), node->getType());
      category = M_CLASSID_INTEGER;
      break;
    case KOVQVMSG_F32:
    case KOVQVMSG_F64:
      description = MReal::createPCDFromSize(static_cast<long>(node->getSize()));
      category = M_CLASSID_REAL;
      break;
    default:
      M_THROW(M_ERR_WIRE_PROTOCOL_UNPACKING_ERROR, "unsupported QV datatype");
  }
  context->setBCD(description);
  context->setCategory(category);
}

MData* MDataQvDeserializer::readAny(MDataDeserializerContext* context) {
  updateContextInfo(context);
  return readByCategory(*this, context);
}

// ---- Structured values ----------------------------------------------------------------------

template <class Mark>
void MDataQvDeserializer::readNullNames(const MDataQvDeserializerContext& field, Mark mark) {
  MTree* names = field.getTree();
  // The form always writes a nested message here.
  if (names == nullptr) raiseException(field, M_ERR_WIRE_PROTOCOL_UNPACKING_ERROR, "^null^ is not a nested message, ");
  MTreeEnumerator walk(names);
  while (MNode* name = walk.next()) mark(MBasicString(fieldName(name)));
}

MData* MDataQvDeserializer::readInstance(MDataDeserializerContext* context) {
  const MModeledClassDescription* description = context->getMCD();
  MPooledObject::Kept& kept = MPooledObject::threadKept();
  std::unique_ptr<MInstance> record(pooled::make<MInstance>(kept, m_pClassRegistry, description));
  // The record was just built from this class: its entries are the class's attributes,
  // so one lookup there both checks a name and finds where its value goes.
  MInstanceImpl* body = record->getInstanceImpl();
  MTree* const tree = qv(context).getTree();
  ReaderThread& mine = readerThread();
  FieldWalk fields(mine.walks, tree);
  // A derived reader's reads by kind are its own: only this very class makes plain
  // scalars itself.
  const bool plain = typeid(*this) == typeid(MDataQvDeserializer);
  // Writers put the attributes in the class's order: each name is first tried against
  // the entry after the last one found.
  int expected = 0;
  // `found`: the entry of `text`, when the caller looked it up already.
  const auto readField = [&](const char* text, MNode* node, bool makePlain, AttributeInfo* found) {
    MDataQvDeserializerContext field(node);
    if (is(text, "^null^")) {
      readNullNames(field, [&](const MBasicString& nullName) { record->setNullData(nullName); });
    } else if (AttributeInfo* entry = found != nullptr ? found : body->getAttributes().get(text, expected)) {
      MData* const made = makePlain ? plainScalar(node) : nullptr;
      std::unique_ptr<MData> value(made != nullptr ? made : readAny(&field));
      // Taken over only once stored: a refused value is freed here.
      if (value) {
        // This class's own sequence reader appends every item as the sequence's check
        // against its item class accepts it (a repeat of a kind that passed that check
        // is not checked again): the store then does not check the items again.
        if (plain && made == nullptr && field.getCategory() == M_CLASSID_SEQUENCE) {
          body->setCheckedSequenceWithoutCopyAndTakeOwnership(*entry, static_cast<MSequence*>(value.get()));
        } else {
          body->setWithoutCopyAndTakeOwnership(*entry, value.get());
        }
        value.release();
      }
    } else if (!isReserved(text)) {
      M_THROW(M_ERR_USAGE_MISSING_CLASS_ATTRIBUTE, description->getFullName() + "." + MBasicString(text));
    }
  };
  const MQvTreeImpl* bus = plain && tree != nullptr ? MQvTreeImpl::fromNode(tree->getTreeImpl()) : nullptr;
  if (bus == nullptr) {
    while (MNode* node = fields.next()) {
      const char* const text = fieldName(node);
      if (isFormField(text)) continue;
      readField(text, node, plain, nullptr);
    }
    return record.release();
  }
  // A bus message: its fields read where it keeps them, in the order the walk gives
  // them; the walk makes a node only for a field read by kind or a list of null names.
  const kovqvMsg* message = bus->to_kovqvMsg();
  MAttributeMap& entries = body->getAttributes();
  const PlanUse planUse(mine.plans);
  RecordPlan* const plan = planFor(mine.plans, description, entries);
  // The fields read with the class tag, when they were; read here a few at a time
  // otherwise.
  const RunUse runUse(mine.runs, message, this);
  FieldBatch batch(message, runUse.taken());
  const kovqvMsgField* held = nullptr;
  const char* text = nullptr;
  for (uint32_t index = 0; batch.at(index, held, text); ++index) {
    const kovqvMsgField& field = *held;
    if (isFormField(text)) continue;
    AttributeInfo* found = nullptr;
    if (!isReserved(text)) {
      // Looked up first, as readField would: a value is made only for a known name.
      int position = expected;
      AttributeInfo* entry = plan != nullptr ? plan->expected(entries, position, text) : nullptr;
      IntegerConversion* learned = nullptr;
      if (entry != nullptr) {
        learned = &plan->entries[static_cast<size_t>(position)].integer;
        ++position;
      } else {
        entry = entries.get(text, position);
      }
      if (entry != nullptr) {
        if (MData* made = plainScalar(field, kept)) {
          expected = position;
          std::unique_ptr<MData> value(made);
          // plainScalar makes the library's own kinds only: their stored kind is the answer.
          const unsigned int kind = made->MObject::getClassID();
          if (kind == M_CLASSID_INTEGER) toAttributeInteger(*entry, *static_cast<MInteger*>(made), learned);
          body->setMadeScalar(*entry, made, plainClassOf(*made, kind), kind);
          value.release();
          continue;
        }
        // Read by kind below, into the entry found here.
        found = entry;
        expected = position;
      }
    }
    MNode* const node = fields.at(index);
    if (node == nullptr) break;  // where the walk would have ended
    readField(text, node, false, found);
  }
  return record.release();
}

MData* MDataQvDeserializer::readAssocList(MDataDeserializerContext* context) {
  std::unique_ptr<MAssocList> list(MHeapNew<MAssocList>(m_pClassRegistry));
  FieldWalk fields(readerThread().walks, qv(context).getTree());
  // The first field is the class tag the writer always puts first.
  if (fields.next() == nullptr) return list.release();
  while (MNode* node = fields.next()) {
    const char* const name = fieldName(node);
    if (isFormField(name)) continue;
    MDataQvDeserializerContext field(node);
    if (is(name, "^null^")) {
      readNullNames(field, [&](const MBasicString& nullName) { list->setNullData(nullName); });
      continue;
    }
    std::unique_ptr<MData> value(readAny(&field));
    if (value) {
      list->appendWithoutCopy(MBasicString(name), value.get());
      value.release();
    }
  }
  return list.release();
}

MData* MDataQvDeserializer::readSequence(MDataDeserializerContext* context) {
  const MSequenceClassDescription* description = context->getSCD();
  // The class was just resolved: the sequence takes it without a lookup by name.
  std::unique_ptr<MSequence> sequence(MHeapNew<MSequence>(m_pClassRegistry, description));
  if (description->getContainedClassDescription() == nullptr) {
    M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MSequence: Class Description");
  }
  MTree* tree = qv(context).getTree();
  const kovqvMsg* message = tree != nullptr ? tree->to_kovqvMsg() : nullptr;
  ReaderThread& mine = readerThread();
  // The fields read with the class tag, when they were: the items are read from them.
  const RunUse runUse(mine.runs, message, this);
  const FieldRun* const run = runUse.taken();
  // The items are the message's fields but its form fields, which the writer puts
  // first: the elements then grow their storage once (a bounded class caps it).
  uint32_t count = 0;
  kovqvMsgField leading[3];
  const kovqvMsgField* first = leading;
  uint32_t read = 0;
  if (run != nullptr) {
    count = run->count;
    first = run->fields;
    read = count < 3 ? count : 3;
  } else {
    if (message == nullptr || kovqvMsg_GetNumFields(message, &count) != KOVQV_OK) count = 0;
    if (count != 0 && kovqvMsg_GetFieldsByIndex(message, 0, leading, count < 3 ? count : 3, &read) != KOVQV_OK) {
      read = 0;
    }
  }
  uint32_t formFields = 0;
  while (formFields < read && first[formFields].name != nullptr && isFormField(first[formFields].name)) ++formFields;
  sequence->reserve(count - formFields);
  const bool plain = typeid(*this) == typeid(MDataQvDeserializer);
  auto take = [&](MDataQvDeserializerContext& field, bool makePlain) {
    MData* const made = makePlain ? plainScalar(field.getNode()) : nullptr;
    std::unique_ptr<MData> value(made != nullptr ? made : readAny(&field));
    if (value) {
      sequence->appendWithoutCopy(value.get());
      value.release();
    }
  };

  bool inOrder = true;
  {
    FieldWalk fields(mine.walks, tree);
    unsigned long position = 1;
    const MQvTreeImpl* bus = plain && tree != nullptr ? MQvTreeImpl::fromNode(tree->getTreeImpl()) : nullptr;
    if (bus == nullptr) {
      while (MNode* node = fields.next()) {
        const char* const name = fieldName(node);
        if (!isItem(name, position)) {
          if (isFormField(name)) continue;
          inOrder = false;
          break;
        }
        ++position;
        MDataQvDeserializerContext field(node);
        take(field, plain);
      }
    } else {
      // As readInstance reads a bus message: the walk makes a node only for an item
      // read by kind.
      FieldBatch batch(bus->to_kovqvMsg(), run);
      MPooledObject::Kept& kept = MPooledObject::threadKept();
      MSequenceImpl* const items = sequence->getSequenceImpl();
      // The item check of a class of exactly a primitive description looks at the
      // value's kind alone when the value is of that very class: once a kind passed,
      // later items of it go in without the check.
      const MBaseClassDescription* const contained = description->getContainedClassDescription();
      const bool primitive = typeid(*contained) == typeid(MPrimitiveClassDescription);
      unsigned int passed = 0;  // the kind that passed; 0: none
      const kovqvMsgField* record = nullptr;
      const char* name = nullptr;
      for (uint32_t index = 0; batch.at(index, record, name); ++index) {
        const kovqvMsgField& item = *record;
        if (!isItem(name, position)) {
          if (isFormField(name)) continue;
          inOrder = false;
          break;
        }
        ++position;
        if (MData* made = plainScalar(item, kept)) {
          std::unique_ptr<MData> value(made);
          // plainScalar makes the library's own kinds only: their stored kind is the answer.
          const unsigned int kind = made->MObject::getClassID();
          const bool ownClass = primitive && plainClassOf(*made, kind) == contained;
          if (ownClass && passed != 0 && kind == passed) {
            items->appendAccepted(value.get());
          } else {
            sequence->appendWithoutCopy(value.get());
            if (ownClass) passed = kind;
          }
          value.release();
          continue;
        }
        MNode* const node = fields.at(index);
        if (node == nullptr) break;  // where the walk would have ended
        MDataQvDeserializerContext field(node);
        take(field, false);  // not a plain value: tried above
      }
    }
  }
  if (inOrder) return sequence.release();

  // Items out of order: taken by name from the first on, up to the first missing, the
  // first field of a name standing for it. One walk finds where each item lies: a
  // lookup by name per item would take time in the square of the item count.
  sequence->clear();
  if (count == 0) return sequence.release();
  std::vector<uint32_t> where(static_cast<size_t>(count) + 1, UINT32_MAX);
  kovqvMsgField record;
  for (uint32_t index = 0; index < count; ++index) {
    std::memset(&record, 0, sizeof(record));
    if (kovqvMsg_GetFieldByIndex(message, &record, index) != KOVQV_OK || record.name == nullptr) continue;
    const unsigned long position = itemPosition(record.name, count);
    if (position != 0 && where[position] == UINT32_MAX) where[position] = index;
  }
  for (unsigned long position = 1; position <= count && where[position] != UINT32_MAX; ++position) {
    std::memset(&record, 0, sizeof(record));
    if (kovqvMsg_GetFieldByIndex(message, &record, where[position]) != KOVQV_OK) break;
    if (record.type == KOVQVMSG_MSG) {
      // A nested message is read as a tree, as in the first pass.
      MTree item(&record);
      MDataQvDeserializerContext field(&item);
      take(field, plain);
    } else {
      MNode item(&record);
      MDataQvDeserializerContext field(&item);
      take(field, plain);
    }
  }
  return sequence.release();
}

MData* MDataQvDeserializer::readUnion(MDataDeserializerContext* context) {
  const MUnionDescription* description = context->getUCD();
  std::unique_ptr<MUnion> choice(MHeapNew<MUnion>(m_pClassRegistry, description->getFullName()));
  FieldWalk fields(readerThread().walks, qv(context).getTree());
  while (MNode* node = fields.next()) {
    const char* const text = fieldName(node);
    if (isFormField(text, "^union^")) continue;
    const MBasicString name(text);
    if (description->getMember(name) != nullptr) {
      MDataQvDeserializerContext field(node);
      std::unique_ptr<MData> value(readAny(&field));
      if (value) {
        choice->setWithoutCopy(name, value.get());
        value.release();
      }
      break;
    }
    if (!isReserved(text)) M_THROW(M_ERR_USAGE_MISSING_CLASS_ATTRIBUTE, description->getFullName() + "." + name);
  }
  return choice.release();
}

// ---- Tagged scalars -------------------------------------------------------------------------

MBasicString MDataQvDeserializer::taggedText(const MDataQvDeserializerContext& context, const char* failure) {
  MBasicString text;
  if (!context.getStringValueInTree(text)) raiseException(context, M_ERR_DATA_BAD_VALUE, failure);
  return text;
}

MData* MDataQvDeserializer::readBinary(MDataDeserializerContext* context) {
  const MDataQvDeserializerContext& field = qv(context);
  int size = 0;
  char* bytes = nullptr;
  if (!field.getOpaqueValueInTree(size, bytes)) {
    raiseException(field, M_ERR_WIRE_PROTOCOL_UNPACKING_ERROR, "Reading binary field failed, ");
  }
  const MPrimitiveClassDescription* description = context->getPCD();
  const unsigned int count = static_cast<unsigned int>(size);
  if (description == nullptr || description->getClassID() == M_CLASSID_PRIMITIVE_BINARY) {
    const MBinary borrowed(bytes, count);
    return borrowed.clone(0);
  }
  if (count > description->getMaximumSize()) {
    M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_VALIDATION_FAILED, description->getName() + ": size mismatch");
  }
  const MBinary borrowed(m_pClassRegistry, description->getName(), bytes, count);
  return borrowed.clone(0);
}

MData* MDataQvDeserializer::readDate(MDataDeserializerContext* context) {
  return MHeapNew<MDate>(taggedText(qv(context), "Reading date field failed"));
}

MData* MDataQvDeserializer::readTime(MDataDeserializerContext* context) {
  return MHeapNew<MTime>(taggedText(qv(context), "Reading time field failed"));
}

MData* MDataQvDeserializer::readInterval(MDataDeserializerContext* context) {
  return MHeapNew<MInterval>(taggedText(qv(context), "Reading interval field failed"));
}

MData* MDataQvDeserializer::readFixed(MDataDeserializerContext* context) {
  const MBasicString text = taggedText(qv(context), "Reading fixed field failed");
  return MHeapNew<MFixed>(m_pClassRegistry, context->getPCD()->getName(), text);
}

// ---- Plain scalars ------------------------------------------------------------------------

MData* MDataQvDeserializer::readBool(MDataDeserializerContext* context) {
  const kovqvLocalData* data = static_cast<const kovqvLocalData*>(qv(context).getNode()->getData());
  return MHeapNew<MBool>(static_cast<unsigned char>(data->boolean != 0 ? 1 : 0));
}

MData* MDataQvDeserializer::readInteger(MDataDeserializerContext* context) {
  const MNode* node = qv(context).getNode();
  const kovqvLocalData* data = static_cast<const kovqvLocalData*>(node->getData());
  switch (node->getExtendedType()) {
    case KOVQVMSG_I8: return MHeapNew<MInteger>(static_cast<char>(data->i8));
    case KOVQVMSG_U8: return MHeapNew<MInteger>(static_cast<unsigned char>(data->u8));
    case KOVQVMSG_I16: return MHeapNew<MInteger>(static_cast<short>(data->i16));
    case KOVQVMSG_U16: return MHeapNew<MInteger>(static_cast<unsigned short>(data->u16));
    case KOVQVMSG_I32: return MHeapNew<MInteger>(static_cast<int>(data->i32));
    case KOVQVMSG_U32: return MHeapNew<MInteger>(static_cast<unsigned int>(data->u32));
    case KOVQVMSG_I64: return MHeapNew<MInteger>(static_cast<long long>(data->i64));
    case KOVQVMSG_U64: return MHeapNew<MInteger>(static_cast<unsigned long long>(data->u64));
    default: return nullptr;
  }
}

MData* MDataQvDeserializer::readReal(MDataDeserializerContext* context) {
  const MNode* node = qv(context).getNode();
  const kovqvLocalData* data = static_cast<const kovqvLocalData*>(node->getData());
  switch (node->getSize()) {
    case 4: return MHeapNew<MReal>(data->f32);
    case 8: return MHeapNew<MReal>(data->f64);
    default: return nullptr;
  }
}

MData* MDataQvDeserializer::readStringData(MDataDeserializerContext* context) {
  const char* text = static_cast<const char*>(qv(context).getNode()->getData());
  return MHeapNew<MStringData>(text != nullptr ? text : "",
                               MUnicodeMode::isOn() ? MEncoding::M_UTF8 : MEncoding::M_ASCII);
}

MData* MDataQvDeserializer::readDateTime(MDataDeserializerContext* context) {
  const MDataQvDeserializerContext& field = qv(context);
  const MNode* node = field.getNode();
  if (node->getSize() != 12) {
    raiseException(field, M_ERR_DATA_BAD_VALUE,
                   "Reading dateTime, size of node is different than the sizeof(MDateTimeStruct)");
  }
  const kovqvLocalData* data = static_cast<const kovqvLocalData*>(node->getData());
  // The bus carries nanoseconds; the value keeps microseconds.
  MDateTimeStruct instant;
  instant.setTime_t(data->date.sec);
  instant.setMicroSeconds(data->date.word / 1000u);
  return MHeapNew<MDateTime>(instant);
}

MData* MDataQvDeserializer::readChar(MDataDeserializerContext* context) {
  const MNode* node = qv(context).getNode();
  static const char kZero = 0;
  unsigned int size = node->getSize();
  const char* bytes = static_cast<const char*>(node->getData());
  if (size == 0 || bytes == nullptr) {
    bytes = &kZero;
    size = 1;
  }
  if (MUnicodeMode::isOn()) return MHeapNew<MChar>(m_pClassRegistry, bytes, size, MEncoding::M_UTF8);
  return MHeapNew<MChar>(m_pClassRegistry, context->getPCD()->getName(), bytes, size, MEncoding::M_LATIN_1);
}
