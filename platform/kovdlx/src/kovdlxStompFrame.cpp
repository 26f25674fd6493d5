// STOMP 1.2 frame writing and reading.

#include "kovdlxStompFrame.h"

#include <cerrno>
#include <cstdlib>

namespace kovdlx {

namespace {

// Turns frames into bytes and a stream of bytes back into frames. The reader's next() works on the
// buffer that feed() fills: it skips bare line ends, finds the empty line, parses the headers,
// finds the end of the body and cuts the frame off the front. While a part is missing it answers
// NeedMore, keeps the bytes and parses from the start on the next call. An error sticks, because
// the frame boundaries after it are unknown.
void appendEscaped(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case ':': out += "\\c"; break;
      default: out += c;
    }
  }
}

// Undoes the escapes of a header part; false for an escape STOMP 1.2 does not define.
bool unescape(const std::string& in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    if (++i == in.size()) return false;
    switch (in[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'c': out += ':'; break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

const std::string* StompFrame::header(const std::string& name) const {
  for (const auto& h : headers) {
    if (h.first == name) return &h.second;
  }
  return nullptr;
}

std::string encodeStompFrame(const StompFrame& frame) {
  // A colon in a name or value becomes "\c", so the first bare colon of a line is the separator.
  const bool escape = frame.command != "CONNECT" && frame.command != "STOMP";
  std::string out = frame.command;
  out += '\n';
  for (const auto& h : frame.headers) {
    // The length is worked out from the body below, so a caller's own value can never contradict
    // it.
    if (h.first == "content-length") continue;
    if (escape) {
      appendEscaped(out, h.first);
      out += ':';
      appendEscaped(out, h.second);
    } else {
      out += h.first;
      out += ':';
      out += h.second;
    }
    out += '\n';
  }
  if (!frame.body.empty()) out += "content-length:" + std::to_string(frame.body.size()) + "\n";
  out += '\n';
  out += frame.body;
  out += '\0';
  return out;
}

StompFrameReader::Result StompFrameReader::fail(std::string text) {
  // The text must not be empty: a non-empty error_ is what makes later calls of next() fail.
  error_ = std::move(text);
  buffer_.clear();
  return Result::Error;
}

StompFrameReader::Result StompFrameReader::next(StompFrame& frame) {
  if (!error_.empty()) return Result::Error;
  std::size_t start = 0;
  while (start < buffer_.size() && (buffer_[start] == '\n' || buffer_[start] == '\r')) ++start;
  buffer_.erase(0, start);
  if (buffer_.empty()) return Result::NeedMore;

  // The header section ends at the first empty line.
  std::size_t end = std::string::npos;
  std::size_t bodyStart = 0;
  // Both line endings are accepted. In "MESSAGE\nid:1\n\nhi" the first '\n' followed by another is
  // at 12, so end is 12 and bodyStart is 14.
  for (std::size_t i = buffer_.find('\n'); i != std::string::npos; i = buffer_.find('\n', i + 1)) {
    if (i + 1 < buffer_.size() && buffer_[i + 1] == '\n') {
      end = i;
      bodyStart = i + 2;
      break;
    }
    if (i + 2 < buffer_.size() && buffer_[i + 1] == '\r' && buffer_[i + 2] == '\n') {
      end = i;
      bodyStart = i + 3;
      break;
    }
    // Past the limit the search is pointless, which also keeps repeated calls on an unfinished
    // header section cheap.
    if (i > limits_.maxHeaderBytes) break;
  }
  if (end == std::string::npos) {
    if (buffer_.size() > limits_.maxHeaderBytes) return fail("a frame's headers exceed " + std::to_string(limits_.maxHeaderBytes) + " bytes");
    return Result::NeedMore;
  }
  if (end > limits_.maxHeaderBytes) return fail("a frame's headers exceed " + std::to_string(limits_.maxHeaderBytes) + " bytes");

  StompFrame parsed;
  std::size_t lineStart = 0;
  bool first = true;
  long long contentLength = -1;
  // The newline at end closes the last header line, so lineEnd is always found here and the loop
  // stops after that line.
  while (lineStart <= end) {
    std::size_t lineEnd = buffer_.find('\n', lineStart);
    std::string line = buffer_.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('\0') != std::string::npos) return fail("a NUL byte in a frame's headers");
    if (first) {
      if (line.empty()) return fail("a frame without a command");
      parsed.command = std::move(line);
      first = false;
      continue;
    }
    if (parsed.headers.size() == limits_.maxHeaders) return fail("a frame has more than " + std::to_string(limits_.maxHeaders) + " headers");
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return fail("a header line without a colon");
    const bool escaped = parsed.command != "CONNECTED";
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    if (escaped) {
      std::string n, v;
      if (!unescape(name, n) || !unescape(value, v)) return fail("a header with an undefined escape");
      name = std::move(n);
      value = std::move(v);
    }
    // Only the first content-length counts; the header is not yet in parsed, so null means no
    // earlier one.
    if (name == "content-length" && parsed.header(name) == nullptr) {
      // Eighteen digits always fit a long long, so strtoll cannot overflow.
      if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) {
        return fail("a content-length that is not a number");
      }
      contentLength = std::strtoll(value.c_str(), nullptr, 10);
      if (static_cast<unsigned long long>(contentLength) > limits_.maxBodyBytes) {
        return fail("a frame's body exceeds " + std::to_string(limits_.maxBodyBytes) + " bytes");
      }
    }
    parsed.headers.emplace_back(std::move(name), std::move(value));
  }

  std::size_t bodyEnd;
  if (contentLength >= 0) {
    bodyEnd = bodyStart + static_cast<std::size_t>(contentLength);
    // The closing NUL sits at bodyEnd, so the buffer must be at least one byte longer than that.
    if (buffer_.size() <= bodyEnd) return Result::NeedMore;
    if (buffer_[bodyEnd] != '\0') return fail("a frame's body does not end where its content-length says");
  } else {
    bodyEnd = buffer_.find('\0', bodyStart);
    // Without a length the body runs to the first NUL. An unfinished body is measured too, so one
    // that never ends is refused at the limit.
    const std::size_t bodySize = (bodyEnd == std::string::npos ? buffer_.size() : bodyEnd) - bodyStart;
    if (bodySize > limits_.maxBodyBytes) {
      return fail("a frame's body exceeds " + std::to_string(limits_.maxBodyBytes) + " bytes");
    }
    if (bodyEnd == std::string::npos) return Result::NeedMore;
  }
  parsed.body = buffer_.substr(bodyStart, bodyEnd - bodyStart);
  // Takes the NUL along; bytes of the next frame stay for the next call.
  buffer_.erase(0, bodyEnd + 1);
  frame = std::move(parsed);
  return Result::Frame;
}

}  // namespace kovdlx
