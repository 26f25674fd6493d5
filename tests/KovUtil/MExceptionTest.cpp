/*
 * Checks an exception value class, the message table that can build such exceptions, and a base
 * class with hand-made type identification. The exception cases go from construction through
 * formatting, comparison and assignment to a thrown copy of a shared instance. Table lookups match
 * keys by their text, whereas the type checks match class names by address, so the same string
 * copy that succeeds in one fails in the other.
 */
#include "KovUtil/MBasicLanguageAbstraction.h"
#include "KovUtil/MException.h"
#include "KovUtil/MObject.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MException, ConstructorsFillTheirFields) {
  const MException empty;
  EXPECT_TRUE(empty.isNull());
  EXPECT_STREQ("", empty.getFileName().c_str());

  const MException coded("X", "text");
  EXPECT_FALSE(coded.isNull());
  EXPECT_STREQ("", coded.getRole().c_str());
  EXPECT_STREQ("Unknown file", coded.getFileName().c_str());
  EXPECT_EQ(0u, coded.getLine());

  // A lone string becomes the description, not the code, and isNull() stays true despite the text.
  const MException described("only a text");
  EXPECT_TRUE(described.isNull());
  EXPECT_STREQ("only a text", described.getDescription(0).c_str());

  const MException placed("text", "S/file", 12);
  EXPECT_STREQ("S/file", placed.getFileName().c_str());
  EXPECT_EQ(12u, placed.getLine());

  // Four strings are read as code, role, category, description; with a trailing number, as in the
  // next case, they are code, description, file, line.
  const MException four("C", "warnRole", "Data", "D");
  EXPECT_STREQ("Unknown file", four.getFileName().c_str());
  EXPECT_STREQ("Data", four.getCategory().c_str());

  const MException utility("CODE", "D", "KovUtil/X.cpp", 3);
  EXPECT_TRUE(utility.isCode("CODE"));
  EXPECT_EQ(3u, utility.getLine());
}

TEST(MException, VerboseDescription) {
  const MException e("C", "errorRole", "System", "D", "S/F", 7);
  EXPECT_STREQ("Code = C, Category = System, Severity = errorRole, Description = D, File = S/F, line = 7",
               e.getDescription(1).c_str());
  EXPECT_STREQ(e.getDescription(1).c_str(), e.toString().c_str());
  EXPECT_STREQ("D", e.getDescription(0).c_str());

  const std::string longText(5000, 'd');  // formatted in full whatever the lengths
  // The line number exceeds 2147483647, so formatting it as a signed 32-bit value would not print
  // 4000000000.
  const MException big("C", "errorRole", "System", longText.c_str(), "S/F", 4000000000ul);
  const std::string text = big.getDescription(1).c_str();
  EXPECT_NE(std::string::npos, text.find(longText + ", File = S/F, line = 4000000000"));
}

TEST(MException, EqualityIgnoresDescriptionAndPlace) {
  MException a("C", "errorRole", "System", "one", "S/a", 1);
  MException b("C", "errorRole", "System", "two", "S/b", 2);
  // Differs from the first object in role alone, which is enough to make them unequal.
  MException c("C", "warnRole", "System", "one", "S/a", 1);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);

  MException copy(a);
  // Self-assignment must keep the text; releasing the old strings before copying would lose it.
  copy = copy;
  EXPECT_STREQ("one", copy.getDescription(0).c_str());
  copy = c;
  EXPECT_STREQ("warnRole", copy.getRole().c_str());
  EXPECT_STREQ("MException", copy.getClassName());
}

TEST(MException, SharedMemoryException) {
  const MException& oom = MException::getDefaultMemoryException();
  EXPECT_EQ(&oom, &MException::getDefaultMemoryException());
  EXPECT_STREQ("YXSDKC-0200", oom.getErrorCode().c_str());
  EXPECT_STREQ("errorRole", oom.getRole().c_str());
  EXPECT_STREQ("System", oom.getCategory().c_str());
  EXPECT_STREQ("Memory allocation failed", oom.getDescription(0).c_str());
  try {
    MThrowOutOfMemory();
  } catch (MException& thrown) {
    EXPECT_NE(&oom, &thrown);  // a copy, never the instance
    EXPECT_TRUE(thrown == const_cast<MException&>(oom));
  }
}

TEST(MBasicLanguageAbstraction, TableLookups) {
  EXPECT_STREQ("KOVUTIL_ERROR_LIST", MBasicLanguageAbstraction::getMessageCode(KOVUTIL_ERR_LIST_RANGE).c_str());
  const std::string copy = KOVUTIL_ERR_LIST_RANGE;  // same text, other address
  EXPECT_STREQ("KOVUTIL_ERROR_LIST", MBasicLanguageAbstraction::getMessageCode(copy.c_str()).c_str());
  EXPECT_STREQ("The map has been modifed in enumeration loop.",
               MBasicLanguageAbstraction::getDescription(KOVUTIL_ERR_MAP_MODIFIED_WHILE_ENUMERATING).c_str());
  // An unknown key still gives a description that quotes the key, but its message code is empty.
  EXPECT_STREQ("Unknown Exception Type : nope", MBasicLanguageAbstraction::getDescription("nope").c_str());
  EXPECT_STREQ("", MBasicLanguageAbstraction::getMessageCode("nope").c_str());
  EXPECT_STREQ("", MBasicLanguageAbstraction::getMessageCode(KOVUTIL_MESSAGE_CODE_LAST).c_str());

  const MException e =
      MBasicLanguageAbstraction::makeException(KOVUTIL_ERR_USAGE_NULL_PARAMETER, "Map Element", "KovUtil/MMap.h", 9);
  EXPECT_STREQ("KOVUTIL_ERROR_DATA_NULL_PARAMETER", e.getErrorCode().c_str());
  // The detail argument is appended to the table's text after a colon.
  EXPECT_STREQ("NULL parameter passed: Map Element", e.getDescription(0).c_str());
  EXPECT_TRUE(e.getRole().empty() && e.getCategory().empty());
}

// Tests its own name constant first, then defers to the base; without that second step a derived
// object would not count as an MObject.
struct Derived : MObject {
  static const char* const s_pcClassName;
  Derived() { setClassID(7); }
  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MObject::instanceOf(name); }
};
const char* const Derived::s_pcClassName = "Derived";

TEST(MObject, IdentityOfTheClassNameConstant) {
  const MObject plain;
  EXPECT_EQ(0u, plain.getClassID());
  EXPECT_STREQ("MObject", plain.getClassName());
  EXPECT_TRUE(plain.instanceOf(MObject::s_pcClassName));
  // Equal characters at a different address must not match, so callers have to pass the class's
  // own constant.
  const std::string copy = "MObject";
  EXPECT_FALSE(plain.instanceOf(copy.c_str()));

  Derived d;
  EXPECT_EQ(7u, d.getClassID());
  EXPECT_TRUE(d.instanceOf(MObject::s_pcClassName));
  EXPECT_EQ(&d, MObject::downCast(static_cast<MObject*>(&d)));
  // The casts give the null pointer a type, covering both the mutable and the const form; each
  // must return null.
  EXPECT_EQ(nullptr, MObject::downCast(static_cast<MObject*>(nullptr)));
  EXPECT_EQ(nullptr, MObject::downCast(static_cast<const MObject*>(nullptr)));
}

}  // namespace
