// The XSD registry: folder priorities, xsi:type names and their collisions, namespaces
// of classes, schema texts by namespace and the base scalar schema.
#include "XsdTestSupport.h"

#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MUnionDescription.h"
#include "metadata/MXmlSchema.h"
#include "metadata/MYxClass2Xsd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Spelled out here instead of being read from the registry, so a changed constant fails the first
// test. The other namespaces in these tests are this text followed by a path.
const std::string kBase = "http://zephrin.local/xmlns/yx2xsd/2002/05";

// The copy is complete before a temporary MBasicString argument is destroyed, so the result can be
// kept and compared freely.
std::string str(const MBasicString& s) { return std::string(s.c_str()); }

TEST(MXsdRegistryTest, TheBaseUriIsFixedAndItsLengthComesFromItself) {
  EXPECT_EQ(kBase, MXsdRegistry::BASE_NAMESPACE_URI);
  EXPECT_EQ(kBase.size(), MXsdRegistry::getBaseUriLength());
  EXPECT_NE(std::string::npos, kBase.find("/xmlns/yx2xsd/2002/05"));
}

TEST(MXsdRegistryTest, FolderPrioritiesAndTheirPaths) {
  MXsdRegistry registry;
  // In each row the folder followed by the relative path gives the full path again. Priority 0
  // stands for a path outside the public folders: nothing is cut and the folder is empty.
  struct Row {
    const char* path;
    int priority;
    const char* relative;
    const char* folder;
  } rows[] = {
      {"/kovra/public/class/yx/Shop", 4, "/yx/Shop", "/kovra/public/class"},
      {"/kovra/public/sequence/yx/class/yx/Shop", 2, "/yx/Shop", "/kovra/public/sequence/yx/class"},
      {"/kovra/public/sequence/yx/union/yx/Shop", 1, "/yx/Shop", "/kovra/public/sequence/yx/union"},
      {"/kovra/public/union/yx/Shop", 3, "/yx/Shop", "/kovra/public/union"},
      {"/Models/Shop", 0, "/Models/Shop", ""},
      // A folder word further in does not count: the path must begin with it.
      {"/x/kovra/public/class/yx", 0, "/x/kovra/public/class/yx", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(row.priority, registry.getPriority(row.path));
    // The priority passed in decides which folder is cut off. With 2,
    // /kovra/public/sequence/yx/class is removed and /yx/Shop is left.
    EXPECT_EQ(row.relative, str(registry.getRelativeNSPrefixByPriority(row.path, row.priority)));
    EXPECT_EQ(row.folder, str(registry.getUnknownNSPrefixByPriority(row.priority)));
  }
  // The two halves are escaped by different rules: the brace in the path becomes %7B, while the
  // space in the class name becomes _sp_.
  EXPECT_EQ("/a%7Bb/c_sp_d", str(registry.createXsiTypeFromNSAndClassName("/a{b", "c d")));
}

// Joins an application that keeps an XSD registry to a class registry, so that registering a class
// also records its xsi:type there. Tests that need a different start, such as no mapping or a
// repeated run, build their own objects.
class XsdRegistryWithClasses : public ::testing::Test {
 protected:
  XsdRegistryWithClasses() : m_registry(&m_app), m_pXsd(m_app.getXsdRegistry()) {}

  // Must stay the first member. Members are initialised in order of declaration, and both the
  // class registry and the pointer below are taken from the application; destruction runs in
  // reverse, so the class registry goes first.
  XsdTestApp m_app;
  MClassRegistry m_registry;
  MXsdRegistry* m_pXsd;
};

TEST_F(XsdRegistryWithClasses, AClassGetsItsXsiTypeWhenRegistered) {
  // No call to the XSD registry is needed: adding the class is enough to set its xsi:type name and
  // relative path and to fill the mappings in both directions, which the lines below read back.
  MModeledClassDescription* order = m_registry.addModeledClass("/kovra/public/class/yx/Shop/Order", "");
  EXPECT_EQ("Order", str(order->getXsiTypeName()));
  EXPECT_EQ("/yx/Shop", str(order->getXsiTypeRelPath()));
  EXPECT_EQ(kBase + "/yx/Shop", str(m_pXsd->getNamespaceForYxType(order->getFullName())));
  EXPECT_EQ(order->getFullName(), m_pXsd->getYxTypeForXsiType((kBase + "/yx/Shop").c_str(), "Order", &m_registry));

  MModeledClassDescription* line = m_registry.addModeledClass("/kovra/public/class/yx/Shop/Order Line", "");
  EXPECT_EQ("Order_sp_Line", str(line->getXsiTypeName()));
  EXPECT_EQ(line->getFullName(),
            m_pXsd->getYxTypeForXsiType((kBase + "/yx/Shop").c_str(), "Order_sp_Line", &m_registry));

  // Outside the public class folders there is no collision handling.
  MModeledClassDescription* model = m_registry.addModeledClass("/Models/Shop/Order", "");
  // The whole folder is kept as the relative path, without a /yx in front. An unregistered class
  // in the same folder would get /yx/Models/Shop instead.
  EXPECT_EQ("/Models/Shop", str(model->getXsiTypeRelPath()));
  EXPECT_EQ(kBase + "/Models/Shop", str(m_pXsd->getNamespaceForYxType("/Models/Shop/Order")));
}

// Both full names reduce to /yx/Shop and Order, so only one can own that pair. The class has
// priority 4 against 3 for the union, so it keeps the short namespace and the union moves to one
// with its full folder, whichever was added first.
TEST_F(XsdRegistryWithClasses, AClassAndAUnionOfOneShortNameEndApartInEitherOrder) {
  for (int classFirst = 0; classFirst < 2; ++classFirst) {
    SCOPED_TRACE(classFirst ? "class first" : "union first");
    // Fresh objects for each pass, since mappings left from the first order would decide the
    // outcome of the second.
    XsdTestApp app;
    MClassRegistry registry(&app);
    MXsdRegistry* xsd = app.getXsdRegistry();
    MModeledClassDescription* order = nullptr;
    MUnionDescription* payment = nullptr;
    if (classFirst) {
      order = registry.addModeledClass("/kovra/public/class/yx/Shop/Order", "");
      payment = registry.addUnion("/kovra/public/union/yx/Shop/Order");
    } else {
      payment = registry.addUnion("/kovra/public/union/yx/Shop/Order");
      order = registry.addModeledClass("/kovra/public/class/yx/Shop/Order", "");
    }
    EXPECT_EQ(kBase + "/yx/Shop", str(xsd->getNamespaceForYxType(order->getFullName())));
    // The registry's mapping holds the final answer. The relative path stored in the union can
    // differ from it, as the last check in this loop shows for the pass where the union comes
    // first.
    EXPECT_EQ(kBase + "/kovra/public/union/yx/Shop", str(xsd->getNamespaceForYxType(payment->getFullName())));
    EXPECT_EQ(order->getFullName(), xsd->getYxTypeForXsiType((kBase + "/yx/Shop").c_str(), "Order", &registry));
    EXPECT_EQ(payment->getFullName(),
              xsd->getYxTypeForXsiType((kBase + "/kovra/public/union/yx/Shop").c_str(), "Order", &registry));
    // A union that yields on arrival is told its own folder; one that is moved later
    // keeps what it was told when it was registered.
    EXPECT_EQ(classFirst ? "/kovra/public/union/yx/Shop" : "/yx/Shop", str(payment->getXsiTypeRelPath()));
  }
}

// Nothing is registered here, so each namespace is worked out from the path alone. A scalar gets
// the bare base URI, and a folder outside the public ones gets /yx put in front.
TEST_F(XsdRegistryWithClasses, NamespacesOfClassesWithoutAMapping) {
  EXPECT_EQ(kBase, str(m_pXsd->getNamespaceForYxType("/kovra/public/scalar/yx/string")));
  EXPECT_EQ(kBase + "/yx/Models/Shop", str(m_pXsd->getNamespaceForYxType("/Models/Shop/Order")));
  // The public folder stays in the namespace. It is shortened to /yx/Shop only once the class has
  // a mapping.
  EXPECT_EQ(kBase + "/kovra/public/class/yx/Shop", str(m_pXsd->getNamespaceForYxType("/kovra/public/class/yx/Shop/Order")));
  EXPECT_EQ(kBase + "/yx/a%7Bb", str(m_pXsd->getNamespaceForYxType("/a{b/C")));
}

TEST_F(XsdRegistryWithClasses, AnXsiTypeIsLookedForUnderTheBasePathsAndThenMapped) {
  // Classes registered while the application kept no XSD registry have no mapping.
  BareTestApp bare;
  MClassRegistry classes(&bare);
  MUnionDescription* card = classes.addUnion("/kovra/public/union/yx/Pay/Card Type");
  EXPECT_TRUE(card->getXsiTypeName().empty());
  const std::string ns = kBase + "/yx/Pay";
  // The name is unmangled to Card Type and the path /yx/Pay is tried below the public folders,
  // which leads to the class in the union folder.
  EXPECT_EQ(card->getFullName(), m_pXsd->getYxTypeForXsiType(ns.c_str(), "Card_sp_Type", &classes));
  // Found once, it is mapped: the namespace of the class now comes from the mapping.
  EXPECT_EQ("/yx/Pay", str(card->getXsiTypeRelPath()));
  EXPECT_EQ(ns, str(m_pXsd->getNamespaceForYxType(card->getFullName())));

  // A namespace under the public folders is taken as it is.
  classes.addModeledClass("/kovra/public/class/yx/Misc/Item", "");
  EXPECT_EQ("/kovra/public/class/yx/Misc/Item",
            str(m_pXsd->getYxTypeForXsiType((kBase + "/kovra/public/class/yx/Misc").c_str(), "Item", &classes)));

  // Nothing found: the type name comes back unmangled.
  EXPECT_EQ("Order Line", str(m_pXsd->getYxTypeForXsiType((kBase + "/yx/Shop").c_str(), "Order_sp_Line", &classes)));
  // A null class registry is allowed. The caller gets a plain name without a folder, not an empty
  // string, when the lookup fails.
  EXPECT_EQ("Order Line", str(m_pXsd->getYxTypeForXsiType((kBase + "/yx/Shop").c_str(), "Order_sp_Line", nullptr)));
}

TEST_F(XsdRegistryWithClasses, SchemasAreMadeOncePerNamespace) {
  // With 1 as the last argument the public folder is cut from the path to make the key. With 0, as
  // further down, the first argument already is the key and the second gives the schema path.
  MXmlSchema* shop = m_pXsd->getXsd("/kovra/public/class/yx/Shop", "", 1);
  EXPECT_EQ("/yx/Shop", str(shop->getKey()));
  EXPECT_EQ("/kovra/public/class/yx/Shop", str(shop->getSchemaPath()));
  // Classes and unions of one folder share a schema, because both paths reduce to the key
  // /yx/Shop.
  EXPECT_EQ(shop, m_pXsd->getXsd("/kovra/public/union/yx/Shop", "", 1));
  // The key alone decides: a different schema path does not lead to a second schema.
  EXPECT_EQ(shop, m_pXsd->getXsd("/yx/Shop", "/elsewhere", 0));
  MXmlSchema* odd = m_pXsd->getXsd("/kovra/public/class/yx/a{b}", "", 1);
  EXPECT_EQ("/yx/a%7Bb%7D", str(odd->getKey()));
}

TEST_F(XsdRegistryWithClasses, SerializeListsEverySchemaLocationAfterTheBase) {
  // Schema locations come as pairs of namespace and location. Both halves are the same URI here,
  // and a space follows each, including the last.
  EXPECT_EQ(kBase + " " + kBase + " ", str(m_pXsd->getExtSchemaLocationPropString()));
  m_pXsd->getXsd("/yx/A", "/kovra/public/class/yx/A", 0);
  m_pXsd->getXsd("/yx/B", "/kovra/public/class/yx/B", 0);
  m_pXsd->serialize();
  const std::string text = str(m_pXsd->getExtSchemaLocationPropString());
  const std::string a = kBase + "/yx/A " + kBase + "/yx/A ";
  const std::string b = kBase + "/yx/B " + kBase + "/yx/B ";
  const std::string head = kBase + " " + kBase + " ";
  // The order of the schemas is not part of the contract, so either sequence is accepted.
  EXPECT_TRUE(text == head + a + b || text == head + b + a) << text;
}

TEST_F(XsdRegistryWithClasses, TextsByNamespaceWithGenerationOff) {
  const char* scalar = m_pXsd->get(kBase.c_str());
  ASSERT_NE(nullptr, scalar);
  // Compares addresses, not characters: the registry hands out the shared static text itself.
  EXPECT_EQ(MXsdRegistry::s_YX_SCALAR_XSD.c_str(), scalar);
  EXPECT_EQ(nullptr, m_pXsd->get((kBase + "/yx/None").c_str()));

  MModeledClassDescription* order = m_registry.addModeledClass("/kovra/public/class/yx/Shop/Order", "");
  MXmlSchema* shop = m_pXsd->getXsd("/kovra/public/class/yx/Shop", "", 1);
  shop->createXsdElement(order);
  m_pXsd->serialize();
  // Made on the first request and kept.
  const char* text = m_pXsd->get((kBase + "/yx/Shop").c_str());
  ASSERT_NE(nullptr, text);
  EXPECT_NE(nullptr, std::strstr(text, "name = \"Order\" type = \"tns:Order\""));
  // Equal pointers show that the second request did not build the text again. The class registry
  // reaches the same buffer from the full class name.
  EXPECT_EQ(text, m_pXsd->get((kBase + "/yx/Shop").c_str()));
  EXPECT_EQ(text, m_registry.getXSD(order->getFullName()));
}

TEST_F(XsdRegistryWithClasses, WithGenerationOnTheTextsAreMadeAtOnceAndHandedOutTextsStayValid) {
  MModeledClassDescription* order = m_registry.addModeledClass("/kovra/public/class/yx/Shop/Order", "");
  m_pXsd->getXsd("/kovra/public/class/yx/Shop", "", 1)->createXsdElement(order);
  // A reader that asks before the metadata is finished gets the text of that moment.
  const char* early = m_pXsd->get((kBase + "/yx/Shop").c_str());
  ASSERT_NE(nullptr, early);
  // A copy of its own, so that the check after serialize can notice if the buffer handed out
  // earlier was changed or released.
  const std::string earlyCopy(early);

  // Has to come before serialize, which makes the texts at once only when the flag is set.
  m_pXsd->setXsdGenerationFlag(1);
  m_pXsd->serialize();
  const char* made = m_pXsd->get((kBase + "/yx/Shop").c_str());
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(earlyCopy, early);  // still readable
  EXPECT_EQ(earlyCopy, std::string(made));
  // The global element is declared once, however often the text is made.
  const std::string declaration = "<xsd:element name = \"Order\" type = \"tns:Order\"/>";
  const std::string all(made);
  // The first and the last position agree only if the declaration does not occur twice.
  EXPECT_EQ(all.find(declaration), all.rfind(declaration));

  // The element's namespace path leads to the schema that holds it.
  EXPECT_EQ(made, m_pXsd->get((kBase + "/yx/Shop/Order").c_str()));
  // A schema made after the texts were generated is never given a text.
  m_pXsd->getXsd("/kovra/public/class/yx/Late", "", 1);
  // With generation off, a missing text would be made on request. Once the texts have been
  // generated with the flag on, the same request gives null.
  EXPECT_EQ(nullptr, m_pXsd->get((kBase + "/yx/Late").c_str()));
}

TEST(MXsdRegistryNoRegistryTest, TheBaseApplicationKeepsNoXsdRegistryAndClassesStillWork) {
  BareTestApp app;
  EXPECT_EQ(nullptr, app.getXsdRegistry());
  MClassRegistry registry(&app);
  MModeledClassDescription* order = registry.addModeledClass("/kovra/public/class/yx/Shop/Order", "");
  MUnionDescription* pay = registry.addUnion("/kovra/public/union/yx/Shop/Pay");
  // Without an XSD registry the xsi:type fields simply stay empty; adding classes and unions still
  // gives usable descriptions.
  EXPECT_TRUE(order->getXsiTypeName().empty());
  EXPECT_TRUE(pay->getXsiTypeRelPath().empty());
  EXPECT_EQ(nullptr, registry.getXSD(order->getFullName()));
  MClassRegistry withoutApp(nullptr);
  // A null application is handled like one without an XSD registry, and classes can still be
  // added.
  EXPECT_EQ(nullptr, withoutApp.getXsdRegistry());
  EXPECT_NE(nullptr, withoutApp.addModeledClass("/kovra/public/class/yx/Shop/Order", ""));
}

TEST(MXsdRegistryScalarSchemaTest, TheBaseScalarSchemaHasItsFormAndDeclarationsInOrder) {
  MXsdRegistry registry;
  const std::string text(registry.get(kBase.c_str()));
  ASSERT_EQ(0u, text.find("<?xml version = \"1.0\" encoding = \"UTF-8\"?> \n"));
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    // Keeps the index below from wrapping round if a line feed were the first character.
    ASSERT_GT(at, 0u);
    EXPECT_EQ(' ', text[at - 1]) << "line ending at " << at;
  }
  // Comparing vectors checks order and number as well as names, so a declaration added to the
  // scalar schema needs its entry at the same position here.
  const std::vector<std::string> expected = {
      "simpleType@string",          "simpleType@binary",
      "simpleType@fixed",           "simpleType@ui8",
      "simpleType@dateTime",        "simpleType@time",
      "simpleType@ui4",             "simpleType@ui2",
      "simpleType@ui1",             "simpleType@i8",
      "simpleType@void",            "simpleType@r8",
      "simpleType@i4",              "simpleType@i2",
      "simpleType@r4",              "simpleType@i1",
      "simpleType@interval",        "simpleType@char",
      "simpleType@boolean",         "simpleType@date",
      "complexType@assocList",      "simpleType@charString",
      "complexType@operationBaseType", "complexType@operationRequestType",
      "complexType@operationReplyType", "complexType@operationExceptionType",
      "complexType@new-operationRequestType", "complexType@new-operationReplyType",
      "complexType@classType",      "complexType@unionType",
      "attribute@directory",        "attribute@name",
      "attribute@sequenceGN",       "xsd:attribute@key",
      "xsd:attribute@readable",     "xsd:attribute@writeable",
      "xsd:attribute@default",      "xsd:element@assocList",
  };
  EXPECT_EQ(expected, topLevelDeclarations(text.c_str()));
  // These are plain substring searches, so the spaces around the equals signs count. The two caret
  // names are the mangled forms of ^closure^ and ^userClosure^.
  for (const char* piece : {"targetNamespace = \"http://zephrin.local/xmlns/yx2xsd/2002/05\"",
                            "xmlns:yx = \"http://zephrin.local/xmlns/yx2xsd/2002/05\"",
                            "elementFormDefault = \"unqualified\"", "name = \"__caret_closure_caret_\"",
                            "name = \"__caret_userClosure_caret_\"", "<length value = \"0\"/>",
                            "<restriction base = \"string\">", "processContents = \"lax\""}) {
    EXPECT_NE(std::string::npos, text.find(piece)) << piece;
  }
  // Loads the text as a grammar and expects an empty list back, which covers what the substring
  // searches cannot.
  EXPECT_EQ(std::vector<std::string>(), loadSchemaGrammar(&registry, kBase, text.c_str()));
  // Later registries share the text built by the first.
  MXsdRegistry second;
  // Again a comparison of addresses: a second registry must not build its own copy.
  EXPECT_EQ(registry.get(kBase.c_str()), second.get(kBase.c_str()));
}

