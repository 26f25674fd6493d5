/*
 * Implements requests as commands that one thread executes and waits for while bus callbacks on
 * the dispatcher thread finish them. A static registry lists living commands, so deliverReply can
 * check a pointer before using it. The first call of finishLocked stores the status and posts the
 * command's semaphore; later calls change nothing. A single-reply command ends on its reply, its
 * time-out or a failure, a multi-reply command on its timer or a failure. Destructors leave the
 * registry first, then destroy the events and wait for their completions. InitializeStatics makes
 * the registry's mutex and so belongs before the first command.
 */
#include "KovUtil/NvkQvSessionCommand.h"

#include "KovUtil/NvkBasicMutex.h"
#include "KovUtil/NvkBasicSemaphore.h"
#include "KovUtil/NvkQvListener.h"
#include "KovUtil/NvkQvMsgCallback.h"
#include "KovUtil/NvkQvRequestReplySession.h"

#include <cstdlib>
#include <cstring>

namespace {

const int kFirstRegistrySize = 20;

// The bus takes intervals in seconds; milliseconds keep their fraction.
double seconds(unsigned long ms) { return static_cast<double>(ms) / 1000.0; }

}  // namespace

// Guards commandList and commandListSize. A null entry in the list is a free slot, and the
// commands listed are not owned.
void* NvkQvSessionCommand::commandMutex = nullptr;
NvkQvSessionCommand** NvkQvSessionCommand::commandList = nullptr;
int NvkQvSessionCommand::commandListSize = 0;

// ---- Registry ---------------------------------------------------------------------

NvkQvSessionCommand::NvkQvSessionCommand() : m_semaphore(NvkBasicSemaphore::create(0)) {
  // Without the lock the command stays unregistered, and deliverReply will not hand it a reply.
  if (NvkBasicMutex::lock(commandMutex) == 0) return;
  if (commandList == nullptr) {
    commandList = static_cast<NvkQvSessionCommand**>(std::calloc(kFirstRegistrySize, sizeof(NvkQvSessionCommand*)));
    commandListSize = commandList != nullptr ? kFirstRegistrySize : 0;
  }
  int slot = -1;
  for (int i = 0; i < commandListSize && slot < 0; ++i) {
    if (commandList[i] == nullptr) slot = i;
  }
  // The table doubles when full: with 20 entries taken it grows to 40, this command gets slot 20,
  // and calloc leaves slots 21 to 39 null. If the allocation fails, the old table stays as it was
  // and this command is not entered.
  if (slot < 0 && commandList != nullptr) {
    NvkQvSessionCommand** grown =
        static_cast<NvkQvSessionCommand**>(std::calloc(2 * static_cast<size_t>(commandListSize), sizeof(NvkQvSessionCommand*)));
    if (grown != nullptr) {
      std::memcpy(grown, commandList, static_cast<size_t>(commandListSize) * sizeof(NvkQvSessionCommand*));
      std::free(commandList);
      commandList = grown;
      slot = commandListSize;
      commandListSize *= 2;
    }
  }
  if (slot >= 0) commandList[slot] = this;
  NvkBasicMutex::unlock(commandMutex);
}

NvkQvSessionCommand::~NvkQvSessionCommand() {
  unregister();
  NvkBasicSemaphore::destroy(m_semaphore);
}

// Clears the slot without moving the others, so a later constructor can reuse it. Derived
// destructors call this first and the base destructor calls it again; the second pass finds
// nothing.
void NvkQvSessionCommand::unregister() {
  if (NvkBasicMutex::lock(commandMutex) == 0) return;
  for (int i = 0; i < commandListSize; ++i) {
    if (commandList[i] == this) commandList[i] = nullptr;
  }
  NvkBasicMutex::unlock(commandMutex);
}

// Keeps an existing mutex but empties the list, so commands alive at that moment drop out of it.
// Neither this nor ReleaseStatics takes the lock, so no other thread may be using commands
// meanwhile.
void NvkQvSessionCommand::InitializeStatics() {
  if (commandMutex == nullptr) commandMutex = NvkBasicMutex::create();
  std::free(commandList);
  commandList = nullptr;
  commandListSize = 0;
}

void NvkQvSessionCommand::ReleaseStatics() {
  NvkBasicMutex::destroy(commandMutex);
  commandMutex = nullptr;
  std::free(commandList);
  commandList = nullptr;
  commandListSize = 0;
}

// Compares addresses without touching the command, so a pointer to an ended one may be passed. The
// answer can be outdated as soon as the lock is released, which is why deliverReply does its check
// and its delivery under one lock.
bool NvkQvSessionCommand::commandValid(NvkQvSessionCommand* command) {
  if (command == nullptr || NvkBasicMutex::lock(commandMutex) == 0) return false;
  bool found = false;
  for (int i = 0; i < commandListSize && !found; ++i) found = commandList[i] == command;
  NvkBasicMutex::unlock(commandMutex);
  return found;
}

