// The file a certified transport keeps its state in: "KVL1", then records, each a
// u32 length, the u32 CRC-32 of its bytes and a message encoding (the codec's, so
// the strict decoder reads it). Appended to as the state changes and rewritten whole
// (a temporary file renamed over it) when it has grown well past what it holds.
#ifndef KOVQV_CM_LEDGER_H
#define KOVQV_CM_LEDGER_H

#include "kovqv.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kovqv_internal {

uint32_t crc32(const uint8_t* data, size_t size);

// Reads the records of a ledger image; stops at the first that is cut short or does
// not check, and says in *goodEnd where the good part ends (0 for a file that is no
// ledger at all, which is refused). The records are the caller's to free.
kovqv_status readLedgerRecords(const uint8_t* data, size_t size, std::vector<kovqvMsg*>& out, size_t* goodEnd);

class LedgerFile {
 public:
  LedgerFile() = default;
  ~LedgerFile() { close(); }
  LedgerFile(const LedgerFile&) = delete;
  LedgerFile& operator=(const LedgerFile&) = delete;

  // Opens (creating with mode 0600) and locks the file, reads its records and cuts
  // off a torn tail. KOVQV_LEDGER_IO, with the thread's error detail, when it is in
  // use by another process or cannot be read or written.
  kovqv_status open(const std::string& path, bool sync, std::vector<kovqvMsg*>& records);
  kovqv_status append(const kovqvMsg* record);
  // Replaces the file by these records, atomically.
  kovqv_status rewrite(const std::vector<kovqvMsg*>& records);
  // Whether the appends since the last rewrite make another worth while.
  bool wantsRewrite() const { return appended_ > (1u << 20) && appended_ > 2 * written_; }
  void close();
  bool isOpen() const { return fd_ >= 0; }

 private:
  kovqv_status fail(const std::string& what);
  std::string path_;
  int fd_ = -1;
  bool sync_ = false;
  uint64_t appended_ = 0;  // bytes appended since the last rewrite
  uint64_t written_ = 0;   // bytes of the last rewrite
  std::vector<uint8_t> buf_;
};

}  // namespace kovqv_internal

#endif
