// Class definitions read from a local repository instance made in the test through the
// repository client: the start-up reading of the "metadata" element, classes loaded on
// demand with their XSD information, the model-document search, and the guarded lookup
// for names that arrive in messages.
#include "KovUtil/MException.h"
#include "app/MApp.h"
#include "app/MAppImpl.h"
#include "config/MProperties.h"
#include "config/MPropertiesRegistry.h"
#include "config/MPropertySource.h"
#include "data/MDataFactory.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MStringData.h"
#include "message/MDataQvDeserializer.h"
#include "message/MDataQvSerializer.h"
#include "message/MTree.h"
#include "metadata/MAssociationDescription.h"
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MClassRegistryImpl.h"
#include "metadata/MMetaDataDeserializer.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MRegistryDescription.h"
#include "metadata/MSequenceClassDescription.h"
#include "metadata/MUnionDescription.h"
#include "metadata/MXsdRegistry.h"
#include "repo/FileRepoServer.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoNode.h"
#include "repo/MGlobalName.h"
#include "XsdTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The tests write a small repository file through the repository client, then let an application
// open that file and check what its class registry reads from it. The fixture builds the file
// first and afterwards the application, the class registry and the data factory, which share it.
// From there the classes come in by three ways: the start-up reader walking the configured
// folders, a lookup that loads a full or short name on demand, and the stricter lookup for names
// from messages. Lookups can register classes as they go, so the order of the checks inside a test
// matters.
MBasicString text(const std::string& s) { return MBasicString(s.c_str()); }
MGlobalName name(const std::string& path) { return MGlobalName(text(path)); }

// The repository data of one object, written as the tests read.
class Data {
 public:
  // Appends rather than replaces, so a key may be repeated: Order below has three "attribute"
  // entries and relies on each being kept. Returning the object itself lets the calls be chained.
  Data& value(const char* key, const std::string& v) {
    m_list.append(MBasicString(key), text(v));
    return *this;
  }
  // Stores the target as a global name where value() stores plain text. The attribute types, the
  // superclass and the endpoint classes are given this way, so they refer to other repository
  // objects.
  Data& link(const char* key, const std::string& target) {
    m_list.append(MBasicString(key), name(target));
    return *this;
  }
  Data& nested(const char* key, const Data& data) {
    m_list.append(MBasicString(key), data.m_list);
    return *this;
  }
  // The pointer leads into this object. A temporary Data lives until the end of the full
  // expression, so passing list() straight into createObject works, while keeping the pointer for
  // a later statement would not.
  const KovRepoAssoc* list() const { return &m_list; }

 private:
  KovRepoAssoc m_list;
};

// Ends in a slash so that a bare scalar name can be added: kScalar + "i4" gives
// "/kovra/public/scalar/yx/i4".
const std::string kScalar = "/kovra/public/scalar/yx/";

