// The record the publish and subscribe tests send: an order class of 20 attributes (18
// scalars of seven kinds, a nested line record and a sequence of quantities), defined in
// a class registry the same way by every program that takes part.
#ifndef TESTS_TRANSPORT_ORDERRECORD_H
#define TESTS_TRANSPORT_ORDERRECORD_H

#include "data/MBool.h"
#include "data/MDateTime.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MReal.h"
#include "data/MSequence.h"
#include "data/MStringData.h"
#include "metadata/MClassRegistry.h"

#include <string>

namespace ordertest {

const char* const kOrderClass = "/pubsub/Order";
const int kScalarAttributes = 18;

inline std::string scalarName(int i) { return "f" + std::to_string(i); }

// Adds the classes once; a registry that has them already is left alone.
inline void defineClasses(MClassRegistry& registry) {
  if (registry.getClassDescription(kOrderClass) != nullptr) return;
  static const char* const kinds[] = {"i4", "string", "r8", "i8", "boolean", "dateTime", "ui2"};
  MModeledClassDescription* line = registry.addModeledClass("/pubsub/Line", "");
  registry.addAttribute(line, "sku", "string", 0, 0, 0, nullptr);
  registry.addAttribute(line, "price", "r8", 0, 0, 0, nullptr);
  registry.addSequenceClass("/pubsub/Quantities", "/kovra/public/scalar/yx/i4", 0);
  MModeledClassDescription* order = registry.addModeledClass(kOrderClass, "");
  for (int i = 0; i < kScalarAttributes; ++i) {
    registry.addAttribute(order, scalarName(i).c_str(), kinds[i % 7], 0, 0, 0, nullptr);
  }
  registry.addAttribute(order, "line", "/pubsub/Line", 0, 0, 0, nullptr);
  registry.addAttribute(order, "quantities", "/pubsub/Quantities", 0, 0, 0, nullptr);
  registry.sync();
  registry.syncInheritance();
}

// An order whose values follow from `seed`.
inline MInstance makeOrder(MClassRegistry& registry, int seed) {
  MInstance order(&registry, kOrderClass);
  for (int i = 0; i < kScalarAttributes; ++i) {
    const MBasicString name(scalarName(i).c_str());
    switch (i % 7) {
      case 0: order.set(name, MInteger(seed * 100 + i)); break;
      case 1: order.set(name, MStringData(MBasicString(("text " + std::to_string(seed + i)).c_str()))); break;
      case 2: order.set(name, MReal(seed + i * 0.25)); break;
      case 3: order.set(name, MInteger((static_cast<long long>(seed) << 36) + i)); break;
      case 4: order.set(name, MBool(static_cast<unsigned char>((seed + i) % 2))); break;
      case 5: order.set(name, MDateTime(1100000000L + seed + i, 250)); break;
      default: order.set(name, MInteger(static_cast<unsigned short>(seed + i))); break;
    }
  }
  MInstance line(&registry, "/pubsub/Line");
  line.set("sku", MStringData(MBasicString("SKU-7")));
  line.set("price", MReal(12.5 + seed));
  order.set("line", line);
  MSequence quantities(&registry, "/pubsub/Quantities");
  for (int i = 0; i < 5; ++i) quantities.append(MInteger(seed + i));
  order.set("quantities", quantities);
  return order;
}

}  // namespace ordertest

#endif
