// The binary value encoding, once, over two kinds of source and sink: the server's
// streams and in-memory buffers.
#include "KovUtil/MHeap.h"
#include "repo/ByteArrayStream.h"
#include "repo/Data.h"
#include "repo/KovRepoData.h"
#include "repo/Node.h"
#include "repo/RepoException.h"
#include "repo/StreamRepoServer.h"

#include <climits>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kTruncated[] = "Truncated repository info";
const char kGarbage[] = "Garbage in Repository stream";
const char kMissing[] = "Missing data";
const char kBadTag[] = "Error in file";
const int kMaxPairs = 32767;

// A stream source reads byte strings in pieces, so that a forged length never makes it
// allocate more than the input really holds.
class StreamSource {
 public:
  explicit StreamSource(std::istream* in) : buf(in != nullptr ? in->rdbuf() : nullptr), in(in) {}
  bool read(char* to, int count) {
    if (buf == nullptr) return false;
    const std::streamsize got = buf->sgetn(to, count);
    if (got == count) return true;
    in->setstate(std::ios::failbit | std::ios::eofbit);
    return false;
  }
  int get() {
    if (buf == nullptr) return -1;
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in->setstate(std::ios::failbit | std::ios::eofbit);
      return -1;
    }
    return c;
  }
  bool readBlock(std::string& out, int count) {
    const int kPiece = 1 << 16;
    out.clear();
    while (count > 0) {
      const int n = count < kPiece ? count : kPiece;
      const size_t at = out.size();
      out.resize(at + static_cast<size_t>(n));
      if (!read(&out[at], n)) return false;
      count -= n;
    }
    return true;
  }

 private:
  std::streambuf* buf;
  std::istream* in;
};

class BufferSource {
 public:
  explicit BufferSource(ByteArrayInputStream* in) : in(in) {}
  bool read(char* to, int count) {
    if (in == nullptr) return false;
    in->read(to, count);
    return in->good();
  }
  int get() {
    if (in == nullptr) return -1;
    const int c = in->get();
    return in->good() ? (c & 0xFF) : -1;
  }
  bool readBlock(std::string& out, int count) {
    if (in == nullptr) return false;
    if (count > in->available()) {
      char none;
      in->read(&none, count);  // leaves the input in its failed state
      return false;
    }
    out.resize(static_cast<size_t>(count));
    return count == 0 || read(&out[0], count);
  }

 private:
  ByteArrayInputStream* in;
};

class StreamSink {
 public:
  explicit StreamSink(std::ostream* out) : out(out) {
    if (out == nullptr) throw RepoException("null output stream");
  }
  void write(const char* from, size_t count) { out->write(from, static_cast<std::streamsize>(count)); }

 private:
  std::ostream* out;
};

// Collects what is written and hands it to the stream in pieces of about 64 KB: a
// stream's own write costs more than the few bytes most fields have.
class ChunkSink {
 public:
  explicit ChunkSink(std::ostream* out) : out(out) {
    if (out == nullptr) throw RepoException("null output stream");
    bytes.reserve(kChunk + 4096);
  }
  void write(const char* from, size_t count) {
    bytes.append(from, count);
    if (bytes.size() >= kChunk) flush();
  }
  void flush() {
    if (!bytes.empty()) out->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.clear();
  }

 private:
  static const size_t kChunk = 1 << 16;
  std::ostream* out;
  std::string bytes;
};

class BufferSink {
 public:
  explicit BufferSink(ByteArrayStream* out) : out(out) {
    if (out == nullptr) throw RepoException("null output buffer");
  }
  void write(const char* from, size_t count) { out->write(from, static_cast<unsigned int>(count)); }

 private:
  ByteArrayStream* out;
};

template <class Src>
unsigned int readWord(Src& in, int width) {
  unsigned char bytes[4];
  if (!in.read(reinterpret_cast<char*>(bytes), width)) throw OperationFailedException(kTruncated);
  unsigned int value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return value;
}

template <class Src>
short readShortFrom(Src& in) {
  return static_cast<short>(static_cast<unsigned short>(readWord(in, 2)));
}

template <class Src>
int readIntFrom(Src& in) {
  return static_cast<int>(readWord(in, 4));
}

template <class Sink>
void writeWord(Sink& out, unsigned int value, int width) {
  char bytes[4];
  for (int i = 0; i < width; ++i) bytes[i] = static_cast<char>((value >> (8 * (width - 1 - i))) & 0xFF);
  out.write(bytes, static_cast<size_t>(width));
}

