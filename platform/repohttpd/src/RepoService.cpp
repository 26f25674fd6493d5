/*
 * Turns one XML request document into one XML reply by way of calls on a repository server held in
 * memory. RepoService::answer parses the document into a Request, picks a handler by request type,
 * and folds whatever the handler returns or raises into a reply with the operation, the context
 * and the server's commit count. Data requests first pass through identify, which settles the
 * user, and then resultOf, which may try lookUp before the server itself. Commits come back
 * through commitNotify as ready-made text, from which heartbeats and out-of-step replies are put
 * together. The one-shot test controls, the clock shift, the issued client ids and the commit log
 * are state shared between calls, so calls must not overlap.
 */
#include "RepoService.h"

#include "KovUtil/MBase64.h"
#include "KovUtil/MException.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/MXmlPlatform.h"
#include "KovUtil/MXmlPlatformImpl.h"
#include "kovsec/ObfuscationEngine.h"
#include "repo/ByteArrayStream.h"
#include "repo/CachedRepoServer.h"
#include "repo/CommitInfo.h"
#include "repo/Data.h"
#include "repo/GlobalVar.h"
#include "repo/HttpRemote.h"
#include "repo/HttpsRequestManager.h"
#include "repo/InstanceLockInfo.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoVersion.h"
#include "repo/MGlobalName.h"
#include "repo/MRepoNodeCache.h"
#include "repo/Node.h"
#include "repo/Remote.h"
#include "repo/RepoException.h"
#include "repo/SkeletonInfo.h"
#include "repo/StreamRepoServer.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/XMLException.hpp>

#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <set>
#include <sstream>

using namespace xercesc;

