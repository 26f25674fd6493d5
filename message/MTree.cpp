/*
 * Builds a tree object around one body, bus or JMS, chosen by the wire format, and passes work on
 * content to that body. Forwarded calls go through tree(), which throws when no body is held, so
 * the wrappers need no check of their own. A normal tree deletes its body, while a view tree
 * merely shows a body that belongs elsewhere and must be detached before it is deleted.
 * getProperty makes such views and remembers them in m_pHandedOut, which ties their lifetime to
 * the tree they came from. The enumerator instead keeps one view tree and one node and refills
 * them from step to step.
 */
#include "message/MTree.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MList.h"
#include "KovUtil/MRaise.h"
#include "message/MJmsTreeImpl.h"
#include "message/MMessageRaise.h"
#include "message/MQvTreeImpl.h"
#include "message/MTrackingInfo.h"

#include <cstdio>
#include <memory>
#include <new>

// downCast hands this name to instanceOf and relies on the answer for its static_cast, so the text
// is part of the type check.
const char* const MTree::s_pcClassName = "MTree";

namespace {

// The conversion to the base is left to the compiler, which adjusts the pointer where the base
// needs it and keeps null as null.
MNodeImpl* nodeFace(MTreeImpl* tree) { return tree; }

// Wraps a new (std::nothrow), so that a failed allocation is raised through MThrowOutOfMemory
// rather than used as a null pointer.
template <class T>
T* checked(T* object) {
  if (object == nullptr) MThrowOutOfMemory();
  return object;
}

}  // namespace

// ---- Construction ----------------------------------------------------------------------

MTreeImpl* MTree::newBody(MMessageFormat format) {
  // Of the bus formats, only M_XMLQV_MESSAGE_FORMAT is told to its body. A value without a case
  // here, even one outside the enumeration, gets the default bus body, so this method does not
  // reject a format; the public constructor does that before it calls here.
  switch (format) {
    case M_XMLJMS_MESSAGE_FORMAT:
      return MHeapNew<MJmsTreeImpl>();
    case M_XMLQV_MESSAGE_FORMAT:
      return MHeapNew<MQvTreeImpl>(format);
    default:
      return MHeapNew<MQvTreeImpl>();
  }
}

MTree::MTree(MMessageFormat format)
    : MNode(nullptr, 0),
      m_sRepType(0),
      m_sRepFormat(0),
      m_sRepVersion(0),
      m_sRepEncoding(0),
      m_format(format),
      m_pTreeImpl(nullptr),
      m_pRegistry(nullptr),
      m_pHandedOut(nullptr) {
  // The test relies on M_QV_MESSAGE_FORMAT and M_XMLQV_MESSAGE_FORMAT being the lowest and highest
  // valid values. It comes before the body is made, as the destructor does not run for a
  // constructor that throws.
  if (format < M_QV_MESSAGE_FORMAT || format > M_XMLQV_MESSAGE_FORMAT) {
    // Sixteen characters are enough for a 32-bit int: the longest, -2147483648, takes 11 and the
    // closing NUL one more.
    char number[16];
    std::snprintf(number, sizeof(number), "%d", static_cast<int>(format));
    M_THROW_JOINED(M_ERR_USAGE_INVALID_MESSAGEFORMAT, number);
  }
  m_pTreeImpl = newBody(format);
  // The base was built with a null body because the format had to be checked first. From here
  // m_pImpl and m_pTreeImpl refer to the same object, and both must be changed together.
  setNodeImpl(nodeFace(m_pTreeImpl));
}

// The unnamed int merely selects this overload. Its value is ignored: the JMS body is built with 0
// whatever the caller passes.
MTree::MTree(int)
    : MNode(nullptr, 0),
      m_sRepType(0),
      m_sRepFormat(0),
      m_sRepVersion(0),
      m_sRepEncoding(0),
      m_format(M_XMLJMS_MESSAGE_FORMAT),
      m_pTreeImpl(MHeapNew<MJmsTreeImpl>(0)),
      m_pRegistry(nullptr),
      m_pHandedOut(nullptr) {
  setNodeImpl(nodeFace(m_pTreeImpl));
}

