// One started connection of the JMS client library, shared by every JMS session whose
// spec gives the same sharing key, and closed when the last of them lets it go.
//
// The sharing key covers everything that decides what the connection is and who it
// is authenticated as: the server URL, the user name, the password, the factory type
// and name, and the SSL parameters and SSL password (a session asking for host checks
// must never get a connection made without them). The directory switch and the
// reconnect settings are not in it: a session differing only in those shares the
// first one's connection as it was made.
//
// Threads: the table of connections and their counts are guarded by one lock, so
// sessions may be made and destroyed on any thread. The library connection itself is
// then used by every thread that owns a library session on it.
#ifndef JMS_MJMSCONNECTION_H
#define JMS_MJMSCONNECTION_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMap.h"
#include "KovUtil/MReferenceCounted.h"
#include "jms/MJmsConnectionSpec.h"
#include "jms/MJms_LibMgr.h"  // the client library's types, as the kit reaches them

class MJmsConnection : public MReferenceCounted {
 public:
  // The connection for the settings' key, with one more reference: the registered one, or
  // a new one that connects, starts and registers itself. Failures raise M_ERR_JMS
  // (the library's status text in the detail), or M_ERR_USAGE_INVALID_ENDPOINTSPEC for
  // a directory lookup without a factory name; nothing is registered then, and the
  // library objects made on the way are released.
  static MJmsConnection* createConnection(const MJmsConnectionSpec& spec);
  // Drops the reference a createConnection with an equal key took; the last one closes
  // the connection.
  static void destroyConnection(const MJmsConnectionSpec& spec);
  static MBasicString getLookupString(const MJmsConnectionSpec& spec);

  // Each sharing key's live connection; changed only by the connections themselves.
  static MMap<MBasicString, MJmsConnection*> m_JmsConnectionMap;

  __kovdlxConnection* getJmsConnection() const { return m_JmsConnection; }
  // The directory's context, through which consumers and producers look up their
  // destinations; null when the factory was built from the URL.
  __kovdlxLookupContext* getJmslookupContext() const { return m_JmslookupContext; }

  // A new SSL parameter set with every entry of the settings applied, in the map's order;
  // null when they have none.
  __kovdlxSSLParams* createKovjmsSSLParams(const MJmsConnectionSpec& spec);
  // Applies one SSL parameter by id; ids outside 1 to 12 are ignored.
  void setKovjmsSSLParam(__kovdlxSSLParams*& set, int id, const MBasicString& value);

  ~MJmsConnection() override;

 private:
  MJmsConnection(const MJmsConnectionSpec& spec, const MBasicString& key);
  MJmsConnection(const MJmsConnection&) = delete;
  MJmsConnection& operator=(const MJmsConnection&) = delete;

  int simpleConnectionCreate(const MJmsConnectionSpec& spec);
  int check_JNDI_Connectionfactory_lookup(const MJmsConnectionSpec& spec);
  void create_JNDI_context(const MJmsConnectionSpec& spec);
  void connect(const MJmsConnectionSpec& spec);
  // Closes and destroys whatever library objects this connection holds.
  void release();

  __kovdlxConnection* m_JmsConnection;
  MBasicString m_LookupString;
  __kovdlxLookupContext* m_JmslookupContext;
  __kovdlxConnectionFactory* m_ConnectionFactory;
  // Not destroyed here: the library frees a set with the last connection or lookup
  // context made with it.
  __kovdlxSSLParams* m_SSLParams;
};

#endif
