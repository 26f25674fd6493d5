#include "repo/Data.h"

#include "KovUtil/MHeap.h"
#include "repo/RepoException.h"

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

const char* const Data::s_pcClassName = "Data";
KovRepoBaseClassDescription* Data::pPCD = nullptr;
MAssociativeListClassDescription* MAssociativeListClassDescription::pDefValue = nullptr;

namespace {

const int kGrowth = 16;

// Guards what encoded data hand over between threads (the bytes, their block, the
// decoded pairs taken in): held for a few pointer moves only, so one for all data.
std::mutex decodeMutex;

MAssociativeData** newSlots(int slots) {
  try {
    return new MAssociativeData*[slots > 0 ? slots : 0]();
  } catch (const std::bad_alloc&) {
    MThrowOutOfMemory();
  }
}

KovRepoData* deepClone(const KovRepoData& value) { return value.clone(true); }

RepoException notAData(const KovRepoAssocKey& key, int position) {
  return RepoException(key.subKey(0, position + 1).toString() + " is not a Data");
}

}  // namespace

// ---- pairs ----

MAssociativeData::MAssociativeData(const MBasicString& n, const KovRepoData& value)
    : name(n.c_str()), data(deepClone(value)) {}

MAssociativeData::MAssociativeData(const MBasicString& n, KovRepoData* value) : name(n.c_str()), data(value) {}

MAssociativeData::MAssociativeData(const char* n, KovRepoData* value) : name(n), data(value) {}

MAssociativeData::MAssociativeData(const MAssociativeData& other)
    : name(other.name), data(other.data != nullptr ? deepClone(*other.data) : nullptr) {}

MAssociativeData& MAssociativeData::operator=(const MAssociativeData& other) {
  if (&other != this) {
    // Everything is taken from other before the held value goes: other may live in it.
    KovRepoData* copy = other.data != nullptr ? deepClone(*other.data) : nullptr;
    try {
      name = other.name;
    } catch (...) {
      delete copy;
      throw;
    }
    delete data;
    data = copy;
  }
  return *this;
}

MAssociativeData::~MAssociativeData() { delete data; }

KovRepoData* MAssociativeData::setData(const KovRepoData& value) {
  KovRepoData* copy = deepClone(value);
  delete data;
  data = copy;
  return data;
}

bool MAssociativeData::operator==(const MAssociativeData& other) const {
  if (&other == this) return true;
  if ((data == nullptr) != (other.data == nullptr)) return false;
  if (!name.equals(other.name)) return false;
  if (data == nullptr) return true;
  return data->toString() == other.data->toString();
}

// ---- description ----

bool MAssociativeListClassDescription::isValidData(const KovRepoData* data) const {
  const Data* object = data != nullptr && Data::isConformType(data->getClassDescription()) ? Data::downCast(data) : nullptr;
  return object != nullptr && !object->isEmpty();
}

void MAssociativeListClassDescription::InitializeStatics() { KovRepoMakeDescription(pDefValue, "AssociativeList"); }

void MAssociativeListClassDescription::ReleaseStatics() { KovRepoDropDescription(pDefValue); }

void Data::InitializeStatics() { pPCD = MAssociativeListClassDescription::getDefault(); }

// ---- object data ----

Data::Data() : Data(nullptr, nullptr) {}

Data::Data(EncodedDataBlock* block, const char* bytes)
    : KovRepoData(pPCD),
      values(nullptr),
      capacity(0),
      count(0),
      ownsValues(false),
      inlineSlots(),
      encoded(bytes),
      encodedBlock(block) {}

Data::Data(int slots)
    : KovRepoData(pPCD),
      values(nullptr),
      capacity(0),
      count(0),
      ownsValues(true),
      inlineSlots(),
      encoded(nullptr),
      encodedBlock(nullptr) {
  useSlotsFor(slots);
}

Data::~Data() {
  EncodedDataBlock* block = encodedBlock.load(std::memory_order_relaxed);
  if (block != nullptr) block->release();
  if (!ownsValues) return;
  for (int i = 0; i < count; ++i) delete values[i];
  if (values != inlineSlots) delete[] values;
}

// ---- object data made whole ----

// Object data whose first pairs sit in its own heap block, right after it.
class PairBlockData final : public Data {
 public:
  static void* operator new(std::size_t size, int pairs) {
    return ::operator new(size + sizeof(MAssociativeData) * static_cast<std::size_t>(pairs));
  }
  // The block came whole from the global heap, larger than the data alone.
  static void operator delete(void* block) { ::operator delete(block); }
  static void operator delete(void* block, int) { ::operator delete(block); }

