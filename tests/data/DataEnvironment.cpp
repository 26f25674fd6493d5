// What an application has ready before it makes values: the catalogue, for the texts
// of raised errors, and one class registry, which builds the shared primitive class
// descriptions the scalar values point at.
#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"
#include "metadata/MClassRegistry.h"

#include <gtest/gtest.h>

namespace {
class DataEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    MMessageBundle::initialize();
    MLanguageAbstraction::initializeErrorMessages();
    m_pRegistry = new MClassRegistry(nullptr);
  }
  void TearDown() override {
    delete m_pRegistry;
    MMessageBundle::destroy();
  }

 private:
  MClassRegistry* m_pRegistry = nullptr;
};

::testing::Environment* const g_data = ::testing::AddGlobalTestEnvironment(new DataEnvironment);
}  // namespace
