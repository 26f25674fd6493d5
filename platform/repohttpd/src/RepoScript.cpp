/*
 * Turns a script's text into an ordered list of rules and picks the first that fits a request
 * body. A rule line opens a new rule and the lines after it fill that one in; the first bad line
 * ends the parse with its number in the error. The rules are gathered aside and swapped in only
 * after the last line, so a failed parse leaves the earlier ones in place. A rule found stays
 * valid until the next successful parse.
 */
#include "RepoScript.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

bool parseNumber(const std::string& text, long low, long high, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || n < low || n > high) return false;
  value = n;
  return true;
}

bool unescape(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // A backslash that ends the text has nothing to escape and is refused.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

bool RepoScript::parse(const std::string& text, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  std::vector<RepoRule> parsed;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    // Without a space, substr takes the whole line as the word and the rest is empty.
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    const std::string where = "line " + std::to_string(number) + ": ";
    if (word == "rule") {
      parsed.emplace_back();
      parsed.back().match = rest;
      continue;
    }
    if (parsed.empty()) {
      error = where + "\"" + word + "\" before the first rule";
      return false;
    }
    RepoRule& rule = parsed.back();
    long value = 0;
    if (word == "status") {
      if (!parseNumber(rest, 100, 599, value)) {
        error = where + "status must be 100 to 599";
        return false;
      }
      rule.status = static_cast<int>(value);
    } else if (word == "content-type") {
      rule.contentType = rest;
    } else if (word == "delay") {
      if (!parseNumber(rest, 0, 3600000, value)) {
        error = where + "delay must be 0 to 3600000 milliseconds";
        return false;
      }
      rule.delayMs = value;
    } else if (word == "body") {
      if (!unescape(rest, rule.body)) {
        error = where + "bad escape in the body";
        return false;
      }
    } else if (word == "silence" && rest.empty()) {
      rule.silence = true;
    } else if (word == "close" && rest.empty()) {
      rule.close = true;
    } else {
      error = where + "unknown item \"" + word + "\"";
      return false;
    }
  }
  rules.swap(parsed);
  return true;
}

const RepoRule* RepoScript::find(const std::string& body) const {
  for (const RepoRule& rule : rules) {
    // An empty match is found in every body, so a bare rule line catches whatever the rules above
    // it let through.
    if (body.find(rule.match) != std::string::npos) return &rule;
  }
  return nullptr;
}
