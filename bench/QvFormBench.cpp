// The bus data form against building and reading the same fields by hand with the bus
// layer's own calls: a flat record of 20 scalars, chains of 4 and 16 nested records,
// and sequences of 10 and 5000 integers. Each benchmark reports messages per second
// (items), bytes per second of the encoded message, and the encoded size.
//
// The form's side is what an adapter pays per message: a fresh clone of the writer or
// reader, the tree, and the value with its class checks. The peer writes the very same
// fields (class tags, nested messages, item names) and reads every field back by index
// into plain C++ values. A second reading peer (ByHandTyped) reads the fields the same
// way but builds the same typed values the form gives (records, sequence, scalars, set
// and appended with their class checks), as an adapter that knows its classes would.
// FormAgainstHand runs the form and both peers in turn in one benchmark and gives their
// ratios, the load average and the allocations per message.
#include "BenchLoad.h"
#include "CountingAllocator.h"
#include "data/MBool.h"
#include "data/MDateTime.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MReal.h"
#include "data/MSequence.h"
#include "data/MStringData.h"
#include "kovqv.h"
#include "message/MDataQvDeserializer.h"
#include "message/MDataQvSerializer.h"
#include "message/MTree.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// The kinds below repeat every seven attributes, so 20 attributes give three of each of the first
// six kinds and two of the last, a6 and a13.
const int kFlatAttributes = 20;
// The position of a kind here is its case number in flatValue and flatMessage, which both switch
// on i % kKindCount. Reordering or inserting a kind means changing both switches in step, or the
// values no longer fit the declared attributes.
const char* const kKinds[] = {"i4", "string", "r8", "i8", "boolean", "dateTime", "ui2"};
// Must equal the length of kKinds, since registry() indexes that array with i % kKindCount.
const int kKindCount = 7;

std::string attributeName(int i) { return "a" + std::to_string(i); }

// Builds the classes once, on the first call, and hands out the same registry afterwards. It is
// never deleted, so values that refer to it stay valid even while other statics are being
// destroyed. The two sync calls come after the last class and attribute have been added.
MClassRegistry& registry() {
  static MClassRegistry* r = [] {
    MClassRegistry* made = new MClassRegistry(nullptr);
    MModeledClassDescription* flat = made->addModeledClass("/bench/Flat", "");
    for (int i = 0; i < kFlatAttributes; ++i) {
      made->addAttribute(flat, attributeName(i).c_str(), kKinds[i % kKindCount], 0, 0, 0, nullptr);
    }
    MModeledClassDescription* node = made->addModeledClass("/bench/Node", "");
    made->addAttribute(node, "v", "i4", 0, 0, 0, nullptr);
    made->addAttribute(node, "s", "string", 0, 0, 0, nullptr);
    // The class names itself as the type of its child, which lets chainValue nest records to
    // whatever depth is asked for.
    made->addAttribute(node, "child", "/bench/Node", 0, 0, 0, nullptr);
    made->addSequenceClass("/bench/Ints", "/kovra/public/scalar/yx/i4", 0);
    made->sync();
    made->syncInheritance();
    return made;
  }();
  return *r;
}

// ---- The values and the hand-built messages holding the same fields ----------------------

std::unique_ptr<MData> flatValue() {
  // Held by its concrete type while set() is needed, then released into the base pointer at the
  // end, so exactly one owner exists throughout.
  std::unique_ptr<MInstance> record(new MInstance(&registry(), "/bench/Flat"));
  for (int i = 0; i < kFlatAttributes; ++i) {
    const MBasicString name = attributeName(i).c_str();
    switch (i % kKindCount) {
      case 0: record->set(name, MInteger(i * 1000)); break;
      case 1: record->set(name, MStringData(MBasicString("text of the attribute"))); break;
      case 2: record->set(name, MReal(i * 0.5)); break;
      // The cast comes before the shift because shifting a 32-bit int by 40 is undefined. For i =
      // 3 the value is 3298534883328, which really needs the i8 kind.
      case 3: record->set(name, MInteger(static_cast<long long>(i) << 40)); break;
      case 4: record->set(name, MBool(1)); break;
      // The 250 here corresponds to the 250000 in flatMessage; setTyped divides by 1000 to get
      // from one to the other.
      case 5: record->set(name, MDateTime(1100000000L + i, 250)); break;
      default: record->set(name, MInteger(static_cast<unsigned short>(i))); break;
    }
  }
  return std::unique_ptr<MData>(record.release());
}

