// The complete cache's conversion of object data between its stored form (references
// as node ids) and the associative lists applications see (references as names).
#include "KovUtil/MHeap.h"
#include "repo/Data.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoData.h"
#include "repo/MExtendedClient.h"
#include "repo/MRepoNodeCache.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/RepoException.h"

#include <memory>

// Id 0 stands for the root, which has no record to look up, so it is answered before the search.
// When the result is false, name is left untouched and the caller has to drop the reference.
bool MRepoNodeCache::referenceName(int id, const MBasicString& instance, MGlobalName& name) const {
  if (id == 0) {
    name = MGlobalName(instance, MBasicString("/"));
    return true;
  }
  const Node* r = get(id, 1);
  if (r == nullptr) return false;
  name = idToGlobalName(instance, r);
  return true;
}

// Converts each stored value by its type and calls itself for nested data. Pairs without a value,
// and values of a type not handled here, are left out, so the list can be shorter than the data
// and positions in the two need not match. The caller owns the returned list.
KovRepoAssoc* MRepoNodeCache::dataToAssoc(const Data& data, unsigned char substituteFlag,
                                          const MBasicString& instance) {
  std::unique_ptr<KovRepoAssoc> list(MHeapNew<KovRepoAssoc>());
  for (int i = 0; i < data.getNumValues(); ++i) {
    const MAssociativeData* pair = data.getNthValue(i);
    const KovRepoData* value = pair != nullptr ? pair->getData() : nullptr;
    if (value == nullptr) continue;
    const MBasicString key(pair->getName());
    // Integers in stored data are node ids. One that no longer leads to a node drops its whole
    // pair, key included, rather than failing the conversion.
    if (const KovRepoInteger* ref = KovRepoInteger::downCast(value)) {
      MGlobalName name;
      if (referenceName(ref->getAsInt(), instance, name)) list->append(key, name);
    } else if (const Data* nested = Data::downCast(value)) {
      std::unique_ptr<KovRepoAssoc> inner(dataToAssoc(*nested, substituteFlag, instance));
      list->append(key, *inner);
    } else if (const KovRepoStringData* text = KovRepoStringData::downCast(value)) {
      std::unique_ptr<KovRepoAssocValue> converted(textValue(MBasicString(text->getAsString()), substituteFlag));
      list->append(key, *converted);
    } else if (const KovRepoBinary* bytes = KovRepoBinary::downCast(value)) {
      list->append(key, KovRepoAssocValue(*bytes));
    } else if (KovRepoNull::downCast(value) != nullptr) {
      // A stored null comes out as the empty name; referenceData turns an empty name back into a
      // null, so an unset reference survives the round trip.
      list->append(key, *emptyString);
    }
  }
  return list.release();
}

// Converts one value by the same rules as dataToAssoc, without building the whole list. Null means
// that the key is missing, its pair has no data, its reference leads to no node, or its type is
// not handled; the caller can't tell these apart. A non-null result belongs to the caller.
KovRepoAssocValue* MRepoNodeCache::getDataValue(const Data& data, const MBasicString& key,
                                                const MBasicString& instance, unsigned char substituteFlag) {
  const MAssociativeData* pair = data.getValue(key);
  const KovRepoData* value = pair != nullptr ? pair->getData() : nullptr;
  if (value == nullptr) return nullptr;
  if (const KovRepoInteger* ref = KovRepoInteger::downCast(value)) {
    const int id = ref->getAsInt();
    if (id == 0) return MHeapNew<KovRepoAssocValue>(MGlobalName(instance, MBasicString("/")));
    // The name is made once, straight from the records, not through a copy.
    const Node* r = get(id, 1);
    return r != nullptr ? MHeapNew<KovRepoAssocValue>(idToGlobalName(instance, r)) : nullptr;
  }
  if (const Data* nested = Data::downCast(value)) {
    std::unique_ptr<KovRepoAssoc> inner(dataToAssoc(*nested, substituteFlag, instance));
    return MHeapNew<KovRepoAssocValue>(*inner);
  }
  if (const KovRepoStringData* text = KovRepoStringData::downCast(value)) {
    return textValue(MBasicString(text->getAsString()), substituteFlag);
  }
  if (const KovRepoBinary* bytes = KovRepoBinary::downCast(value)) return MHeapNew<KovRepoAssocValue>(*bytes);
  if (KovRepoNull::downCast(value) != nullptr) return MHeapNew<KovRepoAssocValue>(*emptyString);
  return nullptr;
}