// A local instance file under a fresh folder, with class, union, association and
// sequence folders and an instance configuration; removed with the folder.
class Instance {
 public:
  // Works in a fixed order: make the folder, write an empty instance file into it, open that file
  // with a client, create the directories, then the objects, and commit. A failure to get the
  // folder or the client throws, so no test runs on half a repository.
  Instance() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and is copied to the folder member only after the call.
    std::string pattern = "/tmp/metadata-repo-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("no temporary folder");
    folder = pattern;
    {
      FileRepoServer created(text(folder), MBasicString("inst"), Server::BIN);
      KovRepoInstanceInfo info;
      created.initInstanceInfo(info);
      created.write();
    }
    // The locator is built from the folder member, which must therefore be set by now; the user
    // name is appended to it as a further part after a colon.
    std::unique_ptr<KovRepoClient> client(KovRepoFactory::newClient(text(locator() + ":userName=admin")));
    if (client == nullptr) throw std::runtime_error("no client");
    // Parents stand before their children, as "/app", "/app/class", "/app/class/sub" do; keep that
    // order when adding a folder.
    for (const char* dir : {"/kovra", "/kovra/public", "/kovra/public/scalar", "/kovra/public/scalar/yx", "/app",
                            "/app/class", "/app/class/sub", "/app/union", "/app/union/x", "/app/union/x/class",
                            "/app/sequence", "/app/association", "/app/misc", "/app/later", "/app/later/class", "/app/dup", "/app/dup/class",
                            "/cfg"}) {
      client->createDirectory(name(dir));
    }
    // Scalar classes, linked to by the attributes: a link's "name" reads the path of the
    // object it names.
    for (const char* scalar : {"string", "i4", "boolean"}) {
      client->createObject(name(kScalar + scalar), Data().value("kind", "scalar").list());
    }
    // The attribute "id" matters twice: Order is expected to inherit it, and both endpoints of
    // OrderBase name it as their key field.
    client->createObject(name("/app/class/Base"),
                         Data()
                             .value("name", "/app/class/Base")
                             .nested("attribute", Data().value("name", "id").link("attributeType", kScalar + "i4"))
                             .list());
    client->createObject(
        name("/app/union/Choice"),
        Data()
            .value("name", "/app/union/Choice")
            .nested("unionMember", Data().value("name", "text").link("memberType", kScalar + "string"))
            .nested("unionMember", Data().value("name", "count").link("memberType", kScalar + "i4"))
            .list());
    // The length is written as the text "10" and expected back as the number 10 from getMaxLength.
    client->createObject(name("/app/sequence/Lines"), Data()
                                                          .value("name", "/app/sequence/Lines")
                                                          .link("elementType", kScalar + "string")
                                                          .value("maxLength", "10")
                                                          .list());
    // One class that touches each kind of reference: a superclass, a scalar attribute, a union
    // attribute, a sequence attribute and an operation. Reading it on demand therefore pulls in
    // Base, Choice and Lines, and "submit" gives rise to a request and a reply class.
    client->createObject(
        name("/app/class/Order"),
        Data()
            .value("name", "/app/class/Order")
            .link("superclass", "/app/class/Base")
            .nested("attribute", Data().value("name", "item").link("attributeType", kScalar + "string"))
            .nested("attribute", Data().value("name", "choice").link("attributeType", "/app/union/Choice"))
            .nested("attribute", Data().value("name", "lines").link("attributeType", "/app/sequence/Lines"))
            .nested("operation", Data()
                                     .value("name", "submit")
                                     .link("returnType", kScalar + "string")
                                     .nested("parameter", Data().value("name", "qty").link("parameterType",
                                                                                          kScalar + "i4")))
            .list());
    // The order of the endpoints counts: the second one, on Base, is what getEndpointB returns,
    // and only that one is a containment.
    client->createObject(
        name("/app/association/OrderBase"),
        Data()
            .value("name", "/app/association/OrderBase")
            .nested("endpoint", Data()
                                    .link("class", "/app/class/Order")
                                    .value("minMultiplicity", "0")
                                    .value("maxMultiplicity", "1")
                                    .value("keyField", "id"))
            .nested("endpoint", Data()
                                    .link("class", "/app/class/Base")
                                    .value("minMultiplicity", "0")
                                    .value("maxMultiplicity", "-1")
                                    .value("endpointType", "containment")
                                    .value("keyField", "id"))
            .list());
    // Its path does hold the word "/class/", so the only thing that keeps it out of the start-up
    // reading is that it lies one folder below "/app/class".
    client->createObject(name("/app/class/sub/Hidden"), Data().value("name", "/app/class/sub/Hidden").list());
    // The opposite case to Hidden: its folder is named in the configuration, but the path has
    // neither a class, union, sequence nor association folder in it.
    client->createObject(name("/app/misc/Thing"), Data().value("name", "/app/misc/Thing").list());
    // Opens, but cannot be read: its name is no class name.
    client->createObject(name("/app/later/class/Broken"), Data().value("name", "Broken").list());
    // The path holds two folder words, "/union/" at offset 4 and "/class/" at offset 12. The
    // earlier one wins, so the object is read as a union and carries union members.
    client->createObject(
        name("/app/union/x/class/Mixed"),
        Data()
            .value("name", "/app/union/x/class/Mixed")
            .nested("unionMember", Data().value("name", "flag").link("memberType", kScalar + "boolean"))
            .list());
    // Read only as a union: the search under a "/class/" root retries it there.
    client->createObject(name("/app/later/union/Either"), Data()
                                                             .value("name", "/app/later/union/Either")
                                                             .nested("unionMember", Data()
                                                                                        .value("name", "left")
                                                                                        .link("memberType",
                                                                                              kScalar + "string"))
                                                             .list());
    // Lies in a folder that the configuration names only as the search root, never as a load
    // folder, so it is reached by the search or by its full name.
    client->createObject(name("/app/later/class/Late"),
                         Data()
                             .value("name", "/app/later/class/Late")
                             .nested("attribute", Data().value("name", "n").link("attributeType", kScalar + "i4"))
                             .list());
    // A class whose operation's request class the repository holds, unreadably: reading
    // the operation seeks the request class there while the class itself is being read,
    // fails, and goes on.
    client->createObject(name("/app/dup/class/^request^Dup^go"), Data().value("name", "unreadable").list());
    client->createObject(name("/app/dup/class/Dup"), Data()
                                                         .value("name", "/app/dup/class/Dup")
                                                         .nested("operation", Data().value("name", "go"))
                                                         .list());
    // The instance configuration: the class folder named twice, once as a link; a
    // "loadUrl" without a name; a folder without a folder word; a union folder below a
    // class word.
    client->createObject(name("/cfg/inst"),
                         Data()
                             .nested("metadata", Data()
                                                     .nested("loadUrl", Data().link("name", "/app/class"))
                                                     .nested("loadUrl", Data().value("name", "/app/class"))
                                                     .nested("loadUrl", Data().value("other", "x"))
                                                     .nested("loadUrl", Data().value("name", "/app/union"))
                                                     .nested("loadUrl", Data().value("name", "/app/sequence"))
                                                     .nested("loadUrl", Data().value("name", "/app/association"))
                                                     .nested("loadUrl", Data().value("name", "/app/misc"))
                                                     .nested("loadUrl", Data().value("name", "/app/union/x/class"))
                                                     .nested("searchUrl",
                                                             Data().value("name", "kovcr://inst/app/later/class")))
                             .list());
    // The application opens the file later through its own locator, so everything created above
    // must be committed before this constructor ends.
    client->commit();
  }
  // Runs last in the fixture, because the instance is its first member and members are destroyed
  // in reverse order; the application that has the file open is gone by then.
  ~Instance() { std::system(("rm -rf " + folder).c_str()); }
  // A copy would hold the same folder name, and the first of the two to be destroyed would remove
  // the folder under the other.
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  std::string locator() const { return "localrepo@" + folder + "/inst.dat"; }

  std::string folder;
};

