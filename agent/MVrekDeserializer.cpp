/*
 * Builds micro-agents from configuration. Reading is nested: an agent element reads its methods,
 * and a method reads its input and output parameters, with readAny choosing the reader by
 * category. The levels share state through members: the current agent, and two parameter lists
 * that are filled for one method and emptied when it ends. An agent is started only after its
 * methods have been read.
 */
#include "agent/MVrekDeserializer.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "agent/MVrekMicroAgent.h"
#include "agent/MVrekParameter.h"
#include "app/MApp.h"
#include "transport/MQvSession.h"

#include <functional>
#include <memory>
#include <utility>

namespace {

const char* const kModule = "S/MVrekDeserializer";

// Runs its step when the reading of an element ends, however it ends.
class OnExit {
 public:
  explicit OnExit(std::function<void()> step) : m_step(std::move(step)) {}
  // Runs during stack unwinding too, so the step must not throw: an exception leaving a destructor
  // ends the process.
  ~OnExit() { m_step(); }
  // A copy would run the step a second time.
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  std::function<void()> m_step;
};

}  // namespace

MVrekDeserializer::MVrekDeserializer()
    : m_pApp(nullptr), m_pCurrentAgent(nullptr), m_pInputs(MHeapNew<MVrekParameterList>()), m_pOutputs(nullptr) {
  // The destructor does not run for a constructor that throws, so the first list is freed by hand
  // if the second cannot be made.
  try {
    m_pOutputs = MHeapNew<MVrekParameterList>();
  } catch (...) {
    delete m_pInputs;
    throw;
  }
  supportedCategories()->put(M_VREK, M_VREK, 1);
  getCategoryStringMap()->put(M_VREK, MBasicString("vrek"), 1);
  getCategoryStringMap()->put(M_VREK_METHOD, MBasicString("method"), 1);
  getCategoryStringMap()->put(M_VREK_INPUT_PARAMETER, MBasicString("inputParameter"), 1);
  getCategoryStringMap()->put(M_VREK_OUTPUT_PARAMETER, MBasicString("outputParameter"), 1);
}

MVrekDeserializer::~MVrekDeserializer() {
  dropParameters();
  delete m_pInputs;
  delete m_pOutputs;
}

// Gives null even on success: agents are created and started on the way and reached through the
// application. A source of another category reads nothing.
MObject* MVrekDeserializer::deserialize(const MPropertySource& source) {
  createContextMgr(source);
  pushContext(source.getRootPath());
  if (source.getCategory() == M_VREK) readAllOf(M_VREK);
  popContext();
  discardContextMgr();
  return nullptr;
}

MObject* MVrekDeserializer::readAny(unsigned int category) {
  switch (category) {
    case M_VREK:
      return readVrekMicroAgent();
    case M_VREK_METHOD:
      return readVrekMethod();
    case M_VREK_INPUT_PARAMETER:
      readVrekInputParameters();
      return nullptr;
    case M_VREK_OUTPUT_PARAMETER:
      readVrekOutputParameters();
      return nullptr;
    default:
      return nullptr;
  }
}

MApp& MVrekDeserializer::app() const {
  if (m_pApp == nullptr) M_THROW_FROM(kModule, M_ERR_USAGE_NULL_PARAMETER, "MApp");
  return *m_pApp;
}

MVrekMicroAgent* MVrekDeserializer::readVrekMicroAgent() {
  m_pCurrentAgent = nullptr;
  const MBasicString help = getOptionalString("help", "");
  const MBasicString name = getRequiredString("microAgentName");
  const int timeout = getOptionalInteger("timeout", 10000);
  // A negative time-out would wrap to a wait of weeks.
  if (timeout < 0) raiseError("Config attribute is less than 0: timeout");
  const MBasicString sessionName = MStrUtil::getShortName(getRequiredString("sessionName/name"));

  MApp& application = app();
  // Agents share their names with all other components of the application, so a session of the
  // same name is refused as well.
  if (application.getComponentByName(name) != nullptr) {
    M_THROW_FROM(kModule, M_ERR_CONFIG_DUPLICATE_VREK_MICRO_AGENT, name);
  }
  MQvSession* session = MQvSession::downCast(application.getComponentByName(sessionName));
  if (session == nullptr) M_THROW_FROM(kModule, M_ERR_USAGE_NOT_A_SESSION, sessionName);
  MVrekMicroAgent* agent = MHeapNew<MVrekMicroAgent>(&application, name, help, session,
                                                     application.getConfigProperties(), application.getConfigDocName());
  agent->setVrekMethodTimeout(static_cast<unsigned int>(timeout));
  {
    // The agent belongs to the registry: the reader points to it only while reading it.
    m_pCurrentAgent = agent;
    const OnExit forget([this] { m_pCurrentAgent = nullptr; });
    readAllOf(M_VREK_METHOD);
  }
  // Comes after the methods, so the agent does not begin to answer with only part of its
  // descriptions; a method that fails to read leaves it unstarted.
  agent->start();
  return agent;
}

