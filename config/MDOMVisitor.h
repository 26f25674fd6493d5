// Walks a parsed XML document and hands each node to the visit operation of its type;
// subclasses fill in the operations they care about.
//
// Library sources only: the nodes are Xerces-C types, which the kit's public headers
// never show.
#ifndef CONFIG_MDOMVISITOR_H
#define CONFIG_MDOMVISITOR_H

#include <xercesc/dom/DOMNode.hpp>

class MDOMVisitor {
 public:
  MDOMVisitor();
  virtual ~MDOMVisitor();

  // Elements, texts, CDATA sections, processing instructions and comments go to their
  // operations; an entity reference is walked through to its children; a document
  // visits itself and then its root element only (not its document type, nor comments
  // or processing instructions around the root). Other node types are passed over.
  virtual void visitNode(xercesc::DOMNode* node);
  virtual void visitTextNode(xercesc::DOMNode* node);
  virtual void visitProcessingInstructionNode(xercesc::DOMNode* node);
  virtual void visitDocumentNode(xercesc::DOMNode* node);
  virtual void visitElementNode(xercesc::DOMNode* node);
  virtual void visitAttributeNode(xercesc::DOMNode* node);
  virtual void visitCDATASectionNode(xercesc::DOMNode* node);
  virtual void visitCommentNode(xercesc::DOMNode* node);

 private:
  MDOMVisitor(const MDOMVisitor&) = delete;
  MDOMVisitor& operator=(const MDOMVisitor&) = delete;
};

#endif
