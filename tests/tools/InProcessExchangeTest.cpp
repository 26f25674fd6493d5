// yxsend's run and yxlisten's adapter in one process over the in-process bus: the
// listener's adapter is started and its session served here until the sender's message
// is printed, and the printed text is compared whole.
#include "ToolArgs.h"
#include "KovUtil/zephrin_version.h"
#include "app/MAppProperties.h"
#include "tools/ToolCommandLine.h"
#include "tools/YxListener.h"
#include "tools/YxSender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace {

using tooltest::Args;
using tooltest::words;

// The listener's adapter as its program builds it from the line, started but served
// by the test.
class InProcessListener {
 public:
  // The line starts with the subject, because argv[1] is taken as such and the option walk begins
  // at index 2. In "tools.in -daemon inproc -qvxml" the walk therefore sees "-daemon" first. A
  // subject or value with a blank in it cannot be given, since the line is split at blanks.
  explicit InProcessListener(const std::string& line) : m_args(words("yxlisten " + line)) {
    yxtool::fillProperties(m_properties, "yxlisten", m_args.argc(), m_args.argv());
    yxtool::ToolOptions options;
    options.subject = m_args.argv()[1];
    yxtool::readOptions(m_args.argc(), m_args.argv(), 2, options);
    // The adapter gets a pointer to m_properties and prints into output, so both are declared
    // before m_adapter: members are destroyed in reverse order, and the adapter goes first.
    m_adapter.reset(new yxlisten::YX_Adapter(&m_properties, options.subject, options.sessionName(), options.service,
                                             options.network, options.daemon, options.validate, options.certified,
                                             options.jmsConnection, options.jms, options.prettyPrint,
                                             options.messageFormat, output));
    m_adapter->startApplication(0);
  }
  // Stopped while the properties and the output stream still exist.
  ~InProcessListener() { m_adapter->stop(); }

  // Serves until the output holds `text` or the limit passed; whether it does.
  bool serveUntilPrinted(const std::string& text, int limitMs = 5000) {
    // The limit is checked between calls of serveOnce, so a call that takes long can overrun it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // The whole output is searched, not just what this call adds: text printed earlier gives true
    // at once, without serving.
    while (output.str().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      m_adapter->serveOnce();
    }
    return true;
  }

  std::ostringstream output;

 private:
  Args m_args;
  MAppProperties m_properties;
  std::unique_ptr<yxlisten::YX_Adapter> m_adapter;
};

// Runs the sender to its end on the calling thread and returns its exit status. Library errors are
// expected in the printed text, so standard error has to stay empty even when the status is 1.
int send(const std::string& line, std::string* printed = nullptr) {
  Args args(words("yxsend " + line));
  std::ostringstream out;
  std::ostringstream err;
  const int status = yxsend::run(args.argc(), args.argv(), out, err);
  if (printed != nullptr) *printed = out.str();
  // EXPECT rather than ASSERT, because ASSERT can be used only in functions that return void.
  EXPECT_EQ("", err.str());
  return status;
}

TEST(InProcessExchange, TheListenerPrintsWhatTheSenderSentInEachFormAndValidation) {
  // The pretty-printed form of one string field, shared by the cases whose listener prints the
  // data field over several lines.
  const std::string tree = "data = \n  { \n    {data, M_STRING, \"hello\" } }\n\n";
  // Both sides get matching flags except in the unvalidated case, where a validating listener
  // reports an exception event and still prints the data. The sender's line begins with its data,
  // a single word because of the split at blanks.
  const struct {
    const char* name;
    const char* listenerFlags;
    const char* senderLine;
    std::string expected;
  } cases[] = {
      {"bus data form", "", "hello", "Subject = \"tools.in\"\nwireformat = \"YxQvMsg\"\n" + tree},
      {"XML data form", "-qvxml", "hello -qvxml",
       "Subject = \"tools.in\"\nwireformat = \"YxQvXmlMsg\"\ndata = \n  { M_TREE, \"<data>hello</data>\" }\n\n"},
      {"markup unescaped", "-qvxml -noprettyprint", "<b>&</b> -qvxml",
       "Subject = \"tools.in\"\nwireformat = \"YxQvXmlMsg\"\n data = { M_TREE, \"<data><b>&</b></data>\" }\n\n"},
      {"no validation", "-novalidate", "hello -novalidate",
       "Subject = \"tools.in\"\nwireformat = \"QvMsg\"\n" + tree},
      {"one line", "-noprettyprint", "hello -noprettyprint",
       "Subject = \"tools.in\"\nwireformat = \"YxQvMsg\"\n data = { {data, M_STRING, \"hello\" } }\n\n"},
      {"unvalidated to a validating listener", "", "hello -novalidate",
       "Subject = \"Exception Event!\"\nwireformat = \"QvMsg\"\n"
       "Exception Description is: Unpacking error: Failed to get Packing Type: Not found\n" +
           tree},
      {"certified", "-cm tools-listener", "hello -cm tools-sender",
       "Subject = \"tools.in\"\nwireformat = \"YxQvMsg\"\n" + tree},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new listener for each case, subscribed before the send and stopped at the end of the pass,
    // so no case reads the output of another.
    InProcessListener listener(std::string("tools.in -daemon inproc ") + c.listenerFlags);
    const std::string banner = listener.output.str();
    // The sender has finished before the listener serves anything; the message waits on the bus
    // until serveOnce takes it.
    ASSERT_EQ(0, send(std::string("tools.in ") + c.senderLine + " -daemon inproc"));
    // A certified listener holds the first message of a sender it does not know until
    // that sender answers its registration or, as here where the sender has gone, until
    // it has asked a few times (about five seconds).
    ASSERT_TRUE(listener.serveUntilPrinted("\n\n", 20000)) << listener.output.str();
    // Anything printed while the adapter started is cut off. Each expected text has its only empty
    // line at its end, so the wait for it above covers one whole message.
    EXPECT_EQ(c.expected, listener.output.str().substr(banner.size()));
  }
}

