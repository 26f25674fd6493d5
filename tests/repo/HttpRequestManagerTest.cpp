/*
 * Drives the HTTP and HTTPS request managers, for the most part against a scripted server in the
 * same test. A request goes out with a context number, and its reply or error comes back later
 * through the listener with that number, which is the only link between the two. The tests
 * therefore wait for a number of calls and then look at a copy of what the collector holds. A
 * listener must outlive its manager, so it is declared first throughout. Addresses and instance
 * counts are checked without sending anything.
 */
#include "repo/HttpRequestManager.h"
#include "repo/HttpsRequestManager.h"
#include "repo/RepoException.h"

#include "HttpTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

namespace {

// Starts with the XML declaration, the point from which a reply is delivered, so the delivered
// text can be compared with it whole.
const char kReply[] = "<?xml version=\"1.0\"?><reply>ok</reply>";

// A macro and not a function, because a fatal assertion returns only from the function it stands
// in. Here it ends the test itself when the server did not start.
#define ASSERT_SERVER(server) ASSERT_TRUE((server).ok()) << (server).error()

// Lists the calls in order of arrival, one per line, for the messages of failed checks.
std::string describe(const std::vector<Collector::Call>& calls) {
  std::string text;
  for (const Collector::Call& call : calls) {
    text += (call.isResult ? "result(" : "error(") + call.text + ", " + std::to_string(call.context) + ")\n";
  }
  return text;
}

}  // namespace

