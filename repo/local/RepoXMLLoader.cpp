/*
 * Builds an instance's nodes, variables and info from its XML document in one SAX pass. load()
 * runs the parser, which calls back into startElement(), characters() and endElement(); current
 * says what the open element can take, and enclosing holds the states of the elements around it.
 * The instanceInfo element may change utf8, which governs how later texts are converted, so it has
 * to stand ahead of the nodes. References may point to nodes further down, so they are collected
 * and resolved in endDocument(), once the tree is validated.
 */
#include "repo/local/RepoXMLLoader.h"

#include "KovUtil/MBase64.h"
#include "KovUtil/MException.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/MXmlPlatform.h"
#include "KovUtil/MXmlPlatformImpl.h"
#include "repo/Data.h"
#include "repo/GlobalVar.h"
#include "repo/HttpsRequestManager.h"
#include "repo/KovRepoData.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/Node.h"
#include "repo/RepoException.h"
#include "repo/local/StreamRepoServerLoaded.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/AttributeList.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unordered_map>

using namespace xercesc;

namespace {

// An instance document declares no entities: this bounds what a hostile one could make
// the parser expand, should a DOCTYPE ever get past the refusal.
const XMLSize_t kEntityExpansionLimit = 100;

// Attributes that may be missing arrive as null and count as length 0.
std::size_t lengthOf(const XMLCh* text) { return text != nullptr ? XMLString::stringLen(text) : 0; }

// Names, numbers and messages: UTF-8 whatever the instance's encoding.
MBasicString plain(const XMLCh* text) { return MStrUtil::fromUtf16(text, lengthOf(text), true); }

bool named(const XMLCh* name, const char16_t* wanted) { return XMLString::equals(name, wanted); }

// The parser, refusing any document type declaration before it is read.
class InstanceParser : public SAXParser {
 public:
  void doctypeDecl(const DTDElementDecl&, const XMLCh* const, const XMLCh* const, const bool, const bool) override {
    throw RepoXMLLoader::ParseError{MBasicString("a document type declaration is not accepted")};
  }
};

// A whole decimal number within int; false otherwise.
bool wholeNumber(const MBasicString& text, long long low, long long high, long long& value) {
  if (text.empty()) return false;
  // strtoll() sets errno on overflow but never clears it, so an earlier error would otherwise look
  // like a new one.
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  // The test on end refuses trailing characters: "12a" fails, while " 12" passes because strtoll()
  // skips leading blanks. The caller's value is written even when the result is false.
  return errno == 0 && end != text.c_str() && *end == '\0' && value >= low && value <= high;
}

// The file name is the loader's own: the parser's copy of it is in UTF-16.
void report(const char* opening, const MBasicString& file, const SAXParseException& e) {
  std::fprintf(stderr, "\n%s%s, line %llu, char %llu\n  Message: %s\n", opening, file.c_str(),
               static_cast<unsigned long long>(e.getLineNumber()),
               static_cast<unsigned long long>(e.getColumnNumber()), plain(e.getMessage()).c_str());
}

}  // namespace

// Starts the XML platform, which Xerces needs before any parser is made; a failure leaves as a
// RepoException.
void RepoXMLLoader::InitializeStatistics() {
  try {
    MXmlPlatform::initialize();
  } catch (MException& e) {
    throw RepoException("Initialize Exception in RepoXMLLoader " + e.getDescription(0));
  }
}

// Ids the loader hands out run from -1 down for directories and from 1 up for objects, 0 being the
// root. The clock is read once, so undated nodes and all variables of one load share the same
// time. An idMode of 0 means that no node has been seen yet.
RepoXMLLoader::RepoXMLLoader(const StreamRepoServer& owner, StreamRepoServer::Loaded& into, unsigned char onlyInfo)
    : loaded(into),
      infoOnly(onlyInfo),
      utf8(owner.textsAreUtf8()),
      now(static_cast<long>(std::time(nullptr))),
      current{NONE, nullptr, nullptr, nullptr, 0},
      idMode(0),
      nextDirId(-1),
      nextObjId(1),
      inInstanceInfo(false),
      sawRepository(false) {}