// The application body of these tests: a properties registry over the instance and an
// XSD registry, as the full body has them.
class RepoBody : public MAppImpl {
 public:
  explicit RepoBody(const std::string& locator)
      : MAppImpl(nullptr), m_properties(text(locator), MBasicString(""), MBasicString("")) {}
  // The getter is const but has to hand out a registry that callers can change, hence the cast.
  // The registry stays a member of this body, so the pointer is good only as long as the body
  // lives.
  MPropertiesRegistry* getPropertiesRegistry() const override {
    return const_cast<MRepoPropertiesRegistry*>(&m_properties);
  }
  MXsdRegistry* getXsdRegistry() override { return &m_xsd; }

 private:
  MRepoPropertiesRegistry m_properties;
  MXsdRegistry m_xsd;
};

class RepoApp : public MApp {
 public:
  // The tests never see the body itself; they reach its two registries through the getters of the
  // application.
  explicit RepoApp(const std::string& locator) : MApp(new RepoBody(locator)) {}
  void onInitialization() override {}
  void onTermination() override {}
};

class MetaDataFromRepository : public ::testing::Test {
 protected:
  MetaDataFromRepository() : app(instance.locator()), registry(&app), factory(&registry) {
    registry.setDataFactory(&factory);
    // Sets the flag of the class registry only. The XSD registry has a flag of its own, which a
    // test must set before it calls serialize to get the schemas.
    registry.setXsdGenerationFlag(1);
  }

