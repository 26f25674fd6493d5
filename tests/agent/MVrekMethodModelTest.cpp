// Methods, method descriptions and parameters: the description's type and bus form,
// parameters with their choices and sample values, the refusals, copies registered
// next to their source, and methods taking over what an agent knows.
#include "AgentTestSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "agent/MVrekMethod.h"
#include "agent/MVrekMethodDescription.h"
#include "agent/MVrekParameter.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MClassRegistry.h"
#include "support/RaisedBy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using agenttest::dump;
using testsupport::raisedBy;

// The caller owns the message getDescription builds, so it is destroyed here once its text has
// been taken.
std::string form(const MVrekParameter& parameter) {
  kovqvMsg* message = parameter.getDescription();
  const std::string text = dump(message);
  kovqvMsg_Destroy(message);
  return text;
}

std::string form(const MVrekMethodDescription& description) {
  kovqvMsg* message = description.getDescription();
  const std::string text = dump(message);
  kovqvMsg_Destroy(message);
  return text;
}

// Parameters that free themselves; list() points at them.
class Params {
 public:
  // The list holds plain pointers while m_owned keeps the objects. When the vector grows it moves
  // only the unique_ptrs, so the addresses already in the list stay good. Whatever uses the list's
  // parameters must do so while this object lives.
  Params& add(const char* name, MDataType type = M_STRING) {
    m_owned.emplace_back(new MVrekParameter(name, type, "", "", ""));
    m_list.append(m_owned.back().get());
    return *this;
  }
  const MVrekParameterList* list() const { return &m_list; }

 private:
  std::vector<std::unique_ptr<MVrekParameter>> m_owned;
  MVrekParameterList m_list;
};

// The smallest concrete method: it takes over the base constructors and has an empty body, as
// these tests look at registration and descriptions and call nothing.
class Method : public MVrekMethod {
 public:
  using MVrekMethod::MVrekMethod;
  void processMethodInvocation(const MTree&, MTree&) override {}
};

