// Writes the seed messages of the message fuzz targets as byte images into the folder
// given, one file each. They are built with the bus API the way senders build them, so
// the fuzzer starts from every shape a receiving adapter meets: flat, nested, with a
// tracking record, with an XML text body, and with the rarer field types.
//
//   message_fuzz_seeds <folder>

#include "kovqv.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool ok(kovqv_status status, const char* what) {
  if (status != KOVQV_OK) std::fprintf(stderr, "%s: %s\n", what, kovqvStatus_GetText(status));
  return status == KOVQV_OK;
}

kovqvMsg* fresh() {
  kovqvMsg* msg = nullptr;
  ok(kovqvMsg_Create(&msg), "create");
  return msg;
}

bool write(const std::string& folder, const char* name, kovqvMsg* msg) {
  const void* bytes = nullptr;
  uint32_t size = 0;
  bool done = ok(kovqvMsg_GetAsBytes(msg, &bytes, &size), name);
  if (done) {
    const std::string path = folder + "/" + name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    done = out != nullptr && std::fwrite(bytes, 1, size, out) == size;
    if (out != nullptr) done = std::fclose(out) == 0 && done;
    if (!done) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  }
  kovqvMsg_Destroy(msg);
  return done;
}

void addRecord(kovqvMsg* msg, const char* name, uint8_t type, uint16_t id, const void* buf, uint32_t size) {
  kovqvMsgField field;
  std::memset(&field, 0, sizeof(field));
  field.name = name;
  field.type = type;
  field.id = id;
  field.size = size;
  field.count = 1;
  field.data.buf = buf;
  ok(kovqvMsg_AddField(msg, &field), name);
}

void addScalarRecord(kovqvMsg* msg, const char* name, uint8_t type, uint32_t value) {
  kovqvMsgField field;
  std::memset(&field, 0, sizeof(field));
  field.name = name;
  field.type = type;
  field.count = 1;
  field.size = 4;
  field.data.u32 = value;
  ok(kovqvMsg_AddField(msg, &field), name);
}

// An order as an adapter sends it: one field of each common type.
kovqvMsg* flat() {
  kovqvMsg* m = fresh();
  kovqvMsg_AddStringEx(m, "customer", "ACME Corp.", 0);
  kovqvMsg_AddStringEx(m, "empty", "", 0);
  kovqvMsg_AddI8Ex(m, "i8", -8, 0);
  kovqvMsg_AddU8Ex(m, "u8", 200, 0);
  kovqvMsg_AddI16Ex(m, "i16", -1600, 0);
  kovqvMsg_AddU16Ex(m, "u16", 60000, 0);
  kovqvMsg_AddI32Ex(m, "quantity", 42, 0);
  kovqvMsg_AddU32Ex(m, "u32", 4000000000u, 0);
  kovqvMsg_AddI64Ex(m, "i64", -9000000000000LL, 0);
  kovqvMsg_AddU64Ex(m, "u64", 18000000000000000000ULL, 0);
  kovqvMsg_AddF32Ex(m, "price", 9.75f, 0);
  kovqvMsg_AddF64Ex(m, "total", 409.5, 0);
  kovqvMsg_AddBoolEx(m, "urgent", 1, 0);
  const kovqvMsgDateTime when = {1700000000, 250000};
  kovqvMsg_AddDateTimeEx(m, "ordered", &when, 0);
  const char blob[] = {'\0', '\x01', '\xff', 'z'};
  kovqvMsg_AddOpaqueEx(m, "blob", blob, sizeof(blob), 0);
  return m;
}

// Nested trees three deep, with repeated names and an empty sub-message.
kovqvMsg* nested() {
  kovqvMsg* line = fresh();
  kovqvMsg_AddStringEx(line, "sku", "X-1", 0);
  kovqvMsg_AddI32Ex(line, "count", 3, 0);
  kovqvMsg* address = fresh();
  kovqvMsg_AddStringEx(address, "city", "Gent", 0);
  kovqvMsg_AddMsgEx(line, "shipTo", address, 0);
  kovqvMsg* lines = fresh();
  kovqvMsg_AddMsgEx(lines, "line", line, 0);
  kovqvMsg_AddMsgEx(lines, "line", line, 0);
  kovqvMsg* empty = fresh();
  kovqvMsg_AddMsgEx(lines, "none", empty, 0);
  kovqvMsg* m = fresh();
  kovqvMsg_AddStringEx(m, "order", "A-17", 0);
  kovqvMsg_AddMsgEx(m, "lines", lines, 0);
  kovqvMsg_Destroy(line);
  kovqvMsg_Destroy(address);
  kovqvMsg_Destroy(lines);
  kovqvMsg_Destroy(empty);
  return m;
}