  // Uses the ordinary lookup, which may load the class from the repository. Calling it can thus
  // change the registry, not just ask it.
  MModeledClassDescription* modeled(const char* name) {
    return MModeledClassDescription::downCast(registry.getClassDescription(name));
  }
  // The schema of a folder's namespace, loaded as the XML data reader loads it; the
  // parser's complaints, none when it loads.
  std::vector<std::string> schemaProblems(const char* fullName) {
    MXsdRegistry* xsd = app.getXsdRegistry();
    const MBasicString ns = xsd->getNamespaceForYxType(fullName);
    const char* schema = xsd->get(ns);
    // A missing schema is returned as one problem text, so a comparison with an empty list fails
    // and shows the namespace instead of passing unnoticed.
    if (schema == nullptr) return {"no schema for " + std::string(ns.c_str())};
    return loadSchemaGrammar(xsd, ns.c_str(), schema);
  }

  // The order of these four members is the order of construction: the file must exist before the
  // application opens it, the registry takes the address of the application, and the factory that
  // of the registry. Rearranging them would pass objects on before they are built.
  Instance instance;
  RepoApp app;
  MClassRegistry registry;
  MDataFactory factory;
};

}  // namespace

// The application's start-up: the "metadata" element read through a reader given the
// registries, then sync, syncInheritance and XSD generation.
TEST_F(MetaDataFromRepository, TheStartUpReadsEveryObjectOfTheLoadFoldersOnceAndGeneratesTheirSchemas) {
  // Both registries are given to the reader before it reads, since the classes go to the one and
  // their schema information to the other.
  MMetaDataDeserializer reader;
  reader.setClassRegistry(&registry);
  reader.setXsdRegistry(app.getXsdRegistry());
  MProperties* configuration = app.getPropertiesRegistry()->newProperties("/cfg/inst", 0, 1);
  // The source narrows the configuration to the "metadata" element of "inst". The null result is
  // the normal outcome here: what was read is found in the registries, not in a returned object.
  EXPECT_EQ(reader.deserialize(MPropertySource(*configuration, "inst", "metadata", 114)), nullptr);
  // The same order as in finishModel of the schema model builder: settle the registry, then the
  // inheritance, then write the schemas. The check for the inherited "id" below depends on the
  // second step.
  registry.sync();
  registry.syncInheritance();
  // Carries the flag the fixture set on the class registry over to the XSD registry, which has to
  // have it before serialize.
  app.getXsdRegistry()->setXsdGenerationFlag(registry.getXsdGenerationFlag());
  app.getXsdRegistry()->serialize();

  MModeledClassDescription* order = modeled("/app/class/Order");
  ASSERT_NE(order, nullptr);
  EXPECT_STREQ(order->getParentClassName().c_str(), "/app/class/Base");
  EXPECT_NE(order->getAttribute(MBasicString("id")), nullptr) << "inherited from the superclass";
  const MAttributeDescription* choice = order->getAttribute(MBasicString("choice"));
  ASSERT_NE(choice, nullptr);
  EXPECT_NE(MUnionDescription::downCast(choice->getAttributeClassDescription()), nullptr);
  EXPECT_TRUE(choice->isMangledAttributeNamePresent());
  const MSequenceClassDescription* lines =
      MSequenceClassDescription::downCast(order->getAttribute(MBasicString("lines"))->getAttributeClassDescription());
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->getMaxLength(), 10u);
  // The names of operation classes are put together in the folder of the owner: "/app/class/",
  // then "^request^" or "^reply^", then "Order" and "^submit".
  EXPECT_NE(modeled("/app/class/^request^Order^submit"), nullptr);
  EXPECT_NE(modeled("/app/class/^reply^Order^submit"), nullptr);

  const MAssociationDescription* association = registry.getAssociationDescription("OrderBase");
  ASSERT_NE(association, nullptr);
  EXPECT_EQ(association->getEndpointB()->getAssociationType(), MAssociationEndpointDescription::CONTAINMENT);

  EXPECT_NE(MUnionDescription::downCast(registry.getClassDescription("/app/union/x/class/Mixed")), nullptr)
      << "the earliest folder word decides";
  // The list of names is searched instead of asking for each class, because a lookup of
  // "/app/class/sub/Hidden" by its full name could load it on demand and spoil the check.
  const MList<MBasicString>* names = registry.getClassNames();
  bool hidden = false;
  bool thing = false;
  for (MList<MBasicString>::iterator it = names->begin(); it != names->end(); ++it) {
    hidden = hidden || *it == "/app/class/sub/Hidden";
    thing = thing || *it == "/app/misc/Thing";
  }
  EXPECT_FALSE(hidden) << "sub-folders are not searched";
  EXPECT_FALSE(thing) << "an object without a folder word is skipped";
  EXPECT_STREQ(registry.getModelDocumentSearchRoot().c_str(), "kovcr://inst/app/later/class");

  EXPECT_EQ(schemaProblems("/app/class/Order"), std::vector<std::string>{});
  EXPECT_EQ(schemaProblems("/app/union/Choice"), std::vector<std::string>{});
}

