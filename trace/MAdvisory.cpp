/*
 * Publishes advisories and turns the ones that arrive into events for the default listener. On the
 * way out, the send forms narrow down to the one taking a category and a tree, which composes the
 * subject, picks the transport and publishes. On the way in, the bus library calls
 * MADVKovqvListenerCallback, processAdvEvent chooses the tree to deliver, and advisoryNotify finds
 * the receivers by bus listener id. On the in-process transport Add_instanceName and
 * Remove_instanceName convert between the subject callers use and the one on the wire. The
 * destructor ends the listeners and waits for running deliveries before it frees the tables.
 */
#include "trace/MAdvisory.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "kovqv.h"
#include "message/MMarshaller.h"
#include "message/MMessageCodes.h"
#include "message/MMessageRaise.h"
#include "message/MTree.h"
#include "trace/MAdvisoryEvent.h"
#include "trace/MAdvisoryListener.h"
#include "transport/MQvSession.h"
#include "transport/MSession.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>

const MBasicString MAdvisory::s_sProcessTransport("PROCESS_TRANSPORT");

namespace {

// kPrefixLength counts the characters of kPrefix with its final dot and also serves as the offset
// at which subjects are cut, so the two change together. The same holds for kHack and kHackLength.
const char* const kPrefix = "_SDK.";
const unsigned int kPrefixLength = 5;
const char* const kHack = "HACK#";
const unsigned int kHackLength = 5;

bool startsWith(const MBasicString& text, const char* prefix, unsigned int length) {
  return text.length() >= length && text.compare(0, length, prefix) == 0;
}

bool isAdvisorySubject(const MBasicString& subject) { return startsWith(subject, kPrefix, kPrefixLength); }


}  // namespace

MAdvisory::MAdvisory(MApp* app)
    : MEventSource(app, "MAdvisory"),
      m_pMarshaller(nullptr),
      m_pHandover(nullptr),
      m_pSubscriptions(nullptr),
      m_pDefaultListener(nullptr) {
  setClassID(CLASS_ID);
  // The destructor does not run when a constructor raises, so local owners hold the first two
  // objects until the last allocation has succeeded; the releases that follow cannot fail.
  std::unique_ptr<MMarshaller> marshaller(MHeapNew<MMarshaller>(static_cast<unsigned char>(0)));
  std::unique_ptr<MMap<MBasicString, MTree*>> handover(MHeapNew<MMap<MBasicString, MTree*>>(101));
  m_pSubscriptions = MHeapNew<MMap<unsigned int, MList<MEventListener*>*>>(10);
  m_pHandover = handover.release();
  m_pMarshaller = marshaller.release();
}

MAdvisory::~MAdvisory() {
  // A dispatcher on another thread may be delivering an advisory of a subscription
  // already: the component, its maps and its mutex must outlive that delivery. The
  // wait is made without the mutex, which the delivery takes.
  MList<unsigned int> listeners;
  {
    MScopedLockGuard guard(getComponentMutex());
    // Only the ids are copied here. The table stays whole, so a delivery still running can look up
    // its listeners.
    for (auto it = m_pSubscriptions->begin(); it != m_pSubscriptions->end(); ++it) listeners.append(it->first());
  }
  // Each listener that has ended is reported through MADVKovqvListenerEnded, which passes this on
  // to the drain that await() waits for.
  for (unsigned int listener : listeners) m_drain.destroyEvent(listener, this, &MADVKovqvListenerEnded);
  m_drain.await();
  {
    MScopedLockGuard guard(getComponentMutex());
    for (auto it = m_pSubscriptions->begin(); it != m_pSubscriptions->end(); ++it) delete *it->second();
    delete m_pSubscriptions;
    m_pSubscriptions = nullptr;
    for (auto it = m_pHandover->begin(); it != m_pHandover->end(); ++it) delete *it->second();
    delete m_pHandover;
    m_pHandover = nullptr;
  }
  delete m_pMarshaller;
}

void MAdvisory::send(const MBasicString& name, const MBasicString& advisoryClass, const MBasicString& text,
                     const MBasicString& session) {
  send(name, advisoryClass, "USER", text, session);
}

void MAdvisory::send(const MBasicString& name, const MBasicString& advisoryClass, const MTree& tree,
                     const MBasicString& session) {
  send(name, advisoryClass, "USER", tree, session);
}

void MAdvisory::send(const MBasicString& name, const MBasicString& advisoryClass, const MBasicString& category,
                     const MBasicString& text, const MBasicString& session) {
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  // The new tree has the plain bus format, so the tree form of send publishes its own message,
  // with the text as a field of it.
  tree.append("ADV_MSG", text);
  send(name, advisoryClass, category, tree, session);
}

