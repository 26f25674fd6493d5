// An adapter's application for the tests: it counts its hooks and can run a test's
// code inside onInitialization; and argument vectors built from texts.
#ifndef TESTS_APP_APPTESTSUPPORT_H
#define TESTS_APP_APPTESTSUPPORT_H

#include "AppRepository.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "kovqv.h"

#include <functional>
#include <string>
#include <vector>

namespace apptest {

class TestApp : public MApp {
 public:
  explicit TestApp(const MAppProperties* properties) : MApp(properties) {}
  void onInitialization() override {
    ++initializations;
    if (onInit) onInit(*this);
  }
  void onTermination() override { ++terminations; }

  int initializations = 0;
  int terminations = 0;
  std::function<void(TestApp&)> onInit;
};

// argv for MAppProperties::setCommandLine; the texts live as long as the object.
class Args {
 public:
  Args(std::initializer_list<const char*> texts) : Args(std::vector<const char*>(texts)) {}
  explicit Args(const std::vector<const char*>& texts) : m_texts(texts.begin(), texts.end()) {
    for (std::string& text : m_texts) m_pointers.push_back(&text[0]);
    m_pointers.push_back(nullptr);
  }
  long argc() const { return static_cast<long>(m_texts.size()); }
  char** argv() { return m_pointers.data(); }

 private:
  std::vector<std::string> m_texts;
  std::vector<char*> m_pointers;
};

// Properties that validate and start from the default repository.
inline void fillValid(MAppProperties& properties, const char* configUrl = "inst") {
  properties.setRepoURL(defaultRepository().locator().c_str());
  properties.setAppName("TestApp");
  properties.setAppVersion("1.2.3");
  properties.setAppInfo("Test adapter");
  properties.setConfigURL(configUrl);
}

// The kept argument list of an application, as texts.
inline std::vector<std::string> keptArgs(const MApp& app) {
  std::vector<std::string> kept;
  char** argv = app.getCommandLineArgv();
  for (int i = 0; i < app.getCommandLineArgc(); ++i) kept.push_back(argv[i]);
  if (argv != nullptr) kept.push_back(argv[app.getCommandLineArgc()] == nullptr ? "<end>" : "<no end>");
  return kept;
}

// Whether the bus library is open, by the one call that needs it and changes nothing.
inline bool busOpen() {
  kovqvQueueGroup group = 0;
  if (kovqvQueueGroup_Create(&group) != KOVQV_OK) return false;
  kovqvQueueGroup_Destroy(group);
  return true;
}

}  // namespace apptest

#endif