// Nothing is read at start-up here, so the first lookup has to open the repository itself, and the
// later ones must give back the same object.
TEST_F(MetaDataFromRepository, AClassNamedInFullIsLoadedOnDemandWithItsXsdInformation) {
  MModeledClassDescription* order = modeled("/app/class/Order");
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(modeled("/app/class/Order"), order) << "found the second time";
  // No search root is set, so the short name can be found only because the class is registered by
  // now; this line has to follow the full-name lookup.
  EXPECT_EQ(modeled("Order"), order);
  // Synchronised at once: its member classes were read on demand as well.
  EXPECT_NE(modeled("/app/class/Base"), nullptr);
  EXPECT_NE(registry.getClassDescription("/app/union/Choice"), nullptr);
  const MAttributeDescription* item = order->getAttribute(MBasicString("item"));
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->isMangledAttributeNamePresent());
  EXPECT_FALSE(app.getXsdRegistry()->getNamespaceForYxType("/app/class/Order").empty());
  app.getXsdRegistry()->setXsdGenerationFlag(1);
  app.getXsdRegistry()->serialize();
  EXPECT_EQ(schemaProblems("/app/class/Order"), std::vector<std::string>{});

  // The two lookups keep the kinds apart even for objects that are already registered: Base was
  // loaded as a class above, OrderBase as an association on this line.
  EXPECT_NE(registry.getAssociationDescription("/app/association/OrderBase"), nullptr);
  EXPECT_EQ(registry.getAssociationDescription("/app/class/Base"), nullptr) << "a class is no association";
  EXPECT_EQ(registry.getClassDescription("/app/association/OrderBase"), nullptr) << "an association is no class";
  EXPECT_EQ(registry.getClassDescription("/app/class/Missing"), nullptr);
  EXPECT_EQ(registry.getClassDescription("/app/misc/Thing"), nullptr) << "no folder word: not read";
}

// Reading Dup reaches its operation "go", which looks for "/app/dup/class/^request^Dup^go" while
// Dup is still half read. The stored object of that name cannot be read, so the registry makes the
// request class itself.
TEST_F(MetaDataFromRepository, AClassReadWhileAnotherIsBeingReadTakesAReaderOfItsOwn) {
  MModeledClassDescription* dup = modeled("/app/dup/class/Dup");
  ASSERT_NE(dup, nullptr);
  EXPECT_NE(dup->getOperation("go"), nullptr);
  MModeledClassDescription* request = modeled("/app/dup/class/^request^Dup^go");
  ASSERT_NE(request, nullptr) << "built by the registry";
  // The stored object holds nothing but a name, so this attribute shows that the class is the one
  // built by the registry.
  EXPECT_NE(request->getAttribute(MBasicString("^closure^")), nullptr);
  EXPECT_NE(modeled("/app/class/Order"), nullptr) << "the registry's reader reads on";
}

TEST_F(MetaDataFromRepository, LoadingTurnsEveryCatalogueErrorIntoNull) {
  MClassRegistryImpl* impl = registry.getImpl();
  EXPECT_EQ(impl->loadMetaDescription("/app/class/Missing", 0), nullptr);
  // The object exists and can be read as a class; only the kind asked for by the second argument
  // makes the load fail.
  EXPECT_EQ(impl->loadMetaDescription("/app/class/Order", 106), nullptr) << "read as an association: no endpoints";
  EXPECT_NE(impl->loadMetaDescription("/app/class/Base", 0), nullptr);
  // Null does not always mean that the object is absent: the line before has just registered Base,
  // and a second load adds nothing and returns null.
  EXPECT_EQ(impl->loadMetaDescription("/app/class/Base", 0), nullptr) << "registered already";
  EXPECT_EQ(impl->loadMetaDescription("/app/misc/Thing", 0), nullptr);
}

