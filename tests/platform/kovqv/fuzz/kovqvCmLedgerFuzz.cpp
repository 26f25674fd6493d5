// Fuzz target for the ledger reader: bytes taken for a ledger file, read record by
// record, then taken up by a certified transport created over them (replayed into
// its state and written back). Beyond not crashing, it checks that the good part the
// reader reports lies within the input, and that the file written back reads whole.

#include "kovqvcm.h"
#include "kovqvCmLedger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kovqv_internal;

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "kovqv ledger fuzz check failed: %s\n", what);
    std::abort();
  }
}

struct Bus {
  kovqvTransport t = 0;
  std::string path;
  Bus() {
    require(kovqv_Open() == KOVQV_OK, "open");
    require(kovqvTransport_Create(&t, "fuzz", nullptr, "inproc") == KOVQV_OK, "transport");
    char tmpl[] = "/tmp/kovqv-ledger-fuzz-XXXXXX";
    int fd = mkstemp(tmpl);
    require(fd >= 0, "temporary file");
    close(fd);
    path = tmpl;
    // The bus lives for the whole run; its ledger file goes when the run ends.
    static std::string removed;
    removed = path;
    std::atexit([] { unlink(removed.c_str()); });
  }
};

std::vector<uint8_t> readAll(const std::string& path) {
  std::vector<uint8_t> out;
  int fd = open(path.c_str(), O_RDONLY);
  uint8_t buf[4096];
  ssize_t n;
  while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  if (fd >= 0) close(fd);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bus* bus = new Bus;
  std::vector<uint8_t> bytes(data, data + size);
  std::vector<kovqvMsg*> records;
  size_t good = 0;
  readLedgerRecords(bytes.data(), bytes.size(), records, &good);
  require(good <= size, "the good part lies within the input");
  for (kovqvMsg* r : records) kovqvMsg_Destroy(r);

  int fd = open(bus->path.c_str(), O_WRONLY | O_TRUNC);
  require(fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
  close(fd);
  kovqvcmTransport cm = 0;
  if (kovqvcmTransport_Create(&cm, bus->t, "F", 0, bus->path.c_str(), 0, nullptr) == KOVQV_OK) {
    kovqvcmTransport_ReviewLedger(
        cm, [](kovqvcmTransport, const char*, kovqvMsg*, void*) -> void* { return nullptr; }, ">", nullptr);
    require(kovqvcmTransport_Destroy(cm) == KOVQV_OK, "destroy");
    std::vector<uint8_t> back = readAll(bus->path);
    records.clear();
    require(readLedgerRecords(back.data(), back.size(), records, &good) == KOVQV_OK && good == back.size(),
            "the ledger written back reads whole");
    for (kovqvMsg* r : records) kovqvMsg_Destroy(r);
  }
  return 0;
}
