// The writing state of one value in the XML data form, and the namespace prefix list of
// one document.
//
// A document is assembled from three byte buffers that every context of one write
// shares: the top tag (prolog and the top element's start tag without its namespace
// declarations), the body (everything below the top element, in document order) and the
// closing tag. The namespace declarations depend on the whole content, so they are
// produced from the prefix list only when the content is complete. The body's buffer is
// one its thread keeps from document to document, with its room: a large document is
// written without growing a buffer again, and put together in it at the end.
#ifndef MESSAGE_MDATAXMLSERIALIZERCONTEXT_H
#define MESSAGE_MDATAXMLSERIALIZERCONTEXT_H

#include "KovUtil/MBasicBytes.h"
#include "KovUtil/MBasicString.h"
#include "KovUtil/MFastMap.h"
#include "message/MDataSerializerContext.h"

class MTree;

// The XSI type relative paths met during one write, each with its prefix index: "ns"
// for 0, "ns" and the index otherwise.
class MDataXmlSerializerIdxList {
 public:
  MDataXmlSerializerIdxList();
  ~MDataXmlSerializerIdxList();

  // The index of the path; a new path gets the next one (the first path 0).
  int findAndSetIdx(const MBasicString& path);
  int getCount() const { return m_iCount; }
  // The declarations of every path, each followed by a blank, then ">" that ends the
  // top element's start tag.
  MBasicString toString() const;

 private:
  MDataXmlSerializerIdxList(const MDataXmlSerializerIdxList&) = delete;
  MDataXmlSerializerIdxList& operator=(const MDataXmlSerializerIdxList&) = delete;

  MFastMap<MBasicString, unsigned int>* m_pMap;  // owned
  int m_iCount;
};

class MDataXmlSerializerContext : public MDataSerializerContext {
 public:
  // The top-level context: new empty buffers and prefix list, owned; `tree` is the target.
  MDataXmlSerializerContext(const char* name, const MData* value, MTree* tree);
  // A nested context, sharing its parent's buffers and prefix list; `name` is borrowed
  // and must outlive the context.
  MDataXmlSerializerContext(const char* name, const MData* value, MDataXmlSerializerContext* parent);
  // The same, with the name's length known.
  MDataXmlSerializerContext(const MBasicString& name, const MData* value, MDataXmlSerializerContext* parent);
  ~MDataXmlSerializerContext() override;

  // Each scalar append writes one whole element: start tag, text, end tag.
  void append(const void* data, unsigned int length, MDataType type) override;
  // "%12.12G" of the value widened to double.
  void append(float value) override;
  // "%20.20G".
  void append(double value) override;
  // A length of 0 takes the text up to its NUL.
  void append(const char* text, unsigned int length) override;
  virtual void append(MBasicBytes* bytes);
  // An element with the text escaped for XML as MStrUtil::escapeXMLIllegalCharacters does.
  void appendEscaped(const char* text, unsigned int length);
  // An element with the decimal text of the number.
  void appendSigned(long long value);
  void appendUnsigned(unsigned long long value);

  virtual MBasicBytes* getXmlBody() { return m_pBody; }
  // The top-level context's body buffer, handed to the caller, who gives it back with
  // keepBody; the context no longer uses it.
  MBasicBytes* releaseBody();
  // The calling thread's kept body buffer, or a new one; and a buffer given back to be
  // kept, emptied, for the thread's next document (or deleted when one is kept already
  // or it is too large to keep).
  static MBasicBytes* takeKeptBody();
  static void keepBody(MBasicBytes* body);
  virtual MBasicBytes* getXmlTopTag() { return m_pTopTag; }
  virtual MBasicBytes* getXmlTopClosingTag() { return m_pClosingTag; }
  virtual MDataXmlSerializerIdxList* getNSPrefixList() { return m_pPrefixList; }

  // An element for a slot that is explicitly null: no type, no content.
  virtual void addEmptyTag();
  virtual void addTopTag();
  virtual void addTopClosingTag();
  // The start tag, with "xsi:type" when either flag is set.
  virtual void addOpenTag();
  virtual void addCloseTag();

  void setAnyTypeFlag(unsigned char flag) { m_bAnyType = flag; }
  void setDerivedClassFlag(unsigned char flag) { m_bDerivedClass = flag; }
  // The name as an XML name; without an argument, this context's own name.
  MBasicString getFilteredNodeName() const;
  MBasicString getFilteredNodeName(const char* name) const;

 private:
  MDataXmlSerializerContext(const MDataXmlSerializerContext&) = delete;
  MDataXmlSerializerContext& operator=(const MDataXmlSerializerContext&) = delete;

  // The xsi:type text of this context's value, onto the body.
  void appendTypeText();
  // One whole element with `text` as it is.
  void appendElement(const char* text, unsigned int length);

  MTree* m_pTree;                            // not owned; the top-level context's target
  MBasicBytes* m_pBody;                      // owned when m_bOwns
  MBasicBytes* m_pTopTag;                    // owned when m_bOwns
  MBasicBytes* m_pClosingTag;                // owned when m_bOwns
  MDataXmlSerializerIdxList* m_pPrefixList;  // owned when m_bOwns
  unsigned int m_uiNameLength;
  unsigned char m_bOwns;
  unsigned char m_bAnyType;
  unsigned char m_bDerivedClass;
};

#endif