namespace {

// A body whose properties registry cannot be had for a reason outside the catalogue.
class FailingBody : public MAppImpl {
 public:
  FailingBody() : MAppImpl(nullptr) {}
  // Throws a standard exception on purpose, a type the loading code does not turn into null as it
  // does with the errors in the test above.
  MPropertiesRegistry* getPropertiesRegistry() const override { throw std::runtime_error("no registry"); }
};

class FailingApp : public MApp {
 public:
  FailingApp() : MApp(new FailingBody) {}
  void onInitialization() override {}
  void onTermination() override {}
};

}  // namespace

TEST(MetaDataLoading, ErrorsOutsideTheCataloguePassThrough) {
  FailingApp app;
  MClassRegistry registry(&app);
  EXPECT_THROW(registry.getImpl()->loadMetaDescription("/app/class/Order", 0), std::runtime_error);
  // A path of no kind is refused before anything is asked.
  EXPECT_EQ(registry.getImpl()->loadMetaDescription("/app/misc/Thing", 0), nullptr);
}

// With the root "/app/later/class", "Late" is found as "/app/later/class/Late". "Either" is not
// there, so the search goes on to "/app/later/union/Either". The first lookup also shows that a
// failed search is not held against the name once a root is set.
TEST_F(MetaDataFromRepository, TheSearchReadsAShortNameAsAClassThenAsAUnion) {
  EXPECT_EQ(registry.getClassDescription("Late"), nullptr) << "no search yet";
  registry.setModelDocumentSearch("kovcr://inst/app/later/class", "unused");
  EXPECT_NE(modeled("Late"), nullptr);
  EXPECT_NE(MUnionDescription::downCast(registry.getClassDescription("Either")), nullptr);
  EXPECT_EQ(registry.getClassDescription("Nothing"), nullptr);

  // Another root: the registry only synchronises and looks again.
  registry.setModelDocumentSearch("/app/later/class", "doc");
  EXPECT_EQ(registry.getClassDescription("Nowhere"), nullptr);
  EXPECT_STREQ(registry.getModelDocumentSearchName().c_str(), "doc");
}

TEST_F(MetaDataFromRepository, NamesFromMessagesCannotSteerTheRepository) {
  // Loaded as configuration would load it: under a class folder.
  EXPECT_NE(registry.getInboundClassDescription("/app/class/Base"), nullptr);
  // An association is not read for a message, though configuration reads it.
  EXPECT_EQ(registry.getInboundClassDescription("/app/association/OrderBase"), nullptr);
  // Asks the root registry directly, which does not load anything. The ordinary lookup that
  // follows returns null, since an association is no class, but registers the association on the
  // way, so the same question then has an answer.
  EXPECT_EQ(registry.getRootRegistry()->getAssociation("/app/association/OrderBase"), nullptr);
  EXPECT_EQ(registry.getClassDescription("/app/association/OrderBase"), nullptr);
  EXPECT_NE(registry.getRootRegistry()->getAssociation("/app/association/OrderBase"), nullptr);
  // An instance part is refused before anything is opened; a short name is sought only
  // when it holds no "/".
  registry.setModelDocumentSearch("kovcr://inst/app/later/class", "unused");
  // Taken before the refused names and compared after them, to show that none of them added a
  // class. The first names an object that does exist, so it is the instance part that gets it
  // refused.
  const unsigned int known = registry.getClassNames()->size();
  EXPECT_EQ(registry.getInboundClassDescription("kovcr://inst/app/later/class/Late"), nullptr);
  EXPECT_EQ(registry.getInboundClassDescription("kovcr://inst/app/later/class"), nullptr);
  EXPECT_EQ(registry.getInboundClassDescription("x/Late"), nullptr);
  EXPECT_EQ(registry.getClassNames()->size(), known);
  // The plain short name still works, which shows that the search root was in order and that
  // "x/Late" failed because of its slash.
  EXPECT_NE(registry.getInboundClassDescription("Late"), nullptr);
  // Names made from their text are made as ever.
  EXPECT_NE(registry.getInboundClassDescription("char.12"), nullptr);
  EXPECT_NE(registry.getInboundClassDescription("sequence[string,3]"), nullptr);
}

