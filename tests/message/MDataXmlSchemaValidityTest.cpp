// The XML data form's documents against the schemas the registry generates for their
// classes: records of every attribute kind, set and unset, written by the writer, are
// valid for an independent validator (libxml2's xmllint) and read back equal by the
// reader with schema checking on.
#include "KovUtil/MException.h"
#include "data/MAssocList.h"
#include "data/MBinary.h"
#include "data/MBool.h"
#include "data/MChar.h"
#include "data/MDate.h"
#include "data/MDateTime.h"
#include "data/MFixed.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MInterval.h"
#include "data/MReal.h"
#include "data/MSequence.h"
#include "data/MStringData.h"
#include "data/MTime.h"
#include "data/MUnion.h"
#include "message/MDataXmlDeserializer.h"
#include "message/MDataXmlSerializer.h"
#include "message/MTree.h"
#include "message/MessageTestSupport.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MXsdRegistry.h"
#include "metadata/SchemaModelBuilder.h"
#include "metadata/XsdTestSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using msgtest::str;

// validate() finds the main schema by the text "/yx/Kinds" in its namespace, so moving these
// classes to another folder means changing that search as well.
const char* const kEvery = "/kovra/public/class/yx/Kinds/Every";
const char* const kLine = "/kovra/public/class/yx/Kinds/Line";
const char* const kChoice = "/kovra/public/union/yx/Kinds/Choice";
// The metadata reader names sequences of classes and unions by their full names.
const char* const kLines = "/kovra/public/sequence/yx/class/yx/Kinds/sequence[Line]";
// SetUp() registers this name and sequenceOf() returns it. Both use the constant, so the declared
// attribute type and the type of the value built for it stay the same string.
const char* const kChoices = "/kovra/public/sequence/yx/union/yx/Kinds/sequence[Choice]";

using Maker = std::function<MData*(MClassRegistry&)>;

// Both makers return a new object that the caller owns and must delete. The first value is used
// alone and as the first item of a sequence; the second serves only as the second item.
struct Kind {
  const char* type;
  Maker one;    // a value
  Maker other;  // another value of the same class
};

// The class must already be in the registry when this runs, so it is called from makers after
// SetUp() has finished the model. The cast gives the value the unsigned 16-bit width that "qty" is
// declared with, and the "<" in the name makes each such record depend on escaping. The caller
// owns the result.
MData* line(MClassRegistry& r, int qty) {
  MInstance* value = new MInstance(&r, kLine);
  value->set("qty", MInteger(static_cast<unsigned short>(qty)));
  value->set("name", MStringData(MBasicString("a<b")));
  return value;
}

