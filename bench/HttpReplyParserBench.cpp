// The reply parser of repository servers over HTTP on a reply of 1,000 nodes with
// object data, against a bare Xerces-C SAX pass over the same bytes with an empty
// handler: the ratio is what reading the reply costs beyond the XML itself.
#include "KovUtil/MXmlPlatform.h"
#include "repo/Data.h"
#include "repo/HttpRemote.h"
#include "repo/HttpReplyParser.h"
#include "repo/KovRepoData.h"
#include "repo/Node.h"

#include <benchmark/benchmark.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>

#include <string>

using namespace xercesc;

namespace {

const std::string& replyText() {
  static const std::string text = [] {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><reply><op>5</op><context>1</context><commit>9</commit>";
    for (int i = 1; i <= 1000; ++i) {
      Node node(i, ("node" + std::to_string(i)).c_str(), -(i % 7), i % 3 == 0 ? "joe" : "", 1700000000 + i);
      node.data = new Data();
      node.data->append("name", KovRepoStringData(("value of node " + std::to_string(i)).c_str()));
      node.data->append("count", KovRepoInteger(i));
      out += "<n>" + std::string(HttpRemote::toMsg(&node).c_str()) + "</n>";
    }
    return out + "</reply>";
  }();
  return text;
}

void BM_HttpReplyParser(benchmark::State& state) {
  const std::string& text = replyText();
  for (auto _ : state) {
    HttpReplyParser parser;
    parser.parseReply(text.c_str());
    MList<Node*>* nodes = parser.getNodeArrayList();
    benchmark::DoNotOptimize(nodes->size());
    for (Node* node : *nodes) delete node;
    delete nodes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_HttpReplyParser);

void BM_BareSax(benchmark::State& state) {
  MXmlPlatform::initialize();
  const std::string& text = replyText();
  for (auto _ : state) {
    SAXParser parser;
    HandlerBase handler;
    parser.setDocumentHandler(&handler);
    parser.setErrorHandler(&handler);
    parser.setValidationScheme(SAXParser::Val_Never);
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "tmp", false);
    parser.parse(source);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_BareSax);

}  // namespace

BENCHMARK_MAIN();
