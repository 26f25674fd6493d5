// Method descriptions read from properties in the XML properties path syntax: the
// agent's element under "<document>/vrek", its "method" elements, and their
// "inputParameter" and "outputParameter" elements, each list ending at the first
// element without a "name".
#include "agent/MVrekMicroAgent.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "agent/MVrekMethodDescription.h"
#include "agent/MVrekParameter.h"
#include "app/MApp.h"
#include "config/MProperties.h"

#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kModule = "S/MVrekMicroAgent";

MBasicString indexed(const MBasicString& path, const char* kind, unsigned int index) {
  return path + "/" + kind + "|" + MBasicString(std::to_string(index).c_str());
}

// The parameters of one direction, until the first element without a name.
void readParameters(const MVrekMicroAgent& agent, const MBasicString& path, const char* kind,
                    std::vector<std::unique_ptr<MVrekParameter>>& owned, MVrekParameterList& list) {
  for (unsigned int k = 0;; ++k) {
    std::unique_ptr<MVrekParameter> parameter(agent.extractParameterDescription(indexed(path, kind, k)));
    if (!parameter) return;
    list.append(parameter.get());
    owned.push_back(std::move(parameter));
  }
}

}  // namespace

bool MVrekMicroAgent::useVrekMicroAgentProperties() {
  const MBasicString base = m_sConfigDocName + "/vrek";
  const int count = m_pProperties != nullptr ? m_pProperties->getPropertyCount(base) : 0;
  MBasicString element;
  bool found = false;
  for (int i = 0; !found; ++i) {
    element = base + "|" + MBasicString(std::to_string(i).c_str());
    // An XML properties document counts no elements (its count is always 0), but an
    // element it holds reads as its text: the elements are probed past the count.
    MBasicString text;
    if (i >= count && (m_pProperties == nullptr || !m_pProperties->getValue(element, text))) break;
    MBasicString agentName;
    if (!m_pProperties->getValue(element + "/microAgentName", agentName)) agentName = m_pApp->getAppName();
    found = agentName == m_sName || agentName == M_VREK_STANDARD_MICRO_AGENT_NAME;
  }
  if (!found) M_THROW_FROM(kModule, M_ERR_INTERNAL_MISSING_VREK_MICRO_AGENT, m_sName);
  for (unsigned int j = 0;; ++j) {
    MVrekMethodDescription* description = extractMethodDescription(indexed(element, "method", j));
    if (description == nullptr) break;
    // Without a class registry to own it, the agent keeps what it made itself.
    std::unique_ptr<MVrekMethodDescription> own(description->getClassRegistry() == nullptr ? description : nullptr);
    if (!addMethodDescription(*description)) {
      M_THROW_FROM(kModule, M_ERR_CONFIG_DUPLICATE_VREK_METHOD, description->getName());
    }
    if (own) {
      std::lock_guard<std::recursive_mutex> hold(m_registryMutex);
      m_ownDescriptions.push_back(std::move(own));
    }
  }
  return true;
}

MVrekMethodDescription* MVrekMicroAgent::extractMethodDescription(const MBasicString& path) const {
  MBasicString name;
  if (m_pProperties == nullptr || !m_pProperties->getValue(path + "/name", name)) return nullptr;
  MBasicString help;
  MBasicString index;
  m_pProperties->getValue(path + "/help", help);
  m_pProperties->getValue(path + "/index", index);
  std::vector<std::unique_ptr<MVrekParameter>> owned;
  MVrekParameterList inputs;
  MVrekParameterList outputs;
  readParameters(*this, path, "inputParameter", owned, inputs);
  readParameters(*this, path, "outputParameter", owned, outputs);
  return MHeapNew<MVrekMethodDescription>(name, m_pApp->getClassRegistry(), nullptr, help, &inputs, &outputs, index);
}

MVrekParameter* MVrekMicroAgent::extractParameterDescription(const MBasicString& path) const {
  MBasicString name;
  if (m_pProperties == nullptr || !m_pProperties->getValue(path + "/name", name)) return nullptr;
  MBasicString help;
  m_pProperties->getValue(path + "/help", help);
  MBasicString typeText;
  if (!m_pProperties->getValue(path + "/type", typeText)) {
    M_THROW_FROM(kModule, M_ERR_CONFIG_MISSING_MANDATORY_ATTRIBUTE, path + "/type");
  }
  MDataType type = M_STRING;
  if (!MVrekParameter::dataTypeOf(typeText, type)) {
    M_THROW_FROM(kModule, M_ERR_CONFIG_INCORRECT_VREK_PARAMETER_TYPE, typeText);
  }
  MBasicString valueChoices;
  MBasicString legalValueChoices;
  m_pProperties->getValue(path + "/valueChoices", valueChoices);
  m_pProperties->getValue(path + "/legalValueChoices", legalValueChoices);
  return MHeapNew<MVrekParameter>(name, type, help, valueChoices, legalValueChoices);
}
