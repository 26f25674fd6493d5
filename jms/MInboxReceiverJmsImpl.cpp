#include "jms/MInboxReceiverJmsImpl.h"

#include <ctime>

#include "transport/MInboxReceiver.h"
#include "transport/MRpcClient.h"

const char* const MInboxReceiverJmsImpl::s_pcClassName = "MInboxReceiverJmsImpl";

MInboxReceiverJmsImpl::MInboxReceiverJmsImpl(MInboxReceiver* receiver, MSession* session, MEndpointSpec* spec)
    : MJmsConsumer(receiver, session, spec, 1) {
  setClassID(REPLY_INBOX_CLASS_ID);
  setEvent(0);
}

MInboxReceiverJmsImpl::~MInboxReceiverJmsImpl() {}

int MInboxReceiverJmsImpl::incrementMessagesReceivedCount() { return incrementOwnReceivedCount(); }

void MInboxReceiverJmsImpl::processTimeoutEvent() { MExpireReplyInbox(*this); }

bool MInboxReceiverJmsImpl::processDataEvent(__kovdlxMsg* message, unsigned char /*deleteEvent*/) {
  // Without a timer nothing will report it destroyed: it counts as gone now, so that the
  // session can delete the answered receiver.
  if (getTimeoutTimer() == 0) setTimerOK(1);
  // A listener may delete the receiver: nothing of it is touched after that.
  MRpcClient* client = m_pClient;
  const std::shared_ptr<MJmsConsumerLife> life = getLife();
  bool delivered = false;
  if (getSubscriber() != nullptr) {
    delivered = MJmsConsumer::processDataEvent(message, 1);
  } else {
    MJms_LibMgr::s_kovdlxMsg_Destroy(message);
  }
  // Counted like a reply on the bus, so that the client's description adds up.
  if (client != nullptr) client->incrementNumReplies();
  if (life->alive) setMsgReceived(1);
  return delivered;
}

void MInboxReceiverJmsImpl::abandon() {
  if (!testandset()) return;
  const kovqvEvent timer = takeTimeoutTimer();
  if (timer != 0) kovqvEvent_DestroyEx(timer, nullptr);
  setInboxTimeOutTime(static_cast<unsigned long>(std::time(nullptr)));
  setInboxTimeOut(1);
  setSessOK(1);
}
