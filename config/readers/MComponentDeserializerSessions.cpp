// The component reader's bus sessions, their secure-daemon login data and advisory
// subscriptions, and the password and file-URL forms of configuration values.
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "config/MComponentDeserializer.h"
#include "data/MBinary.h"
#include "kovqv.h"
#include "message/MMessageRaise.h"
#include "trace/MAdvisory.h"
#include "trace/MAdvisoryConfig.h"
#include "transport/MQVSD_LibMgr.h"
#include "transport/MQvSession.h"
#include "transport/MQvSslConnectionSpec.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace {

// Creates bus sessions and prepares the secure-daemon login data they start with. readBusSession
// reads the keys of its kind, lets readQvSsl place any login data on the application, builds the
// session, subscribes its advisories and then enables the certified or queue features. The login
// data is owned by m_pPendingSpec while the application holds a bare pointer to it, so the two
// must change together. decryptPassword and uri2File convert configured values on the way to the
// login spec.
const char kModule[] = "MComponentDeserializer";

const char M_SSL_IDENTITY_OBJECT_TYPE_TAG[] = "ssl/identity/objectType";
const char M_SSL_IDENTITY_USER_NAME_TAG[] = "ssl/identity/username";
const char M_SSL_IDENTITY_PASSWORD_TAG[] = "ssl/identity/password";
const char M_SSL_IDENTITY_CERT_TAG[] = "ssl/identity/url";
const char M_SSL_IDENTITY_PASSPHRASE_TAG[] = "ssl/identity/passPhrase";
const char M_SSL_IDENTITY_FILE_TYPE_TAG[] = "ssl/identity/fileType";
const char M_SSL_USERNAME_PASSWORD_TYPE[] = "usernamePassword";
const char M_SSL_URL_TYPE[] = "url";
const char PKCS12[] = "PKCS12";
// Starts with a slash because it is appended to the context path; the other tags are keys relative
// to the context.
const char M_SSL_DAEMON_CERT_DATA[] = "/ssl/cert/data";

const char FILE_URI_PREFIX[] = "file://";
// Must stay equal to the length of FILE_URI_PREFIX, since it sets both how much is compared and
// how much is cut off.
const unsigned int FILE_URI_PREFIX_LEN = 7;

}  // namespace

// Used for passwords and for key pass phrases. The length test comes first, so values under three
// characters come back unchanged without a call to isEncrypted.
MBasicString decryptPassword(const MBasicString& value) {
  // Only a value that begins with the marker is in the encrypted form: a clear password
  // may well contain "#!" further on.
  return value.length() >= 3 && isEncrypted(value) ? decrypt(value) : value;
}

MBasicString uri2File(const MBasicString& value) {
  return value.compare(0, FILE_URI_PREFIX_LEN, FILE_URI_PREFIX) == 0 ? value.substr(FILE_URI_PREFIX_LEN) : value;
}

MObject* MComponentDeserializer::readQvSession() { return readBusSession(M_QV); }
MObject* MComponentDeserializer::readQvCmSession() { return readBusSession(M_QVCM); }
MObject* MComponentDeserializer::readQvCmqSession() { return readBusSession(M_QVCMQ); }

