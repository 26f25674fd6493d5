// The reader of the micro-agents an instance's configuration declares (category 93): one
// MVrekMicroAgent per "vrek" element below the request's root, with the method
// descriptions of its "method" elements and their "inputParameter" and
// "outputParameter" elements. Each agent registers itself as a component of the
// application; it is started once all its methods are read. The reader returns nothing.
//
//   vrek: "help" (empty), "microAgentName", "timeout" (ms, 10000), "sessionName/name"
//     (its last '/'-separated part names a bus session component)
//   method: "help", "name", "index" (empty), "type" ("INFO", "ACTION", "ACTION_INFO";
//     anything else keeps the type the parameters give)
//   inputParameter, outputParameter: "name", "help", "valueChoices",
//     "legalValueChoices" (all three empty), "type" (see MVrekParameter::dataTypeOf)
//
// The first error ends the request: agents read before it stay registered and running;
// the agent whose methods were being read stays registered but is not started. The
// parameters collected for a method are dropped however its reading ends, so a reader
// that lives on never hands them to a later method.
#ifndef AGENT_MVREKDESERIALIZER_H
#define AGENT_MVREKDESERIALIZER_H

#include "agent/MVrekMethodDescription.h"
#include "config/MPropertyBasedDeserializer.h"
#include "config/MPropertyBasedDeserializerContext.h"

class MApp;
class MVrekMicroAgent;

class MVrekDeserializer : public MPropertyBasedDeserializer<MPropertyBasedDeserializerContext> {
 public:
  enum Category : unsigned int {
    M_VREK = 93,
    M_VREK_METHOD = 94,
    M_VREK_INPUT_PARAMETER = 95,
    M_VREK_OUTPUT_PARAMETER = 96
  };

  MVrekDeserializer();
  // Deletes the parameters still collected; agents and descriptions are not the reader's.
  ~MVrekDeserializer() override;

  // Reads a 93 request; any other category reads nothing. Always null.
  MObject* deserialize(const MPropertySource& source) override;
  MObject* readAny(unsigned int category) override;

  // Not owned; the agents are its components.
  virtual void setApp(MApp* app) { m_pApp = app; }
  // A new reader as constructed, without application.
  virtual MVrekDeserializer* clone() const { return new MVrekDeserializer(); }

  virtual MVrekMicroAgent* readVrekMicroAgent();
  virtual MVrekMethodDescription* readVrekMethod();
  virtual void readVrekInputParameters();
  virtual void readVrekOutputParameters();
  // Reads the parameter element of the current context and appends it to `list`.
  virtual void readVrekParameters(MVrekParameterList& list);

 private:
  MVrekDeserializer(const MVrekDeserializer&) = delete;
  MVrekDeserializer& operator=(const MVrekDeserializer&) = delete;

  MApp& app() const;
  // Deletes the collected parameters of both lists and empties them.
  void dropParameters();

  MApp* m_pApp;                      // not owned
  MVrekMicroAgent* m_pCurrentAgent;  // the agent whose methods are read; not owned
  MVrekParameterList* m_pInputs;     // owned, with its parameters
  MVrekParameterList* m_pOutputs;    // owned, with its parameters
};

#endif
