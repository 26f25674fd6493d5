// The in-process listeners of a domain, filed by their subjects' tokens when they
// subscribe, so that a send finds its listeners by walking the tokens of its subject
// rather than by matching every listener. What a subject found is kept for the next
// send on it until a listener that may match it comes or goes.
//
// Not thread-safe: the domain's routeMu guards it. A Match it hands out is never
// changed again, so a sender may keep one and use it without the lock.
#ifndef KOVQV_SUBJECT_TREE_H
#define KOVQV_SUBJECT_TREE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kovqv_internal {

struct Event;
struct Queue;

class SubjectTree {
 public:
  // The listeners a subject reaches, in the order they subscribed, each with its queue.
  struct Target {
    std::shared_ptr<Event> event;
    Queue* queue;
  };
  struct Match {
    std::string subject;
    std::vector<Target> targets;
  };
  using MatchRef = std::shared_ptr<const Match>;

  // Subjects whose matches are kept at most; beyond, some are forgotten.
  static constexpr size_t kMaxCached = 4096;

  SubjectTree();
  ~SubjectTree();
  SubjectTree(const SubjectTree&) = delete;
  SubjectTree& operator=(const SubjectTree&) = delete;

  // Files the listener under its subject (a valid listening subject). Throws
  // std::bad_alloc, having changed nothing.
  void insert(const std::shared_ptr<Event>& ev);
  // Takes the listener out; false when it was not in. Allocates nothing and never
  // fails, so that a destroy may call it once nothing may fail any more.
  bool remove(const Event* ev);
  // The listeners a message sent on `subject` (a valid sending subject) reaches, the
  // same as matching each listener's subject with subjectMatches. Throws
  // std::bad_alloc.
  MatchRef match(std::string_view subject);

  size_t size() const { return count_; }
  size_t cachedSubjects() const { return cache_.size(); }

 private:
  struct Node;
  struct Entry {
    uint64_t order;
    std::shared_ptr<Event> event;
  };
  static bool takeEntry(std::vector<Entry>& list, const Event* ev);
  // Takes the listener's entry out below `node`, `rest` being its subject's tokens from
  // there on, and the nodes it leaves empty.
  bool take(Node& node, std::string_view rest, const Event* ev);
  void collect(const Node& node, const std::vector<std::string_view>& tokens, size_t at, bool layer,
               std::vector<const Entry*>& out) const;
  void forget(std::string_view pattern);

  std::unique_ptr<Node> root_;
  size_t count_ = 0;
  uint64_t nextOrder_ = 0;
  // By subject; the key views the subject its Match holds.
  std::unordered_map<std::string_view, MatchRef> cache_;
  std::vector<std::string_view> tokens_;    // scratch of match()
  std::vector<const Entry*> found_;         // scratch of match()
};

}  // namespace kovqv_internal

#endif
