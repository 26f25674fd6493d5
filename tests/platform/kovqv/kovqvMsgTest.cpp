// Bus messages through the C interface: fields by name and id, conversions, updates,
// removal, nested views, copies, subjects and library ownership during callbacks.

#include "kovqv.h"
#include "kovqvMsgImpl.h"
#include "kovqvMsgInternal.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <string>
#include <vector>

namespace {

struct Msg {
  kovqvMsg* m = nullptr;
  Msg() { EXPECT_EQ(KOVQV_OK, kovqvMsg_Create(&m)); }
  explicit Msg(kovqvMsg* taken) : m(taken) {}
  ~Msg() {
    if (m != nullptr) {
      EXPECT_EQ(KOVQV_OK, kovqvMsg_Destroy(m));
    }
  }
  Msg(const Msg&) = delete;
  Msg& operator=(const Msg&) = delete;
  operator kovqvMsg*() const { return m; }
};

std::vector<uint8_t> bytesOf(kovqvMsg* m) {
  const void* p = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(KOVQV_OK, kovqvMsg_GetAsBytes(m, &p, &n));
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

uint32_t numFields(const kovqvMsg* m) {
  uint32_t n = 0;
  EXPECT_EQ(KOVQV_OK, kovqvMsg_GetNumFields(m, &n));
  return n;
}

int32_t i32(const kovqvMsg* m, const char* name, uint16_t id = 0) {
  int32_t v = -999;
  EXPECT_EQ(KOVQV_OK, kovqvMsg_GetI32Ex(m, name, &v, id)) << (name ? name : "(null)") << " " << id;
  return v;
}

std::string str(const kovqvMsg* m, const char* name, uint16_t id = 0) {
  const char* s = nullptr;
  EXPECT_EQ(KOVQV_OK, kovqvMsg_GetStringEx(m, name, &s, id));
  return s != nullptr ? s : "(null)";
}

TEST(KovqvMsg, WorksWithoutOpenAndChecksArguments) {
  kovqvMsg* m = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&m));
  EXPECT_EQ(0u, numFields(m));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_Create(nullptr));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_Destroy(nullptr));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_AddI32Ex(nullptr, "a", 1, 0));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_AddStringEx(m, "a", nullptr, 0));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_AddOpaqueEx(m, "a", nullptr, 3, 0));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_AddMsgEx(m, "a", nullptr, 0));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_AddDateTimeEx(m, "a", nullptr, 0));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_AddField(m, nullptr));
  int32_t v = 0;
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_GetI32Ex(m, "a", nullptr, 0));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_GetI32Ex(m, nullptr, &v, 0));  // neither name nor id
  EXPECT_EQ(KOVQV_NOT_FOUND, kovqvMsg_GetI32Ex(m, "a", &v, 0));
  std::string longName(KOVQVMSG_MAX_NAME + 1, 'n');
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_AddI32Ex(m, longName.c_str(), 1, 0));
  longName.pop_back();
  EXPECT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(m, longName.c_str(), 1, 0));
  EXPECT_EQ(1, i32(m, longName.c_str()));
  kovqvMsgField f{};
  f.type = 2;
  EXPECT_EQ(KOVQV_INVALID_FIELD, kovqvMsg_AddField(m, &f));
  f.type = KOVQVMSG_NONE;
  EXPECT_EQ(KOVQV_INVALID_FIELD, kovqvMsg_AddField(m, &f));
  EXPECT_EQ(1u, numFields(m));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_Destroy(m));
}

TEST(KovqvMsg, FindsByNameTheFirstAndByIdWithANullName) {
  Msg m;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(m, "RETURNS", 1, 0));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(m, "RETURNS", 2, 0));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(m, "", 3, 0));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(m, "^1^", "A", 1));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(m, "^2^", "B", 2));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(m, nullptr, "anon", 3));
  EXPECT_EQ(6u, numFields(m));

  EXPECT_EQ(1, i32(m, "RETURNS"));
  EXPECT_EQ(3, i32(m, ""));
  EXPECT_EQ("A", str(m, nullptr, 1));
  EXPECT_EQ("B", str(m, nullptr, 2));
  EXPECT_EQ("B", str(m, "^2^", 2));  // a name given with an id must be the field's
  EXPECT_EQ("anon", str(m, nullptr, 3));
  const char* s = nullptr;
  EXPECT_EQ(KOVQV_ARG_CONFLICT, kovqvMsg_GetStringEx(m, "^1^", &s, 2));
  EXPECT_EQ(KOVQV_ARG_CONFLICT, kovqvMsg_GetStringEx(m, "anon", &s, 3));
  EXPECT_EQ(KOVQV_NOT_FOUND, kovqvMsg_GetStringEx(m, nullptr, &s, 4));
  EXPECT_EQ(KOVQV_NOT_FOUND, kovqvMsg_GetStringEx(m, "^1", &s, 0));

  // A non-zero id is unique; 0 is no id and repeats freely.
  EXPECT_EQ(KOVQV_ID_IN_USE, kovqvMsg_AddI32Ex(m, "other", 9, 2));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(m, "other", 9, 0));
  EXPECT_EQ(7u, numFields(m));

  // Removing takes the first of a name; the next one then shows.
  EXPECT_EQ(KOVQV_OK, kovqvMsg_RemoveFieldEx(m, "RETURNS", 0));
  EXPECT_EQ(2, i32(m, "RETURNS"));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_RemoveFieldEx(m, nullptr, 2));
  EXPECT_EQ(KOVQV_NOT_FOUND, kovqvMsg_RemoveFieldEx(m, nullptr, 2));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(m, "reuse", 5, 2));  // the id is free again
  EXPECT_EQ(5, i32(m, nullptr, 2));
  EXPECT_EQ(KOVQV_NOT_FOUND, kovqvMsg_RemoveFieldEx(m, "missing", 0));
}

// Every id a message can carry: lookups by id stay right as fields are added, moved by
// removes, updated, copied and decoded, and the encoding is what it always was.
TEST(KovqvMsg, EveryIdIsFoundWhateverHappensAroundIt) {
  Msg m;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(m, "plain", -1, 0));
  for (int id = 1; id <= 65535; ++id) {
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(m, "f", 3 * id, static_cast<uint16_t>(id))) << id;
  }
  EXPECT_EQ(KOVQV_ID_IN_USE, kovqvMsg_AddI32Ex(m, "f", 0, 1));
  EXPECT_EQ(KOVQV_ID_IN_USE, kovqvMsg_AddI32Ex(m, "f", 0, 65535));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(m, "f", 0, 0));
  int32_t v = 0;
  EXPECT_EQ(KOVQV_ARG_CONFLICT, kovqvMsg_GetI32Ex(m, "g", &v, 7));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateI32Ex(m, "f", 7, 7));
  EXPECT_EQ(7, i32(m, nullptr, 7));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateI32Ex(m, nullptr, 21, 7));

  // Removes move the fields behind them; an id then removed is free again.
  for (uint16_t id : {1, 30000, 65535}) ASSERT_EQ(KOVQV_OK, kovqvMsg_RemoveFieldEx(m, nullptr, id));
  EXPECT_EQ(KOVQV_NOT_FOUND, kovqvMsg_GetI32Ex(m, nullptr, &v, 30000));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(m, "f", 3 * 30000, 30000));
  EXPECT_EQ(65535u, numFields(m));  // plain, 65535 ids, one without, three removed, one back

  Msg copy;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Destroy(copy.m));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_CreateCopy(m, &copy.m));
  const std::vector<uint8_t> image = bytesOf(m);
  kovqvMsg* decodedRaw = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_CreateFromBytes(&decodedRaw, image.data(), static_cast<uint32_t>(image.size())));
  Msg decoded(decodedRaw);
  for (kovqvMsg* message : {m.m, copy.m, decoded.m}) {
    int wrong = 0;
    for (int id = 2; id <= 65534; ++id) {
      int32_t value = 0;
      if (kovqvMsg_GetI32Ex(message, nullptr, &value, static_cast<uint16_t>(id)) != KOVQV_OK || value != 3 * id) {
        ++wrong;
      }
    }
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(KOVQV_ID_IN_USE, kovqvMsg_AddI32Ex(message, "f", 0, 2));
  }
  EXPECT_EQ(image, bytesOf(decoded));
  EXPECT_EQ(image, bytesOf(copy));
}

TEST(KovqvMsg, FieldRecordsByIndex) {
  Msg m;
  kovqvMsg_AddStringEx(m, "s", "abc", 0);
  kovqvMsg_AddBoolEx(m, "b", 1, 4);
  Msg sub;
  kovqvMsg_AddI8Ex(sub, "x", 1, 0);
  kovqvMsg_AddMsgEx(m, "sub", sub, 0);

  kovqvMsgField f{};
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(m, &f, 0));
  EXPECT_STREQ("s", f.name);
  EXPECT_EQ(KOVQVMSG_STRING, f.type);
  EXPECT_EQ(4u, f.size);
  EXPECT_EQ(1u, f.count);
  EXPECT_STREQ("abc", f.data.str);
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(m, &f, 1));
  EXPECT_EQ(KOVQVMSG_BOOL, f.type);
  EXPECT_EQ(4, f.id);
  EXPECT_EQ(4u, f.size);
  EXPECT_EQ(1u, f.data.boolean);
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(m, &f, 2));
  EXPECT_EQ(KOVQVMSG_MSG, f.type);
  uint32_t subSize = 0;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetByteSize(f.data.msg, &subSize));
  EXPECT_EQ(subSize, f.size);
  EXPECT_EQ(1u, numFields(f.data.msg));
  EXPECT_EQ(KOVQV_NOT_FOUND, kovqvMsg_GetFieldByIndex(m, &f, 3));
  EXPECT_EQ(KOVQV_NOT_FOUND, kovqvMsg_GetFieldByIndex(m, &f, 0xFFFFFFFF));
  Msg empty;
  EXPECT_EQ(KOVQV_NOT_FOUND, kovqvMsg_GetFieldByIndex(empty, &f, 0));

  EXPECT_EQ(KOVQV_OK, kovqvMsg_GetFieldEx(m, nullptr, &f, 4));
  EXPECT_STREQ("b", f.name);
}

// ---- Conversions ---------------------------------------------------------------------

struct ConvRow {
  const char* name;
  std::function<void(kovqvMsg*)> add;                 // adds field "f"
  std::function<kovqv_status(kovqvMsg*, double*)> get;  // reads "f", widened to double for comparison
  kovqv_status expected;
  double value;
};

template <typename T, typename Fn>
std::function<kovqv_status(kovqvMsg*, double*)> getter(Fn fn) {
  return [fn](kovqvMsg* m, double* out) {
    T v{};
    const kovqv_status s = fn(m, "f", &v, 0);
    *out = static_cast<double>(v);
    return s;
  };
}

