/*
 * Exercises an ordered list of name/value pairs in which a value can be text, a global name, bytes
 * or another list, so that a dotted key walks down through nested lists. Most checks compare the
 * one-line text form, which shows order, duplicates and nesting at once. The small builders return
 * fresh lists, so a test can change its own without affecting the next. The later tests turn to
 * ownership: which copies share a byte pointer, and what happens when a value is assigned from
 * something it contains.
 */
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoData.h"
#include "repo/MGlobalName.h"
#include "repo/RepoException.h"

#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

std::string text(const KovRepoAssoc& l) { return str(l.toString()); }
MBasicString k(const char* t) { return MBasicString(t); }

// get returns a null pointer when nothing matches; the marker keeps that apart from a stored empty
// text.
std::string valueAt(const KovRepoAssoc& l, const char* key) {
  const KovRepoAssocValue* v = l.get(k(key));
  return v == nullptr ? "<none>" : str(v->toString());
}

// a=1 a=2
KovRepoAssoc twoAs() {
  // append is needed for the second pair, since put would replace the first.
  KovRepoAssoc l;
  l.append(k("a"), k("1"));
  l.append(k("a"), k("2"));
  return l;
}

// x=text, y={ b=1 }, z={ c=2 }
KovRepoAssoc nested() {
  KovRepoAssoc l;
  l.append(k("x"), k("text"));
  l.put(k("y.b"), k("1"));
  l.put(k("z.c"), k("2"));
  return l;
}

TEST(KovRepoAssocTest, PutReplacesAppendAddsAndNestedListsAreCreated) {
  KovRepoAssoc l;
  l.put(k("a"), k("1"));
  l.put(k("a"), k("1"));
  EXPECT_EQ("{ a=1 }", text(l));
  l.append(k("a"), k("1"));
  EXPECT_EQ("{ a=1 a=1 }", text(l));
  // The index counts same-named pairs from zero, so a[1] replaces the second a and leaves the
  // first alone.
  l.put(k("a[1]"), k("2"));
  EXPECT_EQ("{ a=1 a=2 }", text(l));

  KovRepoAssoc xy;
  xy.put(k("x.y"), k("1"));
  EXPECT_EQ("{ x={ y=1 } }", text(xy));
  KovRepoAssoc wild;
  // A wildcard matches nothing in an empty list, so put creates a pair without a name, shown as
  // null.
  wild.put(k("*.y"), k("1"));
  EXPECT_EQ("{ null={ y=1 } }", text(wild));
  KovRepoAssoc deep;
  deep.put(KovRepoAssocKey(k("p.q.r")), MGlobalName(k("kovcr://i/n")));
  EXPECT_EQ("{ p={ q={ r=kovcr://i/n } } }", text(deep));
}

TEST(KovRepoAssocTest, FailedWritesLeaveTheListUnchanged) {
  KovRepoAssoc l;
  l.append(k("a"), k("t"));
  // a holds text, so nothing can be stored beneath it; the write fails instead of turning the text
  // into a list.
  EXPECT_EQ("RepoException: a is not an Assoc", repoFailure([&] { l.put(k("a.b"), k("1")); }));
  EXPECT_EQ("RepoException: a is not an Assoc", repoFailure([&] { l.append(k("a.b.c"), k("1")); }));
  EXPECT_EQ("RepoException: a is not an Assoc", repoFailure([&] { l.insert(k("a.b"), k("1"), 0); }));
  // The bad second element is rejected before a list named q is created, as the final check of the
  // text shows.
  EXPECT_EQ("RepoException: Invalid Key: [1]", repoFailure([&] { l.put(k("q.[1]"), k("1")); }));
  const KovRepoAssocValue v(k("v"));
  EXPECT_EQ("OperationFailedException: Key can not be empty", repoFailure([&] { l.append(KovRepoAssocKey(), v); }));
  EXPECT_EQ("OperationFailedException: Key can not be empty", repoFailure([&] { l.put(KovRepoAssocKey(), k("1")); }));
  EXPECT_EQ("OperationFailedException: Key can not be empty", repoFailure([&] { l.insert(KovRepoAssocKey(), v, 0); }));
  // With text as the value, an empty key fails in nameAt on a negative position, not with the
  // message the other overloads give.
  EXPECT_EQ("OperationFailedException: nameAt: index out of bounds (negative)",
            repoFailure([&] { l.insert(KovRepoAssocKey(), k("1"), 0); }));
  EXPECT_EQ("{ a=t }", text(l));
}

