/*
 * Sends each trace line as a bus message over the transport of a session found at construction.
 * Both write overloads build a body tree and give it to publish, which creates the message, sets
 * the subject, packs the body and sends it; a failing step raises and the later ones are not run.
 * Only the transport number is kept, so a transport the session took later would not be used.
 */
#include "trace/MQvSink.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MQvMsgOwner.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "kovqv.h"
#include "message/MMarshaller.h"
#include "message/MMessageCodes.h"
#include "message/MMessageRaise.h"
#include "message/MTree.h"
#include "transport/MQvSession.h"

#include <memory>

const char* const MQvSink::s_pcClassName = "MQvSink";

namespace {

const char* const kModule = "S/MQvSink";

}  // namespace

MQvSink::MQvSink(MApp* app, const MBasicString& sinkName, const MBasicString& sessionName,
                 const MBasicString& subject)
    : MSink(app, sinkName), m_sinkName(sinkName), m_subject(subject), m_pMarshaller(nullptr), m_uiTransport(0) {
  MQvSession* session = MQvSession::downCast(app->getComponentByName(sessionName));
  // Checked before the marshaller is made: a throw here skips this class's destructor, which is
  // what deletes it.
  if (session == nullptr) M_THROW_FROM(kModule, M_ERR_USAGE_NOT_A_SESSION, sessionName);
  m_pMarshaller = MHeapNew<MMarshaller>(static_cast<unsigned char>(0));
  m_uiTransport = session->getKovqvTransport();
}

MQvSink::~MQvSink() {
  // Must come before the delete: a facade still mapping the sink could call write, and publish
  // uses the marshaller.
  leaveFacades();
  delete m_pMarshaller;
}

MBasicString MQvSink::getDescription() const { return "Subject = " + m_subject; }

void MQvSink::write(const MBasicString& line) {
  MTree body(M_YXQV_MESSAGE_FORMAT);
  body.append("^TRACE_MESSAGE^", line);
  publish(body);
}

void MQvSink::write(const MBasicString& line, const MTree& tree) {
  MTree body(M_YXQV_MESSAGE_FORMAT);
  body.append("^TRACE_MESSAGE^", line);
  body.append("traceData", tree);
  publish(body);
}

void MQvSink::publish(const MTree& body) {
  // The message belongs to this one call, whichever step fails.
  MQvMsgOwner message;
  kovqv_status status = createQvMsg(message);
  if (status != KOVQV_OK) MRaiseQvStatus(status, MBasicString(), kModule, __LINE__, MRaiseJoin::Direct);
  status = kovqvMsg_SetSendSubject(message.get(), m_subject.c_str());
  if (status != KOVQV_OK) MRaiseQvStatus(status, MBasicString(), kModule, __LINE__, MRaiseJoin::Direct);
  try {
    m_pMarshaller->pack(body, message.get(), body.getMessageFormat());
  } catch (const MException& error) {
    // A sink named net gives "networkSink net: " and then the packing error's text.
    M_THROW_FROM(kModule, M_ERR_QV, "networkSink " + m_sinkName + ": " + error.getDescription(0));
  }
  status = kovqvTransport_Send(m_uiTransport, message.get());
  if (status != KOVQV_OK) MRaiseQvStatus(status, "networkSink " + m_sinkName + ": ", kModule, __LINE__);
  // The line is already sent here, so an error from this release does not mean it was lost.
  status = message.reset();
  if (status != KOVQV_OK) MRaiseQvStatus(status, MBasicString(), kModule, __LINE__, MRaiseJoin::Direct);
}
