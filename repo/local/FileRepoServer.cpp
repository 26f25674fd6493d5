/*
 * Keeps a repository instance in one .dat file and guards it between processes with a .lck file
 * beside it. Reading and writing lend a file stream to StreamRepoServer, which does the format; a
 * save goes to a temporary file that is renamed over the old one. A stamp of the file last read or
 * written lets a newly taken lock decide whether memory is out of date and must be reloaded. The
 * lock record's owner and time are compared with the copy in memory before the lock is replaced or
 * removed. New and copied instances first reserve their file name, and the file is removed again
 * if filling it fails.
 */
#include "repo/FileRepoServer.h"

#include "KovUtil/MHeap.h"
#include "repo/InstanceLockInfo.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/RepoException.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char separator[] = "/";

MBasicString errorText(int error) { return MBasicString(std::strerror(error)); }

// A read-only stream buffer over a file descriptor it does not own.
class FdInBuf : public std::streambuf {
 public:
  explicit FdInBuf(int fd) : fd(fd), buffer(1 << 16) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    ssize_t n;
    // A signal can interrupt the read before any byte arrives; that is no end of file, so it is
    // repeated.
    do {
      n = ::read(fd, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return traits_type::eof();
    setg(buffer.data(), buffer.data(), buffer.data() + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  int fd;
  std::vector<char> buffer;
};

// A write-only stream buffer over a file descriptor it does not own; the first failed
// write's error number is kept.
class FdOutBuf : public std::streambuf {
 public:
  // The put area spans the whole buffer, so overflow is reached only when it is full or when a
  // caller forces it.
  explicit FdOutBuf(int fd) : fd(fd), error(0), buffer(1 << 16) { setp(buffer.data(), buffer.data() + buffer.size()); }
  int getError() const { return error; }

 protected:
  int_type overflow(int_type c) override {
    // Draining empties the buffer first, so there is room for the character that did not fit.
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }
  // A piece as large as the buffer goes to the file as it is, not copied through it.
  std::streamsize xsputn(const char* from, std::streamsize count) override {
    // Smaller pieces take the standard path through the buffer. For larger ones, the buffer is
    // drained first, or the bytes would reach the file out of order.
    if (count < static_cast<std::streamsize>(buffer.size())) return std::streambuf::xsputn(from, count);
    if (!drain() || !writeOut(from, static_cast<size_t>(count))) return 0;
    return count;
  }

 private:
  // Repeats until everything is written, since write may accept only part: 10 bytes of which 4 are
  // taken leave 6, starting 4 further on. Once an error is recorded, later calls write nothing and
  // return false.
  bool writeOut(const char* at, size_t left) {
    while (left > 0 && error == 0) {
      const ssize_t n = ::write(fd, at, left);
      if (n < 0) {
        if (errno != EINTR) error = errno;
        continue;
      }
      at += n;
      left -= static_cast<size_t>(n);
    }
    return error == 0;
  }
  bool drain() {
    writeOut(pbase(), static_cast<size_t>(pptr() - pbase()));
    // The buffer is reset even after a failure; the recorded error makes the stream fail from then
    // on, so the dropped bytes do not go unnoticed.
    setp(buffer.data(), buffer.data() + buffer.size());
    return error == 0;
  }

  int fd;
  int error;
  std::vector<char> buffer;
};

// Owns a descriptor and closes it once. close() can be called early to learn its error, and the
// destructor then finds -1 and does nothing.
class Fd {
 public:
  explicit Fd(int fd) : fd(fd) {}
  ~Fd() { close(); }
  int get() const { return fd; }
  // The error number of a failed close, or 0.
  int close() {
    if (fd < 0) return 0;
    const int rc = ::close(fd);
    fd = -1;
    return rc != 0 ? errno : 0;
  }

 private:
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

// The directory part of a path: a/b.dat gives a, /b.dat gives / and b.dat gives the current
// directory.
MBasicString directoryOf(const MBasicString& path) {
  const unsigned int slash = path.find_last_of('/');
  if (slash == MBasicString::npos) return MBasicString(".");
  if (slash == 0) return MBasicString("/");
  return path.substr(0, slash);
}

// Makes a rename or link in the directory durable. Best effort: by then the new name is
// in place, and a failure here cannot be undone any more than reported usefully.
void syncDirectory(const MBasicString& path) {
  const int fd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Writes every byte or returns false with the system's error number in error, which is left alone
// on success.
bool writeAll(int fd, const std::string& bytes, int& error) {
  const char* at = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Resets the server's streams when a read or write leaves, however it leaves.
class LentStreams {
 public:
  explicit LentStreams(StreamRepoServer& server) : server(server) {}
  ~LentStreams() {
    server.setInputStream(nullptr);
    server.setOutputStream(nullptr);
  }

 private:
  LentStreams(const LentStreams&) = delete;
  LentStreams& operator=(const LentStreams&) = delete;
  StreamRepoServer& server;
};

}  // namespace

// Two absent files count as equal, and an absent one differs from any present one. The inode
// catches a file replaced by a rename even if its size and time match.
bool FileRepoServer::FileStamp::operator==(const FileStamp& o) const {
  if (!present || !o.present) return present == o.present;
  return device == o.device && inode == o.inode && seconds == o.seconds && nanoseconds == o.nanoseconds &&
         size == o.size;
}

FileRepoServer::FileStamp FileRepoServer::stampOf(int fd) {
  struct stat info;
  FileStamp stamp = {false, 0, 0, 0, 0, 0};
  if (::fstat(fd, &info) != 0) return stamp;
  stamp = {true, info.st_dev, info.st_ino, static_cast<long long>(info.st_mtim.tv_sec),
           static_cast<long>(info.st_mtim.tv_nsec), static_cast<long long>(info.st_size)};
  return stamp;
}

// Opens the file and stamps the descriptor; a file that cannot be opened is reported as absent.
// O_NONBLOCK keeps the open from waiting if the name is a FIFO.
FileRepoServer::FileStamp FileRepoServer::stampOfPath(const MBasicString& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return FileStamp{false, 0, 0, 0, 0, 0};
  const FileStamp stamp = stampOf(fd);
  ::close(fd);
  return stamp;
}

// Returns 0 for a null path or a file that cannot be examined, so 0 has to be read as unknown.
int getLastMod(const char* path) {
  struct stat info;
  if (path == nullptr || ::stat(path, &info) != 0) return 0;
  return static_cast<int>(info.st_mtime);
}

// Opens an existing instance and loads it at once, so construction throws if the file cannot be
// opened.
FileRepoServer::FileRepoServer(const MBasicString& directory, const MBasicString& instanceName,
                               unsigned char infoOnly)
    : StreamRepoServer(instanceName),
      m_file(makeDBFileName(directory, instanceName)),
      m_lastRead{false, 0, 0, 0, 0, 0},
      m_directory(directory),
      m_name(instanceName) {
  read(infoOnly);
}

// For a file about to be filled: nothing is read, but its current stamp is taken, so a lock soon
// afterwards sees no change to reload. The stamp is computed from m_file, which must therefore be
// declared before m_lastRead in the class.
FileRepoServer::FileRepoServer(const MBasicString& directory, const MBasicString& instanceName, int form)
    : StreamRepoServer(instanceName),
      m_file(makeDBFileName(directory, instanceName)),
      m_lastRead(stampOfPath(m_file)),
      m_directory(directory),
      m_name(instanceName) {
  setForm(form);
}

FileRepoServer::~FileRepoServer() {
  try {
    unlockInstance();
  } catch (...) {
    // A destructor gives up what it can; the lock file is left as it is.
  }
}

MBasicString FileRepoServer::makeDBFileName(const MBasicString& directory, const MBasicString& instanceName) {
  return directory + separator + instanceName + ".dat";
}

// Replaces the extension with .lck, but only when the last dot belongs to the file name:
// /d/v1.2.dat gives /d/v1.2.lck, while /d.x/main gives /d.x/main.lck.
MBasicString FileRepoServer::makeLockFileName(const MBasicString& fileName) {
  if (fileName.empty()) return MBasicString();
  const unsigned int dot = fileName.find_last_of('.');
  const unsigned int slash = fileName.find_last_of(separator[0]);
  if (dot != MBasicString::npos && (slash == MBasicString::npos || dot > slash)) {
    return fileName.substr(0, dot) + ".lck";
  }
  return fileName + ".lck";
}

void FileRepoServer::read(unsigned char infoOnly) {
  if (m_file.empty()) return;
  const int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw OperationFailedException("cannot read instance " + getInstanceName());
  Fd file(fd);
  // The stamp and the content come from the same open file, whatever replaces the name.
  const FileStamp stamp = stampOf(fd);
  FdInBuf buf(fd);
  std::istream in(&buf);
  // Declared after the stream so that it is destroyed first: the server forgets its pointer before
  // the stream goes away.
  LentStreams lent(*this);
  setInputStream(&in);
  setFile(m_file);
  StreamRepoServer::read(infoOnly);
  // Set only once the read has succeeded. After a failure the old stamp stays.
  m_lastRead = stamp;
}

// Saves through a temporary file, so other processes see either the old content or the complete
// new one under the real name. The steps are write, fsync, close, rename, and then fsync of the
// directory.
void FileRepoServer::write() {
  const MBasicString temporary = m_file + ".tmp";
  struct stat current;
  // The file's permission bits carry over to its replacement; a first save uses 0600, for the
  // owner only.
  const mode_t mode = ::stat(m_file.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0600;
  // A leftover of an interrupted save is replaced, never written through: whatever sits
  // under the name (a link planted there included) is not ours to follow.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    throw OperationFailedException("cannot replace temporary file " + temporary + ": " + errorText(errno));
  }
  // O_EXCL insists on creating the file, so the open fails if something reappeared under the name
  // after the unlink.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw OperationFailedException("cannot create temporary file " + temporary + ": " + errorText(errno));
  Fd file(fd);
  int error = ::fchmod(fd, mode) != 0 ? errno : 0;  // the creation mask may have narrowed it
  FileStamp stamp = {false, 0, 0, 0, 0, 0};
  try {
    FdOutBuf buf(fd);
    std::ostream out(&buf);
    {
      // The inner scope takes the stream back from the server before the file is synced and
      // closed.
      LentStreams lent(*this);
      setOutputStream(&out);
      try {
        StreamRepoServer::write();
      } catch (RepoException& e) {
        // A failed write of the file itself is reported below, with the system's text.
        if (buf.getError() == 0) throw RepoException(e.getMessage());
      }
    }
    if (error == 0) error = buf.getError();
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // Taken through the descriptor after the data is complete. A rename keeps inode, modification
    // time and size, so this stamp also fits the file under its final name.
    if (error == 0) stamp = stampOf(fd);
    const int closed = file.close();
    // The first error wins; a close that fails after an earlier failure does not replace its
    // cause.
    if (error == 0) error = closed;
    if (error != 0) {
      throw OperationFailedException("cannot write temporary file " + temporary + ": " + errorText(error));
    }
  } catch (...) {
    // Harmless if the file was already closed above, as close() acts only once.
    file.close();
    ::unlink(temporary.c_str());
    throw;
  }
  if (::rename(temporary.c_str(), m_file.c_str()) != 0) {
    throw OperationFailedException("Could not rename temp file to " + m_file + "because " + errorText(errno));
  }
  syncDirectory(m_file);
  // The file now holds exactly this instance: no later lock needs to reread it.
  m_lastRead = stamp;
}

// Reserves the name by creating an empty file, and returns it. O_EXCL makes check and creation one
// step, so of two processes creating the same instance one gets the already exists error. The
// caller supplies the message texts and must remove the file if a later step fails.
MBasicString FileRepoServer::createInstanceFile(const MBasicString& directory, const KovRepoInstanceInfo& info,
                                               const char* missingName, const char* cannotCreate) {
  const MBasicString name = info.getProperty(KovRepoInstanceInfo::INSTANCE_NAME);
  if (name.empty()) throw OperationFailedException(missingName);
  checkInstanceName(name);
  const int fd = ::open(makeDBFileName(directory, name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
  if (fd < 0) {
    if (errno == EEXIST) throw OperationFailedException("instance " + name + " already exists");
    throw OperationFailedException(cannotCreate + name + ": " + errorText(errno));
  }
  ::close(fd);
  return name;
}

void FileRepoServer::createNewInstance(const MBasicString& directory, int form, const KovRepoInstanceInfo& info) {
  const MBasicString name = createInstanceFile(directory, info, "missing instance name", "cannot create new instance ");
  const MBasicString file = makeDBFileName(directory, name);
  std::unique_ptr<FileRepoServer> server;
  try {
    server.reset(MHeapNew<FileRepoServer>(directory, name, form));
    KovRepoInstanceInfo copy(info);
    // Named with its class because this class's function of the same name hides it.
    server->CachedRepoServer::createNewInstance(copy);
  } catch (RepoException& e) {
    ::unlink(file.c_str());
    server.reset();
    throw RepoException(e.getMessage());
  } catch (...) {
    ::unlink(file.c_str());
    throw;
  }
}

// Returns a new server holding a copy of the source, already saved to its own file; the caller
// owns it. Failures while filling and while saving are caught apart, so that the latter can be
// reported as a commit error. Both remove the reserved file.
FileRepoServer* FileRepoServer::copyInstance(const CachedRepoServer* source, const MBasicString& directory, int form,
                                             KovRepoInstanceInfo& info) {
  const MBasicString name =
      createInstanceFile(directory, info, "missing destination instance name", "error creating destination instance ");
  const MBasicString file = makeDBFileName(directory, name);
  std::unique_ptr<FileRepoServer> server;
  try {
    server.reset(MHeapNew<FileRepoServer>(directory, name, form));
    // Variables the source keeps encrypted stay so in the copy, from its first save on.
    const StreamRepoServer* stream = dynamic_cast<const StreamRepoServer*>(source);
    if (stream != nullptr) server->setEncryptedVars(stream->getEncryptedVars());
    server->CachedRepoServer::copyInstance(source, info);
  } catch (RepoException& e) {
    ::unlink(file.c_str());
    throw RepoException(e.getMessage());
  } catch (...) {
    ::unlink(file.c_str());
    throw;
  }
  try {
    server->write();
  } catch (RepoException& e) {
    ::unlink(file.c_str());
    throw OperationFailedException("error committing destination instance " + name + ": " + e.getMessage());
  } catch (...) {
    ::unlink(file.c_str());
    throw;
  }
  return server.release();
}

// Returns true if the lock was taken, false if someone else holds the name, and throws for other
// failures. The record is first written in full to a private file and then linked to the lock
// name.
bool FileRepoServer::createLockFile(const MBasicString& lockFile, const InstanceLockInfo& record) {
  std::string pattern(lockFile.c_str(), lockFile.length());
  // The private file sits beside the lock file, because a hard link cannot cross file systems.
  pattern += ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw OperationFailedException("cannot create instance lock file " + lockFile + ": " + errorText(errno));
  int error = 0;
  bool written = writeAll(fd, record.toBytes(), error);
  // Synced before the link, so that the lock name does not come to point at a record still missing
  // from disk.
  if (written && ::fsync(fd) != 0) {
    error = errno;
    written = false;
  }
  if (::close(fd) != 0 && written) {
    error = errno;
    written = false;
  }
  if (!written) {
    ::unlink(name.data());
    throw OperationFailedException("cannot write instance lock file " + lockFile + ": " + errorText(error));
  }
  // The link is the atomic step: it fails when the lock name exists, and the name only
  // ever appears with the whole record behind it.
  const int linked = ::link(name.data(), lockFile.c_str());
  // Saved before the unlink below, which may change errno.
  error = linked != 0 ? errno : 0;
  ::unlink(name.data());
  if (linked == 0) {
    syncDirectory(lockFile);
    return true;
  }
  if (error == EEXIST) return false;
  throw OperationFailedException("cannot create instance lock file " + lockFile + ": " + errorText(error));
}

// Called right after the lock is taken, when no other holder should be saving. If the reload fails
// the lock is given back, so the caller does not keep a lock on an instance whose content is out
// of date.
void FileRepoServer::reloadIfChanged() {
  if (stampOfPath(m_file) == m_lastRead) return;
  try {
    reloadAndNotify();
  } catch (...) {
    unlockInstance();
    throw;
  }
}

// Modes 1 and 2 refuse a lock held by someone else; mode 2 also takes over a record that names the
// same owner. Any other mode removes the existing lock file once and tries again. Success leaves
// the record in m_instanceLockInfo and the content up to date.
void FileRepoServer::lockInstance(int mode) {
  const MBasicString owner = getInstanceOwner();
  const MBasicString lockFile = makeLockFileName(m_file);
  if (m_instanceLockInfo != nullptr) {
    // Already held by this owner: nothing is rewritten, and the lock file is not consulted.
    if (m_instanceLockInfo->getLocker() == owner) return;
    // The same process under another owner (the shutdown marker and back): the lock
    // must still be ours before its record is replaced.
    validateInstanceLock();
    InstanceLockInfo record(getInstanceName(), owner);
    record.toStream(lockFile);
    setInstanceLockInfo(&record);
    return;
  }
  if (owner.empty()) throw OperationFailedException("cannot lock this instance, no owner has been set");
  // A lock file that vanishes between the failed creation and its reading is tried again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const InstanceLockInfo record(getInstanceName(), owner);
    if (createLockFile(lockFile, record)) {
      // Recorded before the reload, since reloadIfChanged can release only a lock that
      // m_instanceLockInfo knows of.
      setInstanceLockInfo(&record);
      reloadIfChanged();
      return;
    }
    std::unique_ptr<InstanceLockInfo> found;
    try {
      found.reset(InstanceLockInfo::fromStream(lockFile));
    } catch (RepoException&) {
      // The lock file disappeared after the creation failed, so its holder let go; this is a
      // reason to try again, not an error.
      if (::access(lockFile.c_str(), F_OK) != 0 && errno == ENOENT) continue;
      // A crash can leave a lock file that holds no record: force mode clears it.
      if (mode == 1 || mode == 2 || (::unlink(lockFile.c_str()) != 0 && errno != ENOENT)) {
        setInstanceLockInfo(nullptr);
        throw;
      }
      mode = 1;
      continue;
    }
    if (mode == 2 && found->getLocker() == owner) {
      // The new time makes the record ours: an earlier holder that remembers a different time
      // fails validateInstanceLock from now on.
      found->setLockTime(record.getLockTime());
      found->toStream(lockFile);
      setInstanceLockInfo(found.get());
      reloadIfChanged();
      return;
    }
    if (mode == 1 || mode == 2) {
      setInstanceLockInfo(nullptr);
      throw InstanceLockedException(*found);
    }
    if (::unlink(lockFile.c_str()) != 0 && errno != ENOENT) {
      setInstanceLockInfo(nullptr);
      throw InstanceLockedException(*found);
    }
    // Force is spent after one removal. In the next round creation normally succeeds; if another
    // process locked first, its new lock is respected and InstanceLockedException is thrown.
    mode = 1;
  }
  setInstanceLockInfo(nullptr);
  throw OperationFailedException("cannot lock instance " + getInstanceName() + ": its lock file keeps changing");
}

// Does nothing when no lock is held, so the destructor may call it at any time. The file is
// removed only if it still carries our record, but m_instanceLockInfo is cleared in both cases.
void FileRepoServer::unlockInstance() {
  if (m_instanceLockInfo == nullptr) return;
  try {
    validateInstanceLock();
    ::unlink(makeLockFileName(m_file).c_str());
  } catch (RepoException&) {
    // No longer our record: the file belongs to whoever wrote it.
  }
  setInstanceLockInfo(nullptr);
}

void FileRepoServer::validateInstanceLock() {
  if (m_instanceLockInfo == nullptr) throw OperationFailedException(getInstanceName() + " instance lock not held");
  std::unique_ptr<InstanceLockInfo> found(InstanceLockInfo::fromStream(makeLockFileName(m_file)));
  // Owner and time must both match: the owner alone would also accept a lock taken later by
  // another process of the same owner.
  if (found->getLocker() != m_instanceLockInfo->getLocker() ||
      found->getLockTime() != m_instanceLockInfo->getLockTime()) {
    setInstanceLockInfo(nullptr);
    throw InstanceLockedException(*found);
  }
}

bool FileRepoServer::deleteInstance() {
  // Throws unless the lock is held and no client has unsaved changes, so the file is removed only
  // after both checks.
  CachedRepoServer::deleteInstance();
  if (::unlink(m_file.c_str()) != 0) {
    throw OperationFailedException("error deleting instance " + getInstanceName() + ", file \"" + m_file +
                                   "\" cannot be deleted");
  }
  syncDirectory(m_file);
  return true;
}

// Directory and name come from the constructor's arguments and override whatever the description
// says, so they agree with the file in use.
void FileRepoServer::initInstanceInfo(const KovRepoInstanceInfo& info) {
  KovRepoInstanceInfo copy(info);
  copy.setProperty(KovRepoInstanceInfo::DIR_NAME, m_directory);
  copy.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, m_name);
  StreamRepoServer::initInstanceInfo(copy);
}

// The counterpart of initInstanceInfo: directory and name are kept out of the stored description,
// so a file that is moved or renamed carries no stale location.
KovRepoInstanceInfo* FileRepoServer::preSerialiseInstanceInfo(const KovRepoInstanceInfo& info) {
  KovRepoInstanceInfo copy(info);
  copy.remove(KovRepoInstanceInfo::DIR_NAME);
  copy.remove(KovRepoInstanceInfo::INSTANCE_NAME);
  return StreamRepoServer::preSerialiseInstanceInfo(copy);
}

// Lists file names ending in .dat, with at least one character before the ending. Temporary saves
// such as main.dat.tmp and lock files do not match. A directory that cannot be opened gives an
// empty list; the caller owns the result.
MList<MBasicString>* DataFileFilter::list() {
  std::unique_ptr<MList<MBasicString>> names(MHeapNew<MList<MBasicString>>());
  DIR* dir = ::opendir(m_directory.c_str());
  if (dir == nullptr) return names.release();
  try {
    while (struct dirent* entry = ::readdir(dir)) {
      const size_t n = std::strlen(entry->d_name);
      if (n <= 4 || std::strcmp(entry->d_name + n - 4, ".dat") != 0) continue;
      names->append(MBasicString(entry->d_name));
    }
  } catch (...) {
    ::closedir(dir);
    throw;
  }
  ::closedir(dir);
  return names.release();
}

// Fills either list or both; a null pointer means that list is not wanted. Pointers added to infos
// belong to the caller.
void FileRepoServer::getAllInstances(const MBasicString& directory, MList<KovRepoInstanceInfo*>* infos,
                                     MList<MBasicString>* names) {
  DataFileFilter filter(directory);
  std::unique_ptr<MList<MBasicString>> files(filter.list());
  for (MList<MBasicString>::iterator it = files->begin(); it != files->end(); ++it) {
    const MBasicString& file = *it;
    if (file.length() <= 4) continue;
    const MBasicString instance = file.substr(0, file.length() - 4);
    std::unique_ptr<KovRepoInstanceInfo> info;
    try {
      // The cast picks the constructor that reads the file: a plain 1 is an int and would select
      // the one taking a form, which reads nothing.
      FileRepoServer server(directory, instance, static_cast<unsigned char>(1));
      info.reset(server.getInstanceInfo());
    } catch (...) {
      // Whatever a sibling file holds, it does not stop the listing of the others.
      continue;
    }
    if (!info) continue;
    // The name is taken first, because release() below leaves info empty.
    if (names != nullptr) names->append(info->getName());
    if (infos != nullptr) infos->append(info.release());
  }
}

MList<KovRepoInstanceInfo*>* FileRepoServer::getAllInstanceInfos(const MBasicString& directory) {
  std::unique_ptr<MList<KovRepoInstanceInfo*>> infos(MHeapNew<MList<KovRepoInstanceInfo*>>());
  try {
    getAllInstances(directory, infos.get(), nullptr);
  } catch (...) {
    // The list holds plain pointers, so the descriptions gathered before the failure are deleted
    // one by one.
    for (MList<KovRepoInstanceInfo*>::iterator it = infos->begin(); it != infos->end(); ++it) delete *it;
    throw;
  }
  return infos.release();
}

MList<MBasicString>* FileRepoServer::getAllInstanceNames(const MBasicString& directory) {
  std::unique_ptr<MList<MBasicString>> names(MHeapNew<MList<MBasicString>>());
  getAllInstances(directory, nullptr, names.get());
  return names.release();
}