TEST(KovRepoAssocTest, LookupCommitsToOnePairExceptForAWildcardWithoutIndex) {
  KovRepoAssoc a = twoAs();
  EXPECT_EQ("1", valueAt(a, "a"));
  EXPECT_EQ("2", valueAt(a, "a[1]"));
  EXPECT_EQ("<none>", valueAt(a, "a[2]"));
  EXPECT_EQ("2", valueAt(a, "*[1]"));
  EXPECT_TRUE(a.containsKey(k("a[1]")));
  EXPECT_FALSE(a.containsKey(k("b")));

  KovRepoAssoc n = nested();
  // Without an index the wildcard tries one pair after another: x holds text, y has no c, and z
  // gives 2. The named key y.c stops at y and finds nothing.
  EXPECT_EQ("2", valueAt(n, "*.c"));
  EXPECT_EQ("<none>", valueAt(n, "y.c"));
  EXPECT_EQ("<none>", valueAt(n, "x.c"));
  EXPECT_EQ("<none>", valueAt(n, "*[1].c"));  // an index commits to y
  EXPECT_EQ("2", valueAt(n, "*[2].c"));
  // An empty key has no element 0 to look up, so get throws instead of returning null.
  EXPECT_EQ("OperationFailedException: nameAt: index out of bounds (greater than or Equal to Length",
            repoFailure([&] { n.get(KovRepoAssocKey()); }));
}

TEST(KovRepoAssocTest, CountsSizesAndNthPairs) {
  KovRepoAssoc a = twoAs();
  const struct {
    const char* key;
    int count;
  } counts[] = {{"a", 2}, {"a[1]", 1}, {"a[5]", 0}, {"*", 2}, {"", 2}, {"b", 0}};
  for (const auto& row : counts) EXPECT_EQ(row.count, a.getCount(KovRepoAssocKey(k(row.key)))) << row.key;
  EXPECT_EQ(1, nested().getCount(k("*.c")));
  EXPECT_EQ(0, KovRepoAssoc().getCount(k("a.b")));
  // x[0] names a pair that holds text, which is an error here, while the wildcard in *.c passes
  // over the same pair and counts the one in z.
  EXPECT_EQ("OperationFailedException: x[0] is not an Assoc", repoFailure([&] { nested().getCount(k("x[0].c")); }));

  // a=1, b={ c=2 d={ e=3 } }
  KovRepoAssoc s;
  s.append(k("a"), k("1"));
  s.put(k("b.c"), k("2"));
  s.put(k("b.d.e"), k("3"));
  // size counts nested pairs as well: a, b, c, d and e make 5. getCount without a key sees just
  // the top level, a and b.
  EXPECT_EQ(5, s.size());
  EXPECT_EQ(2, s.getCount());
  const struct {
    const char* key;
    int size;
  } sizes[] = {{"b", 3}, {"a", 1}, {"b.d", 1}, {"*", 4}, {"b[0].d", 1}, {"q", 0}, {"b[1]", 0}};
  // With a key, size measures what the matching pairs hold, not the pairs themselves. b holds c, d
  // and e, so 3; the text in a counts as 1; and "*" adds both to 4.
  for (const auto& row : sizes) EXPECT_EQ(row.size, s.size(k(row.key))) << row.key;
  EXPECT_EQ("RepoException: a[0] is not an Assoc", repoFailure([&] { s.size(k("a[0].x")); }));
  // An empty list answers 0 even for an empty key, while a filled one fails on the key's missing
  // first element.
  EXPECT_EQ(0, KovRepoAssoc().size(KovRepoAssocKey()));
  EXPECT_EQ("OperationFailedException: nameAt: index out of bounds (greater than or Equal to Length",
            repoFailure([&] { s.size(KovRepoAssocKey()); }));

  EXPECT_EQ("2", str(a.getNth(k("a"), 1)->getValue().toString()));
  // The result fits the key's index and the argument being added: 1 + -1 = 0, the first a.
  EXPECT_EQ("1", str(a.getNth(k("a[1]"), -1)->getValue().toString()));
  EXPECT_EQ(nullptr, a.getNth(k("a"), 2));
  EXPECT_EQ("3", str(s.getNth(k("b.d.e"), 0)->getValue().toString()));
  EXPECT_EQ("OperationFailedException: a is not an Assoc", repoFailure([&] { s.getNth(k("a.x"), 0); }));
  EXPECT_EQ(nullptr, s.getNth(k("q.x"), 0));
  EXPECT_EQ(nullptr, a.getNth(5));
  EXPECT_EQ(nullptr, a.getNth(-1));
  EXPECT_EQ("a=2", str(a.getNth(1)->toString()));
}

