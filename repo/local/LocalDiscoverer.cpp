/*
 * Lists, creates, copies, modifies and deletes the instances of a local folder, leaving the work
 * on the files to FileRepoServer. The instance infos passed in are changed on the way: folder and
 * type properties are filled in, and keys that only concern a server are removed before the info
 * is handed on. Deleting and modifying take the instance's lock first.
 */
#include "repo/LocalDiscoverer.h"

#include "KovUtil/MHeap.h"
#include "repo/FileRepoServer.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/RepoException.h"

#include <memory>
#include <strings.h>

// The result is never null: where the server gives no list, the caller gets an empty one.
MList<KovRepoInstanceInfo*>* LocalDiscoverer::discoverInstances() {
  MList<KovRepoInstanceInfo*>* infos = FileRepoServer::getAllInstanceInfos(folder);
  if (infos == nullptr) return MHeapNew<MList<KovRepoInstanceInfo*>>();
  for (KovRepoInstanceInfo* info : *infos) addInstanceInfoDefaults(info);
  return infos;
}

// Overwrites these three properties whatever the info held before; null entries of the list are
// passed over.
void LocalDiscoverer::addInstanceInfoDefaults(KovRepoInstanceInfo* info) {
  if (info == nullptr) return;
  info->setProperty(KovRepoInstanceInfo::DIR_NAME, folder);
  info->setProperty(KovRepoInstanceInfo::FILE_TYPE, KovRepoInstanceInfo::FILE_TYPE_BIN);
  info->setProperty(KovRepoInstanceInfo::INSTANCE_TYPE, KovRepoInstanceInfo::TYPE_LOCAL_FILE);
}

void LocalDiscoverer::removeServerKeys(KovRepoInstanceInfo& info) {
  const MBasicString* keys[] = {&KovRepoFactory::QV_DAEMON,  &KovRepoFactory::QV_HOST,
                                &KovRepoFactory::QV_NETWORK, &KovRepoFactory::QV_PORT,
                                &KovRepoFactory::QV_SERVICE, &KovRepoFactory::QV_TRANSPORT,
                                &KovRepoInstanceInfo::REQUEST_SUBJECT_PREFIX};
  for (const MBasicString* key : keys) info.remove(*key);
}

void LocalDiscoverer::deleteInstance(const MBasicString& name) {
  if (name.empty() || !KovRepoInstanceInfo::isValidInstanceName(name)) {
    throw OperationFailedException("instance name \"" + name + "\" is invalid");
  }
  FileRepoServer server(folder, name, static_cast<unsigned char>(0));
  server.setInstanceOwner("*deleting*");
  // The lock comes before the deletion, so an exception from lockInstance() leaves the instance
  // undeleted.
  server.lockInstance(1);
  server.deleteInstance();
}

void LocalDiscoverer::modifyInstance(KovRepoInstanceInfo* info) {
  if (info == nullptr) throw OperationFailedException("instance information is missing");
  MBasicString where = info->getProperty(KovRepoInstanceInfo::DIR_NAME);
  if (where.empty()) where = folder;
  // This changes the caller's info, and does so before the lock is taken: the keys are gone even
  // if locking then fails.
  removeServerKeys(*info);
  FileRepoServer server(where, info->getName(), static_cast<unsigned char>(0));
  server.setInstanceOwner("*modifying*");
  server.lockInstance(1);
  server.modifyInstance(*info);
}

namespace {

// Server::XML or Server::BIN for a "fileType"; -1 for anything else.
int formOf(const MBasicString& fileType) {
  if (strcasecmp(fileType.c_str(), KovRepoInstanceInfo::FILE_TYPE_XML.c_str()) == 0) return Server::XML;
  if (strcasecmp(fileType.c_str(), KovRepoInstanceInfo::FILE_TYPE_BIN.c_str()) == 0) return Server::BIN;
  return -1;
}

}  // namespace

void LocalDiscoverer::createNewInstance(KovRepoInstanceInfo& info) {
  const MBasicString fileType = info.getProperty(KovRepoInstanceInfo::FILE_TYPE);
  const int form = formOf(fileType);
  // Checked before anything is removed, so a refused info keeps its properties. Unlike
  // modifyInstance(), a missing DIR_NAME is not replaced by the discoverer's folder here.
  if (form < 0) throw OperationFailedException("illegal file format " + fileType + " for new instance");
  removeServerKeys(info);
  info.remove(KovRepoInstanceInfo::SERVER_NAME);
  FileRepoServer::createNewInstance(info.getProperty(KovRepoInstanceInfo::DIR_NAME), form, info);
}

void LocalDiscoverer::copyInstance(KovRepoInstanceInfo* source, KovRepoInstanceInfo* destination) {
  if (source == nullptr || destination == nullptr) throw OperationFailedException("instance information is missing");
  MBasicString from = source->getProperty(KovRepoInstanceInfo::DIR_NAME);
  if (from.empty()) from = folder;
  MBasicString to = destination->getProperty(KovRepoInstanceInfo::DIR_NAME);
  // A destination without a folder lands in the source's, which itself falls back on the
  // discoverer's: with neither set and folder "/a", both are "/a".
  if (to.empty()) {
    to = from;
    destination->setProperty(KovRepoInstanceInfo::DIR_NAME, to);
  }
  destination->setProperty(KovRepoInstanceInfo::INSTANCE_TYPE, KovRepoInstanceInfo::TYPE_LOCAL_FILE);
  // The copy keeps the source's form, whatever type the destination named; a source without a type
  // counts as binary.
  const MBasicString fileType = source->getProperty(KovRepoInstanceInfo::FILE_TYPE, KovRepoInstanceInfo::FILE_TYPE_BIN);
  const int form = formOf(fileType);
  if (form < 0) throw OperationFailedException("illegal file format " + fileType + " for destination instance");
  destination->setProperty(KovRepoInstanceInfo::FILE_TYPE, fileType);
  removeServerKeys(*destination);
  FileRepoServer original(from, source->getName(), static_cast<unsigned char>(0));
  // The copy comes back as an object of its own, which is not needed here and is deleted at once.
  delete FileRepoServer::copyInstance(&original, to, form, *destination);
}