// Records taken several at a time are those taken one by one, nested messages with
// their sizes too, and a start at or past the end gives none.
TEST(KovqvMsg, FieldRecordsOfARunOfIndexes) {
  Msg m;
  Msg inner;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(inner.m, "s", "nested", 0));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(m.m, "^class^", "C", 0));
  for (int i = 0; i < 11; ++i) ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(m.m, ("f" + std::to_string(i)).c_str(), i, 0));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddMsgEx(m.m, "child", inner.m, 7));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddF64Ex(m.m, nullptr, 2.5, 0));
  const uint32_t total = 14;
  for (uint32_t room : {1u, 3u, 8u, 20u}) {
    for (uint32_t first = 0; first <= total + 1; ++first) {
      std::vector<kovqvMsgField> run(room);
      uint32_t count = 99;
      ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldsByIndex(m.m, first, run.data(), room, &count));
      const uint32_t expected = first < total ? std::min(room, total - first) : 0;
      ASSERT_EQ(expected, count) << room << " " << first;
      for (uint32_t i = 0; i < count; ++i) {
        kovqvMsgField one;
        ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(m.m, &one, first + i));
        EXPECT_EQ(one.name, run[i].name);
        EXPECT_EQ(one.type, run[i].type);
        EXPECT_EQ(one.id, run[i].id);
        EXPECT_EQ(one.size, run[i].size);
        EXPECT_EQ(one.count, run[i].count);
        EXPECT_EQ(0, std::memcmp(&one.data, &run[i].data, sizeof(one.data))) << first + i;
      }
    }
  }
  uint32_t count = 0;
  kovqvMsgField one;
  EXPECT_EQ(KOVQV_OK, kovqvMsg_GetFieldsByIndex(m.m, 0, nullptr, 0, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_GetFieldsByIndex(nullptr, 0, &one, 1, &count));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_GetFieldsByIndex(m.m, 0, nullptr, 1, &count));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_GetFieldsByIndex(m.m, 0, &one, 1, nullptr));
}

TEST(KovqvMsg, GettersGiveTheExactTypeOrALosslessWidening) {
  const auto I8 = getter<int8_t>(kovqvMsg_GetI8Ex);
  const auto U8 = getter<uint8_t>(kovqvMsg_GetU8Ex);
  const auto I16 = getter<int16_t>(kovqvMsg_GetI16Ex);
  const auto U16 = getter<uint16_t>(kovqvMsg_GetU16Ex);
  const auto I32 = getter<int32_t>(kovqvMsg_GetI32Ex);
  const auto U32 = getter<uint32_t>(kovqvMsg_GetU32Ex);
  const auto I64 = getter<int64_t>(kovqvMsg_GetI64Ex);
  const auto U64 = getter<uint64_t>(kovqvMsg_GetU64Ex);
  const auto F32 = getter<float>(kovqvMsg_GetF32Ex);
  const auto F64 = getter<double>(kovqvMsg_GetF64Ex);
  const auto addI8 = [](int8_t v) { return [v](kovqvMsg* m) { kovqvMsg_AddI8Ex(m, "f", v, 0); }; };
  const auto addU8 = [](uint8_t v) { return [v](kovqvMsg* m) { kovqvMsg_AddU8Ex(m, "f", v, 0); }; };
  const auto addI16 = [](int16_t v) { return [v](kovqvMsg* m) { kovqvMsg_AddI16Ex(m, "f", v, 0); }; };
  const auto addI32 = [](int32_t v) { return [v](kovqvMsg* m) { kovqvMsg_AddI32Ex(m, "f", v, 0); }; };
  const auto addU32 = [](uint32_t v) { return [v](kovqvMsg* m) { kovqvMsg_AddU32Ex(m, "f", v, 0); }; };
  const auto addI64 = [](int64_t v) { return [v](kovqvMsg* m) { kovqvMsg_AddI64Ex(m, "f", v, 0); }; };
  const auto addU64 = [](uint64_t v) { return [v](kovqvMsg* m) { kovqvMsg_AddU64Ex(m, "f", v, 0); }; };
  const auto addF32 = [](float v) { return [v](kovqvMsg* m) { kovqvMsg_AddF32Ex(m, "f", v, 0); }; };
  const auto addF64 = [](double v) { return [v](kovqvMsg* m) { kovqvMsg_AddF64Ex(m, "f", v, 0); }; };
  const auto addStr = [](kovqvMsg* m) { kovqvMsg_AddStringEx(m, "f", "12", 0); };
  const auto addBool = [](kovqvMsg* m) { kovqvMsg_AddBoolEx(m, "f", 1, 0); };
  const kovqv_status OK = KOVQV_OK, NO = KOVQV_CONVERSION_FAILED;

  const std::vector<ConvRow> rows = {
      {"i8 as i8", addI8(-7), I8, OK, -7},
      {"i8 as i16", addI8(-7), I16, OK, -7},
      {"i8 as i64", addI8(-7), I64, OK, -7},
      {"i8 -7 as u32", addI8(-7), U32, NO, 0},
      {"i8 7 as u8", addI8(7), U8, OK, 7},
      {"u8 as i16", addU8(255), I16, OK, 255},
      {"u8 255 as i8", addU8(255), I8, NO, 0},
      {"u8 as u64", addU8(255), U64, OK, 255},
      {"i16 as i8 (narrowing)", addI16(1), I8, NO, 0},
      {"i32 as i32", addI32(-70000), I32, OK, -70000},
      {"i32 as i64", addI32(-70000), I64, OK, -70000},
      {"i32 as i16 (narrowing)", addI32(1), I16, NO, 0},
      {"i32 5 as u32", addI32(5), U32, OK, 5},
      {"i32 -5 as u32", addI32(-5), U32, NO, 0},
      {"i32 as f64", addI32(5), F64, NO, 0},
      {"u32 max as i32", addU32(0xFFFFFFFFu), I32, NO, 0},
      {"u32 small as i32", addU32(12), I32, OK, 12},
      {"u32 max as i64", addU32(0xFFFFFFFFu), I64, OK, 4294967295.0},
      {"u32 max as u64", addU32(0xFFFFFFFFu), U64, OK, 4294967295.0},
      {"i64 as i32 (narrowing)", addI64(1), I32, NO, 0},
      {"i64 -1 as u64", addI64(-1), U64, NO, 0},
      {"u64 big as i64", addU64(0x8000000000000000ULL), I64, NO, 0},
      {"u64 small as i64", addU64(42), I64, OK, 42},
      {"f32 as f32", addF32(0.25f), F32, OK, 0.25},
      {"f32 as f64", addF32(0.1f), F64, OK, double(0.1f)},
      {"f64 as f32", addF64(0.5), F32, NO, 0},
      {"f64 as i64", addF64(1.0), I64, NO, 0},
      {"string as i32", addStr, I32, NO, 0},
      {"bool as i32", addBool, I32, NO, 0},
  };
  for (const ConvRow& row : rows) {
    SCOPED_TRACE(row.name);
    Msg m;
    row.add(m);
    double v = 0;
    EXPECT_EQ(row.expected, row.get(m, &v));
    if (row.expected == KOVQV_OK) {
      EXPECT_EQ(row.value, v);
    }
  }
}

TEST(KovqvMsg, OtherGettersWantTheirOwnType) {
  Msg m;
  kovqvMsg_AddI32Ex(m, "i", 1, 0);
  kovqvMsg_AddOpaqueEx(m, "o", "ab", 2, 0);
  kovqvMsg_AddXmlEx(m, "x", "<a/>", 4, 0);
  const char* s = nullptr;
  const void* p = nullptr;
  uint32_t n = 0;
  kovqvMsg* sub = nullptr;
  kovqv_bool b = 0;
  kovqvMsgDateTime d{};
  const int32_t* arr = nullptr;
  uint16_t port = 0;
  uint32_t addr = 0;
  EXPECT_EQ(KOVQV_CONVERSION_FAILED, kovqvMsg_GetStringEx(m, "i", &s, 0));
  EXPECT_EQ(KOVQV_CONVERSION_FAILED, kovqvMsg_GetOpaqueEx(m, "x", &p, &n, 0));
  EXPECT_EQ(KOVQV_CONVERSION_FAILED, kovqvMsg_GetXmlEx(m, "o", &p, &n, 0));
  EXPECT_EQ(KOVQV_CONVERSION_FAILED, kovqvMsg_GetMsgEx(m, "i", &sub, 0));
  EXPECT_EQ(KOVQV_CONVERSION_FAILED, kovqvMsg_GetBoolEx(m, "i", &b, 0));
  EXPECT_EQ(KOVQV_CONVERSION_FAILED, kovqvMsg_GetDateTimeEx(m, "i", &d, 0));
  EXPECT_EQ(KOVQV_CONVERSION_FAILED, kovqvMsg_GetI32ArrayEx(m, "i", &arr, &n, 0));
  EXPECT_EQ(KOVQV_CONVERSION_FAILED, kovqvMsg_GetIPPort16Ex(m, "i", &port, 0));
  EXPECT_EQ(KOVQV_CONVERSION_FAILED, kovqvMsg_GetIPAddr32Ex(m, "i", &addr, 0));
  // Bytes read out point into the message; a NUL follows them, but the size counts.
  EXPECT_EQ(KOVQV_OK, kovqvMsg_GetXmlEx(m, "x", &p, &n, 0));
  EXPECT_EQ(4u, n);
  EXPECT_STREQ("<a/>", static_cast<const char*>(p));
}

TEST(KovqvMsg, IpAddressReadsAsDottedText) {
  Msg m;
  // The scratch-message walk of the text form: name "ipaddr", field id 3.
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddIPAddr32Ex(m, "ipaddr", htonl(0xC0A80001), 3));
  EXPECT_EQ("192.168.0.1", str(m, "ipaddr", 3));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_UpdateIPAddr32Ex(m, "ipaddr", htonl(0xFFFFFFFF), 3));
  EXPECT_EQ("255.255.255.255", str(m, "ipaddr", 3));
  Msg back(nullptr);
  const std::vector<uint8_t> b = bytesOf(m);
  ASSERT_EQ(KOVQV_OK, kovqvMsg_CreateFromBytes(&back.m, b.data(), uint32_t(b.size())));
  EXPECT_EQ("255.255.255.255", str(back, nullptr, 3));
}

// ---- Update ----------------------------------------------------------------------------

TEST(KovqvMsg, UpdateReplacesTheFirstMatchInPlaceOrAppends) {
  Msg m;
  kovqvMsg_AddI32Ex(m, "context", 1, 0);
  kovqvMsg_AddI32Ex(m, "op", 5, 0);
  kovqvMsg_AddI32Ex(m, "context", 9, 0);
  kovqvMsg_AddOpaqueEx(m, "auth", "old statement", 13, 0);

  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateI32Ex(m, "context", 2, 0));
  kovqvMsgField f{};
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(m, &f, 0));
  EXPECT_STREQ("context", f.name);
  EXPECT_EQ(2, f.data.i32);
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(m, &f, 2));
  EXPECT_EQ(9, f.data.i32);  // only the first match

  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateOpaqueEx(m, "auth", "new, longer statement", 21, 0));
  const void* p = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetOpaqueEx(m, "auth", &p, &n, 0));
  EXPECT_EQ("new, longer statement", std::string(static_cast<const char*>(p), n));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateOpaqueEx(m, "auth", nullptr, 0, 0));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetOpaqueEx(m, "auth", &p, &n, 0));
  EXPECT_EQ(0u, n);
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(m, &f, 3));
  EXPECT_STREQ("auth", f.name);

  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateStringEx(m, "clientVersion", "5.4", 0));  // absent: appended
  EXPECT_EQ(5u, numFields(m));
  EXPECT_EQ("5.4", str(m, "clientVersion"));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateU16Ex(m, nullptr, 8, 6));  // by id: appended with it
  uint16_t u = 0;
  EXPECT_EQ(KOVQV_OK, kovqvMsg_GetU16Ex(m, nullptr, &u, 6));
  EXPECT_EQ(8, u);

  // Another type is not overwritten.
  EXPECT_EQ(KOVQV_CONVERSION_FAILED, kovqvMsg_UpdateStringEx(m, "op", "x", 0));
  EXPECT_EQ(5, i32(m, "op"));
}

