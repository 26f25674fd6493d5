// The standard method document, checked against the transcription in
// data/StandardMethods.txt: its exact frame, every method and parameter text as XML
// properties read them, the "Uptime" type setting, and the descriptions an agent reads
// from it (extra methods inserted before the end included).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "agent/MVrekMethodDescription.h"
#include "agent/MVrekParameter.h"
#include "app/MComponentRegistry.h"
#include "config/MXmlProperties.h"

namespace {

using agenttest::Console;
using agenttest::StartedAgentApp;

// One parameter row of the transcription. The "-" is also what attribute() returns for a missing
// attribute, so the two can be compared directly.
struct Parameter {
  std::string name, type, help, choices;  // "-": no choices
};
// One method row with the parameter rows that follow it. The type is not an attribute of the
// document; it is compared only with what an agent works out.
struct Method {
  std::string name, help, index, type;  // "-": no index
  std::vector<Parameter> inputs, outputs;
};

// Splits a line at its tabs and keeps empty fields: "a", two tabs and "b" give "a", "" and "b".
// The result holds at least one field even for an empty line, so the caller may read f[0]
// unchecked.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> result;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type tab = line.find('\t', start);
    result.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return result;
    start = tab + 1;
  }
}

// The 19 methods of the transcription, in document order.
const std::vector<Method>& transcription() {
  // Read once, on the first call, and kept for the rest of the run, so references into the list
  // stay valid across tests.
  static const std::vector<Method> methods = [] {
    std::vector<Method> read;
    std::ifstream in(std::string(AGENT_TEST_DATA) + "/StandardMethods.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const std::vector<std::string> f = fields(line);
      // An "M" row opens a method, and each later row joins the one opened last. A parameter row
      // therefore needs an "M" row before it. Fields are read with at(), so a row with too few
      // columns throws instead of passing unnoticed.
      if (f[0] == "M") {
        read.push_back(Method{f.at(1), f.at(2), f.at(3), f.at(4), {}, {}});
      } else {
        (f[0] == "in" ? read.back().inputs : read.back().outputs)
            .push_back(Parameter{f.at(1), f.at(2), f.at(3), f.at(4)});
      }
    }
    return read;
  }();
  return methods;
}

// The root element of the document, and so the first step of every property path used here.
const char kDoc[] = "MVrekStandardMicroAgentDocName";

std::unique_ptr<MXmlProperties> parse(const std::string& text) {
  return std::unique_ptr<MXmlProperties>(new MXmlProperties(text.c_str(), static_cast<unsigned>(text.size()), 0));
}

// The attribute's text, or "-" when the element has none.
std::string attribute(const MXmlProperties& properties, const std::string& path) {
  MBasicString value;
  // The return value of getValue tells a missing attribute from an empty one: "-" for the first,
  // "" for the second.
  return properties.getValue(MBasicString(path.c_str()), value) ? std::string(value.c_str()) : "-";
}

// Builds one path step with a zero-based position, such as "/method|3" for the fourth method.
std::string element(const char* kind, size_t index) { return std::string("/") + kind + "|" + std::to_string(index); }

// Compares the parameters of one direction of the method element at `method`.
void expectParameters(const MXmlProperties& properties, const std::string& method, const char* kind,
                      const std::vector<Parameter>& expected, const std::string& uptimeType) {
  // Runs one step past the expected list. With two parameters, positions 0 and 1 are compared and
  // position 2 must have no name, which catches a surplus element as well as a missing one.
  for (size_t k = 0; k <= expected.size(); ++k) {
    const std::string at = method + element(kind, k);
    if (k == expected.size()) {
      EXPECT_EQ("-", attribute(properties, at + "/name")) << "one " << kind << " too many at " << at;
      break;
    }
    const Parameter& p = expected[k];
    SCOPED_TRACE(at);
    EXPECT_EQ(p.name, attribute(properties, at + "/name"));
    // The type of "Uptime" depends on a setting, so the caller supplies it; the transcription's
    // type holds for the other parameters.
    EXPECT_EQ(p.name == "Uptime" ? uptimeType : p.type, attribute(properties, at + "/type"));
    EXPECT_EQ(p.help, attribute(properties, at + "/help"));
    EXPECT_EQ(p.choices, attribute(properties, at + "/valueChoices"));
    EXPECT_EQ("-", attribute(properties, at + "/legalValueChoices"));
  }
}

