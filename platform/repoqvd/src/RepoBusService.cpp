/*
 * Answers discovery and management requests from the folder of instance files, which is read anew
 * each time, so instances changed on disk show up without a restart. An instance is stopped by a
 * marker file beside it, which leaves it out of the discovery replies. answerManagement builds the
 * reply and checks the caller's statement, then hands the operation to manage, whose exceptions
 * become the reply's error text. The same class reads the users file and the password and
 * statement fields of requests, for sign-in and for the log.
 */
#include "RepoBusService.h"

#include "SecurityService.h"

#include "KovUtil/MException.h"
#include "kovsec/ObfuscationEngine.h"
#include "repo/HttpsRequestManager.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/LocalDiscoverer.h"
#include "repo/RemoteDiscoverer.h"
#include "repo/RepoException.h"
#include "repo/RepoSecurityErrorMessage.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <algorithm>
#include <utility>

namespace {

const char kDefaultManagementPrefix[] = "com.kovra.repo.instance_mgmt";

// A field that is missing or null reads as empty. Callers rely on this: requireName refuses an
// empty name, and no user has one.
std::string stringField(const kovqvMsg* message, const char* name) {
  const char* value = nullptr;
  if (kovqvMsg_GetStringEx(message, name, &value, 0) != KOVQV_OK || value == nullptr) return std::string();
  return value;
}

// Names from requests end up in file paths, so this check must run before a path is built from
// one.
void requireName(const std::string& name) {
  if (name.empty() || !KovRepoInstanceInfo::isValidInstanceName(MBasicString(name.c_str()))) {
    throw OperationFailedException("instance name \"" + MBasicString(name.c_str()) + "\" is invalid");
  }
}

// A description from a properties message, kept in the server's folder.
std::unique_ptr<KovRepoInstanceInfo> describedIn(const kovqvMsg* request, const char* field, const std::string& folder) {
  kovqvMsg* pairs = nullptr;
  if (kovqvMsg_GetMsgEx(request, field, &pairs, 0) != KOVQV_OK) {
    throw OperationFailedException(MBasicString("the request has no ") + field);
  }
  // May come back null, which here means that the properties hold no name.
  std::unique_ptr<KovRepoInstanceInfo> info(RemoteDiscoverer::createInstanceInfo(pairs));
  if (!info) throw OperationFailedException("instance name is missing");
  requireName(info->getName().c_str());
  // What the client sees of a server's instance, not what its file keeps.
  info->remove(KovRepoInstanceInfo::INSTANCE_TYPE);
  info->remove(KovRepoInstanceInfo::REQUEST_SUBJECT_PREFIX);
  // Set whatever the request says, so a client cannot choose another folder or file type for an
  // instance of this server.
  info->setProperty(KovRepoInstanceInfo::DIR_NAME, folder.c_str());
  info->setProperty(KovRepoInstanceInfo::FILE_TYPE, KovRepoInstanceInfo::FILE_TYPE_BIN);
  return info;
}

}  // namespace

RepoBusService::RepoBusService(RepoBusSettings given) : settings(std::move(given)), answered(0) {}

const char* RepoBusService::serverDiscoverySubject() { return "com.kovra.repo.server_discovery.request"; }

std::string RepoBusService::versionText() const {
  if (!settings.version.empty()) return settings.version;
  // With an interval of 120000 this gives "5.1.0_V1.120000".
  return "5.1.0_V1." + std::to_string(settings.heartbeatInterval);
}

// A server "east" with the default prefix listens on "com.kovra.repo.instance_mgmt.east.request".
std::string RepoBusService::managementSubject() const {
  const std::string prefix = settings.managementPrefix.empty() ? kDefaultManagementPrefix : settings.managementPrefix;
  return prefix + "." + settings.serverName + ".request";
}

// For an instance "prices" this is FOLDER/prices.stopped. Only its existence counts, not its
// content.
std::string RepoBusService::stoppedMarker(const std::string& name) const {
  return settings.folder + "/" + name + ".stopped";
}

