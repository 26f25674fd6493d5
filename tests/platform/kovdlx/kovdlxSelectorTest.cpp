// Selectors, evaluated by the broker: each case sends one message to a receiver with
// the selector and looks whether it arrives.
#include "kovdlxBrokerSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// One row of the table. The selector goes to the receiver, fill sets the properties of a fresh
// text message, and matches says whether that message must arrive.
struct Case {
  const char* selector;
  std::function<void(__kovdlxMsg*)> fill;
  // False stands for two outcomes the receiver cannot tell apart: the selector evaluated to false,
  // or to unknown because a property is absent or the operands do not compare.
  bool matches;
};

void withStringType(__kovdlxMsg* m) { kovdlxMsg_SetStringProperty(m, "yx_type", "2"); }
void withShortType(__kovdlxMsg* m) { kovdlxMsg_SetShortProperty(m, "yx_type", 2); }
// Sets one property of each type the table needs, so a row can test any operator against the same
// message. With count 7, "count / 2 = 3" holds only if whole numbers divide without a remainder,
// while price 2.5 makes "price * 2 = 5" depend on fractions being kept.
void withMany(__kovdlxMsg* m) {
  kovdlxMsg_SetShortProperty(m, "yx_type", 2);
  // The name holds both LIKE wildcards as plain characters. Escaped, 'order\_%' needs a real
  // underscore after "order"; in 'order_4_\%' the two bare underscores stand for "_" and "2" and
  // the escaped percent for the last character. '%42' fails because the name ends in the percent
  // sign.
  kovdlxMsg_SetStringProperty(m, "name", "order_42%");
  kovdlxMsg_SetIntProperty(m, "count", 7);
  kovdlxMsg_SetDoubleProperty(m, "price", 2.5);
  kovdlxMsg_SetBooleanProperty(m, "urgent", KOVDLX_TRUE);
  // Larger than 32 bits can hold, so the comparison with 8000000000 only works if both sides are
  // kept as 64-bit numbers.
  kovdlxMsg_SetLongProperty(m, "big", 9000000000LL);
  kovdlxMsg_SetCorrelationID(m, "c-1");
}

TEST(KovdlxSelector, MatchesAsTheBrokerEvaluatesIt) {
  // Rows are grouped by feature, and each expected value follows three-valued logic. With
  // "missing" absent, "missing = 1" is unknown and NOT leaves it unknown, so neither form matches.
  // OR with a true side is true, whereas AND with a true side stays unknown. Backslashes are
  // doubled for C++, so the broker sees ESCAPE '\'.
  const std::vector<Case> cases = {
      // The kit's envelope numbers travel as shorts or, after a copy, as texts.
      {"yx_type = 2", withStringType, true},
      {"yx_type = '2'", withStringType, true},
      {"yx_type > 1", withStringType, true},
      {"yx_type = 2", withShortType, true},
      {"yx_type = '2'", withShortType, true},
      {"yx_type > 1", withShortType, true},
      {"yx_type = 3", withShortType, false},
      {"yx_type <> 2", withStringType, false},
      {"yx_type >= 2 AND yx_type <= 2", withShortType, true},
      // Logic, with unknown (an absent property) never matching.
      {"missing = 1", withShortType, false},
      {"NOT missing = 1", withShortType, false},
      {"missing = 1 OR yx_type = 2", withShortType, true},
      {"missing = 1 AND yx_type = 2", withShortType, false},
      {"NOT (yx_type = 3)", withShortType, true},
      {"yx_type = 2 and not yx_type = 3 Or false", withShortType, true},
      // IN, LIKE, BETWEEN, IS NULL.
      {"yx_type IN ('1', '2')", withStringType, true},
      {"yx_type NOT IN ('1', '3')", withStringType, true},
      {"yx_type IN (2, 3)", withShortType, true},
      {"missing NOT IN ('a')", withShortType, false},
      {"name LIKE 'order\\_%' ESCAPE '\\'", withMany, true},
      {"name LIKE 'order_4_\\%' ESCAPE '\\'", withMany, true},
      {"name LIKE '%42'", withMany, false},
      {"name NOT LIKE 'x%'", withMany, true},
      {"count LIKE '7'", withMany, false},
      {"count BETWEEN 5 AND 7", withMany, true},
      {"count NOT BETWEEN 5 AND 7", withMany, false},
      {"price BETWEEN 2 AND 3", withMany, true},
      {"missing IS NULL", withMany, true},
      {"name IS NOT NULL", withMany, true},
      {"name IS NULL", withMany, false},
      // Arithmetic, booleans, longs and headers.
      {"count * 2 + 1 = 15", withMany, true},
      {"count / 2 = 3", withMany, true},
      {"count / 0 = 1", withMany, false},
      {"-count < 0", withMany, true},
      {"price * 2 = 5", withMany, true},
      {"urgent", withMany, true},
      {"urgent = TRUE", withMany, true},
      {"NOT urgent", withMany, false},
      {"big > 8000000000", withMany, true},
      {"JMSPriority = 4", withMany, true},
      {"JMSCorrelationID = 'c-1'", withMany, true},
      {"JMSMessageID LIKE 'ID:%'", withMany, true},
      // Texts compare as texts, and a text that is no number compares with none.
      {"name = 'order_42%'", withMany, true},
      {"name > 1", withMany, false},
      {"'it''s' = 'it''s'", withMany, true},
      {"", withMany, true},
      {"   ", withMany, true},
  };
  OwnedConnection c("mem://KovdlxSelector.Matches");
  OwnedSession s(c, KOVDLX_QUEUE);
  OwnedProducer p(s, KOVDLX_QUEUE);
  int n = 0;
  for (const Case& k : cases) {
    // Each row gets a queue of its own (q0, q1 and so on). A message that its selector rejects is
    // never taken, and on a shared queue it could reach the receiver of a later row.
    const std::string queueName = "q" + std::to_string(n++);
    OwnedDestination q(KOVDLX_QUEUE, queueName.c_str());
    OwnedConsumer r(receiver(s, q, k.selector));
    OwnedMsg m;
    kovdlxTextMsg_SetText(m, "x");
    k.fill(m);
    // A failed send ends the test, because an empty receiver would then say nothing about the
    // selector.
    ASSERT_EQ(KOVDLX_OK, kovdlxQueueSender_SendToQueueEx(p, q, m, 1, 4, 0));
    // All rows share this one check, so the selector is printed to show which row failed.
    EXPECT_EQ(k.matches ? "x" : "<none>", nextText(r)) << k.selector;
  }
}

