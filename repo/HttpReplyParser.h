// Reads one reply document of a repository server reached over HTTP(S) and keeps what
// it carries: the operation and context echoed back, the server's commit count, the
// server's error texts, nodes, integers, strings, variables, a commit record, server and
// instance descriptions and an authentication statement. The caller asks for the result
// that fits the request it sent; whatever a getter hands out belongs to the caller, and
// what nobody asked for goes with the parser.
//
// A reply is outside input: the parser fetches nothing (no DTD, no external entity, no
// schema), refuses a document type declaration, and caps entity expansion. A reply that
// is not well-formed, or draws any parser warning, is reported on standard error and
// raised as RepoException "parse Exception in HttpReplyParser " + the parser's message;
// object data its encoding cannot hold raises RepoException. A server's error is no
// exception here: it stays in the four error texts.
//
// One parser per reply, used by one thread.
#ifndef REPO_HTTPREPLYPARSER_H
#define REPO_HTTPREPLYPARSER_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "repo/GlobalVar.h"

#include <memory>

class CommitInfo;
class KovRepoCommitData;
class KovRepoInstanceInfo;
class KovRepoServerInfo;
class MGlobalName;
class Node;
class SkeletonInfo;
class kovSecStatement;

class HttpReplyParser {
 public:
  HttpReplyParser();
  ~HttpReplyParser();

  void parseReply(const MBasicString& reply);

  int getOp() const;
  int getContext() const;
  int getCommitCount() const;
  MBasicString getErrorClass() const;
  MBasicString getErrorMsg() const;
  MBasicString getErrorNode() const;
  MBasicString getErrorLocker() const;

  // The record and the nodes of its lists; or null.
  KovRepoCommitData* getCommitData();
  // Or null.
  kovSecStatement* getAuthArg();
  // Never null; an entry is null where the reply had "null".
  MList<Node*>* getNodeArrayList();
  MList<int>* getIntArray();
  MList<MBasicString>* getStringArray();
  MList<GlobalVar>* getGlobalVarArray();
  // Made at the end of "reply" for operations 1 and 7, and 6; or null. They own the node
  // and variable lists they were made with.
  SkeletonInfo* getSkeletonInfo();
  CommitInfo* getCommitInfo();
  // A copy of the last variable read, or null; the variable list goes.
  GlobalVar* getGlobalVar();
  // The first string, "" without any; the string list goes.
  MBasicString getResultString();
  MBasicString* getClientId();
  // One name per string, in order; never null; the string list goes.
  MList<MGlobalName>* getGlobalNameArray();
  // The lists with their descriptions; never null.
  MList<KovRepoServerInfo*>* getServerInfo();
  MList<KovRepoInstanceInfo*>* getInstanceInfo();

  class Handler;

 private:
  HttpReplyParser(const HttpReplyParser&) = delete;
  HttpReplyParser& operator=(const HttpReplyParser&) = delete;

  std::unique_ptr<Handler> handler;
};

#endif