bool NvkQvSessionCommand::deliverReply(NvkQvSessionCommand* command, kovqvMsg* reply) {
  if (command == nullptr || NvkBasicMutex::lock(commandMutex) == 0) return false;
  bool found = false;
  for (int i = 0; i < commandListSize && !found; ++i) found = commandList[i] == command;
  // Checked and handed over under the registry's lock: the command cannot leave the
  // registry, and so cannot end, in between.
  if (found) found = command->acceptsReply(reply);
  // A single-reply command takes its own mutex here, inside the registry's lock. Keep that order:
  // code that held a command's mutex and then asked for the registry's could deadlock with this.
  if (found) command->onMsgEvent(reply);
  NvkBasicMutex::unlock(commandMutex);
  return found;
}

// The base command has no work, so it only posts the semaphore and a following wait returns at
// once.
void NvkQvSessionCommand::execute() { wakeup(); }

void NvkQvSessionCommand::onMsgEvent(kovqvMsg*) {}

bool NvkQvSessionCommand::acceptsReply(const kovqvMsg*) const { return true; }

int NvkQvSessionCommand::wait() { return NvkBasicSemaphore::wait(m_semaphore); }

// The semaphore counts, so a post made before the other thread reaches wait is not lost.
int NvkQvSessionCommand::wakeup() { return NvkBasicSemaphore::post(m_semaphore); }

// ---- Single reply -------------------------------------------------------------------

NvkQvSessionRequestCommand::NvkQvSessionRequestCommand(const char* subject, kovqvMsg* message,
                                                       unsigned long timeoutMs, NvkQvListener* replyListener,
                                                       kovqvMsg** replySlot, NvkQvRequestReplySession* session,
                                                       int context, kovqv_status* status)
    : m_subject(subject),
      m_timeoutMs(timeoutMs),
      m_context(context),
      m_replyListener(replyListener),
      m_session(session),
      m_mutex(NvkBasicMutex::create()),
      m_message(message),
      m_timer(0),
      m_replySlot(replySlot),
      m_status(status),
      m_bFinished(false),
      m_bTimerPending(false),
      m_timerDone(NvkBasicSemaphore::create(0)) {}

NvkQvSessionRequestCommand::~NvkQvSessionRequestCommand() {
  // First out of the registry, so no reply is handed over from here on.
  unregister();
  lock();
  destroyTimerLocked();
  m_bFinished = true;
  m_status = nullptr;
  // True when the bus accepted the timer's destruction, whether here or earlier in onMsgEvent or
  // onTimerEvent. The wait comes after unlock because a running onTimerEvent needs the mutex to
  // finish.
  const bool waitForTimer = m_bTimerPending;
  unlock();
  // A time-out callback may still be running on the dispatcher thread.
  if (waitForTimer) NvkBasicSemaphore::wait(m_timerDone);
  NvkBasicSemaphore::destroy(m_timerDone);
  NvkBasicMutex::destroy(m_mutex);
}

int NvkQvSessionRequestCommand::lock() { return m_mutex != nullptr ? NvkBasicMutex::lock(m_mutex) : 0; }

int NvkQvSessionRequestCommand::unlock() { return m_mutex != nullptr ? NvkBasicMutex::unlock(m_mutex) : 0; }

// The caller holds m_mutex. A reply and a time-out can race: the first one sets the result and the
// other returns here. The status is written before wakeup, since the waiting thread reads it as
// soon as it wakes.
void NvkQvSessionRequestCommand::finishLocked(kovqv_status status) {
  if (m_bFinished) return;
  m_bFinished = true;
  if (m_status != nullptr) *m_status = status;
  wakeup();
}

void NvkQvSessionRequestCommand::finish(kovqv_status status) {
  lock();
  finishLocked(status);
  unlock();
}

// Clearing m_timer whatever the status means one timer is not destroyed twice. Only an accepted
// destroy leads to timerComplete, so only then does the destructor have something to wait for.
kovqv_status NvkQvSessionRequestCommand::destroyTimerLocked() {
  if (m_timer == 0) return KOVQV_OK;
  const kovqv_status status = kovqvEvent_DestroyEx(m_timer, timerComplete);
  m_timer = 0;
  m_bTimerPending = status == KOVQV_OK;
  return status;
}

void NvkQvSessionRequestCommand::timerComplete(kovqvEvent, void* closure) {
  NvkBasicSemaphore::post(static_cast<NvkQvSessionRequestCommand*>(closure)->m_timerDone);
}