RepoXMLLoader::~RepoXMLLoader() {}

// The bytes are not copied or taken over by the input source, so they must stay in place until
// this returns.
void RepoXMLLoader::load(const MBasicString& name, const char* bytes, std::size_t length) {
  InitializeStatistics();
  systemId = name;
  MXmlParserSafety safety(kEntityExpansionLimit);
  InstanceParser parser;
  safety.applyReader(parser, *this);
  std::u16string id;
  // Each byte is widened as it is, without decoding, so any file name gives an id. Messages use
  // systemId instead.
  for (unsigned int i = 0; i < name.length(); ++i) id += static_cast<char16_t>(static_cast<unsigned char>(name[i]));
  MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes), length, id.c_str(), false);
  try {
    parser.parse(source);
  } catch (const InstanceInfoParseCompleteException&) {
    // This is the normal end of an info-only load: endElement() throws once the info is complete.
    // endDocument() is then not reached, so no tree is validated.
    return;
  } catch (const XMLException& e) {
    throw RepoException("parse Exception in RepoXMLLoader " + plain(e.getMessage()));
  } catch (const SAXException& e) {
    throw ParseError{plain(e.getMessage())};
  } catch (MException& e) {
    // Out of memory, or text the instance's encoding cannot hold.
    throw ParseError{e.getDescription(0)};
  }
  if (!sawRepository) throw ParseError{MBasicString("the document holds no \"repository\" element")};
}

void RepoXMLLoader::fail(const char* what, const MBasicString& element) const {
  throw ParseError{MBasicString(what) + element};
}

// For texts the instance keeps, in its own encoding, where plain() always gives UTF-8. A character
// that encoding cannot hold becomes a ParseError naming the element.
MBasicString RepoXMLLoader::text(const XMLCh* value, const MBasicString& element) const {
  try {
    return MStrUtil::fromUtf16(value, lengthOf(value), utf8);
  } catch (MException&) {
    fail("text that a Latin-1 instance cannot hold under ", element);
  }
}