  explicit PairBlockData(int pairs) : Data(pairs), placed(0) {}
  // The pairs in the block end here; the data's own end deletes any added later.
  ~PairBlockData() override {
    const MAssociativeData* first = block();
    const MAssociativeData* last = first + placed;
    for (int i = 0; i < count; ++i) {
      MAssociativeData* pair = values[i];
      if (std::less_equal<const MAssociativeData*>()(first, pair) && std::less<const MAssociativeData*>()(pair, last)) {
        pair->~MAssociativeData();
        values[i] = nullptr;
      }
    }
  }

  MAssociativeData* block() { return reinterpret_cast<MAssociativeData*>(this + 1); }
  const MAssociativeData* block() const { return reinterpret_cast<const MAssociativeData*>(this + 1); }

  int placed;
};

static_assert(sizeof(PairBlockData) % alignof(MAssociativeData) == 0, "pairs follow the data aligned");

Data* Data::newWithPairs(int count, const char* const* names, KovRepoData* const* given) {
  const auto deleteFrom = [given, count](int from) {
    for (int i = from; i < count; ++i) delete given[i];
  };
  if (count <= 0) return MHeapNew<Data>();
  PairBlockData* data = nullptr;
  try {
    data = new (count) PairBlockData(count);
  } catch (const std::bad_alloc&) {
    deleteFrom(0);
    MThrowOutOfMemory();
  } catch (...) {
    deleteFrom(0);
    throw;
  }
  MAssociativeData* block = data->block();
  for (int i = 0; i < count; ++i) {
    try {
      new (block + i) MAssociativeData(names[i] != nullptr ? names[i] : "", given[i]);
    } catch (...) {
      // The pair that failed never took its value.
      deleteFrom(i);
      delete data;
      throw;
    }
    data->values[i] = block + i;
    data->count = i + 1;
    data->placed = i + 1;
  }
  return data;
}

void Data::useSlotsFor(int slots) {
  if (slots <= kInlineSlots) {
    values = inlineSlots;
    capacity = kInlineSlots;
  } else {
    values = newSlots(slots);
    capacity = slots;
  }
}

void Data::setEncoded(EncodedDataBlock* block, const char* bytes) {
  EncodedDataBlock* before = encodedBlock.load(std::memory_order_relaxed);
  if (before != nullptr) before->release();
  encodedBlock.store(block, std::memory_order_relaxed);
  encoded.store(bytes, std::memory_order_release);
}

// The bytes of a data still encoded, with a hold on their block for the caller; null
// once decoded. Only this takes the decoding mutex, and for no more than that: decoding
// itself takes the pool lock of repository strings, which a holder of the pool's batch
// lock keeps while it may come here.
const char* Data::holdEncoded(EncodedDataBlock*& block) const {
  std::lock_guard<std::mutex> hold(decodeMutex);
  const char* bytes = encoded.load(std::memory_order_relaxed);
  if (bytes == nullptr) return nullptr;
  block = encodedBlock.load(std::memory_order_relaxed);
  block->retain();
  return bytes;
}

bool Data::readEncoded(EncodedDataReader& reader) const {
  if (encoded.load(std::memory_order_acquire) == nullptr) return false;
  EncodedDataBlock* block = nullptr;
  const char* bytes = holdEncoded(block);
  if (bytes == nullptr) return false;
  try {
    reader.read(bytes);
  } catch (...) {
    block->release();
    throw;
  }
  block->release();
  return true;
}

bool Data::readEncoded(EncodedDataReader& reader, EncodedDataHold& hold) const {
  const char* bytes = encoded.load(std::memory_order_acquire);
  if (bytes == nullptr) return false;
  // The bytes lie in their block as long as the block lives, decoded meanwhile or not:
  // the block held keeps them. Another block is held under the mutex, as readEncoded
  // holds one, and kept for the next data in place of the one held.
  if (hold.block == nullptr || encodedBlock.load(std::memory_order_acquire) != hold.block) {
    EncodedDataBlock* block = nullptr;
    bytes = holdEncoded(block);
    if (bytes == nullptr) return false;
    if (hold.block != nullptr) hold.block->release();
    hold.block = block;
  }
  reader.read(bytes);
  return true;
}

void Data::decodeNow() const {
  EncodedDataBlock* block = nullptr;
  const char* bytes = holdEncoded(block);
  if (bytes == nullptr) return;  // another thread was first
  // Decoded aside and taken over whole: a failure leaves the data as it was. Two first
  // readers may both decode; one result is kept.
  std::unique_ptr<Data> fresh;
  try {
    fresh.reset(block->decode(bytes));
  } catch (...) {
    block->release();
    throw;
  }
  bool taken = false;
  {
    std::lock_guard<std::mutex> hold(decodeMutex);
    if (encoded.load(std::memory_order_relaxed) != nullptr) {
      Data& self = const_cast<Data&>(*this);
      self.adopt(*fresh);
      self.encodedBlock.store(nullptr, std::memory_order_relaxed);
      encoded.store(nullptr, std::memory_order_release);
      taken = true;
    }
  }
  if (taken) block->release();  // the data's own hold
  block->release();
  // The decoded data left over (empty when taken) goes outside the lock.
}

