// The advisory document over a record of the advisory class: construction against the
// registry, the named accessors, the severity range and sharing with a record.
#include "KovUtil/MErrorCodes.h"
#include "data/MAdvisoryDocument.h"
#include "data/MAssocList.h"
#include "data/MDateTime.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MStringData.h"
#include "message/MTree.h"
#include "tests/data/BusFormSupport.h"
#include "tests/data/DocumentClasses.h"
#include "tests/data/ScalarTestSupport.h"
#include "tests/data/StructuredTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using document_test::kAdvisoryClass;
using scalar_test::raised;
using scalar_test::str;

namespace {
// Compared with the whole description of the raised error, so a change of wording in the catalogue
// fails the construction test.
const char* const kNotDefined = "Config info for baseAdvisoryDocument is not found in the repository";

// Each test gets its own registry, as the framework builds a new fixture object per test. A
// changed message format or default serializer therefore does not carry over to the next one.
class AdvisoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    document_test::addAdvisoryClass(m_registry);
    // Follows the adding of the class. The shape test below keeps the same order for the class it
    // registers itself.
    m_registry.sync();
  }
  MClassRegistry m_registry{nullptr};
};
}  // namespace

// Four different causes must give one and the same error: the default class missing, no registry
// at all, a named class missing, and a name that stands for a primitive type instead of a record
// class.
TEST(AdvisoryConstructionTest, AnyFailureToMakeTheRecordIsAMissingAdvisoryClass) {
  MClassRegistry empty(nullptr);
  const struct {
    const char* name;
    std::function<void()> make;
  } rows[] = {
      {"class unknown", [&] { MAdvisoryDocument d(&empty); }},
      {"null registry", [&] { MAdvisoryDocument d(nullptr); }},
      {"named class unknown", [&] { MAdvisoryDocument d(&empty, "/kovra/public/class/mine/Advice"); }},
      {"named class not a record class", [&] { MAdvisoryDocument d(&empty, "string"); }},
  };
  for (const auto& row : rows) {
    const MException e = raised(row.make);
    EXPECT_EQ("YXSDKC-0105", str(e.getErrorCode())) << row.name;
    EXPECT_EQ(kNotDefined, str(e.getDescription(0))) << row.name;
    EXPECT_EQ("Configuration", str(e.getCategory())) << row.name;
    // The file name ties the error to the document, so an error merely passed up from the record
    // or the registry would fail here.
    EXPECT_EQ("S/MAdvisoryDocument", str(e.getFileName())) << row.name;
  }
}

TEST_F(AdvisoryTest, EveryAccessorReadsBackWhatItWrote) {
  MAdvisoryDocument doc(&m_registry);
  struct TextRow {
    const char* attribute;
    void (MAdvisoryDocument::*set)(const MBasicString&);
    bool (MAdvisoryDocument::*get)(MBasicString&);
  };
  // Pairs each attribute name with its setter and getter as member pointers, so that one loop can
  // put every text accessor through the same steps. A new text accessor needs only a row.
  const TextRow texts[] = {
      {"Name", &MAdvisoryDocument::setName, &MAdvisoryDocument::getName},
      {"Class", &MAdvisoryDocument::setClass, &MAdvisoryDocument::getClass},
      {"ComponentId", &MAdvisoryDocument::setComponentId, &MAdvisoryDocument::getComponentId},
      {"ApplicationInstanceId", &MAdvisoryDocument::setApplicationInstanceId,
       &MAdvisoryDocument::getApplicationInstanceId},
      {"ApplicationId", &MAdvisoryDocument::setApplicationId, &MAdvisoryDocument::getApplicationId},
      {"Description", &MAdvisoryDocument::setDescription, &MAdvisoryDocument::getDescription},
      {"Analysis", &MAdvisoryDocument::setAnalysis, &MAdvisoryDocument::getAnalysis},
      {"Subject", &MAdvisoryDocument::setSubject, &MAdvisoryDocument::getSubject},
      {"ReferenceId", &MAdvisoryDocument::setReferenceId, &MAdvisoryDocument::getReferenceId},
  };
  for (const TextRow& row : texts) {
    SCOPED_TRACE(row.attribute);
    MBasicString out("untouched");
    // An unset attribute without a default makes the getter return false and leave the caller's
    // string alone. The "untouched" text would be lost if the getter cleared its output first.
    EXPECT_FALSE((doc.*row.get)(out));
    EXPECT_EQ("untouched", str(out));
    (doc.*row.set)(MBasicString("text of ") + row.attribute);
    EXPECT_TRUE((doc.*row.get)(out));
    EXPECT_EQ(std::string("text of ") + row.attribute, str(out));
    // The value lands in the attribute of that name.
    const MData* stored = nullptr;
    // Reading by attribute name catches a setter and getter that agree with each other but use the
    // wrong attribute, which the round trip alone would let pass.
    ASSERT_TRUE(doc.get(row.attribute, stored));
    EXPECT_EQ(std::string("text of ") + row.attribute, str(stored->getAsString()));
  }

  int version = -1;
  EXPECT_FALSE(doc.getVersion(version));
  EXPECT_EQ(-1, version);
  doc.setVersion(42);
  EXPECT_TRUE(doc.getVersion(version));
  EXPECT_EQ(42, version);

  MAdvisoryDocument::MAdvisorySeverity severity = MAdvisoryDocument::M_ADV_INFO;
  EXPECT_FALSE(doc.getSeverity(severity));
  doc.setSeverity(MAdvisoryDocument::M_ADV_CRITICAL);
  EXPECT_TRUE(doc.getSeverity(severity));
  // Compares with the plain number, so renumbering the enumerators fails here. The severity test
  // below relies on the same numbers when it stores 0 and 5.
  EXPECT_EQ(4, severity);

  const MDateTime* stamp = nullptr;
  EXPECT_FALSE(doc.getDateTimeStamp(stamp));
  const MDateTime when(1714572000L, 250u);
  doc.setDateTimeStamp(when);
  // The getter hands out a pointer to the stored stamp and not a copy, so nothing is freed here
  // and the comparison is by value.
  ASSERT_TRUE(doc.getDateTimeStamp(stamp));
  EXPECT_TRUE(stamp->isEqual(&when));

  const MData* context = nullptr;
  EXPECT_FALSE(doc.getApplicationContext(context));
  // The argument is a temporary that is gone after this statement. The 7 read back below therefore
  // has to come from a value the document's record keeps for itself.
  doc.setApplicationContext(MInteger(7));
  ASSERT_TRUE(doc.getApplicationContext(context));
  EXPECT_EQ(7, context->getAsInt());
}

