// The catalogue gives raised errors their role, category and text, as an application
// body would have it ready.
#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"

#include <gtest/gtest.h>

namespace {
class CatalogueEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    MMessageBundle::initialize();
    MLanguageAbstraction::initializeErrorMessages();
  }
  void TearDown() override { MMessageBundle::destroy(); }
};

::testing::Environment* const g_catalogue = ::testing::AddGlobalTestEnvironment(new CatalogueEnvironment);
}  // namespace