std::vector<std::string> RepoBusService::instanceNames() const {
  std::vector<std::string> names;
  LocalDiscoverer local(settings.folder.c_str());
  // The list and its elements are freed apart: the unique_ptr takes the list, the loop deletes
  // each element.
  std::unique_ptr<MList<KovRepoInstanceInfo*>> infos(local.discoverInstances());
  for (KovRepoInstanceInfo* info : *infos) {
    names.push_back(info->getName().c_str());
    delete info;
  }
  return names;
}

// Empty when no instance has the name, which can happen even for a name just listed, as the folder
// is read again here. The loop runs on after the match because every element still has to be
// deleted.
MQvMsgOwner RepoBusService::instancePairs(const std::string& name) const {
  LocalDiscoverer local(settings.folder.c_str());
  std::unique_ptr<MList<KovRepoInstanceInfo*>> infos(local.discoverInstances());
  MQvMsgOwner pairs;
  for (KovRepoInstanceInfo* info : *infos) {
    if (!pairs && info->getName() == name.c_str()) {
      // The client is to see an instance reached through this server, so the type is dropped and
      // the server's name put in.
      info->remove(KovRepoInstanceInfo::INSTANCE_TYPE);
      info->setProperty(KovRepoInstanceInfo::SERVER_NAME, settings.serverName.c_str());
      pairs = MQvMsgOwner::adopt(RemoteDiscoverer::instanceInfoToQvMsg(*info));
    }
    delete info;
  }
  return pairs;
}

MQvMsgOwner RepoBusService::serverReply() const {
  MQvMsgOwner reply, pairs, instances;
  if (createQvMsg(reply) != KOVQV_OK || createQvMsg(pairs) != KOVQV_OK || createQvMsg(instances) != KOVQV_OK) {
    return MQvMsgOwner();
  }
  kovqvMsg_AddI32Ex(reply.get(), "op", 6, 0);
  kovqvMsg_AddStringEx(pairs.get(), "serverName", settings.serverName.c_str(), 0);
  kovqvMsg_AddStringEx(pairs.get(), "version", versionText().c_str(), 0);
  kovqvMsg_AddStringEx(pairs.get(), "heartbeatInterval", std::to_string(settings.heartbeatInterval).c_str(), 0);
  kovqvMsg_AddBoolEx(pairs.get(), "isMaster", 1, 0);
  // Announced only when it was set; clients otherwise get no prefix from this reply.
  if (!settings.managementPrefix.empty()) {
    kovqvMsg_AddStringEx(pairs.get(), "instanceMgmtSubjectPrefix", settings.managementPrefix.c_str(), 0);
  }
  for (const std::string& name : instanceNames()) {
    // A stopped instance is left out here and in the instance discovery alike, so a change to the
    // rule belongs in both places.
    if (access(stoppedMarker(name).c_str(), F_OK) == 0) continue;
    MQvMsgOwner one = instancePairs(name);
    if (one) kovqvMsg_AddMsgEx(instances.get(), "instance", one.get(), 0);
  }
  kovqvMsg_AddMsgEx(reply.get(), "pairs", pairs.get(), 0);
  kovqvMsg_AddMsgEx(reply.get(), "instances", instances.get(), 0);
  return reply;
}