namespace {

const XMLSize_t kEntityExpansionLimit = 100;

// A null pointer gives an empty string, so callers can pass on what the DOM returns without
// testing it.
std::string text(const XMLCh* value) {
  if (value == nullptr) return std::string();
  const MBasicString converted = MStrUtil::fromUtf16(value, XMLString::stringLen(value), true);
  return std::string(converted.c_str(), converted.length());
}

// Goes through c_str(), so anything after a NUL character is cut off, whereas s() below takes the
// full length.
MBasicString m(const std::string& value) { return MBasicString(value.c_str()); }

std::string s(const MBasicString& value) { return std::string(value.c_str(), value.length()); }

// Text that does not start with a number gives 0, as does a missing field, since its content is
// empty. A value outside the range of int also gives 0 and is not clipped: "3000000000" becomes 0.
// errno is cleared first because strtol sets it on overflow but does not reset it on success.
int number(const std::string& value) {
  errno = 0;
  const long n = std::strtol(value.c_str(), nullptr, 10);
  return errno == ERANGE || n < INT_MIN || n > INT_MAX ? 0 : static_cast<int>(n);
}

// Only the exact text "true" sets the flag; "1", "TRUE" and an absent field all give 0.
unsigned char flag(const std::string& value) { return value == "true" ? 1 : 0; }

// The decoder hands back an array that this function must release, so the bytes are copied into a
// string first. The result may hold NUL bytes; use its size and do not treat it as C text.
std::string base64Decoded(const std::string& value) {
  unsigned char* bytes = nullptr;
  int length = 0;
  MBase64::decode(reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()), &bytes, length);
  const std::string out(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  delete[] bytes;
  return out;
}

// Only elements are returned, in document order, so white space and XML comments between fields do
// not matter.
std::vector<DOMElement*> children(const DOMElement* parent) {
  std::vector<DOMElement*> out;
  for (DOMElement* child = parent->getFirstElementChild(); child != nullptr; child = child->getNextElementSibling()) {
    out.push_back(child);
  }
  return out;
}

// The nodes of a commit record are the request's: they go with it.
void freeRecordNodes(KovRepoCommitData& record) {
  for (MList<Node*>* list : {&record.getAdded(), &record.getModified(), &record.getSecureAdded(),
                             &record.getSecureModified()}) {
    for (Node* node : *list) delete node;
    list->clear();
  }
}

// Builds a node from its field elements; names it does not know are ignored. The unique_ptr holds
// the node until the end because a name or object data may raise halfway, and the half-built node
// must then be freed. The caller owns the result.
Node* readNode(const DOMElement* element) {
  std::unique_ptr<Node> node(new Node(0, MBasicString(), 0, MBasicString(), 0));
  for (const DOMElement* field : children(element)) {
    const std::string name = text(field->getTagName());
    const std::string value = text(field->getTextContent());
    if (name == "id") node->id = number(value);
    if (name == "pid") node->parentId = number(value);
    if (name == "mod") node->lastModified = number(value);
    if (name == "name") node->name = MGlobalName(m(value));
    if (name == "locker") node->locker = new MBasicString(m(value));
    if (name == "data") {
      // The stream is given a pointer into this string, so the string has to stay in place until
      // readData is done.
      const std::string bytes = base64Decoded(value);
      ByteArrayInputStream in(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
      node->data = StreamRepoServer::readData(&in);
    }
  }
  return node.release();
}

GlobalVar readVariable(const DOMElement* element) {
  GlobalVar variable;
  for (const DOMElement* field : children(element)) {
    const std::string name = text(field->getTagName());
    const MBasicString value = m(text(field->getTextContent()));
    if (name == "name") variable.setName(value);
    if (name == "value") variable.setValue(value);
    if (name == "locker") variable.setLocker(value);
  }
  return variable;
}

// Sorts the sections into the record's lists by tag, each list keeping document order. The nodes
// appended here belong to the record's holder and are released by freeRecordNodes.
void readRecord(const DOMElement* element, KovRepoCommitData& record) {
  for (const DOMElement* section : children(element)) {
    const std::string name = text(section->getTagName());
    const std::string value = text(section->getTextContent());
    if (name == "added") record.getAdded().append(readNode(section));
    if (name == "modified") record.getModified().append(readNode(section));
    if (name == "secureAdded") record.getSecureAdded().append(readNode(section));
    if (name == "secureModified") record.getSecureModified().append(readNode(section));
    if (name == "deleted") record.getDeleted().append(number(value));
    if (name == "renamed") record.getRenamed().append(number(value));
    if (name == "origName") record.getOrigNames().append(m(value));
    if (name == "remVars") record.getRemVars().append(m(value));
    if (name == "isParentChanged") record.getIsParentChanged().append(m(value));
    if (name == "modVars") record.getModVars().append(readVariable(section));
  }
}

// A null list gives no elements at all, while a null entry is written as an explicit <null/>. That
// keeps the positions, so a client that asked for several names can tell which one was missing.
std::string nodesReply(const MList<Node*>* nodes) {
  std::string out;
  if (nodes == nullptr) return out;
  for (const Node* node : *nodes) {
    out += node == nullptr ? "<n><null/></n>" : "<n>" + s(HttpRemote::toMsg(node)) + "</n>";
  }
  return out;
}

std::string element(const char* name, long value) { return s(HttpRemote::createElement(name, value)); }

// Our clients write "cd"; replies carry the same record as "commitData".
std::string recordReply(const std::string& user, int version, const std::string& sections) {
  return "<commitData user=\"" + s(Remote::entityEscape(m(user))) + "\" version=\"" + std::to_string(version) + "\">" +
         sections + "</commitData>";
}

// Cuts the outer element off a serialised record, so that the sections of several records can be
// joined under one new element. From <cd user="u" version="3"><deleted>7</deleted></cd> it keeps
// <deleted>7</deleted>. It relies on the first '>' ending the opening tag and on the text ending
// in exactly "</cd>".
std::string sectionsOf(const KovRepoCommitData& record) {
  const std::string whole = s(HttpRemote::toMsg(record));
  const size_t start = whole.find('>') + 1;
  return whole.substr(start, whole.size() - start - std::string("</cd>").size());
}

}  // namespace

// One request document: its flat fields in order and its commit record, if any.
struct RepoService::Request {
  int type = -1;
  int op = 0;
  int context = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  std::unique_ptr<KovRepoCommitData> record;

  ~Request() {
    if (record != nullptr) freeRecordNodes(*record);
  }
  // The first field of that name wins. A missing one looks the same as an empty one, so use has()
  // where the difference matters.
  std::string field(const std::string& name) const {
    for (const auto& entry : fields) {
      if (entry.first == name) return entry.second;
    }
    return std::string();
  }
  // An empty "auth" element counts as present, so it is checked as a statement and does not fall
  // through to the rules for requests without one.
  bool has(const std::string& name) const {
    for (const auto& entry : fields) {
      if (entry.first == name) return true;
    }
    return false;
  }
  // A list is sent as a repeated field, and the order of the document is kept: three "id" fields
  // 4, 9 and 4 give 4, 9, 4, with no duplicates removed.
  MList<int> ints(const std::string& name) const {
    MList<int> out;
    for (const auto& entry : fields) {
      if (entry.first == name) out.append(number(entry.second));
    }
    return out;
  }
  MList<MBasicString> texts(const std::string& name) const {
    MList<MBasicString> out;
    for (const auto& entry : fields) {
      if (entry.first == name) out.append(m(entry.second));
    }
    return out;
  }
  MBasicString user() const { return m(field("user")); }

