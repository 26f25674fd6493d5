/*
 * Checks the prototype writers and readers that a class registry holds for its message formats. A
 * setter clones what it is given, a getter lends out the registry's own prototype, and a user
 * clones that again for a message. Four formats share two data forms, so two writers and two
 * readers serve them all. The test doubles add to a shared CopyCounts when they are cloned or
 * deleted, which lets the tests prove ownership by comparing the two totals.
 */
#include "KovUtil/MException.h"
#include "message/MessageTestSupport.h"
#include "metadata/MClassRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {
// A dynamic_cast of null gives null, so an empty slot and a serializer of another type both read
// as "none".
std::string tagOf(const MDataSerializer* serializer) {
  const CountingSerializer* counting = dynamic_cast<const CountingSerializer*>(serializer);
  return counting != nullptr ? counting->tag() : std::string("none");
}

std::string tagOf(const MDataDeserializer* deserializer) {
  const CountingDeserializer* counting = dynamic_cast<const CountingDeserializer*>(deserializer);
  return counting != nullptr ? counting->tag() : std::string("none");
}

// Compares just the end of the description, where the refused number stands: for "7" it must
// finish with "M_XMLQV_MESSAGE_FORMAT)", two blanks and 7.
void expectInvalidFormat(const MException& e, const char* number) {
  EXPECT_STREQ("YXSDKC-0155", e.getErrorCode().c_str());
  const std::string description(e.getDescription(0).c_str());
  // The catalogue text ends in a blank of its own before the detail's.
  const std::string tail = std::string("M_XMLQV_MESSAGE_FORMAT)  ") + number;
  // Must come before the subtraction below: the sizes are unsigned, so a description shorter than
  // the tail would wrap round and make substr throw.
  ASSERT_GE(description.size(), tail.size());
  EXPECT_EQ(tail, description.substr(description.size() - tail.size())) << description;
}
}  // namespace

TEST(MClassRegistrySerializerTest, EachFormatGivesThePrototypeOfItsDataForm) {
  // The counts are declared outside the registry's block because the clones still write to them
  // while the registry is being destroyed; the final totals are read after that.
  CopyCounts counts;
  {
    MClassRegistry registry(nullptr);
    EXPECT_EQ(M_YXQV_MESSAGE_FORMAT, registry.getDefaultMessageFormat());
    // A valid format whose prototype has not been set gives null; the exception is kept for
    // numbers outside the range.
    for (int format = 1; format <= 4; ++format) {
      EXPECT_EQ(nullptr, registry.getDataSerializerByMessageFormat(static_cast<MMessageFormat>(format)));
      EXPECT_EQ(nullptr, registry.getDataDeserializerByMessageFormat(static_cast<MMessageFormat>(format)));
    }
    {
      // These live in a block of their own, so that the lookups further down can succeed only
      // through the registry's clones.
      CountingSerializer bus("bus", &counts);
      CountingSerializer xml("xml", &counts);
      CountingDeserializer busReader("bus reader", &counts);
      CountingDeserializer xmlReader("xml reader", &counts);
      registry.setDefaultDataQvSerializer(&bus);
      registry.setDefaultDataXmlSerializer(&xml);
      registry.setDefaultDataQvDeserializer(&busReader);
      registry.setDefaultDataXmlDeserializer(&xmlReader);
      // The registry holds clones: the callers' objects go right away.
      EXPECT_NE(&bus, registry.getDataSerializerByMessageFormat(M_YXQV_MESSAGE_FORMAT));
    }
    // One clone for each setter call. The getter call above added none, since it returns the
    // prototype itself.
    EXPECT_EQ(4, counts.clones);
    EXPECT_EQ(4, counts.deletes);  // the originals

    const struct {
      MMessageFormat format;
      const char* writer;
      const char* reader;
    } rows[] = {{M_QV_MESSAGE_FORMAT, "bus", "bus reader"},
                {M_YXQV_MESSAGE_FORMAT, "bus", "bus reader"},
                {M_XMLJMS_MESSAGE_FORMAT, "xml", "xml reader"},
                {M_XMLQV_MESSAGE_FORMAT, "xml", "xml reader"}};
    for (const auto& row : rows) {
      EXPECT_EQ(row.writer, tagOf(registry.getDataSerializerByMessageFormat(row.format))) << row.format;
      EXPECT_EQ(row.reader, tagOf(registry.getDataDeserializerByMessageFormat(row.format))) << row.format;
    }
    // Equal tags would also fit two separate clones, so this compares addresses: both formats of a
    // data form lead to one object.
    EXPECT_EQ(registry.getDataSerializerByMessageFormat(M_QV_MESSAGE_FORMAT),
              registry.getDataSerializerByMessageFormat(M_YXQV_MESSAGE_FORMAT));
    EXPECT_EQ(registry.getDataSerializerByMessageFormat(M_XMLJMS_MESSAGE_FORMAT),
              registry.getDataSerializerByMessageFormat(M_XMLQV_MESSAGE_FORMAT));

    // The way the library uses a prototype: a clone per message, given the registry.
    std::unique_ptr<MDataSerializer> copy(registry.getDefaultDataSerializer()->clone());
    EXPECT_EQ(nullptr, copy->getClassRegistry());
    copy->setClassRegistry(&registry);
    EXPECT_EQ(&registry, copy->getClassRegistry());
    // Setting the registry on the copy must not reach the prototype, which later messages are
    // cloned from.
    EXPECT_EQ(nullptr, registry.getDefaultDataSerializer()->getClassRegistry());
    // Releases the copy now so that it enters the totals: 4 + 1 clones made, and 4 originals + 1
    // copy deleted.
    copy.reset();
    EXPECT_EQ(5, counts.clones);
    EXPECT_EQ(5, counts.deletes);  // the originals and the message's copy
  }
  // The registry deleted its four prototypes: every clone and the four originals are gone.
  EXPECT_EQ(5, counts.clones);
  // Each clone and each original is deleted exactly once: 5 + 4 = 9. A lower total would be a
  // leak, a higher one a double deletion.
  EXPECT_EQ(counts.clones + 4, counts.deletes);
}