// Shared by the three bus session kinds. Certified sessions need cmName, queue sessions need
// cmqName and the scheduler keys, and plain ones need just the name.
MQvSession* MComponentDeserializer::readBusSession(MCommProtocol kind) {
  MApp& application = app();
  const MBasicString name = MStrUtil::getShortName(getRequiredString("name"));
  const MBasicString service = getOptionalString("service", "");
  const MBasicString network = getOptionalString("network", "");
  const MBasicString daemon = getOptionalString("daemon", "");

  // Every key is read before the session exists, so a bad one leaves no session behind.
  MBasicString cmName, ledgerFile, relayAgent;
  // These defaults reach the session only through the enable call of the matching kind; a plain
  // session ignores them.
  bool requestOld = false, syncLedger = true;
  int timeLimit = 0;
  int workerWeight = 1, workerTasks = 1, schedulerWeight = 0, schedulerHeartbeat = 0, schedulerActivation = 0;
  int completeTime = 0;
  if (kind == M_QVCM) {
    cmName = getRequiredString("cmName");
    ledgerFile = getOptionalString("ledgerFile", "");
    requestOld = getRequiredBoolean("requireOldMessages");
    timeLimit = getOptionalInteger("defaultTimeLimit", 0);
    syncLedger = getOptionalBoolean("syncLedger", 1);
    relayAgent = getOptionalString("relayAgent", "");
  } else if (kind == M_QVCMQ) {
    cmName = getRequiredString("cmqName");
    schedulerWeight = getRequiredInteger("schedulerWeight");
    schedulerHeartbeat = getRequiredInteger("schedulerHeartbeat");
    schedulerActivation = getRequiredInteger("schedulerActivation");
    // Older configurations name the worker settings after listeners.
    try {
      // Each worker setting falls back on its own, so a document may mix new and old names. When
      // neither can be used, the value is 1.
      workerWeight = getRequiredInteger("workerWeight");
    } catch (const MException&) {
      workerWeight = getOptionalInteger("listenerWeight", 1);
    }
    try {
      workerTasks = getRequiredInteger("workerTasks");
    } catch (const MException&) {
      workerTasks = getOptionalInteger("listenerTasks", 1);
    }
    completeTime = getOptionalInteger("completeTime", 0);
  }
  // Has to run before the session is constructed, so that the login data is already on the
  // application. The null it returns carries no information.
  readQvSsl();

  MQvSession* session = MHeapNew<MQvSession>(&application, name, service, network, daemon);
  if (kind == M_QV) {
    // A plain session consumes the login data: later sessions need their own.
    dropPendingSpec();
    // dropPendingSpec clears the application's pointer only when it refers to this reader's spec;
    // this line also removes one set elsewhere. Certified and queue sessions skip this block and
    // leave the data in place.
    application.setQvSslSpec(nullptr);
  }
  subscribeAdvisories(name);
  if (kind == M_QVCM) {
    session->enableCm(cmName, ledgerFile, requestOld ? 1 : 0, static_cast<unsigned long>(timeLimit), relayAgent,
                      syncLedger ? 1 : 0);
  } else if (kind == M_QVCMQ) {
    session->enableCmq(cmName, static_cast<unsigned int>(workerWeight), static_cast<unsigned int>(workerTasks),
                       static_cast<unsigned short>(schedulerWeight), static_cast<unsigned long>(schedulerHeartbeat),
                       static_cast<unsigned long>(schedulerActivation));
    // Converts milliseconds to seconds: 1500 becomes 1.5. The value is treated as unsigned 32-bit,
    // so -1 would become 4294967.295.
    session->setCompleteTime(static_cast<double>(static_cast<uint32_t>(completeTime)) / 1000.0);
  }
  return session;
}

// Having no configuration or no subjects for this session is normal and does nothing. A missing
// advisory object is an error only once there is a subject to subscribe. The subject list is owned
// and freed here.
void MComponentDeserializer::subscribeAdvisories(const MBasicString& sessionName) {
  MAdvisoryConfig* config = app().getMAdvisoryConfig();
  if (config == nullptr) return;
  std::unique_ptr<MList<MBasicString>> subjects(config->getAdvisorySubjects(sessionName));
  if (subjects == nullptr || subjects->size() == 0) return;
  MAdvisory* advisory = app().getAdvisory();
  if (advisory == nullptr) M_THROW_FROM(kModule, M_ERR_USAGE_NULL_PARAMETER, "MAdvisory");
  for (const MBasicString& subject : *subjects) advisory->addSubscription(subject, sessionName);
}