TEST(KovqvMsg, UpdateOfEveryScalarType) {
  Msg m;
  const kovqvMsgDateTime d1{1, 2}, d2{3, 4};
  const int32_t a1[] = {1, 2, 3}, a2[] = {4};
  kovqvMsg_AddI8Ex(m, "i8", 1, 0);
  kovqvMsg_AddU8Ex(m, "u8", 1, 0);
  kovqvMsg_AddI16Ex(m, "i16", 1, 0);
  kovqvMsg_AddU16Ex(m, "u16", 1, 0);
  kovqvMsg_AddI32Ex(m, "i32", 1, 0);
  kovqvMsg_AddU32Ex(m, "u32", 1, 0);
  kovqvMsg_AddI64Ex(m, "i64", 1, 0);
  kovqvMsg_AddU64Ex(m, "u64", 1, 0);
  kovqvMsg_AddF32Ex(m, "f32", 1, 0);
  kovqvMsg_AddF64Ex(m, "f64", 1, 0);
  kovqvMsg_AddBoolEx(m, "bool", 0, 0);
  kovqvMsg_AddDateTimeEx(m, "dt", &d1, 0);
  kovqvMsg_AddIPPort16Ex(m, "port", 1, 0);
  kovqvMsg_AddIPAddr32Ex(m, "addr", 1, 0);
  kovqvMsg_AddI32ArrayEx(m, "arr", a1, 3, 0);
  kovqvMsg_AddXmlEx(m, "xml", "<a/>", 4, 0);
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateI8Ex(m, "i8", -2, 0));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateU8Ex(m, "u8", 2, 0));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateI16Ex(m, "i16", -2, 0));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateU16Ex(m, "u16", 2, 0));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateI32Ex(m, "i32", -2, 0));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateU32Ex(m, "u32", 2, 0));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateI64Ex(m, "i64", -2, 0));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateU64Ex(m, "u64", 2, 0));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateF32Ex(m, "f32", 2.5f, 0));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateF64Ex(m, "f64", 2.5, 0));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateBoolEx(m, "bool", 5, 0));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateDateTimeEx(m, "dt", &d2, 0));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateIPPort16Ex(m, "port", 2, 0));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateIPAddr32Ex(m, "addr", htonl(2), 0));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateI32ArrayEx(m, "arr", a2, 1, 0));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateXmlEx(m, "xml", "<bb/>", 5, 0));
  EXPECT_EQ(16u, numFields(m));

  int8_t i8v = 0;
  kovqvMsg_GetI8Ex(m, "i8", &i8v, 0);
  EXPECT_EQ(-2, i8v);
  uint64_t u64v = 0;
  kovqvMsg_GetU64Ex(m, "u64", &u64v, 0);
  EXPECT_EQ(2u, u64v);
  double f64v = 0;
  kovqvMsg_GetF64Ex(m, "f32", &f64v, 0);
  EXPECT_EQ(2.5, f64v);
  kovqv_bool bv = 0;
  kovqvMsg_GetBoolEx(m, "bool", &bv, 0);
  EXPECT_EQ(1u, bv);
  kovqvMsgDateTime dv{};
  kovqvMsg_GetDateTimeEx(m, "dt", &dv, 0);
  EXPECT_EQ(3, dv.sec);
  EXPECT_EQ(4u, dv.word);
  const int32_t* av = nullptr;
  uint32_t an = 0;
  kovqvMsg_GetI32ArrayEx(m, "arr", &av, &an, 0);
  ASSERT_EQ(1u, an);
  EXPECT_EQ(4, av[0]);
  EXPECT_EQ("0.0.0.2", str(m, "addr"));

  // The whole message still encodes and decodes to the same bytes.
  const std::vector<uint8_t> b = bytesOf(m);
  Msg back(nullptr);
  ASSERT_EQ(KOVQV_OK, kovqvMsg_CreateFromBytes(&back.m, b.data(), uint32_t(b.size())));
  EXPECT_EQ(b, bytesOf(back));
}

TEST(KovqvMsg, ValuesMayComeFromTheSameMessage) {
  Msg m;
  kovqvMsg_AddStringEx(m, "s", "a fairly long text value", 0);
  const char* s = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetStringEx(m, "s", &s, 0));
  for (int i = 0; i < 50; ++i) ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(m, s, s, 0));  // name and value alias
  EXPECT_EQ("a fairly long text value", str(m, "a fairly long text value"));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetStringEx(m, "s", &s, 0));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_UpdateStringEx(m, "s", s + 2, 0));  // overlapping, shorter
  EXPECT_EQ("fairly long text value", str(m, "s"));

  kovqvMsgField f{};
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(m, &f, 0));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddField(m, &f));  // a record of the same message
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(m, &f, 51));
  EXPECT_STREQ("s", f.name);
  EXPECT_STREQ("fairly long text value", f.data.str);

  kovqvMsg_AddI32Ex(m, "n", 1, 0);
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddMsgEx(m, "self", m, 0));  // a copy of itself as it was
  kovqvMsg* self = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetMsgEx(m, "self", &self, 0));
  EXPECT_EQ(53u, numFields(self));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_UpdateMsgEx(m, "self", self, 0));  // the old value as the new
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetMsgEx(m, "self", &self, 0));
  EXPECT_EQ(53u, numFields(self));
}

TEST(KovqvMsg, ManyUpdatesAndRemovesKeepEveryValue) {
  Msg m;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "k" + std::to_string(i);
    kovqvMsg_AddStringEx(m, name.c_str(), "v", 0);
  }
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 20; ++i) {
      const std::string name = "k" + std::to_string(i);
      const std::string value(size_t(round % 97 + i), char('a' + i));
      ASSERT_EQ(KOVQV_OK, kovqvMsg_UpdateStringEx(m, name.c_str(), value.c_str(), 0));
    }
    kovqvMsg_AddOpaqueEx(m, "tmp", "0123456789012345678901234567890123456789", 40, 0);
    kovqvMsg_RemoveFieldEx(m, "tmp", 0);
  }
  for (int i = 0; i < 20; ++i) {
    const std::string name = "k" + std::to_string(i);
    EXPECT_EQ(std::string(size_t(199 % 97 + i), char('a' + i)), str(m, name.c_str()));
  }
}

// ---- Nested messages, copies, subjects ----------------------------------------------------

TEST(KovqvMsg, NestedMessagesAreCopiedInAndReadAsViews) {
  Msg m;
  Msg list;
  kovqvMsg_AddStringEx(list, "s", "one", 0);
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddMsgEx(m, "names", list, 0));
  kovqvMsg_AddStringEx(list, "s", "two", 0);  // after the add: not in m
  kovqvMsg* view = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetMsgEx(m, "names", &view, 0));
  EXPECT_EQ(1u, numFields(view));
  EXPECT_EQ(KOVQV_MSG_NESTED_VIEW, kovqvMsg_Destroy(view));
  EXPECT_EQ(KOVQV_MSG_NOT_DETACHABLE, kovqvMsg_Detach(view));
  // A view may be changed: it is the parent's own nested message.
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(view, "s", "three", 0));
  uint32_t parentSize = 0, viewSize = 0;
  kovqvMsg_GetByteSize(m, &parentSize);
  kovqvMsg_GetByteSize(view, &viewSize);
  EXPECT_EQ(4u + 13 + 5 + viewSize, parentSize);
  // A copy of a view is a message of its own.
  kovqvMsg* copy = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_CreateCopy(view, &copy));
  EXPECT_EQ(2u, numFields(copy));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_Destroy(copy));
}

// Swapping a nested message's fields with a message of the caller's gives the bytes
// of the same adds done in place, moves nested messages with their fields (their own
// nesting level follows), and refuses what would tie a message into itself.
TEST(KovqvMsg, SwapExchangesANestedMessagesFieldsWithoutCopies) {
  Msg filled;
  kovqvMsg_AddStringEx(filled, "a", "text", 0);
  Msg deep;
  kovqvMsg_AddI32Ex(deep, "n", 7, 3);
  kovqvMsg_AddMsgEx(filled, "inner", deep, 0);
  Msg expected;
  kovqvMsg_AddI16Ex(expected, "h", 1, 0);
  kovqvMsg_AddMsgEx(expected, "slot", filled, 0);
  kovqvMsg_AddI16Ex(expected, "t", 2, 0);

  Msg envelope;
  Msg empty;
  kovqvMsg_AddI16Ex(envelope, "h", 1, 0);
  kovqvMsg_AddMsgEx(envelope, "slot", empty, 0);
  kovqvMsg_AddI16Ex(envelope, "t", 2, 0);
  const void* text = nullptr;
  kovqvMsgField field;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(filled, &field, 0));
  text = field.data.str;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_SwapMsgEx(envelope, "slot", filled, 0));
  EXPECT_EQ(bytesOf(expected), bytesOf(envelope));
  EXPECT_EQ(0u, numFields(filled));  // it has the placeholder's fields: none
  kovqvMsg* slot = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetMsgEx(envelope, "slot", &slot, 0));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(slot, &field, 0));
  EXPECT_EQ(text, field.data.str);  // moved, not copied
  kovqvMsg* inner = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetMsgEx(slot, "inner", &inner, 0));
  EXPECT_EQ(KOVQV_MSG_NESTED_VIEW, kovqvMsg_Destroy(inner));
  int32_t n = 0;
  EXPECT_EQ(KOVQV_OK, kovqvMsg_GetI32Ex(inner, nullptr, &n, 3));
  EXPECT_EQ(7, n);
  // Back again: the fields and what is nested in them are the caller's once more.
  ASSERT_EQ(KOVQV_OK, kovqvMsg_SwapMsgEx(envelope, "slot", filled, 0));
  EXPECT_EQ(2u, numFields(filled));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetMsgEx(filled, "inner", &inner, 0));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_AddMsgEx(inner, "more", deep, 0));

  EXPECT_EQ(KOVQV_NOT_FOUND, kovqvMsg_SwapMsgEx(envelope, "none", filled, 0));
  EXPECT_EQ(KOVQV_CONVERSION_FAILED, kovqvMsg_SwapMsgEx(envelope, "h", filled, 0));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_SwapMsgEx(envelope, "slot", envelope, 0));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_SwapMsgEx(slot, "inner", envelope, 0));  // its own parent
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_SwapMsgEx(envelope, "slot", slot, 0));    // a nested view
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_SwapMsgEx(nullptr, "slot", filled, 0));

  // Too deep where it would go: refused, nothing changed.
  kovqvMsg* chain = nullptr;
  kovqvMsg_Create(&chain);
  kovqvMsg_AddI32Ex(chain, "leaf", 1, 0);
  for (uint32_t depth = 0; depth < KOVQVMSG_MAX_DEPTH; ++depth) {
    kovqvMsg* outer = nullptr;
    kovqvMsg_Create(&outer);
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddMsgEx(outer, "c", chain, 0)) << depth;
    kovqvMsg_Destroy(chain);
    chain = outer;
  }
  const std::vector<uint8_t> before = bytesOf(envelope);
  EXPECT_EQ(KOVQV_MSG_TOO_DEEP, kovqvMsg_SwapMsgEx(envelope, "slot", chain, 0));
  EXPECT_EQ(before, bytesOf(envelope));
  kovqvMsg_Destroy(chain);
}

