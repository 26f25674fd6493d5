// Serves the operation "add" of /shop/Calc on the bus subject "shop.calc" until it is
// stopped (SIGTERM or SIGINT). DAEMON names the bus daemon ("tcp:7500": the one on this
// host, started on demand when none runs).
//
//   calc_server [DAEMON]
#include "Calc.h"

#include "KovUtil/MException.h"
#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"
#include "data/MInteger.h"
#include "transport/MOperationImpl.h"
#include "transport/MOperationReply.h"
#include "transport/MOperationRequest.h"
#include "transport/MRpcServer.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

// The implementation of "add" that the server "calc" dispatches requests to.
class Add : public MOperationImpl {
 public:
  explicit Add(MApp* app) : MOperationImpl(app, calc::kClass, "add", "calc") {}
  void onInvoke(const MOperationRequest& request, MOperationReply& reply) override {
    const long long a = request.get("a")->getAsLong();
    const long long b = request.get("b")->getAsLong();
    MInteger sum(static_cast<int>(a + b));
    reply.setReturnValue(&sum);
    reply.reply();
    std::printf("add(%lld, %lld) = %lld\n", a, b, a + b);
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* daemon = argc > 1 ? argv[1] : "tcp:7500";
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  MMessageBundle::initialize();
  MLanguageAbstraction::initializeErrorMessages();
  int status = 0;
  try {
    MAppProperties properties;
    calc::fillProperties(properties, "CalcServer");
    calc::App app(&properties, daemon);
    app.start(0);
    // Protocol 1: reliable; 1: it activates with its first implementation.
    new MRpcServer(&app, "calc", "bus", M_QV, calc::kSubject, 1);
    Add add(&app);
    std::printf("serving add on %s, pid %d\n", calc::kSubject, static_cast<int>(getpid()));
    std::fflush(stdout);
    while (g_stop == 0) app.nextEvent(100);
    app.stop();
  } catch (const MException& e) {
    std::fprintf(stderr, "calc_server: %s\n", e.getDescription(1).c_str());
    status = 1;
  }
  MMessageBundle::destroy();
  return status;
}
