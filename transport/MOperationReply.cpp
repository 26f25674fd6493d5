/*
 * Holds the fields of an operation's reply in an instance of its reply class and sends them
 * through a replyer. Instance, tracking information and replyer each have an ownership flag, which
 * decides what the destructor frees and which clone hands over. A reply built without a replyer
 * has no instance until initReplyer or setReplyInstance supplies one, and field access raises
 * before that. Failures travel as ordinary fields with reserved names; on the invoking side they
 * become an MOperationException, which owns its data.
 */
#include "transport/MOperationReply.h"

#include <memory>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "app/MComponentRegistry.h"
#include "data/MBool.h"
#include "data/MInstance.h"
#include "data/MStringData.h"
#include "message/MTrackingInfo.h"
#include "metadata/MOperationDescription.h"

const char* const MOperationReply::s_pcClassName = "MOperationReply";

namespace {
const char* const kSystemExceptionReplyClass = "^reply^system^exception";
}

MOperationReply::MOperationReply(MApp* app, const MBasicString& className, const MBasicString& operationName)
    : MOperation(app, className, operationName),
      m_pReplyer(nullptr),
      m_bOwnsReplyer(false),
      m_pInstance(nullptr),
      m_pApp(app),
      m_pTrackingInfo(nullptr),
      m_bOwnsInstance(false),
      m_bOwnsTrackingInfo(false) {}

MOperationReply::MOperationReply(MApp* app, const MOperationDescription* description)
    : MOperation(description),
      m_pReplyer(nullptr),
      m_bOwnsReplyer(false),
      m_pInstance(nullptr),
      m_pApp(app),
      m_pTrackingInfo(nullptr),
      m_bOwnsInstance(false),
      m_bOwnsTrackingInfo(false) {}

MOperationReply::MOperationReply(MApp* app, const MBasicString& className, const MBasicString& operationName,
                                 MOperationReplyer* replyer)
    : MOperationReply(app, className, operationName) {
  // Takes the replyer over. If making the instance raises, the replyer has not been taken yet and
  // remains the caller's.
  initReplyer(replyer, 1);
}

// Copies instance and tracking information but shares the replyer without owning it, so the copy
// may reply only while the replyer lives.
MOperationReply::MOperationReply(const MOperationReply& other)
    : MOperation(other),
      m_pReplyer(other.m_pReplyer),
      m_bOwnsReplyer(false),
      m_pInstance(nullptr),
      m_pApp(other.m_pApp),
      m_pTrackingInfo(nullptr),
      m_bOwnsInstance(true),
      m_bOwnsTrackingInfo(true) {
  // Guarded while the tracking information is copied, since a throwing constructor does not run
  // the destructor.
  std::unique_ptr<MInstance> instance(other.m_pInstance != nullptr ? MHeapNew<MInstance>(*other.m_pInstance) : nullptr);
  if (other.m_pTrackingInfo != nullptr) m_pTrackingInfo = MHeapNew<MTrackingInfo>(*other.m_pTrackingInfo);
  m_pInstance = instance.release();
}

MOperationReply::~MOperationReply() {
  if (m_bOwnsInstance) delete m_pInstance;
  if (m_bOwnsTrackingInfo) delete m_pTrackingInfo;
  if (m_bOwnsReplyer) delete m_pReplyer;
}

MInstance& MOperationReply::instance() const {
  if (m_pInstance == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "reply instance");
  return *m_pInstance;
}

void MOperationReply::initReplyer(MOperationReplyer* replyer, unsigned char owns) {
  // Made before anything is replaced, so a failure leaves the old replyer and instance in place.
  // On success the old fields are gone: values set before this call are lost.
  std::unique_ptr<MInstance> fresh(MHeapNew<MInstance>(m_pApp, getOperationDescription()->getReplyClassName()));
  if (m_bOwnsReplyer && m_pReplyer != replyer) delete m_pReplyer;
  m_pReplyer = replyer;
  m_bOwnsReplyer = owns != 0;
  setReplyInstance(fresh.release());
}

void MOperationReply::set(const MBasicString& name, const MData* value) { instance().set(name, value); }

void MOperationReply::set(const MBasicString& name, const MData& value) { instance().set(name, value); }

MData* MOperationReply::get(const MBasicString& name) const { return instance().get(name, 0); }

bool MOperationReply::isNullData(const MBasicString& name) const { return instance().isNullData(name); }

void MOperationReply::setNullData(const MBasicString& name) { instance().setNullData(name); }

bool MOperationReply::hasException() const {
  const MData* flag = get("^hasException^");
  // A missing flag means no exception, but a missing instance raises in get; getAndCheckReply
  // therefore tests the instance first.
  return flag != nullptr && flag->getAsBoolean() != 0;
}

MBasicString MOperationReply::getExceptionName() const {
  const MData* name = get("^exceptionName^");
  return name != nullptr ? name->getAsString() : MBasicString();
}

MData* MOperationReply::getExceptionData() const { return get("^exceptionData^"); }

MData* MOperationReply::getReturnValue() const { return get("^returnValue^"); }

MData* MOperationReply::getClosure() const { return get("^userClosure^"); }

void MOperationReply::setException(const MBasicString& name, MData* data) {
  set("^exceptionName^", MStringData(name));
  // With null data, exception data set earlier stays in the instance.
  if (data != nullptr) set("^exceptionData^", data);
  set("^hasException^", MBool(1));
}

