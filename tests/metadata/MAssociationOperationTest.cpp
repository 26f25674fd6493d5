/*
 * Checks how associations and operations behave when they are built through a class registry. A
 * small model of two classes feeds the tests, which add association ends, operations, parameters
 * and exceptions and then read back names, owners and resolved classes. Descriptions name their
 * classes as text, and a name that cannot be resolved yields null instead of an error. End classes
 * learn of an association when they are synchronised, so that call has to come before the lookups
 * on the class side.
 */
#include "metadata/MAssociationDescription.h"
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MOperationDescription.h"
#include "metadata/MOperationExceptionDescription.h"
#include "metadata/MOperationParameterDescription.h"
#include "metadata/MRegistryDescription.h"

#include <gtest/gtest.h>

namespace {
// The registry must stay the first member: members are initialised in declaration order, and the
// four pointers below are filled by calls on it. They are borrowed, as the registry owns what it
// builds, so none of them may be used after the model is gone.
struct OrderModel {
  MClassRegistry registry{nullptr};
  MModeledClassDescription* order = registry.addModeledClass("/kovra/public/class/Order", "");
  MModeledClassDescription* customer = registry.addModeledClass("/kovra/public/class/Customer", "");
  MAttributeDescription* customerId = registry.addAttribute(customer, "id", "string", 1, 0, 0, nullptr);
  MAttributeDescription* customerName = registry.addAttribute(customer, "name", "string", 0, 0, 0, nullptr);
};
}  // namespace

TEST(MAssociationDescriptionTest, AssociationOwnsItsEndsAndIsFiledByName) {
  OrderModel m;
  MList<MBasicString>* keys = new MList<MBasicString>();
  keys->append("id");
  MAssociationEndpointDescription* toCustomer = m.registry.newAssociationEndpointDescription(
      "buyer", "/kovra/public/class/Customer", keys, 1, 1, MAssociationEndpointDescription::REFERENCE, 1);
  // The two ends differ on purpose in key list, multiplicity, type and last argument, so that a
  // value stored for the wrong end shows up below. This end has no key list at all.
  MAssociationEndpointDescription* toOrder = m.registry.newAssociationEndpointDescription(
      "orders", "/kovra/public/class/Order", nullptr, 0, -1, MAssociationEndpointDescription::CONTAINMENT, 0);
  // An end stands alone until addAssociation takes it; from then on both ends name the association
  // as their owner.
  EXPECT_EQ(nullptr, toCustomer->getOwnerDescription());
  MAssociationDescription* buys = m.registry.addAssociation("/kovra/public/association/Buys", toCustomer, toOrder);

  EXPECT_EQ(buys, toCustomer->getOwnerDescription());
  EXPECT_EQ(buys, toOrder->getOwnerDescription());
  // The full name is split at its last slash: "/kovra/public/association/Buys" gives "Buys" and
  // "/kovra/public/association", the path without a trailing slash.
  EXPECT_STREQ("Buys", buys->getShortName().c_str());
  EXPECT_STREQ("/kovra/public/association", buys->getPathName().c_str());
  EXPECT_STREQ("/kovra/public/association/Buys", buys->getAssociationName().c_str());
  EXPECT_EQ(buys, m.registry.getAssociationDescription("Buys"));
  EXPECT_EQ(buys, m.registry.getAssociationDescription("/kovra/public/association/Buys"));
  EXPECT_EQ(nullptr, m.registry.getAssociationDescription("/kovra/public/association/Other"));
  EXPECT_EQ(buys, m.registry.getRootRegistry()->getAssociation("/kovra/public/association/Buys"));
  // Associations are not classes.
  EXPECT_EQ(nullptr, m.registry.getClassDescription("Buys"));

  // The end was given only the text "/kovra/public/class/Customer"; the registry turns it into the
  // very object the model holds.
  EXPECT_EQ(m.customer, toCustomer->getEndpointClass());
  EXPECT_EQ(m.customerId, toCustomer->getKeyAttribute("id"));
  EXPECT_EQ(m.customerName, toCustomer->getKeyAttribute("name"));  // not checked against the key list
  EXPECT_EQ(nullptr, toCustomer->getKeyAttribute("none"));
  // The key list still holds just "id", although the lookup of "name" above succeeded: that lookup
  // searches the attributes of the end class.
  EXPECT_EQ(1u, toCustomer->getKeyAttributes()->size());
  // The -1 passed as upper bound comes back unchanged, so code that compares counts with the
  // maximum has to treat it as a case of its own.
  EXPECT_EQ(-1, toOrder->getMaxMultiplicity());
  EXPECT_EQ(MAssociationEndpointDescription::CONTAINMENT, toOrder->getAssociationType());
  EXPECT_FALSE(toOrder->isNavigable());

  // Each end class collects the association when synchronised; a class by name only
  // from its own map, any other name through the registry.
  m.registry.sync();
  EXPECT_EQ(buys, m.order->getAssociation("/kovra/public/association/Buys"));
  EXPECT_EQ(buys, m.customer->getAssociation("/kovra/public/association/Buys"));
  // The short name is not what the class files the association under, so this answer comes by way
  // of the registry.
  EXPECT_EQ(buys, m.order->getAssociation("Buys"));
  // Made after the registry's pass and at neither end of the association, so it is synchronised by
  // itself and must collect nothing. The full name then gives null here even though the registry
  // knows it.
  MModeledClassDescription* bystander = m.registry.addModeledClass("/kovra/public/class/Bystander", "");
  bystander->sync();
  EXPECT_EQ(nullptr, bystander->getAssociation("/kovra/public/association/Buys"));
  EXPECT_EQ(1u, m.order->getAssociations()->size());
  m.order->getParentClassDescription();  // a root class re-synchronises on every read
  // The read above ran another synchronisation; collecting must replace or recognise the earlier
  // entry, or the count would be 2.
  EXPECT_EQ(1u, m.order->getAssociations()->size());
}

