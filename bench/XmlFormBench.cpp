// The XML data form against its peers in the same run, on the same bytes: reading a
// business document of about 1.4 KB and one of about 900 KB against a plain Xerces-C SAX2
// parse with a handler that does nothing (one parser kept across documents, namespaces
// on; also with namespaces off, the reader's own setting without schema checking),
// reading with schema checking against the plain parse and against Xerces-C validating
// the same bytes with the same schemas from a grammar it keeps, and writing against
// libxml2's writer writing the same document's events. The kit reads as its callers do,
// with a fresh clone of the registry's reader per message; the small document is also
// read with each value dropped before the next (see readWithTheKit), which tells what
// the values' memory costs apart from the reading. After the runs the program prints
// each ratio with the load average.
#include "KovUtil/MXmlPlatform.h"
#include "data/MBusinessDocument.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MReal.h"
#include "data/MStringData.h"
#include "message/MDataXmlDeserializer.h"
#include "message/MDataXmlSerializer.h"
#include "message/MTree.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MXsdRegistry.h"
#include "metadata/SchemaModelBuilder.h"
#include "metadata/XsdTestSupport.h"

#include <benchmark/benchmark.h>
#include <libxml/xmlwriter.h>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLGrammarPoolImpl.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace xercesc;

namespace {

const char* const kBusiness = "/kovra/public/class/yx/baseDocument/MBusinessDocument";
const char* const kSection = "/kovra/public/class/yx/baseDocument/MDataSection";
const char* const kItem = "/kovra/public/class/yx/Bench/Item";

// A class registry with the document classes and their schemas; one for each schema mode.
struct Classes {
  XsdTestApp app;
  MClassRegistry registry{&app};
  MDataXmlSerializer writer;
  MDataXmlDeserializer reader;

  explicit Classes(bool checkSchemas) {
    schema_model::ModelBuilder model(registry, *app.getXsdRegistry());
    model.modeledClass(kItem, "", {{"sku", "string"}, {"name", "string"}, {"qty", "i4"}, {"price", "r8"}});
    model.modeledClass(kSection, "", {{"VerbCode", "i4"}, {"Data", "any"}});
    model.modeledClass(kBusiness, "",
                       {{"Name", "string"}, {"Version", "i4"}, {"VerbCode", "i4"}, {"ReferenceId", "string"},
                        {"DateTimeStamp", "dateTime"}, {"ApplicationId", "string"},
                        {"ApplicationInstanceId", "string"}, {"LotId", "string"}, {"LotEnd", "boolean"},
                        {"LotItem", "i4"}, {"ComponentId", "string"}, {"Encrypted", "boolean"},
                        {"ReplyAddress", "string"}, {"ErrorAddress", "string"}, {"ConfirmCode", "i4"},
                        {"ApplicationContext", "any"}, {"DataSection", "sequence[MDataSection]"}});
    schema_model::finishModel(registry, *app.getXsdRegistry(), checkSchemas);
    registry.setDefaultDataXmlSerializer(&writer);
    registry.setDefaultDataXmlDeserializer(&reader);
  }
};

Classes& classes(bool checkSchemas) {
  static Classes* plain = new Classes(false);
  static Classes* checked = new Classes(true);
  return checkSchemas ? *checked : *plain;
}

int itemsOf(bool large) { return large ? 5000 : 5; }

// A business document with `items` data sections, each holding one item record.
std::unique_ptr<MBusinessDocument> document(MClassRegistry& registry, int items) {
  std::unique_ptr<MBusinessDocument> doc(new MBusinessDocument(&registry));
  doc->setName("order");
  doc->setReferenceId("REF-0001");
  doc->setApplicationId("bench");
  for (int i = 0; i < items; ++i) {
    MInstance item(&registry, kItem);
    item.set("sku", MStringData(MBasicString(("SKU-" + std::to_string(100000 + i)).c_str())));
    item.set("name", MStringData(MBasicString("a teapot & its lid, boxed")));
    item.set("qty", MInteger(i));
    item.set("price", MReal(12.5 + i));
    doc->setDataSection(MBusinessDocument::M_VERB_ADD, item);
  }
  return doc;
}

// The document's bytes, as the reader gets them.
const std::string& documentText(bool large) {
  static std::string small;
  static std::string big;
  std::string& text = large ? big : small;
  if (text.empty()) {
    MClassRegistry& registry = classes(false).registry;
    std::unique_ptr<MBusinessDocument> doc = document(registry, itemsOf(large));
    MTree tree(M_XMLQV_MESSAGE_FORMAT);
    doc->serialize(tree, M_XMLQV_MESSAGE_FORMAT, nullptr);
    const char* body = nullptr;
    unsigned length = 0;
    tree.getTextBody(body, length);
    text.assign(body, length);
  }
  return text;
}

void label(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.SetLabel(std::to_string(bytes) + " bytes");
}

// ---- Reading -------------------------------------------------------------------------------

// With `dropEach`, each value goes before the next document is read, as a subscriber
// handling one message at a time drops it: the next values are made in the memory the
// last ones left, still in the processor's caches. Without, the small document's values
// are kept 256 at a time, so that each is made in memory last used 256 documents before.
void readWithTheKit(benchmark::State& state, bool checkSchemas, bool dropEach = false) {
  const bool large = state.range(0) != 0;
  Classes& c = classes(checkSchemas);
  const std::string& text = documentText(large);
  MTree tree(M_XMLQV_MESSAGE_FORMAT);
  tree.setTextBody(text.data(), static_cast<unsigned>(text.size()));
  // Releasing the values is their owner's affair, not the reading's: they go in batches,
  // untimed, so that the pauses cost the reading next to nothing.
  std::vector<std::unique_ptr<MData>> values;
  const size_t batch = large || dropEach ? 1 : 256;
  values.reserve(batch);
  for (auto _ : state) {
    // A fresh clone per message, as every caller reads.
    std::unique_ptr<MDataDeserializer> reader(c.reader.clone());
    reader->setClassRegistry(&c.registry);
    values.emplace_back(reader->deserialize(&tree));
    benchmark::DoNotOptimize(values.back().get());
    if (values.size() == batch) {
      state.PauseTiming();
      values.clear();
      state.ResumeTiming();
    }
  }
  label(state, text.size());
}

void BM_Read_Kit(benchmark::State& state) { readWithTheKit(state, false); }
void BM_ReadChecked_Kit(benchmark::State& state) { readWithTheKit(state, true); }
void BM_Read_KitDropEach(benchmark::State& state) { readWithTheKit(state, false, true); }
void BM_ReadChecked_KitDropEach(benchmark::State& state) { readWithTheKit(state, true, true); }

// A handler that does nothing with what it is told.
class NothingHandler : public DefaultHandler {};

// Answers schema imports from the XSD registry, as any application keeping its schemas
// in memory would.
class SchemaResolver : public DefaultHandler {
 public:
  explicit SchemaResolver(MXsdRegistry& xsd) : m_xsd(xsd) {}
  InputSource* resolveEntity(const XMLCh* const, const XMLCh* const systemId) override {
    char* name = XMLString::transcode(systemId);
    const char* text = m_xsd.get(MBasicString(name));
    XMLString::release(&name);
    if (text == nullptr) text = "";
    return new MemBufInputSource(reinterpret_cast<const XMLByte*>(text), std::strlen(text), systemId, false);
  }
  void error(const SAXParseException& e) override { throw e; }
  void fatalError(const SAXParseException& e) override { throw e; }