// Replies carry the request's op plus one: 1 brings an op 2 for each instance not stopped, 5 a
// single op 6 describing the server, 17 an op 18 with the version. Another op, or none, gets no
// reply. After an exception the replies made so far are still returned.
std::vector<MQvMsgOwner> RepoBusService::answerDiscovery(const kovqvMsg* request) {
  std::vector<MQvMsgOwner> replies;
  int32_t op = 0;
  if (kovqvMsg_GetI32Ex(request, "op", &op, 0) != KOVQV_OK) return replies;
  try {
    if (op == 1) {
      for (const std::string& name : instanceNames()) {
        if (access(stoppedMarker(name).c_str(), F_OK) == 0) continue;
        MQvMsgOwner reply, pairs = instancePairs(name);
        if (!pairs || createQvMsg(reply) != KOVQV_OK) continue;
        kovqvMsg_AddI32Ex(reply.get(), "op", 2, 0);
        kovqvMsg_AddMsgEx(reply.get(), "pairs", pairs.get(), 0);
        replies.push_back(std::move(reply));
      }
    } else if (op == 5) {
      MQvMsgOwner reply = serverReply();
      if (reply) replies.push_back(std::move(reply));
    } else if (op == 17 && !settings.silent && stringField(request, "serverName") == settings.serverName) {
      MQvMsgOwner reply;
      if (createQvMsg(reply) == KOVQV_OK) {
        kovqvMsg_AddI32Ex(reply.get(), "op", 18, 0);
        kovqvMsg_AddStringEx(reply.get(), "replyMsg", versionText().c_str(), 0);
        replies.push_back(std::move(reply));
      }
    }
  } catch (RepoException& e) {
    std::fprintf(stderr, "repoqvd: %s\n", e.toString().c_str());
  } catch (MException& e) {
    std::fprintf(stderr, "repoqvd: %s\n", e.toString().c_str());
  }
  return replies;
}

// Carries out one operation or throws. Only 32 and 33 add to the reply; for the others a reply
// without an "error" field is the sign of success.
void RepoBusService::manage(int op, const kovqvMsg* request, kovqvMsg* reply) {
  LocalDiscoverer local(settings.folder.c_str());
  const std::vector<std::string> names = instanceNames();
  // Checks the form of the name first, then looks for an exact match among the instances listed at
  // the start of this call.
  const auto requireKnown = [&](const std::string& name) {
    requireName(name);
    for (const std::string& known : names) {
      if (known == name) return;
    }
    throw OperationFailedException("instance " + MBasicString(name.c_str()) + " does not exist");
  };
  switch (op) {
    case 3: {
      // No requireKnown here, since the instance is yet to be made; describedIn has checked the
      // form of its name.
      std::unique_ptr<KovRepoInstanceInfo> info = describedIn(request, "pairs", settings.folder);
      local.createNewInstance(*info);
      break;
    }
    case 7: {
      const std::string name = stringField(request, "name");
      requireKnown(name);
      local.deleteInstance(name.c_str());
      // A marker left behind would hide a later instance of the same name. Mostly there is none,
      // so the result is not looked at.
      std::remove(stoppedMarker(name).c_str());
      break;
    }
    case 9: {
      const std::string source = stringField(request, "srcName");
      requireKnown(source);
      // Only the source must exist; the destination just needs a valid name.
      std::unique_ptr<KovRepoInstanceInfo> destination = describedIn(request, "dstPairs", settings.folder);
      // The source comes as a bare name, so its description is filled in with the folder and file
      // type that describedIn gives the destination.
      KovRepoInstanceInfo from;
      from.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, source.c_str());
      from.setProperty(KovRepoInstanceInfo::DIR_NAME, settings.folder.c_str());
      from.setProperty(KovRepoInstanceInfo::FILE_TYPE, KovRepoInstanceInfo::FILE_TYPE_BIN);
      local.copyInstance(&from, destination.get());
      break;
    }
    case 11: {
      std::unique_ptr<KovRepoInstanceInfo> info = describedIn(request, "newPairs", settings.folder);
      // The new description's own name picks the instance to change, so this operation cannot
      // rename one.
      requireKnown(info->getName().c_str());
      local.modifyInstance(info.get());
      break;
    }
    case 13: {
      const std::string name = stringField(request, "name");
      requireKnown(name);
      // Stopping a stopped instance writes the marker again and succeeds. If the file cannot be
      // opened, the write below fails and the client is told.
      std::ofstream marker(stoppedMarker(name));
      if (!(marker << "stopped\n")) throw OperationFailedException("instance " + MBasicString(name.c_str()) + " cannot be stopped");
      break;
    }
    case 15: {
      const std::string name = stringField(request, "name");
      requireKnown(name);
      // Removing the marker is itself the test: when there is none the call fails, so starting an
      // instance that is not stopped is an error.
      if (std::remove(stoppedMarker(name).c_str()) != 0) {
        throw OperationFailedException("instance " + MBasicString(name.c_str()) + " is not stopped");
      }
      break;
    }
    case 32: {
      std::string user;
      if (!checkLogin(settings.users, request, user)) {
        // The same text for an unknown user, a wrong password and an unreadable one, so the reply
        // does not tell which it was.
        throw RepoSecurityException("Invalid user or Password, can't connect to repository");
      }
      MQvMsgOwner result;
      if (createQvMsg(result) != KOVQV_OK) throw OperationFailedException("no memory");
      // The lookup cannot miss: checkLogin returns true only for a user in this map.
      const std::vector<unsigned char>& statement = settings.users.find(user)->second.statement;
      kovqvMsg_AddOpaqueEx(result.get(), "auth", statement.data(), static_cast<uint32_t>(statement.size()), 0);
      kovqvMsg_AddMsgEx(reply, "replyMsg", result.get(), 0);
      break;
    }
    case 33: {
      std::string user;
      uint32_t expires = 0;
      bool present = false;
      // A missing or refused statement is not an error here but the answer "false"; a valid one
      // gets the configured text.
      const bool valid = settings.allowAnonymous || statementIn(request, user, expires, present);
      kovqvMsg_AddStringEx(reply, "replyMsg", valid ? settings.authorized.c_str() : "false", 0);
      break;
    }
    default:
      throw OperationFailedException("Unknown operation " + MBasicString(std::to_string(op).c_str()));
  }
}

