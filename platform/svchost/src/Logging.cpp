/*
 * Writes log lines, fatal reports and service states to standard error and keeps a copy of each in
 * memory, in order of arrival. One mutex guards all three lists and the printing, so output from
 * two threads doesn't mix within a record. HostRecord hands out copies made under that mutex,
 * which callers can walk while other threads go on logging.
 */
#include "Logging.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// AppStop reports from a thread of its own while the main thread logs.
std::mutex g_recordMutex;
std::vector<HostRecord::Line> g_lines;
std::vector<HostRecord::FatalReport> g_fatalReports;
std::vector<int> g_serviceStates;

void record(const char* level, const char* text) {
  // Null becomes the empty text, because printing a null pointer with %s is undefined.
  const char* shown = text != nullptr ? text : "";
  std::lock_guard<std::mutex> lock(g_recordMutex);
  g_lines.push_back({level, shown});
  std::fprintf(stderr, "[%s] %s\n", level, shown);
  std::fflush(stderr);
}

}  // namespace

namespace Logging {

void Debug(const char* text) { record("debug", text); }
void Info(const char* text) { record("info", text); }
void FatalError(const char* text) { record("fatal", text); }

}  // namespace Logging

namespace EventLogging {

// The caller must pass exactly count further arguments, each a const char*; va_arg can't check
// either, and a mismatch is undefined behaviour.
void FatalError(unsigned long code, int count, ...) {
  HostRecord::FatalReport report{code, {}};
  va_list arguments;
  va_start(arguments, count);
  for (int i = 0; i < count; ++i) {
    const char* argument = va_arg(arguments, const char*);
    // A null argument is kept as an empty text, so later ones keep their positions.
    report.arguments.emplace_back(argument != nullptr ? argument : "");
  }
  va_end(arguments);

  std::lock_guard<std::mutex> lock(g_recordMutex);
  std::fprintf(stderr, "[event] fatal error 0x%08lX", code);
  for (const std::string& argument : report.arguments) {
    std::fprintf(stderr, " \"%s\"", argument.c_str());
  }
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
  // Moved from only here, after the loop above has printed its arguments.
  g_fatalReports.push_back(std::move(report));
}

}  // namespace EventLogging

void SetServiceState(int state) {
  std::lock_guard<std::mutex> lock(g_recordMutex);
  g_serviceStates.push_back(state);
  std::fprintf(stderr, "[state] service state %d\n", state);
  std::fflush(stderr);
}

namespace HostRecord {

std::vector<Line> Lines() {
  std::lock_guard<std::mutex> lock(g_recordMutex);
  return g_lines;
}

std::vector<FatalReport> FatalReports() {
  std::lock_guard<std::mutex> lock(g_recordMutex);
  return g_fatalReports;
}

std::vector<int> ServiceStates() {
  std::lock_guard<std::mutex> lock(g_recordMutex);
  return g_serviceStates;
}

void Clear() {
  std::lock_guard<std::mutex> lock(g_recordMutex);
  g_lines.clear();
  g_fatalReports.clear();
  g_serviceStates.clear();
}

}  // namespace HostRecord
