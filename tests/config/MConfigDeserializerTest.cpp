// The top-level configuration reader: the "prestart" check it answers itself, and how it
// hands every other request to its sub-readers.
#include "KovUtil/MErrorCodes.h"
#include "app/MApp.h"
#include "app/MAppImpl.h"
#include "config/MConfigDeserializer.h"
#include "config/MPropertyBasedDeserializerContext.h"
#include "support/MapProperties.h"
#include "support/RaisedBy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using testsupport::raisedBy;

namespace {

// A body that reports a document name and an instance id and records what the reader
// hands to setInstanceId.
class NamedBody : public MAppImpl {
 public:
  NamedBody() : MAppImpl(nullptr) {}
  const MBasicString& getConfigDocName() const override { return docName; }
  const MBasicString& getInstanceId() const override { return instanceId; }
  // Records the call but leaves instanceId alone, so getInstanceId keeps answering what the test
  // put there, whatever the reader hands over.
  void setInstanceId(const MBasicString& id) override { handed.push_back(id.c_str()); }

  MBasicString docName{"Doc"};
  MBasicString instanceId;
  std::vector<std::string> handed;
};

class NamedApp : public MApp {
 public:
  // Keeps a typed reference to the body next to the pointer given to the base, so tests reach
  // docName, instanceId and handed without a cast. It is valid only as long as the body lives.
  explicit NamedApp(NamedBody* body) : MApp(body), body(*body) {}
  void onInitialization() override {}
  void onTermination() override {}
  NamedBody& body;
};

// A sub-reader claiming some categories; it records the requests it gets and answers
// with an object of its own, which the test deletes.
class Claimer : public MPropertyBasedDeserializer<MPropertyBasedDeserializerContext> {
 public:
  Claimer(std::vector<std::string>* log, const char* name, std::initializer_list<unsigned int> categories,
          bool* deleted = nullptr)
      : m_log(log), m_name(name), m_deleted(deleted) {
    // Each category is its own key, and the map is complete before the Claimer can be registered.
    for (unsigned int category : categories) supportedCategories()->put(category, category, 1);
  }
  ~Claimer() override {
    if (m_deleted != nullptr) *m_deleted = true;
  }
  MObject* deserialize(const MPropertySource& source) override {
    // One entry per request, in the form name:category:root. A request for category 65 at
    // "Doc/startup" to the claimer named "first" adds "first:65:Doc/startup".
    m_log->push_back(m_name + ":" + std::to_string(source.getCategory()) + ":" + source.getRootPath().c_str());
    // This is the address of a member, valid only while the Claimer lives and not to be deleted on
    // its own. Comparing it tells a test which claimer answered.
    return &answer;
  }
  MObject* readAny(unsigned int) override { return nullptr; }

  MObject answer;

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
  bool* m_deleted;
};

// A reader that keeps no category list.
class Listless : public MDeserializer<MObject*, const MPropertySource&> {
 public:
  MObject* deserialize(const MPropertySource&) override { return nullptr; }
  // Accepts every source, yet a reader holding a Listless still reports category 84 as not
  // deserializable, so this answer does not widen what the reader supports.
  bool isDeserializable(const MPropertySource&) const override { return true; }
};

// Members are destroyed in reverse order: log, reader, tree, app. The reader so never outlives the
// application it points to, but the sub-readers it deletes go after the log, so Claimer's
// destructor must not write to it.
struct Fixture {
  Fixture() : app(new NamedBody()) { reader.setApp(&app); }
  MObject* read(unsigned int category, const char* root = "") {
    // The document name here has to agree with NamedBody's default docName; change both together.
    return reader.deserialize(MPropertySource(tree, "Doc", root, category));
  }
  NamedApp app;
  MapProperties tree{"/kovra/private/adapter/inst"};
  MConfigDeserializer reader;
  std::vector<std::string> log;
};

}  // namespace

