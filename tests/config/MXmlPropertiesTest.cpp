// The XML properties document: reading by path, the conversions, the enumerator, the
// create operations, the writer and the parser's errors and limits.
#include "config/MXmlProperties.h"
#include "config/MPropertiesEnumerator.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "app/MApp.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kConfig[] =
    "<?xml version='1.0'?>\n"
    "<config>\n"
    "  <section id='7'>\n"
    "    <item>1</item>\n"
    "    <item>2</item>\n"
    "  </section>\n"
    "</config>\n";

// The length goes along with the pointer, so the buffer's end comes from its size and not from a
// terminator. A constructor that raises leaves nothing to free, and the exception reaches the
// caller, which is what the malformed-document tests catch through raisedBy.
std::unique_ptr<MXmlProperties> parse(const std::string& text, unsigned char validate = 0) {
  return std::unique_ptr<MXmlProperties>(
      new MXmlProperties(text.data(), static_cast<unsigned int>(text.size()), validate));
}

// The text of the path, "(false)" when it names nothing, "(unchanged)" when it is an
// element without text.
std::string valueAt(const MXmlProperties& p, const char* path) {
  // The marker is loaded beforehand because getValue returns true both for a text and for an
  // element without one; only in the second case does it leave the argument alone.
  MBasicString value("(unchanged)");
  if (!p.getValue(path, value)) return "(false)";
  return value.c_str();
}

// The raised error's code and description; the code is empty when nothing was raised.
struct Raised {
  std::string code;
  std::string description;
};

// Both strings stay empty when the call returns normally, so comparing the code with an expected
// one also fails when nothing was raised. Exceptions of other types pass through and end the test.
Raised raisedBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const MException& e) {
    // The texts are copied into std::string here, before the caught exception and the temporaries
    // it returns are gone.
    return {e.getErrorCode().c_str(), e.getDescription(0).c_str()};
  }
  return {};
}

// Sets the application's text mode for one scope.
class TextMode {
 public:
  // The mode is one static shared by the whole application, so the previous value is kept and put
  // back. Nested or successive scopes have to end in reverse order of their start, or an older
  // saved value overwrites a newer setting.
  explicit TextMode(unsigned char unicode) : m_saved(MApp::s_bIsUnicode) { MApp::s_bIsUnicode = unicode; }
  ~TextMode() { MApp::s_bIsUnicode = m_saved; }

 private:
  unsigned char m_saved;
};

