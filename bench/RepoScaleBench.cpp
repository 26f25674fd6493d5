// The local repository client as the configuration grows, against SQLite holding the
// same values in a key/value table (path, key, value), in the same program:
//   - opening an instance and reading every value of every object by its name, against
//     SQLite reading every value by its key, and against one scan of the whole table;
//   - building the instance through the client (directories, objects, one commit),
//     against inserting the same rows in one transaction;
//   - changing 1000 values and committing them, against updating 1000 rows in one
//     transaction.
// Objects hold three values (a text, a number as text and a reference to the previous
// object) and are spread over 100 directories. The sizes are 1000 and 10000 objects
// unless ZEPHRIN_BENCH_SIZES lists others ("100000,1000000"). After the runs each pair
// is printed as a ratio (ours against SQLite's, medians of the repetitions) with the
// load average, and the resident memory of a client that opened and read each size
// beside the instance file's size.
#include "BenchLoad.h"
#include "KovUtil/MHeap.h"
#include "repo/Data.h"
#include "repo/FileRepoServer.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoNode.h"
#include "repo/Node.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Builds the same objects as repository instances and as SQLite tables in one temporary folder,
// and times reading, building and changing them on both sides. Small helpers derive the paths and
// initial values from an object's index, so the two stores match without sharing data. Each
// benchmark runs its own stopwatch beside the library's timing and files the milliseconds per
// iteration under a name and size. After the runs these figures are paired into ratios, and on
// request a forked child measures the client's memory.
const int kDirectories = 100;
// The position matters: index 1 is the value the commit benchmarks change, and the SQLite update
// spells it out as 'port' in its statement.
const char* const kKeys[3] = {"text", "port", "ref"};