TEST_F(AdvisoryTest, SeverityIsStoredUncheckedAndCheckedWhenRead) {
  MAdvisoryDocument doc(&m_registry);
  // Both numbers are refused on reading, while 4, the critical level, is read back in the accessor
  // test. The cast below is needed to get such numbers past the enum parameter.
  for (int stored : {0, 5}) {
    SCOPED_TRACE(stored);
    doc.setSeverity(static_cast<MAdvisoryDocument::MAdvisorySeverity>(stored));
    MAdvisoryDocument::MAdvisorySeverity out = MAdvisoryDocument::M_ADV_WARNING;
    const MException e = raised([&] { doc.getSeverity(out); });
    EXPECT_EQ("YXSDKC-0114", str(e.getErrorCode()));
    EXPECT_EQ("Unexpected data type: MAdvisoryDocument: MAdvisorySeverity enum out of range", str(e.getDescription(0)));
    // The range check comes before the output is assigned, so the caller's earlier severity
    // survives the raised error.
    EXPECT_EQ(MAdvisoryDocument::M_ADV_WARNING, out);
    const MData* raw = nullptr;
    // Access by attribute name skips the range check. It shows that the setter did store the
    // number and that the failed read did not remove it.
    ASSERT_TRUE(doc.get("Severity", raw));
    EXPECT_EQ(stored, raw->getAsInt());
  }
}

TEST_F(AdvisoryTest, DataIsAnyValueAndANullPointerRemovesIt) {
  MAdvisoryDocument doc(&m_registry);
  const MData* data = nullptr;
  doc.setData(MStringData(MBasicString("payload")));
  ASSERT_TRUE(doc.getData(data));
  EXPECT_EQ("payload", str(data->getAsString()));
  const MInteger number(3);
  // Uses the overload that takes a pointer; the call above passes a reference. Only the pointer
  // form can express "no value".
  doc.setData(&number);
  ASSERT_TRUE(doc.getData(data));
  EXPECT_EQ(3, data->getAsInt());
  doc.setData(static_cast<const MData*>(nullptr));
  EXPECT_FALSE(doc.getData(data));
  // Unlike the text getters, which leave their output alone, this one sets the pointer to null. A
  // caller is thus not left with the pointer to the removed value 3.
  EXPECT_EQ(nullptr, data);
}

TEST_F(AdvisoryTest, RecordErrorsPassThroughAndLeaveTheAttribute) {
  MAdvisoryDocument doc(&m_registry);
  doc.setVersion(1);
  // A string is refused for an attribute declared "i4", and the checks after it show that the
  // earlier value 1 is still in place.
  EXPECT_EQ("YXSDKC-0089", str(raised([&] { doc.set("Version", MStringData(MBasicString("one"))); }).getErrorCode()));
  int version = 0;
  EXPECT_TRUE(doc.getVersion(version));
  EXPECT_EQ(1, version);
  // "Priority" is not in the class's table. Writing and reading an unknown attribute raise the
  // same code, which differs from the one for a wrong type.
  EXPECT_EQ("YXSDKC-0088", str(raised([&] { doc.set("Priority", MInteger(1)); }).getErrorCode()));
  const MData* none = nullptr;
  EXPECT_EQ("YXSDKC-0088", str(raised([&] { doc.get("Priority", none); }).getErrorCode()));
}

