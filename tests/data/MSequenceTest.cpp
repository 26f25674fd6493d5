// Sequences: bounded and unbounded classes, the adding operations and their refusals,
// positions and paths, the shared body and the deep copy, equality and text, the
// element names of the bus form, and writing into and reading from message trees
// through stand-in writers and readers.
#include "data/MSequence.h"

#include "KovUtil/MErrorCodes.h"
#include "ScalarTestSupport.h"
#include "BusFormSupport.h"
#include "StructuredTestSupport.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MSequenceImpl.h"
#include "data/MStringData.h"
#include "message/MTrackingInfo.h"
#include "message/MTree.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MSequenceClassDescription.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using scalar_test::raised;
using scalar_test::str;
using structured_test::FixedDeserializer;
using structured_test::TextSerializer;
using structured_test::fieldText;

namespace {

// Exercises MSequence against a small registry built afresh for each test. A sequence is a handle
// on a body, its MSequenceImpl, which holds the class description and the elements; copies and
// clones share that body, while deepCopy makes a new one. Appends check the element class and then
// the bound, whereas initial values are checked for their number alone. Reading from a message
// tree points the handle at another body instead of changing the shared one. The last tests repeat
// the round trip through the real bus and XML forms.
const char* const kMismatch = "The specified attribute type does not match with type in class description";
const char* const kValidation = "The MData sub-class failed the validation as per class description";

class Sequences : public ::testing::Test {
 protected:
  // Sequences made in a test body refer to this registry. They are locals of that body, so they
  // are gone before TearDown deletes it.
  void SetUp() override {
    registry = new MClassRegistry(nullptr);
    MModeledClassDescription* point = registry->addModeledClass("/kovra/public/class/Point", "");
    registry->addAttribute(point, "x", "i4", 0, 0, 0, nullptr);
    // Bag gives the tests a record with a sequence attribute, for paths that pass through a record
    // and for the check made when the attribute is set.
    MModeledClassDescription* bag = registry->addModeledClass("/t/Bag", "");
    registry->addAttribute(bag, "items", "sequence[i4]", 0, 0, 0, nullptr);
    registry->sync();
    registry->syncInheritance();
    TextSerializer writer;
    registry->setDefaultDataQvSerializer(&writer);
    FixedDeserializer reader;
    registry->setDefaultDataQvDeserializer(&reader);
    // These two are static and outlive a test. Resetting them here keeps one test's reader
    // settings, such as a pointer to one of its own locals, from reaching the next.
    FixedDeserializer::accepts = true;
    FixedDeserializer::value = nullptr;
  }
  void TearDown() override { delete registry; }

  // The class is read from the body, so the result follows the handle when deserialize gives it
  // another body.
  std::string fullName(const MSequence& s) { return str(s.getSequenceImpl()->getClassDescription()->getFullName()); }

