// A client's registry of internal clients: read-only clients it opens, once per
// instance text, to follow references into other instances. An instance text is an
// instance name optionally followed by locator items (":key=value"); the registry turns
// it into a locator that reaches the other instance the way the text says, or the way
// the owning client reaches its own, adds the owner's user, password and time-outs, and
// opens the client through the factory.
//
// The owner deletes it through its exact type (the class is final).
//
// Threads: the registry's recursive mutex is held while a client is looked up and, on a
// miss, opened; a node is then read through that client outside it.
#ifndef REPO_INTERNALREPOCLIENTSHOUSE_H
#define REPO_INTERNALREPOCLIENTSHOUSE_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMap.h"

#include <mutex>

class KovRepoClient;
class KovRepoNode;
class MExtendedClient;
class MGlobalName;

class InternalRepoClientsHouse final {
 public:
  explicit InternalRepoClientsHouse(MExtendedClient* owner);
  // Deletes every internal client.
  ~InternalRepoClientsHouse();

  // The node of another instance, through its internal client (flags as the client's
  // getNode). A lock is refused; node failures name the node by the requested instance
  // text and the node's path.
  virtual KovRepoNode* getNode(const MGlobalName& name, unsigned char withData, unsigned char recursive,
                               unsigned char withReferences, unsigned char lock);
  // NotAllowedOnRemoteRefException, always.
  [[noreturn]] virtual void throwNARException();
  virtual void setDefaultSubstitution(unsigned char on);
  // The key=value items of a text, read from the right as a locator's are.
  virtual void getTokens(const MBasicString& text, MMap<MBasicString, MBasicString>& tokens);
  // The text with the owner's user, password, time-outs and read-only access appended
  // where the tokens do not give them.
  virtual MBasicString generateDefaultValue(const MBasicString& text, MMap<MBasicString, MBasicString>& tokens,
                                            unsigned char targetLocal, unsigned char ownerLocal);
  // The registered client of the instance text, opened on first use; the registry's.
  virtual KovRepoClient* findInternalRepoClient(const MBasicString& instance);
  // Opens a client for the instance text and registers it.
  virtual KovRepoClient* getInternalRepoClient(const MBasicString& instance);
  // A locator that reaches the instance the way the owner reaches its own.
  virtual MBasicString useCurrentClientSession(const MBasicString& instance, MMap<MBasicString, MBasicString>& tokens);

  // ASCII letters lowered, other bytes unchanged.
  static MBasicString toLowerCase(const MBasicString& text);

 private:
  InternalRepoClientsHouse(const InternalRepoClientsHouse&) = delete;
  InternalRepoClientsHouse& operator=(const InternalRepoClientsHouse&) = delete;

  std::recursive_mutex mutex;
  MExtendedClient* owner;                       // not owned
  MMap<MBasicString, KovRepoClient*> clients;  // owned clients, by instance text as asked
};

#endif
