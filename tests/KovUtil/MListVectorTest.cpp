/*
 * Checks the sequence containers, the stack, the owning pointer and the string-keyed map for
 * order, range errors and ownership. The longer list tests apply each change to a std::vector as
 * well and compare the two at the end, so both sides must be edited in step. Ownership is measured
 * with element types that count their live objects in a static. Each test using such a count
 * resets it first and lets its containers go out of scope before reading the final value.
 */
#include "KovUtil/MAutoPtr.h"
#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MStack.h"
#include "KovUtil/MVector.h"
#include "KovUtil/TSTMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Copies the texts out in iteration order so that a whole list can be compared at once. It
// advances with the postfix operator, while valuesOf uses the prefix one, so both forms are
// exercised.
std::vector<std::string> values(const MList<MBasicString>& list) {
  std::vector<std::string> out;
  for (MList<MBasicString>::iterator it = list.begin(); it != list.end(); it++) out.push_back((*it).c_str());
  return out;
}

typedef std::vector<std::string> Texts;

// Inserting beyond the count and indexing at or beyond it must raise the same error, so both
// checks share this helper.
void expectListRange(const MException& e) {
  EXPECT_STREQ("KOVUTIL_ERROR_LIST", e.getErrorCode().c_str());
  EXPECT_STREQ("MList range error.", e.getDescription(0).c_str());
  EXPECT_TRUE(e.getRole().empty() && e.getCategory().empty());
}

TEST(MList, InsertKeepsOrderAndRangeIsChecked) {
  MList<MBasicString> list;
  list.insert(0, "a");
  list.insert(1, "b");  // at the count: the back
  list.insert(1, "x");  // in the middle
  list.insert(0, "f");
  list.push_back("z");
  EXPECT_EQ((Texts{"f", "a", "x", "b", "z"}), values(list));
  try {
    // insert accepts positions 0 up to the count. With five entries 5 would still mean the back,
    // and 6 is the first position refused.
    list.insert(6, "beyond");
    FAIL();
  } catch (const MException& e) {
    expectListRange(e);
  }
  EXPECT_EQ(5u, list.size());
  EXPECT_STREQ("x", list[2].c_str());
  try {
    (void)list[5];
    // Reached only if nothing was thrown. Indexing is stricter than insert: with five entries, 5
    // is already out of range.
    FAIL();
  } catch (const MException& e) {
    expectListRange(e);
  }
}

TEST(MList, RemoveByValueAndIndexKeepsHeadAndTail) {
  MList<MBasicString> list;
  for (const char* v : {"a", "b", "a", "c"}) list.append(v);
  list.remove(MBasicString("a"));  // the first only
  EXPECT_EQ((Texts{"b", "a", "c"}), values(list));
  // An unsigned argument selects removal by position, an MBasicString removal by value. Neither
  // reports a miss.
  list.remove(7u);  // beyond the count: nothing
  list.remove(MBasicString("nope"));
  EXPECT_EQ(3u, list.size());
  list.remove(2u);  // the last: the one before becomes the tail
  // The append shows whether the tail was moved back: "d" must be linked behind "a", and a tail
  // still naming the removed "c" would lose it.
  list.append("d");
  EXPECT_EQ((Texts{"b", "a", "d"}), values(list));
  list.remove(0u);
  list.remove(0u);
  list.remove(0u);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(list.isEmpty());
  list.append("e");  // head and tail were both cleared
  EXPECT_EQ((Texts{"e"}), values(list));
}

TEST(MList, CopyAssignmentAndEnumeration) {
  MList<MBasicString> list;
  for (const char* v : {"a", "b", "c"}) list.append(v);
  MList<MBasicString> copy(list);
  copy.append("d");
  EXPECT_EQ((Texts{"a", "b", "c"}), values(list));
  MList<MBasicString> other;
  other.append("old");
  other = list;
  EXPECT_EQ((Texts{"a", "b", "c"}), values(other));
  MList<MBasicString>& self = other;
  // Assignment through an alias of the same list: clearing the target before reading the source
  // would leave nothing to copy.
  other = self;
  EXPECT_EQ((Texts{"a", "b", "c"}), values(other));

  MListEnumerator<MBasicString>* e = copy.newEnumerator();
  // Starts at a value that is no valid position here, so the first call must really write 0. The
  // enumerator is a heap object which the test deletes.
  unsigned int index = 99;
  MBasicString value;
  Texts seen;
  while (e->next(index, value)) {
    EXPECT_EQ(seen.size(), index);
    seen.push_back(value.c_str());
  }
  EXPECT_FALSE(e->next(index, value));
  delete e;
  EXPECT_EQ((Texts{"a", "b", "c", "d"}), seen);
}

