// The reader framework through a small reader of its own: how elements are walked, how
// values are read with and without defaults, and how configuration errors read.
#include "config/MPropertyBasedDeserializer.h"
#include "config/MPropertyBasedDeserializerContext.h"
#include "config/MPropertySource.h"
#include "KovUtil/MErrorCodes.h"
#include "support/MapProperties.h"
#include "support/RaisedBy.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

using testsupport::raisedBy;

namespace {

typedef MPropertyBasedDeserializerContext Context;

const unsigned int kReporting = 1;  // a request
const unsigned int kFileSink = 2;   // nested only
const unsigned int kNameless = 3;   // a kind without an element name

// Reads "reporting" requests: each visited element's path is recorded and `onElement`
// runs at it as the current context.
class SinkReader : public MPropertyBasedDeserializer<Context> {
 public:
  // The reading call that deserialize makes: all indexed elements, one element without an index,
  // or the one at index nth.
  enum Walk { All, Optional, Nth };

  SinkReader() {
    // A category is accepted as a request only through this map. The name map serves a different
    // purpose: it gives the path element, so kFileSink is named there without being accepted, and
    // kNameless is in neither.
    supportedCategories()->put(kReporting, kReporting, 1);
    getCategoryStringMap()->put(kReporting, MBasicString("reporting"), 1);
    getCategoryStringMap()->put(kFileSink, MBasicString("fileSink"), 1);
  }

  // Runs one request: set up contexts for the source, push the root, read the elements below it,
  // then undo both steps. An error on the way skips the last two calls, so createContextMgr must
  // cope with contexts left by an earlier request.
  MObject* deserialize(const MPropertySource& source) override {
    const MBasicString root = source.getRootPath();
    createContextMgr(source);
    // Element paths are built from the current context, so the root has to be on the stack before
    // any read call. With root A/reporting the first element becomes A/reporting/fileSink|0.
    pushContext(root);
    if (source.getCategory() == kReporting) {
      if (walk == All) readAllOf(kFileSink);
      if (walk == Optional) readOptionalOf(kFileSink);
      if (walk == Nth) readNthOf(kFileSink, nth);
      if (walk == All && nameless) readAllOf(kNameless);
      // Measured while the root is still pushed, so balanced pushes and pops give 1, not 0.
      depthAfterRead = getContextMgr()->getContextStack()->size();
    }
    popContext();
    discardContextMgr();
    // The outcome is kept in the reader's fields, so there is no object to return.
    return nullptr;
  }
  // The read calls come back here for an element once its context is on top of the stack, which is
  // why getContext gives the element's path.
  MObject* readAny(unsigned int category) override {
    EXPECT_EQ(category, kFileSink);
    visited.push_back(getContext()->getPath().c_str());
    // An empty std::function throws when called, and tests that only look at the visited paths set
    // none.
    if (onElement) onElement(*this);
    return nullptr;
  }
  using MPropertyBasedDeserializer<Context>::getRequiredString;

  Walk walk = All;
  int nth = 0;
  bool nameless = false;
  // No stack has this size, so -1 means that no read has got as far as measuring.
  int depthAfterRead = -1;
  std::vector<std::string> visited;
  std::function<void(SinkReader&)> onElement;
};

struct Fixture {
  MapProperties tree{"/cfg/instance"};
  SinkReader reader;
  // Builds a new source for each call but keeps the reader, so one test can change the tree or the
  // walk and read again; visited then keeps growing until it is cleared.
  MObject* read() { return reader.deserialize(MPropertySource(tree, "A", "A/reporting", kReporting)); }
};

std::string description(const MException& e) { return e.getDescription(0).c_str(); }

}  // namespace

