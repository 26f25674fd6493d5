#include "message/MDataXmlSerializerContext.h"

#include "KovUtil/MHeap.h"
#include "KovUtil/MStrUtil.h"
#include "data/MData.h"
#include "metadata/MBaseClassDescription.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MXmlSchemaUtil.h"
#include "metadata/MXsdRegistry.h"
#include "message/MUnicodeMode.h"

#include <cstring>
#include <memory>

namespace {

const char* const kUnicodeProlog = "<?xml version = \"1.0\" encoding = \"UTF-8\"?>\n";
const char* const kLatin1Prolog = "<?xml version = \"1.0\" encoding = \"iso-8859-1\"?>\n";
const char* const kSchemaInstance = " xmlns:xsi = \"http://www.w3.org/2001/XMLSchema-instance\"";

// "ns" for the first path of a document, "ns" and the index for the others.
MBasicString prefixOf(int index) {
  MBasicString prefix("ns");
  if (index > 0) prefix += MStrUtil::int2string(index, 0);
  return prefix;
}

// The XSI type name and namespace path of a modeled class, sequence class or union: those
// the application's schema registry gave it, or for a class registry that keeps no schema
// registry, the class's short name and its own folder, which readers without one resolve
// back the same way.
void xsiTypeOf(const MBaseClassDescription* description, MBasicString& name, MBasicString& relPath) {
  if (!description->getXsiTypeName().empty()) {
    name = description->getXsiTypeName();
    relPath = description->getXsiTypeRelPath();
    return;
  }
  name = "";
  relPath = "";
  MXmlSchemaUtil::mangle(description->getShortName(), name);
  MXmlSchemaUtil::mangleNamespace(description->getPathName(), relPath);
}

}  // namespace

// ---- Prefix list ----------------------------------------------------------------------

MDataXmlSerializerIdxList::MDataXmlSerializerIdxList()
    : m_pMap(MHeapNew<MFastMap<MBasicString, unsigned int>>()), m_iCount(0) {}

MDataXmlSerializerIdxList::~MDataXmlSerializerIdxList() { delete m_pMap; }

int MDataXmlSerializerIdxList::findAndSetIdx(const MBasicString& path) {
  if (const unsigned int* index = m_pMap->get(path)) return static_cast<int>(*index);
  m_pMap->put(path, static_cast<unsigned int>(m_iCount), 0);
  return m_iCount++;
}

MBasicString MDataXmlSerializerIdxList::toString() const {
  MBasicString text;
  std::unique_ptr<MMapEnumerator<MBasicString, unsigned int>> entries(m_pMap->newEnumerator());
  MBasicString path;
  unsigned int index = 0;
  while (entries->next(path, index)) {
    text += " xmlns:";
    text += prefixOf(static_cast<int>(index));
    text += " = \"";
    text += MXsdRegistry::BASE_NAMESPACE_URI;
    text += path;
    // Peers expect the blank after each declaration, also before the ">".
    text += "\" ";
  }
  text += ">";
  return text;
}

// ---- Context ----------------------------------------------------------------------------

MDataXmlSerializerContext::MDataXmlSerializerContext(const char* name, const MData* value, MTree* tree)
    : MDataSerializerContext(name, value),
      m_pTree(tree),
      m_pBody(nullptr),
      m_pTopTag(nullptr),
      m_pClosingTag(nullptr),
      m_pPrefixList(nullptr),
      m_bOwns(1),
      m_bAnyType(0),
      m_bDerivedClass(0) {
  std::unique_ptr<MBasicBytes> body(MHeapNew<MBasicBytes>());
  std::unique_ptr<MBasicBytes> topTag(MHeapNew<MBasicBytes>());
  std::unique_ptr<MBasicBytes> closingTag(MHeapNew<MBasicBytes>());
  m_pPrefixList = MHeapNew<MDataXmlSerializerIdxList>();
  m_pBody = body.release();
  m_pTopTag = topTag.release();
  m_pClosingTag = closingTag.release();
}

MDataXmlSerializerContext::MDataXmlSerializerContext(const char* name, const MData* value,
                                                     MDataXmlSerializerContext* parent)
    : MDataSerializerContext(BorrowedName{name}, value),
      m_pTree(nullptr),
      m_pBody(parent->getXmlBody()),
      m_pTopTag(parent->getXmlTopTag()),
      m_pClosingTag(parent->getXmlTopClosingTag()),
      m_pPrefixList(parent->getNSPrefixList()),
      m_bOwns(0),
      m_bAnyType(0),
      m_bDerivedClass(0) {}

MDataXmlSerializerContext::~MDataXmlSerializerContext() {
  if (!m_bOwns) return;
  delete m_pBody;
  delete m_pTopTag;
  delete m_pClosingTag;
  delete m_pPrefixList;
}

MBasicString MDataXmlSerializerContext::getFilteredNodeName() const { return getFilteredNodeName(getNodeName()); }