// Counts constructions and destructions, but the implicit copy constructor does not count. Handle
// it through pointers only, or the balance goes wrong.
struct Probe {
  static int s_live;
  Probe() { ++s_live; }
  ~Probe() { --s_live; }
};
int Probe::s_live = 0;

TEST(MList, PointerListsLeaveTheObjects) {
  Probe::s_live = 0;
  Probe* a = new Probe;
  Probe* b = new Probe;
  {
    MList<Probe*> list;
    list.append(a);
    list.append(b);
    // Removal by value compares the pointers themselves. Neither this nor the list's destruction
    // deletes an object, so both are still alive afterwards and the test frees them.
    list.remove(a);
    EXPECT_EQ(b, list[0]);
  }
  EXPECT_EQ(2, Probe::s_live);
  delete a;
  delete b;
}

// A value that counts its live copies and can be told to fail its next copy.
struct Counted {
  static int s_live;
  static bool s_failNextCopy;
  explicit Counted(int v) : value(v) { ++s_live; }
  // The flag is cleared before the throw, so exactly one copy fails. The count rises only after
  // that point, because no destructor runs for an object whose constructor threw.
  Counted(const Counted& other) : value(other.value) {
    if (s_failNextCopy) {
      s_failNextCopy = false;
      throw std::runtime_error("copy refused");
    }
    ++s_live;
  }
  ~Counted() { --s_live; }
  bool operator==(const Counted& other) const { return value == other.value; }
  int value;
};
int Counted::s_live = 0;
bool Counted::s_failNextCopy = false;

std::vector<int> valuesOf(const MList<Counted>& list) {
  std::vector<int> out;
  for (MList<Counted>::iterator it = list.begin(); it != list.end(); ++it) out.push_back((*it).value);
  return out;
}

// Long lists keep their elements in chunks: entries stay where they are while the list
// grows, removed places are taken again, and every value is destroyed once.
TEST(MList, LongListsKeepOrderPlacesAndValues) {
  Counted::s_live = 0;
  {
    MList<Counted> list;
    std::vector<int> expected;
    std::vector<const Counted*> places;
    for (int i = 0; i < 3000; ++i) {
      list.append(Counted(i));
      expected.push_back(i);
      // Remembers each entry's address right after it is appended; the comparison after the loop
      // fails if growth ever moved an entry.
      places.push_back(&list[static_cast<unsigned int>(i)]);
    }
    for (int i = 0; i < 3000; i += 97) EXPECT_EQ(places[static_cast<size_t>(i)], &list[static_cast<unsigned int>(i)]);
    EXPECT_EQ(3000, Counted::s_live);
    // From the head, the middle and the tail; then as many new entries again.
    for (unsigned int at : {0u, 1500u, 2997u, 0u, 7u}) {
      // Position 2997 is the tail here only because two entries are already gone. These five
      // removals, the removal of 2000 and the six insertions below bring the count back to 3000.
      list.remove(at);
      expected.erase(expected.begin() + at);
    }
    list.remove(Counted(2000));
    expected.erase(std::find(expected.begin(), expected.end(), 2000));
    for (int i = 0; i < 6; ++i) {
      list.insert(static_cast<unsigned int>(i * 100), Counted(-i));
      expected.insert(expected.begin() + i * 100, -i);
    }
    EXPECT_EQ(expected, valuesOf(list));
    EXPECT_EQ(static_cast<int>(expected.size()), Counted::s_live);

    // A copy that fails leaves the list as it was and its next insertion whole.
    Counted::s_failNextCopy = true;
    // The temporary is built from an int, which does not consult the flag, so the failure hits the
    // copy the list makes for itself.
    EXPECT_THROW(list.append(Counted(9999)), std::runtime_error);
    Counted::s_failNextCopy = true;
    EXPECT_THROW(list.insert(3, Counted(9999)), std::runtime_error);
    list.append(Counted(5000));
    expected.push_back(5000);
    EXPECT_EQ(expected, valuesOf(list));

    MList<Counted> copy(list);
    EXPECT_EQ(expected, valuesOf(copy));
    copy.clear();
    EXPECT_TRUE(copy.empty());
    for (int i = 0; i < 20; ++i) copy.append(Counted(i));
    EXPECT_EQ(20u, copy.size());
    list = copy;
    EXPECT_EQ(valuesOf(copy), valuesOf(list));
    // Twenty values in each of the two lists; the 3001 that list held before the assignment must
    // all have been destroyed.
    EXPECT_EQ(40, Counted::s_live);
  }
  // A leaked value would leave the count above zero, one destroyed twice would push it below.
  EXPECT_EQ(0, Counted::s_live);
}

