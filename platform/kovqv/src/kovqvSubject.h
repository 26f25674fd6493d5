// Subjects as the layer checks and matches them. The network server checks nothing
// on publish and lets a ">" subscription see inbox traffic, so both rules live here.
#ifndef KOVQV_SUBJECT_H
#define KOVQV_SUBJECT_H

#include <string>
#include <string_view>

namespace kovqv_internal {

constexpr size_t kMaxSubjectLength = 255;
constexpr std::string_view kInboxPrefix = "_INBOX.";

// Tokens separated by '.', none empty, no blanks or control characters, at most
// kMaxSubjectLength bytes. With wildcards allowed, "*" and ">" may stand as whole
// tokens (">" only last); without, they may not appear at all.
bool isValidSubject(std::string_view subject, bool allowWildcards);

// The first token of the layer's own advisories (see kovqvAdvisory.h).
constexpr std::string_view kAdvisoryToken = "_KOVQV";

// First tokens of the certified-delivery and distributed-queue control subjects.
constexpr std::string_view kCmControlToken = "_CM";
constexpr std::string_view kCmAnnounceSubject = "_CMREG";
constexpr std::string_view kCmqControlToken = "_CMQ";

// One subject token standing for any text: characters other than letters, digits, '_'
// and '-' become "~xx" (hex), so distinct texts give distinct tokens.
std::string subjectToken(std::string_view text);

bool hasWildcard(std::string_view pattern);
// Whether the subject (or pattern) lies under "_KOVQV.".
bool isAdvisorySubject(std::string_view subject);
bool isInboxSubject(std::string_view subject);
// Whether the subject lies under one of the layer's own first tokens ("_KOVQV", "_CM",
// "_CMREG", "_CMQ"), which no wildcard first token reaches.
bool isLayerSubject(std::string_view subject);

// Whether a listener on `pattern` receives a message sent on `subject` (both valid).
// A wildcard pattern never matches an inbox subject, and a wildcard first token never
// matches the advisories' "_KOVQV" nor the control subjects' "_CM", "_CMREG", "_CMQ".
bool subjectMatches(std::string_view pattern, std::string_view subject);

}  // namespace kovqv_internal

#endif