MVrekMethodDescription* MVrekDeserializer::readVrekMethod() {
  // A method that failed must not hand its parameters to the next one.
  const OnExit drop([this] { dropParameters(); });
  if (m_pCurrentAgent == nullptr) M_THROW_FROM(kModule, M_ERR_USAGE_NULL_PARAMETER, "MVrekMicroAgent");
  const MBasicString help = getRequiredString("help");
  const MBasicString name = getRequiredString("name");
  const MBasicString index = getOptionalString("index", "");
  const MBasicString type = getOptionalString("type", "NOT_SET");
  // Both lists must be filled before the description is built from them below.
  readAllOf(M_VREK_INPUT_PARAMETER);
  readAllOf(M_VREK_OUTPUT_PARAMETER);

  // The class registry owns the description; without one nothing would.
  MClassRegistry* registry = app().getClassRegistry();
  if (registry == nullptr) M_THROW_FROM(kModule, M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry");
  MVrekMethodDescription* description =
      MHeapNew<MVrekMethodDescription>(name, registry, nullptr, help, m_pInputs, m_pOutputs, index);
  description->setVrekMethodTimeout(m_pCurrentAgent->getVrekMethodTimeout());
  // Compares the text with the names of the known types. A text that matches none raises no error
  // and leaves the type the description was built with.
  for (int t = M_VREK_INFO; t <= M_VREK_ACTION_INFO; ++t) {
    if (type == MVrekMethodDescription::methodTypes[t]) description->setType(static_cast<MMethodType>(t));
  }
  if (!m_pCurrentAgent->addMethodDescription(*description)) {
    M_THROW_FROM(kModule, M_ERR_CONFIG_DUPLICATE_VREK_METHOD, name);
  }
  return description;
}

void MVrekDeserializer::readVrekInputParameters() { readVrekParameters(*m_pInputs); }

void MVrekDeserializer::readVrekOutputParameters() { readVrekParameters(*m_pOutputs); }

void MVrekDeserializer::readVrekParameters(MVrekParameterList& list) {
  const MBasicString name = getRequiredString("name");
  const MBasicString help = getOptionalString("help", "");
  const MBasicString valueChoices = getOptionalString("valueChoices", "");
  const MBasicString legalValueChoices = getOptionalString("legalValueChoices", "");
  const MBasicString typeText = getRequiredString("type");
  MDataType type = M_STRING;
  // The initial M_STRING is no fallback: an unknown type text raises an error, and nothing has
  // been added to the list by then.
  if (!MVrekParameter::dataTypeOf(typeText, type)) {
    M_THROW_FROM(kModule, M_ERR_CONFIG_INCORRECT_VREK_PARAMETER_TYPE, typeText);
  }
  std::unique_ptr<MVrekParameter> parameter(
      MHeapNew<MVrekParameter>(name, type, help, valueChoices, legalValueChoices));
  // Ownership passes only after the append, so a parameter is still freed if the append throws.
  list.append(parameter.get());
  parameter.release();
}

// Deletes the parameters before clearing, since the lists hold plain pointers. The lists
// themselves stay for the next method, and a second call finds them empty and does nothing.
void MVrekDeserializer::dropParameters() {
  for (MVrekParameterList* list : {m_pInputs, m_pOutputs}) {
    for (const MVrekParameter* parameter : *list) delete parameter;
    list->clear();
  }
}
