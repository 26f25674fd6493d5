/*
 * Parses an XML reply with a Xerces SAX parser and keeps what it finds until the getters ask for
 * it. The handler collects character data in a buffer and applies it, by the tag of the element
 * being read, whenever an element starts or ends. Nodes, variables, strings and ids gather in
 * lists created on first use, and the end of the reply element packs nodes and variables into a
 * commit or skeleton result if op calls for one. Getters that return a stored list or object give
 * it away, so parseReply comes first and each such result can be fetched once.
 */
#include "repo/HttpReplyParser.h"

#include "KovUtil/MBase64.h"
#include "KovUtil/MException.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/MXmlPlatform.h"
#include "KovUtil/MXmlPlatformImpl.h"
#include "kovsec/kovSecContext.h"
#include "kovsec/kovSecStatement.h"
#include "repo/ByteArrayStream.h"
#include "repo/CommitInfo.h"
#include "repo/Data.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoServerInfo.h"
#include "repo/MGlobalName.h"
#include "repo/Node.h"
#include "repo/RepoException.h"
#include "repo/SkeletonInfo.h"
#include "repo/StreamRepoServer.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/AttributeList.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace xercesc;

namespace {

// A reply declares no entities; this bounds what a hostile one could make the parser
// expand, should a declaration ever get past the refusal.
const XMLSize_t kEntityExpansionLimit = 100;

// Stands in for a file name: the parser wants a system id for its input, and it shows up in the
// messages that report prints.
const char16_t kSystemId[] = u"tmp";

// OTHER covers each name that is missing from kTags. Such an element is skipped, except inside a
// server description, where its name becomes a property key.
enum Tag {
  OTHER, OP, CONTEXT, COMMIT, COMMIT_NUMBER, LAST_MOD, VALUE, E, ERR_CLASS, ERR_MSG, ERR_NODE, ERR_LOCKER, DATA, ID,
  PID, LOCKER, NAME, MOD, DELETED, RENAMED, ORIG_NAME, REM_VARS, IS_PARENT_CHANGED, A, I, S, B, N, NUL, G, MOD_VARS,
  ADDED, SECURE_ADDED, MODIFIED, SECURE_MODIFIED, COMMIT_DATA, INSTANCE_INFO, INSTANCE_INFO_PROPERTY, SERVER_INFO,
  REPLY
};

struct TagName {
  const char* name;
  size_t length;
  Tag tag;
};

// The size of a literal counts its closing zero, hence the minus one: "op" has size 3 and length
// 2.
#define KOV_TAG(text, tag) {text, sizeof(text) - 1, tag}
const TagName kTags[] = {
    KOV_TAG("op", OP), KOV_TAG("context", CONTEXT), KOV_TAG("commit", COMMIT), KOV_TAG("commitNumber", COMMIT_NUMBER),
    KOV_TAG("lastMod", LAST_MOD), KOV_TAG("value", VALUE), KOV_TAG("e", E), KOV_TAG("errClass", ERR_CLASS),
    KOV_TAG("errMsg", ERR_MSG), KOV_TAG("errNode", ERR_NODE), KOV_TAG("errLocker", ERR_LOCKER), KOV_TAG("data", DATA),
    KOV_TAG("id", ID), KOV_TAG("pid", PID), KOV_TAG("locker", LOCKER), KOV_TAG("name", NAME), KOV_TAG("mod", MOD),
    KOV_TAG("deleted", DELETED), KOV_TAG("renamed", RENAMED), KOV_TAG("origName", ORIG_NAME),
    KOV_TAG("remVars", REM_VARS), KOV_TAG("isParentChanged", IS_PARENT_CHANGED), KOV_TAG("a", A), KOV_TAG("i", I),
    KOV_TAG("s", S), KOV_TAG("b", B), KOV_TAG("n", N), KOV_TAG("null", NUL), KOV_TAG("g", G),
    KOV_TAG("modVars", MOD_VARS), KOV_TAG("added", ADDED), KOV_TAG("secureAdded", SECURE_ADDED),
    KOV_TAG("modified", MODIFIED), KOV_TAG("secureModified", SECURE_MODIFIED), KOV_TAG("commitData", COMMIT_DATA),
    KOV_TAG("InstanceInfo", INSTANCE_INFO), KOV_TAG("InstanceInfoProperty", INSTANCE_INFO_PROPERTY),
    KOV_TAG("ServerInfo", SERVER_INFO), KOV_TAG("reply", REPLY)};
#undef KOV_TAG

// Every element name passes here twice; the names of replies are short ASCII.
Tag tagOf(const XMLCh* name) {
  const size_t length = XMLString::stringLen(name);
  for (const TagName& entry : kTags) {
    // Comparing lengths first spares most character loops. For "name" only the four-letter entries
    // are looked at, and "data" already drops out at its first letter. The match is
    // case-sensitive.
    if (entry.length != length) continue;
    size_t i = 0;
    while (i < length && name[i] == static_cast<XMLCh>(entry.name[i])) ++i;
    if (i == length) return entry.tag;
  }
  return OTHER;
}

MBasicString utf8(const XMLCh* text, size_t length) {
  size_t i = 0;
  while (i < length && text[i] < 0x80) ++i;
  if (i < length) return MStrUtil::fromUtf16(text, length, true);
  // ASCII, as nearly every text of a reply is: no conversion needed.
  std::string narrow(length, '\0');
  for (i = 0; i < length; ++i) narrow[i] = static_cast<char>(text[i]);
  // XML text cannot hold a zero character, so building from a C string loses nothing.
  return MBasicString(narrow.c_str());
}

// Xerces returns null for an attribute that is absent, which becomes an empty string here and 0
// once it passes through readInt.
MBasicString utf8(const XMLCh* text) {
  return text == nullptr ? MBasicString() : utf8(text, XMLString::stringLen(text));
}

bool isSpace(char c) { return c == ' ' || c == '\f' || c == '\t' || c == '\r' || c == '\n'; }

// Decimal as the C library reads it, sign included; beyond the type's range, 0.
long readLong(const MBasicString& text, long low, long high) {
  // strtol sets errno on overflow but does not clear it, so an old ERANGE would turn a good number
  // into 0.
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  // With int limits "3000000000" gives 0 by the comparison where long is wider. With the full long
  // range only errno can reveal an overflow, because strtol clamps its result into that range.
  // Text without leading digits, such as "abc", also gives 0.
  if (errno == ERANGE || value < low || value > high) return 0;
  return value;
}

int readInt(const MBasicString& text) { return static_cast<int>(readLong(text, INT_MIN, INT_MAX)); }

// Xerces hands out a scanner's position only through the parser.
class ReplyReader : public SAXParser {
 public:
  // A reply has no document type; one is how entities would reach local files.
  void doctypeDecl(const DTDElementDecl&, const XMLCh* const, const XMLCh* const, const bool, const bool) override {
    const Locator* at = getScanner().getLocator();
    const SAXParseException refusal(u"a document type declaration is not accepted in a reply", kSystemId, kSystemId,
                                    at != nullptr ? at->getLineNumber() : 0, at != nullptr ? at->getColumnNumber() : 0);
    // The refusal travels through the error handler, so one must be installed before parsing.
    // Handler::fatalError throws, which ends the parse at the declaration.
    getErrorHandler()->fatalError(refusal);
  }
};

}  // namespace