// The tree owns the body object that borrowing returns and deletes it like any other; how the
// borrowed message itself is treated is up to that body.
MTree::MTree(__kovqvMsg* borrowed, const char* name)
    : MNode(nullptr, 0),
      m_sRepType(0),
      m_sRepFormat(0),
      m_sRepVersion(0),
      m_sRepEncoding(0),
      m_format(M_YXQV_MESSAGE_FORMAT),
      m_pTreeImpl(MQvTreeImpl::borrowing(name, borrowed)),
      m_pRegistry(nullptr),
      m_pHandedOut(nullptr) {
  setNodeImpl(nodeFace(m_pTreeImpl));
}

MTree::MTree(const kovqvMsgField* field)
    : MNode(nullptr, 0),
      m_sRepType(0),
      m_sRepFormat(0),
      m_sRepVersion(0),
      m_sRepEncoding(0),
      m_format(M_YXQV_MESSAGE_FORMAT),
      m_pTreeImpl(MHeapNew<MQvTreeImpl>(field)),
      m_pRegistry(nullptr),
      m_pHandedOut(nullptr) {
  setNodeImpl(nodeFace(m_pTreeImpl));
}

// Makes an empty shell for getProperty and the enumerator. Until showBody gives it a body, a call
// that goes through tree() throws. Once it shows one, detach must come before its deletion, or the
// destructor would delete a body the view does not own.
MTree::MTree(ViewTag)
    : MNode(nullptr, 0),
      m_sRepType(0),
      m_sRepFormat(0),
      m_sRepVersion(0),
      m_sRepEncoding(0),
      m_format(M_YXQV_MESSAGE_FORMAT),
      m_pTreeImpl(nullptr),
      m_pRegistry(nullptr),
      m_pHandedOut(nullptr) {}

// The copy gets a body object of its own, even when the original is a view. The list of handed-out
// nodes starts empty, because those nodes show the original's body and are deleted with the
// original.
MTree::MTree(const MTree& other)
    : MNode(other),
      m_sRepType(other.m_sRepType),
      m_sRepFormat(other.m_sRepFormat),
      m_sRepVersion(other.m_sRepVersion),
      m_sRepEncoding(other.m_sRepEncoding),
      m_format(other.m_format),
      m_pTreeImpl(nullptr),
      m_pRegistry(nullptr),
      m_pHandedOut(nullptr) {
  // The body's own kind decides how it is copied; a tree of a format outside 1-4 holds a
  // plain bus body and gets a copy of it like any bus tree.
  if (const MJmsTreeImpl* jms = dynamic_cast<const MJmsTreeImpl*>(other.m_pTreeImpl)) {
    m_pTreeImpl = MHeapNew<MJmsTreeImpl>(*jms);
  } else if (const MQvTreeImpl* qv = MQvTreeImpl::fromNode(other.m_pTreeImpl)) {
    m_pTreeImpl = MHeapNew<MQvTreeImpl>(*qv);
  } else {
    // Reached when the original's body is of neither kind: the copy then starts with a new body of
    // the same format and takes over no content.
    m_pTreeImpl = newBody(other.m_format);
  }
  setNodeImpl(nodeFace(m_pTreeImpl));
}

// Ends the life of the nodes getProperty returned as well, so callers must neither delete them nor
// use them after the tree. Their pointers lead into the body deleted here; they are cleared first,
// so that deleting a node does not delete its body a second time. A view that handed out nodes
// itself frees those in its own destructor.
MTree::~MTree() {
  delete m_pTreeImpl;
  m_pTreeImpl = nullptr;
  if (m_pHandedOut != nullptr) {
    for (MList<MNode*>::iterator it = m_pHandedOut->begin(); it != m_pHandedOut->end(); ++it) {
      MNode* node = *it;
      // A tree view has two pointers to clear, m_pTreeImpl and m_pImpl, while a plain node has
      // just the one.
      if (MTree* view = MTree::downCast(node)) {
        view->detach();
      } else {
        node->setNodeImpl(nullptr);
      }
      delete node;
    }
    delete m_pHandedOut;
  }
  // The base destructor runs after this one and must not find a pointer to the deleted body.
  m_pImpl = nullptr;
}

