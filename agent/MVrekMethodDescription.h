// What a monitoring console is told about one micro-agent method: its name, help text,
// type, time-out, index text and parameters. A description built with a class registry
// belongs to that registry, which deletes it; the parameters belong to the description.
#ifndef AGENT_MVREKMETHODDESCRIPTION_H
#define AGENT_MVREKMETHODDESCRIPTION_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "metadata/MMetaDescription.h"

class MVrekParameter;
typedef struct __kovqvMsg __kovqvMsg;

// 0: results and no arguments; 1: no results; 2: arguments and results.
enum MMethodType : int { M_VREK_INFO = 0, M_VREK_ACTION = 1, M_VREK_ACTION_INFO = 2 };

typedef MList<MVrekParameter const*> MVrekParameterList;

class MVrekMethodDescription : public MMetaDescription {
 public:
  static const char* const s_pcClassName;  // "MVrekMethodDescription"
  // "INFO", "ACTION", "ACTION_INFO", indexed by MMethodType.
  static const char* const methodTypes[3];

  // Copies the parameters of both lists (either may be null; an empty list counts as
  // none) and derives the type from them. The time-out starts at 10 ms.
  MVrekMethodDescription(const MBasicString& name, MClassRegistry* registry, MMetaDescription* owner,
                         const MBasicString& help, const MVrekParameterList* inputs,
                         const MVrekParameterList* outputs, const MBasicString& index);
  // Registered with the source's registry, next to it; the type is copied.
  MVrekMethodDescription(const MVrekMethodDescription& other);
  // Keeps the registered name, registry and owner of the target.
  MVrekMethodDescription& operator=(const MVrekMethodDescription& other);
  ~MVrekMethodDescription() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MMetaDescription::instanceOf(name);
  }
  // A method description names no classes.
  void sync() override {}

  // A new message with the description's bus form; the caller destroys it. A failing
  // bus call raises M_ERR_QV and no message is handed out.
  __kovqvMsg* getDescription() const;
  // One nested "PARAMETER_DESCRIPTOR" per parameter; null for a null or empty list.
  __kovqvMsg* getParameterListDescription(const MVrekParameterList* parameters) const;

  MMethodType getType() const { return m_type; }
  // Any value but 0, 1 and 2 raises M_ERR_DATA_BAD_VALUE.
  void setType(MMethodType type);
  unsigned int getVrekMethodTimeout() const { return m_uiTimeout; }
  void setVrekMethodTimeout(unsigned int timeoutMs) { m_uiTimeout = timeoutMs; }
  const MBasicString& getMethodName() const { return m_methodName; }
  const MBasicString& getHelp() const { return m_help; }
  const MBasicString& getIndex() const { return m_index; }
  // Null when the method has no parameters of that direction.
  const MVrekParameterList* getInputParameters() const { return m_pInputs; }
  const MVrekParameterList* getOutputParameters() const { return m_pOutputs; }

  static MVrekMethodDescription* downCast(MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<MVrekMethodDescription*>(description)
               : nullptr;
  }
  static const MVrekMethodDescription* downCast(const MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<const MVrekMethodDescription*>(description)
               : nullptr;
  }

 private:
  // Copies of the parameters of `source`, or null for a null or empty list.
  static MVrekParameterList* copyList(const MVrekParameterList* source);
  static void deleteList(MVrekParameterList*& list);
  // Frees what the constructor made and leaves the registry, for a constructor that
  // is about to rethrow.
  void abandon();

  MBasicString m_methodName;
  MBasicString m_help;
  MMethodType m_type;
  MBasicString m_index;
  MVrekParameterList* m_pInputs;   // owned with its parameters; may be null
  MVrekParameterList* m_pOutputs;  // owned with its parameters; may be null
  unsigned int m_uiTimeout;        // milliseconds
};

#endif