// A tracking record as adapters pass it on: "^id^" and numbered entries.
kovqvMsg* trackingRecord(int entries) {
  kovqvMsg* t = fresh();
  kovqvMsg_AddStringEx(t, "^id^", "QVZ1bmlxdWUtaWQtMDAwMDAwMDAw", 0);
  for (int i = 1; i <= entries; ++i) {
    const std::string name = "^" + std::to_string(i) + "^";
    const std::string info = "adapter" + std::to_string(i) + "#in";
    kovqvMsg_AddStringEx(t, name.c_str(), info.c_str(), static_cast<uint16_t>(i));
  }
  return t;
}

kovqvMsg* withTracking() {
  kovqvMsg* m = fresh();
  kovqvMsg_AddStringEx(m, "payload", "hello", 0);
  kovqvMsg* t = trackingRecord(2);
  kovqvMsg_AddMsgEx(m, "^tracking^", t, 0);
  kovqvMsg_Destroy(t);
  return m;
}

// A record a careless or hostile peer sends: a typed id, a gap, a repeated name.
kovqvMsg* oddTracking() {
  kovqvMsg* t = fresh();
  kovqvMsg_AddI32Ex(t, "^id^", 7, 0);
  kovqvMsg_AddStringEx(t, "^1^", "first", 1);
  kovqvMsg_AddStringEx(t, "^3^", "gap", 3);
  kovqvMsg_AddStringEx(t, "^1^", "again", 4);
  kovqvMsg_AddI32Ex(t, "^2^", 2, 2);
  kovqvMsg* m = fresh();
  kovqvMsg_AddMsgEx(m, "^tracking^", t, 0);
  kovqvMsg_Destroy(t);
  return m;
}

// The XML text body of a format-4 tree.
kovqvMsg* xmlBody() {
  kovqvMsg* m = fresh();
  const char xml[] = "<?xml version=\"1.0\"?><order id=\"A-17\"><line sku=\"X-1\"/></order>";
  kovqvMsg_AddXmlEx(m, "^xmldata^", xml, sizeof(xml) - 1, 0);
  return m;
}

// Types a reader meets rarely, fields without a name, XML bytes with a NUL inside.
kovqvMsg* oddTypes() {
  kovqvMsg* m = fresh();
  kovqvMsg_AddIPAddr32Ex(m, "host", 0x0100007f, 0);
  kovqvMsg_AddIPPort16Ex(m, "port", 0x5000, 0);
  const int32_t values[] = {1, -2, 3};
  kovqvMsg_AddI32ArrayEx(m, "array", values, 3, 0);
  const char secret[] = {'\x13', '\x37'};
  addRecord(m, "sealed", KOVQVMSG_ENCRYPTED, 0, secret, sizeof(secret));
  addScalarRecord(m, "t254", KOVQVMSG_TYPE254, 0xdeadbeef);
  addScalarRecord(m, "t255", KOVQVMSG_TYPE255, 1);
  kovqvMsg_AddI32Ex(m, nullptr, 5, 9);
  kovqvMsg_AddStringEx(m, nullptr, "only an id", 10);
  const char xml[] = {'<', 'a', '>', '\0', '<', '/', 'a', '>'};
  kovqvMsg_AddXmlEx(m, "^xmldata^", xml, sizeof(xml), 0);
  kovqvMsg_AddXmlEx(m, "other", "", 0, 0);
  kovqvMsg_AddOpaqueEx(m, "none", "", 0, 0);
  const kovqvMsgDateTime early = {-62135596800LL, 999999999u};
  kovqvMsg_AddDateTimeEx(m, "early", &early, 0);
  kovqvMsg_AddF64Ex(m, "nan", __builtin_nan(""), 0);
  kovqvMsg_AddF32Ex(m, "inf", __builtin_inff(), 0);
  kovqvMsg_AddStringEx(m, "%s%n", "%s%n%x", 0);
  return m;
}

// Nested as deep as the bus allows.
kovqvMsg* deep() {
  kovqvMsg* inner = fresh();
  kovqvMsg_AddI32Ex(inner, "leaf", 1, 0);
  for (int level = 0; level < KOVQVMSG_MAX_DEPTH; ++level) {
    kovqvMsg* outer = fresh();
    kovqvMsg_AddMsgEx(outer, "down", inner, 0);
    kovqvMsg_Destroy(inner);
    inner = outer;
  }
  return inner;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  bool done = true;
  done = write(folder, "flat.kvm", flat()) && done;
  done = write(folder, "nested.kvm", nested()) && done;
  done = write(folder, "tracking.kvm", withTracking()) && done;
  done = write(folder, "tracking-odd.kvm", oddTracking()) && done;
  done = write(folder, "tracking-record.kvm", trackingRecord(3)) && done;
  done = write(folder, "xmldata.kvm", xmlBody()) && done;
  done = write(folder, "odd-types.kvm", oddTypes()) && done;
  done = write(folder, "deep.kvm", deep()) && done;
  done = write(folder, "empty.kvm", fresh()) && done;
  return done ? 0 : 1;
}