 private:
  MXsdRegistry& m_xsd;
};

// A plain Xerces-C SAX2 parser, kept across documents; validating against the kept
// grammars of the registry's schemas when given them.
struct PlainParser {
  std::unique_ptr<XMLGrammarPool> pool;
  std::unique_ptr<SAX2XMLReader> parser;
  NothingHandler handler;

  PlainParser(bool namespaces, MXsdRegistry* schemas) {
    MXmlPlatform::initialize();
    if (schemas != nullptr) {
      pool.reset(new XMLGrammarPoolImpl(XMLPlatformUtils::fgMemoryManager));
      SchemaResolver resolver(*schemas);
      std::unique_ptr<SAX2XMLReader> loader(XMLReaderFactory::createXMLReader(XMLPlatformUtils::fgMemoryManager,
                                                                              pool.get()));
      loader->setEntityResolver(&resolver);
      loader->setErrorHandler(&resolver);
      loader->setFeature(XMLUni::fgXercesCacheGrammarFromParse, true);
      std::istringstream words(schemas->getExtSchemaLocationPropString().c_str());
      std::string ns, location;
      while (words >> ns >> location) {
        const char* text = schemas->get(MBasicString(location.c_str()));
        XMLCh* id = XMLString::transcode(location.c_str());
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), std::strlen(text), id, false);
        loader->loadGrammar(source, Grammar::SchemaGrammarType, true);
        XMLString::release(&id);
      }
      pool->lockPool();
    }
    parser.reset(XMLReaderFactory::createXMLReader(XMLPlatformUtils::fgMemoryManager, pool.get()));
    parser->setContentHandler(&handler);
    parser->setErrorHandler(&handler);
    parser->setFeature(XMLUni::fgSAX2CoreNameSpaces, namespaces);
    parser->setFeature(XMLUni::fgSAX2CoreNameSpacePrefixes, true);
    parser->setFeature(XMLUni::fgXercesSchema, schemas != nullptr);
    parser->setFeature(XMLUni::fgSAX2CoreValidation, schemas != nullptr);
    if (schemas != nullptr) {
      parser->setFeature(XMLUni::fgXercesUseCachedGrammarInParse, true);
      parser->setFeature(XMLUni::fgXercesValidationErrorAsFatal, true);
    }
  }

  void parse(const std::string& text) {
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "Sys1", false);
    source.setCopyBufToStream(false);
    parser->parse(source);
  }
};