// A message reset is empty (fields, subjects) and is filled again to the same bytes as
// a new one; reserving room changes no content. Both are refused where Destroy is.
TEST(KovqvMsg, ResetAndReserveKeepStorageNotContent) {
  using namespace kovqv_internal;
  Msg fresh;
  kovqvMsg_AddStringEx(fresh, "s", "value", 0);
  kovqvMsg_AddI64Ex(fresh, "n", -9, 4);
  Msg reused;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Reserve(reused, 40, 4000));
  for (int round = 0; round < 3; ++round) {
    Msg inner;
    kovqvMsg_AddStringEx(inner, "x", "old stuff", 0);
    kovqvMsg_AddMsgEx(reused, "inner", inner, 0);
    kovqvMsg_AddI64Ex(reused, "n", -9, 4);
    kovqvMsg_SetSendSubject(reused, "a.b");
    kovqvMsg_SetReplySubject(reused, "c.d");
    ASSERT_EQ(KOVQV_OK, kovqvMsg_Reset(reused));
    EXPECT_EQ(0u, numFields(reused));
    const char* subject = "x";
    kovqvMsg_GetSendSubject(reused, &subject);
    EXPECT_EQ(nullptr, subject);
    kovqvMsg_GetReplySubject(reused, &subject);
    EXPECT_EQ(nullptr, subject);
    int64_t n = 0;
    EXPECT_EQ(KOVQV_NOT_FOUND, kovqvMsg_GetI64Ex(reused, nullptr, &n, 4));
    ASSERT_EQ(KOVQV_OK, kovqvMsg_Reserve(reused, 2, 64));
    kovqvMsg_AddStringEx(reused, "s", "value", 0);
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI64Ex(reused, "n", -9, 4));  // the id is free again
    EXPECT_EQ(bytesOf(fresh), bytesOf(reused));
    ASSERT_EQ(KOVQV_OK, kovqvMsg_Reset(reused));
  }
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_Reset(nullptr));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_Reserve(nullptr, 1, 1));
  Msg holder;
  kovqvMsg_AddMsgEx(holder, "v", fresh, 0);
  kovqvMsg* view = nullptr;
  kovqvMsg_GetMsgEx(holder, "v", &view, 0);
  EXPECT_EQ(KOVQV_MSG_NESTED_VIEW, kovqvMsg_Reset(view));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_Reserve(view, 1000000, 1u << 30));  // held to the limits
  EXPECT_EQ(2u, numFields(view));
  markLibraryOwned(fresh);
  EXPECT_EQ(KOVQV_MSG_LIBRARY_OWNED, kovqvMsg_Reset(fresh));
  EXPECT_EQ(2u, numFields(fresh));
  releaseLibraryOwnership(fresh);
}

// Clearing empties a message, a nested view too, of its fields only: the parent and the
// subjects stay, ids are free again, and the message fills again to a new one's bytes.
TEST(KovqvMsg, ClearEmptiesTheFieldsOfANestedViewOrATopMessage) {
  Msg fresh;
  kovqvMsg_AddStringEx(fresh, "a longer name than most", "value", 0);
  kovqvMsg_AddI64Ex(fresh, "n", -9, 4);
  Msg holder;
  kovqvMsg_AddI16Ex(holder, "before", 7, 0);
  Msg slot;
  kovqvMsg_AddMsgEx(holder, "slot", slot, 0);
  kovqvMsg_AddStringEx(holder, "after", "x", 0);
  kovqvMsg_SetSendSubject(holder, "a.b");
  kovqvMsg* view = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetMsgEx(holder, "slot", &view, 0));
  Msg expected;
  kovqvMsg_AddI16Ex(expected, "before", 7, 0);
  kovqvMsg_AddMsgEx(expected, "slot", fresh, 0);
  kovqvMsg_AddStringEx(expected, "after", "x", 0);
  for (int round = 0; round < 3; ++round) {
    Msg inner;
    kovqvMsg_AddStringEx(inner, "deep", std::string(300, 'z').c_str(), 0);
    kovqvMsg_AddMsgEx(view, "inner", inner, 0);
    kovqvMsg_AddI64Ex(view, "n", 1, 4);
    ASSERT_EQ(KOVQV_OK, kovqvMsg_Clear(view));
    EXPECT_EQ(0u, numFields(view));
    kovqvMsg_AddStringEx(view, "a longer name than most", "value", 0);
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI64Ex(view, "n", -9, 4));  // the id is free again
    EXPECT_EQ(bytesOf(expected), bytesOf(holder));
    ASSERT_EQ(KOVQV_OK, kovqvMsg_Clear(view));
  }
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Clear(holder));
  EXPECT_EQ(0u, numFields(holder));
  const char* subject = nullptr;
  kovqvMsg_GetSendSubject(holder, &subject);
  ASSERT_NE(nullptr, subject);
  EXPECT_STREQ("a.b", subject);
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_Clear(nullptr));
}

// Adds given the name's length put the same field as the typed adds, for every kind
// they take the short way and the others; the given length, not a NUL after it, ends
// the name, and a NUL inside it ends the name there as it would a measured name.
TEST(KovqvMsg, AddsGivenTheNameLengthMatchTheTypedAdds) {
  Msg byType;
  Msg byLength;
  Msg inner;
  kovqvMsg_AddI32Ex(inner, "x", 3, 0);
  const char* const longName = "a name of more than sixteen bytes";
  const std::string padded = std::string("i8") + "IGNORED";
  struct Case {
    std::function<kovqv_status(kovqvMsg*, const char*)> typed;
    kovqvMsgField record;
  };
  auto field = [](uint8_t type, kovqvLocalData data, uint32_t size = 0, uint32_t count = 1, uint16_t id = 0) {
    kovqvMsgField f;
    std::memset(&f, 0, sizeof f);
    f.name = "not read";
    f.type = type;
    f.data = data;
    f.size = size;
    f.count = count;
    f.id = id;
    return f;
  };
  kovqvLocalData d;
  const int32_t array[] = {1, -2, 3};
  const kovqvMsgDateTime when = {1100000000, 250000};
  struct Named {
    const char* name;
    uint32_t len;
    Case c;
  };
  std::vector<Named> cases;
  std::memset(&d, 0, sizeof d); d.i8 = -5;
  cases.push_back({padded.c_str(), 2, {[](kovqvMsg* m, const char* n) { return kovqvMsg_AddI8Ex(m, n, -5, 0); }, field(KOVQVMSG_I8, d)}});
  std::memset(&d, 0, sizeof d); d.u16 = 65000;
  cases.push_back({"u16", 3, {[](kovqvMsg* m, const char* n) { return kovqvMsg_AddU16Ex(m, n, 65000, 9); }, field(KOVQVMSG_U16, d, 0, 1, 9)}});
  std::memset(&d, 0, sizeof d); d.i64 = -(int64_t(1) << 40);
  cases.push_back({longName, uint32_t(std::strlen(longName)), {[](kovqvMsg* m, const char* n) { return kovqvMsg_AddI64Ex(m, n, -(int64_t(1) << 40), 0); }, field(KOVQVMSG_I64, d)}});
  std::memset(&d, 0, sizeof d); d.f32 = 1.5f;
  cases.push_back({"f32", 3, {[](kovqvMsg* m, const char* n) { return kovqvMsg_AddF32Ex(m, n, 1.5f, 0); }, field(KOVQVMSG_F32, d)}});
  std::memset(&d, 0, sizeof d); d.boolean = 7;  // any non-zero value is true
  cases.push_back({"flag", 4, {[](kovqvMsg* m, const char* n) { return kovqvMsg_AddBoolEx(m, n, 1, 0); }, field(KOVQVMSG_BOOL, d)}});
  std::memset(&d, 0, sizeof d); d.date = when;
  cases.push_back({"when", 4, {[&](kovqvMsg* m, const char* n) { return kovqvMsg_AddDateTimeEx(m, n, &when, 0); }, field(KOVQVMSG_DATETIME, d)}});
  std::memset(&d, 0, sizeof d); d.str = "text of a string field";
  cases.push_back({"s", 1, {[](kovqvMsg* m, const char* n) { return kovqvMsg_AddStringEx(m, n, "text of a string field", 0); }, field(KOVQVMSG_STRING, d)}});
  std::memset(&d, 0, sizeof d); d.str = "";
  cases.push_back({nullptr, 0, {[](kovqvMsg* m, const char* n) { return kovqvMsg_AddStringEx(m, n, "", 0); }, field(KOVQVMSG_STRING, d)}});
  std::memset(&d, 0, sizeof d); d.u32 = htonl(0x7f000001);
  cases.push_back({"ip", 2, {[](kovqvMsg* m, const char* n) { return kovqvMsg_AddIPAddr32Ex(m, n, htonl(0x7f000001), 0); }, field(KOVQVMSG_IPADDR32, d)}});
  std::memset(&d, 0, sizeof d); d.buf = "\0\1\2";
  cases.push_back({"bytes", 5, {[](kovqvMsg* m, const char* n) { return kovqvMsg_AddOpaqueEx(m, n, "\0\1\2", 3, 0); }, field(KOVQVMSG_OPAQUE, d, 3)}});
  std::memset(&d, 0, sizeof d); d.buf = array;
  cases.push_back({"ints", 4, {[&](kovqvMsg* m, const char* n) { return kovqvMsg_AddI32ArrayEx(m, n, array, 3, 0); }, field(KOVQVMSG_I32ARRAY, d, 12, 3)}});
  std::memset(&d, 0, sizeof d); d.msg = inner;
  cases.push_back({"inner", 5, {[&](kovqvMsg* m, const char* n) { return kovqvMsg_AddMsgEx(m, n, inner, 0); }, field(KOVQVMSG_MSG, d)}});
  std::memset(&d, 0, sizeof d); d.i16 = 4;
  cases.push_back({"cut\0off", 7, {[](kovqvMsg* m, const char*) { return kovqvMsg_AddI16Ex(m, "cut", 4, 0); }, field(KOVQVMSG_I16, d)}});
  for (const Named& c : cases) {
    const std::string shown = c.name != nullptr ? std::string(c.name, c.len) : "(no name)";
    const std::string named = c.name != nullptr ? std::string(c.name, c.len) : std::string();
    ASSERT_EQ(KOVQV_OK, c.c.typed(byType, c.name != nullptr ? named.c_str() : nullptr)) << shown;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddFieldN(byLength, c.name, c.len, &c.c.record)) << shown;
    EXPECT_EQ(bytesOf(byType), bytesOf(byLength)) << shown;
  }
  // The refusals of the typed adds, in the same order.
  kovqvMsgField record = cases[1].c.record;  // id 9, now in use
  EXPECT_EQ(KOVQV_ID_IN_USE, kovqvMsg_AddFieldN(byLength, "again", 5, &record));
  record.id = 0;
  const std::string tooLong(KOVQVMSG_MAX_NAME + 1, 'n');
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_AddFieldN(byLength, tooLong.c_str(), uint32_t(tooLong.size()), &record));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_AddFieldN(byLength, nullptr, 3, &record));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_AddFieldN(nullptr, "a", 1, &record));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_AddFieldN(byLength, "a", 1, nullptr));
  record.type = KOVQVMSG_STRING;
  record.data.str = nullptr;
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_AddFieldN(byLength, "a", 1, &record));
  record.type = 2;  // no such type
  EXPECT_EQ(KOVQV_INVALID_FIELD, kovqvMsg_AddFieldN(byLength, "a", 1, &record));
  EXPECT_EQ(bytesOf(byType), bytesOf(byLength));
}

