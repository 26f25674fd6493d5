// A model built as the metadata reader builds it (classes with parents across folders,
// members of every kind, sequences, a class and a union of one short name, operation
// classes) gives schemas that Xerces-C with full checking and libxml2's validator both
// compile, every import answered by the XSD registry; with generation on at start-up and
// with texts made on demand.
#include "SchemaModelBuilder.h"
#include "XsdTestSupport.h"

#include "metadata/MAttributeDescription.h"
#include "KovUtil/MStrUtil.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MOperationDescription.h"
#include "metadata/MSequenceClassDescription.h"
#include "metadata/MUnionDescription.h"
#include "metadata/MXmlSchema.h"
#include "metadata/MYxAttribute2Xsd.h"
#include "metadata/MYxClass2Xsd.h"
#include "metadata/MYxUnion2Xsd.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kBase = "http://zephrin.local/xmlns/yx2xsd/2002/05";

std::string str(const MBasicString& s) { return std::string(s.c_str()); }

using schema_model::Attribute;
using schema_model::ModelBuilder;

void buildModel(MClassRegistry& registry, MXsdRegistry& xsd) {
  ModelBuilder model(registry, xsd);
  model.modeledClass("/kovra/public/class/yx/Base/Doc", "", {{"id", "string"}, {"created", "dateTime"}});
  model.modeledClass("/kovra/public/class/yx/Bank/Account", "/kovra/public/class/yx/Base/Doc",
                     {{"number", "char.10"}, {"balance", "fixed.12.2"}, {"flags", "binary.8"}, {"kind", "char"},
                      {"opened", "date"}, {"at", "time"}, {"term", "interval"}, {"big", "ui8"}});
  model.sequenceClass("/kovra/public/sequence/yx/class/yx/Bank/sequence[Account]",
                      "/kovra/public/class/yx/Bank/Account", MSequenceClassDescription::unlimited);
  // The union comes first and is moved out of /yx/Shop when the class arrives.
  model.unionClass("/kovra/public/union/yx/Shop/Order", {{"cash", "fixed"},
                                                        {"card", "/kovra/public/class/yx/Bank/Account"},
                                                        {"item", "/kovra/public/class/yx/Shop/Item"},
                                                        {"nothing", "void"}});
  model.modeledClass("/kovra/public/class/yx/Shop/Item", "", {{"Unit Price", "r8"}, {"count", "i4"}});
  model.modeledClass("/kovra/public/class/yx/Shop/Fault", "", {{"reason", "string"}});
  MModeledClassDescription* order = model.modeledClass(
      "/kovra/public/class/yx/Shop/Order", "/kovra/public/class/yx/Base/Doc",
      {{"account", "/kovra/public/class/yx/Bank/Account"},
       {"accounts", "/kovra/public/sequence/yx/class/yx/Bank/sequence[Account]"},
       {"pay", "/kovra/public/union/yx/Shop/Order"},
       {"lines", "/kovra/public/sequence/yx/class/yx/Shop/sequence[Item,20]"},
       {"grid", "sequence[sequence[i2,3]]"},
       {"codes", "sequence[char.3]"},
       {"amounts", "sequence[fixed.9.2]"},
       {"bytes", "sequence[byte]"},
       {"extra", "any"},
       {"bag", "assocList"},
       {"flag", "boolean"},
       {"small", "byte"},
       {"^odd name^", "string"}});
  MOperationDescription* submit = registry.addOperation(order, "submit", 0, "/kovra/public/class/yx/Bank/Account");
  registry.addOperationParameter(submit, "qty", "i4", "inout", nullptr);
  registry.addOperationParameter(submit, "items", "sequence[Item]", "in", nullptr);
  registry.addOperationException(submit, "failure", "/kovra/public/class/yx/Shop/Fault");
  registry.createSystemOperationClasses(submit, model.schemaOf("/kovra/public/class/yx/Shop/Order"));
  MOperationDescription* notify = registry.addOperation(order, "notify", 1, "");
  registry.addOperationParameter(notify, "event", "string", "in", nullptr);
  registry.createSystemOperationClasses(notify, model.schemaOf("/kovra/public/class/yx/Shop/Order"));
  model.modeledClass("/Models/Misc/Note", "", {{"item", "/kovra/public/class/yx/Shop/Item"}, {"text", "string"}});
}

std::vector<std::string> schemaNamespaces(MXsdRegistry& xsd) {
  std::istringstream words(str(xsd.getExtSchemaLocationPropString()));
  std::vector<std::string> namespaces;
  std::string ns, location;
  while (words >> ns >> location) {
    EXPECT_EQ(ns, location);
    namespaces.push_back(ns);
  }
  return namespaces;
}

