#include "kovqvTransportTestSupport.h"

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

using KovqvTransport = OpenBus;

namespace {

struct Counter {
  std::atomic<int> n{0};
  static void cb(kovqvEvent, kovqvMsg*, void* c) { static_cast<Counter*>(c)->n++; }
};

void drain(kovqvQueue q) {
  while (kovqvQueue_TimedDispatch(q, 0) == KOVQV_OK) {
  }
}

}  // namespace

// Every matching listener gets its own copy; wildcards do not reach inboxes.
TEST_F(KovqvTransport, WildcardListenersEachGetACopy) {
  kovqvTransport t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "svc", nullptr, nullptr));
  char inbox[64];
  ASSERT_EQ(KOVQV_OK, kovqvTransport_CreateInbox(t, inbox, 63));
  struct Row {
    const char* pattern;
    int expected;  // of the sends below
    Counter c;
    kovqvEvent e = 0;
  } rows[] = {{"a.b", 1, {}}, {"a.*", 2, {}}, {"a.>", 3, {}}, {">", 4, {}}, {"*.b", 1, {}}, {"a.b.c", 1, {}}, {inbox, 1, {}}};
  for (Row& r : rows)
    ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&r.e, KOVQV_DEFAULT_QUEUE, Counter::cb, t, r.pattern, &r.c));
  for (const char* s : {"a.b", "a.c", "a.b.c", "z", static_cast<const char*>(inbox)}) ASSERT_EQ(KOVQV_OK, sendN(t, s, 1));
  drain(KOVQV_DEFAULT_QUEUE);
  for (Row& r : rows) {
    EXPECT_EQ(r.expected, r.c.n.load()) << r.pattern;
    kovqvEvent_DestroyEx(r.e, nullptr);
  }
  kovqvTransport_Destroy(t);
}

// One thread sending on one subject again and again reaches the listeners created
// between its sends, and no more those destroyed.
TEST_F(KovqvTransport, ListenersComingAndGoingBetweenSendsOnOneSubject) {
  kovqvTransport t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "svc", nullptr, nullptr));
  Counter exact, wild, other;
  kovqvEvent le = 0, lw = 0, lo = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&le, KOVQV_DEFAULT_QUEUE, Counter::cb, t, "keep.on", &exact));
  // One more send on t's bus, and what its two listeners have had by then.
  auto sendAndExpect = [&](int exactHad, int wildHad) {
    ASSERT_EQ(KOVQV_OK, sendN(t, "keep.on", 1));
    drain(KOVQV_DEFAULT_QUEUE);
    EXPECT_EQ(exactHad, exact.n.load());
    EXPECT_EQ(wildHad, wild.n.load());
  };
  sendAndExpect(1, 0);
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&lw, KOVQV_DEFAULT_QUEUE, Counter::cb, t, "keep.*", &wild));
  sendAndExpect(2, 1);
  ASSERT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(le, nullptr));
  sendAndExpect(2, 2);
  // The same subject on another bus reaches that bus's listeners only.
  kovqvTransport u = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&u, "svc2", nullptr, nullptr));
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&lo, KOVQV_DEFAULT_QUEUE, Counter::cb, u, "keep.on", &other));
  ASSERT_EQ(KOVQV_OK, sendN(u, "keep.on", 1));
  sendAndExpect(2, 3);
  EXPECT_EQ(1, other.n.load());
  ASSERT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(lw, nullptr));
  sendAndExpect(2, 3);
  kovqvEvent_DestroyEx(lo, nullptr);
  kovqvTransport_Destroy(u);
  kovqvTransport_Destroy(t);
}

