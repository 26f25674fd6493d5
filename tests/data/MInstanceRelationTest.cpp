// Association checks of record bodies: relation lookup, the type of the record at the
// other end, and key values compared pair by pair against related records.
#include "KovUtil/MErrorCodes.h"
#include "data/MInstance.h"
#include "data/MInstanceImpl.h"
#include "data/MInteger.h"
#include "data/MSequence.h"
#include "data/MStringData.h"
#include "metadata/MAssociationDescription.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "tests/data/ScalarTestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

using scalar_test::raised;
using scalar_test::str;

namespace {
const char* const kCustomer = "/kovra/public/class/shop/Customer";
const char* const kOrder = "/kovra/public/class/shop/Order";
const char* const kBuys = "/kovra/public/association/shop/Buys";

// Each call makes a fresh list, so no two endpoints share one. An empty argument gives an empty
// list, which is a different case from the null list that "Loose" has at its other end.
MList<MBasicString>* keys(std::initializer_list<const char*> names) {
  MList<MBasicString>* list = new MList<MBasicString>();
  for (const char* name : names) list->append(name);
  return list;
}

// A customer is keyed by id and region; an order refers to one by the same pair. A
// special customer inherits from customer; employees manage employees.
class RelationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MModeledClassDescription* customer = m_registry.addModeledClass(kCustomer, "");
    m_registry.addAttribute(customer, "id", "string", 1, 0, 0, nullptr);
    m_registry.addAttribute(customer, "region", "string", 1, 0, 0, nullptr);
    MModeledClassDescription* order = m_registry.addModeledClass(kOrder, "");
    m_registry.addAttribute(order, "customerId", "string", 0, 0, 0, nullptr);
    m_registry.addAttribute(order, "customerRegion", "string", 0, 0, 0, nullptr);
    m_registry.addAttribute(order, "number", "i4", 0, 0, 0, nullptr);
    m_registry.addModeledClass("/kovra/public/class/shop/SpecialCustomer", kCustomer);
    MModeledClassDescription* employee = m_registry.addModeledClass("/kovra/public/class/shop/Employee", "");
    m_registry.addAttribute(employee, "id", "string", 1, 0, 0, nullptr);
    m_registry.addAttribute(employee, "managerId", "string", 0, 0, 0, nullptr);
    m_registry.addModeledClass("/kovra/public/class/shop/Bystander", "");

    // Keys are paired by position, so both lists must have the same order: id goes with customerId
    // and region with customerRegion.
    associate(kBuys, kCustomer, keys({"id", "region"}), kOrder, keys({"customerId", "customerRegion"}));
    // One key against two, for the check of list lengths.
    associate("/kovra/public/association/shop/Lopsided", kCustomer, keys({"id"}), kOrder,
              keys({"customerId", "customerRegion"}));
    associate("/kovra/public/association/shop/Loose", kCustomer, nullptr, kOrder, keys({}));
    // Both ends are the same class and differ only in their keys: end A holds managerId, end B the
    // id it refers to.
    associate("/kovra/public/association/shop/Manages", "/kovra/public/class/shop/Employee", keys({"managerId"}),
              "/kovra/public/class/shop/Employee", keys({"id"}));
    // Called once the fixture's classes and associations are all registered. Whatever is added to
    // the setup belongs above these two calls.
    m_registry.sync();
    m_registry.syncInheritance();
  }

  // A null class name leaves out that end altogether, while a name the registry does not know
  // gives an end without a class description. The tests on missing ends need both.
  void associate(const char* name, const char* aClass, MList<MBasicString>* aKeys, const char* bClass,
                 MList<MBasicString>* bKeys) {
    MAssociationEndpointDescription* a = aClass == nullptr ? nullptr
        : m_registry.newAssociationEndpointDescription("a", aClass, aKeys, 0, -1,
                                                       MAssociationEndpointDescription::REFERENCE, 1);
    MAssociationEndpointDescription* b = bClass == nullptr ? nullptr
        : m_registry.newAssociationEndpointDescription("b", bClass, bKeys, 0, -1,
                                                       MAssociationEndpointDescription::REFERENCE, 1);
    m_registry.addAssociation(name, a, b);
  }

  // A null argument leaves the attribute without a value, which is not the same as an empty
  // string: the key check reports it as a value not provided.
  MInstance customer(const char* id, const char* region) {
    MInstance record(&m_registry, kCustomer);
    if (id != nullptr) record.set("id", MStringData(MBasicString(id)));
    if (region != nullptr) record.set("region", MStringData(MBasicString(region)));
    return record;
  }

  MInstance order(const char* id, const char* region) {
    MInstance record(&m_registry, kOrder);
    if (id != nullptr) record.set("customerId", MStringData(MBasicString(id)));
    if (region != nullptr) record.set("customerRegion", MStringData(MBasicString(region)));
    return record;
  }

  // The element type "any" lets a test put in a value that is not a record. An appended record
  // stays tied to the caller's: a later set or unSet on it is seen through the sequence.
  MSequence related(std::initializer_list<const MData*> elements) {
    MSequence sequence(&m_registry, "sequence[any]");
    for (const MData* element : elements) sequence.append(*element);
    return sequence;
  }

  MClassRegistry m_registry{nullptr};
};