// Holds all state of a parse and owns each object it has built until a getter takes it. A parse
// that throws halfway leaves its partial results here, and release deletes them.
class HttpReplyParser::Handler : public HandlerBase {
 public:
  Handler() {}
  ~Handler() override { release(); }

  void parse(const MBasicString& reply);

  // Document handler.
  void startElement(const XMLCh* const name, AttributeList& attributes) override;
  void endElement(const XMLCh* const name) override;
  // The parser may deliver one text in several calls, so nothing is interpreted until applyText
  // sees the whole of it.
  void characters(const XMLCh* const text, const XMLSize_t length) override { pending.append(text, length); }
  void ignorableWhitespace(const XMLCh* const text, const XMLSize_t length) override { pending.append(text, length); }
  // Error handler: every complaint ends the parse.
  void error(const SAXParseException& e) override { report("Error at file ", e); }
  void fatalError(const SAXParseException& e) override { report("Fatal Error at file ", e); }
  void warning(const SAXParseException& e) override { report("Warning at file ", e); }
  // Entity resolver: nothing outside the reply is ever read.
  InputSource* resolveEntity(const XMLCh* const, const XMLCh* const systemId) override {
    static const XMLByte none[] = {0};
    // The parser takes over the returned source, but the source does not adopt its buffer, which
    // is why the buffer is static.
    return new MemBufInputSource(none, 0, systemId != nullptr ? systemId : kSystemId, false);
  }

