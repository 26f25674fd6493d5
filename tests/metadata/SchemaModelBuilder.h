// Classes added as the metadata reader adds them: each through the schema of its folder,
// which gives attributes and members their mangled element names.
#ifndef TESTS_METADATA_SCHEMAMODELBUILDER_H
#define TESTS_METADATA_SCHEMAMODELBUILDER_H

#include "KovUtil/MStrUtil.h"
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MSequenceClassDescription.h"
#include "metadata/MUnionDescription.h"
#include "metadata/MXmlSchema.h"
#include "metadata/MXsdRegistry.h"
#include "metadata/MYxAttribute2Xsd.h"
#include "metadata/MYxClass2Xsd.h"
#include "metadata/MYxUnion2Xsd.h"

#include <vector>

namespace schema_model {

// Builds class models in code and gives them the schema information that reading from a repository
// would. A ModelBuilder adds each class to the class registry, then to the schema of its folder,
// and copies the mangled names that the schema writer makes back into the descriptions. Once all
// classes are added, finishModel settles the registry and writes the schemas, so it has to come
// last.
struct Attribute {
  const char* name;
  const char* type;
};

class ModelBuilder {
 public:
  // Keeps references only, so both registries must outlive the builder.
  ModelBuilder(MClassRegistry& registry, MXsdRegistry& xsd) : m_registry(registry), m_xsd(xsd) {}

  MModeledClassDescription* modeledClass(const char* fullName, const char* parent,
                                         std::vector<Attribute> attributes) {
    MModeledClassDescription* c = m_registry.addModeledClass(fullName, parent);
    // The class element must exist before the loop, since its writer makes the attribute elements
    // and their mangled names.
    MYxClass2Xsd* writer = MYxClass2Xsd::downCast(schemaOf(fullName)->createXsdElement(c));
    for (const Attribute& a : attributes) {
      MAttributeDescription* attribute = m_registry.addAttribute(c, a.name, a.type, 0, 0, 0, nullptr);
      const MBasicString mangled = writer->createYxAttribute2Xsd(attribute)->getMangledName();
      attribute->setMangledAttributeName(mangled);
      // The name is recorded twice, on the attribute and in the map of the class; both must agree.
      c->addMangledNameToMap(a.name, mangled);
    }
    return c;
  }

  MUnionDescription* unionClass(const char* fullName, std::vector<Attribute> members) {
    MUnionDescription* u = m_registry.addUnion(fullName);
    MYxUnion2Xsd* writer = MYxUnion2Xsd::downCast(schemaOf(fullName)->createXsdElement(u));
    for (const Attribute& m : members) {
      MMemberDescription* member = m_registry.addUnionMember(u, m.name, m.type);
      const MBasicString mangled = writer->createYxAttribute2Xsd(member)->getMangledName();
      member->setMangledMemberName(mangled);
      u->addMangledNameToMap(m.name, mangled);
    }
    return u;
  }

  void sequenceClass(const char* fullName, const char* element, unsigned int maxLength) {
    MSequenceClassDescription* s = m_registry.addSequenceClass(fullName, element, maxLength);
    // A sequence has no named members, so the element is created and no names are copied back.
    schemaOf(fullName)->createXsdElement(s);
  }

  // Classes of one folder share a schema: "/app/class/Order" and "/app/class/Base" both lead to
  // that of "/app/class".
  MXmlSchema* schemaOf(const char* fullName) { return m_xsd.getXsd(MStrUtil::getParentPath(fullName), "", 1); }

 private:
  MClassRegistry& m_registry;
  MXsdRegistry& m_xsd;
};

// Settles the registry after the model is built and makes the schema texts; with
// `checkSchemas` the registry generates them at once and XML readers validate against them.
inline void finishModel(MClassRegistry& registry, MXsdRegistry& xsd, bool checkSchemas) {
  registry.sync();
  registry.syncInheritance();
  // Both flags are set before serialize.
  if (checkSchemas) {
    registry.setXsdGenerationFlag(1);
    xsd.setXsdGenerationFlag(1);
  }
  xsd.serialize();
}

}  // namespace schema_model

#endif
