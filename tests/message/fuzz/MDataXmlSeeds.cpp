// Writes the seed corpus of the XML data form fuzz target: documents the kit's own
// writer makes of values of every kind, in both text modes, and documents the writer
// never makes (parser instructions, types, nil elements, a DOCTYPE with entities).
//   message_fuzz_xmlform_seeds <corpus folder>

#include "KovUtil/MEncoding.h"
#include "KovUtil/MException.h"
#include "app/MApp.h"
#include "data/MAssocList.h"
#include "data/MBinary.h"
#include "data/MBool.h"
#include "data/MChar.h"
#include "data/MDate.h"
#include "data/MDateTime.h"
#include "data/MFixed.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MInterval.h"
#include "data/MReal.h"
#include "data/MSequence.h"
#include "data/MStringData.h"
#include "data/MTime.h"
#include "data/MUnion.h"
#include "message/MDataXmlSerializer.h"
#include "message/MTree.h"
#include "MessageFuzzSupport.h"
#include "XmlFormClasses.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Builds values against the shared class registry, turns each into XML text through a writer, and
// saves each text as one seed file. Values are built inside out, so a record is filled before it
// goes into another record, a sequence, a union or a list. Four documents are written with the
// process-wide Unicode flag untouched, one with it set. The last four are assembled by hand from a
// common root start tag. The folder below must be set before the first save.
std::string g_folder;

// Binary mode keeps newlines and non-ASCII bytes exactly as composed. The temporary stream closes
// at the end of the statement, so the file is complete on return.
void save(const std::string& name, const std::string& text) {
  std::ofstream(g_folder + "/" + name, std::ios::binary) << text;
}

