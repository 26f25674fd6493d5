// Fuzz target of repository locators (from properties files and command lines) and of
// the instance texts of references into other instances: every input is taken apart as
// a locator and its items read as a reference's are. A repository exception is a fine
// answer; anything else (a crash, a sanitizer report, another exception) is a fault.
// Inputs naming a urlFile are skipped: that item opens the file it names.

#include "repo/InternalRepoClientsHouse.h"
#include "repo/RepoException.h"
#include "repo/RepoLocator.h"

#include <cstdint>
#include <string>
#include <strings.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const MBasicString text(bytes.c_str());
  if (strcasestr(text.c_str(), "urlfile") != nullptr) return 0;
  try {
    RepoLocator locator(text);
    (void)locator.settings.size();
  } catch (const RepoException&) {
  }
  try {
    MMap<MBasicString, MBasicString> items(101);
    (void)RepoLocator::readItems(text, items, false, "bad");
    (void)InternalRepoClientsHouse::toLowerCase(text);
  } catch (const RepoException&) {
  }
  return 0;
}
