// The script the repository HTTP server answers from. A script is a list of rules; a
// request is answered by the first rule whose match text its body contains. Text form,
// one item a line ('#' starts a comment line, blank lines are skipped):
//
//   rule TEXT           a new rule matching bodies that contain TEXT (no TEXT: every body)
//   status N            the reply's HTTP status (200)
//   content-type TEXT   the reply's content type ("text/xml")
//   delay MS            wait this long before answering
//   body TEXT           the reply body: the rest of the line, "\n" "\r" "\t" "\\" escaped
//   silence             never answer; the connection stays open until the client leaves
//   close               close the connection without a reply
#ifndef REPOHTTPD_REPOSCRIPT_H
#define REPOHTTPD_REPOSCRIPT_H

#include <string>
#include <vector>

struct RepoRule {
  std::string match;
  int status = 200;
  std::string contentType = "text/xml";
  long delayMs = 0;
  std::string body;
  bool silence = false;
  bool close = false;
};

class RepoScript {
 public:
  // False with the line and the reason in `error`.
  bool parse(const std::string& text, std::string& error);
  // The first rule matching the body, or none.
  const RepoRule* find(const std::string& body) const;
  size_t size() const { return rules.size(); }

 private:
  std::vector<RepoRule> rules;
};

#endif
