// Reading: the level-by-level lookup, link following, the getValue family and counts.
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MMutex.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "config/MAbsolutePath.h"
#include "config/MGlobalNameData.h"
#include "config/MPropertyParameterSubstitution.h"
#include "config/MRepoNode.h"
#include "config/MRepoProperties.h"
#include "data/MBinary.h"
#include "data/MStringData.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoNode.h"
#include "repo/RepoException.h"

#include <memory>
#include <set>
#include <string>

MData* MRepoProperties::newBinaryData(const KovRepoAssocValue& value) {
  const void* bytes = value.bytes != nullptr ? value.bytes->data : nullptr;
  const MBinary view(bytes, value.bytes != nullptr ? static_cast<unsigned int>(value.bytes->size) : 0u);
  return new MBinary(view);
}

// The entry need not stand at the path asked for: on a cache miss getNode may return a link from
// higher up, so callers compare getPath() or derive what is left below it.
MRepoNode* MRepoProperties::_getValue(const MBasicString& path) const {
  MRepoNode* entry = cached(path);
  return entry != nullptr ? entry : getNode(path, false);
}

// Finds the nearest cached ancestor, then loads level after level below it. With "/a" cached and
// "/a/b/c" wanted, it fetches the children of "/a", then those of "/a/b", and looks up "/a/b/c".
// The unnamed flag has no effect.
MRepoNode* MRepoProperties::getNode(const MBasicString& path, bool /*recursive*/) const {
  const MAbsolutePath absolute(path);
  const MBasicString& target = absolute.get();
  try {
    MRepoNode* ancestor = nullptr;
    MBasicString walked = absolute.getPath();
    while (!walked.empty()) {
      ancestor = cached(walked);
      if (ancestor != nullptr) break;
      walked = MAbsolutePath(walked).getPath();
    }
    if (ancestor == nullptr) {
      const MBasicString parent = absolute.getPath();
      ancestor = chaseLink(parent.empty() ? MBasicString("/") : parent);
    }
    // Where the ancestor's children are loaded already there is nothing to fetch, and the lookup
    // at the end decides.
    if (ancestor != nullptr && !ancestor->isChildrenFetched()) {
      MBasicString rest;
      if (!deriveRelativePath(target, ancestor->getPath(), rest)) return ancestor;
      const MGlobalName components(rest);
      MRepoNode* current = ancestor;
      for (int i = 0; i < components.depth() && current != nullptr; ++i) {
        // A value has no children to fetch. With links followed, a link ends the walk and is
        // returned itself, so that the caller can go on at its target.
        if (current->isValue()) {
          if (m_bChaseLinks && current->isLink()) return current;
        } else {
          fetchChildren(current);
        }
        current = cached(MAbsolutePath(current->getPath(), components.nameAt(i)).get());
      }
    }
  } catch (const RepoException& e) {
    raise(e, M_ERR_CONFIG_REPOSITORY_GENERAL);
  }
  return cached(target);
}

// Follows no link itself: it gives the entry at exactly this path, from the cache or newly made
// for the client's node and then cached. Null means the client gave no node.
MRepoNode* MRepoProperties::chaseLink(const MBasicString& path) const {
  MRepoNode* entry = cached(path);
  if (entry != nullptr) return entry;
  KovRepoNode* node = nullptr;
  try {
    node = client()->getNode(MGlobalName(path), 0, 0, 0, 0);
  } catch (const RepoException& e) {
    raise(e, M_ERR_CONFIG_REPOSITORY_GENERAL);
  }
  if (node == nullptr) return nullptr;
  entry = MRepoNode::forNode(node, path, false);
  m_cache.put(path, entry, 1);
  return entry;
}

// Looks up relative below target and starts again at each link on the way. With "/b" and "/y/z", a
// link at "/b/y" to "/c" leaves "/z", so the next round tries "/c/z". If the lookup finds nothing
// while "/name" is left, name becomes the path of the target reached, which getValue returns as
// the result.
MRepoNode* MRepoProperties::chaseValue(const MBasicString& target, const MBasicString& relative,
                                       MBasicString& name) const {
  name = MBasicString();
  std::set<std::string> visited;
  MBasicString current = target;
  MBasicString rest = relative;
  for (;;) {
    if (!visited.insert(current.c_str()).second) return nullptr;  // links in a circle
    MRepoNode* node = chaseLink(current);
    if (node == nullptr) {
      if (rest == "/name") name = current;
      return nullptr;
    }
    // On a writable object a directory is itself the result, whatever is left of the relative
    // path.
    if (m_bWritable && node->isDir()) return node;
    MRepoNode* found = getNode(current + rest, false);
    if (found == nullptr) {
      if (rest == "/name") name = current;
      return nullptr;
    }
    if (!found->isValue()) return nullptr;
    if (!found->isLink()) return found;
    MBasicString after;
    // Nothing is left below this link, so it is the entry asked for: the result is its target's
    // entry, or null without one.
    if (!deriveRelativePath(MAbsolutePath(current + rest).get(), found->getPath(), after)) {
      return chaseLink(found->getLinkTarget());
    }
    current = found->getLinkTarget();
    rest = after;
  }
}