// An encoder given the adds of a message nested in a top message gives the statuses of
// those adds and, after them, the bytes of that message: refused adds leave nothing.
TEST(KovqvMsg, AnEncoderGivesTheStatusesAndBytesOfTheAddsToANestedMessage) {
  Msg top;
  kovqvMsg* body = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddNewMsgN(top, "^data^", 6, 0, &body));
  kovqvMsgEncoder* encoder = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_Create(&encoder));
  ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_Begin(encoder, 1));
  Msg inner;
  kovqvMsg_AddI32Ex(inner, "x", 3, 0);
  kovqvMsg_AddStringEx(inner, "t", "inner text", 0);

  auto record = [](uint8_t type, uint32_t size = 0, uint32_t count = 1) {
    kovqvMsgField f;
    std::memset(&f, 0, sizeof f);
    f.name = "not read";
    f.type = type;
    f.size = size;
    f.count = count;
    return f;
  };
  const int32_t array[] = {1, -2, 3};
  const std::string longText(70000, 't');
  const std::string longest(KOVQVMSG_MAX_NAME, 'n');
  const std::string tooLong(KOVQVMSG_MAX_NAME + 1, 'n');
  struct Add {
    const char* name;
    uint32_t len;
    kovqvMsgField field;
    kovqv_status status;
  };
  std::vector<Add> adds;
  kovqvMsgField f = record(KOVQVMSG_I8);
  f.data.i8 = -5;
  adds.push_back({"i8", 2, f, KOVQV_OK});
  f = record(KOVQVMSG_U16);
  f.data.u16 = 65000;
  adds.push_back({"u16", 3, f, KOVQV_OK});
  f = record(KOVQVMSG_I64);
  f.data.i64 = -(int64_t(1) << 40);
  adds.push_back({"a name of more than sixteen bytes", 33, f, KOVQV_OK});
  f = record(KOVQVMSG_F64);
  f.data.f64 = -2.25;
  adds.push_back({"f64", 3, f, KOVQV_OK});
  // Names of every length up to sixteen bytes and values of every fixed size.
  f = record(KOVQVMSG_U8);
  f.data.u8 = 200;
  adds.push_back({"b", 1, f, KOVQV_OK});
  f = record(KOVQVMSG_I16);
  f.data.i16 = -300;
  adds.push_back({"short", 5, f, KOVQV_OK});
  f = record(KOVQVMSG_IPPORT16);
  f.data.u16 = htons(8080);
  adds.push_back({"a port", 6, f, KOVQV_OK});
  f = record(KOVQVMSG_I32);
  f.data.i32 = -70000;
  adds.push_back({"eight by", 8, f, KOVQV_OK});
  f = record(KOVQVMSG_U32);
  f.data.u32 = 4000000000u;
  adds.push_back({"sixteen bytes ..", 16, f, KOVQV_OK});
  f = record(KOVQVMSG_F32);
  f.data.f32 = 1.5f;
  adds.push_back({"seventeen bytes .", 17, f, KOVQV_OK});
  f = record(KOVQVMSG_U64);
  f.data.u64 = ~uint64_t{0} - 1;
  adds.push_back({"u64\0tail", 8, f, KOVQV_OK});
  f = record(KOVQVMSG_I32);
  adds.push_back({"", 0, f, KOVQV_OK});
  f = record(KOVQVMSG_BOOL);
  f.data.boolean = 7;  // any non-zero value is true
  adds.push_back({"flag", 4, f, KOVQV_OK});
  f = record(KOVQVMSG_DATETIME);
  f.data.date = {1100000000, 250000};
  adds.push_back({"when", 4, f, KOVQV_OK});
  f = record(KOVQVMSG_STRING);
  f.data.str = longText.c_str();
  adds.push_back({"long", 4, f, KOVQV_OK});
  f.data.str = "";
  adds.push_back({nullptr, 0, f, KOVQV_OK});
  adds.push_back({longest.c_str(), KOVQVMSG_MAX_NAME, f, KOVQV_OK});
  adds.push_back({tooLong.c_str(), KOVQVMSG_MAX_NAME + 1, f, KOVQV_INVALID_ARG});
  adds.push_back({nullptr, 3, f, KOVQV_INVALID_ARG});
  adds.push_back({"cut\0off", 7, f, KOVQV_OK});
  f.data.str = nullptr;
  adds.push_back({"none", 4, f, KOVQV_INVALID_ARG});
  f = record(KOVQVMSG_IPADDR32);
  f.data.u32 = htonl(0x7f000001);
  adds.push_back({"ip", 2, f, KOVQV_OK});
  f = record(KOVQVMSG_OPAQUE, 3);
  f.data.buf = "\0\1\2";
  adds.push_back({"bytes", 5, f, KOVQV_OK});
  f = record(KOVQVMSG_XML, 0);
  f.data.buf = nullptr;
  adds.push_back({"no bytes", 8, f, KOVQV_OK});
  f.size = 2;
  adds.push_back({"null bytes", 10, f, KOVQV_INVALID_ARG});
  f = record(KOVQVMSG_I32ARRAY, 12, 3);
  f.data.buf = array;
  adds.push_back({"ints", 4, f, KOVQV_OK});
  f = record(KOVQVMSG_MSG);
  f.data.msg = inner;
  adds.push_back({"inner", 5, f, KOVQV_OK});
  f = record(2);  // no such type
  adds.push_back({"odd", 3, f, KOVQV_INVALID_FIELD});
  for (const Add& add : adds) {
    const std::string shown = add.name != nullptr ? std::string(add.name, std::min<uint32_t>(add.len, 40)) : "(none)";
    EXPECT_EQ(add.status, kovqvMsg_AddFieldN(body, add.name, add.len, &add.field)) << shown;
    EXPECT_EQ(add.status, kovqvMsgEncoder_AddFieldN(encoder, add.name, add.len, &add.field)) << shown;
  }
  // The same fields in runs: a refused one ends its run with the status it has alone,
  // after the fields before it, and the next run starts after it; the encoding is that
  // of the adds one by one.
  {
    kovqvMsgEncoder* runs = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_Create(&runs));
    ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_Begin(runs, 1));
    std::vector<kovqvMsgFieldN> run;
    for (const Add& add : adds) run.push_back({add.name, add.len, add.field});
    size_t from = 0;
    while (from < run.size()) {
      size_t refused = from;
      while (refused < adds.size() && adds[refused].status == KOVQV_OK) ++refused;
      uint32_t added = 99;
      const kovqv_status status =
          kovqvMsgEncoder_AddFieldsN(runs, run.data() + from, static_cast<uint32_t>(run.size() - from), &added);
      EXPECT_EQ(refused - from, added) << from;
      if (refused == adds.size()) {
        EXPECT_EQ(KOVQV_OK, status);
        break;
      }
      EXPECT_EQ(adds[refused].status, status) << refused;
      from = refused + 1;
    }
    const void* one = nullptr;
    const void* inRuns = nullptr;
    uint32_t oneSize = 0;
    uint32_t runsSize = 0;
    ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_GetBytes(encoder, &one, &oneSize));
    ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_GetBytes(runs, &inRuns, &runsSize));
    ASSERT_EQ(oneSize, runsSize);
    EXPECT_EQ(0, std::memcmp(one, inRuns, oneSize));
    uint32_t added = 99;
    EXPECT_EQ(KOVQV_OK, kovqvMsgEncoder_AddFieldsN(runs, nullptr, 0, &added));
    EXPECT_EQ(0u, added);
    EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsgEncoder_AddFieldsN(runs, nullptr, 1, &added));
    EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsgEncoder_AddFieldsN(nullptr, run.data(), 1, &added));
    EXPECT_EQ(KOVQV_OK, kovqvMsgEncoder_Destroy(runs));
  }
  // Nested messages, opened and closed, within the depth limit and at it.
  kovqvMsg* at = body;
  for (uint32_t level = 1; level < KOVQVMSG_MAX_DEPTH; ++level) {
    kovqvMsg* nested = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddNewMsgN(at, "n", 1, 0, &nested)) << level;
    ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_BeginMsgN(encoder, "n", 1, 0)) << level;
    kovqvMsgField v = record(KOVQVMSG_I32);
    v.data.i32 = static_cast<int32_t>(level);
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddFieldN(nested, "level", 5, &v));
    ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_AddFieldN(encoder, "level", 5, &v));
    at = nested;
  }
  kovqvMsg* deeper = nullptr;
  EXPECT_EQ(KOVQV_MSG_TOO_DEEP, kovqvMsg_AddNewMsgN(at, "n", 1, 0, &deeper));
  EXPECT_EQ(KOVQV_MSG_TOO_DEEP, kovqvMsgEncoder_BeginMsgN(encoder, "n", 1, 0));
  kovqvMsgField copied = record(KOVQVMSG_MSG);
  copied.data.msg = inner;
  EXPECT_EQ(KOVQV_MSG_TOO_DEEP, kovqvMsg_AddFieldN(at, "inner", 5, &copied));
  EXPECT_EQ(KOVQV_MSG_TOO_DEEP, kovqvMsgEncoder_AddFieldN(encoder, "inner", 5, &copied));
  const void* bytes = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsgEncoder_GetBytes(encoder, &bytes, &size));  // messages still open
  for (uint32_t level = 1; level < KOVQVMSG_MAX_DEPTH; ++level) ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_EndMsg(encoder));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsgEncoder_EndMsg(encoder));  // none open
  // Fields with an id are left to messages.
  kovqvMsgField withId = record(KOVQVMSG_I32);
  withId.id = 4;
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsgEncoder_AddFieldN(encoder, "id", 2, &withId));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsgEncoder_BeginMsgN(encoder, "id", 2, 4));

  ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_GetBytes(encoder, &bytes, &size));
  const std::vector<uint8_t> image = bytesOf(body);
  EXPECT_TRUE(std::vector<uint8_t>(image.begin() + 8, image.end()) ==
              std::vector<uint8_t>(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size));

  // Spliced only into the top message it is nested right in, at the encoder's level.
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_SpliceEncoding(body, body, encoder));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_SpliceEncoding(top, top, encoder));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_SpliceEncoding(top, inner, encoder));
  ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_Begin(encoder, 2));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_SpliceEncoding(top, body, encoder));
  kovqv_bool taken = 1;
  EXPECT_EQ(KOVQV_OK, kovqvMsg_SpliceTaken(top, &taken));
  EXPECT_EQ(0u, taken);
  EXPECT_EQ(KOVQV_OK, kovqvMsgEncoder_Destroy(encoder));
}

// A sender splicing its encoding into the same envelope on every send has the encoder
// keep the encoding of the envelope's first fields: the envelope encodes as it holds
// whether the kept encoding is used or dropped, for another number of fields, another
// envelope, and fields that take in the spliced record (whose bytes are never kept).
TEST(KovqvMsg, AnEncoderKeepsTheEncodingOfAnEnvelopesFirstFields) {
  Msg envelope;
  Msg other;
  struct Parts {
    kovqvMsg* prefixes = nullptr;
    kovqvMsg* tracking = nullptr;
    kovqvMsg* body = nullptr;
  };
  auto layOut = [](kovqvMsg* m, int16_t type, const char* prefix) {
    Parts parts;
    EXPECT_EQ(KOVQV_OK, kovqvMsg_AddI16Ex(m, "type", type, 0));
    EXPECT_EQ(KOVQV_OK, kovqvMsg_AddNewMsgN(m, "^prefixList^", 12, 0, &parts.prefixes));
    EXPECT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(parts.prefixes, "default", prefix, 0));
    EXPECT_EQ(KOVQV_OK, kovqvMsg_AddNewMsgN(m, "^tracking^", 10, 0, &parts.tracking));
    EXPECT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(parts.tracking, "^id^", "first", 0));
    EXPECT_EQ(KOVQV_OK, kovqvMsg_AddNewMsgN(m, "^data^", 6, 0, &parts.body));
    return parts;
  };
  const Parts mine = layOut(envelope, 1, "/app/stock");
  const Parts its = layOut(other, 2, "/app/other");
  kovqvMsgEncoder* encoder = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_Create(&encoder));
  struct Step {
    const char* what;
    std::function<void()> change;
    kovqvMsg* into;
    const Parts* parts;
    uint32_t keep;
    bool unchanged;
  };
  const std::vector<Step> steps = {
      {"the first send", [] {}, envelope, &mine, 2, false},
      {"the same again", [] {}, envelope, &mine, 2, true},
      {"a header value set in place", [&] { kovqvMsg_UpdateI16Ex(envelope, "type", 7, 0); }, envelope, &mine, 2, false},
      {"the same after it", [] {}, envelope, &mine, 2, true},
      {"another prefix", [&] { kovqvMsg_UpdateStringEx(mine.prefixes, "default", "/app/x", 0); }, envelope, &mine, 2,
       false},
      {"another tracking record", [&] { kovqvMsg_UpdateStringEx(mine.tracking, "^id^", "second", 0); }, envelope,
       &mine, 2, true},
      {"another number of fields", [] {}, envelope, &mine, 3, true},
      {"another envelope", [] {}, other, &its, 3, true},
      {"back to the first", [] {}, envelope, &mine, 3, true},
      {"fields up to the record", [] {}, envelope, &mine, 4, false},
      {"those again", [] {}, envelope, &mine, 4, true},
      {"more fields than there are", [] {}, envelope, &mine, 5, true},
      {"none", [] {}, envelope, &mine, 0, true},
  };
  int32_t value = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // What the envelope encodes as with the record in it, then the record encoded apart.
    ++value;
    kovqvMsgField n;
    std::memset(&n, 0, sizeof n);
    n.type = KOVQVMSG_I32;
    n.data.i32 = value;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddFieldN(step.parts->body, "n", 1, &n));
    const std::vector<uint8_t> expected = bytesOf(step.into);
    ASSERT_EQ(KOVQV_OK, kovqvMsg_Clear(step.parts->body));
    ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_Begin(encoder, 1));
    ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_AddFieldN(encoder, "n", 1, &n));
    ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_KeepHead(encoder, step.keep, step.unchanged ? 1 : 0));
    ASSERT_EQ(KOVQV_OK, kovqvMsg_SpliceEncoding(step.into, step.parts->body, encoder));
    EXPECT_TRUE(expected == bytesOf(step.into));
    EXPECT_TRUE(expected == bytesOf(step.into));  // written again from what was kept
    ASSERT_EQ(KOVQV_OK, kovqvMsg_SpliceEncoding(step.into, nullptr, nullptr));
  }
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsgEncoder_KeepHead(nullptr, 1, 1));
  EXPECT_EQ(KOVQV_OK, kovqvMsgEncoder_Destroy(encoder));
}

