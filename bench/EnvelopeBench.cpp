// Unpacking a bus envelope whose extra fields become the tree's properties, and packing
// the tree again, with few and with very many such fields in one run: the cost per
// field should not grow with their number.
#include "kovqv.h"
#include "message/MMarshaller.h"
#include "message/MTree.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// An envelope of an empty bus tree followed by `count` extra fields.
kovqvMsg* envelopeWith(int count) {
  MMarshaller marshaller(0);
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  kovqvMsg* envelope = nullptr;
  kovqvMsg_Create(&envelope);
  marshaller.pack(tree, envelope, M_YXQV_MESSAGE_FORMAT);
  for (int i = 0; i < count; ++i) kovqvMsg_AddI32Ex(envelope, ("field" + std::to_string(i)).c_str(), i, 0);
  return envelope;
}

// Unpacks an envelope of `state.range(0)` extra fields into a fresh tree each round,
// packing the tree again when `repack`.
void unpackRounds(benchmark::State& state, bool repack) {
  const int count = static_cast<int>(state.range(0));
  kovqvMsg* envelope = envelopeWith(count);
  MMarshaller marshaller(0);
  for (auto _ : state) {
    MTree tree(M_YXQV_MESSAGE_FORMAT);
    if (!marshaller.unpack(envelope, tree)) state.SkipWithError("unpack failed");
    benchmark::DoNotOptimize(tree.getProperty("field0"));
    if (!repack) continue;
    kovqvMsg* again = nullptr;
    kovqvMsg_Create(&again);
    marshaller.pack(tree, again, M_YXQV_MESSAGE_FORMAT);
    kovqvMsg_Destroy(again);
  }
  kovqvMsg_Destroy(envelope);
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_Envelope_Unpack(benchmark::State& state) { unpackRounds(state, false); }
void BM_Envelope_UnpackAndPack(benchmark::State& state) { unpackRounds(state, true); }

BENCHMARK(BM_Envelope_Unpack)->Arg(100)->Arg(1000)->Arg(10000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Envelope_UnpackAndPack)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
