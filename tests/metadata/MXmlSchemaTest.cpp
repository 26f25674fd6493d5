// Schema documents and their writers: prefixes and imports, the exact texts of the
// writers, moving writers between schemas, and escaping of repository names.
#include "XsdTestSupport.h"

#include "metadata/MAssociationDescription.h"
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MOperationDescription.h"
#include "metadata/MOperationExceptionDescription.h"
#include "metadata/MOperationParameterDescription.h"
#include "metadata/MSequenceClassDescription.h"
#include "metadata/MUnionDescription.h"
#include "metadata/MXmlSchema.h"
#include "metadata/MXmlSchemaUtil.h"
#include "metadata/MYxAttribute2Xsd.h"
#include "metadata/MYxClass2Xsd.h"
#include "metadata/MYxOperation2Xsd.h"
#include "metadata/MYxSequence2Xsd.h"
#include "metadata/MYxUnion2Xsd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Start of the schema namespaces in these tests. A schema's namespace is this text plus its key,
// so the Shop folder gives kBase + "/yx/Shop"; the bare text is the namespace bound to the prefix
// yx, through which scalar types such as yx:r8 are named.
const std::string kBase = "http://zephrin.local/xmlns/yx2xsd/2002/05";

// Copies into std::string, so that comparisons are made by content, gtest can print both sides,
// and texts can be joined and searched.
std::string str(const MBasicString& s) { return std::string(s.c_str()); }

// End of an element whose type is restricted in place. It closes char, binary and fixed
// restrictions alike, despite its name.
const std::string kCharTail = "</xsd:restriction>\n</xsd:simpleType>\n</xsd:element>\n";

// Gives each test a new application, class registry and schema registry, so prefix numbers start
// at ns1 and no writer is left over from another test. Class descriptions go into m_registry,
// while schemas and their writers are reached through m_pXsd; a test has to fill both sides.
class SchemaFixture : public ::testing::Test {
 protected:
  SchemaFixture() : m_registry(&m_app), m_pXsd(m_app.getXsdRegistry()) {}

  // Repeated calls reach the same schema, so a test can add a writer through one call and read the
  // text through another.
  MXmlSchema* shop() { return m_pXsd->getXsd("/kovra/public/class/yx/Shop", "", 1); }
  // Registers the class description only; a writer for it has to be asked for with
  // createXsdElement. An empty parent means none.
  MModeledClassDescription* shopClass(const char* name, const char* parent = "") {
    return m_registry.addModeledClass(MBasicString("/kovra/public/class/yx/Shop/") + name, parent);
  }
  // The text of one attribute of `owner` written by a class writer in the Shop schema.
  std::string attributeText(MModeledClassDescription* owner, const char* name, const char* type) {
    // The type is passed on as given: a short name such as char.10, a full path, or a name that no
    // class has.
    MAttributeDescription* attribute = m_registry.addAttribute(owner, name, type, 0, 0, 0, nullptr);
    MYxClass2Xsd* writer = MYxClass2Xsd::downCast(shop()->createXsdElement(owner));
    MYxAttribute2Xsd* attributeWriter = writer->createYxAttribute2Xsd(attribute);
    // Only the attribute is serialized below, so the imports are resolved by hand on its class
    // writer first; tests that serialize a whole writer make no such call.
    writer->resolveImports();
    return str(attributeWriter->serialize());
  }

  // The order of these members matters: m_registry takes the address of m_app and m_pXsd is
  // fetched from it, so m_app has to be built first and destroyed last.
  XsdTestApp m_app;
  MClassRegistry m_registry;
  MXsdRegistry* m_pXsd;
};

