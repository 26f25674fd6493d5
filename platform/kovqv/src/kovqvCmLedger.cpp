/*
 * Keeps a log of encoded messages on disk, each framed with its length and checksum so that
 * reading can tell where intact data ends. Opening locks the file, loads its records and leaves
 * the file position after the last good one; appending relies on that position and never seeks.
 * Rewriting builds a full image in memory, renames it into place and carries on with the new
 * descriptor. With no descriptor held, append and rewrite return KOVQV_OK and write nothing.
 */
#include "kovqvCmLedger.h"

#include "kovqvMsgInternal.h"
#include "kovqvRuntime.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace kovqv_internal {

namespace {

constexpr char kLedgerMagic[4] = {'K', 'V', 'L', '1'};
constexpr uint32_t kMaxRecord = 256u << 20;

// Big-endian, matching the shifts in frameRecord: a length of 258 is stored as 00 00 01 02.
uint32_t getU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// A write may take only part of the buffer, so this loops until all is out. On false, some bytes
// may already be in the file.
bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Appends one record (length, CRC, encoding) to out.
kovqv_status frameRecord(const kovqvMsg* record, std::vector<uint8_t>& out) {
  // The header's 8 bytes are reserved first and filled in once the encoded length is known. They
  // are reached by offset, since encoding can grow out and move its storage.
  size_t at = out.size();
  out.resize(at + 8);
  kovqv_status s = encodeMessage(record, out);
  if (s != KOVQV_OK) return s;
  uint32_t n = static_cast<uint32_t>(out.size() - at - 8);
  uint32_t c = crc32(out.data() + at + 8, n);
  for (int i = 0; i < 4; ++i) {
    out[at + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
    out[at + 4 + i] = static_cast<uint8_t>(c >> (24 - 8 * i));
  }
  return KOVQV_OK;
}

}  // namespace

uint32_t crc32(const uint8_t* data, size_t size) {
  // An array, not a vector: nothing to destroy while a dispatcher thread may still
  // write a ledger as the process exits.
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Starting from all ones and inverting at the end gives 0 for empty input.
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

kovqv_status readLedgerRecords(const uint8_t* data, size_t size, std::vector<kovqvMsg*>& out, size_t* goodEnd) {
  *goodEnd = 0;
  if (size < 4 || std::memcmp(data, kLedgerMagic, 4) != 0) return KOVQV_LEDGER_IO;
  size_t pos = 4;
  *goodEnd = pos;
  // n is checked against what is left, so pos never passes size and the subtraction cannot wrap.
  // With 20 bytes and n = 8, the record ends at 4 + 8 + 8 = 20; with 19 bytes only 7 remain after
  // the header, and *goodEnd stays 4.
  while (size - pos >= 8) {
    uint32_t n = getU32(data + pos);
    uint32_t c = getU32(data + pos + 4);
    if (n > kMaxRecord || n > size - pos - 8) break;
    const uint8_t* body = data + pos + 8;
    if (crc32(body, n) != c) break;
    kovqvMsg* m = nullptr;
    if (decodeMessage(body, n, &m) != KOVQV_OK || !m) break;
    out.push_back(m);
    pos += 8 + n;
    *goodEnd = pos;
  }
  return KOVQV_OK;
}

kovqv_status LedgerFile::fail(const std::string& what) {
  setLastErrorDetail("ledger \"" + path_ + "\": " + what);
  return KOVQV_LEDGER_IO;
}

kovqv_status LedgerFile::open(const std::string& path, bool sync, std::vector<kovqvMsg*>& records) {
  path_ = path;
  sync_ = sync;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(std::string("cannot open: ") + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may change errno.
    int e = errno;
    ::close(fd);
    return fail(e == EWOULDBLOCK ? "in use by another process" : std::string("cannot lock: ") + std::strerror(e));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t r = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    // Zero means the file ended before the size fstat gave, which counts as a failure.
    if (r <= 0) {
      ::close(fd);
      return fail("cannot read");
    }
    got += static_cast<size_t>(r);
  }
  fd_ = fd;
  if (bytes.empty()) {
    if (!writeAll(fd_, reinterpret_cast<const uint8_t*>(kLedgerMagic), 4)) return fail("cannot write");
    if (sync_) ::fdatasync(fd_);
    written_ = 4;
    return KOVQV_OK;
  }
  size_t good = 0;
  if (readLedgerRecords(bytes.data(), bytes.size(), records, &good) != KOVQV_OK) {
    close();
    return fail("not a ledger file");
  }
  // A record cut short by a crash (or damaged) ends the ledger: what follows it cannot
  // be trusted, and appends must not go after it.
  if (good < bytes.size() && ::ftruncate(fd_, static_cast<off_t>(good)) != 0) return fail("cannot cut its torn end");
  // pread and ftruncate leave the file position at 0, so without this the next append would
  // overwrite the magic.
  if (::lseek(fd_, static_cast<off_t>(good), SEEK_SET) < 0) return fail("cannot seek");
  written_ = good;
  return KOVQV_OK;
}

kovqv_status LedgerFile::append(const kovqvMsg* record) {
  if (fd_ < 0) return KOVQV_OK;
  buf_.clear();
  kovqv_status s = frameRecord(record, buf_);
  if (s != KOVQV_OK) return s;
  if (!writeAll(fd_, buf_.data(), buf_.size())) return fail(std::string("cannot write: ") + std::strerror(errno));
  if (sync_ && ::fdatasync(fd_) != 0) return fail(std::string("cannot sync: ") + std::strerror(errno));
  appended_ += buf_.size();
  return KOVQV_OK;
}

kovqv_status LedgerFile::rewrite(const std::vector<kovqvMsg*>& records) {
  if (fd_ < 0) return KOVQV_OK;
  // Everything is encoded before the disk is touched, so an encoding error leaves the current file
  // as it was.
  std::vector<uint8_t> all(kLedgerMagic, kLedgerMagic + 4);
  for (const kovqvMsg* r : records) {
    kovqv_status s = frameRecord(r, all);
    if (s != KOVQV_OK) return s;
  }
  // Kept beside the ledger, since rename works only within one file system.
  std::string tmp = path_ + ".tmp";
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(std::string("cannot write its new copy: ") + std::strerror(errno));
  // Locked before it takes the name, so no other process ever finds the name unlocked.
  bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && writeAll(fd, all.data(), all.size()) && ::fsync(fd) == 0 &&
            ::rename(tmp.c_str(), path_.c_str()) == 0;
  if (!ok) {
    // fd_ still refers to the old file here, so later appends continue there.
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(std::string("cannot write its new copy: ") + std::strerror(e));
  }
  ::close(fd_);
  // The new descriptor already stands at the end of what was written, ready for append, and holds
  // its own lock.
  fd_ = fd;
  appended_ = 0;
  written_ = all.size();
  return KOVQV_OK;
}

void LedgerFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kovqv_internal
