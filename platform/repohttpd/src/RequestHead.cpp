/*
 * Cuts the request line at its first two blanks, then walks the header lines one CRLF at a time.
 * Only the headers that bear on the body are picked out; others need just a name and a colon. The
 * fields are filled during the walk and not reset before it, so each head needs a fresh struct,
 * and after a refusal the struct may be partly set.
 */
#include "RequestHead.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

std::string lower(std::string text) {
  // tolower takes values of unsigned char or EOF; a negative char passed as it is would be
  // undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

int RequestHead::parse(const std::string& head, size_t maxBody) {
  size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const size_t first = requestLine.find(' ');
  const size_t second = first == std::string::npos ? std::string::npos : requestLine.find(' ', first + 1);
  if (first == 0 || second == std::string::npos || second == first + 1) return 400;
  method = requestLine.substr(0, first);
  path = requestLine.substr(first + 1, second - first - 1);
  const std::string version = requestLine.substr(second + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return 505;

  bool haveLength = false;
  while (lineEnd != std::string::npos) {
    const size_t begin = lineEnd + 2;
    lineEnd = head.find("\r\n", begin);
    const std::string line = head.substr(begin, lineEnd == std::string::npos ? std::string::npos : lineEnd - begin);
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return 400;
    const std::string name = lower(line.substr(0, colon));
    const std::string value = trim(line.substr(colon + 1));
    if (name == "content-length") {
      // Digits only, so "+5" and "5, 5" are refused. Eighteen digits stay below 10^18, so strtoull
      // cannot overflow 64 bits.
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 18) return 400;
      const size_t length = static_cast<size_t>(std::strtoull(value.c_str(), nullptr, 10));
      // A repeated length passes only when it says the same number again.
      if (haveLength && length != contentLength) return 400;
      contentLength = length;
      haveLength = true;
    } else if (name == "content-type") {
      contentType = value;
    } else if (name == "expect") {
      expectContinue = lower(value) == "100-continue";
    } else if (name == "transfer-encoding") {
      return 411;
    }
  }
  if (!haveLength && method == "POST") return 411;
  if (contentLength > maxBody) return 413;
  return 0;
}