MQvMsgOwner RepoBusService::answerManagement(const kovqvMsg* request) {
  if (settings.silent) return MQvMsgOwner();
  int32_t op = 0;
  // Without the field op stays 0, which manage refuses as an unknown operation.
  kovqvMsg_GetI32Ex(request, "op", &op, 0);
  MQvMsgOwner reply;
  if (createQvMsg(reply) != KOVQV_OK) return reply;
  // Replies are numbered one above the request, so 3 is answered by 4, except that 32 and 33
  // answer under their own number.
  kovqvMsg_AddI32Ex(reply.get(), "op", op == 32 || op == 33 ? op : op + 1, 0);
  // With an expire count of 2 the first two requests other than 32 fail this way and the third is
  // served. Sign-in is exempt, so a client can still fetch a new statement meanwhile.
  if (op != 32 && answered < settings.expire) {
    ++answered;
    kovqvMsg_AddStringEx(reply.get(), "error", RepoSecurityErrorMessage::REPO_SECURITY_AUTHENTICATION_EXPIRED.c_str(), 0);
    return reply;
  }
  try {
    // 32 is how a client gets its statement, so it cannot be asked for one, and 33 judges the
    // statement itself in manage.
    if (!settings.allowAnonymous && op != 32 && op != 33) {
      std::string user;
      uint32_t expires = 0;
      bool present = false;
      if (!statementIn(request, user, expires, present)) {
        // A statement that is there but refused is reported as expired whatever the reason; only a
        // request without one gets the other text.
        if (present) throw RepoSecurityException(RepoSecurityErrorMessage::REPO_SECURITY_AUTHENTICATION_EXPIRED);
        throw RepoSecurityNotAuthorizeException("not authorised: instance management takes an authentication statement");
      }
    }
    manage(op, request, reply.get());
  } catch (RepoException& e) {
    // Failures travel inside the reply, so a refused request is still answered.
    kovqvMsg_AddStringEx(reply.get(), "error", e.getMessage().c_str(), 0);
  } catch (MException& e) {
    kovqvMsg_AddStringEx(reply.get(), "error", e.toString().c_str(), 0);
  }
  return reply;
}