TEST(MConfigDeserializer, PreStartNeedsTheDocumentElementAndReadsTheInstanceIdOnlyWhenThereIsNone) {
  struct Case {
    const char* what;
    bool hasDoc;
    const char* instanceId;      // the application's
    const char* configured;      // Doc/instanceId in the tree, null for none
    // An empty list means setInstanceId was never called, which differs from a list holding one
    // empty text.
    std::vector<std::string> handed;
  } cases[] = {
      {"no instance id: the configured one", true, "", "fromConfig", {"fromConfig"}},
      {"no instance id, none configured: empty text", true, "", nullptr, {""}},
      {"an instance id: not read", true, "given", "fromConfig", {}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.app.body.instanceId = c.instanceId;
    // This entry makes the Doc element exist even when no instanceId is configured. Without it the
    // second case would end in the missing document error.
    f.tree.set("/Doc/startup/banner", "true");
    if (c.configured != nullptr) f.tree.set("/Doc/instanceId", c.configured);
    // A prestart request has no object to return; its effect is the call recorded in handed.
    EXPECT_EQ(f.read(66), nullptr) << c.what;
    EXPECT_EQ(f.app.body.handed, c.handed) << c.what;
  }

  // Runs with and without an instance id, because the document element is required even when the
  // id would not be read.
  for (const char* instanceId : {"", "given"}) {
    Fixture f;
    f.app.body.instanceId = instanceId;
    // The tree is not empty and even has an instanceId, but under another element, which must not
    // be taken for Doc.
    f.tree.set("/Other/instanceId", "x");
    const MException e = raisedBy([&] { f.read(66); });
    EXPECT_STREQ(e.getErrorCode().c_str(), M_ERR_CONFIG_MISSING_DOC_NAME_TAG);
    EXPECT_STREQ(e.getDescription(0).c_str(),
                 "Specified document name (XML top element) not found in the configuration. Doc");
    EXPECT_STREQ(e.getFileName().c_str(), "S/MConfigDeserializer");
    EXPECT_TRUE(f.app.body.handed.empty());
    // The reader serves the next request after the error.
    f.tree.set("/Doc/instanceId", "x");
    EXPECT_EQ(f.read(66), nullptr);
  }
}

TEST(MConfigDeserializer, HandsRequestsToTheFirstClaimerAndNeverHandsOnPreStart) {
  Fixture f;
  f.tree.set("/Doc/instanceId", "i");
  f.app.body.instanceId = "set";
  Claimer* first = new Claimer(&f.log, "first", {65, 69});
  // Overlaps on purpose: 69 is also claimed by the first, which wins by order of registration, and
  // 66 is the reader's own, so the log must hold no "second:66" entry.
  Claimer* second = new Claimer(&f.log, "second", {69, 66, 114});
  f.reader.registerSubDeserializer(first);
  // A null between two real sub-readers must not keep the later one from being reached.
  f.reader.registerSubDeserializer(nullptr);
  f.reader.registerSubDeserializer(second);
  f.reader.registerSubDeserializer(new Listless());

  EXPECT_EQ(f.read(65, "Doc/startup"), &first->answer) << "the result is handed back unchanged";
  EXPECT_EQ(f.read(69, "Doc/sessions"), &first->answer);
  EXPECT_EQ(f.read(114, "Doc/metadata"), &second->answer);
  EXPECT_EQ(f.read(66), nullptr);
  EXPECT_EQ(f.read(84, "Doc/x"), nullptr) << "nobody claims 84";
  EXPECT_EQ(f.log, (std::vector<std::string>{"first:65:Doc/startup", "first:69:Doc/sessions", "second:114:Doc/metadata"}));

  for (unsigned int category : {66u, 65u, 69u, 114u}) {
    EXPECT_TRUE(f.reader.isDeserializable(MPropertySource(f.tree, "Doc", "", category))) << category;
  }
  for (unsigned int category : {84u, 99u}) {
    EXPECT_FALSE(f.reader.isDeserializable(MPropertySource(f.tree, "Doc", "", category))) << category;
  }
}

TEST(MConfigDeserializer, ACloneStartsBareAndTheReaderDeletesItsSubReaders) {
  std::vector<std::string> log;
  // Declared outside the block because Claimer's destructor writes the flag when the reader goes
  // at the block's end.
  bool deleted = false;
  std::unique_ptr<MConfigDeserializer> clone;
  {
    MConfigDeserializer reader;
    reader.registerSubDeserializer(new Claimer(&log, "c", {65}, &deleted));
    clone.reset(reader.clone());
    EXPECT_FALSE(deleted);
  }
  EXPECT_TRUE(deleted);
  MapProperties tree;
  const MMap<unsigned int, unsigned int>* categories = clone->getSupportedCategories();
  // Only 66 is left: category 65 came from the registered Claimer and is not carried over to the
  // clone.
  EXPECT_EQ(categories->size(), 1u);
  EXPECT_NE(categories->get(66), nullptr);
  EXPECT_EQ(clone->deserialize(MPropertySource(tree, "Doc", "", 65)), nullptr);
  EXPECT_STREQ(clone->getCategoryStringMap()->get(66)->c_str(), "prestart");
  EXPECT_TRUE(log.empty());
}