TEST(MClassRegistrySerializerTest, AFormatOutsideOneToFourIsRefusedWithItsNumber) {
  MClassRegistry registry(nullptr);
  CopyCounts counts;
  CountingSerializer bus("bus", &counts);
  registry.setDefaultDataQvSerializer(&bus);
  // 0 and 5 lie directly outside the valid range 1 to 4; -1 checks that the sign survives into the
  // message.
  const struct {
    int format;
    const char* number;
  } rows[] = {{0, "0"}, {5, "5"}, {-1, "-1"}, {7, "7"}};
  for (const auto& row : rows) {
    const MMessageFormat format = static_cast<MMessageFormat>(row.format);
    try {
      registry.getDataSerializerByMessageFormat(format);
      FAIL() << row.format;
    } catch (const MException& e) {
      expectInvalidFormat(e, row.number);
      EXPECT_STREQ("S/MClassRegistryImpl", e.getFileName().c_str());
    }
    try {
      registry.getDataDeserializerByMessageFormat(format);
      FAIL() << row.format;
    } catch (const MException& e) {
      expectInvalidFormat(e, row.number);
    }
  }

  // The default format is not checked when it is set, only when it is used.
  EXPECT_EQ("bus", tagOf(registry.getDefaultDataSerializer()));
  registry.setMessageFormat(M_XMLQV_MESSAGE_FORMAT);
  // The format is valid but no XML prototype was set, so the result is null and nothing is thrown.
  EXPECT_EQ(nullptr, registry.getDefaultDataSerializer());
  EXPECT_EQ(nullptr, registry.getDefaultDataDeserializer());
  registry.setMessageFormat(static_cast<MMessageFormat>(7));
  // Even an unusable format is stored and read back as given; the refusal comes from the getters
  // that have to choose a prototype by it.
  EXPECT_EQ(7, static_cast<int>(registry.getDefaultMessageFormat()));
  try {
    registry.getDefaultDataSerializer();
    FAIL();
  } catch (const MException& e) {
    expectInvalidFormat(e, "7");
  }
  EXPECT_THROW(registry.getDefaultDataDeserializer(), MException);
}

