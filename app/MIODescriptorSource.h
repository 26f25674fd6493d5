// A named event source that watches one file descriptor of the adapter (a socket, a
// pipe) for one readiness condition through a bus I/O event on the bus library's
// default queue or on a named bus session's queue. From construction to destruction,
// every report reaches the listeners as the source's one MIOEvent, carrying the
// descriptor, on the thread that dispatches the queue.
#ifndef APP_MIODESCRIPTORSOURCE_H
#define APP_MIODESCRIPTORSOURCE_H

#include "app/MEvent.h"
#include "app/MEventDrain.h"
#include "app/MEventSource.h"
#include "kovqvEvents.h"

// The readiness conditions, the bus library's codes.
enum MIOEventType { M_IO_READ = KOVQV_IO_READ, M_IO_WRITE = KOVQV_IO_WRITE, M_IO_EXCEPTION = KOVQV_IO_EXCEPTION };

class MIODescriptorSource : public MEventSource {
 public:
  static const char* const s_pcClassName;  // "MIODescriptorSource"

  // Watches at once; M_ERR_QV when the bus refuses the watch.
  MIODescriptorSource(MApp* app, const MBasicString& name, int descriptor, MIOEventType kind);
  // On the queue of the bus session registered under sessionName;
  // M_ERR_USAGE_NOT_A_SESSION when there is none.
  MIODescriptorSource(MApp* app, const MBasicString& name, const MBasicString& sessionName, int descriptor,
                      MIOEventType kind);
  // Stops watching (a failure to is ignored) and deletes the event.
  ~MIODescriptorSource() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MEventSource::instanceOf(name); }
  MBasicString getSessionName() const override { return m_sessionName; }
  int getDescriptor() const { return m_iDescriptor; }
  void createIOListener();
  // One report: the listeners in order, with the descriptor in the event.
  void processIOEvent();

  static MIODescriptorSource* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<MIODescriptorSource*>(component)
                                                                        : nullptr;
  }
  static const MIODescriptorSource* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName)
               ? static_cast<const MIODescriptorSource*>(component)
               : nullptr;
  }

 private:
  static void busEventEnded(unsigned int event, void* closure);

  int m_iDescriptor;
  MIOEventType m_kind;
  unsigned int m_busEvent;  // 0 until created
  MIOEvent* m_pIOEvent;     // owned
  unsigned int m_queue;
  MBasicString m_sessionName;
  MEventDrain m_drain;
};

// The bus callback of every descriptor source; the closure is the source.
void MKovqvIODescriptorCallback(kovqvEvent event, kovqvMsg* message, void* closure);

#endif