// A macro, so that a failed expectation is reported at the line that uses it. The call runs once,
// inside a lambda that sees the test's locals by reference. The description must match as a whole:
// the catalogue text, one blank, then the detail.
#define EXPECT_CODE_DETAIL(call, code, catalogueText, detail)                                       \
  do {                                                                                              \
    const MException e_ = raised([&] { call; });                                                    \
    EXPECT_EQ(std::string(code), str(e_.getErrorCode()));                                           \
    EXPECT_EQ(std::string(catalogueText) + " " + (detail), str(e_.getDescription(0)));              \
  } while (0)
}  // namespace

TEST_F(RelationTest, RelationCheckFindsQualifiedNamesInTheClassAndShortNamesInTheRegistry) {
  MInstance buyer = customer("c1", "EU");
  MInstance bystander(&m_registry, "/kovra/public/class/shop/Bystander");
  EXPECT_NO_THROW(buyer.getInstanceImpl()->isRelationValid(kBuys));
  // A short name is the registry's: any record passes.
  EXPECT_NO_THROW(bystander.getInstanceImpl()->isRelationValid("Buys"));
  // The detail is the relation's name as asked for, although the text before it says "Class:".
  EXPECT_CODE_DETAIL(bystander.getInstanceImpl()->isRelationValid(kBuys), M_ERR_USAGE_MISSING_CLASS_RELATION,
                     "Class does not have relation. Class:", kBuys);
  // An unknown short name fails in the registry, with another code than a relation the class
  // lacks.
  const MException e = raised([&] { buyer.getInstanceImpl()->isRelationValid("Sells"); });
  EXPECT_EQ("YXSDKC-0090", str(e.getErrorCode()));
  EXPECT_EQ("S/MInstanceImpl", str(e.getFileName()));
}

// One record has to match one end and the other record the opposite end, in either order. Two
// customers fail because nothing matches the order end. A special customer fails although it
// inherits from customer, since its own full name is neither end's.
TEST_F(RelationTest, RelationTypeIsSymmetricAndMatchesFullNamesOnly) {
  MInstance buyer = customer("c1", "EU");
  MInstance purchase = order("c1", "EU");
  MInstance special(&m_registry, "/kovra/public/class/shop/SpecialCustomer");
  MInstance boss(&m_registry, "/kovra/public/class/shop/Employee");
  MInstance clerk(&m_registry, "/kovra/public/class/shop/Employee");
  const struct {
    const char* name;
    MInstance* self;
    MInstance* other;
    bool expected;
  } rows[] = {
      {"customer to order", &buyer, &purchase, true},
      {"order to customer", &purchase, &buyer, true},
      {"customer to customer", &buyer, &buyer, false},
      {"order to order", &purchase, &purchase, false},
      {"subclass of an end class", &special, &purchase, false},
      {"order to subclass", &purchase, &special, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.expected, row.self->getInstanceImpl()->isRelationTypeValid("Buys", row.other->getInstanceImpl()))
        << row.name;
  }
  // Both ends name the employee class, so two records of the same class fit here, unlike the two
  // customers above.
  EXPECT_TRUE(boss.getInstanceImpl()->isRelationTypeValid("Manages", clerk.getInstanceImpl()));
}