// The text of each message repeats its type, so the text received shows which message passed the
// filter. A subscriber without a selector runs beside the filtered one to show that both messages
// were really published.
TEST(KovdlxSelector, ATopicSubscriberGetsOnlyWhatItsSelectorMatches) {
  OwnedConnection c("mem://KovdlxSelector.Topic");
  OwnedSession s(c, KOVDLX_TOPIC);
  OwnedDestination t(KOVDLX_TOPIC, "t");
  // Both subscribers must exist before the first publish: a subscriber that is not durable gets
  // only what is published while it is subscribed.
  OwnedConsumer twos(subscriber(s, t, "yx_type = 2")), all(subscriber(s, t));
  OwnedProducer p(s, KOVDLX_TOPIC);
  for (short type : {1, 2}) {
    OwnedMsg m;
    kovdlxTextMsg_SetText(m, std::to_string(type).c_str());
    kovdlxMsg_SetShortProperty(m, "yx_type", type);
    ASSERT_EQ(KOVDLX_OK, kovdlxTopicPublisher_PublishToTopicEx(p, t, m, 1, 4, 0));
  }
  // The first message this subscriber sees is already the second one published, so the message of
  // type 1 was filtered out and not merely delayed.
  EXPECT_EQ("2", nextText(twos));
  EXPECT_EQ("<none>", nextText(twos));
  EXPECT_EQ("1", nextText(all));
  EXPECT_EQ("2", nextText(all));
}