MQvMsgOwner RepoBusService::startNotice() const {
  MQvMsgOwner notice;
  if (createQvMsg(notice) != KOVQV_OK) return notice;
  kovqvMsg_AddStringEx(notice.get(), "startRequest", "1", 0);
  kovqvMsg_AddStringEx(notice.get(), "serverId", settings.serverName.c_str(), 0);
  kovqvMsg_AddStringEx(notice.get(), "heartbeatInterval", std::to_string(settings.heartbeatInterval).c_str(), 0);
  return notice;
}

// Holds only the server's name. The sender sets the subject and adds the context of the request
// under way.
MQvMsgOwner RepoBusService::heartbeat() const {
  MQvMsgOwner beat;
  if (createQvMsg(beat) != KOVQV_OK) return beat;
  kovqvMsg_AddStringEx(beat.get(), "serverId", settings.serverName.c_str(), 0);
  return beat;
}

// The size, a colon and the first 8 bytes of the SHA-256 digest in hex: the three bytes "abc" give
// "3:ba7816bf8f01cfea". If the digest fails, only the size and colon remain.
std::string RepoBusService::fingerprint(const void* bytes, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes, size, digest, &length, EVP_sha256(), nullptr) != 1) length = 0;
  static const char digits[] = "0123456789abcdef";
  std::string out = std::to_string(size) + ":";
  for (unsigned int i = 0; i < length && i < 8; ++i) {
    // High half first, so the byte 0xba becomes "ba".
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

// Tries the two forms in turn and sets `password` only when one of them fits. `form` is set in
// each case, which is what the log shows.
bool RepoBusService::readPassword(const void* bytes, uint32_t size, std::string& password, std::string& form) {
  const std::string text(static_cast<const char*>(bytes), size);
  MBasicString clear;
  // A text that starts with "#!" but does not decrypt is not refused yet; it goes on to the second
  // form.
  if (text.rfind("#!", 0) == 0 && HttpsRequestManager::decrypt(MBasicString(text.c_str()), clear)) {
    form = "encrypted";
    password = clear.c_str();
    return true;
  }
  char* plain = nullptr;
  int length = 0;
  ObfuscationEngine engine;
  const std::string key = KovRepoFactory::NETWORK_PASSWORD_OBFUCATION_KEY.c_str();
  if (size > 0 && engine.DeObfuscate(text.c_str(), static_cast<int>(size), &plain, &length) == 0) {
    // The last of the `length` characters is not part of the text and is dropped; a length of 0
    // gives an empty one.
    const std::string keyed(plain, length > 0 ? static_cast<size_t>(length - 1) : 0);
    delete[] plain;
    // The client appends the network key to the password, so the result must end with it. A text
    // without that ending does not count as this form.
    if (keyed.size() >= key.size() && keyed.compare(keyed.size() - key.size(), key.size(), key) == 0) {
      form = "obfuscated";
      // What stands before the key is the password, which may be empty.
      password = keyed.substr(0, keyed.size() - key.size());
      return true;
    }
  }
  form = "unreadable";
  return false;
}

// Renders a message on one line, nested messages through a call to itself: an op and a name come
// out as {op=7 name="prices"}.
std::string RepoBusService::describe(const kovqvMsg* message) {
  uint32_t count = 0;
  if (kovqvMsg_GetNumFields(message, &count) != KOVQV_OK) return "{}";
  std::string out = "{";
  for (uint32_t i = 0; i < count; ++i) {
    kovqvMsgField field;
    if (kovqvMsg_GetFieldByIndex(message, &field, i) != KOVQV_OK) continue;
    if (i > 0) out += " ";
    out += field.name != nullptr ? field.name : "";
    out += "=";
    switch (field.type) {
      case KOVQVMSG_STRING:
        out += "\"" + std::string(field.data.str != nullptr ? field.data.str : "") + "\"";
        break;
      case KOVQVMSG_I32:
        out += std::to_string(field.data.i32);
        break;
      case KOVQVMSG_BOOL:
        out += field.data.boolean != 0 ? "true" : "false";
        break;
      case KOVQVMSG_MSG:
        out += describe(field.data.msg);
        break;
      case KOVQVMSG_OPAQUE:
        // The password is decoded only to learn its form; the form is what goes into the text.
        if (field.name != nullptr && std::string(field.name) == "mdp") {
          std::string password, form;
          readPassword(field.data.buf, field.size, password, form);
          out += form;
        } else {
          out += "#" + fingerprint(field.data.buf, field.size);
        }
        break;
      default:
        // Types without a case of their own show as their number.
        out += "?" + std::to_string(field.type);
        break;
    }
  }
  return out + "}";
}

// Users are added as their lines are read, so after a failure the map may hold those from earlier
// lines.
bool RepoBusService::readUsers(const std::string& text, std::map<std::string, RepoBusSettings::User>& users,
                               std::string& error, std::vector<size_t>* legacyLines) {
  std::istringstream lines(text);
  std::string line;
  size_t number = 0;
  while (std::getline(lines, line)) {
    // Counts blank and comment lines too, so the number in an error matches the file.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, password, file, extra;
    // Wants exactly three words; a fourth is refused, so names and paths cannot contain blanks.
    if (!(words >> name >> password >> file) || (words >> extra)) {
      error = "line " + std::to_string(number) + ": a user is NAME HASH STATEMENT-FILE";
      return false;
    }
    RepoBusSettings::User user;
    // The prefix decides: a hash that has it must parse, and any other text is taken as an
    // old-style password and its line noted for the warning.
    if (password.rfind("pbkdf2-", 0) == 0) {
      std::string why;
      if (!PasswordHash::parse(password, user.password, why)) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
      }
    } else {
      user.password = PasswordHash::legacyClear(password);
      if (legacyLines != nullptr) legacyLines->push_back(number);
    }
    std::ifstream in(file, std::ios::binary);
    user.statement.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The iterators read the buffer without touching the stream's state, so this catches a file
    // that did not open. An empty one is caught next.
    if (!in.good() && !in.eof()) {
      error = "line " + std::to_string(number) + ": cannot read " + file;
      return false;
    }
    if (user.statement.empty()) {
      error = "line " + std::to_string(number) + ": no statement in " + file;
      return false;
    }
    // A name given twice keeps the later line.
    users[name] = user;
  }
  return true;
}

// `user` is filled in even when the login fails, so callers may use it only after true.
bool RepoBusService::checkLogin(const std::map<std::string, RepoBusSettings::User>& users, const kovqvMsg* request,
                                std::string& user) {
  user = stringField(request, "userid");
  const void* bytes = nullptr;
  uint32_t size = 0;
  std::string password, form;
  auto known = users.find(user);
  if (kovqvMsg_GetOpaqueEx(request, "mdp", &bytes, &size, 0) != KOVQV_OK || !readPassword(bytes, size, password, form)) {
    return false;
  }
  const bool good = known != users.end() && known->second.password.matches(password);
  std::fill(password.begin(), password.end(), '\0');
  return good;
}

// `present` tells a request without a statement from one whose statement was refused. Without the
// field checkStatement is not called, and `user` and `expires` keep what the caller put there.
bool RepoBusService::statementIn(const kovqvMsg* request, std::string& user, uint32_t& expires, bool& present) {
  const void* bytes = nullptr;
  uint32_t size = 0;
  present = kovqvMsg_GetOpaqueEx(request, "auth", &bytes, &size, 0) == KOVQV_OK;
  return present &&
         SecurityService::checkStatement(bytes, size, static_cast<uint32_t>(std::time(nullptr)), user, expires);
}
