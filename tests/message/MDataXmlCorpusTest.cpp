// A corpus of documents of the XML data form, valid and invalid, read in both text modes
// with schema checking off and on: the value each gives (its text) or the error (code,
// description and what the parser printed) are pinned, so that work on the reader's
// speed cannot change a result. Each corpus is read twice: by a fresh clone per document,
// as subscribers read, and by one reader for the whole corpus, which must carry nothing
// from one document into the next.
#include "KovUtil/MException.h"
#include "app/MApp.h"
#include "data/MData.h"
#include "message/MDataXmlDeserializer.h"
#include "message/MTree.h"
#include "message/MessageTestSupport.h"
#include "message/fuzz/XmlFormClasses.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using msgtest::description;
using msgtest::str;

const std::string kLatin1 = "<?xml version = \"1.0\" encoding = \"iso-8859-1\"?>\n";
const std::string kUtf8 = "<?xml version = \"1.0\" encoding = \"UTF-8\"?>\n";
// The prefixes that the documents may use: xsi for the type and nil attributes, yx for types such
// as yx:i4 and yx:assocList, ns for Every, and ns1 for Line, Rush, Choice and the bounded
// sequence. The text is 240 characters long and stands in the top element's start tag, in front of
// the content, so a change of its length moves the pinned columns of the errors behind it. The
// prefix ns9 of the corpus has to stay undeclared here.
const std::string kDeclarations =
    " xmlns:xsi = \"http://www.w3.org/2001/XMLSchema-instance\" xmlns:yx = \"http://zephrin.local/xmlns/yx2xsd/2002/05\""
    " xmlns:ns = \"http://zephrin.local/xmlns/yx2xsd/2002/05/yx/All\" "
    " xmlns:ns1 = \"http://zephrin.local/xmlns/yx2xsd/2002/05/yx/Stock\" ";

// Wraps content in a top element of class Every, whose elements cover the scalars, a record,
// sequences, the union, the list and the free slots. The prolog is a parameter because some
// documents need another declaration or none. A document that puts a comment or a DOCTYPE in front
// of the top element writes its own declaration first and passes an empty prolog, since a
// declaration that is not at the very start of the text is an error.
std::string every(const std::string& content, const std::string& prolog = kLatin1) {
  // The start tag takes 31 + 240 + 1 = 272 characters, so the content begins at column 273. In the
  // document that is not well formed, the i4 tag fills 273 to 276, the digit 277 and the opening
  // of the end tag 278 and 279, which puts the wrong name i8 at 280, the char that the pinned
  // message gives. Nothing is escaped here: content must already be XML, or be broken on purpose.
  return prolog + "<ns:Every xsi:type = \"ns:Every\"" + kDeclarations + ">" + content + "</ns:Every>";
}
// Writes a document whose top element is something other than Every: the bounded sequence, the
// union, a list, or a class that is not registered. The name is used both for the element and for
// its xsi:type, prefix included, so the prefix has to be one that kDeclarations declares. Brackets
// and commas cannot stand in an XML name, so sequence[Line,3] is written with _lsqb_, _comma_ and
// _rsqb_ in their places.
std::string top(const std::string& type, const std::string& content) {
  // The name stands twice in the start tag, so the column of the content depends on its length:
  // for ns1:Choice the tag takes 35 + 240 + 1 = 276 characters. In the union with two members, 16
  // characters of count, 25 of line and 13 of the end tag follow, 330 in all. The schema error at
  // char 331 is thus reported when the whole element has been read, not at the second member.
  return kLatin1 + "<" + type + " xsi:type = \"" + type + "\"" + kDeclarations + ">" + content + "</" + type + ">";
}

// The document in UTF-16, little-endian behind a byte order mark, from Latin-1 text.
std::string utf16(const std::string& latin1) {
  // The two bytes FF FE are the order mark of little-endian UTF-16. One document has nothing but
  // this mark to tell its encoding, and it must be read all the same. For n bytes of input the
  // result holds 2 + 2n bytes.
  std::string out = "\xFF\xFE";
  // The codes of Latin-1 are the first 256 code points of Unicode, so each input byte is the low
  // byte of its UTF-16 unit and the high byte is zero: e9 becomes e9 00. This holds for Latin-1
  // input only; the UTF-8 pair c3 a9 would come out as two characters.
  for (char c : latin1) {
    out += c;
    // Adds a real zero byte. The string literal holding \0 would add nothing in its place, because
    // it would be taken for an empty C string. Every second byte behind the mark is zero when the
    // input is plain text, so the result has to travel with its length, as it does in Document and
    // outcome().
    out += '\0';
  }
  return out;
}

// The content of one Line record, shared by six documents. It is read as qty 3U2 and the attribute
// odd name, where _sp_ stands for the space that an XML name cannot hold; the escaped less-than
// sign gives the value a<b. The six documents are read without error in each mode, so a change
// here alters pinned values but no pinned error position.
const std::string kLine = "<qty>3</qty><odd_sp_name>a&lt;b</odd_sp_name>";

// One entry of the corpus. The text is kept complete, declaration and byte order mark included,
// and is handed to the reader byte for byte.
struct Document {
  // Ties the entry to its rows in expected(), where it has to be repeated letter for letter, once
  // per mode. It also names the document in the trace of a failed check.
  const char* name;
  // Owns its bytes, as the text is put together at run time from several parts, and keeps its
  // length, as the UTF-16 documents hold zero bytes that would end a plain C string.
  std::string text;
};

