// The Debian broker package as a child of the test program, serving STOMP and STOMP
// over TLS on 127.0.0.1 and free ports, with its configuration, certificate and data in
// a scratch folder. It is started once per test program and stopped by its pid, and
// can be stopped and started again on the same ports to test reconnection.
#ifndef TESTS_SUPPORT_STOMPTESTBROKER_H
#define TESTS_SUPPORT_STOMPTESTBROKER_H

#include "platform/kovqv/kovqvNatsTestServer.h"
#include "support/ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

class StompTestBroker {
 public:
  // Makes the scratch folder, the certificates and the configuration; start() then runs it.
  explicit StompTestBroker(std::string folder) : folder_(std::move(folder)) {}
  ~StompTestBroker() { stop(); }
  StompTestBroker(const StompTestBroker&) = delete;
  StompTestBroker& operator=(const StompTestBroker&) = delete;

  // Empty on success, else why, with the tail of the broker's log. A port another
  // program took meanwhile is replaced once.
  std::string start() {
    if (port_ < 0) {
      std::string made = prepare();
      if (!made.empty()) return made;
    }
    std::string why = launch();
    if (!why.empty() && why.find("Address already in use") != std::string::npos) {
      port_ = freeLoopbackPort();
      sslPort_ = freeLoopbackPort();
      clientAuthPort_ = freeLoopbackPort();
      openWirePort_ = freeLoopbackPort();
      writeConfiguration();
      why = launch();
    }
    return why;
  }

