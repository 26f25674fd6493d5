// The binary value encoding, once, over two kinds of source and sink: the server's
// streams and in-memory buffers.
#include "KovUtil/MHeap.h"
#include "repo/ByteArrayStream.h"
#include "repo/Data.h"
#include "repo/KovRepoData.h"
#include "repo/KovRepoString.h"
#include "repo/MGlobalName.h"
#include "repo/MRepoNodeCache.h"
#include "repo/Node.h"
#include "repo/RepoException.h"
#include "repo/StreamRepoServer.h"
#include "repo/local/LoadedRecordArena.h"
#include "repo/local/StreamRepoServerLoaded.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace {

const char kTruncated[] = "Truncated repository info";
const char kGarbage[] = "Garbage in Repository stream";
const char kMissing[] = "Missing data";
const char kBadTag[] = "Error in file";
const int kMaxPairs = 32767;
// How many records ahead a pass over every record of the cache asks for the memory of
// the next ones: records lie apart from each other, from the array and from their data.
// The write of the records, which does more on each, asks half as far ahead.
const int kAhead = 16;

// Reads count bytes into out a piece at a time, so that a forged length never makes the
// reader allocate more than the input really holds.
template <class Src>
bool readInPieces(Src& in, std::string& out, int count) {
  const int kPiece = 1 << 16;
  out.clear();
  while (count > 0) {
    const int n = count < kPiece ? count : kPiece;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n));
    if (!in.read(&out[at], n)) return false;
    count -= n;
  }
  return true;
}

// A stream source reads byte strings in pieces, so that a forged length never makes it
// allocate more than the input really holds.
class StreamSource {
 public:
  explicit StreamSource(std::istream* in) : buf(in != nullptr ? in->rdbuf() : nullptr), in(in) {}
  bool read(char* to, int count) {
    if (buf == nullptr) return false;
    if (count <= 8) {
      // A field of a few bytes: from the buffer's own window, without a call per field.
      for (int i = 0; i < count; ++i) {
        const int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) {
          in->setstate(std::ios::failbit | std::ios::eofbit);
          return false;
        }
        to[i] = static_cast<char>(c);
      }
      return true;
    }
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
  bool readBlock(std::string& out, int count) { return readInPieces(*this, out, count); }
  // The count bytes readBlock reads, in spare; null when the input ends first.
  const char* block(int count, std::string& spare) { return readBlock(spare, count) ? spare.data() : nullptr; }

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

// Collects what is written and hands it to the stream in large pieces: a stream's own
// write costs more than the few bytes most fields have.
class ChunkSink {
 public:
  explicit ChunkSink(std::ostream* out) : out(out), bytes(new char[kChunk]), used(0) {
    if (out == nullptr) throw RepoException("null output stream");
  }
  inline void write(const char* from, size_t count) {
    if (__builtin_expect(count > kChunk - used, 0)) {
      flush();
      if (count >= kChunk) {
        out->write(from, static_cast<std::streamsize>(count));
        return;
      }
    }
    std::memcpy(bytes.get() + used, from, count);
    used += count;
  }
  void flush() {
    if (used != 0) out->write(bytes.get(), static_cast<std::streamsize>(used));
    used = 0;
  }
  // Where the next count bytes may be written in place (wrote then counts them), the
  // chunk flushed first when it has no room for them; null when they exceed a chunk.
  char* room(size_t count) {
    if (__builtin_expect(count > kChunk - used, 0)) {
      flush();
      if (count > kChunk) return nullptr;
    }
    return bytes.get() + used;
  }
  void wrote(size_t count) { used += count; }