void RepoXMLLoader::startElement(const XMLCh* const name, AttributeList& attributes) {
  const MBasicString element = plain(name);
  const XMLCh* nameAttribute = attributes.getValue("name");
  const bool isRepository = named(name, u"repository");
  const bool isInstanceInfo = named(name, u"instanceInfo");
  if (!sawRepository && !isRepository) fail("the document element is not \"repository\" but ", element);
  if (nameAttribute == nullptr && !isRepository && !isInstanceInfo) fail("missing \"name\" attribute under ", element);
  // Pushed before any early return below, because endElement() pops once for every element, known
  // or not.
  enclosing.push_back(current);

  if (isRepository) {
    sawRepository = true;
    long long count = 0;
    long long version = 0;
    const MBasicString countText = plain(attributes.getValue("commitCount"));
    if (countText.empty()) fail("missing \"commitCount\" attribute under ", element);
    // The upper bound makes the later cast to int exact. A count may be 0, while a version starts
    // at 1.
    if (!wholeNumber(countText, 0, INT_MAX, count)) fail("invalid \"commitCount\" attribute value under ", element);
    const MBasicString versionText = plain(attributes.getValue("version"));
    if (versionText.empty()) fail("missing \"version\" attribute under ", element);
    if (!wholeNumber(versionText, 1, INT_MAX, version)) fail("invalid \"version\" attribute value under ", element);
    // A document in a newer format is well formed but not readable here, so it gets a different
    // exception from a malformed one.
    if (version > StreamRepoServer::VERSION) {
      throw OperationFailedException("invalid format version " + MBasicString(std::to_string(version).c_str()));
    }
    loaded.commitCount = static_cast<int>(count);
    loaded.version = static_cast<int>(version);
    current = Current{NONE, nullptr, nullptr, nullptr, 0};
    return;
  }
  if (isInstanceInfo) {
    properties.reset(new std::vector<std::pair<std::u16string, std::u16string>>());
    // Left null in an info-only load, which makes the variables below be passed over.
    if (infoOnly == 0) variables.reset(new std::vector<std::pair<std::u16string, std::u16string>>());
    inInstanceInfo = true;
    current = Current{NONE, nullptr, nullptr, nullptr, 0};
    return;
  }
  if (named(name, u"instanceInfoProperty")) {
    if (!inInstanceInfo || !properties) fail("\"instanceInfoProperty\" tag invalid unless under instanceInfo ", element);
    const std::u16string key(nameAttribute);
    const XMLCh* value = attributes.getValue("value");
    const std::u16string& prefix = u"__GLOBAL_SUBSTITUTION_VARIABLE__";
    // The prefix marks a variable and is cut off: "__GLOBAL_SUBSTITUTION_VARIABLE__HOST" becomes
    // the variable "HOST". A variable may lack a value and is then empty; a property may not.
    if (key.compare(0, prefix.size(), prefix) != 0) {
      if (value == nullptr) fail("missing \"value\" attribute under ", element);
      // Kept in UTF-16 until endInstanceInfo(), since the property that names the encoding may
      // come after this one.
      properties->emplace_back(key, value);
    } else if (variables) {
      variables->emplace_back(key.substr(prefix.size()), value != nullptr ? value : u"");
    }
    return;
  }
  const MBasicString pairName = text(nameAttribute, element);
  if (named(name, u"dir") || named(name, u"object")) {
    startNode(named(name, u"dir"), element, pairName, attributes);
    return;
  }
  const bool attachable = current.kind == DIR_NODE || current.kind == OBJECT_NODE || current.kind == DATA;
  if (named(name, u"string") || named(name, u"ref")) {
    // Under an element that takes no data, such as an unknown tag, the pair is dropped silently;
    // only a directory makes it an error.
    if (!attachable) return;
    const bool isString = named(name, u"string");
    if (current.kind == DIR_NODE) {
      fail(isString ? "\"string\" tag not allowed under diretory " : "\"ref\" tag not allowed under directory ", element);
    }
    const XMLCh* valueAttribute = attributes.getValue("value");
    if (valueAttribute == nullptr) fail("missing \"value\" attribute under ", element);
    const MBasicString value = text(valueAttribute, element);
    if (isString) {
      appendPair(MHeapNew<MAssociativeData>(pairName, KovRepoStringData(value)), element);
    } else if (value.empty()) {
      appendPair(MHeapNew<MAssociativeData>(pairName, KovRepoNull()), element);
    } else {
      MAssociativeData* pair = MHeapNew<MAssociativeData>(pairName, KovRepoInteger(0));
      appendPair(pair, element);
      // The pair holds 0 until resolveReferences() sets the real id. Only its address is kept
      // here, so it must stay alive in its data until then.
      references.push_back(Ref{pair, value});
    }
    // Whatever stands inside a string or ref has nowhere to go and is ignored.
    current = Current{NONE, nullptr, nullptr, nullptr, 0};
    return;
  }
  if (named(name, u"assoc")) {
    if (!attachable) return;
    if (current.kind == DIR_NODE) fail("\"assoc\" tag not allowed under directory ", element);
    // An assoc directly under an object has depth 1, one inside that has depth 2, and so on up to
    // the limit.
    const int depth = current.kind == DATA ? current.depth + 1 : 1;
    if (depth > StreamRepoServer::MAX_DATA_DEPTH) fail("object data nested too deeply under ", element);
    Data* nested = MHeapNew<Data>();
    MAssociativeData* pair = MHeapNew<MAssociativeData>(pairName, static_cast<KovRepoData*>(nested));
    // Attached while still empty, so the object already holds it when its contents are read; the
    // pairs that follow go in through current.
    appendPair(pair, element);
    current = Current{DATA, nullptr, nested, nullptr, depth};
    return;
  }
  if (named(name, u"bytes")) {
    if (current.kind == OBJECT_NODE || current.kind == DATA) {
      KovRepoBinary* value = MHeapNew<KovRepoBinary>(nullptr, 0);
      MAssociativeData* pair = MHeapNew<MAssociativeData>(pairName, static_cast<KovRepoData*>(value));
      appendPair(pair, element);
      current = Current{BINARY, nullptr, nullptr, value, 0};
    } else {
      // Nowhere to go: the content is read over and dropped.
      current = Current{BINARY, nullptr, nullptr, nullptr, 0};
    }
    base64.clear();
    return;
  }
  // An unknown tag is tolerated as long as it has a name; pairs directly under it are dropped.
  current = Current{NONE, nullptr, nullptr, nullptr, 0};
}

