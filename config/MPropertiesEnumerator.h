// Walks the entries under one path of a properties store. An entry is reported by its
// name; the second and later of like-named siblings carry '|' and their position, so a
// reported name can be handed back as a path component. An entry with entries below it
// comes with a child enumerator that this enumerator owns until the next entry is asked
// for or it is destroyed.
#ifndef CONFIG_MPROPERTIESENUMERATOR_H
#define CONFIG_MPROPERTIESENUMERATOR_H

#include "KovUtil/MBasicString.h"

class MData;

class MPropertiesEnumerator {
 public:
  MPropertiesEnumerator();
  virtual ~MPropertiesEnumerator();

  // True while a further entry exists. `hasChildren` is 1, and `children` a new
  // enumerator that stays owned by this one, when the entry has entries below it.
  virtual bool next(unsigned char& hasChildren, MBasicString& name, MBasicString& value,
                    MPropertiesEnumerator** children) = 0;
  // The same with the value as a new MData the caller deletes. The base raises
  // "YXSDKC-0101".
  virtual bool next(unsigned char& hasChildren, MBasicString& name, MData*& value, MPropertiesEnumerator** children);
  virtual const MBasicString& getPath() const { return m_path; }
  virtual bool isDirectory() const { return false; }
  virtual bool isObject() const { return false; }

 protected:
  // Deletes the child handed out last and keeps `child` in its place (null keeps none).
  void adoptChild(MPropertiesEnumerator* child);

  MPropertiesEnumerator* m_pChild;  // the child enumerator handed out last, owned
  MBasicString m_path;              // the path of the entry being walked

 private:
  MPropertiesEnumerator(const MPropertiesEnumerator&) = delete;
  MPropertiesEnumerator& operator=(const MPropertiesEnumerator&) = delete;
};

#endif
