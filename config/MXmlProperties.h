// Properties read from an XML document held in memory, built from a file or a text
// buffer and indexed once, when it is built.
//
// Paths start with the root element's name, without a leading '/': for a root config,
// config/section/item names an element, an attribute or a text. Attributes are
// addressed like child elements and take the plain name when a child element is named
// the same (the element is then name|1). The second and later like-named siblings carry
// '|' and their position from 1 ("|0" and no position are the same). An element's text
// is the pseudo child "?__T_E_X_T__", joined without a '/':
// config/section/item?__T_E_X_T__.
//
// The properties interface's write operations are not available; the document grows
// through createNode, createAttribute and createText, and is written back with
// writeToFile or print (UTF-8, every text escaped).
//
// The parser never reaches outside the document: no external DTD, no external entity,
// and the entities a document declares in its internal subset expand only so far. With
// validation on, a document is checked against the DTD of its internal subset.
//
// A document is used by one thread at a time; enumerators must not outlive it.
#ifndef CONFIG_MXMLPROPERTIES_H
#define CONFIG_MXMLPROPERTIES_H

#include "KovUtil/MBasicString.h"
#include "config/MProperties.h"

class MXmlPropertiesDocument;

class MXmlProperties : public MProperties {
 public:
  static const char* const s_pcClassName;  // "MXmlProperties"

  // Parses `length` bytes of `buffer` (system id "sysId"); the buffer is not kept.
  // Errors: "YXSDKC-0146" for a malformed document and "YXSDKC-0147" for one that is
  // invalid (validation on), each naming the system id, the line and column (L3,C14) and
  // the parser's message; "YXSDKC-0065" when the parser itself fails.
  MXmlProperties(const char* buffer, unsigned int length, unsigned char validate);
  // Parses the file; its path is the system id in the errors.
  MXmlProperties(const MBasicString& filePath, unsigned char validate);
  ~MXmlProperties() override;

  // The text of an attribute, a text or an element's text. True whenever the path names
  // something: an element without text answers true and leaves `value` as it was.
  bool getValue(const MBasicString& path, MBasicString& value) const override;
  // The text as a signed decimal with nothing around it; false, `value` unchanged, when
  // it is none. The text of an element without one is empty, which reads as 0.
  bool getValue(const MBasicString& path, int& value) const override;
  // The leading unsigned decimal of the text, blanks before it skipped; false when the
  // text does not start with one or it does not fit.
  bool getValue(const MBasicString& path, unsigned int& value) const override;
  // 1 when the text is "TRUE" in any letter case, else 0; true whenever the path names
  // something.
  bool getValue(const MBasicString& path, unsigned char& value) const override;
  // Always null: the document keeps no typed values.
  MData* getValue(const MBasicString& path) const override;
  // Always 0.
  int getPropertyCount(const MBasicString& path) const override;

  // Attributes first, then child elements (texts are not reported); "/" walks the root
  // element. A path that names nothing raises "YXSDKC-0066".
  MPropertiesEnumerator* newEnumerator(const MBasicString& path) const override;
  const char* getClassName() const override { return s_pcClassName; }
  bool isRepo() const override { return false; }
  // Both raise "YXSDKC-0067": the document has no store to commit to.
  void commit() override;
  void rollback() override;

  // Each adds to the document and to the index, and answers false, changing nothing,
  // when the first path names nothing. A new element is appended to the parent and
  // takes the path parent/name, an older like-named child that had it can then no
  // longer be reached by path. An attribute replaces one of the same name; a text is
  // appended to the element and becomes the element's text. A name XML cannot carry,
  // or a text with a character XML cannot carry, raises "YXSDKC-0125".
  bool createNode(const MBasicString& parentPath, const MBasicString& name);
  bool createAttribute(const MBasicString& elementPath, const MBasicString& name, const MBasicString& value);
  bool createText(const MBasicString& elementPath, const MBasicString& text);

  // The document as UTF-8 with its declaration, replacing the file; neither the source's
  // declaration nor its document type is written (a note on standard error says the
  // latter was left out). "YXSDKC-0069" when the file cannot be written.
  void writeToFile(const MBasicString& filePath) const;
  // The same on standard output.
  void print() const;

  // The path with every "|0" removed.
  static MBasicString converttostdform(const MBasicString& path);

 private:
  void Initialize(unsigned char validate);

  MXmlPropertiesDocument* m_pDocument;  // owned
};

#endif