void RepoXMLLoader::startNode(bool directory, const MBasicString& element, const MBasicString& name,
                              AttributeList& attributes) {
  int time = static_cast<int>(now);
  const MBasicString modified = plain(attributes.getValue("lastModified"));
  if (!modified.empty()) {
    long long millis = 0;
    // A node's time is in whole seconds and a node at 0 counts as never committed, which a
    // save would drop with everything under it.
    if (!wholeNumber(modified, 1000, 1000LL * INT_MAX + 999, millis)) {
      fail("invalid \"lastModified\" attribute value under ", element);
    }
    // The division drops the milliseconds: 1999 gives 1, and the largest accepted value,
    // 2147483647999, gives INT_MAX, so the cast loses nothing.
    time = static_cast<int>(millis / 1000);
  }
  const MBasicString idText = plain(attributes.getValue("id"));
  long long given = 0;
  if (!idText.empty()) {
    // As atoi reads it: a leading number, whatever follows.
    errno = 0;
    char* end = nullptr;
    given = std::strtoll(idText.c_str(), &end, 10);
    const bool number = end != idText.c_str() && errno == 0 && given >= INT_MIN && given <= INT_MAX;
    // Directories have ids below 0 (0 is the root), objects above.
    if (!number || given == 0 || (directory ? given > 0 : given < 0)) {
      fail("invalid \"id\" attribute value under ", element);
    }
  }
  // A node outside any directory hangs under the root, whose id is 0.
  int parent = 0;
  if (current.kind == DIR_NODE) {
    parent = current.node->id;
  } else if (current.kind != NONE) {
    fail("\"dir\" or \"object\" tag invalid unless under a directory ", element);
  }
  // The first node decides for the whole document. If it has no id, the loader numbers all nodes
  // and ids given later are checked but not used; if it has one, every later node needs one too.
  if (idMode == 0) idMode = idText.empty() ? 1 : -1;
  int id;
  if (idMode == 1) {
    // Two directories and two objects get -1, -2, 1 and 2, each kind in document order.
    id = directory ? nextDirId-- : nextObjId++;
  } else {
    if (idText.empty()) fail("missing \"id\" attribute under", element);
    id = static_cast<int>(given);
  }
  std::unique_ptr<Node> node(MHeapNew<Node>(id, MBasicString(), parent, MBasicString(), time));
  // The own name, taken whole: a '/' in it is refused with the tree.
  node->name = MGlobalName(MBasicString(), name);
  // An object gets data even if no pair follows, because appendPair() uses it without a check.
  if (!directory) node->data = MHeapNew<Data>();
  // The node is released only after the list has it; if push_back() throws, it is still freed
  // here.
  loaded.nodes.push_back(node.get());
  Node* held = node.release();
  current = Current{directory ? DIR_NODE : OBJECT_NODE, held, nullptr, nullptr, 0};
}

