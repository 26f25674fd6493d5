// The business document: construction against the registry, header accessors, and the
// data sections kept in the record's "DataSection" sequence.
#include "KovUtil/MErrorCodes.h"
#include "data/MBusinessDocument.h"
#include "data/MDateTime.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MSequence.h"
#include "data/MStringData.h"
#include "message/MTree.h"
#include "tests/data/BusFormSupport.h"
#include "tests/data/DocumentClasses.h"
#include "tests/data/ScalarTestSupport.h"
#include "tests/data/StructuredTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using document_test::kBusinessClass;
using document_test::kSectionClass;
using scalar_test::raised;
using scalar_test::str;

namespace {
// Each test gets a fresh registry holding the business class and the section class, synchronised
// after both were added. The document keeps its sections in its record, so tests can look at them
// through the document's calls or through the record's attribute.
class BusinessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    document_test::addBusinessClass(m_registry);
    document_test::addSectionClass(m_registry);
    m_registry.sync();
  }

  // The record's own sequence, reached the way an adapter would through `get`.
  static MSequence* sectionsOf(MBusinessDocument& doc) {
    // get hands out a const pointer to the value inside the record. Casting the const away lets a
    // test append sections directly, bypassing setDataSection, and the document sees them at once.
    // The result is null if the attribute is absent, and the record stays the owner.
    const MData* value = nullptr;
    if (!doc.get("DataSection", value)) return nullptr;
    return MSequence::downCast(const_cast<MData*>(value));
  }

  MClassRegistry m_registry{nullptr};
};

// Checks the four things that identify a configuration error raised by the document itself: code,
// text, category and reporting file. The row's name goes into the failure output.
void expectBare(const MException& e, const char* code, const char* text, const char* name) {
  EXPECT_EQ(code, str(e.getErrorCode())) << name;
  EXPECT_EQ(text, str(e.getDescription(0))) << name;
  EXPECT_EQ("Configuration", str(e.getCategory())) << name;
  EXPECT_EQ("S/MBusinessDocument", str(e.getFileName())) << name;
}
}  // namespace

// The constructor raises, so each row builds its document inside a function and the loop catches
// what comes out. A null registry, an unknown class and a name that is no record class all end in
// the same error as an empty registry.
TEST(BusinessConstructionTest, MissingClassesAreConfigurationErrors) {
  const char* const noDocument = "Config info for baseBusinessDocument is not found in the repository";
  const char* const noSequence = "Config info for sequence for business document is not found in the repository";
  MClassRegistry empty(nullptr);
  // The business class alone: its sections' class, and so their sequence, is unknown.
  MClassRegistry headerOnly(nullptr);
  // With this class present the lookup of the document succeeds, so construction gets as far as
  // the sequence of sections and fails there with a code of its own.
  document_test::addBusinessClass(headerOnly);
  headerOnly.sync();
  const struct {
    const char* name;
    std::function<void()> make;
    const char* code;
    const char* text;
  } rows[] = {
      {"class unknown", [&] { MBusinessDocument d(&empty); }, "YXSDKC-0104", noDocument},
      {"null registry", [&] { MBusinessDocument d(nullptr); }, "YXSDKC-0104", noDocument},
      {"named class unknown", [&] { MBusinessDocument d(&empty, "/kovra/public/class/mine/Order"); }, "YXSDKC-0104",
       noDocument},
      {"named class not a record class", [&] { MBusinessDocument d(&empty, "i4"); }, "YXSDKC-0104", noDocument},
      {"sequence of sections unknown", [&] { MBusinessDocument d(&headerOnly); }, "YXSDKC-0106", noSequence},
  };
  for (const auto& row : rows) expectBare(raised(row.make), row.code, row.text, row.name);
  // Without sections of its own the named form does not need their classes.
  EXPECT_NO_THROW(MBusinessDocument(&headerOnly, kBusinessClass));
}