// Replaces the shown body without deleting the previous one, so it is for view trees alone. The
// two arguments may be different objects: `tree` answers the tree calls, `fieldPart` the node
// calls on the same nested tree.
void MTree::showBody(MTreeImpl* tree, MNodeImpl* fieldPart) {
  m_pTreeImpl = tree;
  setNodeImpl(fieldPart);
}

// Afterwards the destructor has no body to delete, and tree() throws until a body is shown again.
void MTree::detach() {
  m_pTreeImpl = nullptr;
  m_pImpl = nullptr;
  m_bOwned = 0;
}

// Gives a changeable body even from a const tree, which lets the const wrappers forward to body
// methods that are not const.
MTreeImpl& MTree::tree() const {
  if (m_pTreeImpl == nullptr) {
    M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "The tree holds no body");
  }
  return *m_pTreeImpl;
}

// When the formats differ, the body is replaced first, and the order matters: forceWireFormat sets
// the four m_sRep fields to 0, so copying them before it would lose them. With equal formats the
// present body stays and takes the other's content through its own assignment.
MTree& MTree::operator=(const MTree& other) {
  if (&other == this) return *this;
  if (other.m_format != m_format) forceWireFormat(other.m_format);
  m_sRepType = other.m_sRepType;
  m_sRepFormat = other.m_sRepFormat;
  m_sRepVersion = other.m_sRepVersion;
  m_sRepEncoding = other.m_sRepEncoding;
  tree() = other.tree();
  return *this;
}

// Changing the format drops the content, as nothing is carried from the old body to the new one;
// asking for the present format changes nothing. The value is not checked against the valid range:
// one outside it gets the default bus body and is still stored in m_format.
void MTree::forceWireFormat(MMessageFormat format) {
  if (format == m_format) return;
  // The new body is made before the old one goes: a tree never stays without one.
  MTreeImpl* fresh = newBody(format);
  delete m_pTreeImpl;
  m_pTreeImpl = fresh;
  setNodeImpl(nodeFace(m_pTreeImpl));
  m_format = format;
  m_sRepType = 0;
  m_sRepFormat = 0;
  m_sRepVersion = 0;
  m_sRepEncoding = 0;
}

// ---- Whole tree --------------------------------------------------------------------------

unsigned MTree::getSize() const { return tree().getSize(); }

MBasicString MTree::toString() const { return tree().toString(); }