// A sender alternating between subjects of one length that differ in one character
// only, wherever it is, reaches each subject's listener: the thread's cached subject is
// never taken for a different one.
TEST_F(KovqvTransport, AlternatingSubjectsOfOneLengthGoWhereTheySay) {
  kovqvTransport t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "svc", nullptr, nullptr));
  std::map<std::string, Collect> listeners;  // by the subject listened on
  std::vector<kovqvEvent> events;
  std::vector<std::pair<std::string, std::string>> rounds;
  for (size_t len : {3, 4, 5, 7, 8, 9, 12, 16, 17, 24}) {
    const std::string base = "s." + std::string(len - 2, 'a');
    for (size_t at = 0; at < len; ++at) {
      if (base[at] == '.') continue;
      std::string other = base;
      other[at] = 'b';
      rounds.emplace_back(base, other);
      for (const std::string& s : {base, other}) {
        if (listeners.count(s)) continue;
        kovqvEvent e = 0;
        ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&e, KOVQV_DEFAULT_QUEUE, Collect::cb, t, s.c_str(), &listeners[s]));
        events.push_back(e);
      }
    }
  }
  std::map<std::string, size_t> expected;
  for (auto& [base, other] : rounds)
    for (const std::string* s : {&base, &other, &base}) {
      ASSERT_EQ(KOVQV_OK, sendN(t, s->c_str(), 1));
      expected[*s]++;
    }
  drain(KOVQV_DEFAULT_QUEUE);
  for (auto& [subject, c] : listeners) {
    EXPECT_EQ(expected[subject], c.subjects.size()) << subject;
    for (const std::string& s : c.subjects) EXPECT_EQ(subject, s);
  }
  for (kovqvEvent e : events) kovqvEvent_DestroyEx(e, nullptr);
  kovqvTransport_Destroy(t);
}

// Listeners on the default queue, one for each subject listened on, on a transport of
// their own; each collects the numbers and subjects of what reaches it. Destroyed with
// its transport.
struct SubjectListeners {
  kovqvTransport t = 0;
  std::map<std::string, Collect> listeners;
  std::vector<kovqvEvent> events;
  SubjectListeners() { EXPECT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "svc", nullptr, nullptr)); }
  ~SubjectListeners() {
    for (kovqvEvent e : events) kovqvEvent_DestroyEx(e, nullptr);
    kovqvTransport_Destroy(t);
  }
  void listen(const std::string& s) {
    kovqvEvent e = 0;
    ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&e, KOVQV_DEFAULT_QUEUE, Collect::cb, t, s.c_str(), &listeners[s]));
    events.push_back(e);
  }
  // Each listener got what `expected` holds for its subject, in that order, and only
  // messages sent on its subject.
  void expectGot(std::map<std::string, std::vector<int32_t>>& expected) {
    for (auto& [subject, c] : listeners) {
      EXPECT_EQ(expected[subject], c.got) << subject;
      for (const std::string& s : c.subjects) EXPECT_EQ(subject, s);
    }
  }
};

// A sender going round its subjects finds each one where the subject after it was
// last time; whatever the order it then takes, and whichever subjects come and go, each
// message reaches its own subject's listener, in the order sent.
TEST_F(KovqvTransport, SubjectsGoneRoundInChangingOrdersGoWhereTheySay) {
  SubjectListeners ls;
  const kovqvTransport t = ls.t;
  auto listen = [&](const std::string& s) { ls.listen(s); };
  constexpr int kSubjects = 300;  // more than the thread first keeps, so its table grows
  std::vector<std::string> forward;
  for (int i = 0; i < kSubjects; ++i) forward.push_back("r." + std::to_string(i));
  for (const std::string& s : forward) listen(s);
  std::vector<std::string> backward(forward.rbegin(), forward.rend());
  std::vector<std::string> skipping, swapped = forward;
  for (int i = 0; i < kSubjects; ++i)
    if (i % 7 != 3) skipping.push_back(forward[static_cast<size_t>(i)]);
  for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  // Others of the same length in the places of some: a slot expected to hold one
  // subject holds another.
  std::vector<std::string> replaced = forward;
  for (size_t i = 0; i < replaced.size(); i += 5) {
    replaced[i][0] = 'q';
    listen(replaced[i]);
  }
  std::map<std::string, std::vector<int32_t>> expected;
  int32_t n = 0;
  for (const auto* order : {&forward, &forward, &backward, &forward, &skipping, &swapped, &replaced, &forward,
                            &replaced, &backward}) {
    for (const std::string& s : *order) {
      ASSERT_EQ(KOVQV_OK, sendN(t, s.c_str(), n));
      expected[s].push_back(n++);
    }
    drain(KOVQV_DEFAULT_QUEUE);
  }
  ls.expectGot(expected);
}

