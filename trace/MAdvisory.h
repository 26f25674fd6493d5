// The application's advisory component: it publishes advisories on the reserved
// subjects "_SDK." + class + "." + category + "." + name, over a bus session of the
// application or over the bus library's in-process transport (session name
// "PROCESS_TRANSPORT").
//
// The in-process transport is shared by every application of the process, so on it
// every "_SDK." subject travels with the application name and instance id after
// "_SDK.": each application sees only its own advisories there.
//
// Every subscription is a bus listener of its own on the bus library's default queue,
// so advisories arrive on the thread that dispatches the application's events; each is
// handed to the default advisory listener as an MAdvisoryEvent. Listeners added through
// the event-source interface are never told of advisories.
//
// Locking: the component mutex guards the hand-over table, the subscription table and
// the default listener, so adapter threads may subscribe while advisories are
// delivered; it is held while the listener runs, and a listener may subscribe again
// (the mutex is re-entered by its holder).
#ifndef TRACE_MADVISORY_H
#define TRACE_MADVISORY_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MMap.h"
#include "app/MEventDrain.h"
#include "app/MEventSource.h"

typedef struct __kovqvMsg __kovqvMsg;
class MEvent;
class MEventListener;
class MMarshaller;
class MTree;

class MAdvisory : public MEventSource {
 public:
  static const unsigned int CLASS_ID = 117;
  // "PROCESS_TRANSPORT": the session name that selects the in-process transport.
  static const MBasicString s_sProcessTransport;

  // Registers the component "MAdvisory" of the application; the component errors pass.
  explicit MAdvisory(MApp* app);
  // Ends every subscription (no advisory is delivered after) and frees the trees still
  // waiting in the hand-over table; the listeners are not deleted.
  ~MAdvisory() override;

  MBasicString getName() const override { return "MAdvisory"; }

  // Publishing. Category "USER" in the three- and four-argument forms. A text travels
  // in the string field "ADV_MSG" of a new bus message; a tree of format 3 or 4 as its
  // text body in the opaque field "^XMLJMS^" or "^XMLQV^"; a tree of format 1 or 2 is
  // sent as its own bus message, which keeps the send subject and the added field. A
  // category beginning "HACK#" puts "PLUGIN" in the subject and the rest into the
  // "^description^" field, which is empty otherwise.
  //
  // Errors: an empty name, class or category M_ERROR_DATA_INVALID_PARAMETER_VALUE,
  // before anything else; a session name that names no session
  // M_ERR_USAGE_NOT_A_SESSION; a session that is not a bus session
  // M_ERR_USAGE_UNSUPPORTED_TRANSPORT; a failing bus call M_ERR_QV with its step and the
  // bus library's status text.
  void send(const MBasicString& name, const MBasicString& advisoryClass, const MBasicString& text,
            const MBasicString& session);
  void send(const MBasicString& name, const MBasicString& advisoryClass, const MTree& tree,
            const MBasicString& session);
  void send(const MBasicString& name, const MBasicString& advisoryClass, const MBasicString& category,
            const MBasicString& text, const MBasicString& session);
  void send(const MBasicString& name, const MBasicString& advisoryClass, const MBasicString& category,
            const MTree& tree, const MBasicString& session);

  // One new bus listener for the subject (bus wildcards allowed) on the session's
  // transport, delivering to the default listener. Subscribing twice to a subject makes
  // two subscriptions. The session errors of send; a failing bus call M_ERR_QV, nothing
  // recorded then.
  void addSubscription(const MBasicString& subject, const MBasicString& session);
  // Ends every subscription of exactly that subject (no wildcard matching) on the
  // session's transport; none matching changes nothing. The session errors of send.
  void removeSubscription(const MBasicString& subject, const MBasicString& session);
  // Every subscription, existing or later, delivers to this listener alone (to nobody
  // for null or for a listener that is no MAdvisoryListener). Not owned.
  void setDefaultAdvisoryListener(MEventListener* listener);

  // Receives one advisory of the listener `listenerId`: the subject without the
  // application's part on the in-process transport; the tree handed over under the
  // key in "^RPC^ID^" there, if still waiting; a tree of format 4 or 3 for an XML body.
  // Raises M_ERR_QV when the subject cannot be read, and what a listener raises.
  void processAdvEvent(__kovqvMsg* message, unsigned int listenerId);
  // Hands the event to the listeners of the subscription, in order; a listener's
  // MException ends the delivery and passes on.
  void advisoryNotify(const MEvent* event, unsigned int listenerId);

  // The in-process wire form of a subject beginning "_SDK.", in place: the application
  // name and instance id, each followed by ".", after "_SDK.". Other subjects stay.
  void Add_instanceName(MBasicString& subject) const;
  // The reverse, in place: takes out exactly what Add_instanceName puts in; a subject
  // without that prefix stays as it is.
  void Remove_instanceName(MBasicString& subject) const;

  // Takes the tree over until an in-process advisory carrying the returned key in its
  // string field "^RPC^ID^" arrives: the key is the tree's address in lower-case
  // hexadecimal. A tree whose advisory never arrives is freed with the component.
  MBasicString addRpcAdvisory(MTree* tree);

  // Reads a received message with the wire envelope into the tree; on success `guid` is
  // the message's GUID (empty without one). On failure the tree holds a copy of the
  // message as a plain bus message "QvData", `error` the marshaller's text, and the
  // answer is false.
  bool unpack(__kovqvMsg* message, MTree& tree, MBasicString& guid, MBasicString& error);

 private:
  // The transport of a session argument: the in-process one for "PROCESS_TRANSPORT",
  // else that of the named bus session.
  unsigned int transportOf(const MBasicString& session) const;

  MMarshaller* m_pMarshaller;               // owned; stamps no GUID
  MMap<MBasicString, MTree*>* m_pHandover;  // owned, with its trees; under the component mutex
  // Bus listener id to the listeners of that subscription; owns the lists, not the
  // listeners. Under the component mutex, as is the default listener.
  MMap<unsigned int, MList<MEventListener*>*>* m_pSubscriptions;
  MEventListener* m_pDefaultListener;  // not owned
  // Lets the destructor wait for advisories that dispatchers on other threads deliver.
  MEventDrain m_drain;

  friend void MADVKovqvListenerEnded(unsigned int, void*);
};

// The callback of every advisory listener: `closure` is the MAdvisory that made it.
// Nothing is raised into the bus library: a failure is written to standard error.
void MADVKovqvListenerCallback(unsigned int listenerId, __kovqvMsg* message, void* closure);
// The completion of an advisory listener destroyed with its component.
void MADVKovqvListenerEnded(unsigned int listenerId, void* closure);

#endif
