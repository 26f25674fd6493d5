// The in-memory server made persistent through streams: it reads a whole instance
// (commit count, description, global variables, every committed node) from an input
// stream and writes it whole to an output stream after every commit and description
// change. It opens no files; FileRepoServer supplies the streams and the instance lock.
//
// The binary encoding of values is shared with the HTTP transport: every read and write
// exists as a member over the server's streams and as a static over an in-memory buffer,
// and both produce and accept the same bytes. All integers are big-endian; a byte string
// is its length as an int and its bytes; object data is a short count followed by its
// pairs from the last to the first.
//
// Binary instance file: "BIN02", the commit count (int), the entry count (short) and the
// entries (key and value strings: the description's properties, then one
// "__GLOBAL_SUBSTITUTION_VARIABLE__<name>" entry per global variable), the node count
// (int) and the node records, highest id first. "BIN01" files (no entries; the
// description in the node "/kovra/private/repo/InstanceInfo") are read, never written.
//
// XML instance file: a "repository" document (see writeXML), read by RepoXMLLoader.
// Texts are stored as UTF-8: as they are for an instance whose "encoding" is UTF-8, from
// Latin-1 bytes otherwise, and read back to the same bytes. A text holding a control
// character other than tab, line feed and carriage return (or, in a UTF-8 instance,
// bytes that are no UTF-8) cannot be stored: the save fails.
//
// Readers refuse lengths beyond the input, object data nested deeper than
// MAX_DATA_DEPTH, and trees that do not hold together (duplicate ids, missing parents,
// objects as parents, cycles, '/' in names). A failed read leaves the instance as it was.
#ifndef REPO_STREAMREPOSERVER_H
#define REPO_STREAMREPOSERVER_H

#include "KovUtil/MMap.h"
#include "repo/CachedRepoServer.h"

#include <iosfwd>
#include <set>
#include <string>
#include <vector>

class ByteArrayInputStream;
class ByteArrayStream;
class Data;
class GlobalVarArray;
class KovRepoBinary;
class MAssociativeData;
class Node;

class StreamRepoServer : public CachedRepoServer {
  friend class RepoXMLLoader;

 public:
  explicit StreamRepoServer(const MBasicString& instanceName);
  ~StreamRepoServer() override;

  std::istream* setInputStream(std::istream* in) { return m_in = in; }
  std::ostream* setOutputStream(std::ostream* out) { return m_out = out; }
  void setFile(const MBasicString& path) { m_fileName = path; }
  const MBasicString& getFile() const { return m_fileName; }
  int getForm() const { return m_form; }
  void setForm(int form) { m_form = form; }
  int getFormatVersion() const { return m_formatVersion; }

  // Replaces the instance by the one on the input stream, binary or XML (told by its
  // first bytes); with infoOnly a binary version-2 instance, or an XML one whose
  // instance information comes first, gives its description only (variables stay as
  // they were, the node cache is left empty). Nothing changes when the read fails.
  virtual void read(unsigned char infoOnly);
  // The whole instance to the output stream, flushed: always format version 2.
  virtual void write();
  // OperationFailedException "invalid format version <v>" above VERSION.
  virtual int setFormatVersion(int version);
  // Rereads the instance and tells every listener, as the user "xyzzy", that every
  // cached node changed. OperationFailedException "error reloading modified data
  // store: <message>" when the read fails; the instance is then as it was.
  virtual void reloadAndNotify();
  // The description as it is stored: without "fileType".
  virtual KovRepoInstanceInfo* preSerialiseInstanceInfo(const KovRepoInstanceInfo& info);
  // With "fileType" set after the current form.
  void initInstanceInfo(const KovRepoInstanceInfo& info) override;
  // Keeps a copy of info and saves; a failed save puts the previous one back.
  void setInstanceInfo(KovRepoInstanceInfo& info) override;
  // Applies the record and saves. A failed save restores the nodes, the commit count and
  // the variables as they were before the commit, and passes the failure on.
  long commitPersistentStore(KovRepoCommitData& record, unsigned char holdLockOnNodes) override;
  using CachedRepoServer::setGlobalVars;
  // Copies of the array's variables replace the instance's; null removes them all.
  void setGlobalVars(const GlobalVarArray* variables);
  // The names whose values are stored in the encrypted password form.
  const std::set<std::string>& getEncryptedVars() const { return m_encrypted; }
  void setEncryptedVars(const std::set<std::string>& names) { m_encrypted = names; }

  void readBin(unsigned char infoOnly);
  void writeBin();
  // The XML form: the whole input stream read as an XML instance document.
  void readXML(unsigned char infoOnly);
  // The whole document, flushed.
  void writeXML();
  // The "instanceInfo" element: the description's properties, then the committed global
  // variables (encrypted ones in the "#!" form); flushed.
  void writeXMLInstanceInfo(const KovRepoInstanceInfo* info, const MBasicString& indent);
  // The committed children of a directory, the highest id first.
  void writeXMLChildren(int id, const MBasicString& indent);
  // One "dir" or "object" element with everything under it; nothing for null.
  void writeXMLNode(const Node* node, const MBasicString& indent);
  // The pairs of data, inside an "assoc" element when name is not null; nothing for
  // null data.
  void writeXMLData(const char* name, const Data* data, const MBasicString& indent);
  // Whether the instance's texts are UTF-8 (its "encoding"), else Latin-1.
  bool textsAreUtf8() const;
  // The entry block: a new description, owned by the caller; the variables found go to
  // variables (with their names in encrypted when they came in the "#!" form) unless
  // infoOnly.
  KovRepoInstanceInfo* readInstanceInfo(unsigned char infoOnly);
  void writeInstanceInfo(const KovRepoInstanceInfo* info);
  // A separate block of variables: a short count, then names and values.
  GlobalVarArray* readGlobalVars();

