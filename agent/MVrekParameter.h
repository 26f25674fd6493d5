// One input or output parameter of a micro-agent method, as a monitoring console sees
// it: a name, one of four data types, a help text and the choices the console offers
// (legal choices when they came from the legal-choice text). The kit does not hold
// argument values to the choices.
#ifndef AGENT_MVREKPARAMETER_H
#define AGENT_MVREKPARAMETER_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "message/MDataType.h"

typedef struct __kovqvMsg __kovqvMsg;

class MVrekParameter {
 public:
  // An empty name raises M_ERR_USAGE_UNSPECIFIED_PARAMETER (checked first); a type other
  // than M_STRING, M_BOOLEAN, M_INT and M_REAL raises
  // M_ERR_USAGE_VREK_PARAMETER_BAD_DATA_TYPE. Non-empty legal choices win over the
  // value choices.
  MVrekParameter(const MBasicString& name, MDataType type, const MBasicString& help,
                 const MBasicString& valueChoices, const MBasicString& legalValueChoices);
  MVrekParameter(const MVrekParameter& other);
  MVrekParameter& operator=(const MVrekParameter& other);
  virtual ~MVrekParameter();

  virtual const char* getClassName() const { return "MVrekParameter"; }

  // The data type a configuration names: "boolean", "integer", "real" or "string", each
  // also with a capital first letter. False for any other text ("STRING" included).
  static bool dataTypeOf(const MBasicString& text, MDataType& type);

  // A new message with the parameter's bus form; the caller destroys it. A failing
  // bus call raises M_ERR_QV and no message is handed out.
  __kovqvMsg* getDescription() const;
  // Appends the non-empty comma-separated pieces of `text`, stripped of blanks, to
  // `list` (which is not cleared first).
  void convertToList(const MBasicString& text, MList<MBasicString>& list) const;

  const MBasicString& getName() const { return m_name; }
  MDataType getDataType() const { return m_type; }
  const MBasicString& getHelp() const { return m_help; }
  bool hasLegalChoices() const { return m_bLegalChoices != 0; }
  const MList<MBasicString>& getChoices() const { return m_choices; }

 private:
  MBasicString m_name;
  MDataType m_type;
  MBasicString m_help;
  unsigned char m_bLegalChoices;
  MList<MBasicString> m_choices;
};

#endif