TEST_F(RelationTest, RelationTypeNamesWhatIsMissing) {
  // These are added after the fixture's sync calls, and the lookup by short name finds them all
  // the same: the errors below name the missing end, not the association.
  associate("/kovra/public/association/shop/NoA", nullptr, nullptr, kOrder, nullptr);
  associate("/kovra/public/association/shop/UnknownA", "/kovra/public/class/shop/Gone", nullptr, kOrder, nullptr);
  associate("/kovra/public/association/shop/NoB", kCustomer, nullptr, nullptr, nullptr);
  associate("/kovra/public/association/shop/UnknownB", kCustomer, nullptr, "/kovra/public/class/shop/Gone", nullptr);
  MInstance buyer = customer("c1", "EU");
  MInstanceImpl* body = buyer.getInstanceImpl();
  // `detail` tells how far the lookup got: the association itself, one of its ends, or the class
  // description of that end.
  const struct {
    const char* association;
    const char* detail;
  } rows[] = {
      {"Sells", "Sells"},
      {"NoA", "Endpoint A"},
      {"UnknownA", "Endpoint A Class Description"},
      {"NoB", "Endpoint B"},
      {"UnknownB", "Endpoint B Class Description"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.association);
    // The same body stands for both records. That is enough, as the error is raised before their
    // types could matter.
    EXPECT_CODE_DETAIL(body->isRelationTypeValid(row.association, body), M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE,
                       "Class description not available for:", row.detail);
    // The key check reports the same missing ends, but an unknown association as a
    // missing relation.
    if (std::string(row.association) != "Sells") {
      // An empty sequence will do, because the ends are looked up before any related record.
      MSequence none = related({});
      EXPECT_CODE_DETAIL(body->isKeyValid(row.association, &none), M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE,
                         "Class description not available for:", row.detail);
    }
  }
  MSequence none = related({});
  EXPECT_CODE_DETAIL(body->isKeyValid("Sells", &none), M_ERR_USAGE_MISSING_CLASS_RELATION,
                     "Class does not have relation. Class:", "Sells");
}

TEST_F(RelationTest, KeyCheckOffRaisesNothing) {
  MInstance buyer = customer("c1", "EU");
  MInstance stranger = order("c2", "US");
  MSequence orders = related({&stranger});
  MInstanceImpl* body = buyer.getInstanceImpl();
  // validateKey returns the setting it has just stored, not the one before: the check is on by
  // default, as the other tests show, yet this returns 0.
  EXPECT_EQ(0, body->validateKey(0));
  EXPECT_NO_THROW(body->isKeyValid("Buys", &orders));
  EXPECT_NO_THROW(body->isKeyValid("Lopsided", &orders));
  // With the check off, neither the unknown association nor the null sequence is looked at.
  EXPECT_NO_THROW(body->isKeyValid("Sells", nullptr));
  EXPECT_EQ(1, body->validateKey(1));
  // The same records that passed above now fail on the first pair, "c1" against "c2".
  EXPECT_CODE_DETAIL(body->isKeyValid("Buys", &orders), M_ERR_USAGE_CLASS_RELATION_KEY_NOT_EQUAL,
                     "Key attribute does not match reference:", "id");
}