// The class has just three attributes, which is enough: the document is made over it, and the
// accessors used here find their attributes by name.
TEST(AdvisoryShapeTest, AnotherClassOfTheSameShapeWithDefaultsAndLooserTypes) {
  MClassRegistry registry(nullptr);
  MModeledClassDescription* advice = registry.addModeledClass("/kovra/public/class/mine/Advice", "");
  registry.addAttribute(advice, "Name", "string", 0, 0, 0, new MStringData(MBasicString("unnamed")));
  registry.addAttribute(advice, "Subject", "string", 0, 0, 0, nullptr);
  // Declared "any" where the standard class says "dateTime". Without this the record would refuse
  // the integer stored further down, and the getter's own check of the kind could not be reached.
  registry.addAttribute(advice, "DateTimeStamp", "any", 0, 0, 0, nullptr);
  registry.sync();
  MAdvisoryDocument doc(&registry, "/kovra/public/class/mine/Advice");

  // A declared default is what an unset attribute yields.
  MBasicString name("untouched");
  // Nothing has set the name, yet the getter returns true: a default counts as a value. The
  // subject below has no default and gives false.
  EXPECT_TRUE(doc.getName(name));
  EXPECT_EQ("unnamed", str(name));
  MBasicString subject("untouched");
  EXPECT_FALSE(doc.getSubject(subject));
  EXPECT_EQ("untouched", str(subject));

  // A time stamp of another kind is not handed out as a date-time.
  doc.setDateTimeStamp(MDateTime(1714572000L, 0u));
  const MDateTime* stamp = nullptr;
  EXPECT_TRUE(doc.getDateTimeStamp(stamp));
  doc.set("DateTimeStamp", MInteger(20240101));
  // The attribute holds a value, but not a date-time, so the getter returns false and clears the
  // pointer that the successful read before it had set.
  EXPECT_FALSE(doc.getDateTimeStamp(stamp));
  EXPECT_EQ(nullptr, stamp);
}

TEST_F(AdvisoryTest, ADocumentOverARecordSharesIt) {
  MInstance record(&m_registry, kAdvisoryClass);
  // Made from the record itself and not from a registry. Changes then show in both directions: a
  // name set through the document is read from the record, and a subject set on the record is read
  // through the document.
  MAdvisoryDocument doc(record);
  doc.setName("from the document");
  const MData* name = record.get("Name", 0);
  ASSERT_NE(nullptr, name);
  EXPECT_EQ("from the document", str(name->getAsString()));
  record.set("Subject", MStringData(MBasicString("from the record")));
  MBasicString subject;
  EXPECT_TRUE(doc.getSubject(subject));
  EXPECT_EQ("from the record", str(subject));
  EXPECT_EQ(str(record.toString()), str(doc.toString()));
}

TEST_F(AdvisoryTest, DocumentsCompareAsTheirRecords) {
  MInstance record(&m_registry, kAdvisoryClass);
  MAdvisoryDocument first(record);
  MAdvisoryDocument second(record);
  first.setName("same body");
  // Both documents stand over one record, so the name set through the first is also the second's.
  EXPECT_TRUE(first == second);

  MAdvisoryDocument a(&m_registry);
  MAdvisoryDocument b(&m_registry);
  a.setName("n");
  b.setName("n");
  // These two have separate records, so equality here rests on the contents. It ends once the
  // version is set in one and still unset in the other.
  EXPECT_TRUE(a == b);
  b.setVersion(2);
  EXPECT_FALSE(a == b);
}

TEST_F(AdvisoryTest, TrackingInformationIsTheRecords) {
  MInstance record(&m_registry, kAdvisoryClass);
  MAdvisoryDocument doc(record);
  doc.setTrackingInfo(MTrackingInfo("advisory-track-1"));
  EXPECT_EQ("advisory-track-1", str(doc.getTrackingInfo().getTrackingId()));
}