TEST(MClassRegistrySerializerTest, SettersKeepAFreshCloneAndReleaseTheOldOne) {
  CopyCounts counts;
  MClassRegistry registry(nullptr);
  CountingSerializer first("first", &counts);
  CountingSerializer second("second", &counts);
  registry.setDefaultDataXmlSerializer(&first);
  registry.setDefaultDataXmlSerializer(&second);
  EXPECT_EQ("second", tagOf(registry.getDataSerializerByMessageFormat(M_XMLJMS_MESSAGE_FORMAT)));
  EXPECT_EQ(2, counts.clones);
  // The clone of "first" went when "second" was set. The two originals are still alive and add
  // nothing.
  EXPECT_EQ(1, counts.deletes);

  // Handing back the prototype a getter returned: the clone is made before the old
  // prototype goes.
  registry.setDefaultDataXmlSerializer(registry.getDataSerializerByMessageFormat(M_XMLJMS_MESSAGE_FORMAT));
  EXPECT_EQ("second", tagOf(registry.getDataSerializerByMessageFormat(M_XMLJMS_MESSAGE_FORMAT)));
  CountingDeserializer reader("reader", &counts);
  registry.setDefaultDataQvDeserializer(&reader);
  registry.setDefaultDataQvDeserializer(registry.getDataDeserializerByMessageFormat(M_QV_MESSAGE_FORMAT));
  EXPECT_EQ("reader", tagOf(registry.getDataDeserializerByMessageFormat(M_QV_MESSAGE_FORMAT)));
  // Worked through: the XML writer was set three times and the bus reader twice, which makes 5
  // clones. Each replacement deleted one, 3 in all, and 5 - 2 = 3.
  EXPECT_EQ(counts.clones - 2, counts.deletes);  // the two the registry holds

  // Nothing to clone is a usage error, and the prototype held stays.
  const int clones = counts.clones;
  // Lambdas without captures convert to plain function pointers, so one table can drive all four
  // setters. Two of the slots are empty and two are filled at this point, and null is refused for
  // both kinds.
  const struct {
    const char* what;
    void (*set)(MClassRegistry&);
  } rows[] = {
      {"bus writer", [](MClassRegistry& r) { r.setDefaultDataQvSerializer(nullptr); }},
      {"xml writer", [](MClassRegistry& r) { r.setDefaultDataXmlSerializer(nullptr); }},
      {"bus reader", [](MClassRegistry& r) { r.setDefaultDataQvDeserializer(nullptr); }},
      {"xml reader", [](MClassRegistry& r) { r.setDefaultDataXmlDeserializer(nullptr); }},
  };
  for (const auto& row : rows) {
    try {
      row.set(registry);
      FAIL() << row.what;
    } catch (const MException& e) {
      EXPECT_STREQ("YXSDKC-0079", e.getErrorCode().c_str()) << row.what;
    }
  }
  // The refusal has to come before anything is cloned or released, so the total stands still and
  // both prototypes held still answer.
  EXPECT_EQ(clones, counts.clones);
  EXPECT_EQ("second", tagOf(registry.getDataSerializerByMessageFormat(M_XMLQV_MESSAGE_FORMAT)));
  EXPECT_EQ("reader", tagOf(registry.getDataDeserializerByMessageFormat(M_YXQV_MESSAGE_FORMAT)));
}

TEST(MClassRegistrySerializerTest, TheDataFactoryIsKeptButNotOwned) {
  int marker = 0;
  // The address of a local int stands in for a factory. The registry is destroyed with it still
  // set, so a registry that deleted its factory would try to free a stack variable.
  MDataFactory* factory = reinterpret_cast<MDataFactory*>(&marker);  // never dereferenced
  MClassRegistry registry(nullptr);
  EXPECT_EQ(nullptr, registry.getDataFactory());
  registry.setDataFactory(factory);
  EXPECT_EQ(factory, registry.getDataFactory());
}
