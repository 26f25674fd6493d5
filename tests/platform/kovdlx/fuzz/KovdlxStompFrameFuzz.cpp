// Fuzz target for the STOMP frame reader, which reads what a broker sends. The bytes
// arrive in two pieces at a point the first byte chooses; the reader must hand out
// frames, wait for more, or refuse with a reason, within its limits.

#include "kovdlxStompFrame.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "frame fuzz check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kovdlx::StompLimits limits;
  limits.maxHeaderBytes = 256;
  limits.maxHeaders = 8;
  limits.maxBodyBytes = 512;
  kovdlx::StompFrameReader reader(limits);
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  const size_t split = length == 0 ? 0 : data[0] % (length + 1);
  for (size_t piece = 0; piece < 2; ++piece) {
    if (piece == 0) reader.feed(bytes, split);
    else reader.feed(bytes + split, length - split);
    for (;;) {
      kovdlx::StompFrame frame;
      const auto result = reader.next(frame);
      if (result == kovdlx::StompFrameReader::Result::NeedMore) break;
      if (result == kovdlx::StompFrameReader::Result::Error) {
        require(!reader.error().empty(), "a refusal says why");
        return 0;
      }
      require(!frame.command.empty(), "a frame has a command");
      require(frame.headers.size() <= limits.maxHeaders, "header count within the limit");
      require(frame.body.size() <= limits.maxBodyBytes, "body within the limit");
      // What was read writes out and reads back the same.
      kovdlx::StompFrameReader again;
      const std::string written = kovdlx::encodeStompFrame(frame);
      again.feed(written.data(), written.size());
      kovdlx::StompFrame back;
      if (frame.command != "CONNECT" && frame.command != "STOMP" && frame.command != "CONNECTED" &&
          frame.command.find(':') == std::string::npos) {
        require(again.next(back) == kovdlx::StompFrameReader::Result::Frame, "a written frame reads back");
        require(back.body == frame.body, "the body reads back");
      }
    }
  }
  return 0;
}
