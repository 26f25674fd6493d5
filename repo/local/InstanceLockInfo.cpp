/*
 * Stores who holds an instance lock and since when in a small file: six magic bytes, two texts
 * each led by its length, and the time as 16 hexadecimal digits. toBytes() builds that layout,
 * toStream() puts it in place through a temporary file and a rename, and fromStream() reads the
 * fields back in the same order. The fields carry no tags, so writer and reader must change
 * together. Input that is cut short or claims more than the file holds ends in a RepoException.
 */
#include "repo/InstanceLockInfo.h"

#include "KovUtil/MTextConvert.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const unsigned char InstanceLockInfo::MAGIC_NUMBER[6] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

namespace {

const char kMissingMagic[] = "Missing instance lock file magic number";
const char kBadMagic[] = "Bad instance lock file magic number";
const char kMalformed[] = "Malformed instance lock file";

// Hexadecimal digits add their value, any other character adds nothing.
int digitValue(int c) {
  const int value = MTextConvert::hexValue(static_cast<char>(c));
  return value < 0 ? 0 : value;
}

// Reads a fixed count of characters, most significant first, four bits each: "0000001a" gives 26.
// Sixteen digits just fill the result; more would push the first ones out.
unsigned long long readHex(std::FILE* in, int digits) {
  unsigned long long value = 0;
  for (int i = 0; i < digits; ++i) {
    const int c = std::getc(in);
    if (c == EOF) throw RepoException(kMalformed);
    value = (value << 4) + static_cast<unsigned long long>(digitValue(c));
  }
  return value;
}

// The mask keeps the width at eight digits where unsigned long has 64 bits; readHex() counts on
// that width.
void appendHex(std::string& out, unsigned long value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08lx", value & 0xFFFFFFFFul);
  out += digits;
}

// Closes the stream on every way out of fromStream(), also when a read throws. Copying is deleted,
// since two owners would close it twice.
class File {
 public:
  explicit File(std::FILE* f) : f(f) {}
  ~File() {
    if (f != nullptr) std::fclose(f);
  }
  std::FILE* get() const { return f; }

 private:
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  std::FILE* f;
};

MBasicString orUnknown(const MBasicString& text) { return text.empty() ? MBasicString("unknown") : text; }

// The error number comes as an argument because a call made in between, such as unlink(), may
// change errno.
[[noreturn]] void writeFailed(const MBasicString& path, const char* step, int error) {
  throw RepoException("Could not " + MBasicString(step) + " instance lock file " + path + ": " +
                      std::strerror(error));
}

}  // namespace

InstanceLockInfo::InstanceLockInfo() : lockTime(static_cast<long>(std::time(nullptr))) {}

InstanceLockInfo::InstanceLockInfo(const MBasicString& instanceName, const MBasicString& locker)
    : instanceName(instanceName), locker(locker), lockTime(static_cast<long>(std::time(nullptr))) {}

InstanceLockInfo::InstanceLockInfo(const MBasicString& instanceName, const MBasicString& locker, long lockTime)
    : instanceName(instanceName), locker(locker), lockTime(lockTime) {}

// Gives local time. A time of 0 reads as NEVER, and one that cannot be converted gives an empty
// text.
MBasicString timeToString(long time) {
  if (time == 0) return MBasicString("NEVER");
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm parts;
  char text[64];
  if (localtime_r(&t, &parts) == nullptr || std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &parts) == 0) {
    return MBasicString();
  }
  return MBasicString(text);
}

MBasicString InstanceLockInfo::toString() const {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%ld", lockTime);
  return "{Instance lock instance= " + instanceName + " owner=" + locker + " lockTime=" + seconds + ", or " +
         timeToString(lockTime) + "}";
}

// The length counts bytes, not characters: "abc" is written as "00000003abc".
void InstanceLockInfo::writeString(std::string& out, const MBasicString& text) {
  appendHex(out, text.length());
  out.append(text.c_str(), text.length());
}

std::string InstanceLockInfo::toBytes() const {
  std::string out;
  out.append(reinterpret_cast<const char*>(MAGIC_NUMBER), sizeof MAGIC_NUMBER);
  writeString(out, orUnknown(instanceName));
  writeString(out, orUnknown(locker));
  // The reader takes 16 digits for the time, and these are the upper eight: 1700000000 is stored
  // as "000000006553f100".
  out += "00000000";
  appendHex(out, static_cast<unsigned long>(lockTime));
  return out;
}

void InstanceLockInfo::toStream(const MBasicString& path) const {
  const std::string bytes = toBytes();
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%ld.tmp", static_cast<long>(getpid()));
  const MBasicString temporary = path + suffix;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) writeFailed(path, "open", errno);
  const char* at = bytes.c_str();
  size_t left = bytes.length();
  int error = 0;
  while (left > 0 && error == 0) {
    const ssize_t n = ::write(fd, at, left);
    // An interrupted write is tried again from the same place; any other error ends the loop
    // through its condition. A short write goes on with the bytes left.
    if (n < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
  // The contents must reach the disk before the rename makes them visible under the real name.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // The descriptor is closed even after a failure, but the first error is the one reported.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    writeFailed(path, "write", error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
    ::unlink(temporary.c_str());
    writeFailed(path, "replace", error);
  }
}

MBasicString InstanceLockInfo::readString(std::FILE* in) {
  const unsigned long long length = readHex(in, 8);
  // The rest of the file bounds what a length may ask for: a forged length never
  // makes us allocate beyond it.
  const long here = std::ftell(in);
  struct stat info;
  if (here < 0 || ::fstat(fileno(in), &info) != 0) throw RepoException(kMalformed);
  const unsigned long long rest =
      info.st_size > here ? static_cast<unsigned long long>(info.st_size - here) : 0ull;
  if (length > rest) throw RepoException(kMalformed);
  MBasicString text;
  if (length == 0) return text;
  char* buffer = new char[length];
  const size_t got = std::fread(buffer, 1, static_cast<size_t>(length), in);
  if (got != length) {
    delete[] buffer;
    throw RepoException(kMalformed);
  }
  // The text ends at the first zero byte, though the stream has moved past the full length: five
  // bytes "ab", zero, "cd" give "ab".
  const void* zero = std::memchr(buffer, 0, got);
  const size_t used = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - buffer) : got;
  text = MBasicString(std::string(buffer, used).c_str());
  delete[] buffer;
  return text;
}

// The caller owns the returned object. A file that cannot be opened and one shorter than the magic
// number give the same error.
InstanceLockInfo* InstanceLockInfo::fromStream(const MBasicString& path) {
  File in(std::fopen(path.c_str(), "rb"));
  if (in.get() == nullptr) throw RepoException(kMissingMagic);
  unsigned char magic[sizeof MAGIC_NUMBER];
  if (std::fread(magic, 1, sizeof magic, in.get()) != sizeof magic) throw RepoException(kMissingMagic);
  if (std::memcmp(magic, MAGIC_NUMBER, sizeof magic) != 0) throw RepoException(kBadMagic);
  const MBasicString instance = readString(in.get());
  const MBasicString locker = readString(in.get());
  const unsigned long long time = readHex(in.get(), 16);
  return new InstanceLockInfo(instance, locker, static_cast<long>(time));
}

InstanceLockedException::InstanceLockedException(const InstanceLockInfo& info)
    : RepoException(info.getInstanceName() + " is already locked by another process, no updates allowed"),
      info(info) {}

MBasicString InstanceLockedException::toString() const {
  return " instance " + info.getInstanceName() + " locked by " + info.getLocker() + " on " +
         timeToString(info.getLockTime());
}