// Every scalar kind, restricted and not, and the structured kinds, each with two values.
const std::vector<Kind>& kinds() {
  // Static storage lets the lambdas below use the bytes without capturing them. The array has four
  // elements, so it fills "binary.4" exactly, while that kind's second value takes only the first
  // byte.
  static const unsigned char kBytes[] = {0, 1, 0xff, '<'};
  // Built once and shared by the tests. The lambdas capture nothing and receive the registry on
  // each call, so the table can outlive any one fixture's registry. The first values of the signed
  // integers are the lowest of their width, written as a subtraction such as -2147483647 - 1
  // because the positive literal 2147483648 does not fit an int.
  static const std::vector<Kind> all = {
      {"boolean", [](MClassRegistry&) { return new MBool(1); }, [](MClassRegistry&) { return new MBool(0); }},
      {"i1", [](MClassRegistry&) { return new MInteger(static_cast<char>(-128)); },
       [](MClassRegistry&) { return new MInteger(static_cast<char>(7)); }},
      {"i2", [](MClassRegistry&) { return new MInteger(static_cast<short>(-32768)); },
       [](MClassRegistry&) { return new MInteger(static_cast<short>(300)); }},
      {"i4", [](MClassRegistry&) { return new MInteger(-2147483647 - 1); },
       [](MClassRegistry&) { return new MInteger(12); }},
      {"i8", [](MClassRegistry&) { return new MInteger(-9223372036854775807LL - 1); },
       [](MClassRegistry&) { return new MInteger(9000000000LL); }},
      {"ui1", [](MClassRegistry&) { return new MInteger(static_cast<unsigned char>(255)); },
       [](MClassRegistry&) { return new MInteger(static_cast<unsigned char>(0)); }},
      {"ui2", [](MClassRegistry&) { return new MInteger(static_cast<unsigned short>(65535)); },
       [](MClassRegistry&) { return new MInteger(static_cast<unsigned short>(1)); }},
      {"ui4", [](MClassRegistry&) { return new MInteger(4294967295u); },
       [](MClassRegistry&) { return new MInteger(2u); }},
      {"ui8", [](MClassRegistry&) { return new MInteger(18446744073709551615ull); },
       [](MClassRegistry&) { return new MInteger(3ull); }},
      {"r4", [](MClassRegistry&) { return new MReal(0.1f); }, [](MClassRegistry&) { return new MReal(-2.5f); }},
      {"r8", [](MClassRegistry&) { return new MReal(-1.0 / 3.0); }, [](MClassRegistry&) { return new MReal(1e300); }},
      {"string", [](MClassRegistry&) { return new MStringData(MBasicString("caf\xe9 <&> \"'\r\n\t\x1b end")); },
       [](MClassRegistry&) { return new MStringData(MBasicString("")); }},
      {"char", [](MClassRegistry& r) { return new MChar(&r, "char", "x", 1, nullptr); },
       [](MClassRegistry& r) { return new MChar(&r, "char", "<", 1, nullptr); }},
      {"char.5", [](MClassRegistry& r) { return new MChar(&r, "char.5", "a<\x01", 3, nullptr); },
       [](MClassRegistry& r) { return new MChar(&r, "char.5", "abcde", 5, nullptr); }},
      {"dateTime", [](MClassRegistry&) { return new MDateTime(MBasicString("2004-05-06T07:08:09.000010")); },
       [](MClassRegistry&) { return new MDateTime(MBasicString("1999-12-31T23:59:59")); }},
      {"date", [](MClassRegistry&) { return new MDate(MBasicString("2004-05-06")); },
       [](MClassRegistry&) { return new MDate(MBasicString("2000-02-29")); }},
      {"time", [](MClassRegistry&) { return new MTime(MBasicString("07:08:09")); },
       [](MClassRegistry&) { return new MTime(MBasicString("23:59:59")); }},
      {"interval", [](MClassRegistry&) { return new MInterval(MBasicString("P1DT2H3M4S")); },
       [](MClassRegistry&) { return new MInterval(MBasicString("PT5S")); }},
      {"binary", [](MClassRegistry&) { return new MBinary(kBytes, sizeof kBytes); },
       [](MClassRegistry&) { return new MBinary(nullptr, 0); }},
      {"binary.4", [](MClassRegistry& r) { return new MBinary(&r, "binary.4", kBytes, 4); },
       [](MClassRegistry& r) { return new MBinary(&r, "binary.4", kBytes, 1); }},
      {"fixed", [](MClassRegistry& r) { return new MFixed(&r, "fixed", MBasicString("1.25")); },
       [](MClassRegistry& r) { return new MFixed(&r, "fixed", MBasicString("-300")); }},
      {"fixed.10.2", [](MClassRegistry& r) { return new MFixed(&r, "fixed.10.2", MBasicString("-12.34")); },
       [](MClassRegistry& r) { return new MFixed(&r, "fixed.10.2", MBasicString("12345678.91")); }},
      {kLine, [](MClassRegistry& r) { return line(r, 1); }, [](MClassRegistry& r) { return line(r, 2); }},
      {kChoice,
       [](MClassRegistry& r) {
         MUnion* value = new MUnion(&r, kChoice);
         value->set("count", MInteger(5));
         return value;
       },
       [](MClassRegistry& r) {
         MUnion* value = new MUnion(&r, kChoice);
         // The line record is deleted when the lambda returns, so this relies on the union not
         // holding on to the pointer it is given.
         std::unique_ptr<MData> member(line(r, 3));
         value->set("line", member.get());
         return value;
       }},
      {"assocList",
       [](MClassRegistry& r) {
         // Xerces-C's validator checks a typed list entry against an entry of the same name
         // in an earlier list of the document: each list's entries have names of their own.
         static int lists = 0;
         // The counter lives as long as the process and is shared by each call of this maker. In
         // one run of records() the plain attribute gets "a b1" and "record1", and the list inside
         // the sequence gets "a b2" and "record2", so the record with every attribute set repeats
         // no entry name.
         const std::string suffix = std::to_string(++lists);
         MAssocList* value = new MAssocList(&r);
         value->append(("a b" + suffix).c_str(), MInteger(1));
         std::unique_ptr<MData> record(line(r, 4));
         value->append(("record" + suffix).c_str(), record.get());
         return value;
       },
       [](MClassRegistry& r) { return new MAssocList(&r); }},
  };
  return all;
}