MBasicString MDataXmlSerializerContext::getFilteredNodeName(const char* name) const {
  MBasicString mangled;
  MXmlSchemaUtil::mangle(MBasicString(name), mangled);
  return mangled;
}

void MDataXmlSerializerContext::appendTypeText() {
  const MBaseClassDescription* description = getData()->getClassDescription();
  if (MPrimitiveClassDescription::downCast(description) != nullptr) {
    const MBasicString& shortName = description->getShortName();
    if (shortName.find(MBasicString("char.")) != MBasicString::npos) {
      m_pBody->append("yx:charString", 13);
    } else {
      m_pBody->append("yx:", 3);
      m_pBody->append(shortName);
    }
    return;
  }
  // Written for every value of a slot declared `any`: the names the class keeps are used
  // as they are.
  const MBasicString* name = &description->getXsiTypeName();
  const MBasicString* relPath = &description->getXsiTypeRelPath();
  MBasicString madeName;
  MBasicString madeRelPath;
  if (name->empty()) {
    xsiTypeOf(description, madeName, madeRelPath);
    name = &madeName;
    relPath = &madeRelPath;
  }
  const int index = m_pPrefixList->findAndSetIdx(*relPath);
  if (index == 0) {
    m_pBody->append("ns", 2);
  } else {
    m_pBody->append(prefixOf(index));
  }
  m_pBody->append(':');
  m_pBody->append(*name);
}

void MDataXmlSerializerContext::addOpenTag() {
  m_pBody->append('<');
  m_pBody->append(getNodeName(), static_cast<unsigned int>(std::strlen(getNodeName())));
  if (m_bAnyType || m_bDerivedClass) {
    m_pBody->append(" xsi:type = \"", 13);
    appendTypeText();
    m_pBody->append('"');
  }
  m_pBody->append('>');
}

void MDataXmlSerializerContext::addCloseTag() {
  m_pBody->append("</", 2);
  m_pBody->append(getNodeName(), static_cast<unsigned int>(std::strlen(getNodeName())));
  m_pBody->append('>');
}

void MDataXmlSerializerContext::addEmptyTag() {
  m_pBody->append('<');
  m_pBody->append(getNodeName(), static_cast<unsigned int>(std::strlen(getNodeName())));
  m_pBody->append(" xsi:nil=\"true\">", 16);
  addCloseTag();
}

void MDataXmlSerializerContext::addTopTag() {
  const MBaseClassDescription* description = getData()->getClassDescription();
  MBasicString typeName;
  MBasicString relPath;
  if (MPrimitiveClassDescription::downCast(description) != nullptr) {
    typeName = description->getXsiTypeName();
    relPath = description->getXsiTypeRelPath();
  } else {
    xsiTypeOf(description, typeName, relPath);
  }
  // The top class's path takes index 0, whatever the content registers after it.
  m_pPrefixList->findAndSetIdx(relPath);
  const MBasicString shortName = getFilteredNodeName(description->getShortName().c_str());
  MBasicString tag(MUnicodeMode::isOn() ? kUnicodeProlog : kLatin1Prolog);
  tag += "<";
  if (description == MPrimitiveClassDescription::m_assocList) {
    tag += "yx:" + shortName + " xsi:type = \"yx:" + shortName;
  } else {
    tag += "ns:" + shortName + " xsi:type = \"ns:" + typeName;
  }
  tag += "\"";
  tag += kSchemaInstance;
  tag += " xmlns:yx = \"";
  tag += MXsdRegistry::BASE_NAMESPACE_URI;
  tag += "\"";
  m_pTopTag->append(tag);
}

void MDataXmlSerializerContext::addTopClosingTag() {
  const MBaseClassDescription* description = getData()->getClassDescription();
  const char* prefix = description == MPrimitiveClassDescription::m_assocList ? "</yx:" : "</ns:";
  m_pClosingTag->append(MBasicString(prefix) + getFilteredNodeName(description->getShortName().c_str()) + ">");
}

void MDataXmlSerializerContext::append(const void* data, unsigned int length, MDataType /*type*/) {
  addOpenTag();
  m_pBody->append(static_cast<const char*>(data), length);
  addCloseTag();
}

void MDataXmlSerializerContext::append(float value) {
  addOpenTag();
  m_pBody->append(MStrUtil::float2string_nozeros(value, 12, 12));
  addCloseTag();
}

void MDataXmlSerializerContext::append(double value) {
  addOpenTag();
  m_pBody->append(MStrUtil::double2string_nozeros(value, 20, 20));
  addCloseTag();
}

void MDataXmlSerializerContext::append(const char* text, unsigned int length) {
  addOpenTag();
  m_pBody->append(text, length != 0 ? length : static_cast<unsigned int>(std::strlen(text)));
  addCloseTag();
}

void MDataXmlSerializerContext::append(MBasicBytes* bytes) {
  addOpenTag();
  m_pBody->append(*bytes);
  addCloseTag();
}