TEST_F(RelationTest, KeyListsOfDifferentLengthsAreRefusedBeforeAnyValue) {
  // Neither record holds a key value: the lists are compared first.
  MInstance buyer = customer(nullptr, nullptr);
  MInstance purchase = order(nullptr, nullptr);
  MSequence orders = related({&purchase});
  // If values were read first, the error would be about a missing key value. Unequal lengths of
  // the lists are reported instead.
  const MException e = raised([&] { buyer.getInstanceImpl()->isKeyValid("Lopsided", &orders); });
  EXPECT_EQ("YXSDKC-0099", str(e.getErrorCode()));
  // This message carries no detail, so it is compared directly: EXPECT_CODE_DETAIL would expect a
  // blank and more text after it.
  EXPECT_EQ("Key list mismatch on both endpoints:", str(e.getDescription(0)));
  // From the other end too.
  MSequence customers = related({&buyer});
  EXPECT_EQ("YXSDKC-0099", str(raised([&] { purchase.getInstanceImpl()->isKeyValid("Lopsided", &customers); })
                                   .getErrorCode()));
}

TEST_F(RelationTest, KeysAreCheckedPairByPairAcrossAllRelatedRecords) {
  // The customer lacks its second key; the second order's first key differs. The first
  // pair is checked against every order before the second pair is looked at.
  MInstance buyer = customer("c1", nullptr);
  MInstance first = order("c1", "EU");
  MInstance second = order("c2", "EU");
  MSequence orders = related({&first, &second});
  MInstanceImpl* body = buyer.getInstanceImpl();
  // The id pair holds for the first order and fails for the second, "c1" against "c2". A check
  // that went order by order would reach the first order's region pair before that and report the
  // missing region.
  EXPECT_CODE_DETAIL(body->isKeyValid("Buys", &orders), M_ERR_USAGE_CLASS_RELATION_KEY_NOT_EQUAL,
                     "Key attribute does not match reference:", "id");

  second.set("customerId", MStringData(MBasicString("c1")));  // shared with the element
  // With the ids now equal for both orders, the check moves on to the second pair and finds no
  // region in the customer.
  EXPECT_CODE_DETAIL(body->isKeyValid("Buys", &orders), M_ERR_USAGE_CLASS_RELATION_NO_KEY_VALUE,
                     "Value not provided for key attribute:", "region");

  buyer.set("region", MStringData(MBasicString("EU")));
  // The short name and the full name lead to the same association, and both pairs now hold for
  // both orders.
  EXPECT_NO_THROW(body->isKeyValid("Buys", &orders));
  EXPECT_NO_THROW(body->isKeyValid(kBuys, &orders));

  // A related record whose key attribute holds no value is named by its own key.
  second.unSet("customerRegion");
  EXPECT_CODE_DETAIL(body->isKeyValid("Buys", &orders), M_ERR_USAGE_CLASS_RELATION_NO_KEY_VALUE,
                     "Value not provided for key attribute:", "customerRegion");
  // A related record without such an attribute at all is named by this record's key.
  MInstance notAnOrder = customer("c1", "EU");
  // A customer stands where an order is expected. It has no customerId at all, so the error cannot
  // come from an unset value and names "id", this record's key in that pair.
  MSequence wrong = related({&notAnOrder});
  EXPECT_CODE_DETAIL(body->isKeyValid("Buys", &wrong), M_ERR_USAGE_CLASS_RELATION_NO_KEY_VALUE,
                     "Value not provided for key attribute:", "id");
}