TEST(MPropertyBasedDeserializer, WalksElementsByIndexAndReadsOneOptionalElementWithoutIndex) {
  Fixture f;
  f.read();
  EXPECT_TRUE(f.reader.visited.empty()) << "no elements: readAny is never called";
  EXPECT_EQ(f.reader.depthAfterRead, 1);

  // Nothing is stored at fileSink|0 itself. A value below an index is enough for the element to be
  // walked.
  f.tree.set("A/reporting/fileSink|0/fileName", "a.log");
  f.tree.set("A/reporting/fileSink|1/fileName", "b.log");
  f.tree.set("A/reporting/fileSink|2/fileName", "c.log");
  std::vector<std::string> names;
  // The name is relative to the current context, so the same call gives a.log, b.log and c.log in
  // turn.
  f.reader.onElement = [&](SinkReader& r) { names.push_back(r.getRequiredString("fileName").c_str()); };
  f.read();
  EXPECT_EQ(f.reader.visited, (std::vector<std::string>{"A/reporting/fileSink|0", "A/reporting/fileSink|1",
                                                        "A/reporting/fileSink|2"}));
  EXPECT_EQ(names, (std::vector<std::string>{"a.log", "b.log", "c.log"}));
  EXPECT_EQ(f.reader.depthAfterRead, 1) << "pushes and pops pair up";

  f.reader.visited.clear();
  f.reader.walk = SinkReader::Optional;
  f.read();
  // The path has no index although the tree holds three indexed elements. The callback still asks
  // for fileName here, so the required value must also be found through the unindexed path.
  EXPECT_EQ(f.reader.visited, (std::vector<std::string>{"A/reporting/fileSink"}));
}

TEST(MPropertyBasedDeserializer, ReadsTheNthElementEvenPastTheLastOne) {
  Fixture f;
  f.tree.set("A/reporting/fileSink|0/fileName", "a.log");
  f.reader.walk = SinkReader::Nth;
  // The tree has index 0 alone. Reading by number does not check that the element exists; it
  // visits the path, and the getters decide what absence means.
  f.reader.nth = 4;
  int size = 0;
  f.reader.onElement = [&](SinkReader& r) { size = r.getOptionalInteger("maxSize", 77); };
  f.read();
  EXPECT_EQ(f.reader.visited, (std::vector<std::string>{"A/reporting/fileSink|4"}));
  EXPECT_EQ(size, 77);

  // At the same absent element a required value raises where the optional one gave 77. The message
  // has the full path, including the index 4.
  f.reader.onElement = [&](SinkReader& r) { r.getRequiredString("fileName"); };
  const MException e = raisedBy([&] { f.read(); });
  EXPECT_STREQ(e.getErrorCode().c_str(), M_ERR_METADATA_DESERIALIZATION_ERROR);
  EXPECT_NE(description(e).find("Error retrieving value for A/reporting/fileSink|4/fileName"), std::string::npos);
}

TEST(MPropertyBasedDeserializer, GettersApplyTheirDefaultsAndConversions) {
  // Each row: the stored text (null: absent), what each getter gives for it.
  struct Row {
    const char* text;
    const char* optionalString;  // default "dflt"
    int optionalInteger;         // default 42; INT_MIN: raises the bad-value error
    bool optionalBoolean;        // default true
  };
  // Marks rows in which the integer getter raises. No row expects INT_MIN as a real result, so the
  // two cannot be confused.
  const int kRaises = INT_MIN;
  // Empty text gives the default for numbers and flags but stays empty as a string. Numbers take a
  // sign and leading zeros, so -0012 is -12, and a lone minus gives 0; a leading blank or trailing
  // letter raises. For flags, true, True and mtrue are true, while the other non-empty texts here
  // are false and not the default, even 1 and yes.
  const Row rows[] = {
      {nullptr, "dflt", 42, true}, {"", "", 42, true},          {"-0012", "-0012", -12, false},
      {"+7", "+7", 7, false},      {"-", "-", 0, false},        {" 5", " 5", kRaises, false},
      {"5a", "5a", kRaises, false}, {"true", "true", kRaises, true}, {"True", "True", kRaises, true},
      {"mtrue", "mtrue", kRaises, true}, {"1", "1", 1, false},  {"yes", "yes", kRaises, false},
      {"on", "on", kRaises, false},
  };
  for (const Row& row : rows) {
    const std::string label = row.text != nullptr ? std::string("\"") + row.text + "\"" : "absent";
    Fixture f;
    if (row.text != nullptr) f.tree.set("A/reporting/fileSink|0/v", row.text);
    // Keeps the element in the tree when v is absent. Without it the first row would have no
    // element to visit and its checks would not run.
    f.tree.set("A/reporting/fileSink|0/other", "x");
    f.reader.onElement = [&](SinkReader& r) {
      EXPECT_STREQ(r.getOptionalString("v", "dflt").c_str(), row.optionalString) << label;
      EXPECT_EQ(r.getOptionalBoolean("v", 1), row.optionalBoolean) << label;
      if (row.optionalInteger == kRaises) {
        // The optional getter raises the bad-value code for unreadable text. The required getter
        // reports such text as a deserialization error instead.
        const MException e = raisedBy([&] { r.getOptionalInteger("v", 42); });
        EXPECT_STREQ(e.getErrorCode().c_str(), M_ERR_DATA_BAD_VALUE) << label;
      } else {
        EXPECT_EQ(r.getOptionalInteger("v", 42), row.optionalInteger) << label;
      }
    };
    f.read();
    // The checks sit in a callback, so this confirms that it ran exactly once.
    EXPECT_EQ(f.reader.visited.size(), 1u) << label;
  }
}

