// The converters' cache stays while any application body of the process lives and is
// flushed when the last one goes.
#include "AppTestSupport.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <memory>

namespace {

// Opens and closes a converter loaded from ICU's data, which leaves it in the cache.
void cacheAConverter() {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("ibm-37", &status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  ucnv_close(converter);
}

TEST(ConverterUseCount, OnlyTheLastBodyDestroyedFlushesTheCache) {
  MAppProperties properties;
  apptest::fillValid(properties);
  std::unique_ptr<apptest::TestApp> first(new apptest::TestApp(&properties));
  std::unique_ptr<apptest::TestApp> second(new apptest::TestApp(&properties));
  ucnv_flushCache();
  cacheAConverter();
  first.reset();
  EXPECT_GT(ucnv_flushCache(), 0) << "the first body left the cache as it was";
  cacheAConverter();
  second.reset();
  EXPECT_EQ(0, ucnv_flushCache()) << "the last body flushed it";
}

}  // namespace