TEST(MXsdRegistryThreadTest, ReadersAndWritersShareTheMaps) {
  // With no application behind it, adding the classes maps nothing, so the mappings can come only
  // from the threads below. All classes are added before the first thread starts.
  MClassRegistry classes(nullptr);
  std::vector<MModeledClassDescription*> made;
  // Spreads 64 classes over four folders by remainder: C5, for example, lands in F1.
  for (int i = 0; i < 64; ++i) {
    made.push_back(classes.addModeledClass(
        MBasicString("/kovra/public/class/yx/F") + MBasicString(std::to_string(i % 4).c_str()) + "/C" +
            MBasicString(std::to_string(i).c_str()),
        ""));
  }
  MXsdRegistry xsd;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing it. Each writer
    // steps by four from its own number, so writer 1 takes C1, C5, C9 and so on, all in folder F1.
    threads.emplace_back([&xsd, &made, t] {
      for (int i = t; i < 64; i += 4) xsd.updateAndMapXsiTypeInfoForYxType(made[i]);
    });
    threads.emplace_back([&xsd, &classes, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string ns = kBase + "/yx/F" + std::to_string(t);
        // Only a quarter of the names exist in the folder asked for, so hits and misses both
        // occur. A hit may also record a mapping, so these readers can write to the same maps as
        // the writers.
        xsd.getYxTypeForXsiType(ns.c_str(), ("C" + std::to_string(i % 64)).c_str(), &classes);
        xsd.get(ns.c_str());
        xsd.getXsd(("/kovra/public/class/yx/F" + std::to_string(t)).c_str(), "", 1);
      }
    });
  }
  // Joining comes first because the threads use local objects by reference and the final checks
  // need every mapping finished.
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 64; ++i) {
    // An unmapped class would still show /kovra/public/class in its namespace, so the short form
    // proves that no mapping was lost.
    EXPECT_EQ(kBase + "/yx/F" + std::to_string(i % 4), str(xsd.getNamespaceForYxType(made[i]->getFullName())));
  }
}

}  // namespace