// Writes the fields of flatValue in the same order, after a class tag that carries the short name
// without the "/bench/" path. The caller owns the message and must destroy it.
kovqvMsg* flatMessage() {
  kovqvMsg* msg = nullptr;
  kovqvMsg_Create(&msg);
  kovqvMsg_AddStringEx(msg, "^class^", "Flat", 0);
  for (int i = 0; i < kFlatAttributes; ++i) {
    const std::string name = attributeName(i);
    switch (i % kKindCount) {
      case 0: kovqvMsg_AddI32Ex(msg, name.c_str(), i * 1000, 0); break;
      case 1: kovqvMsg_AddStringEx(msg, name.c_str(), "text of the attribute", 0); break;
      case 2: kovqvMsg_AddF64Ex(msg, name.c_str(), i * 0.5, 0); break;
      case 3: kovqvMsg_AddI64Ex(msg, name.c_str(), static_cast<int64_t>(i) << 40, 0); break;
      case 4: kovqvMsg_AddBoolEx(msg, name.c_str(), 1, 0); break;
      case 5: {
        const kovqvMsgDateTime when = {1100000000LL + i, 250000};
        kovqvMsg_AddDateTimeEx(msg, name.c_str(), &when, 0);
        break;
      }
      // The ui2 kind travels as a signed 16-bit field. The values used, 6 and 13, are the same in
      // both types, and setTyped turns the field back to unsigned.
      default: kovqvMsg_AddI16Ex(msg, name.c_str(), static_cast<int16_t>(i), 0); break;
    }
  }
  return msg;
}

// Builds from the innermost record outwards. For depth 4 the levels run 4, 3, 2, 1, so the record
// returned has v = 1 and the one without a child has v = 4. A depth below 1 skips the loop and
// returns a null pointer.
std::unique_ptr<MData> chainValue(int depth) {
  std::unique_ptr<MInstance> inner;
  for (int level = depth; level >= 1; --level) {
    std::unique_ptr<MInstance> node(new MInstance(&registry(), "/bench/Node"));
    node->set("v", MInteger(level));
    node->set("s", MStringData(MBasicString("level")));
    // Has to come before the move below, which deletes the record inner held until then. On the
    // first pass inner is still null, so the innermost record gets no child.
    if (inner) node->set("child", *inner);
    inner = std::move(node);
  }
  return std::unique_ptr<MData>(inner.release());
}

// Mirrors chainValue level by level, so v and the nesting agree. The caller owns the outermost
// message and must destroy it; a depth below 1 gives a null pointer.
kovqvMsg* chainMessage(int depth) {
  kovqvMsg* inner = nullptr;
  for (int level = depth; level >= 1; --level) {
    kovqvMsg* node = nullptr;
    kovqvMsg_Create(&node);
    kovqvMsg_AddStringEx(node, "^class^", "Node", 0);
    kovqvMsg_AddI32Ex(node, "v", level, 0);
    kovqvMsg_AddStringEx(node, "s", "level", 0);
    if (inner != nullptr) {
      kovqvMsg_AddMsgEx(node, "child", inner, 0);
      // Destroyed once it has been added to its parent. Without this each pass would leak one
      // message, as inner is overwritten just below.
      kovqvMsg_Destroy(inner);
    }
    inner = node;
  }
  return inner;
}

std::unique_ptr<MData> sequenceValue(int items) {
  std::unique_ptr<MSequence> sequence(new MSequence(&registry(), "/bench/Ints"));
  for (int i = 0; i < items; ++i) sequence->append(MInteger(i));
  return std::unique_ptr<MData>(sequence.release());
}

// Item names count from 1 while the values count from 0, to match what sequenceValue appends: the
// third item is "^3^" with the value 2. The caller destroys the message.
kovqvMsg* sequenceMessage(int items) {
  kovqvMsg* msg = nullptr;
  kovqvMsg_Create(&msg);
  kovqvMsg_AddStringEx(msg, "^class^", "Ints", 0);
  for (int i = 1; i <= items; ++i) kovqvMsg_AddI32Ex(msg, ("^" + std::to_string(i) + "^").c_str(), i - 1, 0);
  return msg;
}