template <class Sink>
void writeShortTo(Sink& out, short value) {
  writeWord(out, static_cast<unsigned short>(value), 2);
}

template <class Sink>
void writeIntTo(Sink& out, int value) {
  writeWord(out, static_cast<unsigned int>(value), 4);
}

template <class Src>
int* readLongFrom(Src& in) {
  const int high = readIntFrom(in);
  const int low = readIntFrom(in);
  int* words = new int[2];
  words[0] = low;
  words[1] = high;
  return words;
}

template <class Sink>
void writeLongTo(Sink& out, const int* words) {
  writeIntTo(out, words[1]);
  writeIntTo(out, words[0]);
}

template <class Src>
void readBlockFrom(Src& in, std::string& bytes) {
  const int length = readIntFrom(in);
  if (length < 0) throw RepoException(kGarbage);
  if (!in.readBlock(bytes, length)) throw RepoException(kMissing);
}

template <class Src>
KovRepoBinary readBytesFrom(Src& in) {
  std::string bytes;
  readBlockFrom(in, bytes);
  return KovRepoBinary(bytes.data(), static_cast<int>(bytes.size()));
}

template <class Src>
MBasicString readStringFrom(Src& in) {
  std::string bytes;
  readBlockFrom(in, bytes);
  return MBasicString(bytes.c_str());  // ends at the first NUL byte
}

template <class Sink>
void writeBlockTo(Sink& out, const void* bytes, int length) {
  writeIntTo(out, length);
  if (length > 0) out.write(static_cast<const char*>(bytes), static_cast<size_t>(length));
}

template <class Sink>
void writeStringTo(Sink& out, const MBasicString& text) {
  writeBlockTo(out, text.c_str(), static_cast<int>(text.length()));
}

// A C text, as writeStringTo writes the string made from it.
template <class Sink>
void writeTextTo(Sink& out, const char* text) {
  writeBlockTo(out, text, static_cast<int>(std::strlen(text)));
}

template <class Src>
Data* readDataFrom(Src& in, int depth);

template <class Src>
MAssociativeData* readPairFrom(Src& in, int depth) {
  const MBasicString name = readStringFrom(in);
  const int tag = in.get();
  if (tag < 0) throw RepoException(kMissing);
  KovRepoData* value = nullptr;
  switch (tag) {
    case 'I':
      value = MHeapNew<KovRepoInteger>(readIntFrom(in));
      break;
    case 'N':
      value = MHeapNew<KovRepoNull>();
      break;
    case 'S':
      value = MHeapNew<KovRepoStringData>(readStringFrom(in));
      break;
    case 'B':
      value = readBytesFrom(in).clone(true);
      break;
    case 'D':
      value = readDataFrom(in, depth + 1);
      break;
    default:
      throw RepoException(kBadTag);
  }
  return MHeapNew<MAssociativeData>(name, value);
}

template <class Src>
Data* readDataFrom(Src& in, int depth) {
  if (depth > StreamRepoServer::MAX_DATA_DEPTH) throw RepoException("Object data nested too deeply in Repository stream");
  const short count = readShortFrom(in);
  if (count <= 0) return MHeapNew<Data>();
  // Pairs come last first; they are collected before the data is built, so that a
  // forged count costs no more than the pairs the input really holds.
  std::vector<MAssociativeData*> pairs;
  try {
    for (int i = 0; i < count; ++i) pairs.push_back(readPairFrom(in, depth));
  } catch (...) {
    for (MAssociativeData* p : pairs) delete p;
    throw;
  }
  std::unique_ptr<Data> data;
  size_t next = pairs.size();
  try {
    data.reset(MHeapNew<Data>(static_cast<int>(count)));
    while (next > 0) {
      --next;
      data->append(pairs[next]);  // owned by the data from here, even when it fails
    }
  } catch (...) {
    for (size_t i = 0; i < next; ++i) delete pairs[i];
    throw;
  }
  return data.release();
}

// Whether a referenced id is kept where the data goes; none: every reference is.
using ReferenceCheck = std::function<bool(int)>;

template <class Sink>
void writeDataTo(Sink& out, const Data* data, const ReferenceCheck* kept = nullptr);

