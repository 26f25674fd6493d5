// The adapter's service table: entries replaced by name, lookups that leave their
// outputs alone when they miss, and copies that share nothing.
#include "app/MAdapterServiceInfo.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Table = std::map<std::string, std::pair<std::string, std::vector<std::string>>>;

// Flattens a table into standard containers so that a test can compare it whole with one literal.
// The enumerator belongs to the caller and is freed here, while the entries it hands out are just
// read. Because the result is a sorted map, the order of enumeration does not affect the
// comparison.
Table contents(const MAdapterServiceInfo& table) {
  Table seen;
  std::unique_ptr<MMapEnumerator<MBasicString, MServiceInfo*>> walk(table.NewEnumerator());
  MBasicString service;
  MServiceInfo* entry = nullptr;
  while (walk->next(service, entry)) {
    std::vector<std::string> schemas;
    for (const MBasicString& schema : *entry->m_pSchemas) schemas.push_back(schema.c_str());
    seen[service.c_str()] = {entry->m_endpoint.c_str(), schemas};
  }
  return seen;
}

TEST(MAdapterServiceInfoTest, SetReplacesAndGetCopiesOut) {
  MAdapterServiceInfo table;
  MList<MBasicString> schemas;
  schemas.append("/s/A");
  schemas.append("/s/B");
  EXPECT_TRUE(table.Set("quotes", "QuotePub", "/s/Q"));
  EXPECT_TRUE(table.Set("orders", "OrderSub", schemas));
  EXPECT_TRUE(table.Set("quotes", "QuotePub2", schemas));
  schemas.append("/s/C");  // the table kept its own copy
  EXPECT_EQ((Table{{"quotes", {"QuotePub2", {"/s/A", "/s/B"}}}, {"orders", {"OrderSub", {"/s/A", "/s/B"}}}}),
            contents(table));

  MBasicString endpoint("before");
  MList<MBasicString> out;
  out.append("old");
  // On a miss the endpoint and the list both keep what they held, so a caller may preload
  // defaults.
  EXPECT_FALSE(table.Get("missing", endpoint, out));
  EXPECT_EQ(MBasicString("before"), endpoint);
  ASSERT_EQ(1u, out.size());
  // A hit replaces the list instead of adding to it: "old" goes, and two schemas are left, not
  // three.
  ASSERT_TRUE(table.Get("orders", endpoint, out));
  EXPECT_EQ(MBasicString("OrderSub"), endpoint);
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(MBasicString("/s/B"), out[1]);
}

TEST(MAdapterServiceInfoTest, CopiesShareNothing) {
  auto source = std::make_unique<MAdapterServiceInfo>();
  source->Set("a", "EndA", "/s/A");
  MAdapterServiceInfo copy(*source);
  MAdapterServiceInfo assigned;
  assigned.Set("old", "Gone", "/s/O");
  assigned = *source;
  // Self-assignment must keep the entries; clearing the target before copying would empty the
  // table here.
  assigned = assigned;
  copy.Set("a", "Changed", "/s/X");
  EXPECT_EQ((Table{{"a", {"EndA", {"/s/A"}}}}), contents(*source));
  // Destroying the source first means that a schema list still shared with a copy would now be
  // read after its release.
  source.reset();
  EXPECT_EQ((Table{{"a", {"Changed", {"/s/X"}}}}), contents(copy));
  EXPECT_EQ((Table{{"a", {"EndA", {"/s/A"}}}}), contents(assigned));

  MServiceInfo entry("E");
  entry.AddSchema("/s/1");
  MServiceInfo other(entry);
  other.AddSchema("/s/2");
  entry = entry;
  // Still one schema: the addition to the copy did not reach the original, and assigning the entry
  // to itself did not clear it.
  EXPECT_EQ(1u, entry.m_pSchemas->size());
  entry = other;
  EXPECT_EQ(2u, entry.m_pSchemas->size());
}

}  // namespace