// A text added with its name's length keeps its name and its neighbours' through
// updates in place and elsewhere, removes and the compaction that follows many of them:
// the same steps on the typed adds give the same bytes at every step.
TEST(KovqvMsg, TextsAddedByNameLengthSurviveUpdatesRemovesAndCompaction) {
  Msg byLength;
  Msg byType;
  const char* const names[] = {"first", "s", "third name"};
  const char* const texts[] = {"alpha", "b", "a longer third text"};
  for (int i = 0; i < 3; ++i) {
    kovqvMsgField record;
    std::memset(&record, 0, sizeof record);
    record.type = KOVQVMSG_STRING;
    record.data.str = texts[i];
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddFieldN(byLength, names[i], uint32_t(std::strlen(names[i])), &record));
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(byType, names[i], texts[i], 0));
  }
  // The bytes and the names as read back, which end at their NUL.
  const auto same = [&] {
    ASSERT_EQ(bytesOf(byType), bytesOf(byLength));
    uint32_t count = 0;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetNumFields(byLength, &count));
    for (uint32_t i = 0; i < count; ++i) {
      kovqvMsgField mine;
      kovqvMsgField typed;
      ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(byLength, &mine, i));
      ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(byType, &typed, i));
      EXPECT_STREQ(typed.name, mine.name) << i;
      EXPECT_STREQ(typed.data.str, mine.data.str) << i;
    }
  };
  same();
  const auto both = [&](const auto& step) {
    ASSERT_EQ(KOVQV_OK, step(byLength.m));
    ASSERT_EQ(KOVQV_OK, step(byType.m));
    same();
  };
  both([](kovqvMsg* m) { return kovqvMsg_UpdateStringEx(m, "s", "", 0); });  // shorter: in place
  both([](kovqvMsg* m) { return kovqvMsg_UpdateStringEx(m, "first", "a text longer than before", 0); });
  both([](kovqvMsg* m) { return kovqvMsg_RemoveFieldEx(m, "s", 0); });
  for (int round = 0; round < 40; ++round) {  // each longer: garbage enough to compact the arena
    const std::string text = std::string(200 + 16 * size_t(round), 'x') + std::to_string(round);
    both([&](kovqvMsg* m) { return kovqvMsg_UpdateStringEx(m, "third name", text.c_str(), 0); });
  }
  const char* read = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetStringEx(byLength, "first", &read, 0));
  EXPECT_STREQ("a text longer than before", read);
}

// The NUL that ends a name given with its length is found wherever it lies, for every
// short length: short names are tested in overlapping pieces, so a piece that misses a
// byte shows as a name cut in the wrong place or not at all.
TEST(KovqvMsg, AGivenNameEndsAtItsFirstNulForEveryShortLength) {
  for (uint32_t n = 1; n <= 24; ++n) {
    std::string name;
    for (uint32_t i = 0; i < n; ++i) name.push_back(static_cast<char>('a' + i));
    for (uint32_t nul = 0; nul <= n; ++nul) {  // n: no NUL within the length
      SCOPED_TRACE(testing::Message() << "length " << n << ", NUL at " << nul);
      std::string given = name + "tail";
      if (nul < n) given[nul] = '\0';
      kovqvMsgField record;
      std::memset(&record, 0, sizeof record);
      record.type = KOVQVMSG_I32;
      record.data.i32 = 7;
      Msg byLength;
      Msg byType;
      ASSERT_EQ(KOVQV_OK, kovqvMsg_AddFieldN(byLength, given.data(), n, &record));
      ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(byType, name.substr(0, nul).c_str(), 7, 0));
      EXPECT_EQ(bytesOf(byType), bytesOf(byLength));
    }
  }
}

// A new nested message is an empty view filled where it stands, refused where an empty
// message could not be added.
TEST(KovqvMsg, NewNestedMessageIsAViewFilledInPlace) {
  Msg inner;
  kovqvMsg_AddStringEx(inner, "s", "v", 0);
  Msg expected;
  kovqvMsg_AddI8Ex(expected, "a", 1, 0);
  kovqvMsg_AddMsgEx(expected, "child", inner, 7);
  Msg built;
  kovqvMsg_AddI8Ex(built, "a", 1, 0);
  kovqvMsg* child = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddNewMsgN(built, "childXX", 5, 7, &child));
  EXPECT_EQ(0u, numFields(child));
  EXPECT_EQ(KOVQV_MSG_NESTED_VIEW, kovqvMsg_Destroy(child));
  kovqvMsg_AddStringEx(child, "s", "v", 0);
  EXPECT_EQ(bytesOf(expected), bytesOf(built));
  kovqvMsg* other = nullptr;
  EXPECT_EQ(KOVQV_ID_IN_USE, kovqvMsg_AddNewMsgN(built, "b", 1, 7, &other));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_AddNewMsgN(built, "b", 1, 0, nullptr));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvMsg_AddNewMsgN(nullptr, "b", 1, 0, &other));
  kovqvMsg* level = built;
  for (uint32_t depth = 1; depth <= KOVQVMSG_MAX_DEPTH; ++depth) {
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddNewMsgN(level, "d", 1, 0, &level)) << depth;
  }
  EXPECT_EQ(KOVQV_MSG_TOO_DEEP, kovqvMsg_AddNewMsgN(level, "d", 1, 0, &other));
  EXPECT_EQ(nullptr, other);
}

// Cleared, a message keeps the messages nested in its fields for the next nested ones:
// what was in them (fields, their own nested messages, subjects) is gone, and the
// refilled message encodes as a new one does, round after round.
TEST(KovqvMsg, ClearedNestedMessagesComeBackEmpty) {
  Msg expected;
  kovqvMsg* slot = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddNewMsgN(expected, "one", 3, 0, &slot));
  kovqvMsg_AddI32Ex(slot, "v", 1, 0);
  Msg empty;
  kovqvMsg_AddMsgEx(expected, "two", empty, 0);
  Msg reused;
  for (int round = 0; round < 4; ++round) {
    kovqvMsg* first = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddNewMsgN(reused, "one", 3, 0, &first));
    ASSERT_EQ(0u, numFields(first)) << round;
    const char* subject = "x";
    kovqvMsg_GetSendSubject(first, &subject);
    EXPECT_EQ(nullptr, subject);
    kovqvMsg_AddI32Ex(first, "v", 1, 0);
    Msg deeper;
    kovqvMsg_AddStringEx(deeper, "old", std::string(200, 'o').c_str(), 0);
    kovqvMsg_AddMsgEx(reused, "two", empty, 0);
    kovqvMsg* second = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetMsgEx(reused, "two", &second, 0));
    ASSERT_EQ(0u, numFields(second)) << round;
    EXPECT_EQ(bytesOf(expected), bytesOf(reused)) << round;
    // Left behind for the next round: content in both, nested deeper, and a subject.
    kovqvMsg_AddMsgEx(second, "deeper", deeper, 0);
    kovqvMsg_AddI64Ex(first, "extra", 5, 3);
    kovqvMsg_SetSendSubject(first, "a.b");
    ASSERT_EQ(KOVQV_OK, kovqvMsg_Clear(reused));
    EXPECT_EQ(0u, numFields(reused));
  }
}

// A nested field's record gives the nested message's encoded size however the message
// came to be and whatever changed below it since the size was last read.
TEST(KovqvMsg, NestedFieldSizeFollowsEveryChange) {
  Msg top;
  kovqvMsg* mid = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddNewMsgN(top, "mid", 3, 0, &mid));
  kovqvMsg* low = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddNewMsgN(mid, "low", 3, 0, &low));
  Msg other;
  kovqvMsg_AddStringEx(other, "swapped in", "some text", 0);
  // Each record size is checked against a copy's, measured afresh.
  auto check = [&](const char* step) {
    kovqvMsgField f;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(top, &f, 0)) << step;
    kovqvMsg* copy = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_CreateCopy(f.data.msg, &copy));
    uint32_t size = 0;
    kovqvMsg_GetByteSize(copy, &size);
    kovqvMsg_Destroy(copy);
    EXPECT_EQ(size, f.size) << step;
    uint32_t whole = 0;
    kovqvMsg_GetByteSize(top, &whole);
    EXPECT_EQ(4 + 13 + 3 + size, whole) << step;
  };
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"built", [] {}},
      {"add below", [&] { kovqvMsg_AddI32Ex(low, "n", 1, 0); }},
      {"add in the middle", [&] { kovqvMsg_AddStringEx(mid, "s", "abc", 5); }},
      {"update longer", [&] { kovqvMsg_UpdateStringEx(mid, nullptr, "a longer text", 5); }},
      {"update scalar", [&] { kovqvMsg_UpdateI32Ex(low, "n", 2, 0); }},
      {"swap", [&] { kovqvMsg_SwapMsgEx(mid, "low", other, 0); }},
      {"remove", [&] { kovqvMsg_RemoveFieldEx(mid, nullptr, 5); }},
      {"clear below", [&] {
         kovqvMsg_GetMsgEx(mid, "low", &low, 0);
         kovqvMsg_Clear(low);
       }},
      {"refill", [&] { kovqvMsg_AddOpaqueEx(low, "b", "xyz", 3, 0); }},
  };
  for (const auto& step : steps) {
    step.second();
    check(step.first);
    check(step.first);  // read again: the size kept is still right
  }
  // Decoded, and changed after.
  const std::vector<uint8_t> image = bytesOf(top);
  kovqvMsg* decoded = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_CreateFromBytes(&decoded, image.data(), uint32_t(image.size())));
  Msg owned(decoded);
  kovqvMsgField f;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(decoded, &f, 0));
  kovqvMsgField g;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(top, &g, 0));
  EXPECT_EQ(g.size, f.size);
  kovqvMsg* decodedLow = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetMsgEx(f.data.msg, "low", &decodedLow, 0));
  kovqvMsg_AddI64Ex(decodedLow, "more", 1, 0);
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(decoded, &f, 0));
  EXPECT_EQ(g.size + 13 + 4 + 8, f.size);
  EXPECT_EQ(image.size() + 13 + 4 + 8, bytesOf(decoded).size());
}