  // False with the parser's reason when the document cannot be read.
  bool read(const std::string& document, std::string& error) {
    MXmlPlatform::initialize();
    MXmlParserSafety safety(kEntityExpansionLimit);
    XercesDOMParser parser;
    parser.setValidationScheme(XercesDOMParser::Val_Never);
    parser.setDoNamespaces(false);
    parser.setDoSchema(false);
    parser.setCreateEntityReferenceNodes(false);
    safety.apply(parser);
    HandlerBase errors;  // every error and fatal error raises
    parser.setErrorHandler(&errors);
    // The final false means the source does not take the buffer over; document must stay unchanged
    // until parsing is done.
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(document.data()), document.size(), u"request", false);
    try {
      parser.parse(source);
    } catch (const SAXException& e) {
      error = text(e.getMessage());
      return false;
    } catch (const XMLException& e) {
      error = text(e.getMessage());
      return false;
    } catch (const DOMException& e) {
      error = text(e.getMessage());
      return false;
    }
    // A document with a DOCTYPE is refused even when it is well formed, as is one whose root is
    // not "Request".
    const DOMDocument* doc = parser.getDocument();
    if (doc == nullptr || doc->getDocumentElement() == nullptr || doc->getDoctype() != nullptr ||
        text(doc->getDocumentElement()->getTagName()) != "Request") {
      error = "not a request document";
      return false;
    }
    for (const DOMElement* child : children(doc->getDocumentElement())) {
      const std::string name = text(child->getTagName());
      if (name == "cd") {
        // The record is stored in the member before its sections are read. If a section raises,
        // the destructor of Request still finds the nodes read so far and frees them.
        record.reset(new KovRepoCommitData(m(text(child->getAttribute(u"user")))));
        record->setVersion(number(text(child->getAttribute(u"version"))));
        readRecord(child, *record);
      } else {
        fields.emplace_back(name, text(child->getTextContent()));
      }
    }
    // These are ordinary fields as well and can only be looked up once all children are collected.
    // A document without "type" counts as type 0, instance management.
    type = number(field("type"));
    op = number(field("op"));
    context = number(field("context"));
    return true;
  }
};

// A commit kept as text. The nodes of the record are freed with the request that brought them, so
// holding on to the record itself would leave dangling pointers.
struct RepoService::Logged {
  std::string user;
  std::string sections;
};

RepoService::RepoService(CachedRepoServer* server, SecurityData users, const std::string& version,
                         long lifetimeSeconds)
    : server(server),
      users(users),
      statements(std::move(users), lifetimeSeconds),
      version(version),
      passwordEncrypted(KovRepoVersion(m(version)) >= KovRepoVersion(MBasicString("5.1.0"))),
      lifetime(lifetimeSeconds) {
  this->server->addClient(*this);
}

// The destructor body runs before the members are destroyed, so the server is still alive here and
// does not keep a pointer to a listener that is gone.
RepoService::~RepoService() { server->removeClient(*this); }

namespace {

// "<length>:" and the first 8 bytes of the text's SHA-256 in hexadecimal.
std::string fingerprint(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) length = 0;
  static const char digits[] = "0123456789abcdef";
  std::string out = std::to_string(text.size()) + ":";
  for (unsigned int i = 0; i < length && i < 8; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

// Every element of that name with its content given by `shown`.
template <class Shown>
std::string replaceContents(const std::string& text, const std::string& name, Shown shown) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  std::string out;
  size_t at = 0;
  for (size_t start; (start = text.find(open, at)) != std::string::npos;) {
    const size_t from = start + open.size();
    const size_t end = text.find(close, from);
    if (end == std::string::npos) break;
    out += text.substr(at, from - at) + shown(text.substr(from, end - from));
    at = end;
  }
  return out + text.substr(at);
}

}  // namespace

std::string RepoService::loggable(const std::string& body) {
  // The password goes first because the choice of word needs its original "#!" prefix, which the
  // loop below would otherwise have replaced.
  std::string out = replaceContents(body, "mdp", [](const std::string& value) {
    return std::string(value.compare(0, 2, "#!") == 0 ? "encrypted" : "obfuscated");
  });
  // The result starts with '#' and a digit, never with "#!", so the loop below leaves it alone.
  out = replaceContents(out, "auth", [](const std::string& value) { return "#" + fingerprint(value); });
  std::string hidden;
  for (size_t i = 0; i < out.size();) {
    if (out.compare(i, 2, "#!") != 0) {
      hidden += out[i++];
      continue;
    }
    hidden += "#![hidden]";
    // Skips the whole encrypted run: the Base64 characters, and also '&', '#' and ';', so that one
    // written as a character reference, such as &#43; for '+', does not end the run early. In "x
    // #!ab+/= y" the run ends at the space and gives "x #![hidden] y".
    for (i += 2; i < out.size() && (std::isalnum(static_cast<unsigned char>(out[i])) != 0 || out[i] == '+' ||
                                     out[i] == '/' || out[i] == '=' || out[i] == '&' || out[i] == '#' || out[i] == ';');
         ++i) {
    }
  }
  return hidden;
}