// Goes on through links found above the path: for "/a/l/x" and a link "/a/l" to "/b" it continues
// with "/b/x". An entry exactly at the path is returned as it is, even a link; meeting the same
// link target twice gives null.
MRepoNode* MRepoProperties::chaseNode(const MBasicString& path, MRepoNode* node) const {
  std::set<std::string> visited;
  MBasicString current = path;
  for (;;) {
    if (node == nullptr) return nullptr;
    if (node->getPath() == current) return node;
    if (!node->isLink() || !visited.insert(node->getLinkTarget().c_str()).second) return nullptr;
    MBasicString after;
    deriveRelativePath(current, node->getPath(), after);
    current = MAbsolutePath(node->getLinkTarget(), after).get();
    node = getNode(current, false);
  }
}

MData* MRepoProperties::getValue(const MBasicString& path) const {
  MScopedLockGuard hold(*m_pMutex);
  const MBasicString absolute = readPath(path);
  MRepoNode* entry = _getValue(absolute);
  if (entry == nullptr || !entry->isValue()) {
    if (entry != nullptr || !m_bChaseLinks || MAbsolutePath(absolute).getName() != "name") return nullptr;
    // The "name" pseudo property: the repository path that the parent stands for.
    MRepoNode* parent = _getValue(MAbsolutePath(absolute).getPath());
    if (parent == nullptr) return nullptr;
    return new MGlobalNameData(parent->isLink() ? parent->getLinkTarget() : parent->getPath());
  }
  KovRepoAssocValue* value = entry->getValue();
  if (m_bChaseLinks && value->type == KovRepoAssocValue::NAME) {
    MBasicString relative;
    // A link at exactly this path gives its target's path; chasing is for paths that go on below
    // it.
    if (!deriveRelativePath(absolute, entry->getPath(), relative)) return new MGlobalNameData(entry->getLinkTarget());
    MBasicString name;
    MRepoNode* reached = chaseValue(entry->getLinkTarget(), relative, name);
    if (reached == nullptr) return name.empty() ? nullptr : new MGlobalNameData(name);
    if (!reached->isValue()) return new MGlobalNameData(reached->getPath());
    value = reached->getValue();
  }
  switch (value->type) {
    case KovRepoAssocValue::TEXT:
      // The substitution works on the text in the cached entry, not on a copy, so later reads
      // start from the result.
      if (m_pSubstitution != nullptr) m_pSubstitution->substitute(*value->text);
      return new MStringData(trimWhitespaces(*value->text));
    case KovRepoAssocValue::BYTES:
      // The caller's own copy: the cached bytes go when the cache is dropped.
      return newBinaryData(*value);
    case KovRepoAssocValue::NAME:
      return new MGlobalNameData(value->name->getPath());
    default:
      return nullptr;
  }
}

bool MRepoProperties::getValue(const MBasicString& path, MBasicString& value) const {
  // The mutex has to be re-entrant: the overload called next takes it again on the same thread.
  MScopedLockGuard hold(*m_pMutex);
  std::unique_ptr<MData> data(getValue(path));
  if (!data) return false;
  try {
    value = data->getAsString();
  } catch (const MException&) {
    return false;
  }
  return true;
}

namespace {

// Unlike the text overload, this turns an MException from the lookup into false too. The value is
// assigned after the conversion, so a default set by the caller survives a failure.
template <class Number>
bool readNumber(const MRepoProperties& properties, const MBasicString& path, Number& value) {
  try {
    MBasicString text;
    if (!properties.getValue(path, text)) return false;
    value = static_cast<Number>(MStrUtil::string2int(text, 0));
    return true;
  } catch (const MException&) {
    return false;
  }
}

}  // namespace

bool MRepoProperties::getValue(const MBasicString& path, int& value) const {
  MScopedLockGuard hold(*m_pMutex);
  return readNumber(*this, path, value);
}

bool MRepoProperties::getValue(const MBasicString& path, unsigned int& value) const {
  MScopedLockGuard hold(*m_pMutex);
  return readNumber(*this, path, value);
}

bool MRepoProperties::getValue(const MBasicString& path, unsigned char& value) const {
  MScopedLockGuard hold(*m_pMutex);
  try {
    MBasicString text;
    if (!getValue(path, text)) return false;
    // Empty text counts as found but leaves the caller's value unchanged.
    if (!text.empty()) value = MStrUtil::char2bool(text.c_str()) ? 1 : 0;
    return true;
  } catch (const MException&) {
    return false;
  }
}

int MRepoProperties::getPropertyCount(const MBasicString& path) const {
  MScopedLockGuard hold(*m_pMutex);
  const MBasicString absolute = readPath(path);
  if (cached(absolute) == nullptr && getNode(absolute, false) == nullptr) return 0;
  MBasicString name;
  const int count = getNextName(absolute, name);
  // A path ending in "|0" means one element, so it counts 1 even if the name repeats: in "item|0"
  // the bar is at 4, and 4 + 2 is the length 6.
  const unsigned int zero = path.find_cstr("|0");
  if (count > 0 && zero != MBasicString::npos && zero + 2 == path.length()) return 1;
  return count;
}