TEST(MPropertyBasedDeserializer, RequiredGettersRefuseAbsentValuesAndOnlyTheStringRefusesEmptyOnes) {
  Fixture f;
  f.tree.set("A/reporting/fileSink|0/empty", "");
  f.tree.set("A/reporting/fileSink|0/count", "12");
  f.tree.set("A/reporting/fileSink|0/word", "twelve");
  f.tree.set("A/reporting/fileSink|0/flag", "TRUE");
  f.tree.set("A/reporting/fileSink|0/item|0", "a");
  f.tree.set("A/reporting/fileSink|0/item|1", "b");
  f.reader.onElement = [&](SinkReader& r) {
    EXPECT_EQ(r.getRequiredInteger("count"), 12);
    // Empty text counts as present for numbers and flags. With no default to fall back on, it
    // reads as 0 here and as false below.
    EXPECT_EQ(r.getRequiredInteger("empty"), 0);
    EXPECT_TRUE(r.getRequiredBoolean("flag"));
    EXPECT_FALSE(r.getRequiredBoolean("empty"));
    EXPECT_EQ(r.getPropertyCount("item"), 2);
    // Counting an absent name is no error, unlike reading it.
    EXPECT_EQ(r.getPropertyCount("none"), 0);
    // The code is the same for all five, so the text tells them apart. An empty string has its own
    // message; a word that is no number gets the same one as an absent value.
    const struct {
      std::function<void()> call;
      const char* text;
    } refusals[] = {
        {[&] { r.getRequiredString("empty"); }, "Required value is empty for A/reporting/fileSink|0/empty"},
        {[&] { r.getRequiredString("none"); }, "Error retrieving value for A/reporting/fileSink|0/none"},
        {[&] { r.getRequiredInteger("none"); }, "Error retrieving value for A/reporting/fileSink|0/none"},
        {[&] { r.getRequiredInteger("word"); }, "Error retrieving value for A/reporting/fileSink|0/word"},
        {[&] { r.getRequiredBoolean("none"); }, "Error retrieving value for A/reporting/fileSink|0/none"},
    };
    for (const auto& refusal : refusals) {
      const MException e = raisedBy(refusal.call);
      EXPECT_STREQ(e.getErrorCode().c_str(), M_ERR_METADATA_DESERIALIZATION_ERROR);
      EXPECT_NE(description(e).find(refusal.text), std::string::npos) << description(e);
    }
  };
  f.read();
  EXPECT_EQ(f.reader.visited.size(), 1u);
}

TEST(MPropertyBasedDeserializer, AConfigurationErrorNamesTheValueTheElementTwiceAndTheTree) {
  Fixture f;
  // Gives the element a value so that it is visited, while fileName stays absent.
  f.tree.set("A/reporting/fileSink|0/maxSize", "10");
  f.reader.onElement = [](SinkReader& r) { r.getRequiredString("fileName"); };
  const MException e = raisedBy([&] { f.read(); });
  // The literal code is compared here, not the constant, so a change to the constant's text would
  // show.
  EXPECT_STREQ(e.getErrorCode().c_str(), "YXSDKC-0040");
  // The text has three parts: the cause with the full value path, the element's context after the
  // two dashes, and the context again with the name of the property tree.
  EXPECT_EQ(description(e),
            "Deserialization of metadata failed. Error retrieving value for A/reporting/fileSink|0/fileName--"
            "path = A/reporting/fileSink|0>>> Context: path = A/reporting/fileSink|0, in properties: /cfg/instance");
  // The error is raised by the framework's getter, so it carries that source name and not one of
  // this reader.
  EXPECT_STREQ(e.getFileName().c_str(), "S/MPropertyBasedDeserializer");

  // The error left contexts behind; the next request starts afresh.
  f.reader.onElement = nullptr;
  // The failed request had already recorded its element, which would make the size below 2.
  f.reader.visited.clear();
  f.read();
  EXPECT_EQ(f.reader.visited.size(), 1u);
  // The failed request left the root and one element on the stack. Had they been kept, the new
  // root would make the depth 3.
  EXPECT_EQ(f.reader.depthAfterRead, 1);
}