TEST(KovRepoAssocTest, RemovalReturnsACopyOnlyForNestedKeys) {
  KovRepoAssoc a = twoAs();
  // Null does not mean that nothing was removed: a top-level key gives null whether or not a pair
  // went away. Just the first a is taken out.
  EXPECT_EQ(nullptr, a.remove(k("a")));
  EXPECT_EQ("{ a=2 }", text(a));
  EXPECT_EQ(nullptr, a.remove(k("zz")));

  KovRepoAssoc x;
  x.put(k("x.b"), k("1"));
  // For a nested key the removed value is handed to the caller, who must destroy it. The list x
  // stays behind, empty.
  KovRepoAssocValue* removed = x.remove(k("x.b"));
  ASSERT_NE(nullptr, removed);
  EXPECT_EQ("1", str(removed->toString()));
  removed->destroy();
  KovRepoAssocValue::destroy(nullptr);
  EXPECT_EQ("{ x={ } }", text(x));
  EXPECT_EQ(nullptr, x.remove(k("x.b")));
  KovRepoAssoc t;
  t.append(k("x"), k("text"));
  EXPECT_EQ(nullptr, t.remove(k("x.b")));
  EXPECT_EQ("{ x=text }", text(t));
  EXPECT_EQ("OperationFailedException: nameAt: index out of bounds (negative)",
            repoFailure([&] { t.remove(KovRepoAssocKey()); }));
}

TEST(KovRepoAssocTest, InsertCountsSameNamedPairsFromZeroForTextsFromOneOtherwise) {
  const struct {
    int position;
    const char* result;
  } texts[] = {{0, "{ a=n a=1 a=2 }"}, {1, "{ a=1 a=n a=2 }"}, {5, "{ a=1 a=2 a=n }"}, {-1, "{ a=1 a=2 a=n }"}};
  // Position 1 lands after one existing a. Positions past the end and -1 both append.
  for (const auto& row : texts) {
    KovRepoAssoc l = twoAs();
    l.insert(k("a"), k("n"), row.position);
    EXPECT_EQ(row.result, text(l)) << row.position;
  }
  const MGlobalName name(k("/n"));
  const struct {
    int position;
    const char* result;
  } others[] = {{0, "{ a=kovcr:/n a=1 a=2 }"}, {1, "{ a=kovcr:/n a=1 a=2 }"}, {2, "{ a=1 a=kovcr:/n a=2 }"},
                {-1, "{ a=1 a=2 a=kovcr:/n }"}};
  // Here position 1 means before the first a, the same as 0, and 2 means before the second.
  for (const auto& row : others) {
    KovRepoAssoc l = twoAs();
    l.insert(KovRepoAssocKey(k("a")), name, row.position);
    EXPECT_EQ(row.result, text(l)) << row.position;
  }
  KovRepoAssoc l;
  l.append(k("b"), k("0"));
  l.insert(k("x.a"), k("n"), 0);
  // A KovRepoAssocValue counts from one even when it holds text, so position 1 puts v before the
  // existing b=0.
  l.insert(k("b"), KovRepoAssocValue(k("v")), 1);
  EXPECT_EQ("{ b=v b=0 x={ a=n } }", text(l));
}

