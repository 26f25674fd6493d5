// Throughput of the bus message encoding: encode and decode of a flat 20-field message
// and of a message nested 4 levels deep, plus building and copying the flat one, and
// adding, updating and decoding 65,535 fields that carry ids.
// MB/s counts encoded bytes; the time per iteration is the time per message. A plain
// memcpy of the same bytes is the floor the codec is measured against.
// Reports only; nothing is asserted.

#include "kovqv.h"
#include "kovqvMsgInternal.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kNames[20] = {"context", "op",      "user",     "name",    "id",      "withData", "access",
                                "reply",   "errClass", "errMsg",  "errNode", "errLocker", "resource", "names",
                                "priv",    "newValue", "version", "count",   "stamp",   "flags"};

// Twenty fields of the mix the repository protocol sends: integers, texts, a real,
// a 64-bit date and a small opaque block.
void addFlatFields(kovqvMsg* m, int fields) {
  static const unsigned char opaque[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (int i = 0; i < fields; ++i) {
    const char* name = kNames[i % 20];
    switch (i % 5) {
      case 0: kovqvMsg_AddI32Ex(m, name, 100000 + i, 0); break;
      case 1: kovqvMsg_AddStringEx(m, name, "/repository/instance/node-name", 0); break;
      case 2: kovqvMsg_AddI64Ex(m, name, 1700000000000LL + i, 0); break;
      case 3: kovqvMsg_AddF64Ex(m, name, 3.25 * i, 0); break;
      default: kovqvMsg_AddOpaqueEx(m, name, opaque, sizeof opaque, 0); break;
    }
  }
}

kovqvMsg* flat20() {
  kovqvMsg* m = nullptr;
  kovqvMsg_Create(&m);
  addFlatFields(m, 20);
  return m;
}

// Five fields per level and the next level as a nested message, 4 levels below the top.
kovqvMsg* nested4() {
  kovqvMsg* inner = nullptr;
  kovqvMsg_Create(&inner);
  addFlatFields(inner, 5);
  for (int level = 0; level < 4; ++level) {
    kovqvMsg* outer = nullptr;
    kovqvMsg_Create(&outer);
    addFlatFields(outer, 5);
    kovqvMsg_AddMsgEx(outer, "sub", inner, 0);
    kovqvMsg_Destroy(inner);
    inner = outer;
  }
  return inner;
}

std::vector<uint8_t> encodingOf(kovqvMsg* m) {
  std::vector<uint8_t> out;
  kovqv_internal::encodeMessage(m, out);
  return out;
}

void encode(benchmark::State& state, kovqvMsg* m) {
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    kovqv_internal::encodeMessage(m, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
  state.counters["bytes/msg"] = double(out.size());
  kovqvMsg_Destroy(m);
}

void decode(benchmark::State& state, kovqvMsg* m) {
  const std::vector<uint8_t> in = encodingOf(m);
  kovqvMsg_Destroy(m);
  for (auto _ : state) {
    kovqvMsg* out = nullptr;
    if (kovqv_internal::decodeMessage(in.data(), in.size(), &out) != KOVQV_OK) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out);
    kovqvMsg_Destroy(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  state.counters["bytes/msg"] = double(in.size());
}

void BM_EncodeFlat20(benchmark::State& state) { encode(state, flat20()); }
void BM_DecodeFlat20(benchmark::State& state) { decode(state, flat20()); }
void BM_EncodeNested4(benchmark::State& state) { encode(state, nested4()); }
void BM_DecodeNested4(benchmark::State& state) { decode(state, nested4()); }

// The floor: copying the encoded bytes of the flat message.
void BM_MemcpyFlat20(benchmark::State& state) {
  kovqvMsg* m = flat20();
  const std::vector<uint8_t> in = encodingOf(m);
  kovqvMsg_Destroy(m);
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// The byte image through the C interface (encodes into the message's own buffer).
void BM_GetAsBytesFlat20(benchmark::State& state) {
  kovqvMsg* m = flat20();
  uint32_t n = 0;
  for (auto _ : state) {
    const void* p = nullptr;
    kovqvMsg_GetAsBytes(m, &p, &n);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
  kovqvMsg_Destroy(m);
}

void BM_BuildFlat20(benchmark::State& state) {
  for (auto _ : state) {
    kovqvMsg* m = flat20();
    benchmark::DoNotOptimize(m);
    kovqvMsg_Destroy(m);
  }
}

void BM_CopyFlat20(benchmark::State& state) {
  kovqvMsg* m = flat20();
  for (auto _ : state) {
    kovqvMsg* c = nullptr;
    kovqvMsg_CreateCopy(m, &c);
    benchmark::DoNotOptimize(c);
    kovqvMsg_Destroy(c);
  }
  kovqvMsg_Destroy(m);
}

void BM_GetByNameFlat20(benchmark::State& state) {
  kovqvMsg* m = flat20();
  for (auto _ : state) {
    int32_t v = 0;
    kovqvMsg_GetI32Ex(m, "newValue", &v, 0);  // the sixteenth field, an i32
    benchmark::DoNotOptimize(v);
  }
  kovqvMsg_Destroy(m);
}

// A message of the most fields that can carry ids, each added with its id; and, for
// comparison, the same fields added by name alone, which needs no lookup. Then every
// field updated by id, and the whole message decoded (whose id check is a bitmap).
constexpr int kIdFields = 65535;

void BM_AddById65535(benchmark::State& state) {
  for (auto _ : state) {
    kovqvMsg* m = nullptr;
    kovqvMsg_Create(&m);
    for (int id = 1; id <= kIdFields; ++id) kovqvMsg_AddI32Ex(m, "f", id, static_cast<uint16_t>(id));
    benchmark::DoNotOptimize(m);
    kovqvMsg_Destroy(m);
  }
}

void BM_AddByName65535(benchmark::State& state) {
  for (auto _ : state) {
    kovqvMsg* m = nullptr;
    kovqvMsg_Create(&m);
    for (int id = 1; id <= kIdFields; ++id) kovqvMsg_AddI32Ex(m, "f", id, 0);
    benchmark::DoNotOptimize(m);
    kovqvMsg_Destroy(m);
  }
}

kovqvMsg* withIds() {
  kovqvMsg* m = nullptr;
  kovqvMsg_Create(&m);
  for (int id = 1; id <= kIdFields; ++id) kovqvMsg_AddI32Ex(m, "f", id, static_cast<uint16_t>(id));
  return m;
}

void BM_UpdateById65535(benchmark::State& state) {
  kovqvMsg* m = withIds();
  for (auto _ : state) {
    for (int id = 1; id <= kIdFields; ++id) kovqvMsg_UpdateI32Ex(m, nullptr, -id, static_cast<uint16_t>(id));
    benchmark::DoNotOptimize(m);
  }
  kovqvMsg_Destroy(m);
}

void BM_DecodeById65535(benchmark::State& state) { decode(state, withIds()); }

}  // namespace

BENCHMARK(BM_EncodeFlat20);
BENCHMARK(BM_DecodeFlat20);
BENCHMARK(BM_EncodeNested4);
BENCHMARK(BM_DecodeNested4);
BENCHMARK(BM_MemcpyFlat20);
BENCHMARK(BM_GetAsBytesFlat20);
BENCHMARK(BM_BuildFlat20);
BENCHMARK(BM_CopyFlat20);
BENCHMARK(BM_GetByNameFlat20);
BENCHMARK(BM_AddById65535)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddByName65535)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateById65535)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeById65535)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
