/*
 * Turns a text file with one entry per line into the map that a lookup context searches.
 * `readDirectory` loads the bytes under a size cap, `parseDirectory` cuts them into lines and
 * words, and `parseLine` judges one entry. A fault travels back up the same path, gaining its line
 * number and then the file's path before it becomes the status text. Parsing stops at the first
 * fault and leaves the earlier entries in the caller's map, so the map is complete only after
 * KOVDLX_OK.
 */
#include "kovdlxDirectory.h"

#include "kovdlxStatusDetail.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace kovdlx {

namespace {

// A directory is a short list of names; anything much larger is not one.
constexpr long kMaxDirectoryBytes = 1 << 20;

// Words separated by blanks. No stream here: a stream would take a failed allocation
// for the end of its input and read a shorter directory than the file holds.
std::vector<std::string> wordsOf(const std::string& line) {
  // Counting "\r" as a blank lets files with Windows line endings read the same as others.
  static const char* const kBlanks = " \t\r\f\v";
  std::vector<std::string> words;
  std::size_t start = line.find_first_not_of(kBlanks);
  while (start != std::string::npos) {
    const std::size_t end = line.find_first_of(kBlanks, start);
    words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // A word that runs to the end of the line sets `start` to npos, which ends the loop; otherwise
    // the search moves on to the next word, or to npos if only blanks are left.
    start = end == std::string::npos ? end : line.find_first_not_of(kBlanks, end);
  }
  return words;
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// `words` must not be empty; `parseDirectory` skips blank lines before calling. `fault` is filled
// on every failure and carries no line number, which the caller adds.
kovdlx_status parseLine(const std::vector<std::string>& words, DirectoryEntry& entry, std::string& fault) {
  const std::string& name = words[0];
  if (words.size() < 2) {
    fault = "\"" + name + "\" has no kind";
    return KOVDLX_INVALID_DIRECTORY;
  }
  const std::string& kind = words[1];
  if (kind == "factory") {
    // Names starting with "$" are kept for destinations, so a factory can never take the key of a
    // queue or topic.
    if (startsWith(name, "$")) {
      fault = "a factory name may not start with \"$\"";
      return KOVDLX_INVALID_DIRECTORY;
    }
    if (words.size() < 3 || words.size() > 4) {
      fault = "a factory takes a server URL and, optionally, \"queue\" or \"topic\"";
      return KOVDLX_INVALID_DIRECTORY;
    }
    entry.kind = DirectoryEntry::Kind::Factory;
    entry.value = words[2];
    // Without a fourth word the entry keeps its default, a queue connection factory.
    if (words.size() == 4) {
      if (words[3] == "queue") {
        entry.factoryType = KOVDLX_QUEUE_CONNECTION_FACTORY;
      } else if (words[3] == "topic") {
        entry.factoryType = KOVDLX_TOPIC_CONNECTION_FACTORY;
      } else {
        fault = "factory type \"" + words[3] + "\" is neither \"queue\" nor \"topic\"";
        return KOVDLX_INVALID_DIRECTORY;
      }
    }
    return KOVDLX_OK;
  }
  const bool queue = kind == "queue";
  if (!queue && kind != "topic") {
    fault = "unknown kind \"" + kind + "\"";
    return KOVDLX_INVALID_DIRECTORY;
  }
  const char* prefix = queue ? "$queues:" : "$topics:";
  // The length test refuses a bare "$queues:" or "$topics:" with no name after it.
  if (!startsWith(name, prefix) || name.size() == std::strlen(prefix)) {
    fault = std::string("a ") + kind + " is named \"" + prefix + "\" and its name";
    return KOVDLX_INVALID_DIRECTORY;
  }
  if (words.size() > 3) {
    fault = std::string("a ") + kind + " takes at most one destination name";
    return KOVDLX_INVALID_DIRECTORY;
  }
  entry.kind = queue ? DirectoryEntry::Kind::Queue : DirectoryEntry::Kind::Topic;
  // "$queues:orders queue" stands for the destination "orders", and "$queues:orders queue ORD.IN"
  // for "ORD.IN". The lookup key is "$queues:orders" in both cases.
  entry.value = words.size() == 3 ? words[2] : name.substr(std::strlen(prefix));
  return KOVDLX_OK;
}

}  // namespace

kovdlx_status parseDirectory(const std::string& text, Directory& directory, std::string& error) {
  std::size_t start = 0;
  for (int number = 1; start < text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    // The last line may lack a newline. `start` then moves one past the end of the text and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    const std::vector<std::string> words = wordsOf(text.substr(start, end - start));
    start = end + 1;
    // `continue` still advances `number`, so blank lines and "#" comments count and an error names
    // the line an editor would show.
    if (words.empty() || words[0][0] == '#') continue;
    DirectoryEntry entry;
    std::string fault;
    if (parseLine(words, entry, fault) != KOVDLX_OK) {
      error = "line " + std::to_string(number) + ": " + fault;
      return KOVDLX_INVALID_DIRECTORY;
    }
    // `emplace` leaves an existing entry alone and reports it, so a repeated name is an error
    // instead of one definition silently winning.
    if (!directory.emplace(words[0], entry).second) {
      error = "line " + std::to_string(number) + ": \"" + words[0] + "\" is named twice";
      return KOVDLX_INVALID_DIRECTORY;
    }
  }
  return KOVDLX_OK;
}

kovdlx_status readDirectory(const char* url, Directory& directory) {
  if (url == nullptr || *url == '\0') return failWithDetail(KOVDLX_INVALID_DIRECTORY, "no directory file named");
  std::string path(url);
  if (startsWith(path, "file://")) path.erase(0, 7);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    return failWithDetail(KOVDLX_INVALID_DIRECTORY, "\"" + path + "\": " + std::strerror(errno));
  }
  std::string text;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    text.append(chunk, n);
    // Checking after each chunk stops an oversized file early, with at most one 4096-byte chunk
    // beyond the limit in memory. A file of exactly 1048576 bytes still passes.
    if (text.size() > static_cast<std::size_t>(kMaxDirectoryBytes)) {
      return failWithDetail(KOVDLX_INVALID_DIRECTORY, "\"" + path + "\": larger than 1 MiB");
    }
  }
  // `fread` returns 0 both at the end of the file and on an error. Without this test a failed read
  // would pass for a shorter directory.
  if (std::ferror(file.get())) return failWithDetail(KOVDLX_INVALID_DIRECTORY, "\"" + path + "\": read error");
  std::string error;
  if (parseDirectory(text, directory, error) != KOVDLX_OK) {
    return failWithDetail(KOVDLX_INVALID_DIRECTORY, "\"" + path + "\" " + error);
  }
  return KOVDLX_OK;
}

}  // namespace kovdlx
