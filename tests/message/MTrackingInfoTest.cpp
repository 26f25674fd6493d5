#include "message/MTrackingInfo.h"

#include "KovUtil/MException.h"
#include "kovqv.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::string str(const MBasicString& s) { return s.c_str(); }

// The string field and its id as the bus message holds them, or "" when absent.
std::string fieldText(const MTrackingInfo& record, const char* name, uint16_t* id) {
  kovqvMsgField field;
  if (kovqvMsg_GetFieldEx(record.getTrackingMsg(), name, &field, 0) != KOVQV_OK) return "<absent>";
  EXPECT_EQ(KOVQVMSG_STRING, field.type);
  *id = field.id;
  return field.data.str;
}

TEST(MTrackingInfo, FreshRecordHasAGuidAndNoEntries) {
  MTrackingInfo record;
  const std::string id = str(record.getTrackingId());
  EXPECT_EQ(29u, id.size());
  EXPECT_EQ(0u, record.getApplicationInfoCount());
  EXPECT_EQ(id, str(record.getApplicationInfo(0)));
  EXPECT_EQ("#" + id + "#", str(record.toString()));
  EXPECT_GT(record.getNumBytes(), 0u);
}

TEST(MTrackingInfo, EntriesAreNumberedFieldsInTheBusForm) {
  MTrackingInfo record;
  const std::string id = str(record.getTrackingId());
  record.addApplicationInfo("A");
  record.addApplicationInfo("B#C");  // '#' is not escaped
  uint16_t fieldId = 99;
  EXPECT_EQ(id, fieldText(record, "^id^", &fieldId));
  EXPECT_EQ(0, fieldId);
  EXPECT_EQ("A", fieldText(record, "^1^", &fieldId));
  EXPECT_EQ(1, fieldId);
  EXPECT_EQ("B#C", fieldText(record, "^2^", &fieldId));
  EXPECT_EQ(2, fieldId);
  EXPECT_EQ(2u, record.getApplicationInfoCount());
  EXPECT_EQ("#" + id + "#A#B#C#", str(record.toString()));
  EXPECT_EQ("", str(record.getApplicationInfo(3)));
}

TEST(MTrackingInfo, RecordFromAnIdText) {
  MTrackingInfo record("X");
  EXPECT_EQ("#X#", str(record.toString()));
  EXPECT_EQ(0u, record.getApplicationInfoCount());
}

TEST(MTrackingInfo, RecordOverAReceivedMessage) {
  kovqvMsg* received = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&received));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(received, "^id^", "G", 0));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(received, "^1^", "first", 1));
  MTrackingInfo record(received);
  record.addApplicationInfo("second");
  uint16_t fieldId = 0;
  EXPECT_EQ("second", fieldText(record, "^2^", &fieldId));
  EXPECT_EQ(2, fieldId);
  EXPECT_EQ("#G#first#second#", str(record.toString()));
  // The caller's message is its own: the record copied it.
  uint32_t count = 0;
  kovqvMsg_GetNumFields(received, &count);
  EXPECT_EQ(2u, count);
  kovqvMsg_Destroy(received);
}

TEST(MTrackingInfo, MissingIdReadsAsNoGuid) {
  kovqvMsg* received = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&received));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(received, "^1^", "A", 1));
  MTrackingInfo record(received);
  kovqvMsg_Destroy(received);
  EXPECT_EQ("#NO GUID!#", str(record.getTrackingId()));
  EXPECT_EQ("", str(record.getApplicationInfo(0)));
  // The count leaves one field out for the id, so the lone entry is not listed.
  EXPECT_EQ("##", str(record.toString()));
  EXPECT_EQ("A", str(record.getApplicationInfo(1)));
}

