// Asks the calculator's server for A + B over the bus and prints the sum. A server that
// has just started may not be subscribed yet: the client asks again, for up to ten
// seconds.
//
//   calc_client [DAEMON] A B
#include "Calc.h"

#include "KovUtil/MException.h"
#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "transport/MOperationReply.h"
#include "transport/MOperationRequest.h"
#include "transport/MRpcClient.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: calc_client [DAEMON] A B\n");
    return 2;
  }
  const char* daemon = argc == 4 ? argv[1] : "tcp:7500";
  const int a = std::atoi(argv[argc - 2]);
  const int b = std::atoi(argv[argc - 1]);
  MMessageBundle::initialize();
  MLanguageAbstraction::initializeErrorMessages();
  int status = 0;
  try {
    MAppProperties properties;
    calc::fillProperties(properties, "CalcClient");
    calc::App app(&properties, daemon);
    app.start(0);
    // Requests go to the subject; a reply must come within 500 ms.
    new MRpcClient(&app, "client", "bus", M_QV, calc::kSubject, 500, 0);
    MOperationRequest add(&app, calc::kClass, "add", "client");
    add.set("a", MInteger(a));
    add.set("b", MInteger(b));
    for (int attempt = 1;; ++attempt) {
      try {
        add.syncInvoke(500);
        MOperationReply* reply = add.getReply();  // raises what the invocation met
        std::printf("%d + %d = %ld\n", a, b, static_cast<long>(reply->getReturnValue()->getAsLong()));
        break;
      } catch (const MException&) {
        if (attempt == 20) throw;  // no answer within ten seconds
      }
    }
    app.stop();
  } catch (const MException& e) {
    std::fprintf(stderr, "calc_client: %s\n", e.getDescription(1).c_str());
    status = 1;
  }
  MMessageBundle::destroy();
  return status;
}