// Builds the login spec for one of two identity types, matched exactly, and returns null for any
// other, an empty one included. Keys come through the callback, so the function does not depend on
// where they are stored. The caller owns the result.
std::unique_ptr<MQvSslConnectionSpec> makeQvSslSpec(const MBasicString& daemon, const MBasicString& identityType,
                                                   const std::function<MBasicString(const char*)>& required) {
  if (identityType == M_SSL_USERNAME_PASSWORD_TYPE) {
    const MBasicString password = required(M_SSL_IDENTITY_PASSWORD_TAG);
    const MBasicString user = required(M_SSL_IDENTITY_USER_NAME_TAG);
    return std::unique_ptr<MQvSslConnectionSpec>(
        MHeapNew<MQvSslConnectionSpec>(daemon, daemon, MBasicString(), user, decryptPassword(password)));
  }
  if (identityType == M_SSL_URL_TYPE) {
    const MBasicString fileType = required(M_SSL_IDENTITY_FILE_TYPE_TAG);
    const MBasicString passPhrase = required(M_SSL_IDENTITY_PASSPHRASE_TAG);
    const MBasicString url = required(M_SSL_IDENTITY_CERT_TAG);
    // The flag is 1 only for the exact text "PKCS12"; "pkcs12" gives 0.
    return std::unique_ptr<MQvSslConnectionSpec>(
        MHeapNew<MQvSslConnectionSpec>(daemon, daemon, MBasicString(), uri2File(url), decryptPassword(passPhrase),
                                       static_cast<unsigned char>(fileType == PKCS12 ? 1 : 0)));
  }
  return nullptr;
}

// Passes the certificate to the secure-daemon library and raises the library's status if it is
// refused. Data that is not binary is skipped without an error. The session name comes as a
// callback because only the error text needs it.
void setDaemonCertificate(const MBasicString& daemon, const MData* certificate,
                          const std::function<MBasicString()>& sessionName, const char* module) {
  const MBinary* bytes = MBinary::downCast(certificate);
  if (bytes == nullptr) return;
  // The stored bytes carry no terminating NUL.
  const std::string text(static_cast<const char*>(bytes->getData()), bytes->size());
  const kovqv_status status = MQVSD_LibMgr::s_kovqvSecureDaemon_SetDaemonCert(daemon.c_str(), text.c_str());
  if (status != KOVQV_OK) {
    MRaiseQvStatus(status, "Failed to set daemon certificate: session " + sessionName() + " : ", module, __LINE__);
  }
}

// Reads login data from the current element, either a qvSSL element or a session's own. It returns
// null in every case; the outcome is the pending spec and the application's pointer to it. Without
// a recognised identity type the existing login data stays in force and the daemon certificate is
// not read.
MObject* MComponentDeserializer::readQvSsl() {
  MApp& application = app();
  const MBasicString daemon = getOptionalString("daemon", "");
  const MBasicString identity = getOptionalString(M_SSL_IDENTITY_OBJECT_TYPE_TAG, "");
  std::unique_ptr<MQvSslConnectionSpec> spec =
      makeQvSslSpec(daemon, identity, [this](const char* key) { return getRequiredString(key); });
  if (spec == nullptr) return nullptr;

  // The daemon certificate goes first: when the library refuses it, the new login data
  // is dropped and the current one stays as it was, never left pointing at freed data.
  const std::unique_ptr<MData> certificate(
      getProperties().getValue(getContext()->getPath() + M_SSL_DAEMON_CERT_DATA));
  setDaemonCertificate(daemon, certificate.get(),
                       [this] { return MStrUtil::getShortName(getRequiredString("name")); }, kModule);
  // The old spec is detached from the application and freed before the new one takes its place.
  dropPendingSpec();
  m_pPendingSpec = std::move(spec);
  // The application only borrows the spec; it stays valid until the next dropPendingSpec.
  application.setQvSslSpec(m_pPendingSpec.get());
  return nullptr;
}
