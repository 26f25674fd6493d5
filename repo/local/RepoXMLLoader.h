// The reader of XML instance documents: a SAX handler that builds an instance's nodes
// and object data while the parser walks the document, collects references by path and
// resolves them when the document ends, and takes in the description and the global
// variables (values in the "#!" form are decrypted). The result goes to the stream
// server only once the whole document has been read and the tree checked; a failed
// load changes nothing there.
//
// The document is plain XML without a document type: a DOCTYPE is refused, nothing
// outside the document is ever read and entity expansion is bounded. Texts come back
// as the bytes that were saved (UTF-8, or Latin-1 for an instance whose "encoding" is
// not UTF-8); nothing goes through the process's code page.
//
// Library sources only: the handler is a Xerces-C type, which the kit's public headers
// never show.
#ifndef REPO_REPOXMLLOADER_H
#define REPO_REPOXMLLOADER_H

#include "KovUtil/MBasicString.h"
#include "repo/StreamRepoServer.h"

#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXException.hpp>

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class Data;
class KovRepoBinary;
class KovRepoInstanceInfo;
class MAssociativeData;
class Node;

// Ends an info-only parse once the instance information has been read.
class InstanceInfoParseCompleteException : public xercesc::SAXException {
 public:
  explicit InstanceInfoParseCompleteException(const char* = nullptr) : xercesc::SAXException("instanceInfo") {}
  InstanceInfoParseCompleteException(const InstanceInfoParseCompleteException& other) : xercesc::SAXException(other) {}
  ~InstanceInfoParseCompleteException() override {}
};

class RepoXMLLoader : public xercesc::HandlerBase {
 public:
  // A document the loader refuses, or a report of the parser's: the message.
  struct ParseError {
    MBasicString message;
  };
  // A reference read by path, resolved when the document ends.
  struct Ref {
    MAssociativeData* pair;  // owned by the object data it was appended to
    MBasicString path;
  };

  // The server's description tells how texts are held until the document's own does.
  RepoXMLLoader(const StreamRepoServer& server, StreamRepoServer::Loaded& into, unsigned char infoOnly);
  ~RepoXMLLoader() override;

  // The XML library's once-per-process set-up; RepoException "Initialize Exception in
  // RepoXMLLoader <message>" when it cannot start (a later call tries again).
  static void InitializeStatistics();

  // Reads the document (name names it in the parser's reports). ParseError for what
  // the document holds wrongly; repository exceptions (an unknown format version, a
  // variable name with white space) pass on as they are.
  void load(const MBasicString& name, const char* bytes, std::size_t length);

  void startElement(const XMLCh* const name, xercesc::AttributeList& attributes) override;
  void endElement(const XMLCh* const name) override;
  void characters(const XMLCh* const chars, const XMLSize_t length) override;
  void endDocument() override;
  // Each writes its report to standard error and ends the load, a warning included.
  void error(const xercesc::SAXParseException& e) override;
  void fatalError(const xercesc::SAXParseException& e) override;
  void warning(const xercesc::SAXParseException& e) override;

 private:
  RepoXMLLoader(const RepoXMLLoader&) = delete;
  RepoXMLLoader& operator=(const RepoXMLLoader&) = delete;

  enum Kind { NONE, DIR_NODE, OBJECT_NODE, DATA, BINARY };
  // What the next pair or node attaches to; a BINARY without value is a dropped one.
  struct Current {
    Kind kind;
    Node* node;
    Data* data;
    KovRepoBinary* binary;
    int depth;  // how deep nested object data lies
  };

  [[noreturn]] void fail(const char* what, const MBasicString& element) const;
  // A text of the instance, in its encoding.
  MBasicString text(const XMLCh* value, const MBasicString& element) const;
  void startNode(bool directory, const MBasicString& element, const MBasicString& name,
                 xercesc::AttributeList& attributes);
  void appendPair(MAssociativeData* pair, const MBasicString& element);
  void endInstanceInfo();
  void resolveReferences();

  StreamRepoServer::Loaded& loaded;
  MBasicString systemId;
  unsigned char infoOnly;
  bool utf8;
  long now;
  Current current;
  std::vector<Current> enclosing;
  std::vector<Ref> references;
  int idMode;  // 0 undecided, -1 the document's ids, 1 generated
  int nextDirId;
  int nextObjId;
  std::string base64;
  bool inInstanceInfo;
  bool sawRepository;
  // The instance information as read, converted when its encoding is known.
  std::unique_ptr<std::vector<std::pair<std::u16string, std::u16string>>> properties;
  std::unique_ptr<std::vector<std::pair<std::u16string, std::u16string>>> variables;
};

#endif
