/*
 * Holds what a console is told about a method and turns it into a bus message. Constructors and
 * assignment deep-copy the parameter lists, so each description deletes only its own. An empty
 * list is stored as null, and both the derived type and the message fields depend on that.
 * getDescription builds the outer message and nests in it what getParameterListDescription makes
 * of each list.
 */
#include "agent/MVrekMethodDescription.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "agent/MVrekBusError.h"
#include "agent/MVrekParameter.h"
#include "metadata/MClassIdentifiers.h"

#include <string>

const char* const MVrekMethodDescription::s_pcClassName = "MVrekMethodDescription";
const char* const MVrekMethodDescription::methodTypes[3] = {"INFO", "ACTION", "ACTION_INFO"};

namespace {

const char* const kModule = "S/MVrekMethodDescription";

}  // namespace

MVrekMethodDescription::MVrekMethodDescription(const MBasicString& name, MClassRegistry* registry,
                                               MMetaDescription* owner, const MBasicString& help,
                                               const MVrekParameterList* inputs, const MVrekParameterList* outputs,
                                               const MBasicString& index)
    : MMetaDescription(name, registry, owner),
      m_methodName(name),
      m_help(help),
      m_type(M_VREK_ACTION),
      m_index(index),
      m_pInputs(nullptr),
      m_pOutputs(nullptr),
      m_uiTimeout(10) {
  setClassID(M_CLASSID_VREK_METHOD_DESCRIPTION);
  try {
    m_pInputs = copyList(inputs);
    m_pOutputs = copyList(outputs);
  } catch (...) {
    // The destructor of this class does not run when its constructor throws, so the lists and the
    // registration are undone by hand.
    abandon();
    throw;
  }
  // Tests the copies, so an empty list counts as no list. Inputs alone or no parameters keep
  // ACTION, outputs alone give INFO, and both give ACTION_INFO.
  if (m_pOutputs != nullptr) m_type = m_pInputs != nullptr ? M_VREK_ACTION_INFO : M_VREK_INFO;
}

MVrekMethodDescription::MVrekMethodDescription(const MVrekMethodDescription& other)
    : MMetaDescription(other.m_methodName, other.getClassRegistry(), other.getOwnerDescription()),
      m_methodName(other.m_methodName),
      m_help(other.m_help),
      m_type(other.m_type),
      m_index(other.m_index),
      m_pInputs(nullptr),
      m_pOutputs(nullptr),
      m_uiTimeout(other.m_uiTimeout) {
  // The type is not derived again here, since setType may have set one that differs from what the
  // lists give.
  setClassID(M_CLASSID_VREK_METHOD_DESCRIPTION);
  try {
    m_pInputs = copyList(other.m_pInputs);
    m_pOutputs = copyList(other.m_pOutputs);
  } catch (...) {
    abandon();
    throw;
  }
}

MVrekMethodDescription& MVrekMethodDescription::operator=(const MVrekMethodDescription& other) {
  if (this == &other) return *this;
  // The copies first, so that a failure leaves the target as it was.
  MVrekParameterList* inputs = copyList(other.m_pInputs);
  MVrekParameterList* outputs = nullptr;
  try {
    outputs = copyList(other.m_pOutputs);
  } catch (...) {
    deleteList(inputs);
    throw;
  }
  // Nothing of the target has changed up to here; from here on the old parameters are gone and
  // pointers to them are invalid.
  deleteList(m_pInputs);
  deleteList(m_pOutputs);
  m_pInputs = inputs;
  m_pOutputs = outputs;
  // Changes the name that getDescription sends, not the one the base class was registered with.
  m_methodName = other.m_methodName;
  m_help = other.m_help;
  m_type = other.m_type;
  m_index = other.m_index;
  m_uiTimeout = other.m_uiTimeout;
  return *this;
}

MVrekMethodDescription::~MVrekMethodDescription() {
  deleteList(m_pInputs);
  deleteList(m_pOutputs);
}

void MVrekMethodDescription::abandon() {
  deleteList(m_pInputs);
  deleteList(m_pOutputs);
  abandonRegistration();
}

MVrekParameterList* MVrekMethodDescription::copyList(const MVrekParameterList* source) {
  if (source == nullptr || source->empty()) return nullptr;
  MVrekParameterList* copy = MHeapNew<MVrekParameterList>();
  try {
    for (const MVrekParameter* parameter : *source) copy->append(MHeapNew<MVrekParameter>(*parameter));
  } catch (...) {
    // Deletes the copies appended so far together with the list.
    deleteList(copy);
    throw;
  }
  return copy;
}

// Takes the pointer by reference and nulls it, so a second call on the same member does nothing.
void MVrekMethodDescription::deleteList(MVrekParameterList*& list) {
  if (list == nullptr) return;
  for (const MVrekParameter* parameter : *list) delete parameter;
  delete list;
  list = nullptr;
}

void MVrekMethodDescription::setType(MMethodType type) {
  // getDescription uses the type as an index into the three entries of methodTypes; a 3 would read
  // past the end.
  if (type != M_VREK_INFO && type != M_VREK_ACTION && type != M_VREK_ACTION_INFO) {
    M_THROW_FROM(kModule, M_ERR_DATA_BAD_VALUE, "method type " + MBasicString(std::to_string(type).c_str()));
  }
  m_type = type;
}

__kovqvMsg* MVrekMethodDescription::getParameterListDescription(const MVrekParameterList* parameters) const {
  if (parameters == nullptr || parameters->empty()) return nullptr;
  MQvMsgOwner list = vrekNewMsg(kModule);
  for (const MVrekParameter* parameter : *parameters) {
    // The owner holds each form for one pass of the loop, so a failing add does not leak it.
    MQvMsgOwner form = MQvMsgOwner::adopt(parameter->getDescription());
    vrekCheck(kovqvMsg_AddMsgEx(list.get(), "PARAMETER_DESCRIPTOR", form.get(), 0), kModule);
  }
  // Up to this point an exception destroys the unfinished message; from here it is the caller's.
  return list.release();
}

__kovqvMsg* MVrekMethodDescription::getDescription() const {
  MQvMsgOwner message = vrekNewMsg(kModule);
  // The four fields every description has carry their status text after a blank.
  const MRaiseJoin blank = MRaiseJoin::Blank;
  vrekCheck(kovqvMsg_AddStringEx(message.get(), "NAME", m_methodName.c_str(), 0), kModule, blank);
  vrekCheck(kovqvMsg_AddStringEx(message.get(), "HELP", m_help.c_str(), 0), kModule, blank);
  vrekCheck(kovqvMsg_AddStringEx(message.get(), "TYPE", methodTypes[m_type], 0), kModule, blank);
  vrekCheck(kovqvMsg_AddI32Ex(message.get(), "TIMEOUT", static_cast<int32_t>(m_uiTimeout), 0), kModule, blank);
  const struct {
    const char* name;
    const MVrekParameterList* parameters;
  } lists[] = {{"ARGUMENTS", m_pInputs}, {"RETURNS", m_pOutputs}};
  for (const auto& list : lists) {
    MQvMsgOwner form = MQvMsgOwner::adopt(getParameterListDescription(list.parameters));
    // A direction without parameters gets no field at all. A method with neither list and no index
    // text is sent with just NAME, HELP, TYPE and TIMEOUT.
    if (form) vrekCheck(kovqvMsg_AddMsgEx(message.get(), list.name, form.get(), 0), kModule);
  }
  if (!m_index.empty()) vrekCheck(kovqvMsg_AddStringEx(message.get(), "INDEX", m_index.c_str(), 0), kModule);
  return message.release();
}
