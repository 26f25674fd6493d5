/*
 * Opens the JMS client library on first use and turns its functions into static wrappers generated
 * from one macro. A call passes through three steps: s_OpenSharedLib makes sure the handle exists,
 * bindRow turns the symbol into an address kept in the row's own slot, and the arguments go to
 * that address. Two atomic flags carry the state between threads: one says the handle can be used,
 * the other that the version text is final. The opening itself uses a wrapper to ask for the
 * version, so the order in which flag, lock and query follow each other matters.
 */
#include "jms/MJms_LibMgr.h"

#include <atomic>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MLoaderText.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/sii_Platform.h"

// Built before s_Version so that it is destroyed after it.
MMutex g_MJms_LibMgr_Mutex(1);

// Assigned only in s_OpenSharedLib, under the mutex and ahead of isLibLoaded. It is a plain
// pointer, so a thread may read it only after seeing that flag set or while holding the mutex. A
// failed opening stores null here again.
void* MJms_LibMgr::s_hJmsLib = nullptr;
// The string has no protection of its own; isVersionSettled decides when other threads may read
// it. getVersion hands out a reference to this very object, so changing it after the flag is set
// would alter text that callers are already holding.
MBasicString MJms_LibMgr::s_Version;

namespace {

// Set, with release ordering, only after s_hJmsLib holds the opened library: a thread that
// reads it set needs no lock to use the handle.
std::atomic<bool> isLibLoaded{false};
// Set once the opening has finished its version query, whatever the query gave; from then
// on s_Version is never written again and may be read without the lock.
std::atomic<bool> isVersionSettled{false};

// Room for the loader's error text, which is cut to 4095 characters; the loader keeps it per
// thread, so it is read right after the call that failed.
const int kLoaderTextSize = 4096;

// Sets isVersionSettled at the end of its scope, on a normal return and during an exception alike.
// In s_OpenSharedLib it is declared after the lock guard and so is destroyed before it: the flag
// is set while the mutex is still held, and a thread waiting in getVersion finds it set as soon as
// it gets the lock.
struct VersionSettler {
  // Has to be spelled out, because declaring the copy constructor below suppresses the implicit
  // default constructor.
  VersionSettler() = default;
  // A copy would run the destructor a second time and could mark the version as settled while the
  // query is still going on.
  VersionSettler(const VersionSettler&) = delete;
  VersionSettler& operator=(const VersionSettler&) = delete;
  // Also when the version row raises: a library without a version function keeps an
  // empty text for good.
  ~VersionSettler() { isVersionSettled.store(true, std::memory_order_release); }
};

// Gives getVersion an empty text to return by reference when s_Version may not be touched.
// Returning s_Version itself, though it is empty at first, would let a caller read it while the
// opening thread assigns to it.
const MBasicString& noVersion() {
  // Built at the first call; the language makes that initialisation safe when several threads
  // arrive together, and the object then stays for the rest of the run, so the reference does not
  // dangle after the return.
  static const MBasicString empty;
  return empty;
}

// Looks up one symbol and keeps its address in the slot of the calling row. The wrapper must have
// gone through s_OpenSharedLib first, since the handle is read here without a lock. Relaxed
// ordering is enough for the slot because the address is the whole message: the library behind it
// was already loaded before isLibLoaded was set, and the wrapper has passed that flag or the
// mutex.
void* bindRow(std::atomic<void*>& slot, const char* symbol) {
  const MBasicString name(symbol);
  void* address = sii_DllGetProcAddress(MJms_LibMgr::s_hJmsLib, name.c_str());
  // Threads binding the same row at once all store the same address.
  slot.store(address, std::memory_order_relaxed);
  // Raises on a null address, so the return below is reached only with one that can be called.
  // This has to stay on the thread that did the lookup, with no other loader call in between, or
  // the error text would belong to something else.
  MJms_CheckFunction(address, name);
  // Handing the address back saves the wrapper from loading the slot again after binding.
  return address;
}

}  // namespace