// The attribute name of a kind: its type's short name without the characters a name
// need not carry.
std::string nameOf(const std::string& type) {
  // "fixed.10.2" becomes "fixed102" and the full name of the line class becomes "Line". Two kinds
  // must not shrink to the same result, because these become attribute names of a single class.
  std::string name;
  // For a type without a slash, rfind() returns npos and adding 1 wraps to 0, so the whole name is
  // kept.
  for (char c : type.substr(type.rfind('/') + 1)) {
    if (c != '.' && c != '[' && c != ']' && c != ',') name += c;
  }
  return name;
}

// "i4" gives "sequence[i4]". A class or union does not follow that pattern, so a new one in
// kinds() needs its own branch here and a matching sequenceClass() call in SetUp().
std::string sequenceOf(const std::string& type) {
  if (type == kLine) return kLines;
  if (type == kChoice) return kChoices;
  return "sequence[" + type + "]";
}

// The strings are owned here because SetUp() hands out pointers to their characters.
struct Attribute {
  std::string name;
  std::string type;
  Maker make;
};

// An attribute of each kind, one of "any" holding each kind in turn, and a sequence of
// each kind (and of a sequence, and a bounded one) holding two values.
std::vector<Attribute> attributes() {
  // The 25 kinds give two attributes each, and the three added at the end bring the total to 53.
  std::vector<Attribute> all;
  for (const Kind& kind : kinds()) {
    all.push_back({nameOf(kind.type), kind.type, kind.one});
    const std::string sequence = sequenceOf(kind.type);
    // The maker runs later, from records(), so it captures copies of the sequence name and the
    // kind; a reference to the loop's local string would dangle by then.
    all.push_back({"sequence" + nameOf(kind.type), sequence, [sequence, kind](MClassRegistry& r) {
                     MSequence* value = new MSequence(&r, sequence.c_str());
                     std::unique_ptr<MData> one(kind.one(r));
                     std::unique_ptr<MData> other(kind.other(r));
                     value->append(one.get());
                     value->append(other.get());
                     return value;
                   }});
  }
  // One row holds 1 and 2 and the other is empty, so an inner sequence without items is also
  // written and read back.
  all.push_back({"grid", "sequence[sequence[i4]]", [](MClassRegistry& r) {
                   MSequence* value = new MSequence(&r, "sequence[sequence[i4]]");
                   MSequence row(&r, "sequence[i4]");
                   row.append(MInteger(1));
                   row.append(MInteger(2));
                   value->append(row);
                   value->append(MSequence(&r, "sequence[i4]"));
                   return value;
                 }});
  // Two items fill the bound of 2 exactly.
  all.push_back({"pair", "sequence[string,2]", [](MClassRegistry& r) {
                   MSequence* value = new MSequence(&r, "sequence[string,2]");
                   value->append(MStringData(MBasicString("one")));
                   value->append(MStringData(MBasicString("two")));
                   return value;
                 }});
  all.push_back({"anything", "any", [](MClassRegistry& r) { return line(r, 6); }});
  return all;
}

