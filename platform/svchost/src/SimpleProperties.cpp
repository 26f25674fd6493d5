/*
 * Keeps key and value pairs in a list, in the order their keys were first set, and fills it from
 * text with one "key=value" per line. Lookups scan from the front and stop at the first match,
 * which is enough because set keeps keys unique. Loading reads the whole file, parses it and puts
 * the path before a parse error.
 */
#include "SimpleProperties.h"

#include <fstream>
#include <iterator>
#include <string>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool SimpleProperties::Enumerator::next(WString& key, WString& value) {
  if (m_position >= m_properties.m_entries.size()) {
    return false;
  }
  key = m_properties.m_entries[m_position].first;
  value = m_properties.m_entries[m_position].second;
  ++m_position;
  return true;
}

bool SimpleProperties::get(const WString& key, WString& value) const {
  for (const auto& entry : m_entries) {
    if (entry.first == key) {
      value = entry.second;
      return true;
    }
  }
  return false;
}

// A known key gets the new value at its old position, so enumeration order doesn't change.
void SimpleProperties::set(const WString& key, const WString& value) {
  for (auto& entry : m_entries) {
    if (entry.first == key) {
      entry.second = value;
      return;
    }
  }
  m_entries.emplace_back(key, value);
}

bool SimpleProperties::remove(const WString& key) {
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (it->first == key) {
      m_entries.erase(it);
      return true;
    }
  }
  return false;
}

// On failure the stored entries stay as they were, since pairs are collected first and stored only
// once every line has parsed. Errors count lines from 1, blank and comment lines included.
bool SimpleProperties::parse(const char* text, size_t size, WString& error) {
  std::vector<std::pair<WString, WString>> pairs;
  size_t lineNumber = 0;
  size_t position = 0;
  while (position < size) {
    size_t end = position;
    while (end < size && text[end] != '\n') {
      ++end;
    }
    ++lineNumber;
    const std::string line(text + position, end - position);
    position = end + 1;

    size_t first = 0;
    while (first < line.size() && isBlank(line[first])) {
      ++first;
    }
    // Only one carriage return is dropped from the end; blanks before it stay in the value. A line
    // of blanks alone leaves first equal to last and is skipped.
    size_t last = line.size();
    if (last > first && line[last - 1] == '\r') {
      --last;
    }
    if (first == last || line[first] == '#' || line[first] == '!') {
      continue;
    }
    // The first "=" divides the line, so " a = b=c" gives key "a" and value "b=c".
    const size_t equals = line.find('=', first);
    if (equals == std::string::npos || equals >= last) {
      error = WString("line " + std::to_string(lineNumber) + ": no \"=\" between key and value");
      return false;
    }
    size_t keyEnd = equals;
    while (keyEnd > first && isBlank(line[keyEnd - 1])) {
      --keyEnd;
    }
    if (keyEnd == first) {
      error = WString("line " + std::to_string(lineNumber) + ": empty key");
      return false;
    }
    // Nothing after the "=" is allowed and gives an empty value.
    size_t valueStart = equals + 1;
    while (valueStart < last && isBlank(line[valueStart])) {
      ++valueStart;
    }
    pairs.emplace_back(WString(line.data() + first, keyEnd - first),
                       WString(line.data() + valueStart, last - valueStart));
  }
  // Going through set lets the last of several lines with one key win, and also replaces values
  // stored before the call.
  for (const auto& pair : pairs) {
    set(pair.first, pair.second);
  }
  return true;
}

bool SimpleProperties::loadFile(const char* path, WString& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = WString("cannot read the properties file \"") + path + "\"";
    return false;
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    error = WString("cannot read the properties file \"") + path + "\"";
    return false;
  }
  WString reason;
  if (!parse(text.data(), text.size(), reason)) {
    error = WString(path) + ": " + reason;
    return false;
  }
  return true;
}