// The order of the documents matters as much as their content. readAll() walks the rows of
// expected() in step with it, so a document that is added, moved or dropped needs the same change
// in each of the four mode blocks there: 78 documents make 312 rows. A single reader also meets
// them in this order, so one that breaks off half-way, such as the truncated one, is followed by
// others that must not notice.
const std::vector<Document>& corpus() {
  // Built at the first call, which comes from a running test, so the strings declared above exist
  // by then. The truncated document shows how exact the texts are: of its 200 bytes, 48 are the
  // declaration, and the 152 left for the top element are 31 + 111 + 10, which ends right behind
  // the name xmlns:ns and a space. The parser therefore misses an equal sign at char 153, and the
  // text abc was cut away with the rest.
  static const std::vector<Document> documents = {
      {"every scalar",
       every("<flag>1</flag><i1>-1</i1><i2>300</i2><i4>-7</i4><i8>-9000000000</i8><u1>200</u1><u4>4000000000</u4>"
             "<u8>18000000000000000000</u8><r4>         1.5</r4><r8>               -0.25</r8>"
             "<text>caf\xe9 <?kovra-char 1b?>&#xD;\n&amp;</text><code>ab</code>"
             "<at>2004-05-06T07:08:09.000010</at><blob>AAH/</blob><small>YWJjZA==</small><day>2004-05-06</day>"
             "<hour>07:08:09</hour><span>P1DT2H3M4S</span><amount>12.50</amount>")},
      {"records nested and typed",
       every("<line xsi:type = \"ns1:Rush\"><next>" + kLine + "</next><by>2004-05-06</by></line>")},
      {"sequences", every("<counts><item>1</item><item>2</item></counts><lines><item>" + kLine +
                          "</item><item xsi:type = \"ns1:Rush\"><by>2004-05-06</by></item></lines>")},
      {"a sequence at the top",
       top("ns1:sequence_lsqb_Line_comma_3_rsqb_", "<item>" + kLine + "</item><item><qty>4</qty></item>")},
      {"a sequence over its bound",
       every("<lines><item><qty>1</qty></item><item><qty>2</qty></item><item><qty>3</qty></item>"
             "<item><qty>4</qty></item></lines>")},
      {"an empty sequence", every("<counts></counts>")},
      {"a union with a member", top("ns1:Choice", "<line>" + kLine + "</line>")},
      {"a union without one", top("ns1:Choice", "")},
      {"a union in a record", every("<choice><count>7</count></choice>")},
      {"a union with two members", top("ns1:Choice", "<count>1</count><line><qty>2</qty></line>")},
      {"a list", top("yx:assocList", "<one xsi:type = \"yx:i4\">1</one><a_sp_record xsi:type = \"ns1:Line\">" +
                                         kLine + "</a_sp_record><inner xsi:type = \"yx:assocList\">"
                                                 "<x xsi:type = \"yx:string\">y</x></inner>")},
      {"a list in a record",
       every("<bag><one xsi:type = \"yx:i4\">1</one><nothing xsi:nil=\"true\"></nothing></bag>")},
      {"nulls", every("<i4 xsi:nil=\"true\"></i4><text xsi:nil=\"true\"/><line xsi:nil=\"true\"></line>")},
      {"not null", every("<text xsi:nil=\"false\">kept</text>")},
      {"any slots", every("<whatever xsi:type = \"yx:charString\">xyz</whatever>") },
      {"any slot of a record", every("<whatever xsi:type = \"ns1:Line\">" + kLine + "</whatever>")},
      {"unicode text", every("<text>\xe2\x82\xac and \xc3\xa9</text><code>\xc3\xa9t\xc3\xa9</code>", kUtf8)},
      {"latin-1 text", every("<text>\xe9t\xe9 \xff</text>")},
      {"instructions", every("<text>x<?kovra-char 41?>y<?other 42?>z<?kovra-char zz?></text>")},
      {"white space around numbers", every("<i4>\n 12 \n</i4><flag> 7 </flag><r8>  2.5  </r8>")},
      {"NUL bytes inside texts", every("<flag>1<?kovra-char 0?></flag><code>a<?kovra-char 0?>b</code>"
                                       "<amount>1<?kovra-char 0?>5</amount>")},
      {"a NUL byte after a date", every("<day>2004-05-06<?kovra-char 0?></day>")},
      // Refused by the parser, by the schemas or by the reader.
      {"not well formed", every("<i4>7</i8>")},
      {"empty", ""},
      {"truncated", every("<text>abc").substr(0, 200)},
      {"an unknown attribute", every("<unknown>1</unknown>")},
      {"an undeclared prefix", every("<whatever xsi:type = \"ns9:Line\"></whatever>")},
      {"an unknown type", every("<whatever xsi:type = \"yx:nothing\">1</whatever>")},
      {"an unknown top class", top("ns1:Nothing", "")},
      {"letters for a number", every("<i4>abc</i4>")},
      {"a bad boolean", every("<flag>true</flag>")},
      {"an empty date", every("<day></day>")},
      {"a bad time", every("<hour> </hour>")},
      {"an empty fixed", every("<amount></amount>")},
      {"too long a restricted binary", every("<small>aGVsbG8=</small>")},
      {"too long a restricted char", every("<code>abcdefghij</code>")},
      {"a nil top element", kLatin1 + "<ns:Every xsi:nil=\"true\"" + kDeclarations + "></ns:Every>"},
      {"elements out of order", every("<i4>1</i4><flag>1</flag>")},
      {"mismatched element names", every("<line><qty>1</qty></line><line><qty>2</qty></line>")},
      {"text where a record is", every("<line>text</line>")},
      {"a record in a scalar", every("<text><qty>1</qty></text>")},
      // A nil element's end tag, after its children, meets its parent's open element.
      {"a nil element with children", every("<line xsi:nil=\"true\"><text>x</text></line><i4>5</i4>")},
      // Documents that differ from the usual before or after their top element, or in
      // how their text is written: each is read, or refused, as it always was.
      {"a DOCTYPE after comments and instructions",
       kLatin1 + "<!-- x -->\n<?other y?>\n \t<!DOCTYPE ns:Every>" + every("<i4>1</i4>", "")},
      {"a DOCTYPE with a subset and no XML declaration",
       "<!DOCTYPE ns:Every [<!ENTITY e \"1\">]>" + every("<i4>&e;</i4>", "")},
      {"a DOCTYPE after a byte order mark",
       "\xEF\xBB\xBF" + kUtf8 + "<!DOCTYPE ns:Every SYSTEM \"every.dtd\">" + every("<i4>1</i4>", "")},
      {"a DOCTYPE behind a comment holding a tag",
       kLatin1 + "<!-- <ns:Every> -->\n<?pi <ns:Every>?><!DOCTYPE ns:Every PUBLIC \"-//x\" \"y\">" +
           every("<i4>1</i4>", "")},
      {"a DOCTYPE in UTF-16", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE ns:Every>" +
                                    every("<i4>1</i4>", ""))},
      {"a DOCTYPE after the top element", every("<i4>1</i4>") + "\n<!DOCTYPE ns:Every>"},
      {"a doctype in lower case", kLatin1 + "<!doctype ns:Every>" + every("<i4>1</i4>", "")},
      {"UTF-16", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + every("<text>caf\xe9</text>", ""))},
      {"UTF-16 without a declaration", utf16(every("<i4>2</i4>", ""))},
      {"an encoding the parser lacks", every("<i4>1</i4>", "<?xml version=\"1.0\" encoding=\"nowhere-9\"?>")},
      {"ASCII", every("<i4>3</i4>", "<?xml version='1.0' encoding='US-ASCII' standalone='yes'?>\r\n")},
      {"no XML declaration", every("<i4>4</i4>", "")},
      {"a byte order mark without a declaration", every("<i4>5</i4>", "\xEF\xBB\xBF")},
      {"comments and instructions first", every("<i4>6</i4>", kLatin1 + "<!---->\n<?a?><!-- - -->\n\n")},
      {"an XML declaration out of place", every("<i4>1</i4>", "\n" + kLatin1)},
      {"an unclosed comment", kLatin1 + "<!-- x"},
      {"an unclosed instruction", kLatin1 + "<?x y"},
      {"only a prolog", kLatin1 + "<!-- x -->"},
      {"two dashes in a comment", every("<i4>1</i4>", kLatin1 + "<!-- a -- b -->")},
      {"a number for an element name", kLatin1 + "<1a/>"},
      {"an undeclared entity", every("<text>&nothing;</text>")},
      {"a lone ampersand", every("<text>a & b</text>")},
      {"character references", every("<text>&#65;&#x42;&lt;&gt;&apos;&quot;</text>")},
      {"a reference to a control character", every("<text>&#1;</text>")},
      {"a CDATA section", every("<text><![CDATA[a<b&c]]></text>")},
      {"the end of a CDATA section in text", every("<text>a]]>b</text>")},
      {"an attribute given twice", every("<text a=\"1\" a=\"2\">x</text>")},
      {"a less-than sign in an attribute", every("<text a=\"<\">x</text>")},
      {"an attribute without quotes", every("<text a=1>x</text>")},
      {"white space in an attribute", every("<i4 xsi:type = \"\tyx:i4\n\">7</i4>")},
      {"a carriage return in text", every("<text>a\r\nb\rc</text>")},
      {"text after the top element", every("<i4>1</i4>") + "junk"},
      {"a second top element", every("<i4>1</i4>") + "<x/>"},
      {"a comment and an instruction after the top element", every("<i4>1</i4>") + "<!-- c --><?p q?>\n"},
      {"a bad UTF-8 byte", every("<text>\xff</text>", kUtf8)},
      {"a control character in text", every("<text>a\x1b</text>")},
  };
  // The documents with a DOCTYPE differ in what stands in front of it: comments, a byte order
  // mark, nothing, UTF-16, or a comment and an instruction that hold something like the top
  // element's tag. A search that took this for the real tag would stop too early and miss the
  // DOCTYPE. These five are refused with one message and nothing printed. A DOCTYPE behind the top
  // element and one in lower case get the parser's own errors instead, with a position.
  return documents;
}

// One way of reading the whole corpus. The two settings are independent, so each document is read
// under all four combinations.
struct Mode {
  // Goes unchanged into MApp::s_bIsUnicode, 0 for Latin-1. It decides whether the text with the
  // euro sign is read at all, as Latin-1 has no such character, and how text comes out: the e9 of
  // the Latin-1 document is pinned as the byte e9 in one mode and as the UTF-8 pair c3 a9 in the
  // other. A char value prints its content only in Latin-1 mode, [2,ab], and just the name of its
  // encoding in Unicode mode.
  unsigned char unicode;
  // Chooses the set of classes that readAll() asks for. With schemas, many errors come from the
  // parser and carry a position: letters for a number give the broken pattern instead of code
  // 0125. The check does not only refuse more, though. An xsi:type with white space around its
  // value fails without schemas, because the prefix is looked up with the blank in front, and is
  // read as 7I4 with them.
  bool schemas;
};
// The order of the entries is the order of the blocks in expected(): Latin-1 and Unicode without
// schemas, then the same two with them. Counting from 0, the row of a document is its mode's index
// times 78 plus its own index, so the document called sequences, index 2, has row 2 * 78 + 2 = 158
// in the third mode.
const Mode kModes[] = {{0, false}, {1, false}, {0, true}, {1, true}};

// Gives the text that the mode column of expected() must hold exactly; it is compared for every
// row and also shown in the trace. A change of wording here means a change in all rows.
std::string modeName(const Mode& mode) {
  // The first part is made a std::string so that the plus sign joins texts; between two plain
  // literals it would not compile. The entry {1, true} gives "unicode, schemas".
  return std::string(mode.unicode ? "unicode" : "latin-1") + (mode.schemas ? ", schemas" : ", no schemas");
}

// The value's text or the error, and whatever the parser printed.
std::string outcome(MDataDeserializer& reader, const std::string& text) {
  // A new tree for each document, so that in the test with one reader nothing but the reader
  // itself can carry something over to the next document.
  MTree tree(M_XMLQV_MESSAGE_FORMAT);
  tree.setTextBody(text.data(), static_cast<unsigned>(text.size()));
  ::testing::internal::CaptureStderr();
  // Declared in front of the try block so that both ways out of it fill the same string and meet
  // again at the one place where the capture ends. GoogleTest allows only one capture of stderr at
  // a time, so a path that returned early would upset the capture for the next document.
  std::string result;
  // Covers the reading and also the making of the value's text, so an MException from either
  // counts as the outcome. No other type of exception is turned into a result; it would leave this
  // function with the capture still open.
  try {
    // Takes over the pointer that deserialize() returns. The value is destroyed at the end of the
    // try block, before the capture ends, so its text has to be copied into result first.
    std::unique_ptr<MData> value(reader.deserialize(&tree));
    // A null result gets a text of its own instead of being dereferenced. No row holds that text,
    // so a reader that began to return null would show up as a mismatch. The value's text follows
    // its own order and not the document's: the Rush record is written with next before by and
    // pinned with by before next, and an i4 written before flag is pinned after it.
    result = value ? str(value->toString()) : "<no value>";
  } catch (const MException& e) {
    // Joins code and description with a colon, and an empty code leaves its gap visible: the nil
    // top element read without schemas is pinned as "error : Stack is Empty", made of "error ", no
    // code, ": " and the description.
    result = "error " + str(e.getErrorCode()) + ": " + description(e);
  }
  // Ends the capture on success and on failure alike. For an error of the parser, this text
  // repeats the description and adds what the exception's text lacks: the position, and whether
  // the error was fatal. A wrong end tag is printed as a Fatal Error, a value that the schema
  // refuses as an Error.
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // Added only if something was printed, so that a clean read is pinned as the bare value and any
  // stray output becomes a mismatch. Errors without this part did not print: an unknown attribute,
  // for instance, is refused silently with code 0088 when no schemas are used, and with a printed
  // parser error when they are.
  if (!printed.empty()) result += " | printed: " + printed;
  return result;
}

// One pinned result. Rows are matched by position and not looked up by name; the first two members
// are there so that readAll() can tell that table and corpus are still in step.
struct Expected {
  // Must equal the name of the corpus entry at the same place in the order, otherwise the row is
  // reported even if its outcome fits.
  const char* document;
  // Must equal modeName() of the mode whose block the row belongs to.
  const char* mode;
  // The complete text that outcome() returns, with the printed part if there is one. It is
  // compared as a C string, which ends at its first zero byte, so a result that contained such a
  // byte could not be pinned here and would match no row.
  const char* outcome;
};