 private:
  static const size_t kChunk = 1 << 20;
  std::ostream* out;
  std::unique_ptr<char[]> bytes;
  size_t used;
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

class WindowSource;
// Every field of a loaded instance passes through here: kept inline.
inline __attribute__((always_inline)) unsigned int readWord(WindowSource& in, int width);

template <class Src>
unsigned int readWord(Src& in, int width) {
  unsigned char bytes[4];
  if (!in.read(reinterpret_cast<char*>(bytes), width)) throw OperationFailedException(kTruncated);
  unsigned int value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return value;
}

template <class Src>
inline __attribute__((always_inline)) short readShortFrom(Src& in) {
  return static_cast<short>(static_cast<unsigned short>(readWord(in, 2)));
}

template <class Src>
inline __attribute__((always_inline)) int readIntFrom(Src& in) {
  return static_cast<int>(readWord(in, 4));
}

template <class Sink>
inline void writeShortTo(Sink& out, short value) {
  const unsigned int v = static_cast<unsigned short>(value);
  const char bytes[2] = {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
  out.write(bytes, 2);
}

// The four bytes of a word of the file, big-endian, at at.
inline void putWord(char* at, unsigned int value) {
  at[0] = static_cast<char>(value >> 24);
  at[1] = static_cast<char>((value >> 16) & 0xFF);
  at[2] = static_cast<char>((value >> 8) & 0xFF);
  at[3] = static_cast<char>(value & 0xFF);
}

template <class Sink>
inline void writeIntTo(Sink& out, int value) {
  char bytes[4];
  putWord(bytes, static_cast<unsigned int>(value));
  out.write(bytes, 4);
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

// A block's length as it comes before the block: never negative.
template <class Src>
int readBlockLengthFrom(Src& in) {
  const int length = readIntFrom(in);
  if (length < 0) throw RepoException(kGarbage);
  return length;
}

template <class Src>
void readBlockFrom(Src& in, std::string& bytes) {
  if (!in.readBlock(bytes, readBlockLengthFrom(in))) throw RepoException(kMissing);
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

// The texts of a read pass through these, so that reading many pairs allocates for the
// values kept and not for the bytes on their way.
struct ReadScratch {
  std::string name;
  std::string value;
};

template <class Src>
Data* readDataFrom(Src& in, int depth, ReadScratch& scratch);

template <class Src>
MAssociativeData* readPairFrom(Src& in, int depth, ReadScratch& scratch) {
  // Texts end at their first NUL byte, as the C texts they are kept in.
  readBlockFrom(in, scratch.name);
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
      readBlockFrom(in, scratch.value);
      value = MHeapNew<KovRepoStringData>(scratch.value.c_str());
      break;
    case 'B':
      value = readBytesFrom(in).clone(true);
      break;
    case 'D': {
      // The nested pairs reuse the scratch texts.
      const std::string name(scratch.name.c_str());
      value = readDataFrom(in, depth + 1, scratch);
      return MHeapNew<MAssociativeData>(name.c_str(), value);
    }
    default:
      throw RepoException(kBadTag);
  }
  return MHeapNew<MAssociativeData>(scratch.name.c_str(), value);
}

template <class Src>
MAssociativeData* readPairFrom(Src& in, int depth) {
  ReadScratch scratch;
  return readPairFrom(in, depth, scratch);
}

template <class Src>
Data* readDataFrom(Src& in, int depth, ReadScratch& scratch) {
  if (depth > StreamRepoServer::MAX_DATA_DEPTH) throw RepoException("Object data nested too deeply in Repository stream");
  const short count = readShortFrom(in);
  if (count <= 0) return MHeapNew<Data>();
  // Pairs come last first; they are collected before the data is built, so that a
  // forged count costs no more than the pairs the input really holds. Most data has a
  // few pairs: those need no list of their own.
  const int kFew = 16;
  MAssociativeData* few[kFew];
  std::vector<MAssociativeData*> more;
  int got = 0;
  auto at = [&](int i) -> MAssociativeData*& { return i < kFew ? few[i] : more[static_cast<size_t>(i - kFew)]; };
  try {
    for (; got < count; ++got) {
      MAssociativeData* pair = readPairFrom(in, depth, scratch);
      if (got < kFew) {
        few[got] = pair;
      } else {
        try {
          more.push_back(pair);
        } catch (...) {
          delete pair;
          throw;
        }
      }
    }
  } catch (...) {
    for (int i = 0; i < got; ++i) delete at(i);
    throw;
  }
  std::unique_ptr<Data> data;
  int next = got;
  try {
    data.reset(MHeapNew<Data>(static_cast<int>(count)));
    while (next > 0) {
      --next;
      data->append(at(next));  // owned by the data from here, even when it fails
    }
  } catch (...) {
    for (int i = 0; i < next; ++i) delete at(i);
    throw;
  }
  return data.release();
}

template <class Src>
Data* readDataFrom(Src& in, int depth) {
  ReadScratch scratch;
  return readDataFrom(in, depth, scratch);
}

// Every reference is kept: the plain encoding of object data.
struct KeepAll {
  bool operator()(int) const { return true; }
};

template <class Sink, class Kept>
void writeDataTo(Sink& out, const Data* data, const Kept& kept);

template <class Sink, class Kept>
void writePairTo(Sink& out, const MAssociativeData* pair, const Kept& kept) {
  if (pair == nullptr) {
    writeStringTo(out, MBasicString());
    out.write("B", 1);
    writeIntTo(out, 0);
    return;
  }
  writeTextTo(out, pair->getName());
  const KovRepoData* value = pair->getData();
  // The common value classes by their own class name, one call; anything else (their
  // subclasses too) through the class tests below.
  const char* const kind = value != nullptr ? value->getClassName() : nullptr;
  if (kind == KovRepoStringData::s_pcClassName) {
    out.write("S", 1);
    writeTextTo(out, static_cast<const KovRepoStringData*>(value)->getAsString());
    return;
  }
  if (kind == KovRepoInteger::s_pcClassName) {
    const int number = static_cast<const KovRepoInteger*>(value)->getAsInt();
    if (!kept(number)) {
      out.write("N", 1);
      return;
    }
    out.write("I", 1);
    writeIntTo(out, number);
    return;
  }
  if (const KovRepoStringData* text = KovRepoStringData::downCast(value)) {
    out.write("S", 1);
    writeTextTo(out, text->getAsString());
  } else if (const Data* nested = Data::downCast(value)) {
    out.write("D", 1);
    writeDataTo(out, nested, kept);
  } else if (const KovRepoInteger* number = KovRepoInteger::downCast(value)) {
    if (!kept(number->getAsInt())) {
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

template <class Sink, class Kept>
void writeDataTo(Sink& out, const Data* data, const Kept& kept) {
  const int count = data != nullptr ? data->getNumValues() : 0;
  // The count field has 16 bits: a wrapped count would make the rest unreadable.
  if (count > kMaxPairs) {
    throw RepoException("cannot store object data of " + MBasicString(std::to_string(count).c_str()) +
                        " values, at most 32767");
  }
  writeShortTo(out, static_cast<short>(count));
  for (int i = count - 1; i >= 0; --i) writePairTo(out, data->getNthValue(i), kept);
}

template <class Sink>
void writeDataTo(Sink& out, const Data* data) {
  writeDataTo(out, data, KeepAll());
}

template <class Sink>
void writePairTo(Sink& out, const MAssociativeData* pair) {
  writePairTo(out, pair, KeepAll());
}

unsigned int wordAt(const char* at, int width) {
  unsigned int value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

// Whether a text field of length bytes holds a NUL byte; most are a few bytes long.
inline bool holdsNul(const char* at, int length) {
  if (length > 16) return std::memchr(at, '\0', static_cast<size_t>(length)) != nullptr;
  for (int i = 0; i < length; ++i) {
    if (at[i] == '\0') return true;
  }
  return false;
}

// Data still encoded, written as writeDataTo writes it decoded: texts end at their first
// NUL byte, a count below 1 is 0, and a reference not kept is a null reference. The
// bytes were checked when they were stored. Most data needs none of these changes, so
// the bytes go out in runs as they are: a run ends only where a field must be written
// otherwise.
template <class Sink, class Kept>
class EncodedWriter {
 public:
  EncodedWriter(Sink& out, const Kept& kept, const char* from) : out(out), kept(kept), run(from) {}
  // Writes the data at at; answers where it ends.
  const char* write(const char* at) {
    const short count = static_cast<short>(static_cast<unsigned short>(wordAt(at, 2)));
    if (count < 0) {
      replace(at, at + 2);
      writeShortTo(out, 0);
    }
    at += 2;
    for (int i = 0; i < count; ++i) {
      at = text(at);
      const char* tag = at++;
      switch (*tag) {
        case 'I':
          if (!kept(static_cast<int>(wordAt(at, 4)))) {
            replace(tag, at + 4);
            out.write("N", 1);
          }
          at += 4;
          break;
        case 'S':
          at = text(at);
          break;
        case 'B':
          at += 4 + static_cast<int>(wordAt(at, 4));
          break;
        case 'D':
          at = write(at);
          break;
        case 'N':
          break;
        default:
          replace(tag, at);
          out.write("N", 1);
          break;
      }
    }
    return at;
  }
  // The run up to end goes out.
  void finish(const char* end) {
    if (end != run) out.write(run, static_cast<size_t>(end - run));
    run = end;
  }

 private:
  // A text field, cut at its first NUL byte; answers where the field ends.
  const char* text(const char* at) {
    const int length = static_cast<int>(wordAt(at, 4));
    const char* chars = at + 4;
    if (__builtin_expect(holdsNul(chars, length), 0)) {
      replace(at, chars + length);
      writeBlockTo(out, chars, static_cast<int>(strnlen(chars, static_cast<size_t>(length))));
    }
    return chars + length;
  }
  // The run ends at from; the caller writes what stands for the bytes up to to.
  void replace(const char* from, const char* to) {
    finish(from);
    run = to;
  }

  Sink& out;
  const Kept& kept;
  const char* run;  // the first byte not yet written
};

template <class Sink, class Kept>
const char* writeEncodedTo(Sink& out, const char* at, const Kept& kept) {
  EncodedWriter<Sink, Kept> writer(out, kept, at);
  const char* end = writer.write(at);
  writer.finish(end);
  return end;
}

// Writes an object's data: from its bytes while it is still encoded, so a save of an
// instance mostly unread does not decode it. hold keeps the block of the bytes for the
// next object's.
template <class Sink, class Kept>
void writeObjectDataTo(Sink& out, const Data* data, const Kept& kept, EncodedDataHold& hold) {
  if (data == nullptr) {
    writeDataTo(out, data, kept);
    return;
  }
  struct Writer : EncodedDataReader {
    Writer(Sink& out, const Kept& kept) : out(out), kept(kept) {}
    void read(const char* bytes) override { writeEncodedTo(out, bytes, kept); }
    Sink& out;
    const Kept& kept;
  } writer(out, kept);
  if (!data->readEncoded(writer, hold)) writeDataTo(out, data, kept);
}

// Which ids a whole save keeps as references, worked out once for all the records it
// writes: a record not deleted whose own line up to the root is committed throughout,
// as StreamRepoServer::isStoredReference answers it for one id.
class StoredReferences {
 public:
  // With uncommittedOf, the ids of the records of the cache locked by that user and not
  // committed are added to uncommitted on the way.
  StoredReferences(const MRepoNodeCache& cache, const MBasicString* uncommittedOf, std::vector<int>* uncommitted)
      : cache(cache), ordered(true), zero(0), committed(0) {
    const int n = cache.size();
    ids.resize(static_cast<size_t>(n));
    records.resize(static_cast<size_t>(n));
    state.assign(static_cast<size_t>(n), kUnknown);
    for (int i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(cache.getByIndex(i + kAhead));
      const Node* node = cache.getByIndex(i);
      records[static_cast<size_t>(i)] = node;
      ids[static_cast<size_t>(i)] = node->id;
      if (node->lastModified > 0) {
        ++committed;
      } else if (uncommittedOf != nullptr && node->lastModified == 0 && node->id != 0 &&
                 MRepoNodeCache::lockedBy(node, *uncommittedOf)) {
        uncommitted->push_back(node->id);
      }
      if (i > 0 && ids[static_cast<size_t>(i) - 1] >= ids[static_cast<size_t>(i)]) ordered = false;
    }
    zero = static_cast<int>(std::lower_bound(ids.begin(), ids.end(), 0) - ids.begin());
  }
  // The cache's records in its order, and how many of them are committed.
  const std::vector<const Node*>& all() const { return records; }
  int committedCount() const { return committed; }
  // Only while the cache is as it was when this was made.
  bool operator()(int id) const {
    if (!ordered) return slow(id);
    if (id == 0) return cache.getTop() != nullptr;
    const int at = positionOf(id);
    if (at < 0) return false;
    if (records[static_cast<size_t>(at)]->deleted != 0) return false;
    return lineCommitted(at);
  }

 private:
  enum : signed char { kUnknown = 0, kYes = 1, kNo = 2, kOnWalk = 3 };

  bool slow(int id) const {
    const Node* target = cache.get(id, 1);
    while (target != nullptr && target->id != 0) {
      if (target->lastModified <= 0) return false;
      target = cache.get(target->parentId, 0);
    }
    return target != nullptr;
  }
  int positionOf(int id) const {
    // Ids are mostly dense around the root's 0: the guess from its position usually hits.
    const long long guess = static_cast<long long>(zero) + id;
    if (guess >= 0 && guess < static_cast<long long>(ids.size()) && ids[static_cast<size_t>(guess)] == id) {
      return static_cast<int>(guess);
    }
    const std::vector<int>::const_iterator it = std::lower_bound(ids.begin(), ids.end(), id);
    return it != ids.end() && *it == id ? static_cast<int>(it - ids.begin()) : -1;
  }
  bool lineCommitted(int at) const {
    walk.clear();
    bool result = false;
    for (;;) {
      const signed char known = state[static_cast<size_t>(at)];
      if (known == kYes || known == kNo) {
        result = known == kYes;
        break;
      }
      if (known == kOnWalk) break;  // a cycle holds together with nothing: not stored
      const Node* node = records[static_cast<size_t>(at)];
      if (node->id == 0) {
        result = true;
        break;
      }
      if (node->lastModified <= 0) break;
      state[static_cast<size_t>(at)] = kOnWalk;
      walk.push_back(at);
      if (node->parentId == 0) {
        result = cache.getTop() != nullptr;
        break;
      }
      at = positionOf(node->parentId);
      if (at < 0) break;
    }
    for (int w : walk) state[static_cast<size_t>(w)] = result ? kYes : kNo;
    return result;
  }

  const MRepoNodeCache& cache;
  bool ordered;
  int zero;
  int committed;
  std::vector<int> ids;
  std::vector<const Node*> records;
  mutable std::vector<signed char> state;
  mutable std::vector<int> walk;
};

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

namespace {

// Reads encoded data that was checked when it was stored; its end is never passed, but
// the block's end still bounds every read.
class MemorySource {
 public:
  MemorySource(const char* at, const char* end) : at(at), end(end) {}
  bool read(char* to, int count) {
    if (count > end - at) return false;
    std::memcpy(to, at, static_cast<size_t>(count));
    at += count;
    return true;
  }
  int get() { return at < end ? static_cast<unsigned char>(*at++) : -1; }
  bool readBlock(std::string& out, int count) {
    if (count > end - at) return false;
    out.assign(at, static_cast<size_t>(count));
    at += count;
    return true;
  }

 private:
  const char* at;
  const char* end;
};

// The bytes of many loaded object data, in one allocation with this header, freed when
// the last data holding bytes here has been decoded or destroyed.
class LoadedDataBlock final : public EncodedDataBlock {
 public:
  static constexpr size_t kSize = 1 << 20;

  static LoadedDataBlock* make(size_t room) {
    void* memory = std::malloc(sizeof(LoadedDataBlock) + room);
    if (memory == nullptr) MThrowOutOfMemory();
    return new (memory) LoadedDataBlock(room);
  }
  Data* decode(const char* bytes) const override {
    MemorySource in(bytes, this->bytes() + used);
    // One text buffer per thread for all the data it decodes, and the string pool's
    // lock taken once for the names and texts of a whole data rather than for each.
    static thread_local ReadScratch scratch;
    KovRepoString::BatchGuard batch;
    return readDataFrom(in, 0, scratch);
  }
  void retain() override { holds.fetch_add(1, std::memory_order_relaxed); }
  void release() override { release(1); }
  size_t room() const { return capacity - used; }
  // Copies n bytes in and answers where they are; the data using them holds the block
  // from here, counted once its filler leaves it (see leave).
  const char* store(const char* from, size_t n) {
    char* at = bytes() + used;
    std::memcpy(at, from, n);
    used += n;
    return at;
  }
  // The filler is done with the block, having stored the bytes of `stored` data: their
  // holds come in as the filler's bias goes, data released meanwhile having already
  // given theirs up.
  void leave(int stored) { release(kFillerBias - stored); }

 private:
  // While its filler still stores into a block its holds carry this bias, so that data
  // released meanwhile cannot bring them to zero; a block holds far fewer data (each
  // takes two bytes at least).
  static constexpr int kFillerBias = 1 << 30;
  static_assert(kSize / 2 < static_cast<size_t>(kFillerBias), "the bias exceeds the data of a block");

  explicit LoadedDataBlock(size_t room) : holds(kFillerBias), capacity(room), used(0) {}
  ~LoadedDataBlock() override {}
  const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  void release(int count) {
    if (holds.fetch_sub(count, std::memory_order_acq_rel) == count) {
      this->~LoadedDataBlock();
      std::free(this);
    }
  }

  std::atomic<int> holds;  // one per data, and the filler's bias while it fills
  size_t capacity;
  size_t used;
};

// Fills blocks with the data a read leaves encoded; its hold on the block being filled
// goes with it.
class DataBlockFiller {
 public:
  DataBlockFiller() : block(nullptr), stored(0) {}
  ~DataBlockFiller() { leave(); }
  // An empty data of the arena's standing for the n bytes at from.
  Data* encoded(const char* from, size_t n, LoadedRecordArena& records) {
    if (block == nullptr || block->room() < n) {
      LoadedDataBlock* fresh = LoadedDataBlock::make(std::max(n, LoadedDataBlock::kSize));
      leave();
      block = fresh;
    }
    const char* bytes = block->store(from, n);
    Data* data = records.newData(block, bytes);
    // Counted once the data holds the block: a data destroyed gives up a hold the block
    // will have.
    ++stored;
    return data;
  }

 private:
  DataBlockFiller(const DataBlockFiller&) = delete;
  DataBlockFiller& operator=(const DataBlockFiller&) = delete;
  void leave() {
    if (block == nullptr) return;
    LoadedDataBlock* done = block;
    const int count = stored;
    block = nullptr;
    stored = 0;
    done->leave(count);
  }

  LoadedDataBlock* block;
  int stored;  // data holding the block being filled, not yet among its holds
};

// Reads a stream buffer through a copy of what the buffer holds at hand, so that a field
// costs a few instructions rather than calls; what it copied but did not use goes back
// to the buffer when it is done, so the stream stands where a field-by-field read would
// have left it. It can also keep the bytes of a stretch it reads, mostly without a copy.
class WindowSource {
 public:
  explicit WindowSource(std::istream* in)
      : buf(in != nullptr ? in->rdbuf() : nullptr),
        in(in),
        window(new char[kWindow]),
        at(window.get()),
        end(window.get()),
        keepFrom(nullptr),
        keeping(nullptr) {}
  ~WindowSource() {
    // Taken from the buffer's current get area with no refill since, so it can go back.
    while (buf != nullptr && end > at) {
      --end;
      if (traits::eq_int_type(buf->sputbackc(*end), traits::eof())) break;
    }
  }
  bool read(char* to, int count) {
    if (__builtin_expect(end - at >= count, 1)) {
      std::memcpy(to, at, static_cast<size_t>(count));
      at += count;
      return true;
    }
    return readSlow(to, count);
  }
  int get() {
    if (__builtin_expect(at < end, 1)) return static_cast<unsigned char>(*at++);
    char c;
    return readSlow(&c, 1) ? static_cast<unsigned char>(c) : -1;
  }
  // The next count bytes where they lie in the window, or null when they run past it.
  __attribute__((always_inline)) const char* take(int count) {
    if (__builtin_expect(end - at < count, 0)) return nullptr;
    const char* bytes = at;
    at += count;
    return bytes;
  }
  // In pieces, as StreamSource: a forged length costs no more than the input holds.
  bool readBlock(std::string& out, int count) {
    if (end - at >= count) {
      out.assign(at, static_cast<size_t>(count));
      at += count;
      return true;
    }
    return readInPieces(*this, out, count);
  }
  // The count bytes readBlock reads: where they lie in the window, else in spare; null
  // when the input ends first. Valid until the next read.
  __attribute__((always_inline)) const char* block(int count, std::string& spare) {
    if (__builtin_expect(end - at >= count, 1)) {
      const char* bytes = at;
      at += count;
      return bytes;
    }
    return readInPieces(*this, spare, count) ? spare.data() : nullptr;
  }
  // Passes count bytes by, as readBlock would read them, without copying them out.
  __attribute__((always_inline)) bool skip(int count) {
    if (__builtin_expect(end - at >= count, 1)) {
      at += count;
      return true;
    }
    return skipSlow(count);
  }
  // The big-endian word at p.
  static unsigned int wordAt(const char* p) {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap32(word);
#endif
    return word;
  }
  // Passes count pairs of object data by, as skipPairsFrom would, when all of them lie
  // whole in the window and hold texts, binaries, integers and nulls only: a walk of its
  // own over the window's bytes rather than a checked step per field. False, having moved
  // nothing, for anything else (the window's end, nested data, a bad length or tag), left
  // to skipPairsFrom to pass or to refuse with its own complaint.
  bool skipPlainPairs(int count) {
    const char* p = at;
    for (int i = 0; i < count; ++i) {
      // The name block's length and bytes, and the tag after them.
      if (end - p < 5) return false;
      unsigned int length = wordAt(p);
      if (length > static_cast<unsigned int>(INT_MAX) || static_cast<std::size_t>(end - p - 4) <= length) return false;
      p += 4 + length;
      const char tag = *p++;
      if (tag == 'I') {
        if (end - p < 4) return false;
        p += 4;
      } else if (tag == 'S' || tag == 'B') {
        if (end - p < 4) return false;
        length = wordAt(p);
        if (length > static_cast<unsigned int>(INT_MAX) || static_cast<std::size_t>(end - p - 4) < length) return false;
        p += 4 + length;
      } else if (tag != 'N') {
        return false;
      }
    }
    at = p;
    return true;
  }
  // From here on the bytes read are kept, in spill where the window moves on.
  void keep(std::string& spill) {
    spill.clear();
    keeping = &spill;
    keepFrom = at;
  }
  // The bytes read since keep(), valid until the next read.
  const char* kept(size_t& n) {
    std::string& spill = *keeping;
    keeping = nullptr;
    if (spill.empty()) {
      n = static_cast<size_t>(at - keepFrom);
      return keepFrom;
    }
    spill.append(keepFrom, static_cast<size_t>(at - keepFrom));
    n = spill.size();
    return spill.data();
  }

 private:
  typedef std::char_traits<char> traits;
  static constexpr std::streamsize kWindow = 1 << 18;

  bool fill() {
    if (keeping != nullptr) keeping->append(keepFrom, static_cast<size_t>(at - keepFrom));
    at = end = keepFrom = window.get();
    if (buf == nullptr) return false;
    std::streamsize ready = buf->in_avail();
    if (ready <= 0) {
      if (traits::eq_int_type(buf->sgetc(), traits::eof())) return false;
      ready = buf->in_avail();
    }
    if (ready <= 0) {
      // A buffer without a get area: one byte at a time, nothing taken ahead.
      const int c = buf->sbumpc();
      if (traits::eq_int_type(c, traits::eof())) return false;
      window[0] = traits::to_char_type(c);
      end = at + 1;
      return true;
    }
    end = at + buf->sgetn(window.get(), std::min(ready, kWindow));
    return end > at;
  }
  bool skipSlow(int count) {
    char piece[1 << 12];
    while (count > 0) {
      const int n = count < static_cast<int>(sizeof piece) ? count : static_cast<int>(sizeof piece);
      if (!read(piece, n)) return false;
      count -= n;
    }
    return true;
  }
  bool readSlow(char* to, int count) {
    while (count > 0) {
      if (at == end && !fill()) {
        if (buf != nullptr) in->setstate(std::ios::failbit | std::ios::eofbit);
        return false;
      }
      const int n = std::min(count, static_cast<int>(end - at));
      std::memcpy(to, at, static_cast<size_t>(n));
      at += n;
      to += n;
      count -= n;
    }
    return true;
  }

  std::streambuf* buf;
  std::istream* in;
  std::unique_ptr<char[]> window;
  const char* at;
  const char* end;
  const char* keepFrom;
  std::string* keeping;
};

// Reads what readBlockFrom reads, with the same complaints, and keeps nothing of it.
template <class Src>
void skipBlockFrom(Src& in) {
  if (!in.skip(readBlockLengthFrom(in))) throw RepoException(kMissing);
}

// Reads what readDataFrom reads, in the same order and with the same complaints, and
// makes nothing of it.
template <class Src>
void skipDataFrom(Src& in, int depth, ReadScratch& scratch);

template <class Src>
void skipPairsFrom(Src& in, int count, int depth, ReadScratch& scratch) {
  for (int i = 0; i < count; ++i) {
    skipBlockFrom(in);
    const int tag = in.get();
    if (tag < 0) throw RepoException(kMissing);
    switch (tag) {
      case 'I':
        readIntFrom(in);
        break;
      case 'N':
        break;
      case 'S':
      case 'B':
        skipBlockFrom(in);
        break;
      case 'D':
        skipDataFrom(in, depth + 1, scratch);
        break;
      default:
        throw RepoException(kBadTag);
    }
  }
}

template <class Src>
void skipDataFrom(Src& in, int depth, ReadScratch& scratch) {
  if (depth > StreamRepoServer::MAX_DATA_DEPTH) throw RepoException("Object data nested too deeply in Repository stream");
  const short count = readShortFrom(in);
  if (count > 0) skipPairsFrom(in, count, depth, scratch);
}

unsigned int readWordSlow(WindowSource& in, int width) {
  unsigned char bytes[4];
  if (!in.read(reinterpret_cast<char*>(bytes), width)) throw OperationFailedException(kTruncated);
  unsigned int value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return value;
}

inline __attribute__((always_inline)) unsigned int readWord(WindowSource& in, int width) {
  const char* bytes = in.take(width);
  if (__builtin_expect(bytes == nullptr, 0)) return readWordSlow(in, width);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The file's words are big-endian.
  if (width == 4) {
    std::uint32_t word;
    std::memcpy(&word, bytes, 4);
    return __builtin_bswap32(word);
  }
  if (width == 2) {
    std::uint16_t half;
    std::memcpy(&half, bytes, 2);
    return __builtin_bswap16(half);
  }
#endif
  unsigned int value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// A node's object data as readDataFrom reads it, checked whole but left encoded: its
// pairs are made when first used.
Data* readDataLater(WindowSource& in, ReadScratch& scratch, std::string& spill, DataBlockFiller& blocks,
                    LoadedRecordArena& records) {
  in.keep(spill);
  const short count = readShortFrom(in);
  if (count <= 0) {
    size_t n;
    in.kept(n);
    return records.newData();
  }
  if (!in.skipPlainPairs(count)) skipPairsFrom(in, count, 0, scratch);
  size_t n;
  const char* bytes = in.kept(n);
  return blocks.encoded(bytes, n, records);
}

// Where a read of many nodes keeps what it makes; a single node is read on its own.
struct ManyNodes {
  std::string spill;
  DataBlockFiller blocks;
  LoadedRecordArena records;
};

Data* readDataOf(StreamSource& in, ReadScratch& scratch, ManyNodes*) { return readDataFrom(in, 0, scratch); }

Data* readDataOf(WindowSource& in, ReadScratch& scratch, ManyNodes* many) {
  return readDataLater(in, scratch, many->spill, many->blocks, many->records);
}

// The words before a node's name: id, parent id and the two halves of the time.
struct NodeHead {
  int id;
  int parentId;
  unsigned int high;
  unsigned int low;
};

template <class Src>
NodeHead readNodeHead(Src& in) {
  NodeHead head;
  head.id = readIntFrom(in);
  head.parentId = readIntFrom(in);
  head.high = readWord(in, 4);
  head.low = readWord(in, 4);
  return head;
}

// The same in one step where the words lie whole in the window.
NodeHead readNodeHead(WindowSource& in) {
  const char* bytes = in.take(16);
  if (__builtin_expect(bytes == nullptr, 0)) return readNodeHead<WindowSource>(in);
  NodeHead head;
  head.id = static_cast<int>(WindowSource::wordAt(bytes));
  head.parentId = static_cast<int>(WindowSource::wordAt(bytes + 4));
  head.high = WindowSource::wordAt(bytes + 8);
  head.low = WindowSource::wordAt(bytes + 12);
  return head;
}

// With slash, whether the node's name holds a '/' is answered there.
template <class Src>
Node* readNodeFrom(Src& in, ReadScratch& scratch, ManyNodes* many = nullptr, bool* slash = nullptr) {
  const NodeHead head = readNodeHead(in);
  const int id = head.id;
  const int parentId = head.parentId;
  const unsigned int high = head.high;
  const unsigned int low = head.low;
  const long long ms = static_cast<long long>((static_cast<unsigned long long>(high) << 32) | low);
  const long modified = static_cast<long>(ms / 1000);  // toward zero
  // Only committed nodes are saved, each with its commit time: a node without one (before
  // the first second, or past what a node holds) would vanish at the next save and leave
  // its children without a parent.
  if (modified <= 0 || modified > INT_MAX) {
    throw RepoException(MBasicString(kBadTag) + ": node " + MBasicString(std::to_string(id).c_str()) +
                        " has an invalid modification time");
  }
  // The name is read as readBlockFrom reads it, mostly straight from where it lies.
  const int length = readBlockLengthFrom(in);
  const char* bytes = in.block(length, scratch.name);
  if (bytes == nullptr) throw RepoException(kMissing);
  // Texts end at their first NUL byte.
  const size_t n = strnlen(bytes, static_cast<size_t>(length));
  // The stored text is the node's own name only; it is checked for '/' before the tree is
  // used, so it is taken whole rather than parsed as a path. A text without '/' is its own
  // normal form: one path element.
  const bool element = n != 0 && std::memchr(bytes, '/', n) == nullptr;
  // A record of a large read keeps its name's text in its own slab.
  const bool kept = many != nullptr && element && n >= 2 && n <= LoadedRecordArena::kLongestKeptName;
  std::unique_ptr<Node> node(kept               ? many->records.newNode(bytes, n)
                             : many != nullptr ? many->records.newNode()
                                               : MHeapNew<Node>());
  node->id = id;
  node->parentId = parentId;
  node->lastModified = static_cast<int>(modified);
  if (kept) {
    if (slash != nullptr) *slash = false;
  } else if (element) {
    // Most names are short: a C text of them on the stack rather than in the scratch.
    char shortName[16];
    const char* name = shortName;
    if (n < sizeof shortName) {
      std::memcpy(shortName, bytes, n);
      shortName[n] = '\0';
    } else {
      scratch.name.assign(bytes, n);
      name = scratch.name.c_str();
    }
    node->name.setElement(name);
    if (slash != nullptr) *slash = false;
  } else {
    scratch.name.assign(bytes, n);
    node->name = MGlobalName(MBasicString(), MBasicString(scratch.name.c_str()));
    if (slash != nullptr) *slash = std::strchr(node->getNodeNameStr(), '/') != nullptr;
  }
  node->data = readDataOf(in, scratch, many);
  return node.release();
}

}  // namespace

Node* StreamRepoServer::readNode() {
  StreamSource in(m_in);
  ReadScratch scratch;
  return readNodeFrom(in, scratch);
}

void StreamRepoServer::readNodes(int count, std::vector<Node*>& nodes) {
  TreeLinks links;
  readNodes(count, nodes, links);
}

void StreamRepoServer::readNodes(int count, std::vector<Node*>& nodes, TreeLinks& links) {
  WindowSource in(m_in);
  ReadScratch scratch;
  ManyNodes many;
  // Room for the nodes the file announces, up to a bound a damaged count cannot push the
  // reservation past; more grow the lists as they come.
  const size_t kReserved = size_t{1} << 20;
  const size_t announced = count > 0 ? std::min(static_cast<size_t>(count), kReserved) : 0;
  nodes.reserve(nodes.size() + announced);
  links.links.reserve(links.links.size() + announced);
  for (int i = 0; i < count; ++i) {
    bool slash = false;
    Node* node = readNodeFrom(in, scratch, &many, &slash);
    try {
      nodes.push_back(node);
    } catch (...) {
      delete node;
      throw;
    }
    links.add(node->id, node->parentId, slash);
  }
}

void StreamRepoServer::writeNode(const Node* node) {
  writeInt(node->id);
  writeInt(node->parentId);
  writeDate(node->lastModified);
  writeString(MBasicString(node->getNodeNameStr()));
  // A reference to a node the file does not hold is stored as a null reference, as in
  // the XML form: its id could name another node once the file is read back.
  const auto kept = [this](int id) { return isStoredReference(id); };
  StreamSink out(m_out);
  writeDataTo(out, node->isDirectory() ? nullptr : node->data, kept);
}

void StreamRepoServer::writeCommittedNodes() { writeNodeList(0); }

void StreamRepoServer::writeNodeList(int withCount) {
  const StoredReferences kept(m_cache, m_uncommittedOf, &m_uncommittedIds);
  if (m_uncommittedOf != nullptr) m_uncommittedNoted = true;
  ChunkSink out(m_out);
  EncodedDataHold hold;
  try {
    if (withCount != 0) writeIntTo(out, kept.committedCount());
    const std::vector<const Node*>& records = kept.all();
    for (size_t i = records.size(); i-- > 0;) {
      const Node* node = records[i];
      if (node->lastModified <= 0) continue;
      if (i >= kAhead / 2) {
        // What the record a few places on points to is asked for ahead, while this one
        // is written (reading the pointers loads that record itself).
        const Node* soon = records[i - kAhead / 2];
        __builtin_prefetch(soon->data);
        __builtin_prefetch(soon->name.getPathChars());
      }
      const unsigned long long ms = static_cast<unsigned long long>(static_cast<long long>(node->lastModified) * 1000);
      const char* name = node->getNodeNameStr();
      const size_t length = std::strlen(name);
      // The fields before the data as writeIntTo, writeLongTo and writeTextTo write them,
      // put in place at once.
      const size_t head = 20 + length;
      char* at = length <= INT_MAX ? out.room(head) : nullptr;
      if (at != nullptr) {
        putWord(at, static_cast<unsigned int>(node->id));
        putWord(at + 4, static_cast<unsigned int>(node->parentId));
        putWord(at + 8, static_cast<unsigned int>(ms >> 32));
        putWord(at + 12, static_cast<unsigned int>(ms & 0xFFFFFFFFu));
        putWord(at + 16, static_cast<unsigned int>(length));
        std::memcpy(at + 20, name, length);
        out.wrote(head);
      } else {
        writeIntTo(out, node->id);
        writeIntTo(out, node->parentId);
        const int words[2] = {static_cast<int>(ms & 0xFFFFFFFFu), static_cast<int>(ms >> 32)};
        writeLongTo(out, words);
        writeTextTo(out, name);
      }
      writeObjectDataTo(out, node->isDirectory() ? nullptr : node->data, kept, hold);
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
