// STOMP 1.2 frames: how the client writes them and reads them back from a broker.
//
// The reader is fed bytes as they arrive and hands out whole frames. Everything it
// keeps is bounded by its limits, so a broker that sends a huge or endless frame gets
// a refusal, never the client's memory.
#ifndef KOVDLX_STOMP_FRAME_H
#define KOVDLX_STOMP_FRAME_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kovdlx {

struct StompFrame {
  std::string command;
  // In the order received; STOMP 1.2 says the first of a repeated header counts.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of that header, or null.
  const std::string* header(const std::string& name) const;
  void set(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
};

// The frame's bytes, headers escaped, with a content-length whenever there is a body
// (a body may hold NUL bytes). CONNECT frames are written unescaped, as STOMP 1.2 asks.
std::string encodeStompFrame(const StompFrame& frame);

struct StompLimits {
  std::size_t maxHeaderBytes = 64 * 1024;       // command line and headers together
  std::size_t maxHeaders = 1000;
  std::size_t maxBodyBytes = 64 * 1024 * 1024;
};

class StompFrameReader {
 public:
  enum class Result { NeedMore, Frame, Error };

  explicit StompFrameReader(StompLimits limits = StompLimits()) : limits_(limits) {}

  // Takes bytes as they come from the socket.
  void feed(const char* data, std::size_t size) { buffer_.append(data, size); }

  // The next whole frame, NeedMore, or Error with error() saying why. Heart-beats (bare
  // end-of-lines between frames) are skipped. After an error the stream cannot be read on.
  Result next(StompFrame& frame);
  const std::string& error() const { return error_; }

 private:
  Result fail(std::string text);

  StompLimits limits_;
  std::string buffer_;
  std::string error_;
};

}  // namespace kovdlx

#endif  // KOVDLX_STOMP_FRAME_H
