// Values made for an application without one: every kind refuses alike, and the error
// names the value's own module, not the helper that looks the registry up.
#include "data/MAssocList.h"
#include "data/MBinary.h"
#include "data/MChar.h"
#include "data/MFixed.h"
#include "data/MInstance.h"
#include "data/MSequence.h"
#include "data/MUnion.h"
#include "ScalarTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

TEST(RegistryOfApplication, EveryValueMadeWithoutAnApplicationRefusesInItsOwnModule) {
  MApp* const none = nullptr;
  const char bytes[] = "ab";
  const struct {
    const char* module;
    std::function<void()> make;
  } cases[] = {
      {"S/MInstance", [&] { MInstance record(none, "Record"); }},
      {"S/MSequence", [&] { MSequence list(none, "List"); }},
      {"S/MUnion", [&] { MUnion choice(none, "Choice"); }},
      {"S/MAssocList", [&] { MAssocList pairs(none); }},
      {"S/MBinary", [&] { MBinary blob(none, "binary", bytes, 2); }},
      {"S/MFixed", [&] { MFixed amount(none, "fixed", MBasicString("1.5")); }},
      {"S/MChar", [&] { MChar text(none, "char.2", bytes, 2, nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    const MException e = scalar_test::raised(c.make);
    EXPECT_EQ("YXSDKC-0079", scalar_test::str(e.getErrorCode()));
    EXPECT_EQ("NULL parameter passed: MApp instance", scalar_test::str(e.getDescription(0)));
    EXPECT_EQ(c.module, scalar_test::str(e.getFileName()));
  }
}

}  // namespace