// Class and union folders with the same short path share a namespace: /kovra/public/class/yx/Bank
// and /kovra/public/union/yx/Bank both reduce to /yx/Bank, so the fifth call gets ns1 again and
// not ns3. Nothing is registered for Bank or Tax; the prefix comes from the path text alone.
TEST_F(SchemaFixture, PrefixesAreOwnForTheSchemasNamespaceAndNumberedInOrderOfUse) {
  MXmlSchema* schema = shop();
  EXPECT_EQ("tns", str(schema->getNamespacePrefix("/kovra/public/class/yx/Shop/Order")));
  EXPECT_EQ("tns", str(schema->getNamespacePrefix("/kovra/public/union/yx/Shop/Pay")));
  EXPECT_EQ("ns1", str(schema->getNamespacePrefix("/kovra/public/class/yx/Bank/Account")));
  EXPECT_EQ("ns2", str(schema->getNamespacePrefix("/kovra/public/class/yx/Tax/Rate")));
  EXPECT_EQ("ns1", str(schema->getNamespacePrefix("/kovra/public/union/yx/Bank/Card")));
  // The schema's own folder is not an import, so five calls leave two entries. Their order gives
  // the numbers: index 0 is ns1 and index 1 is ns2.
  ASSERT_EQ(2u, schema->getImports().size());
  EXPECT_EQ("/yx/Bank", str(schema->getImports()[0u]));
  EXPECT_EQ("/yx/Tax", str(schema->getImports()[1u]));

  const std::string text = str(schema->serialize());
  const std::string bank = kBase + "/yx/Bank";
  const std::string tax = kBase + "/yx/Tax";
  // The base namespace is imported last, under the fixed prefix yx, although getImports does not
  // list it. The whole text is compared, so a change of spacing or order in the writer shows up
  // here.
  const std::string expected =
      "<?xml version = \"1.0\" encoding = \"UTF-8\"?>\n<xsd:schema\nelementFormDefault = \"unqualified\"\n"
      "attributeFormDefault = \"unqualified\"\ntargetNamespace = \"" + kBase + "/yx/Shop\"\nxmlns:yx = \"" + kBase +
      "\"\nxmlns:tns = \"" + kBase + "/yx/Shop\"\nxmlns:xsd = \"http://www.w3.org/2001/XMLSchema\"\n"
      "xmlns:ns1 = \"" + bank + "\"\nxmlns:ns2 = \"" + tax + "\"\n>\n"
      "<xsd:import namespace = \"" + bank + "\" schemaLocation = \"" + bank + "\"/>\n"
      "<xsd:import namespace = \"" + tax + "\" schemaLocation = \"" + tax + "\"/>\n"
      "<xsd:import namespace = \"" + kBase + "\" schemaLocation = \"" + kBase + "\"/>\n</xsd:schema>\n";
  EXPECT_EQ(expected, text);
}

TEST_F(SchemaFixture, ASchemaWithOneClassReadsInFull) {
  // Order has no parent, so its sequence stands directly in the type, without complexContent and
  // extension around it. After the type comes a global element of the same name that refers to it
  // through tns.
  shop()->createXsdElement(shopClass("Order"));
  const std::string expected =
      "<?xml version = \"1.0\" encoding = \"UTF-8\"?>\n<xsd:schema\nelementFormDefault = \"unqualified\"\n"
      "attributeFormDefault = \"unqualified\"\ntargetNamespace = \"" + kBase + "/yx/Shop\"\nxmlns:yx = \"" + kBase +
      "\"\nxmlns:tns = \"" + kBase + "/yx/Shop\"\nxmlns:xsd = \"http://www.w3.org/2001/XMLSchema\"\n>\n"
      "<xsd:import namespace = \"" + kBase + "\" schemaLocation = \"" + kBase + "\"/>\n"
      "<xsd:complexType yx:directory = \"/kovra/public/class/yx/Shop\" name = \"Order\">\n   \n <xsd:sequence>\n"
      "</xsd:sequence>\n</xsd:complexType>\n"
      "<xsd:element name = \"Order\" type = \"tns:Order\"/>\n</xsd:schema>\n";
  EXPECT_EQ(expected, str(shop()->serialize()));
  // A second text is the same: names are not listed twice.
  EXPECT_EQ(expected, str(shop()->serialize()));
}

TEST_F(SchemaFixture, AnImportKeyOfAnyLengthIsWrittenWhole) {
  const std::string folder = std::string(3000, 'f');
  // Asking for a prefix is enough to add the import; no class X has to exist. The last part of the
  // path is dropped, which leaves a key of 3004 characters: "/yx/" and the folder.
  shop()->getNamespacePrefix(("/kovra/public/class/yx/" + folder + "/X").c_str());
  const std::string ns = kBase + "/yx/" + folder;
  const std::string text = str(shop()->serialize());
  // The key is written three times, in the prefix declaration and as namespace and location of the
  // import. Text cut off at some buffer size would fail one of these two searches.
  EXPECT_NE(std::string::npos, text.find("xmlns:ns1 = \"" + ns + "\"\n"));
  EXPECT_NE(std::string::npos, text.find("<xsd:import namespace = \"" + ns + "\" schemaLocation = \"" + ns + "\"/>\n"));
}

