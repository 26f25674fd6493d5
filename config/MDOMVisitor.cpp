/*
 * Sorts nodes by their DOM type in one switch and calls the matching virtual operation, whose base
 * version does nothing. The descent below an element is therefore left to the subclass: its
 * visitElementNode must call visitNode for the children, or the walk stops at the root.
 */
#include "config/MDOMVisitor.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

using namespace xercesc;

MDOMVisitor::MDOMVisitor() {}

MDOMVisitor::~MDOMVisitor() {}

void MDOMVisitor::visitNode(DOMNode* node) {
  if (node == nullptr) return;
  switch (node->getNodeType()) {
    case DOMNode::ELEMENT_NODE:
      visitElementNode(node);
      break;
    case DOMNode::TEXT_NODE:
      visitTextNode(node);
      break;
    case DOMNode::CDATA_SECTION_NODE:
      visitCDATASectionNode(node);
      break;
    case DOMNode::ENTITY_REFERENCE_NODE:
      for (DOMNode* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        visitNode(child);
      }
      break;
    case DOMNode::PROCESSING_INSTRUCTION_NODE:
      visitProcessingInstructionNode(node);
      break;
    case DOMNode::COMMENT_NODE:
      visitCommentNode(node);
      break;
    case DOMNode::DOCUMENT_NODE: {
      visitDocumentNode(node);
      DOMElement* root = static_cast<DOMDocument*>(node)->getDocumentElement();
      // A document without a root element yields null here and ends after its own visit.
      if (root != nullptr) visitElementNode(root);
      break;
    }
    default:
      break;
  }
}

void MDOMVisitor::visitTextNode(DOMNode* /*node*/) {}
void MDOMVisitor::visitProcessingInstructionNode(DOMNode* /*node*/) {}
void MDOMVisitor::visitDocumentNode(DOMNode* /*node*/) {}
void MDOMVisitor::visitElementNode(DOMNode* /*node*/) {}
// visitNode has no case for attributes, so a subclass that wants them calls this from its
// visitElementNode.
void MDOMVisitor::visitAttributeNode(DOMNode* /*node*/) {}
void MDOMVisitor::visitCDATASectionNode(DOMNode* /*node*/) {}
void MDOMVisitor::visitCommentNode(DOMNode* /*node*/) {}
