// A started application with two transactional bus sessions on the in-process bus (the
// publishing one named "PUB", the subscribing one "SUB"), the trees the tests send, and
// a listener that keeps a clone of every transactional event it is handed.
#ifndef TESTS_TX_TXBUSSUPPORT_H
#define TESTS_TX_TXBUSSUPPORT_H

#include "app/MEvent.h"
#include "message/MTree.h"
#include "transport/MQvDataEvent.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvSession.h"
#include "tx/MTxDataEvent.h"
#include "tx/TxTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace txtest {

inline MQvEndpointSpec txSpec(const char* session, const char* subject, unsigned long timeoutMs = 0,
                              int mode = MQvEndpointSpec::DELIVERY_TX) {
  MQvEndpointSpec spec;
  spec.setSessionName(session);
  spec.setDestinationName(subject);
  spec.setDeliveryMode(mode);
  spec.setTimeout(timeoutMs);
  return spec;
}

inline MTree numbered(int n) {
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  tree.append("n", n);
  return tree;
}

// "n" of the event's tree; -1 when it has none.
inline int numberOf(const MEvent& event) {
  const MDataEvent* data = MDataEvent::downCast(&event);
  const MTree* tree = data != nullptr ? MTree::downCast(data->getData()) : nullptr;
  int n = -1;
  if (tree == nullptr || !tree->get("n", n)) return -1;
  return n;
}

class TxBus {
 public:
  TxBus() {
    pub = new MQvSession(started.app(), "pubs", "", "", "inproc");
    pub->enableTx("PUB", 0);
    sub = new MQvSession(started.app(), "subs", "", "", "inproc");
    sub->enableTx("SUB", 0);
  }
  MApp* app() { return started.app(); }
  MComponentRegistry* components() { return started.app()->getComponentRegistry(); }
  // Dispatches both sessions until `done` holds or `limitMs` passed; whether it held.
  bool serveUntil(const std::function<bool()>& done, int limitMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      sub->nextEvent(10);
      pub->nextEvent(0);
    }
    return true;
  }
  void serveFor(int ms) {
    serveUntil([] { return false; }, ms);
  }

  StartedApp started;
  MQvSession* pub = nullptr;  // the registry's
  MQvSession* sub = nullptr;
};

// Keeps the numbers and a clone of every event; an action may run inside onEvent.
class TxListener : public MEventListener {
 public:
  void onEvent(const MEvent& event) override {
    numbers.push_back(numberOf(event));
    types.push_back(event.getType().c_str());
    kept.emplace_back(event.clone());
    if (during) during(event);
  }
  size_t count(int n) const {
    size_t k = 0;
    for (int x : numbers) k += x == n;
    return k;
  }
  std::vector<int> numbers;
  std::vector<std::string> types;
  std::vector<std::unique_ptr<MEvent>> kept;
  std::function<void(const MEvent&)> during;
};

}  // namespace txtest

#endif
