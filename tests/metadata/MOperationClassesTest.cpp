// The request and reply classes the class registry builds for each operation.
#include "XsdTestSupport.h"

#include "metadata/MAttributeDescription.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MOperationDescription.h"
#include "metadata/MOperationParameterDescription.h"
#include "metadata/MXmlSchema.h"
#include "metadata/MetadataTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copying into std::string lets EXPECT_EQ compare contents and print both sides when a check
// fails.
std::string str(const MBasicString& s) { return std::string(s.c_str()); }

// "name:class:mangled" of every attribute, in order.
std::vector<std::string> attributesOf(const MBaseClassDescription* description) {
  // The list stays empty when the description is not a modeled class, so a check against expected
  // attributes fails on the missing entries instead of dereferencing null.
  std::vector<std::string> out;
  const MModeledClassDescription* modeled = MModeledClassDescription::downCast(description);
  if (modeled == nullptr) return out;
  for (unsigned int i = 0; i < modeled->getAttributeCount(); ++i) {
    const MAttributeDescription* a = modeled->getAttribute(i);
    out.push_back(str(a->getAttributeName()) + ":" + str(a->getAttributeClassName()) + ":" +
                  str(a->getMangledAttributeName()));
  }
  return out;
}

// m_app is declared before m_registry because the registry's constructor receives its address.
// Members are built in declaration order and destroyed in reverse, so the application object
// outlives the registry that refers to it.
class OperationClasses : public ::testing::Test {
 protected:
  OperationClasses() : m_registry(&m_app) {
    m_pOrder = m_registry.addModeledClass("/kovra/public/class/yx/App/Order", "");
    // The schema belongs to the same folder as Order, /kovra/public/class/yx/App, which is also
    // where the generated request and reply classes are placed.
    m_pSchema = m_app.getXsdRegistry()->getXsd("/kovra/public/class/yx/App", "", 1);
  }

  XsdTestApp m_app;
  MClassRegistry m_registry;
  MModeledClassDescription* m_pOrder;
  MXmlSchema* m_pSchema;
};

// An "in" parameter belongs only to the request, an "out" parameter only to the reply, and an
// "inout" one to both. With qty inout, note text in and receipt out, the request ends in qty and
// note text, and the reply in qty and receipt.
TEST_F(OperationClasses, RequestAndReplyClassesCarryTheParametersAndAreNamedForXsd) {
  MOperationDescription* submit = m_registry.addOperation(m_pOrder, "submit", 0, "string");
  MBaseClassDescription* quantityClass = m_registry.getClassDescription("i4");
  TestValue* fallback = new TestValue(9, quantityClass);
  m_registry.addOperationParameter(submit, "qty", "i4", "inout", fallback);
  m_registry.addOperationParameter(submit, "note text", "string", "in", nullptr);
  m_registry.addOperationParameter(submit, "receipt", "binary", "out", nullptr);
  m_registry.createSystemOperationClasses(submit, m_pSchema);

  MBaseClassDescription* request = m_registry.getClassDescription("/kovra/public/class/yx/App/^request^Order^submit");
  MBaseClassDescription* reply = m_registry.getClassDescription("/kovra/public/class/yx/App/^reply^Order^submit");
  ASSERT_NE(nullptr, request);
  ASSERT_NE(nullptr, reply);
  EXPECT_TRUE(request->isSystemDefined());
  EXPECT_TRUE(reply->isSystemDefined());
  // The order matters here: closure attributes come first, then parameters in the order they were
  // added. In the mangled names a caret becomes "_caret_" and a space "_sp_", and a name that
  // starts with a caret gets one more underscore in front.
  EXPECT_EQ((std::vector<std::string>{"^closure^:any:__caret_closure_caret_",
                                      "^userClosure^:any:__caret_userClosure_caret_", "qty:i4:qty",
                                      "note text:string:note_sp_text"}),
            attributesOf(request));
  // The reply puts its exception attributes and the return value before the closures.
  // ^returnValue^ has class string because that was the last argument to addOperation.
  EXPECT_EQ((std::vector<std::string>{"^hasException^:boolean:__caret_hasException_caret_",
                                      "^exceptionName^:string:__caret_exceptionName_caret_",
                                      "^exceptionData^:any:__caret_exceptionData_caret_",
                                      "^returnValue^:string:__caret_returnValue_caret_",
                                      "^closure^:any:__caret_closure_caret_",
                                      "^userClosure^:any:__caret_userClosure_caret_", "qty:i4:qty",
                                      "receipt:binary:receipt"}),
            attributesOf(reply));
  const MModeledClassDescription* requestClass = MModeledClassDescription::downCast(request);
  // The class can map a mangled name back to the original, so "note_sp_text" gives "note text"
  // again.
  EXPECT_EQ("note text", str(requestClass->getOriginalAttributeName("note_sp_text")));
  // Each attribute holds its own handle on the parameter's default value.
  const MData* requestDefault = requestClass->getAttribute("qty")->getDefaultValue();
  ASSERT_NE(nullptr, requestDefault);
  EXPECT_NE(fallback, requestDefault);
  EXPECT_EQ(quantityClass, requestDefault->getClassDescription());

  // Both classes have their writers in the schema and their xsi:type names.
  ASSERT_EQ(2u, m_pSchema->getElements().size());
  // Elements are stored in creation order, request before reply; the size assertion above keeps
  // both indexes in range.
  EXPECT_EQ("__caret_request_caret_Order_caret_submit", str(m_pSchema->getElements()[0u]->getMangledName()));
  EXPECT_EQ("__caret_reply_caret_Order_caret_submit", str(m_pSchema->getElements()[1u]->getMangledName()));
  // The relative path is the folder without its leading /kovra/public/class, leaving /yx/App.
  EXPECT_EQ("/yx/App", str(request->getXsiTypeRelPath()));
  EXPECT_EQ("__caret_request_caret_Order_caret_submit", str(request->getXsiTypeName()));
  const std::string text = str(m_pSchema->serialize());
  EXPECT_NE(std::string::npos, text.find(" <xsd:extension base = \"yx:new-operationRequestType\"> \n"));
  EXPECT_NE(std::string::npos, text.find(" <xsd:extension base = \"yx:new-operationReplyType\"> \n"));

  // Building them again is refused and changes nothing.
  try {
    m_registry.createSystemOperationClasses(submit, m_pSchema);
    // This is reached only if the call above did not throw, so a silently accepted duplicate fails
    // the test.
    FAIL() << "no error";
  } catch (const MException& e) {
    EXPECT_EQ("YXSDKC-0086", str(e.getErrorCode()));
    EXPECT_NE(std::string::npos, str(e.toString()).find("/kovra/public/class/yx/App/^request^Order^submit"));
  }
  EXPECT_EQ(2u, m_pSchema->getElements().size());
}

