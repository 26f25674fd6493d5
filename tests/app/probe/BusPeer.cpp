// One side of a two-process exchange over the bus, as an adapter program would do it:
//   bus_peer receive <repository> <daemon> <subject>: a session on the daemon and a
//     listener on its queue, "ready <pid>" once listening, then start(1); the first
//     message prints "got <text>" and stops the application from inside the listener.
//   bus_peer send <repository> <daemon> <subject>: sends "hello" every 100 ms, 100 times
//     at most, until killed.
// Exit status 0 when the run went as asked.
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "kovqvEvents.h"
#include "kovqvMsg.h"
#include "transport/MQvSession.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

class PeerApp : public MApp {
 public:
  PeerApp(const MAppProperties* properties, std::string role, std::string daemon, std::string subject)
      : MApp(properties), m_role(std::move(role)), m_daemon(std::move(daemon)), m_subject(std::move(subject)) {}
  void onInitialization() override {
    m_pSession = new MQvSession(this, "peer", "", "", m_daemon.c_str());
    if (m_role != "receive") return;
    if (kovqvEvent_CreateListener(&m_listener, m_pSession->getKovqvQueue(), &PeerApp::received,
                                  m_pSession->getKovqvTransport(), m_subject.c_str(), this) != KOVQV_OK) {
      std::printf("no listener\n");
      std::fflush(stdout);
      _exit(3);
    }
    std::printf("ready %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
  }
  void onTermination() override { terminated = true; }

  static void received(kovqvEvent, kovqvMsg* message, void* closure) {
    PeerApp* self = static_cast<PeerApp*>(closure);
    const char* text = "";
    kovqvMsg_GetStringEx(message, "text", &text, 0);
    std::printf("got %s\n", text);
    std::fflush(stdout);
    self->stop();
  }

  void sendLoop() {
    for (int i = 0; i < 100; ++i) {
      kovqvMsg* message = nullptr;
      kovqvMsg_Create(&message);
      kovqvMsg_SetSendSubject(message, m_subject.c_str());
      kovqvMsg_AddStringEx(message, "text", "hello", 0);
      kovqvTransport_Send(m_pSession->getKovqvTransport(), message);
      kovqvMsg_Destroy(message);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  bool terminated = false;

 private:
  std::string m_role;
  std::string m_daemon;
  std::string m_subject;
  MQvSession* m_pSession = nullptr;
  kovqvEvent m_listener = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string role = argv[1];
  MAppProperties properties;
  properties.setAppName("TestApp");
  properties.setAppVersion("1.0");
  properties.setAppInfo("Bus peer");
  properties.setConfigURL("inst");
  properties.setRepoURL(argv[2]);
  properties.set(MAppProperties::SHOWBANNER, "false");
  PeerApp app(&properties, role, argv[3], argv[4]);
  try {
    if (role == "receive") {
      app.start(1);  // returns once the listener has stopped the application
      return app.terminated && app.getState() == 6 ? 0 : 4;
    }
    app.start(0);
    app.sendLoop();
    app.stop();
    return 0;
  } catch (const MException& e) {
    std::printf("error %s\n", e.toString().c_str());
    return 5;
  }
}
