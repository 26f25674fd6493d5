// The shared body of associative lists, its pairs and its pair enumerator. Only the
// library's sources include this header: users reach lists through data/MAssocList.h.
//
// The body's reference count is a plain integer: all handles on one body, and the
// enumerators over it, are used by one thread at a time.
#ifndef DATA_MASSOCLISTIMPL_H
#define DATA_MASSOCLISTIMPL_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MEnumerator.h"
#include "KovUtil/MList.h"
#include "KovUtil/MMap.h"
#include "KovUtil/MReferenceCounted.h"

class MData;

// One pair. Pairs are never shared; the count of the base is not used.
class MAssocListElement : public MReferenceCounted {
 public:
  MAssocListElement(const MBasicString& name, MData* value, unsigned char ownsValue)
      : m_pValue(value), m_name(name), m_bOwnsValue(ownsValue) {}
  // Frees the value when the pair owns it.
  ~MAssocListElement() override;

  MData* getValue() const { return m_pValue; }
  const MBasicString& getName() const { return m_name; }
  void setName(const MBasicString& name) { m_name = name; }
  // Stores an owned clone (deep flag off) of `value`; the clone is made before the old
  // value is freed, so `value` may be the pair's own.
  void replaceValue(const MData* value);

 private:
  MAssocListElement(const MAssocListElement&) = delete;
  MAssocListElement& operator=(const MAssocListElement&) = delete;

  MData* m_pValue;             // never null
  MBasicString m_name;
  unsigned char m_bOwnsValue;  // 1: freed with the pair; 0: the caller's, borrowed
};

class MAssocListImpl : public MReferenceCounted {
 public:
  MAssocListImpl();
  // A copy of every pair, in order, each owning a clone (deep flag off) of the other's
  // value, and of the explicit-null set.
  explicit MAssocListImpl(const MAssocListImpl& other);
  // Frees the pairs (and the values they own) and the explicit-null set.
  ~MAssocListImpl() override;

  // Replaces the value of the n-th pair of that name, else adds a pair that borrows the
  // value; either way the name's null mark goes. A null value is ignored: false.
  virtual bool set(const MBasicString& name, MData* value, unsigned long n);
  virtual bool isNullData(const MBasicString& name) const;
  // Frees every pair of that name and marks it; nothing when it is marked already.
  virtual bool setNullData(const MBasicString& name);
  virtual bool unsetNullData(const MBasicString& name);
  // A new enumerator over the marked names, each with the value 1; the caller's.
  virtual MEnumerator<MBasicString, unsigned char>* newNullAttributesEnumerator() const;
  // "{name value , ...,}" or "{}".
  virtual MBasicString toString() const;

  unsigned long size() const { return m_pPairs->size(); }
  // Adds a pair at the end; when that fails the value is freed if it was to be owned.
  void append(const MBasicString& name, MData* value, unsigned char ownsValue);
  bool removeAt(unsigned long index);
  bool remove(const MBasicString& name, unsigned long n);
  // The pair at the index, or null.
  MAssocListElement* get(unsigned long index) const;
  // A step of a path: "<digits>]" selects by position, any other token the first pair
  // of that name. Null when nothing is selected.
  MAssocListElement* getNamedOrIndexedElement(const MBasicString& token) const;
  MData* getNth(const MBasicString& name, unsigned long n) const;
  const MList<MAssocListElement*>* getList() const { return m_pPairs; }
  // Raises "YXSDKC-0144" at or past the end; a null value is ignored: false.
  bool setAt(const MBasicString& name, MData* value, unsigned long index);
  // Frees the pairs; the explicit-null set stays.
  void clear();
  // Same names and equal values, position by position; null marks are not compared.
  bool operator==(const MAssocListImpl& other) const;
  // The value at the index, or null.
  MData* operator[](unsigned long index) const;

 private:
  MAssocListImpl& operator=(const MAssocListImpl&) = delete;

  MList<MAssocListElement*>* m_pPairs;                // owned with the pairs
  MMap<MBasicString, unsigned char> m_explicitNulls;  // 101 buckets, each name with 1
};

// Walks the pairs in order, all of them or those of one name. It holds no reference on
// the body: the list must stay alive and unchanged while the enumerator is used.
class MAssocListEnumerator : public MEnumerator<MBasicString, MData*> {
 public:
  // A null filter gives every pair.
  MAssocListEnumerator(const MList<MAssocListElement*>* pairs, const MBasicString* filter);
  ~MAssocListEnumerator() override;
  bool next(MBasicString& name, MData*& value) override;

 private:
  MAssocListEnumerator(const MAssocListEnumerator&) = delete;
  MAssocListEnumerator& operator=(const MAssocListEnumerator&) = delete;

  const MList<MAssocListElement*>* m_pPairs;          // borrowed
  MListEnumerator<MAssocListElement*>* m_pWalker;     // owned
  MBasicString m_filterName;
  unsigned char m_bAllPairs;
};

#endif
