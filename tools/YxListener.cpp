/*
 * Prints what arrives on one subject until the process ends. run reads the options, prints the
 * banner and, inside runGuarded, builds the adapter and calls start. The initialisation hook makes
 * the session, the subscriber and the handler and joins them; serveOnce then drives the session on
 * the calling thread. Events reach DataEventHandler::onEvent, which stores subject, format and
 * text in members that the print methods read, so those must be set before printing.
 */
#include "tools/YxListener.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MAppProperties.h"
#include "app/MDataEvent.h"
#include "app/MExceptionEvent.h"
#include "jms/MJmsSession.h"
#include "message/MTree.h"
#include "tools/ToolCommandLine.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvSession.h"
#include "transport/MSubscriber.h"

#include <cstdlib>
#include <memory>
#include <new>

namespace yxlisten {

namespace {

// Only these four numbers have a name here; a further format prints as "unknown" until it gets a
// case.
const char* wireFormatName(short format) {
  switch (format) {
    case 1:
      return "QvMsg";
    case 2:
      return "YxQvMsg";
    case 3:
      return "JmsXmlMsg";
    case 4:
      return "YxQvXmlMsg";
    default:
      return "unknown";
  }
}

const unsigned int kMaxIndentUnits = 12;

}  // namespace

// ---- DataEventHandler --------------------------------------------------------------

DataEventHandler::DataEventHandler(unsigned char prettyPrint, std::ostream& out)
    : m_messageFormat(0), m_bPrettyPrint(prettyPrint), m_out(out) {}

// The two casts are tried independently, and an event of neither kind is reported instead of being
// dropped silently.
void DataEventHandler::onEvent(const MEvent& event) {
  const MDataEvent* data = MDataEvent::downCast(&event);
  const MExceptionEvent* exception = MExceptionEvent::downCast(&event);
  if (data != nullptr) handleMDataEvent(*data);
  if (exception != nullptr) handleMExceptionEvent(*exception);
  if (data == nullptr && exception == nullptr) m_out << "Unknown event?" << std::endl;
}

void DataEventHandler::handleMDataEvent(const MDataEvent& event) {
  m_subject = event.getDestinationName();
  const MNode* node = event.getData();
  m_messageText = node != nullptr ? node->toString() : MBasicString();
  const MTree* tree = MTree::downCast(node);
  // The format is read from a tree only, so for another kind of node the header is left out and
  // the text is printed alone. m_messageFormat then keeps the value of an earlier message, which
  // printMessageData does not read.
  if (tree != nullptr) {
    m_messageFormat = static_cast<short>(tree->getMessageFormat());
    printHeaderInfo();
  }
  printMessageData();
}

void DataEventHandler::handleMExceptionEvent(const MExceptionEvent& event) {
  const MTree* tree = event.getData();
  m_messageText = tree != nullptr ? tree->toString() : MBasicString();
  // Stands in for a real subject so that printHeaderInfo can serve both kinds of event; without a
  // tree there is no format to show, and the else branch writes the subject line by itself.
  m_subject = "Exception Event!";
  if (tree != nullptr) {
    m_messageFormat = static_cast<short>(tree->getMessageFormat());
    printHeaderInfo();
  } else {
    m_out << "Subject = \"Exception Event!\"" << std::endl;
  }
  const MException* exception = event.getException();
  m_out << "Exception Description is: " << (exception != nullptr ? exception->getDescription(0).c_str() : "")
        << std::endl;
  printMessageData();
}

void DataEventHandler::printHeaderInfo() {
  m_out << "Subject = \"" << m_subject.c_str() << "\"" << std::endl;
  m_out << "wireformat = \"" << wireFormatName(m_messageFormat) << "\"" << std::endl;
}

void DataEventHandler::printMessageData() {
  if (m_bPrettyPrint != 0) {
    // No line end here: the pretty printer starts a new line at each "{", and text before the
    // first brace stays on this line.
    m_out << "data = " << std::flush;
    print_MTree_String(m_messageText);
  } else {
    m_out << " data = " << m_messageText.c_str() << std::endl;
  }
  m_out << std::endl;
}

void DataEventHandler::printIndentation(unsigned int count, const char* unit) {
  const unsigned int units = count < kMaxIndentUnits ? count : kMaxIndentUnits;
  for (unsigned int i = 0; i < units; ++i) m_out << unit;
  m_out << std::flush;
}

// Breaks the line before each "{" and once at the end. "{a{b}c}" gives a line with two blanks and
// "{a", then one with four blanks and "{b}c}". Braces within field values count too, as the scan
// pays no regard to quotes.
void DataEventHandler::print_MTree_String(const MBasicString& text) {
  int depth = 0;
  const char* characters = text.c_str();
  const size_t length = text.length();
  for (size_t i = 0; i < length; ++i) {
    const char c = characters[i];
    if (c == '{') {
      ++depth;
      // Each line goes out whole, as a reader of a pipe waits for it.
      m_out << std::endl;
      printIndentation(static_cast<unsigned int>(depth), "  ");
      m_out << '{' << std::flush;
    } else if (c == '}') {
      m_out << '}' << std::flush;
      // Lowered without a stop at zero: after "}}" the depth is -2, the next "{" makes it -1, and
      // the cast turns that into a huge count, which printIndentation cuts to 12 units, here 24
      // blanks.
      --depth;
    } else {
      m_out << c;
    }
  }
  m_out << std::endl;
}

// ---- YX_Adapter ----------------------------------------------------------------------

YX_Adapter::YX_Adapter(const MAppProperties* properties, const MBasicString& subject, const MBasicString& sessionName,
                       const MBasicString& service, const MBasicString& network, const MBasicString& daemon,
                       unsigned char validate, unsigned char certified, const MJmsConnectionSpec& jmsConnection,
                       unsigned char jms, unsigned char prettyPrint, MMessageFormat messageFormat, std::ostream& out)
    : MApp(properties),
      m_pSubscriber(nullptr),
      m_pEventHandler(nullptr),
      m_pSession(nullptr),
      m_subject(subject),
      m_sessionName(sessionName),
      m_service(service),
      m_network(network),
      m_daemon(daemon),
      m_bValidate(validate),
      m_bCertified(certified),
      m_bPrettyPrint(prettyPrint),
      m_jmsConnection(jmsConnection),
      m_bJms(jms),
      m_messageFormat(messageFormat),
      m_out(out) {}

// The hook called here resolves to this class's own version. If it has run before, the pointers
// are null and the deletes do nothing.
YX_Adapter::~YX_Adapter() {
  // A subscriber still registered would notify the handler while the registry goes.
  onTermination();
}

void YX_Adapter::onInitialization() {
  if (m_bJms != 0) {
    // A JMS subscriber always works on format 3 trees.
    MJmsEndpointSpec spec;
    m_pSession = yxtool::openJmsEndpoint(this, m_sessionName, m_jmsConnection, m_subject, spec, m_out);
    m_pSubscriber = new (std::nothrow) MSubscriber(getComponentRegistry(), "jmssub", spec, 1, 1);
  } else {
    MQvEndpointSpec spec;
    // A certified listener also asks its senders for what they still hold from before.
    m_pSession = yxtool::openBusEndpoint(this, m_sessionName, m_service, m_network, m_daemon, m_subject,
                                         m_messageFormat, m_bCertified, 1, spec, m_out);
    m_pSubscriber = new (std::nothrow) MSubscriber(getComponentRegistry(), "sub", spec, 1, 1);
  }
  if (m_pSubscriber == nullptr) yxtool::exitOnAllocationFailure(m_out, __LINE__);
  m_pSubscriber->validateMessage(m_bValidate);
  m_pEventHandler = new (std::nothrow) DataEventHandler(m_bPrettyPrint, m_out);
  if (m_pEventHandler == nullptr) yxtool::exitOnAllocationFailure(m_out, __LINE__);
  // Joined last, so that validation is set and the handler is complete before an event can reach
  // it.
  m_pSubscriber->addListener(m_pEventHandler);
}

// The pointers are cleared so that a second call deletes nothing twice and serveOnce sees that
// there is no session.
void YX_Adapter::onTermination() {
  delete m_pSubscriber;
  m_pSubscriber = nullptr;
  delete m_pEventHandler;
  m_pEventHandler = nullptr;
  delete m_pSession;
  m_pSession = nullptr;
}

void YX_Adapter::start(unsigned char runLoop) {
  MApp::start(runLoop);
  // The loop has no exit of its own: it ends with the process or with an exception out of
  // serveOnce, and runGuarded turns an MException into status 1.
  for (;;) serveOnce();
}

void YX_Adapter::stop() { MApp::stop(); }

void YX_Adapter::serveOnce() {
  if (m_pSession != nullptr) m_pSession->nextEvent(100);
}

// ---- The program ---------------------------------------------------------------------

namespace {

const char* const kUsage[] = {
    "usage: yxlisten <subject> -service <service> -network <network> -daemon <daemon>  -novalidate -noprettyprint",
    "e.g.,",
    "\tyxlisten \">\" -service 7500 -daemon tcp:7500 -cm mycmsession -novalidate",
    "\tyxlisten \">\"",
    "",
    "usage: yxlisten <subject> \n[\n \t\t[-service <service> -network <network> -daemon <daemon> -cm <sessionname> ]"
    "\n \t\t| [ [ -queue | -topic ]\n \t\t    [-serverUrl <JMS serverUrl> -connUsername <JMS connection user name>"
    "\n \t\t\t -connPassword < JMS connection Password ]]\n \t\t-novalidate -noprettyprint]",
    "e.g.,",
    "\tyxlisten \">\" -service 7500 -daemon tcp:7500 -cm mycmsession -novalidate",
    "\tyxlisten \">\"",
    "\tyxsend \"MY.SUBJECT\" -topic -serverUrl tcp://localhost:7222",
    "\tyxsend \"MY.SUBJECT\" -topic",
    "\tyxsend \"MY.SUBJECT\" -queue",
    "",
    nullptr};

}  // namespace

void usage(std::ostream& err) { yxtool::writeLines(err, kUsage); }

int run(int argc, char** argv, std::ostream& out, std::ostream& err) {
  MAppProperties properties;
  yxtool::ToolOptions options;
  if (!yxtool::readCommandLine(properties, "yxlisten", argc, argv, 2, options, kUsage, err)) return -1;

  yxtool::printBannerHead(out, "YXLISTEN");
  out << "   Validation = " << yxtool::onOff(options.validate) << std::endl;
  out << yxtool::kBannerRule << std::endl;
  yxtool::printSubjectLines(out, "Listening for", options);
  out << "   Pretty Print = " << yxtool::onOff(options.prettyPrint) << std::endl;
  out << yxtool::kBannerEdge << std::endl;
  out << std::endl;

  // Building the adapter inside the guarded body lets a library exception from its constructor
  // become a status too. The captures by reference hold because runGuarded calls the body before
  // it returns, while properties and options still exist.
  return yxtool::runGuarded(out, [&]() {
    YX_Adapter* adapter = new (std::nothrow)
        YX_Adapter(&properties, options.subject, options.sessionName(), options.service, options.network,
                   options.daemon, options.validate, options.certified, options.jmsConnection, options.jms,
                   options.prettyPrint, options.messageFormat, out);
    if (adapter == nullptr) {
      out << "Failed to allocate memory for yxlisten adapter! exiting..." << std::endl;
      std::exit(-1);
    }
    // Deletes the adapter when an exception leaves start. For an MException the destructor, and
    // with it onTermination, has finished before runGuarded writes its message.
    std::unique_ptr<YX_Adapter> owner(adapter);
    owner->start(0);
    return 0;
  });
}

}  // namespace yxlisten