TEST(InProcessExchange, ASubjectAloneSendsAnEmptyDataField) {
  InProcessListener listener("tools.empty -daemon inproc -noprettyprint");
  ASSERT_EQ(0, send("tools.empty"));  // the tests run on the in-process bus
  ASSERT_TRUE(listener.serveUntilPrinted("\n\n")) << listener.output.str();
  // Compared without cutting anything off, so this also checks that starting the adapter prints
  // nothing.
  EXPECT_EQ("Subject = \"tools.empty\"\nwireformat = \"YxQvMsg\"\n data = { {data, M_STRING, \"\" } }\n\n",
            listener.output.str());
}

// The output up to the banner's empty line, and the line after it.
std::pair<std::string, std::string> bannerAndRest(const std::string& printed) {
  // Both line ends stay with the banner: "ab\n\ncd" has its empty line at 2 and gives "ab\n\n" and
  // "cd".
  const size_t end = printed.find("\n\n");
  // Without an empty line the rest is empty, and the callers' checks on how it begins then fail.
  if (end == std::string::npos) return {printed, std::string()};
  return {printed.substr(0, end + 2), printed.substr(end + 2)};
}

TEST(InProcessExchange, BannersAndTheLibraryErrorOfARefusedSubjectOrOfJms) {
  const std::string version = libzephrin_version;
  std::string printed;
  // The empty element between the two dots makes the subject invalid. "-cm" comes last and so has
  // no name, which leaves the session at "N/A" while certified sending is on.
  EXPECT_EQ(1, send("a..b text -daemon inproc -cm", &printed));
  auto parts = bannerAndRest(printed);
  EXPECT_EQ("=============================== \n"
            "       YXSEND - v" + version + "\n"
            "-------------------------------\n"
            "   Sending Qv Message on Subject : a..b\n"
            "-------------------------------\n"
            "   CM = ON, session = \"N/A\"\n"
            "=============================== \n"
            "\n",
            parts.first);
  // The long description: code, category, severity, text, module and line.
  const std::string refused =
      "main() : Code = YXSDKC-0073, Category = KovQvComm, Severity = errorRole, "
      "Description = QV Error: Failed to publish certified message on N/A : Invalid subject, File = ";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // What follows "File = " is left uncompared.
  EXPECT_EQ(0u, parts.second.rfind(refused, 0)) << parts.second;

  // Needs port 7222 on localhost to have no JMS broker, as the failed connection is what is
  // tested. The JMS banner has no CM line.
  EXPECT_EQ(1, send("MY.SUBJECT text -topic -serverUrl tcp://localhost:7222", &printed));
  parts = bannerAndRest(printed);
  EXPECT_EQ("=============================== \n"
            "       YXSEND - v" + version + "\n"
            "-------------------------------\n"
            "   Sending JMS Message on Subject : MY.SUBJECT\n"
            "=============================== \n"
            "\n",
            parts.first);
  EXPECT_EQ(0u, parts.second.rfind("main() : Code = YXSDKC-0151, ", 0)) << parts.second;
  EXPECT_NE(std::string::npos, parts.second.find("Failed to connect on localhost:7222")) << parts.second;

  // The first line turns validation and pretty printing off and the second keeps the defaults, so
  // both banner states are covered. The second names no server, so only its error code is
  // compared.
  const struct {
    const char* line;
    const char* banner;
    const char* error;
  } listeners[] = {
      {"a.>.b -daemon inproc -novalidate -noprettyprint",
       "   Validation = OFF\n"
       "-------------------------------\n"
       "   Listening for Qv Message on Subject : a.>.b\n"
       "-------------------------------\n"
       "   CM = OFF, session = \"N/A\"\n"
       "   Pretty Print = OFF\n",
       "main() : Code = YXSDKC-0073, Category = KovQvComm, Severity = errorRole, Description = QV Error: "
       "Failed to activate subscriber sub : Invalid subject, File = "},
      {"MY.SUBJECT -queue",
       "   Validation = ON\n"
       "-------------------------------\n"
       "   Listening for JMS Message on Subject : MY.SUBJECT\n"
       "   Pretty Print = ON\n",
       "main() : Code = YXSDKC-0151, "},
  };
  for (const auto& l : listeners) {
    SCOPED_TRACE(l.line);
    Args args(words(std::string("yxlisten ") + l.line));
    std::ostringstream out;
    std::ostringstream err;
    // These lines fail at the start, which is what lets run return here instead of going on
    // listening.
    EXPECT_EQ(1, yxlisten::run(args.argc(), args.argv(), out, err));
    EXPECT_EQ("", err.str());
    parts = bannerAndRest(out.str());
    // The table holds just the middle of the banner; the title with the version and the closing
    // rule are the same for both lines.
    EXPECT_EQ("=============================== \n"
              "       YXLISTEN - v" + version + "\n"
              "-------------------------------\n" + l.banner +
              "=============================== \n"
              "\n",
              parts.first);
    EXPECT_EQ(0u, parts.second.rfind(l.error, 0)) << parts.second;
  }
}

}  // namespace