void MAdvisory::send(const MBasicString& name, const MBasicString& advisoryClass, const MBasicString& category,
                     const MTree& tree, const MBasicString& session) {
  if (name.empty() || advisoryClass.empty() || category.empty()) {
    M_THROW(M_ERROR_DATA_INVALID_PARAMETER_VALUE, "check the subject, class or category parameter");
  }
  MBasicString subjectCategory = category;
  MBasicString description;
  // Category "HACK#low space" gives the subject category "PLUGIN" and the description "low space";
  // with name "disk" and class "ERROR" the subject becomes "_SDK.ERROR.PLUGIN.disk".
  if (startsWith(category, kHack, kHackLength)) {
    subjectCategory = "PLUGIN";
    description = category.substr(kHackLength);
  }
  MBasicString subject = MBasicString(kPrefix) + advisoryClass + "." + subjectCategory + "." + name;
  const bool inProcess = session == s_sProcessTransport;
  if (inProcess) Add_instanceName(subject);
  // Resolved before any message is touched, so a wrong session name raises while the caller's tree
  // is still unchanged.
  const unsigned int transport = transportOf(session);

  // The working tree (and its message) goes with this call; a tree of format 1 or 2
  // lends its own message, which stays with the caller's tree.
  MTree working(M_YXQV_MESSAGE_FORMAT);
  kovqvMsg* message = working.to_kovqvMsg();
  const MMessageFormat format = tree.getMessageFormat();
  if (format == M_XMLJMS_MESSAGE_FORMAT || format == M_XMLQV_MESSAGE_FORMAT) {
    const char* text = nullptr;
    unsigned length = 0;
    // A tree without a text body is still published, just without the XML field.
    if (tree.getTextBody(text, length)) {
      working.append(format == M_XMLJMS_MESSAGE_FORMAT ? "^XMLJMS^" : "^XMLQV^", M_OPAQUE, length, text);
    }
  } else {
    message = tree.to_kovqvMsg();
    if (message == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "The tree holds no bus message");
  }

  // From here on `message` is either the working tree's or the caller's own; in the second case
  // the subject and the description remain in the caller's tree after the call.
  kovqv_status status = kovqvMsg_SetSendSubject(message, subject.c_str());
  if (status != KOVQV_OK) M_THROW_QV_AFTER("Failed to set subject on MAdvisory : ", status);
  status = kovqvMsg_AddStringEx(message, "^description^", description.c_str(), 0);
  if (status != KOVQV_OK) M_THROW_QV_AFTER("Failed to set description on MAdvisory : ", status);
  status = kovqvTransport_Send(transport, message);
  if (status != KOVQV_OK) {
    M_THROW_QV_AFTER(MBasicString(inProcess ? "Failed to publish on " : "Failed to send advisory on ") + "MAdvisory : ",
                     status);
  }
}

unsigned int MAdvisory::transportOf(const MBasicString& session) const {
  if (session == s_sProcessTransport) return KOVQV_PROCESS_TRANSPORT;
  MComponent* component = getApp() != nullptr ? getApp()->getComponentByName(session) : nullptr;
  // Two casts keep the errors apart: a name that is no session at all fails here, a session of
  // another transport fails at the second cast.
  if (MSession::downCast(component) == nullptr) M_THROW(M_ERR_USAGE_NOT_A_SESSION, session);
  MQvSession* bus = MQvSession::downCast(component);
  if (bus == nullptr) M_THROW_JOINED(M_ERR_USAGE_UNSUPPORTED_TRANSPORT, "");
  return bus->getKovqvTransport();
}

void MAdvisory::Add_instanceName(MBasicString& subject) const {
  if (!isAdvisorySubject(subject)) return;
  // With application "calc" and instance "7", "_SDK.ERROR.USER.disk" becomes
  // "_SDK.calc.7.ERROR.USER.disk". A second call would insert the names again, so a subject is
  // converted once only.
  subject = MBasicString(kPrefix) + getApp()->getAppName() + "." + getApp()->getInstanceId() + "." +
            subject.substr(kPrefixLength);
}

void MAdvisory::Remove_instanceName(MBasicString& subject) const {
  // For application "calc" and instance "7" the prefix is "_SDK.calc.7.", 12 characters; cutting
  // them off and putting "_SDK." back restores the subject. A subject carrying another
  // application's names does not match and is left alone.
  const MBasicString prefix = MBasicString(kPrefix) + getApp()->getAppName() + "." + getApp()->getInstanceId() + ".";
  if (!startsWith(subject, prefix.c_str(), prefix.length())) return;
  subject = MBasicString(kPrefix) + subject.substr(prefix.length());
}