TEST(KovRepoAssocTest, ValueSearchAndEquality) {
  KovRepoAssoc n = nested();
  EXPECT_TRUE(n.containsValue(k("2")));
  EXPECT_FALSE(n.containsValue(k("3")));
  KovRepoAssoc c2;
  c2.append(k("c"), k("2"));
  EXPECT_TRUE(n.containsValue(c2));
  EXPECT_TRUE(n.containsValue(KovRepoAssocValue(k("text"))));
  KovRepoAssoc withName;
  withName.put(k("p.q"), MGlobalName(k("/a/b")));
  // The name is found although it is built from two parts and spelled with a doubled slash, so
  // callers need not repeat the stored spelling.
  EXPECT_TRUE(withName.containsValue(MGlobalName(MBasicString("x"), MBasicString("/a//b"))));

  char buffer[4] = "abc";
  char other[4] = "abc";
  KovRepoAssoc bytes;
  // The list keeps this pointer and does not copy the bytes, so the buffer must outlive the list
  // and its clones. Searches compare pointer and length: other holds the same characters and is
  // still not found.
  bytes.append(k("b"), buffer, 3);
  EXPECT_TRUE(bytes.containsValue(buffer, 3));
  EXPECT_FALSE(bytes.containsValue(other, 3));
  EXPECT_FALSE(bytes.containsValue(buffer, 2));

  std::unique_ptr<KovRepoAssoc> copy(bytes.clone());
  EXPECT_TRUE(*copy == bytes);
  EXPECT_EQ(static_cast<void*>(buffer), copy->get(k("b"))->bytes->data);
  KovRepoAssoc otherBytes;
  otherBytes.append(k("b"), other, 3);
  EXPECT_FALSE(otherBytes == bytes);
  KovRepoAssoc reordered;
  reordered.put(k("z.c"), k("2"));
  reordered.put(k("y.b"), k("1"));
  reordered.append(k("x"), k("text"));
  // The pairs are the same in both lists, but their order counts.
  EXPECT_FALSE(reordered == n);
  EXPECT_TRUE(KovRepoAssoc(n) == n);
  EXPECT_EQ(nullptr, KovRepoAssoc::clone(nullptr));
  KovRepoAssoc::destroy(nullptr);

  // Values: equality by type, bytes by pointer and length, names by text form.
  KovRepoAssocValue empty0(nullptr, 0), empty0b(nullptr, 0);
  EXPECT_EQ(nullptr, empty0.bytes);
  EXPECT_TRUE(empty0 == empty0b);
  EXPECT_EQ("byte[0]", str(empty0.toString()));
  KovRepoAssoc zero;
  zero.append(k("name"), nullptr, 0);
  // A pair's own text shows just whether bytes are there, NULL or <DATA>; the list's text gives
  // their number, as in byte[2].
  EXPECT_EQ("name=NULL", str(zero.getNth(0)->toString()));
  bytes.append(k("c"), buffer, 3);
  EXPECT_EQ("b=<DATA>", str(bytes.getNth(0)->toString()));
  EXPECT_FALSE(KovRepoAssocValue(k("1")) == KovRepoAssocValue(MGlobalName(k("1"))));
  EXPECT_TRUE(KovRepoAssocValue(MGlobalName(k("kovcr://i/a"))) == KovRepoAssocValue(MGlobalName(k("kovcr://i/a"))));
  EXPECT_FALSE(KovRepoAssocValue(MGlobalName(k("kovcr://i/a"))) == KovRepoAssocValue(MGlobalName(k("/a"))));
  KovRepoAssocValue bad(k("x"));
  bad.type = KovRepoAssocValue::BAD;
  KovRepoAssocValue bad2(k("y"));
  bad2.type = KovRepoAssocValue::BAD;
  EXPECT_EQ("<BAD VALUE>", str(bad.toString()));
  // The type alone decides for BAD values, so the differing texts x and y do not matter.
  EXPECT_TRUE(bad == bad2);
  // Pairs compare their names' hashes and names first, then the values.
  EXPECT_NE(twoAs().getNth(0)->getHashVal(), n.getNth(0)->getHashVal());
  EXPECT_FALSE(*twoAs().getNth(0) == *twoAs().getNth(1));
  // Each twoAs() is a temporary that lives until the whole expression ends, so the pairs pointed
  // to are still there when compared.
  EXPECT_TRUE(*twoAs().getNth(1) == *twoAs().getNth(1));
}

TEST(KovRepoAssocTest, HashesAreTheLowHalfOfTheNameDigest) {
  KovRepoAssoc l;
  l.append(k("abc"), k("1"));
  l.append(k("*"), k("2"));  // the wildcard makes a pair without name
  const KovRepoAssocPair* abc = l.getNth(0);
  EXPECT_EQ(static_cast<int>(0x98500190u), abc->hashCode());
  EXPECT_EQ(0x0190u, abc->getHashVal());
  // The list's hash is the sum of its pairs' 16-bit values. A pair without a name contributes the
  // value of the empty text.
  EXPECT_EQ(static_cast<int>(0x0190u + (generateHashCode(k("")) & 0xFFFF)), l.hashCode());
  KovRepoAssocPair copy(*abc);
  EXPECT_EQ(0x0190u, copy.getHashVal());
}

