// The path index of XML properties documents, looked at on the parsed nodes themselves:
// which path each element, attribute and text gets, and the position it is marked with.
#include "config/MDOMCacheBuilder.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MXmlPlatform.h"

#include <gtest/gtest.h>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace xercesc;

namespace {

// A document parsed and indexed.
struct Indexed {
  // Any exception from the indexing leaves through this constructor, which the nesting test relies
  // on.
  explicit Indexed(const char* text) {
    MXmlPlatform::initialize();
    parser.reset(new XercesDOMParser());
    // The last argument tells Xerces not to adopt the buffer, so the text stays the caller's and
    // only has to last through the parse.
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), std::strlen(text), "test", false);
    parser->parse(source);
    builder.visitNode(parser->getDocument());
  }
  // The parser owns the document, so nodes found through the builder are valid only while this
  // object lives. Being declared first, it is destroyed after the builder.
  std::unique_ptr<XercesDOMParser> parser;
  MDOMCacheBuilder builder;
};

std::string nameAt(const MDOMCacheBuilder& builder, const char* path) {
  DOMNode* node = builder.getElement(path);
  // Both arms are plain character pointers, and the returned string copies the text before any
  // temporary from nameOf is gone.
  return node != nullptr ? MDOMCacheBuilder::nameOf(node).c_str() : "(none)";
}

std::string textAt(const MDOMCacheBuilder& builder, const std::string& path) {
  // The text key is appended straight to the element's path, so a text is looked up like any other
  // node.
  DOMNode* node = builder.getElement((path + MDOMCacheBuilder::s_pcTextKey).c_str());
  if (node == nullptr) return "(none)";
  std::string text;
  // Narrows each UTF-16 unit to one char, which is right only for ASCII; keep the test documents
  // to that.
  for (const XMLCh* c = node->getNodeValue(); *c != 0; ++c) text += static_cast<char>(*c);
  return text;
}

struct PathCase {
  const char* path;
  const char* name;  // the node's name, "(none)" when the path names nothing
  int position;
  short type;  // DOMNode type of the node found
};

// Positions count like-named nodes under one parent, attributes before child elements. In the
// first a, attribute x takes position 0 and element x becomes "r/a/x|1". Counting starts anew for
// each parent, so the c in the second a is "r/a|1/c", without a position of its own.
TEST(MDOMCacheBuilder, LikeNamedSiblingsAttributesAndGrandchildrenGetTheirOwnPaths) {
  Indexed doc(
      "<r><a x='1'><x/><c/></a><a><c/></a><b/>"
      "<n a='1'><a/></n></r>");
  const std::vector<PathCase> cases = {
      {"r", "r", 0, DOMNode::ELEMENT_NODE},
      {"r/a", "a", 0, DOMNode::ELEMENT_NODE},
      {"r/a|1", "a", 1, DOMNode::ELEMENT_NODE},
      {"r/b", "b", 0, DOMNode::ELEMENT_NODE},
      // The attribute comes first and keeps the plain path.
      {"r/a/x", "x", 0, DOMNode::ATTRIBUTE_NODE},
      {"r/a/x|1", "x", 1, DOMNode::ELEMENT_NODE},
      {"r/a/c", "c", 0, DOMNode::ELEMENT_NODE},
      {"r/a|1/c", "c", 0, DOMNode::ELEMENT_NODE},
      {"r/n/a", "a", 0, DOMNode::ATTRIBUTE_NODE},
      {"r/n/a|1", "a", 1, DOMNode::ELEMENT_NODE},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    DOMNode* node = doc.builder.getElement(c.path);
    // Stops the test here, since the checks below dereference the node.
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(MDOMCacheBuilder::nameOf(node), c.name);
    EXPECT_EQ(MDOMCacheBuilder::getPosition(node), c.position);
    EXPECT_EQ(node->getNodeType(), c.type);
  }
  // Lookups take the path as given: the "|0" form and a leading '/' name nothing here.
  for (const char* path : {"r/a|0", "/r", "r/a|2", "r/c", ""}) EXPECT_EQ(nameAt(doc.builder, path), "(none)") << path;
}