// Turns a name into its stored form, which the caller owns: 0 for the root, the record's id for a
// cached node, a null for the empty name. Any other name throws, so a reference that can't be
// resolved is never stored silently.
KovRepoData* MRepoNodeCache::referenceData(const KovRepoAssocValue& value, const char* emptyMessage) {
  if (value.name == nullptr) throw OperationFailedException(emptyMessage);
  const MGlobalName& name = *value.name;
  // A node of another instance is stored by its client, never as an id of this cache,
  // where a node of the same path would answer in its place.
  const MBasicString instance = name.getInstance();
  // A name without an instance counts as local and goes on to the lookup.
  if (!instance.empty() && instance != ownerInstance) {
    throw NotAllowedOnRemoteRefException(
        "This operation can not be performed on the node existing in the different instance.");
  }
  if (name == *rootString) return MHeapNew<KovRepoInteger>(0);
  const Node* r = get(name);
  if (r != nullptr) return MHeapNew<KovRepoInteger>(r->id);
  if (name == *emptyString) return MHeapNew<KovRepoNull>();
  throw NodeRefNotFoundException(name);
}

// Appends to whatever data already holds, replacing nothing. A reference that can't be stored
// throws in the middle of the loop, with the pairs before it already appended.
void MRepoNodeCache::assocToData(const KovRepoAssoc& list, Data& data) {
  for (int i = 0; i < list.getCount(); ++i) {
    const KovRepoAssocPair* pair = list.getNth(i);
    if (pair == nullptr) continue;
    const KovRepoAssocValue& value = pair->getValue();
    switch (value.type) {
      case KovRepoAssocValue::TEXT:
        data.append(pair->getName(), KovRepoStringData(value.text != nullptr ? *value.text : MBasicString()));
        break;
      case KovRepoAssocValue::NAME: {
        std::unique_ptr<KovRepoData> stored(referenceData(value, "Empty references are invalid"));
        data.append(pair->getName(), *stored);
        break;
      }
      case KovRepoAssocValue::BYTES:
        data.append(pair->getName(), value.bytes != nullptr ? KovRepoBinary(value.bytes->data, value.bytes->size)
                                                            : KovRepoBinary(nullptr, 0));
        break;
      case KovRepoAssocValue::ASSOC: {
        // An empty nested object is appended first and then filled in place through the pair that
        // append returns. The cast relies on that pair holding the Data just appended.
        MAssociativeData* added = data.append(pair->getName(), Data());
        if (value.assoc != nullptr) assocToData(*value.assoc, *static_cast<Data*>(added->getData()));
        break;
      }
      default:
        break;
    }
  }
}

Data* MRepoNodeCache::assocToData(const KovRepoAssoc& list) {
  // Held by a smart pointer until the end, because a bad reference anywhere in the list throws and
  // the half-filled object must be freed.
  std::unique_ptr<Data> data(MHeapNew<Data>());
  assocToData(list, *data);
  return data.release();
}

// The new stored value is built completely before data is touched, so a reference that throws
// leaves the old value under the key in place.
void MRepoNodeCache::setDataValue(Data& data, const MBasicString& key, const KovRepoAssocValue& value) {
  std::unique_ptr<KovRepoData> stored;
  switch (value.type) {
    case KovRepoAssocValue::NAME:
      stored.reset(referenceData(value, "Empty Global name for Reference"));
      break;
    case KovRepoAssocValue::BYTES:
      stored.reset(value.bytes != nullptr ? MHeapNew<KovRepoBinary>(value.bytes->data, value.bytes->size)
                                          : MHeapNew<KovRepoBinary>(nullptr, 0));
      break;
    case KovRepoAssocValue::ASSOC:
      stored.reset(value.assoc != nullptr ? assocToData(*value.assoc) : MHeapNew<Data>());
      break;
    case KovRepoAssocValue::TEXT:
      stored.reset(MHeapNew<KovRepoStringData>(value.text != nullptr ? *value.text : MBasicString()));
      break;
    default:
      // A value of an unknown type leaves the entry as it was; it neither clears nor removes it.
      return;
  }
  data.replaceValue(key, *stored);
}

// Looks at each record from zeroIndex up to count, so the cost grows with the cache and not with
// the number of references. The caller owns the list and gets an empty one when nothing refers to
// the id.
MList<KovRepoNode*>* MRepoNodeCache::getReferencingNodes(int id) const {
  std::unique_ptr<MList<KovRepoNode*>> list(MHeapNew<MList<KovRepoNode*>>());
  for (int i = zeroIndex; i < count; ++i) {
    Node* r = nodes[i];
    if (r->data == nullptr || !r->data->hasReference(id)) continue;
    // Only handles have a public face; the back-end's plain records are never asked for.
    KovRepoNode* node = MRepoNodeImpl::publicOf(r);
    if (node != nullptr) list->append(node);
  }
  return list.release();
}
