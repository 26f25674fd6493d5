// What a program built on the library sees of the command line: the version options
// and a properties file that cannot be opened end it, with their own exit statuses.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// Runs the probe program through the shell and compares its exit status and its whole standard
// output with fixed texts. Each test goes through runProbe, which collects both into an Outcome.
struct Outcome {
  std::string output;
  int status;
};

Outcome runProbe(const std::string& arguments) {
  // The shell splits the arguments at blanks, so one string can carry several.
  const std::string command = std::string(APP_PROBE_PATH) + " " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(nullptr, pipe);
  Outcome outcome{"", -1};
  if (pipe == nullptr) return outcome;
  char buffer[256];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, got);
  // pclose waits for the program to end, so the status is final. An end by a signal gives -1,
  // which no exit status can equal.
  const int raw = pclose(pipe);
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return outcome;
}

TEST(ProgramTest, VersionOptionsPrintTwoLinesAndEndWithStatusZero) {
  for (const char* option : {"-version", "-Version", "-SYSTEM:VERSION"}) {
    SCOPED_TRACE(option);
    // Options before the version option are accepted, and the word after it does not change the
    // result.
    const Outcome outcome = runProbe(std::string("a -system:repourl r ") + option + " never-read");
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ("Probe adapter, 7.1\nKOVRA Linkwright for C++, 5.4.1.18\n", outcome.output);
  }
  // Only the whole argument counts.
  const Outcome plain = runProbe("-versions");
  EXPECT_EQ(0, plain.status);
  EXPECT_EQ("ran Probe\n", plain.output);
}

TEST(ProgramTest, APropertiesFileThatCannotBeOpenedEndsWithStatusOne) {
  const Outcome missing = runProbe("-system:propfile /nonexistent/app.props");
  EXPECT_EQ(1, missing.status);
  EXPECT_EQ(
      "Unable to open properties file name='/nonexistent/app.props'. Make sure that the properties file name is "
      "correct. \n",
      missing.output);

  // With the value missing, the name counts as empty: the first message is followed by the usual
  // failure to open, here for ''.
  const Outcome unnamed = runProbe("-system:propfile");
  EXPECT_EQ(1, unnamed.status);
  EXPECT_EQ(
      "Properties file name not given with command line option -system:propfile \n"
      "Unable to open properties file name=''. Make sure that the properties file name is correct. \n",
      unnamed.output);
}

}  // namespace
