// Host information: the three rows built from the application's properties, setting
// rows in place or appending them, and copies that share nothing.
#include "agent/MHostInfo.h"

#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Keeps the order of the list, as the tests compare positions as well as values.
Rows rowsOf(MHostInfo& info) {
  Rows rows;
  for (const hostData* row : *info.getHostInfoList()) rows.emplace_back(row->m_name.c_str(), row->m_value.c_str());
  return rows;
}

TEST(MHostInfoTest, RowsFromTheApplicationProperties) {
  const struct {
    const char* configUrl;  // null: not set
    // The instance is what follows the last slash of the configuration URL: "inst" for the first
    // case, the whole text when there is no slash, and nothing when the URL ends in one.
    const char* instance;
  } cases[] = {{"/kovra/private/adapter/inst", "inst"}, {"plain", "plain"}, {"/ends/with/", ""}, {nullptr, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configUrl != nullptr ? c.configUrl : "(none)");
    MAppProperties properties;
    apptest::fillValid(properties);
    if (c.configUrl != nullptr) {
      properties.setConfigURL(c.configUrl);
    } else {
      // Emptied explicitly, so that the case does not depend on what fillValid has put there.
      properties.setConfigURL("");
    }
    apptest::TestApp app(&properties);
    MHostInfo info(&app);
    EXPECT_EQ((Rows{{"Application Name", "TestApp"}, {"Application Instance", c.instance}, {"Application State", ""}}),
              rowsOf(info));
  }
  // Without an application the three rows still exist, with empty values.
  MHostInfo noApp(nullptr);
  EXPECT_EQ((Rows{{"Application Name", ""}, {"Application Instance", ""}, {"Application State", ""}}), rowsOf(noApp));
}

TEST(MHostInfoTest, SettersReplaceInPlaceOrAppend) {
  MHostInfo info(nullptr);
  info.setAppState(M_USER_APP_RUNNING);
  EXPECT_EQ("RUNNING", rowsOf(info)[2].second);
  // 0 and 5 lie outside the known states and must leave the row at "RUNNING".
  for (int outside : {0, 5}) {
    info.setAppState(static_cast<MUserApplicationState>(outside));
    EXPECT_EQ("RUNNING", rowsOf(info)[2].second);
  }
  info.setAppState(M_USER_APP_STOPPED);
  info.setExtendedInfo("Host", "h1");
  info.setExtendedInfo("Application Name", "n");
  // "Host" was appended as the fourth row with "h1"; setting it again changes that row to "h2" and
  // adds none.
  info.setHostInfo("Host", "h2");
  MBasicString instance("i");
  info.setAppInstance(instance);
  EXPECT_EQ((Rows{{"Application Name", "n"},
                  {"Application Instance", "i"},
                  {"Application State", "STOPPED"},
                  {"Host", "h2"}}),
            rowsOf(info));
}

TEST(MHostInfoTest, CopiesAreIndependent) {
  MHostInfo original(nullptr);
  original.setExtendedInfo("Host", "h");
  MHostInfo copy(original);
  MBasicString name("changed");
  copy.setAppName(name);
  EXPECT_EQ("", rowsOf(original)[0].second);
  MHostInfo assigned(nullptr);
  assigned = copy;
  // Self-assignment must not lose the rows.
  assigned = assigned;
  // Changed after the assignment: the assigned object must still say "h".
  copy.setExtendedInfo("Host", "other");
  EXPECT_EQ((Rows{{"Application Name", "changed"},
                  {"Application Instance", ""},
                  {"Application State", ""},
                  {"Host", "h"}}),
            rowsOf(assigned));
}

}  // namespace
