// What a Java JMS client of the broker (its own client library, over its own protocol)
// gets from messages this library sends over STOMP.

#include "StompBrokerEnvironment.h"
#include "platform/kovdlx/kovdlxBrokerSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

const char* const kJars[] = {"/usr/share/java/activemq-client.jar", "/usr/share/java/geronimo-jms_1.1_spec.jar",
                             "/usr/share/java/hawtbuf.jar", "/usr/share/java/slf4j-api.jar",
                             "/usr/share/java/slf4j-nop.jar", "/usr/share/java/geronimo-j2ee-management-1.1-spec.jar"};

// Takes one message off a queue, optionally through a selector, and prints its kind,
// its text and the Java type of its "yx_type" property, the bytes of a bytes message in
// hexadecimal, or "none".
const char* const kConsumer = R"java(
import java.io.PrintStream;
import javax.jms.*;
import org.apache.activemq.ActiveMQConnectionFactory;

public class TakeOne {
  public static void main(String[] args) throws Exception {
    PrintStream out = new PrintStream(System.out, true, "UTF-8");
    Connection connection = new ActiveMQConnectionFactory(args[0]).createConnection();
    try {
      connection.start();
      Session session = connection.createSession(false, Session.AUTO_ACKNOWLEDGE);
      Queue queue = session.createQueue(args[1]);
      MessageConsumer consumer = args.length > 3 ? session.createConsumer(queue, args[3]) : session.createConsumer(queue);
      Message m = consumer.receive(Long.parseLong(args[2]));
      if (m == null) {
        out.println("none");
      } else if (m instanceof TextMessage) {
        Object type = m.getObjectProperty("yx_type");
        out.println("TextMessage|" + ((TextMessage) m).getText() + "|" + (type == null ? "-" : type.getClass().getSimpleName()));
      } else if (m instanceof BytesMessage) {
        BytesMessage bytes = (BytesMessage) m;
        byte[] body = new byte[(int) bytes.getBodyLength()];
        bytes.readBytes(body);
        StringBuilder hex = new StringBuilder("BytesMessage|");
        for (byte b : body) hex.append(String.format("%02x", b & 0xff));
        out.println(hex);
      } else {
        out.println(m.getClass().getSimpleName());
      }
    } finally {
      connection.close();
    }
  }
}
)java";

std::string classPath() {
  std::string path;
  for (const char* jar : kJars) path += std::string(jar) + ":";
  return path;
}

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "<cannot run>";
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
  const int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output = "<failed> " + output;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

// The consumer, compiled once for the program.
const std::string& consumerFolder() {
  static const std::string folder = [] {
    const std::string dir = testBroker().folder() + "/java";
    std::system(("mkdir -p '" + dir + "'").c_str());
    std::ofstream(dir + "/TakeOne.java") << kConsumer;
    const std::string compiled = run("javac -encoding UTF-8 -nowarn -cp '" + classPath() + "' -d '" + dir + "' '" +
                                     dir + "/TakeOne.java'");
    EXPECT_EQ("", compiled) << "javac";
    return dir;
  }();
  return folder;
}

std::string takeWithJava(const std::string& queue, int waitMs, const char* selector = nullptr) {
  std::string command = "java -cp '" + classPath() + consumerFolder() + "' TakeOne '" + testBroker().openWireUrl() +
                        "' '" + queue + "' " + std::to_string(waitMs);
  if (selector != nullptr) command += std::string(" \"") + selector + "\"";
  return run(command);
}

void sendText(const std::string& queue, const char* text, const char* encoding = nullptr) {
  OwnedConnection connection(testBroker().url());
  OwnedSession session(connection, KOVDLX_QUEUE);
  OwnedDestination destination(KOVDLX_QUEUE, queue.c_str());
  OwnedProducer producer(session, KOVDLX_QUEUE);
  OwnedMsg m;
  kovdlxTextMsg_SetText(m, text);
  if (encoding != nullptr) kovdlxMsg_SetEncoding(m, encoding);
  kovdlxMsg_SetShortProperty(m, "yx_type", 2);
  ASSERT_EQ(KOVDLX_OK, kovdlxQueueSender_SendToQueueEx(producer, destination, m, 2, 4, 0));
}

std::string named(const char* what) {
  return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." + what;
}

TEST(StompJava, ATextMessageReachesAJavaClientAsATextMessage) {
  const std::string queue = named("text");
  sendText(queue, "<data>h\xc3\xa9llo</data>");
  // Properties travel as STOMP headers: Java sees the number as a string.
  EXPECT_EQ("TextMessage|<data>h\xc3\xa9llo</data>|String", takeWithJava(queue, 10000));
}

TEST(StompJava, ASelectorMatchesANumericPropertyAsAString) {
  const std::string queue = named("selected");
  sendText(queue, "<data/>");
  EXPECT_EQ("none", takeWithJava(queue, 1500, "yx_type = 2"));
  EXPECT_EQ("TextMessage|<data/>|String", takeWithJava(queue, 10000, "yx_type = '2'"));
}

// A body a Java client could not read as text (Latin-1 beyond ASCII, or characters
// beyond the Basic Multilingual Plane, which its client's UTF-8 has no four-byte form
// for) goes as bytes, which it reads unchanged; a receiver of this library gets the same
// text from either kind.
TEST(StompJava, ABodyJavaCannotReadAsTextGoesAsBytesAndEveryBodyComesBackWhole) {
  struct Row {
    const char* what;
    const char* body;
    const char* encoding;
    std::string java;
  };
  const Row rows[] = {
      {"utf8", "<d>caf\xc3\xa9 \xe2\x82\xac</d>", "UTF-8", "TextMessage|<d>caf\xc3\xa9 \xe2\x82\xac</d>|String"},
      {"ascii-latin1", "<d>cafe</d>", "ISO-8859-1", "TextMessage|<d>cafe</d>|String"},
      {"latin1", "<d>caf\xe9</d>", "ISO-8859-1", "BytesMessage|3c643e636166e93c2f643e"},
      // The same bytes as the first row's, named Latin-1: they mean other characters.
      {"utf8-named-latin1", "<d>\xc3\xa9</d>", "ISO-8859-1", "BytesMessage|3c643ec3a93c2f643e"},
      {"unnamed-latin1", "<d>\xe9</d>", nullptr, "BytesMessage|3c643ee93c2f643e"},
      {"astral", "<d>\xf0\x9f\x98\x80</d>", "UTF-8", "BytesMessage|3c643ef09f98803c2f643e"},
  };
  OwnedConnection connection(testBroker().url());
  OwnedSession session(connection, KOVDLX_QUEUE);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string toJava = named(row.what);
    sendText(toJava, row.body, row.encoding);
    EXPECT_EQ(row.java, takeWithJava(toJava, 10000));

    const std::string back = named((std::string(row.what) + ".back").c_str());
    OwnedDestination queue(KOVDLX_QUEUE, back.c_str());
    OwnedConsumer consumer(receiver(session, queue));
    sendText(back, row.body, row.encoding);
    __kovdlxMsg* got = nullptr;
    ASSERT_EQ(KOVDLX_OK, kovdlxMsgConsumer_ReceiveTimeout(consumer, &got, 10000));
    OwnedMsg received(got);
    EXPECT_EQ(row.body, textOf(got));
  }
}

}  // namespace
