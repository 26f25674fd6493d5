#include "tools/YxSender.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MAppProperties.h"
#include "jms/MJmsSession.h"
#include "message/MTree.h"
#include "tools/ToolCommandLine.h"
#include "transport/MPublisher.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvSession.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

namespace yxsend {

MMessageFormat g_messageFormat = M_YXQV_MESSAGE_FORMAT;

YX_Adapter::YX_Adapter(const MAppProperties* properties, const MBasicString& subject, const MBasicString& sessionName,
                       const MBasicString& service, const MBasicString& network, const MBasicString& daemon,
                       unsigned char certified, MBasicString data, const MJmsConnectionSpec& jmsConnection,
                       unsigned char jms, unsigned char validate, std::ostream& out)
    : MApp(properties),
      m_pPublisher(nullptr),
      m_pSession(nullptr),
      m_subject(subject),
      m_sessionName(sessionName),
      m_service(service),
      m_network(network),
      m_daemon(daemon),
      m_bCertified(certified),
      m_data(std::move(data)),
      m_jmsConnection(jmsConnection),
      m_bJms(jms),
      m_bValidate(validate),
      m_out(out) {}

void YX_Adapter::onInitialization() {
  // Over JMS the message is a format 3 tree, whatever format the bus would use.
  const MMessageFormat format = m_bJms != 0 ? M_XMLJMS_MESSAGE_FORMAT : g_messageFormat;
  if (m_bJms != 0) {
    MJmsEndpointSpec spec;
    m_pSession = yxtool::openJmsEndpoint(this, m_sessionName, m_jmsConnection, m_subject, spec, m_out);
    m_pPublisher = new (std::nothrow) MPublisher(getComponentRegistry(), "jmspub", spec);
  } else {
    MQvEndpointSpec spec;
    m_pSession = yxtool::openBusEndpoint(this, m_sessionName, m_service, m_network, m_daemon, m_subject,
                                         g_messageFormat, m_bCertified, 0, spec, m_out);
    m_pPublisher = new (std::nothrow) MPublisher(getComponentRegistry(), "pub", spec);
  }
  if (m_pPublisher == nullptr) std::exit(-1);

  MTree tree(format);
  if (format == M_XMLQV_MESSAGE_FORMAT || format == M_XMLJMS_MESSAGE_FORMAT) {
    // The text goes in as it is: markup in it stays markup.
    const MBasicString body = MBasicString("<data>") + m_data + "</data>";
    tree.setTextBody(body.c_str(), 0);
  } else {
    tree.append("data", m_data);
  }
  m_pPublisher->validateMessage(m_bValidate);
  m_pPublisher->send(tree);
}

void YX_Adapter::closeBusTransport() {
  MQvSession* session = m_bJms != 0 ? nullptr : MQvSession::downCast(m_pSession);
  if (session != nullptr) session->closeTransport();
}

namespace {

const char* const kUsage[] = {
    "usage: yxsend <subject> <data> \n[\n \t\t[-service <service> -network <network> -daemon <daemon>]"
    "\n \t\t| [ [ -queue | -topic ]\n \t\t    [-serverUrl <JMS serverUrl> -connUsername <JMS connection user name>"
    "\n \t\t\t -connPassword < JMS connection Password ]]\n \t\t-novalidate]",
    "e.g.,",
    "\tyxsend \"MY.SUBJECT\" \"some message\" -service 7500 -daemon tcp:7500 -novalidate",
    "\tyxsend \"MY.SUBJECT\" \"some message\" -topic -serverUrl tcp://localhost:7222",
    "\tyxsend \"MY.SUBJECT\" \"some message\" -topic",
    "\tyxsend \"MY.SUBJECT\" \"some message\" -queue",
    "\tyxsend \"MY.SUBJECT\" \"some message\"",
    "",
    nullptr};

}  // namespace

void usage(std::ostream& err) { yxtool::writeLines(err, kUsage); }

int run(int argc, char** argv, std::ostream& out, std::ostream& err) {
  MAppProperties properties;
  yxtool::ToolOptions options;
  // The walk starts after the data text, which is taken as it is.
  if (!yxtool::readCommandLine(properties, "yxsend", argc, argv, 3, options, kUsage, err)) return -1;
  const MBasicString data = argc > 2 ? MBasicString(argv[2]) : MBasicString();
  g_messageFormat = options.messageFormat;

  yxtool::printBannerHead(out, "YXSEND");
  yxtool::printSubjectLines(out, "Sending", options);
  out << yxtool::kBannerEdge << std::endl;
  out << std::endl;

  return yxtool::runGuarded(out, [&]() {
    YX_Adapter* adapter = new (std::nothrow)
        YX_Adapter(&properties, options.subject, options.sessionName(), options.service, options.network,
                   options.daemon, options.certified, data, options.jmsConnection, options.jms, options.validate, out);
    if (adapter == nullptr) {
      out << "Failed to allocate memory for yxsend adapter! exiting..." << std::endl;
      std::exit(-1);
    }
    std::unique_ptr<YX_Adapter> owner(adapter);
    owner->start(1);
    // Stopped before it goes, the application is no longer counted as started, so
    // deleting it closes the bus library.
    owner->stop();
    // The message leaves the process with the transport's final flush. Left to the
    // session's destructor, a failed flush would only be written to standard error and
    // the run would end as if the message had been sent.
    owner->closeBusTransport();
    return 0;
  });
}

}  // namespace yxsend