// A received record is numbered on from its highest entry, whatever it lacks or the
// order its entries came in, so no added entry repeats a number.
TEST(MTrackingInfo, AddedEntriesFollowTheHighestEntryNumber) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, uint16_t>> fields;
    const char* added;
    uint16_t id;
  };
  const std::vector<Case> cases = {
      {"no id field", {{"^1^", 1}}, "^2^", 2},
      {"entries out of order", {{"^id^", 0}, {"^3^", 3}, {"^1^", 1}}, "^4^", 4},
      {"usual layout", {{"^id^", 0}, {"^1^", 1}, {"^2^", 2}}, "^3^", 3},
      {"nothing at all", {}, "^1^", 1},
  };
  for (const Case& c : cases) {
    kovqvMsg* received = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&received));
    for (const auto& field : c.fields) {
      ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(received, field.first, "x", field.second));
    }
    MTrackingInfo record(received);
    kovqvMsg_Destroy(received);
    record.addApplicationInfo("new");
    uint16_t fieldId = 0;
    EXPECT_EQ("new", fieldText(record, c.added, &fieldId)) << c.what;
    EXPECT_EQ(c.id, fieldId) << c.what;
  }
}

// The text form reads entries by their field ids, whatever order a peer sent them in.
TEST(MTrackingInfo, TextFormFollowsFieldIdsNotFieldOrder) {
  kovqvMsg* received = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&received));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(received, "^id^", "G", 0));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(received, "^2^", "second", 2));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(received, "^1^", "first", 1));
  MTrackingInfo shuffled(received);
  kovqvMsg_Destroy(received);
  EXPECT_EQ("#G#first#second#", str(shuffled.toString()));

  MTrackingInfo longRecord("L");  // the usual layout, read in one pass
  std::string want = "#L#";
  for (int i = 1; i <= 300; ++i) {
    longRecord.addApplicationInfo(std::to_string(i).c_str());
    want += std::to_string(i) + "#";
  }
  EXPECT_EQ(want, str(longRecord.toString()));
}

TEST(MTrackingInfo, CopiesAndAssignmentsAreIndependent) {
  MTrackingInfo original("G");
  MTrackingInfo copy(original);
  copy.addApplicationInfo("only in the copy");
  EXPECT_EQ("#G#", str(original.toString()));
  EXPECT_EQ("#G#only in the copy#", str(copy.toString()));

  MTrackingInfo assigned;
  assigned = original;
  original.addApplicationInfo("only in the original");
  EXPECT_EQ("#G#", str(assigned.toString()));

  MTrackingInfo& self = assigned;
  assigned = self;
  EXPECT_EQ("#G#", str(assigned.toString()));
}

std::string bytesOf(const MTrackingInfo& record) {
  const void* bytes = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(KOVQV_OK, kovqvMsg_GetAsBytes(record.getTrackingMsg(), &bytes, &size));
  return std::string(static_cast<const char*>(bytes), size);
}

const char* sendSubjectOf(const MTrackingInfo& record) {
  const char* subject = nullptr;
  EXPECT_EQ(KOVQV_OK, kovqvMsg_GetSendSubject(record.getTrackingMsg(), &subject));
  return subject;
}

// A copy is the same message whatever records the thread dropped before it (records
// whose messages callers gave other fields or a subject), and a record holding more
// than texts, or a subject, is copied whole.
TEST(MTrackingInfo, CopiesAreTheSameAfterRecordsWereDropped) {
  MTrackingInfo source("G");
  source.addApplicationInfo("first");
  source.addApplicationInfo("second");
  const std::string expected = bytesOf(MTrackingInfo(source));
  for (int round = 0; round < 4; ++round) {
    {
      MTrackingInfo dropped("other");
      dropped.addApplicationInfo("an entry the copies must not keep");
      ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(dropped.getTrackingMsg(), "n", 5, 9));
      ASSERT_EQ(KOVQV_OK, kovqvMsg_SetSendSubject(dropped.getTrackingMsg(), "a.subject"));
      MTrackingInfo alsoDropped(dropped);
      EXPECT_EQ(bytesOf(dropped), bytesOf(alsoDropped)) << round;
      EXPECT_STREQ("a.subject", sendSubjectOf(alsoDropped)) << round;
    }
    const MTrackingInfo copy(source);
    EXPECT_EQ(expected, bytesOf(copy)) << round;
    EXPECT_EQ(nullptr, sendSubjectOf(copy)) << round;
    EXPECT_EQ("#G#first#second#", str(copy.toString())) << round;
    MTrackingInfo assigned;
    assigned = source;
    EXPECT_EQ(expected, bytesOf(assigned)) << round;
  }
}

