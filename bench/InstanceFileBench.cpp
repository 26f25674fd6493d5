// The local instance file: opening binary instances of 10k, 100k and 1M nodes (time, and
// the peak memory of an open measured in a child process) against reading the same file
// into one buffer, the floor any reader pays; and the latency of committing a one-value
// change as the instance grows (every commit saves the whole instance, synced) against
// writing, syncing and renaming a file of the same size. Each pair's ratio is printed
// with the load average after the runs.
#include "BenchLoad.h"
#include "repo/CommitInfo.h"
#include "repo/Data.h"
#include "repo/FileRepoServer.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoInstanceInfo.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const int kDirectories = 100;

// One folder per run, removed at exit.
struct Folder {
  Folder() {
    char pattern[] = "/tmp/instancebench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    path = pattern;
  }
  ~Folder() { std::system(("rm -rf " + path).c_str()); }
  std::string path;
};

Folder& folder() {
  static Folder f;
  return f;
}

// The instance "n<nodes>": objects spread over kDirectories directories, each holding a
// text, a reference and a number, made once per run.
std::string instanceOf(int nodes) {
  static std::map<int, std::string> made;
  const std::string name = "n" + std::to_string(nodes);
  if (made.count(nodes) != 0) return name;
  FileRepoServer server(folder().path.c_str(), name.c_str(), Server::BIN);
  KovRepoInstanceInfo info;
  info.setProperty(KovRepoInstanceInfo::DESCRIPTION, "benchmark");
  server.initInstanceInfo(info);
  // Made in the order a read makes them, highest id first: the pooled short texts are
  // given back fastest in the reverse order of their taking.
  MList<Node*> records;
  for (int i = nodes - kDirectories; i >= 1; --i) {
    Node* n = new Node(i, ("o" + std::to_string(i)).c_str(), -(i % kDirectories + 1), "", 1700000000);
    n->data = new Data();
    n->data->append("text", KovRepoStringData("a value of some length"));
    n->data->append("ref", KovRepoInteger(i > 1 ? i - 1 : 1));
    n->data->append("port", KovRepoStringData(std::to_string(7000 + i % 1000).c_str()));
    records.append(n);
  }
  for (int d = 1; d <= kDirectories; ++d) records.append(new Node(-d, ("d" + std::to_string(d)).c_str(), 0, "", 1));
  server.getCache().add(records);
  server.write();
  made[nodes] = name;
  return name;
}

std::string pathOf(const std::string& name) { return folder().path + "/" + name + ".dat"; }

long fileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

// A "Vm...:" line of /proc/self/status, in KB.
long statusKb(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, n) == 0) kb = std::atol(line + n);
  }
  std::fclose(f);
  return kb;
}

// How far, in KB, the resident size of a child process rises above its start while it
// runs body: the child trims its heap and resets its high-water mark first.
template <class F>
long childPeakKb(F body) {
  int result[2];
  if (pipe(result) != 0) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    // Heap the parent freed would be reused without showing: it goes back first.
    malloc_trim(0);
    std::FILE* reset = std::fopen("/proc/self/clear_refs", "w");
    if (reset != nullptr) {
      std::fputs("5", reset);
      std::fclose(reset);
    }
    const long start = statusKb("VmRSS:");
    body();
    const long rise = statusKb("VmHWM:") - start;
    if (write(result[1], &rise, sizeof rise) != sizeof rise) _exit(1);
    _exit(0);
  }
  close(result[1]);
  long rise = 0;
  if (read(result[0], &rise, sizeof rise) != sizeof rise) rise = 0;
  close(result[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return rise;
}

void BM_Instance_Open(benchmark::State& state) {
  const std::string name = instanceOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    FileRepoServer server(folder().path.c_str(), name.c_str(), static_cast<unsigned char>(0));
    benchmark::DoNotOptimize(server.getCommitCnt());
  }
  const long peak = childPeakKb([&] {
    FileRepoServer server(folder().path.c_str(), name.c_str(), static_cast<unsigned char>(0));
    benchmark::DoNotOptimize(server.getCommitCnt());
  });
  state.counters["file_MB"] = static_cast<double>(fileSize(pathOf(name))) / (1024 * 1024);
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024;
}

void BM_ReadWholeFile(benchmark::State& state) {
  const std::string path = pathOf(instanceOf(static_cast<int>(state.range(0))));
  std::vector<char> buffer(static_cast<size_t>(fileSize(path)));
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    size_t at = 0;
    ssize_t n;
    while (at < buffer.size() && (n = read(fd, buffer.data() + at, buffer.size() - at)) > 0) at += static_cast<size_t>(n);
    close(fd);
    benchmark::DoNotOptimize(buffer.data());
  }
}

// One client changes one value of one object and commits it.
void BM_Instance_CommitOneValue(benchmark::State& state) {
  const std::string name = instanceOf(static_cast<int>(state.range(0)));
  FileRepoServer server(folder().path.c_str(), name.c_str(), static_cast<unsigned char>(0));
  server.setInstanceOwner("bench");
  const MBasicString client = server.getClientId("bench", 3);
  int round = 0;
  for (auto _ : state) {
    delete server.lockNode(1, 0, client, nullptr, 0, 0);
    Node* n = server.getCache().get(1, 1);
    n->data->replaceValue(MBasicString("port"), KovRepoStringData(std::to_string(++round).c_str()));
    KovRepoCommitData record(client);
    record.getModified().append(n);
    record.setVersion(server.getCommitCnt());
    delete server.commit(record, 0, nullptr);
  }
}

// The floor of a safe save: the same number of bytes written, synced and renamed.
void BM_WriteSyncRename(benchmark::State& state) {
  const std::string path = pathOf(instanceOf(static_cast<int>(state.range(0))));
  const std::vector<char> bytes(static_cast<size_t>(fileSize(path)), 'x');
  const std::string temporary = folder().path + "/peer.tmp";
  const std::string target = folder().path + "/peer.dat";
  for (auto _ : state) {
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    size_t at = 0;
    ssize_t n;
    while (at < bytes.size() && (n = write(fd, bytes.data() + at, bytes.size() - at)) > 0) at += static_cast<size_t>(n);
    fsync(fd);
    close(fd);
    rename(temporary.c_str(), target.c_str());
  }
}

}  // namespace

BENCHMARK(BM_Instance_Open)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWholeFile)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Instance_CommitOneValue)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSyncRename)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const char* n : {"10000", "100000", "1000000"}) {
    pairs.emplace_back(std::string("BM_Instance_Open/") + n, std::string("BM_ReadWholeFile/") + n);
  }
  for (const char* n : {"1000", "10000", "100000", "1000000"}) {
    pairs.emplace_back(std::string("BM_Instance_CommitOneValue/") + n, std::string("BM_WriteSyncRename/") + n);
  }
  return benchload::runWithRatios(argc, argv, pairs);
}