// Declared ahead for readAll(), since the table is defined behind the tests. Both have to stay in
// the same unnamed namespace, or they would be two different functions.
const std::vector<Expected>& expected();

// Holds the shared reading loop and restores the one global setting that the loop changes. The two
// tests differ only in the argument they hand to readAll().
class XmlFormCorpus : public ::testing::Test {
 protected:
  // The text mode is a global of the whole process and the last mode leaves it at 1, so it is put
  // back for the tests that follow in the same program. Doing it here and not at the end of
  // readAll() also covers a pass that a failed ASSERT cuts short.
  void TearDown() override { MApp::s_bIsUnicode = 0; }

  // Reads every document in every mode and compares with the pinned outcomes;
  // `oneReader` reads each mode's corpus with a single reader instead of a fresh clone
  // per document.
  void readAll(bool oneReader) {
    // The same table serves both tests. A reader that has already seen other documents is
    // therefore held to exactly the results of one that has seen none.
    const std::vector<Expected>& want = expected();
    // Runs through the whole table and is not reset between modes, because the blocks of the modes
    // follow one another in it without a break.
    size_t row = 0;
    // The mode is the outer loop, so the setting, the registry and the shared reader change four
    // times in a pass and not for every document. The blocks of expected() rely on this nesting.
    for (const Mode& mode : kModes) {
      // Set before the registry is fetched and before a reader is made, so that whatever either of
      // them takes from the setting belongs to the mode under test. It then stays put for the
      // whole pass over the corpus.
      MApp::s_bIsUnicode = mode.unicode;
      // Chosen by the schema setting alone, so the Latin-1 and Unicode modes ask for it with the
      // same argument. It is kept by reference, and the readers are given its address, so the
      // object behind it has to outlive every reader of this pass.
      MClassRegistry& registry = xmlform_fuzz::classes(mode.schemas).registry;
      // Only ever cloned: it reads no document itself and is given no registry, so nothing can
      // build up in it that a later clone might inherit.
      MDataXmlDeserializer prototype;
      // One clone for the whole corpus of this mode. A new one is made for each mode, so the
      // second test looks for traces left between documents and not between modes. It is also made
      // when every document gets its own reader, and then stays without use.
      std::unique_ptr<MDataDeserializer> shared(prototype.clone());
      // The prototype has no registry to pass on, so each clone needs this call before its first
      // read. The fresh readers below get the same registry, which leaves their age as the only
      // difference between the two tests.
      shared->setClassRegistry(&registry);
      // All documents are read, also after one has failed its comparison, so one run shows every
      // changed outcome of the pass.
      for (const Document& document : corpus()) {
        // Belongs to one turn of the loop, so a fresh reader is gone before the next document is
        // read. It stays null when a single reader does all the work.
        std::unique_ptr<MDataDeserializer> fresh;
        if (!oneReader) {
          // Cloned anew for each document from the prototype and not from the shared reader. The
          // pointer takes over what clone() returns.
          fresh.reset(prototype.clone());
          // The same step as for the shared reader, repeated because each clone starts without the
          // registry.
          fresh->setClassRegistry(&registry);
        }
        // Only the chosen operand is evaluated, so the null pointer in fresh is not dereferenced
        // when one reader does the work. The result is plain text, so the comparisons below no
        // longer depend on the reader or on the value it made.
        const std::string result = outcome(oneReader ? *shared : *fresh, document.text);
        // Stays in force to the end of this turn and adds document and mode to each failure
        // reported below. Without it, a mismatch would show two long texts and not say which
        // document they come from.
        SCOPED_TRACE(std::string(document.name) + " (" + modeName(mode) + ")");
        // Guards the three accesses to the table below. If it has too few rows, this check ends
        // readAll() at once, where an EXPECT would go on and read past the end. The final
        // comparison of the sizes is then skipped as well.
        ASSERT_LT(row, want.size());
        // Checked before the outcome to show a table that has slipped. If one row is missing, this
        // and most of the checks after it fail for every later document, so the first failure is
        // the one to look at. The name is wrapped in a std::string so that contents are compared;
        // two plain character pointers would be compared by address.
        EXPECT_EQ(want[row].document, std::string(document.name));
        // Catches a block that stands in the wrong place. The names alone could not, since each
        // block lists the same documents in the same order.
        EXPECT_EQ(want[row].mode, modeName(mode));
        // Compares every character, blanks included. These count: the text of a record ends in a
        // blank behind its last brace, and the r4 and r8 numbers are padded on the left. Being an
        // EXPECT, a mismatch is noted and the reading goes on.
        EXPECT_EQ(want[row].outcome, result);
        // Moves on by one row for each document in each mode, whether or not the checks held, so
        // one wrong outcome does not shift the rows after it.
        ++row;
      }
    }
    // Finds rows left over at the end of the table, for which no document was read. The check
    // inside the loop cannot see these, as it only notices that rows have run out.
    EXPECT_EQ(want.size(), row);
  }
};

// The baseline: no reader has seen another document, so a failure here means that the reading of
// that document itself has changed.
TEST_F(XmlFormCorpus, AFreshReaderPerDocument) { readAll(false); }

// If this fails where the test with fresh readers passes, something of an earlier document was
// still in the reader. The corpus gives it many chances, as documents that fail inside an open
// record, list or text are followed by others that must be read as if nothing had happened.
TEST_F(XmlFormCorpus, OneReaderForAllDocuments) { readAll(true); }

