// Fuzz target for the bus discoverer's readers of what servers send: a bus message
// image read as an instance description and routed as a discovery reply, a start
// notice or a management reply that comes when no request waits.

#include "KovUtil/MQvMsgOwner.h"
#include "kovqv.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/RemoteDiscoverer.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

RemoteDiscoverer& discoverer() {
  // On the in-process bus; kept for the whole run.
  static RemoteDiscoverer* made =
      new RemoteDiscoverer("fuzz", "fuzz.discovery", "", "", "inproc", "", "", 1, 1000, 120000);
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovqvMsg* message = nullptr;
  if (kovqvMsg_CreateFromBytes(&message, data, static_cast<uint32_t>(size)) != KOVQV_OK) return 0;
  MQvMsgOwner owned = MQvMsgOwner::adopt(message);
  std::unique_ptr<KovRepoInstanceInfo> info(RemoteDiscoverer::createInstanceInfo(message));
  if (info && info->getName().empty()) std::abort();
  discoverer().onMsg(0, message);
  discoverer().onMsg(0, message, static_cast<NvkQvSessionCommand*>(nullptr));
  return 0;
}