TEST(KovdlxSelector, ABadSelectorFailsTheConsumerWithATextNamingTheFault) {
  // Each row pairs a bad selector with a fragment its error text must contain. The rows cover the
  // scanner (an open text, a stray character, a number too large for 64 bits) and the grammar,
  // where a value stands in place of a condition, as in "yx_type + 1", or a condition in place of
  // a value, as in "(a = 1) + 2".
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"yx_type = ", "end of selector"},
      {"yx_type == 2", "unexpected '='"},
      {"(yx_type = 2", "expected ')'"},
      {"yx_type = 'open", "unterminated text"},
      {"yx_type # 2", "unexpected character '#'"},
      {"yx_type BETWEEN 1", "expected AND"},
      {"yx_type IN ()", "unexpected ')'"},
      {"name LIKE 5", "text pattern"},
      {"name LIKE 'a' ESCAPE 'ab'", "one-character"},
      {"yx_type + 1", "expected a condition"},
      {"(a = 1) + 2 = 3", "expected a value"},
      {"NOT 5", "expected a condition"},
      {"x = 99999999999999999999", "out of range"},
      {"a NOT = 1", "BETWEEN, IN or LIKE"},
      {"12abc = 1", "malformed number"},
  };
  OwnedConnection c("mem://KovdlxSelector.Bad");
  OwnedSession s(c, KOVDLX_QUEUE), t(c, KOVDLX_TOPIC);
  OwnedDestination q(KOVDLX_QUEUE, "q"), topic(KOVDLX_TOPIC, "t");
  for (const auto& k : cases) {
    // Starts as a pointer that is not null but points at no consumer, so the null check below
    // proves that the failing call itself cleared it. It must not be used as a consumer.
    __kovdlxMsgConsumer* r = reinterpret_cast<__kovdlxMsgConsumer*>(&r);
    const kovdlx_status status = kovdlxQueueSession_CreateReceiver(s, &r, q, k.first);
    EXPECT_EQ(KOVDLX_INVALID_SELECTOR, status) << k.first;
    EXPECT_EQ(nullptr, r);
    // Copied at once, because the text belongs to the latest failure and the subscriber call at
    // the end of the loop fails as well.
    const std::string text = kovdlxStatus_GetText(status);
    EXPECT_NE(std::string::npos, text.find(k.second)) << k.first << " gave: " << text;
    EXPECT_NE(std::string::npos, text.find(k.first)) << text;
    EXPECT_EQ(KOVDLX_INVALID_SELECTOR, kovdlxTopicSession_CreateSubscriber(t, &r, topic, k.first, KOVDLX_FALSE));
  }
  // Deep nesting is refused, not followed to the end of the stack.
  const std::string deep = std::string(100000, '(') + "a = 1" + std::string(100000, ')');
  __kovdlxMsgConsumer* r = nullptr;
  EXPECT_EQ(KOVDLX_INVALID_SELECTOR, kovdlxQueueSession_CreateReceiver(s, &r, q, deep.c_str()));
  EXPECT_NE(std::string::npos, std::string(kovdlxStatus_GetText(KOVDLX_INVALID_SELECTOR)).find("nested too deeply"));
  std::string nots;
  for (int i = 0; i < 100000; ++i) nots += "NOT ";
  // NOT nests without any parenthesis, so it needs a depth limit of its own kind of input: here
  // 100000 of them stand before one comparison.
  EXPECT_EQ(KOVDLX_INVALID_SELECTOR, kovdlxQueueSession_CreateReceiver(s, &r, q, (nots + "a = 1").c_str()));
}

// A long run of AND, OR or arithmetic terms nests its expression as deeply as a run of
// parentheses would: such a selector is refused too, while one of a few hundred terms
// still works.
TEST(KovdlxSelector, ALongRunOfTermsIsRefusedNotFollowedToTheEndOfTheStack) {
  OwnedConnection c("mem://KovdlxSelector.LongRun");
  OwnedSession s(c, KOVDLX_QUEUE);
  OwnedDestination q(KOVDLX_QUEUE, "q");
  OwnedProducer p(s, KOVDLX_QUEUE);
  // Joins first, then more repeated terms - 1 times, then last. For example, 3 terms of "yx_type",
  // " + 0" and " = 2" give "yx_type + 0 + 0 = 2".
  const auto run = [](int terms, const char* first, const char* more, const char* last) {
    std::string text = first;
    for (int i = 1; i < terms; ++i) text += more;
    return text + last;
  };
  // One run for each level of operator: OR, AND, addition and multiplication. All four are well
  // formed and would match a yx_type of 2, so their length is the only ground for refusing them.
  for (const std::string& selector : {run(200000, "yx_type = 0", " OR yx_type = 0", " OR yx_type = 2"),
                                      run(200000, "yx_type = 2", " AND yx_type = 2", ""),
                                      run(200000, "yx_type", " + 0", " = 2"),
                                      run(200000, "yx_type", " * 1", " = 2")}) {
    __kovdlxMsgConsumer* r = reinterpret_cast<__kovdlxMsgConsumer*>(&r);
    // Only the first 40 characters are printed on failure, since the OR run alone is about three
    // million characters long.
    EXPECT_EQ(KOVDLX_INVALID_SELECTOR, kovdlxQueueSession_CreateReceiver(s, &r, q, selector.c_str()))
        << selector.substr(0, 40);
    EXPECT_EQ(nullptr, r);
    if (r != nullptr) kovdlxMsgConsumer_Close(r);
  }
  // Read after the loop, so it speaks for the last refusal, the run of multiplications.
  EXPECT_NE(std::string::npos, std::string(kovdlxStatus_GetText(KOVDLX_INVALID_SELECTOR)).find("too many terms"));

  // The OR run is true only through its last term and the sum must pass through all its additions,
  // so a match shows the whole expression was evaluated. Both rounds use one queue, which works
  // because the first message is taken before the second round begins.
  for (const std::string& selector : {run(500, "yx_type = 0", " OR yx_type = 0", " OR yx_type = 2"),
                                      run(500, "yx_type", " + 0", " = 2")}) {
    OwnedConsumer r(receiver(s, q, selector.c_str()));
    OwnedMsg m;
    kovdlxTextMsg_SetText(m, "x");
    withShortType(m);
    ASSERT_EQ(KOVDLX_OK, kovdlxQueueSender_SendToQueueEx(p, q, m, 1, 4, 0));
    EXPECT_EQ("x", nextText(r)) << selector.substr(0, 40);
  }
}

}  // namespace