// Statements are both issued and checked against this shifted clock. After an "expire" the old
// ones are past their time, while new ones still get their full lifetime.
uint32_t RepoService::now() const { return static_cast<uint32_t>(std::time(nullptr) + clockShift); }

// Reached through the listener registration made in the constructor. The entry's index in commits
// is what heard counts by, so entries may only be appended, never removed or reordered.
void RepoService::commitNotify(KovRepoCommitData& record) {
  commits.emplace_back(new Logged{s(record.getUser()), sectionsOf(record)});
}

// Joins the sections of all commits from index from onwards, oldest first, without merging
// repeated nodes. The user is that of the last commit, and the version is the server's present
// count, not the one at the time of the commits.
std::string RepoService::mergedRecord(size_t from) const {
  std::string sections;
  std::string user;
  for (size_t i = from; i < commits.size(); ++i) {
    sections += commits[i]->sections;
    user = commits[i]->user;
  }
  return recordReply(user, server->getCommitCnt(), sections);
}

bool RepoService::applyControl(const std::string& line, std::string& error) {
  std::istringstream words(line);
  std::string word;
  words >> word;
  if (word == "expire") {
    // One second more than the lifetime: with 3600 seconds the clock jumps by 3601, so even a
    // statement issued in this very second has run out. Repeated controls add up. Client ids in
    // signedIn are not touched.
    clockShift += lifetime + 1;
  } else if (word == "out-of-step") {
    outOfStep = true;
  } else if (word == "silence") {
    silent = true;
  } else if (word == "error") {
    // The first word is the class and the rest of the line is the text, less the one space that
    // parts them. The class is sent exactly as given, without Remote::EXCEPTION_PREFIX, so a test
    // that wants the prefix must write it out.
    words >> errorClass;
    std::getline(words, errorText);
    if (!errorText.empty() && errorText[0] == ' ') errorText.erase(0, 1);
    errorPending = true;
  } else {
    error = "unknown control \"" + word + "\"";
    return false;
  }
  return true;
}

// Takes the user from the statement, not from the "user" field. The time used is now(), so the
// "expire" control takes effect here.
std::string RepoService::checkedStatement(const Request& request) {
  const std::string bytes = base64Decoded(request.field("auth"));
  std::string name;
  if (!SecurityService::checkStatement(bytes.data(), static_cast<uint32_t>(bytes.size()), now(), name)) {
    throw RepoSecurityAuthenticationExpiredException("authentication statement expired");
  }
  return name;
}

bool RepoService::answer(const std::string& document, std::string& reply) {
  // Comes before parsing, so the silenced request is not carried out either; a commit sent now is
  // simply dropped. The control is used up by this one request.
  if (silent) {
    silent = false;
    return false;
  }
  // Declared outside the try block because the handlers and the reply below still need its fields
  // after a failure.
  Request request;
  std::string body;
  std::string errClass, errMsg, errNode, errLocker;
  try {
    std::string error;
    // Object data or a name the request cannot hold raise while it is read.
    if (!request.read(document, error)) throw OperationFailedException(m("unreadable request: " + error));
    // Any readable request uses up the pending error, heartbeats and logins included, and is not
    // carried out. An unreadable one raises above and leaves the error waiting for the next.
    if (errorPending) {
      errorPending = false;
      errClass = errorClass;
      errMsg = errorText;
    } else if (request.type == 2) {
      if (!allowAnonymous) {
        const std::string id = request.field("user");
        if (signedIn.ownerOf(id).empty()) {
          throw RepoSecurityNotAuthorizeException("not authorised: heartbeats come from a client id of a signed-in user");
        }
      }
      body = heartbeatReply(request);
    } else if ((request.type == 1 && request.op == 39) || (request.type == 0 && request.op == 32)) {
      body = authReply(request);
    } else if (request.type == 0) {
      body = managementReply(request);
    } else if (request.type == 1) {
      // Only data requests use this up. The reply carries an error and a body at once: every
      // commit since the start, so that the client can catch up.
      if (outOfStep) {
        outOfStep = false;
        errClass = std::string(Remote::EXCEPTION_PREFIX) + "CommitDataOutofSyncException";
        errMsg = "client commit count is lower than server's.  Please resync";
        body = mergedRecord(0);
      } else {
        body = dataReply(request);
      }
    } else {
      throw OperationFailedException("request type " + m(std::to_string(request.type)) + " is not served");
    }
  } catch (const NodeLockedException& e) {
    errClass = std::string(Remote::EXCEPTION_PREFIX) + s(e.getClass());
    errMsg = s(e.getMessage());
    errNode = s(e.getNodeName().toString(false));
    errLocker = s(e.getLocker());
  } catch (const RepoNodeException& e) {
    errClass = std::string(Remote::EXCEPTION_PREFIX) + s(e.getClass());
    errMsg = s(e.getMessage());
    errNode = s(e.getNodeName().toString(false));
  } catch (const VariableNotFoundException& e) {
    errClass = std::string(Remote::EXCEPTION_PREFIX) + s(e.getClass());
    errMsg = s(e.getMessage());
    errNode = request.field("name");
  } catch (const InstanceLockedException& e) {
    errClass = std::string(Remote::EXCEPTION_PREFIX) + "InstanceLockedException";
    errMsg = s(e.getMessage());
  } catch (const RepoException& e) {
    errClass = std::string(Remote::EXCEPTION_PREFIX) + s(e.getClass());
    errMsg = s(e.getMessage());
  } catch (MException& e) {
    errClass = std::string(Remote::EXCEPTION_PREFIX) + "OperationFailedException";
    errMsg = s(e.getDescription(0));
  }
  reply = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><reply>";
  // Heartbeat replies carry no operation.
  if (request.type != 2) reply += element("op", request.op);
  reply += element("context", request.context);
  // Read after the request has been carried out, so the reply to a commit shows the count as that
  // commit left it.
  reply += element("commit", server->getCommitCnt());
  if (!errClass.empty() || !errMsg.empty()) {
    reply += "<e>" + s(HttpRemote::createElement("errClass", m(errClass))) +
             s(HttpRemote::createElement("errMsg", m(errMsg))) + s(HttpRemote::createElement("errNode", m(errNode))) +
             s(HttpRemote::createElement("errLocker", m(errLocker))) + "</e>";
  }
  reply += body + "</reply>";
  return true;
}