// The text is an argument and not the format string, so percent signs in it print as they are. The
// flush makes it appear at once even when the output is buffered.
void MTree::print() const {
  const MBasicString text = tree().toString();
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

bool MTree::isEmpty() const { return tree().isEmpty(); }

// The tree keeps no record of the enumerator, unlike the nodes from getProperty, so the caller has
// to delete it.
MTreeEnumerator* MTree::newEnumerator() { return MHeapNew<MTreeEnumerator>(this); }

// Null gives null, and so does a node that is not a tree; callers can test the result alone.
MTree* MTree::downCast(MNode* node) {
  return node != nullptr && node->instanceOf(s_pcClassName) ? static_cast<MTree*>(node) : nullptr;
}

const MTree* MTree::downCast(const MNode* node) {
  return node != nullptr && node->instanceOf(s_pcClassName) ? static_cast<const MTree*>(node) : nullptr;
}

// ---- Forwarded to the body -------------------------------------------------------------

void MTree::append(const MBasicString& name, MDataType type, unsigned size, const void* data) {
  // Shares the appendFast path, so an entry added by type, size and data is treated alike through
  // either method.
  tree().appendFast(name.c_str(), type, size, data);
}
// The static type of the argument picks the overload: a tree passed as an MNode reference is
// appended through its node body, one passed as an MTree through its tree body.
void MTree::append(const MBasicString& name, const MNode& node) { tree().append(name, node.body()); }
void MTree::append(const MBasicString& name, const MTree& other) { tree().append(name, other.tree()); }
void MTree::append(const MNode& node) { tree().append(node.body()); }
void MTree::append(const MTree& other) { tree().append(other.tree()); }
void MTree::append(const MBasicString& name, short value) { tree().append(name, value); }
void MTree::append(const MBasicString& name, int value) { tree().append(name, value); }
void MTree::append(const MBasicString& name, long long value) { tree().append(name, value); }
void MTree::append(const MBasicString& name, unsigned short value) { tree().append(name, value); }
void MTree::append(const MBasicString& name, unsigned int value) { tree().append(name, value); }
void MTree::append(const MBasicString& name, unsigned long long value) { tree().append(name, value); }
void MTree::append(const MBasicString& name, float value) { tree().append(name, value); }
void MTree::append(const MBasicString& name, double value) { tree().append(name, value); }
void MTree::append(const MBasicString& name, const MBasicString& value) { tree().append(name, value); }
void MTree::append(const MBasicString& name, const char* value) { tree().append(name, value); }
void MTree::append(const MBasicString& name, const char* data, int length) {
  tree().append(name, data, length);
}
void MTree::append(const MBasicString& name, __kovqvMsg* msg) { tree().append(name, msg); }
void MTree::append(kovqvMsgField* field) { tree().append(field); }
void MTree::appendFast(const char* name, MDataType type, unsigned size, const void* data) {
  tree().appendFast(name, type, size, data);
}
void MTree::appendFast(const char* name, const MTree& other) { tree().appendFast(name, other.tree()); }
void MTree::appendFast(const char* name, float value) { tree().appendFast(name, value); }
void MTree::appendFast(const char* name, double value) { tree().appendFast(name, value); }
void MTree::appendFast(const char* name, const char* value) { tree().appendFast(name, value); }
// The bus status is returned, not raised here, so the caller has to check it.
kovqv_status MTree::appendHelper(const char* name, unsigned char type, kovqvLocalData& value, unsigned size,
                                 unsigned id) {
  return tree().appendHelper(name, type, value, size, id);
}

// `out` must already hold a body: out.tree() is evaluated before the lookup and throws without
// one, even if the name does not exist.
bool MTree::get(const MBasicString& name, MTree& out) const { return tree().get(name, out.tree()); }
bool MTree::get(const MBasicString& name, MNode& out) const { return tree().get(name, out.body()); }
bool MTree::get(const MBasicString& name, short& value) const { return tree().get(name, value); }
bool MTree::get(const MBasicString& name, int& value) const { return tree().get(name, value); }
bool MTree::get(const MBasicString& name, long long& value) const { return tree().get(name, value); }
bool MTree::get(const MBasicString& name, unsigned short& value) const { return tree().get(name, value); }
bool MTree::get(const MBasicString& name, unsigned int& value) const { return tree().get(name, value); }
bool MTree::get(const MBasicString& name, unsigned long long& value) const {
  return tree().get(name, value);
}
bool MTree::get(const MBasicString& name, float& value) const { return tree().get(name, value); }
bool MTree::get(const MBasicString& name, double& value) const { return tree().get(name, value); }
bool MTree::get(const MBasicString& name, MBasicString& value) const { return tree().get(name, value); }
bool MTree::get(const MBasicString& name, char*& data, int& length) const {
  return tree().get(name, data, length);
}
bool MTree::get(const MBasicString& name, __kovqvMsg** msg) const { return tree().get(name, msg); }
bool MTree::get(const MBasicString& name, kovqvMsgField* field) const { return tree().get(name, field); }

void MTree::setTextBody(const char* text, unsigned length) {
  // A null text is refused even with length 0; an empty text needs a pointer that is not null.
  if (text == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "szBuffer");
  tree().setTextBody(text, length);
}
bool MTree::getTextBody(const char*& text, unsigned& length) const { return tree().getTextBody(text, length); }

// Returns a view of the stored property, not a copy, or null when there is none. The view belongs
// to this tree and lasts as long as it does. Nothing is reused between calls: asking three times
// for one name leaves three views in the list until the tree is destroyed.
MNode* MTree::getProperty(const MBasicString& name) const {
  MNodeImpl* stored = tree().getProperty(name);
  if (stored == nullptr) return nullptr;
  std::unique_ptr<MNode> view;
  // A nested tree needs an MTree as its view, so that callers can downCast the result and use the
  // tree calls; other properties get a plain node.
  if (stored->getClassID() == M_CLASSID_QV_TREE_BODY) {
    MQvTreeImpl* nested = MQvTreeImpl::fromNode(stored);
    if (nested == nullptr) return nullptr;
    MTree* tree = checked(new (std::nothrow) MTree(ViewTag()));
    view.reset(tree);
    tree->showBody(nested, stored);
  } else {
    view.reset(checked(new (std::nothrow) MNode(stored, 0)));
  }
  // The list is made on first use, so a tree that hands out no node does not pay for one.
  if (m_pHandedOut == nullptr) m_pHandedOut = MHeapNew<MList<MNode*>>();
  m_pHandedOut->append(view.get());
  return view.release();
}

void MTree::setProperty(const MBasicString& name, MNode* node) {
  tree().setProperty(name, node != nullptr ? &node->body() : nullptr);
}
void MTree::getProperty(const MBasicString& name, MBasicString& value) const { tree().getProperty(name, value); }
void MTree::setProperty(const MBasicString& name, const MBasicString& value) { tree().setProperty(name, value); }
// The C++ type of the argument decides which body overload stores the property: 5 goes in as int,
// 5L as long, 2.5 as double and 2.5f as float.
void MTree::setJmsProperty(const MBasicString& name, bool value) { tree().setProperty(name, value); }
void MTree::setJmsProperty(const MBasicString& name, char value) { tree().setProperty(name, value); }
void MTree::setJmsProperty(const MBasicString& name, double value) { tree().setProperty(name, value); }
void MTree::setJmsProperty(const MBasicString& name, float value) { tree().setProperty(name, value); }
void MTree::setJmsProperty(const MBasicString& name, int value) { tree().setProperty(name, value); }
void MTree::setJmsProperty(const MBasicString& name, long value) { tree().setProperty(name, value); }
void MTree::setJmsProperty(const MBasicString& name, short value) { tree().setProperty(name, value); }
void MTree::setJmsProperty(const MBasicString& name, const MBasicString& value) {
  tree().setProperty(name, value);
}
void MTree::destroyPropertyMapContents() { tree().destroyPropertyMapContents(); }
void MTree::copyPropertyMap(const MTree& other) { tree().copyPropertyMap(other.tree()); }

void MTree::setTrackingInfo(const MTrackingInfo& info) { tree().setTrackingInfo(info); }
// The record comes back by value, so an entry added to it is not seen by the tree; pass the
// changed record to setTrackingInfo to store it.
MTrackingInfo MTree::getTrackingInfo() { return tree().getTrackingInfo(); }

void MTree::WalkMsg(__kovqvMsg* msg) const { tree().WalkMsg(msg); }
__kovqvMsg* MTree::to_kovqvMsg() const { return tree().to_kovqvMsg(); }
void MTree::use_kovqvMsg(const char* name, __kovqvMsg* msg, unsigned char copy) {
  tree().use_kovqvMsg(name, msg, copy);
}
__kovdlxMsg* MTree::to_kovjmsMsg() const { return tree().to_kovjmsMsg(); }
void MTree::use_kovjmsMsg(__kovdlxMsg* msg, unsigned char copy) { tree().use_kovjmsMsg(msg, copy); }

// ---- Enumerator --------------------------------------------------------------------------

MTreeEnumerator::MTreeEnumerator(MTree* tree) : m_pImpl(nullptr), m_pTree(nullptr), m_pNode(nullptr) {
  std::unique_ptr<MQvTreeEnumeratorImpl> impl;
  if (MQvTreeImpl* body = MQvTreeImpl::fromNode(tree->m_pTreeImpl)) {
    impl.reset(MHeapNew<MQvTreeEnumeratorImpl>(body));
  }
  // The first two objects stay in local owners until the last allocation has succeeded, because a
  // constructor that throws does not get its destructor run. The node is that last allocation and
  // can go straight into its member.
  std::unique_ptr<MTree> view(checked(new (std::nothrow) MTree(MTree::ViewTag())));
  m_pNode = checked(new (std::nothrow) MNode(nullptr, 0));
  m_pTree = view.release();
  m_pImpl = impl.release();
}

// The view and the node show bodies they do not own, so both are emptied before they are deleted.
MTreeEnumerator::~MTreeEnumerator() {
  m_pTree->detach();
  delete m_pTree;
  m_pNode->setNodeImpl(nullptr);
  delete m_pNode;
  delete m_pImpl;
}

// Returns the enumerator's own view or node, refilled on each step, so a result holds until the
// next call and is not the caller's to delete. For the fields int, tree, int the results are
// m_pNode, m_pTree and m_pNode again, the last now showing the third field. Null marks the end,
// and also a body that is neither a tree nor a field.
MNode* MTreeEnumerator::next() {
  if (m_pImpl == nullptr) return nullptr;
  MNodeImpl* body = m_pImpl->next();
  if (body == nullptr) return nullptr;
  switch (body->getClassID()) {
    case M_CLASSID_QV_TREE_BODY: {
      MQvTreeImpl* view = m_pImpl->treeView();
      // When the body is the field part of the enumerator's own tree view, that view is the nested
      // tree; otherwise the tree is looked up from the body.
      MQvTreeImpl* nested = body == view->fieldPart() ? view : MQvTreeImpl::fromNode(body);
      if (nested == nullptr) return nullptr;
      m_pTree->showBody(nested, body);
      return m_pTree;
    }
    case M_CLASSID_FIELD_BODY:
      m_pNode->setNodeImpl(body);
      return m_pNode;
    default:
      return nullptr;
  }
}

void MTreeEnumerator::reset() {
  if (m_pImpl != nullptr) m_pImpl->reset();
}

void MTreeEnumerator::seek(unsigned int index) {
  if (m_pImpl != nullptr) m_pImpl->seek(index);
}

// Points a kept enumerator at another tree. The walker is reused when there is one and the new
// tree has a bus body; otherwise it is replaced, by null for a tree that cannot be walked. The new
// walker is made before the old one is deleted, so a failed allocation leaves the old one in
// place.
void MTreeEnumerator::restart(MTree* tree) {
  MQvTreeImpl* body = MQvTreeImpl::fromNode(tree->m_pTreeImpl);
  if (body != nullptr && m_pImpl != nullptr) {
    m_pImpl->restart(body);
  } else {
    std::unique_ptr<MQvTreeEnumeratorImpl> impl;
    if (body != nullptr) impl.reset(MHeapNew<MQvTreeEnumeratorImpl>(body));
    delete m_pImpl;
    m_pImpl = impl.release();
  }
  if (m_pTree->m_pHandedOut != nullptr) {
    // Nodes the view handed out for the last tree go with a new view, so that a kept
    // enumerator does not gather them.
    std::unique_ptr<MTree> view(checked(new (std::nothrow) MTree(MTree::ViewTag())));
    // The replacement exists by now, so m_pTree is not left null or dangling if the allocation
    // fails; the destructor and next use it without a check.
    m_pTree->detach();
    delete m_pTree;
    m_pTree = view.release();
  }
}
