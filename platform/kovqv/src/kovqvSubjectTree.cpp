#include "kovqvSubjectTree.h"

#include "kovqvRuntime.h"
#include "kovqvSubject.h"

#include <algorithm>

namespace kovqv_internal {

struct SubjectTree::Node {
  std::string token;  // the literal token leading here; what the parent's key views
  std::unordered_map<std::string_view, std::unique_ptr<Node>> literal;
  std::unique_ptr<Node> star;  // the "*" token
  std::vector<Entry> here;     // listeners whose subject ends at this node
  std::vector<Entry> rest;     // listeners whose subject goes on with ">" from here

  bool empty() const { return literal.empty() && !star && here.empty() && rest.empty(); }
};

namespace {

void splitTokens(std::string_view subject, std::vector<std::string_view>& out) {
  out.clear();
  size_t start = 0;
  while (true) {
    size_t dot = subject.find('.', start);
    if (dot == std::string_view::npos) {
      out.push_back(subject.substr(start));
      return;
    }
    out.push_back(subject.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

SubjectTree::SubjectTree() : root_(new Node) {}
SubjectTree::~SubjectTree() = default;

void SubjectTree::forget(std::string_view pattern) {
  // A subject without wildcards reaches only a send on that very subject.
  if (hasWildcard(pattern))
    cache_.clear();
  else
    cache_.erase(pattern);
}

void SubjectTree::insert(const std::shared_ptr<Event>& ev) {
  std::vector<std::string_view> tokens;
  splitTokens(ev->subject, tokens);
  // Nodes made on the way are linked in only once the listener is filed, so that an
  // allocation failing half way leaves the tree as it was.
  std::unique_ptr<Node> made;
  Node* madeParent = nullptr;
  bool madeStar = false;
  Node* node = root_.get();
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::string_view t = tokens[i];
    if (t == ">") break;  // last by the subject's rules
    Node* next = nullptr;
    if (!made) {
      if (t == "*") {
        next = node->star.get();
      } else {
        auto it = node->literal.find(t);
        if (it != node->literal.end()) next = it->second.get();
      }
    }
    if (!next) {
      std::unique_ptr<Node> fresh(new Node);
      next = fresh.get();
      if (t != "*") fresh->token.assign(t);
      if (!made) {
        made = std::move(fresh);
        madeParent = node;
        madeStar = t == "*";
      } else if (t == "*") {
        node->star = std::move(fresh);
      } else {
        std::string_view key = fresh->token;
        node->literal.emplace(key, std::move(fresh));
      }
    }
    node = next;
  }
  std::vector<Entry>& list = tokens.back() == ">" ? node->rest : node->here;
  list.push_back(Entry{nextOrder_, ev});
  if (made) {
    // Should this fail, `made` still owns the new branch and the entry in it.
    if (madeStar) {
      madeParent->star = std::move(made);
    } else {
      std::string_view key = made->token;
      madeParent->literal.emplace(key, std::move(made));
    }
  }
  ++nextOrder_;
  ++count_;
  forget(ev->subject);
}

bool SubjectTree::takeEntry(std::vector<Entry>& list, const Event* ev) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.event.get() == ev; });
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

bool SubjectTree::take(Node& node, std::string_view rest, const Event* ev) {
  const size_t dot = rest.find('.');
  const std::string_view t = rest.substr(0, dot);
  if (t == ">") return takeEntry(node.rest, ev);
  Node* child = nullptr;
  if (t == "*") {
    child = node.star.get();
  } else {
    auto it = node.literal.find(t);
    if (it != node.literal.end()) child = it->second.get();
  }
  if (!child) return false;
  const bool taken = dot == std::string_view::npos ? takeEntry(child->here, ev) : take(*child, rest.substr(dot + 1), ev);
  if (taken && child->empty()) {
    if (t == "*")
      node.star.reset();
    else
      node.literal.erase(t);
  }
  return taken;
}

bool SubjectTree::remove(const Event* ev) {
  // The caller holds the listener, so its subject outlives its entry here.
  if (!take(*root_, ev->subject, ev)) return false;
  --count_;
  forget(ev->subject);
  return true;
}

void SubjectTree::collect(const Node& node, const std::vector<std::string_view>& tokens, size_t at, bool layer,
                          std::vector<const Entry*>& out) const {
  if (at == tokens.size()) {
    for (const Entry& e : node.here) out.push_back(&e);
    return;
  }
  // The layer's own first tokens are reached by name only, and an inbox by its whole
  // name only.
  const bool wild = !(layer && at == 0);
  if (wild)
    for (const Entry& e : node.rest) out.push_back(&e);  // ">" takes one token or more
  auto it = node.literal.find(tokens[at]);
  if (it != node.literal.end()) collect(*it->second, tokens, at + 1, layer, out);
  if (wild && node.star) collect(*node.star, tokens, at + 1, layer, out);
}

SubjectTree::MatchRef SubjectTree::match(std::string_view subject) {
  auto hit = cache_.find(subject);
  if (hit != cache_.end()) return hit->second;
  auto m = std::make_shared<Match>();
  m->subject.assign(subject);
  found_.clear();
  if (isInboxSubject(subject)) {
    // Only a listener on the inbox itself.
    const Node* node = root_.get();
    splitTokens(subject, tokens_);
    for (std::string_view t : tokens_) {
      auto it = node->literal.find(t);
      node = it == node->literal.end() ? nullptr : it->second.get();
      if (!node) break;
    }
    if (node)
      for (const Entry& e : node->here) found_.push_back(&e);
  } else {
    splitTokens(subject, tokens_);
    collect(*root_, tokens_, 0, isLayerSubject(subject), found_);
  }
  std::sort(found_.begin(), found_.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
  m->targets.reserve(found_.size());
  for (const Entry* e : found_) m->targets.push_back(Target{e->event, e->event->queue.get()});
  found_.clear();
  if (cache_.size() >= kMaxCached) {
    // Forget a quarter, whichever the table holds first: a sender going through more
    // subjects than are kept meets the tree again, not a table that grows for ever.
    auto it = cache_.begin();
    for (size_t n = kMaxCached / 4; n > 0 && it != cache_.end(); --n) it = cache_.erase(it);
  }
  MatchRef ref = std::move(m);
  cache_.emplace(ref->subject, ref);
  return ref;
}

}  // namespace kovqv_internal