// The map makes an entry of 0 for a client not heard before, so its first heartbeat brings every
// commit since the start. With 5 commits and 3 already told, the reply holds those at index 3 and
// 4, and told becomes 5. The next heartbeat then has an empty body until something new is
// committed.
std::string RepoService::heartbeatReply(const Request& request) {
  size_t& told = heard[request.field("user")];
  std::string body;
  if (told < commits.size()) body = mergedRecord(told);
  told = commits.size();
  return body;
}

// Recovers the clear password in the form the server version calls for, checks it, and returns a
// fresh statement in element "a". No client id is issued here; the client asks for one afterwards
// in dataReply.
std::string RepoService::authReply(const Request& request) {
  const std::string user = request.field("user");
  const std::string mdp = request.field("mdp");
  MBasicString password;
  bool readable = false;
  if (passwordEncrypted) {
    readable = HttpsRequestManager::decrypt(m(mdp), password);
  } else {
    const std::string obfuscated = base64Decoded(mdp);
    ObfuscationEngine engine;
    char* clear = nullptr;
    int length = 0;
    if (engine.DeObfuscate(obfuscated.data(), static_cast<int>(obfuscated.size()), &clear, &length) == 0) {
      const std::string keyed(clear);
      delete[] clear;
      const std::string key = s(KovRepoFactory::NETWORK_PASSWORD_OBFUCATION_KEY);
      // The clear text is the password followed by the network key, which is cut off here. With a
      // key of 4 characters, a clear text of 10 leaves a password of 6. Text that does not end in
      // the key counts as unreadable.
      if (keyed.size() >= key.size() && keyed.compare(keyed.size() - key.size(), key.size(), key) == 0) {
        password = m(keyed.substr(0, keyed.size() - key.size()));
        readable = true;
      }
    }
  }
  // An unreadable password and a wrong one end in the same error, so the reply does not tell them
  // apart.
  const bool good = readable && users.checkPassword(user, s(password));
  if (!good) throw OperationFailedException("authentication failed for user " + m(user));
  const std::vector<unsigned char> statement = statements.issueStatement(user, now());
  if (statement.empty()) throw OperationFailedException("no statement could be issued");
  return s(HttpRemote::createElement("a", statement.data(), static_cast<int>(statement.size())));
}

// The XML is put together by hand, so the instance name and version have to be escaped here. The
// server name is a plain literal that needs no escaping.
std::string RepoService::managementReply(const Request& request) {
  const char* const serverName = "repohttpd";
  switch (request.op) {
    case 1:
      return "<InstanceInfo><InstanceInfoProperty name=\"instanceName\" value=\"" +
             s(Remote::entityEscape(server->getInstanceName())) +
             "\"/><InstanceInfoProperty name=\"instanceType\" value=\"remoteQV\"/>"
             "<InstanceInfoProperty name=\"serverName\" value=\"" +
             serverName + "\"/></InstanceInfo>";
    case 5:
      return std::string("<ServerInfo><serverName>") + serverName + "</serverName><version>" +
             s(Remote::entityEscape(m(version))) + "</version></ServerInfo>";
    case 17:
      return s(HttpRemote::createElement("s", m(version)));
    default:
      throw OperationFailedException("instance-management operation " + m(std::to_string(request.op)) +
                                     " is not served");
  }
}