  void release();
  void applyText();
  // The node the text of node fields goes to, or null.
  Node* currentNode() const {
    // The class name must match exactly; an object of another class is treated as if there were no
    // node.
    return current != nullptr && std::string(current->getClassName()) == "Node" ? current : nullptr;
  }
  Node* newNode() {
    Node* node = new Node(0, MBasicString(), 0, MBasicString(), 0);
    // Until a list takes the node, this set is what lets release find it after a parse that broke
    // off.
    loose.insert(node);
    return node;
  }
  // Call this when a list takes the node. A node both in loose and in a list would be deleted
  // twice by release.
  void place(Node* node) { loose.erase(node); }
  void freeNode(Node* node);
  void freeNodes(MList<Node*>* list);
  void freeRecord();

  // The text of the element being read, in the pieces the parser delivers it.
  std::u16string pending;
  // Stays on the element whose text is being collected, so it may change only after applyText has
  // run.
  Tag currentTag = OTHER;
  Node* current = nullptr;
  // The value of current at the start of each open element, put back at its end. Leaving a child
  // therefore returns to the parent's node.
  std::vector<Node*> saved;
  std::vector<bool> properties;  // per open element: a property of a server description
  std::set<Node*> loose;  // made, not yet in any list

  int op = 0;
  int context = 0;
  int commitCount = 0;
  int commitNumber = 0;
  long lastMod = 0;
  MBasicString errClass, errMsg, errNode, errLocker;

  MList<Node*>* nodes = nullptr;
  MList<int>* ints = nullptr;
  MList<MBasicString>* strings = nullptr;
  MList<GlobalVar>* variables = nullptr;
  GlobalVar variable;
  bool inVariable = false;

  KovRepoCommitData* record = nullptr;
  // True only between the start and end of commitData. The record itself outlives the flag and
  // waits for getCommitData.
  bool inRecord = false;
  MBasicString pendingText;
  // Holds the id between the text and the end tag. It is -1 when the element had no text.
  int pendingId = -1;

  MList<KovRepoInstanceInfo*>* instances = nullptr;
  // Points at the newest entry of instances and does not own it while that list exists. The same
  // holds for server and servers.
  KovRepoInstanceInfo* instance = nullptr;
  MList<KovRepoServerInfo*>* servers = nullptr;
  KovRepoServerInfo* server = nullptr;
  MBasicString pendingKey;
  // Set when a property element opens in a server description and cleared once its value is
  // stored.
  bool keyPending = false;

  kovSecStatement* statement = nullptr;
  SkeletonInfo* skeleton = nullptr;
  CommitInfo* commitInfo = nullptr;

 private:
  void report(const char* opening, const SAXParseException& e);
  // The current element name only decides what text means: its tag is all that is kept.
  void setCurrentName(Tag tag) { currentTag = tag; }
  void clearCurrentName() { setCurrentName(OTHER); }
};

