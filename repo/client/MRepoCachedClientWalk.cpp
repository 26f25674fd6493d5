// The cached client's data walk into an application's data factory, and the check for
// references that lead nowhere.
#include "KovUtil/MHeap.h"
#include "repo/Data.h"
#include "repo/KovRepoData.h"
#include "repo/InternalRepoClientsHouse.h"
#include "repo/MRepoCachedClient.h"
#include "repo/RepoException.h"
#include "repo/Server.h"

#include <memory>

// Reports one node to the factory as an object, with its path and value count ahead of the values.
// A null node causes no factory call at all.
void MRepoCachedClient::startDataWalk(Node* node, KovRepoDataFactory* factory, unsigned char substitute) {
  if (node == nullptr) return;
  Work hold(*this);
  const MBasicString instance = instanceText();
  const MGlobalName name = cache.idToGlobalName(instance, node);
  factory->startObject();
  if (node->data != nullptr) {
    factory->startList(name.getPath(), node->data->getNumValues());
    dataWalk(node->data, factory, instance, substitute);
  }
  factory->endList();
  factory->endObject();
}

void MRepoCachedClient::dataWalk(const Data* data, KovRepoDataFactory* factory, const MBasicString& instance,
                                 unsigned char substitute) {
  Work hold(*this);
  // Stored ids are turned into names by the callback. A target that is deleted or not cached
  // yields an empty name instead of stopping the walk.
  walkData(
      data, factory,
      [&](int id) {
        const Node* target = cache.get(id, 1);
        return target != nullptr ? cache.idToGlobalName(instance, target) : MGlobalName();
      },
      cache, substitute);
}

MList<MGlobalName>* MRepoCachedClient::validateReferences(Node* node) {
  if (node == nullptr) throw OperationFailedException("operation illegal on deleted node");
  Work hold(*this);
  updateNode(*node, 1, 0, 1);
  MList<Node*> failed;
  collectUncachedReferencesRecursively(failed, node, 1);
  // Null means that no node failed. Otherwise the caller owns the list, which can still be empty
  // if the failed nodes are deleted or no longer valid.
  if (failed.empty()) return nullptr;
  std::unique_ptr<MList<MGlobalName>> names(MHeapNew<MList<MGlobalName>>());
  const MBasicString instance = instanceText();
  for (MList<Node*>::iterator it = failed.begin(); it != failed.end(); ++it) {
    if (*it == nullptr || (*it)->deleted != 0 || !(*it)->isValid()) continue;
    names->append(cache.idToGlobalName(instance, *it));
  }
  return names.release();
}

// Descends through directories and checks the data of each object it reaches, adding the objects
// with dead references to into.
void MRepoCachedClient::collectUncachedReferencesRecursively(MList<Node*>& into, Node* node, unsigned char top) {
  if (node == nullptr) return;
  Work hold(*this);
  if (node->isDirectory()) {
    // The root handle stands outside the cache: its children hang on the cache's root.
    Node* directory = node->id == 0 ? cache.getTop() : node;
    MList<Node*> children;
    // The list is copied so that the loop does not depend on the directory's own list staying
    // unchanged; the nodes themselves are shared.
    if (directory != nullptr && directory->children != nullptr) children = *directory->children;
    for (MList<Node*>::iterator it = children.begin(); it != children.end(); ++it) {
      if (*it == nullptr || (*it)->deleted != 0 || !(*it)->isValid()) continue;
      collectUncachedReferencesRecursively(into, *it, 0);
    }
    return;
  }
  (void)top;
  try {
    MList<int> ids;
    collectUncachedReferences(ids, node->data);
    if (!ids.empty() && server != nullptr) {
      // Asked only to learn whether they exist; nothing enters the cache.
      std::unique_ptr<MList<Node*>> found(server->fetchNodes(ids, 0, authStatement));
      bool missing = false;
      if (found) {
        for (MList<Node*>::iterator it = found->begin(); it != found->end(); ++it) missing = missing || *it == nullptr;
        // Freed before the throw below, which would otherwise leave the fetched records without an
        // owner.
        deleteUncached(*found);
      }
      // Caught just below, so a null entry and a server exception end alike. The node is added
      // once, however many of its references are dead.
      if (missing) throw NodeRefNotFoundException(MGlobalName());
    }
  } catch (NodeRefNotFoundException&) {
    into.append(node);
  } catch (NodeNotFoundException&) {
    into.append(node);
  }
}

void MRepoCachedClient::collectUncachedReferences(MList<int>& ids, const Data* data) {
  // The 0 lets deleted records count as cached, so their ids are not asked of the server.
  MExtendedClient::collectReferenceIds(
      ids, data, [this](int id) -> const Node* { return cache.get(id, 0); }, *internalClients);
}
