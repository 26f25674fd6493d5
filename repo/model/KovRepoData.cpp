/*
 * Implements the repository's value classes for text, integers, bytes and null. Their constructors
 * hand the base class the static description pPcd of their own class, which starts out null, so
 * InitializeStatics has to run before values that need a description are made. Every clone builds
 * a separate object through MHeapNew. Binary values keep their contents in a reference-counted
 * KovRepoBytes block, so a block handed out by shareBytes can outlive the value it came from.
 */
#include "repo/KovRepoData.h"

#include "KovUtil/MHeap.h"
#include "repo/MGlobalName.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const KovRepoBaseClassDescription::s_pcClassName = "KovRepoBaseClassDescription";

bool KovRepoBaseClassDescription::instanceOf(const char* className) const {
  return className != nullptr && std::strcmp(className, s_pcClassName) == 0;
}

// The null test has to come first, because the check reads the description out of the value
// itself.
bool KovRepoBaseClassDescription::isValidData(const KovRepoData* v) const {
  return v != nullptr && MGlobalName::isConformType(v->getClassDescription());
}

const char* const KovRepoData::s_pcClassName = "KovRepoData";
KovRepoBaseClassDescription* KovRepoData::pPcd = nullptr;

bool KovRepoData::instanceOf(const char* className) const {
  return className != nullptr && std::strcmp(className, "KovRepoData") == 0;
}

// Writes out, for one class, the name, the null description and the two functions that make and
// drop it; #X turns the class's identifier into its name text, so renaming a class renames its
// description too.
#define KOVREPO_VALUE_STATICS(X)                                       \
  const char* const X::s_pcClassName = #X;                             \
  KovRepoBaseClassDescription* X::pPcd = nullptr;                      \
  void X::InitializeStatics() { KovRepoMakeDescription(pPcd, s_pcClassName); } \
  void X::ReleaseStatics() { KovRepoDropDescription(pPcd); }

void KovRepoData::InitializeStatics() { KovRepoMakeDescription(pPcd, s_pcClassName); }
void KovRepoData::ReleaseStatics() { KovRepoDropDescription(pPcd); }

KOVREPO_VALUE_STATICS(KovRepoStringData)
KOVREPO_VALUE_STATICS(KovRepoInteger)
KOVREPO_VALUE_STATICS(KovRepoBinary)
KOVREPO_VALUE_STATICS(KovRepoNull)

// ---- text ----

KovRepoStringData::KovRepoStringData(const MBasicString& text) : KovRepoData(pPcd), text(text.c_str()) {}

KovRepoStringData::KovRepoStringData(const char* text) : KovRepoData(pPcd), text(text) {}

KovRepoData* KovRepoStringData::clone(bool) const { return MHeapNew<KovRepoStringData>(text.c_str()); }

// ---- integer ----

KovRepoInteger::KovRepoInteger(int value) : KovRepoData(pPcd), value(value) {}

MBasicString KovRepoInteger::toString() const {
  // The longest 32-bit result, "-2147483648", takes 11 characters and a NUL, so 16 bytes are
  // enough.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return MBasicString(text);
}

KovRepoData* KovRepoInteger::clone(bool) const { return MHeapNew<KovRepoInteger>(value); }

// ---- bytes ----

KovRepoBytes* KovRepoBytes::copyOf(const void* bytes, int size) {
  void* data = std::malloc(static_cast<size_t>(size));
  if (data == nullptr) MThrowOutOfMemory();
  std::memcpy(data, bytes, static_cast<size_t>(size));
  // Until the constructor succeeds no object owns the buffer, so a failed new must free it here
  // before the error is passed on.
  try {
    return new KovRepoBytes(data, size);
  } catch (const std::bad_alloc&) {
    std::free(data);
    MThrowOutOfMemory();
  }
}

KovRepoBytes::~KovRepoBytes() { std::free(m_pData); }

void KovRepoBytes::addRef() { m_iRefs.fetch_add(1); }

// fetch_sub returns the count from before the call: of two holders, the first sees 2 and leaves
// the block alone, the second sees 1 and deletes it.
void KovRepoBytes::release() {
  if (m_iRefs.fetch_sub(1) == 1) delete this;
}

KovRepoBinary::KovRepoBinary(const void* bytes, int size) : KovRepoData(pPcd), m_pBytes(nullptr), m_iSize(0) {
  setData(bytes, size);
}

// The copy gets its own block rather than another reference; m_pBytes must be null beforehand
// because setData releases whatever it finds there.
KovRepoBinary::KovRepoBinary(const KovRepoBinary& other) : KovRepoData(other), m_pBytes(nullptr), m_iSize(0) {
  setData(other.getData(), other.m_iSize);
}

KovRepoBinary& KovRepoBinary::operator=(const KovRepoBinary& other) {
  if (&other != this) {
    KovRepoData::operator=(other);
    setData(other.getData(), other.m_iSize);
  }
  return *this;
}

KovRepoBinary::~KovRepoBinary() {
  if (m_pBytes != nullptr) m_pBytes->release();
}

const void* KovRepoBinary::getData() const { return m_pBytes != nullptr ? m_pBytes->data() : nullptr; }

void KovRepoBinary::setData(const void* bytes, int size) {
  // A negative size is no count of bytes: the value is left without any.
  KovRepoBytes* fresh = bytes != nullptr && size > 0 ? KovRepoBytes::copyOf(bytes, size) : nullptr;
  // The new copy already exists at this point, so the source may lie inside the old block, and a
  // failed allocation leaves the value unchanged.
  if (m_pBytes != nullptr) m_pBytes->release();
  m_pBytes = fresh;
  m_iSize = fresh != nullptr ? size : 0;
}

// The caller receives a reference of its own and must release() it; a value without bytes yields
// null and nothing to release.
KovRepoBytes* KovRepoBinary::shareBytes() const {
  if (m_pBytes != nullptr) m_pBytes->addRef();
  return m_pBytes;
}

MBasicString KovRepoBinary::toString() const {
  if (m_pBytes == nullptr) return MBasicString("null");
  char text[32];
  std::snprintf(text, sizeof text, "binary[%d]", m_iSize);
  return MBasicString(text);
}

KovRepoData* KovRepoBinary::clone(bool) const { return MHeapNew<KovRepoBinary>(*this); }

bool KovRepoBinary::operator==(const KovRepoBinary& other) const {
  // Two empty values are equal without calling memcmp, as both data pointers are null then.
  return m_iSize == other.m_iSize && (m_iSize == 0 || std::memcmp(getData(), other.getData(), m_iSize) == 0);
}

// ---- null ----

KovRepoNull::KovRepoNull() : KovRepoData(pPcd) {}

KovRepoData* KovRepoNull::clone(bool) const { return MHeapNew<KovRepoNull>(); }