void readWithXerces(benchmark::State& state, bool namespaces, bool checkSchemas) {
  const std::string& text = documentText(state.range(0) != 0);
  PlainParser plain(namespaces, checkSchemas ? classes(true).app.getXsdRegistry() : nullptr);
  for (auto _ : state) plain.parse(text);
  label(state, text.size());
}

void BM_Read_Xerces(benchmark::State& state) { readWithXerces(state, true, false); }
void BM_Read_XercesNoNamespaces(benchmark::State& state) { readWithXerces(state, false, false); }
void BM_ReadChecked_Xerces(benchmark::State& state) { readWithXerces(state, true, true); }

// ---- Writing -------------------------------------------------------------------------------

void BM_Write_Kit(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  MClassRegistry& registry = classes(false).registry;
  std::unique_ptr<MBusinessDocument> doc = document(registry, itemsOf(large));
  const size_t bytes = documentText(large).size();
  for (auto _ : state) {
    MTree tree(M_XMLQV_MESSAGE_FORMAT);
    doc->serialize(tree, M_XMLQV_MESSAGE_FORMAT, nullptr);
    benchmark::DoNotOptimize(tree);
  }
  label(state, bytes);
}

// The kit's document as the events a writer is given: elements with their attributes,
// text and processing instructions, in UTF-8.
struct Event {
  enum Kind { kStart, kText, kInstruction, kEnd } kind;
  std::string name;
  std::string text;
  std::vector<std::pair<std::string, std::string>> attributes;
};

std::string utf8(const XMLCh* text, XMLSize_t count) {
  std::string out;
  for (XMLSize_t i = 0; i < count; ++i) {
    const unsigned int c = text[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}
std::string utf8(const XMLCh* text) { return utf8(text, XMLString::stringLen(text)); }

class Recorder : public DefaultHandler {
 public:
  void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                    const Attributes& attributes) override {
    Event e{Event::kStart, utf8(qname), "", {}};
    for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
      e.attributes.emplace_back(utf8(attributes.getQName(i)), utf8(attributes.getValue(i)));
    }
    events.push_back(e);
  }
  void characters(const XMLCh* const text, const XMLSize_t count) override {
    events.push_back({Event::kText, "", utf8(text, count), {}});
  }
  void processingInstruction(const XMLCh* const target, const XMLCh* const data) override {
    events.push_back({Event::kInstruction, utf8(target), utf8(data), {}});
  }
  void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
    events.push_back({Event::kEnd, "", "", {}});
  }
  std::vector<Event> events;
};

const std::vector<Event>& eventsOf(bool large) {
  static std::map<bool, std::vector<Event>> recorded;
  std::vector<Event>& events = recorded[large];
  if (events.empty()) {
    PlainParser plain(false, nullptr);
    Recorder recorder;
    plain.parser->setContentHandler(&recorder);
    plain.parse(documentText(large));
    events = recorder.events;
  }
  return events;
}

const std::string kPeerProlog = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

void BM_Write_Libxml2(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  const std::vector<Event>& events = eventsOf(large);
  const auto x = [](const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); };
  size_t written = 0;
  for (auto _ : state) {
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlTextWriterPtr writer = xmlNewTextWriterMemory(buffer, 0);
    // The prolog that xmlTextWriterStartDocument writes, without the encoder it would
    // also install: the document is ASCII, so the bytes are the same, and the kit, whose
    // text already is in the document's encoding, converts nothing either.
    xmlTextWriterWriteRaw(writer, x(kPeerProlog));
    for (const Event& e : events) {
      switch (e.kind) {
        case Event::kStart:
          xmlTextWriterStartElement(writer, x(e.name));
          for (const auto& a : e.attributes) xmlTextWriterWriteAttribute(writer, x(a.first), x(a.second));
          break;
        case Event::kText: xmlTextWriterWriteString(writer, x(e.text)); break;
        case Event::kInstruction: xmlTextWriterWritePI(writer, x(e.name), x(e.text)); break;
        case Event::kEnd: xmlTextWriterFullEndElement(writer); break;
      }
    }
    xmlTextWriterEndDocument(writer);
    xmlFreeTextWriter(writer);
    written = static_cast<size_t>(xmlBufferLength(buffer));
    benchmark::DoNotOptimize(xmlBufferContent(buffer));
    xmlBufferFree(buffer);
  }
  label(state, documentText(large).size());
  state.counters["libxml2_bytes"] = static_cast<double>(written);
}

