// The values kept in repository object data, their shared class descriptions and the
// abstract root of the repository records.
//
// Type tests compare class-name pointers: each class answers instanceOf for the very
// pointer in its own s_pcClassName and otherwise defers to its base, so downCast
// accepts exactly the values of the class (KovRepoData's own test compares text).
#ifndef REPO_KOVREPODATA_H
#define REPO_KOVREPODATA_H

#include "KovUtil/MBasicString.h"
#include "repo/KovRepoString.h"

#include <atomic>

// Root of values and node records. Records are destroyed through the virtual
// destructors of their own classes, never through this base.
class KovRepoBaseObject {
 public:
  virtual const char* getClassName() const = 0;

 protected:
  KovRepoBaseObject() {}
  ~KovRepoBaseObject() {}
};

class KovRepoData;

// The tag shared by all values of one class.
class KovRepoBaseClassDescription {
 public:
  explicit KovRepoBaseClassDescription(const MBasicString& name) : name(name) {}
  virtual ~KovRepoBaseClassDescription() {}

  virtual const char* getClassName() const { return s_pcClassName; }
  virtual bool instanceOf(const char* className) const;
  // Only repository names pass here; the name and object-data descriptions decide
  // for themselves.
  virtual bool isValidData(const KovRepoData* v) const;
  virtual const MBasicString& getName() const { return name; }

  static const char* const s_pcClassName;

 private:
  MBasicString name;
};

// The set-up and release of a class's one shared description.
template <class D>
void KovRepoMakeDescription(D*& slot, const char* name);
template <class D>
void KovRepoDropDescription(D*& slot) {
  delete slot;
  slot = nullptr;
}

class KovRepoData : public KovRepoBaseObject {
 public:
  explicit KovRepoData(KovRepoBaseClassDescription* description) : classDescription(description) {}
  KovRepoData(const KovRepoData& other) : KovRepoBaseObject(), classDescription(other.classDescription) {}
  KovRepoData& operator=(const KovRepoData& other) {
    classDescription = other.classDescription;
    return *this;
  }

  const char* getClassName() const override { return s_pcClassName; }
  virtual ~KovRepoData() {}
  virtual MBasicString toString() const = 0;
  // A new value of the same class, owned by the caller.
  virtual KovRepoData* clone(bool deep) const = 0;
  virtual KovRepoBaseClassDescription* getClassDescription() const { return classDescription; }
  virtual bool conformType(const KovRepoBaseClassDescription* d) const { return d == classDescription; }
  virtual bool instanceOf(const char* className) const;

  static bool isConformType(const KovRepoBaseClassDescription* d) { return d != nullptr && d == pPcd; }
  static KovRepoData* downCast(KovRepoData* v) { return v; }
  static const KovRepoData* downCast(const KovRepoData* v) { return v; }
  static void InitializeStatics();
  static void ReleaseStatics();

  static const char* const s_pcClassName;
  static KovRepoBaseClassDescription* pPcd;

 private:
  KovRepoBaseClassDescription* classDescription;  // shared, not owned
};

// The statics and type test every concrete value class repeats.
#define KOVREPO_VALUE_CLASS(X)                                                              \
 public:                                                                                    \
  const char* getClassName() const override { return s_pcClassName; }                       \
  bool instanceOf(const char* className) const override {                                   \
    return className == s_pcClassName || KovRepoData::instanceOf(className);                \
  }                                                                                         \
  static bool isConformType(const KovRepoBaseClassDescription* d) { return d != nullptr && d == pPcd; } \
  static X* downCast(KovRepoData* v) {                                                      \
    return v != nullptr && v->instanceOf(s_pcClassName) ? static_cast<X*>(v) : nullptr;     \
  }                                                                                         \
  static const X* downCast(const KovRepoData* v) {                                          \
    return v != nullptr && v->instanceOf(s_pcClassName) ? static_cast<const X*>(v) : nullptr; \
  }                                                                                         \
  static void InitializeStatics();                                                          \
  static void ReleaseStatics();                                                             \
  static const char* const s_pcClassName;                                                   \
  static KovRepoBaseClassDescription* pPcd;

class KovRepoStringData : public KovRepoData {
  KOVREPO_VALUE_CLASS(KovRepoStringData)

 public:
  explicit KovRepoStringData(const MBasicString& text);
  explicit KovRepoStringData(const char* text);

  MBasicString toString() const override { return MBasicString(text.c_str()); }
  KovRepoData* clone(bool deep) const override;
  bool operator==(const KovRepoStringData& other) const { return text.equals(other.text); }
  const char* getAsString() const { return text.c_str(); }

 private:
  KovRepoString text;
};

class KovRepoInteger : public KovRepoData {
  KOVREPO_VALUE_CLASS(KovRepoInteger)

 public:
  explicit KovRepoInteger(int value);

  MBasicString toString() const override;
  KovRepoData* clone(bool deep) const override;
  bool operator==(const KovRepoInteger& other) const { return value == other.value; }
  operator int() const { return value; }
  int getAsInt() const { return value; }
  void setValue(int v) { value = v; }

 private:
  int value;
};

// The bytes live in a reference-counted buffer, so that a view handed out to
// applications can keep them alive after this value changes or goes away.
class KovRepoBytes;

class KovRepoBinary : public KovRepoData {
  KOVREPO_VALUE_CLASS(KovRepoBinary)

 public:
  // A copy of size bytes; no bytes (size 0) for a null pointer or a size of 0.
  KovRepoBinary(const void* bytes, int size);
  KovRepoBinary(const KovRepoBinary& other);
  KovRepoBinary& operator=(const KovRepoBinary& other);
  ~KovRepoBinary() override;

  MBasicString toString() const override;
  KovRepoData* clone(bool deep) const override;
  bool operator==(const KovRepoBinary& other) const;
  int size() const { return m_iSize; }
  const void* getData() const;
  void setData(const void* bytes, int size);
  // The shared buffer of the bytes (null without bytes), for views that outlive this
  // value; the caller takes one reference (KovRepoBytes::release).
  KovRepoBytes* shareBytes() const;

 private:
  KovRepoBytes* m_pBytes;
  int m_iSize;
};

class KovRepoNull : public KovRepoData {
  KOVREPO_VALUE_CLASS(KovRepoNull)

 public:
  KovRepoNull();

  MBasicString toString() const override { return MBasicString(); }
  KovRepoData* clone(bool deep) const override;
  bool operator==(const KovRepoNull& other) const { return this == &other; }
};

// A counted, immutable byte buffer shared by a binary value and the views of it.
class KovRepoBytes {
 public:
  // A new buffer holding a copy of size (above 0) bytes, with one reference.
  static KovRepoBytes* copyOf(const void* bytes, int size);
  void addRef();
  void release();
  const void* data() const { return m_pData; }
  int size() const { return m_iSize; }

 private:
  KovRepoBytes(void* data, int size) : m_iRefs(1), m_pData(data), m_iSize(size) {}
  ~KovRepoBytes();
  KovRepoBytes(const KovRepoBytes&) = delete;
  KovRepoBytes& operator=(const KovRepoBytes&) = delete;

  std::atomic<int> m_iRefs;  // holders may live on different threads
  void* m_pData;
  int m_iSize;
};

#include "KovUtil/MHeap.h"

template <class D>
void KovRepoMakeDescription(D*& slot, const char* name) {
  delete slot;
  slot = MHeapNew<D>(MBasicString(name));
}

#endif