TEST(MPropertyBasedDeserializer, AcceptsOnlyItsSupportedCategoriesAndHandsOutItsOwnMaps) {
  SinkReader reader;
  MapProperties tree;
  EXPECT_TRUE(reader.isDeserializable(MPropertySource(tree, "", "A", kReporting)));
  EXPECT_FALSE(reader.isDeserializable(MPropertySource(tree, "", "A", kFileSink))) << "named, but nested only";
  EXPECT_FALSE(reader.isDeserializable(MPropertySource(tree, "", "A", 99)));
  // Two calls give the same pointer, so the reader hands out its own map and builds no copy for
  // the caller.
  EXPECT_EQ(reader.getSupportedCategories(), reader.getSupportedCategories());
  EXPECT_EQ(reader.getSupportedCategories()->size(), 1u);
  EXPECT_STREQ(reader.getCategoryStringMap()->get(kFileSink)->c_str(), "fileSink");

  // Asked through the general interface, the reader has to answer with the same map as through its
  // own type.
  const MDeserializer<MObject*, const MPropertySource&>& base = reader;
  EXPECT_EQ(base.getSupportedCategories(), reader.getSupportedCategories());
}

TEST(MPropertyBasedDeserializer, ContextsOutsideARequestOrBelowTheRootRaiseTheRangeError) {
  SinkReader reader;
  // This reader has had no request, so there is no context to give or to pop; the calls must raise
  // the range error even then.
  const std::function<void()> calls[] = {
      [&] { reader.getContext(); },
      [&] { reader.getParentContext(); },
      [&] { reader.popContext(); },
  };
  for (const auto& call : calls) EXPECT_STREQ(raisedBy(call).getErrorCode().c_str(), M_ERR_VECTOR_RANGE);

  Fixture f;
  f.tree.set("A/reporting/fileSink|0/x", "1");
  f.reader.onElement = [](SinkReader& r) {
    // In the callback the stack holds the root and the element, so the parent of the element is
    // the root. The two pops that follow empty it.
    EXPECT_STREQ(r.getParentContext()->getPath().c_str(), "A/reporting");
    r.popContext();
    r.popContext();
    EXPECT_STREQ(raisedBy([&] { r.getParentContext(); }).getErrorCode().c_str(), M_ERR_VECTOR_RANGE);
    EXPECT_STREQ(raisedBy([&] { r.popContext(); }).getErrorCode().c_str(), M_ERR_VECTOR_RANGE);
    // The walk pops the element's context after this: the stack is empty.
  };
  // The errors inside the callback are caught there. This one comes from the walk's own pop on the
  // emptied stack and leaves the whole request.
  EXPECT_STREQ(raisedBy([&] { f.read(); }).getErrorCode().c_str(), M_ERR_VECTOR_RANGE);
}

TEST(MPropertyBasedDeserializer, AKindWithoutAnElementNameIsAConfigurationError) {
  Fixture f;
  // The tree is empty, so the walk over kFileSink passes without a visit. The walk over kNameless
  // then fails on the missing name before it looks for elements.
  f.reader.nameless = true;
  const MException e = raisedBy([&] { f.read(); });
  EXPECT_STREQ(e.getErrorCode().c_str(), M_ERR_METADATA_DESERIALIZATION_ERROR);
  EXPECT_NE(description(e).find("No element name for category 3"), std::string::npos) << description(e);
}

TEST(MPropertyBasedDeserializerContext, TextNamesThePath) {
  const MPropertyBasedDeserializerContext context("A/reporting");
  EXPECT_STREQ(context.getPath().c_str(), "A/reporting");
  // This is the text that configuration errors show for an element, both after the dashes and
  // after the word Context.
  EXPECT_STREQ(context.toString().c_str(), "path = A/reporting");
}