// Does nothing for a found function; a null address counts as missing and raises M_ERR_JMS. The
// text names the symbol that was looked up, not the wrapper: if s_kovdlxMsg_SetJMSEncoding cannot
// be bound, the lead reads "Failed to load function from JMS shared library:
// kovdlxMsg_SetEncoding, ".
void MJms_CheckFunction(void* address, const MBasicString& symbol) {
  if (address != nullptr) return;
  MBasicString lead("Failed to load function from JMS shared library: ");
  lead += symbol;
  lead += ", ";
  M_THROW(M_ERR_JMS, MLoaderErrorDetail(lead, kLoaderTextSize));
}

// Double-checked opening: one atomic load when the library is open, the mutex only while it is
// not. Every wrapper starts here, so the first test runs on each JMS call and has to stay cheap.
// An exception from the version query also leaves through this function, but by then the library
// counts as open, and later calls return at the first test.
void MJms_LibMgr::s_OpenSharedLib() {
  // The acquire pairs with the release store further down: a thread that sees true here also sees
  // the handle written before it.
  if (isLibLoaded.load(std::memory_order_acquire)) return;
  MScopedLockGuard guard(g_MJms_LibMgr_Mutex);
  // Tested again because another thread may have finished the opening while this one waited. If
  // two threads both read false above, the first to get the mutex loads the library, and the
  // second returns here without loading it again or overwriting the handle.
  if (isLibLoaded.load(std::memory_order_acquire)) return;

  MBasicString fileName("lib");
  fileName += "kovdlx";
#if defined(__x86_64__)
  // Chosen when this code is compiled, not by looking at the machine. On x86-64 the name grows
  // from "libkovdlx" to "libkovdlx64"; a 64-bit ARM build does not define the macro and so keeps
  // the name without the suffix.
  fileName += "64";
#endif
  fileName += ".so";
  // The bare name lets the loader's search path pick the copy.
  s_hJmsLib = sii_DllLoadLibrary(fileName.c_str());
  // Raising here leaves isLibLoaded false and the version unsettled, and the guard releases the
  // mutex as the exception passes. That is what lets the next wrapper call try the whole opening
  // again.
  if (s_hJmsLib == nullptr) {
    // A separate code from the M_ERR_JMS of a missing function, so a caller can tell an absent
    // library from one that lacks a symbol.
    M_THROW(M_ERR_JMS_DLL_NOT_LOADED, MLoaderErrorDetail("jms, ", kLoaderTextSize));
  }
  // Must come after the null test and before the version query. Set earlier, it would let other
  // threads use a null handle; set later, the query's own call to s_OpenSharedLib would find the
  // library not open and start opening it again, without end.
  isLibLoaded.store(true, std::memory_order_release);

  // The flag is already set, so the version row's own opening step returns at once; the
  // lock is recursive for the same reason.
  VersionSettler settler;
  // An ordinary wrapper call, made with the mutex held: it binds "kovdlx_Version" through bindRow
  // and raises M_ERR_JMS if the library has no such function. Other threads can already run their
  // own wrappers meanwhile, as they need only isLibLoaded.
  const char* version = s_kovdlx_Version();
  // A null result leaves the text empty, and the settler still marks it as final. The assignment
  // is complete before the settler's release store, so a thread that reads the flag as set sees
  // the whole string.
  if (version != nullptr) s_Version = version;
}

// Answers from one of three states: settled gives s_Version without a lock, not open gives the
// empty text at once, and open but not settled waits for the mutex. The returned reference stays
// valid after the call, as both strings it may refer to have static lifetime.
const MBasicString& MJms_LibMgr::getVersion() {
  if (!isVersionSettled.load(std::memory_order_acquire)) {
    // The flag goes up only once the handle is there. A call that arrives while the loader is
    // still searching for the file therefore gets the empty text straight away instead of waiting.
    if (!isLibLoaded.load(std::memory_order_acquire)) return noVersion();
    // Another thread is opening the library and holds the lock until its version query
    // has ended.
    MScopedLockGuard wait(g_MJms_LibMgr_Mutex);
    // Another thread that gets the mutex finds the version settled, because the settler runs
    // before the guard releases it. Still unsettled here means that the opening thread itself has
    // come back in through the recursive mutex, during its own query, and it gets the empty text
    // rather than a half-finished one.
    if (!isVersionSettled.load(std::memory_order_acquire)) return noVersion();
  }
  // Reached only after an acquire load has seen the flag set, which is what makes this read valid
  // without the lock.
  return s_Version;
}

