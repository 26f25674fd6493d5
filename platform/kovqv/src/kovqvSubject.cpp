/*
 * Checks, classifies and matches subjects, working on the dot-separated tokens of string views
 * without copying them; only subjectToken builds a new string. The matching functions expect
 * subjects that already passed isValidSubject and do not check them again. subjectMatches leans on
 * isInboxSubject and isLayerSubject to keep wildcards away from reserved subjects, and SubjectTree
 * uses the same two tests, so its lookup and this matching must change together.
 */
#include "kovqvSubject.h"

namespace kovqv_internal {

bool isValidSubject(std::string_view subject, bool allowWildcards) {
  if (subject.empty() || subject.size() > kMaxSubjectLength) return false;
  size_t start = 0;
  while (true) {
    size_t dot = subject.find('.', start);
    bool last = dot == std::string_view::npos;
    std::string_view token = subject.substr(start, last ? std::string_view::npos : dot - start);
    // Catches a leading, doubled or trailing dot: for "a." the second round starts at 2, the end
    // of the text, and gets an empty token.
    if (token.empty()) return false;
    // Unsigned matters: as signed chars, bytes from 0x80 up would be negative and refused as
    // control characters. As it stands, UTF-8 text passes.
    for (unsigned char c : token) {
      if (c <= 0x20 || c == 0x7f) return false;
      // A wildcard character inside a longer token would be literal to the server but
      // look like a wildcard to a reader; refuse it rather than guess.
      if ((c == '*' || c == '>') && token.size() != 1) return false;
    }
    if (token == "*" || token == ">") {
      if (!allowWildcards) return false;
      if (token == ">" && !last) return false;
    }
    if (last) return true;
    start = dot + 1;
  }
}

bool hasWildcard(std::string_view pattern) {
  size_t start = 0;
  while (true) {
    size_t dot = pattern.find('.', start);
    std::string_view token = pattern.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (token == "*" || token == ">") return true;
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

bool isInboxSubject(std::string_view subject) {
  // Strictly longer, so the bare prefix "_INBOX." does not count as an inbox.
  return subject.size() > kInboxPrefix.size() && subject.substr(0, kInboxPrefix.size()) == kInboxPrefix;
}

bool isAdvisorySubject(std::string_view subject) {
  // The size test comes first so that the index below stays in range. The dot keeps "_KOVQVX.a"
  // out.
  return subject.size() > kAdvisoryToken.size() && subject.compare(0, kAdvisoryToken.size(), kAdvisoryToken) == 0 &&
         subject[kAdvisoryToken.size()] == '.';
}

std::string subjectToken(std::string_view text) {
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      static const char hex[] = "0123456789abcdef";
      // '~' is itself escaped, as "~7e", which keeps the mapping one-to-one: "a.b" gives "a~2eb",
      // and the text "a~2eb" gives "a~7e2eb". Empty text gives an empty token, so callers put a
      // letter in front.
      out.push_back('~');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

bool isLayerSubject(std::string_view subject) {
  if (isAdvisorySubject(subject)) return true;
  if (subject.empty() || subject[0] != '_') return false;
  std::string_view first = subject.substr(0, subject.find('.'));
  return first == kCmControlToken || first == kCmAnnounceSubject || first == kCmqControlToken;
}

bool subjectMatches(std::string_view pattern, std::string_view subject) {
  if (pattern == subject) return true;
  if (isInboxSubject(subject)) return false;  // exact listeners were matched above
  // Looks at the first token only: "_CM.>" names its first token literally and still reaches
  // "_CM.x", while ">" and "*.x" do not.
  if (!pattern.empty() && (pattern[0] == '*' || pattern[0] == '>') && isLayerSubject(subject)) return false;
  size_t p = 0, s = 0;
  while (true) {
    size_t pd = pattern.find('.', p);
    size_t sd = subject.find('.', s);
    std::string_view pt = pattern.substr(p, pd == std::string_view::npos ? std::string_view::npos : pd - p);
    std::string_view st = subject.substr(s, sd == std::string_view::npos ? std::string_view::npos : sd - s);
    if (pt == ">") return true;  // ">" needs at least one token, which st is
    if (pt != "*" && pt != st) return false;
    bool pEnd = pd == std::string_view::npos, sEnd = sd == std::string_view::npos;
    // Both must end together: "a.*" against "a.b.c" stops here at the second token and fails, as
    // does "a.>" against "a", since ">" has no token left to take.
    if (pEnd || sEnd) return pEnd && sEnd;
    p = pd + 1;
    s = sd + 1;
  }
}

}  // namespace kovqv_internal