// Room made ahead (empty, part filled, after removals, less than the count) changes
// no value or order: the reserved values lie in one block, the list grows on past it
// with its places kept, and every value is destroyed once.
TEST(MList, ReserveKeepsOrderPlacesAndValues) {
  Counted::s_live = 0;
  {
    MList<Counted> list;
    std::vector<int> expected;
    std::vector<const Counted*> places;
    // Appends to the list and both records together, so places[i] always belongs to position i. A
    // removal must therefore be repeated in both vectors.
    const auto add = [&](int from, int to) {
      for (int i = from; i < to; ++i) {
        list.append(Counted(i));
        expected.push_back(i);
        places.push_back(&list[list.size() - 1]);
      }
    };
    list.reserve(0);
    list.reserve(100);
    add(0, 100);
    // The distance is measured rather than taken as sizeof(Counted), since an entry may hold more
    // than its value. One equal step across all 100 entries shows they lie in one block.
    const std::ptrdiff_t step = reinterpret_cast<const char*>(places[1]) - reinterpret_cast<const char*>(places[0]);
    for (size_t i = 1; i < 100; ++i) {
      EXPECT_EQ(step, reinterpret_cast<const char*>(places[i]) - reinterpret_cast<const char*>(places[i - 1])) << i;
    }
    add(100, 1500);  // past the room reserved
    list.reserve(10);  // less than the count: nothing
    list.remove(50u);
    expected.erase(expected.begin() + 50);
    places.erase(places.begin() + 50);
    // The argument is a total, not an addition: 1499 entries plus 700. The 1100 appends that
    // follow run past that room as well.
    list.reserve(list.size() + 700);
    add(1500, 2600);
    for (size_t i = 0; i < places.size(); i += 37) EXPECT_EQ(places[i], &list[static_cast<unsigned int>(i)]) << i;
    EXPECT_EQ(expected, valuesOf(list));
    EXPECT_EQ(static_cast<int>(expected.size()), Counted::s_live);
    list.clear();
    list.reserve(3);
    for (int i = 0; i < 5; ++i) list.append(Counted(i));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), valuesOf(list));
  }
  EXPECT_EQ(0, Counted::s_live);
}

// Makes the inherited capacity field readable for the growth checks.
struct Vector : MVector<int> {
  int capacity() const { return m_iCapacity; }
};

TEST(MVector, GrowthAccessAndRemoval) {
  Vector v;
  std::vector<int> capacities;
  for (int i = 0; i < 21; ++i) {
    v.append(i);
    capacities.push_back(v.capacity());
  }
  // capacities[i] is the capacity after i + 1 appends, so index 9 is the tenth append, which still
  // fits. The capacity doubles when an append finds the vector full: 10, 20, 40.
  EXPECT_EQ(10, capacities[9]);
  EXPECT_EQ(20, capacities[10]);  // the eleventh
  EXPECT_EQ(20, capacities[19]);
  EXPECT_EQ(40, capacities[20]);  // the twenty-first
  EXPECT_EQ(21, v.size());
  for (int i = 0; i < 21; ++i) EXPECT_EQ(i, v[i]);
  EXPECT_EQ(20, v.indexOf(20));
  v.ensureCapacity(1);  // never shrinks
  EXPECT_EQ(40, v.capacity());
  v.clear();
  v.append(5);
  EXPECT_EQ(40, v.capacity());
  EXPECT_EQ(5, v[0]);
  // After the clear only one element is left. 21 lies within the capacity of 40, so the check must
  // go by the element count.
  for (int index : {-1, 21}) {
    try {
      (void)v.at(index);
      FAIL() << index;
    } catch (const MException& e) {
      EXPECT_STREQ("YXSDKC-0145", e.getErrorCode().c_str());
      EXPECT_STREQ("MVector range error.", e.getDescription(0).c_str());
      EXPECT_STREQ("errorRole", e.getRole().c_str());
      EXPECT_STREQ("Utility", e.getCategory().c_str());
      EXPECT_STREQ("S/MVector", e.getFileName().c_str());
    }
  }

  MVector<const char*> w;
  const char* a = "a";
  const char* b = "b";
  const char* c = "c";
  for (const char* p : {a, b, c, a}) w.append(p);
  // Unlike MList, an index outside the vector throws here and leaves the elements untouched; a
  // value that is not found only returns false.
  EXPECT_THROW(w.remove(4), MException);
  EXPECT_THROW(w.remove(-1), MException);
  EXPECT_EQ(4, w.size());
  // The literal 0 is an int and so selects removal by index, not a null pointer value. It leaves
  // b, c, a.
  w.remove(0);
  EXPECT_EQ(b, w[0]);
  EXPECT_TRUE(w.remove(a));  // the first of the two is now at index 2
  EXPECT_EQ(2, w.size());
  EXPECT_EQ(-1, w.indexOf(a));
  EXPECT_FALSE(w.remove(a));
  w.clear();
  EXPECT_EQ(0, w.size());
  w.append(c);
  EXPECT_EQ(c, w.at(0));
}