  // The value encoding over the server's streams.
  short readShort();
  void writeShort(short value);
  int readInt();
  void writeInt(int value);
  // A new pair of 32-bit words, low word first (delete[]).
  int* readLong();
  void writeLong(const int* words);
  long readDate();
  void writeDate(long seconds);
  KovRepoBinary readBytes();
  void writeBytes(const KovRepoBinary& value);
  MBasicString readString();
  void writeString(const MBasicString& text);
  MAssociativeData* readPair();
  void writePair(const MAssociativeData* pair);
  Data* readData();
  void writeData(const Data* data);
  Node* readNode();
  // count nodes as readNode reads them, appended to nodes (which own them).
  void readNodes(int count, std::vector<Node*>& nodes);
  void writeNode(const Node* node);
  // Every committed node, the highest id first, each as writeNode writes it: encoded in
  // memory and handed to the output stream in large pieces.
  void writeCommittedNodes();
  // The same, after the count of those nodes (an int) with withCount.
  void writeNodeList(int withCount);

  // The same encoding over in-memory buffers.
  static short readShort(ByteArrayInputStream* in);
  static void writeShort(short value, ByteArrayStream* out);
  static int readInt(ByteArrayInputStream* in);
  static void writeInt(int value, ByteArrayStream* out);
  static int* readLong(ByteArrayInputStream* in);
  static void writeLong(const int* words, ByteArrayStream* out);
  static KovRepoBinary readBytes(ByteArrayInputStream* in);
  static void writeBytes(const KovRepoBinary& value, ByteArrayStream* out);
  static MBasicString readString(ByteArrayInputStream* in);
  static void writeString(const MBasicString& text, ByteArrayStream* out);
  static MAssociativeData* readPair(ByteArrayInputStream* in);
  static void writePair(const MAssociativeData* pair, ByteArrayStream* out);
  static Data* readData(ByteArrayInputStream* in);
  static void writeData(const Data* data, ByteArrayStream* out);

  static const char* const BIN_ID;  // "BIN02"
  static const int VERSION = 2;
  static const MBasicString PREFIX_GLOBAL_SUBSTITUTION_VARIABLE;
  static const int LENGTH_PREFIX_GLOBAL_SUBSTITUTION_VARIABLE = 32;
  static const char* const ld;        // the XML form's line end
  static const char* const enCoding;  // "UTF-8"
  // Object data nested deeper than this is refused on reading.
  static const int MAX_DATA_DEPTH = 64;

 protected:
  MBasicString storeName() const override;
  // For the commit commitPersistentStore makes: nothing when the save notes what is left
  // uncommitted, a removal among the ids it kept aside otherwise; any other commit as
  // every cached server's.
  void removeCommitterUncommitted(KovRepoCommitData& record) override;
  // What a read found, installed into the server only once all of it has been read and
  // checked.
  struct Loaded;
  struct TreeLinks;
  // As readNodes, with each node's id, parent id and whether its name holds a '/'
  // noted in links while it is read.
  void readNodes(int count, std::vector<Node*>& nodes, TreeLinks& links);
  void readEntries(Loaded& loaded, unsigned char infoOnly);
  void readBinInto(Loaded& loaded, unsigned char infoOnly);
  void install(Loaded& loaded, unsigned char infoOnly);
  // document: the whole XML document; the file name names it in messages.
  void readXMLDocument(unsigned char infoOnly, const std::string& document);
  // Whether the node and every directory above it are in the XML document.
  bool isWrittenToXML(const Node* node) const;
  // Whether a reference to the id names a node that a saved instance holds.
  bool isStoredReference(int id) const;
  // A new copy of the committed global variables, or null.
  GlobalVarArray* committedGlobalVars() const;
  // A text as it is stored in an XML attribute: UTF-8, escaped.
  MBasicString xmlText(const MBasicString& text, bool utf8) const;

  std::istream* m_in;
  std::ostream* m_out;
  int m_form;
  int m_formatVersion;
  MBasicString m_fileName;
  std::set<std::string> m_encrypted;
  // While commitPersistentStore commits m_committing: with m_committingNewHeld (the ids
  // of the records the committer held uncommitted before), what it leaves uncommitted is
  // removed among those and the merged ids; without, it stays for the save to note.
  const KovRepoCommitData* m_committing = nullptr;
  const std::vector<int>* m_committingNewHeld = nullptr;
  // While a commit saves the binary form: whose uncommitted records the save's pass over
  // the cache notes, by id in m_uncommittedIds (m_uncommittedNoted once it did), for the
  // commit to remove after the save without a pass of its own.
  const MBasicString* m_uncommittedOf = nullptr;
  std::vector<int> m_uncommittedIds;
  bool m_uncommittedNoted = false;
};

#endif
