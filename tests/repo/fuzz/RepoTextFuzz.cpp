// Fuzz target of the repository's text readers: repository names (from locators,
// applications and remote peers), associative keys (from configuration and callers),
// version texts (from servers) and stored text values (%%NAME%% references and
// references into other instances). Every input is read as each of them; a repository
// exception is a fine answer, anything else (a crash, a sanitizer report, another
// exception) is a fault.

#include "repo/Data.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoAssocKey.h"
#include "repo/KovRepoVersion.h"
#include "repo/MExtendedClient.h"
#include "repo/MGlobalName.h"
#include "repo/MRepoNodeCache.h"
#include "repo/RepoException.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void readAsName(const MBasicString& text) {
  try {
    MGlobalName name(text);
    // What a reader does with a name: its forms, its parts and names derived from it.
    MGlobalName again(name.toString(false));
    (void)name.toURLString();
    (void)name.toDisplayString(10);
    for (int i = -1; i <= name.depth(); ++i) (void)name.nameAt(i);
    MGlobalName parent = name.getParent();
    if (!name.isPathEmpty() && !parent.isParentOf(name) && name.isAbsolute()) std::abort();
    if (!(name == MGlobalName(name))) std::abort();
    (void)name.append(text).prepend(text).qualify(again);
    (void)name.escape(text);
    (void)name.unescape(text);
  } catch (const RepoException&) {
  }
  try {
    (void)MGlobalName::decodePctAndSlash(text.c_str());
  } catch (const RepoException&) {
  }
}

void readAsKey(const MBasicString& text) {
  try {
    KovRepoAssocKey key(text);
    if (key.isEmpty()) return;
    KovRepoAssocKey rebuilt = key.subKey(0, key.length());
    (void)rebuilt.prepend(text).append(key);
    KovRepoAssoc list;
    list.put(key, text);
    list.append(key, text);
    list.insert(key, text, 1);
    if (list.get(key) == nullptr && key.length() == 1 && key.indexAt(0) <= 0) std::abort();
    (void)list.getCount(key);
    (void)list.size(key);
    (void)list.getNth(key, 1);
    (void)list.toString();
    KovRepoAssocValue::destroy(list.remove(key));
    Data data;
    data.replaceValue(key, KovRepoStringData(text));
    data.append(key, KovRepoInteger(1));
    (void)data.getValue(key);
  } catch (const RepoException&) {
  }
}

// A stored text value, as a cache hands it to applications with substitution.
void readAsValue(const MBasicString& text) {
  static MRepoNodeCache* cache = [] {
    MRepoNodeCache* made = new MRepoNodeCache();
    made->setClientVarVal(GlobalVar("A", "a", "", 1));
    made->setGlobalVarVal(GlobalVar("B", "%%A%%", "", 1));
    made->add(new Node(-1, "d", 0, "", 1));
    return made;
  }();
  (void)MExtendedClient::hasSubstitutionVar(text);
  try {
    (void)cache->substitute(text);
  } catch (const RepoException&) {
  }
  Data stored;
  stored.append("v", KovRepoStringData(text));
  try {
    delete cache->dataToAssoc(stored, 1, "inst");
  } catch (const RepoException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const MBasicString text(bytes.c_str());
  readAsName(text);
  readAsKey(text);
  readAsValue(text);
  KovRepoVersion version(text);
  (void)version.toString();
  return 0;
}
