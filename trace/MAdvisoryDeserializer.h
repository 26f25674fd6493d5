// The reader of the "advisories" section (category 117): each numbered "advisory"
// element (118) names a "subject" and any number of "session|i" entries. The subject is
// subscribed at once on the in-process transport when "PROCESS_TRANSPORT" is among the
// sessions, or when there are none; every other session (an empty entry meaning all bus
// sessions, as does an element without sessions) is filed in the application's
// advisory configuration, for the bus sessions to subscribe when they are created.
#ifndef TRACE_MADVISORYDESERIALIZER_H
#define TRACE_MADVISORYDESERIALIZER_H

#include "config/MPropertyBasedDeserializer.h"
#include "config/MPropertyBasedDeserializerContext.h"

class MAdvisory;
class MApp;

class MAdvisoryDeserializer : public MPropertyBasedDeserializer<MPropertyBasedDeserializerContext> {
 public:
  enum Category : unsigned int { M_ADVISORIES = 117, M_ADVISORY = 118 };

  MAdvisoryDeserializer();

  // Reads every advisory element of a 117 request; always null. The first error
  // ("YXSDKC-0040" for a missing or empty subject, or a subscription's error) ends the
  // request, and what earlier elements set up stays.
  MObject* deserialize(const MPropertySource& source) override;
  MObject* readAny(unsigned int category) override;

  // Not owned; returns it.
  virtual MApp* setApp(MApp* app) {
    m_pApp = app;
    return app;
  }
  // A new reader as constructed, without application.
  virtual MAdvisoryDeserializer* clone() const { return new MAdvisoryDeserializer(); }
  // The current element: the application's advisory component when the element names
  // sessions, else null.
  virtual MAdvisory* readAdvisory();

 private:
  MAdvisoryDeserializer(const MAdvisoryDeserializer&) = delete;
  MAdvisoryDeserializer& operator=(const MAdvisoryDeserializer&) = delete;

  MApp* m_pApp;  // not owned
};

#endif
