// An application that keeps a schema registry, as the full application body does: the
// XML data form names classes by the XSI types that registry gives them.
#ifndef TESTS_MESSAGE_XMLFORMSUPPORT_H
#define TESTS_MESSAGE_XMLFORMSUPPORT_H

#include "app/MApp.h"
#include "app/MAppImpl.h"
#include "metadata/MXsdRegistry.h"

namespace xml_form {

class SchemaBody : public MAppImpl {
 public:
  SchemaBody() : MAppImpl(nullptr) {}
  MXsdRegistry* getXsdRegistry() override { return &m_xsdRegistry; }

 private:
  MXsdRegistry m_xsdRegistry;
};

class SchemaApp : public MApp {
 public:
  SchemaApp() : MApp(new SchemaBody) {}
  void onInitialization() override {}
  void onTermination() override {}
};

}  // namespace xml_form

#endif