// The tree is only a target that serialize needs; the text comes from the writer itself. It is
// copied into the returned string before the writer is destroyed.
std::string document(const MData& value) {
  MDataXmlSerializer writer;
  writer.setClassRegistry(&xmlform_fuzz::classes(false).registry);
  MTree tree(M_XMLQV_MESSAGE_FORMAT);
  writer.serialize(&value, tree);
  return writer.toXML()->c_str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  g_folder = argv[1];
  message_fuzz::initializeOnce();
  try {
    MClassRegistry* registry = &xmlform_fuzz::classes(false).registry;
    MInstance line(registry, "/kovra/public/class/yx/Stock/Line");
    line.set("qty", MInteger(static_cast<unsigned short>(3)));
    // A space cannot occur in an XML element name and "<" cannot stand bare in text, so this
    // attribute exercises both name and text escaping.
    line.set("odd name", MStringData(MBasicString("a<b")));
    MInstance rush(registry, "/kovra/public/class/yx/Stock/Rush");
    rush.set("by", MDate(MBasicString("2004-05-06")));
    rush.set("next", line);

    MInstance every(registry, "/kovra/public/class/yx/All/Every");
    every.set("flag", MBool(1));
    // The casts select the constructor of the width each attribute declares; 4000000000, for
    // instance, exceeds the signed 32-bit maximum of 2147483647.
    every.set("i1", MInteger(static_cast<char>(-1)));
    every.set("i2", MInteger(static_cast<short>(300)));
    every.set("i4", MInteger(-7));
    every.set("i8", MInteger(-9000000000LL));
    every.set("u1", MInteger(static_cast<unsigned char>(200)));
    every.set("u4", MInteger(4000000000u));
    every.set("u8", MInteger(18000000000000000000ull));
    every.set("r4", MReal(1.5f));
    every.set("r8", MReal(-0.25));
    // Mixes a Latin-1 letter, a control character XML 1.0 forbids, a carriage return that parsers
    // normalise, and an ampersand.
    every.set("text", MStringData(MBasicString("caf\xe9 \x1b\r\n&")));
    every.set("code", MChar(registry, "char.8", "ab", 2, nullptr));
    every.set("at", MDateTime(MBasicString("2004-05-06T07:08:09.000010")));
    every.set("blob", MBinary("\x00\x01\xff", 3));
    every.set("small", MBinary(registry, "binary.4", "abcd", 4));
    every.set("day", MDate(MBasicString("2004-05-06")));
    every.set("hour", MTime(MBasicString("07:08:09")));
    every.set("span", MInterval(MBasicString("P1DT2H")));
    every.set("amount", MFixed(registry, "fixed.10.2", MBasicString("12.5")));
    // The attribute is declared as Line but receives a Rush, so the document must carry the
    // derived type.
    every.set("line", rush);
    MSequence counts(registry, "/kovra/public/sequence/yx/class/yx/Stock/sequence[ui4]");
    counts.append(MInteger(1u));
    counts.append(MInteger(2u));
    every.set("counts", counts);
    MSequence lines(registry, "/kovra/public/sequence/yx/class/yx/Stock/sequence[Line,3]");
    lines.append(line);
    lines.append(rush);
    every.set("lines", lines);
    MUnion choice(registry, "/kovra/public/union/yx/Stock/Choice");
    choice.set("line", line);
    every.set("choice", choice);
    MAssocList bag(registry);
    bag.append("one", MInteger(1));
    bag.append("a record", line);
    bag.setNullData("nothing");
    every.set("bag", bag);
    every.set("whatever", MChar(registry, "char.3", "xyz", 3, nullptr));
    // Must follow the earlier set of the same attribute, so that the document shows it as null.
    every.setNullData("span");

    save("every.xml", document(every));
    save("sequence.xml", document(lines));
    save("union.xml", document(choice));
    save("list.xml", document(bag));
    // Static state read beyond this function, so it is set only after the four earlier documents
    // and cleared again after the next one.
    MApp::s_bIsUnicode = 1;
    MInstance wide(registry, "/kovra/public/class/yx/All/Every");
    wide.set("text", MStringData("\xe2\x82\xac \xc3\xa9", MEncoding::M_UTF8));
    wide.set("code", MChar(registry, "char.8", "", 0, nullptr));
    save("unicode.xml", document(wide));
    MApp::s_bIsUnicode = 0;

    // Leaves the root element open: whatever is appended must end with the closing ns:Every tag.
    const std::string head =
        "<?xml version = \"1.0\" encoding = \"iso-8859-1\"?>\n<ns:Every xsi:type = \"ns:Every\" "
        "xmlns:xsi = \"http://www.w3.org/2001/XMLSchema-instance\" xmlns:yx = \"" +
        std::string(MXsdRegistry::BASE_NAMESPACE_URI) + "\" xmlns:ns = \"" + MXsdRegistry::BASE_NAMESPACE_URI +
        "/yx/All\"  xmlns:ns1 = \"" + MXsdRegistry::BASE_NAMESPACE_URI + "/yx/Stock\" >";
    save("instructions.xml", head + "<text>x<?kovra-char 41?><?kovra-char 1FF?><?other 1?>y</text></ns:Every>");
    // "whatever" accepts any type, so the document has to name one; "by" exists only in Rush, so
    // "line" needs its type too.
    save("typed.xml", head + "<whatever xsi:type = \"yx:charString\">abc</whatever>"
                             "<line xsi:type = \"ns1:Rush\"><by>2004-05-06</by></line></ns:Every>");
    save("nils.xml", head + "<i4 xsi:nil=\"true\"></i4><bag><a xsi:nil=\"true\"/></bag></ns:Every>");
    // An XML declaration may stand only at the very start, so the one in head is cut off up to its
    // newline. Entity b expands to four times "aaaa", 16 characters.
    save("doctype.xml",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE ns:Every [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>" +
             head.substr(head.find('\n') + 1) + "<text>&b;</text></ns:Every>");
  } catch (const MException& e) {
    std::fprintf(stderr, "%s\n", e.getDescription(0).c_str());
    return 1;
  }
  return 0;
}
