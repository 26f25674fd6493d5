// The one interface through which the library and adapters read and write hierarchical
// configuration values by path. Two stores implement it: repository-backed property
// trees, which the properties registry creates and owns, and XML properties documents.
//
// Paths: names separated by '/', each optionally ending in '|' and a position among
// like-named siblings counted from 0 (a/b|2/c). "|0" and no position are the same: both
// stores erase every "|0" before resolving (ErasePositionZero).
//
// The base versions of the write operations raise "YXSDKC-0101" ("… not implemmented"):
// a store that cannot write keeps them.
#ifndef CONFIG_MPROPERTIES_H
#define CONFIG_MPROPERTIES_H

#include "KovUtil/MBasicString.h"

class MBinary;
class MData;
class MGlobalNameData;
class MPropertiesEnumerator;
class MPropertiesRegistry;
class MPropertyParameterSubstitution;

class MProperties {
 public:
  static const char* const s_pcClassName;  // "MProperties"

  MProperties();
  explicit MProperties(MPropertyParameterSubstitution* substitution);

  virtual bool getValue(const MBasicString& path, MBasicString& value) const = 0;
  virtual bool getValue(const MBasicString& path, int& value) const = 0;
  virtual bool getValue(const MBasicString& path, unsigned int& value) const = 0;
  virtual bool getValue(const MBasicString& path, unsigned char& value) const = 0;
  // A new value the caller deletes (MStringData, MGlobalNameData or MBinary), or null
  // when the path names no value.
  virtual MData* getValue(const MBasicString& path) const;
  virtual int getPropertyCount(const MBasicString& path) const = 0;

  virtual bool appendValue(const MBasicString& path, const MBasicString& value);
  virtual bool appendValue(const MBasicString& path, const char* value);
  virtual bool appendValue(const MBasicString& path, const MGlobalNameData& value);
  virtual bool appendValue(const MBasicString& path, const MBinary& value);
  virtual bool setValue(const MBasicString& path, const MBasicString& value);
  virtual bool setValue(const MBasicString& path, const char* value);
  virtual bool setValue(const MBasicString& path, const MGlobalNameData& value);
  virtual bool setValue(const MBasicString& path, const MBinary& value);
  virtual bool deleteValue(const MBasicString& path);

  virtual bool lock();
  virtual bool isLocked() const { return false; }
  virtual bool isChanged() const { return false; }
  virtual bool isWritable() const { return false; }

  // A new enumerator over the entries under the path (the caller deletes it), or null
  // when the path names nothing.
  virtual MPropertiesEnumerator* newEnumerator(const MBasicString& path) const = 0;
  virtual const char* getClassName() const { return s_pcClassName; }
  virtual MBasicString toString() const;
  // The registry commits and rolls back only objects that answer true.
  virtual bool isRepo() const = 0;
  virtual const MBasicString& getPath() const { return m_path; }
  virtual void commit() {}
  virtual void rollback() {}

  virtual ~MProperties();

  // Not owned; null detaches.
  virtual void setPropertyParameterSubstitution(MPropertyParameterSubstitution* substitution) {
    m_pSubstitution = substitution;
  }

  // The registry that created this object; null for one made outside a registry.
  MPropertiesRegistry* getRegistry() const { return m_pRegistry; }

  // Removes every occurrence of the two characters "|0", so a|0/b|0 and a/b name one
  // entry.
  static MBasicString ErasePositionZero(const MBasicString& path);

 protected:
  MPropertiesRegistry* m_pRegistry;                // not owned
  MPropertyParameterSubstitution* m_pSubstitution;  // not owned
  MBasicString m_path;                             // the base path

 private:
  MProperties(const MProperties&) = delete;
  MProperties& operator=(const MProperties&) = delete;
};

#endif