  MClassRegistry* registry = nullptr;
};

TEST_F(Sequences, ANewSequenceIsEmpty) {
  MSequence seq(registry, "sequence[i4]");
  EXPECT_EQ(0u, seq.size());
  EXPECT_EQ("{}", str(seq.toString()));
  // Reading past the end gives null rather than an error, so callers must test the result; remove,
  // by contrast, throws.
  EXPECT_EQ(nullptr, seq[0]);
  EXPECT_EQ(12u, seq.getClassID());
  // The short name given to the constructor is resolved to this full name. "sequence[Point]"
  // further down relies on the same lookup for its element class.
  EXPECT_EQ("/kovra/public/sequence/yx/scalar/yx/sequence[i4]", fullName(seq));
}

TEST_F(Sequences, NamesThatAreNoSequenceClassAreRefused) {
  // The cast picks the overload, as a bare nullptr would fit both a registry and an application.
  // The error names the kind of parameter that was missing.
  EXPECT_RAISES(MSequence(static_cast<MClassRegistry*>(nullptr), "sequence[i4]"), "YXSDKC-0079",
                "NULL parameter passed: MClassRegistry instance");
  EXPECT_RAISES(MSequence(static_cast<MApp*>(nullptr), "sequence[i4]"), "YXSDKC-0079",
                "NULL parameter passed: MApp instance");
  // Two names of known classes that are not sequences, a sequence of an unknown element, and an
  // unknown name. They fail alike, and the error repeats the name as the caller wrote it.
  for (const char* name : {"i4", "/kovra/public/class/Point", "sequence[nothing]", "seq"}) {
    const MException e = raised([&] { MSequence(registry, name); });
    EXPECT_EQ("YXSDKC-0087", str(e.getErrorCode())) << name;
    EXPECT_EQ(std::string("Class description not available for: ") + name, str(e.getDescription(0)));
    EXPECT_EQ("S/MSequenceImpl", str(e.getFileName()));
  }
}

TEST_F(Sequences, ABoundedSequenceRefusesTheAppendBeyondItsMaximum) {
  // The number after the comma is the maximum: elements 0, 1 and 2 fit, and the fourth append is
  // refused without changing the size.
  MSequence seq(registry, "sequence[i4,3]");
  for (int i = 0; i < 3; ++i) seq.append(MInteger(i));
  const MException full = raised([&] { seq.append(MInteger(3)); });
  EXPECT_EQ("YXSDKC-0103", str(full.getErrorCode()));
  const std::string name = str(seq.getSequenceImpl()->getClassDescription()->getName());
  EXPECT_EQ(std::string(kValidation) + " " + name + ": sequence size limit exceeded", str(full.getDescription(0)));
  EXPECT_EQ(3u, seq.size());
  // The class test comes first, and its description is the catalogue text alone.
  MStringData text("t");
  // The sequence is full at this point, so the append breaks both rules, and the code that comes
  // back shows which one is tested first.
  const MException wrong = raised([&] { seq.append(text); });
  EXPECT_EQ("YXSDKC-0089", str(wrong.getErrorCode()));
  EXPECT_EQ(kMismatch, str(wrong.getDescription(0)));
  // An integer has the right class, so this refusal comes from the bound. Ownership passes only
  // when appendWithoutCopy succeeds; had the sequence kept the pointer, the delete below would
  // free it twice.
  MData* refused = new MInteger(9);
  EXPECT_THROW(seq.appendWithoutCopy(refused), MException);
  delete refused;  // still the caller's
  EXPECT_EQ("{0I4,1I4,2I4}", str(seq.toString()));

  MSequence unbounded(registry, "sequence[i4]");
  for (int i = 0; i < 50; ++i) unbounded.append(MInteger(i));
  EXPECT_EQ(50u, unbounded.size());
}

TEST_F(Sequences, ASequenceMadeFromItsDescriptionIsTheOneMadeFromItsName) {
  for (const char* name : {"sequence[i4]", "sequence[i4,3]", "sequence[string]"}) {
    MSequence byName(registry, name);
    const MSequenceClassDescription* description = byName.getSequenceImpl()->getClassDescription();
    // Skips the name lookup by passing the description itself. The new sequence must point at that
    // very description, not at an equal one.
    MSequence byDescription(registry, description);
    EXPECT_EQ(description, byDescription.getSequenceImpl()->getClassDescription()) << name;
    EXPECT_EQ(registry, byDescription.getSequenceImpl()->getClassRegistry());
    EXPECT_EQ(12u, byDescription.getClassID());
    EXPECT_EQ(0u, byDescription.size());
    EXPECT_TRUE(byDescription.isEqual(&byName));
  }
  MSequence any(registry, "sequence[i4]");
  // Taken from a working sequence, so that the registry is the one thing wrong in the next check.
  const MSequenceClassDescription* description = any.getSequenceImpl()->getClassDescription();
  EXPECT_RAISES(MSequence(static_cast<MClassRegistry*>(nullptr), description), "YXSDKC-0079",
                "NULL parameter passed: MClassRegistry instance");
  // A null description gives the same code as an unknown name, again from the module of the body.
  const MException e = raised([&] { MSequence(registry, static_cast<const MSequenceClassDescription*>(nullptr)); });
  EXPECT_EQ("YXSDKC-0087", str(e.getErrorCode()));
  EXPECT_EQ("S/MSequenceImpl", str(e.getFileName()));
}

TEST_F(Sequences, RoomMadeAheadChangesNeitherTheElementsNorTheBounds) {
  // Room asked for before, between and beyond the appends, more than a bounded class
  // holds, less than there is, and none at all.
  struct Case {
    const char* name;
    unsigned long room;
    int appended;  // tried
    unsigned long held;
  };
  // Room is a hint, not a limit or a size. In the third row room for 1000 is asked of a class
  // bounded at 3: of five appends, 0 to 2 are kept, and 3 and 4 are refused.
  const Case cases[] = {{"sequence[i4]", 5000, 5000, 5000}, {"sequence[i4]", 3, 40, 40},
                        {"sequence[i4,3]", 1000, 5, 3},    {"sequence[i4]", 0, 12, 12},
                        {"sequence[i4,3]", 2, 3, 3}};
  for (const Case& c : cases) {
    MSequence seq(registry, c.name);
    const std::string fullName = str(seq.getSequenceImpl()->getClassDescription()->getName());
    seq.reserve(c.room);
    EXPECT_EQ(0u, seq.size()) << c.name << " " << c.room;
    for (int i = 0; i < c.appended; ++i) {
      // Asks again halfway with elements present. In the second row this happens at i = 20 with a
      // room of 1, less than is already held, and must drop nothing.
      if (i == c.appended / 2) seq.reserve(c.room / 2);
      if (static_cast<unsigned long>(i) < c.held) {
        seq.append(MInteger(i));
      } else {
        EXPECT_RAISES(seq.append(MInteger(i)), "YXSDKC-0103",
                      std::string(kValidation) + " " + fullName + ": sequence size limit exceeded");
      }
    }
    ASSERT_EQ(c.held, seq.size()) << c.name << " " << c.room;
    for (unsigned long i = 0; i < c.held; ++i) EXPECT_EQ(static_cast<int>(i), seq[i]->getAsInt());
    // Reserved room is not readable: the position just past the last element gives null even where
    // more room was asked for.
    EXPECT_EQ(nullptr, seq[c.held]);
    seq.remove(0);
    EXPECT_EQ(c.held - 1, seq.size());
    // The sequence must stay usable after clear, and a room of 7 must not trouble the classes
    // bounded at 3.
    seq.clear();
    seq.reserve(7);
    seq.append(MInteger(1));
    EXPECT_EQ("{1I4}", str(seq.toString()));
  }
}

TEST_F(Sequences, InitialValuesAreCountedButNotChecked) {
  MInteger one(1);
  MStringData text("t");
  // The list holds plain pointers to locals, one of them twice. That works because the constructor
  // clones: the check on seq[0] below shows the sequence has an object of its own.
  MList<MData*> three;
  three.append(&one);
  three.append(&text);  // of the wrong class: accepted here
  three.append(&one);
  MSequence seq(registry, "sequence[i4,3]", three);
  EXPECT_EQ(3u, seq.size());
  EXPECT_NE(static_cast<MData*>(&one), seq[0]);

  // Four values exceed the bound of 3, and the constructor throws. The number is checked although
  // the classes of the values are not.
  MList<MData*> four(three);
  four.append(&one);
  EXPECT_RAISES(MSequence(registry, "sequence[i4,3]", four), "YXSDKC-0103",
                std::string(kValidation) + " sequence[i4,3]: sequence size limit exceeded");
}

TEST_F(Sequences, NullAppendsChangeNothing) {
  MSequence seq(registry, "sequence[i4]");
  seq.append(static_cast<const MData*>(nullptr));
  seq.appendWithoutCopy(nullptr);
  EXPECT_EQ(0u, seq.size());
  // No delete follows for this object: the sequence stores the pointer itself and owns it from the
  // append on.
  MData* owned = new MInteger(4);
  seq.appendWithoutCopy(owned);
  EXPECT_EQ(owned, seq[0]);
}

// Values a reader checked one by one go in after the elements there, in their order,
// the very objects handed over; a bounded sequence keeps taking appends up to its bound.
TEST_F(Sequences, CheckedValuesAreTakenOverInOrder) {
  MSequence seq(registry, "sequence[i4,3]");
  seq.append(MInteger(0));
  MData* const checked[] = {new MInteger(1), new MInteger(2)};
  // The two objects now belong to the sequence, while the array that carried them stays the
  // test's. A null array is fine when the count is 0.
  seq.appendChecked(checked, 2);
  seq.appendChecked(nullptr, 0);
  ASSERT_EQ(3u, seq.size());
  EXPECT_EQ(checked[0], seq[1]);
  EXPECT_EQ(checked[1], seq[2]);
  EXPECT_EQ("{0I4,1I4,2I4}", str(seq.toString()));
  // The values taken over count towards the maximum: 1 + 2 fills the bound of 3, so this append is
  // refused.
  EXPECT_THROW(seq.append(MInteger(3)), MException);
}

TEST_F(Sequences, AnAppendedRecordSharesItsBody) {
  MSequence seq(registry, "sequence[Point]");
  MInstance point(registry, "/kovra/public/class/Point");
  // The append clones the handle, not the attributes, so x set on point afterwards shows up in the
  // element. Callers who reuse a record after appending it change what the sequence holds.
  seq.append(point);
  point.set("x", MInteger(5));
  EXPECT_EQ("5I4", str(seq.get("[0].x", 1)->toString()));
  EXPECT_EQ("5I4", str(seq.get("0.x", 1)->toString()));
}

TEST_F(Sequences, RemoveShiftsTheLaterElements) {
  MSequence seq(registry, "sequence[i4]");
  for (int i = 0; i < 3; ++i) seq.append(MInteger(i));
  // 3 equals the size and is the first position out of range; the cast of -1 gives the largest
  // unsigned long. Neither call may touch the elements.
  EXPECT_RAISES(seq.remove(3), "YXSDKC-0145", "MVector range error.");
  EXPECT_THROW(seq.remove(static_cast<unsigned long>(-1)), MException);
  EXPECT_TRUE(seq.remove(0));
  EXPECT_EQ("{1I4,2I4}", str(seq.toString()));
}

TEST_F(Sequences, PathsPickElementsByPosition) {
  MSequence seq(registry, "sequence[i4]");
  for (int i = 0; i < 3; ++i) seq.append(MInteger(10 + i));
  // Elements are 10, 11 and 12, so a text tells which position was picked. A path without digits
  // such as "x" reads as position 0, whereas "-1", "." and positions from 3 on give null.
  struct Case {
    const char* path;
    const char* text;  // null: no value
  } cases[] = {
      {"1", "11I4"}, {"[1]", "11I4"}, {"2", "12I4"}, {"x", "10I4"}, {"-1", nullptr},
      {".", nullptr}, {"3", nullptr},  {"[3]", nullptr},
  };
  for (const Case& c : cases) {
    MData* found = seq.get(c.path, 1);
    if (c.text == nullptr) {
      EXPECT_EQ(nullptr, found) << c.path;
    } else {
      ASSERT_NE(nullptr, found) << c.path;
      EXPECT_EQ(c.text, str(found->toString())) << c.path;
    }
    // With 0 as the second argument the same paths give null, even those that found an element
    // above.
    EXPECT_EQ(nullptr, seq.get(c.path, 0)) << c.path;
  }
  // An empty path names the sequence itself, not an element.
  EXPECT_EQ(&seq, seq.get("", 1));
  EXPECT_EQ(nullptr, seq.get("", 0));

  // Through a record: "items[1]" and "items.1".
  MInstance bag(registry, "/t/Bag");
  bag.set("items", seq);
  EXPECT_EQ("11I4", str(bag.get("items[1]", 1)->toString()));
  EXPECT_EQ("11I4", str(bag.get("items.1", 1)->toString()));
}

TEST_F(Sequences, CopiesShareTheBodyAndDeepCopiesDoNot) {
  MSequence seq(registry, "sequence[Point]");
  MInstance point(registry, "/kovra/public/class/Point");
  seq.append(point);
  // Set before the copies are made, since both kinds of copy are expected to carry it, while the
  // deep copy must not.
  MTrackingInfo info("s-1");
  seq.setTrackingInfo(info);

  std::unique_ptr<MSequence> shallow(static_cast<MSequence*>(seq.clone(0)));
  MSequence copied(seq);
  // Appended through one handle and counted through another: the three handles have one body, so
  // seq now holds two elements as well.
  copied.append(point);
  EXPECT_EQ(2u, shallow->size());
  EXPECT_EQ("s-1", str(shallow->getTrackingInfo().getTrackingId()));
  EXPECT_EQ("s-1", str(copied.getTrackingInfo().getTrackingId()));

  std::unique_ptr<MSequence> deep(static_cast<MSequence*>(seq.deepCopy()));
  EXPECT_NE("s-1", str(deep->getTrackingInfo().getTrackingId()));
  EXPECT_TRUE(seq == *deep);
  // Elements are copied deeply: a change to the record does not reach the deep copy.
  point.set("x", MInteger(7));
  EXPECT_EQ("7I4", str(seq.get("0.x", 1)->toString()));
  EXPECT_EQ(nullptr, deep->get("0.x", 1));
  EXPECT_FALSE(seq == *deep);

  // Dropping one handle must leave the body alive for the others. Clearing through copied then
  // empties seq too, and the deep copy keeps its two elements.
  shallow.reset();
  copied.clear();
  EXPECT_EQ(0u, seq.size());
  EXPECT_EQ(2u, deep->size());
}

TEST_F(Sequences, EqualityComparesElementsNotClasses) {
  MSequence a(registry, "sequence[i4]");
  // The bound makes this another class than that of a, yet equal elements are enough for equality.
  MSequence b(registry, "sequence[i4,5]");
  MSequence c(registry, "sequence[i4]");
  a.append(MInteger(1));
  b.append(MInteger(1));
  c.append(MInteger(2));
  EXPECT_TRUE(a.isEqual(&b));
  EXPECT_FALSE(a.isEqual(&c));
  // c is now {2, 1}: it contains the 1 of a, but length and order count.
  c.append(MInteger(1));
  EXPECT_FALSE(a == c);
  MInstance point(registry, "/kovra/public/class/Point");
  // A record and null are simply unequal, without an error, and the record gives the same answer
  // the other way round.
  EXPECT_FALSE(a.isEqual(&point));
  EXPECT_FALSE(a.isEqual(nullptr));
  EXPECT_FALSE(point.isEqual(&a));
}

TEST_F(Sequences, ClassesJudgeSequencesByTheirElements) {
  MSequence seq(registry, "sequence[i4]");
  MBaseClassDescription* own = seq.getClassDescription();
  EXPECT_TRUE(own->isValidData(&seq));  // empty
  seq.append(MInteger(1));
  EXPECT_TRUE(own->isValidData(&seq));
  MStringData text("t");
  // Initial values are not checked for their class, which makes this constructor the way to get a
  // sequence with a wrong element for isValidData to find.
  MList<MData*> mixed;
  mixed.append(&text);
  MSequence wrong(registry, "sequence[i4]", mixed);
  EXPECT_FALSE(own->isValidData(&wrong));
  EXPECT_TRUE(seq.conformType(own));
  EXPECT_TRUE(seq.conformType(MPrimitiveClassDescription::m_any));
  EXPECT_FALSE(seq.conformType(registry->getClassDescription("/kovra/public/class/Point")));
  // A record attribute declared as a sequence takes one.
  MInstance bag(registry, "/t/Bag");
  bag.set("items", seq);
  // wrong has the very class the attribute declares, so it is refused for its element: setting an
  // attribute looks inside the sequence.
  EXPECT_THROW(bag.set("items", wrong), MException);
}

TEST(MSequenceNames, TheBusFormElementNamesArePrebuilt) {
  // The entry at index n is the text of n between carets. The table is static, so this test needs
  // no registry and does not use the fixture.
  EXPECT_EQ("^0^", str(MSequence::m_seqAttrName[0]));
  EXPECT_EQ("^1^", str(MSequence::m_seqAttrName[1]));
  EXPECT_EQ("^512^", str(MSequence::m_seqAttrName[512]));
  EXPECT_EQ("^1023^", str(MSequence::m_seqAttrName[1023]));
}

TEST_F(Sequences, SerializeUsesTheRegistryDefaultFormatInTheShortForm) {
  MSequence seq(registry, "sequence[i4]");
  seq.append(MInteger(1));
  // The tree starts in another format with a field in it. The short form of serialize takes the
  // format from the registry, and the change of format drops the old field.
  registry->setMessageFormat(M_YXQV_MESSAGE_FORMAT);
  MTree tree(M_QV_MESSAGE_FORMAT);
  tree.append("old", "x");
  TextSerializer mine;
  EXPECT_TRUE(seq.serialize(tree, &mine));
  EXPECT_EQ(M_YXQV_MESSAGE_FORMAT, tree.getMessageFormat());
  EXPECT_EQ("<none>", fieldText(tree, "old"));
  EXPECT_EQ("{1I4}", fieldText(tree, "sequence"));
  // serialize hands the sequence's registry to the serializer it was given.
  EXPECT_EQ(registry, mine.getClassRegistry());

  // This tree already has the format asked for, so the field in it survives the write.
  MTree again(M_YXQV_MESSAGE_FORMAT);
  again.append("old", "x");
  EXPECT_TRUE(seq.serialize(again, M_YXQV_MESSAGE_FORMAT, nullptr));
  EXPECT_EQ("x", fieldText(again, "old"));
  // Null asks for the registry's default serializer. The fixture sets one for the QV form but none
  // for XML, so this raises an error instead of writing nothing.
  MTree xml(M_XMLQV_MESSAGE_FORMAT);
  EXPECT_EQ("YXSDKC-0101", str(raised([&] { seq.serialize(xml, M_XMLQV_MESSAGE_FORMAT, nullptr); }).getErrorCode()));
}

TEST_F(Sequences, DeserializeAdoptsASequenceAndRefusesAnythingElse) {
  MSequence seq(registry, "sequence[i4]");
  seq.append(MInteger(1));
  MSequence sharer(seq);
  // Kept to compare by pointer: after a failed read the handle must still be on this body.
  MSequenceImpl* body = seq.getSequenceImpl();

  MInstance point(registry, "/kovra/public/class/Point");
  // The reader hands back a record and then null; neither is a sequence, so both are refused with
  // the same code.
  for (const MData* value : {static_cast<const MData*>(&point), static_cast<const MData*>(nullptr)}) {
    FixedDeserializer::value = value;
    const MException e = raised([&] { seq.deserialize(MTree(M_QV_MESSAGE_FORMAT)); });
    EXPECT_EQ("YXSDKC-0101", str(e.getErrorCode()));
    EXPECT_EQ("S/MSequence", str(e.getFileName()));
    EXPECT_EQ(body, seq.getSequenceImpl());
  }
  FixedDeserializer::accepts = false;
  EXPECT_RAISES(seq.deserialize(MTree(M_QV_MESSAGE_FORMAT)), "YXSDKC-0101",
                "This usage of the operation is not supported with this version:  "
                "Deserializer unable to handle the message type");
  FixedDeserializer::accepts = true;

  // Differs from seq in element class and bound, to show that a read may replace the class and not
  // just the elements.
  MSequence other(registry, "sequence[string,4]");
  other.append(MStringData("s"));
  FixedDeserializer::value = &other;
  seq.deserialize(MTree(M_QV_MESSAGE_FORMAT));
  // The handle moves to the body of the sequence that was read, so its maximum is now 4. The
  // sharer stays on the old body and keeps {1I4}, so a read through one handle does not reach the
  // others.
  EXPECT_EQ(other.getSequenceImpl(), seq.getSequenceImpl());
  EXPECT_EQ(4u, MSequenceClassDescription::downCast(seq.getClassDescription())->getMaxLength());
  EXPECT_EQ(1u, sharer.size());
  EXPECT_EQ("{1I4}", str(sharer.toString()));

  // A record refuses a tree that holds a sequence, with the sequence text.
  EXPECT_RAISES(point.deserialize(MTree(M_QV_MESSAGE_FORMAT)), "YXSDKC-0101",
                "This usage of the operation is not supported with this version:  "
                "This MTree was serialized from an MSequence - use MDataFactory::createSequence() instead.");
}

// Through the bus and XML data forms.
class SequenceForms : public Sequences, public ::testing::WithParamInterface<bus_form::Form> {
 protected:
  // The base runs first because it creates the registry that useForm works on.
  void SetUp() override {
    Sequences::SetUp();
    bus_form::useForm(GetParam(), registry);
  }
};

TEST_P(SequenceForms, SequencesComeBackThroughTheForm) {
  MSequence numbers(registry, "sequence[i4]");
  for (int i = 0; i < 3; ++i) numbers.append(MInteger(i));
  numbers.setTrackingInfo(MTrackingInfo("n-1"));
  MSequence points(registry, "sequence[Point]");
  MInstance point(registry, "/kovra/public/class/Point");
  point.set("x", MInteger(5));
  points.append(point);
  points.append(point);
  // With no elements to go by, the class must travel in the tree itself: the target starts as
  // sequence[i4] and has to end as sequence[string,4].
  MSequence empty(registry, "sequence[string,4]");
  MInstance bag(registry, "/t/Bag");
  bag.set("items", numbers);

  for (const MSequence* sequence : {&numbers, &points, &empty}) {
    // The tree starts in the plain format while the write asks for the envelope format, so
    // serialize has to switch it.
    MTree tree(bus_form::plainFormat(GetParam()));
    ASSERT_TRUE(sequence->serialize(tree, bus_form::envelopeFormat(GetParam()), nullptr));
    MSequence target(registry, "sequence[i4]");
    target.setTrackingInfo(MTrackingInfo("replaced"));
    // Holds on to the target's first body, which must still be empty after the target has read its
    // elements.
    MSequence sharer(target);
    target.deserialize(tree);
    EXPECT_TRUE(target.isEqual(sequence)) << str(sequence->toString()) << " / " << str(target.toString());
    // The handle read into takes the tree's tracking record in place of its own.
    const std::string written = str(const_cast<MSequence*>(sequence)->trackingRecord().getTrackingId());
    EXPECT_NE("replaced", written);
    EXPECT_EQ(written, str(target.trackingRecord().getTrackingId()));
    EXPECT_EQ(written, str(target.getTrackingInfo().getTrackingId()));
    EXPECT_EQ(fullName(*sequence), fullName(target));
    EXPECT_EQ(0u, sharer.size());
  }
  // Here the sequence travels inside a record. The record is built straight from the tree, and its
  // equality with bag covers the nested elements.
  MTree tree(bus_form::envelopeFormat(GetParam()));
  ASSERT_TRUE(bag.serialize(tree, nullptr));
  MInstance back(registry, tree, nullptr);
  EXPECT_TRUE(back.isEqual(&bag));
}

// Runs the round trip once for each form, and formName puts the form into the test's name.
INSTANTIATE_TEST_SUITE_P(Forms, SequenceForms, ::testing::Values(bus_form::kBus, bus_form::kXml),
                         bus_form::formName);

}  // namespace