std::string RepoService::dataReply(const Request& request) {
  if (allowAnonymous) {
    // Even when anyone is served, a statement that is sent must hold. Tests can thus still see the
    // expired answer without turning identification on.
    if (request.has("auth")) checkedStatement(request);
    return resultOf(request);
  }
  const std::string user = identify(request);
  // Handled here and not in resultOf because the id gets a random part and must be entered in
  // signedIn. Later requests that carry only the id are traced back to the user through that
  // entry.
  if (request.op == Remote::GET_CLIENT_ID) {
    // The id's random part comes after a '.', which the server turns into '-'.
    const std::string random = SignedInClients::randomText();
    if (random.empty()) throw OperationFailedException("no client id could be made");
    const MBasicString id = server->getClientId(m(user + "." + random), number(request.field("access")));
    signedIn.issue(s(id), user);
    return s(HttpRemote::createElement("s", id));
  }
  const std::string answer = resultOf(request);
  // The id is forgotten only after the server has dropped it. If that call raises, the client
  // keeps its id and can try again.
  if (request.op == Remote::DROP_CLIENT_ID) signedIn.drop(request.field("user"));
  return answer;
}

// An id that was issued must belong to the user; one that was not issued passes only if it is the
// user's own name. For user "alpha", an id issued to "alpha" and the bare name "alpha" are
// accepted, while "beta" or an id issued to "beta" is refused. An empty id names nobody and
// passes.
void RepoService::requireOwn(const std::string& user, const std::string& clientId) const {
  if (clientId.empty()) return;
  const std::string owner = signedIn.ownerOf(clientId);
  if (owner.empty() ? clientId != user : owner != user) {
    throw RepoSecurityNotAuthorizeException("not authorised: user " + m(user) + " may not act as client " + m(clientId));
  }
}

std::string RepoService::identify(const Request& request) {
  std::string user;
  // A statement comes first whatever the operation, so one that has expired is reported even for
  // the two operations that are otherwise open to anyone.
  if (request.has("auth")) {
    user = checkedStatement(request);
  } else if (request.op == Remote::FETCH_REF_IDS || request.op == Remote::GET_COMMIT_COUNT) {
    return std::string();
  } else if (request.op == Remote::GET_CLIENT_ID) {
    // The cue on which the kit's bridge logs in and asks again with the statement it got.
    throw RepoSecurityAuthenticationExpiredException("authentication required: log in to obtain a client id");
  } else {
    user = signedIn.ownerOf(request.field("user"));
    if (user.empty()) {
      throw RepoSecurityNotAuthorizeException(
          "not authorised: the request carries no valid statement and no client id of a signed-in user");
    }
  }
  requireOwn(user, request.field("user"));
  // A commit names its user a second time, inside the record that is handed to the server, so that
  // name needs its own check.
  if (request.record != nullptr) requireOwn(user, s(request.record->getUser()));
  return user;
}

