// The association checks of the record body: kept apart from the body's storage, since
// nothing in the library runs them; adapters call them through getInstanceImpl.
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MList.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "data/MInstance.h"
#include "data/MInstanceImpl.h"
#include "data/MSequence.h"
#include "metadata/MAssociationDescription.h"
#include "metadata/MModeledClassDescription.h"

// These are operations of the body, so their errors name the body's module.
const char* const kBodyModule = "MInstanceImpl";

namespace {
// Both ends of an association and the full names of their classes.
struct Ends {
  const MAssociationEndpointDescription* a;
  const MAssociationEndpointDescription* b;
  MBasicString aClass;
  MBasicString bClass;
};

// Endpoint A, its class, endpoint B and its class must all be there, checked in that order.
Ends endsOf(const MAssociationDescription& association) {
  Ends ends{association.getEndpointA(), association.getEndpointB(), MBasicString(), MBasicString()};
  if (ends.a == nullptr) M_THROW_FROM(kBodyModule, M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, "Endpoint A");
  const MModeledClassDescription* aClass = ends.a->getEndpointClass();
  if (aClass == nullptr) {
    M_THROW_FROM(kBodyModule, M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, "Endpoint A Class Description");
  }
  if (ends.b == nullptr) M_THROW_FROM(kBodyModule, M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, "Endpoint B");
  const MModeledClassDescription* bClass = ends.b->getEndpointClass();
  if (bClass == nullptr) {
    M_THROW_FROM(kBodyModule, M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, "Endpoint B Class Description");
  }
  ends.aClass = aClass->getFullName();
  ends.bClass = bClass->getFullName();
  return ends;
}

unsigned int keyCount(const MList<MBasicString>* keys) { return keys != nullptr ? keys->size() : 0u; }

// A name beginning with "/" among the class's own and inherited associations, any
// other among the registry's.
const MAssociationDescription* findAssociation(const MInstanceImpl& body, const MBasicString& name) {
  const MModeledClassDescription* description = body.getClassDescription();
  return description != nullptr ? description->getAssociation(name) : nullptr;
}
}  // namespace

unsigned char MInstanceImpl::validateKey(unsigned char keyCheck) {
  m_bKeyCheck = keyCheck;
  return m_bKeyCheck;
}

void MInstanceImpl::isRelationValid(const MBasicString& name) const {
  if (m_pClassDescription == nullptr) return;
  if (findAssociation(*this, name) == nullptr) M_THROW_FROM(kBodyModule, M_ERR_USAGE_MISSING_CLASS_RELATION, name);
}

bool MInstanceImpl::isRelationTypeValid(const MBasicString& name, const MInstanceImpl* other) {
  const MAssociationDescription* association = findAssociation(*this, name);
  if (association == nullptr) M_THROW_FROM(kBodyModule, M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, name);
  const Ends ends = endsOf(*association);
  if (other == nullptr) M_THROW_FROM(kBodyModule, M_ERR_USAGE_NULL_PARAMETER, "MInstanceImpl instance");
  // By full name only: a subclass of an end class is not that end.
  const MBasicString& mine = getFullName();
  const MBasicString& theirs = other->getFullName();
  return (ends.aClass == theirs && ends.bClass == mine) || (ends.bClass == theirs && ends.aClass == mine);
}

void MInstanceImpl::isKeyValid(const MBasicString& name, const MSequence* related) {
  if (m_bKeyCheck == 0) return;
  if (related == nullptr) M_THROW_FROM(kBodyModule, M_ERR_USAGE_NULL_PARAMETER, "MSequence instance");
  const MAssociationDescription* association = findAssociation(*this, name);
  if (association == nullptr) M_THROW_FROM(kBodyModule, M_ERR_USAGE_MISSING_CLASS_RELATION, name);
  const Ends ends = endsOf(*association);

  // A self-association takes this record as end A.
  const MBasicString& mine = getFullName();
  const MList<MBasicString>* ownKeys = nullptr;
  const MList<MBasicString>* relatedKeys = nullptr;
  if (ends.aClass == mine) {
    ownKeys = ends.a->getKeyAttributes();
    relatedKeys = ends.b->getKeyAttributes();
  } else if (ends.bClass == mine) {
    ownKeys = ends.b->getKeyAttributes();
    relatedKeys = ends.a->getKeyAttributes();
  } else {
    // A record at neither end has no keys to compare: passing it would report a
    // relation that does not exist as valid.
    M_THROW_FROM(kBodyModule, M_ERR_USAGE_MISSING_CLASS_RELATION, name);
  }
  if (keyCount(ownKeys) != keyCount(relatedKeys)) {
    M_THROW_FROM(kBodyModule, M_ERR_USAGE_CLASS_RELATION_KEY_DEF_MISMATCH, "");
  }
  if (keyCount(ownKeys) == 0) return;

  const unsigned long elementCount = related->size();
  // Key pair by key pair: every related record passes one pair before the next is looked at.
  MList<MBasicString>::iterator relatedKey = relatedKeys->begin();
  for (MList<MBasicString>::iterator ownKey = ownKeys->begin(); ownKey != ownKeys->end(); ++ownKey, ++relatedKey) {
    const MBasicString& k = *ownKey;
    const MBasicString& r = *relatedKey;
    const AttributeInfo* own = m_attributes.get(k);
    if (own == nullptr || own->getData() == nullptr) {
      M_THROW_FROM(kBodyModule, M_ERR_USAGE_CLASS_RELATION_NO_KEY_VALUE, k);
    }
    for (unsigned long i = 0; i < elementCount; ++i) {
      const MInstance* element = MInstance::downCast((*related)[i]);
      if (element == nullptr || element->getInstanceImpl() == nullptr) {
        MBasicString detail("MInstanceImpl::isKeyValid(): related element ");
        detail += MStrUtil::mu8_2string(i, 0);
        detail += " is not a record";
        M_THROW_FROM(kBodyModule, M_ERR_USAGE_UNSUPPORTED_OPERATION, detail);
      }
      const AttributeInfo* theirs = element->getInstanceImpl()->getAttributes().get(r);
      if (theirs == nullptr) M_THROW_FROM(kBodyModule, M_ERR_USAGE_CLASS_RELATION_NO_KEY_VALUE, k);
      if (theirs->getData() == nullptr) M_THROW_FROM(kBodyModule, M_ERR_USAGE_CLASS_RELATION_NO_KEY_VALUE, r);
      if (!own->getData()->isEqual(theirs->getData())) {
        M_THROW_FROM(kBodyModule, M_ERR_USAGE_CLASS_RELATION_KEY_NOT_EQUAL, k);
      }
    }
  }
}