// Each wrapper opens the library (a flag test once it is open), binds its function at its
// first successful call, and forwards. A failed lookup leaves the slot null, so the next
// call looks again.
#define MJMS_ROW_AS(Result, name, symbol, params, args)      \
  Result MJms_LibMgr::s_##name params {                      \
    s_OpenSharedLib();                                       \
    static std::atomic<void*> slot{nullptr};                 \
    void* address = slot.load(std::memory_order_relaxed);    \
    if (address == nullptr) address = bindRow(slot, symbol); \
    return reinterpret_cast<Result(*) params>(address) args; \
  }
// The usual row, where wrapper and symbol share a name. MJMS_ROW(kovdlx_status, kovdlxMsg_Destroy,
// (__kovdlxMsg* a), (a)) defines s_kovdlxMsg_Destroy, which looks up "kovdlxMsg_Destroy" and calls
// it with a. The parentheses keep a list with commas together as one macro argument. A row must
// match its declaration in the class, which the compiler checks, and the library's real signature,
// which it cannot check through the cast from void*; a wrong type there is undefined behaviour at
// the call.
#define MJMS_ROW(Result, name, params, args) MJMS_ROW_AS(Result, name, #name, params, args)

// ---- Connection factories and connections ----
MJMS_ROW(__kovdlxConnectionFactory*, kovdlxConnectionFactory_Create, (), ())
MJMS_ROW(kovdlx_status, kovdlxConnectionFactory_SetServerURL,
         (__kovdlxConnectionFactory* a, char const* b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxConnectionFactory_SetType,
         (__kovdlxConnectionFactory* a, __kovdlxConnectionFactoryType b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxConnectionFactory_SetReconnectAttemptCount,
         (__kovdlxConnectionFactory* a, int b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxConnectionFactory_SetReconnectAttemptDelay,
         (__kovdlxConnectionFactory* a, int b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxConnectionFactory_CreateConnection,
         (__kovdlxConnectionFactory* a, __kovdlxConnection** b, char const* c, char const* d),
         (a, b, c, d))
MJMS_ROW(kovdlx_status, kovdlxConnectionFactory_CreateConnectionSSL,
         (__kovdlxConnectionFactory* a, __kovdlxConnection** b, char const* c, char const* d,
          __kovdlxSSLParams* e, char const* f),
         (a, b, c, d, e, f))
MJMS_ROW(kovdlx_status, kovdlxConnectionFactory_Destroy, (__kovdlxConnectionFactory* a), (a))
MJMS_ROW(kovdlx_status, kovdlxConnection_Create,
         (__kovdlxConnection** a, char const* b, char const* c, char const* d, char const* e),
         (a, b, c, d, e))
MJMS_ROW(kovdlx_status, kovdlxConnection_CreateSSL,
         (__kovdlxConnection** a, char const* b, char const* c, char const* d, char const* e,
          __kovdlxSSLParams* f, char const* g),
         (a, b, c, d, e, f, g))
MJMS_ROW(kovdlx_status, kovdlxQueueConnection_Create,
         (__kovdlxConnection** a, char const* b, char const* c, char const* d, char const* e),
         (a, b, c, d, e))
MJMS_ROW(kovdlx_status, kovdlxQueueConnection_CreateSSL,
         (__kovdlxConnection** a, char const* b, char const* c, char const* d, char const* e,
          __kovdlxSSLParams* f, char const* g),
         (a, b, c, d, e, f, g))
MJMS_ROW(kovdlx_status, kovdlxTopicConnection_Create,
         (__kovdlxConnection** a, char const* b, char const* c, char const* d, char const* e),
         (a, b, c, d, e))
MJMS_ROW(kovdlx_status, kovdlxTopicConnection_CreateSSL,
         (__kovdlxConnection** a, char const* b, char const* c, char const* d, char const* e,
          __kovdlxSSLParams* f, char const* g),
         (a, b, c, d, e, f, g))
MJMS_ROW(kovdlx_status, kovdlxConnection_Start, (__kovdlxConnection* a), (a))
MJMS_ROW(kovdlx_status, kovdlxConnection_Close, (__kovdlxConnection* a), (a))

// ---- Lookup contexts ----
MJMS_ROW(kovdlx_status, kovdlxLookupContext_Create,
         (__kovdlxLookupContext** a, char const* b, char const* c, char const* d), (a, b, c, d))
MJMS_ROW(kovdlx_status, kovdlxLookupContext_CreateSSL,
         (__kovdlxLookupContext** a, char const* b, char const* c, char const* d,
          __kovdlxSSLParams* e, char const* f),
         (a, b, c, d, e, f))
MJMS_ROW(kovdlx_status, kovdlxLookupContext_Lookup,
         (__kovdlxLookupContext* a, char const* b, void** c), (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxLookupContext_LookupDestination,
         (__kovdlxLookupContext* a, char const* b, __kovdlxDestination** c), (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxLookupContext_LookupConnectionFactory,
         (__kovdlxLookupContext* a, char const* b, __kovdlxConnectionFactory** c), (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxLookupContext_Destroy, (__kovdlxLookupContext* a), (a))

// ---- Sessions ----
MJMS_ROW(kovdlx_status, kovdlxConnection_CreateSession,
         (__kovdlxConnection* a, __kovdlxSession** b, kovdlx_bool c, kovdlxAcknowledgeMode d),
         (a, b, c, d))
MJMS_ROW(kovdlx_status, kovdlxQueueConnection_CreateQueueSession,
         (__kovdlxConnection* a, __kovdlxSession** b, kovdlx_bool c, kovdlxAcknowledgeMode d),
         (a, b, c, d))
MJMS_ROW(kovdlx_status, kovdlxTopicConnection_CreateTopicSession,
         (__kovdlxConnection* a, __kovdlxSession** b, kovdlx_bool c, kovdlxAcknowledgeMode d),
         (a, b, c, d))
MJMS_ROW(kovdlx_status, kovdlxSession_CreateTextMessage, (__kovdlxSession* a, __kovdlxMsg** b),
         (a, b))
MJMS_ROW(kovdlx_status, kovdlxSession_Commit, (__kovdlxSession* a), (a))
MJMS_ROW(kovdlx_status, kovdlxSession_Rollback, (__kovdlxSession* a), (a))
MJMS_ROW(kovdlx_status, kovdlxSession_Recover, (__kovdlxSession* a), (a))
MJMS_ROW(kovdlx_status, kovdlxSession_Close, (__kovdlxSession* a), (a))

// ---- Destinations, queues, topics and temporary destinations ----
MJMS_ROW(kovdlx_status, kovdlxDestination_Create,
         (__kovdlxDestination** a, kovdlxDestinationType b, char const* c), (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxDestination_Copy, (__kovdlxDestination* a, __kovdlxDestination** b),
         (a, b))
MJMS_ROW(kovdlx_status, kovdlxDestination_GetType,
         (__kovdlxDestination* a, kovdlxDestinationType* b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxDestination_GetName, (__kovdlxDestination* a, char* b, int c),
         (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxDestination_Destroy, (__kovdlxDestination* a), (a))
MJMS_ROW(kovdlx_status, kovdlxQueue_Create, (__kovdlxDestination** a, char const* b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxQueue_GetQueueName, (__kovdlxDestination* a, char* b, int c),
         (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxQueue_Destroy, (__kovdlxDestination* a), (a))
MJMS_ROW(kovdlx_status, kovdlxTopic_Create, (__kovdlxDestination** a, char const* b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxTopic_GetTopicName, (__kovdlxDestination* a, char* b, int c),
         (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxTopic_Destroy, (__kovdlxDestination* a), (a))
MJMS_ROW(kovdlx_status, kovdlxQueueSession_CreateTemporaryQueue,
         (__kovdlxSession* a, __kovdlxDestination** b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxQueueSession_DeleteTemporaryQueue,
         (__kovdlxSession* a, __kovdlxDestination* b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxTopicSession_CreateTemporaryTopic,
         (__kovdlxSession* a, __kovdlxDestination** b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxTopicSession_DeleteTemporaryTopic,
         (__kovdlxSession* a, __kovdlxDestination* b), (a, b))

// ---- Senders and publishers ----
MJMS_ROW(kovdlx_status, kovdlxQueueSession_CreateSender,
         (__kovdlxSession* a, __kovdlxMsgProducer** b, __kovdlxDestination* c), (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxTopicSession_CreatePublisher,
         (__kovdlxSession* a, __kovdlxMsgProducer** b, __kovdlxDestination* c), (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxMsgProducer_SetDisableMessageID,
         (__kovdlxMsgProducer* a, kovdlx_bool b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxQueueSender_Send, (__kovdlxMsgProducer* a, __kovdlxMsg* b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxQueueSender_SendEx,
         (__kovdlxMsgProducer* a, __kovdlxMsg* b, int c, int d, long long e), (a, b, c, d, e))
MJMS_ROW(kovdlx_status, kovdlxQueueSender_SendToQueueEx,
         (__kovdlxMsgProducer* a, __kovdlxDestination* b, __kovdlxMsg* c, int d, int e,
          long long f),
         (a, b, c, d, e, f))
MJMS_ROW(kovdlx_status, kovdlxTopicPublisher_Publish, (__kovdlxMsgProducer* a, __kovdlxMsg* b),
         (a, b))
MJMS_ROW(kovdlx_status, kovdlxTopicPublisher_PublishEx,
         (__kovdlxMsgProducer* a, __kovdlxMsg* b, int c, int d, long long e), (a, b, c, d, e))
MJMS_ROW(kovdlx_status, kovdlxTopicPublisher_PublishToTopicEx,
         (__kovdlxMsgProducer* a, __kovdlxDestination* b, __kovdlxMsg* c, int d, int e,
          long long f),
         (a, b, c, d, e, f))
MJMS_ROW(kovdlx_status, kovdlxMsgProducer_Close, (__kovdlxMsgProducer* a), (a))

// ---- Receivers and subscribers ----
MJMS_ROW(kovdlx_status, kovdlxQueueSession_CreateReceiver,
         (__kovdlxSession* a, __kovdlxMsgConsumer** b, __kovdlxDestination* c, char const* d),
         (a, b, c, d))
MJMS_ROW(kovdlx_status, kovdlxTopicSession_CreateSubscriber,
         (__kovdlxSession* a, __kovdlxMsgConsumer** b, __kovdlxDestination* c, char const* d,
          kovdlx_bool e),
         (a, b, c, d, e))
MJMS_ROW(kovdlx_status, kovdlxTopicSession_CreateDurableSubscriber,
         (__kovdlxSession* a, __kovdlxMsgConsumer** b, __kovdlxDestination* c, char const* d,
          char const* e, kovdlx_bool f),
         (a, b, c, d, e, f))
MJMS_ROW(kovdlx_status, kovdlxTopicSession_Unsubscribe, (__kovdlxSession* a, char const* b),
         (a, b))
MJMS_ROW(kovdlx_status, kovdlxMsgConsumer_Receive, (__kovdlxMsgConsumer* a, __kovdlxMsg** b),
         (a, b))
MJMS_ROW(kovdlx_status, kovdlxMsgConsumer_ReceiveNoWait, (__kovdlxMsgConsumer* a, __kovdlxMsg** b),
         (a, b))
MJMS_ROW(kovdlx_status, kovdlxMsgConsumer_ReceiveTimeout,
         (__kovdlxMsgConsumer* a, __kovdlxMsg** b, long long c), (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxMsgConsumer_Close, (__kovdlxMsgConsumer* a), (a))

// ---- Messages ----
MJMS_ROW(kovdlx_status, kovdlxMsg_Create, (__kovdlxMsg** a), (a))
MJMS_ROW(kovdlx_status, kovdlxMsg_CreateCopy, (__kovdlxMsg* a, __kovdlxMsg** b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxMsg_Destroy, (__kovdlxMsg* a), (a))
MJMS_ROW(kovdlx_status, kovdlxMsg_Acknowledge, (__kovdlxMsg* a), (a))
MJMS_ROW(kovdlx_status, kovdlxMsg_GetType, (__kovdlxMsg* a, kovdlxMsgType* b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxMsg_GetByteSize, (__kovdlxMsg* a, int* b), (a, b))
MJMS_ROW(int, kovdlxMsg_ByteSize, (__kovdlxMsg* a), (a))
MJMS_ROW(kovdlx_status, kovdlxMsg_Print, (__kovdlxMsg* a), (a))
MJMS_ROW(kovdlx_status, kovdlxMsg_GetDestination, (__kovdlxMsg* a, __kovdlxDestination** b),
         (a, b))
MJMS_ROW(kovdlx_status, kovdlxMsg_SetReplyTo, (__kovdlxMsg* a, __kovdlxDestination* b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxMsg_GetReplyTo, (__kovdlxMsg* a, __kovdlxDestination** b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxMsg_SetCorrelationID, (__kovdlxMsg* a, char const* b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxMsg_GetCorrelationID, (__kovdlxMsg* a, char const** b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxMsg_SetMessageID, (__kovdlxMsg* a, char const* b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxMsg_GetMessageID, (__kovdlxMsg* a, char const** b), (a, b))
MJMS_ROW_AS(kovdlx_status, kovdlxMsg_SetJMSEncoding, "kovdlxMsg_SetEncoding",
            (__kovdlxMsg* a, char const* b), (a, b))
MJMS_ROW_AS(kovdlx_status, kovdlxMsg_GetJMSEncoding, "kovdlxMsg_GetEncoding",
            (__kovdlxMsg* a, char const** b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxMsg_SetPriority, (__kovdlxMsg* a, int b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxMsg_GetPriority, (__kovdlxMsg* a, int* b), (a, b))

// ---- Message properties by type ----
MJMS_ROW(kovdlx_status, kovdlxMsg_SetBooleanProperty,
         (__kovdlxMsg* a, char const* b, kovdlx_bool c), (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxMsg_GetBooleanProperty,
         (__kovdlxMsg* a, char const* b, kovdlx_bool* c), (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxMsg_SetByteProperty, (__kovdlxMsg* a, char const* b, char c),
         (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxMsg_GetByteProperty, (__kovdlxMsg* a, char const* b, char* c),
         (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxMsg_SetShortProperty, (__kovdlxMsg* a, char const* b, short c),
         (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxMsg_GetShortProperty, (__kovdlxMsg* a, char const* b, short* c),
         (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxMsg_SetIntProperty, (__kovdlxMsg* a, char const* b, int c),
         (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxMsg_GetIntProperty, (__kovdlxMsg* a, char const* b, int* c),
         (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxMsg_SetLongProperty, (__kovdlxMsg* a, char const* b, long long c),
         (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxMsg_GetLongProperty, (__kovdlxMsg* a, char const* b, long long* c),
         (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxMsg_SetFloatProperty, (__kovdlxMsg* a, char const* b, float c),
         (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxMsg_GetFloatProperty, (__kovdlxMsg* a, char const* b, float* c),
         (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxMsg_SetDoubleProperty, (__kovdlxMsg* a, char const* b, double c),
         (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxMsg_GetDoubleProperty, (__kovdlxMsg* a, char const* b, double* c),
         (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxMsg_SetStringProperty,
         (__kovdlxMsg* a, char const* b, char const* c), (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxMsg_GetStringProperty,
         (__kovdlxMsg* a, char const* b, char const** c), (a, b, c))

// ---- Property enumerations ----
MJMS_ROW(kovdlx_status, kovdlxMsg_GetPropertyNames, (__kovdlxMsg* a, __kovdlxMsgEnum** b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxMsgEnum_GetNextName, (__kovdlxMsgEnum* a, char const** b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxMsgEnum_Destroy, (__kovdlxMsgEnum* a), (a))

// ---- Text, map, bytes, object and stream messages ----
MJMS_ROW(kovdlx_status, kovdlxTextMsg_Create, (__kovdlxMsg** a), (a))
MJMS_ROW(kovdlx_status, kovdlxTextMsg_GetText, (__kovdlxMsg* a, char const** b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxTextMsg_SetText, (__kovdlxMsg* a, char const* b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxMapMsg_Create, (__kovdlxMsg** a), (a))
MJMS_ROW(kovdlx_status, kovdlxMapMsg_GetMapNames, (__kovdlxMsg* a, __kovdlxMsgEnum** b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxMapMsg_GetBoolean, (__kovdlxMsg* a, char const* b, kovdlx_bool* c),
         (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxBytesMsg_Create, (__kovdlxMsg** a), (a))
MJMS_ROW(kovdlx_status, kovdlxObjectMsg_Create, (__kovdlxMsg** a), (a))
MJMS_ROW(kovdlx_status, kovdlxStreamMsg_Create, (__kovdlxMsg** a), (a))

// ---- SSL parameters and SSL tracing ----
MJMS_ROW(__kovdlxSSLParams*, kovdlxSSLParams_Create, (), ())
MJMS_ROW(kovdlx_status, kovdlxSSLParams_SetIdentityFile,
         (__kovdlxSSLParams* a, char const* b, int c), (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxSSLParams_SetPrivateKeyFile,
         (__kovdlxSSLParams* a, char const* b, int c), (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxSSLParams_AddTrustedCertFile,
         (__kovdlxSSLParams* a, char const* b, int c), (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxSSLParams_AddTrustedCert,
         (__kovdlxSSLParams* a, void const* b, int c, int d), (a, b, c, d))
MJMS_ROW(kovdlx_status, kovdlxSSLParams_AddIssuerCertFile,
         (__kovdlxSSLParams* a, char const* b, int c), (a, b, c))
MJMS_ROW(kovdlx_status, kovdlxSSLParams_SetExpectedHostName, (__kovdlxSSLParams* a, char const* b),
         (a, b))
MJMS_ROW(kovdlx_status, kovdlxSSLParams_SetVerifyHost, (__kovdlxSSLParams* a, kovdlx_bool b),
         (a, b))
MJMS_ROW(kovdlx_status, kovdlxSSLParams_SetVerifyHostName, (__kovdlxSSLParams* a, kovdlx_bool b),
         (a, b))
MJMS_ROW(kovdlx_status, kovdlxSSLParams_SetCiphers, (__kovdlxSSLParams* a, char const* b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxSSLParams_SetRenegotiateSize, (__kovdlxSSLParams* a, long long b),
         (a, b))
MJMS_ROW(kovdlx_status, kovdlxSSLParams_SetRenegotiateInterval,
         (__kovdlxSSLParams* a, long long b), (a, b))
MJMS_ROW(kovdlx_status, kovdlxSSL_SetTrace, (kovdlx_bool a), (a))
MJMS_ROW(kovdlx_status, kovdlxSSL_SetDebugTrace, (kovdlx_bool a), (a))

// ---- Status text and version ----
MJMS_ROW(char const*, kovdlxStatus_GetText, (kovdlx_status a), (a))
MJMS_ROW(char const*, kovdlx_Version, (), ())