// Sends to inboxes (replies, mostly) between a thread's sends on its subjects: each
// reaches its own inbox's listener and nobody else, and the subjects' messages reach
// theirs in order, whether the thread keeps one subject or a table of them, with an
// inbox sent to twice running, and with an inbox that gets its listener between two
// sends to it. Each order is sent by a thread of its own, which starts with nothing kept.
TEST_F(KovqvTransport, InboxesSentToBetweenSubjectsGoWhereTheySay) {
  SubjectListeners ls;
  const kovqvTransport t = ls.t;
  auto listen = [&](const std::string& s) { ls.listen(s); };
  std::vector<std::string> inboxes, subjects;
  for (int i = 0; i < 4; ++i) {
    char inbox[64];
    ASSERT_EQ(KOVQV_OK, kovqvTransport_CreateInbox(t, inbox, sizeof inbox));
    inboxes.push_back(inbox);
    listen(inbox);
  }
  for (int i = 0; i < 20; ++i) {  // more than a thread first keeps
    subjects.push_back("m." + std::to_string(i));
    listen(subjects.back());
  }
  char late[64];
  ASSERT_EQ(KOVQV_OK, kovqvTransport_CreateInbox(t, late, sizeof late));
  const std::string& a = subjects[0];
  std::vector<std::string> many, manyBack;
  for (size_t i = 0; i < subjects.size(); ++i) {
    many.insert(many.end(), {subjects[i], inboxes[i % inboxes.size()]});
    manyBack.insert(manyBack.end(), {inboxes[i % inboxes.size()], subjects[subjects.size() - 1 - i]});
  }
  struct Case {
    const char* what;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"one subject", {a, inboxes[0], a, inboxes[1], inboxes[1], a, inboxes[0], a}},
      {"inboxes first", {inboxes[2], inboxes[3], a, inboxes[2], subjects[1], inboxes[3], a}},
      {"back to the same inbox", {a, inboxes[1], a, inboxes[1], subjects[2], inboxes[1], inboxes[2], inboxes[1]}},
      {"a table of subjects", many},
      {"a table gone round backwards", manyBack},
  };
  std::map<std::string, std::vector<int32_t>> expected;
  int32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> sent;
    std::thread sender([&] {
      for (const std::string& s : c.order) {
        sent.push_back(n);
        if (sendN(t, s.c_str(), n++) != KOVQV_OK) return;
      }
    });
    sender.join();
    ASSERT_EQ(c.order.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) expected[c.order[i]].push_back(sent[i]);
    drain(KOVQV_DEFAULT_QUEUE);
  }
  {
    SCOPED_TRACE("an inbox listened on between two sends to it");
    std::thread sender([&] {
      EXPECT_EQ(KOVQV_OK, sendN(t, a.c_str(), n++));
      EXPECT_EQ(KOVQV_OK, sendN(t, late, -1));  // nobody listens yet
      listen(late);
      EXPECT_EQ(KOVQV_OK, sendN(t, late, n));
      expected[late].push_back(n++);
      EXPECT_EQ(KOVQV_OK, sendN(t, a.c_str(), n));
    });
    sender.join();
    expected[a].push_back(n - 2);
    expected[a].push_back(n);
    drain(KOVQV_DEFAULT_QUEUE);
  }
  ls.expectGot(expected);
}

