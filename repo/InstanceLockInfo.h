// The instance lock record: which local instance is locked, by which owner and since
// when, in memory and as the whole content of the instance's lock file; and the
// exception that reports a lock held by someone else.
//
// Lock file: six magic bytes 0A 0B 0C 0D 0E 0F; the instance name and then the locker,
// each as its byte length in 8 hexadecimal digits followed by its bytes ("unknown" for an
// empty text); the lock time in 16 hexadecimal digits ("00000000" and the low 32 bits).
#ifndef REPO_INSTANCELOCKINFO_H
#define REPO_INSTANCELOCKINFO_H

#include "KovUtil/MBasicString.h"
#include "repo/RepoException.h"

#include <cstdio>
#include <string>

class InstanceLockInfo {
 public:
  // Empty names, locked now.
  InstanceLockInfo();
  InstanceLockInfo(const MBasicString& instanceName, const MBasicString& locker);
  InstanceLockInfo(const MBasicString& instanceName, const MBasicString& locker, long lockTime);
  InstanceLockInfo(const InstanceLockInfo& other) = default;
  InstanceLockInfo& operator=(const InstanceLockInfo& other) = default;
  virtual ~InstanceLockInfo() {}

  MBasicString getInstanceName() const { return instanceName; }
  MBasicString getLocker() const { return locker; }
  long getLockTime() const { return lockTime; }
  void setLockTime(long time) { lockTime = time; }

  // "{Instance lock instance= <name> owner=<locker> lockTime=<seconds>, or <time>}".
  MBasicString toString() const;

  // Replaces the file at path by the record. The record goes to a file of its own beside
  // it first and then takes the lock file's place, so a reader, or a writer that dies
  // half-way, never leaves a partial record. RepoException when it cannot be written.
  void toStream(const MBasicString& path) const;
  // A new record read from the file at path; never null. RepoException "Missing instance
  // lock file magic number", "Bad instance lock file magic number" or "Malformed
  // instance lock file".
  static InstanceLockInfo* fromStream(const MBasicString& path);
  // The record's bytes as they are written to a file.
  std::string toBytes() const;
  // One length field and the text's bytes.
  static void writeString(std::string& out, const MBasicString& text);
  // One length field and that many bytes, up to the first zero byte.
  static MBasicString readString(std::FILE* in);

  static const unsigned char MAGIC_NUMBER[6];

 private:
  MBasicString instanceName;
  MBasicString locker;
  long lockTime;
};

// "NEVER" for 0, else the local time as "%m/%d/%Y %H:%M:%S".
MBasicString timeToString(long time);

class InstanceLockedException : public RepoException {
 public:
  explicit InstanceLockedException(const InstanceLockInfo& info);
  InstanceLockedException(const InstanceLockedException& other) = default;
  ~InstanceLockedException() override {}

  // " instance <name> locked by <locker> on <time>".
  MBasicString toString() const override;
  const InstanceLockInfo& getLockInfo() const { return info; }

 private:
  InstanceLockInfo info;
};

#endif