void HttpReplyParser::Handler::report(const char* opening, const SAXParseException& e) {
  std::fprintf(stderr, "\n%s%s, line %llu, char %llu\n  Message: %s\n", opening, utf8(e.getSystemId()).c_str(),
               static_cast<unsigned long long>(e.getLineNumber()),
               static_cast<unsigned long long>(e.getColumnNumber()), utf8(e.getMessage()).c_str());
  // Throwing is what stops Xerces, for warnings as well. The handlers in parse turn the exception
  // into a RepoException.
  throw SAXParseException(e);
}

void HttpReplyParser::Handler::freeNode(Node* node) {
  // Taking the node out of the set first keeps release from deleting it again.
  loose.erase(node);
  delete node;
}

void HttpReplyParser::Handler::freeNodes(MList<Node*>* list) {
  if (list == nullptr) return;
  for (Node* node : *list) delete node;
  delete list;
}

void HttpReplyParser::Handler::freeRecord() {
  if (record == nullptr) return;
  // The nodes are deleted through the record's own lists, so this has to happen before the record
  // goes.
  for (MList<Node*>* list : {&record->getAdded(), &record->getModified(), &record->getSecureAdded(),
                             &record->getSecureModified()}) {
    for (Node* node : *list) delete node;
  }
  delete record;
  record = nullptr;
}

// Each pointer is set to null after its delete, so another call finds nothing left to free.
void HttpReplyParser::Handler::release() {
  for (Node* node : loose) delete node;
  loose.clear();
  freeNodes(nodes);
  nodes = nullptr;
  delete ints;
  ints = nullptr;
  delete strings;
  strings = nullptr;
  delete variables;
  variables = nullptr;
  freeRecord();
  if (instances != nullptr) {
    for (KovRepoInstanceInfo* info : *instances) delete info;
    delete instances;
    instances = nullptr;
  } else {
    // Reached with the list gone. getInstanceInfo clears instance along with the list, so this
    // does not delete an entry the caller now owns.
    delete instance;
  }
  instance = nullptr;
  if (servers != nullptr) {
    for (KovRepoServerInfo* info : *servers) delete info;
    delete servers;
    servers = nullptr;
  } else {
    delete server;
  }
  server = nullptr;
  kovSecBaseObject::release(statement);
  statement = nullptr;
  delete skeleton;
  skeleton = nullptr;
  delete commitInfo;
  commitInfo = nullptr;
}

void HttpReplyParser::Handler::parse(const MBasicString& reply) {
  // Xerces needs its platform set up before a parser or input source is created.
  MXmlPlatform::initialize();
  // Declared before the parser and therefore destroyed after it, so what it sets on the parser
  // stays valid for the parser's whole life.
  MXmlParserSafety safety(kEntityExpansionLimit);
  ReplyReader parser;
  safety.applyReader(parser, *this);
  commitCount = 0;
  current = nullptr;
  // The source reads the reply's own bytes without copying or adopting them, so the reply must
  // stay unchanged until the parse returns.
  MemBufInputSource source(reinterpret_cast<const XMLByte*>(reply.data()), reply.length(), kSystemId, false);
  try {
    parser.parse(source);
  } catch (const SAXParseException& e) {
    throw RepoException("parse Exception in HttpReplyParser " + utf8(e.getMessage()));
  } catch (const SAXException& e) {
    throw RepoException("parse Exception in HttpReplyParser " + utf8(e.getMessage()));
  } catch (const XMLException& e) {
    throw RepoException("parse Exception in HttpReplyParser " + utf8(e.getMessage()));
  } catch (const OutOfMemoryException&) {
    // This Xerces exception does not derive from XMLException, so the handler above would miss it.
    throw RepoException("parse Exception in HttpReplyParser out of memory");
  } catch (MException& e) {
    // Covers exceptions of our own raised inside the callbacks, for example while text is decoded.
    throw RepoException("parse Exception in HttpReplyParser " + e.getDescription(0));
  }
}

