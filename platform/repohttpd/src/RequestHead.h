// The head of one HTTP/1.x request as the repository server needs it: the request line,
// the body's length and type, and whether the client waits for "100 Continue".
#ifndef REPOHTTPD_REQUESTHEAD_H
#define REPOHTTPD_REQUESTHEAD_H

#include <cstddef>
#include <string>

struct RequestHead {
  std::string method;
  std::string path;
  std::string contentType;
  size_t contentLength = 0;
  bool expectContinue = false;

  // Parses the head up to (not including) its empty line. 0 when it is good, else the
  // HTTP status to refuse it with: 400 malformed, 411 no length (chunked bodies are not
  // taken), 413 a body over maxBody, 505 not HTTP/1.x.
  int parse(const std::string& head, size_t maxBody);
};

#endif