TEST_F(RelationTest, KeyCheckFromTheOtherEndAndOnASelfAssociation) {
  MInstance purchase = order("c1", "EU");
  MInstance buyer = customer("c1", "EU");
  MInstance other = customer("c1", "US");
  MSequence customers = related({&buyer});
  // The order is at end B, so its own keys are taken from that end's list and the customer's from
  // end A's.
  EXPECT_NO_THROW(purchase.getInstanceImpl()->isKeyValid("Buys", &customers));
  MSequence both = related({&buyer, &other});
  // The first pair holds for both customers. In the second, "EU" matches the first customer and
  // not the other one's "US", and the error names the key of the record being checked, not the
  // related one's "region".
  EXPECT_CODE_DETAIL(purchase.getInstanceImpl()->isKeyValid("Buys", &both), M_ERR_USAGE_CLASS_RELATION_KEY_NOT_EQUAL,
                     "Key attribute does not match reference:", "customerRegion");

  // End A is this record's: its manager id against the related records' ids.
  MInstance clerk(&m_registry, "/kovra/public/class/shop/Employee");
  // The clerk has a managerId but no id. Were it taken for end B, its own key would be id and the
  // check would report a missing value.
  clerk.set("managerId", MStringData(MBasicString("e7")));
  MInstance boss(&m_registry, "/kovra/public/class/shop/Employee");
  boss.set("id", MStringData(MBasicString("e7")));
  MSequence bosses = related({&boss});
  EXPECT_NO_THROW(clerk.getInstanceImpl()->isKeyValid("Manages", &bosses));
  // The change reaches the element in the sequence, so "e7" is now compared with "e8".
  boss.set("id", MStringData(MBasicString("e8")));
  EXPECT_CODE_DETAIL(clerk.getInstanceImpl()->isKeyValid("Manages", &bosses), M_ERR_USAGE_CLASS_RELATION_KEY_NOT_EQUAL,
                     "Key attribute does not match reference:", "managerId");
}

TEST_F(RelationTest, EmptyRelatedSequenceAndEmptyKeyLists) {
  MInstance buyer = customer("c1", nullptr);
  MSequence none = related({});
  // With no related record only this record's own values are looked at.
  EXPECT_CODE_DETAIL(buyer.getInstanceImpl()->isKeyValid("Buys", &none), M_ERR_USAGE_CLASS_RELATION_NO_KEY_VALUE,
                     "Value not provided for key attribute:", "region");
  // With both of its own keys filled and no order to compare them with, the record passes.
  buyer.set("region", MStringData(MBasicString("EU")));
  EXPECT_NO_THROW(buyer.getInstanceImpl()->isKeyValid("Buys", &none));
  // No keys at either end (one list absent, one empty): nothing to compare, not even the
  // kind of the related values.
  MInteger notARecord(5);
  // The integer would be refused if there were a key pair to compare. That it passes shows that
  // related values are looked at per pair and not up front.
  MSequence odd = related({&notARecord});
  EXPECT_NO_THROW(buyer.getInstanceImpl()->isKeyValid("Loose", &odd));
}

TEST_F(RelationTest, KeyCheckRefusesWhatItCannotCompare) {
  MInstance buyer = customer("c1", "EU");
  MInstanceImpl* body = buyer.getInstanceImpl();
  // A record at neither end of the association has no relation to check.
  MInstance clerk(&m_registry, "/kovra/public/class/shop/Employee");
  MSequence none = related({});
  // This differs from the unknown association: "Buys" exists with both ends, but neither end is
  // the employee class.
  EXPECT_CODE_DETAIL(clerk.getInstanceImpl()->isKeyValid("Buys", &none), M_ERR_USAGE_MISSING_CLASS_RELATION,
                     "Class does not have relation. Class:", "Buys");
  // A null sequence is an error once the check is on, whereas an empty one is accepted.
  EXPECT_CODE_DETAIL(body->isKeyValid("Buys", nullptr), M_ERR_USAGE_NULL_PARAMETER, "NULL parameter passed:",
                     "MSequence instance");
  MInstance purchase = order("c1", "EU");
  MInteger notARecord(5);
  // The matching order comes first, so the check gets past element 0 and has to stop at the
  // integer. The index in the message counts from zero.
  MSequence mixed = related({&purchase, &notARecord});
  const MException e = raised([&] { body->isKeyValid("Buys", &mixed); });
  EXPECT_EQ(std::string(M_ERR_USAGE_UNSUPPORTED_OPERATION), str(e.getErrorCode()));
  // Only the part that names the element is searched for, so the rest of the description may
  // change without breaking the test.
  EXPECT_NE(std::string::npos, str(e.getDescription(0)).find("related element 1 is not a record"));
}