TEST_F(BusinessTest, SectionsAreAppendedAndReadByPosition) {
  MBusinessDocument doc(&m_registry);
  EXPECT_EQ(0u, doc.getDataSectionCount());
  // Despite its name, setDataSection adds a section on each call. The value passed here is a
  // temporary that is gone after the statement, so the later reads depend on the section holding
  // its own copy.
  doc.setDataSection(MBusinessDocument::M_VERB_ADD, MStringData(MBasicString("first")));
  doc.setDataSection(MBusinessDocument::M_VERB_QUERY, MInteger(2));
  EXPECT_EQ(2u, doc.getDataSectionCount());

  // The verb starts as one that neither section carries, so a read that failed to write it would
  // show.
  MBusinessDocument::MVerbCode verb = MBusinessDocument::M_VERB_UPDATE;
  const MData* data = nullptr;
  ASSERT_TRUE(doc.getDataSection(verb, data, 0));
  EXPECT_EQ(MBusinessDocument::M_VERB_ADD, verb);
  EXPECT_EQ("first", str(data->getAsString()));
  ASSERT_TRUE(doc.getDataSection(verb, data, 1));
  EXPECT_EQ(MBusinessDocument::M_VERB_QUERY, verb);
  EXPECT_EQ(2, data->getAsInt());

  // Index 2 is the first past the end. The call returns false without raising and leaves both
  // outputs as the previous read set them.
  const MData* before = data;
  EXPECT_FALSE(doc.getDataSection(verb, data, 2));
  EXPECT_EQ(MBusinessDocument::M_VERB_QUERY, verb);
  EXPECT_EQ(before, data);

  // The sections are the record's: its "DataSection" holds the same elements.
  MSequence* sections = sectionsOf(doc);
  ASSERT_NE(nullptr, sections);
  ASSERT_EQ(2u, sections->size());
  // A section is itself a record of the section class, with the verb stored as a plain integer:
  // M_VERB_ADD arrives there as 1.
  const MInstance* first = MInstance::downCast((*sections)[0]);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(kSectionClass, str(first->getFullName()));
  EXPECT_EQ(1, first->get("VerbCode", 0)->getAsInt());
}

// Writing does not check the verb, reading does. The values 0 and 5 are stored without complaint
// and raise once the section is asked for.
TEST_F(BusinessTest, SectionVerbCodeIsCheckedWhenRead) {
  MBusinessDocument doc(&m_registry);
  doc.setDataSection(static_cast<MBusinessDocument::MVerbCode>(0), MInteger(10));
  doc.setDataSection(static_cast<MBusinessDocument::MVerbCode>(5), MInteger(11));
  for (unsigned int index : {0u, 1u}) {
    SCOPED_TRACE(index);
    // Both outputs start with known values and must still have them after the error. The section
    // does hold data, 10 or 11, but it is not handed out along with a bad verb.
    MBusinessDocument::MVerbCode verb = MBusinessDocument::M_VERB_DELETE;
    const MData* data = nullptr;
    const MException e = raised([&] { doc.getDataSection(verb, data, index); });
    EXPECT_EQ("YXSDKC-0114", str(e.getErrorCode()));
    EXPECT_EQ("Unexpected data type: MBusinessDocument: MVerbCode enum out of range", str(e.getDescription(0)));
    EXPECT_EQ(MBusinessDocument::M_VERB_DELETE, verb);
    EXPECT_EQ(nullptr, data);
  }
}

// The result is true when the section has both verb and data. With one of them missing the call
// still fills in the other, so false does not mean that the outputs are untouched.
TEST_F(BusinessTest, AnIncompleteSectionYieldsWhatItHasAndFalse) {
  MBusinessDocument doc(&m_registry);
  MSequence* sections = sectionsOf(doc);
  ASSERT_NE(nullptr, sections);
  // setDataSection takes both verb and data, so sections lacking one are built by hand and
  // appended to the record's own sequence.
  MInstance dataOnly(&m_registry, kSectionClass);
  dataOnly.set("Data", MStringData(MBasicString("no verb")));
  MInstance verbOnly(&m_registry, kSectionClass);
  verbOnly.set("VerbCode", MInteger(3));
  sections->append(dataOnly);
  sections->append(verbOnly);
  ASSERT_EQ(2u, doc.getDataSectionCount());

  MBusinessDocument::MVerbCode verb = MBusinessDocument::M_VERB_UPDATE;
  const MData* data = nullptr;
  EXPECT_FALSE(doc.getDataSection(verb, data, 0));
  // This section has no verb, so the variable keeps its starting value, while the data is handed
  // out.
  EXPECT_EQ(MBusinessDocument::M_VERB_UPDATE, verb);
  ASSERT_NE(nullptr, data);
  EXPECT_EQ("no verb", str(data->getAsString()));
  EXPECT_FALSE(doc.getDataSection(verb, data, 1));
  EXPECT_EQ(MBusinessDocument::M_VERB_DELETE, verb);
  // Before this call the pointer still referred to the first section's data. It is reset to null,
  // so a caller cannot take the old data for this section's. Past the end, by contrast, the
  // pointer is left alone.
  EXPECT_EQ(nullptr, data);
}