// Runs at the start and end of each element, before currentTag or current change, because these
// two decide where the collected text belongs. Blanks between elements usually meet a tag without
// a case here and are dropped.
void HttpReplyParser::Handler::applyText() {
  if (pending.empty()) return;
  MBasicString text = utf8(pending.data(), pending.size());
  pending.clear();
  unsigned int first = 0;
  while (first < text.length() && isSpace(text[first])) ++first;
  // Only leading blanks are cut: a line break followed by "7 " becomes "7 ". A text made up of
  // nothing but blanks is kept as it is.
  if (first < text.length() && first > 0) text = text.substr(first);
  Node* node = currentNode();
  switch (currentTag) {
    case OP: op = readInt(text); break;
    case CONTEXT: context = readInt(text); break;
    case COMMIT: commitCount = readInt(text); break;
    case COMMIT_NUMBER: commitNumber = readInt(text); break;
    case LAST_MOD: lastMod = readLong(text, LONG_MIN, LONG_MAX); break;
    case I:
      if (ints != nullptr) ints->append(readInt(text));
      break;
    case S:
    case B:
      if (strings != nullptr) strings->append(text);
      break;
    case ERR_CLASS: errClass = text; break;
    case ERR_MSG: errMsg = text; break;
    case ERR_NODE: errNode = text; break;
    case ERR_LOCKER: errLocker = text; break;
    case DELETED:
    // The id is parked here and reaches the record's list at the end tag, so an element without
    // text still adds an entry.
    case RENAMED: pendingId = readInt(text); break;
    case ORIG_NAME:
    case REM_VARS:
    case IS_PARENT_CHANGED: pendingText = text; break;
    case ID:
      if (node != nullptr) node->id = readInt(text);
      break;
    case PID:
      if (node != nullptr) node->parentId = readInt(text);
      break;
    case MOD:
      if (node != nullptr) node->lastModified = readInt(text);
      break;
    case LOCKER:
      if (node != nullptr) {
        delete node->locker;
        // The node owns its locker string, so the old one is deleted before it is replaced.
        node->locker = new MBasicString(text);
      } else if (inVariable) {
        variable.setLocker(text);
      }
      break;
    case NAME:
      if (node != nullptr) {
        // A further name text is added to what the node already has instead of replacing it.
        node->name = MGlobalName(node->name.toString(true) + text);
      } else if (inVariable) {
        variable.setName(text);
      }
      break;
    case VALUE:
      if (inVariable) variable.setValue(text);
      break;
    case DATA: {
      unsigned char* bytes = nullptr;
      int length = 0;
      MBase64::decode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.length()), &bytes,
                      length);
      // Takes charge of the decoded bytes so that they are freed even if readData throws. The
      // stream below reads from them, so they must outlive it.
      std::unique_ptr<unsigned char[]> held(bytes);
      ByteArrayInputStream in(bytes, length);
      std::unique_ptr<Data> data(StreamRepoServer::readData(&in));
      // The data is read even without a node to hold it, and is then freed at the end of this
      // block.
      if (node != nullptr) {
        delete node->data;
        node->data = data.release();
      }
      break;
    }
    case A: {
      unsigned char* bytes = nullptr;
      int length = 0;
      MBase64::decode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.length()), &bytes,
                      length);
      std::unique_ptr<unsigned char[]> held(bytes);
      kovSecContext* local = nullptr;
      // A return of 0 means success. The context is needed only to make the statement and is
      // released right after.
      if (kovSecContext::create(local) == 0 && local != nullptr) {
        kovSecStatement* made = local->newkovSecStatement(bytes, length);
        kovSecBaseObject::release(local);
        // If no statement could be made, an earlier one is kept.
        if (made != nullptr) {
          kovSecBaseObject::release(statement);
          statement = made;
        }
      }
      break;
    }
    case SERVER_INFO:
      // Blanks between property elements arrive here too, but with no key pending they are
      // ignored.
      if (keyPending && server != nullptr) {
        server->setProperty(pendingKey, text);
        keyPending = false;
        pendingKey = MBasicString();
      }
      break;
    default: break;
  }
}