// Reading a message notes the sizes of the messages nested in it. Two threads that read,
// measure and copy one message at once (nobody changing it) both see the right sizes,
// and the notes they leave do not race (the ThreadSanitizer run checks that).
TEST(KovqvMsg, TwoThreadsReadingOneMessageAtOnceSeeTheSameSizes) {
  for (int round = 0; round < 20; ++round) {
    Msg top;
    for (int i = 0; i < 8; ++i) {
      kovqvMsg* rec = nullptr;
      ASSERT_EQ(KOVQV_OK, kovqvMsg_AddNewMsgN(top, "rec", 3, 0, &rec));
      kovqvMsg* low = nullptr;
      ASSERT_EQ(KOVQV_OK, kovqvMsg_AddNewMsgN(rec, "low", 3, 0, &low));
      kovqvMsg_AddStringEx(low, "s", std::string(size_t(i + round), 'x').c_str(), 0);
      kovqvMsg_AddI32Ex(rec, "n", i, 0);
    }
    // Decoded on even rounds, so the sizes are known from the start; built, and so
    // measured by the readers themselves, on odd ones.
    kovqvMsg* decoded = nullptr;
    if (round % 2 == 0) {
      const std::vector<uint8_t> image = bytesOf(top);
      ASSERT_EQ(KOVQV_OK, kovqvMsg_CreateFromBytes(&decoded, image.data(), uint32_t(image.size())));
    }
    Msg owned(decoded);
    const kovqvMsg* shared = decoded != nullptr ? decoded : top.m;
    std::atomic<int> ready{0};
    std::vector<uint32_t> seen[2];
    uint32_t whole[2] = {0, 0};
    auto reader = [&](int who) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      for (uint32_t i = 0; i < 8; ++i) {
        kovqvMsgField f;
        if (kovqvMsg_GetFieldByIndex(shared, &f, i) != KOVQV_OK) return;
        seen[who].push_back(f.size);
        kovqvMsg* copy = nullptr;
        if (kovqvMsg_CreateCopy(shared, &copy) != KOVQV_OK) return;
        kovqvMsg_Destroy(copy);
      }
      kovqvMsg_GetByteSize(shared, &whole[who]);
    };
    std::thread other(reader, 1);
    reader(0);
    other.join();
    EXPECT_EQ(seen[0], seen[1]) << round;
    ASSERT_EQ(8u, seen[0].size()) << round;
    EXPECT_EQ(whole[0], whole[1]) << round;
    uint32_t sum = 4;
    for (uint32_t i = 0; i < 8; ++i) {
      // The record: its count, "low" holding "s" (the text and its NUL), and "n".
      const uint32_t expected = 4 + (13 + 3 + (4 + 13 + 1 + i + round + 1)) + (13 + 1 + 4);
      EXPECT_EQ(expected, seen[0][i]) << round << " " << i;
      sum += 13 + 3 + expected;
    }
    EXPECT_EQ(sum, whole[0]) << round;
  }
}

TEST(KovqvMsg, CreateCopyIsDeepAndKeepsBothSubjects) {
  kovqvMsg* m = nullptr;
  kovqvMsg_Create(&m);
  kovqvMsg_SetSendSubject(m, "a.b.c");
  kovqvMsg_SetReplySubject(m, "_INBOX.x");
  kovqvMsg_AddStringEx(m, "s", "text", 0);
  Msg sub;
  kovqvMsg_AddOpaqueEx(sub, "o", "xy", 2, 0);
  kovqvMsg_AddMsgEx(m, "sub", sub, 0);
  const std::vector<uint8_t> before = bytesOf(m);

  kovqvMsg* c = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_CreateCopy(m, &c));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Destroy(m));
  Msg copy(c);
  EXPECT_EQ(before, bytesOf(copy));
  const char* s = nullptr;
  kovqvMsg_GetSendSubject(copy, &s);
  EXPECT_STREQ("a.b.c", s);
  kovqvMsg_GetReplySubject(copy, &s);
  EXPECT_STREQ("_INBOX.x", s);
}

// A delivered copy is reused for later messages of its sender. One large message among
// them must not leave it holding that message's memory from then on: over a long run,
// every reused copy would come to hold the largest message it ever carried.
TEST(KovqvMsg, ReusedCopyLetsGoOfALargeMessage) {
  std::vector<uint8_t> blob(4 << 20, 7);
  Msg big, small, reused;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddOpaqueEx(big.m, "blob", blob.data(), static_cast<uint32_t>(blob.size()), 0));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(small.m, "n", 5, 0));
  ASSERT_EQ(KOVQV_OK, kovqv_internal::copyInto(big.m, reused.m));
  const void* bytes = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetAsBytes(reused.m, &bytes, &size));  // a callback may ask for it
  ASSERT_EQ(KOVQV_OK, kovqv_internal::copyInto(small.m, reused.m));
  int32_t n = 0;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetI32Ex(reused.m, "n", &n, 0));
  EXPECT_EQ(5, n);
  EXPECT_LT(reused.m->arena.held(), size_t{1} << 20);
  EXPECT_LT(reused.m->image.capacity(), size_t{1} << 20);
}

// A reused copy of messages of one shape takes each message's subjects, whether they
// change in length or only in their bytes, across the lengths that are copied
// differently (one byte, two or three, up to seven, up to sixteen, longer), and
// whether a subject comes, goes or stays empty.
TEST(KovqvMsg, ReusedCopyTakesEachMessagesSubjects) {
  struct Subjects {
    const char* send;
    const char* reply;  // null: none
  };
  const Subjects sequence[] = {
      {"fan.100", nullptr},  {"fan.101", nullptr},           {"fan.9", "r.1"},
      {"fan.8", "r.2"},      {"x", "_INBOX.abcdefghijklmno"}, {"y", "_INBOX.abcdefghijklmnp"},
      {"ab", nullptr},       {"ac", "q"},                     {"fan.0123456789ab", "q"},
      {"fan.0123456789ac", "r"}, {"a.much.longer.subject.than.sixteen", nullptr},
      {"a.much.longer.subject.than.sixteeN", "_INBOX.x"},      {"fan.100", nullptr},
  };
  Msg reused;
  int32_t n = 0;
  for (const Subjects& s : sequence) {
    Msg m;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(m.m, "n", ++n, 0));  // the same shape each time
    ASSERT_EQ(KOVQV_OK, kovqvMsg_SetSendSubject(m.m, s.send));
    ASSERT_EQ(KOVQV_OK, kovqvMsg_SetReplySubject(m.m, s.reply));
    ASSERT_EQ(KOVQV_OK, kovqv_internal::copyInto(m.m, reused.m));
    const char* got = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetSendSubject(reused.m, &got));
    EXPECT_STREQ(s.send, got);
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetReplySubject(reused.m, &got));
    if (s.reply)
      EXPECT_STREQ(s.reply, got) << s.send;
    else
      EXPECT_EQ(nullptr, got) << s.send;
    int32_t gotN = 0;  // not its byte image: an image made would send the next copy the long way
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetI32Ex(reused.m, "n", &gotN, 0));
    EXPECT_EQ(n, gotN);
  }
}

// A message keeps its first field inside itself and the rest apart. Every operation
// gives the same content whichever side of that boundary it starts or ends on: adds one
// past it, removes back under it, updates to longer data, nested messages of either
// form, a message cleared or reset and filled again, copies, reused copies of either
// form, and the bytes decoded again. Each finds its fields by name, and none of the
// names a reused copy held before, some of them as long as the new ones.
TEST(KovqvMsg, EveryOperationGivesTheSameContentAcrossTheFirstFieldsRoom) {
  using Fill = std::function<void(kovqvMsg*)>;
  // Every field of `want` is found by name in `m` as the first of that name in `want`
  // is; none of `gone`.
  auto findsByName = [](kovqvMsg* m, kovqvMsg* want, const std::vector<const char*>& gone) {
    for (uint32_t i = 0; i < numFields(want); ++i) {
      kovqvMsgField w, first, got;
      ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(want, &w, i));
      ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldEx(want, w.name, &first, 0));
      ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldEx(m, w.name, &got, 0)) << w.name;
      EXPECT_STREQ(first.name, got.name);
      EXPECT_EQ(first.type, got.type) << w.name;
      EXPECT_EQ(first.size, got.size) << w.name;
      // The field found is the first of its name, not another one of the same name.
      if (first.type == KOVQVMSG_STRING) {
        EXPECT_STREQ(first.data.str, got.data.str) << w.name;
      } else if (first.type != KOVQVMSG_MSG && first.size <= sizeof first.data) {
        EXPECT_EQ(0, std::memcmp(&first.data, &got.data, first.size)) << w.name;
      }
    }
    for (const char* name : gone) {
      kovqvMsgField got;
      EXPECT_EQ(KOVQV_NOT_FOUND, kovqvMsg_GetFieldEx(m, name, &got, 0)) << name;
    }
  };
  const std::string longText(300, 'L');
  auto add = [](const char* name, int32_t v) { return [=](kovqvMsg* m) { ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(m, name, v, 0)); }; };
  auto remove = [](const char* name) { return [=](kovqvMsg* m) { ASSERT_EQ(KOVQV_OK, kovqvMsg_RemoveFieldEx(m, name, 0)); }; };
  auto text = [](const char* name, std::string v) {
    return [=](kovqvMsg* m) { ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(m, name, v.c_str(), 0)); };
  };
  auto nested = [](const char* name, std::vector<Fill> fills) {
    return [=](kovqvMsg* m) {
      Msg child;
      for (const Fill& f : fills) f(child);
      ASSERT_EQ(KOVQV_OK, kovqvMsg_AddMsgEx(m, name, child, 0));
    };
  };
  auto inPlace = [](const char* name, std::vector<Fill> fills) {
    return [=](kovqvMsg* m) {
      kovqvMsg* child = nullptr;
      ASSERT_EQ(KOVQV_OK, kovqvMsg_AddNewMsgN(m, name, static_cast<uint32_t>(std::strlen(name)), 0, &child));
      for (const Fill& f : fills) f(child);
    };
  };
  struct Row {
    const char* what;
    std::vector<Fill> ops;       // on a new message
    std::vector<Fill> expected;  // the same content by adds alone
  };
  const Row rows[] = {
      {"one field", {add("a", 1)}, {add("a", 1)}},
      {"one past the room", {add("a", 1), add("b", 2)}, {add("a", 1), add("b", 2)}},
      {"a first name of fifteen bytes", {add("fifteen.bytes.x", 1)}, {add("fifteen.bytes.x", 1)}},
      {"a first name of sixteen bytes", {add("sixteen.bytes.xy", 1), add("w2", 2)}, {add("sixteen.bytes.xy", 1), add("w2", 2)}},
      {"two fields of one name", {add("a", 1), add("a", 2)}, {add("a", 1), add("a", 2)}},
      {"the first of two removed", {add("a", 1), add("b", 2), remove("a")}, {add("b", 2)}},
      {"the last of two removed", {add("a", 1), add("b", 2), remove("b")}, {add("a", 1)}},
      {"removed back to none and added again",
       {add("a", 1), add("b", 2), add("c", 3), remove("b"), remove("a"), remove("c"), add("d", 4)},
       {add("d", 4)}},
      {"updated to longer data and added past",
       {text("s", "x"),
        [&](kovqvMsg* m) { ASSERT_EQ(KOVQV_OK, kovqvMsg_UpdateStringEx(m, "s", longText.c_str(), 0)); },
        add("t", 7)},
       {text("s", longText), add("t", 7)}},
      {"an update that appends past the room",
       {add("a", 1), [](kovqvMsg* m) { ASSERT_EQ(KOVQV_OK, kovqvMsg_UpdateI32Ex(m, "b", 2, 0)); }},
       {add("a", 1), add("b", 2)}},
      {"nested messages of either form",
       {nested("one", {add("x", 1)}), nested("two", {add("x", 1), text("y", "why")}), nested("none", {})},
       {nested("one", {add("x", 1)}), nested("two", {add("x", 1), text("y", "why")}), nested("none", {})}},
      {"nested messages filled in place past the room",
       {inPlace("p", {add("x", 1), add("y", 2), add("z", 3)}), inPlace("q", {add("x", 4)})},
       {nested("p", {add("x", 1), add("y", 2), add("z", 3)}), nested("q", {add("x", 4)})}},
      {"cleared and filled again past the room",
       {add("a", 1), [](kovqvMsg* m) { ASSERT_EQ(KOVQV_OK, kovqvMsg_Clear(m)); }, add("b", 2), add("c", 3)},
       {add("b", 2), add("c", 3)}},
      {"cleared of many and filled again under the room",
       {add("a", 1), add("b", 2), nested("n", {add("x", 1)}), [](kovqvMsg* m) { ASSERT_EQ(KOVQV_OK, kovqvMsg_Clear(m)); },
        nested("n", {add("y", 2), add("z", 3)})},
       {nested("n", {add("y", 2), add("z", 3)})}},
      {"reset of many and filled again",
       {add("a", 1), add("b", 2), text("c", longText), [](kovqvMsg* m) { ASSERT_EQ(KOVQV_OK, kovqvMsg_Reset(m)); },
        add("d", 4)},
       {add("d", 4)}},
  };
  // Reused copies start from each form: empty, one field, several with a nested one.
  const std::vector<Fill> before[] = {{}, {add("w", 9)}, {add("v", 1), add("u", 2), nested("r", {add("x", 1)})}};
  const std::vector<const char*> gone = {"w", "v", "u", "r"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Msg m, want;
    for (const Fill& f : row.ops) f(m);
    for (const Fill& f : row.expected) f(want);
    const std::vector<uint8_t> bytes = bytesOf(want);
    EXPECT_EQ(bytes, bytesOf(m));
    EXPECT_EQ(numFields(want), numFields(m));
    findsByName(m, want, gone);
    kovqvMsg* c = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_CreateCopy(m, &c));
    Msg copy(c);
    EXPECT_EQ(bytes, bytesOf(copy));
    findsByName(copy, want, gone);
    kovqvMsg* d = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_CreateFromBytes(&d, bytes.data(), static_cast<uint32_t>(bytes.size())));
    Msg decoded(d);
    EXPECT_EQ(bytes, bytesOf(decoded));
    findsByName(decoded, want, gone);
    for (const std::vector<Fill>& old : before) {
      Msg earlier, reused;  // a copy come back, made in the way delivered copies are
      for (const Fill& f : old) f(earlier);
      ASSERT_EQ(KOVQV_OK, kovqv_internal::copyInto(earlier, reused.m));
      ASSERT_EQ(KOVQV_OK, kovqv_internal::copyInto(m, reused.m));
      findsByName(reused, want, gone);
      ASSERT_EQ(KOVQV_OK, kovqv_internal::copyInto(m, reused.m));  // again: the same shape
      findsByName(reused, want, gone);
      EXPECT_EQ(bytes, bytesOf(reused)) << old.size() << " fields before";
      // Emptied and filled again as it was, where the names just copied were.
      ASSERT_EQ(KOVQV_OK, kovqvMsg_Clear(reused));
      for (const Fill& f : old) f(reused);
      findsByName(reused, earlier, {});
      EXPECT_EQ(bytesOf(earlier), bytesOf(reused)) << old.size() << " fields, filled again";
    }
  }
}