// The third argument to addOperation is 1 here and 0 for the operations that get a reply. Only the
// request class is then made, so the schema gains one element instead of two.
TEST_F(OperationClasses, AOneWayOperationHasNoReplyClass) {
  MOperationDescription* notify = m_registry.addOperation(m_pOrder, "notify", 1, "");
  m_registry.addOperationParameter(notify, "event", "string", "in", nullptr);
  m_registry.createSystemOperationClasses(notify, m_pSchema);
  EXPECT_EQ((std::vector<std::string>{"^closure^:any:__caret_closure_caret_",
                                      "^userClosure^:any:__caret_userClosure_caret_", "event:string:event"}),
            attributesOf(m_registry.getClassDescription("/kovra/public/class/yx/App/^request^Order^notify")));
  EXPECT_EQ(nullptr, m_registry.getClassDescription("/kovra/public/class/yx/App/^reply^Order^notify"));
  EXPECT_EQ(1u, m_pSchema->getElements().size());
}

TEST_F(OperationClasses, WithoutASchemaTheClassesAreBuiltWithoutXsdNames) {
  MOperationDescription* cancel = m_registry.addOperation(m_pOrder, "cancel", 0, "");
  m_registry.createSystemOperationClasses(cancel, nullptr);
  const std::vector<std::string> request =
      attributesOf(m_registry.getClassDescription("/kovra/public/class/yx/App/^request^Order^cancel"));
  // The mangled part after the last colon is empty, because those names are set only when a schema
  // is given.
  EXPECT_EQ((std::vector<std::string>{"^closure^:any:", "^userClosure^:any:"}), request);
  // Six matches the system attributes that head the reply of submit: three for the exception, the
  // return value and two closures. The return value is counted although cancel has an empty return
  // type.
  EXPECT_EQ(6u, attributesOf(m_registry.getClassDescription("/kovra/public/class/yx/App/^reply^Order^cancel")).size());
  try {
    // A null operation is reported as an exception with its own code, even when the schema is
    // valid.
    m_registry.createSystemOperationClasses(nullptr, m_pSchema);
    FAIL() << "no error";
  } catch (const MException& e) {
    EXPECT_EQ("YXSDKC-0079", str(e.getErrorCode()));
  }
}

}  // namespace