void HttpReplyParser::Handler::startElement(const XMLCh* const rawName, AttributeList& attributes) {
  // Text read so far belongs to the enclosing element, so it is applied before anything below
  // moves on to the new one.
  applyText();
  // Must come before the switch, which may put another node or null into current.
  saved.push_back(current);
  const Tag tag = tagOf(rawName);
  // The name is kept only where it is asked for: as the current element, or as the key
  // of a server description's property.
  const bool keyed = (tag == OTHER || tag == REPLY) && currentTag == SERVER_INFO;
  const MBasicString fullName = keyed ? utf8(rawName) : MBasicString();
  bool property = false;
  switch (tag) {
    case NUL:
      if (Node* node = currentNode()) {
        // The deleted node may still be remembered for open elements, at least by the push above.
        // Without clearing those entries the end tag would bring back a dangling pointer. For a
        // null element inside n, current stays null and the end of n appends a null entry, which
        // keeps the missing node's place in the list.
        for (Node*& entry : saved) {
          if (entry == node) entry = nullptr;
        }
        freeNode(node);
        current = nullptr;
      }
      break;
    case I:
      // Lists are made on first use, so a null list means that no such element occurred.
      if (ints == nullptr) ints = new MList<int>();
      setCurrentName(tag);
      break;
    case S:
    case B:
      if (strings == nullptr) strings = new MList<MBasicString>();
      setCurrentName(tag);
      break;
    case N:
      if (nodes == nullptr) nodes = new MList<Node*>();
      current = newNode();
      break;
    case G:
      if (variables == nullptr) variables = new MList<GlobalVar>();
      // fall through
    case MOD_VARS:
      // Starting from an empty variable keeps values of the previous one from showing through
      // where an element is absent.
      variable = GlobalVar();
      inVariable = true;
      // With no current node, the locker and name texts that follow go to the variable.
      current = nullptr;
      setCurrentName(tag);
      break;
    case ADDED:
    case SECURE_ADDED:
    case MODIFIED:
    case SECURE_MODIFIED:
      // Outside commitData no node is made, and the matching end tag adds nothing.
      if (inRecord) current = newNode();
      setCurrentName(tag);
      break;
    case COMMIT_DATA: {
      // A second commitData replaces the first, nodes included.
      freeRecord();
      record = new KovRepoCommitData(utf8(attributes.getValue(u"user")));
      record->setVersion(readInt(utf8(attributes.getValue(u"version"))));
      inRecord = true;
      setCurrentName(tag);
      break;
    }
    case INSTANCE_INFO:
      if (instances == nullptr) instances = new MList<KovRepoInstanceInfo*>();
      instance = new KovRepoInstanceInfo();
      // Appending at once makes the list the owner. The property elements that follow reach the
      // entry through instance.
      instances->append(instance);
      setCurrentName(tag);
      break;
    case INSTANCE_INFO_PROPERTY:
      if (instance != nullptr) {
        instance->setProperty(utf8(attributes.getValue(u"name")), utf8(attributes.getValue(u"value")));
      }
      break;
    case SERVER_INFO:
      if (servers == nullptr) servers = new MList<KovRepoServerInfo*>();
      server = new KovRepoServerInfo();
      servers->append(server);
      setCurrentName(tag);
      break;
    case OTHER:
    case REPLY:
      if (currentTag == SERVER_INFO) {
        // Inside a server description an element such as port set to 8080 has its name kept here
        // as the key; applyText then stores port with 8080.
        pendingKey = fullName;
        keyPending = true;
        property = true;
      }
      break;
    default:
      setCurrentName(tag);
      break;
  }
  // Pushed exactly once for each start tag, so that the pop in endElement stays in step.
  properties.push_back(property);
}