// Swapping a nested message's fields with another message's exchanges them whichever
// form each holds them in (none, one kept inside the message, several kept apart), and
// pointers into the fields move with them.
TEST(KovqvMsg, SwapExchangesFieldsOfEitherForm) {
  const std::vector<std::string> contents[] = {{}, {"a"}, {"a", "b", "c"}};
  auto fill = [](kovqvMsg* m, const std::vector<std::string>& names, const char* tag) {
    for (const std::string& n : names)
      ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(m, n.c_str(), (std::string(tag) + n).c_str(), 0));
  };
  for (const auto& mine : contents) {
    for (const auto& theirs : contents) {
      SCOPED_TRACE(std::to_string(mine.size()) + " with " + std::to_string(theirs.size()));
      Msg envelope, inner, other, wantSlot, wantOther;
      fill(inner, mine, "mine.");
      ASSERT_EQ(KOVQV_OK, kovqvMsg_AddMsgEx(envelope, "slot", inner, 0));
      fill(other, theirs, "theirs.");
      fill(wantSlot, theirs, "theirs.");
      fill(wantOther, mine, "mine.");
      kovqvMsg* slot = nullptr;
      ASSERT_EQ(KOVQV_OK, kovqvMsg_GetMsgEx(envelope, "slot", &slot, 0));
      std::vector<const char*> slotTexts, otherTexts;
      for (const std::string& n : mine) {
        const char* p = nullptr;
        ASSERT_EQ(KOVQV_OK, kovqvMsg_GetStringEx(slot, n.c_str(), &p, 0));
        slotTexts.push_back(p);
      }
      for (const std::string& n : theirs) {
        const char* p = nullptr;
        ASSERT_EQ(KOVQV_OK, kovqvMsg_GetStringEx(other, n.c_str(), &p, 0));
        otherTexts.push_back(p);
      }
      ASSERT_EQ(KOVQV_OK, kovqvMsg_SwapMsgEx(envelope, "slot", other, 0));
      EXPECT_EQ(bytesOf(wantSlot), bytesOf(slot));
      EXPECT_EQ(bytesOf(wantOther), bytesOf(other));
      for (size_t i = 0; i < theirs.size(); ++i) {
        const char* p = nullptr;
        ASSERT_EQ(KOVQV_OK, kovqvMsg_GetStringEx(slot, theirs[i].c_str(), &p, 0));
        EXPECT_EQ(otherTexts[i], p);
      }
      for (size_t i = 0; i < mine.size(); ++i) {
        const char* p = nullptr;
        ASSERT_EQ(KOVQV_OK, kovqvMsg_GetStringEx(other, mine[i].c_str(), &p, 0));
        EXPECT_EQ(slotTexts[i], p);
      }
      // Each goes on from where it is: a field added to either lands after its own.
      ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(slot, "more", 1, 0));
      ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(other, "more", 2, 0));
      ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(wantSlot, "more", 1, 0));
      ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(wantOther, "more", 2, 0));
      EXPECT_EQ(bytesOf(wantSlot), bytesOf(slot));
      EXPECT_EQ(bytesOf(wantOther), bytesOf(other));
    }
  }
}

TEST(KovqvMsg, SubjectsAreNullUntilSetAndClearWithNull) {
  Msg m;
  const char* s = "x";
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetSendSubject(m, &s));
  EXPECT_EQ(nullptr, s);
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetReplySubject(m, &s));
  EXPECT_EQ(nullptr, s);
  std::string subject = "r.s";
  kovqvMsg_SetReplySubject(m, subject.c_str());
  subject[0] = 'X';  // copied in
  kovqvMsg_GetReplySubject(m, &s);
  EXPECT_STREQ("r.s", s);
  kovqvMsg_SetReplySubject(m, nullptr);
  kovqvMsg_GetReplySubject(m, &s);
  EXPECT_EQ(nullptr, s);
  // Subjects are not part of the byte image.
  kovqvMsg_SetSendSubject(m, "a");
  Msg other;
  EXPECT_EQ(bytesOf(other), bytesOf(m));
}

// Setting a message's send subject again and again, as a sender going round subjects
// does: one of the same length is written over the last in place, one of another
// length replaces it, the same one stays, and a cleared subject comes back whole. The
// reply subject is not touched.
TEST(KovqvMsg, SendSubjectSetAgainTakesEachSubjectWhole) {
  const char* const sequence[] = {
      "fan.100", "fan.101", "fan.101", "gan.101", "fan.10",  "fan.1000", "fan.1001",
      "x",       "y",       "fan.0123456789abcdefghij",    "fan.0123456789abcdefghiJ",
      nullptr,   "fan.100", "",        "fan.100", "Fan.100",
  };
  Msg m;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_SetReplySubject(m.m, "r.s"));
  for (const char* s : sequence) {
    ASSERT_EQ(KOVQV_OK, kovqvMsg_SetSendSubject(m.m, s));
    const char* got = "unset";
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetSendSubject(m.m, &got));
    if (s) {
      EXPECT_STREQ(s, got);
      EXPECT_EQ(std::strlen(s), std::strlen(got)) << s;
    } else {
      EXPECT_EQ(nullptr, got);
    }
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetReplySubject(m.m, &got));
    EXPECT_STREQ("r.s", got);
  }
  // Its own subject given back to it.
  const char* own = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetSendSubject(m.m, &own));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_SetSendSubject(m.m, own));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetSendSubject(m.m, &own));
  EXPECT_STREQ("Fan.100", own);
}

// ---- Library ownership during callbacks ---------------------------------------------------

TEST(KovqvMsg, LibraryOwnedMessageIsDetachedOnce) {
  using namespace kovqv_internal;
  kovqvMsg* m = nullptr;
  kovqvMsg_Create(&m);
  EXPECT_EQ(KOVQV_MSG_NOT_DETACHABLE, kovqvMsg_Detach(m));  // the caller's already

  markLibraryOwned(m);
  EXPECT_EQ(KOVQV_MSG_LIBRARY_OWNED, kovqvMsg_Destroy(m));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_Detach(m));
  EXPECT_EQ(KOVQV_MSG_NOT_DETACHABLE, kovqvMsg_Detach(m));  // only one may take it
  EXPECT_TRUE(releaseLibraryOwnership(m));
  EXPECT_EQ(KOVQV_MSG_NOT_DETACHABLE, kovqvMsg_Detach(m));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_Destroy(m));

  // Not detached: the library frees it after the callback.
  kovqvMsg_Create(&m);
  markLibraryOwned(m);
  EXPECT_FALSE(releaseLibraryOwnership(m));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_Destroy(m));

  // Detached and destroyed within the callback: freed when the callback returns.
  kovqvMsg_Create(&m);
  kovqvMsg_AddStringEx(m, "s", "payload", 0);
  markLibraryOwned(m);
  EXPECT_EQ(KOVQV_OK, kovqvMsg_Detach(m));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_Destroy(m));
  EXPECT_EQ(KOVQV_MSG_LIBRARY_OWNED, kovqvMsg_Destroy(m));  // not twice
  EXPECT_TRUE(releaseLibraryOwnership(m));                 // frees it; the library must not
}

TEST(KovqvMsg, StatusTextsOfMessageCodes) {
  std::set<std::string> texts;
  for (kovqv_status s : {KOVQV_MSG_NESTED_VIEW, KOVQV_MSG_LIBRARY_OWNED, KOVQV_MSG_NOT_DETACHABLE,
                         KOVQV_MSG_MALFORMED, KOVQV_MSG_TOO_DEEP, KOVQV_CONVERSION_FAILED, KOVQV_ID_IN_USE}) {
    const char* t = kovqvStatus_GetText(s);
    ASSERT_NE(nullptr, t);
    EXPECT_NE(std::string("Unknown status"), t);
    EXPECT_EQ(t, kovqvStatus_GetText(s));  // constant
    texts.insert(t);
  }
  EXPECT_EQ(7u, texts.size());
}

}  // namespace
