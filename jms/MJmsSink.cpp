/*
 * Sends trace lines and message trees to a JMS destination through a producer of its own. The text
 * variants of write build a body and pass it through writeBody to the tree variant, which does the
 * sending and puts the sink's name in front of any error. A producer that cannot be opened does
 * not fail construction: the error is kept and raised by later writes.
 */
#include "jms/MJmsSink.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "jms/MJmsProducer.h"
#include "jms/MJmsSession.h"
#include "message/MMessageCodes.h"
#include "message/MTree.h"

#include <cstring>
#include <string>

const char* const MJmsSink::s_pcClassName = "MJmsSink";

namespace {

const char* const kModule = "S/MJmsSink";

}  // namespace

MJmsSink::MJmsSink(MApp* app, const MBasicString& sinkName, const MBasicString& sessionName,
                   const MBasicString& destinationName)
    : MSink(app, sinkName), m_sinkName(sinkName), m_destinationName(destinationName), m_pSession(nullptr) {
  m_pSession = MJmsSession::downCast(app->getComponentByName(sessionName));
  if (m_pSession == nullptr) M_THROW_FROM(kModule, M_ERR_USAGE_NOT_A_SESSION, sessionName);
  // The spec is filled before the producer is made, because the producer gets its address and
  // reads it; it must stay in place as long as the producer lives.
  m_spec.setDeliveryMode(MEndpointSpec::DELIVERY_RELIABLE);
  m_spec.setDestinationName(destinationName);
  m_spec.setTimeout(0);
  m_spec.setSessionName(sessionName);
  try {
    m_pProducer.reset(MHeapNew<MJmsProducer>(app->getComponentRegistry(), m_sinkName, m_pSession, &m_spec));
  } catch (const MException& error) {
    // The sink stays usable as a component; every write reports why it cannot send.
    m_pConstructionError.reset(new MException(error));
  }
}

MJmsSink::~MJmsSink() {
  leaveFacades();
  // Dropped explicitly while m_spec, to which it was given a pointer, still exists, whatever the
  // order of the members.
  m_pProducer.reset();
}

MBasicString MJmsSink::getDescription() const { return "Destination name = " + getDestinationName(); }

void MJmsSink::write(const MBasicString& line) { writeBody("traceMessage=" + line); }

void MJmsSink::write(const MBasicString& line, const MTree& tree) {
  if (tree.getMessageFormat() != M_XMLJMS_MESSAGE_FORMAT) {
    throw MCatalogueException(M_ERR_TRACE_SINK_FILE_WRITE_ERROR, "", kModule, __LINE__);
  }
  const char* text = nullptr;
  unsigned length = 0;
  // Line "start" with text "abc" gives "traceMessage=start;traceData=abc"; a tree without a text
  // body leaves nothing after the last equals sign.
  MBasicString body = "traceMessage=" + line + ";traceData=";
  // The body counts up to its first NUL, and never beyond the length the tree holds.
  if (tree.getTextBody(text, length) && text != nullptr) body += std::string(text, strnlen(text, length)).c_str();
  writeBody(body);
}

void MJmsSink::writeBody(const MBasicString& body) {
  MTree message(M_XMLJMS_MESSAGE_FORMAT);
  message.setTextBody(body.c_str(), 0);
  write(message);
}

void MJmsSink::write(const MTree& tree) {
  // Without a producer the construction error is set, since the constructor leaves exactly one of
  // the two, so it can be read here unchecked.
  if (m_pProducer == nullptr) {
    M_THROW_FROM(kModule, M_ERR_JMS, "networkSink " + getSinkName() + ": " + m_pConstructionError->getDescription(0));
  }
  try {
    m_pProducer->send(tree);
  } catch (const MException& error) {
    M_THROW_FROM(kModule, M_ERR_JMS, "networkSink " + getSinkName() + ": " + error.getDescription(0));
  }
}

void MJmsSink::setDestinationName(const MBasicString& name) {
  if (m_pProducer == nullptr) return;
  try {
    m_pProducer->setDestinationName(name);
  } catch (const MException&) {
    // The sink keeps its old destination, as the producer leaves it.
  }
}