bool RepoService::lookUp(const Request& r, std::string& answer) {
  MRepoNodeCache& cache = server->getCache();
  const auto named = [&](const std::string& text) -> Node* {
    const MGlobalName name(m(text));
    // An empty path stands for the root, which has id 0.
    return name.isPathEmpty() ? cache.get(0, 1) : cache.get(name);
  };
  // The node's ancestors from the top down (the root left out), at most levels of them
  // (all for a negative count).
  const auto ancestors = [&](const Node* node, int levels, MList<Node*>& into) {
    std::vector<Node*> chain;
    for (Node* parent = node->id != 0 ? cache.get(node->parentId, 1) : nullptr; parent != nullptr && parent->id != 0;
         parent = cache.get(parent->parentId, 1)) {
      if (levels >= 0 && static_cast<int>(chain.size()) >= levels) break;
      chain.push_back(parent);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) into.append(*it);
  };
  // These pointers are borrowed from the cache and must not be deleted; only the list goes at the
  // end.
  MList<Node*> found;
  switch (r.op) {
    case 14:
    case 15:
    case 16: {
      // Operation 14 reads its names from "name", the other two from "globalName". A name that
      // leads nowhere is skipped by 14, gives a null entry with missingAsNull, and otherwise
      // raises, which discards the nodes already found.
      std::vector<std::string> names;
      for (const auto& entry : r.fields) {
        if (entry.first == (r.op == 14 ? "name" : "globalName")) names.push_back(entry.second);
      }
      const bool missingAsNull = flag(r.field("missingAsNull")) != 0;
      for (const std::string& text : names) {
        Node* node = named(text);
        if (node != nullptr) {
          found.append(node);
        } else if (r.op == 14) {
          // Nothing there: an empty list.
        } else if (missingAsNull) {
          found.append(nullptr);
        } else {
          throw NodeNotFoundException(MGlobalName(m(text)));
        }
      }
      break;
    }
    case 12:
    case 20: {
      Node* node = r.op == 12 ? named(r.field("globalName")) : cache.get(number(r.field("id")), 1);
      if (node == nullptr) throw NodeNotFoundException(MGlobalName(m(r.op == 12 ? r.field("globalName") : r.field("id"))));
      // Operation 20 wants the whole chain, operation 12 only as many levels as the client says it
      // lacks. If "missingLevels" is absent, that is 0 and the node comes alone. Ancestors go
      // first, so that a parent is there before its child.
      ancestors(node, r.op == 12 ? number(r.field("missingLevels")) : -1, found);
      found.append(node);
      break;
    }
    case 17: {
      // The client lists the children it already has and gets the others: with children 4, 5 and 6
      // and a known id 5, it gets 4 and 6.
      const MList<int> known = r.ints("id");
      std::unique_ptr<MList<Node*>> children(cache.collectImmediateChildren(number(r.field("parent")), 1));
      if (children != nullptr) {
        for (Node* child : *children) {
          bool had = false;
          for (int id : known) had = had || id == child->id;
          if (!had) found.append(child);
        }
      }
      break;
    }
    case 19: {
      // Starting with 0 keeps the root out of the answer. Each ancestor is entered as it is sent,
      // so if nodes 7 and 8 both lie under 3, node 3 is sent once. Unknown node ids are passed
      // over.
      std::set<int> known{0};
      for (int id : r.ints("parent")) known.insert(id);
      for (int id : r.ints("node")) {
        Node* node = cache.get(id, 1);
        if (node == nullptr) continue;
        MList<Node*> chain;
        ancestors(node, -1, chain);
        for (Node* parent : chain) {
          if (known.insert(parent->id).second) found.append(parent);
        }
      }
      break;
    }
    case 18:
    case 37:
      for (int id : r.ints("id")) {
        Node* node = cache.get(id, 1);
        if (node != nullptr) {
          answer += s(HttpRemote::createElement("s", cache.formPathString(node)));
        } else if (r.op == 37) {
          // Operation 37 keeps one entry per id, empty for an unknown one, so that names line up
          // with the ids asked for; operation 18 leaves unknown ids out.
          answer += s(HttpRemote::createElement("s", MBasicString()));
        }
      }
      // The answer is already written as names, so it must not reach the node list below, which
      // would overwrite it.
      return true;
    default:
      return false;
  }
  answer = nodesReply(&found);
  return true;
}

