// Messages and destinations over STOMP.

#include "kovdlxStompMessage.h"

#include "kovdlxBroker.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace kovdlx {

namespace {

const char* const kTypesHeader = "kovdlx-types";
const char* const kNoTextHeader = "kovdlx-no-text";
const char* const kEncodingHeader = "kovdlx-encoding";
const char* const kNoIdHeader = "kovdlx-no-message-id";
const char* const kMessageTypeHeader = "amq-msg-type";

struct Prefix {
  const char* text;
  kovdlxDestinationType type;
  bool temporary;
};
const Prefix kPrefixes[] = {{"/queue/", KOVDLX_QUEUE, false},
                            {"/topic/", KOVDLX_TOPIC, false},
                            {"/temp-queue/", KOVDLX_QUEUE, true},
                            {"/temp-topic/", KOVDLX_TOPIC, true}};

const char* kindName(Property::Kind kind) {
  switch (kind) {
    case Property::Kind::Boolean: return "boolean";
    case Property::Kind::Byte: return "byte";
    case Property::Kind::Short: return "short";
    case Property::Kind::Int: return "int";
    case Property::Kind::Long: return "long";
    case Property::Kind::Float: return "float";
    case Property::Kind::Double: return "double";
    case Property::Kind::String: break;
  }
  return "string";
}

// The property of that kind read from its text; a text that does not read as one
// stays a string, so nothing the broker hands over is lost.
Property typed(const std::string& kind, const std::string& text) {
  long long integer = 0;
  if (kind == "boolean" && (text == "true" || text == "false")) return Property::ofBoolean(text == "true");
  if (kind == "byte" && parseInteger(text, integer) && integer >= -128 && integer <= 127) {
    return Property::ofByte(static_cast<signed char>(integer));
  }
  if (kind == "short" && parseInteger(text, integer) && integer >= -32768 && integer <= 32767) {
    return Property::ofShort(static_cast<short>(integer));
  }
  if (kind == "int" && parseInteger(text, integer) && integer >= -2147483648LL && integer <= 2147483647LL) {
    return Property::ofInt(static_cast<int>(integer));
  }
  if (kind == "long" && parseInteger(text, integer)) return Property::ofLong(integer);
  if (kind == "float" || kind == "double") {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (!text.empty() && end == text.c_str() + text.size()) {
      return kind == "float" ? Property::ofFloat(static_cast<float>(value)) : Property::ofDouble(value);
    }
  }
  return Property::ofString(text.c_str());
}

// Headers STOMP or the broker set, which are no property of the message.
bool isFrameHeader(const std::string& name) {
  static const std::set<std::string> names = {
      "destination", "message-id", "subscription", "ack",      "content-length", "content-type",
      "priority",    "expires",    "timestamp",    "persistent", "correlation-id", "reply-to",
      "redelivered", "type",       "receipt",      "receipt-id", kMessageTypeHeader};
  return names.count(name) != 0 || name.compare(0, 7, "kovdlx-") == 0 || name.compare(0, 9, "activemq.") == 0;
}

// Whether the broker's Java clients read the body as the text it is. Their client takes
// a text message's body for its own form of UTF-8, which spells characters beyond the
// Basic Multilingual Plane as two three-byte halves and fails on anything else: so the
// body must be UTF-8 without four-byte sequences, and, unless it is all ASCII, the
// message must name no other encoding than UTF-8 (a Latin-1 body may happen to form
// UTF-8 of other characters). Any other body goes as bytes, which every client reads.
bool readsAsJavaText(const std::string& body, const std::optional<std::string>& encoding) {
  bool ascii = true;
  for (std::size_t i = 0; i < body.size();) {
    const unsigned char lead = static_cast<unsigned char>(body[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    ascii = false;
    std::size_t length = 0;
    unsigned int low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;   // no overlong form
      if (lead == 0xed) high = 0x9f;  // no surrogate halves
    } else {
      return false;  // a four-byte lead, or no lead at all
    }
    if (i + length > body.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(body[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf)) return false;
    }
    i += length;
  }
  if (ascii || !encoding) return true;
  std::string name;
  for (char c : *encoding) {
    if (c != '-' && c != '_') name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name == "UTF8";
}

}  // namespace

std::string stompDestination(const __kovdlxDestination& destination) {
  const std::string& name = destination.name;
  if (!name.empty() && name[0] == '/') return name;
  const bool queue = destination.type == KOVDLX_QUEUE;
  if (isTemporaryName(name)) return (queue ? "/temp-queue/" : "/temp-topic/") + name.substr(std::strlen(kTemporaryPrefix));
  return (queue ? "/queue/" : "/topic/") + name;
}

__kovdlxDestination destinationFromStomp(const std::string& name) {
  for (const Prefix& p : kPrefixes) {
    const std::size_t length = std::strlen(p.text);
    if (name.compare(0, length, p.text) == 0) {
      std::string rest = name.substr(length);
      return __kovdlxDestination(p.type, p.temporary ? kTemporaryPrefix + rest : rest);
    }
  }
  const bool topic = name.compare(0, 19, "/remote-temp-topic/") == 0;
  return __kovdlxDestination(topic ? KOVDLX_TOPIC : KOVDLX_QUEUE, name);
}

StompFrame sendFrame(const __kovdlxMsg& message, const __kovdlxDestination& destination, const SendOptions& options) {
  StompFrame frame;
  frame.command = "SEND";
  frame.set("destination", stompDestination(destination));
  frame.set("persistent", options.deliveryMode == 2 ? "true" : "false");
  frame.set("priority", std::to_string(options.priority));
  if (options.timeToLive > 0) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    frame.set("expires", std::to_string(now + options.timeToLive));
  }
  if (message.correlationId) frame.set("correlation-id", *message.correlationId);
  if (message.replyTo) frame.set("reply-to", stompDestination(*message.replyTo));
  // Every frame carries its content-length, which the broker takes for a bytes
  // message unless the frame says it is text: Java clients then get a TextMessage,
  // for every body they can read as text.
  if (message.text && readsAsJavaText(*message.text, message.encoding)) frame.set(kMessageTypeHeader, "text");
  if (!message.text) frame.set(kNoTextHeader, "true");
  if (message.encoding) frame.set(kEncodingHeader, *message.encoding);
  if (options.disableMessageId) frame.set(kNoIdHeader, "true");
  std::string types;
  for (const auto& p : message.properties) {
    frame.set(p.first, p.second.text());
    if (p.second.kind() == Property::Kind::String) continue;
    if (!types.empty()) types += ',';
    types += p.first + "=" + kindName(p.second.kind());
  }
  if (!types.empty()) frame.set(kTypesHeader, types);
  frame.body = message.text ? *message.text : std::string();
  return frame;
}

std::unique_ptr<__kovdlxMsg> messageFromFrame(const StompFrame& frame) {
  const std::string* destination = frame.header("destination");
  if (destination == nullptr) return nullptr;
  auto message = std::make_unique<__kovdlxMsg>();
  message->setDestination(destinationFromStomp(*destination));
  if (const std::string* replyTo = frame.header("reply-to")) message->setReplyTo(destinationFromStomp(*replyTo));
  if (const std::string* id = frame.header("correlation-id")) message->correlationId = *id;
  if (frame.header(kNoIdHeader) == nullptr) {
    if (const std::string* id = frame.header("message-id")) message->messageId = *id;
  }
  if (const std::string* priority = frame.header("priority")) {
    int value = 4;
    if (parseInteger(*priority, value) && value >= 0 && value <= 9) message->priority = value;
  }
  if (const std::string* encoding = frame.header(kEncodingHeader)) message->encoding = *encoding;
  if (frame.header(kNoTextHeader) == nullptr) message->text = frame.body;

  std::map<std::string, std::string> kinds;
  if (const std::string* types = frame.header(kTypesHeader)) {
    std::size_t start = 0;
    while (start <= types->size()) {
      std::size_t end = types->find(',', start);
      if (end == std::string::npos) end = types->size();
      const std::string item = types->substr(start, end - start);
      const std::size_t equals = item.find('=');
      if (equals != std::string::npos) kinds[item.substr(0, equals)] = item.substr(equals + 1);
      start = end + 1;
    }
  }
  std::set<std::string> seen;
  for (const auto& h : frame.headers) {
    if (isFrameHeader(h.first) || !seen.insert(h.first).second) continue;
    auto kind = kinds.find(h.first);
    message->setProperty(h.first.c_str(),
                         kind == kinds.end() ? Property::ofString(h.second.c_str()) : typed(kind->second, h.second));
  }
  return message;
}

}  // namespace kovdlx