  // Stops it by its pid: SIGTERM, then SIGKILL after a bound. `crash` kills at once.
  void stop(bool crash = false) {
    if (pid_ <= 0) return;
    if (!crash) {
      stopServerProcess(pid_);
      return;
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  std::string sslUrl(const std::string& host = "localhost") const {
    return "ssl://" + host + ":" + std::to_string(sslPort_);
  }
  // STOMP over TLS where the broker asks for the client's certificate and trusts only
  // those its test authority issued, through an intermediate one.
  std::string clientAuthUrl() const { return "ssl://localhost:" + std::to_string(clientAuthPort_); }
  // The client's certificate, issued by the intermediate authority; its private key,
  // encrypted with clientKeyPassword(); the intermediate authority's certificate.
  std::string clientCertificate() const { return folder_ + "/client.crt"; }
  std::string clientKey() const { return folder_ + "/client.key"; }
  std::string issuerCertificate() const { return folder_ + "/issuer.crt"; }
  static const char* clientKeyPassword() { return "client-key-secret"; }
  // The broker's own protocol, for its Java client.
  std::string openWireUrl() const { return "tcp://127.0.0.1:" + std::to_string(openWirePort_); }
  int port() const { return port_; }
  const std::string& folder() const { return folder_; }
  // The certificate the broker presents (for "localhost" and 127.0.0.1), and another
  // that did not sign it.
  std::string certificate() const { return folder_ + "/broker.crt"; }
  std::string certificateKey() const { return folder_ + "/broker.key"; }
  std::string otherCertificate() const { return folder_ + "/other.crt"; }
  std::string logTail() const {
    const std::string log = readWholeFile(folder_ + "/broker.log");
    return log.size() > 3000 ? log.substr(log.size() - 3000) : log;
  }

 private:
  std::string prepare() {
    if (std::system(("rm -rf '" + folder_ + "' && mkdir -p '" + folder_ + "/conf' '" + folder_ + "/data'").c_str()) != 0) {
      return "cannot make " + folder_;
    }
    const std::string f = "'" + folder_ + "'";
    const std::string quiet = " >>" + f + "/openssl.log 2>&1";
    const std::string subject = " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1";
    const std::string commands =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + f + "/broker.key -out " + f +
        "/broker.crt" + subject + quiet + " && openssl pkcs12 -export -in " + f + "/broker.crt -inkey " + f +
        "/broker.key -out " + f + "/broker.p12 -passout pass:" + kKeystorePassword + quiet +
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + f + "/other.key -out " + f +
        "/other.crt -subj /CN=other" + quiet;
    if (std::system(commands.c_str()) != 0) return "cannot make the certificates: " + readWholeFile(folder_ + "/openssl.log");
    // The client's side: an authority, an intermediate one it issued, and the client's
    // certificate from that, with an encrypted key; the broker trusts the authority alone.
    std::ofstream(folder_ + "/issuer.ext") << "basicConstraints=critical,CA:true\nkeyUsage=keyCertSign,cRLSign\n";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1";
    const std::string client =
        "openssl req -x509" + ec + " -nodes -days 2 -keyout " + f + "/authority.key -out " + f +
        "/authority.crt -subj /CN=test-authority" + quiet + " && openssl req -new" + ec + " -nodes -keyout " + f +
        "/issuer.key -out " + f + "/issuer.csr -subj /CN=test-issuer" + quiet + " && openssl x509 -req -in " + f +
        "/issuer.csr -CA " + f + "/authority.crt -CAkey " + f + "/authority.key -CAcreateserial -days 2 -extfile " + f +
        "/issuer.ext -out " + f + "/issuer.crt" + quiet +
        " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -aes256 -pass pass:" +
        clientKeyPassword() + " -out " + f + "/client.key" + quiet + " && openssl req -new -key " + f +
        "/client.key -passin pass:" + clientKeyPassword() + " -out " + f + "/client.csr -subj /CN=test-client" + quiet +
        " && openssl x509 -req -in " + f + "/client.csr -CA " + f + "/issuer.crt -CAkey " + f +
        "/issuer.key -CAcreateserial -days 2 -out " + f + "/client.crt" + quiet +
        " && keytool -importcert -noprompt -alias authority -file " + f + "/authority.crt -keystore " + f +
        "/trust.p12 -storetype PKCS12 -storepass " + kKeystorePassword + quiet;
    if (std::system(client.c_str()) != 0) return "cannot make the client's certificates: " + readWholeFile(folder_ + "/openssl.log");
    port_ = freeLoopbackPort();
    sslPort_ = freeLoopbackPort();
    clientAuthPort_ = freeLoopbackPort();
    openWirePort_ = freeLoopbackPort();
    writeConfiguration();
    return "";
  }

  void writeConfiguration() {
    std::ofstream out(folder_ + "/conf/activemq.xml");
    out << "<beans xmlns=\"http://www.springframework.org/schema/beans\"\n"
           "  xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
           "  xsi:schemaLocation=\"http://www.springframework.org/schema/beans "
           "http://www.springframework.org/schema/beans/spring-beans-2.0.xsd "
           "http://activemq.apache.org/schema/core http://activemq.apache.org/schema/core/activemq-core.xsd\">\n"
           "  <broker xmlns=\"http://activemq.apache.org/schema/core\" useJmx=\"false\" brokerName=\"test\"\n"
           "          persistent=\"true\" dataDirectory=\""
        << folder_ << "/data\">\n"
        << "    <persistenceAdapter><kahaDB directory=\"" << folder_ << "/data/kahadb\"/></persistenceAdapter>\n"
        << "    <sslContext><sslContext keyStore=\"file:" << folder_ << "/broker.p12\" keyStorePassword=\""
        << kKeystorePassword << "\" keyStoreType=\"PKCS12\" trustStore=\"file:" << folder_
        << "/trust.p12\" trustStorePassword=\"" << kKeystorePassword << "\" trustStoreType=\"PKCS12\"/></sslContext>\n"
        << "    <transportConnectors>\n"
        << "      <transportConnector name=\"stomp\" uri=\"stomp://127.0.0.1:" << port_ << "\"/>\n"
        << "      <transportConnector name=\"stompssl\" uri=\"stomp+ssl://127.0.0.1:" << sslPort_ << "\"/>\n"
        << "      <transportConnector name=\"stompclientauth\" uri=\"stomp+ssl://127.0.0.1:" << clientAuthPort_
        << "?needClientAuth=true\"/>\n"
        << "      <transportConnector name=\"openwire\" uri=\"tcp://127.0.0.1:" << openWirePort_ << "\"/>\n"
        << "    </transportConnectors>\n"
        << "  </broker>\n</beans>\n";
  }

  std::string launch() {
    const std::string home = "/usr/share/activemq";
    const std::vector<std::string> args = {"java",
                                           "-Xmx256m",
                                           "-XX:TieredStopAtLevel=1",
                                           "-Dactivemq.home=" + home,
                                           "-Dactivemq.base=" + folder_,
                                           "-Dactivemq.conf=" + folder_ + "/conf",
                                           "-Dactivemq.data=" + folder_ + "/data",
                                           "-jar",
                                           home + "/bin/activemq.jar",
                                           "start",
                                           "xbean:file:" + folder_ + "/conf/activemq.xml"};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string log = folder_ + "/broker.log";
    std::remove(log.c_str());
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return "cannot fork for the broker";
    if (pid_ == 0) {
      // The broker goes with the test program, whatever way that ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      if (chdir(folder_.c_str()) != 0) _exit(127);
      execvp("java", argv.data());
      _exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!acceptsOn(port_) || !acceptsOn(sslPort_) || !acceptsOn(clientAuthPort_) || !acceptsOn(openWirePort_)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "the broker ended at its start; its log ends:\n" + logTail();
      }
      if (std::chrono::steady_clock::now() > end) {
        stop();
        return "the broker did not listen within 60 s; its log ends:\n" + logTail();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "";
  }

  static constexpr const char* kKeystorePassword = "test-keystore";
  std::string folder_;
  int port_ = -1;
  int sslPort_ = -1;
  int clientAuthPort_ = -1;
  int openWirePort_ = -1;
  pid_t pid_ = -1;
};

#endif  // TESTS_SUPPORT_STOMPTESTBROKER_H