// The document of an application whose performance monitor is on or off.
std::string documentOf(StartedAgentApp& started, bool performance) {
  // The monitor has to be switched before the document is built, because the document lists two
  // more methods while it is on.
  started.app().getComponentRegistry()->MonitorPerformance(performance);
  return MVrekMicroAgent::getVrekStandardMicroAgentConfiguration(&started.app()).c_str();
}

TEST(StandardDocumentTest, FrameMethodsAndParametersAreThoseOfTheTranscription) {
  StartedAgentApp started;
  // Stops the test here if the transcription was not read in full, since the loops below index it
  // up to position 18.
  ASSERT_EQ(19u, transcription().size());
  for (const bool performance : {false, true}) {
    SCOPED_TRACE(performance ? "performance monitor on" : "performance monitor off");
    const std::string text = documentOf(started, performance);
    const std::string begin =
        "<?xml version=\"1.0\" standalone=\"yes\"?>\t\t\t<MVrekStandardMicroAgentDocName>\t\t\t"
        "<vrek microAgentName=\"COM.KOVRA.ADAPTER\"> ";
    const std::string end = " </vrek>\t\t\t\t</MVrekStandardMicroAgentDocName>";
    EXPECT_EQ(begin, text.substr(0, begin.size()));
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(end, text.substr(text.size() - end.size()));
    // The first match is also the closing one, so the text occurs just once. The test with extra
    // methods relies on this to find its insertion point.
    EXPECT_EQ(text.size() - end.size(), text.find(" </vrek>"));
    // Every method element stands between blanks.
    EXPECT_EQ(" <method", text.substr(begin.size(), 8));

    std::unique_ptr<MXmlProperties> properties = parse(text);
    const std::string vrek = std::string(kDoc) + "/vrek|0";
    EXPECT_EQ("COM.KOVRA.ADAPTER", attribute(*properties, vrek + "/microAgentName"));
    EXPECT_EQ("-", attribute(*properties, std::string(kDoc) + "/vrek|1/microAgentName"));
    // The two methods that need the monitor stand last in the transcription, so without it the
    // first 17 still match position by position.
    const size_t count = performance ? 19 : 17;
    for (size_t j = 0; j <= count; ++j) {
      const std::string at = vrek + element("method", j);
      if (j == count) {
        EXPECT_EQ("-", attribute(*properties, at + "/name")) << "a method too many";
        break;
      }
      const Method& m = transcription()[j];
      SCOPED_TRACE(m.name);
      EXPECT_EQ(m.name, attribute(*properties, at + "/name"));
      EXPECT_EQ(m.help, attribute(*properties, at + "/help"));
      EXPECT_EQ(m.index, attribute(*properties, at + "/index"));
      // Neither a type nor a timeout is written for a method. The agent test further down checks
      // the types worked out without them.
      for (const char* absent : {"/type", "/timeout", "/legalValueChoices", "/valueChoices"}) {
        EXPECT_EQ("-", attribute(*properties, at + absent));
      }
      // No uptime setting was given to this application, so "Uptime" has its default type,
      // "string".
      expectParameters(*properties, at, "inputParameter", m.inputs, "string");
      expectParameters(*properties, at, "outputParameter", m.outputs, "string");
    }
  }
}

