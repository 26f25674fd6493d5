// Message selectors: the SQL-92 subset of JMS (comparisons, arithmetic, AND/OR/NOT, IN,
// LIKE with ESCAPE, BETWEEN, IS [NOT] NULL) over a message's properties and the headers
// JMSPriority, JMSMessageID and JMSCorrelationID. The broker evaluates them.
//
// A text property compared with a number is read as that number when it is one, so
// "yx_type = 2", "yx_type = '2'" and "yx_type > 1" all match both a text "2" and a
// short 2, as the kit relies on: its messages carry the envelope's numbers as either.
// Anything else that cannot be compared is unknown, and unknown never matches.
#ifndef KOVDLX_SELECTOR_H
#define KOVDLX_SELECTOR_H

#include "kovdlx.h"

#include <memory>
#include <string>

namespace kovdlx {

class Selector {
 public:
  struct Node;

  // Compiles `text`. A null or blank text gives no selector (null, status OK); a text
  // that is not a selector gives KOVDLX_INVALID_SELECTOR with `error` naming the fault
  // and its position.
  static kovdlx_status compile(const char* text, std::shared_ptr<const Selector>& selector, std::string& error);

  explicit Selector(std::unique_ptr<const Node> root, std::string text);
  ~Selector();
  Selector(const Selector&) = delete;
  Selector& operator=(const Selector&) = delete;

  bool matches(const __kovdlxMsg& message) const;
  const std::string& text() const { return text_; }

 private:
  std::unique_ptr<const Node> root_;
  std::string text_;
};

}  // namespace kovdlx

#endif  // KOVDLX_SELECTOR_H