// The type is derived from which lists have entries: inputs and outputs give ACTION_INFO, outputs
// alone INFO, and inputs alone or nothing at all ACTION.
TEST(MVrekMethodDescriptionTest, TypeFollowsTheParameterListsAndTheFormShowsWhatIsThere) {
  Params none;
  Params ab;
  ab.add("a").add("b", M_INT);
  Params out;
  out.add("r");
  const struct {
    const char* name;
    // A null list and an empty one mean the same: no ARGUMENTS or RETURNS part in the form, and no
    // influence on the type.
    const MVrekParameterList* inputs;
    const MVrekParameterList* outputs;
    // An empty index leaves the INDEX field out of the form.
    const char* index;
    const char* expected;
  } cases[] = {
      {"nothing", nullptr, nullptr, "", "{NAME=\"nothing\" HELP=\"h\" TYPE=\"ACTION\" TIMEOUT:i32=10}"},
      {"emptyLists", none.list(), none.list(), "", "{NAME=\"emptyLists\" HELP=\"h\" TYPE=\"ACTION\" TIMEOUT:i32=10}"},
      {"inputsOnly", ab.list(), nullptr, "",
       "{NAME=\"inputsOnly\" HELP=\"h\" TYPE=\"ACTION\" TIMEOUT:i32=10 ARGUMENTS={"
       "PARAMETER_DESCRIPTOR={NAME=\"a\" SAMPLE_VALUE=\"KOVRA\"} "
       "PARAMETER_DESCRIPTOR={NAME=\"b\" SAMPLE_VALUE:i32=10}}}"},
      {"outputsOnly", nullptr, out.list(), "r",
       "{NAME=\"outputsOnly\" HELP=\"h\" TYPE=\"INFO\" TIMEOUT:i32=10 RETURNS={"
       "PARAMETER_DESCRIPTOR={NAME=\"r\" SAMPLE_VALUE=\"KOVRA\"}} INDEX=\"r\"}"},
      {"both", ab.list(), out.list(), "",
       "{NAME=\"both\" HELP=\"h\" TYPE=\"ACTION_INFO\" TIMEOUT:i32=10 ARGUMENTS={"
       "PARAMETER_DESCRIPTOR={NAME=\"a\" SAMPLE_VALUE=\"KOVRA\"} "
       "PARAMETER_DESCRIPTOR={NAME=\"b\" SAMPLE_VALUE:i32=10}} RETURNS={"
       "PARAMETER_DESCRIPTOR={NAME=\"r\" SAMPLE_VALUE=\"KOVRA\"}}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MVrekMethodDescription description(c.name, nullptr, nullptr, "h", c.inputs, c.outputs, c.index);
    EXPECT_EQ(c.expected, form(description));
  }
  // An empty help text still travels; a set time-out replaces the 10 ms; a set type
  // replaces the derived one.
  MVrekMethodDescription description("m", nullptr, nullptr, "", nullptr, nullptr, "");
  description.setVrekMethodTimeout(2500);
  description.setType(M_VREK_ACTION_INFO);
  EXPECT_EQ("{NAME=\"m\" HELP=\"\" TYPE=\"ACTION_INFO\" TIMEOUT:i32=2500}", form(description));
  // The value 3 is no method type, and the setter raises an error for it.
  EXPECT_EQ(M_ERR_DATA_BAD_VALUE,
            std::string(raisedBy([&] { description.setType(static_cast<MMethodType>(3)); }).getErrorCode().c_str()));
}

TEST(MVrekParameterTest, ChoicesSampleValuesAndHelpByType) {
  const struct {
    const char* name;
    MDataType type;
    const char* help;
    // Choices are split at commas, spaces around each are cut off and empty ones dropped: " a , b,
    // ,,c " gives a, b and c. A tab is not cut off, so "\tl ,m" keeps it. When nothing is left,
    // the whole field is missing from the form.
    const char* valueChoices;
    const char* legalChoices;
    // Choices are converted to the parameter's type, and unreadable text becomes 0 without an
    // error. For integers "2x" gives 2, "abc" gives 0 and 99999999999 is held at 2147483647. For
    // booleans "true" in the three spellings here gives 1, and "yes" gives 0. For reals "0x10" and
    // "inf" give 0. The real sample value is 3.14 in single precision widened to double, hence its
    // long tail of digits.
    const char* expected;
  } cases[] = {
      {"s", M_STRING, "", "", "", "{NAME=\"s\" SAMPLE_VALUE=\"KOVRA\"}"},
      {"s", M_STRING, "hint", " a , b,  ,,c ", "",
       "{NAME=\"s\" SAMPLE_VALUE=\"KOVRA\" VALUE_CHOICES={=\"a\" =\"b\" =\"c\"} HELP=\"hint\"}"},
      {"s", M_STRING, "", "x,y", "\tl ,m", "{NAME=\"s\" SAMPLE_VALUE=\"KOVRA\" LEGAL_VALUE_CHOICES={=\"\tl\" =\"m\"}}"},
      {"s", M_STRING, "", " , ,, ", "", "{NAME=\"s\" SAMPLE_VALUE=\"KOVRA\"}"},
      {"b", M_BOOLEAN, "", "true,false,yes,TRUE,True", "",
       "{NAME=\"b\" SAMPLE_VALUE:i32=1 VALUE_CHOICES={:i32=1 :i32=0 :i32=0 :i32=1 :i32=1}}"},
      {"i", M_INT, "", "7,2x,abc, -3,99999999999", "",
       "{NAME=\"i\" SAMPLE_VALUE:i32=10 VALUE_CHOICES={:i32=7 :i32=2 :i32=0 :i32=-3 :i32=2147483647}}"},
      {"r", M_REAL, "", "1.5,x,2e3,0x10,inf,.5", "",
       "{NAME=\"r\" SAMPLE_VALUE:f64=3.1400001049041748 VALUE_CHOICES={:f64=1.5 :f64=0 :f64=2000 :f64=0 :f64=0 "
       ":f64=0.5}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.valueChoices + " | " + c.legalChoices);
    MVrekParameter parameter(c.name, c.type, c.help, c.valueChoices, c.legalChoices);
    EXPECT_EQ(c.expected, form(parameter));
    // Copies and assignment carry everything.
    MVrekParameter copy(parameter);
    // Starts with another name and type, so that the assignment has to replace these as well.
    MVrekParameter assigned("other", M_INT, "", "", "");
    assigned = parameter;
    EXPECT_EQ(c.expected, form(copy));
    EXPECT_EQ(c.expected, form(assigned));
  }
}

// The name is checked before the type: an empty name with the unsupported M_UINT reports the
// missing name.
TEST(MVrekParameterTest, RefusedNamesAndTypes) {
  const struct {
    const char* name;
    MDataType type;
    const char* code;
    const char* description;
  } cases[] = {
      {"", M_STRING, "YXSDKC-0083", "Unspecified parameter: Parameter name"},
      {"", M_UINT, "YXSDKC-0083", "Unspecified parameter: Parameter name"},
      {"p", M_UINT, "YXSDKC-0085", "Unsupported data type passed for MVrekParameter"},
      {"p", M_DATETIME, "YXSDKC-0085", "Unsupported data type passed for MVrekParameter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.type));
    const MException error = raisedBy([&] { MVrekParameter(c.name, c.type, "", "", ""); });
    EXPECT_STREQ(c.code, error.getErrorCode().c_str());
    EXPECT_STREQ(c.description, error.getDescription(0).c_str());
    EXPECT_STREQ("S/MVrekParameter", error.getFileName().c_str());
  }
}

TEST(MVrekMethodDescriptionTest, CopiesRegisterNextToTheSourceAndAssignmentKeepsTheRegisteredName) {
  // Stands before the descriptions that are registered in it, and deletes them when it goes; that
  // is why they are created with new and not deleted here.
  MClassRegistry registry(nullptr);
  Params in;
  in.add("a");
  auto* source = new MVrekMethodDescription("m", &registry, nullptr, "help", in.list(), nullptr, "a");
  // A description with inputs only would derive ACTION, so INFO can reach the copy only by being
  // copied.
  source->setType(M_VREK_INFO);
  source->setVrekMethodTimeout(77);
  auto* copy = new MVrekMethodDescription(*source);
  EXPECT_EQ(&registry, copy->getClassRegistry());
  EXPECT_EQ(form(*source), form(*copy));  // type copied, not derived again
  EXPECT_EQ(M_CLASSID_VREK_METHOD_DESCRIPTION, static_cast<int>(copy->getClassID()));

  MVrekMethodDescription other("other", nullptr, nullptr, "", nullptr, nullptr, "");
  other = *source;
  // getName still gives "other" while the form below equals the source's, NAME="m" included:
  // assignment takes over the contents but leaves the name the object is known by.
  EXPECT_STREQ("other", other.getName().c_str());
  EXPECT_EQ(form(*source), form(other));
  other = other;
  EXPECT_EQ(form(*source), form(other));
  // The cast starts from the base class and must lead back to the same object.
  EXPECT_EQ(copy, MVrekMethodDescription::downCast(static_cast<MMetaDescription*>(copy)));
  // Both belong to the registry, which deletes them.
}

TEST(MVrekMethodTest, AgentListKeepsEachAgentOnceAndDeletingTheMethodUnregistersItEverywhere) {
  agenttest::StartedAgentApp started;
  MVrekMicroAgent* first = started.agent("first");
  MVrekMicroAgent* second = started.agent("second");
  // Created with new because the test deletes it while both agents are still there.
  auto* method = new Method("m", "", nullptr, nullptr, "", nullptr, nullptr);
  ASSERT_TRUE(first->addMethod(method));
  ASSERT_TRUE(second->addMethod(method));
  // addMethod has already entered the agent in the method's own list, so a second entry must not
  // appear.
  method->addVrekMicroAgent(first);
  method->addVrekMicroAgent(nullptr);
  method->removeVrekMicroAgent(nullptr);
  // An address that belongs to no agent in the list: removing it changes nothing, and the two
  // entries stay.
  method->removeVrekMicroAgent(reinterpret_cast<MVrekMicroAgent*>(method));
  ASSERT_EQ(2u, method->getVrekMicroAgents()->size());
  EXPECT_EQ(first, method->getFirstVrekMicroAgent());
  // The method must take itself out of both agents before it goes, or they would keep pointers to
  // a deleted object.
  delete method;  // its description had no registry: it goes with the method
  EXPECT_EQ(nullptr, first->getMethod("m"));
  EXPECT_EQ(nullptr, second->getMethod("m"));
  EXPECT_TRUE(first->getRegisteredMethods()->empty());
  EXPECT_TRUE(second->getRegisteredMethods()->empty());
}

TEST(MVrekMethodTest, TakingOverAConfiguredDescription) {
  agenttest::StartedAgentApp started;
  MVrekMicroAgent* agent = started.agent("agent");
  MClassRegistry* registry = started.app().getClassRegistry();
  // This constructor takes its description from the agent, and raises an error when the agent
  // knows none of that name.
  const MException missing = raisedBy([&] { Method("m", *agent); });
  EXPECT_STREQ("YXSDKC-0084", missing.getErrorCode().c_str());
  EXPECT_STREQ("No description was specified for the following vrek method in the configuration file: m",
               missing.getDescription(0).c_str());

  auto* configured = new MVrekMethodDescription("m", registry, nullptr, "configured", nullptr, nullptr, "");
  ASSERT_TRUE(agent->addMethodDescription(*configured));
  // The name is already taken, even by the very same description, so the second call is refused.
  EXPECT_FALSE(agent->addMethodDescription(*configured));
  // Declared after the application, so it is destroyed first and can still unregister from a
  // living agent.
  std::unique_ptr<Method> taker(new Method("m", *agent));
  // The taker holds a copy of its own, equal in form, while the configured one stays with its
  // registry.
  EXPECT_NE(configured, taker->getMethodDescription());
  EXPECT_EQ(form(*configured), form(*taker->getMethodDescription()));
  EXPECT_TRUE(taker->getVrekMicroAgents()->empty());  // not registered by taking over
  // The agent forgot the configured description: a second taker finds nothing...
  EXPECT_STREQ("YXSDKC-0084", raisedBy([&] { Method("m", *agent); }).getErrorCode().c_str());
  // ...until the first is registered, whose description it then copies.
  ASSERT_TRUE(agent->addMethod(taker.get()));
  Method second("m", *agent);
  EXPECT_EQ(form(*taker->getMethodDescription()), form(*second.getMethodDescription()));
  // Having a description does not make room for the method: the agent keeps one method for a name,
  // and "m" is held by the taker.
  EXPECT_FALSE(agent->addMethod(&second));
  // A description of a registered method's name is refused; of a standard one's kept.
  MVrekMethodDescription clash("m", nullptr, nullptr, "", nullptr, nullptr, "");
  EXPECT_FALSE(agent->addMethodDescription(clash));
}

}  // namespace
