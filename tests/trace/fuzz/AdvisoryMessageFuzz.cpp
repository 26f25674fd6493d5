// Fuzz target of what the advisory component reads from a received advisory: an input
// that decodes as a bus message (kovqvMsg_CreateFromBytes) is read as the component and
// the default listener read one (the send subject and the role it gives, the hand-over
// key, an XML body over the bus made into a tree of format 4, the text form); any other
// input is taken as a subject alone.
//
// A raised MException is an answer, not a fault. The check that aborts holds for any
// input: the role is empty or one of the four standard ones.

#include "../../message/fuzz/MessageFuzzSupport.h"
#include "KovUtil/MException.h"
#include "kovqv.h"
#include "message/MMessageCodes.h"
#include "message/MTree.h"
#include "trace/MAdvisoryEvent.h"

#include <cstdint>
#include <string>

namespace {

void checkRole(const MBasicString& subject) {
  MAdvisoryEvent event(nullptr, nullptr, subject, nullptr, 0);
  const std::string role = event.getRoleName().c_str();
  message_fuzz::require(
      role.empty() || role == "errorRole" || role == "warnRole" || role == "infoRole" || role == "debugRole",
      "a role that is no standard one");
}

void readMessage(kovqvMsg* message) {
  MTree base(M_YXQV_MESSAGE_FORMAT);
  base.use_kovqvMsg("SDK_Advisory", message, 1);
  const char* subject = nullptr;
  if (kovqvMsg_GetSendSubject(message, &subject) == KOVQV_OK && subject != nullptr) checkRole(subject);
  MBasicString key;
  base.get("^RPC^ID^", key);
  char* xml = nullptr;
  int length = 0;
  if (base.get("^XMLQV^", xml, length)) {
    MTree tree(M_XMLQV_MESSAGE_FORMAT);
    if (length > 0) {
      tree.setTextBody(xml, static_cast<unsigned>(length));
    } else {
      tree.setTextBody("", 0);
    }
    tree.toString();
  }
  base.toString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  message_fuzz::initializeOnce();
  kovqvMsg* message = nullptr;
  if (kovqvMsg_CreateFromBytes(&message, data, static_cast<uint32_t>(size)) == KOVQV_OK && message != nullptr) {
    try {
      readMessage(message);
    } catch (const MException&) {
    }
    kovqvMsg_Destroy(message);
    return 0;
  }
  const std::string subject(reinterpret_cast<const char*>(data), size);
  checkRole(MBasicString(subject.c_str()));
  return 0;
}
