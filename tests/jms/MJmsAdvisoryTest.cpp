// Advisories whose body is an XML tree over JMS (format 3): the text body travels in
// "^XMLJMS^" and arrives as a format-3 tree again (CTest puts the JMS client library on
// the search path).
#include "message/MMessageCodes.h"
#include "message/MTree.h"
#include "trace/AdvisoryTestSupport.h"
#include "trace/MAdvisory.h"
#include "trace/MAdvisoryEvent.h"
#include "trace/MAdvisoryListener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Bodies : public MAdvisoryListener {
 public:
  Bodies() : MAdvisoryListener(nullptr) {}
  void onEvent(const MEvent& event) override {
    const MTree* tree = MTree::downCast(MAdvisoryEvent::downCast(MDataEvent::downCast(&event))->getData());
    const char* text = nullptr;
    unsigned length = 0;
    formats.push_back(tree->getMessageFormat());
    bodies.push_back(tree->getTextBody(text, length) ? std::string(text, length) : "<none>");
  }
  std::vector<int> formats;
  std::vector<std::string> bodies;
};

TEST(JmsAdvisory, AnXmlTreeOverJmsArrivesAsOne) {
  advisorytest::AdvisoryApp fixture;
  advisorytest::RawListener raw(KOVQV_PROCESS_TRANSPORT, "_SDK.TestApp.inst.>");
  Bodies bodies;
  fixture.advisory().setDefaultAdvisoryListener(&bodies);
  fixture.advisory().addSubscription("_SDK.INFO.>", "PROCESS_TRANSPORT");
  const std::string xml = "<data><v>1</v></data>";
  MTree withBody(M_XMLJMS_MESSAGE_FORMAT);
  withBody.setTextBody(xml.c_str(), static_cast<unsigned>(xml.size()));
  MTree withoutBody(M_XMLJMS_MESSAGE_FORMAT);
  fixture.advisory().send("XML", "INFO", withBody, "PROCESS_TRANSPORT");
  fixture.advisory().send("EMPTY", "INFO", withoutBody, "PROCESS_TRANSPORT");
  ASSERT_TRUE(fixture.pumpUntil([&] { return bodies.formats.size() == 2; }));
  raw.await(2);
  ASSERT_EQ(2u, raw.received.size());

  EXPECT_EQ(xml, raw.received[0].bytes("^XMLJMS^"));
  EXPECT_EQ(2u, raw.received[0].count);
  // Without a text body only the description goes.
  EXPECT_EQ(1u, raw.received[1].count);
  EXPECT_EQ("", raw.received[1].text("^description^"));

  EXPECT_EQ(M_XMLJMS_MESSAGE_FORMAT, bodies.formats[0]);
  EXPECT_EQ(xml, bodies.bodies[0]);
  // The message without the field arrives as the bus tree it is.
  EXPECT_EQ(M_YXQV_MESSAGE_FORMAT, bodies.formats[1]);
}

}  // namespace