// A received record may hold more than texts. Its copy, made in the storage of a dropped
// record or not, and a message of the caller's it is copied into, hold exactly its fields.
TEST(MTrackingInfo, ReceivedRecordsOfEveryFieldKindAreCopiedWhole) {
  kovqvMsg* inner = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&inner));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(inner, "deep", "text", 0));
  struct Extra {
    const char* what;
    std::function<kovqv_status(kovqvMsg*)> add;
  };
  const std::vector<Extra> extras = {
      {"a number", [](kovqvMsg* m) { return kovqvMsg_AddI32Ex(m, "n", 5, 9); }},
      {"bytes", [](kovqvMsg* m) { return kovqvMsg_AddOpaqueEx(m, "b", "a\0b", 3, 0); }},
      {"a nested message", [&](kovqvMsg* m) { return kovqvMsg_AddMsgEx(m, "inner", inner, 0); }},
  };
  for (const Extra& extra : extras) {
    SCOPED_TRACE(extra.what);
    kovqvMsg* received = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&received));
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(received, "^id^", "G", 0));
    ASSERT_EQ(KOVQV_OK, extra.add(received));
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(received, "^1^", "entry", 1));
    const MTrackingInfo first(received);
    const std::string expected = bytesOf(first);
    { MTrackingInfo dropped("other"); }
    const MTrackingInfo again(received);
    EXPECT_EQ(expected, bytesOf(again));

    kovqvMsg* into = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&into));
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(into, "^id^", "stale", 0));
    for (int round = 0; round < 2; ++round) {
      again.copyInto(into);
      const void* bytes = nullptr;
      uint32_t size = 0;
      ASSERT_EQ(KOVQV_OK, kovqvMsg_GetAsBytes(into, &bytes, &size));
      EXPECT_EQ(expected, std::string(static_cast<const char*>(bytes), size)) << round;
    }
    kovqvMsg_Destroy(into);
    kovqvMsg_Destroy(received);
  }
  kovqvMsg_Destroy(inner);
}

TEST(MTrackingInfo, BusFailureRaisesQvErrorWithTheStatusText) {
  // A null id cannot be stored as a string field.
  try {
    MTrackingInfo record(static_cast<const char*>(nullptr));
    FAIL() << "no error";
  } catch (const MException& e) {
    EXPECT_EQ("YXSDKC-0073", str(e.getErrorCode()));
    EXPECT_EQ("KovQvComm", str(e.getCategory()));
    const std::string description = str(e.getDescription(0));
    EXPECT_EQ(0u, description.find("QV Error:"));
    EXPECT_NE(' ', description.at(9));  // the status text follows without a blank
    EXPECT_EQ("S/MTrackingInfo", str(e.getFileName()));
  }
}

