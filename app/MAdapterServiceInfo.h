// The services an adapter declares it offers: per service name, the endpoint component
// that carries it and the names of its data's schemas. The library never writes the
// table; the adapter sets it on its application and the micro-agent reports a copy.
//
// No lock of its own: the application copies and replaces its table under its own lock.
#ifndef APP_MADAPTERSERVICEINFO_H
#define APP_MADAPTERSERVICEINFO_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MMap.h"

class MServiceInfo {
 public:
  explicit MServiceInfo(const MBasicString& endpoint);
  MServiceInfo(const MBasicString& endpoint, const MList<MBasicString>& schemas);
  MServiceInfo(const MServiceInfo& other);
  MServiceInfo& operator=(const MServiceInfo& other);
  ~MServiceInfo();

  void AddSchema(const MBasicString& schema) { m_pSchemas->append(schema); }

  MBasicString m_endpoint;
  MList<MBasicString>* m_pSchemas;  // owned, never null; in the order added
};

class MAdapterServiceInfo {
 public:
  MAdapterServiceInfo();
  // Copies share nothing with their source.
  MAdapterServiceInfo(const MAdapterServiceInfo& other);
  MAdapterServiceInfo& operator=(const MAdapterServiceInfo& other);
  ~MAdapterServiceInfo();

  // Both replace an entry of the same service name and answer true.
  bool Set(const MBasicString& service, const MBasicString& endpoint, const MBasicString& schema);
  bool Set(const MBasicString& service, const MBasicString& endpoint, const MList<MBasicString>& schemas);
  // False, outputs untouched, for a service the table does not hold; else the endpoint
  // and the schema names (replacing the list's content).
  bool Get(const MBasicString& service, MBasicString& endpoint, MList<MBasicString>& schemas) const;
  // Over (service name, entry) pairs; the caller deletes the enumerator, not the entries.
  MMapEnumerator<MBasicString, MServiceInfo*>* NewEnumerator() const { return m_pServices->newEnumerator(); }

  // Replaces this table's map by a copy of every entry of `other`.
  void CopyMap(const MAdapterServiceInfo& other);

 private:
  void put(const MBasicString& service, MServiceInfo* entry);
  static void destroy(MMap<MBasicString, MServiceInfo*>* services);

  MMap<MBasicString, MServiceInfo*>* m_pServices;  // owned with every entry
};

#endif