// ---- Reading by hand ------------------------------------------------------------------------

struct PlainField {
  std::string name;
  int type = 0;
  // Shared by the 16, 32 and 64-bit integers, the boolean and the seconds of a date; type tells
  // which of them was read.
  long long integer = 0;
  double real = 0;
  std::string text;
  // Filled only for a nested message, and empty for every other field type.
  std::vector<PlainField> children;
};

// Copies each field, class tags included, and calls itself for nested messages. Names and texts
// are copied into strings, so the result doesn't depend on the message afterwards. Both callers
// and the recursion pass in an empty vector.
void readPlain(const kovqvMsg* msg, std::vector<PlainField>& out) {
  uint32_t count = 0;
  kovqvMsg_GetNumFields(msg, &count);
  // Sized once before the loop, so the reference taken to out[i] stays valid; the recursion grows
  // only the children of that element, never this vector.
  out.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    kovqvMsgField field;
    kovqvMsg_GetFieldByIndex(msg, &field, i);
    PlainField& plain = out[i];
    // A std::string must not be built from a null pointer, so a field without a name gets an empty
    // one.
    plain.name = field.name != nullptr ? field.name : "";
    plain.type = field.type;
    switch (field.type) {
      case KOVQVMSG_MSG: readPlain(field.data.msg, plain.children); break;
      case KOVQVMSG_STRING: plain.text = field.data.str; break;
      case KOVQVMSG_I16: plain.integer = field.data.i16; break;
      case KOVQVMSG_I32: plain.integer = field.data.i32; break;
      case KOVQVMSG_I64: plain.integer = field.data.i64; break;
      case KOVQVMSG_BOOL: plain.integer = field.data.boolean; break;
      case KOVQVMSG_F64: plain.real = field.data.f64; break;
      case KOVQVMSG_DATETIME: plain.integer = field.data.date.sec; break;
      default: break;
    }
  }
}

// ---- Reading by hand into typed values --------------------------------------------------

// The attribute a field of the flat record or of a chain node holds, as its class wants it.
void setTyped(MInstance& record, const kovqvMsgField& field) {
  // The name must not be null; readRecordTyped filters such fields out before calling.
  const MBasicString name(field.name);
  switch (field.type) {
    // Going through unsigned short restores the ui2 range: a field holding -1 would become 65535,
    // not a negative integer.
    case KOVQVMSG_I16: record.set(name, MInteger(static_cast<unsigned short>(field.data.i16))); break;
    case KOVQVMSG_I32: record.set(name, MInteger(static_cast<int>(field.data.i32))); break;
    case KOVQVMSG_I64: record.set(name, MInteger(static_cast<long long>(field.data.i64))); break;
    case KOVQVMSG_F64: record.set(name, MReal(field.data.f64)); break;
    case KOVQVMSG_BOOL: record.set(name, MBool(field.data.boolean != 0 ? 1 : 0)); break;
    case KOVQVMSG_STRING: record.set(name, MStringData(MBasicString(field.data.str))); break;
    case KOVQVMSG_DATETIME: {
      const long seconds = static_cast<long>(field.data.date.sec);
      // Undoes the scaling of flatMessage: 250000 / 1000 gives the 250 that flatValue passes.
      record.set(name, MDateTime(seconds, field.data.date.word / 1000));
      break;
    }
    // A field of another type leaves its attribute unset.
    default: break;
  }
}

// Reads one record and calls itself for nested messages with the same class name. That fits the
// classes here, as Flat has no record attribute and the child of a Node is again a Node; a class
// nesting a different one would need its name looked up per attribute.
std::unique_ptr<MInstance> readRecordTyped(const kovqvMsg* msg, const char* className) {
  std::unique_ptr<MInstance> record(new MInstance(&registry(), className));
  uint32_t count = 0;
  kovqvMsg_GetNumFields(msg, &count);
  for (uint32_t i = 0; i < count; ++i) {
    kovqvMsgField field;
    kovqvMsg_GetFieldByIndex(msg, &field, i);
    // Names starting with '^', such as "^class^", are tags and not attributes of the class. The
    // null test must stay first, since the second test reads the first character.
    if (field.name == nullptr || field.name[0] == '^') continue;
    if (field.type == KOVQVMSG_MSG) {
      // The temporary that owns the nested record lives to the end of this statement, so the
      // record still exists while set() runs.
      record->set(MBasicString(field.name), *readRecordTyped(field.data.msg, className));
    } else {
      setTyped(*record, field);
    }
  }
  return record;
}