TEST_F(KovqvTransport, ServicesNetworksAndTransport10AreSeparateBuses) {
  kovqvTransport a1 = 0, a2 = 0, b = 0, an = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&a1, "7500", "", "tcp:7500"));
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&a2, "7500", nullptr, ""));
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&b, "7474", nullptr, nullptr));
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&an, "7500", "net1", nullptr));
  Counter c1, c2, cb, cn, c10;
  kovqvEvent e[5];
  kovqvEvent_CreateListener(&e[0], KOVQV_DEFAULT_QUEUE, Counter::cb, a1, "x", &c1);
  kovqvEvent_CreateListener(&e[1], KOVQV_DEFAULT_QUEUE, Counter::cb, a2, "x", &c2);
  kovqvEvent_CreateListener(&e[2], KOVQV_DEFAULT_QUEUE, Counter::cb, b, "x", &cb);
  kovqvEvent_CreateListener(&e[3], KOVQV_DEFAULT_QUEUE, Counter::cb, an, "x", &cn);
  kovqvEvent_CreateListener(&e[4], KOVQV_DEFAULT_QUEUE, Counter::cb, KOVQV_PROCESS_TRANSPORT, "x", &c10);
  sendN(a1, "x", 1);  // reaches both transports of service 7500 without a network
  drain(KOVQV_DEFAULT_QUEUE);
  EXPECT_EQ(1, c1.n.load());
  EXPECT_EQ(1, c2.n.load());
  EXPECT_EQ(0, cb.n.load());
  EXPECT_EQ(0, cn.n.load());
  EXPECT_EQ(0, c10.n.load());
  sendN(KOVQV_PROCESS_TRANSPORT, "x", 2);
  drain(KOVQV_DEFAULT_QUEUE);
  EXPECT_EQ(1, c10.n.load());
  EXPECT_EQ(1, c1.n.load());

  // A destroyed transport's listeners are orphaned, not freed under their owner.
  EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(a2));
  sendN(a1, "x", 3);
  drain(KOVQV_DEFAULT_QUEUE);
  EXPECT_EQ(2, c1.n.load());
  EXPECT_EQ(1, c2.n.load());
  EXPECT_EQ(KOVQV_INVALID_TRANSPORT, sendN(a2, "x", 4));
  EXPECT_EQ(KOVQV_NOT_PERMITTED, kovqvTransport_Destroy(KOVQV_PROCESS_TRANSPORT));
  for (kovqvEvent x : e) EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(x, nullptr));
  kovqvTransport_Destroy(a1);
  kovqvTransport_Destroy(b);
  kovqvTransport_Destroy(an);
}

TEST_F(KovqvTransport, SendRefusesBadSubjectsAndInboxesAreUnique) {
  for (const char* s : {"", "a..b", "a.*", ">", "has space", "a.>"})
    EXPECT_EQ(KOVQV_INVALID_SUBJECT, sendN(KOVQV_PROCESS_TRANSPORT, s, 0)) << s;
  kovqvMsg* m = makeMsg(nullptr, 0);
  EXPECT_EQ(KOVQV_INVALID_SUBJECT, kovqvTransport_Send(KOVQV_PROCESS_TRANSPORT, m));
  kovqvMsg_Destroy(m);
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvTransport_Send(KOVQV_PROCESS_TRANSPORT, nullptr));
  kovqvEvent e = 0;
  EXPECT_EQ(KOVQV_INVALID_SUBJECT,
            kovqvEvent_CreateListener(&e, KOVQV_DEFAULT_QUEUE, Counter::cb, KOVQV_PROCESS_TRANSPORT, "a.>.b", nullptr));
  EXPECT_EQ(KOVQV_INVALID_TRANSPORT,
            kovqvEvent_CreateListener(&e, KOVQV_DEFAULT_QUEUE, Counter::cb, 4242, "a", nullptr));

  std::set<std::string> seen;
  char buf[64];
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(KOVQV_OK, kovqvTransport_CreateInbox(KOVQV_PROCESS_TRANSPORT, buf, 63));
    EXPECT_LT(std::strlen(buf), 64u);
    EXPECT_EQ(0, std::strncmp(buf, "_INBOX.", 7));
    seen.insert(buf);
  }
  EXPECT_EQ(100u, seen.size());
  EXPECT_EQ(KOVQV_BUFFER_TOO_SMALL, kovqvTransport_CreateInbox(KOVQV_PROCESS_TRANSPORT, buf, 8));
}

