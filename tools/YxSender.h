// yxsend: publishes one message carrying a text on one subject and exits. Its thin
// application sends from the initialisation hook, so start returns once the message is
// sent; the bus session's transport is then closed, which flushes the message out of
// the process, and a flush that failed is the run's failure.
#ifndef TOOLS_YXSENDER_H
#define TOOLS_YXSENDER_H

#include "KovUtil/MBasicString.h"
#include "app/MApp.h"
#include "jms/MJmsConnectionSpec.h"
#include "message/MMessageFormat.h"

#include <iostream>

class MAppProperties;
class MPublisher;
class MSession;

namespace yxsend {

// The wire format of the bus message; "-qvxml" makes it 4. Set by each run.
extern MMessageFormat g_messageFormat;

class YX_Adapter : public MApp {
 public:
  YX_Adapter(const MAppProperties* properties, const MBasicString& subject, const MBasicString& sessionName,
             const MBasicString& service, const MBasicString& network, const MBasicString& daemon,
             unsigned char certified, MBasicString data, const MJmsConnectionSpec& jmsConnection, unsigned char jms,
             unsigned char validate, std::ostream& out = std::cout);
  ~YX_Adapter() override {}

  // Makes the session and the publisher, builds the tree and sends it once.
  void onInitialization() override;
  // The session and the publisher stay the application's registry's.
  void onTermination() override {}

  // On the bus, closes the session's transport, which flushes what was sent, and
  // raises the library's exception when that flush failed. Over JMS, nothing to do.
  void closeBusTransport();

 private:
  MPublisher* m_pPublisher;
  MSession* m_pSession;
  MBasicString m_subject;
  MBasicString m_sessionName;
  MBasicString m_service;
  MBasicString m_network;
  MBasicString m_daemon;
  unsigned char m_bCertified;
  MBasicString m_data;
  MJmsConnectionSpec m_jmsConnection;
  unsigned char m_bJms;
  unsigned char m_bValidate;
  std::ostream& m_out;
};

void usage(std::ostream& err);

// The program: parses the command line, prints the banner, sends and returns the exit
// status (0 sent, -1 usage, 1 a library exception).
int run(int argc, char** argv, std::ostream& out = std::cout, std::ostream& err = std::cerr);

}  // namespace yxsend

#endif