// Covers what an association must tolerate: an end whose class is not registered, a missing second
// end and a name without any slash.
TEST(MAssociationDescriptionTest, EdgeShapes) {
  MClassRegistry registry(nullptr);
  MAssociationEndpointDescription* toNothing = registry.newAssociationEndpointDescription(
      "r", "/c/Unknown", nullptr, 0, 1, MAssociationEndpointDescription::REFERENCE, 1);
  MAssociationDescription* bare = registry.addAssociation("Bare", toNothing, nullptr);
  // With no slash to split at, the whole name is the short name and the path is empty.
  EXPECT_STREQ("Bare", bare->getShortName().c_str());
  EXPECT_STREQ("", bare->getPathName().c_str());
  EXPECT_EQ(nullptr, bare->getEndpointB());
  // Synchronising has to pass over both the unresolvable class and the null end.
  bare->sync();
  EXPECT_EQ(nullptr, toNothing->getEndpointClass());
  // Without an end class there are no attributes to search, so the answer is null and not an
  // exception.
  EXPECT_EQ(nullptr, toNothing->getKeyAttribute("id"));

  // The type is held as a plain int so that 7, which matches none of the named types, can be tried
  // too; it gets the catch-all text.
  const struct {
    int type;
    const char* text;
  } rows[] = {{0, "REFERENCE"}, {1, "CONTAINMENT"}, {2, "CONSTRAINT_REF"}, {7, "BAD_ASSOC_TYPE"}};
  for (const auto& row : rows) {
    EXPECT_STREQ(row.text, MAssociationEndpointDescription::getAssociationTypeString(
                               static_cast<MAssociationEndpointDescription::MAssociationType>(row.type)));
  }
}

TEST(MOperationDescriptionTest, RequestAndReplyClassNames) {
  OrderModel m;
  MOperationDescription* create = m.registry.addOperation(m.order, "create", 0, "/kovra/public/class/Customer");
  // The name is the class's path, then the marker, the class's short name and the operation name
  // joined by carets: "/kovra/public/class/Order" and "create" give "/kovra/public/class/" plus
  // "^request^Order^create".
  EXPECT_STREQ("/kovra/public/class/^request^Order^create", create->getRequestClassName().c_str());
  EXPECT_STREQ("/kovra/public/class/^reply^Order^create", create->getReplyClassName().c_str());
  EXPECT_STREQ("/kovra/public/class/Order", create->getOperationClassName().c_str());
  EXPECT_EQ(m.order, create->getOperationClassDescription());
  EXPECT_EQ(create, m.order->getOperation("create"));
  EXPECT_EQ(m.customer, create->getReturnClassDescription());
  EXPECT_FALSE(create->isOneway());

  // Built directly, with null for both pointer arguments. The class name "^system" has no path, so
  // the result starts with a bare slash, and the double caret is the marker's closing one followed
  // by the name's own.
  MOperationDescription system("^system", nullptr, nullptr, "ping", 1, "/c/Unknown");
  EXPECT_STREQ("/^request^^system^ping", system.getRequestClassName().c_str());
  // The return class was named, but there is no registry to find it in.
  EXPECT_EQ(nullptr, system.getReturnClassDescription());
  EXPECT_EQ(nullptr, system.getOperationClassDescription());
}