TEST(MStack, LastInFirstOut) {
  MStack<MBasicString> stack;
  for (const char* v : {"a", "b", "c"}) stack.push(v);
  EXPECT_STREQ("c", stack.top().c_str());
  stack.pop();
  EXPECT_STREQ("b", stack.top().c_str());
  stack.pop();
  stack.pop();
  EXPECT_TRUE(stack.empty());
  stack.pop();  // nothing on an empty stack
  try {
    // top has no element to return and must throw, whereas pop on an empty stack does nothing.
    stack.top();
    FAIL();
  } catch (const MException& e) {
    EXPECT_STREQ("Stack is Empty", e.getDescription(0).c_str());
    EXPECT_TRUE(e.isNull());
    EXPECT_STREQ("Unknown file", e.getFileName().c_str());
  }
}

TEST(MAutoPtr, DeletesItsObjectOnceAtScopeEnd) {
  Probe::s_live = 0;
  {
    MAutoPtr<Probe> owner(new Probe);
    MAutoPtr<Probe> none(nullptr);
    EXPECT_EQ(1, Probe::s_live);
  }
  EXPECT_EQ(0, Probe::s_live);
  try {
    MAutoPtr<Probe> owner(new Probe);
    // Unwinding destroys the owner before the handler runs, so the object is gone on this path
    // too.
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(0, Probe::s_live);
  // Checked while compiling: a copy would give the object two owners and have it deleted twice.
  static_assert(!std::is_copy_constructible<MAutoPtr<Probe>>::value, "one owner");
  static_assert(!std::is_copy_assignable<MAutoPtr<Probe>>::value, "one owner");
}

TEST(TSTMap, KeysPrefixesAndSignedCharacters) {
  // The map hands back the very pointers it was given, so these values are declared before it and
  // outlive it.
  const int one = 1, two = 2, three = 3, four = 4, five = 5, six = 6;
  TSTMap<const int> map;
  EXPECT_EQ(nullptr, map.get("abc"));
  EXPECT_TRUE(map.insert("abc", &one));
  EXPECT_TRUE(map.insert("ab", &two));
  EXPECT_EQ(&one, map.get("abc"));
  EXPECT_EQ(&two, map.get("ab"));
  // A prefix of a stored key is not itself a key, and neither is a longer text that begins with
  // one.
  EXPECT_EQ(nullptr, map.get("a"));
  EXPECT_EQ(nullptr, map.get("abcd"));
  EXPECT_TRUE(map.insert("ab", &three));  // replaces
  EXPECT_EQ(&three, map.get("ab"));
  EXPECT_EQ(nullptr, map.get(""));
  EXPECT_TRUE(map.insert("", &four));
  EXPECT_EQ(&four, map.get(""));
  EXPECT_TRUE(map.insert("mid", &five));
  // Where char is signed, 0xe9 is -23 and compares below the terminator. The escape ends at 't'
  // only because that is no hex digit.
  EXPECT_TRUE(map.insert("\xe9t\xe9", &six));  // sorts below everything, NUL included
  EXPECT_EQ(&five, map.get("mid"));
  EXPECT_EQ(&six, map.get("\xe9t\xe9"));
  EXPECT_EQ(nullptr, map.get("\xe9t"));
  EXPECT_EQ(nullptr, map.get("m"));
  const std::string longKey(5000, 'k');
  EXPECT_TRUE(map.insert(longKey.c_str(), &one));
  EXPECT_EQ(&one, map.get(longKey.c_str()));
  // A null key is refused by insert and simply not found by get, unlike the empty string, which is
  // a valid key.
  EXPECT_FALSE(map.insert(nullptr, &one));
  EXPECT_EQ(nullptr, map.get(nullptr));
}

}  // namespace