TEST_F(SchemaFixture, WritersAreMadeForClassesUnionsSequencesAndOperationsOnly) {
  MModeledClassDescription* order = shopClass("Order");
  // An association is a class description too, but of a kind that has no schema writer. Both ends
  // refer to Order, since only the kind matters here.
  MAssociationEndpointDescription* a =
      m_registry.newAssociationEndpointDescription("a", order->getFullName(), nullptr, 0, 1,
                                                   MAssociationEndpointDescription::MAssociationType(0), 1);
  MAssociationEndpointDescription* b =
      m_registry.newAssociationEndpointDescription("b", order->getFullName(), nullptr, 0, 1,
                                                   MAssociationEndpointDescription::MAssociationType(0), 1);
  MAssociationDescription* association = m_registry.addAssociation("/kovra/public/association/yx/Shop/Link", a, b);
  EXPECT_EQ(nullptr, shop()->createXsdElement(association));
  // Null is answered with null, just like a kind without a writer, so a caller has to check the
  // result before using it.
  EXPECT_EQ(nullptr, shop()->createXsdElement(nullptr));

  MYx2XsdBase* classWriter = shop()->createXsdElement(order);
  EXPECT_NE(nullptr, MYxClass2Xsd::downCast(classWriter));
  EXPECT_EQ("Order", str(classWriter->getClassShortName()));
  // For a class writer this is the short path with the class name at its end, not the namespace
  // URI of the schema.
  EXPECT_EQ("/yx/Shop/Order", str(classWriter->getNamespace()));
  EXPECT_EQ(132u, classWriter->getClassID());
  MYx2XsdBase* unionWriter = shop()->createXsdElement(m_registry.addUnion("/kovra/public/union/yx/Shop/Pay"));
  EXPECT_NE(nullptr, MYxUnion2Xsd::downCast(unionWriter));
  // downCast tells the kinds of writer apart at run time and gives null for a writer of another
  // kind.
  EXPECT_EQ(nullptr, MYxClass2Xsd::downCast(unionWriter));
  EXPECT_EQ(133u, unionWriter->getClassID());
  MOperationDescription* submit = m_registry.addOperation(order, "submit", 0, "");
  EXPECT_NE(nullptr, MYxOperation2Xsd::downCast(shop()->createXsdElement(submit)));
  // One entry each for the class, the union and the operation; the two refused calls left nothing
  // in the list.
  EXPECT_EQ(3u, shop()->getElements().size());

  // The copy is a separate object that the caller has to delete, but it points to the same class
  // description as the writer it was made from.
  MYx2XsdBase* copy = classWriter->clone();
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(classWriter->getMangledName(), copy->getMangledName());
  EXPECT_EQ(classWriter->getClassDescription(), copy->getClassDescription());
  delete copy;
}

// The parent lies in another folder, so the base of the extension needs an imported prefix:
// /kovra/public/class/yx/Base/Doc is written as ns1:Doc.
TEST_F(SchemaFixture, ClassWritersExtendTheirParentInItsNamespace) {
  m_registry.addModeledClass("/kovra/public/class/yx/Base/Doc", "");
  m_pXsd->getXsd("/kovra/public/class/yx/Base", "", 1);
  MModeledClassDescription* order = shopClass("Order", "/kovra/public/class/yx/Base/Doc");
  m_registry.addAttribute(order, "Unit Price", "/kovra/public/scalar/yx/r8", 0, 0, 0, nullptr);
  MYxClass2Xsd* writer = MYxClass2Xsd::downCast(shop()->createXsdElement(order));
  MYxAttribute2Xsd* price = writer->createYxAttribute2Xsd(order->getAttribute("Unit Price"));
  // An XML name cannot hold a space, so the space is written as _sp_.
  EXPECT_EQ("Unit_sp_Price", str(price->getMangledName()));
  // For an attribute writer getNamespace gives the full name of the attribute's type, where a
  // class writer gives a short path.
  EXPECT_EQ("/kovra/public/scalar/yx/r8", str(price->getNamespace()));
  EXPECT_EQ(
      "<xsd:complexType yx:directory = \"/kovra/public/class/yx/Shop\" name = \"Order\">\n <xsd:complexContent>\n"
      " <xsd:extension base = \"ns1:Doc\"> \n <xsd:sequence>\n"
      "<xsd:element minOccurs = \"0\" name = \"Unit_sp_Price\" nillable = \"true\" type = \"yx:r8\"/>\n"
      "</xsd:sequence>\n</xsd:extension>\n</xsd:complexContent>\n</xsd:complexType>\n",
      str(writer->serialize()));
  // Only the parent's folder is listed. r8 is written with the fixed prefix yx and takes neither
  // an entry nor a number.
  ASSERT_EQ(1u, shop()->getImports().size());
  EXPECT_EQ("/yx/Base", str(shop()->getImports()[0u]));
}

