#include "transport/MInboxReceiver.h"

#include <ctime>

#include "KovUtil/MHeap.h"
#include "jms/MInboxReceiverJmsImpl.h"
#include "transport/MConsumer.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MRpcClient.h"

const char* const MInboxReceiver::s_pcClassName = "MInboxReceiver";

MInboxReceiver::MInboxReceiver(MComponentRegistry* registry, const MBasicString& name, const MEndpointSpec& spec)
    : MSubscriber(registry, name, spec, 1, 0) {
  // The subscriber's own copy of the specification stays; only the consumer changes.
  MConsumer* plain = getConsumer();
  MConsumer* consumer = nullptr;
  if (spec.getClassID() == MJmsEndpointSpec::CLASS_ID) {
    // The plain consumer wrote its temporary destination, which goes with it, into the
    // copy: the inbox makes one of its own.
    getEndpointSpec()->setDestinationName(spec.getDestinationName());
    consumer = MHeapNew<MInboxReceiverJmsImpl>(this, plain->getSession(), getEndpointSpec());
  } else {
    consumer = MHeapNew<MInboxReceiverQvImpl>(this, plain->getSession(), getEndpointSpec());
  }
  delete plain;
  setConsumer(consumer);
}

MInboxReceiver::~MInboxReceiver() {}

void MInboxReceiver::setRpcClient(MRpcClient* client) {
  if (MInboxReceiverJmsImpl* jms = MInboxReceiverJmsImpl::downCast(MJmsConsumer::downCast(getConsumer()))) {
    jms->setRpcClient(client);
  } else {
    static_cast<MInboxReceiverQvImpl*>(getConsumer())->setRpcClient(client);
  }
}

MInboxReceiverQvImpl::MInboxReceiverQvImpl(MInboxReceiver* receiver, MSession* session, MEndpointSpec* spec)
    : MQvConsumer(receiver, session, spec, 1) {
  setClassID(CLASS_ID);
}

int MInboxReceiverQvImpl::incrementMessagesReceivedCount() { return incrementOwnReceivedCount(); }

void MExpireReplyInbox(MConsumer& inbox) {
  if (!inbox.testandset()) return;
  if (inbox.getSubscriber() != nullptr) inbox.MConsumer::processTimeoutEvent();
  inbox.setInboxTimeOutTime(static_cast<unsigned long>(std::time(nullptr)));
  inbox.setInboxTimeOut(1);
}

void MInboxReceiverQvImpl::processTimeoutEvent() { MExpireReplyInbox(*this); }

void MInboxReceiverQvImpl::processDataEvent(__kovqvMsg* message) {
  if (!testandset()) return;
  // Without a timer nothing will report it destroyed: it counts as gone now, so that the
  // session can delete the answered receiver.
  if (getTimeoutTimer() == 0) setTimerOK(1);
  if (getSubscriber() != nullptr) MQvConsumer::processDataEvent(message);
  if (m_pClient != nullptr) m_pClient->incrementNumReplies();
  setSessOK(1);
}
