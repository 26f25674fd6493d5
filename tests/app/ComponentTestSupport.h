// Components for the registry tests that write down when they are destroyed.
#ifndef TESTS_APP_COMPONENTTESTSUPPORT_H
#define TESTS_APP_COMPONENTTESTSUPPORT_H

#include "app/MComponent.h"
#include "app/MEventSource.h"
#include "app/MPlugin.h"

#include <string>
#include <vector>

namespace apptest {

// Wraps components, event sources and plugins so that each writes its name into a caller's list
// when it is destroyed, and a plugin also records its start and shutdown. Since all can share one
// list, a test reads the order of these calls from its entries. A null journal turns recording
// off.
typedef std::vector<std::string> Journal;

template <class Base>
class Journaled : public Base {
 public:
  template <class Owner>
  Journaled(Owner owner, const char* name, Journal* journal) : Base(owner, name), m_pJournal(journal) {}
  ~Journaled() override {
    // The base part is still whole in this destructor body, so its name can be read; the journal
    // must outlive the object.
    if (m_pJournal != nullptr) m_pJournal->push_back(this->getName().c_str());
  }

 private:
  Journal* m_pJournal;
};

typedef Journaled<MComponent> JournaledComponent;
typedef Journaled<MEventSource> JournaledSource;

class JournaledPlugin : public MPlugin {
 public:
  JournaledPlugin(MApp* app, const char* name, Journal* journal) : MPlugin(app, name), m_pJournal(journal) {}
  ~JournaledPlugin() override {
    if (m_pJournal != nullptr) m_pJournal->push_back(getName().c_str());
  }
  void start(const MBasicString& name) override {
    if (m_pJournal != nullptr) m_pJournal->push_back("start " + std::string(name.c_str()));
  }
  void shutdown() override {
    if (m_pJournal != nullptr) m_pJournal->push_back("shutdown " + std::string(getName().c_str()));
  }

 private:
  Journal* m_pJournal;
};

}  // namespace apptest

#endif