TEST_F(BusinessTest, HeaderAccessorsReadBackWhatTheyWrote) {
  MBusinessDocument doc(&m_registry);
  // Each row ties an attribute name to its setter and getter through member pointers, so one loop
  // covers all text accessors.
  struct TextRow {
    const char* attribute;
    void (MBusinessDocument::*set)(const MBasicString&);
    bool (MBusinessDocument::*get)(MBasicString&);
  };
  const TextRow texts[] = {
      {"Name", &MBusinessDocument::setName, &MBusinessDocument::getName},
      {"ReferenceId", &MBusinessDocument::setReferenceId, &MBusinessDocument::getReferenceId},
      {"ApplicationId", &MBusinessDocument::setApplicationId, &MBusinessDocument::getApplicationId},
      {"ApplicationInstanceId", &MBusinessDocument::setApplicationInstanceId,
       &MBusinessDocument::getApplicationInstanceId},
      {"LotId", &MBusinessDocument::setLotId, &MBusinessDocument::getLotId},
      {"ComponentId", &MBusinessDocument::setComponentId, &MBusinessDocument::getComponentId},
      {"ReplyAddress", &MBusinessDocument::setReplyAddress, &MBusinessDocument::getReplyAddress},
      {"ErrorAddress", &MBusinessDocument::setErrorAddress, &MBusinessDocument::getErrorAddress},
  };
  for (const TextRow& row : texts) {
    SCOPED_TRACE(row.attribute);
    MBasicString out("untouched");
    // A document starts without these attributes. Reading an absent one returns false and leaves
    // the output as it was, which lets a caller put a default there first.
    EXPECT_FALSE((doc.*row.get)(out));
    EXPECT_EQ("untouched", str(out));
    (doc.*row.set)(MBasicString("text of ") + row.attribute);
    EXPECT_TRUE((doc.*row.get)(out));
    EXPECT_EQ(std::string("text of ") + row.attribute, str(out));
    // The value is read a second time by attribute name. A setter and getter that agreed on a
    // wrong name would pass the check above but fail here.
    const MData* stored = nullptr;
    ASSERT_TRUE(doc.get(row.attribute, stored));
    EXPECT_EQ(std::string("text of ") + row.attribute, str(stored->getAsString()));
  }

  struct IntRow {
    const char* attribute;
    void (MBusinessDocument::*set)(int);
    bool (MBusinessDocument::*get)(int&);
    int value;
  };
  // The header's verb code is a plain integer: 7 is kept and read back.
  const IntRow ints[] = {
      {"Version", &MBusinessDocument::setVersion, &MBusinessDocument::getVersion, 3},
      {"VerbCode", &MBusinessDocument::setVerbCode, &MBusinessDocument::getVerbCode, 7},
      {"LotItem", &MBusinessDocument::setLotItem, &MBusinessDocument::getLotItem, -12},
  };
  for (const IntRow& row : ints) {
    SCOPED_TRACE(row.attribute);
    // None of the rows writes 99, so finding it after the first read proves that the output was
    // not touched.
    int out = 99;
    EXPECT_FALSE((doc.*row.get)(out));
    EXPECT_EQ(99, out);
    (doc.*row.set)(row.value);
    EXPECT_TRUE((doc.*row.get)(out));
    EXPECT_EQ(row.value, out);
  }

  struct FlagRow {
    const char* attribute;
    void (MBusinessDocument::*set)(unsigned char);
    bool (MBusinessDocument::*get)(unsigned char&);
  };
  const FlagRow flags[] = {
      {"LotEnd", &MBusinessDocument::setLotEnd, &MBusinessDocument::getLotEnd},
      {"Encrypted", &MBusinessDocument::setEncryption, &MBusinessDocument::getEncryption},
  };
  for (const FlagRow& row : flags) {
    SCOPED_TRACE(row.attribute);
    // A flag is written as 1, so 9 can only be the starting value.
    unsigned char out = 9;
    EXPECT_FALSE((doc.*row.get)(out));
    EXPECT_EQ(9, out);
    (doc.*row.set)(1);
    EXPECT_TRUE((doc.*row.get)(out));
    EXPECT_EQ(1, out);
    const MData* stored = nullptr;
    ASSERT_TRUE(doc.get(row.attribute, stored));
    // The text is "true" and not a number: the flag arrives in the record as a boolean, although
    // the accessors use unsigned char. For "Encrypted" the accessor names also differ from the
    // attribute's.
    EXPECT_EQ("true", str(stored->toString()));
  }

  MBusinessDocument::MConfirmCode confirm = MBusinessDocument::M_CONFIRM_NONE;
  EXPECT_FALSE(doc.getConfirmationCode(confirm));
  doc.setConfirmationCode(MBusinessDocument::M_CONFIRM_ON_ERROR);
  EXPECT_TRUE(doc.getConfirmationCode(confirm));
  // The enum value is stored as its number, and M_CONFIRM_ON_ERROR is 3.
  EXPECT_EQ(3, confirm);

  const MDateTime when(1714572000L, 0u);
  // This getter hands out a pointer to a date value instead of filling one in, so the check
  // compares contents with isEqual and not addresses.
  const MDateTime* stamp = nullptr;
  EXPECT_FALSE(doc.getDateTimeStamp(stamp));
  doc.setDateTimeStamp(when);
  ASSERT_TRUE(doc.getDateTimeStamp(stamp));
  EXPECT_TRUE(stamp->isEqual(&when));

  // The context can be any kind of data; the getter returns it as the general type and the caller
  // has to know what it is.
  const MData* context = nullptr;
  EXPECT_FALSE(doc.getApplicationContext(context));
  doc.setApplicationContext(MStringData(MBasicString("ctx")));
  ASSERT_TRUE(doc.getApplicationContext(context));
  EXPECT_EQ("ctx", str(context->getAsString()));
}

