// The envelope on JMS: the four short properties and the character encoding packJMS
// stamps on a format-3 tree's own message, and what unpackJMS makes of a received
// message, over the project's JMS client library (CTest puts it on the search path).
#include "message/MMarshaller.h"

#include "JmsTestSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "app/MApp.h"
#include "jms/MJms_LibMgr.h"
#include "message/MTrackingInfo.h"
#include "message/MTree.h"

#include <gtest/gtest.h>

#include <string>

using jmstest::raisedBy;

namespace {

// Copies the text out, so the result stays valid after the MBasicString it came from is gone, as
// with the temporaries the getters return.
std::string str(const MBasicString& s) { return s.c_str(); }

// The getter's status is dropped. The start value of -99 equals none of the values the tests
// expect, so a getter that writes nothing still makes the comparison fail.
short shortProperty(__kovdlxMsg* msg, const char* name) {
  short value = -99;
  MJms_LibMgr::s_kovdlxMsg_GetShortProperty(msg, name, &value);
  return value;
}

std::string charset(__kovdlxMsg* msg) {
  const char* name = nullptr;
  if (MJms_LibMgr::s_kovdlxMsg_GetJMSEncoding(msg, &name) != KOVDLX_OK || name == nullptr) return "<none>";
  return name;
}

class JmsEnvelope : public ::testing::Test {
 protected:
  // The flag is a static shared by the whole process. PackStampsTheDefaultsAndTheEncoding leaves
  // it at 1, and UnpackTakesACopyWithBodyAndTracking counts on 0 when it expects encoding 1.
  void TearDown() override { MApp::s_bIsUnicode = 0; }
};

TEST_F(JmsEnvelope, PackStampsTheDefaultsAndTheEncoding) {
  for (unsigned char unicode : {0, 1}) {
    // The flag must be set before packJMS runs. Each pass takes a fresh tree, so the second cannot
    // find the stamps of the first.
    MApp::s_bIsUnicode = unicode;
    MTree tree(M_XMLJMS_MESSAGE_FORMAT);
    tree.setRepresentationEncoding(7);  // never written
    MMarshaller marshaller(0);
    marshaller.packJMS(tree);
    __kovdlxMsg* msg = tree.to_kovjmsMsg();
    EXPECT_EQ(2, shortProperty(msg, "yx_type"));
    EXPECT_EQ(10, shortProperty(msg, "yx_pfmt"));
    EXPECT_EQ(50, shortProperty(msg, "yx_ver"));
    // The 7 set on the tree does not show up here. Flag 0 gives 1 with ISO-8859-1, flag 1 gives 2
    // with UTF-8.
    EXPECT_EQ(unicode ? 2 : 1, shortProperty(msg, "yx_encoding"));
    EXPECT_EQ(unicode ? "UTF-8" : "ISO-8859-1", charset(msg));
  }
  // A tree stamped already keeps its values, a format of 0 included.
  MTree stamped(M_XMLJMS_MESSAGE_FORMAT);
  // Only type and version are set. The format is expected to stay 0 instead of becoming the
  // default 10, so the defaults are not filled in field by field.
  stamped.setRepresentationType(0);
  stamped.setRepresentationVersion(3);
  MMarshaller(0).packJMS(stamped);
  EXPECT_EQ(0, shortProperty(stamped.to_kovjmsMsg(), "yx_type"));
  EXPECT_EQ(0, shortProperty(stamped.to_kovjmsMsg(), "yx_pfmt"));
  EXPECT_EQ(3, shortProperty(stamped.to_kovjmsMsg(), "yx_ver"));
}

TEST_F(JmsEnvelope, UnpackTakesACopyWithBodyAndTracking) {
  MTree sent(M_XMLJMS_MESSAGE_FORMAT);
  sent.setTextBody("<order/>", 0);
  MTrackingInfo record("T-5");
  record.addApplicationInfo("on the way");
  sent.setTrackingInfo(record);
  sent.setProperty("custom", MBasicString("kept"));
  MMarshaller marshaller(0);
  // The stamps, the tracking record and the custom property have to be on the message before it is
  // copied below, since the copy stands for what a receiver gets.
  marshaller.packJMS(sent);

  __kovdlxMsg* received = nullptr;
  ASSERT_EQ(KOVDLX_OK, MJms_LibMgr::s_kovdlxMsg_CreateCopy(sent.to_kovjmsMsg(), &received));
  MTree tree(M_YXQV_MESSAGE_FORMAT);  // re-typed to format 3 first
  ASSERT_TRUE(marshaller.unpackJMS(received, tree)) << str(marshaller.getError());
  // Destroyed before the tree is read, so the body, tracking and property checked below have to
  // live in the tree's own message.
  MJms_LibMgr::s_kovdlxMsg_Destroy(received);

  EXPECT_EQ(M_XMLJMS_MESSAGE_FORMAT, tree.getMessageFormat());
  EXPECT_EQ(2, tree.getRepresentationType());
  EXPECT_EQ(10, tree.getRepresentationFormat());
  EXPECT_EQ(50, tree.getRepresentationVersion());
  EXPECT_EQ(1, tree.getRepresentationEncoding());
  const char* text = nullptr;
  unsigned length = 0;
  ASSERT_TRUE(tree.getTextBody(text, length));
  EXPECT_EQ("<order/>", std::string(text, length));
  // The tracking text wraps each part in number signs: id "T-5", then the one application info.
  EXPECT_EQ("#T-5#on the way#", str(tree.getTrackingInfo().toString()));
  MBasicString custom;
  tree.getProperty("custom", custom);
  EXPECT_EQ("kept", str(custom));
}

// unpackJMS reads type, format, encoding and version in that order and stops at the first one it
// cannot get. What it read before stays in the tree, so a failed call leaves a partly filled tree.
TEST_F(JmsEnvelope, UnpackStopsAtTheFirstMissingProperty) {
  __kovdlxMsg* received = nullptr;
  ASSERT_EQ(KOVDLX_OK, MJms_LibMgr::s_kovdlxTextMsg_Create(&received));
  MJms_LibMgr::s_kovdlxMsg_SetShortProperty(received, "yx_type", 2);
  MJms_LibMgr::s_kovdlxMsg_SetShortProperty(received, "yx_pfmt", 10);
  MJms_LibMgr::s_kovdlxMsg_SetShortProperty(received, "yx_ver", 9);  // read after the encoding

  MMarshaller marshaller(0);
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  EXPECT_FALSE(marshaller.unpackJMS(received, tree));
  const std::string error = str(marshaller.getError());
  EXPECT_TRUE(jmstest::startsWith(error, "Failed to get Encoding: ")) << error;
  // Something must follow the prefix, so the error carries a reason as well as the name of the
  // field.
  EXPECT_GT(error.size(), std::string("Failed to get Encoding: ").size());
  EXPECT_EQ(M_XMLJMS_MESSAGE_FORMAT, tree.getMessageFormat());
  EXPECT_EQ(2, tree.getRepresentationType());
  EXPECT_EQ(10, tree.getRepresentationFormat());
  // The message does hold version 9, but the missing encoding ended the call first, so the tree
  // still has 0.
  EXPECT_EQ(0, tree.getRepresentationVersion());

  const struct {
    const char* missing;
    const char* error;
  } rows[] = {{"yx_type", "Failed to get Packing Type: "},
              {"yx_pfmt", "Failed to get Packing Format: "},
              {"yx_ver", "Failed to get Packing Version: "}};
  // Each row's message has three of the four properties, set to 1, and lacks the one the row
  // names. The same marshaller serves all rows, so each failure has to replace the previous error
  // text.
  for (const auto& row : rows) {
    __kovdlxMsg* msg = nullptr;
    ASSERT_EQ(KOVDLX_OK, MJms_LibMgr::s_kovdlxTextMsg_Create(&msg));
    for (const char* name : {"yx_type", "yx_pfmt", "yx_ver", "yx_encoding"}) {
      if (std::string(name) != row.missing) MJms_LibMgr::s_kovdlxMsg_SetShortProperty(msg, name, 1);
    }
    MTree target(M_XMLJMS_MESSAGE_FORMAT);
    EXPECT_FALSE(marshaller.unpackJMS(msg, target)) << row.missing;
    EXPECT_TRUE(jmstest::startsWith(str(marshaller.getError()), row.error)) << str(marshaller.getError());
    MJms_LibMgr::s_kovdlxMsg_Destroy(msg);
  }
  // A success leaves the last error text in place.
  ASSERT_EQ(KOVDLX_OK, MJms_LibMgr::s_kovdlxMsg_SetShortProperty(received, "yx_encoding", 2));
  // With the encoding added the message is complete, and the tree left half filled by the first
  // attempt can be used again.
  EXPECT_TRUE(marshaller.unpackJMS(received, tree));
  EXPECT_TRUE(jmstest::startsWith(str(marshaller.getError()), "Failed to get Packing Version: "));
  MJms_LibMgr::s_kovdlxMsg_Destroy(received);
}

// A tree of another format is refused with an exception instead of a false return, and the
// exception names the source file without its extension.
TEST_F(JmsEnvelope, OnlyAJmsTreeIsPackedForJms) {
  MTree bus(M_YXQV_MESSAGE_FORMAT);
  const MException e = raisedBy([&] { MMarshaller(0).packJMS(bus); });
  EXPECT_EQ("YXSDKC-0101", str(e.getErrorCode()));
  EXPECT_EQ("S/MMarshaller", str(e.getFileName()));
}

}  // namespace
