// One request to a configuration reader: which properties tree to read, below which
// path, and what kind of element to build there. Built by the caller for the one
// request, usually on its stack; the tree is referred to, not owned.
#ifndef CONFIG_MPROPERTYSOURCE_H
#define CONFIG_MPROPERTYSOURCE_H

#include "KovUtil/MBasicString.h"

class MProperties;

class MPropertySource {
 public:
  // `name` is the caller's label of the request; no reader reads it back.
  MPropertySource(const MProperties& properties, const MBasicString& name, const MBasicString& rootPath,
                  unsigned int category)
      : m_pProperties(&properties), m_name(name), m_rootPath(rootPath), m_uiCategory(category) {}

  const MProperties& getProperties() const { return *m_pProperties; }
  const MBasicString& getName() const { return m_name; }
  const MBasicString& getRootPath() const { return m_rootPath; }
  unsigned int getCategory() const { return m_uiCategory; }

 private:
  const MProperties* m_pProperties;  // not owned
  MBasicString m_name;
  MBasicString m_rootPath;
  unsigned int m_uiCategory;
};

#endif