// Takes the items in field order and doesn't look at their names, so it relies on the message
// having been written in sequence order.
std::unique_ptr<MData> readSequenceTyped(const kovqvMsg* msg) {
  std::unique_ptr<MSequence> sequence(new MSequence(&registry(), "/bench/Ints"));
  uint32_t count = 0;
  kovqvMsg_GetNumFields(msg, &count);
  for (uint32_t i = 0; i < count; ++i) {
    kovqvMsgField field;
    kovqvMsg_GetFieldByIndex(msg, &field, i);
    // The type test also drops the class tag, which is a string: a message of 10 items has 11
    // fields and yields 10 integers.
    if (field.type == KOVQVMSG_I32) sequence->append(MInteger(static_cast<int>(field.data.i32)));
  }
  return std::unique_ptr<MData>(sequence.release());
}

uint32_t encodedSize(const kovqvMsg* msg) {
  uint32_t size = 0;
  kovqvMsg_GetByteSize(msg, &size);
  return size;
}

// Call it after the timing loop, when the iteration count is final. The size is that of one
// message and is taken to be the same for every iteration; the product is formed in 64 bits.
void report(benchmark::State& state, uint32_t size) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  state.counters["encoded_bytes"] = size;
}

// ---- The shapes -----------------------------------------------------------------------------

enum Shape { kFlat, kChain, kSequence };

// The sequence is the default case, so a new shape without a case of its own would silently be
// built as a sequence, here and in messageOf.
std::unique_ptr<MData> valueOf(Shape shape, int size) {
  switch (shape) {
    case kFlat: return flatValue();
    case kChain: return chainValue(size);
    default: return sequenceValue(size);
  }
}

// Hands over ownership: whoever calls this destroys the message with kovqvMsg_Destroy.
kovqvMsg* messageOf(Shape shape, int size) {
  switch (shape) {
    case kFlat: return flatMessage();
    case kChain: return chainMessage(size);
    default: return sequenceMessage(size);
  }
}

void BM_Serialize_QvForm(benchmark::State& state, Shape shape) {
  const int size = static_cast<int>(state.range(0));
  // Built before the loop, so only the encoding is timed and not the making of the value.
  std::unique_ptr<MData> value = valueOf(shape, size);
  MDataQvSerializer prototype;
  uint32_t bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<MDataSerializer> writer(prototype.clone());
    writer->setClassRegistry(&registry());
    MTree tree(M_YXQV_MESSAGE_FORMAT);
    writer->serialize(value.get(), tree);
    // The size is read inside the loop here and in BM_Serialize_ByHand alike, so both sides carry
    // the cost of that call.
    bytes = encodedSize(tree.to_kovqvMsg());
    benchmark::DoNotOptimize(bytes);
  }
  report(state, bytes);
}

// Times building, measuring and destroying the message. The destroy belongs inside the loop
// because the form's tree is also destroyed in every pass.
void BM_Serialize_ByHand(benchmark::State& state, Shape shape) {
  const int size = static_cast<int>(state.range(0));
  uint32_t bytes = 0;
  for (auto _ : state) {
    kovqvMsg* msg = messageOf(shape, size);
    bytes = encodedSize(msg);
    benchmark::DoNotOptimize(bytes);
    kovqvMsg_Destroy(msg);
  }
  report(state, bytes);
}

void BM_Deserialize_QvForm(benchmark::State& state, Shape shape) {
  const int size = static_cast<int>(state.range(0));
  std::unique_ptr<MData> value = valueOf(shape, size);
  MDataQvSerializer writer;
  writer.setClassRegistry(&registry());
  // Written once; every iteration decodes this same tree, and the encoding stays outside the
  // timing.
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  writer.serialize(value.get(), tree);
  MDataQvDeserializer prototype;
  for (auto _ : state) {
    std::unique_ptr<MDataDeserializer> reader(prototype.clone());
    reader->setClassRegistry(&registry());
    std::unique_ptr<MData> read(reader->deserialize(&tree));
    benchmark::DoNotOptimize(read.get());
  }
  report(state, encodedSize(tree.to_kovqvMsg()));
}