// A private folder that goes with its contents.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/schema-grammar-XXXXXX";
    m_path = mkdtemp(pattern) != nullptr ? pattern : "";
  }
  ~TempDir() {
    if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// Compiles the schema of `target` with libxml2's validator (xmllint), every namespace of
// the registry written to a file and its imports resolved through a catalog; gives back
// what xmllint reported when the schema did not compile, else nothing.
std::string compileWithXmllint(MXsdRegistry& xsd, const std::vector<std::string>& namespaces,
                               const std::string& target, const std::string& folder) {
  std::ofstream catalog(folder + "/catalog.xml");
  catalog << "<?xml version=\"1.0\"?>\n<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">\n";
  std::string targetFile;
  for (size_t i = 0; i < namespaces.size(); ++i) {
    const std::string file = folder + "/" + std::to_string(i) + ".xsd";
    std::ofstream(file) << xsd.get(namespaces[i].c_str());
    catalog << "<system systemId=\"" << namespaces[i] << "\" uri=\"file://" << file << "\"/>\n";
    catalog << "<uri name=\"" << namespaces[i] << "\" uri=\"file://" << file << "\"/>\n";
    if (namespaces[i] == target) targetFile = file;
  }
  catalog << "</catalog>\n";
  catalog.close();
  // The instance is not valid against the schema; only a schema that fails to compile
  // makes xmllint end with status 5.
  const std::string instance = folder + "/instance.xml";
  std::ofstream(instance) << "<nothing/>\n";
  const std::string report = folder + "/report.txt";
  const std::string command = "XML_CATALOG_FILES='" + folder + "/catalog.xml' xmllint --nonet --noout --schema '" +
                              targetFile + "' '" + instance + "' > '" + report + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  if (status == -1 || !WIFEXITED(status)) return "xmllint did not run: " + text.str();
  const int code = WEXITSTATUS(status);
  if (code == 3 || code == 4) return "";  // the schema compiled; the instance does not conform
  return "status " + std::to_string(code) + ": " + text.str();
}

class SchemaGrammar : public ::testing::TestWithParam<unsigned char> {};

TEST_P(SchemaGrammar, EveryGeneratedSchemaLoadsAsAGrammar) {
  XsdTestApp app;
  MClassRegistry registry(&app);
  MXsdRegistry* xsd = app.getXsdRegistry();
  buildModel(registry, *xsd);
  registry.sync();
  registry.syncInheritance();
  registry.setXsdGenerationFlag(GetParam());
  xsd->setXsdGenerationFlag(registry.getXsdGenerationFlag());
  xsd->serialize();

  const std::vector<std::string> namespaces = schemaNamespaces(*xsd);
  const std::vector<std::string> expected = {kBase + "/yx/Base", kBase + "/yx/Bank", kBase + "/yx/Shop",
                                             kBase + "/kovra/public/union/yx/Shop", kBase + "/Models/Misc"};
  ASSERT_EQ(expected.size() + 1, namespaces.size());
  EXPECT_EQ(kBase, namespaces[0]);
  for (const std::string& ns : expected) {
    EXPECT_NE(namespaces.end(), std::find(namespaces.begin(), namespaces.end(), ns)) << ns;
  }
  for (const std::string& ns : namespaces) {
    SCOPED_TRACE(ns);
    const char* text = xsd->get(ns.c_str());
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(std::vector<std::string>(), loadSchemaGrammar(xsd, ns, text)) << text;
  }
  // libxml2's validator checks the unique particle attribution rule as well.
  TempDir folder;
  ASSERT_FALSE(folder.path().empty());
  for (const std::string& ns : namespaces) {
    EXPECT_EQ("", compileWithXmllint(*xsd, namespaces, ns, folder.path())) << ns;
  }

  // The class and the union of one short name are told apart by namespace.
  EXPECT_EQ("/kovra/public/class/yx/Shop/Order",
            str(xsd->getYxTypeForXsiType((kBase + "/yx/Shop").c_str(), "Order", &registry)));
  EXPECT_EQ("/kovra/public/union/yx/Shop/Order",
            str(xsd->getYxTypeForXsiType((kBase + "/kovra/public/union/yx/Shop").c_str(), "Order", &registry)));
  const std::string unions(xsd->get((kBase + "/kovra/public/union/yx/Shop").c_str()));
  EXPECT_NE(std::string::npos, unions.find("<xsd:complexType yx:directory = \"/kovra/public/union/yx/Shop\" name = \"Order\">"));
  const std::string shop(xsd->get((kBase + "/yx/Shop").c_str()));
  EXPECT_EQ(std::string::npos, shop.find("/kovra/public/union/yx/Shop\" name = \"Order\""));
  EXPECT_NE(std::string::npos, shop.find("name = \"__caret_request_caret_Order_caret_submit\""));
  EXPECT_NE(std::string::npos, shop.find("name = \"__caret_reply_caret_Order_caret_submit\""));
  EXPECT_EQ(std::string::npos, shop.find("__caret_reply_caret_Order_caret_notify"));
  // Sequences of the schema's own classes, named in full or in short form.
  EXPECT_NE(std::string::npos, shop.find("maxOccurs=\"20\" type=\"tns:Item\""));
  EXPECT_NE(std::string::npos, shop.find("name = \"items\" maxOccurs=\"1\">\n<xsd:complexType>\n<xsd:sequence>\n"
                                         "<xsd:element name=\"item\" minOccurs = \"0\" maxOccurs=\"unbounded\" "
                                         "type=\"tns:Item\"/>"));
  // The class registry hands out the text of a class's namespace.
  EXPECT_STREQ(xsd->get((kBase + "/yx/Shop").c_str()), registry.getXSD("/kovra/public/class/yx/Shop/Item"));
}

// Folders outside /kovra/public are their own namespaces: a class there that names a class
// of another such folder (as member, union member, operation return or parameter) refers to
// it through that folder's prefix and imports its schema.
TEST_P(SchemaGrammar, ClassesOfPrivateFoldersReferToOtherPrivateFoldersThroughTheirPrefix) {
  XsdTestApp app;
  MClassRegistry registry(&app);
  MXsdRegistry* xsd = app.getXsdRegistry();
  ModelBuilder model(registry, *xsd);
  model.modeledClass("/Models/Shapes/Line", "", {{"length", "r8"}});
  model.unionClass("/Models/Shapes/Stroke", {{"width", "i4"}, {"line", "/Models/Shapes/Line"}});
  MModeledClassDescription* picture = model.modeledClass(
      "/Models/Draw/Picture", "/Models/Shapes/Line",
      {{"outline", "/Models/Shapes/Line"}, {"stroke", "/Models/Shapes/Stroke"}, {"title", "string"}});
  model.unionClass("/Models/Draw/Part", {{"line", "/Models/Shapes/Line"}, {"name", "string"}});
  MOperationDescription* trace = registry.addOperation(picture, "trace", 0, "/Models/Shapes/Line");
  registry.addOperationParameter(trace, "from", "/Models/Shapes/Line", "in", nullptr);
  registry.createSystemOperationClasses(trace, model.schemaOf("/Models/Draw/Picture"));
  registry.sync();
  registry.syncInheritance();
  registry.setXsdGenerationFlag(GetParam());
  xsd->setXsdGenerationFlag(registry.getXsdGenerationFlag());
  xsd->serialize();

  for (const std::string& ns : schemaNamespaces(*xsd)) {
    SCOPED_TRACE(ns);
    const char* text = xsd->get(ns.c_str());
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(std::vector<std::string>(), loadSchemaGrammar(xsd, ns, text)) << text;
  }
  const std::string draw(xsd->get((kBase + "/Models/Draw").c_str()));
  EXPECT_NE(std::string::npos, draw.find("xmlns:ns1 = \"" + kBase + "/Models/Shapes\"")) << draw;
  EXPECT_EQ(std::string::npos, draw.find("xmlns:ns2")) << draw;
  EXPECT_EQ(std::string::npos, draw.find("\":Line\"")) << draw;
  EXPECT_EQ(std::string::npos, draw.find("yx:Line")) << draw;
  for (const char* reference : {"name = \"outline\" nillable = \"true\" type = \"ns1:Line\"",
                                "name = \"stroke\" nillable = \"true\" type = \"ns1:Stroke\"",
                                "name = \"line\" nillable = \"true\" type = \"ns1:Line\"",
                                "base = \"ns1:Line\""}) {
    EXPECT_NE(std::string::npos, draw.find(reference)) << reference << "\n" << draw;
  }
  // Within its own folder a class is still named through tns.
  const std::string shapes(xsd->get((kBase + "/Models/Shapes").c_str()));
  EXPECT_NE(std::string::npos, shapes.find("name = \"line\" nillable = \"true\" type = \"tns:Line\"")) << shapes;
  EXPECT_EQ(std::string::npos, shapes.find("xmlns:ns1")) << shapes;
}

INSTANTIATE_TEST_SUITE_P(GenerationOnAndOff, SchemaGrammar, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<unsigned char>& info) {
                           return info.param ? std::string("AtStartUp") : std::string("OnDemand");
                         });

}  // namespace