// Copies share one message until one of them changes: whichever record changes, by
// an entry or through its message, and whichever way the others were made (copied,
// assigned, copied from a copy), the others keep what they held, also once the record
// they came from is gone. A record of many entries (copied at once) behaves the same.
TEST(MTrackingInfo, ChangesToOneOfSharingRecordsStayInIt) {
  struct Change {
    const char* what;
    std::function<void(MTrackingInfo&)> apply;
    std::string after;  // the changed record's text, for a record "#G#e#"
  };
  const std::vector<Change> changes = {
      {"an entry", [](MTrackingInfo& r) { r.addApplicationInfo("new"); }, "#G#e#new#"},
      {"its message",
       [](MTrackingInfo& r) { ASSERT_EQ(KOVQV_OK, kovqvMsg_UpdateStringEx(r.getTrackingMsg(), "^id^", "H", 0)); },
       "#H#e#"},
      {"an assignment", [](MTrackingInfo& r) { r = MTrackingInfo("K"); }, "#K#"},
  };
  for (const int entries : {1, 20}) {
    MTrackingInfo model("G");
    std::string before = "#G#";
    for (int i = 0; i < entries; ++i) {
      model.addApplicationInfo("e");
      before += "e#";
    }
    for (const Change& change : changes) {
      for (int changed = 0; changed < 4; ++changed) {
        SCOPED_TRACE(std::string(change.what) + ", entries " + std::to_string(entries) + ", record " +
                     std::to_string(changed));
        std::vector<MTrackingInfo> records;
        records.reserve(4);
        records.emplace_back(model);
        records.emplace_back(records[0]);
        records.emplace_back("other");
        records[2] = records[1];
        records.emplace_back(records[2]);
        change.apply(records[changed]);
        const std::string after = entries == 1 ? change.after : str(records[changed].toString());
        for (int i = 0; i < 4; ++i) EXPECT_EQ(i == changed ? after : before, str(records[i].toString())) << i;
        if (entries != 1) {
          EXPECT_NE(before, after);
        }
        // The others outlive the changed one and the one they were first copied from.
        records[changed] = MTrackingInfo("gone");
        records[0] = MTrackingInfo("gone");
        for (int i = 1; i < 4; ++i) {
          if (i != changed) {
            EXPECT_EQ(before, str(records[i].toString())) << i;
          }
        }
      }
    }
  }
}

// The content stamp moves with every change of a record's message and stays otherwise;
// no two contents share one, not even a record made in the storage of a dropped one.
TEST(MTrackingInfo, ContentStampNamesWhatTheMessageHolds) {
  std::set<uint64_t> seen;
  MTrackingInfo record("G");
  const uint64_t first = record.contentStamp();
  EXPECT_NE(0u, first);
  seen.insert(first);
  EXPECT_EQ(first, record.contentStamp());
  (void)record.toString();
  (void)record.getApplicationInfoCount();
  EXPECT_EQ(first, record.contentStamp()) << "reads change nothing";
  {
    const MTrackingInfo copy(record);
    EXPECT_EQ(first, copy.contentStamp()) << "a copy holds the same";
  }
  const std::vector<std::pair<const char*, std::function<void(MTrackingInfo&)>>> changes = {
      {"an entry", [](MTrackingInfo& r) { r.addApplicationInfo("e"); }},
      {"an assignment", [](MTrackingInfo& r) { r = MTrackingInfo("K"); }},
      {"an assignment of a record made after one was dropped",
       [&seen](MTrackingInfo& r) {
         {
           MTrackingInfo dropped("E");
           seen.insert(dropped.contentStamp());
         }
         r = MTrackingInfo("D");
       }},
  };
  for (const bool shared : {true, false}) {
    for (const auto& change : changes) {
      SCOPED_TRACE(std::string(change.first) + (shared ? ", shared" : ", alone"));
      std::optional<MTrackingInfo> sharing;
      if (shared) sharing.emplace(record);
      const uint64_t before = record.contentStamp();
      change.second(record);
      const uint64_t after = record.contentStamp();
      EXPECT_NE(0u, after);
      EXPECT_TRUE(seen.insert(after).second) << "a stamp given before";
      if (sharing) {
        EXPECT_EQ(before, sharing->contentStamp()) << "the record it shared with is unchanged";
      }
    }
  }
  // Handed out, or given for a change, the message may change later through the pointer
  // the caller kept: no stamp names it any more, until the record holds another message.
  for (const bool toKeep : {true, false}) {
    SCOPED_TRACE(toKeep ? "handed out" : "given for a change");
    MTrackingInfo handed("G");
    (void)(toKeep ? handed.getTrackingMsg() : handed.changeTrackingMsg());
    EXPECT_EQ(0u, handed.contentStamp());
    handed.addApplicationInfo("e");
    EXPECT_EQ(0u, handed.contentStamp());
    handed = MTrackingInfo("F");
    EXPECT_NE(0u, handed.contentStamp());
  }
}