void NvkQvSessionRequestCommand::execute() {
  const kovqvTransport transport = m_session != nullptr ? m_session->getTransport() : 0;
  const kovqvQueue queue = m_session != nullptr ? m_session->getQueue() : 0;
  // Failures in this method go through finish, which posts the semaphore; a bare return would
  // leave the caller blocked in wait.
  if (transport == 0 || queue == 0) return finish(KOVQV_INVALID_TRANSPORT);
  kovqvMsg_SetSendSubject(m_message, m_subject);

  const char* replySubject = nullptr;
  // Stands when there is no reply listener or it has no bus listener, so the request ends with 27
  // before anything is sent.
  kovqv_status status = KOVQV_NO_REPLY_SUBJECT;
  if (m_replyListener != nullptr && m_replyListener->getListener() != 0) {
    status = kovqvEvent_GetListenerSubject(m_replyListener->getListener(), &replySubject);
  }
  if (status != KOVQV_OK) return finish(status);
  status = replySubject != nullptr ? kovqvMsg_SetReplySubject(m_message, replySubject) : KOVQV_NO_REPLY_SUBJECT;
  if (status != KOVQV_OK) return finish(status);
  status = kovqvTransport_Send(transport, m_message);
  if (status != KOVQV_OK) return finish(status);
  // The message is out and no timer is armed, so from here only a reply ends the request.
  if (m_timeoutMs == 0) return;

  // The reply may already be on its way on the dispatcher thread. Creating the timer and storing
  // it under the lock means that even one that fires at once finds m_timer set when onTimerEvent
  // gets the mutex.
  if (lock() == 0) return;
  // A reply that came before this point has ended the request: no timer then.
  if (!m_bFinished && (m_replySlot == nullptr || *m_replySlot == nullptr)) {
    kovqvEvent timer = 0;
    status = kovqvEvent_CreateTimer(&timer, queue, NvkQvRequestReplySession::SingleReplyTimerCallback,
                                    seconds(m_timeoutMs), this);
    if (status == KOVQV_OK) {
      m_timer = timer;
    } else {
      // The message has been sent, but without its timer the wait would have no limit, so the
      // request ends with the timer's error.
      finishLocked(status);
    }
  }
  unlock();
}

bool NvkQvSessionRequestCommand::acceptsReply(const kovqvMsg* reply) const {
  // A command at the address of one that ended may be a newer request: only a reply
  // carrying its own context is its own.
  int32_t context = 0;
  // A reply without a readable context cannot be told apart and is accepted. Otherwise the numbers
  // must match: a command with context 7 refuses a reply carrying 6, and deliverReply returns
  // false.
  if (reply == nullptr || kovqvMsg_GetI32Ex(reply, "context", &context, 0) != KOVQV_OK) return true;
  return context == m_context;
}

void NvkQvSessionRequestCommand::onMsgEvent(kovqvMsg* reply) {
  lock();
  if (!m_bFinished) {
    const kovqv_status status = destroyTimerLocked();
    // Detaching takes the message over from the bus, so it outlives this callback. The slot is
    // filled before finishLocked wakes the thread that reads it.
    if (reply != nullptr && kovqvMsg_Detach(reply) == KOVQV_OK && m_replySlot != nullptr) *m_replySlot = reply;
    // Status 0 normally: the result of destroying the timer, or none was armed.
    finishLocked(status);
  }
  // Otherwise the request has ended: the reply stays the bus's, which destroys it.
  unlock();
}

// With a time-out of 1500 this runs after 1.5 seconds and ends the request with 16. If a reply got
// the mutex first, the request has finished and its status stays.
void NvkQvSessionRequestCommand::onTimerEvent() {
  lock();
  destroyTimerLocked();
  finishLocked(KOVQV_REQUEST_TIMEOUT);
  unlock();
}

// ---- Multiple replies -----------------------------------------------------------------

NvkQvSessionMultiReplyCommand::NvkQvSessionMultiReplyCommand(const char* subject, kovqvMsg* message,
                                                             NvkQvRequestReplySession* session,
                                                             NvkQvMsgCallback* callback, unsigned long timeoutMs,
                                                             kovqv_status* status)
    : m_subject(subject),
      m_timeoutMs(timeoutMs),
      m_callback(callback),
      m_session(session),
      m_mutex(NvkBasicMutex::create()),
      m_message(message),
      m_timer(0),
      m_inbox(0),
      m_status(status),
      m_bFinished(false),
      m_pendingCompletions(0),
      m_eventsDone(NvkBasicSemaphore::create(0)) {}

