// The shared body of sequences (MSequence): the elements, owned, in insertion order,
// and the sequence class they are checked against.
//
// Counted by the handles that share it with a plain integer: every handle on one body
// is used by one thread at a time.
#ifndef DATA_MSEQUENCEIMPL_H
#define DATA_MSEQUENCEIMPL_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MReferenceCounted.h"
#include "KovUtil/MVector.h"
#include "data/MPooledObject.h"

class MBaseClassDescription;
class MClassRegistry;
class MData;
class MSequenceClassDescription;

class MSequenceImpl : public MReferenceCounted, public MPooledObject {
 public:
  // An empty sequence of the named sequence class. Raises "YXSDKC-0079" for a null
  // registry and "YXSDKC-0087" for a name that is not a sequence class.
  MSequenceImpl(MClassRegistry* registry, const MBasicString& className);
  // Holds shallow clones of the values (null entries are skipped); only their number is
  // checked, against the maximum length ("YXSDKC-0103").
  MSequenceImpl(MClassRegistry* registry, const MBasicString& className, const MList<MData*>& values);
  // The same as by name for a sequence class of the registry's, without looking it up.
  // Raises "YXSDKC-0079" for a null registry and "YXSDKC-0087" for a null description.
  MSequenceImpl(MClassRegistry* registry, const MSequenceClassDescription* description);
  // The same class, and a deep clone of every element.
  MSequenceImpl(const MSequenceImpl& other);
  // Deletes every element.
  ~MSequenceImpl() override;

  virtual MSequenceClassDescription* getClassDescription() const { return m_pClassDescription; }
  // Null for the path flag 0 and for a path that names the sequence itself; otherwise
  // the element at the leading position asked for the rest of the path.
  virtual MData* get(const MBasicString& path, unsigned char pathFlag) const;
  // The element texts joined by "," between "{" and "}".
  virtual MBasicString toString() const;

  void initialize(MClassRegistry* registry, const MBasicString& name, const MSequenceClassDescription* description);
  // Takes the value over on success. Raises "YXSDKC-0089" for a value the contained
  // class refuses (tested first) and "YXSDKC-0103" when the sequence is full; the
  // value then stays the caller's.
  void append(MData* value);
  // append for a value the contained class accepted already, by a check that looks at
  // no more than this one's (a value of that very primitive class and of a kind it took
  // before): the same but for that check.
  void appendAccepted(MData* value);
  // Takes over values already checked as append checks each (see
  // MSequence::appendChecked); the room is made first, so a failure takes none.
  void appendChecked(MData* const* values, unsigned long count);
  // Deletes the element; outside the elements: "YXSDKC-0145".
  bool remove(unsigned long index);
  unsigned long size() const { return static_cast<unsigned long>(m_elements.size()); }
  // Room for `count` elements in all (no more than a bounded class holds), so that a
  // reader that knows how many come grows the element array once.
  void reserve(unsigned long count);
  // The element (still the sequence's), or null past the end.
  MData* operator[](unsigned long index) const;
  void clear();
  // Same number of elements, each equal to its counterpart; the classes are not compared.
  bool operator==(const MSequenceImpl& other) const;
  MClassRegistry* getClassRegistry() const { return m_pClassRegistry; }
  // As get; `self` tells that the path designates the sequence itself.
  MData* lookup(const MBasicString& path, unsigned char pathFlag, bool& self) const;

 private:
  MSequenceImpl& operator=(const MSequenceImpl&) = delete;
  void resolve(MClassRegistry* registry, const MBasicString& className);
  void deleteElements();
  // The append of a value `contained`, the item class, accepted: the size bound, then in.
  void store(MData* value, const MBaseClassDescription* contained);

  MVector<const MData*> m_elements;  // owns every element
  MClassRegistry* m_pClassRegistry;    // borrowed
  MBasicString m_name;                 // the sequence class's name
  MSequenceClassDescription* m_pClassDescription;  // borrowed from the registry
};

#endif
