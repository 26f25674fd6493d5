// The operations of the RPC tests: a modeled class /shop/Calc with a two-way "add" (two
// integers in, their sum back, the declared exception "Overflow"), a two-way "silent"
// that never answers and a one-way "note"; and the request and reply trees a client
// sends and reads, built and read through the request and reply classes.
#ifndef TESTS_TRANSPORT_RPCSUPPORT_H
#define TESTS_TRANSPORT_RPCSUPPORT_H

#include "data/MBool.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MStringData.h"
#include "message/MTree.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MOperationDescription.h"
#include "transport/MOperationImpl.h"
#include "transport/MOperationReply.h"
#include "transport/MOperationRequest.h"

#include <functional>
#include <string>
#include <vector>

namespace rpctest {

const char* const kCalc = "/shop/Calc";
const char* const kAddRequest = "/shop/^request^Calc^add";
const char* const kAddReply = "/shop/^reply^Calc^add";

// Adds the classes once; a registry that has them already is left alone.
inline void defineOperations(MClassRegistry& registry) {
  if (registry.getClassDescription(kCalc) != nullptr) return;
  MModeledClassDescription* calc = registry.addModeledClass(kCalc, "");
  registry.addAttribute(calc, "label", "string", 0, 0, 0, nullptr);
  MOperationDescription* add = registry.addOperation(calc, "add", 0, "i4");
  registry.addOperationParameter(add, "a", "i4", "in", nullptr);
  registry.addOperationParameter(add, "b", "i4", "in", nullptr);
  registry.addOperationException(add, "Overflow", "string");
  MOperationDescription* silent = registry.addOperation(calc, "silent", 0, "i4");
  MOperationDescription* note = registry.addOperation(calc, "note", 1, "");
  registry.addOperationParameter(note, "text", "string", "in", nullptr);
  MOperationDescription* unserved = registry.addOperation(calc, "unserved", 0, "i4");
  for (MOperationDescription* operation : {add, silent, note, unserved}) {
    registry.createSystemOperationClasses(operation, nullptr);
  }
  registry.sync();
  registry.syncInheritance();
}

// The request tree of `operation` with the integers (for "add") and closures.
inline MTree requestTree(MClassRegistry& registry, const char* operation, int a, int b,
                         const char* closure = nullptr, const char* userClosure = nullptr) {
  MInstance request(&registry, (std::string("/shop/^request^Calc^") + operation).c_str());
  if (std::string(operation) == "add") {
    request.set("a", MInteger(a));
    request.set("b", MInteger(b));
  }
  if (closure != nullptr) request.set("^closure^", MStringData(MBasicString(closure)));
  if (userClosure != nullptr) request.set("^userClosure^", MStringData(MBasicString(userClosure)));
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  request.serialize(tree, M_YXQV_MESSAGE_FORMAT, nullptr);
  return tree;
}

// The text of the value held under `name` (integers and booleans in decimal), "<none>"
// when there is none.
inline std::string textOf(const MInstance& instance, const char* name) {
  const MData* value = instance.get(name, 0);
  if (value == nullptr) return "<none>";
  if (value->instanceOf(MStringData::s_pcClassName)) return value->getAsString().c_str();
  if (value->instanceOf(MBool::s_pcClassName)) return std::to_string(value->getAsBoolean());
  return std::to_string(value->getAsLong());
}

// Serves "add": the sum, or the declared exception "Overflow" when a + b passes 1000;
// keeps the request and reply when told; throws when told.
class AddImpl : public MOperationImpl {
 public:
  AddImpl(MApp* app, const char* server) : MOperationImpl(app, kCalc, "add", server) {}
  void onInvoke(const MOperationRequest& request, MOperationReply& reply) override {
    ++calls;
    if (raise) throw MException("YXSDKC-0132", "", "", "the implementation failed");
    const long long sum = request.get("a")->getAsLong() + request.get("b")->getAsLong();
    if (sum > 1000) {
      MStringData why(MBasicString("too large"));
      reply.setException("Overflow", &why);
    } else {
      MInteger value(static_cast<int>(sum));
      reply.setReturnValue(&value);
    }
    if (keep) {
      keptRequest = const_cast<MOperationRequest&>(request).makeUserOwned();
      keptReply = reply.makeUserOwned();
      return;
    }
    reply.reply();
  }
  int calls = 0;
  bool raise = false;
  bool keep = false;
  MOperationRequest* keptRequest = nullptr;
  MOperationReply* keptReply = nullptr;
};

// Serves the one-way "note" by keeping each text.
class NoteImpl : public MOperationImpl {
 public:
  NoteImpl(MApp* app, const char* server) : MOperationImpl(app, kCalc, "note", server) {}
  void onOnewayInvoke(const MOperationRequest& request) override {
    notes.push_back(textOf(*request.getRequestInstance(), "text"));
    if (onNote) onNote(notes.back());
  }
  std::vector<std::string> notes;
  std::function<void(const std::string&)> onNote;
};

}  // namespace rpctest

#endif