template <class Sink>
void writePairTo(Sink& out, const MAssociativeData* pair, const ReferenceCheck* kept = nullptr) {
  if (pair == nullptr) {
    writeStringTo(out, MBasicString());
    out.write("B", 1);
    writeIntTo(out, 0);
    return;
  }
  writeTextTo(out, pair->getName());
  const KovRepoData* value = pair->getData();
  if (const KovRepoStringData* text = KovRepoStringData::downCast(value)) {
    out.write("S", 1);
    writeTextTo(out, text->getAsString());
  } else if (const Data* nested = Data::downCast(value)) {
    out.write("D", 1);
    writeDataTo(out, nested, kept);
  } else if (const KovRepoInteger* number = KovRepoInteger::downCast(value)) {
    if (kept != nullptr && !(*kept)(number->getAsInt())) {
      out.write("N", 1);
      return;
    }
    out.write("I", 1);
    writeIntTo(out, number->getAsInt());
  } else if (const KovRepoBinary* bytes = KovRepoBinary::downCast(value)) {
    out.write("B", 1);
    writeBlockTo(out, bytes->getData(), bytes->size());
  } else if (value == nullptr || KovRepoNull::downCast(value) != nullptr) {
    out.write("N", 1);
  } else {
    throw RepoException("cannot store the value " + MBasicString(pair->getName()) + " of class " +
                        MBasicString(value->getClassName()));
  }
}

template <class Sink>
void writeDataTo(Sink& out, const Data* data, const ReferenceCheck* kept) {
  const int count = data != nullptr ? data->getNumValues() : 0;
  // The count field has 16 bits: a wrapped count would make the rest unreadable.
  if (count > kMaxPairs) {
    throw RepoException("cannot store object data of " + MBasicString(std::to_string(count).c_str()) +
                        " values, at most 32767");
  }
  writeShortTo(out, static_cast<short>(count));
  for (int i = count - 1; i >= 0; --i) writePairTo(out, data->getNthValue(i), kept);
}

}  // namespace

short StreamRepoServer::readShort() {
  StreamSource in(m_in);
  return readShortFrom(in);
}
void StreamRepoServer::writeShort(short value) {
  StreamSink out(m_out);
  writeShortTo(out, value);
}
int StreamRepoServer::readInt() {
  StreamSource in(m_in);
  return readIntFrom(in);
}
void StreamRepoServer::writeInt(int value) {
  StreamSink out(m_out);
  writeIntTo(out, value);
}
int* StreamRepoServer::readLong() {
  StreamSource in(m_in);
  return readLongFrom(in);
}
void StreamRepoServer::writeLong(const int* words) {
  StreamSink out(m_out);
  writeLongTo(out, words);
}

long StreamRepoServer::readDate() {
  StreamSource in(m_in);
  const unsigned int high = readWord(in, 4);
  const unsigned int low = readWord(in, 4);
  const long long ms = static_cast<long long>((static_cast<unsigned long long>(high) << 32) | low);
  return static_cast<long>(ms / 1000);  // toward zero
}

void StreamRepoServer::writeDate(long seconds) {
  const unsigned long long ms = static_cast<unsigned long long>(static_cast<long long>(seconds) * 1000);
  const int words[2] = {static_cast<int>(ms & 0xFFFFFFFFu), static_cast<int>(ms >> 32)};
  writeLong(words);
}

KovRepoBinary StreamRepoServer::readBytes() {
  StreamSource in(m_in);
  return readBytesFrom(in);
}
void StreamRepoServer::writeBytes(const KovRepoBinary& value) {
  StreamSink out(m_out);
  writeBlockTo(out, value.getData(), value.size());
}
MBasicString StreamRepoServer::readString() {
  StreamSource in(m_in);
  return readStringFrom(in);
}
void StreamRepoServer::writeString(const MBasicString& text) {
  StreamSink out(m_out);
  writeStringTo(out, text);
}
MAssociativeData* StreamRepoServer::readPair() {
  StreamSource in(m_in);
  return readPairFrom(in, 0);
}
void StreamRepoServer::writePair(const MAssociativeData* pair) {
  StreamSink out(m_out);
  writePairTo(out, pair);
}
Data* StreamRepoServer::readData() {
  StreamSource in(m_in);
  return readDataFrom(in, 0);
}
void StreamRepoServer::writeData(const Data* data) {
  StreamSink out(m_out);
  writeDataTo(out, data);
}