TEST_F(BusinessTest, ConfirmationCodeIsStoredUncheckedAndCheckedWhenRead) {
  MBusinessDocument doc(&m_registry);
  // One above M_CONFIRM_ON_ERROR, which is 3. The setter takes it, and the error comes from the
  // getter, which must not have changed the output by then.
  doc.setConfirmationCode(static_cast<MBusinessDocument::MConfirmCode>(4));
  MBusinessDocument::MConfirmCode out = MBusinessDocument::M_CONFIRM_ALWAYS;
  const MException e = raised([&] { doc.getConfirmationCode(out); });
  EXPECT_EQ("YXSDKC-0114", str(e.getErrorCode()));
  EXPECT_EQ("Unexpected data type: MBusinessDocument: MConfirmCode enum out of range", str(e.getDescription(0)));
  EXPECT_EQ(MBusinessDocument::M_CONFIRM_ALWAYS, out);
}

// A document built for a class of another name has working header accessors but no section calls:
// all three raise, even for mere counting.
TEST_F(BusinessTest, SectionsBelongToTheStandardClassOnly) {
  document_test::addBusinessClass(m_registry, "/kovra/public/class/mine/Order");
  m_registry.sync();
  MBusinessDocument doc(&m_registry, "/kovra/public/class/mine/Order");
  const MException set = raised([&] { doc.setDataSection(MBusinessDocument::M_VERB_ADD, MInteger(1)); });
  EXPECT_EQ("YXSDKC-0102", str(set.getErrorCode()));
  EXPECT_EQ("Deprecated call not allowed in context:  MBusinessDocument::setDataSection()",
            str(set.getDescription(0)));
  const MException count = raised([&] { doc.getDataSectionCount(); });
  EXPECT_EQ("YXSDKC-0102", str(count.getErrorCode()));
  EXPECT_EQ("Deprecated call not allowed in context:  MBusinessDocument::getDataSectionCount()",
            str(count.getDescription(0)));

  MBusinessDocument::MVerbCode verb = MBusinessDocument::M_VERB_ADD;
  const MData* data = nullptr;
  // Reading is refused in another manner than the two calls above. The code differs, the
  // description repeats that code in its text, and role and category are empty, so callers cannot
  // treat the three errors alike.
  const MException get = raised([&] { doc.getDataSection(verb, data, 0); });
  EXPECT_EQ("YXSDKC-0030", str(get.getErrorCode()));
  EXPECT_EQ("YXSDKC-0030 MBusinessDocument::getDataSection()", str(get.getDescription(0)));
  EXPECT_EQ("", str(get.getRole()));
  EXPECT_EQ("", str(get.getCategory()));
  // Nothing was appended by the refused call.
  const MData* sections = nullptr;
  EXPECT_FALSE(doc.get("DataSection", sections));
}

