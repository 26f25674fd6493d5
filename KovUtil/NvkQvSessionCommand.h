// The request commands of the bus request-reply helper.
//
// A requesting thread builds a command (usually on its own stack), runs execute()
// and blocks in wait() until a reply, the time-out or a failure wakes it; the bus
// delivers replies and time-outs on the session's dispatcher thread.
//
// Every command is in a process-wide registry from construction until its
// destruction begins. A reply reaches a command only through deliverReply, which
// checks the registry and hands the reply over under the registry's lock, so a reply
// that comes after its request ended never touches a dead command; the bus then
// destroys that reply. Timers are destroyed with a completion that the command waits
// for before it goes away, so a time-out callback already running cannot outlive it.
//
// Lock order: commandMutex, then a command's own mutex. Bus calls that wait for
// callbacks are never made under either.
#ifndef KOVUTIL_NVKQVSESSIONCOMMAND_H
#define KOVUTIL_NVKQVSESSIONCOMMAND_H

#include "kovqv.h"

class NvkQvListener;
class NvkQvMsgCallback;
class NvkQvRequestReplySession;

class NvkQvSessionCommand {
 public:
  NvkQvSessionCommand();
  virtual ~NvkQvSessionCommand();

  // The base form only wakes the waiter.
  virtual void execute();
  // A reply for this command; the base form takes nothing.
  virtual void onMsgEvent(kovqvMsg* reply);

  int wait();    // 1 once woken, 0 on failure
  int wakeup();  // 1, or 0 on failure

  // Set up and tear down the registry; without it no command is valid and no reply
  // is delivered. Not to be called while commands are alive.
  static void InitializeStatics();
  static void ReleaseStatics();
  // True while the command is registered, that is, alive.
  static bool commandValid(NvkQvSessionCommand* command);
  // Hands reply to command when it is alive and the reply is its own; false (and
  // the reply stays the bus's) otherwise. For callbacks of reply listeners.
  static bool deliverReply(NvkQvSessionCommand* command, kovqvMsg* reply);

 protected:
  // Leaves the registry; the first thing every destructor does. Idempotent.
  void unregister();
  // Whether a reply delivered through a listener belongs to this command.
  virtual bool acceptsReply(const kovqvMsg* reply) const;

  // Guards commandList and commandListSize; an NvkBasicMutex handle.
  static void* commandMutex;
  static NvkQvSessionCommand** commandList;  // null slots are free
  static int commandListSize;

 private:
  NvkQvSessionCommand(const NvkQvSessionCommand&) = delete;
  NvkQvSessionCommand& operator=(const NvkQvSessionCommand&) = delete;

  void* m_semaphore;  // the waiter's wake-up
};

// One request, one reply, correlated by the "context" field.
class NvkQvSessionRequestCommand : public NvkQvSessionCommand {
 public:
  // subject is not copied. replySlot receives the detached reply; status receives the
  // final status. A time-out of 0 waits for the reply without limit.
  NvkQvSessionRequestCommand(const char* subject, kovqvMsg* message, unsigned long timeoutMs,
                             NvkQvListener* replyListener, kovqvMsg** replySlot,
                             NvkQvRequestReplySession* session, int context, kovqv_status* status);
  ~NvkQvSessionRequestCommand() override;

  int lock();    // the command's mutex; 0 when it has none
  int unlock();

  void execute() override;
  void onMsgEvent(kovqvMsg* reply) override;
  void onTimerEvent();

 protected:
  bool acceptsReply(const kovqvMsg* reply) const override;

 private:
  // Under the command's mutex: the first end of the request sets the status and
  // wakes the waiter; later ones change nothing.
  void finishLocked(kovqv_status status);
  void finish(kovqv_status status);
  kovqv_status destroyTimerLocked();
  static void timerComplete(kovqvEvent event, void* closure);

  const char* m_subject;
  unsigned long m_timeoutMs;
  int m_context;
  NvkQvListener* m_replyListener;
  NvkQvRequestReplySession* m_session;
  void* m_mutex;  // guards everything below
  kovqvMsg* m_message;
  kovqvEvent m_timer;  // 0 when none
  kovqvMsg** m_replySlot;
  kovqv_status* m_status;
  bool m_bFinished;
  bool m_bTimerPending;  // a destroyed timer's completion is still to come
  void* m_timerDone;     // posted by that completion
};

// One request, every reply within the time-out handed to a callback.
class NvkQvSessionMultiReplyCommand : public NvkQvSessionCommand {
 public:
  // A time-out of 0 arms no timer: replies keep coming and the waiter is never woken.
  NvkQvSessionMultiReplyCommand(const char* subject, kovqvMsg* message, NvkQvRequestReplySession* session,
                                NvkQvMsgCallback* callback, unsigned long timeoutMs, kovqv_status* status);
  ~NvkQvSessionMultiReplyCommand() override;

  void execute() override;
  void onTimerEvent();

  // A reply on the inbox, for the callback.
  void onReply(kovqvEvent event, kovqvMsg* message);

 private:
  void finishLocked(kovqv_status status);
  kovqv_status destroyEventLocked(kovqvEvent& event);
  static void eventComplete(kovqvEvent event, void* closure);

  const char* m_subject;
  unsigned long m_timeoutMs;
  NvkQvMsgCallback* m_callback;
  NvkQvRequestReplySession* m_session;
  void* m_mutex;  // guards everything below
  kovqvMsg* m_message;
  kovqvEvent m_timer;
  kovqvEvent m_inbox;
  kovqv_status* m_status;
  bool m_bFinished;
  int m_pendingCompletions;  // destroyed events whose completion is still to come
  void* m_eventsDone;        // posted once per completion
};

#endif