namespace {

// Answers every request with its "n" plus one, on the request's reply subject.
struct Responder {
  kovqvTransport t;
  static void cb(kovqvEvent, kovqvMsg* m, void* c) {
    auto* self = static_cast<Responder*>(c);
    const char* reply = nullptr;
    kovqvMsg_GetReplySubject(m, &reply);
    if (!reply) return;
    kovqvMsg* r = makeMsg(reply, fieldN(m) + 1);
    kovqvTransport_Send(self->t, r);
    kovqvMsg_Destroy(r);
  }
};

}  // namespace

TEST_F(KovqvTransport, RequestReplyInProcess) {
  kovqvTransport t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "rr", nullptr, "inproc"));
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  kovqvDispatcher d = 0;
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  Responder responder{t};
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, Responder::cb, t, "svc.echo", &responder));

  kovqvMsg* req = makeMsg("svc.echo", 41, "callers.own.inbox");
  kovqvMsg* reply = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_SendRequest(t, req, &reply, 5.0));
  EXPECT_EQ(42, fieldN(reply));
  const char* own = nullptr;
  kovqvMsg_GetReplySubject(req, &own);
  EXPECT_STREQ("callers.own.inbox", own);  // the private inbox went on a copy
  kovqvMsg_Destroy(reply);
  reply = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_SendRequest(t, req, &reply, -1.0));
  kovqvMsg_Destroy(reply);
  kovqvMsg_Destroy(req);

  // Nobody answers: the full time passes, then 50.
  kovqvMsg* lost = makeMsg("svc.nobody", 1);
  reply = nullptr;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(KOVQV_TIMEOUT, kovqvTransport_SendRequest(t, lost, &reply, 0.3));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290));
  EXPECT_EQ(nullptr, reply);
  kovqvMsg_Destroy(lost);

  kovqvEvent_DestroyEx(l, nullptr);
  kovqvDispatcher_Destroy(d);
  kovqvQueue_DestroyEx(q, nullptr, nullptr);
  kovqvTransport_Destroy(t);
}

// The reply a request waits for is its caller's outright, whether the responder made it
// in a new copy or in one of its own copies come back from an earlier delivery: the
// caller destroys it, and it is nobody's to detach.
TEST_F(KovqvTransport, AReplyMadeInACopyThatCameBackIsTheCallersOwn) {
  kovqvTransport t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "rr.own", nullptr, "inproc"));
  kovqvQueue q = 0, sinkQ = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&sinkQ));
  kovqvDispatcher d = 0;
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  // Before it answers, the responder sends `feed` messages to a listener and delivers
  // them itself, so that they are back with it when it makes the reply.
  struct Responder {
    kovqvTransport t;
    kovqvQueue sinkQ;
    int feed = 0;
    static void cb(kovqvEvent, kovqvMsg* m, void* c) {
      auto* self = static_cast<Responder*>(c);
      for (int i = 0; i < self->feed; ++i) sendN(self->t, "rr.sink", i);
      for (int i = 0; i < self->feed; ++i) EXPECT_EQ(KOVQV_OK, kovqvQueue_TimedDispatch(self->sinkQ, 1.0));
      const char* reply = nullptr;
      kovqvMsg_GetReplySubject(m, &reply);
      kovqvMsg* r = makeMsg(reply, fieldN(m) + 1);
      kovqvTransport_Send(self->t, r);
      kovqvMsg_Destroy(r);
    }
  } responder{t, sinkQ};
  kovqvEvent l = 0, sink = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, Responder::cb, t, "rr.svc", &responder));
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(
                          &sink, sinkQ, [](kovqvEvent, kovqvMsg*, void*) {}, t, "rr.sink", nullptr));
  kovqvMsg* req = makeMsg("rr.svc", 0);
  for (int feed : {0, 100, 100}) {
    SCOPED_TRACE(feed);
    responder.feed = feed;
    kovqvMsg* reply = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvTransport_SendRequest(t, req, &reply, 5.0));
    EXPECT_EQ(1, fieldN(reply));
    EXPECT_EQ(KOVQV_MSG_NOT_DETACHABLE, kovqvMsg_Detach(reply));
    EXPECT_EQ(KOVQV_OK, kovqvMsg_Destroy(reply));
  }
  kovqvMsg_Destroy(req);
  destroyAll({d}, {l, sink}, {q, sinkQ});
  kovqvTransport_Destroy(t);
}