// A message handed out by getTrackingMsg stays its record's own for the record's life,
// whatever is copied from the record before or after: a change through it reaches only
// that record, and the record's own changes land in it.
TEST(MTrackingInfo, AHandedOutMessageStaysItsRecordsOwn) {
  for (const bool copiedBefore : {false, true}) {
    SCOPED_TRACE(copiedBefore ? "copied before" : "copied after");
    MTrackingInfo record("G");
    std::optional<MTrackingInfo> earlier;
    if (copiedBefore) earlier.emplace(record);
    kovqvMsg* const kept = record.getTrackingMsg();
    {
      MTrackingInfo copy(record);
      record.addApplicationInfo("x");
      ASSERT_EQ(KOVQV_OK, kovqvMsg_UpdateStringEx(kept, "^id^", "H", 0));
      EXPECT_EQ("#G#", str(copy.toString()));
    }
    MTrackingInfo later(record);
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(kept, "^2^", "y", 2));
    EXPECT_EQ(kept, record.getTrackingMsg());
    EXPECT_EQ("#H#x#y#", str(record.toString()));
    EXPECT_EQ("#H#x#", str(later.toString()));
    if (earlier) {
      EXPECT_EQ("#G#", str(earlier->toString()));
    }
  }
}

// Records sharing a message are read, changed and dropped on several threads at once,
// each thread using its own records (as a value read on one thread and handed to
// another does): each keeps what it held and each change stays in its record.
TEST(MTrackingInfo, SharingRecordsAcrossThreads) {
  MTrackingInfo source("G");
  source.addApplicationInfo("first");
  const int kThreads = 4;
  const int kRounds = 300;
  std::vector<std::vector<MTrackingInfo>> handed(kThreads);
  for (auto& records : handed) {
    for (int i = 0; i < kRounds; ++i) records.emplace_back(source);
  }
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        MTrackingInfo mine(handed[t][i]);
        if (str(handed[t][i].toString()) != "#G#first#") failures[t] = "a shared record changed";
        if ((i + t) % 2 == 0) mine.addApplicationInfo("mine");
        const std::string want = (i + t) % 2 == 0 ? "#G#first#mine#" : "#G#first#";
        if (str(mine.toString()) != want) failures[t] = "a change was lost";
        handed[t][i] = MTrackingInfo("dropped");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ("", failure);
  EXPECT_EQ("#G#first#", str(source.toString()));
}

TEST(MTrackingInfo, IdsAreUniqueAcrossThreads) {
  const int kPerThread = 200;
  std::vector<std::string> ids[4];
  std::vector<std::thread> threads;
  for (auto& out : ids) {
    threads.emplace_back([&out] {
      for (int i = 0; i < kPerThread; ++i) out.push_back(str(MTrackingInfo().getTrackingId()));
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (auto& out : ids) all.insert(out.begin(), out.end());
  EXPECT_EQ(4u * kPerThread, all.size());
}

TEST(MTrackingInfo, FlagAndPrefixAreKeptForTheApplication) {
  EXPECT_TRUE(MTrackingInfo::isTrackingDataEnabled());
  EXPECT_EQ("", str(MTrackingInfo::getTrackingInfoPrefix()));
  MTrackingInfo::enableTrackingData(0);
  MTrackingInfo::setTrackingInfoPrefix("app.instance");
  EXPECT_FALSE(MTrackingInfo::isTrackingDataEnabled());
  EXPECT_EQ("app.instance", str(MTrackingInfo::getTrackingInfoPrefix()));
  MTrackingInfo record("G");  // records are made as before
  EXPECT_EQ("#G#", str(record.toString()));
  MTrackingInfo::enableTrackingData(1);
  MTrackingInfo::setTrackingInfoPrefix("");
}

}  // namespace