#define SIZES ->Arg(0)->Arg(1)->ArgName("large")->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Read_Kit) SIZES;
BENCHMARK(BM_Read_Xerces) SIZES;
BENCHMARK(BM_Read_XercesNoNamespaces) SIZES;
BENCHMARK(BM_ReadChecked_Kit) SIZES;
// The large document's values are dropped one document at a time anyway.
BENCHMARK(BM_Read_KitDropEach)->Arg(0)->ArgName("large")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadChecked_KitDropEach)->Arg(0)->ArgName("large")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadChecked_Xerces) SIZES;
BENCHMARK(BM_Write_Kit) SIZES;
BENCHMARK(BM_Write_Libxml2) SIZES;

// Keeps each benchmark's time per iteration (the median when repeated) for the ratios:
// processor time, which on a shared machine moves far less with the others' load than
// the time on the clock. Unless told otherwise the program repeats every benchmark many
// times in short runs, interleaved at random (see main), so that the kit's runs and its
// peers' meet the same load.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration && m_times.count(run.run_name.str()) == 0) {
        m_times[run.run_name.str()] = run.GetAdjustedCPUTime();
      } else if (median) {
        m_times[run.run_name.str()] = run.GetAdjustedCPUTime();
        m_medians.insert(run.run_name.str());
      }
    }
  }

  void printRatios() const {
    std::ifstream in("/proc/loadavg");
    std::string load;
    std::getline(in, load);
    std::printf("\nRatios (processor time per document; medians when repeated), load average %s\n", load.c_str());
    const char* sizes[] = {"large:0", "large:1"};
    const struct {
      const char* what;
      const char* kit;
      const char* peer;
      double bound;
      // Whether the bound is asked of the small document alone.
      bool smallOnly;
    } rows[] = {
        {"read / Xerces-C SAX2, namespaces on", "BM_Read_Kit", "BM_Read_Xerces", 1.5, false},
        {"read / Xerces-C SAX2, namespaces off", "BM_Read_Kit", "BM_Read_XercesNoNamespaces", 0, false},
        {"read with schema checks / Xerces-C plain parse", "BM_ReadChecked_Kit", "BM_Read_Xerces", 3, true},
        {"read with schema checks / Xerces-C validating, kept grammar", "BM_ReadChecked_Kit",
         "BM_ReadChecked_Xerces", 1.5, false},
        {"read, each value dropped before the next / Xerces-C SAX2", "BM_Read_KitDropEach", "BM_Read_Xerces", 0,
         false},
        {"read with schema checks, each dropped / Xerces-C validating", "BM_ReadChecked_KitDropEach",
         "BM_ReadChecked_Xerces", 0, false},
        {"write / libxml2 writer", "BM_Write_Kit", "BM_Write_Libxml2", 1.5, false},
    };
    for (const auto& row : rows) {
      for (const char* size : sizes) {
        const std::string kit = std::string(row.kit) + "/" + size;
        const std::string peer = std::string(row.peer) + "/" + size;
        if (m_times.count(kit) == 0 || m_times.count(peer) == 0) continue;
        const double ratio = m_times.at(kit) / m_times.at(peer);
        const bool small = std::string(size) == "large:0";
        std::printf("  %-62s %-8s %6.2fx", row.what, small ? "1.4 KB" : "914 KB", ratio);
        if (row.bound > 0 && (small || !row.smallOnly)) std::printf("  (bound %.1fx: %s)", row.bound, ratio <= row.bound ? "met" : "NOT met");
        std::printf("\n");
      }
    }
  }

 private:
  std::map<std::string, double> m_times;
  std::set<std::string> m_medians;
};

}  // namespace

// A processor's time per document moves by half and more as the machine's other work
// comes and goes, within seconds: a few long runs of each benchmark may meet different
// loads and tell ratios twice apart from one start to the next. Many short runs in a
// random order meet the same mix of loads, and their medians hold still. A repetition,
// run time or interleaving given on the command line replaces these.
namespace {

std::vector<char*> withSteadyDefaults(int argc, char** argv) {
  static char repetitions[] = "--benchmark_repetitions=30";
  static char runTime[] = "--benchmark_min_time=0.03";
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_display_aggregates_only=true";
  std::vector<char*> args(argv, argv + argc);
  bool repeated = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repeated = true;
  }
  // The defaults go first, where what the command line says overrides them.
  if (!repeated) args.insert(args.begin() + 1, {repetitions, runTime, interleaving, aggregates});
  args.push_back(nullptr);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = withSteadyDefaults(argc, argv);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