Node* StreamRepoServer::readNode() {
  const int id = readInt();
  const int parentId = readInt();
  const long modified = readDate();
  // Only committed nodes are saved, each with its commit time: a node without one (before
  // the first second, or past what a node holds) would vanish at the next save and leave
  // its children without a parent.
  if (modified <= 0 || modified > INT_MAX) {
    throw RepoException(MBasicString(kBadTag) + ": node " + MBasicString(std::to_string(id).c_str()) +
                        " has an invalid modification time");
  }
  const MBasicString name = readString();
  std::unique_ptr<Node> node(MHeapNew<Node>(id, MBasicString(), parentId, MBasicString(), static_cast<int>(modified)));
  // The stored text is the node's own name only; it is checked for '/' before the tree is
  // used, so it is taken whole rather than parsed as a path.
  node->name = MGlobalName(MBasicString(), name);
  node->data = readData();
  return node.release();
}

void StreamRepoServer::writeNode(const Node* node) {
  writeInt(node->id);
  writeInt(node->parentId);
  writeDate(node->lastModified);
  writeString(MBasicString(node->getNodeNameStr()));
  // A reference to a node the file does not hold is stored as a null reference, as in
  // the XML form: its id could name another node once the file is read back.
  const ReferenceCheck kept = [this](int id) { return isStoredReference(id); };
  StreamSink out(m_out);
  writeDataTo(out, node->isDirectory() ? nullptr : node->data, &kept);
}

void StreamRepoServer::writeCommittedNodes() {
  const ReferenceCheck kept = [this](int id) { return isStoredReference(id); };
  ChunkSink out(m_out);
  try {
    for (int i = m_cache.size() - 1; i >= 0; --i) {
      const Node* node = m_cache.getByIndex(i);
      if (node->lastModified <= 0) continue;
      writeIntTo(out, node->id);
      writeIntTo(out, node->parentId);
      const unsigned long long ms = static_cast<unsigned long long>(static_cast<long long>(node->lastModified) * 1000);
      const int words[2] = {static_cast<int>(ms & 0xFFFFFFFFu), static_cast<int>(ms >> 32)};
      writeLongTo(out, words);
      writeTextTo(out, node->getNodeNameStr());
      writeDataTo(out, node->isDirectory() ? nullptr : node->data, &kept);
    }
  } catch (...) {
    // What was encoded before the failure reaches the stream, as it did field by field.
    out.flush();
    throw;
  }
  out.flush();
}

short StreamRepoServer::readShort(ByteArrayInputStream* in) {
  BufferSource src(in);
  return readShortFrom(src);
}
void StreamRepoServer::writeShort(short value, ByteArrayStream* out) {
  BufferSink sink(out);
  writeShortTo(sink, value);
}
int StreamRepoServer::readInt(ByteArrayInputStream* in) {
  BufferSource src(in);
  return readIntFrom(src);
}
void StreamRepoServer::writeInt(int value, ByteArrayStream* out) {
  BufferSink sink(out);
  writeIntTo(sink, value);
}
int* StreamRepoServer::readLong(ByteArrayInputStream* in) {
  BufferSource src(in);
  return readLongFrom(src);
}
void StreamRepoServer::writeLong(const int* words, ByteArrayStream* out) {
  BufferSink sink(out);
  writeLongTo(sink, words);
}
KovRepoBinary StreamRepoServer::readBytes(ByteArrayInputStream* in) {
  BufferSource src(in);
  return readBytesFrom(src);
}
void StreamRepoServer::writeBytes(const KovRepoBinary& value, ByteArrayStream* out) {
  BufferSink sink(out);
  writeBlockTo(sink, value.getData(), value.size());
}
MBasicString StreamRepoServer::readString(ByteArrayInputStream* in) {
  BufferSource src(in);
  return readStringFrom(src);
}
void StreamRepoServer::writeString(const MBasicString& text, ByteArrayStream* out) {
  BufferSink sink(out);
  writeStringTo(sink, text);
}
MAssociativeData* StreamRepoServer::readPair(ByteArrayInputStream* in) {
  BufferSource src(in);
  return readPairFrom(src, 0);
}
void StreamRepoServer::writePair(const MAssociativeData* pair, ByteArrayStream* out) {
  BufferSink sink(out);
  writePairTo(sink, pair);
}
Data* StreamRepoServer::readData(ByteArrayInputStream* in) {
  BufferSource src(in);
  return readDataFrom(src, 0);
}
void StreamRepoServer::writeData(const Data* data, ByteArrayStream* out) {
  BufferSink sink(out);
  writeDataTo(sink, data);
}