NvkQvSessionMultiReplyCommand::~NvkQvSessionMultiReplyCommand() {
  unregister();
  NvkBasicMutex::lock(m_mutex);
  destroyEventLocked(m_timer);
  destroyEventLocked(m_inbox);
  m_bFinished = true;
  m_status = nullptr;
  // Each accepted destroy, here or in onTimerEvent, adds one and later brings one post. After a
  // normal time-out the count is 2, for timer and inbox; after a failed send it is 1, as only the
  // inbox existed. The waiting is done without the mutex, which a running onTimerEvent still
  // needs.
  const int pending = m_pendingCompletions;
  NvkBasicMutex::unlock(m_mutex);
  // Callbacks of the timer or of the inbox may still be running.
  for (int i = 0; i < pending; ++i) NvkBasicSemaphore::wait(m_eventsDone);
  NvkBasicSemaphore::destroy(m_eventsDone);
  NvkBasicMutex::destroy(m_mutex);
}

void NvkQvSessionMultiReplyCommand::finishLocked(kovqv_status status) {
  if (m_bFinished) return;
  m_bFinished = true;
  if (m_status != nullptr) *m_status = status;
  wakeup();
}

// Takes the member by reference so that it is zeroed for later calls: the destructor then skips
// events that onTimerEvent has already destroyed. The caller holds m_mutex.
kovqv_status NvkQvSessionMultiReplyCommand::destroyEventLocked(kovqvEvent& event) {
  if (event == 0) return KOVQV_OK;
  const kovqv_status status = kovqvEvent_DestroyEx(event, eventComplete);
  event = 0;
  if (status == KOVQV_OK) ++m_pendingCompletions;
  return status;
}

void NvkQvSessionMultiReplyCommand::eventComplete(kovqvEvent, void* closure) {
  NvkBasicSemaphore::post(static_cast<NvkQvSessionMultiReplyCommand*>(closure)->m_eventsDone);
}

void NvkQvSessionMultiReplyCommand::execute() {
  const kovqvTransport transport = m_session != nullptr ? m_session->getTransport() : 0;
  const kovqvQueue queue = m_session != nullptr ? m_session->getQueue() : 0;
  // Held to the end, so onTimerEvent cannot run before m_inbox and m_timer are stored. onReply
  // takes no lock, so replies can be passed on meanwhile.
  NvkBasicMutex::lock(m_mutex);
  if (transport == 0 || queue == 0) {
    finishLocked(KOVQV_INVALID_TRANSPORT);
    NvkBasicMutex::unlock(m_mutex);
    return;
  }
  char inbox[64];
  // Each step runs only if the one before succeeded, so the first failure is what status holds at
  // the end. The inbox listener is made before the send, or an early reply would find nobody
  // listening.
  kovqv_status status = kovqvTransport_CreateInbox(transport, inbox, sizeof inbox);
  if (status == KOVQV_OK) status = kovqvMsg_SetSendSubject(m_message, m_subject);
  if (status == KOVQV_OK) status = kovqvMsg_SetReplySubject(m_message, inbox);
  if (status == KOVQV_OK) {
    // The command is the closure, so that the command can wait for the listener's
    // completion before it goes away.
    kovqvEvent listener = 0;
    status = kovqvEvent_CreateListener(&listener, queue, NvkQvRequestReplySession::MultiReplyCallback, transport,
                                       inbox, this);
    if (status == KOVQV_OK) m_inbox = listener;
  }
  if (status == KOVQV_OK) status = kovqvTransport_Send(transport, m_message);
  if (status == KOVQV_OK && m_timeoutMs != 0) {
    kovqvEvent timer = 0;
    status = kovqvEvent_CreateTimer(&timer, queue, NvkQvRequestReplySession::MultiReplyTimerCallback,
                                    seconds(m_timeoutMs), this);
    if (status == KOVQV_OK) m_timer = timer;
  }
  // An inbox listener that was already made is left in m_inbox for the destructor to destroy.
  if (status != KOVQV_OK) finishLocked(status);
  NvkBasicMutex::unlock(m_mutex);
}

// Passes the message on without detaching it, and does not end the request: more replies may
// follow until the timer fires.
void NvkQvSessionMultiReplyCommand::onReply(kovqvEvent event, kovqvMsg* message) {
  if (m_callback != nullptr) m_callback->onMsg(event, message);
}

void NvkQvSessionMultiReplyCommand::onTimerEvent() {
  NvkBasicMutex::lock(m_mutex);
  // The time-out is the normal end here, so the result is that of destroying the two events,
  // usually KOVQV_OK and not KOVQV_REQUEST_TIMEOUT. Both are destroyed even if the first call
  // fails, and the first error is kept.
  kovqv_status status = destroyEventLocked(m_timer);
  const kovqv_status inboxStatus = destroyEventLocked(m_inbox);
  if (status == KOVQV_OK) status = inboxStatus;
  finishLocked(status);
  NvkBasicMutex::unlock(m_mutex);
}