TEST_F(MetaDataFromRepository, ANameAMessageNamedInVainIsNotSoughtAgainWhileConfigurationAsksAnew) {
  // Every repository read opens one more properties object in the registry.
  const auto opened = [this] {
    std::unique_ptr<MPropertiesRegistryEnumerator> all(app.getPropertiesRegistry()->newEnumerator());
    MBasicString unused;
    MProperties* properties = nullptr;
    int count = 0;
    while (all->next(unused, properties)) ++count;
    return count;
  };
  // Properties may be open already, so the checks compare with this starting count and not with
  // zero.
  const int start = opened();
  EXPECT_EQ(registry.getInboundClassDescription("/app/later/class/Broken"), nullptr);
  // Broken can be opened but not read, so each real attempt leaves one more entry. The first
  // message lookup makes it start + 1, the second adds none, and the two configuration lookups add
  // one each, which gives start + 3.
  EXPECT_EQ(opened(), start + 1);
  EXPECT_EQ(registry.getInboundClassDescription("/app/later/class/Broken"), nullptr);
  EXPECT_EQ(opened(), start + 1);
  EXPECT_EQ(registry.getClassDescription("/app/later/class/Broken"), nullptr);
  EXPECT_EQ(registry.getClassDescription("/app/later/class/Broken"), nullptr);
  EXPECT_EQ(opened(), start + 3);
}

// The bus data form reads the class names of received messages through the guarded
// lookup: a class folder is read on demand, an association folder is not even opened.
TEST_F(MetaDataFromRepository, TheBusDataFormReadsTheClassesOfReceivedMessagesThroughTheGuard) {
  // A second application on the same file, with a class registry of its own: the sender can load
  // Order while the receiver still knows nothing of it.
  RepoApp senderApp(instance.locator());
  MClassRegistry sender(&senderApp);
  MDataQvSerializer writer;
  MDataQvDeserializer reader;
  sender.setDefaultDataQvSerializer(&writer);
  registry.setDefaultDataQvDeserializer(&reader);

  MInstance order(&sender, "/app/class/Order");
  order.set("item", MStringData(MBasicString("teapot")));
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  order.serialize(tree, nullptr);
  // The 23 names are those the receiver's registry has before any message is read. If the names a
  // new registry starts with change, this number must change too.
  EXPECT_EQ(registry.getClassNames()->size(), 23u) << "the receiver knows no class of the application yet";
  // Building the instance from the tree makes the receiver look up the class named in it, and so
  // load Order from the repository.
  MInstance received(&registry, tree, nullptr);
  EXPECT_STREQ(received.toString().c_str(), order.toString().c_str()) << "the same record, of the receiver's class";
  EXPECT_NE(registry.getClassDescription("/app/class/Order"), nullptr);

  // Exists only in the sender's registry, made in code. Its path has the association folder word,
  // so the receiver meets a name that the message lookup must not follow into the repository.
  MModeledClassDescription* fake = sender.addModeledClass("/app/association/Fake", "");
  sender.addAttribute(fake, "n", "i4", 0, 0, 0, nullptr);
  sender.sync();
  MInstance faked(&sender, "/app/association/Fake");
  faked.set("n", MInteger(1));
  MTree refused(M_YXQV_MESSAGE_FORMAT);
  faked.serialize(refused, nullptr);
  // Counted only now, because receiving Order above has already opened properties of its own.
  const std::unique_ptr<MPropertiesRegistryEnumerator> before(app.getPropertiesRegistry()->newEnumerator());
  int opened = 0;
  MBasicString unused;
  MProperties* properties = nullptr;
  while (before->next(unused, properties)) ++opened;
  // The constructor is expected to throw. Reaching the next statement is reported as a failure,
  // and an exception of another type leaves the test and fails it as well.
  try {
    MInstance nothing(&registry, refused, nullptr);
    ADD_FAILURE() << "read a class the receiver does not have";
  } catch (const MException& e) {
    EXPECT_NE(std::string(e.getDescription(0).c_str()).find("Cannot find class description for /app/association/Fake"),
              std::string::npos)
        << e.getDescription(0).c_str();
  }
  const std::unique_ptr<MPropertiesRegistryEnumerator> after(app.getPropertiesRegistry()->newEnumerator());
  int openedAfter = 0;
  while (after->next(unused, properties)) ++openedAfter;
  EXPECT_EQ(openedAfter, opened) << "nothing was opened in the repository";
}