void BM_Deserialize_ByHand(benchmark::State& state, Shape shape) {
  const int size = static_cast<int>(state.range(0));
  kovqvMsg* msg = messageOf(shape, size);
  for (auto _ : state) {
    // A fresh vector per pass, so its allocation and release are timed just as the form's value is
    // created and deleted per pass.
    std::vector<PlainField> fields;
    readPlain(msg, fields);
    benchmark::DoNotOptimize(fields.data());
  }
  report(state, encodedSize(msg));
  kovqvMsg_Destroy(msg);
}

// Same message and loop as BM_Deserialize_ByHand, but the result is an MData value like the
// form's, which leaves the way of reading as the difference to BM_Deserialize_QvForm.
void BM_Deserialize_ByHandTyped(benchmark::State& state, Shape shape) {
  const int size = static_cast<int>(state.range(0));
  kovqvMsg* msg = messageOf(shape, size);
  for (auto _ : state) {
    std::unique_ptr<MData> read;
    switch (shape) {
      case kFlat: read = readRecordTyped(msg, "/bench/Flat"); break;
      case kChain: read = readRecordTyped(msg, "/bench/Node"); break;
      default: read = readSequenceTyped(msg); break;
    }
    benchmark::DoNotOptimize(read.get());
  }
  report(state, encodedSize(msg));
  kovqvMsg_Destroy(msg);
}

// ---- Same-run ratios ---------------------------------------------------------------------