// Owns the directory that holds the instances and databases. The one instance is a function's
// static, so the directory is removed at normal exit.
struct Folder {
  Folder() {
    char pattern[] = "/tmp/reposcale-XXXXXX";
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

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

// Directories count from 1 and take objects in turn: object 250 goes to 250 % 100 + 1 = 51, which
// makes its path "/d51/o250" and its port "7250".
std::string dirOf(int i) { return "/d" + std::to_string(i % kDirectories + 1); }
std::string objectPath(int i) { return dirOf(i) + "/o" + std::to_string(i); }
std::string portOf(int i) { return std::to_string(7000 + i % 1000); }
const char* const kText = "a value of some length";

// Milliseconds per iteration of each benchmark and size, one figure per repetition, for
// the ratios at the end.
std::map<std::string, std::vector<double>>& figures() {
  static std::map<std::string, std::vector<double>> f;
  return f;
}

// The median of a benchmark's repetitions, so that one slow or fast repetition on a
// shared machine does not make the ratio.
double median(std::vector<double> values) {
  // The vector is a copy, so sorting leaves the recorded figures in their order. With an even
  // count the two middle values are averaged: 4, 1, 3, 2 gives 2.5. It must not be empty, which
  // holds for the recorded lists because an entry is created together with its first figure.
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Adds up the spans between start and stop over all iterations of one benchmark call, so work
// outside the spans stays out of the ratios.
class Stopwatch {
 public:
  void start() { begun = std::chrono::steady_clock::now(); }
  void stop() { total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count(); }
  double ms() const { return total; }

 private:
  std::chrono::steady_clock::time_point begun;
  double total = 0;
};

void record(const char* name, int size, const Stopwatch& watch, benchmark::State& state) {
  // No iterations means there is nothing to divide by, and the call leaves no figure.
  if (state.iterations() == 0) return;
  // The key is the name and the size, such as "client_read/1000"; printRatios puts together the
  // same text to find it.
  figures()[std::string(name) + "/" + std::to_string(size)].push_back(watch.ms() /
                                                                     static_cast<double>(state.iterations()));
}

std::string instanceFile(const std::string& name) { return folder().path + "/" + name + ".dat"; }

void newInstance(const std::string& name) {
  // A file left by an earlier round is removed first, so the build starts from an instance without
  // objects.
  unlink(instanceFile(name).c_str());
  FileRepoServer server(folder().path.c_str(), name.c_str(), Server::BIN);
  KovRepoInstanceInfo info;
  info.setProperty(KovRepoInstanceInfo::DESCRIPTION, "benchmark");
  server.initInstanceInfo(info);
  server.write();
}

// The instance "read<n>", written once per run by the server itself.
std::string readInstance(int n) {
  static std::map<int, std::string> made;
  const std::string name = "read" + std::to_string(n);
  // Later calls for the same size return here, so benchmarks that read this instance must leave
  // its file unchanged; the one that commits works on a copy.
  if (made.count(n) != 0) return name;
  newInstance(name);
  FileRepoServer server(folder().path.c_str(), name.c_str(), static_cast<unsigned char>(0));
  MList<Node*> records;
  for (int i = n - 1; i >= 0; --i) {
    // Objects have the ids 1 to n and directories -1 to -100, so the two never collide. Object 250
    // gets id 251 and the parent -51, the directory that dirOf names for it.
    const int id = i + 1;
    Node* r = new Node(id, ("o" + std::to_string(i)).c_str(), -(i % kDirectories + 1), "", 1700000000);
    r->data = new Data();
    r->data->append(kKeys[0], KovRepoStringData(kText));
    r->data->append(kKeys[1], KovRepoStringData(portOf(i).c_str()));
    // The reference is stored as the id of the previous object; the first object, having none
    // before it, refers to itself.
    r->data->append(kKeys[2], KovRepoInteger(id > 1 ? id - 1 : 1));
    records.append(r);
  }
  for (int d = 1; d <= kDirectories; ++d) {
    records.append(new Node(-d, ("d" + std::to_string(d)).c_str(), 0, "", 1700000000));
  }
  server.getCache().add(records);
  server.write();
  made[n] = name;
  return name;
}

// The caller owns the client. With writer set, the locator also names a user, as the benchmarks
// that create or change objects ask for.
KovRepoClient* openClient(const std::string& name, bool writer) {
  std::string locator = "localrepo@" + instanceFile(name);
  if (writer) locator += ":userName=admin";
  return KovRepoFactory::newClient(MBasicString(locator.c_str()));
}

// Every value of every object, each object found by its name; how many were read.
long readEvery(KovRepoClient& client, int n) {
  long values = 0;
  for (int i = 0; i < n; ++i) {
    // Each object is looked up by its full path instead of walking the directory, to match the
    // SQLite select by key.
    KovRepoObjectNode* object = client.getObjectData(MGlobalName(MBasicString(objectPath(i).c_str())), 0, nullptr);
    if (object == nullptr) fail("no object " + objectPath(i));
    for (const char* key : kKeys) {
      std::unique_ptr<KovRepoAssocValue> value(object->getDataValue(MBasicString(key)));
      if (value) ++values;
    }
  }
  // A missing value ends the program, so a read that found less cannot enter the ratios as a quick
  // one.
  if (values != 3L * n) fail("read " + std::to_string(values) + " values");
  return values;
}

void BM_Client_OpenAndReadAll(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Made before the loop, so writing the instance is not part of the measured time.
  const std::string name = readInstance(n);
  Stopwatch watch;
  for (auto _ : state) {
    watch.start();
    std::unique_ptr<KovRepoClient> client(openClient(name, false));
    benchmark::DoNotOptimize(readEvery(*client, n));
    // The watch stops while the client still exists, so its figure covers opening and reading but
    // not the client's destruction.
    watch.stop();
  }
  record("client_read", n, watch, state);
}

// ---- SQLite ---------------------------------------------------------------------------

void check(int rc, sqlite3* db, const char* what) {
  // A step reports a row or the end of the statement with codes other than SQLITE_OK, so these two
  // pass as success as well.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    fail(std::string(what) + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  }
}

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

sqlite3* openDb(const std::string& path) {
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db), db, "open");
  return db;
}

// Expects a database without the table. WITHOUT ROWID keeps the rows in the primary key's own
// tree, so a lookup by path and key needs one search and no second step to a row.
void insertRows(sqlite3* db, int n) {
  exec(db, "CREATE TABLE kv (path TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (path, key)) WITHOUT ROWID");
  // Without an explicit transaction SQLite would commit after each insert, and the commits would
  // outweigh the inserts.
  exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO kv VALUES (?, ?, ?)", -1, &insert, nullptr), db, "prepare insert");
  for (int i = 0; i < n; ++i) {
    const std::string path = objectPath(i);
    const std::string values[3] = {kText, portOf(i), i > 0 ? objectPath(i - 1) : objectPath(0)};
    for (int k = 0; k < 3; ++k) {
      // SQLITE_TRANSIENT makes SQLite copy the text, while the key names live as long as the
      // program and can be bound without a copy.
      sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, kKeys[k], -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, values[k].c_str(), -1, SQLITE_TRANSIENT);
      check(sqlite3_step(insert), db, "insert");
      // A statement that has been stepped must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
  }
  sqlite3_finalize(insert);
  exec(db, "COMMIT");
}

std::string readDb(int n) {
  static std::map<int, std::string> made;
  const std::string path = folder().path + "/read" + std::to_string(n) + ".db";
  // Works like readInstance: the database is filled once per size, and the update benchmark
  // changes a copy.
  if (made.count(n) != 0) return path;
  unlink(path.c_str());
  sqlite3* db = openDb(path);
  insertRows(db, n);
  sqlite3_close(db);
  made[n] = path;
  return path;
}

void BM_Sqlite_OpenAndReadAllByKey(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = readDb(n);
  Stopwatch watch;
  for (auto _ : state) {
    watch.start();
    sqlite3* db = openDb(path);
    sqlite3_stmt* select = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT value FROM kv WHERE path = ? AND key = ?", -1, &select, nullptr), db,
          "prepare select");
    long values = 0;
    for (int i = 0; i < n; ++i) {
      const std::string object = objectPath(i);
      for (const char* key : kKeys) {
        sqlite3_bind_text(select, 1, object.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(select, 2, key, -1, SQLITE_STATIC);
        // Counts a value only if the row exists and its text is not null, the same condition the
        // client's read applies.
        if (sqlite3_step(select) == SQLITE_ROW && sqlite3_column_text(select, 0) != nullptr) ++values;
        sqlite3_reset(select);
      }
    }
    // The statement goes before the connection, because sqlite3_close refuses to close a database
    // with unfinalized statements.
    sqlite3_finalize(select);
    sqlite3_close(db);
    if (values != 3L * n) fail("sqlite read " + std::to_string(values));
    watch.stop();
  }
  record("sqlite_read_by_key", n, watch, state);
}

void BM_Sqlite_OpenAndScanAll(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = readDb(n);
  Stopwatch watch;
  for (auto _ : state) {
    watch.start();
    sqlite3* db = openDb(path);
    sqlite3_stmt* select = nullptr;
    // Columns count from 0, so the value tested below is column 2; path and key are selected but
    // not fetched.
    check(sqlite3_prepare_v2(db, "SELECT path, key, value FROM kv", -1, &select, nullptr), db, "prepare scan");
    long values = 0;
    while (sqlite3_step(select) == SQLITE_ROW) values += sqlite3_column_text(select, 2) != nullptr ? 1 : 0;
    sqlite3_finalize(select);
    sqlite3_close(db);
    if (values != 3L * n) fail("sqlite scan " + std::to_string(values));
    watch.stop();
  }
  record("sqlite_scan", n, watch, state);
}

// ---- building -------------------------------------------------------------------------------

void BM_Client_BuildAndCommit(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string name = "build" + std::to_string(n);
  Stopwatch watch;
  for (auto _ : state) {
    state.PauseTiming();
    // Every iteration needs a fresh instance, since the same directories and objects are created
    // again. This happens before the watch starts.
    newInstance(name);
    state.ResumeTiming();
    watch.start();
    {
      // The block destroys the client before the watch stops, so the figure includes closing it,
      // as the SQLite side includes sqlite3_close.
      std::unique_ptr<KovRepoClient> client(openClient(name, true));
      for (int d = 1; d <= kDirectories; ++d) {
        client->createDirectory(MGlobalName(MBasicString(("/d" + std::to_string(d)).c_str())));
      }
      for (int i = 0; i < n; ++i) {
        KovRepoAssoc data;
        data.append(MBasicString(kKeys[0]), MBasicString(kText));
        data.append(MBasicString(kKeys[1]), MBasicString(portOf(i).c_str()));
        // Objects are created in ascending order, so the one referred to already exists: object 5
        // names object 4.
        data.append(MBasicString(kKeys[2]), MGlobalName(MBasicString(objectPath(i > 0 ? i - 1 : 0).c_str())));
        // The first object refers to itself, so it exists before its data is stored.
        if (i == 0) {
          // Created with the text alone, then given all three values by setData, which can now
          // refer to an existing object.
          KovRepoAssoc first;
          first.append(MBasicString(kKeys[0]), MBasicString(kText));
          client->createObject(MGlobalName(MBasicString(objectPath(0).c_str())), &first);
          static_cast<KovRepoObjectNode*>(client->getNode(MGlobalName(MBasicString(objectPath(0).c_str())), 1, 0, 0, 0))
              ->setData(data);
          continue;
        }
        client->createObject(MGlobalName(MBasicString(objectPath(i).c_str())), &data);
      }
      client->commit();
    }
    watch.stop();
  }
  record("client_build", n, watch, state);
}

void BM_Sqlite_BuildInOneTransaction(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = folder().path + "/build" + std::to_string(n) + ".db";
  Stopwatch watch;
  for (auto _ : state) {
    state.PauseTiming();
    // The old database has to go, or creating the table would fail in the second iteration. The
    // path is built once and reused.
    unlink(path.c_str());
    state.ResumeTiming();
    watch.start();
    sqlite3* db = openDb(path);
    insertRows(db, n);
    sqlite3_close(db);
    watch.stop();
  }
  record("sqlite_build", n, watch, state);
}

// ---- committing changed values ------------------------------------------------------------

const int kChanged = 1000;

void BM_Client_Commit1000ChangedValues(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string name = "change" + std::to_string(n);
  // Copied afresh on each call, so the instance shared with the read benchmark keeps its values
  // and every call starts from the same contents.
  std::system(("cp " + instanceFile(readInstance(n)) + " " + instanceFile(name)).c_str());
  std::unique_ptr<KovRepoClient> client(openClient(name, true));
  std::vector<KovRepoObjectNode*> objects;
  // Spreads the changes over the instance: with 10000 objects the step is 10 and objects 0, 10, up
  // to 9990 are changed. With 1500 the step is 1 and the size limit in the loop stops at the first
  // 1000; with 500 all are changed.
  const int step = n > kChanged ? n / kChanged : 1;
  for (int i = 0; i < n && static_cast<int>(objects.size()) < kChanged; i += step) {
    // The nodes are fetched once, outside the timing, and used again in every round, so they have
    // to stay valid across the commits.
    objects.push_back(client->getObjectData(MGlobalName(MBasicString(objectPath(i).c_str())), 0, nullptr));
  }
  int round = 0;
  Stopwatch watch;
  for (auto _ : state) {
    // The round number is the new value, so each commit writes something different from the round
    // before.
    ++round;
    watch.start();
    for (KovRepoObjectNode* object : objects) {
      object->setDataValue(MBasicString(kKeys[1]), KovRepoAssocValue(MBasicString(std::to_string(round).c_str())));
    }
    client->commit();
    watch.stop();
  }
  record("client_commit_changes", n, watch, state);
}

void BM_Sqlite_Update1000InOneTransaction(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = folder().path + "/change" + std::to_string(n) + ".db";
  std::system(("cp " + readDb(n) + " " + path).c_str());
  sqlite3* db = openDb(path);
  sqlite3_stmt* update = nullptr;
  // Prepared once for all rounds, so the figure holds the updates and the commit but not the
  // parsing of the statement.
  check(sqlite3_prepare_v2(db, "UPDATE kv SET value = ? WHERE path = ? AND key = 'port'", -1, &update, nullptr), db,
        "prepare update");
  const int step = n > kChanged ? n / kChanged : 1;
  int round = 0;
  Stopwatch watch;
  for (auto _ : state) {
    ++round;
    const std::string value = std::to_string(round);
    watch.start();
    exec(db, "BEGIN");
    int changed = 0;
    // Picks the same objects as the client's benchmark for the same size; both step calculations
    // must change together.
    for (int i = 0; i < n && changed < kChanged; i += step, ++changed) {
      const std::string object = objectPath(i);
      sqlite3_bind_text(update, 1, value.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(update, 2, object.c_str(), -1, SQLITE_TRANSIENT);
      check(sqlite3_step(update), db, "update");
      sqlite3_reset(update);
    }
    exec(db, "COMMIT");
    watch.stop();
  }
  sqlite3_finalize(update);
  sqlite3_close(db);
  record("sqlite_update", n, watch, state);
}

// ---- sizes and the summary ---------------------------------------------------------------

std::vector<int> sizes() {
  std::vector<int> list;
  const char* env = std::getenv("ZEPHRIN_BENCH_SIZES");
  // An unset and an empty variable both give the default sizes.
  std::string text = env != nullptr && *env != 0 ? env : "1000,10000";
  size_t at = 0;
  while (at < text.size()) {
    const size_t comma = text.find(',', at);
    const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    // Empty items are skipped, so "1000,,5000," gives 1000 and 5000. The last item has no comma
    // after it and ends the loop.
    if (!item.empty()) list.push_back(std::atoi(item.c_str()));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return list;
}

// Runs while the benchmarks are being registered, before main, so the variable with the sizes must
// be set when the program starts.
void applySizes(benchmark::internal::Benchmark* b) {
  for (int n : sizes()) b->Arg(n);
}

BENCHMARK(BM_Client_OpenAndReadAll)->Apply(applySizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_OpenAndReadAllByKey)->Apply(applySizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_OpenAndScanAll)->Apply(applySizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Client_BuildAndCommit)->Apply(applySizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_BuildInOneTransaction)->Apply(applySizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Client_Commit1000ChangedValues)->Apply(applySizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Update1000InOneTransaction)->Apply(applySizes)->Unit(benchmark::kMillisecond);

long statusKb(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // The field is given with its colon, so the number follows directly: for "VmRSS:   5120 kB"
    // atol skips the blanks and stops at the unit, giving 5120. A field that is not found leaves
    // 0.
    if (std::strncmp(line, field, n) == 0) kb = std::atol(line + n);
  }
  std::fclose(f);
  return kb;
}

// The resident size of a fresh process after it opened the instance and read every
// value, in a child so that nothing else the benchmarks left in the heap counts.
void printMemory(int n) {
  // Made in the parent, so a child never builds the instance within its own measured heap.
  const std::string name = readInstance(n);
  int result[2];
  if (pipe(result) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    // The heap the parent freed would be reused without showing in the resident size:
    // it goes back first, and the heap in use is counted as well.
    malloc_trim(0);
    const long before[2] = {statusKb("VmRSS:"), static_cast<long>(mallinfo2().uordblks / 1024)};
    std::unique_ptr<KovRepoClient> client(openClient(name, false));
    readEvery(*client, n);
    // Taken while the client is still alive, so what it holds counts. The resident size is already
    // in kB; the heap figure is in bytes and is divided to match.
    const long rise[2] = {statusKb("VmRSS:") - before[0], static_cast<long>(mallinfo2().uordblks / 1024) - before[1]};
    if (write(result[1], rise, sizeof rise) != sizeof rise) _exit(1);
    // Ends the child without running static destructors; a normal exit would remove the temporary
    // folder the parent still uses.
    _exit(0);
  }
  // The parent gives up its writing end, so the read below sees the end of the pipe if the child
  // dies without an answer, instead of waiting forever.
  close(result[1]);
  long rise[2] = {0, 0};
  // A short or failed read is reported as a rise of zero.
  if (read(result[0], rise, sizeof rise) != sizeof rise) rise[0] = rise[1] = 0;
  close(result[0]);
  int status = 0;
  // Collects the child, so no zombie process remains between the sizes.
  waitpid(pid, &status, 0);
  struct stat info;
  const long bytes = stat(instanceFile(name).c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
  std::printf("memory %d objects: after open and read the client's resident size rose %.1f MB, its heap in use %.1f MB;"
              " file %.1f MB (load %s)\n",
              n, static_cast<double>(rise[0]) / 1024, static_cast<double>(rise[1]) / 1024,
              static_cast<double>(bytes) / (1024 * 1024), benchload::loadAverage().c_str());
}

void printRatios() {
  // The names are those passed to record. The client's read appears twice, once against each way
  // of reading in SQLite.
  const struct {
    const char* what;
    const char* ours;
    const char* peer;
  } pairs[] = {
      {"open+read all, by key", "client_read", "sqlite_read_by_key"},
      {"open+read all, against a scan", "client_read", "sqlite_scan"},
      {"build+commit", "client_build", "sqlite_build"},
      {"commit 1000 changed values", "client_commit_changes", "sqlite_update"},
  };
  for (int n : sizes()) {
    for (const auto& p : pairs) {
      const std::string suffix = "/" + std::to_string(n);
      auto ours = figures().find(p.ours + suffix);
      auto peer = figures().find(p.peer + suffix);
      // A pair is left out when either side has no figure, for instance when a filter on the
      // command line skipped it.
      if (ours == figures().end() || peer == figures().end()) continue;
      benchload::printRatio(std::string(p.what) + " " + std::to_string(n), median(ours->second), median(peer->second));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The figures exist only after the benchmarks have run, so the summary comes last.
  printRatios();
  // The memory report is printed when the variable is set, whatever its value.
  if (std::getenv("ZEPHRIN_BENCH_MEMORY") != nullptr) {
    for (int n : sizes()) printMemory(n);
  }
  return 0;
}