MBasicString MAdvisory::addRpcAdvisory(MTree* tree) {
  // Two hexadecimal digits for each byte of a pointer and the closing NUL: 17 characters where
  // pointers have 8 bytes.
  char key[2 * sizeof(void*) + 1];
  std::snprintf(key, sizeof key, "%" PRIxPTR, reinterpret_cast<uintptr_t>(tree));
  // A key already present names this very tree: no other live tree has its address.
  MScopedLockGuard guard(getComponentMutex());
  m_pHandover->put(key, tree, 1);
  return key;
}

bool MAdvisory::unpack(__kovqvMsg* message, MTree& tree, MBasicString& guid, MBasicString& error) {
  // The GUID and the error text are read from the marshaller after the unpack they belong to, so
  // no other unpack may come in between.
  if (m_pMarshaller->unpack(message, tree)) {
    guid = m_pMarshaller->getMessageGUID();
    return true;
  }
  tree.use_kovqvMsg("QvData", message, 1);
  error = m_pMarshaller->getError();
  return false;
}

void MAdvisory::addSubscription(const MBasicString& subject, const MBasicString& session) {
  MBasicString wire = subject;
  // The same rewriting as in send; without it the listener would wait for a subject that is not
  // used on the in-process transport.
  if (session == s_sProcessTransport) Add_instanceName(wire);
  const unsigned int transport = transportOf(session);
  // Taken before the bus listener exists: an advisory that arrives at once on another thread waits
  // in advisoryNotify until the table has its entry, instead of finding none and being dropped.
  MScopedLockGuard guard(getComponentMutex());
  std::unique_ptr<MList<MEventListener*>> listeners(MHeapNew<MList<MEventListener*>>());
  if (m_pDefaultListener != nullptr) listeners->append(m_pDefaultListener);
  kovqvEvent listener = 0;
  // The closure must be this very MAdvisory pointer, as the callback casts it straight back.
  const kovqv_status status = kovqvEvent_CreateListener(&listener, KOVQV_DEFAULT_QUEUE, &MADVKovqvListenerCallback,
                                                        transport, wire.c_str(), this);
  if (status != KOVQV_OK) M_THROW_QV_AFTER("Failed to activate Advisory Listener  MAdvisory : ", status);
  try {
    // A listener id the bus library handed out again replaces the entry of the old one.
    MList<MEventListener*>** old = m_pSubscriptions->get(listener);
    if (old != nullptr) {
      delete *old;
      *old = listeners.get();
    } else {
      m_pSubscriptions->put(listener, listeners.get(), 1);
    }
  } catch (...) {
    // A listener without a table entry could reach nobody and would not be found by the
    // destructor, so it is ended here. The list is still owned by `listeners` and is freed as the
    // exception passes.
    kovqvEvent_DestroyEx(listener, nullptr);
    throw;
  }
  // The table owns the list from here on.
  listeners.release();
}

void MAdvisory::removeSubscription(const MBasicString& subject, const MBasicString& session) {
  MBasicString wire = subject;
  if (session == s_sProcessTransport) Add_instanceName(wire);
  const unsigned int transport = transportOf(session);
  MScopedLockGuard guard(getComponentMutex());
  // Matches are gathered first, because removing entries would disturb the walk over the table. It
  // also means that a failing query raises before any subscription has been ended.
  MList<unsigned int> matching;
  for (auto it = m_pSubscriptions->begin(); it != m_pSubscriptions->end(); ++it) {
    const char* listenerSubject = nullptr;
    kovqv_status status = kovqvEvent_GetListenerSubject(it->first(), &listenerSubject);
    if (status != KOVQV_OK) M_THROW_QV_AFTER("Failed to get Listener subject MAdvisory : ", status);
    kovqvTransport listenerTransport = 0;
    status = kovqvEvent_GetListenerTransport(it->first(), &listenerTransport);
    if (status != KOVQV_OK) M_THROW_QV_AFTER("Failed to get Listener transport MAdvisory : ", status);
    // The bus library reports the subject the listener was created with, so it is compared with
    // the wire form and not with the caller's subject.
    if (listenerTransport == transport && listenerSubject != nullptr && wire == listenerSubject) {
      matching.append(it->first());
    }
  }
  for (unsigned int listener : matching) {
    kovqvEvent_DestroyEx(listener, nullptr);
    MList<MEventListener*>** listeners = m_pSubscriptions->get(listener);
    if (listeners != nullptr) delete *listeners;
    m_pSubscriptions->remove(listener);
  }
}