TEST(MOperationDescriptionTest, ParametersAndExceptions) {
  OrderModel m;
  MOperationDescription* op = m.registry.addOperation(m.order, "update", 0, "");
  // Directions are matched with regard to case: "IN" is accepted as a parameter but counts as
  // neither input nor output.
  const struct {
    const char* direction;
    bool input;
    bool output;
  } rows[] = {{"in", true, false}, {"out", false, true}, {"inout", true, true}, {"IN", false, false}};
  for (const auto& row : rows) {
    MOperationParameterDescription* p = m.registry.addOperationParameter(op, row.direction, "string", row.direction, nullptr);
    EXPECT_EQ(row.input, p->isInput()) << row.direction;
    EXPECT_EQ(row.output, p->isOutput()) << row.direction;
  }
  // Two parameters may share a name. The ordered list keeps both, while the lookup by name gives
  // the later one: four from the table plus these two make 6, with the first "p" at index 4.
  MOperationParameterDescription* first = m.registry.addOperationParameter(op, "p", "string", "in", nullptr);
  MOperationParameterDescription* second = m.registry.addOperationParameter(op, "p", "Customer", "out", nullptr);
  EXPECT_EQ(6u, op->getOrderedParameters()->size());
  EXPECT_EQ(first, (*op->getOrderedParameters())[4u]);
  EXPECT_EQ(second, op->getParameter("p"));
  EXPECT_EQ(m.customer, second->getMemberClassDescription());
  // "/c/Failure" is not registered, yet the exception is filed under its name and gets its owner.
  MOperationExceptionDescription* failure = m.registry.addOperationException(op, "failure", "/c/Failure");
  EXPECT_EQ(failure, op->getException("failure"));
  EXPECT_EQ(nullptr, op->getException("other"));
  EXPECT_EQ(op, failure->getOwnerDescription());
}

TEST(MOperationDescriptionTest, ImplementationsAndProxies) {
  OrderModel m;
  MOperationDescription* create = m.registry.addOperation(m.order, "create", 0, "");
  // Made-up addresses that may be stored and compared but not followed. One of them is still filed
  // when the model goes, so an operation that deleted its implementations would break this test.
  MOperationImpl* impl = reinterpret_cast<MOperationImpl*>(0x10);
  MOperationImpl* other = reinterpret_cast<MOperationImpl*>(0x20);
  create->addImplementation("sales.rpc", impl);
  try {
    // The name is taken, so even a different implementation is refused, and the first one stays in
    // place as the lookup after the catch shows.
    create->addImplementation("sales.rpc", other);
    FAIL();
  } catch (const MException& e) {
    EXPECT_STREQ("YXSDKC-0086", e.getErrorCode().c_str());
    EXPECT_STREQ("errorRole", e.getRole().c_str());
    EXPECT_STREQ("Rpc", e.getCategory().c_str());
    EXPECT_STREQ("Rpc Operation already has an implementation: /kovra/public/class/Order^create",
                 e.getDescription(0).c_str());
    EXPECT_STREQ("S/MOperationDescription", e.getFileName().c_str());
  }
  EXPECT_EQ(impl, create->getOperationImpl("sales.rpc"));
  // Removing frees the name, which the next addImplementation relies on.
  create->removeImplementation("sales.rpc");
  EXPECT_EQ(nullptr, create->getOperationImpl("sales.rpc"));
  create->addImplementation("sales.rpc", other);
  EXPECT_EQ(other, create->getOperationImpl("sales.rpc"));

  // Neither a client of that name nor an implementation under "^default^": no proxy.
  // (With one under "^default^" the proxy would call it in process.)
  for (const char* client : {"", "no.such.client"}) {
    try {
      create->newOperationProxy(client, 1);
      FAIL() << client;
    } catch (const MException& e) {
      EXPECT_STREQ("YXSDKC-0137", e.getErrorCode().c_str());
      EXPECT_STREQ("Rpc", e.getCategory().c_str());
      EXPECT_STREQ("No proxy found for Operation: /kovra/public/class/Order^create", e.getDescription(0).c_str());
    }
  }
}
