// The owner of library-made objects: exactly one destroy per adopted object, whether the
// owner goes, is reset, is moved over or lets the object go.
#include "KovUtil/MOwnedHandle.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace {

std::vector<int*> g_destroyed;

struct Destroy {
  int operator()(int* object) const noexcept {
    g_destroyed.push_back(object);
    return *object;  // the object's value stands for the library's status
  }
};
typedef MOwnedHandle<int, Destroy> Owner;

TEST(MOwnedHandle, EveryAdoptedObjectIsDestroyedOnce) {
  g_destroyed.clear();
  int a = 0, b = 7, c = 0, d = 0;
  {
    Owner first = Owner::adopt(&a);
    Owner second = Owner::adopt(&b);
    EXPECT_EQ(&a, first.get());
    EXPECT_EQ(7, second.reset());  // the status of the destroy comes back
    EXPECT_FALSE(second);
    EXPECT_EQ(0, second.reset());  // nothing held: nothing destroyed, success
    second = std::move(first);     // moved over: the target's object (none) goes, a moves
    EXPECT_FALSE(first);
    Owner third = Owner::adopt(&c);
    third = std::move(second);  // c goes now, a moves on
    EXPECT_EQ(&a, third.get());
    Owner kept = Owner::adopt(&d);
    EXPECT_EQ(&d, kept.release());  // let go: never destroyed here
  }
  EXPECT_EQ((std::vector<int*>{&b, &c, &a}), g_destroyed);
}

TEST(MOwnedHandle, AnExceptionLeavingTheScopeDestroysTheObject) {
  g_destroyed.clear();
  int a = 0;
  EXPECT_THROW(
      {
        const Owner owner = Owner::adopt(&a);
        throw std::runtime_error("append failed");
      },
      std::runtime_error);
  EXPECT_EQ(std::vector<int*>{&a}, g_destroyed);
}

}  // namespace
