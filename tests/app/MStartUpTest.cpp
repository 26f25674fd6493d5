// The start-up settings component: what a new one holds, the component states and the
// up time, and its registration.
#include "AppTestSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "app/MStartUp.h"
#include "support/RaisedBy.h"

#include <gtest/gtest.h>

using apptest::TestApp;
using testsupport::raisedBy;

TEST(MStartUpTest, StartsWithTheBannerBothMicroAgentsAndTheDefaultTimeOuts) {
  MAppProperties properties;
  apptest::fillValid(properties);
  properties.setAppType(1);
  TestApp app(&properties);
  app.start(0);
  MStartUp* startUp = new MStartUp(&app, "^StartUpComponent^");  // the registry owns it
  EXPECT_EQ(app.getComponentByName("^StartUpComponent^"), startUp);
  EXPECT_EQ(MStartUp::downCast(app.getComponentByName("^StartUpComponent^")), startUp);
  EXPECT_EQ(startUp->getClassID(), 24u);
  EXPECT_STREQ(startUp->getClassName(), "MStartUp");
  EXPECT_TRUE(startUp->instanceOf(MComponent::s_pcClassName));
  EXPECT_TRUE(startUp->shouldDisplayBanner());
  EXPECT_TRUE(startUp->hasStdMicroAgent());
  EXPECT_TRUE(startUp->hasClassMicroAgent());
  EXPECT_EQ(startUp->getVrekStdMethodTimeOut(), 10000u);
  EXPECT_EQ(startUp->getVrekClassMethodTimeOut(), 10000u);
  EXPECT_TRUE(startUp->getWireformatDefault().empty());
  EXPECT_TRUE(startUp->getDefaultSessionName().empty());

  // States: the recorded one by exact name, else the default (empty until set).
  EXPECT_TRUE(startUp->getComponentStartupState("sub").empty());
  startUp->addComponentStartupState("sub", "active");
  startUp->addComponentStartupState("sub", "inactive");
  startUp->setStartupDefault("none");
  EXPECT_EQ(startUp->getComponentStartupState("sub"), MBasicString("inactive"));
  EXPECT_EQ(startUp->getComponentStartupState("Sub"), MBasicString("none"));

  startUp->setStartUpTime();
  EXPECT_LE(startUp->getUpTime(), 1);
  EXPECT_GE(startUp->getUpTime(), 0);

  // A second start-up record under the same name is refused; the first stays.
  EXPECT_TRUE(raisedBy([&] { new MStartUp(&app, "^StartUpComponent^"); }).isCode(M_ERR_USAGE_DUPLICATE_COMPONENT_OBJECT));
  EXPECT_EQ(app.getComponentByName("^StartUpComponent^"), startUp);
  app.stop();
}