void Data::adopt(Data& other) {
  other.decodeIfEncoded();
  count = other.count;
  capacity = other.capacity;
  ownsValues = other.ownsValues;
  if (other.values == other.inlineSlots) {
    std::memcpy(inlineSlots, other.inlineSlots, sizeof inlineSlots);
    values = inlineSlots;
  } else {
    values = other.values;
  }
  other.values = nullptr;
  other.count = 0;
  other.capacity = 0;
  other.ownsValues = false;
}

KovRepoData* Data::clone(bool deep) const {
  if (deep && encoded.load(std::memory_order_acquire) != nullptr) {
    // A deep copy of pairs nobody has read yet shares their bytes and decodes its own
    // pairs when first used: the copy a client takes of a loaded record is mostly the
    // only one ever read, and the original stays encoded for the next save.
    EncodedDataBlock* block = nullptr;
    const char* bytes = holdEncoded(block);
    if (bytes != nullptr) {
      Data* copy = nullptr;
      try {
        copy = MHeapNew<Data>();
      } catch (...) {
        block->release();
        throw;
      }
      copy->setEncoded(block, bytes);
      return copy;
    }
  }
  decodeIfEncoded();
  Data* copy = MHeapNew<Data>();
  copy->capacity = capacity;
  copy->count = count;
  if (!deep) {
    copy->values = values;
    copy->ownsValues = false;
    return copy;
  }
  copy->ownsValues = true;
  if (values == nullptr) return copy;
  copy->count = 0;  // counted up as the pairs are copied, so a failure frees what was made
  // Copies are mostly read, never grown: room for the pairs there are, and more is made
  // by the first append as for any full array.
  try {
    copy->useSlotsFor(count);
    for (int i = 0; i < count; ++i) {
      copy->values[i] = values[i] != nullptr ? MHeapNew<MAssociativeData>(*values[i]) : nullptr;
      copy->count = i + 1;
    }
  } catch (...) {
    delete copy;
    throw;
  }
  return copy;
}

void Data::makeRoom() {
  decodeIfEncoded();
  if (values == nullptr || !ownsValues) {
    values = inlineSlots;
    capacity = kInlineSlots;
    count = 0;
    ownsValues = true;
  }
  if (count == capacity) {
    MAssociativeData** grown = newSlots(capacity + kGrowth);
    if (count > 0) std::memcpy(grown, values, sizeof(MAssociativeData*) * static_cast<size_t>(count));
    if (values != inlineSlots) delete[] values;
    values = grown;
    capacity += kGrowth;
  }
}

MAssociativeData* Data::append(MAssociativeData* pair) {
  try {
    makeRoom();
  } catch (...) {
    delete pair;  // ownership was handed over
    throw;
  }
  values[count++] = pair;
  return pair;
}

MAssociativeData* Data::append(const MAssociativeData& pair) { return append(MHeapNew<MAssociativeData>(pair)); }

MAssociativeData* Data::append(const MBasicString& name, const KovRepoData& value) {
  return append(MHeapNew<MAssociativeData>(name, value));
}

void Data::prepend(const MAssociativeData& pair) {
  MAssociativeData* copy = MHeapNew<MAssociativeData>(pair);
  try {
    makeRoom();
  } catch (...) {
    delete copy;
    throw;
  }
  std::memmove(values + 1, values, sizeof(MAssociativeData*) * static_cast<size_t>(count));
  values[0] = copy;
  ++count;
}

MAssociativeData* Data::getNthValue(int position) const {
  decodeIfEncoded();
  if (values == nullptr || position < 0 || position >= count) return nullptr;
  return values[position];
}

MAssociativeData* Data::getIndex(const char* name, int index, bool dataOnly) const {
  decodeIfEncoded();
  if (values == nullptr || count == 0) return nullptr;
  if (index >= 0) dataOnly = false;
  const bool any = name == nullptr || name[0] == '\0';
  int matches = 0;
  for (int i = 0; i < count; ++i) {
    MAssociativeData* pair = values[i];
    if (pair == nullptr) continue;
    if (!any && std::strcmp(pair->getName(), name) != 0) continue;
    if (dataOnly && Data::downCast(pair->getData()) == nullptr) continue;
    if (index <= 0 || matches == index) return pair;
    ++matches;
  }
  return nullptr;
}