// A private folder that goes with its contents.
class TempDir {
 public:
  TempDir() {
    // mkdtemp() replaces the six X characters in place, so the pattern has to be a writable array,
    // and after success it holds the folder's real path.
    char pattern[] = "/tmp/xml-form-validity-XXXXXX";
    m_path = mkdtemp(pattern) != nullptr ? pattern : "";
  }
  ~TempDir() {
    // The path stays empty when the folder could not be made, and then no removal is run.
    if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

class XmlFormSchemaValidity : public ::testing::Test {
 protected:
  // The line and choice classes and their sequences are declared before the class whose attributes
  // use them, and finishModel() comes after all declarations. An MException becomes a fatal
  // failure with its text, and googletest then skips the test body.
  void SetUp() override {
    try {
      schema_model::ModelBuilder model(m_registry, *m_app.getXsdRegistry());
      model.modeledClass(kLine, "", {{"qty", "ui2"}, {"name", "string"}});
      model.unionClass(kChoice, {{"count", "i4"}, {"line", kLine}});
      model.sequenceClass(kLines, kLine, 0);
      model.sequenceClass(kChoices, kChoice, 0);
      std::vector<schema_model::Attribute> declared;
      m_attributes = attributes();
      // Looping by reference makes c_str() point into the strings of m_attributes, which outlast
      // the model. A copied loop variable would be gone after each pass, along with the characters
      // pointed to.
      for (const Attribute& a : m_attributes) declared.push_back({a.name.c_str(), a.type.c_str()});
      model.modeledClass(kEvery, "", declared);
      schema_model::finishModel(m_registry, *m_app.getXsdRegistry(), true);
      m_registry.setDefaultDataXmlSerializer(&m_writer);
      m_registry.setDefaultDataXmlDeserializer(&m_reader);
    } catch (const MException& e) {
      FAIL() << str(e.getDescription(0));
    }
  }

  std::string write(const MData& value) {
    // Each document gets its own clone, so the registry and any working state are set on the clone
    // and not on m_writer.
    std::unique_ptr<MDataSerializer> writer(m_writer.clone());
    writer->setClassRegistry(&m_registry);
    MTree tree(M_XMLQV_MESSAGE_FORMAT);
    writer->serialize(&value, tree);
    const char* text = nullptr;
    unsigned length = 0;
    // A missing body is not reported here. The empty text becomes a document that xmllint cannot
    // accept, so the failure shows up in the check of that record.
    if (!tree.getTextBody(text, length)) return "";
    return std::string(text, length);
  }

  // The records to write: one with every attribute set, one with none, and one for each
  // attribute set alone.
  std::vector<std::pair<std::string, std::unique_ptr<MInstance>>> records() {
    // With 53 attributes this gives 55 records: the single ones in attribute order, then the full
    // one, then the empty one. The position in this list later numbers the document files.
    std::vector<std::pair<std::string, std::unique_ptr<MInstance>>> all;
    std::unique_ptr<MInstance> full(new MInstance(&m_registry, kEvery));
    for (const Attribute& a : m_attributes) {
      // One value is set in both the full record and the lone one, then deleted at the end of the
      // pass. The maker thus runs once per attribute, which keeps list entry names the same in
      // both records.
      std::unique_ptr<MData> value(a.make(m_registry));
      full->set(a.name.c_str(), value.get());
      std::unique_ptr<MInstance> alone(new MInstance(&m_registry, kEvery));
      alone->set(a.name.c_str(), value.get());
      all.emplace_back(a.name, std::move(alone));
    }
    all.emplace_back("every attribute", std::move(full));
    all.emplace_back("no attribute", std::unique_ptr<MInstance>(new MInstance(&m_registry, kEvery)));
    return all;
  }

  // What xmllint says of each document against the registry's schemas, a line per
  // document ("<file> validates" or its errors); the schemas' imports are answered from
  // a catalog of the registry's texts, nothing from the network.
  std::string validate(const std::vector<std::string>& documents, const std::string& folder) {
    // The string is read as whitespace-separated pairs of namespace and location. The location is
    // read only to step over it, since the schema text comes from the registry by namespace.
    std::istringstream words(str(m_app.getXsdRegistry()->getExtSchemaLocationPropString()));
    std::ofstream catalog(folder + "/catalog.xml");
    catalog << "<?xml version=\"1.0\"?>\n<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">\n";
    std::string ns, location, schemaFile;
    for (int i = 0; words >> ns >> location; ++i) {
      const std::string file = folder + "/" + std::to_string(i) + ".xsd";
      std::ofstream(file) << m_app.getXsdRegistry()->get(ns.c_str());
      // Each namespace is entered both as a system identifier and as a URI, because the catalog
      // format keeps these two kinds of lookup apart.
      catalog << "<system systemId=\"" << ns << "\" uri=\"file://" << file << "\"/>\n";
      catalog << "<uri name=\"" << ns << "\" uri=\"file://" << file << "\"/>\n";
      if (ns.find("/yx/Kinds") != std::string::npos) schemaFile = file;
    }
    catalog << "</catalog>\n";
    // Closing flushes the catalog to disk before xmllint opens it. The schema and document files
    // are written through temporaries, which close at the end of their statements.
    catalog.close();
    // The caller treats this sentence as a report: no document is found valid in it, and each
    // failure prints it.
    if (schemaFile.empty()) return "no schema for the classes";
    std::string files;
    for (size_t i = 0; i < documents.size(); ++i) {
      const std::string file = folder + "/doc" + std::to_string(i) + ".xml";
      // The name must match the one the test builds from the same index when it searches the
      // report.
      std::ofstream(file, std::ios::binary) << documents[i];
      files += " '" + file + "'";
    }
    const std::string report = folder + "/report.txt";
    // The error stream is redirected after the output stream, so both end up in the report. All
    // documents go to a single run, and the schemas are loaded once.
    const std::string command = "XML_CATALOG_FILES='" + folder + "/catalog.xml' xmllint --nonet --noout --schema '" +
                                schemaFile + "'" + files + " > '" + report + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    // Only a command that could not be started or did not exit normally is singled out. A nonzero
    // exit code is left to the report's text, which shows which documents failed.
    if (status == -1 || !WIFEXITED(status)) return "xmllint did not run: " + text.str();
    return text.str();
  }

  // The registry's initializer takes the address of m_app, so m_app has to be declared first; it
  // is then also destroyed after the registry.
  XsdTestApp m_app;
  MClassRegistry m_registry{&m_app};
  MDataXmlSerializer m_writer;
  MDataXmlDeserializer m_reader;
  std::vector<Attribute> m_attributes;
};

TEST_F(XmlFormSchemaValidity, EveryKindSetAndUnsetIsValidAndReadsBackWithSchemaChecks) {
  // The records stay alive through the whole test, since each is compared with what is read back.
  // Index i links the record, its document text and its file.
  auto written = records();
  std::vector<std::string> documents;
  for (const auto& record : written) documents.push_back(write(*record.second));

  TempDir folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string report = validate(documents, folder.path());
  for (size_t i = 0; i < documents.size(); ++i) {
    SCOPED_TRACE(written[i].first + "\n" + documents[i]);
    const std::string file = folder.path() + "/doc" + std::to_string(i) + ".xml";
    // The full file name is matched up to the end of the line, so the verdict on doc10.xml cannot
    // stand in for doc1.xml.
    EXPECT_NE(std::string::npos, report.find(file + " validates\n")) << report;

    MTree tree(M_XMLQV_MESSAGE_FORMAT);
    tree.setTextBody(documents[i].data(), static_cast<unsigned>(documents[i].size()));
    std::unique_ptr<MDataDeserializer> reader(m_reader.clone());
    reader->setClassRegistry(&m_registry);
    ::testing::internal::CaptureStderr();
    // Declared outside the try block so that it survives a failed read. The exception is caught so
    // that the capture of stderr is ended on that path too.
    std::unique_ptr<MData> back;
    try {
      back.reset(reader->deserialize(&tree));
    } catch (const MException& e) {
      ADD_FAILURE() << str(e.getDescription(0));
    }
    // Any output to stderr during reading fails the record, even if the value itself comes back
    // equal.
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    // A null result ends the test here, because the comparison below needs the object; later
    // records are then not examined.
    ASSERT_NE(nullptr, back);
    EXPECT_TRUE(written[i].second->isEqual(back.get())) << str(back->toString());
  }
}

// The writer's form of a sequence of restricted items is what the schema now describes;
// the documents themselves are as they always were.
TEST_F(XmlFormSchemaValidity, SequencesOfRestrictedItemsAreWrittenAsBefore) {
  // Only one attribute is set, so its element is the sole content expected in the record.
  MInstance record(&m_registry, kEvery);
  MSequence codes(&m_registry, "sequence[char.5]");
  codes.append(MChar(&m_registry, "char.5", "ABC", 3, nullptr));
  // One character in a type that allows five: the expected text holds a bare "x", without padding.
  codes.append(MChar(&m_registry, "char.5", "x", 1, nullptr));
  // The name is what attributes() builds for the kind "char.5": "sequence" followed by "char5".
  record.set("sequencechar5", codes);
  const std::string document = write(record);
  // The surrounding "><" and "</" are part of the check: the sequence follows a tag directly and
  // is followed by a closing one. Neither it nor its items may carry attributes, such as a type,
  // in their start tags.
  EXPECT_NE(std::string::npos, document.find("><sequencechar5><item>ABC</item><item>x</item></sequencechar5></"))
      << document;
}

}  // namespace
