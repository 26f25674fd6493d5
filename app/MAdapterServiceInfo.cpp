/*
 * Keeps a table from service name to a heap-allocated entry holding an endpoint and a list of
 * schema names. The table owns its entries through bare pointers, so replacing, copying and
 * destroying all have to delete them explicitly. Both Set forms build an entry and hand it to put;
 * Get and the copy operations duplicate the data, so a caller never shares a list with the table
 * through them.
 */
#include "app/MAdapterServiceInfo.h"

#include <memory>

namespace {

const int kServiceBuckets = 10;

}  // namespace

MServiceInfo::MServiceInfo(const MBasicString& endpoint)
    : m_endpoint(endpoint), m_pSchemas(new MList<MBasicString>()) {}

MServiceInfo::MServiceInfo(const MBasicString& endpoint, const MList<MBasicString>& schemas)
    : m_endpoint(endpoint), m_pSchemas(new MList<MBasicString>(schemas)) {}

MServiceInfo::MServiceInfo(const MServiceInfo& other)
    : m_endpoint(other.m_endpoint), m_pSchemas(new MList<MBasicString>(*other.m_pSchemas)) {}

MServiceInfo& MServiceInfo::operator=(const MServiceInfo& other) {
  if (&other == this) return *this;
  // Copied before any member changes: if this throws, the object keeps its old endpoint and list.
  std::unique_ptr<MList<MBasicString>> schemas(new MList<MBasicString>(*other.m_pSchemas));
  m_endpoint = other.m_endpoint;
  delete m_pSchemas;
  m_pSchemas = schemas.release();
  return *this;
}

MServiceInfo::~MServiceInfo() { delete m_pSchemas; }

MAdapterServiceInfo::MAdapterServiceInfo() : m_pServices(new MMap<MBasicString, MServiceInfo*>(kServiceBuckets)) {}

// The null matters: CopyMap destroys the current map before installing the copy, and destroy skips
// a null one.
MAdapterServiceInfo::MAdapterServiceInfo(const MAdapterServiceInfo& other) : m_pServices(nullptr) { CopyMap(other); }

MAdapterServiceInfo& MAdapterServiceInfo::operator=(const MAdapterServiceInfo& other) {
  if (&other != this) CopyMap(other);
  return *this;
}

MAdapterServiceInfo::~MAdapterServiceInfo() { destroy(m_pServices); }

void MAdapterServiceInfo::destroy(MMap<MBasicString, MServiceInfo*>* services) {
  if (services == nullptr) return;
  for (auto& entry : *services) delete *entry.second();
  delete services;
}

void MAdapterServiceInfo::CopyMap(const MAdapterServiceInfo& other) {
  // The copy is complete before the old entries go, so a failed copy changes nothing.
  std::unique_ptr<MMap<MBasicString, MServiceInfo*>, void (*)(MMap<MBasicString, MServiceInfo*>*)> copy(
      new MMap<MBasicString, MServiceInfo*>(kServiceBuckets), &MAdapterServiceInfo::destroy);
  for (auto& entry : *other.m_pServices) {
    std::unique_ptr<MServiceInfo> info(new MServiceInfo(**entry.second()));
    copy->put(entry.first(), info.get(), 1);
    // Released only after the map has taken the pointer; if put throws, info still deletes the
    // entry.
    info.release();
  }
  destroy(m_pServices);
  m_pServices = copy.release();
}

// Owns the entry from the first line on, even when storing it fails, so callers must not delete it
// afterwards.
void MAdapterServiceInfo::put(const MBasicString& service, MServiceInfo* entry) {
  std::unique_ptr<MServiceInfo> owned(entry);
  // Points at the map's own slot, so writing through it replaces the entry without a second
  // insertion.
  MServiceInfo** old = m_pServices->get(service);
  if (old != nullptr) {
    delete *old;
    *old = owned.release();
    return;
  }
  m_pServices->put(service, owned.get(), 1);
  owned.release();
}

bool MAdapterServiceInfo::Set(const MBasicString& service, const MBasicString& endpoint, const MBasicString& schema) {
  std::unique_ptr<MServiceInfo> entry(new MServiceInfo(endpoint));
  entry->AddSchema(schema);
  put(service, entry.release());
  return true;
}

bool MAdapterServiceInfo::Set(const MBasicString& service, const MBasicString& endpoint,
                              const MList<MBasicString>& schemas) {
  put(service, new MServiceInfo(endpoint, schemas));
  return true;
}

bool MAdapterServiceInfo::Get(const MBasicString& service, MBasicString& endpoint,
                              MList<MBasicString>& schemas) const {
  MServiceInfo** entry = m_pServices->get(service);
  if (entry == nullptr) return false;
  // Duplicated before either output is assigned, so a failure in this copy leaves both untouched.
  MList<MBasicString> copy(*(*entry)->m_pSchemas);
  endpoint = (*entry)->m_endpoint;
  schemas = copy;
  return true;
}
