// The configuration utilities' tests: an application over a body whose readers and
// configuration properties the test controls, and a started application over a
// configuration document in the local repository with a tree rooted at that document.
#ifndef TESTS_CONFIG_CONFIGURATIONUTILITIESSUPPORT_H
#define TESTS_CONFIG_CONFIGURATIONUTILITIESSUPPORT_H

#include "KovUtil/MException.h"
#include "app/MApp.h"
#include "app/MAppImpl.h"
#include "app/MAppProperties.h"
#include "config/ComponentReaderSupport.h"
#include "config/MConfigDeserializer.h"
#include "config/MConfigurationUtilities.h"
#include "config/MPropertiesRegistry.h"

#include <memory>
#include <string>

namespace utiltest {

inline std::string code(const MException& e) { return e.getErrorCode().c_str(); }
inline std::string text(const MException& e) { return e.getDescription(0).c_str(); }

// A body that makes its top-level reader only when asked to, and counts the asks.
class CountingBody : public MAppImpl {
 public:
  explicit CountingBody(const MAppProperties* properties) : MAppImpl(properties) {}
  void CreateAndRegisterDeserializers() override {
    ++made;
    reader.reset(new MConfigDeserializer());
  }
  MConfigDeserializer* getConfigDeserializer() const override { return reader.get(); }
  MProperties* getConfigProperties() const override { return configProperties; }

  int made = 0;
  std::unique_ptr<MConfigDeserializer> reader;
  MProperties* configProperties = nullptr;
};

class BodyApp : public MApp {
 public:
  explicit BodyApp(CountingBody* body) : MApp(body) {}
  void onInitialization() override {}
  void onTermination() override {}
};

// A started application, a tree rooted at its configuration document (`tree()`) and a
// utilities object over it.
class UtilFixture {
 public:
  // The configuration is stored twice, before the application opens the repository:
  // as the application's document, and as a repository object of its own that the tree
  // is rooted at.
  explicit UtilFixture(const readertest::Config& config) : m_path(storeObject(config)), m_reader(config) {
    m_tree = m_reader.app().getPropertiesRegistry()->newProperties(MBasicString(m_path.c_str()), 0, 1);
    utilities.reset(new MConfigurationUtilities(&m_reader.app(), m_tree));
  }

  // The number in the path the next fixture's tree gets ("/utilities/Config<n>"), for
  // configurations that name their own folders by full path.
  static int peekNext() { return made() + 1; }
  static std::string storeObject(const readertest::Config& config) {
    const std::string path = "/utilities/Config" + std::to_string(++made());
    std::unique_ptr<KovRepoClient> writer = apptest::defaultRepository().client();
    apptest::LocalRepository::put(*writer, path, config.build());
    writer->commit();
    return path;
  }

  MApp& app() { return m_reader.app(); }
  // The full path of the tree, which a session reference names its folder by.
  const std::string& treePath() const { return m_path; }
  const MProperties& tree() const { return *m_tree; }
  template <class T>
  T* component(const char* name) {
    return T::downCast(app().getComponentByName(name));
  }

  readertest::ReaderFixture& reader() { return m_reader; }

 private:
  static int& made() {
    static int count = 0;
    return count;
  }

  std::string m_path;
  readertest::ReaderFixture m_reader;
  MProperties* m_tree;  // owned by the application's properties registry

 public:
  // Goes before the application does.
  std::unique_ptr<MConfigurationUtilities> utilities;
};

}  // namespace utiltest

#endif