// Four blocks, one per entry of kModes, each listing the whole corpus in order. Schemas change
// many outcomes. Without them a repeated element replaces the first, so two line records leave qty
// 2, text in place of a record is dropped, and a second union member wins over the first; with
// them each of these is an error. Others do not depend on them: the word true for a boolean and a
// fourth item in a sequence bound to 3 are refused in every mode.
const std::vector<Expected>& expected() {
  // Bytes above 7f are written as escapes. A hex escape takes in every hex digit behind it, so the
  // literals are closed and opened again after such a byte; an a to f that followed directly would
  // become part of it. Some rows use octal instead: \351 is the byte e9, and \303\251 is the pair
  // c3 a9. Values may be pinned in another form than written: the span of 1 day, 2 hours, 3
  // minutes and 4 seconds appears as 86400 + 7200 + 180 + 4 = 93784 seconds.
  static const std::vector<Expected> rows = {
      {"every scalar", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {flag, boolean, true} {i1, i1, -1I1} {i2, i2, 300I2} {i4, i4, -7I4} {i8, i8, -9000000000I8} {u1, ui1, 200U1} {u4, ui4, 4000000000U4} {u8, ui8, 18000000000000000000U8} {r4, r4,          1.5F} {r8, r8,                -0.25D} {text, string, \"caf\xe9"" \x1b""\x0d""\n&\"} {code, char.8, [2,ab]} {at, dateTime, 2004-05-06T07:08:09.000010} {blob, binary, [binary, size=3]} {small, binary.4, [binary, size=4]} {day, date, 2004-05-06} {hour, time, 07:08:09} {span, interval, PT93784S} {amount, fixed.10.2, 12.50}} "},
      {"records nested and typed", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {line, /kovra/public/class/yx/Stock/Line, {/kovra/public/class/yx/Stock/Rush {by, date, 2004-05-06} {next, /kovra/public/class/yx/Stock/Line, {/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} }} }} "},
      {"sequences", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {counts, /kovra/public/sequence/yx/class/yx/Stock/sequence[ui4], {1U4,2U4}} {lines, /kovra/public/sequence/yx/class/yx/Stock/sequence[Line,3], {{/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} ,{/kovra/public/class/yx/Stock/Rush {by, date, 2004-05-06}} }}} "},
      {"a sequence at the top", "latin-1, no schemas", "{{/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} ,{/kovra/public/class/yx/Stock/Line {qty, ui2, 4U2}} }"},
      {"a sequence over its bound", "latin-1, no schemas", "error YXSDKC-0103: The MData sub-class failed the validation as per class description /kovra/public/sequence/yx/class/yx/Stock/sequence[Line,3]: sequence size limit exceeded"},
      {"an empty sequence", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {counts, /kovra/public/sequence/yx/class/yx/Stock/sequence[ui4], {}}} "},
      {"a union with a member", "latin-1, no schemas", "{Union:/kovra/public/union/yx/Stock/Choice {line, {/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} } }"},
      {"a union without one", "latin-1, no schemas", "{Union:/kovra/public/union/yx/Stock/Choice {<NULL>, <NULL>} }"},
      {"a union in a record", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {choice, /kovra/public/union/yx/Stock/Choice, {Union:/kovra/public/union/yx/Stock/Choice {count, 7U1} }}} "},
      {"a union with two members", "latin-1, no schemas", "{Union:/kovra/public/union/yx/Stock/Choice {line, {/kovra/public/class/yx/Stock/Line {qty, ui2, 2U2}} } }"},
      {"a list", "latin-1, no schemas", "{one 1I4 , a record {/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}}  , inner {x \"y\" ,} ,}"},
      {"a list in a record", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {bag, assocList, {one 1I4 ,}}} "},
      {"nulls", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every} "},
      {"not null", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {text, string, \"kept\"}} "},
      {"any slots", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {whatever, any, [3,xyz]}} "},
      {"any slot of a record", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {whatever, any, {/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} }} "},
      {"unicode text", "latin-1, no schemas", "error YXSDKC-0128: Unicode conversion failure : Failed to convert XML text from Unicode to Latin-1"},
      {"latin-1 text", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {text, string, \"\xe9""t\xe9"" \xff""\"}} "},
      {"instructions", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {text, string, \"xAyz\"}} "},
      {"white space around numbers", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {flag, boolean, true} {i4, i4, 12I4} {r8, r8,                  2.5D}} "},
      {"NUL bytes inside texts", "latin-1, no schemas", "error YXSDKC-0125: The parameter value supplied is invalid: 1"},
      {"a NUL byte after a date", "latin-1, no schemas",
       "error YXSDKC-0125: The parameter value supplied is invalid: Date must be in YYYY-MM-DD format: 2004-05-06"},
      {"not well formed", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: expected end of tag 'i4' | printed: \nFatal Error at file Sys1, line 2, char 280\n  Message: expected end of tag 'i4'\n"},
      {"empty", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: invalid document structure | printed: \nFatal Error at file Sys1, line 1, char 1\n  Message: invalid document structure\n"},
      {"truncated", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: equal sign expected | printed: \nFatal Error at file Sys1, line 2, char 153\n  Message: equal sign expected\n"},
      {"an unknown attribute", "latin-1, no schemas", "error YXSDKC-0088: The Attribute is not defined in this class: /kovra/public/class/yx/All/Every.unknown"},
      {"an undeclared prefix", "latin-1, no schemas", "error YXSDKC-0041: Deserialization failed to find prefix in Idx list. ns9"},
      {"an unknown type", "latin-1, no schemas", "error YXSDKC-0087: Class description not available for: Cannot create proper class description, while deserializing node: whatever>>> Context: "},
      {"an unknown top class", "latin-1, no schemas", "error YXSDKC-0087: Class description not available for: Nothing"},
      {"letters for a number", "latin-1, no schemas", "error YXSDKC-0125: The parameter value supplied is invalid:"},
      {"a bad boolean", "latin-1, no schemas", "error YXSDKC-0125: The parameter value supplied is invalid:"},
      {"an empty date", "latin-1, no schemas", "error YXSDKC-0125: The parameter value supplied is invalid: Reading date field failedwhile deserializing: day>>> Context: day"},
      {"a bad time", "latin-1, no schemas", "error YXSDKC-0125: The parameter value supplied is invalid: Reading time field failedwhile deserializing: hour>>> Context: hour"},
      {"an empty fixed", "latin-1, no schemas", "error YXSDKC-0125: The parameter value supplied is invalid: Reading fixed field failedwhile deserializing: amount>>> Context: amount"},
      {"too long a restricted binary", "latin-1, no schemas", "error YXSDKC-0103: The MData sub-class failed the validation as per class description /kovra/public/scalar/yx/binary.4: size mismatch"},
      {"too long a restricted char", "latin-1, no schemas", "error YXSDKC-0103: The MData sub-class failed the validation as per class description char.8: size mismatch"},
      {"a nil top element", "latin-1, no schemas", "error : Stack is Empty"},
      {"elements out of order", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {flag, boolean, true} {i4, i4, 1I4}} "},
      {"mismatched element names", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {line, /kovra/public/class/yx/Stock/Line, {/kovra/public/class/yx/Stock/Line {qty, ui2, 2U2}} }} "},
      {"text where a record is", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {line, /kovra/public/class/yx/Stock/Line, {/kovra/public/class/yx/Stock/Line} }} "},
      {"a record in a scalar", "latin-1, no schemas", "error YXSDKC-0087: Class description not available for: Cannot create proper class description, while deserializing node: qty>>> Context: "},
      {"a nil element with children", "latin-1, no schemas", "error YXSDKC-0079: NULL parameter passed: Element Matching"},
      {"a DOCTYPE after comments and instructions", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE with a subset and no XML declaration", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE after a byte order mark", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE behind a comment holding a tag", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE in UTF-16", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE after the top element", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: comment or processing instruction expected | printed: \nFatal Error at file Sys1, line 3, char 1\n  Message: comment or processing instruction expected\n"},
      {"a doctype in lower case", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: expected comment or CDATA section | printed: \nFatal Error at file Sys1, line 2, char 2\n  Message: expected comment or CDATA section\n"},
      {"UTF-16", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {text, string, \"caf\351\"}} "},
      {"UTF-16 without a declaration", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 2I4}} "},
      {"an encoding the parser lacks", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: unable to create converter for 'NOWHERE-9' encoding | printed: \nFatal Error at file Sys1, line 1, char 43\n  Message: unable to create converter for 'NOWHERE-9' encoding\n"},
      {"ASCII", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 3I4}} "},
      {"no XML declaration", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 4I4}} "},
      {"a byte order mark without a declaration", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 5I4}} "},
      {"comments and instructions first", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 6I4}} "},
      {"an XML declaration out of place", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: XML or TEXT declaration must start at line 1, column 1 | printed: \nFatal Error at file Sys1, line 2, char 7\n  Message: XML or TEXT declaration must start at line 1, column 1\n"},
      {"an unclosed comment", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: unterminated comment | printed: \nFatal Error at file Sys1, line 2, char 7\n  Message: unterminated comment\n"},
      {"an unclosed instruction", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: unterminated processing instruction | printed: \nFatal Error at file Sys1, line 2, char 6\n  Message: unterminated processing instruction\n"},
      {"only a prolog", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: invalid document structure | printed: \nFatal Error at file Sys1, line 2, char 11\n  Message: invalid document structure\n"},
      {"two dashes in a comment", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: '--' sequence is illegal in comment | printed: \nFatal Error at file Sys1, line 2, char 11\n  Message: '--' sequence is illegal in comment\n"},
      {"a number for an element name", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: element name expected | printed: \nFatal Error at file Sys1, line 2, char 2\n  Message: element name expected\n"},
      {"an undeclared entity", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: entity 'nothing' not found | printed: \nFatal Error at file Sys1, line 2, char 288\n  Message: entity 'nothing' not found\n"},
      {"a lone ampersand", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: expected entity name for reference | printed: \nFatal Error at file Sys1, line 2, char 282\n  Message: expected entity name for reference\n"},
      {"character references", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {text, string, \"AB<>'\"\"}} "},
      {"a reference to a control character", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: invalid character reference | printed: \nFatal Error at file Sys1, line 2, char 283\n  Message: invalid character reference\n"},
      {"a CDATA section", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {text, string, \"a<b&c\"}} "},
      {"the end of a CDATA section in text", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: ']]>' sequence is not allowed in character data | printed: \nFatal Error at file Sys1, line 2, char 283\n  Message: ']]>' sequence is not allowed in character data\n"},
      {"an attribute given twice", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: attribute 'a' is already specified for element 'text' | printed: \nFatal Error at file Sys1, line 2, char 287\n  Message: attribute 'a' is already specified for element 'text'\n"},
      {"a less-than sign in an attribute", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: '<' character cannot be used in attribute value 'a'; use &lt; instead | printed: \nFatal Error at file Sys1, line 2, char 283\n  Message: '<' character cannot be used in attribute value 'a'; use &lt; instead\n"},
      {"an attribute without quotes", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: attribute value expected | printed: \nFatal Error at file Sys1, line 2, char 281\n  Message: attribute value expected\n"},
      {"white space in an attribute", "latin-1, no schemas", "error YXSDKC-0041: Deserialization failed to find prefix in Idx list.  yx"},
      {"a carriage return in text", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {text, string, \"a\nb\nc\"}} "},
      {"text after the top element", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: comment or processing instruction expected | printed: \nFatal Error at file Sys1, line 2, char 294\n  Message: comment or processing instruction expected\n"},
      {"a second top element", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: comment or processing instruction expected | printed: \nFatal Error at file Sys1, line 2, char 294\n  Message: comment or processing instruction expected\n"},
      {"a comment and an instruction after the top element", "latin-1, no schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 1I4}} "},
      {"a bad UTF-8 byte", "latin-1, no schemas", "error YXSDKC-0128: Unicode conversion failure : Failed to convert XML text from Unicode to Latin-1"},
      {"a control character in text", "latin-1, no schemas", "error YXSDKC-0065: Error while parsing: invalid character 0x1B | printed: \nFatal Error at file Sys1, line 2, char 281\n  Message: invalid character 0x1B\n"},
      {"every scalar", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {flag, boolean, true} {i1, i1, -1I1} {i2, i2, 300I2} {i4, i4, -7I4} {i8, i8, -9000000000I8} {u1, ui1, 200U1} {u4, ui4, 4000000000U4} {u8, ui8, 18000000000000000000U8} {r4, r4,          1.5F} {r8, r8,                -0.25D} {text, string, \"caf\xc3""\xa9"" \x1b""\x0d""\n&\"} {code, char.8, [UNICODE:UTF16_LittleEndian]} {at, dateTime, 2004-05-06T07:08:09.000010} {blob, binary, [binary, size=3]} {small, binary.4, [binary, size=4]} {day, date, 2004-05-06} {hour, time, 07:08:09} {span, interval, PT93784S} {amount, fixed.10.2, 12.50}} "},
      {"records nested and typed", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {line, /kovra/public/class/yx/Stock/Line, {/kovra/public/class/yx/Stock/Rush {by, date, 2004-05-06} {next, /kovra/public/class/yx/Stock/Line, {/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} }} }} "},
      {"sequences", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {counts, /kovra/public/sequence/yx/class/yx/Stock/sequence[ui4], {1U4,2U4}} {lines, /kovra/public/sequence/yx/class/yx/Stock/sequence[Line,3], {{/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} ,{/kovra/public/class/yx/Stock/Rush {by, date, 2004-05-06}} }}} "},
      {"a sequence at the top", "unicode, no schemas", "{{/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} ,{/kovra/public/class/yx/Stock/Line {qty, ui2, 4U2}} }"},
      {"a sequence over its bound", "unicode, no schemas", "error YXSDKC-0103: The MData sub-class failed the validation as per class description /kovra/public/sequence/yx/class/yx/Stock/sequence[Line,3]: sequence size limit exceeded"},
      {"an empty sequence", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {counts, /kovra/public/sequence/yx/class/yx/Stock/sequence[ui4], {}}} "},
      {"a union with a member", "unicode, no schemas", "{Union:/kovra/public/union/yx/Stock/Choice {line, {/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} } }"},
      {"a union without one", "unicode, no schemas", "{Union:/kovra/public/union/yx/Stock/Choice {<NULL>, <NULL>} }"},
      {"a union in a record", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {choice, /kovra/public/union/yx/Stock/Choice, {Union:/kovra/public/union/yx/Stock/Choice {count, 7U1} }}} "},
      {"a union with two members", "unicode, no schemas", "{Union:/kovra/public/union/yx/Stock/Choice {line, {/kovra/public/class/yx/Stock/Line {qty, ui2, 2U2}} } }"},
      {"a list", "unicode, no schemas", "{one 1I4 , a record {/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}}  , inner {x \"y\" ,} ,}"},
      {"a list in a record", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {bag, assocList, {one 1I4 ,}}} "},
      {"nulls", "unicode, no schemas", "{/kovra/public/class/yx/All/Every} "},
      {"not null", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {text, string, \"kept\"}} "},
      {"any slots", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {whatever, any, [UNICODE:UTF16_LittleEndian]}} "},
      {"any slot of a record", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {whatever, any, {/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} }} "},
      {"unicode text", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {text, string, \"\xe2""\x82""\xac"" and \xc3""\xa9""\"} {code, char.8, [UNICODE:UTF16_LittleEndian]}} "},
      {"latin-1 text", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {text, string, \"\xc3""\xa9""t\xc3""\xa9"" \xc3""\xbf""\"}} "},
      {"instructions", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {text, string, \"xAyz\"}} "},
      {"white space around numbers", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {flag, boolean, true} {i4, i4, 12I4} {r8, r8,                  2.5D}} "},
      {"NUL bytes inside texts", "unicode, no schemas", "error YXSDKC-0125: The parameter value supplied is invalid: 1"},
      {"a NUL byte after a date", "unicode, no schemas",
       "error YXSDKC-0125: The parameter value supplied is invalid: Date must be in YYYY-MM-DD format: 2004-05-06"},
      {"not well formed", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: expected end of tag 'i4' | printed: \nFatal Error at file Sys1, line 2, char 280\n  Message: expected end of tag 'i4'\n"},
      {"empty", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: invalid document structure | printed: \nFatal Error at file Sys1, line 1, char 1\n  Message: invalid document structure\n"},
      {"truncated", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: equal sign expected | printed: \nFatal Error at file Sys1, line 2, char 153\n  Message: equal sign expected\n"},
      {"an unknown attribute", "unicode, no schemas", "error YXSDKC-0088: The Attribute is not defined in this class: /kovra/public/class/yx/All/Every.unknown"},
      {"an undeclared prefix", "unicode, no schemas", "error YXSDKC-0041: Deserialization failed to find prefix in Idx list. ns9"},
      {"an unknown type", "unicode, no schemas", "error YXSDKC-0087: Class description not available for: Cannot create proper class description, while deserializing node: whatever>>> Context: "},
      {"an unknown top class", "unicode, no schemas", "error YXSDKC-0087: Class description not available for: Nothing"},
      {"letters for a number", "unicode, no schemas", "error YXSDKC-0125: The parameter value supplied is invalid:"},
      {"a bad boolean", "unicode, no schemas", "error YXSDKC-0125: The parameter value supplied is invalid:"},
      {"an empty date", "unicode, no schemas", "error YXSDKC-0125: The parameter value supplied is invalid: Reading date field failedwhile deserializing: day>>> Context: day"},
      {"a bad time", "unicode, no schemas", "error YXSDKC-0125: The parameter value supplied is invalid: Reading time field failedwhile deserializing: hour>>> Context: hour"},
      {"an empty fixed", "unicode, no schemas", "error YXSDKC-0125: The parameter value supplied is invalid: Reading fixed field failedwhile deserializing: amount>>> Context: amount"},
      {"too long a restricted binary", "unicode, no schemas", "error YXSDKC-0103: The MData sub-class failed the validation as per class description /kovra/public/scalar/yx/binary.4: size mismatch"},
      {"too long a restricted char", "unicode, no schemas", "error YXSDKC-0103: The MData sub-class failed the validation as per class description char.8: size mismatch"},
      {"a nil top element", "unicode, no schemas", "error : Stack is Empty"},
      {"elements out of order", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {flag, boolean, true} {i4, i4, 1I4}} "},
      {"mismatched element names", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {line, /kovra/public/class/yx/Stock/Line, {/kovra/public/class/yx/Stock/Line {qty, ui2, 2U2}} }} "},
      {"text where a record is", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {line, /kovra/public/class/yx/Stock/Line, {/kovra/public/class/yx/Stock/Line} }} "},
      {"a record in a scalar", "unicode, no schemas", "error YXSDKC-0087: Class description not available for: Cannot create proper class description, while deserializing node: qty>>> Context: "},
      {"a nil element with children", "unicode, no schemas", "error YXSDKC-0079: NULL parameter passed: Element Matching"},
      {"a DOCTYPE after comments and instructions", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE with a subset and no XML declaration", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE after a byte order mark", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE behind a comment holding a tag", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE in UTF-16", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE after the top element", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: comment or processing instruction expected | printed: \nFatal Error at file Sys1, line 3, char 1\n  Message: comment or processing instruction expected\n"},
      {"a doctype in lower case", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: expected comment or CDATA section | printed: \nFatal Error at file Sys1, line 2, char 2\n  Message: expected comment or CDATA section\n"},
      {"UTF-16", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {text, string, \"caf\303\251\"}} "},
      {"UTF-16 without a declaration", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 2I4}} "},
      {"an encoding the parser lacks", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: unable to create converter for 'NOWHERE-9' encoding | printed: \nFatal Error at file Sys1, line 1, char 43\n  Message: unable to create converter for 'NOWHERE-9' encoding\n"},
      {"ASCII", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 3I4}} "},
      {"no XML declaration", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 4I4}} "},
      {"a byte order mark without a declaration", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 5I4}} "},
      {"comments and instructions first", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 6I4}} "},
      {"an XML declaration out of place", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: XML or TEXT declaration must start at line 1, column 1 | printed: \nFatal Error at file Sys1, line 2, char 7\n  Message: XML or TEXT declaration must start at line 1, column 1\n"},
      {"an unclosed comment", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: unterminated comment | printed: \nFatal Error at file Sys1, line 2, char 7\n  Message: unterminated comment\n"},
      {"an unclosed instruction", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: unterminated processing instruction | printed: \nFatal Error at file Sys1, line 2, char 6\n  Message: unterminated processing instruction\n"},
      {"only a prolog", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: invalid document structure | printed: \nFatal Error at file Sys1, line 2, char 11\n  Message: invalid document structure\n"},
      {"two dashes in a comment", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: '--' sequence is illegal in comment | printed: \nFatal Error at file Sys1, line 2, char 11\n  Message: '--' sequence is illegal in comment\n"},
      {"a number for an element name", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: element name expected | printed: \nFatal Error at file Sys1, line 2, char 2\n  Message: element name expected\n"},
      {"an undeclared entity", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: entity 'nothing' not found | printed: \nFatal Error at file Sys1, line 2, char 288\n  Message: entity 'nothing' not found\n"},
      {"a lone ampersand", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: expected entity name for reference | printed: \nFatal Error at file Sys1, line 2, char 282\n  Message: expected entity name for reference\n"},
      {"character references", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {text, string, \"AB<>'\"\"}} "},
      {"a reference to a control character", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: invalid character reference | printed: \nFatal Error at file Sys1, line 2, char 283\n  Message: invalid character reference\n"},
      {"a CDATA section", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {text, string, \"a<b&c\"}} "},
      {"the end of a CDATA section in text", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: ']]>' sequence is not allowed in character data | printed: \nFatal Error at file Sys1, line 2, char 283\n  Message: ']]>' sequence is not allowed in character data\n"},
      {"an attribute given twice", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: attribute 'a' is already specified for element 'text' | printed: \nFatal Error at file Sys1, line 2, char 287\n  Message: attribute 'a' is already specified for element 'text'\n"},
      {"a less-than sign in an attribute", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: '<' character cannot be used in attribute value 'a'; use &lt; instead | printed: \nFatal Error at file Sys1, line 2, char 283\n  Message: '<' character cannot be used in attribute value 'a'; use &lt; instead\n"},
      {"an attribute without quotes", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: attribute value expected | printed: \nFatal Error at file Sys1, line 2, char 281\n  Message: attribute value expected\n"},
      {"white space in an attribute", "unicode, no schemas", "error YXSDKC-0041: Deserialization failed to find prefix in Idx list.  yx"},
      {"a carriage return in text", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {text, string, \"a\nb\nc\"}} "},
      {"text after the top element", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: comment or processing instruction expected | printed: \nFatal Error at file Sys1, line 2, char 294\n  Message: comment or processing instruction expected\n"},
      {"a second top element", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: comment or processing instruction expected | printed: \nFatal Error at file Sys1, line 2, char 294\n  Message: comment or processing instruction expected\n"},
      {"a comment and an instruction after the top element", "unicode, no schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 1I4}} "},
      {"a bad UTF-8 byte", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: invalid byte '\357\277\275' at position 1 of a 6-byte sequence | printed: \nFatal Error at file Sys1, line 1, char 43\n  Message: invalid byte '\357\277\275' at position 1 of a 6-byte sequence\n"},
      {"a control character in text", "unicode, no schemas", "error YXSDKC-0065: Error while parsing: invalid character 0x1B | printed: \nFatal Error at file Sys1, line 2, char 281\n  Message: invalid character 0x1B\n"},
      {"every scalar", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {flag, boolean, true} {i1, i1, -1I1} {i2, i2, 300I2} {i4, i4, -7I4} {i8, i8, -9000000000I8} {u1, ui1, 200U1} {u4, ui4, 4000000000U4} {u8, ui8, 18000000000000000000U8} {r4, r4,          1.5F} {r8, r8,                -0.25D} {text, string, \"caf\xe9"" \x1b""\x0d""\n&\"} {code, char.8, [2,ab]} {at, dateTime, 2004-05-06T07:08:09.000010} {blob, binary, [binary, size=3]} {small, binary.4, [binary, size=4]} {day, date, 2004-05-06} {hour, time, 07:08:09} {span, interval, PT93784S} {amount, fixed.10.2, 12.50}} "},
      {"records nested and typed", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {line, /kovra/public/class/yx/Stock/Line, {/kovra/public/class/yx/Stock/Rush {by, date, 2004-05-06} {next, /kovra/public/class/yx/Stock/Line, {/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} }} }} "},
      {"sequences", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {counts, /kovra/public/sequence/yx/class/yx/Stock/sequence[ui4], {1U4,2U4}} {lines, /kovra/public/sequence/yx/class/yx/Stock/sequence[Line,3], {{/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} ,{/kovra/public/class/yx/Stock/Rush {by, date, 2004-05-06}} }}} "},
      {"a sequence at the top", "latin-1, schemas", "{{/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} ,{/kovra/public/class/yx/Stock/Line {qty, ui2, 4U2}} }"},
      {"a sequence over its bound", "latin-1, schemas", "error YXSDKC-0103: The MData sub-class failed the validation as per class description /kovra/public/sequence/yx/class/yx/Stock/sequence[Line,3]: sequence size limit exceeded"},
      {"an empty sequence", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {counts, /kovra/public/sequence/yx/class/yx/Stock/sequence[ui4], {}}} "},
      {"a union with a member", "latin-1, schemas", "{Union:/kovra/public/union/yx/Stock/Choice {line, {/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} } }"},
      {"a union without one", "latin-1, schemas", "{Union:/kovra/public/union/yx/Stock/Choice {<NULL>, <NULL>} }"},
      {"a union in a record", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {choice, /kovra/public/union/yx/Stock/Choice, {Union:/kovra/public/union/yx/Stock/Choice {count, 7U1} }}} "},
      {"a union with two members", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: element 'line' is not allowed for content model '(count?|line?)' | printed: \nError at file Sys1, line 2, char 331\n  Message: element 'line' is not allowed for content model '(count?|line?)'\n"},
      {"a list", "latin-1, schemas", "{one 1I4 , a record {/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}}  , inner {x \"y\" ,} ,}"},
      {"a list in a record", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: element 'bag' is nil and must be empty | printed: \nError at file Sys1, line 2, char 349\n  Message: element 'bag' is nil and must be empty\n"},
      {"nulls", "latin-1, schemas", "{/kovra/public/class/yx/All/Every} "},
      {"not null", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {text, string, \"kept\"}} "},
      {"any slots", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {whatever, any, [3,xyz]}} "},
      {"any slot of a record", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {whatever, any, {/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} }} "},
      {"unicode text", "latin-1, schemas", "error YXSDKC-0128: Unicode conversion failure : Failed to convert XML text from Unicode to Latin-1"},
      {"latin-1 text", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {text, string, \"\xe9""t\xe9"" \xff""\"}} "},
      {"instructions", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {text, string, \"xAyz\"}} "},
      {"white space around numbers", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: value '7' is invalid boolean | printed: \nError at file Sys1, line 4, char 22\n  Message: value '7' is invalid boolean\n"},
      {"NUL bytes inside texts", "latin-1, schemas", "error YXSDKC-0125: The parameter value supplied is invalid: 1"},
      {"a NUL byte after a date", "latin-1, schemas",
       "error YXSDKC-0125: The parameter value supplied is invalid: Date must be in YYYY-MM-DD format: 2004-05-06"},
      {"not well formed", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: expected end of tag 'i4' | printed: \nFatal Error at file Sys1, line 2, char 280\n  Message: expected end of tag 'i4'\n"},
      {"empty", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: invalid document structure | printed: \nFatal Error at file Sys1, line 1, char 1\n  Message: invalid document structure\n"},
      {"truncated", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: equal sign expected | printed: \nFatal Error at file Sys1, line 2, char 153\n  Message: equal sign expected\n"},
      {"an unknown attribute", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: no declaration found for element 'unknown' | printed: \nError at file Sys1, line 2, char 282\n  Message: no declaration found for element 'unknown'\n"},
      {"an undeclared prefix", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: prefix 'ns9' can not be resolved to namespace URI | printed: \nFatal Error at file Sys1, line 2, char 305\n  Message: prefix 'ns9' can not be resolved to namespace URI\n"},
      {"an unknown type", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: type 'yx:nothing' specified in 'xsi:type' cannot be resolved | printed: \nError at file Sys1, line 2, char 307\n  Message: type 'yx:nothing' specified in 'xsi:type' cannot be resolved\n"},
      {"an unknown top class", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: type 'ns1:Nothing' specified in 'xsi:type' cannot be resolved | printed: \nError at file Sys1, line 2, char 279\n  Message: type 'ns1:Nothing' specified in 'xsi:type' cannot be resolved\n"},
      {"letters for a number", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: value 'abc' does not match regular expression facet '[+\\-]?[0-9]+' | printed: \nError at file Sys1, line 2, char 285\n  Message: value 'abc' does not match regular expression facet '[+\\-]?[0-9]+'\n"},
      {"a bad boolean", "latin-1, schemas", "error YXSDKC-0125: The parameter value supplied is invalid:"},
      {"an empty date", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: invalid date value '' | printed: \nError at file Sys1, line 2, char 284\n  Message: invalid date value ''\n"},
      {"a bad time", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: invalid time value '' | printed: \nError at file Sys1, line 2, char 287\n  Message: invalid time value ''\n"},
      {"an empty fixed", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: empty string encountered | printed: \nError at file Sys1, line 2, char 290\n  Message: empty string encountered\n"},
      {"too long a restricted binary", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: value 'aGVsbG8=' has length '5' which exceeds maxLength facet value '4' | printed: \nError at file Sys1, line 2, char 296\n  Message: value 'aGVsbG8=' has length '5' which exceeds maxLength facet value '4'\n"},
      {"too long a restricted char", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: value 'abcdefghij' has length '10' which exceeds maxLength facet value '8' | printed: \nError at file Sys1, line 2, char 296\n  Message: value 'abcdefghij' has length '10' which exceeds maxLength facet value '8'\n"},
      {"a nil top element", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: 'xsi:nil' specified for non-nillable element 'Every' | printed: \nError at file Sys1, line 2, char 266\n  Message: 'xsi:nil' specified for non-nillable element 'Every'\n"},
      {"elements out of order", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: element 'flag' is not allowed for content model '(flag?,i1?,i2?,i4?,i8?,u1?,u4?,u8?,r4?,r8?,text?,code?,at?,blob?,small?,day?,hour?,span?,amount?,line?,counts?,lines?,choice?,bag?,whatever*)' | printed: \nError at file Sys1, line 2, char 308\n  Message: element 'flag' is not allowed for content model '(flag?,i1?,i2?,i4?,i8?,u1?,u4?,u8?,r4?,r8?,text?,code?,at?,blob?,small?,day?,hour?,span?,amount?,line?,counts?,lines?,choice?,bag?,whatever*)'\n"},
      {"mismatched element names", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: element 'line' is not allowed for content model '(flag?,i1?,i2?,i4?,i8?,u1?,u4?,u8?,r4?,r8?,text?,code?,at?,blob?,small?,day?,hour?,span?,amount?,line?,counts?,lines?,choice?,bag?,whatever*)' | printed: \nError at file Sys1, line 2, char 334\n  Message: element 'line' is not allowed for content model '(flag?,i1?,i2?,i4?,i8?,u1?,u4?,u8?,r4?,r8?,text?,code?,at?,blob?,small?,day?,hour?,span?,amount?,line?,counts?,lines?,choice?,bag?,whatever*)'\n"},
      {"text where a record is", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: no character data is allowed by content model | printed: \nError at file Sys1, line 2, char 283\n  Message: no character data is allowed by content model\n"},
      {"a record in a scalar", "latin-1, schemas", "error YXSDKC-0087: Class description not available for: Cannot create proper class description, while deserializing node: qty>>> Context: "},
      {"a nil element with children", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: no declaration found for element 'text' | printed: \nError at file Sys1, line 2, char 300\n  Message: no declaration found for element 'text'\n"},
      {"a DOCTYPE after comments and instructions", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE with a subset and no XML declaration", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE after a byte order mark", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE behind a comment holding a tag", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE in UTF-16", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE after the top element", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: comment or processing instruction expected | printed: \nFatal Error at file Sys1, line 3, char 1\n  Message: comment or processing instruction expected\n"},
      {"a doctype in lower case", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: expected comment or CDATA section | printed: \nFatal Error at file Sys1, line 2, char 2\n  Message: expected comment or CDATA section\n"},
      {"UTF-16", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {text, string, \"caf\351\"}} "},
      {"UTF-16 without a declaration", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 2I4}} "},
      {"an encoding the parser lacks", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: unable to create converter for 'NOWHERE-9' encoding | printed: \nFatal Error at file Sys1, line 1, char 43\n  Message: unable to create converter for 'NOWHERE-9' encoding\n"},
      {"ASCII", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 3I4}} "},
      {"no XML declaration", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 4I4}} "},
      {"a byte order mark without a declaration", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 5I4}} "},
      {"comments and instructions first", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 6I4}} "},
      {"an XML declaration out of place", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: XML or TEXT declaration must start at line 1, column 1 | printed: \nFatal Error at file Sys1, line 2, char 7\n  Message: XML or TEXT declaration must start at line 1, column 1\n"},
      {"an unclosed comment", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: unterminated comment | printed: \nFatal Error at file Sys1, line 2, char 7\n  Message: unterminated comment\n"},
      {"an unclosed instruction", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: unterminated processing instruction | printed: \nFatal Error at file Sys1, line 2, char 6\n  Message: unterminated processing instruction\n"},
      {"only a prolog", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: invalid document structure | printed: \nFatal Error at file Sys1, line 2, char 11\n  Message: invalid document structure\n"},
      {"two dashes in a comment", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: '--' sequence is illegal in comment | printed: \nFatal Error at file Sys1, line 2, char 11\n  Message: '--' sequence is illegal in comment\n"},
      {"a number for an element name", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: element name expected | printed: \nFatal Error at file Sys1, line 2, char 2\n  Message: element name expected\n"},
      {"an undeclared entity", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: entity 'nothing' not found | printed: \nFatal Error at file Sys1, line 2, char 288\n  Message: entity 'nothing' not found\n"},
      {"a lone ampersand", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: expected entity name for reference | printed: \nFatal Error at file Sys1, line 2, char 282\n  Message: expected entity name for reference\n"},
      {"character references", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {text, string, \"AB<>'\"\"}} "},
      {"a reference to a control character", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: invalid character reference | printed: \nFatal Error at file Sys1, line 2, char 283\n  Message: invalid character reference\n"},
      {"a CDATA section", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {text, string, \"a<b&c\"}} "},
      {"the end of a CDATA section in text", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: ']]>' sequence is not allowed in character data | printed: \nFatal Error at file Sys1, line 2, char 283\n  Message: ']]>' sequence is not allowed in character data\n"},
      {"an attribute given twice", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: attribute 'a' is not declared for element 'text' | printed: \nError at file Sys1, line 2, char 291\n  Message: attribute 'a' is not declared for element 'text'\n"},
      {"a less-than sign in an attribute", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: attribute 'a' is not declared for element 'text' | printed: \nError at file Sys1, line 2, char 285\n  Message: attribute 'a' is not declared for element 'text'\n"},
      {"an attribute without quotes", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: attribute value expected | printed: \nFatal Error at file Sys1, line 2, char 281\n  Message: attribute value expected\n"},
      {"white space in an attribute", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 7I4}} "},
      {"a carriage return in text", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {text, string, \"a\nb\nc\"}} "},
      {"text after the top element", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: comment or processing instruction expected | printed: \nFatal Error at file Sys1, line 2, char 294\n  Message: comment or processing instruction expected\n"},
      {"a second top element", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: comment or processing instruction expected | printed: \nFatal Error at file Sys1, line 2, char 294\n  Message: comment or processing instruction expected\n"},
      {"a comment and an instruction after the top element", "latin-1, schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 1I4}} "},
      {"a bad UTF-8 byte", "latin-1, schemas", "error YXSDKC-0128: Unicode conversion failure : Failed to convert XML text from Unicode to Latin-1"},
      {"a control character in text", "latin-1, schemas", "error YXSDKC-0065: Error while parsing: invalid character 0x1B | printed: \nFatal Error at file Sys1, line 2, char 281\n  Message: invalid character 0x1B\n"},
      {"every scalar", "unicode, schemas", "{/kovra/public/class/yx/All/Every {flag, boolean, true} {i1, i1, -1I1} {i2, i2, 300I2} {i4, i4, -7I4} {i8, i8, -9000000000I8} {u1, ui1, 200U1} {u4, ui4, 4000000000U4} {u8, ui8, 18000000000000000000U8} {r4, r4,          1.5F} {r8, r8,                -0.25D} {text, string, \"caf\xc3""\xa9"" \x1b""\x0d""\n&\"} {code, char.8, [UNICODE:UTF16_LittleEndian]} {at, dateTime, 2004-05-06T07:08:09.000010} {blob, binary, [binary, size=3]} {small, binary.4, [binary, size=4]} {day, date, 2004-05-06} {hour, time, 07:08:09} {span, interval, PT93784S} {amount, fixed.10.2, 12.50}} "},
      {"records nested and typed", "unicode, schemas", "{/kovra/public/class/yx/All/Every {line, /kovra/public/class/yx/Stock/Line, {/kovra/public/class/yx/Stock/Rush {by, date, 2004-05-06} {next, /kovra/public/class/yx/Stock/Line, {/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} }} }} "},
      {"sequences", "unicode, schemas", "{/kovra/public/class/yx/All/Every {counts, /kovra/public/sequence/yx/class/yx/Stock/sequence[ui4], {1U4,2U4}} {lines, /kovra/public/sequence/yx/class/yx/Stock/sequence[Line,3], {{/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} ,{/kovra/public/class/yx/Stock/Rush {by, date, 2004-05-06}} }}} "},
      {"a sequence at the top", "unicode, schemas", "{{/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} ,{/kovra/public/class/yx/Stock/Line {qty, ui2, 4U2}} }"},
      {"a sequence over its bound", "unicode, schemas", "error YXSDKC-0103: The MData sub-class failed the validation as per class description /kovra/public/sequence/yx/class/yx/Stock/sequence[Line,3]: sequence size limit exceeded"},
      {"an empty sequence", "unicode, schemas", "{/kovra/public/class/yx/All/Every {counts, /kovra/public/sequence/yx/class/yx/Stock/sequence[ui4], {}}} "},
      {"a union with a member", "unicode, schemas", "{Union:/kovra/public/union/yx/Stock/Choice {line, {/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} } }"},
      {"a union without one", "unicode, schemas", "{Union:/kovra/public/union/yx/Stock/Choice {<NULL>, <NULL>} }"},
      {"a union in a record", "unicode, schemas", "{/kovra/public/class/yx/All/Every {choice, /kovra/public/union/yx/Stock/Choice, {Union:/kovra/public/union/yx/Stock/Choice {count, 7U1} }}} "},
      {"a union with two members", "unicode, schemas", "error YXSDKC-0065: Error while parsing: element 'line' is not allowed for content model '(count?|line?)' | printed: \nError at file Sys1, line 2, char 331\n  Message: element 'line' is not allowed for content model '(count?|line?)'\n"},
      {"a list", "unicode, schemas", "{one 1I4 , a record {/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}}  , inner {x \"y\" ,} ,}"},
      {"a list in a record", "unicode, schemas", "error YXSDKC-0065: Error while parsing: element 'bag' is nil and must be empty | printed: \nError at file Sys1, line 2, char 349\n  Message: element 'bag' is nil and must be empty\n"},
      {"nulls", "unicode, schemas", "{/kovra/public/class/yx/All/Every} "},
      {"not null", "unicode, schemas", "{/kovra/public/class/yx/All/Every {text, string, \"kept\"}} "},
      {"any slots", "unicode, schemas", "{/kovra/public/class/yx/All/Every {whatever, any, [UNICODE:UTF16_LittleEndian]}} "},
      {"any slot of a record", "unicode, schemas", "{/kovra/public/class/yx/All/Every {whatever, any, {/kovra/public/class/yx/Stock/Line {qty, ui2, 3U2} {odd name, string, \"a<b\"}} }} "},
      {"unicode text", "unicode, schemas", "{/kovra/public/class/yx/All/Every {text, string, \"\xe2""\x82""\xac"" and \xc3""\xa9""\"} {code, char.8, [UNICODE:UTF16_LittleEndian]}} "},
      {"latin-1 text", "unicode, schemas", "{/kovra/public/class/yx/All/Every {text, string, \"\xc3""\xa9""t\xc3""\xa9"" \xc3""\xbf""\"}} "},
      {"instructions", "unicode, schemas", "{/kovra/public/class/yx/All/Every {text, string, \"xAyz\"}} "},
      {"white space around numbers", "unicode, schemas", "error YXSDKC-0065: Error while parsing: value '7' is invalid boolean | printed: \nError at file Sys1, line 4, char 22\n  Message: value '7' is invalid boolean\n"},
      {"NUL bytes inside texts", "unicode, schemas", "error YXSDKC-0125: The parameter value supplied is invalid: 1"},
      {"a NUL byte after a date", "unicode, schemas",
       "error YXSDKC-0125: The parameter value supplied is invalid: Date must be in YYYY-MM-DD format: 2004-05-06"},
      {"not well formed", "unicode, schemas", "error YXSDKC-0065: Error while parsing: expected end of tag 'i4' | printed: \nFatal Error at file Sys1, line 2, char 280\n  Message: expected end of tag 'i4'\n"},
      {"empty", "unicode, schemas", "error YXSDKC-0065: Error while parsing: invalid document structure | printed: \nFatal Error at file Sys1, line 1, char 1\n  Message: invalid document structure\n"},
      {"truncated", "unicode, schemas", "error YXSDKC-0065: Error while parsing: equal sign expected | printed: \nFatal Error at file Sys1, line 2, char 153\n  Message: equal sign expected\n"},
      {"an unknown attribute", "unicode, schemas", "error YXSDKC-0065: Error while parsing: no declaration found for element 'unknown' | printed: \nError at file Sys1, line 2, char 282\n  Message: no declaration found for element 'unknown'\n"},
      {"an undeclared prefix", "unicode, schemas", "error YXSDKC-0065: Error while parsing: prefix 'ns9' can not be resolved to namespace URI | printed: \nFatal Error at file Sys1, line 2, char 305\n  Message: prefix 'ns9' can not be resolved to namespace URI\n"},
      {"an unknown type", "unicode, schemas", "error YXSDKC-0065: Error while parsing: type 'yx:nothing' specified in 'xsi:type' cannot be resolved | printed: \nError at file Sys1, line 2, char 307\n  Message: type 'yx:nothing' specified in 'xsi:type' cannot be resolved\n"},
      {"an unknown top class", "unicode, schemas", "error YXSDKC-0065: Error while parsing: type 'ns1:Nothing' specified in 'xsi:type' cannot be resolved | printed: \nError at file Sys1, line 2, char 279\n  Message: type 'ns1:Nothing' specified in 'xsi:type' cannot be resolved\n"},
      {"letters for a number", "unicode, schemas", "error YXSDKC-0065: Error while parsing: value 'abc' does not match regular expression facet '[+\\-]?[0-9]+' | printed: \nError at file Sys1, line 2, char 285\n  Message: value 'abc' does not match regular expression facet '[+\\-]?[0-9]+'\n"},
      {"a bad boolean", "unicode, schemas", "error YXSDKC-0125: The parameter value supplied is invalid:"},
      {"an empty date", "unicode, schemas", "error YXSDKC-0065: Error while parsing: invalid date value '' | printed: \nError at file Sys1, line 2, char 284\n  Message: invalid date value ''\n"},
      {"a bad time", "unicode, schemas", "error YXSDKC-0065: Error while parsing: invalid time value '' | printed: \nError at file Sys1, line 2, char 287\n  Message: invalid time value ''\n"},
      {"an empty fixed", "unicode, schemas", "error YXSDKC-0065: Error while parsing: empty string encountered | printed: \nError at file Sys1, line 2, char 290\n  Message: empty string encountered\n"},
      {"too long a restricted binary", "unicode, schemas", "error YXSDKC-0065: Error while parsing: value 'aGVsbG8=' has length '5' which exceeds maxLength facet value '4' | printed: \nError at file Sys1, line 2, char 296\n  Message: value 'aGVsbG8=' has length '5' which exceeds maxLength facet value '4'\n"},
      {"too long a restricted char", "unicode, schemas", "error YXSDKC-0065: Error while parsing: value 'abcdefghij' has length '10' which exceeds maxLength facet value '8' | printed: \nError at file Sys1, line 2, char 296\n  Message: value 'abcdefghij' has length '10' which exceeds maxLength facet value '8'\n"},
      {"a nil top element", "unicode, schemas", "error YXSDKC-0065: Error while parsing: 'xsi:nil' specified for non-nillable element 'Every' | printed: \nError at file Sys1, line 2, char 266\n  Message: 'xsi:nil' specified for non-nillable element 'Every'\n"},
      {"elements out of order", "unicode, schemas", "error YXSDKC-0065: Error while parsing: element 'flag' is not allowed for content model '(flag?,i1?,i2?,i4?,i8?,u1?,u4?,u8?,r4?,r8?,text?,code?,at?,blob?,small?,day?,hour?,span?,amount?,line?,counts?,lines?,choice?,bag?,whatever*)' | printed: \nError at file Sys1, line 2, char 308\n  Message: element 'flag' is not allowed for content model '(flag?,i1?,i2?,i4?,i8?,u1?,u4?,u8?,r4?,r8?,text?,code?,at?,blob?,small?,day?,hour?,span?,amount?,line?,counts?,lines?,choice?,bag?,whatever*)'\n"},
      {"mismatched element names", "unicode, schemas", "error YXSDKC-0065: Error while parsing: element 'line' is not allowed for content model '(flag?,i1?,i2?,i4?,i8?,u1?,u4?,u8?,r4?,r8?,text?,code?,at?,blob?,small?,day?,hour?,span?,amount?,line?,counts?,lines?,choice?,bag?,whatever*)' | printed: \nError at file Sys1, line 2, char 334\n  Message: element 'line' is not allowed for content model '(flag?,i1?,i2?,i4?,i8?,u1?,u4?,u8?,r4?,r8?,text?,code?,at?,blob?,small?,day?,hour?,span?,amount?,line?,counts?,lines?,choice?,bag?,whatever*)'\n"},
      {"text where a record is", "unicode, schemas", "error YXSDKC-0065: Error while parsing: no character data is allowed by content model | printed: \nError at file Sys1, line 2, char 283\n  Message: no character data is allowed by content model\n"},
      {"a record in a scalar", "unicode, schemas", "error YXSDKC-0087: Class description not available for: Cannot create proper class description, while deserializing node: qty>>> Context: "},
      {"a nil element with children", "unicode, schemas", "error YXSDKC-0065: Error while parsing: no declaration found for element 'text' | printed: \nError at file Sys1, line 2, char 300\n  Message: no declaration found for element 'text'\n"},
      {"a DOCTYPE after comments and instructions", "unicode, schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE with a subset and no XML declaration", "unicode, schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE after a byte order mark", "unicode, schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE behind a comment holding a tag", "unicode, schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE in UTF-16", "unicode, schemas", "error YXSDKC-0065: Error while parsing: a document type declaration is not accepted"},
      {"a DOCTYPE after the top element", "unicode, schemas", "error YXSDKC-0065: Error while parsing: comment or processing instruction expected | printed: \nFatal Error at file Sys1, line 3, char 1\n  Message: comment or processing instruction expected\n"},
      {"a doctype in lower case", "unicode, schemas", "error YXSDKC-0065: Error while parsing: expected comment or CDATA section | printed: \nFatal Error at file Sys1, line 2, char 2\n  Message: expected comment or CDATA section\n"},
      {"UTF-16", "unicode, schemas", "{/kovra/public/class/yx/All/Every {text, string, \"caf\303\251\"}} "},
      {"UTF-16 without a declaration", "unicode, schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 2I4}} "},
      {"an encoding the parser lacks", "unicode, schemas", "error YXSDKC-0065: Error while parsing: unable to create converter for 'NOWHERE-9' encoding | printed: \nFatal Error at file Sys1, line 1, char 43\n  Message: unable to create converter for 'NOWHERE-9' encoding\n"},
      {"ASCII", "unicode, schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 3I4}} "},
      {"no XML declaration", "unicode, schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 4I4}} "},
      {"a byte order mark without a declaration", "unicode, schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 5I4}} "},
      {"comments and instructions first", "unicode, schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 6I4}} "},
      {"an XML declaration out of place", "unicode, schemas", "error YXSDKC-0065: Error while parsing: XML or TEXT declaration must start at line 1, column 1 | printed: \nFatal Error at file Sys1, line 2, char 7\n  Message: XML or TEXT declaration must start at line 1, column 1\n"},
      {"an unclosed comment", "unicode, schemas", "error YXSDKC-0065: Error while parsing: unterminated comment | printed: \nFatal Error at file Sys1, line 2, char 7\n  Message: unterminated comment\n"},
      {"an unclosed instruction", "unicode, schemas", "error YXSDKC-0065: Error while parsing: unterminated processing instruction | printed: \nFatal Error at file Sys1, line 2, char 6\n  Message: unterminated processing instruction\n"},
      {"only a prolog", "unicode, schemas", "error YXSDKC-0065: Error while parsing: invalid document structure | printed: \nFatal Error at file Sys1, line 2, char 11\n  Message: invalid document structure\n"},
      {"two dashes in a comment", "unicode, schemas", "error YXSDKC-0065: Error while parsing: '--' sequence is illegal in comment | printed: \nFatal Error at file Sys1, line 2, char 11\n  Message: '--' sequence is illegal in comment\n"},
      {"a number for an element name", "unicode, schemas", "error YXSDKC-0065: Error while parsing: element name expected | printed: \nFatal Error at file Sys1, line 2, char 2\n  Message: element name expected\n"},
      {"an undeclared entity", "unicode, schemas", "error YXSDKC-0065: Error while parsing: entity 'nothing' not found | printed: \nFatal Error at file Sys1, line 2, char 288\n  Message: entity 'nothing' not found\n"},
      {"a lone ampersand", "unicode, schemas", "error YXSDKC-0065: Error while parsing: expected entity name for reference | printed: \nFatal Error at file Sys1, line 2, char 282\n  Message: expected entity name for reference\n"},
      {"character references", "unicode, schemas", "{/kovra/public/class/yx/All/Every {text, string, \"AB<>'\"\"}} "},
      {"a reference to a control character", "unicode, schemas", "error YXSDKC-0065: Error while parsing: invalid character reference | printed: \nFatal Error at file Sys1, line 2, char 283\n  Message: invalid character reference\n"},
      {"a CDATA section", "unicode, schemas", "{/kovra/public/class/yx/All/Every {text, string, \"a<b&c\"}} "},
      {"the end of a CDATA section in text", "unicode, schemas", "error YXSDKC-0065: Error while parsing: ']]>' sequence is not allowed in character data | printed: \nFatal Error at file Sys1, line 2, char 283\n  Message: ']]>' sequence is not allowed in character data\n"},
      {"an attribute given twice", "unicode, schemas", "error YXSDKC-0065: Error while parsing: attribute 'a' is not declared for element 'text' | printed: \nError at file Sys1, line 2, char 291\n  Message: attribute 'a' is not declared for element 'text'\n"},
      {"a less-than sign in an attribute", "unicode, schemas", "error YXSDKC-0065: Error while parsing: attribute 'a' is not declared for element 'text' | printed: \nError at file Sys1, line 2, char 285\n  Message: attribute 'a' is not declared for element 'text'\n"},
      {"an attribute without quotes", "unicode, schemas", "error YXSDKC-0065: Error while parsing: attribute value expected | printed: \nFatal Error at file Sys1, line 2, char 281\n  Message: attribute value expected\n"},
      {"white space in an attribute", "unicode, schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 7I4}} "},
      {"a carriage return in text", "unicode, schemas", "{/kovra/public/class/yx/All/Every {text, string, \"a\nb\nc\"}} "},
      {"text after the top element", "unicode, schemas", "error YXSDKC-0065: Error while parsing: comment or processing instruction expected | printed: \nFatal Error at file Sys1, line 2, char 294\n  Message: comment or processing instruction expected\n"},
      {"a second top element", "unicode, schemas", "error YXSDKC-0065: Error while parsing: comment or processing instruction expected | printed: \nFatal Error at file Sys1, line 2, char 294\n  Message: comment or processing instruction expected\n"},
      {"a comment and an instruction after the top element", "unicode, schemas", "{/kovra/public/class/yx/All/Every {i4, i4, 1I4}} "},
      {"a bad UTF-8 byte", "unicode, schemas", "error YXSDKC-0065: Error while parsing: invalid byte '\357\277\275' at position 1 of a 6-byte sequence | printed: \nFatal Error at file Sys1, line 1, char 43\n  Message: invalid byte '\357\277\275' at position 1 of a 6-byte sequence\n"},
      {"a control character in text", "unicode, schemas", "error YXSDKC-0065: Error while parsing: invalid character 0x1B | printed: \nFatal Error at file Sys1, line 2, char 281\n  Message: invalid character 0x1B\n"},
  };
  // The rows also fix how single characters are treated. The instruction kovra-char gives the
  // character with that hex code, 41 being A, while one with zz and an instruction of another name
  // add nothing, so that text is pinned as xAyz. Line ends written as carriage returns become
  // plain newlines, but one written as a character reference is kept. Binary limits count decoded
  // bytes: eight base64 characters with two padding signs give 4 and fit, with one they give 5 and
  // are refused.
  return rows;
}

}  // namespace