TEST_F(BusinessTest, SectionCallsWithoutASequenceOfTheDocumentsOwnAreRefused) {
  // The class is the standard one here, but it was given by name, and this constructor sets up no
  // sequence of sections. The document over an existing record below has none either.
  MBusinessDocument named(&m_registry, kBusinessClass);
  MInstance record(&m_registry, kBusinessClass);
  MBusinessDocument shared(record);
  MBusinessDocument::MVerbCode verb = MBusinessDocument::M_VERB_ADD;
  const MData* data = nullptr;
  const struct {
    const char* name;
    std::function<void()> call;
    const char* code;
  } rows[] = {
      {"count, named", [&] { named.getDataSectionCount(); }, M_ERR_USAGE_UNSUPPORTED_OPERATION},
      {"get, named", [&] { named.getDataSection(verb, data, 0); }, M_ERR_USAGE_UNSUPPORTED_OPERATION},
      {"set, named", [&] { named.setDataSection(MBusinessDocument::M_VERB_ADD, MInteger(1)); },
       M_ERR_USAGE_UNSUPPORTED_OPERATION},
      {"count, from a record", [&] { shared.getDataSectionCount(); }, M_ERR_USAGE_UNSUPPORTED_OPERATION},
      {"get, from a record", [&] { shared.getDataSection(verb, data, 0); }, M_ERR_USAGE_UNSUPPORTED_OPERATION},
      // Without a registry the section record itself cannot be made.
      {"set, from a record", [&] { shared.setDataSection(MBusinessDocument::M_VERB_ADD, MInteger(1)); },
       M_ERR_USAGE_NULL_PARAMETER},
  };
  // The functions run here one after another on the same two documents, and just the code is
  // compared. Setting on the shared document fails earlier than the rest, hence its different
  // code.
  for (const auto& row : rows) {
    const MException e = raised(row.call);
    EXPECT_EQ(row.code, str(e.getErrorCode())) << row.name;
  }
  // Two of the calls were reads, and neither wrote to its outputs before raising.
  EXPECT_EQ(MBusinessDocument::M_VERB_ADD, verb);
  EXPECT_EQ(nullptr, data);
}

TEST_F(BusinessTest, ADocumentOverARecordSharesItAndComparesAsIt) {
  MInstance record(&m_registry, kBusinessClass);
  // The document does not copy the record it is given: the lot id set through the document can be
  // read from the record in the next lines.
  MBusinessDocument doc(record);
  doc.setLotId("lot-9");
  ASSERT_NE(nullptr, record.get("LotId", 0));
  EXPECT_EQ("lot-9", str(record.get("LotId", 0)->getAsString()));
  MBusinessDocument again(record);
  // Two documents over one record are equal. The pair further down shows that separate records
  // with the same content are equal too, until one gets a section.
  EXPECT_TRUE(doc == again);
  EXPECT_EQ(str(record.toString()), str(doc.toString()));

  MBusinessDocument a(&m_registry);
  MBusinessDocument b(&m_registry);
  a.setName("n");
  b.setName("n");
  EXPECT_TRUE(a == b);
  a.setDataSection(MBusinessDocument::M_VERB_ADD, MInteger(1));
  EXPECT_FALSE(a == b);
}

// The general set of the record underneath does the checking here. Text for an integer attribute
// and an attribute the class does not have are told apart by their codes, and the failed write
// leaves the 4 in place.
TEST_F(BusinessTest, RecordErrorsPassThroughAndLeaveTheAttribute) {
  MBusinessDocument doc(&m_registry);
  doc.setLotItem(4);
  EXPECT_EQ("YXSDKC-0089", str(raised([&] { doc.set("LotItem", MStringData(MBasicString("x"))); }).getErrorCode()));
  int item = 0;
  EXPECT_TRUE(doc.getLotItem(item));
  EXPECT_EQ(4, item);
  EXPECT_EQ("YXSDKC-0088", str(raised([&] { doc.set("Priority", MInteger(1)); }).getErrorCode()));
}

