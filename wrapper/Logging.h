// The wrapper program's logging and fatal-error reporting, which the wrapper objects
// call. This host prints every call on standard error (standard output belongs to the
// application) and records it, so that a test can read what was reported.
#ifndef SVCHOST_LOGGING_H
#define SVCHOST_LOGGING_H

#include <string>
#include <vector>

namespace Logging {
void Debug(const char* text);
void Info(const char* text);
// Reports a condition that stops the wrapper's work; the process goes on.
void FatalError(const char* text);
}  // namespace Logging

namespace EventLogging {
// Reports a fatal condition by its code (0xC00003F1 ...) with count further C strings.
// The process goes on: the caller decides what it can still do.
void FatalError(unsigned long code, int count, ...);
}  // namespace EventLogging

// The application's service state, passed through unchanged.
void SetServiceState(int state);

// What the host was told, in order, for tests.
namespace HostRecord {
struct FatalReport {
  unsigned long code;
  std::vector<std::string> arguments;
};
struct Line {
  std::string level;  // "debug", "info" or "fatal"
  std::string text;
};
std::vector<Line> Lines();
std::vector<FatalReport> FatalReports();
std::vector<int> ServiceStates();
void Clear();
}  // namespace HostRecord

#endif
