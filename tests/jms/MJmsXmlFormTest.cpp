// The XML data form in the body of a JMS text message (format 3): the registry's XML
// pair writes a record there and reads it back, and the marshaller converts a bus-form
// tree into one, over the project's JMS client library (CTest puts it on the search path).
#include "app/MApp.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MStringData.h"
#include "message/MDataQvDeserializer.h"
#include "message/MDataQvSerializer.h"
#include "message/MDataXmlDeserializer.h"
#include "message/MDataXmlSerializer.h"
#include "message/MMarshaller.h"
#include "message/MTree.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JmsTreeBody, ARecordTravelsAsXmlInAJmsTextMessage) {
  MClassRegistry registry(nullptr);
  MDataQvSerializer busWriter;
  MDataQvDeserializer busReader;
  MDataXmlSerializer xmlWriter;
  MDataXmlDeserializer xmlReader;
  registry.setDefaultDataQvSerializer(&busWriter);
  registry.setDefaultDataQvDeserializer(&busReader);
  registry.setDefaultDataXmlSerializer(&xmlWriter);
  registry.setDefaultDataXmlDeserializer(&xmlReader);
  MModeledClassDescription* order = registry.addModeledClass("/app/sales/Order", "");
  registry.addAttribute(order, "id", "i4", 0, 0, 0, nullptr);
  registry.addAttribute(order, "note", "string", 0, 0, 0, nullptr);
  registry.sync();

  for (unsigned char unicode : {0, 1}) {
    SCOPED_TRACE(unicode ? "Unicode" : "Latin-1");
    MApp::s_bIsUnicode = unicode;
    MInstance sent(&registry, "/app/sales/Order");
    sent.set("id", MInteger(12));
    sent.set("note", MStringData(MBasicString("caf\xe9 & co")));

    MTree jms(M_XMLJMS_MESSAGE_FORMAT);
    ASSERT_TRUE(sent.serialize(jms, nullptr));
    const char* text = nullptr;
    unsigned length = 0;
    ASSERT_TRUE(jms.getTextBody(text, length));
    EXPECT_NE(std::string::npos, std::string(text, length).find("<id>12</id>"));
    MInstance back(&registry, jms, nullptr);
    EXPECT_TRUE(back.isEqual(&sent));

    MTree bus(M_YXQV_MESSAGE_FORMAT);
    ASSERT_TRUE(sent.serialize(bus, nullptr));
    MMarshaller marshaller(0);
    MTree converted(M_XMLJMS_MESSAGE_FORMAT);
    marshaller.convertTree(bus, converted);
    MInstance fromBus(&registry, converted, nullptr);
    EXPECT_TRUE(fromBus.isEqual(&sent));
  }
  MApp::s_bIsUnicode = 0;
}

}  // namespace