// Takes over the pair. Callers must have made sure that current is an object or nested data, as in
// any other state there is nothing to append to.
void RepoXMLLoader::appendPair(MAssociativeData* pair, const MBasicString&) {
  std::unique_ptr<MAssociativeData> owned(pair);
  Data* into = current.kind == OBJECT_NODE ? current.node->data : current.data;
  into->append(owned.release());
}

void RepoXMLLoader::characters(const XMLCh* const chars, const XMLSize_t length) {
  // Text outside a bytes element, such as the white space between tags, is dropped. The parser may
  // deliver one content in several pieces, hence the gathering in base64.
  if (current.kind != BINARY) return;
  // Base64 is ASCII; anything else is skipped by the decoder anyway.
  for (XMLSize_t i = 0; i < length; ++i) base64 += chars[i] < 0x80 ? static_cast<char>(chars[i]) : '?';
}

void RepoXMLLoader::endElement(const XMLCh* const name) {
  if (named(name, u"instanceInfo")) {
    inInstanceInfo = false;
    endInstanceInfo();
    // Thrown only after the info has been stored, to stop the parser from reading the rest of the
    // document.
    if (infoOnly != 0) throw InstanceInfoParseCompleteException("instanceInfo");
  } else if (named(name, u"bytes")) {
    // The binary is null when the bytes element stood where no data can go. Empty content leaves
    // the value as it was made, with length 0.
    if (current.kind == BINARY && current.binary != nullptr && !base64.empty()) {
      const std::size_t first = base64.find_first_not_of(" \f\t\r\n");
      const std::size_t last = base64.find_last_not_of(" \f\t\r\n");
      const std::string trimmed = first == std::string::npos ? std::string() : base64.substr(first, last - first + 1);
      unsigned char* decoded = nullptr;
      int decodedLength = 0;
      MBase64::decode(reinterpret_cast<const unsigned char*>(trimmed.data()), static_cast<int>(trimmed.size()),
                      &decoded, decodedLength);
      // The decoded buffer is freed at the end of this block, so setData() must not hold on to the
      // pointer.
      std::unique_ptr<unsigned char[]> owned(decoded);
      current.binary->setData(decoded, decodedLength);
    }
    base64.clear();
  }
  if (enclosing.empty()) {
    current = Current{NONE, nullptr, nullptr, nullptr, 0};
    return;
  }
  // Brings back the state of the element around this one, so that a pair after a nested assoc goes
  // to the outer data again.
  current = enclosing.back();
  enclosing.pop_back();
}

void RepoXMLLoader::endInstanceInfo() {
  if (!properties) return;
  // The instance's encoding decides how every text of the document is held.
  std::unique_ptr<KovRepoInstanceInfo> info(MHeapNew<KovRepoInstanceInfo>());
  // The encoding is looked for first, wherever it stands among the properties, because every
  // text() call below depends on it. Any name but the two UTF-8 spellings means Latin-1; with no
  // such property, the owner's setting stays.
  for (const auto& p : *properties) {
    if (plain(p.first.c_str()) == KovRepoInstanceInfo::ENCODING) {
      const MBasicString encoding = plain(p.second.c_str());
      utf8 = MStrUtil::equalsIgnoreCase(encoding.c_str(), "UTF-8") || MStrUtil::equalsIgnoreCase(encoding.c_str(), "UTF8");
    }
  }
  const MBasicString element("instanceInfoProperty");
  for (const auto& p : *properties) info->setProperty(text(p.first.c_str(), element), text(p.second.c_str(), element));
  properties.reset();
  loaded.info = std::move(info);
  // An info-only load ends here and leaves the loaded variables and haveVars untouched.
  if (!variables) return;
  loaded.vars.clear();
  loaded.encrypted.clear();
  for (const auto& v : *variables) {
    const MBasicString name = text(v.first.c_str(), element);
    const MBasicString value = text(v.second.c_str(), element);
    MBasicString held = value;
    const std::string key(name.c_str(), name.length());
    // A value this process cannot decrypt stays as stored and is written back as it
    // came, never encrypted again from a wrong plain text.
    if (value.length() >= 2 && value[0] == '#' && value[1] == '!' && HttpsRequestManager::decrypt(value, held)) {
      loaded.encrypted.insert(key);
    } else {
      // Puts the stored text back, whatever the failed attempt may have left in held.
      held = value;
      // A name can occur twice; without this, an earlier encrypted entry would leave its mark on
      // the later plain one.
      loaded.encrypted.erase(key);
    }
    const GlobalVar variable(name, held, MBasicString(), now);
    // A later variable of the same name takes the earlier one's place in the list, so names stay
    // unique and keep their first position.
    bool replaced = false;
    for (MList<GlobalVar>::iterator it = loaded.vars.begin(); it != loaded.vars.end(); ++it) {
      if ((*it).getName() == variable.getName()) {
        *it = variable;
        replaced = true;
        break;
      }
    }
    if (!replaced) loaded.vars.append(variable);
  }
  variables.reset();
  loaded.haveVars = true;
}

