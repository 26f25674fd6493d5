// yxlisten: subscribes to one subject and prints every message that arrives until the
// process is killed. Its application is a thin one; the initialisation hook makes the
// session, the subscriber and the printing listener, and start then serves the session
// for ever on the calling thread.
//
// Everything is written to the streams the caller hands in (the program hands in the
// standard ones); each line is flushed as it ends, so a pipe or a file sees it at once.
#ifndef TOOLS_YXLISTENER_H
#define TOOLS_YXLISTENER_H

#include "KovUtil/MBasicString.h"
#include "app/MApp.h"
#include "app/MEvent.h"
#include "jms/MJmsConnectionSpec.h"
#include "message/MMessageFormat.h"

#include <iostream>

class MAppProperties;
class MExceptionEvent;
class MDataEvent;
class MSession;
class MSubscriber;

namespace yxlisten {

// Prints data and exception events: a header with the subject and the wire format, then
// the data, pretty-printed one nesting level of braces per line or on one line.
class DataEventHandler : public MEventListener {
 public:
  explicit DataEventHandler(unsigned char prettyPrint, std::ostream& out = std::cout);
  ~DataEventHandler() override {}
  void onEvent(const MEvent& event) override;

  void handleMDataEvent(const MDataEvent& event);
  void handleMExceptionEvent(const MExceptionEvent& event);
  void printHeaderInfo();
  void printMessageData();
  // The unit min(count, 12) times; a depth gone negative reads as a large count.
  void printIndentation(unsigned int count, const char* unit);
  void print_MTree_String(const MBasicString& text);

 private:
  MBasicString m_messageText;
  MBasicString m_subject;
  short m_messageFormat;
  unsigned char m_bPrettyPrint;
  std::ostream& m_out;
};

class YX_Adapter : public MApp {
 public:
  YX_Adapter(const MAppProperties* properties, const MBasicString& subject, const MBasicString& sessionName,
             const MBasicString& service, const MBasicString& network, const MBasicString& daemon,
             unsigned char validate, unsigned char certified, const MJmsConnectionSpec& jmsConnection,
             unsigned char jms, unsigned char prettyPrint, MMessageFormat messageFormat,
             std::ostream& out = std::cout);
  ~YX_Adapter() override;

  void onInitialization() override;
  // Deletes the subscriber, the event handler and the session, in that order.
  void onTermination() override;
  // Starts the application and serves the session for ever: it does not return.
  void start(unsigned char runLoop) override;
  void stop() override;

  // The application's start alone, and one round of serving (100 ms at most), for a
  // caller that serves the session itself.
  void startApplication(unsigned char runLoop) { MApp::start(runLoop); }
  void serveOnce();

 private:
  MSubscriber* m_pSubscriber;
  DataEventHandler* m_pEventHandler;
  MSession* m_pSession;
  MBasicString m_subject;
  MBasicString m_sessionName;
  MBasicString m_service;
  MBasicString m_network;
  MBasicString m_daemon;
  unsigned char m_bValidate;
  unsigned char m_bCertified;
  unsigned char m_bPrettyPrint;
  MJmsConnectionSpec m_jmsConnection;
  unsigned char m_bJms;
  MMessageFormat m_messageFormat;
  std::ostream& m_out;
};

// Writes the usage text.
void usage(std::ostream& err);

// The program: parses the command line, prints the banner, builds the adapter and
// serves; returns only with a status (-1 usage, 1 a library exception).
int run(int argc, char** argv, std::ostream& out = std::cout, std::ostream& err = std::cerr);

}  // namespace yxlisten

#endif
