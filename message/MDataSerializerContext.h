// The writing state of one value: the field name it goes under in its parent, the
// value and its class description. Each data form adds how scalars are appended.
#ifndef MESSAGE_MDATASERIALIZERCONTEXT_H
#define MESSAGE_MDATASERIALIZERCONTEXT_H

#include "KovUtil/MBasicString.h"
#include "message/MDataType.h"

#include <optional>

class MBaseClassDescription;
class MData;
class MModeledClassDescription;
class MPrimitiveClassDescription;
class MSequenceClassDescription;
class MUnionDescription;

class MDataSerializerContext {
 public:
  // `name` is empty for the value at the top of a message; `data` is not owned and may
  // be null.
  MDataSerializerContext(const MBasicString& name, const MData* data);
  virtual ~MDataSerializerContext();

  // Put a scalar into the parent under this context's name.
  virtual void append(const void* data, unsigned int length, MDataType type) = 0;
  virtual void append(float value) = 0;
  virtual void append(double value) = 0;
  virtual void append(const char* text, unsigned int length) = 0;

  // The value's class identifier, which tells its kind; 0 without a value.
  unsigned int getCategory() const;
  const char* getNodeName() const { return m_pName; }
  // The value's text form; empty without a value.
  MBasicString toString() const;
  const MData* getData() const { return m_pData; }
  // The value's class seen as each kind of description; null when it is not of that kind.
  const MPrimitiveClassDescription* getPCD() const;
  const MModeledClassDescription* getMCD() const;
  const MUnionDescription* getUCD() const;
  const MSequenceClassDescription* getSCD() const;

 protected:
  // A name the context borrows rather than copies: for a form that names each value
  // from text that outlives the value's context (entry names, item-name buffers).
  struct BorrowedName {
    const char* text;
  };
  MDataSerializerContext(BorrowedName name, const MData* data);

 private:
  MDataSerializerContext(const MDataSerializerContext&) = delete;
  MDataSerializerContext& operator=(const MDataSerializerContext&) = delete;

  // A copied name only: a borrowed one, given for every value of a message, costs no
  // string to make and destroy.
  std::optional<MBasicString> m_name;
  const char* m_pName;   // m_name's text or the borrowed one
  const MData* m_pData;                                 // not owned
  const MBaseClassDescription* m_pClassDescription;  // the value's, taken once
};

#endif
