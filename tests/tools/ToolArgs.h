// A command line for the tools' run functions: texts kept alive with an argv over them.
#ifndef TESTS_TOOLS_TOOLARGS_H
#define TESTS_TOOLS_TOOLARGS_H

#include <string>
#include <vector>

namespace tooltest {

class Args {
 public:
  explicit Args(std::vector<std::string> texts) : m_texts(std::move(texts)) {
    for (std::string& text : m_texts) m_argv.push_back(&text[0]);
    m_argv.push_back(nullptr);
  }
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  int argc() const { return static_cast<int>(m_texts.size()); }
  char** argv() { return m_argv.data(); }

 private:
  std::vector<std::string> m_texts;
  std::vector<char*> m_argv;
};

// The texts split at blanks ("" gives none).
inline std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::string word;
  for (char c : line) {
    if (c == ' ') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

}  // namespace tooltest

#endif