void MAdvisory::setDefaultAdvisoryListener(MEventListener* listener) {
  // Deliveries hold this mutex while a listener runs. Once the call returns to a thread that is
  // not itself inside a delivery, the former listener is no longer running for an advisory and
  // gets no further one.
  MScopedLockGuard guard(getComponentMutex());
  m_pDefaultListener = listener;
  for (auto it = m_pSubscriptions->begin(); it != m_pSubscriptions->end(); ++it) {
    MList<MEventListener*>* listeners = *it->second();
    // The lists are refilled in place. For a null listener they stay empty, but the subscriptions
    // remain and a later listener takes them up.
    listeners->clear();
    if (listener != nullptr) listeners->append(listener);
  }
}

void MAdvisory::processAdvEvent(__kovqvMsg* message, unsigned int listenerId) {
  MTree base(M_YXQV_MESSAGE_FORMAT);
  base.use_kovqvMsg("SDK_Advisory", message, 1);
  const char* sent = nullptr;
  kovqv_status status = kovqvMsg_GetSendSubject(message, &sent);
  if (status != KOVQV_OK) M_THROW_QV_AFTER("Failed to get send subject MAdvisory : ", status);
  MBasicString subject(sent != nullptr ? sent : "");

  // A tree other than the base one is this call's to delete after delivery.
  std::unique_ptr<MTree> replaced;
  kovqvTransport transport = 0;
  status = kovqvEvent_GetListenerTransport(listenerId, &transport);
  if (status != KOVQV_OK) M_THROW_QV_AFTER("Failed to get Listener transport MAdvisory : ", status);
  if (transport == KOVQV_PROCESS_TRANSPORT) {
    MScopedLockGuard guard(getComponentMutex());
    Remove_instanceName(subject);
    MBasicString key;
    // The key is only looked up on the in-process transport, since it is an address that means
    // something in this process alone.
    if (m_pHandover != nullptr && base.get("^RPC^ID^", key)) {
      MTree** handed = m_pHandover->get(key);
      if (handed != nullptr && *handed != nullptr) {
        replaced.reset(*handed);
        // Removed under the same lock, so this call is the tree's only owner. A second advisory
        // with the same key finds nothing and delivers its own base tree.
        m_pHandover->remove(key);
      }
    }
  }
  char* xml = nullptr;
  int length = 0;
  // "^XMLQV^" wins when both fields are present, because the second lookup is then skipped. An XML
  // body also takes precedence over a handed-over tree, which the reset below frees.
  const bool overQv = base.get("^XMLQV^", xml, length);
  if (overQv || base.get("^XMLJMS^", xml, length)) {
    replaced.reset(MHeapNew<MTree>(overQv ? M_XMLQV_MESSAGE_FORMAT : M_XMLJMS_MESSAGE_FORMAT));
    // A length of 0 would read up to a NUL that an empty field need not have.
    if (length > 0) {
      replaced->setTextBody(xml, static_cast<unsigned>(length));
    } else {
      replaced->setTextBody("", 0);
    }
  }
  MTree* delivered = replaced != nullptr ? replaced.get() : &base;
  // The event refers to trees that end with this call, so a listener that needs the data later
  // must copy it.
  MAdvisoryEvent event(this, delivered, subject, message, listenerId);
  advisoryNotify(&event, listenerId);
}

void MAdvisory::advisoryNotify(const MEvent* event, unsigned int listenerId) {
  MScopedLockGuard guard(getComponentMutex());
  // The destructor sets the table to null after freeing it.
  if (m_pSubscriptions == nullptr) return;
  MList<MEventListener*>** listeners = m_pSubscriptions->get(listenerId);
  if (listeners == nullptr) return;
  const MAdvisoryEvent* advisory = MAdvisoryEvent::downCast(MDataEvent::downCast(event));
  if (advisory == nullptr) return;
  // A copy: a listener may change the subscriptions while it runs.
  const MList<MEventListener*> current(**listeners);
  for (MEventListener* listener : current) {
    MAdvisoryListener* target = MAdvisoryListener::downCast(listener);
    if (target != nullptr) target->onEvent(*advisory);
  }
}

// The component is still alive here, as its destructor waits in m_drain.await() for these
// completions.
void MADVKovqvListenerEnded(unsigned int /*listenerId*/, void* closure) {
  static_cast<MAdvisory*>(closure)->m_drain.ended();
}

void MADVKovqvListenerCallback(unsigned int listenerId, __kovqvMsg* message, void* closure) {
  // Declared outside the try block, so that the scope also spans the error reports below.
  const MEventDrain::Scope scope(closure);
  // The bus library's dispatch must not be unwound: whatever goes wrong is reported here.
  try {
    static_cast<MAdvisory*>(closure)->processAdvEvent(message, listenerId);
  } catch (const MException& error) {
    std::fprintf(stderr, "%s\n", error.getDescription(1).c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "An advisory listener failed, the advisory is dropped: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "An advisory listener failed, the advisory is dropped\n");
  }
}