TEST_F(AdvisoryTest, SerializeWithoutAFormatTakesTheRegistrysDefault) {
  structured_test::TextSerializer writer;
  MAdvisoryDocument doc(&m_registry);
  doc.setSubject("disk full");
  // The tree starts in a format other than the expected one, so the check below proves that
  // serialize changed it. The second half does the same with the two formats swapped.
  MTree tree(M_XMLQV_MESSAGE_FORMAT);
  // Until told otherwise the registry writes the bus form with envelope.
  EXPECT_TRUE(doc.serialize(tree, &writer));
  EXPECT_EQ(M_YXQV_MESSAGE_FORMAT, tree.getMessageFormat());
  EXPECT_EQ("\"disk full\"", structured_test::fieldText(tree, "Subject"));

  // A document over a record has no registry of its own: the record's is used.
  m_registry.setMessageFormat(M_XMLQV_MESSAGE_FORMAT);
  MInstance record(&m_registry, kAdvisoryClass);
  MAdvisoryDocument shared(record);
  MTree other(M_YXQV_MESSAGE_FORMAT);
  EXPECT_TRUE(shared.serialize(other, &writer));
  EXPECT_EQ(M_XMLQV_MESSAGE_FORMAT, other.getMessageFormat());
}

TEST_F(AdvisoryTest, SerializeWithoutAFormatGoesThroughTheFormatForm) {
  m_registry.setMessageFormat(M_XMLQV_MESSAGE_FORMAT);
  // A subclass that writes its own way in a given format is reached when no format is given.
  document_test::FormatNoting<MAdvisoryDocument> doc(&m_registry);
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  // This is the overload without a format. It must look up the registry's format and call the
  // virtual form that takes one; otherwise `chosen` would stay at -1. The false returned by the
  // override comes back unchanged.
  EXPECT_FALSE(doc.serialize(tree, nullptr));
  EXPECT_EQ(M_XMLQV_MESSAGE_FORMAT, doc.chosen);
}

TEST_F(AdvisoryTest, ADocumentRebuiltFromATreeHoldsTheReceivedValues) {
  MInstance received(&m_registry, kAdvisoryClass);
  received.set("Name", MStringData(MBasicString("received")));
  structured_test::FixedDeserializer reader;
  // The reader's answer is a static member, shared by all its objects, and points at a local of
  // this test. It has to be reset to null before the test ends, or later tests would find a
  // dangling pointer.
  structured_test::FixedDeserializer::value = &received;
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  // Nothing was written to the tree. The document's contents come from the reader's fixed value,
  // whatever the tree holds.
  MAdvisoryDocument doc(&m_registry, tree, &reader);
  MBasicString name;
  EXPECT_TRUE(doc.getName(name));
  EXPECT_EQ("received", str(name));
  // The record's own refusal passes unchanged.
  structured_test::FixedDeserializer::accepts = false;
  // The code is the record's own, not YXSDKC-0105, which the document raises when its record
  // cannot be made. The class is registered here, so only the reading fails.
  EXPECT_EQ("YXSDKC-0101", str(raised([&] { MAdvisoryDocument d(&m_registry, tree, &reader); }).getErrorCode()));
  structured_test::FixedDeserializer::accepts = true;
  structured_test::FixedDeserializer::value = nullptr;
}

TEST_F(AdvisoryTest, ADocumentWrittenInEachDataFormIsRebuiltWithItsValues) {
  // The stash form is left out because useForm installs nothing for it. Both turns use the same
  // registry, and the XML turn also changes its default message format.
  for (bus_form::Form form : {bus_form::kBus, bus_form::kXml}) {
    SCOPED_TRACE(form == bus_form::kBus ? "bus form" : "XML form");
    bus_form::useForm(form, &m_registry);
    MAdvisoryDocument sent(&m_registry);
    sent.setSubject("disk full");
    sent.setSeverity(MAdvisoryDocument::M_ADV_WARNING);
    sent.setDateTimeStamp(MDateTime(1100000000L, 5));
    MAssocList context(&m_registry);
    context.append("free", MInteger(0));
    sent.setApplicationContext(context);
    sent.setData(MStringData(MBasicString("/var")));
    MTree tree(bus_form::envelopeFormat(form));
    // With a null serializer the registry's default writer is used, the one useForm has just
    // installed. The same holds for reading the tree back below.
    ASSERT_TRUE(sent.serialize(tree, nullptr));

    MAdvisoryDocument doc(&m_registry, tree, nullptr);
    MBasicString subject;
    ASSERT_TRUE(doc.getSubject(subject));
    EXPECT_EQ("disk full", str(subject));
    const MDateTime* stamp = nullptr;
    ASSERT_TRUE(doc.getDateTimeStamp(stamp));
    // The stamp was sent with 5 microseconds, so a form that kept whole seconds only would fail
    // here.
    EXPECT_EQ(5u, stamp->getMicroSeconds());
    const MData* value = nullptr;
    ASSERT_TRUE(doc.getApplicationContext(value));
    // Compares the list by content, since the rebuilt document holds its own list and not the one
    // that was sent.
    EXPECT_TRUE(value->isEqual(&context));
    ASSERT_TRUE(doc.getData(value));
    EXPECT_EQ("\"/var\"", str(value->toString()));
  }
}
