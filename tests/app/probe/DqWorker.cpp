// A distributed-queue worker as an adapter program runs one:
//   dq_worker <repository> <daemon> <queue> <subject> <ms>: a bus session on the daemon
//     that joins the distributed queue, a subscriber on the subject that prints "got"
//     for each record, and a repeating timer whose listener stops the application once
//     <ms> milliseconds have passed; start(1) returns, the application is deleted and
//     the program ends. Exit status 0 when the run went as asked.
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "app/MEvent.h"
#include "app/MTimer.h"
#include "transport/MQvSession.h"
#include "transport/MSubscriber.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class WorkerApp : public MApp {
 public:
  WorkerApp(const MAppProperties* properties, std::string daemon, std::string queue, std::string subject, long ms)
      : MApp(properties),
        m_daemon(std::move(daemon)),
        m_queue(std::move(queue)),
        m_subject(std::move(subject)),
        m_stopAt(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)),
        m_records(*this),
        m_stopper(*this) {}

  void onInitialization() override {
    MQvSession* session = new MQvSession(this, "dq", "", "", m_daemon.c_str());
    session->enableCmq(m_queue.c_str(), 1, 1, 1, 100, 300);
    MSubscriber* in = new MSubscriber(this, "records", "dq", M_QVCMQ, m_subject.c_str(), 0, 0);
    in->addListener(&m_records);
    in->activate();
    MTimer* timer = new MTimer(this, "stopper", session, 5, 1, 1);
    timer->addListener(&m_stopper);
  }
  void onTermination() override { terminated = true; }

  bool terminated = false;

 private:
  struct Records : MEventListener {
    explicit Records(WorkerApp& a) : app(a) {}
    void onEvent(const MEvent&) override {
      std::printf("got\n");
      std::fflush(stdout);
    }
    WorkerApp& app;
  };
  struct Stopper : MEventListener {
    explicit Stopper(WorkerApp& a) : app(a) {}
    void onEvent(const MEvent&) override {
      if (std::chrono::steady_clock::now() >= app.m_stopAt) app.stop();
    }
    WorkerApp& app;
  };

  std::string m_daemon;
  std::string m_queue;
  std::string m_subject;
  std::chrono::steady_clock::time_point m_stopAt;
  Records m_records;
  Stopper m_stopper;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  MAppProperties properties;
  properties.setAppName("TestApp");
  properties.setAppVersion("1.0");
  properties.setAppInfo("Distributed-queue worker");
  properties.setConfigURL("inst");
  properties.setRepoURL(argv[1]);
  properties.set(MAppProperties::SHOWBANNER, "false");
  WorkerApp* app = new WorkerApp(&properties, argv[2], argv[3], argv[4], std::atol(argv[5]));
  int status = 0;
  try {
    app->start(1);  // returns once the timer's listener has stopped the application
    status = app->terminated && app->getState() == 6 ? 0 : 4;
  } catch (const MException& e) {
    std::printf("error %s\n", e.toString().c_str());
    status = 5;
  }
  delete app;
  return status;
}
