// The component reader's tests: configurations written to a local repository as nested
// lists from path rows, and a started application over one with the component reader
// registered with its top-level reader.
#ifndef TESTS_CONFIG_COMPONENTREADERSUPPORT_H
#define TESTS_CONFIG_COMPONENTREADERSUPPORT_H

#include "app/AppTestSupport.h"
#include "app/MComponentRegistry.h"
#include "app/MStartUp.h"
#include "config/MComponentDeserializer.h"
#include "config/MConfigDeserializer.h"
#include "config/MPropertySource.h"
#include "repo/KovRepoAssoc.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace readertest {

// A file of the given content, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/compreader-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path = name;
    std::ofstream(path, std::ios::binary) << content;
  }
  ~TempFile() { std::remove(path.c_str()); }
  std::string path;
};

// A configuration element built from rows: "a/b|1/c" is the value "c" in the second "b"
// list under "a" (missing lists before it are made empty).
class Config {
 public:
  Config& set(const std::string& path, const std::string& text) {
    Node& node = at(path);
    node.text = text;
    node.leaf = true;
    return *this;
  }
  Config& bytes(const std::string& path, const std::string& data) {
    set(path, data);
    at(path).binary = true;
    return *this;
  }
  KovRepoAssoc build() const { return build(m_root); }

 private:
  struct Node {
    std::string text;
    bool leaf = false;
    bool binary = false;
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> children;
  };

  Node& at(const std::string& path) {
    Node* node = &m_root;
    std::string::size_type start = 0;
    while (start <= path.size()) {
      const std::string::size_type slash = path.find('/', start);
      const std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      const std::string::size_type bar = segment.find('|');
      const std::string name = segment.substr(0, bar);
      const int index = bar == std::string::npos ? 0 : std::stoi(segment.substr(bar + 1));
      int seen = 0;
      Node* found = nullptr;
      for (auto& child : node->children) {
        if (child.first == name && seen++ == index) found = child.second.get();
      }
      while (found == nullptr) {
        node->children.emplace_back(name, std::unique_ptr<Node>(new Node()));
        if (seen++ == index) found = node->children.back().second.get();
      }
      node = found;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    return *node;
  }

  static KovRepoAssoc build(const Node& node) {
    KovRepoAssoc list;
    for (const auto& child : node.children) {
      const Node& value = *child.second;
      const MBasicString key(child.first.c_str());
      if (value.binary) {
        // The list refers to the bytes: they live in this configuration.
        list.append(key, const_cast<char*>(value.text.data()), static_cast<int>(value.text.size()));
      } else if (value.leaf) {
        list.append(key, MBasicString(value.text.c_str()));
      } else {
        list.append(key, build(value));
      }
    }
    return list;
  }

  Node m_root;
};

// The start's own record goes once the start is over (the fixture deletes it); the test's
// reads make the record the application then finds by its name.
class ReaderApp : public apptest::TestApp {
 public:
  explicit ReaderApp(const MAppProperties* properties) : TestApp(properties) {}
  MStartUp* getStartUp() const override {
    return MStartUp::downCast(getComponentByName(MComponentDeserializer::s_pcStartUpName));
  }
};

// A started application over its own configuration document, and the component reader
// registered with its top-level reader.
class ReaderFixture {
 public:
  // `propertiesText`: lines of a properties file the application reads as well.
  explicit ReaderFixture(const Config& config, const std::string& propertiesText = std::string())
      : ReaderFixture(store(config), propertiesText) {}
  // Over a configuration that store wrote.
  ReaderFixture(const std::string& doc, const std::string& propertiesText) : m_doc(doc) {
    const std::string path = "/components/" + m_doc;
    apptest::fillValid(m_properties, path.c_str());
    // The start reads the host's own, empty, document; the test reads its document
    // request by request.
    m_properties.setAppName(kHostDoc);
    m_properties.set(MAppProperties::INSTANCEID, "inst1");
    m_properties.parsePropertiesText(propertiesText.data(), static_cast<unsigned long>(propertiesText.size()));
    m_app.reset(new ReaderApp(&m_properties));
    m_app->start(0);
    // The start read the host's empty document, which still makes a start-up record; the
    // test reads its own.
    delete m_app->getStartUp();
    reader = new MComponentDeserializer();
    reader->setApp(m_app.get());
    m_app->getConfigDeserializer()->registerSubDeserializer(reader);
  }
  ~ReaderFixture() { m_app->stop(); }
  ReaderFixture(const ReaderFixture&) = delete;
  ReaderFixture& operator=(const ReaderFixture&) = delete;

  // Writes the configuration to the repository under a document name of its own, which
  // it returns.
  static std::string store(const Config& config) {
    static int made = 0;
    const std::string doc = "Reader" + std::to_string(++made);
    std::unique_ptr<KovRepoClient> writer = apptest::defaultRepository().client();
    KovRepoAssoc host;
    host.append(MBasicString("description"), MBasicString("reader host"));
    KovRepoAssoc node;
    node.append(MBasicString(kHostDoc), host);
    node.append(MBasicString(doc.c_str()), config.build());
    apptest::LocalRepository::put(*writer, "/components/" + doc, node);
    writer->commit();
    return doc;
  }

  ReaderApp& app() { return *m_app; }
  const std::string& doc() const { return m_doc; }
  // One request through the top-level reader, rooted below the configuration document.
  MObject* read(unsigned int category, const std::string& below) {
    return m_app->getConfigDeserializer()->deserialize(source(category, below));
  }
  MPropertySource source(unsigned int category, const std::string& below) const {
    return MPropertySource(*m_app->getConfigProperties(), MBasicString(m_doc.c_str()), (m_doc + below).c_str(),
                           category);
  }
  // The component reader's requests, and the advisories before the sessions, in the
  // order of the runtime's start-up.
  void readAll() {
    const std::pair<unsigned int, const char*> requests[] = {
        {140, "/deployment"},          {65, "/startup"},
        {117, "/deployment/advisories"},
        {69, "/deployment/sessions/messaging"}, {200, "/deployment/transformationPlugin"},
        {70, "/deployment/consumers"}, {71, "/deployment/producers"},
        {72, "/deployment/servers"},   {73, "/deployment/clients"},
        {122, "/txControls"},          {74, "/timers"},
        {75, "/plugins"}};
    for (const auto& request : requests) read(request.first, request.second);
  }
  template <class T>
  T* component(const char* name) {
    return T::downCast(m_app->getComponentByName(name));
  }

  MComponentDeserializer* reader = nullptr;  // owned by the top-level reader
  static constexpr const char* kHostDoc = "ReaderHost";

 private:
  std::string m_doc;
  MAppProperties m_properties;
  std::unique_ptr<ReaderApp> m_app;
};

}  // namespace readertest

#endif
