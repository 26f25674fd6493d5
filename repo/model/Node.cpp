/*
 * Holds one entry of the repository tree: a name, an id, a parent id and, on the heap, optional
 * data, locker text and child list. The destructor frees those three, and clone and set copy data
 * and locker, so each node frees only its own. Child nodes are linked by plain pointer and are not
 * deleted with their parent. addChild gets its list from getChildren, which creates it on first
 * use. unAuthNode stays null until InitializeStatics has run.
 */
#include "repo/Node.h"

#include "KovUtil/MHeap.h"
#include "repo/Data.h"
#include "repo/RepoException.h"

#include <cstdio>
#include <ctime>

const MBasicString Node::emptyMStr;
const char* const Node::emptyChStr = "";
const int Node::unAuthNodeId = 2147483647;
const char* const Node::unAuthNodeName = "|NodeUnAuthorizedTosee";
Node* Node::unAuthNode = nullptr;

void Node::InitializeStatics() {
  // Later calls keep the first node, so a pointer compared with unAuthNode stays good.
  if (unAuthNode == nullptr) unAuthNode = MHeapNew<Node>(unAuthNodeId, unAuthNodeName, 0, "nobody", 0);
}

Node::Node() {}

Node::Node(MGlobalName::BorrowedElement borrowed) : name(borrowed) {}

Node::Node(int nodeId, const MBasicString& nameText, int parent, const MBasicString& lockerText, int modified)
    : name(nameText), id(nodeId), parentId(parent), lastModified(modified) {
  // An empty text leaves locker null, so the other methods test the pointer and not the text.
  if (!lockerText.empty()) locker = MHeapNew<MBasicString>(lockerText);
}

Node::~Node() {
  delete data;
  inCache = 0;
  delete locker;
  delete children;
}

// Children and the deleted, valid and inCache flags are not carried over to the copy.
Node* Node::clone(bool withData) const {
  Node* copy = MHeapNew<Node>();
  copy->name = name;
  copy->id = id;
  copy->parentId = parentId;
  copy->lastModified = lastModified;
  try {
    if (locker != nullptr) copy->locker = MHeapNew<MBasicString>(*locker);
    if (withData && data != nullptr) copy->data = static_cast<Data*>(data->clone(true));
  } catch (...) {
    // Also frees a locker already copied when cloning the data throws.
    delete copy;
    throw;
  }
  return copy;
}

// Leaves id, children and the flags as they are; a nonzero dropData ends with null data whatever
// the source holds.
void Node::set(const Node* source, unsigned char, unsigned char dropData) {
  if (source == nullptr || source == this) return;
  // Everything new is made before anything old goes.
  Data* newData = dropData == 0 && source->data != nullptr ? static_cast<Data*>(source->data->clone(true)) : nullptr;
  MBasicString* newLocker = nullptr;
  try {
    if (source->locker != nullptr) newLocker = MHeapNew<MBasicString>(*source->locker);
  } catch (...) {
    delete newData;
    throw;
  }
  delete data;
  data = newData;
  delete locker;
  locker = newLocker;
  name = source->name;
  parentId = source->parentId;
  lastModified = source->lastModified;
}

void Node::addChild(Node* child) {
  if (child == nullptr) return;
  if (!child->isValid()) throw NotAllowedException("Invalid child " + child->name.toString(false));
  getChildren()->append(child);
  // A deleted parent marks the new child deleted; a live one leaves the child's flag alone.
  if (deleted != 0) child->deleted = 1;
}

void Node::removeChild(Node* child) {
  if (children == nullptr || child == nullptr) return;
  unsigned int position = 0;
  for (MList<Node*>::iterator it = children->begin(); it != children->end(); ++it, ++position) {
    // Matches by id, so a clone can stand in for the listed node. The loop ends at the first hit
    // because remove has changed the list under the iterator; the child itself is not freed.
    if ((*it)->id == child->id) {
      children->remove(position);
      return;
    }
  }
}

MList<Node*>* Node::getChildren() {
  if (children == nullptr) children = MHeapNew<MList<Node*>>();
  return children;
}

const char* Node::getNodeNameStr() const {
  const char* path = name.getPathChars();
  return path[0] == '\0' ? emptyChStr : path;
}

void Node::putTimeInBuf(int seconds, MBasicString& text) {
  const time_t when = static_cast<time_t>(seconds);
  char rendered[64];  // ctime_r needs 26; the same text as ctime, without its shared buffer
  if (ctime_r(&when, rendered) != nullptr) text += rendered;
}

MBasicString Node::toString() const {
  // Room for the longest int, -2147483648, which takes 11 characters and the terminator.
  char number[16];
  MBasicString text(getClassName());
  std::snprintf(number, sizeof number, "%d", id);
  text += "(id=";
  text += number;
  std::snprintf(number, sizeof number, "%d", parentId);
  text += " parent=";
  text += number;
  text += " name=";
  text += name.getPath();
  text += " locker=";
  if (locker != nullptr) text += *locker;
  text += " lastMod=";
  // The ctime text ends in a newline, so the result breaks after the date.
  putTimeInBuf(lastModified, text);
  text += " deleted=";
  text += deleted != 0 ? "true" : "false";
  text += " valid=";
  text += valid != 0 ? "true" : "false";
  text += " data=";
  text += data != nullptr ? data->toString() : MBasicString("null");
  text += ")";
  return text;
}