void HttpReplyParser::Handler::endElement(const XMLCh* const rawName) {
  // The tag is still that of the closing element here; the switch below clears it.
  applyText();
  const Tag tag = tagOf(rawName);
  switch (tag) {
    case INSTANCE_INFO:
    case SERVER_INFO:
    case E:
      clearCurrentName();
      break;
    case N:
      place(current);
      // Appends null when a null element removed the node.
      nodes->append(current);
      break;
    case G:
      if (variables != nullptr) variables->append(variable);
      // The variable keeps its content, since getGlobalVar returns a copy of it later.
      inVariable = false;
      break;
    case COMMIT_DATA:
      inRecord = false;
      break;
    case ORIG_NAME:
    case REM_VARS:
    case IS_PARENT_CHANGED:
      if (inRecord && record != nullptr) {
        MList<MBasicString>& list = tag == ORIG_NAME ? record->getOrigNames()
                                    : tag == REM_VARS ? record->getRemVars()
                                                      : record->getIsParentChanged();
        // An element without text adds an empty string, so the list still gains one entry for it.
        list.append(pendingText);
      }
      pendingText = MBasicString();
      break;
    case ADDED:
    case SECURE_ADDED:
    case MODIFIED:
    case SECURE_MODIFIED:
      // A null element may have removed the node, in which case nothing is added.
      if (inRecord && record != nullptr && currentNode() != nullptr) {
        MList<Node*>& list = tag == ADDED          ? record->getAdded()
                             : tag == SECURE_ADDED ? record->getSecureAdded()
                             : tag == MODIFIED     ? record->getModified()
                                                   : record->getSecureModified();
        place(current);
        list.append(current);
      }
      clearCurrentName();
      break;
    case DELETED:
    case RENAMED:
      if (inRecord && record != nullptr) (tag == DELETED ? record->getDeleted() : record->getRenamed()).append(pendingId);
      pendingId = -1;
      break;
    case MOD_VARS:
      if (inRecord && record != nullptr) record->getModVars().append(variable);
      inVariable = false;
      pendingText = MBasicString();
      break;
    case REPLY:
      // Packed only at the end tag, when the counts, nodes and variables have all been read in
      // whatever order they came. Op 6 gives a commit result, op 1 or 7 a skeleton, and other ops
      // leave the lists to their getters.
      if (op == 6 && commitInfo == nullptr) {
        commitInfo = new CommitInfo(commitCount, lastMod, nodes, variables);
        // The lists now belong to the result, and keeping the pointers would let release delete
        // them as well.
        nodes = nullptr;
        variables = nullptr;
      } else if ((op == 1 || op == 7) && skeleton == nullptr) {
        skeleton = new SkeletonInfo(commitNumber, nodes, variables);
        nodes = nullptr;
        variables = nullptr;
      }
      clearCurrentName();
      break;
    default:
      clearCurrentName();
      break;
  }
  if (!properties.empty() && properties.back()) {
    // A property element without text still names its property.
    if (keyPending && server != nullptr) server->setProperty(pendingKey, MBasicString());
    keyPending = false;
    // The switch has just cleared the tag. Setting it back lets the next sibling count as a
    // property too.
    setCurrentName(SERVER_INFO);
  }
  if (!properties.empty()) properties.pop_back();
  // Undoes what this element did to current: after the end of an id inside n, the node of n is
  // current again.
  current = saved.empty() ? nullptr : saved.back();
  if (!saved.empty()) saved.pop_back();
}

// ---- The parser ----------------------------------------------------------------------------

HttpReplyParser::HttpReplyParser() : handler(new Handler()) {}

