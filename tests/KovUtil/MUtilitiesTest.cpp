// Enumeration texts: every row of the four tables and the values without a name.
#include "KovUtil/MUtilities.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Sets up the message bundle and the error texts anew for each test and destroys the bundle
// afterwards, because the refusal test compares the texts an exception carries and not just its
// code.
class Utilities : public ::testing::Test {
 protected:
  void SetUp() override {
    MMessageBundle::initialize();
    MLanguageAbstraction::initializeErrorMessages();
  }
  void TearDown() override { MMessageBundle::destroy(); }

  // Runs the call and hands back a copy of the MException it raises, so its fields can be checked
  // after the handler has ended. When nothing is raised, the failure is recorded and a default
  // exception returned, which lets the caller's loop go on to its other entries.
  static MException raised(const std::function<void()>& call) {
    try {
      call();
    } catch (const MException& e) {
      return e;
    }
    ADD_FAILURE() << "nothing raised";
    return MException();
  }
};

TEST_F(Utilities, EveryNamedValueHasItsText) {
  struct Row {
    std::function<MBasicString(int)> convert;
    int value;
    const char* text;
  };
  // Two of the converters take an enumeration, so these casts give them the same int signature as
  // the delivery-mode functions and let one table drive all four.
  const auto protocol = [](int v) { return MUtilities::MCommProtocolToString(static_cast<MCommProtocol>(v)); };
  const auto type = [](int v) { return MUtilities::MDataTypeToString(static_cast<MDataType>(v)); };
  const Row rows[] = {
      {protocol, 1, "M_QV"},
      {protocol, 2, "M_QVCM"},
      {protocol, 3, "M_QVCMQ"},
      {MUtilities::DeliveryModeToString, 1, "DELIVERY_RELIABLE"},
      {MUtilities::DeliveryModeToString, 2, "DELIVERY_PERSIST"},
      {MUtilities::DeliveryModeToString, 3, "DELIVERY_DIST_Q"},
      {MUtilities::JmsDeliveryModeToString, 1, "JMS RELIABLE"},
      {MUtilities::JmsDeliveryModeToString, 2, "JMS PERSIST"},
      {type, 0, "M_BADDATA"},
      {type, 1, "M_TREE"},
      {type, 3, "M_DATETIME"},
      {type, 7, "M_OPAQUE"},
      {type, 8, "M_STRING"},
      {type, 9, "M_BOOLEAN"},
      {type, 18, "M_INT"},
      {type, 19, "M_UINT"},
      {type, 24, "M_REAL"},
  };
  for (const Row& row : rows) EXPECT_STREQ(row.text, row.convert(row.value).c_str()) << row.text;
}

TEST_F(Utilities, ValuesWithoutANameAreRefused) {
  const std::function<void()> calls[] = {
      [] { MUtilities::MCommProtocolToString(static_cast<MCommProtocol>(0)); },
      [] { MUtilities::MCommProtocolToString(static_cast<MCommProtocol>(4)); },
      [] { MUtilities::DeliveryModeToString(0); },
      [] { MUtilities::DeliveryModeToString(22); },
      [] { MUtilities::JmsDeliveryModeToString(3); },
      [] { MUtilities::JmsDeliveryModeToString(22); },  // the extended reliable mode
      [] { MUtilities::MDataTypeToString(static_cast<MDataType>(2)); },
      [] { MUtilities::MDataTypeToString(static_cast<MDataType>(-1)); },
  };
  // The inputs lie on either side of the named values or in a gap between them: protocol 0 and 4
  // surround 1 to 3, and data type 2 falls between M_TREE (1) and M_DATETIME (3).
  for (const auto& call : calls) {
    const MException e = raised(call);
    EXPECT_STREQ("YXSDKC-0125", e.getErrorCode().c_str());
    EXPECT_STREQ("The parameter value supplied is invalid:", e.getDescription(0).c_str());
    EXPECT_STREQ("S/MUtilities", e.getFileName().c_str());
  }
}

}  // namespace