void MOperationReply::setReturnValue(MData* value) { set("^returnValue^", value); }

void MOperationReply::reply() {
  if (m_pReplyer == nullptr) return;
  // Written into the instance before sending, because the replyer is handed the reply in this
  // state.
  if (m_pTrackingInfo != nullptr && m_pInstance != nullptr) m_pInstance->setTrackingInfo(*m_pTrackingInfo);
  m_pReplyer->reply(this);
  // Reads m_pApp after the replyer has run, so a replyer must not delete the reply it is given. A
  // reply whose replyer raises is not counted.
  MComponentRegistry* registry = m_pApp != nullptr ? m_pApp->getComponentRegistry() : nullptr;
  if (registry != nullptr) registry->incrementTotalNumMessagesPublished();
}

// Hands over rather than copies: the new reply gets the pointers with their ownership flags, and
// this one keeps the pointers without owning them. What the new reply owns stays usable here only
// while the new reply lives. Allocating first means that a failure moves nothing.
MOperationReply* MOperationReply::clone() {
  std::unique_ptr<MOperationReply> taker(MHeapNew<MOperationReply>(m_pApp, getOperationDescription()));
  taker->m_pTrackingInfo = m_pTrackingInfo;
  taker->m_bOwnsTrackingInfo = m_bOwnsTrackingInfo;
  taker->m_pInstance = m_pInstance;
  taker->m_bOwnsInstance = m_bOwnsInstance;
  taker->m_pReplyer = m_pReplyer;
  taker->m_bOwnsReplyer = m_bOwnsReplyer;
  m_bOwnsTrackingInfo = false;
  m_bOwnsInstance = false;
  m_bOwnsReplyer = false;
  return taker.release();
}

MOperationReply* MOperationReply::makeUserOwned() { return clone(); }

void MOperationReply::setTrackingInfo(const MTrackingInfo& info) {
  // Copied before the old one is deleted, so passing this reply's own tracking information works.
  MTrackingInfo* copy = MHeapNew<MTrackingInfo>(info);
  if (m_bOwnsTrackingInfo) delete m_pTrackingInfo;
  m_pTrackingInfo = copy;
  m_bOwnsTrackingInfo = true;
}

MTrackingInfo MOperationReply::getTrackingInfo() {
  // Asking has a side effect: the information made here is written into the instance by a later
  // reply(). The caller gets a copy, so changes to it have to come back through setTrackingInfo.
  if (m_pTrackingInfo == nullptr) {
    m_pTrackingInfo = MHeapNew<MTrackingInfo>();
    m_bOwnsTrackingInfo = true;
  }
  return *m_pTrackingInfo;
}

void MOperationReply::replySystemException(const MBasicString& name, const MBasicString& text) {
  // The system exception class belongs to no operation: the new reply keeps this one's
  // description and gets an instance of that class directly.
  MOperationReply systemReply(m_pApp, getOperationDescription());
  std::unique_ptr<MInstance> instance(MHeapNew<MInstance>(m_pApp, kSystemExceptionReplyClass));
  systemReply.setReplyInstance(instance.release());
  // The replyer moves with the ownership it had here: the in-process proxy keeps its own.
  systemReply.m_pReplyer = m_pReplyer;
  systemReply.m_bOwnsReplyer = m_bOwnsReplyer;
  // From here on this reply has no replyer, so a later reply() on it does nothing.
  m_pReplyer = nullptr;
  m_bOwnsReplyer = false;
  MStringData data(text);
  systemReply.setException(name, &data);
  // In process, this call makes the proxy delete the reply it held, which may be the very object
  // this method runs on. No member may be touched after it.
  systemReply.reply();
}

// Assignment changes nothing: both replies keep what they had. Contents pass on through the copy
// constructor or clone.
MOperationReply& MOperationReply::operator=(const MOperationReply& /*other*/) { return *this; }

void MOperationReply::setReplyInstance(MInstance* instance) {
  // An instance that was not owned is left to its owner. Passing the current instance again keeps
  // it and makes it owned; null empties the reply.
  if (m_bOwnsInstance && m_pInstance != instance) delete m_pInstance;
  m_pInstance = instance;
  m_bOwnsInstance = instance != nullptr;
}

// Takes ownership of data despite the const pointer, because the destructor deletes it; the caller
// must let go of it, as getAndCheckReply does.
MOperationException::MOperationException(const MBasicString& code, const MBasicString& role,
                                         const MBasicString& category, const MBasicString& description,
                                         const MBasicString& exceptionName, const MData* data,
                                         const MBasicString& fileName, unsigned long line)
    : MException(code, role, category, description, fileName, line),
      m_name(exceptionName),
      m_pData(const_cast<MData*>(data)) {}

// Clones the data, so that the copy made by a throw and its source each delete their own.
MOperationException::MOperationException(const MOperationException& other)
    : MException(other), m_name(other.m_name), m_pData(other.m_pData != nullptr ? other.m_pData->clone(0) : nullptr) {}

MOperationException& MOperationException::operator=(const MOperationException& other) {
  MException::operator=(other);
  if (this == &other) return *this;
  // Cloned before the old data is deleted, so a failing clone leaves name and data as they were.
  MData* data = other.m_pData != nullptr ? other.m_pData->clone(0) : nullptr;
  delete m_pData;
  m_pData = data;
  m_name = other.m_name;
  return *this;
}

MOperationException::~MOperationException() { delete m_pData; }