MAssociativeData* Data::getEntry(const KovRepoAssocKey& key, int from, int to) const {
  const char* name = key.nameAt(from);
  const int index = key.indexAt(from);
  if (from + 1 >= to) return getIndex(name, index, false);
  MAssociativeData* pair = getIndex(name, index, true);
  if (pair == nullptr) return nullptr;
  if (const Data* nested = Data::downCast(pair->getData())) return nested->getEntry(key, from + 1, to);
  if (name[0] == '\0') return nullptr;
  throw notAData(key, from);
}

Data* Data::getOrCreate(const KovRepoAssocKey& key, int from, int to) {
  const char* name = key.nameAt(from);
  const int index = key.indexAt(from);
  if (from + 1 >= to) return this;
  MAssociativeData* pair = getIndex(name, index, false);
  if (pair == nullptr) {
    Data empty;
    pair = append(MAssociativeData(MBasicString(name), empty));
  }
  Data* nested = Data::downCast(pair->getData());
  if (nested == nullptr) throw notAData(key, from);
  return nested->getOrCreate(key, from + 1, to);
}

MAssociativeData* Data::getValue(const MBasicString& keyText) const {
  decodeIfEncoded();
  if (values == nullptr) return nullptr;
  // A key of one plain element (no dot, no index, no wildcard) names the first pair of
  // that name: found without parsing it into a key.
  const char* text = keyText.c_str();
  const unsigned int n = keyText.length();
  if (n > 0 && std::strlen(text) == n && text[n - 1] != ']' && std::strchr(text, '.') == nullptr &&
      !(n == 1 && text[0] == '*')) {
    return getIndex(text, -1, false);
  }
  return getValue(KovRepoAssocKey(keyText));
}

MAssociativeData* Data::getValue(const KovRepoAssocKey& key) const {
  decodeIfEncoded();
  if (values == nullptr) return nullptr;
  return getEntry(key, 0, key.length());
}

void Data::append(const KovRepoAssocKey& key, const KovRepoData& value) {
  Data* target = key.length() == 1 ? this : getOrCreate(key, 0, key.length());
  target->append(MBasicString(key.lastName()), value);
}

void Data::replaceValue(const MBasicString& keyText, const KovRepoData& value) {
  replaceValue(KovRepoAssocKey(keyText), value);
}

void Data::replaceValue(const KovRepoAssocKey& key, const KovRepoData& value) {
  if (key.isEmpty()) throw RepoException("Key can not be empty");
  Data* target = key.length() == 1 ? this : getOrCreate(key, 0, key.length());
  MAssociativeData* pair = target->getIndex(key.lastName(), key.indexAt(key.length() - 1), false);
  if (pair != nullptr) {
    pair->setData(value);
  } else {
    target->append(MBasicString(key.lastName()), value);
  }
}

KovRepoData* Data::replaceNthValue(int position, const KovRepoData& value) {
  MAssociativeData* pair = getNthValue(position);
  return pair != nullptr ? pair->setData(value) : nullptr;
}

bool Data::isEqual(const KovRepoData* other) const {
  if (other == nullptr || !isConformType(other->getClassDescription())) return false;
  const Data* data = Data::downCast(other);
  if (data == nullptr) return false;
  decodeIfEncoded();
  data->decodeIfEncoded();
  if (values == nullptr && data->values == nullptr) return true;
  return count == data->count;
}

// ---- node references ----

bool Data::hasReference(int id) const {
  decodeIfEncoded();
  if (values == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    if (values[i] == nullptr) continue;
    KovRepoData* value = values[i]->getData();
    if (const KovRepoInteger* number = KovRepoInteger::downCast(value)) {
      if (number->getAsInt() == id) return true;
    } else if (const Data* nested = Data::downCast(value)) {
      if (nested->hasReference(id)) return true;
    }
  }
  return false;
}

void Data::mapReferences(const MMap<int, int>* idMap, int oldId, int newId) {
  decodeIfEncoded();
  if (values == nullptr) return;
  for (int i = 0; i < count; ++i) {
    if (values[i] == nullptr) continue;
    KovRepoData* value = values[i]->getData();
    if (KovRepoInteger* number = KovRepoInteger::downCast(value)) {
      if (idMap == nullptr) {
        if (number->getAsInt() == oldId) number->setValue(newId);
      } else if (const int* mapped = idMap->get(number->getAsInt())) {
        number->setValue(*mapped);
      }
    } else if (Data* nested = Data::downCast(value)) {
      nested->mapReferences(idMap, oldId, newId);
    }
  }
}

void Data::updateReference(int oldId, int newId) { mapReferences(nullptr, oldId, newId); }

void Data::updateReference(const MMap<int, int>& idMap) {
  decodeIfEncoded();
  if (values == nullptr || idMap.size() == 0) return;
  mapReferences(&idMap, 0, 0);
}
