/*
 * Writes up to three top-level elements for an operation: reply, request and exception.
 * createXsdElement() sorts each parameter or exception into one or two of three owned lists of
 * attribute writers, resolveImports() settles their imports, and serialize() renders each list
 * inside its own envelope. The members must therefore be added before the imports are resolved and
 * the text is written.
 */
#include "metadata/MYxOperation2Xsd.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MOperationDescription.h"
#include "metadata/MOperationParameterDescription.h"
#include "metadata/MXmlSchemaUtil.h"
#include "metadata/MXsdText.h"
#include "metadata/MYxAttribute2Xsd.h"

#include <cstring>

const char* const MYxOperation2Xsd::s_pcClassName = "MYxOperation2Xsd";

namespace {
// Closes, innermost first, the tags that the reply and request formats in serialize() open; a
// change to either side needs the same change on the other.
const char kClosing[] = "</xsd:sequence>\n</xsd:extension>\n</xsd:complexContent>\n</xsd:complexType>\n</xsd:element>\n";

// Clearing the list as well leaves no pointers to deleted writers behind.
void deleteAll(MList<MYxAttribute2Xsd*>& writers) {
  for (MList<MYxAttribute2Xsd*>::iterator it = writers.begin(); it != writers.end(); ++it) delete *it;
  writers.clear();
}
}  // namespace

MYxOperation2Xsd::MYxOperation2Xsd(const MOperationDescription* operation, MXmlSchema* schema)
    : m_pParent(schema) {
  if (operation == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MYxOperation2Xsd::MYxOperation2Xsd");
  setClassID(M_CLASSID_YX_OPERATION_2_XSD);
  setClassDescription(operation->getOperationClassDescription());
  MBasicString name;
  MXmlSchemaUtil::mangle(MStrUtil::getShortName(operation->getOperationName()), name);
  setMangledName(name);
  // Without a return class the reference stays empty, and serializeElements() then adds no
  // returnValue. A class for which no prefix is found is taken to be in the base namespace, so it
  // gets "yx".
  const MBasicString& returnClass = operation->getReturnClassName();
  if (!returnClass.empty()) {
    const MBasicString prefix = MXsdText::getNamespacePrefix_(returnClass, schema);
    MBasicString type;
    MXmlSchemaUtil::mangle(MStrUtil::getShortName(returnClass), type);
    m_returnTypeReference = (prefix.empty() ? MBasicString("yx") : prefix) + ":" + type;
  }
}

MYxOperation2Xsd::~MYxOperation2Xsd() {
  deleteAll(m_requestWriters);
  deleteAll(m_replyWriters);
  deleteAll(m_exceptionWriters);
}

// The list takes ownership, so callers must not delete the result. The new writer calls back into
// getNamespacePrefix() of this operation while it is being built.
MYxAttribute2Xsd* MYxOperation2Xsd::newWriter(MMemberDescription* member, MList<MYxAttribute2Xsd*>& list) {
  MYxAttribute2Xsd* writer = MHeapNew<MYxAttribute2Xsd>(member, this);
  list.append(writer);
  return writer;
}

MYxAttribute2Xsd* MYxOperation2Xsd::createXsdElement(MMemberDescription* member) {
  if (member == nullptr) return nullptr;
  MYxAttribute2Xsd* last = nullptr;
  switch (member->getClassID()) {
    case M_CLASSID_OPERATION_EXCEPTION_DESCRIPTION:
      last = newWriter(member, m_exceptionWriters);
      break;
    case M_CLASSID_OPERATION_PARAMETER_DESCRIPTION: {
      // The two tests are independent: a parameter that is both input and output gets two separate
      // writers, one in each list, and the caller receives the reply writer. To change both, the
      // lists must be used.
      const MOperationParameterDescription* parameter = MOperationParameterDescription::downCast(member);
      if (parameter->isInput()) last = newWriter(member, m_requestWriters);
      if (parameter->isOutput()) last = newWriter(member, m_replyWriters);
      break;
    }
    default:
      break;
  }
  return last;
}

void MYxOperation2Xsd::resolveImports() {
  // A second call does nothing, so writers added after the first one are not resolved by calling
  // this again.
  if (areImportsResolved()) return;
  // As for class writers, every writer is asked: a sequence may be named in short form.
  MXsdText::resolveInternal_(m_requestWriters, m_pParent);
  MXsdText::resolveInternal_(m_replyWriters, m_pParent);
  MXsdText::resolveInternal_(m_exceptionWriters, m_pParent);
  MYx2XsdBase::resolveImports();
}

MBasicString MYxOperation2Xsd::getNamespacePrefix(const MBasicString& className) {
  return MXsdText::getNamespacePrefix_(className, m_pParent);
}

MBasicString MYxOperation2Xsd::serializeElements(const char* format, MList<MYxAttribute2Xsd*>& writers,
                                                 bool withReturn, const char* closing) {
  if (writers.empty()) return MBasicString();
  // The format's one placeholder takes the name; the rest is copied as it stands.
  MBasicString text;
  // The text is spliced by hand and not passed to a formatting function, so any other percent sign
  // is copied unchanged. With the name "open", "_request_%s" becomes "_request_open"; the step of
  // 2 skips the placeholder itself.
  const char* placeholder = std::strstr(format, "%s");
  if (placeholder != nullptr) {
    text += MBasicString(format, 0, static_cast<unsigned int>(placeholder - format));
    text += getMangledName();
    text += placeholder + 2;
  } else {
    text += format;
  }
  // Written ahead of the parameters, and since the reply envelope is an xsd:sequence, a document
  // must carry returnValue first as well.
  if (withReturn && !m_returnTypeReference.empty()) {
    text += "<xsd:element name = \"returnValue\" type = \"";
    text += m_returnTypeReference;
    text += "\"/>\n";
  }
  for (MList<MYxAttribute2Xsd*>::iterator it = writers.begin(); it != writers.end(); ++it) text += (*it)->serialize();
  text += closing;
  return text;
}

MBasicString MYxOperation2Xsd::serialize() {
  MBasicString text = serializeElements(
      "<xsd:element name = \"_reply_%s\">\n<xsd:complexType>\n<xsd:complexContent>\n"
      "<xsd:extension base = \"yx:new-operationReplyType\">\n<xsd:sequence>\n",
      m_replyWriters, true, kClosing);
  text += serializeElements(
      "<xsd:element name = \"_request_%s\">\n<xsd:complexType>\n<xsd:complexContent>\n"
      "<xsd:extension base = \"yx:new-operationRequestType\">\n<xsd:sequence>\n",
      m_requestWriters, false, kClosing);
  // Exceptions stand in an xsd:choice because a message carries one of them, not all in turn. This
  // envelope thus needs its own closing text, as kClosing would end a sequence.
  text += serializeElements(
      "<xsd:element name = \"_exception_%s\">\n<xsd:complexType>\n<xsd:complexContent>\n"
      "<xsd:extension base = \"yx:operationExceptionType\">\n<xsd:choice>\n",
      m_exceptionWriters, false,
      "</xsd:choice>\n</xsd:extension>\n</xsd:complexContent>\n</xsd:complexType>\n</xsd:element>\n");
  return text;
}
