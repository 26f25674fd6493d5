/*
 * Pins the version numbers, texts and banner, read both through a YXVersion pointer and through
 * the static functions of MVersion, so a version change must update every literal here together.
 */
#include "KovUtil/MVersion.h"
#include "KovUtil/zephrin_version.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

TEST(MVersion, ReportsTheExportedData) {
  std::unique_ptr<YXVersion> v(new MVersion);
  EXPECT_EQ(5, v->getMajorVersion());
  EXPECT_EQ(4, v->getMinorVersion());
  EXPECT_EQ(1, v->getPatchVersion());
  EXPECT_EQ(0, v->getLabel());
  EXPECT_STREQ("5.4.1.18", v->getVersion().c_str());
  EXPECT_STREQ("KOVRA Linkwright for C++, 5.4.1.18", v->getDescription().c_str());

  EXPECT_STREQ("5.4.1.18", MVersion::getSDK_Version().c_str());
  EXPECT_STREQ(libzephrin_description, MVersion::getSDK_Description().c_str());
  EXPECT_STREQ("@(#)zephrin54.lib 5.4.1.18 2009-04-29", MVersion::getID().c_str());
  EXPECT_STREQ("18", libzephrin_version_label_str);

  const std::string banner = MVersion::getBanner().c_str();
  EXPECT_EQ(0u, banner.find("\nKOVRA Linkwright Library\n"));
  EXPECT_NE(std::string::npos, banner.find("\n\nVersion 5.4.1.18\n"));
  // The last "Version" starts 17 characters before the end, exactly the length of its own line, so
  // nothing follows that line.
  EXPECT_EQ(banner.size() - std::string("Version 5.4.1.18\n").size(), banner.rfind("Version"));
}

}  // namespace