namespace {
// The tree-facing operations, with stand-ins for the data forms: a writer that puts the
// record's fields into the tree, and a reader that hands back the record a test chose.
class BusinessTreeTest : public BusinessTest {
 protected:
  // The reader's settings are static and outlive the test. The pointer refers to a record local to
  // the test body, which is gone by now, so it has to be reset before another test reads through
  // it.
  void TearDown() override {
    structured_test::FixedDeserializer::value = nullptr;
    structured_test::FixedDeserializer::accepts = true;
  }
  structured_test::TextSerializer m_writer;
  structured_test::FixedDeserializer m_reader;
};
}  // namespace

TEST_F(BusinessTreeTest, SerializeWithoutAFormatTakesTheRegistrysDefault) {
  m_registry.setMessageFormat(M_XMLQV_MESSAGE_FORMAT);
  MBusinessDocument doc(&m_registry);
  doc.setName("order");
  // The tree starts in the other format on purpose: the check after serialize can pass only if the
  // document put the registry's default in.
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  EXPECT_TRUE(doc.serialize(tree, &m_writer));
  EXPECT_EQ(M_XMLQV_MESSAGE_FORMAT, tree.getMessageFormat());
  EXPECT_EQ("\"order\"", structured_test::fieldText(tree, "Name"));

  // A document over a record has no registry of its own: the record's is used.
  MInstance record(&m_registry, kBusinessClass);
  MBusinessDocument shared(record);
  MTree other(M_YXQV_MESSAGE_FORMAT);
  EXPECT_TRUE(shared.serialize(other, &m_writer));
  EXPECT_EQ(M_XMLQV_MESSAGE_FORMAT, other.getMessageFormat());

  // The roles are swapped now. The tree starts in the registry's default, and the format given in
  // the call wins over both.
  MTree explicitFormat(M_XMLQV_MESSAGE_FORMAT);
  EXPECT_TRUE(shared.serialize(explicitFormat, M_YXQV_MESSAGE_FORMAT, &m_writer));
  EXPECT_EQ(M_YXQV_MESSAGE_FORMAT, explicitFormat.getMessageFormat());
}

// serialize without a format must look up the default and pass it on to the form with a format,
// not write by itself. Otherwise a subclass that overrides the latter would be skipped.
TEST_F(BusinessTreeTest, SerializeWithoutAFormatGoesThroughTheFormatForm) {
  m_registry.setMessageFormat(M_XMLQV_MESSAGE_FORMAT);
  // A subclass that writes its own way in a given format is reached when no format is given.
  document_test::FormatNoting<MBusinessDocument> doc(&m_registry);
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  // The result is false, so whatever the form with a format returns has to be passed back to the
  // caller as well.
  EXPECT_FALSE(doc.serialize(tree, nullptr));
  EXPECT_EQ(M_XMLQV_MESSAGE_FORMAT, doc.chosen);
}

TEST_F(BusinessTreeTest, ARebuiltDocumentTakesOverTheReceivedSections) {
  MBusinessDocument sent(&m_registry);
  sent.setDataSection(MBusinessDocument::M_VERB_UPDATE, MInteger(1));
  sent.setDataSection(MBusinessDocument::M_VERB_DELETE, MInteger(2));
  MInstance received(&m_registry, kBusinessClass);
  const MData* sections = nullptr;
  ASSERT_TRUE(sent.get("DataSection", sections));
  received.set("DataSection", sections);
  structured_test::FixedDeserializer::value = &received;

  MTree tree(M_YXQV_MESSAGE_FORMAT);
  // The tree is never filled, as the reader ignores it. What matters is what the constructor does
  // with the record it gets back.
  MBusinessDocument doc(&m_registry, tree, &m_reader);
  ASSERT_EQ(2u, doc.getDataSectionCount());
  MBusinessDocument::MVerbCode verb = MBusinessDocument::M_VERB_ADD;
  const MData* data = nullptr;
  ASSERT_TRUE(doc.getDataSection(verb, data, 1));
  EXPECT_EQ(MBusinessDocument::M_VERB_DELETE, verb);
  EXPECT_EQ(2, data->getAsInt());
  // New sections go after the received ones, into the record's own sequence.
  doc.setDataSection(MBusinessDocument::M_VERB_QUERY, MInteger(3));
  EXPECT_EQ(3u, doc.getDataSectionCount());
  const MData* held = nullptr;
  ASSERT_TRUE(doc.get("DataSection", held));
  // The record's attribute shows the same three elements as the document's count. Were the
  // document to keep a separate sequence, a later serialize would miss the new section.
  EXPECT_EQ(3u, MSequence::downCast(held)->size());
}