void RepoXMLLoader::endDocument() {
  // Validation has to come first: resolveReferences() follows parent ids without checks, and a
  // missing parent or a cycle would lead it astray.
  loaded.validate();
  resolveReferences();
}

void RepoXMLLoader::resolveReferences() {
  if (references.empty()) return;
  std::unordered_map<int, const Node*> byId;
  for (const Node* n : loaded.nodes) byId.emplace(n->id, n);
  // Paths from the root down; the tree is known to hold together.
  std::unordered_map<int, std::string> paths;
  // The root's path is empty, so that a child's path becomes "/" and its name; the root itself is
  // found under "/".
  paths.emplace(0, std::string());
  std::unordered_map<std::string, int> ids;
  ids.emplace("/", 0);
  std::vector<const Node*> chain;
  for (const Node* n : loaded.nodes) {
    chain.clear();
    const Node* at = n;
    // Climbs only to the nearest ancestor whose path is known, so each path is built once. A
    // parent of 0 ends the climb, as the root is not in the list.
    while (at != nullptr && paths.find(at->id) == paths.end()) {
      chain.push_back(at);
      at = at->parentId == 0 ? nullptr : byId[at->parentId];
    }
    // Runs from the topmost new ancestor down, so the parent's path is there when the child needs
    // it. With directory -1 "a" and object 1 "b" inside it, this gives "/a" and then "/a/b".
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const std::string path = paths[(*it)->parentId] + "/" + (*it)->getNodeNameStr();
      paths.emplace((*it)->id, path);
      ids.emplace(path, (*it)->id);
    }
  }
  for (auto it = references.rbegin(); it != references.rend(); ++it) {
    const auto found = ids.find(std::string(it->path.c_str(), it->path.length()));
    // A path no node has is no reference at all, as a null one is written.
    if (found != ids.end()) {
      // Replaces the 0 set in startElement(): a reference to "/a/b" now holds 1, the id of that
      // object.
      it->pair->setData(KovRepoInteger(found->second));
    } else {
      it->pair->setData(KovRepoNull());
    }
  }
  references.clear();
}

// The position goes to stderr only; the exception carries just the parser's message.
void RepoXMLLoader::error(const SAXParseException& e) {
  report("Error at file ", systemId, e);
  throw ParseError{plain(e.getMessage())};
}

void RepoXMLLoader::fatalError(const SAXParseException& e) {
  report("Fatal Error at file ", systemId, e);
  throw ParseError{plain(e.getMessage())};
}

// A warning ends the load just as an error does.
void RepoXMLLoader::warning(const SAXParseException& e) {
  report("Warning at file ", systemId, e);
  throw ParseError{plain(e.getMessage())};
}