TEST(StandardDocumentTest, TheUptimeSettingChoosesTheUptimeType) {
  const struct {
    // Null leaves the property out altogether, while "" sets it to an empty text; both give
    // "string".
    const char* setting;  // null: not set
    const char* type;
  } cases[] = {{nullptr, "string"},    {"INTEGER", "integer"}, {"integer32", "integer"}, {"Integer", "integer"},
               {"int", "string"},      {"integ", "string"},    {"string", "string"},     {"", "string"},
               {"xinteger", "string"}, {"iNtEgErS", "integer"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "(unset)");
    agenttest::Properties extra;
    if (c.setting != nullptr) extra.push_back({"kovra.vrekUptimeDataType", c.setting});
    // Settings are handed over when the application is created, so each case starts its own.
    StartedAgentApp started(extra);
    std::unique_ptr<MXmlProperties> properties = parse(documentOf(started, false));
    // getStatus, its third output.
    EXPECT_EQ("Uptime", attribute(*properties, std::string(kDoc) + "/vrek/method|1/outputParameter|2/name"));
    EXPECT_EQ(c.type, attribute(*properties, std::string(kDoc) + "/vrek/method|1/outputParameter|2/type"));
  }
}

// The names of the methods "_describeMethods" lists, in its order.
std::vector<std::string> described(Console& console, const MVrekMicroAgent& agent) {
  const std::string reply = console.call(agent, "_describeMethods");
  std::vector<std::string> names;
  // In the reply each method's name directly follows "RETURNS={NAME=", and the group captures the
  // text between the quotes. Names of parameters lack that lead-in and are passed over.
  const std::regex method("RETURNS=\\{NAME=\"([^\"]*)\"");
  for (std::sregex_iterator it(reply.begin(), reply.end(), method), done; it != done; ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

std::vector<std::string> parameterNames(const MVrekParameterList* list) {
  std::vector<std::string> names;
  // A method without parameters may have a null list instead of an empty one. Both become an empty
  // vector here, which equals the empty list in the transcription.
  if (list != nullptr) {
    for (const MVrekParameter* p : *list) names.push_back(p->getName().c_str());
  }
  return names;
}

TEST(StandardDocumentTest, AnAgentOverTheDocumentHoldsEveryDescription) {
  StartedAgentApp started({{"kovra.dedicatedVrekThread", "off"}, {"kovra.vrek.microagent.name", "standard"}});
  Console console;
  for (const bool performance : {false, true}) {
    SCOPED_TRACE(performance ? "performance monitor on" : "performance monitor off");
    // Declared before the agent and released at the end of the pass, so the parsed document
    // outlives the agent built from it.
    std::unique_ptr<MXmlProperties> properties = parse(documentOf(started, performance));
    MVrekMicroAgent* agent = started.agent("standard", properties.get(), kDoc);
    agent->start();
    const size_t count = performance ? 19 : 17;
    // The agent adds "_describeMethods" itself and lists it ahead of the methods from the
    // document.
    std::vector<std::string> expected = {"_describeMethods"};
    for (size_t j = 0; j < count; ++j) expected.push_back(transcription()[j].name);
    EXPECT_EQ(expected, described(console, *agent));

    // Goes over all 19 methods in both passes. With the monitor off, the last two must be unknown
    // to the agent, and their lookup returns null.
    for (size_t j = 0; j < transcription().size(); ++j) {
      const Method& m = transcription()[j];
      SCOPED_TRACE(m.name);
      const MVrekMethodDescription* d = agent->getMethodDescription(m.name.c_str());
      if (j >= count) {
        EXPECT_EQ(nullptr, d);
        continue;
      }
      ASSERT_NE(nullptr, d);
      // getType() is an index into methodTypes, whose text is compared with the type column of the
      // transcription.
      EXPECT_EQ(m.type, MVrekMethodDescription::methodTypes[d->getType()]);
      EXPECT_EQ(m.help, d->getHelp().c_str());
      // A missing index reads as "-" in the transcription but as an empty text in the description,
      // so it is translated first.
      EXPECT_EQ(m.index == "-" ? "" : m.index, d->getIndex().c_str());
      std::vector<std::string> inputs, outputs;
      for (const Parameter& p : m.inputs) inputs.push_back(p.name);
      for (const Parameter& p : m.outputs) outputs.push_back(p.name);
      EXPECT_EQ(inputs, parameterNames(d->getInputParameters()));
      EXPECT_EQ(outputs, parameterNames(d->getOutputParameters()));
    }
    const MVrekMethodDescription* stop = agent->getMethodDescription("stopApplicationInstance");
    ASSERT_NE(nullptr, stop);
    EXPECT_EQ(M_VREK_ACTION, stop->getType());
    // This is the null list that parameterNames() allows for: no parameters in a direction, no
    // list.
    EXPECT_EQ(nullptr, stop->getInputParameters());
    EXPECT_EQ(nullptr, stop->getOutputParameters());
    const MVrekMethodDescription* version = agent->getMethodDescription("getVersion");
    ASSERT_NE(nullptr, version);
    EXPECT_EQ(M_VREK_INFO, version->getType());
    EXPECT_STREQ("Instance ID", version->getIndex().c_str());
    const MVrekMethodDescription* sinks = agent->getMethodDescription("getTraceSinks");
    ASSERT_NE(nullptr, sinks);
    EXPECT_EQ(M_VREK_ACTION_INFO, sinks->getType());
    const MVrekParameter* role = (*sinks->getInputParameters())[1];
    EXPECT_STREQ("Role Name", role->getName().c_str());
    std::vector<std::string> choices;
    for (const MBasicString& choice : role->getChoices()) choices.push_back(choice.c_str());
    // Compared as a sequence, so the order of the choices counts as well as their texts.
    EXPECT_EQ((std::vector<std::string>{"warnRole", "errorRole", "debugRole", "infoRole"}), choices);
    const MVrekMethodDescription* service = agent->getMethodDescription("getAdapterServiceInformation");
    ASSERT_NE(nullptr, service);
    EXPECT_EQ(M_STRING, (*service->getOutputParameters())[7]->getDataType());
    // Stopped and deleted within the pass, because the next one creates another agent under the
    // same name.
    agent->stop();
    delete agent;
  }
}

TEST(StandardDocumentTest, ExtraMethodsInsertedBeforeTheEndAreReadAfterTheStandardOnes) {
  StartedAgentApp started({{"kovra.dedicatedVrekThread", "off"}, {"kovra.vrek.microagent.name", "classAgent"}});
  Console console;
  std::string text = documentOf(started, false);
  const std::string extra =
      "<method name=\"reindex\" help=\"rebuild\"><inputParameter name=\"Table\" type=\"String\"/></method>"
      "<method name=\"census\" help=\"count\" index=\"Kind\"><outputParameter name=\"Kind\" type=\"string\"/>"
      "<outputParameter name=\"Count\" type=\"integer\"/></method>";
  // Inserted right before the closing tag, the extra methods are still inside the vrek element and
  // come after the standard ones.
  text.insert(text.find(" </vrek>"), extra);
  std::unique_ptr<MXmlProperties> properties = parse(text);
  MVrekMicroAgent* agent = started.agent("classAgent", properties.get(), kDoc);
  agent->start();
  const std::vector<std::string> names = described(console, *agent);
  // "_describeMethods", 17 standard methods with the monitor off and 2 extra ones make 20. The
  // last standard method is therefore at position 17, and the extra ones follow at 18 and 19.
  ASSERT_EQ(20u, names.size());
  EXPECT_EQ("getHostInformation", names[17]);
  EXPECT_EQ("reindex", names[18]);
  EXPECT_EQ("census", names[19]);
  // Neither extra method states a type, so it follows from the parameters: "reindex" has only an
  // input and becomes an action, "census" has only outputs and becomes an info method.
  EXPECT_EQ(M_VREK_ACTION, agent->getMethodDescription("reindex")->getType());
  EXPECT_EQ(M_VREK_INFO, agent->getMethodDescription("census")->getType());
  agent->stop();
}

}  // namespace