// The request-reply pattern of the toolkit's session: a listener on an inbox, a
// request sent with that inbox as reply subject, the reply detached in the callback.
TEST_F(KovqvTransport, ReplyToAnInboxListenerOnAnotherQueue) {
  kovqvTransport t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, nullptr, nullptr, nullptr));
  kovqvQueue serverQ = 0, clientQ = 0;
  kovqvQueue_Create(&serverQ);
  kovqvQueue_Create(&clientQ);
  kovqvDispatcher sd = 0;
  kovqvDispatcher_CreateEx(&sd, serverQ, -1.0);
  Responder responder{t};
  kovqvEvent srv = 0, inboxL = 0, inboxL2 = 0;
  kovqvEvent_CreateListener(&srv, serverQ, Responder::cb, t, "svc.echo", &responder);
  char inbox[64];
  ASSERT_EQ(KOVQV_OK, kovqvTransport_CreateInbox(t, inbox, 63));
  struct Got {
    kovqvMsg* reply = nullptr;
    int calls = 0;
  } got, got2;
  auto cb = [](kovqvEvent, kovqvMsg* m, void* c) {
    auto* g = static_cast<Got*>(c);
    g->calls++;
    if (kovqvMsg_Detach(m) == KOVQV_OK) g->reply = m;
  };
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&inboxL, clientQ, cb, t, inbox, &got));
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&inboxL2, KOVQV_DEFAULT_QUEUE, cb, t, inbox, &got2));
  kovqvMsg* req = makeMsg("svc.echo", 1, inbox);
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Send(t, req));
  kovqvMsg_Destroy(req);
  EXPECT_TRUE(dispatchUntil(clientQ, [&] { return got.calls > 0; }));
  EXPECT_TRUE(dispatchUntil(KOVQV_DEFAULT_QUEUE, [&] { return got2.calls > 0; }));
  EXPECT_EQ(2, fieldN(got.reply));
  EXPECT_EQ(2, fieldN(got2.reply));
  kovqvMsg_Destroy(got.reply);
  kovqvMsg_Destroy(got2.reply);
  kovqvEvent_DestroyEx(srv, nullptr);
  kovqvEvent_DestroyEx(inboxL, nullptr);
  kovqvEvent_DestroyEx(inboxL2, nullptr);
  kovqvDispatcher_Destroy(sd);
  kovqvTransport_Destroy(t);
}

// A request that waits without limit ends when its transport is destroyed or the
// library closes, on transport 10 as on any other, as it does over the network.
TEST(KovqvTransportEnd, UnlimitedRequestEndsWithItsTransportOrTheLibrary) {
  struct Case {
    const char* name;
    bool destroyTransport;  // else close the library
    bool process;           // transport 10, else a transport of its own
  };
  for (const Case& c : {Case{"destroyed", true, false}, Case{"closed", false, false},
                        Case{"closed, transport 10", false, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(KOVQV_OK, kovqv_Open());
    kovqvTransport t = KOVQV_PROCESS_TRANSPORT;
    if (!c.process) {
      ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "unanswered", nullptr, "inproc"));
    }
    kovqvMsg* req = makeMsg("svc.nobody", 1);
    std::atomic<bool> done{false};
    kovqv_status status = KOVQV_OK;
    kovqvMsg* reply = nullptr;
    std::thread requester([&] {
      status = kovqvTransport_SendRequest(t, req, &reply, -1.0);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (c.destroyTransport) {
      EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(t));
    } else {
      EXPECT_EQ(KOVQV_OK, kovqv_Close());
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
      ADD_FAILURE() << "the request still waits";
      requester.detach();  // it holds nothing of this scope that it will touch again
      return;
    }
    requester.join();
    EXPECT_EQ(KOVQV_CLOSED, status);
    EXPECT_EQ(nullptr, reply);
    kovqvMsg_Destroy(req);
    if (c.destroyTransport) {
      EXPECT_EQ(KOVQV_OK, kovqv_Close());
    }
  }
}