TEST(MDOMCacheBuilder, OnlyTextsWithMoreThanBlanksAreRecordedAndTheLastOneWins) {
  // In mixed, "one" is recorded first and replaced by "two"; the closing line break and spaces are
  // blank, so they are skipped and do not replace "two". The text of lead keeps its leading blank:
  // the blank check decides whether to record and trims nothing.
  Indexed doc(
      "<r>"
      "<blank> \n\t \n</blank><lead> x</lead><one>7</one>"
      "<mixed>one<e/>two<e/>\n  </mixed>"
      "<other><![CDATA[data]]><!--note--><?pi data?></other>"
      "</r>");
  EXPECT_EQ(textAt(doc.builder, "r/blank"), "(none)");
  EXPECT_EQ(textAt(doc.builder, "r/lead"), " x");
  EXPECT_EQ(textAt(doc.builder, "r/one"), "7");
  EXPECT_EQ(textAt(doc.builder, "r/mixed"), "two");
  // CDATA sections, comments and processing instructions give no path.
  EXPECT_EQ(textAt(doc.builder, "r/other"), "(none)");
  EXPECT_EQ(nameAt(doc.builder, "r/other/pi"), "(none)");
  // Texts between the elements of the root are all blank.
  EXPECT_EQ(textAt(doc.builder, "r"), "(none)");
}

TEST(MDOMCacheBuilder, EntityReferencesAreWalkedThrough) {
  // Xerces keeps an entity reference node between r and in by default. It adds no step to the
  // path, so the element is found at "r/in".
  Indexed doc("<!DOCTYPE r [<!ENTITY e '<in>inner</in>'>]><!--before--><r>&e;</r>");
  EXPECT_EQ(nameAt(doc.builder, "r/in"), "in");
  EXPECT_EQ(textAt(doc.builder, "r/in"), "inner");
}

TEST(MDOMCacheBuilder, ManySiblingsIndexInLinearTimeAndDeepNestingIsRefused) {
  std::string wide = "<r>";
  // Looking back over all earlier siblings for each of the 40000 elements would take about 800
  // million steps. No time is measured here; such a walk would only show as a slow test.
  for (int i = 0; i < 20000; ++i) wide += "<a/><b/>";
  wide += "</r>";
  Indexed doc(wide.c_str());
  DOMNode* last = doc.builder.getElement("r/a|19999");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(MDOMCacheBuilder::getPosition(last), 19999);
  // The pairs alternate, so the b of pair 19998 stands directly before the a of pair 19999. This
  // ties the numbering to document order.
  EXPECT_EQ(doc.builder.getElement("r/b|19998")->getNextSibling(), last);

  const auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<e>";
    for (int i = 0; i < depth; ++i) text += "</e>";
    return text;
  };
  // The limit is inclusive: exactly kMaxDepth nested elements are indexed, and one more is
  // refused.
  const std::string deepest = nested(MDOMCacheBuilder::kMaxDepth);
  EXPECT_NE(Indexed(deepest.c_str()).builder.getElement("e/e/e"), nullptr);
  const std::string deeper = nested(MDOMCacheBuilder::kMaxDepth + 1);
  try {
    // The exception is expected from the constructor, so the next line is reached only if the
    // document was accepted.
    Indexed refused(deeper.c_str());
    ADD_FAILURE() << "a document nested deeper than the limit was indexed";
  } catch (const MException& e) {
    EXPECT_STREQ(e.getErrorCode().c_str(), M_ERR_XML_PARSING_ERROR);
  }
}

TEST(MDOMCacheBuilder, SetElementReplacesAndUnmarkedNodesReportPositionZero) {
  Indexed doc("<r><a/><a/></r>");
  DOMNode* second = doc.builder.getElement("r/a|1");
  // The path "r/a" already names the first a; the new entry must take its place.
  doc.builder.setElement("r/a", second);
  EXPECT_EQ(doc.builder.getElement("r/a"), second);
  // Never attached to the tree, so the indexing has not marked it. The document owns it and frees
  // it with the parser.
  DOMNode* fresh = doc.parser->getDocument()->createElement(u"n");
  EXPECT_EQ(MDOMCacheBuilder::getPosition(fresh), 0);
  // getPosition is static and sees the new value, so the mark is kept with the node and not in the
  // builder.
  doc.builder.setPosition(fresh, 3);
  EXPECT_EQ(MDOMCacheBuilder::getPosition(fresh), 3);
}

}  // namespace