TEST(KovRepoAssocTest, TextFormsAndListings) {
  EXPECT_EQ("{ }", text(KovRepoAssoc()));
  KovRepoAssoc l;
  l.append(k("a"), k("1"));
  l.put(k("b.c"), k("2"));
  EXPECT_EQ("{ a=1 b={ c=2 } }", text(l));
  std::ostringstream out;
  l.list(out);
  // Each level of nesting adds four spaces, and the closing brace returns to its owner's indent.
  EXPECT_EQ("{\n    a=1\n    b={\n        c=2\n    }\n}\n", out.str());
  std::ostringstream viaOperator;
  viaOperator << KovRepoAssoc();
  EXPECT_EQ("{\n}\n", viaOperator.str());
  std::ostringstream indented;
  KovRepoAssoc().list(indented, k("  "), true);
  EXPECT_EQ("  {\n  }\n", indented.str());
  KovRepoAssoc kinds;
  char bytes[2] = {1, 2};
  kinds.append(k("n"), MGlobalName(k("kovcr://i/x")));
  kinds.append(k("b"), bytes, 2);
  std::ostringstream listing;
  kinds.list(listing);
  EXPECT_EQ("{\n    n=kovcr://i/x\n    b=byte[2]\n}\n", listing.str());
  EXPECT_EQ("{ n=kovcr://i/x b=byte[2] }", text(kinds));
  testing::internal::CaptureStdout();
  l.list();
  KovRepoAssoc().list(k("  "));
  // Both calls write to standard output inside one capture, so their texts follow each other.
  EXPECT_EQ(out.str() + "  {\n  }\n", testing::internal::GetCapturedStdout());
}

TEST(KovRepoAssocTest, BytesViewsOfStoredValuesOutliveThem) {
  std::unique_ptr<KovRepoBinary> stored(new KovRepoBinary("abc", 3));
  KovRepoAssoc l;
  l.append(k("b"), KovRepoAssocValue(*stored));
  const void* shared = l.get(k("b"))->bytes->data;
  // The original drops its bytes by new data and then by deletion, and l is cleared later. The
  // copy must still read abc, so the value itself has to keep the bytes alive.
  stored->setData("xyz", 3);
  stored.reset();
  std::unique_ptr<KovRepoAssoc> copy(l.clone());
  l.clear();
  const KovRepoAssocValue* view = copy->get(k("b"));
  ASSERT_NE(nullptr, view->bytes);
  EXPECT_EQ(shared, view->bytes->data);  // copies share one pointer
  EXPECT_EQ(3, view->length);
  EXPECT_EQ("abc", std::string(static_cast<const char*>(view->bytes->data), 3));
  EXPECT_TRUE(copy->containsValue(shared, 3));
  KovRepoAssocValue none{KovRepoBinary(nullptr, 0)};
  EXPECT_EQ(nullptr, none.bytes);
  EXPECT_EQ(0, none.length);
}

TEST(KovRepoAssocTest, AssignmentFromAValueInsideTheSameList) {
  KovRepoAssoc l;
  l.put(k("p.q"), k("inner"));
  KovRepoAssocValue holder(l);
  // The source sits inside the list that the assignment replaces, so it must be copied before the
  // old list is released.
  holder = *holder.assoc->get(k("p"));
  EXPECT_EQ("{ q=inner }", str(holder.toString()));
  holder = holder;
  EXPECT_EQ("{ q=inner }", str(holder.toString()));
}

}  // namespace

TEST(KovRepoAssocTest, ListAssignmentFromAListItHolds) {
  KovRepoAssoc l;
  l.put(k("p.q"), k("inner"));
  l.put(k("p.r.s"), k("deep"));
  l = *l.get(k("p"))->assoc;
  EXPECT_EQ("{ q=inner r={ s=deep } }", text(l));
  // The first assignment moved r to the top level, so this repeats the case on a list that was
  // itself just assigned.
  l = *l.get(k("r"))->assoc;
  EXPECT_EQ("{ s=deep }", text(l));
}

TEST(KovRepoAssocTest, PairAssignmentFromAPairItHolds) {
  KovRepoAssoc inner;
  inner.put(k("q"), k("inner"));
  KovRepoAssocPair pair(k("p"), KovRepoAssocValue(inner));
  pair = *pair.getValue().assoc->getNth(0);
  EXPECT_EQ("q", str(pair.getName()));
  EXPECT_EQ("inner", str(pair.getValue().toString()));
  // The stored hash must follow the new name; a stale one would make comparisons with other q
  // pairs fail, since they look at hashes first.
  EXPECT_EQ(KovRepoAssocPair(k("q"), KovRepoAssocValue(k("inner"))).getHashVal(), pair.getHashVal());
}