// A temporary folder for the file tests, removed with its files.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the unique name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/xmlpropsXXXXXX";
    const char* made = mkdtemp(name);
    if (made != nullptr) m_path = made;
  }
  ~TempDir() {
    // The overload with an error code does not throw for file system errors, which matters inside
    // a destructor that may run while a test is already failing.
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  std::string file(const char* name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What one call writes on a standard stream (1 or 2).
std::string captured(int stream, const std::function<void()>& call) {
  // Everything still buffered is sent to the real stream first; otherwise earlier output would end
  // up in the captured text.
  std::fflush(nullptr);
  char name[] = "/tmp/xmlpropsoutXXXXXX";
  const int file = mkstemp(name);
  // The duplicate keeps the real stream's target open while the descriptor points at the temporary
  // file, so that it can be put back afterwards.
  const int saved = dup(stream);
  dup2(file, stream);
  call();
  // This flush has to come before the descriptor is restored. Text still held in the stdio buffer
  // would otherwise go to the real stream and be absent from the result.
  std::fflush(nullptr);
  dup2(saved, stream);
  close(saved);
  close(file);
  // The file is opened again by name, so reading starts at its beginning whatever position the
  // writing left behind.
  const std::string text = readFile(name);
  unlink(name);
  return text;
}

TEST(MXmlProperties, ReadsElementsAttributesAndTextsByPath) {
  auto p = parse(kConfig);
  // An index counts siblings of the same name from 0 and may be left out for the first: item and
  // item|0 both read 1, item|1 reads 2, and item|2 is past the last. An attribute is addressed
  // like a child, as with id, and the ?__T_E_X_T__ suffix names the text itself. A leading slash
  // or an empty path names nothing.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"config/section/id", "7"},
      {"config/section/item", "1"},
      {"config/section/item|0", "1"},
      {"config/section|0/item|0", "1"},
      {"config/section/item|1", "2"},
      {"config/section/item|1?__T_E_X_T__", "2"},
      {"config/section", "(unchanged)"},
      {"config", "(unchanged)"},
      {"/config/section", "(false)"},
      {"config/section/item|2", "(false)"},
      {"config/section/missing", "(false)"},
      {"", "(false)"},
  };
  for (const auto& c : cases) EXPECT_EQ(valueAt(*p, c.first), c.second) << c.first;
}

TEST(MXmlProperties, NumbersAndFlagsAreReadFromTheText) {
  auto p = parse(
      "<r><blank> 12</blank><tail>12x</tail><plain>12</plain><neg>-5</neg><big>4294967296</big>"
      "<max>4294967295</max><plus>+3</plus><yes>yes</yes><true>True</true><empty/></r>");
  struct Case {
    const char* path;
    bool intOk;
    int intValue;
    bool unsignedOk;
    unsigned int unsignedValue;
    unsigned char flag;
  };
  // The signed form wants the whole text to be a number, so " 12" and "12x" are refused, while the
  // unsigned form takes 12 from both. A refused conversion leaves the preset -1 or 99 in place.
  // For r/max the signed result is a real -1, the 32-bit pattern of 4294967295, and only the true
  // return tells it from the preset. The flag is 1 for True and 0 for the other texts here, yes
  // and 1-digit-led numbers included.
  const std::vector<Case> cases = {
      {"r/blank", false, -1, true, 12, 0},
      {"r/tail", false, -1, true, 12, 0},
      {"r/plain", true, 12, true, 12, 0},
      // A sign the unsigned form cannot carry, and a number past its range, are refused
      // rather than wrapped round.
      {"r/neg", true, -5, false, 99, 0},
      {"r/big", false, -1, false, 99, 0},
      {"r/max", true, -1, true, 4294967295u, 0},
      {"r/plus", true, 3, true, 3, 0},
      {"r/yes", false, -1, false, 99, 0},
      {"r/true", false, -1, false, 99, 1},
      // An element without text reads as the empty text.
      {"r/empty", true, 0, false, 99, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int number = -1;
    EXPECT_EQ(p->getValue(c.path, number), c.intOk);
    EXPECT_EQ(number, c.intValue);
    unsigned int count = 99;
    EXPECT_EQ(p->getValue(c.path, count), c.unsignedOk);
    EXPECT_EQ(count, c.unsignedValue);
    // Starting from 7 shows that the flag is really written in each case, with 0 as well as with
    // 1, since this form returns true for whatever text the path holds.
    unsigned char flag = 7;
    EXPECT_TRUE(p->getValue(c.path, flag));
    EXPECT_EQ(flag, c.flag);
  }
  // A path that names nothing returns false in all three forms and keeps the caller's value, so a
  // default can be set before the call.
  int number = 5;
  unsigned int count = 5;
  unsigned char flag = 5;
  EXPECT_FALSE(p->getValue("r/missing", number));
  EXPECT_FALSE(p->getValue("r/missing", count));
  EXPECT_FALSE(p->getValue("r/missing", flag));
  EXPECT_EQ(number, 5);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(flag, 5);
}

TEST(MXmlProperties, IsAReadOnlyStoreWithoutTypedValues) {
  auto p = parse(kConfig);
  // The form that returns a typed value gives null even though this path exists and reads as 7
  // through the text form.
  EXPECT_EQ(p->getValue(MBasicString("config/section/id")), nullptr);
  EXPECT_EQ(p->getPropertyCount("config/section"), 0);
  EXPECT_FALSE(p->isRepo());
  EXPECT_STREQ(p->getClassName(), "MXmlProperties");
  EXPECT_FALSE(p->isWritable());
  // setValue is refused with the general usage code, whereas commit and rollback below carry the
  // XML code and name the method in the description. The read that follows shows the refused value
  // 8 did not get in.
  EXPECT_EQ(raisedBy([&] { p->setValue("config/section/id", "8"); }).code, M_ERR_USAGE_UNSUPPORTED_OPERATION);
  EXPECT_EQ(valueAt(*p, "config/section/id"), "7");
  const Raised commit = raisedBy([&] { p->commit(); });
  EXPECT_EQ(commit.code, M_ERR_XML_UNSUPPORTED);
  EXPECT_EQ(commit.description, "Call made to unsupported method: MXmlProperties::commit()");
  const Raised rollback = raisedBy([&] { p->rollback(); });
  EXPECT_EQ(rollback.code, M_ERR_XML_UNSUPPORTED);
  EXPECT_EQ(rollback.description, "Call made to unsupported method: MXmlProperties::rollback()");
}

// Every entry of an enumerator, depth first, as "path name=value flag" lines.
void walk(MPropertiesEnumerator* e, std::vector<std::string>& lines) {
  unsigned char flag = 9;
  MBasicString name;
  MBasicString value;
  MPropertiesEnumerator* below = nullptr;
  // Each step fills the name, the value and a flag: 0 for an attribute, 1 for a child element,
  // whose own enumerator then arrives in below. That one is not deleted here, unlike those that
  // newEnumerator hands out.
  while (e->next(flag, name, value, &below)) {
    lines.push_back(std::string(e->getPath().c_str()) + " " + name.c_str() + "=" + value.c_str() + " " +
                    std::to_string(flag));
    if (flag == 1) walk(below, lines);
    // Cleared so that an attribute entry cannot be taken for one with the previous child's
    // enumerator.
    below = nullptr;
  }
}

TEST(MXmlProperties, EnumeratorReportsAttributesThenChildElementsWithTheirPositions) {
  auto p = parse("<r v='1'><a x='2'><x/>text<c/></a><!--c--><a/><b/></r>");
  std::unique_ptr<MPropertiesEnumerator> e(p->newEnumerator("r"));
  std::vector<std::string> lines;
  walk(e.get(), lines);
  // Attributes and child elements of one parent share the numbering of names. In the first a, the
  // attribute x comes first, so the child element x is reported as x|1, and r/a/x keeps meaning
  // the attribute. The text and the comment are not reported.
  const std::vector<std::string> expected = {
      "/r v=1 0",      "/r a= 1",     "/r/a x=2 0", "/r/a x|1= 1", "/r/a c= 1",
      "/r a|1= 1",     "/r b= 1",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(e->getPath(), "/r");

  // The root through "/", and a reported name handed back as a path component.
  std::unique_ptr<MPropertiesEnumerator> root(p->newEnumerator("/"));
  unsigned char flag = 0;
  MBasicString name;
  MBasicString value;
  MPropertiesEnumerator* below = nullptr;
  // The first step gives the attribute v, the second the first a, the third the second a, which
  // carries the index.
  ASSERT_TRUE(root->next(flag, name, value, &below));
  EXPECT_EQ(name, "v");
  ASSERT_TRUE(root->next(flag, name, value, &below));
  ASSERT_TRUE(root->next(flag, name, value, &below));
  EXPECT_EQ(name, "a|1");
  // The path is the starting path, a slash and the reported name, so starting from "/" gives two
  // slashes.
  EXPECT_EQ(below->getPath(), "//a|1");
  std::unique_ptr<MPropertiesEnumerator> again(p->newEnumerator(MBasicString("r/") + name));
  EXPECT_EQ(again->getPath(), "/r/a|1");

  // An attribute has nothing below it; the data form reports nothing.
  std::unique_ptr<MPropertiesEnumerator> attribute(p->newEnumerator("r/a/x"));
  EXPECT_FALSE(attribute->next(flag, name, value, &below));
  MData* data = nullptr;
  EXPECT_FALSE(attribute->next(flag, name, data, &below));
  EXPECT_EQ(data, nullptr);

  // The delete frees the enumerator in case the call returns one after all; the expected outcome
  // is the exception, whose text repeats the path with its index.
  const Raised missing = raisedBy([&] { delete p->newEnumerator("r/none|3"); });
  EXPECT_EQ(missing.code, M_ERR_XML_ELEMENT_NOT_FOUND);
  EXPECT_EQ(missing.description, "The requested element was not found. The element: r/none|3 was not found");
}

TEST(MXmlProperties, CreateOperationsGrowTheDocumentAndTheIndex) {
  auto p = parse("<r><s><a>old0</a><a>old1</a><a>old2</a></s></r>");
  // A path that names nothing changes nothing.
  EXPECT_FALSE(p->createNode("r/none", "n"));
  EXPECT_FALSE(p->createAttribute("r/none", "n", "v"));
  EXPECT_FALSE(p->createText("r/none", "t"));
  EXPECT_EQ(valueAt(*p, "r/none/n"), "(false)");

  // The new element goes last in the document, yet the path without an index now names it: r/s/a
  // reads new, while a|1 and a|2 still read old1 and old2.
  ASSERT_TRUE(p->createNode("r|0/s", "a"));
  ASSERT_TRUE(p->createText("r/s/a", "new"));
  EXPECT_EQ(valueAt(*p, "r/s/a"), "new");
  EXPECT_EQ(valueAt(*p, "r/s/a|1"), "old1");
  EXPECT_EQ(valueAt(*p, "r/s/a|2"), "old2");

  ASSERT_TRUE(p->createAttribute("r/s", "k", "v1"));
  // Creating an attribute that exists replaces its value; the printed element below has a single
  // k.
  ASSERT_TRUE(p->createAttribute("r/s", "k", "v2"));
  EXPECT_EQ(valueAt(*p, "r/s/k"), "v2");
  // A later text becomes the element's text.
  ASSERT_TRUE(p->createText("r/s/a|1", "more"));
  // The path reads only the later text, but the earlier one stays in the document: the output
  // below has old1more for this element.
  EXPECT_EQ(valueAt(*p, "r/s/a|1"), "more");
  // Attributes and texts take no children.
  EXPECT_FALSE(p->createNode("r/s/k", "n"));
  EXPECT_FALSE(p->createText("r/s/a?__T_E_X_T__", "t"));

  std::unique_ptr<MPropertiesEnumerator> e(p->newEnumerator("r/s"));
  std::vector<std::string> lines;
  walk(e.get(), lines);
  // The enumerator follows document order and not the order of the index. The last line is the
  // added element, reported as plain a just like the first one.
  const std::vector<std::string> expected = {"/r/s k=v2 0", "/r/s a= 1", "/r/s a|1= 1", "/r/s a|2= 1", "/r/s a= 1"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(captured(1, [&] { p->print(); }),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
            "<r><s k=\"v2\"><a>old0</a><a>old1more</a><a>old2</a><a>new</a></s></r>");

  // What XML cannot carry is refused before the document changes.
  for (const char* name : {"", "a b", "1a", "a/b", "a|1"}) {
    // XML names may not be empty, hold a space or start with a digit. The slash and the bar are no
    // name characters either, and they are the separators of the path syntax.
    SCOPED_TRACE(name);
    EXPECT_EQ(raisedBy([&] { p->createNode("r", name); }).code, M_ERR_DATA_BAD_VALUE);
    EXPECT_EQ(raisedBy([&] { p->createAttribute("r", name, "v"); }).code, M_ERR_DATA_BAD_VALUE);
  }
  EXPECT_EQ(raisedBy([&] { p->createText("r", "bell\x07"); }).code, M_ERR_DATA_BAD_VALUE);
  EXPECT_EQ(raisedBy([&] { p->createAttribute("r", "k", "nul\x01"); }).code, M_ERR_DATA_BAD_VALUE);
  // The refused attribute must not be left behind, not even with an empty or shortened value.
  EXPECT_EQ(valueAt(*p, "r/k"), "(false)");
}

TEST(MXmlProperties, WrittenDocumentsReadBackTheSameValues) {
  TempDir dir;
  // Held by pointer so that the mode can be ended and exchanged in the middle of the test.
  std::unique_ptr<TextMode> mode(new TextMode(1));
  {
    auto p = parse(
        "<?xml version='1.0' encoding='ISO-8859-1'?>"
        "<?app go?><!--top--><r a='&quot;q&quot; &amp; &lt;x&gt;'>a&lt;b<![CDATA[<raw>]]><e/>"
        "<!-- note --></r>");
    // A parser turns literal tabs and line breaks in an attribute value into spaces. The writer
    // therefore has to emit them as &#9;, &#10; and &#13;, or the values read back below would
    // differ.
    ASSERT_TRUE(p->createAttribute("r", "w", "tab\there\nline\rcr"));
    ASSERT_TRUE(p->createNode("r", "u"));
    // The three characters take two, three and four bytes in UTF-8; the last lies outside the
    // 16-bit range and needs a surrogate pair in UTF-16.
    ASSERT_TRUE(p->createText("r/u", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 & <>"));
    // The byte 0xff occurs in no valid UTF-8 text. The whole text is refused, so the expected
    // output holds only the text added one line earlier.
    EXPECT_EQ(raisedBy([&] { p->createText("r/u", "bad \xff utf-8"); }).code, M_ERR_UNICODE_CONVERSION);
    p->writeToFile(dir.file("out.xml").c_str());
  }
  const std::string written = readFile(dir.file("out.xml"));
  EXPECT_EQ(written,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
            "<?app go?><!--top--><r a=\"&quot;q&quot; &amp; &lt;x&gt;\" w=\"tab&#9;here&#10;line&#13;cr\">"
            "a&lt;b<![CDATA[<raw>]]><e/><!-- note --><u>\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 &amp; &lt;&gt;</u></r>");
  MXmlProperties back(MBasicString(dir.file("out.xml").c_str()), 0);
  EXPECT_EQ(valueAt(back, "r/a"), "\"q\" & <x>");
  EXPECT_EQ(valueAt(back, "r/w"), "tab\there\nline\rcr");
  // Only the text before the CDATA section is the element's value; the section stays a node of its
  // own and is not joined to it.
  EXPECT_EQ(valueAt(back, "r"), "a<b");
  EXPECT_EQ(valueAt(back, "r/u"), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 & <>");

  // Latin-1 applications read and write their own form; the file stays UTF-8.
  mode.reset();
  // The old mode has to end before this line. Here the new object is built before reset destroys
  // the one it holds, so a leftover mode's destructor would overwrite the 0 just set.
  mode.reset(new TextMode(0));
  {
    MXmlProperties latin(MBasicString(dir.file("out.xml").c_str()), 0);
    // A character Latin-1 cannot show is refused, never replaced.
    EXPECT_EQ(raisedBy([&] { valueAt(latin, "r/u"); }).code, M_ERR_UNICODE_CONVERSION);
    ASSERT_TRUE(latin.createText("r/e", "caf\xe9"));
    EXPECT_EQ(valueAt(latin, "r/e"), "caf\xe9");
    latin.writeToFile(dir.file("latin.xml").c_str());
  }
  // The single byte 0xe9 given in Latin-1 mode arrives in the file as the two UTF-8 bytes c3 a9.
  EXPECT_NE(readFile(dir.file("latin.xml")).find("<e>caf\xc3\xa9</e>"), std::string::npos);
  mode.reset();

  // An XML 1.1 document stays one: its control characters only travel as references.
  auto eleven = parse("<?xml version='1.1'?><r a='&#1;&#x85;'>&#2;x</r>");
  // References come out in decimal, so &#x85; is written as &#133;. Under version 1.0 a reference
  // to character 1 would not be well-formed, so the version has to be kept in the header.
  EXPECT_EQ(captured(1, [&] { eleven->print(); }),
            "<?xml version=\"1.1\" encoding=\"UTF-8\" standalone=\"no\"?>\n<r a=\"&#1;&#133;\">&#2;x</r>");

  const Raised unwritable = raisedBy([&] { parse(kConfig)->writeToFile(dir.file("no/such/folder.xml").c_str()); });
  EXPECT_EQ(unwritable.code, M_ERR_XML_FILE_OPEN);
  EXPECT_NE(unwritable.description.find("Unable to open the specified XML file for processing. " +
                                        dir.file("no/such/folder.xml")),
            std::string::npos);
}

TEST(MXmlProperties, DocumentTypesValidateAndAreLeftOutWhenWriting) {
  const std::string typed =
      "<!DOCTYPE r [<!ELEMENT r (i*)><!ELEMENT i (#PCDATA)><!ATTLIST i n CDATA 'dflt'>"
      "<!ENTITY who 'world'>]>"
      "<r><i>hello &who;</i></r>";
  auto p = parse(typed, 1);
  // The entity's text joins the text around it.
  EXPECT_EQ(valueAt(*p, "r/i"), "hello world");
  // The attribute is not in the element itself; its value is the default from the attribute list
  // declaration.
  EXPECT_EQ(valueAt(*p, "r/i/n"), "dflt");
  std::string out;
  // The inner capture takes the document from standard output and the outer one the message from
  // standard error, so each can be compared alone.
  const std::string errors = captured(2, [&] { out = captured(1, [&] { p->print(); }); });
  // The document type is gone from the output, so the entity has to be written as its text and the
  // defaulted attribute spelled out; neither could be resolved on reading back.
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
            "<r><i n=\"dflt\">hello world</i></r>");
  EXPECT_EQ(errors, "Unrecognized node type = 10\n");

  // Validity errors are errors, with validation on only.
  const std::string invalid = "<!DOCTYPE r [<!ELEMENT r EMPTY>]>\n<r><x/></r>";
  // The document is well-formed but gives r a child that its EMPTY declaration forbids. This
  // carries the warning code, while malformed text raises M_ERR_XML_PARSE.
  const Raised raised = raisedBy([&] { parse(invalid, 1); });
  EXPECT_EQ(raised.code, M_WARN_XML_PARSE);
  // A search backwards from position 0 can match only at the start, so this tests a prefix. L2 is
  // the line after the single line break, where the elements stand; the column is left open.
  EXPECT_EQ(raised.description.rfind("Xml Parsing error in file: sysIdL2,C", 0), 0u) << raised.description;
  EXPECT_EQ(valueAt(*parse(invalid, 0), "r/x"), "(unchanged)");
}

TEST(MXmlProperties, MalformedDocumentsRaiseWithThePlaceOfTheFault) {
  const Raised buffer = raisedBy([] { parse("<r>\n  <a></b>\n</r>"); });
  EXPECT_EQ(buffer.code, M_ERR_XML_PARSE);
  EXPECT_EQ(buffer.description.rfind("Xml Parsing error in file: sysIdL2,C", 0), 0u) << buffer.description;
  EXPECT_EQ(raisedBy([] { parse(""); }).code, M_ERR_XML_PARSE);
  // A null buffer with a nonzero length has to end in the parser's error and not in a read through
  // the pointer.
  EXPECT_EQ(raisedBy([] { MXmlProperties p(nullptr, 10, 0); }).code, M_ERR_XML_PARSE);

  TempDir dir;
  const std::string path = dir.file("bad.xml");
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // parsed.
  std::ofstream(path) << "<r>\n<a>";
  const Raised file = raisedBy([&] { MXmlProperties p(MBasicString(path.c_str()), 0); });
  EXPECT_EQ(file.code, M_ERR_XML_PARSE);
  // A document from a file is reported under its path, where one from memory is reported as sysId.
  EXPECT_EQ(file.description.rfind("Xml Parsing error in file: " + path + "L", 0), 0u) << file.description;
  const Raised missing = raisedBy([&] { MXmlProperties p(MBasicString(dir.file("none.xml").c_str()), 0); });
  EXPECT_EQ(missing.code, M_ERR_XML_PARSE);

  std::ofstream(dir.file("good.xml")) << kConfig;
  MXmlProperties good(MBasicString(dir.file("good.xml").c_str()), 0);
  EXPECT_EQ(valueAt(good, "config/section/item|1"), "2");
}

TEST(MXmlProperties, TheParserReachesNothingOutsideTheDocument) {
  TempDir dir;
  // The marker word stands only in files outside the documents, so finding it in the output or in
  // an error text proves that one of them was read.
  const std::string secret = dir.file("secret.txt");
  std::ofstream(secret) << "SECRET";
  const std::string dtd = dir.file("outside.dtd");
  std::ofstream(dtd) << "<!ENTITY leak 'SECRET'><!ELEMENT r ANY>";
  const std::vector<std::string> documents = {
      // An external entity.
      "<!DOCTYPE r [<!ENTITY x SYSTEM 'file://" + secret + "'>]><r>&x;</r>",
      // A parameter entity reaching outside.
      "<!DOCTYPE r [<!ENTITY % p SYSTEM 'file://" + dtd + "'>%p;]><r>&leak;</r>",
      // An external DTD.
      "<!DOCTYPE r SYSTEM 'file://" + dtd + "'><r>&leak;</r>",
      "<!DOCTYPE r SYSTEM 'file://" + dtd + "'><r>x</r>",
  };
  for (const std::string& text : documents) {
    for (unsigned char validate : {0, 1}) {
      SCOPED_TRACE(text + (validate ? " (validating)" : ""));
      // Both outcomes pass: the parser may refuse the document or leave the reference unresolved,
      // as long as the marker word shows up nowhere.
      try {
        auto p = parse(text, validate);
        std::string out;
        captured(2, [&] { out = captured(1, [&] { p->print(); }); });
        EXPECT_EQ(out.find("SECRET"), std::string::npos);
      } catch (const MException& e) {
        EXPECT_EQ(std::string(e.getDescription(0).c_str()).find("SECRET"), std::string::npos);
      }
    }
  }

  // Entities of the internal subset expand only so far: a shared value used throughout a
  // document is fine, nesting that multiplies is not.
  std::string shared = "<!DOCTYPE r [<!ENTITY host 'h.example'>]><r>";
  // Two hundred references, each expanding to the same nine characters, must stay within the
  // limit; the last element has index 199.
  for (int i = 0; i < 200; ++i) shared += "<s>&host;</s>";
  shared += "</r>";
  EXPECT_EQ(valueAt(*parse(shared), "r/s|199"), "h.example");
  std::string bomb = "<!DOCTYPE r [<!ENTITY a0 'xxxxxxxxxx'>";
  // Each level names the one below ten times. From the ten characters of a0, a9 would grow to ten
  // thousand million, so parsing has to stop on the limit rather than finish the expansion.
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY a" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) bomb += "&a" + std::to_string(i - 1) + ";";
    bomb += "'>";
  }
  bomb += "]><r>&a9;</r>";
  EXPECT_EQ(raisedBy([&] { parse(bomb); }).code, M_ERR_XML_PARSE);
}

}  // namespace
