// The kit's JMS endpoints in two processes, meeting through the STOMP broker: typed
// records published on a queue and a topic, and synchronous calls of an RPC server.

#include "jms/JmsSubscribeSupport.h"
#include "app/MDataEvent.h"
#include "transport/MPublisher.h"
#include "transport/MRpcClient.h"
#include "transport/MRpcServer.h"
#include "transport/OrderRecord.h"
#include "transport/RpcSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using jmssub::JmsApp;
using jmssub::Keeper;

// A child process, killed when the test ends; it talks with the test over two pipes.
class Child {
 public:
  // `body` runs in the child with the ends of the pipes it reads from and writes to.
  template <class Body>
  explicit Child(Body body) {
    // In each pair, index 0 is the read end and index 1 the write end. If a pipe cannot be made,
    // m_pid stays -1 and started() answers false.
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      // The child closes the ends it does not use. If it kept toChild[1] open, its own read would
      // never see end of file after the test closes its side.
      close(toChild[1]);
      close(fromChild[0]);
      body(toChild[0], fromChild[1]);
      // _exit ends the child without running the exit handlers and static destructors copied from
      // the test process, and without returning into the test.
      _exit(0);
    }
    close(toChild[0]);
    close(fromChild[1]);
    m_out = toChild[1];
    m_in = fromChild[0];
  }
  ~Child() {
    // The body used below loops for ever, so the child has to be killed; waitpid then reaps it so
    // no zombie is left.
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
    if (m_in >= 0) close(m_in);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return m_pid > 0; }
  // The child's next byte within the bound, or 0.
  char next(int limitMs = 20000) {
    // poll bounds the wait, since a plain read would hang on a silent child. A time-out, a closed
    // pipe and a failed read all give 0, which differs from the letters the test waits for.
    pollfd p{m_in, POLLIN, 0};
    char c = 0;
    return poll(&p, 1, limitMs) == 1 && read(m_in, &c, 1) == 1 ? c : 0;
  }
  void tell(char c) {
    if (write(m_out, &c, 1) != 1) ADD_FAILURE() << "the child is gone";
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  int m_in = -1;
};

// Runs in the child, where a gtest failure would not reach the test's own process, so a failed
// write ends the child.
void say(int fd, char c) {
  if (write(fd, &c, 1) != 1) _exit(3);
}

// Waits without a bound. A closed pipe gives 0, which the child takes as a wrong answer and exits
// on.
char hear(int fd) {
  char c = 0;
  return read(fd, &c, 1) == 1 ? c : 0;
}

// Builds a call of "add" as a format-3 tree, the form the JMS client sends. The registry must
// already hold the operation classes.
MTree jmsRequest(MClassRegistry& registry, int a, int b) {
  MInstance request(&registry, "/shop/^request^Calc^add");
  request.set("a", MInteger(a));
  request.set("b", MInteger(b));
  MTree tree(M_XMLJMS_MESSAGE_FORMAT);
  request.serialize(tree, M_XMLJMS_MESSAGE_FORMAT, nullptr);
  return tree;
}

// The two processes meet by single letters: the child sends 'r' once its server and publishers
// exist, and the test sends 'p' once its subscribers do. Publishing earlier could lose the topic
// record, as a topic delivers to subscribers present at the time.
TEST(JmsProcesses, ARecordCrossesOnAQueueAndATopicAndAnRpcServerAnswersSynchronousCalls) {
  // Set before the fork so that the child inherits the choice. The fork in turn comes before the
  // test opens its own JmsApp, so neither process shares the other's connection.
  jmssub::currentBackend() = jmssub::Backend::Stomp;
  const std::string scope = "JmsProcesses";
  const std::string queue = scope + ".orders";
  const std::string topic = scope + ".news";
  const std::string service = scope + ".calc";
  // The child serves "add" and, once told, publishes one record on each.
  Child child([&](int in, int out) {
    JmsApp app(scope + ".server");
    MClassRegistry* classes = app.app().getClassRegistry();
    ordertest::defineClasses(*classes);
    rpctest::defineOperations(*classes);
    new MRpcServer(app.components(), "calc", jmssub::endpoint(service.c_str()), 1);
    rpctest::AddImpl add(&app.app(), "calc");
    MPublisher* toQueue = new MPublisher(app.components(), "q", jmssub::endpoint(queue.c_str(), 2));
    MJmsConnectionSpec topicConnection = jmssub::memSpec("", 2);
    // Made before the publisher whose endpoint names this session.
    new MJmsSession(&app.app(), "jmsTopics", topicConnection);
    MJmsEndpointSpec topicSpec = jmssub::endpoint(topic.c_str());
    topicSpec.setSessionName("jmsTopics");
    MPublisher* toTopic = new MPublisher(app.components(), "t", topicSpec);
    say(out, 'r');
    if (hear(in) != 'p') _exit(4);
    const MInstance order = ordertest::makeOrder(*classes, 7);
    toQueue->send(order);
    toTopic->send(order);
    // Keeps serving after the two records are out, because the synchronous calls at the end of the
    // test need the RPC server. The loop ends when ~Child kills the process.
    for (;;) app.serveFor(1000);
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ('r', child.next());

  JmsApp app(scope + ".client", 1, {}, true, true);
  MClassRegistry* classes = app.app().getClassRegistry();
  ordertest::defineClasses(*classes);
  rpctest::defineOperations(*classes);
  Keeper fromQueue;
  Keeper fromTopic;
  jmssub::subscriber(app, "q", jmssub::endpoint(queue.c_str()))->addListener(&fromQueue);
  // The client needs a session of the same name in its own process; the name is local and does not
  // link it to the child's session.
  new MJmsSession(&app.app(), "jmsTopics", jmssub::memSpec("", 2));
  MJmsEndpointSpec topicSpec = jmssub::endpoint(topic.c_str());
  topicSpec.setSessionName("jmsTopics");
  jmssub::subscriber(app, "t", topicSpec)->addListener(&fromTopic);
  child.tell('p');
  ASSERT_TRUE(app.serveUntil([&] { return fromQueue.events.size() == 1 && fromTopic.events.size() == 1; }, 10000));
  // Rebuilt here from the same argument 7 the child used, so the comparison does not rest on
  // anything sent over the pipes.
  const MInstance order = ordertest::makeOrder(*classes, 7);
  for (Keeper* keeper : {&fromQueue, &fromTopic}) {
    const MTree* tree = MTree::downCast(MDataEvent::downCast(keeper->events[0].get())->getData());
    ASSERT_NE(nullptr, tree);
    EXPECT_TRUE(MInstance(classes, *tree, nullptr).isEqual(&order));
  }

  MRpcClient* client = new MRpcClient(app.components(), "client", jmssub::endpoint(service.c_str()), 0);
  // The calls add 0, 1 and 2 to 40, so the replies must read 40, 41 and 42. A reply matched to the
  // wrong call would show as a wrong sum.
  for (int i = 0; i < 3; ++i) {
    MTree reply(M_XMLJMS_MESSAGE_FORMAT);
    client->syncInvoke(jmsRequest(*classes, i, 40), reply, 10000);
    const MInstance result(classes, reply, nullptr);
    EXPECT_EQ(rpctest::kAddReply, jmssub::str(result.getFullName()));
    EXPECT_EQ(std::to_string(i + 40), rpctest::textOf(result, "^returnValue^"));
  }
  // The backend is shared by the whole process, so it is put back for the tests that follow.
  jmssub::currentBackend() = jmssub::Backend::InProcess;
}

}  // namespace
