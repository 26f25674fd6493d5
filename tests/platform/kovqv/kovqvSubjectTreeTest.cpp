#include "kovqvRuntime.h"
#include "kovqvSubject.h"
#include "kovqvSubjectTree.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace kovqv_internal;

namespace {

std::shared_ptr<Event> listenerOn(const std::string& subject) {
  auto ev = std::make_shared<Event>();
  ev->subject = subject;
  return ev;
}

std::vector<const Event*> eventsOf(const SubjectTree::MatchRef& m) {
  std::vector<const Event*> out;
  for (auto& t : m->targets) out.push_back(t.event.get());
  return out;
}

// What matching every listener one by one finds, in the order they subscribed.
std::vector<const Event*> scan(const std::vector<std::shared_ptr<Event>>& ls, const std::string& subject) {
  std::vector<const Event*> out;
  for (auto& l : ls)
    if (subjectMatches(l->subject, subject)) out.push_back(l.get());
  return out;
}

}  // namespace

// The tree finds exactly what a scan with subjectMatches finds, in subscription order,
// for literal, "*" and ">" listeners, inboxes and the layer's own subjects.
TEST(KovqvSubjectTree, FindsWhatMatchingEachListenerFinds) {
  const char* patterns[] = {">",     "a.b",       "a.*",        "a.>",     "*.b",     "*",         "a.*.c",
                            "*.*.c", "a.b",       "_INBOX.x.1", "_INBOX.>", "_KOVQV.>", "_CM.*",     "*.x",
                            "a.b.c", "_CMQ.q.HB", "a.>",        "b.>",     "*.>",     "_SDK.>",    "x"};
  const char* subjects[] = {"a",          "a.b",         "a.b.c",     "a.x.c",    "b",        "x",
                            "x.b",        "b.c.d",       "_INBOX.x.1", "_INBOX.x.2", "_KOVQV.WARN.SYSTEM.X",
                            "_CM.foo",    "_CMQ.q.HB",   "_CMREG.a",  "_SDK.app.i", "q.q.c",  "a.b.c.d"};
  SubjectTree tree;
  std::vector<std::shared_ptr<Event>> ls;
  for (const char* p : patterns) {
    ls.push_back(listenerOn(p));
    tree.insert(ls.back());
  }
  EXPECT_EQ(ls.size(), tree.size());
  for (const char* s : subjects) EXPECT_EQ(scan(ls, s), eventsOf(tree.match(s))) << s;
  // Each listener's queue comes with it.
  auto q = std::make_shared<Queue>();
  auto withQueue = listenerOn("k.l");
  withQueue->queue = q;
  tree.insert(withQueue);
  SubjectTree::MatchRef m = tree.match("k.l");
  ASSERT_FALSE(m->targets.empty());
  EXPECT_EQ(withQueue, m->targets.back().event);  // the last to subscribe
  EXPECT_EQ(q.get(), m->targets.back().queue);

  // Taken out one by one, from the middle first; nothing is found of those gone.
  for (size_t i : {8u, 2u, 0u, 5u, 20u, 1u, 3u, 4u, 6u, 7u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u}) {
    EXPECT_TRUE(tree.remove(ls[i].get())) << patterns[i];
    EXPECT_FALSE(tree.remove(ls[i].get())) << patterns[i];
    ls[i]->subject = "gone";  // scan() no longer finds it either
    for (const char* s : subjects) EXPECT_EQ(scan(ls, s), eventsOf(tree.match(s))) << s << " without " << patterns[i];
  }
  EXPECT_EQ(1u, tree.size());
  EXPECT_TRUE(tree.remove(withQueue.get()));
  EXPECT_EQ(0u, tree.size());
  // A listener never filed, and one whose path exists only in part.
  auto stranger = listenerOn("a.b.c.d.e");
  EXPECT_FALSE(tree.remove(stranger.get()));
  // The emptied tree takes listeners again.
  auto again = listenerOn("a.*");
  tree.insert(again);
  EXPECT_EQ(std::vector<const Event*>{again.get()}, eventsOf(tree.match("a.b")));
}

// A kept answer is forgotten when a listener that may match it comes or goes, and an
// answer a sender still holds stays as it was.
TEST(KovqvSubjectTree, KeptMatchesFollowListenersComingAndGoing) {
  SubjectTree tree;
  auto ab = listenerOn("a.b");
  tree.insert(ab);
  SubjectTree::MatchRef first = tree.match("a.b");
  EXPECT_EQ(std::vector<const Event*>{ab.get()}, eventsOf(first));
  EXPECT_EQ(first, tree.match("a.b"));  // kept

  // A literal listener elsewhere leaves it kept; one on the subject itself does not.
  auto ac = listenerOn("a.c");
  tree.insert(ac);
  EXPECT_EQ(first, tree.match("a.b"));
  auto ab2 = listenerOn("a.b");
  tree.insert(ab2);
  SubjectTree::MatchRef second = tree.match("a.b");
  EXPECT_EQ((std::vector<const Event*>{ab.get(), ab2.get()}), eventsOf(second));
  EXPECT_EQ(std::vector<const Event*>{ab.get()}, eventsOf(first));  // unchanged for its holder

  // Wildcards coming and going.
  auto wild = listenerOn("*.b");
  tree.insert(wild);
  EXPECT_EQ((std::vector<const Event*>{ab.get(), ab2.get(), wild.get()}), eventsOf(tree.match("a.b")));
  auto rest = listenerOn("a.>");
  tree.insert(rest);
  EXPECT_EQ((std::vector<const Event*>{ac.get(), rest.get()}), eventsOf(tree.match("a.c")));
  EXPECT_TRUE(tree.remove(wild.get()));
  EXPECT_EQ((std::vector<const Event*>{ab.get(), ab2.get(), rest.get()}), eventsOf(tree.match("a.b")));
  EXPECT_TRUE(tree.remove(ab.get()));
  EXPECT_TRUE(tree.remove(rest.get()));
  EXPECT_EQ(std::vector<const Event*>{ab2.get()}, eventsOf(tree.match("a.b")));
  EXPECT_EQ(std::vector<const Event*>{ac.get()}, eventsOf(tree.match("a.c")));
  EXPECT_TRUE(eventsOf(tree.match("q")).empty());
}

// A sender going through ever new subjects does not grow the kept answers without end.
TEST(KovqvSubjectTree, KeepsABoundedNumberOfSubjects) {
  SubjectTree tree;
  auto all = listenerOn("s.>");
  tree.insert(all);
  for (size_t i = 0; i < 3 * SubjectTree::kMaxCached; ++i) {
    SubjectTree::MatchRef m = tree.match("s." + std::to_string(i));
    ASSERT_EQ(1u, m->targets.size());
    EXPECT_LE(tree.cachedSubjects(), SubjectTree::kMaxCached);
  }
}