TEST(HttpRequestManagerTest, AddressesOfEachForm) {
  Collector listener;
  struct Case {
    const char* name;
    std::unique_ptr<HttpRequestManager> manager;
    const char* address;
  };
  // Nothing is sent, so the hosts need not exist. A plain http URL without a path gets the default
  // path, while an https URL is kept as given. The HTTPS managers are held and destroyed through
  // pointers to the base class.
  Case cases[] = {
      {"host and port", std::make_unique<HttpRequestManager>("repo.example", "8080", &listener),
       "http://repo.example:8080/administrator/repo"},
      {"URL without a path", std::make_unique<HttpRequestManager>("http://h:81", &listener),
       "http://h:81/administrator/repo"},
      {"URL with a path", std::make_unique<HttpRequestManager>("http://h:81/other/place", &listener),
       "http://h:81/other/place"},
      {"https URL without a path", std::make_unique<HttpRequestManager>("https://h:81", &listener), "https://h:81"},
      {"https host and port", std::make_unique<HttpsRequestManager>("repo.example", "8443", &listener),
       "https://repo.example:8443/administrator/repo"},
      {"https host, port and settings",
       std::make_unique<HttpsRequestManager>("repo.example", "8443", "", "", "", "", "", "", "", &listener),
       "https://repo.example:8443/administrator/repo"},
      {"https URL form", std::make_unique<HttpsRequestManager>("https://h:81", &listener), "https://h:81"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.address, c.manager->getAddress()) << c.name;
}

TEST(HttpRequestManagerTest, ManagersCountInOneClientSetUp) {
  Collector listener;
  // The counters are shared by the whole process, so only differences from their starting values
  // are checked.
  const int before = HttpRequestManager::getProfileCount();
  const int httpsBefore = HttpsRequestManager::getHttpsInitCount();
  {
    HttpRequestManager first("h", "1", &listener);
    EXPECT_EQ(before + 1, HttpRequestManager::getProfileCount());
    {
      HttpsRequestManager second("h", "1", &listener);
      HttpsRequestManager third("https://h:1", &listener);
      // An HTTPS manager counts in both counters: one plain and two HTTPS managers make three in
      // the first and two in the second. Leaving the inner block takes two off each.
      EXPECT_EQ(before + 3, HttpRequestManager::getProfileCount());
      EXPECT_EQ(httpsBefore + 2, HttpsRequestManager::getHttpsInitCount());
    }
    EXPECT_EQ(before + 1, HttpRequestManager::getProfileCount());
    EXPECT_EQ(httpsBefore, HttpsRequestManager::getHttpsInitCount());
  }
  EXPECT_EQ(before, HttpRequestManager::getProfileCount());
}

TEST(HttpRequestManagerTest, ANullListenerIsRefused) {
  const int before = HttpRequestManager::getProfileCount();
  EXPECT_THROW(HttpRequestManager("h", "1", nullptr), OperationFailedException);
  EXPECT_THROW(HttpRequestManager("http://h:1", nullptr), OperationFailedException);
  EXPECT_THROW(HttpsRequestManager("h", "1", nullptr), OperationFailedException);
  // A refused constructor must leave the count as it was. The destructor of an object whose
  // constructor threw does not run, so nothing would take the count back later.
  EXPECT_EQ(before, HttpRequestManager::getProfileCount());
}

TEST(HttpRequestManagerTest, PostsTheDocumentAndDeliversTheReplyFromXmlOn) {
  // The rule with a text answers the request that has it, and the bare rule answers the other one.
  // The first reply has junk before the XML declaration, which must not be delivered.
  RepoHttpServer server(
      "rule <lead/>\n"
      "body junk before it\\r\\n<?xml version=\"1.0\"?><reply>led</reply>\n"
      "rule\n"
      "body " + std::string(kReply) + "\n");
  ASSERT_SERVER(server);
  Collector listener;
  HttpRequestManager manager("127.0.0.1", server.portText().c_str(), &listener);
  // The \xe9 is a single byte that is not valid UTF-8. It has to reach the server unchanged and
  // count as one byte in the length checked below.
  const std::string document = "<?xml version=\"1.0\"?>\n<request op=\"1\">caf\xe9</request>";
  manager.sendRequest(document.c_str(), 7);
  // Waiting for each reply before the next request fixes the order of both the calls and the
  // server's log.
  ASSERT_TRUE(listener.waitFor(1));
  manager.sendRequest("<lead/>", 8);
  ASSERT_TRUE(listener.waitFor(2));

  const std::vector<Collector::Call> calls = listener.calls();
  ASSERT_EQ(2u, calls.size()) << describe(calls);
  EXPECT_TRUE(calls[0].isResult);
  EXPECT_EQ(kReply, calls[0].text);
  EXPECT_EQ(7, calls[0].context);
  EXPECT_TRUE(calls[1].isResult);
  EXPECT_EQ("<?xml version=\"1.0\"?><reply>led</reply>", calls[1].text);
  EXPECT_EQ(8, calls[1].context);
  EXPECT_EQ("POST /administrator/repo text/plain " + std::to_string(document.size()) + "\n" + document + "\n" +
                "POST /administrator/repo text/plain 7\n<lead/>\n",
            server.requests());
}

TEST(HttpRequestManagerTest, UrlFormPostsToTheUrlsOwnPath) {
  RepoHttpServer server("rule\nbody " + std::string(kReply) + "\n");
  ASSERT_SERVER(server);
  Collector listener;
  {
    // Only a URL without a path gets the default one. A URL that has a path is used as it stands.
    HttpRequestManager bare(("http://127.0.0.1:" + server.portText()).c_str(), &listener);
    HttpRequestManager pathed(("http://127.0.0.1:" + server.portText() + "/elsewhere/repo").c_str(), &listener);
    bare.sendRequest("<a/>", 1);
    ASSERT_TRUE(listener.waitFor(1));
    pathed.sendRequest("<b/>", 2);
    ASSERT_TRUE(listener.waitFor(2));
  }
  EXPECT_EQ("POST /administrator/repo text/plain 4\n<a/>\nPOST /elsewhere/repo text/plain 4\n<b/>\n",
            server.requests());
}

// Every way a reply can fail to be a document ends in one error with the context; only a
// post that could not start is also printed.
TEST(HttpRequestManagerTest, RepliesWithoutADocumentAreErrors) {
  // The error page contains <?xm l, which comes close to an XML declaration but must not be taken
  // for the start of a document.
  RepoHttpServer server(
      "rule <html/>\nstatus 500\ncontent-type text/html\n"
      "body <html><body>Internal error <?xm l></body></html>\n"
      "rule <empty/>\nbody\n"
      "rule <close/>\nclose\n");
  ASSERT_SERVER(server);
  const int refusedPort = freePort();
  struct Case {
    const char* name;
    std::string url;
    const char* document;
    bool printed;
  };
  const std::string base = "http://127.0.0.1:" + server.portText();
  const Case cases[] = {
      {"an HTML error page", base, "<html/>", false},
      {"an empty body", base, "<empty/>", false},
      {"a closed connection", base, "<close/>", false},
      {"a refused connection", "http://127.0.0.1:" + std::to_string(refusedPort), "<x/>", false},
      {"an address of another scheme", "ftp://127.0.0.1:" + server.portText() + "/x", "<x/>", true},
      {"a malformed address", "http://127.0.0.1:" + server.portText() + "/a b\r\n", "<x/>", true},
      {"an empty document", base, "", true},
  };
  int context = 100;
  for (const Case& c : cases) {
    Collector listener;
    testing::internal::CaptureStdout();
    {
      HttpRequestManager manager(c.url.c_str(), &listener);
      // The context rises with each case, from 101 to 107, so a call with a number from another
      // case would be noticed.
      manager.sendRequest(c.document, ++context);
      EXPECT_TRUE(listener.waitFor(1)) << c.name;
    }
    // The manager is gone by now, so its workers have finished and cannot print after the capture
    // ends or add a call after the list is read.
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::vector<Collector::Call> calls = listener.calls();
    ASSERT_EQ(1u, calls.size()) << c.name << "\n" << describe(calls);
    EXPECT_FALSE(calls[0].isResult) << c.name;
    EXPECT_EQ("NULL Response!!", calls[0].text) << c.name;
    EXPECT_EQ(context, calls[0].context) << c.name;
    EXPECT_EQ(c.printed ? "NULL Response!!\n" : "", printed) << c.name;
  }
}

TEST(HttpRequestManagerTest, AReplyOverTheLimitIsAnErrorNamingIt) {
  RepoHttpServer server("rule\nbody " + std::string(kReply) + "\n");
  ASSERT_SERVER(server);
  Collector listener;
  HttpRequestManager manager("127.0.0.1", server.portText().c_str(), &listener);
  // The reply is 38 bytes long, well over 16. The error carries the limit in its text and still
  // comes with the context of the request.
  manager.setReplyLimit(16);
  manager.sendRequest("<x/>", 3);
  ASSERT_TRUE(listener.waitFor(1));
  const std::vector<Collector::Call> calls = listener.calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_FALSE(calls[0].isResult);
  EXPECT_EQ("Reply larger than the limit of 16 bytes", calls[0].text);
  EXPECT_EQ(3, calls[0].context);
}

TEST(HttpRequestManagerTest, FiftyRequestsAtOnceComeBackOnceEachWithTheirContext) {
  const int count = 50;
  std::string script;
  // The later a request is sent, the sooner it is answered.
  for (int i = 0; i < count; ++i) {
    // Request 0 has a delay of 1000 and request 49 one of 20. The closing tag in each rule keeps
    // the rule for 1 from matching request 11.
    script += "rule <n>" + std::to_string(i) + "</n>\ndelay " + std::to_string((count - i) * 20) +
              "\nbody <?xml version=\"1.0\"?><n>" + std::to_string(i) + "</n>\n";
  }
  RepoHttpServer server(script);
  ASSERT_SERVER(server);
  Collector listener;
  HttpRequestManager manager("127.0.0.1", server.portText().c_str(), &listener);
  for (int i = 0; i < count; ++i) manager.sendRequest(("<n>" + std::to_string(i) + "</n>").c_str(), 1000 + i);
  ASSERT_TRUE(listener.waitFor(count));
  // A reply delivered twice would come after the wait has ended. The pause gives it time to show
  // up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::vector<Collector::Call> calls = listener.calls();
  ASSERT_EQ(static_cast<size_t>(count), calls.size()) << describe(calls);
  std::set<int> contexts;
  std::vector<int> order;
  for (const Collector::Call& call : calls) {
    ASSERT_TRUE(call.isResult) << call.text;
    // The context gives back the request's number, and the reply must hold the same one. For
    // context 1007 that is <n>7</n>, so a swapped context fails here.
    const int n = call.context - 1000;
    EXPECT_EQ("<?xml version=\"1.0\"?><n>" + std::to_string(n) + "</n>", call.text);
    contexts.insert(call.context);
    order.push_back(n);
  }
  EXPECT_EQ(static_cast<size_t>(count), contexts.size());
  // Replies in the order of sending would mean that the requests had been handled one after
  // another.
  EXPECT_FALSE(std::is_sorted(order.begin(), order.end()));
}

TEST(HttpRequestManagerTest, InterruptedRequestsNeverCallBack) {
  // The delays keep all requests open until the interrupts have been made.
  RepoHttpServer server(
      "rule <first/>\ndelay 400\nbody <?xml version=\"1.0\"?><first/>\n"
      "rule <second/>\ndelay 400\nbody <?xml version=\"1.0\"?><second/>\n"
      "rule\ndelay 400\nbody " + std::string(kReply) + "\n");
  ASSERT_SERVER(server);
  Collector listener;
  HttpRequestManager manager("127.0.0.1", server.portText().c_str(), &listener);
  manager.sendRequest("<x/>", 1);  // interrupted
  manager.sendRequest("<first/>", 2);  // the first of two with one context: interrupted
  manager.sendRequest("<second/>", 2);
  manager.sendRequest("<y/>", 3);  // answered
  manager.interrupt(1);
  manager.interrupt(2);
  manager.interrupt(99);  // no such request
  ASSERT_TRUE(listener.waitFor(2));
  // The interrupted requests' replies would have come with the others.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  std::vector<Collector::Call> calls = listener.calls();
  ASSERT_EQ(2u, calls.size()) << describe(calls);
  // The two answered requests have the same delay, so either may arrive first. Sorting by context
  // gives the checks a fixed order.
  std::sort(calls.begin(), calls.end(), [](const Collector::Call& a, const Collector::Call& b) {
    return a.context < b.context;
  });
  // Context 2 was used twice and interrupted once. The reply that arrives is that of the later
  // request, so interrupt() ended the older one and left the other running.
  EXPECT_EQ("<?xml version=\"1.0\"?><second/>", calls[0].text);
  EXPECT_EQ(2, calls[0].context);
  EXPECT_EQ(kReply, calls[1].text);
  EXPECT_EQ(3, calls[1].context);
}

// The listener goes with the manager: a callback after the destructor would reach freed
// memory, which the address sanitizer reports.
TEST(HttpRequestManagerTest, DestroyingAManagerStopsItsRequestsAndWaitsForItsWorkers) {
  RepoHttpServer server(
      "rule <silent/>\nsilence\n"
      "rule\ndelay 150\nbody " + std::string(kReply) + "\n");
  ASSERT_SERVER(server);
  for (int round = 0; round < 6; ++round) {
    auto listener = std::make_unique<Collector>();
    auto manager = std::make_unique<HttpRequestManager>("127.0.0.1", server.portText().c_str(), listener.get());
    // Contexts 0 to 9 never get a reply, and 10 to 29 get one after a delay. The pause below grows
    // from 100 to 175 milliseconds over the six rounds.
    for (int i = 0; i < 10; ++i) manager->sendRequest("<silent/>", i);
    for (int i = 10; i < 30; ++i) manager->sendRequest("<x/>", i);
    // Some rounds end while replies are arriving.
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + 15 * round));
    const auto start = std::chrono::steady_clock::now();
    manager.reset();
    // Ten requests are still waiting for a silent server, so the destructor can finish in this
    // time only by ending them itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const size_t heard = listener->calls().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(heard, listener->calls().size());
    // A context below 10 would belong to a silent request. Stopping those must not produce a call,
    // not even an error.
    for (const Collector::Call& call : listener->calls()) EXPECT_GE(call.context, 10);
  }
}
