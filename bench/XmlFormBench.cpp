// The XML data form against a plain Xerces-C SAX2 parse of the same bytes: reading a
// business document of about 1.5 KB and one of about 1 MB, with schema checking off and
// on, and writing them. The plain parse has a handler that only looks at each callback's
// arguments, with the same parser settings as the reader without schema checking; the
// ratio of the two reading figures is what the reader itself costs.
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
#include "metadata/SchemaModelBuilder.h"
#include "metadata/XsdTestSupport.h"

#include <benchmark/benchmark.h>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <memory>
#include <string>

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
    std::unique_ptr<MBusinessDocument> doc = document(registry, large ? 5000 : 5);
    MTree tree(M_XMLQV_MESSAGE_FORMAT);
    doc->serialize(tree, M_XMLQV_MESSAGE_FORMAT, nullptr);
    const char* body = nullptr;
    unsigned length = 0;
    tree.getTextBody(body, length);
    text.assign(body, length);
  }
  return text;
}

void BM_XmlForm_Read(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  const bool checkSchemas = state.range(1) != 0;
  MClassRegistry& registry = classes(checkSchemas).registry;
  const std::string& text = documentText(large);
  MTree tree(M_XMLQV_MESSAGE_FORMAT);
  tree.setTextBody(text.data(), static_cast<unsigned>(text.size()));
  for (auto _ : state) {
    // A fresh clone per message, as every caller reads.
    std::unique_ptr<MDataDeserializer> reader(classes(checkSchemas).reader.clone());
    reader->setClassRegistry(&registry);
    std::unique_ptr<MData> value(reader->deserialize(&tree));
    benchmark::DoNotOptimize(value.get());
    // Releasing the value is its owner's affair, not the reading's.
    state.PauseTiming();
    value.reset();
    reader.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetLabel(std::to_string(text.size()) + " bytes");
}
BENCHMARK(BM_XmlForm_Read)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"large", "schemas"});

// Looks at what every callback hands over, as a handler that builds nothing would.
class PlainHandler : public DefaultHandler {
 public:
  void startElement(const XMLCh* const, const XMLCh* const localName, const XMLCh* const,
                    const Attributes& attributes) override {
    m_count += localName[0] + attributes.getLength();
  }
  void characters(const XMLCh* const text, const XMLSize_t length) override { m_count += length + text[0]; }
  void endElement(const XMLCh* const, const XMLCh* const localName, const XMLCh* const) override {
    m_count += localName[0];
  }
  unsigned long m_count = 0;
};

void BM_PlainSax2_Read(benchmark::State& state) {
  MXmlPlatform::initialize();
  const std::string& text = documentText(state.range(0) != 0);
  for (auto _ : state) {
    // A fresh parser per message, as the reader makes one per clone.
    std::unique_ptr<SAX2XMLReader> parser(XMLReaderFactory::createXMLReader());
    PlainHandler handler;
    parser->setContentHandler(&handler);
    parser->setErrorHandler(&handler);
    parser->setFeature(XMLUni::fgSAX2CoreValidation, false);
    parser->setFeature(XMLUni::fgSAX2CoreNameSpaces, false);
    parser->setFeature(XMLUni::fgXercesSchema, false);
    parser->setFeature(XMLUni::fgSAX2CoreNameSpacePrefixes, true);
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "Sys1", false);
    source.setCopyBufToStream(false);
    parser->parse(source);
    benchmark::DoNotOptimize(handler.m_count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetLabel(std::to_string(text.size()) + " bytes");
}
BENCHMARK(BM_PlainSax2_Read)->Arg(0)->Arg(1)->ArgName("large");

void BM_XmlForm_Write(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  MClassRegistry& registry = classes(false).registry;
  std::unique_ptr<MBusinessDocument> doc = document(registry, large ? 5000 : 5);
  const size_t bytes = documentText(large).size();
  for (auto _ : state) {
    MTree tree(M_XMLQV_MESSAGE_FORMAT);
    doc->serialize(tree, M_XMLQV_MESSAGE_FORMAT, nullptr);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.SetLabel(std::to_string(bytes) + " bytes");
}
BENCHMARK(BM_XmlForm_Write)->Arg(0)->Arg(1)->ArgName("large");

}  // namespace

BENCHMARK_MAIN();