std::string RepoService::resultOf(const Request& r) {
  CachedRepoServer& repo = *server;
  std::string looked;
  // With name resolution on, these operations never reach the server call of the same number
  // below. Operation 14 has no case there, so with it off that one is refused as not served.
  if (resolveNames && lookUp(r, looked)) return looked;
  switch (r.op) {
    case 1:
    case 7: {
      std::unique_ptr<SkeletonInfo> info(r.op == 1 ? repo.fetchSkeleton() : repo.rollback(r.user(), nullptr));
      std::string out = element("commitNumber", info->getCommitNumber()) + nodesReply(info->getNodes());
      if (info->getGlobalVars() != nullptr) out += s(HttpRemote::createElement("g", *info->getGlobalVars()));
      return out;
    }
    case 2:
    case 3: {
      const MList<MBasicString> names = r.texts("name");
      std::unique_ptr<MList<Node*>> nodes(r.op == 2 ? repo.reserveDir(number(r.field("parent")), names, nullptr, r.user(), nullptr)
                                                    : repo.reserveObj(number(r.field("parent")), names, nullptr, r.user(), nullptr));
      return nodesReply(nodes.get());
    }
    case 4: {
      std::vector<int> array;
      // The server call wants a plain array and a count, so the list is copied into contiguous
      // storage.
      for (int id : r.ints("id")) array.push_back(id);
      std::unique_ptr<MList<int>> result(
          repo.fetchRefIds(array.data(), static_cast<int>(array.size()), flag(r.field("recurse")), flag(r.field("chaseRef"))));
      std::string out;
      if (result != nullptr) out = s(HttpRemote::createElement("i", *result));
      return out;
    }
    case 5: {
      MList<int> ids = r.ints("id");
      std::unique_ptr<MList<Node*>> nodes(repo.fetchNodes(ids, flag(r.field("withData")), nullptr));
      return nodesReply(nodes.get());
    }
    case 6: {
      // The record is the one part of a request that is not a flat field, so its absence has to be
      // caught before it is dereferenced.
      if (r.record == nullptr) throw OperationFailedException("commit without a commit record");
      std::unique_ptr<CommitInfo> info(repo.commit(*r.record, flag(r.field("holdLockOnNodes")), nullptr));
      std::string out = element("lastMod", info->getLastMod()) + nodesReply(info->getNodeSkeleton());
      if (info->getGlobalVars() != nullptr) out += s(HttpRemote::createElement("g", *info->getGlobalVars()));
      return out;
    }
    case 8:
      return s(HttpRemote::createElement("s", repo.getClientId(r.user(), number(r.field("access")))));
    case 9:
      repo.dropClientId(r.user(), number(r.field("access")));
      return std::string();
    case 10: {
      std::unique_ptr<MList<Node*>> nodes(repo.lockNode(number(r.field("id")), flag(r.field("recurse")), r.user(), nullptr,
                                                        flag(r.field("lockDirs")), flag(r.field("lockRuleRecursively"))));
      return nodesReply(nodes.get());
    }
    case 11:
      repo.lockNodes(r.ints("id"), r.user(), nullptr);
      return std::string();
    case 12: {
      MGlobalName name(m(r.field("globalName")));
      std::unique_ptr<MList<Node*>> nodes(repo.fetchNodeAndParents(name, number(r.field("missingLevels")), nullptr));
      return nodesReply(nodes.get());
    }
    case 13:
      // Nothing to add: the count is in the "commit" element that answer puts into every reply.
      return std::string();
    case 15: {
      std::unique_ptr<MList<Node*>> nodes(
          repo.fetchNode(MGlobalName(m(r.field("globalName"))), flag(r.field("withData")), nullptr));
      return nodesReply(nodes.get());
    }
    case 16:
    case 21:
    case 22: {
      // The list holds bare pointers, so held owns the names and must outlive the server call.
      // Growing the vector moves only the owners, not the names, and the pointers already listed
      // stay valid.
      std::vector<std::unique_ptr<MGlobalName>> held;
      MList<MGlobalName*> names;
      for (const MBasicString& text : r.texts(r.op == 16 ? "globalName" : "name")) {
        held.emplace_back(new MGlobalName(text));
        names.append(held.back().get());
      }
      std::unique_ptr<MList<Node*>> nodes(
          r.op == 16 ? repo.fetchNodes(names, flag(r.field("withData")), flag(r.field("missingAsNull")), nullptr)
          : r.op == 21 ? repo.reserveObjs(names, r.user(), nullptr)
                       : repo.reserveDirs(names, r.user(), nullptr));
      return nodesReply(nodes.get());
    }
    case 17: {
      MList<int> ids = r.ints("id");
      std::unique_ptr<MList<Node*>> nodes(
          repo.fetchMissingChildren(number(r.field("parent")), ids, flag(r.field("withData")), nullptr));
      return nodesReply(nodes.get());
    }
    case 18:
    case 37: {
      MList<int> ids = r.ints("id");
      std::unique_ptr<MList<MGlobalName>> names(r.op == 18 ? repo.fetchNodeNames(ids, nullptr)
                                                           : repo.fetchIndividualNodeNames(ids, nullptr));
      std::string out;
      if (names != nullptr) {
        for (const MGlobalName& name : *names) out += s(HttpRemote::createElement("s", name.toString(false)));
      }
      return out;
    }
    case 19: {
      MList<int> nodes = r.ints("node");
      MList<int> parents = r.ints("parent");
      std::unique_ptr<MList<Node*>> found(repo.fetchMissingParents(nodes, parents, nullptr));
      return nodesReply(found.get());
    }
    case 20: {
      std::unique_ptr<MList<Node*>> nodes(repo.fetchNodeAndParents(number(r.field("id")), nullptr));
      return nodesReply(nodes.get());
    }
    case 24: {
      std::unique_ptr<MList<GlobalVar>> vars(repo.getAllGlobalVarVals(r.user()));
      return vars == nullptr ? std::string() : s(HttpRemote::createElement("g", *vars));
    }
    case 25: {
      std::unique_ptr<MList<MBasicString>> names(repo.getAllGlobalVars(r.user()));
      return names == nullptr ? std::string() : s(HttpRemote::createElement("s", *names));
    }
    case 26: {
      // The server returns only the value, so the name is put back from the request to form a
      // complete variable.
      GlobalVar variable;
      variable.setName(m(r.field("name")));
      variable.setValue(repo.getGlobalVar(m(r.field("name")), r.user()));
      return s(HttpRemote::createElement("g", variable));
    }
    case 27:
      repo.removeGlobalVar(m(r.field("name")), nullptr, r.user());
      return std::string();
    case 28:
      repo.setGlobalVar(m(r.field("name")), m(r.field("value")), nullptr, r.user());
      return std::string();
    case 29:
      repo.lockGlobalVar(m(r.field("name")), nullptr, r.user());
      return std::string();
    case 30: {
      // Uses the statement's user and not the "user" field, so this operation needs a statement
      // even when anyone is served.
      const std::string user = checkedStatement(r);
      // The answer travels in "commit", after the server's count.
      return "<commit>" + std::to_string(repo.checkRootSecurity(m(user), nullptr)) + "</commit>";
    }
    default:
      throw OperationFailedException("operation " + m(std::to_string(r.op)) + " is not served");
  }
}
