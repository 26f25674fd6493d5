// The results of the two methods the adapter programs offer a console: "greet" answers
// "Greeting" with "hello " and the argument "Name"; "rows" answers a table of two rows
// of "Line" and "Value".
#ifndef TESTS_AGENT_PROBE_PROBEMETHODS_H
#define TESTS_AGENT_PROBE_PROBEMETHODS_H

#include "message/MTree.h"

namespace probe {

inline void greet(const MTree& input, MTree& output) {
  MBasicString name;
  const_cast<MTree&>(input).get("Name", name);
  output.append("Greeting", "hello " + name);
}

inline void twoRows(MTree& output) {
  for (int line = 1; line <= 2; ++line) {
    MTree row(M_YXQV_MESSAGE_FORMAT);
    row.append("Line", line);
    row.append("Value", line == 1 ? "one" : "two");
    output.append("row", row);
  }
}

}  // namespace probe

#endif