// All rows add an attribute to the same Order class and write into the same Shop schema, so they
// share prefix numbers. Bank becomes ns1 at the account row and the accounts row meets it again; a
// row with another foreign folder placed before them would shift the number.
TEST_F(SchemaFixture, AttributeTextsByMemberClass) {
  MModeledClassDescription* order = shopClass("Order");
  m_registry.addModeledClass("/kovra/public/class/yx/Bank/Account", "");
  m_registry.addUnion("/kovra/public/union/yx/Shop/Pay");
  // The text is the attribute's element alone, and an empty text means that the writer gives
  // nothing. A restricted scalar such as char.10 becomes a simpleType written in place with
  // maxLength 10, and plain char counts as length 1. A sequence becomes one element whose unnamed
  // type repeats item, up to 5 times for sequence[string,5] and without bound when no length is
  // given.
  struct Row {
    const char* name;
    const char* type;
    std::string text;
  } rows[] = {
      {"Unit Price", "/kovra/public/scalar/yx/r8",
       "<xsd:element minOccurs = \"0\" name = \"Unit_sp_Price\" nillable = \"true\" type = \"yx:r8\"/>\n"},
      {"code", "char.10",
       "<xsd:element minOccurs = \"0\" name = \"code\" nillable = \"true\">\n<xsd:simpleType>\n"
       "<xsd:restriction base = \"yx:char\">\n<xsd:maxLength value = \"10\"/>\n" + kCharTail},
      {"blob", "binary.64",
       "<xsd:element minOccurs = \"0\" name = \"blob\" nillable = \"true\">\n<xsd:simpleType>\n"
       "<xsd:restriction base = \"yx:binary\">\n<xsd:maxLength value = \"64\"/>\n" + kCharTail},
      {"amount", "fixed.12.2",
       "<xsd:element minOccurs = \"0\" name = \"amount\" nillable = \"true\">\n<xsd:simpleType>\n"
       "<xsd:restriction base = \"yx:fixed\">\n<xsd:totalDigits value = \"12\"/>\n<xsd:fractionDigits value = \"2\"/>\n" +
           kCharTail},
      // A negative length is kept as its unsigned value but written as the signed number.
      {"skewed", "fixed.-3.2",
       "<xsd:element minOccurs = \"0\" name = \"skewed\" nillable = \"true\">\n<xsd:simpleType>\n"
       "<xsd:restriction base = \"yx:fixed\">\n<xsd:totalDigits value = \"-3\"/>\n<xsd:fractionDigits value = \"2\"/>\n" +
           kCharTail},
      {"letter", "char",
       "<xsd:element minOccurs = \"0\" name = \"letter\" nillable = \"true\">\n<xsd:simpleType>\n"
       "<xsd:restriction base = \"yx:char\">\n<xsd:maxLength value = \"1\"/>\n" + kCharTail},
      {"anything", "any",
       "<xsd:element minOccurs = \"0\" maxOccurs = \"unbounded\" name = \"anything\" nillable = \"true\" "
       "type = \"xsd:anyType\"/>\n"},
      {"small", "byte", "<xsd:element minOccurs = \"0\" name = \"small\" nillable = \"true\" type = \"yx:i1\"/>\n"},
      {"account", "/kovra/public/class/yx/Bank/Account",
       "<xsd:element minOccurs = \"0\" name = \"account\" nillable = \"true\" type = \"ns1:Account\"/>\n"},
      {"pay", "/kovra/public/union/yx/Shop/Pay",
       "<xsd:element minOccurs = \"0\" name = \"pay\" nillable = \"true\" type = \"tns:Pay\"/>\n"},
      {"accounts", "/kovra/public/sequence/yx/class/yx/Bank/sequence[Account]",
       "<xsd:element yx:sequenceName = \"sequence[Account]\" minOccurs = \"0\" name = \"accounts\" maxOccurs=\"1\">\n"
       "<xsd:complexType>\n<xsd:sequence>\n<xsd:element name=\"item\" minOccurs = \"0\" maxOccurs=\"unbounded\" "
       "type=\"ns1:Account\"/>\n</xsd:sequence>\n</xsd:complexType>\n</xsd:element>\n"},
      {"names", "sequence[string,5]",
       "<xsd:element yx:sequenceName = \"sequence[string,5]\" name = \"names\" minOccurs = \"0\" maxOccurs=\"1\">\n"
       "<xsd:complexType>\n<xsd:sequence>\n<xsd:element name=\"item\" minOccurs = \"0\" maxOccurs=\"5\" "
       "type=\"yx:string\"/>\n</xsd:sequence>\n</xsd:complexType>\n</xsd:element>\n"},
      // Restricted items in the wrapper of repeated items the writer writes, like any other.
      {"codes", "sequence[char.3]",
       "<xsd:element yx:sequenceName = \"sequence[char.3]\" name = \"codes\" minOccurs = \"0\" maxOccurs=\"1\">\n"
       "<xsd:complexType>\n<xsd:sequence>\n<xsd:element name=\"item\" minOccurs = \"0\" maxOccurs=\"unbounded\">\n"
       "<xsd:simpleType>\n<xsd:restriction base = \"yx:char\">\n<xsd:maxLength value = \"3\"/>\n" + kCharTail +
           "</xsd:sequence>\n</xsd:complexType>\n</xsd:element>\n"},
      {"amounts", "sequence[fixed.9.2,4]",
       "<xsd:element yx:sequenceName = \"sequence[fixed.9.2,4]\" name = \"amounts\" minOccurs = \"0\" maxOccurs=\"1\">\n"
       "<xsd:complexType>\n<xsd:sequence>\n<xsd:element name=\"item\" minOccurs = \"0\" maxOccurs=\"4\">\n"
       "<xsd:simpleType>\n<xsd:restriction base = \"yx:fixed\">\n<xsd:totalDigits value = \"9\"/>\n"
       "<xsd:fractionDigits value = \"2\"/>\n" + kCharTail +
           "</xsd:sequence>\n</xsd:complexType>\n</xsd:element>\n"},
      {"grid", "sequence[sequence[i4,3]]",
       "<xsd:element yx:sequenceName = \"sequence[sequence[i4,3]]\" minOccurs = \"0\" maxOccurs = \"1\" "
       "name = \"grid\">\n<xsd:complexType>\n<xsd:sequence>\n"
       "<xsd:element yx:sequenceName = \"sequence[i4,3]\" name = \"item\" minOccurs = \"0\" maxOccurs=\"unbounded\">\n"
       "<xsd:complexType>\n<xsd:sequence>\n<xsd:element name=\"item\" minOccurs = \"0\" maxOccurs=\"3\" "
       "type=\"yx:i4\"/>\n</xsd:sequence>\n</xsd:complexType>\n</xsd:element>\n"
       "</xsd:sequence>\n</xsd:complexType>\n</xsd:element>\n"},
      {"bytes", "sequence[byte]", ""},
      {"nothing", "void",
       "<xsd:element minOccurs = \"0\" name = \"nothing\" nillable = \"true\" type = \"yx:void\"/>\n"},
      {"unknown", "/kovra/public/class/yx/Shop/Missing", ""},
      {"odd", "Missing", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Guards the table itself. The two sides must differ, so void, unknown and odd must have no
    // class in the registry and every other row must have one: for code the left side is false, so
    // char.10 has to be found. void still gets a text although it has no class, while the other
    // two get none.
    ASSERT_NE(row.type == std::string("void") || std::string(row.name) == "unknown" || std::string(row.name) == "odd",
              m_registry.getClassDescription(row.type) != nullptr);
    EXPECT_EQ(row.text, attributeText(order, row.name, row.type));
  }
}

TEST_F(SchemaFixture, SequenceAndUnionWriterTexts) {
  // The sequence folder reduces to the same key as the class folder, /yx/Bank, which is why
  // Account is written with tns here. The sequences of scalars below are put into this schema as
  // well, although their own folder is another one.
  MXmlSchema* bank = m_pXsd->getXsd("/kovra/public/sequence/yx/class/yx/Bank", "", 1);
  m_registry.addModeledClass("/kovra/public/class/yx/Bank/Account", "");
  // `item` is only the repeated element; the type around it is put together in the loop. The
  // length turns into maxOccurs, 7 for sequence[byte,7] and unbounded where none is given. Unlike
  // the attributes of a class, these items carry no nillable.
  struct Row {
    const char* name;
    std::string item;
  } rows[] = {
      {"/kovra/public/sequence/yx/class/yx/Bank/sequence[Account]",
       "<xsd:element minOccurs = \"0\" maxOccurs = \"unbounded\" name = \"item\" type = \"tns:Account\"/>\n"},
      {"sequence[byte,7]", "<xsd:element minOccurs = \"0\" maxOccurs = \"7\" name = \"item\" type = \"yx:i1\"/>\n"},
      {"sequence[fixed.5.1]",
       "<xsd:element minOccurs = \"0\" maxOccurs = \"unbounded\" name = \"item\">\n<xsd:simpleType>\n"
       "<xsd:restriction base = \"yx:fixed\">\n<xsd:totalDigits value = \"5\"/>\n<xsd:fractionDigits value = \"1\"/>\n" +
           kCharTail},
      {"sequence[fixed.-2.1]",
       "<xsd:element minOccurs = \"0\" maxOccurs = \"unbounded\" name = \"item\">\n<xsd:simpleType>\n"
       "<xsd:restriction base = \"yx:fixed\">\n<xsd:totalDigits value = \"-2\"/>\n<xsd:fractionDigits value = \"1\"/>\n" +
           kCharTail},
      {"sequence[binary.9]",
       "<xsd:element minOccurs = \"0\" maxOccurs = \"unbounded\" name = \"item\">\n<xsd:simpleType>\n"
       "<xsd:restriction base = \"yx:binary\">\n<xsd:maxLength value = \"9\"/>\n" + kCharTail},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MSequenceClassDescription* sequence = MSequenceClassDescription::downCast(m_registry.getClassDescription(row.name));
    ASSERT_NE(nullptr, sequence);
    MYx2XsdBase* writer = bank->createXsdElement(sequence);
    ASSERT_NE(nullptr, MYxSequence2Xsd::downCast(writer));
    MBasicString mangled;
    // The name attribute has to be a valid XML name, which cannot hold brackets or commas, so it
    // takes the mangled form, while yx:sequenceName and yx:name keep the real one.
    MXmlSchemaUtil::mangle(sequence->getShortName(), mangled);
    const std::string expected = "<xsd:complexType yx:directory = \"" + str(sequence->getPathName()) +
                                 "\" yx:sequenceName = \"" + str(sequence->getShortName()) + "\" yx:name = \"" +
                                 str(sequence->getShortName()) + "\" name = \"" + str(mangled) +
                                 "\">\n<xsd:sequence>\n" + row.item + "</xsd:sequence>\n</xsd:complexType>\n";
    EXPECT_EQ(expected, str(writer->serialize()));
  }

  MUnionDescription* pay = m_registry.addUnion("/kovra/public/union/yx/Shop/Pay");
  // A union puts its members in a choice where a class uses a sequence. Plain fixed has no digits
  // to restrict and is named directly as yx:fixed, unlike fixed.5.1 above.
  MMemberDescription* cash = m_registry.addUnionMember(pay, "cash", "/kovra/public/scalar/yx/fixed");
  MYxUnion2Xsd* writer = MYxUnion2Xsd::downCast(shop()->createXsdElement(pay));
  EXPECT_EQ("cash", str(writer->createYxAttribute2Xsd(cash)->getMangledName()));
  EXPECT_EQ("<xsd:complexType yx:directory = \"/kovra/public/union/yx/Shop\" name = \"Pay\">\n<xsd:choice>\n"
            "<xsd:element minOccurs = \"0\" name = \"cash\" nillable = \"true\" type = \"yx:fixed\"/>\n"
            "</xsd:choice>\n</xsd:complexType>\n",
            str(writer->serialize()));
}

// The direction of a parameter decides where it is written: the inout parameter qty goes into both
// reply and request, the in parameter note into the request only. The exception member gets an
// element of its own.
TEST_F(SchemaFixture, OperationWriterWritesReplyRequestAndExceptionElements) {
  MModeledClassDescription* order = shopClass("Order");
  shopClass("Fault");
  MOperationDescription* submit = m_registry.addOperation(order, "submit", 0, "/kovra/public/scalar/yx/string");
  MMemberDescription* qty = m_registry.addOperationParameter(submit, "qty", "i4", "inout", nullptr);
  MMemberDescription* note = m_registry.addOperationParameter(submit, "note", "string", "in", nullptr);
  MMemberDescription* failure = m_registry.addOperationException(submit, "failure", "/kovra/public/class/yx/Shop/Fault");
  MYxOperation2Xsd* writer = MYxOperation2Xsd::downCast(shop()->createXsdElement(submit));
  ASSERT_NE(nullptr, writer);
  EXPECT_EQ("yx:string", str(writer->getReturnTypeReference()));
  // Parameters and exceptions are handed to the same method; the operation writer sorts them into
  // the right elements when it writes.
  MYxAttribute2Xsd* qtyWriter = writer->createXsdElement(qty);
  ASSERT_NE(nullptr, qtyWriter);
  EXPECT_NE(nullptr, writer->createXsdElement(note));
  EXPECT_NE(nullptr, writer->createXsdElement(failure));
  // Order has no attribute of this name, and what the lookup gives for it must not lead to a
  // writer.
  EXPECT_EQ(nullptr, writer->createXsdElement(order->getAttribute("none")));

  // Stops after "yx:" so that each of the three elements can add its own base type.
  const std::string head = "<xsd:complexType>\n<xsd:complexContent>\n<xsd:extension base = \"yx:";
  // Fits the reply and the request only. The exception element holds a choice instead of a
  // sequence and so spells out its own end below.
  const std::string close = "</xsd:sequence>\n</xsd:extension>\n</xsd:complexContent>\n</xsd:complexType>\n</xsd:element>\n";
  const std::string qtyText = "<xsd:element minOccurs = \"0\" name = \"qty\" nillable = \"true\" type = \"yx:i4\"/>\n";
  // returnValue stands before the output parameters, and since both are in an xsd:sequence, a
  // reply has to keep that order. The exceptions are in a choice, as one reply of that kind
  // carries one of them.
  const std::string expected =
      "<xsd:element name = \"_reply_submit\">\n" + head + "new-operationReplyType\">\n<xsd:sequence>\n" +
      "<xsd:element name = \"returnValue\" type = \"yx:string\"/>\n" + qtyText + close +
      "<xsd:element name = \"_request_submit\">\n" + head + "new-operationRequestType\">\n<xsd:sequence>\n" + qtyText +
      "<xsd:element minOccurs = \"0\" name = \"note\" nillable = \"true\" type = \"yx:string\"/>\n" + close +
      "<xsd:element name = \"_exception_submit\">\n" + head + "operationExceptionType\">\n<xsd:choice>\n" +
      "<xsd:element minOccurs = \"0\" name = \"failure\" nillable = \"true\" type = \"tns:Fault\"/>\n" +
      "</xsd:choice>\n</xsd:extension>\n</xsd:complexContent>\n</xsd:complexType>\n</xsd:element>\n";
  EXPECT_EQ(expected, str(writer->serialize()));

  // A return class but no output parameter: no reply element.
  MOperationDescription* cancel = m_registry.addOperation(order, "cancel", 0, "/kovra/public/class/yx/Bank/Account");
  MYxOperation2Xsd* cancelWriter = MYxOperation2Xsd::downCast(shop()->createXsdElement(cancel));
  // Account is not registered in this test, so the reference is made from the path alone. Bank is
  // the first foreign folder this schema meets, hence ns1.
  EXPECT_EQ("ns1:Account", str(cancelWriter->getReturnTypeReference()));
  // cancel has no parameters and no exceptions, so the request and exception elements are missing
  // as well and the whole text is empty.
  EXPECT_EQ("", str(cancelWriter->serialize()));
}

// The union and the class are both called Order and both belong to the key /yx/Shop, but a schema
// cannot hold two types of one name. resolveCollisions leaves the short key to the class and moves
// the union's writer to a schema under the union's full folder path.
TEST_F(SchemaFixture, AWriterWhoseClassWasMovedIsWrittenInItsNewSchema) {
  m_registry.addModeledClass("/kovra/public/class/yx/Shop/Item", "");
  MUnionDescription* pay = m_registry.addUnion("/kovra/public/union/yx/Shop/Order");
  MMemberDescription* item = m_registry.addUnionMember(pay, "item", "/kovra/public/class/yx/Shop/Item");
  // Fetched before the class is registered, while the union still has /yx/Shop to itself. The
  // pointer is kept to compare with the schema the writer ends up in.
  MXmlSchema* unions = m_pXsd->getXsd("/kovra/public/union/yx/Shop", "", 1);
  MYxUnion2Xsd* writer = MYxUnion2Xsd::downCast(unions->createXsdElement(pay));
  // Item lies in /yx/Shop, so tns is the right prefix for it only until the union moves out.
  writer->createYxAttribute2Xsd(item);
  MModeledClassDescription* order = shopClass("Order");  // takes /yx/Shop from the union
  m_pXsd->getXsd("/kovra/public/class/yx/Shop", "", 1)->createXsdElement(order);

  m_pXsd->resolveCollisions();
  MXmlSchema* moved = m_pXsd->getXsd("/kovra/public/union/yx/Shop", "", 0);
  ASSERT_NE(unions, moved);
  EXPECT_EQ("/kovra/public/union/yx/Shop", str(moved->getSchemaPath()));
  ASSERT_EQ(1u, moved->getElements().size());
  // The writer object itself changes schema and is not replaced by a copy, so `writer` can still
  // be used below.
  EXPECT_EQ(writer, moved->getElements()[0u]);
  // The namespace the writer reports has to follow the move; it is now the new schema's path.
  EXPECT_EQ("/kovra/public/union/yx/Shop", str(writer->getNamespace()));
  // The one entry left in the first schema is the class's writer, as the union's has been taken
  // out.
  EXPECT_EQ(1u, unions->getElements().size());
  // Its member's type is named in the new schema, where the class's namespace is foreign.
  const std::string text = str(moved->serialize());
  // Numbering starts afresh in the new schema, and /yx/Shop is the first foreign folder there.
  EXPECT_NE(std::string::npos, text.find("type = \"ns1:Item\"")) << text;
  EXPECT_NE(std::string::npos, text.find("xmlns:ns1 = \"" + kBase + "/yx/Shop\"")) << text;
  EXPECT_NE(std::string::npos, text.find("<xsd:element name = \"Order\" type = \"tns:Order\"/>")) << text;
}

TEST_F(SchemaFixture, RepositoryNamesThatXmlReservesGiveAWellFormedSchema) {
  MXmlSchema* odd = m_pXsd->getXsd("/kovra/public/class/yx/A&B\"<C", "", 1);
  // The quote and the less-than sign may not stand in a URI and are percent-encoded in the key,
  // while the ampersand is allowed there and stays.
  EXPECT_EQ("/yx/A&B%22%3CC", str(odd->getKey()));
  MModeledClassDescription* order = m_registry.addModeledClass("/kovra/public/class/yx/A&B\"<C/Or&der", "");
  m_registry.addAttribute(order, "tag", "/kovra/public/scalar/yx/string", 0, 0, 0, nullptr);
  MYxClass2Xsd* writer = MYxClass2Xsd::downCast(odd->createXsdElement(order));
  writer->createYxAttribute2Xsd(order->getAttribute("tag"));
  // Has the registry write its schemas, so that the text can be fetched by namespace below, as a
  // parser would ask for it.
  m_pXsd->serialize();
  // The lookup uses the namespace with a bare ampersand; escaping it as an entity is a matter of
  // the XML text only.
  const std::string ns = kBase + "/yx/A&B%22%3CC";
  const char* text = m_pXsd->get(ns.c_str());
  // strstr must not be given a null pointer, so the test stops here if there is no text.
  ASSERT_NE(nullptr, text);
  // The directory attribute keeps the repository's own spelling. Its reserved characters are
  // written as entities and not percent-encoded as in the namespace.
  EXPECT_NE(nullptr, std::strstr(text, "yx:directory = \"/kovra/public/class/yx/A&amp;B&quot;&lt;C\""));
  // An empty list means that loading brought up no message. The class name Or&der is part of the
  // same text, so it has to come out in a form the parser accepts too.
  EXPECT_EQ(std::vector<std::string>(), loadSchemaGrammar(m_pXsd, ns, text));
}

}  // namespace
