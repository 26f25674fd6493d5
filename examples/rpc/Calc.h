// What the calculator's server and client share: the modeled class /shop/Calc with its
// operation "add" (two integers in, their sum back), defined in code on a class
// registry, and the application both run it in: the thin body, which needs no
// repository. Without a repository nothing installs the bus data form on the class
// registry, so the application does it before it defines its classes.
#ifndef EXAMPLES_RPC_CALC_H
#define EXAMPLES_RPC_CALC_H

#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "message/MDataQvDeserializer.h"
#include "message/MDataQvSerializer.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MOperationDescription.h"
#include "transport/MQvSession.h"

#include <string>

namespace calc {

const char* const kClass = "/shop/Calc";
const char* const kSubject = "shop.calc";

inline void defineClasses(MClassRegistry& registry) {
  MModeledClassDescription* calc = registry.addModeledClass(kClass, "");
  MOperationDescription* add = registry.addOperation(calc, "add", 0, "i4");  // 0: two-way
  registry.addOperationParameter(add, "a", "i4", "in", nullptr);
  registry.addOperationParameter(add, "b", "i4", "in", nullptr);
  // The request and reply classes that carry the operation's values on the bus.
  registry.createSystemOperationClasses(add, nullptr);
  registry.sync();
  registry.syncInheritance();
}

// The properties of a thin application: a name and a version, no repository.
inline void fillProperties(MAppProperties& properties, const char* name) {
  properties.setAppName(name);
  properties.setAppVersion("1.0");
  properties.setAppInfo("Calculator example");
  properties.setAppType(1);  // the thin body
  properties.set(MAppProperties::SHOWBANNER, "false");
}

// A thin application with the bus data form on its class registry, the calculator's
// classes and a bus session "bus" on `daemon`.
class App : public MApp {
 public:
  App(const MAppProperties* properties, std::string daemon) : MApp(properties), m_daemon(std::move(daemon)) {}
  void onInitialization() override {
    MClassRegistry* registry = getClassRegistry();
    registry->setDefaultDataQvSerializer(&m_writer);
    registry->setDefaultDataQvDeserializer(&m_reader);
    defineClasses(*registry);
    new MQvSession(this, "bus", "", "", m_daemon.c_str());  // the application owns it
  }
  void onTermination() override {}

 private:
  std::string m_daemon;
  MDataQvSerializer m_writer;
  MDataQvDeserializer m_reader;
};

}  // namespace calc

#endif