TEST_F(BusinessTreeTest, ARebuiltDocumentWithoutSectionsGetsAnEmptySequence) {
  // This record has the attribute in its class but no value for it.
  MInstance received(&m_registry, kBusinessClass);
  structured_test::FixedDeserializer::value = &received;
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  MBusinessDocument doc(&m_registry, tree, &m_reader);
  EXPECT_EQ(0u, doc.getDataSectionCount());
  const MData* held = nullptr;
  // The received record had no sequence, yet the attribute is there now: the constructor put an
  // empty one in, so that section calls work on a rebuilt document as on a new one.
  ASSERT_TRUE(doc.get("DataSection", held));
  EXPECT_EQ(0u, MSequence::downCast(held)->size());
  doc.setDataSection(MBusinessDocument::M_VERB_ADD, MInteger(1));
  // The pointer was fetched before the section was added and still sees it, so the sequence is
  // extended in place and not replaced by a new one.
  EXPECT_EQ(1u, MSequence::downCast(held)->size());

  // A received record whose class has no sections at all cannot be taken in.
  MModeledClassDescription* bare = m_registry.addModeledClass("/kovra/public/class/mine/Bare", "");
  m_registry.addAttribute(bare, "Name", "string", 0, 0, 0, nullptr);
  m_registry.sync();
  MInstance other(&m_registry, "/kovra/public/class/mine/Bare");
  structured_test::FixedDeserializer::value = &other;
  // The empty sequence has nowhere to go, since the class has just "Name". The code is the one an
  // unknown attribute gives when it is set directly.
  EXPECT_EQ("YXSDKC-0088", str(raised([&] { MBusinessDocument d(&m_registry, tree, &m_reader); }).getErrorCode()));
}

TEST_F(BusinessTest, ADocumentWrittenInEachDataFormIsRebuiltWithItsSections) {
  for (bus_form::Form form : {bus_form::kBus, bus_form::kXml}) {
    SCOPED_TRACE(form == bus_form::kBus ? "bus form" : "XML form");
    bus_form::useForm(form, &m_registry);
    MBusinessDocument sent(&m_registry);
    sent.setName("order");
    sent.setDataSection(MBusinessDocument::M_VERB_UPDATE, MInteger(1));
    sent.setDataSection(MBusinessDocument::M_VERB_DELETE, MStringData(MBasicString("two")));
    MTree tree(bus_form::envelopeFormat(form));
    // With null for the serializer here and for the reader below, both directions depend on the
    // form just chosen in the registry.
    ASSERT_TRUE(sent.serialize(tree, nullptr));

    MBusinessDocument doc(&m_registry, tree, nullptr);
    ASSERT_EQ(2u, doc.getDataSectionCount());
    MBusinessDocument::MVerbCode verb = MBusinessDocument::M_VERB_ADD;
    const MData* data = nullptr;
    ASSERT_TRUE(doc.getDataSection(verb, data, 1));
    EXPECT_EQ(MBusinessDocument::M_VERB_DELETE, verb);
    // toString puts text in quotes, where getAsString gives it bare. The quotes show that the
    // value came back as a string.
    EXPECT_EQ("\"two\"", str(data->toString()));
    MBasicString name;
    ASSERT_TRUE(doc.getName(name));
    EXPECT_EQ("order", str(name));
    // New sections go after the received ones.
    doc.setDataSection(MBusinessDocument::M_VERB_QUERY, MInteger(3));
    // Two received sections and one new one. A rebuilt document must accept further sections
    // whichever form it was read from.
    EXPECT_EQ(3u, doc.getDataSectionCount());
  }
}
