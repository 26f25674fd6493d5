// Statements and bus messages laid out by hand for the security tests: the binary form
// with a checksum computed apart from the library, the item layout, and message images.
#ifndef TESTS_KOVSEC_STATEMENTTESTUTIL_H
#define TESTS_KOVSEC_STATEMENTTESTUTIL_H

#include "kovqv.h"
#include "kovsec/IndependentMd5.h"
#include "kovsec/StatementChecksum.h"
#include "kovsec/md5.h"
#include "kovsec/kovSecBaseObject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef std::vector<unsigned char> Bytes;

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline void appendBE32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

// A time field as the writer lays it out: the value twice.
inline Bytes timeField(uint32_t value) {
  Bytes out;
  appendBE32(out, value);
  appendBE32(out, value);
  return out;
}

// The checksum of the data: MD5 with the statements' padding marker over the deployment's
// four constants (15, 7, 23 and 13 bytes of the key) around the data.
inline Bytes checksumOf(const Bytes& data) {
  const std::string key = StatementChecksum::key().c_str();
  const std::string message = key.substr(0, 15) + key.substr(15, 7) + std::string(data.begin(), data.end()) +
                              key.substr(22, 23) + key.substr(45, 13);
  const std::string digest = independentDigest(message, MD5_PADDING_MARKER);
  Bytes out;
  for (size_t i = 0; i < digest.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoul(digest.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The binary form; `checksum` empty means the right one.
inline Bytes binaryForm(const std::string& prefix, unsigned char type, unsigned char integrity, const Bytes& stamp,
                        const Bytes& expires, const Bytes& data, Bytes checksum = Bytes()) {
  Bytes out(prefix.begin(), prefix.end());
  out.push_back(0);
  out.push_back(type);
  out.push_back(integrity);
  out.insert(out.end(), stamp.begin(), stamp.end());
  out.insert(out.end(), expires.begin(), expires.end());
  out.insert(out.end(), data.begin(), data.end());
  if (checksum.empty()) checksum = checksumOf(data);
  out.insert(out.end(), checksum.begin(), checksum.end());
  return out;
}

// Item layout: an entry is a 4-byte length and its bytes; an item adds two spare bytes.
inline void appendEntry(Bytes& out, const std::string& text) {
  appendBE32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}
inline void appendItem(Bytes& out, const std::string& text) {
  appendEntry(out, text);
  out.push_back(0);
  out.push_back(0);
}

struct MsgDeleter {
  void operator()(kovqvMsg* message) const { kovqvMsg_Destroy(message); }
};
typedef std::unique_ptr<kovqvMsg, MsgDeleter> Msg;

inline Msg newMsg() {
  kovqvMsg* raw = nullptr;
  kovqvMsg_Create(&raw);
  return Msg(raw);
}

inline Bytes imageOf(kovqvMsg* message) {
  const void* bytes = nullptr;
  uint32_t size = 0;
  if (kovqvMsg_GetAsBytes(message, &bytes, &size) != KOVQV_OK) return Bytes();
  const unsigned char* first = static_cast<const unsigned char*>(bytes);
  return Bytes(first, first + size);
}

// "TS1.0" data: a message with a principal, a property set, extra info and a resource, and
// with times when asked.
inline Bytes statementMessage(bool withTimes) {
  Msg message = newMsg();
  if (withTimes) {
    kovqvMsg_AddU32Ex(message.get(), "timestamp", 500, 0);
    kovqvMsg_AddU32Ex(message.get(), "expires", 600, 0);
  }
  kovqvMsg_AddStringEx(message.get(), "name", "alice", 0);
  Msg props = newMsg();
  kovqvMsg_AddStringEx(props.get(), "a", "1", 0);
  kovqvMsg_AddMsgEx(message.get(), "props", props.get(), 0);
  kovqvMsg_AddOpaqueEx(message.get(), "extraInfo", "xyz", 3, 0);
  kovqvMsg_AddStringEx(message.get(), "object", "/repo/x", 0);
  kovqvMsg_AddStringEx(message.get(), "operation", "read", 0);
  return imageOf(message.get());
}

// "TS WQE 4.0" data: the name, two unused items, then the three sections.
inline Bytes statementItems() {
  Bytes body;
  appendItem(body, "bob");
  appendItem(body, "unused-1");
  appendItem(body, "unused-2");
  appendItem(body, "Properties");
  appendEntry(body, "k1");
  appendEntry(body, "v1");
  body.insert(body.end(), {0x7, 0, 0});
  appendItem(body, "extraInfo");
  appendEntry(body, "e1");
  body.insert(body.end(), {0, 0});
  appendItem(body, "resources");
  appendEntry(body, "write");
  appendEntry(body, "/repo/y");
  body.insert(body.end(), {0x7, 0, 0});
  return body;
}

// Releases a security object when the test scope ends.
struct Releaser {
  void operator()(kovSecBaseObject* object) const { kovSecBaseObject::release(object); }
};
template <class T>
using Held = std::unique_ptr<T, Releaser>;

#endif