HttpReplyParser::~HttpReplyParser() {}

// Throws RepoException if the reply cannot be parsed. The getters have results to give only after
// this has returned.
void HttpReplyParser::parseReply(const MBasicString& reply) { handler->parse(reply); }

int HttpReplyParser::getOp() const { return handler->op; }
int HttpReplyParser::getContext() const { return handler->context; }
int HttpReplyParser::getCommitCount() const { return handler->commitCount; }
MBasicString HttpReplyParser::getErrorClass() const { return handler->errClass; }
MBasicString HttpReplyParser::getErrorMsg() const { return handler->errMsg; }
MBasicString HttpReplyParser::getErrorNode() const { return handler->errNode; }
MBasicString HttpReplyParser::getErrorLocker() const { return handler->errLocker; }

namespace {

// Moves ownership to the caller: the slot becomes null, so the handler will not delete the object
// and a second call returns null.
template <class T>
T* take(T*& slot) {
  T* taken = slot;
  slot = nullptr;
  return taken;
}

}  // namespace

KovRepoCommitData* HttpReplyParser::getCommitData() { return take(handler->record); }

kovSecStatement* HttpReplyParser::getAuthArg() { return take(handler->statement); }

MList<Node*>* HttpReplyParser::getNodeArrayList() {
  MList<Node*>* list = take(handler->nodes);
  // Gives an empty list instead of null. That is also the outcome after a commit or skeleton
  // result has taken the nodes.
  return list != nullptr ? list : new MList<Node*>();
}

// Null, not an empty list, if the reply had no such element.
MList<int>* HttpReplyParser::getIntArray() { return take(handler->ints); }

MList<MBasicString>* HttpReplyParser::getStringArray() { return take(handler->strings); }

MList<GlobalVar>* HttpReplyParser::getGlobalVarArray() { return take(handler->variables); }

SkeletonInfo* HttpReplyParser::getSkeletonInfo() { return take(handler->skeleton); }

CommitInfo* HttpReplyParser::getCommitInfo() { return take(handler->commitInfo); }

GlobalVar* HttpReplyParser::getGlobalVar() {
  std::unique_ptr<MList<GlobalVar>> list(take(handler->variables));
  // The list only tells whether a variable came at all. The value returned is the last one read,
  // so of two variables the second wins.
  if (list == nullptr) return nullptr;
  return new GlobalVar(handler->variable);
}

MBasicString HttpReplyParser::getResultString() {
  std::unique_ptr<MList<MBasicString>> list(take(handler->strings));
  // Takes the whole list but returns only its first string, so a second call gives an empty one.
  return list == nullptr || list->empty() ? MBasicString() : (*list)[0];
}

MBasicString* HttpReplyParser::getClientId() { return new MBasicString(getResultString()); }

MList<MGlobalName>* HttpReplyParser::getGlobalNameArray() {
  std::unique_ptr<MList<MBasicString>> list(take(handler->strings));
  std::unique_ptr<MList<MGlobalName>> names(new MList<MGlobalName>());
  if (list != nullptr) {
    // The strings are converted one by one in order, and both lists are freed if a conversion
    // throws.
    for (const MBasicString& text : *list) names->append(MGlobalName(text));
  }
  return names.release();
}

MList<KovRepoServerInfo*>* HttpReplyParser::getServerInfo() {
  MList<KovRepoServerInfo*>* list = take(handler->servers);
  // The pointer refers into the list just given away. Left set, it would make release delete an
  // entry that the caller owns.
  handler->server = nullptr;
  return list != nullptr ? list : new MList<KovRepoServerInfo*>();
}

MList<KovRepoInstanceInfo*>* HttpReplyParser::getInstanceInfo() {
  MList<KovRepoInstanceInfo*>* list = take(handler->instances);
  handler->instance = nullptr;
  return list != nullptr ? list : new MList<KovRepoInstanceInfo*>();
}
