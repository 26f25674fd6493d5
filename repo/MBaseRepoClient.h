// The part of a repository client over a remote back-end that does not depend on how
// it caches nodes: its user and client id, access type, name checks, root security,
// node and commit listeners, the back-end's settings, the instance description and the
// renames of the pending transaction. The derived client owns the back-end (server),
// which this part only uses; without one the settings do nothing and the forwarders
// answer null.
//
// Threads: the client mutex is recursive; this part takes it only to add and remove
// listeners (a notice thread delivers to them under it), the derived client around its
// own operations.
#ifndef REPO_MBASEREPOCLIENT_H
#define REPO_MBASEREPOCLIENT_H

#include "KovUtil/MList.h"
#include "KovUtil/NvkBasicMutex.h"
#include "repo/MExtendedClient.h"
#include "repo/MGlobalName.h"
#include "repo/MRepoCachedClient.h"

#include <vector>

class CommitInfo;
class InternalRepoClientsHouse;
class KovRepoEvent;
class KovRepoInstanceInfo;
class PermissionInfo;
class SkeletonInfo;

class MBaseRepoClient : public MExtendedClient {
 public:
  // One rename of the pending transaction: the node and the name the server still knows.
  struct RenameRec {
    RenameRec(int nodeId, const MGlobalName& oldName, const MBasicString& parentChanged)
        : m_nodeId(nodeId), m_parentChanged(parentChanged), m_oldName(oldName.toString()) {}
    int m_nodeId;
    MBasicString m_parentChanged;  // "true" when the rename moved the node to another parent
    MBasicString m_oldName;
  };
  typedef MRepoCachedClient::ListenerRec ListenerRec;

  MBaseRepoClient();
  explicit MBaseRepoClient(Server* server);
  ~MBaseRepoClient() override;

  // ---- KovRepoClient ----
  void setUser(const MGlobalName& user) override;
  MGlobalName getUser() override { return m_user; }
  MBasicString getUserId() override { return m_userId; }
  void setAuthStatement(void* statement) override { m_authStatement = statement; }
  void* getAuthStatement() override { return m_authStatement; }
  void setDefaultSubstitution(unsigned char on) override;
  void setOpWaitCallback(RepoOpWaitCb* callback) override;
  void setOperationTimeout(int milliseconds) override;
  int getOperationTimeout() override;
  void setNumberOfOperationRetries(int count) override;
  int getNumberOfOperationRetries() override;
  void addCommitListener(KovRepoCommitListener& listener) override;
  void addListener(const MGlobalName& name, KovRepoListener* listener, unsigned char recursive) override;
  bool removeListener(const MGlobalName& name, const KovRepoListener* listener, unsigned char recursive) override;
  bool removeCommitListener(KovRepoCommitListener* listener) override;
  KovRepoVersion getVersion() override;
  // The held copy; the client keeps it.
  KovRepoInstanceInfo* getInstanceInfo() override { return m_instanceInfo; }
  // Null is ignored; otherwise the client keeps a copy.
  void setInstanceInfo(KovRepoInstanceInfo* info) override;
  // A new id from the server, returned and not stored; empty without a server.
  MBasicString getClientId() override;
  bool isReadOnly() const override;
  void setReadWrite(const MBasicString& user, int usage) override;
  void setAccessType(int usage) override { m_accessType = usage == CLIENT_USAGE_READ_ONLY ? usage : CLIENT_USAGE_READ_WRITE; }
  bool isLocalRef(const MGlobalName& name) override;
  void checkRootSecurity() override { checkRootAccess(); }

  // ---- MExtendedClient ----
  void nodeChanged(const MRepoNodeImpl& node) override;
  void setPromotion(unsigned char on) override { m_promotion = on; }
  void setIsInternalClient(unsigned char on) override { isInternalClient = on; }
  void setInstanceURL(const MBasicString& text) override { m_instanceURL = text; }
  void setTranportString(const MBasicString& text) override { m_transportString = text; }
  MBasicString getTransportString() override { return m_transportString; }

  // ---- the base's own ----
  virtual void notifyListeners(const KovRepoEvent& event) = 0;
  virtual CommitInfo* commit(KovRepoCommitData& data, unsigned char holdLockOnNodes);
  virtual SkeletonInfo* rollbackChanges();
  virtual void dropClientId();
  // Sets the client id this client holds, under the client mutex: a commit-notice thread
  // tells this client's own commits from others' by it, under that mutex, while the
  // adapter's thread obtains a new one (a reset, a promotion to read-write).
  void adoptClientId(const MBasicString& id);
  // Marks the client id as given up, under the client mutex (see adoptClientId).
  void forgetClientId();
  virtual MList<Node*>* reserveDir(int parentId, const MList<MBasicString>& names,
                                   MList<PermissionInfo*>* permissions);
  virtual MList<Node*>* reserveObj(int parentId, const MList<MBasicString>& names,
                                   MList<PermissionInfo*>* permissions);
  virtual MList<int>* fetchRefIds(int* ids, int count, unsigned char recursive, unsigned char chaseRefs);
  virtual MList<Node*>* fetchNodes(MList<int>& ids, unsigned char withData);
  // The commit listeners hear every event list; with a commit made elsewhere the node
  // listeners hear each event as well.
  virtual void deliverNotifications(MList<KovRepoEvent*>& events, unsigned char isLocal, unsigned char isCommit);
  virtual void setServerVersion(int version);

  // The depth of a name that may be created or given by a rename.
  int checkName(const MGlobalName& name);
  // Whether the user has root rights, by the server's answer.
  bool checkRootAccess();

 protected:
  Server* m_server;
  MBasicString m_userId;
  ListenerRec* m_listeners;
  MList<KovRepoCommitListener*> m_commitListeners;
  MList<RenameRec> m_renames;
  unsigned char m_hasClientId;
  MGlobalName m_user;
  unsigned char m_resetAttempted;
  void* m_authStatement;
  KovRepoInstanceInfo* m_instanceInfo;
  unsigned char m_promotion;
  void* m_mutex;
  int m_accessType;
  unsigned char m_rootSecurityChecked;
  unsigned char m_hasRootAccess;
  MBasicString m_instanceURL;
  MBasicString m_transportString;
  InternalRepoClientsHouse* m_internalClients;
  // Removed registrations, kept until the client goes: a listener may remove itself.
  std::vector<ListenerRec*> m_retiredListeners;

  // Holds the client mutex for a scope.
  class Hold {
   public:
    explicit Hold(void* mutex) : mutex(mutex) { NvkBasicMutex::lock(mutex); }
    ~Hold() { NvkBasicMutex::unlock(mutex); }

   private:
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    void* mutex;
  };

 private:
  MBaseRepoClient(const MBaseRepoClient&) = delete;
  MBaseRepoClient& operator=(const MBaseRepoClient&) = delete;
  void construct();
};

#endif