double threadSeconds() {
  timespec now{};
  // Counts only the time this thread spends on a CPU, so waiting while other processes run isn't
  // included. The absolute value means nothing by itself; callers subtract two readings.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The form and the hand-written peers of the shape in turn, chunk by chunk, each side
// in CPU time of this thread, so both meet the same load: the form's encode against
// the hand-built message, its decode against the plain and the typed hand reading. The
// ratios are the form's time over the peer's (lower is better); the allocations are
// those of the whole process per message (a counting allocator).
void BM_FormAgainstHand(benchmark::State& state, Shape shape) {
  // Messages per side in each iteration. Two clock readings are spread over 200 messages, which
  // keeps their cost small against the work measured.
  constexpr int kChunk = 200;
  const int size = static_cast<int>(state.range(0));
  std::unique_ptr<MData> value = valueOf(shape, size);
  MDataQvSerializer writerPrototype;
  MDataQvDeserializer readerPrototype;
  MTree written(M_YXQV_MESSAGE_FORMAT);
  {
    // The block ends the writer's life before measuring starts; only the tree it filled is needed
    // later, as input for the form's decoding.
    std::unique_ptr<MDataSerializer> writer(writerPrototype.clone());
    writer->setClassRegistry(&registry());
    writer->serialize(value.get(), written);
  }
  // Input for both hand-written readers, while the form reads the tree it wrote itself.
  kovqvMsg* byHand = messageOf(shape, size);
  // Sums in seconds over all iterations, turned into per-message figures only at the end.
  double formEncode = 0, handEncode = 0, formDecode = 0, handDecode = 0, typedDecode = 0;
  uint64_t encodeAllocations = 0, decodeAllocations = 0;
  for (auto _ : state) {
    // The allocation count is read before the clock starts and again after it stops, so reading it
    // doesn't add to the measured time.
    uint64_t before = benchalloc::count();
    double t0 = threadSeconds();
    for (int i = 0; i < kChunk; ++i) {
      std::unique_ptr<MDataSerializer> writer(writerPrototype.clone());
      writer->setClassRegistry(&registry());
      MTree tree(M_YXQV_MESSAGE_FORMAT);
      writer->serialize(value.get(), tree);
      benchmark::DoNotOptimize(tree.to_kovqvMsg());
    }
    formEncode += threadSeconds() - t0;
    encodeAllocations += benchalloc::count() - before;
    // The clock is read anew for each side; a side added without this would also be charged for
    // the one before it.
    t0 = threadSeconds();
    for (int i = 0; i < kChunk; ++i) {
      kovqvMsg* msg = messageOf(shape, size);
      benchmark::DoNotOptimize(msg);
      kovqvMsg_Destroy(msg);
    }
    handEncode += threadSeconds() - t0;
    // Taken again here so that the allocations of the hand-built messages don't count towards the
    // form's decoding.
    before = benchalloc::count();
    t0 = threadSeconds();
    for (int i = 0; i < kChunk; ++i) {
      std::unique_ptr<MDataDeserializer> reader(readerPrototype.clone());
      reader->setClassRegistry(&registry());
      std::unique_ptr<MData> read(reader->deserialize(&written));
      benchmark::DoNotOptimize(read.get());
    }
    formDecode += threadSeconds() - t0;
    decodeAllocations += benchalloc::count() - before;
    t0 = threadSeconds();
    for (int i = 0; i < kChunk; ++i) {
      std::vector<PlainField> fields;
      readPlain(byHand, fields);
      benchmark::DoNotOptimize(fields.data());
    }
    handDecode += threadSeconds() - t0;
    t0 = threadSeconds();
    for (int i = 0; i < kChunk; ++i) {
      std::unique_ptr<MData> read;
      switch (shape) {
        case kFlat: read = readRecordTyped(byHand, "/bench/Flat"); break;
        case kChain: read = readRecordTyped(byHand, "/bench/Node"); break;
        default: read = readSequenceTyped(byHand); break;
      }
      benchmark::DoNotOptimize(read.get());
    }
    typedDecode += threadSeconds() - t0;
  }
  kovqvMsg_Destroy(byHand);
  // Messages handled by each side: 10 iterations make 2000. A formEncode of 0.004 seconds would
  // then be reported as 2000 ns per message.
  const double n = static_cast<double>(state.iterations()) * kChunk;
  state.counters["form_encode_ns"] = formEncode / n * 1e9;
  state.counters["form_decode_ns"] = formDecode / n * 1e9;
  state.counters["encode/hand"] = formEncode / handEncode;
  state.counters["decode/hand"] = formDecode / handDecode;
  state.counters["decode/handTyped"] = formDecode / typedDecode;
  state.counters["load1"] = benchload::oneMinuteLoad();
  // Without a working counter the two allocation figures are left out of the output instead of
  // being shown as zero.
  if (benchalloc::available()) {
    state.counters["allocs/encode"] = static_cast<double>(encodeAllocations) / n;
    state.counters["allocs/decode"] = static_cast<double>(decodeAllocations) / n;
  }
}

// Registers all six benchmarks for one shape, so the form and its peers run with the same
// arguments. The trailing arguments become the list given to Args, of which the functions read the
// first as the size. The last line has no semicolon; the place of use supplies it.
#define QVFORM_BENCH(name, shape, ...)                                                        \
  BENCHMARK_CAPTURE(BM_Serialize_QvForm, name, shape)->Args({__VA_ARGS__});                \
  BENCHMARK_CAPTURE(BM_Serialize_ByHand, name, shape)->Args({__VA_ARGS__});                \
  BENCHMARK_CAPTURE(BM_Deserialize_QvForm, name, shape)->Args({__VA_ARGS__});              \
  BENCHMARK_CAPTURE(BM_Deserialize_ByHand, name, shape)->Args({__VA_ARGS__});              \
  BENCHMARK_CAPTURE(BM_Deserialize_ByHandTyped, name, shape)->Args({__VA_ARGS__});          \
  BENCHMARK_CAPTURE(BM_FormAgainstHand, name, shape)->Args({__VA_ARGS__})

// The 20 only labels the run: flatValue and flatMessage ignore the size and use kFlatAttributes.
// For the shapes below the number does set the depth or the item count.
QVFORM_BENCH(flat20, kFlat, 20);
QVFORM_BENCH(depth4, kChain, 4);
QVFORM_BENCH(depth16, kChain, 16);
QVFORM_BENCH(seq10, kSequence, 10);
QVFORM_BENCH(seq5000, kSequence, 5000);

}  // namespace

BENCHMARK_MAIN();
