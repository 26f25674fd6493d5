// The SAX handler behind the XML data form reader: works out the class of each element,
// builds the value from the inside out and keeps the finished top-level value until the
// reader takes it. Errors the parser reports are printed on standard error and end the
// parse; errors the handler finds itself are raised as MException.
//
// Library sources only: the handler is a Xerces-C type, which the kit's public headers
// never show.
#ifndef MESSAGE_MXMLTOYXHANDLER_H
#define MESSAGE_MXMLTOYXHANDLER_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MException.h"
#include "KovUtil/MMap.h"
#include "message/MDataDeserializerContext.h"

#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class MBaseClassDescription;
class MClassRegistry;
class MData;
class MXsdRegistry;

// An element's text as the reader gathers it: bytes, NUL bytes among them, always
// followed by a NUL. The reader writes a piece's characters straight into it, in one
// pass, where a string's append would take them from a buffer of the reader's own.
class MXmlElementText {
 public:
  MXmlElementText() = default;
  ~MXmlElementText() { delete[] m_pBytes; }

  const char* c_str() const { return m_pBytes != nullptr ? m_pBytes : ""; }
  const char* data() const { return c_str(); }
  size_t size() const { return m_size; }
  size_t capacity() const { return m_capacity; }
  void clear() {
    m_size = 0;
    if (m_pBytes != nullptr) m_pBytes[0] = 0;
  }
  // Shortens the text to `size` bytes (no longer than it is).
  void resize(size_t size) {
    m_size = size;
    if (m_pBytes != nullptr) m_pBytes[size] = 0;
  }
  // Room for `count` more bytes at the end, which the text now counts: the caller writes
  // them (or shortens the text back). Raises std::bad_alloc, the text as it was, when
  // the room cannot be had.
  char* extend(size_t count) {
    if (m_size + count >= m_capacity) grow(m_size + count + 1);
    char* at = m_pBytes + m_size;
    m_size += count;
    m_pBytes[m_size] = 0;
    return at;
  }
  void append(const char* bytes, size_t count) {
    if (count > 0) std::memcpy(extend(count), bytes, count);
  }
  MXmlElementText& operator+=(char byte) {
    *extend(1) = byte;
    return *this;
  }
  MXmlElementText& operator+=(const char* text) {
    append(text, std::strlen(text));
    return *this;
  }
  // Gives the room back.
  void release() {
    delete[] m_pBytes;
    m_pBytes = nullptr;
    m_size = 0;
    m_capacity = 0;
  }

 private:
  MXmlElementText(const MXmlElementText&) = delete;
  MXmlElementText& operator=(const MXmlElementText&) = delete;
  // At least `needed` bytes, the text's NUL included; twice the room at least, so that
  // gathering a long text piece by piece stays linear.
  void grow(size_t needed);

  char* m_pBytes = nullptr;  // owned (new[]); m_capacity bytes
  size_t m_size = 0;
  size_t m_capacity = 0;
};

// The namespace prefixes declared on a document's top element; "xmlns" stands for the
// default namespace.
class MDataXmlDeserializerIdxList {
 public:
  MDataXmlDeserializerIdxList();
  ~MDataXmlDeserializerIdxList();

  // Records each "xmlns" and "xmlns:<prefix>" declaration among the attributes, a
  // prefix declared again replacing the earlier URL; "yx" is not recorded. Declarations
  // the same, in the same order and text mode, as those recorded last are kept as they
  // are: documents of one sender declare the same prefixes every time. True when kept.
  bool setFromAttributes(const xercesc::Attributes& attributes);
  // The URL declared for the prefix; "YXSDKC-0041" naming the prefix when there is none.
  const MBasicString& getPrefix(const MBasicString& prefix) const;
  // Forgets every declaration.
  void clear();

 private:
  MDataXmlDeserializerIdxList(const MDataXmlDeserializerIdxList&) = delete;
  MDataXmlDeserializerIdxList& operator=(const MDataXmlDeserializerIdxList&) = delete;

  // Whether the declarations among the attributes are those recorded last.
  bool isRecorded(const xercesc::Attributes& attributes) const;

  MMap<MBasicString, MBasicString>* m_pMap;  // owned
  // The declarations recorded last as the parser gave them, name and URL in turn, and
  // the text mode they were converted in; valid only once all were recorded.
  std::vector<std::u16string> m_declared;
  bool m_bUnicode = false;
  bool m_bRecorded = false;
};

// The state of one open element: its declared name, its class and kind, and for a
// record, sequence, union or list the value under construction.
class MDataXmlDeserializerContext : public MDataDeserializerContext {
 public:
  MDataXmlDeserializerContext();
  ~MDataXmlDeserializerContext() override;

  // Made ready for another element, as if new. `name` is the declared name, `xmlName`
  // the element's own and `parsed` (`parsedLength` units) the same as the parser gave
  // it. With `borrow` the context keeps pointers to the three, which the caller keeps
  // unchanged while the element is open; without, it copies them.
  // Inline: every element takes a context.
  void reuse(const MBasicString& name, const MBasicString& xmlName, const XMLCh* parsed, size_t parsedLength,
             bool borrow) {
    if (borrow) {
      m_pName = &name;
      m_pXmlName = &xmlName;
      m_pParsed = parsed;
    } else {
      copyNames(name, xmlName, parsed, parsedLength);
    }
    m_parsedLength = parsedLength;
    m_pParserName = nullptr;
    m_pData = nullptr;
    m_nextEntry = 0;
    m_childHint = 0;
    m_pChildClass = nullptr;
    m_itemMark = 0;
    m_pItemClass = nullptr;
    m_itemLimit = 0;
    m_pEntryHint = nullptr;
    m_valueClassId = 0;
    setCategory(0);
  }
  // The value's text when there is one, else the element name.
  MBasicString toString() const override;
  MBasicString getNodeName() const override { return *m_pName; }
  const MBasicString& getXmlName() const { return *m_pXmlName; }
  const MBasicString& getDeclaredName() const { return *m_pName; }
  // Whether the parser's name (`length` units) is the element's own.
  bool isParsedName(const XMLCh* parsed, size_t length) const {
    return length == m_parsedLength && std::memcmp(parsed, m_pParsed, length * sizeof(XMLCh)) == 0;
  }
  // The name as the parser handed it at the element's start, in the parser's own
  // buffer: the parser names the end from the same declaration, in that buffer again.
  const XMLCh* getParserName() const { return m_pParserName; }
  void setParserName(const XMLCh* name) { m_pParserName = name; }
  // Where the search for the next child's slot starts.
  size_t getChildHint() const { return m_childHint; }
  void setChildHint(size_t hint) { m_childHint = hint; }
  // What an element of one class is: its category, the class its children's slots are
  // worked out from (null for a list or a scalar) and the class's id, which the scalar
  // reads tell the value's width by without asking the class again.
  struct ValueKind {
    unsigned int category = 0;
    const void* childClass = nullptr;
    unsigned int classId = 0;
  };
  // Set with the element's class.
  void setValueKind(const ValueKind& kind) {
    setCategory(kind.category);
    m_pChildClass = kind.childClass;
    m_valueClassId = kind.classId;
  }
  const void* getChildClass() const { return m_pChildClass; }
  unsigned int getValueClassId() const { return m_valueClassId; }
  // For a sequence: where its items start among those the handler holds back.
  size_t getItemMark() const { return m_itemMark; }
  void setItemMark(size_t mark) { m_itemMark = mark; }
  // For a sequence: the class its items are checked against (null: not found yet) and
  // its maximum length, taken from its class once (the length as the sequence starts,
  // the item class at its first item) so that each item's check does not go back to it.
  const MBaseClassDescription* getItemClass() const { return m_pItemClass; }
  unsigned int getItemLimit() const { return m_itemLimit; }
  void setItemBounds(const MBaseClassDescription* itemClass, unsigned int limit) {
    m_pItemClass = itemClass;
    m_itemLimit = limit;
  }

  void setData(MData* value) { m_pData = value; }
  MData* getData() const { return m_pData; }
  // Marks a record attribute or a list entry null; nothing for other kinds.
  void setNullData(const MBasicString& name);
  // Where a child of one name went in the last record of its parent's class: the
  // entry's position and the name object it borrows from its attribute description.
  struct EntryHint {
    int index = -1;
    const MBasicString* name = nullptr;
  };
  // Stores `value` in the value under construction under `name`. A record tries the
  // entry `hint` names first and notes there the entry it stored in. With
  // `checkedSequence`, `value` is a sequence the handler read, whose every item was
  // checked as the sequence took it: a record does not check them again.
  void appendData(const MBasicString& name, std::unique_ptr<MData> value, EntryHint* hint = nullptr,
                  bool checkedSequence = false);
  // The hint of the element's own name in its parent (null: none), kept by its slot.
  EntryHint* getEntryHint() const { return m_pEntryHint; }
  void setEntryHint(EntryHint* hint) { m_pEntryHint = hint; }
  // The declared name a child's XML name stands for.
  MBasicString getOriginalAttributeName(const MBasicString& name) const;
  // The declared class of a child; null where a child takes its class from its xsi:type.
  const MBaseClassDescription* getElementClassDescription(const MBasicString& name) const;

 private:
  MDataXmlDeserializerContext(const MDataXmlDeserializerContext&) = delete;
  MDataXmlDeserializerContext& operator=(const MDataXmlDeserializerContext&) = delete;

  // reuse without `borrow`: the context's own copies of the names.
  void copyNames(const MBasicString& name, const MBasicString& xmlName, const XMLCh* parsed, size_t parsedLength);

  const MBasicString* m_pName;     // m_ownName or borrowed
  const MBasicString* m_pXmlName;  // m_ownXmlName or borrowed
  const XMLCh* m_pParsed;          // m_ownParsed or borrowed
  size_t m_parsedLength;
  const XMLCh* m_pParserName;  // the parser's; compared, never read
  MBasicString m_ownName;
  MBasicString m_ownXmlName;
  std::u16string m_ownParsed;
  MData* m_pData;  // not owned: the handler deletes it
  // For a record: the entry after the last one a child was stored in, where the next
  // child's name is tried first (writers keep the attributes' order).
  int m_nextEntry;
  size_t m_childHint;
  const void* m_pChildClass;
  size_t m_itemMark;
  const MBaseClassDescription* m_pItemClass;
  unsigned int m_itemLimit;
  EntryHint* m_pEntryHint;  // a slot's, or null
  unsigned int m_valueClassId = 0;
};

// Final: the reads by value kind are called directly, not through the table.
class MXmlToYxHandler final : public xercesc::DefaultHandler {
 public:
  explicit MXmlToYxHandler(MClassRegistry* registry);
  ~MXmlToYxHandler() override;

  // Also takes the registry's schema registry.
  void setClassRegistry(MClassRegistry* registry);
  // The value of the last top element that ended, or null; still the handler's.
  MData* getData() const { return m_pResult; }
  // The same value, now the caller's. A value nobody takes (the document failed after
  // its top element ended) goes with the handler.
  MData* takeData() {
    MData* value = m_pResult;
    m_pResult = nullptr;
    return value;
  }

  // Starts each document afresh, whatever a failed one before it left behind.
  void startDocument() override;
  // Drops whatever the last document left: open elements, their values, a value not
  // taken. The prefixes it declared stay only to be compared with the next document's.
  void reset();
  void endDocument() override {}
  void startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qualifiedName,
                    const xercesc::Attributes& attributes) override;
  void endElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qualifiedName) override;
  void characters(const XMLCh* const text, const XMLSize_t count) override;
  void ignorableWhitespace(const XMLCh* const, const XMLSize_t) override {}
  // "kovra-char" instructions carry one byte each; every other target is ignored.
  void processingInstruction(const XMLCh* const target, const XMLCh* const data) override;
  // Documents with a DOCTYPE are refused before anything in it is read.
  void startDTD(const XMLCh* const name, const XMLCh* const publicId, const XMLCh* const systemId) override;
  // Raises the refusal of a document with a DOCTYPE ("YXSDKC-0065").
  [[noreturn]] static void refuseDoctype();

  void warning(const xercesc::SAXParseException& e) override;
  void error(const xercesc::SAXParseException& e) override;
  void fatalError(const xercesc::SAXParseException& e) override;

  // Serves only the schema registry's own documents, and an empty document for any
  // other name: nothing is ever fetched.
  xercesc::InputSource* resolveEntity(const XMLCh* const publicId, const XMLCh* const systemId) override;

  // One read per value kind, each returning a new value the caller owns, or null.
  virtual MData* readAny(MDataDeserializerContext* context);
  virtual MData* readAssocList(MDataDeserializerContext* context);
  virtual MData* readInstance(MDataDeserializerContext* context);
  virtual MData* readSequence(MDataDeserializerContext* context);
  virtual MData* readUnion(MDataDeserializerContext* context);
  virtual MData* readBinary(MDataDeserializerContext* context);
  virtual MData* readChar(MDataDeserializerContext* context);
  virtual MData* readBool(MDataDeserializerContext* context);
  virtual MData* readDate(MDataDeserializerContext* context);
  virtual MData* readDateTime(MDataDeserializerContext* context);
  virtual MData* readFixed(MDataDeserializerContext* context);
  virtual MData* readInteger(MDataDeserializerContext* context);
  virtual MData* readInterval(MDataDeserializerContext* context);
  virtual MData* readReal(MDataDeserializerContext* context);
  virtual MData* readStringData(MDataDeserializerContext* context);
  virtual MData* readTime(MDataDeserializerContext* context);

  // The value kind (class id of the value class) of a class; "YXSDKC-0079" for null.
  static unsigned int getCategoryByClassDescription(const MBaseClassDescription* description);
  // Raises a read's failure: the catalogue text of `code`, `text`, then where it stood.
  static void raiseException(MDataDeserializerContext* context, const char* code, const char* text);

  // Parser text in the kit's 8-bit form: UTF-8 in Unicode mode, else Latin-1, where a
  // character Latin-1 cannot hold raises "YXSDKC-0128".
  static MBasicString transcode(const XMLCh* text);
  static MBasicString transcode(const XMLCh* text, XMLSize_t count);

 private:
  MXmlToYxHandler(const MXmlToYxHandler&) = delete;
  MXmlToYxHandler& operator=(const MXmlToYxHandler&) = delete;

  struct TypeName;
  // Reads xsi:nil and xsi:type into the nil flag and `className`, which is left
  // pointing to the class name (empty when there is none) the handler keeps until the
  // next element; `type` to what the xsi:type stands for, or null without one.
  void handleAttributes(const MBasicString*& className, TypeName*& type, const xercesc::Attributes& attributes,
                        const XMLCh* qualifiedName);
  // The class name an xsi:type (or the top element's own name) stands for.
  MBasicString classNameOf(const MBasicString& qualifiedType);
  // What an xsi:type value stands for: the class name, and whether it is the char
  // string type.
  struct TypeName {
    std::u16string value;
    MBasicString className;
    bool charString = false;
    // The registry's class of className once found (see inboundClass), else null.
    const MBaseClassDescription* description = nullptr;
    // What an element of that class is, when kindKnown.
    bool kindKnown = false;
    MDataXmlDeserializerContext::ValueKind kind;
  };
  TypeName& typeNameOf(const XMLCh* value);
  // The class of an element's class name, through its xsi:type's when it has one; with
  // `required`, as requireClass, else as inboundClass.
  const MBaseClassDescription* classOf(const MBasicString& className, TypeName* type, bool required);
  // What a child element's name stands for in a parent of one class: the declared name
  // and class.
  struct ChildSlot {
    const void* parentClass = nullptr;
    unsigned int category = 0;
    bool unicode = false;  // the text mode its names were converted in
    std::u16string parsed;  // the element's local name as the parser gives it
    // The name the parser gave the element that made the slot (see parserNameOf: the
    // local name with namespace processing on, else the qualified name, prefix and all):
    // the same name again stands for the same local name.
    std::u16string parserName;
    MBasicString name;      // the same in the kit's 8-bit form
    MBasicString declared;
    const MBaseClassDescription* description = nullptr;
    // What an element of that class is, when kindKnown.
    bool kindKnown = false;
    MDataXmlDeserializerContext::ValueKind kind;
    // Its place among the slots a document keeps. The slots of an element's children
    // were mostly made right after the element's own, as the first document met them.
    size_t index = 0;
    // Where its elements' values went in the parent's records; updated as they are
    // stored, which the rest of the slot does not change with.
    mutable MDataXmlDeserializerContext::EntryHint entry;
  };
  // The slot of a child named `parsed` (`length` units) met before under a parent of
  // the same class while the registry changed nothing, or null.
  // Inline for the common cases: the slot after the parent's last child's (children
  // come in the same order each time), then that one again (a sequence's items).
  const ChildSlot* knownSlot(MDataXmlDeserializerContext& parent, const XMLCh* parsed, size_t length) {
    const ChildSlot* slot =
        hintedSlot(parent, [&](const ChildSlot& known) { return slotMatches(known, parent, parsed, length); });
    return slot != nullptr ? slot : findSlot(parent, parsed, length);
  }
  // The same for the name as the parser gives it (see parserName), tried only where
  // knownSlot tries first; null where it does not match, and then knownSlot decides.
  const ChildSlot* knownSlotOfParserName(MDataXmlDeserializerContext& parent, const XMLCh* parserName) {
    if (parserName == nullptr) return nullptr;
    return hintedSlot(parent, [&](const ChildSlot& known) {
      if (!slotFits(known, parent)) return false;
      const XMLCh* own = known.parserName.c_str();
      size_t i = 0;
      for (; own[i] != 0; ++i) {
        if (own[i] != parserName[i]) return false;
      }
      return parserName[i] == 0;
    });
  }
  // The slot after the parent's last child's or, failing that, that one, when `match`
  // takes it; null when neither.
  template <class Match>
  const ChildSlot* hintedSlot(MDataXmlDeserializerContext& parent, const Match& match) {
    const size_t listed = m_slotCount < kRecentSlots ? m_slotCount : kRecentSlots;
    const size_t hint = parent.getChildHint();
    if (hint < listed && match(*m_slotPool[hint])) {
      parent.setChildHint(hint + 1);
      return m_slotPool[hint].get();
    }
    if (hint > 0 && hint <= listed && match(*m_slotPool[hint - 1])) return m_slotPool[hint - 1].get();
    return nullptr;
  }
  // knownSlot apart from its inline cases.
  const ChildSlot* findSlot(MDataXmlDeserializerContext& parent, const XMLCh* parsed, size_t length);
  // Whether the slot is that of a child of the parent's class and kind, in the
  // document's text mode.
  bool slotFits(const ChildSlot& slot, const MDataXmlDeserializerContext& parent) const {
    return slot.parentClass == parent.getChildClass() && slot.category == parent.getCategory() &&
           slot.unicode == m_bUnicode;
  }
  // Whether the slot is that of a child named `parsed` (`length` units) of the parent
  // (see slotFits). The units are compared in place: names are short.
  bool slotMatches(const ChildSlot& slot, const MDataXmlDeserializerContext& parent, const XMLCh* parsed,
                   size_t length) const {
    if (!slotFits(slot, parent) || slot.parsed.size() != length) return false;
    const XMLCh* known = slot.parsed.data();
    for (size_t i = 0; i < length; ++i) {
      if (known[i] != parsed[i]) return false;
    }
    return true;
  }
  // The slots looked through in order before the map (see m_slotPool).
  static constexpr size_t kRecentSlots = 32;
  // The key of a slot in m_slotIndex, made in m_slotKey.
  const std::string& slotKey(const void* parentClass, unsigned int category, bool unicode, const XMLCh* parsed,
                             size_t length);
  // Works the slot out (raising what the parent's class refuses) and remembers it
  // while there is room; beyond that it is m_spareSlot, valid
  // until the next one.
  const ChildSlot& newSlot(MDataXmlDeserializerContext& parent, const MBasicString& name, const XMLCh* parsed,
                           size_t length, const XMLCh* parserName);
  // Forgets the classes and slots looked up.
  void dropLookups();
  // The registry's class of a received name, remembered while the registry changes nothing.
  const MBaseClassDescription* inboundClass(const MBasicString& className);
  // The integer of stripped text, of the context's integer class.
  MData* integerOf(MDataDeserializerContext* context, const char* text);
  // Parser text onto the element's text.
  void appendTranscoded(const XMLCh* text, XMLSize_t count);
  void appendElementData(const char* text, unsigned int length);
  // The element's text without the blanks (space, tab, line feed) at either end, as a
  // string, NUL bytes and all.
  MBasicString strippedText() const;
  void appendUnicodeData(const XMLCh* text, unsigned int count);
  // Drops the element's gathered text. Inline for the common case: text of the kit's
  // 8-bit form alone in a buffer that stays (without Unicode text the Unicode buffer is
  // already as clearGathered leaves it).
  void clearData() {
    if (!m_bUnicodeText && m_text.capacity() <= kKeptTextBytes) {
      m_text.clear();
      return;
    }
    clearGathered();
  }
  void clearGathered();
  // A text buffer up to this size stays for the next element; a larger one goes.
  static constexpr unsigned int kKeptTextUnits = 16384;
  static constexpr size_t kKeptTextBytes = 4 * kKeptTextUnits;
  // Deletes the open elements' contexts and their values, and the items held back.
  void clearStack();
  // A sequence's items are held back until the sequence ends, which then makes room for
  // all of them at once: growing its array item by item would copy it over and over,
  // and each large block asked for on the way makes the heap sort through every small
  // block freed since. Each is checked when it ends, as the sequence would check it, so
  // that the first fault of a document is still the one raised, and raised by the
  // sequence itself; what the sequence's append does to an item it takes is done then
  // too, while the item is fresh in the caches.
  void holdItem(MDataXmlDeserializerContext& sequence, std::unique_ptr<MData> item);
  // Hands the sequence the items held back for it, which it takes without looking at
  // them again: by the end of a long sequence its first items are long out of the caches.
  void giveItems(MDataXmlDeserializerContext& sequence);
  bool isTopElement() const { return m_depth == 0; }
  // The registry's class of that name; "YXSDKC-0087" naming it when there is none.
  const MBaseClassDescription* requireClass(const MBasicString& className);
  // An element's end without an open one (a nil top element) raises "Stack is Empty".
  MDataXmlDeserializerContext& top() {
    if (m_depth == 0) throw MException(MBasicString("Stack is Empty"));
    return *m_levels[m_depth - 1];
  }
  // The context of the next level, made ready for an element (see
  // MDataXmlDeserializerContext::reuse); it is open once m_depth counts it.
  // Every element takes a context: those of ended elements are used again, their
  // strings' room with them.
  MDataXmlDeserializerContext* newContext(const MBasicString& name, const MBasicString& xmlName,
                                          const XMLCh* parsed, size_t parsedLength, bool borrow) {
    if (m_levels.size() == m_depth) addLevel();
    MDataXmlDeserializerContext* context = m_levels[m_depth].get();
    context->reuse(name, xmlName, parsed, parsedLength, borrow);
    return context;
  }
  // A context for one more level.
  void addLevel();

  // One context per nesting level, made the first time a document reaches it and used
  // by every element at that level after: the first m_depth are the open elements',
  // innermost last. A context beyond them holds nothing that is still valid.
  std::vector<std::unique_ptr<MDataXmlDeserializerContext>> m_levels;
  size_t m_depth = 0;
  MClassRegistry* m_pClassRegistry;           // not owned
  MXsdRegistry* m_pXsdRegistry;               // not owned
  MData* m_pResult;                           // owned until takeData hands it over
  // The element's text in the kit's 8-bit form, which may hold the NUL bytes of
  // kovra-char instructions; its room stays for the next elements.
  MXmlElementText m_text;
  // The text mode of the document being read, taken as it starts.
  bool m_bUnicode;
  unsigned char m_bNil;
  unsigned char m_bCharString;
  XMLCh* m_pUnicodeText;  // owned (new[]); filled only in Unicode mode
  unsigned int m_uiUnicodeCount;
  unsigned int m_uiUnicodeCapacity;  // units the buffer holds, its NUL included
  bool m_bUnicodeText;               // whether the element has gathered any
  MDataXmlDeserializerIdxList* m_pPrefixList;  // owned
  MBasicString m_name;  // the local name of a child element starting whose slot is not known yet
  // The top element's name, which its context borrows, and its class name when the
  // element names no xsi:type.
  MBasicString m_topName;
  std::u16string m_topParsed;
  MBasicString m_topClassName;
  // The xsi:type values met so far, while the documents declare the same prefixes, the
  // registry changes nothing (see reset) and the XSD registry's map of types stays at
  // m_typeMapVersion.
  std::vector<TypeName> m_types;
  unsigned long m_typeMapVersion = 0;
  // While the registry's change count stays m_lookupChanges (see reset): the classes
  // met so far.
  std::vector<std::pair<MBasicString, const MBaseClassDescription*>> m_classes;
  unsigned long m_lookupChanges = 0;
  bool m_bLookupsKept = false;
  // As long: the slots met so far, the first m_slotCount of m_slotPool (whose objects
  // stay for good). The first few are looked through in order; the rest are found by
  // key in m_slotIndex. Open contexts borrow their names.
  std::vector<std::unique_ptr<ChildSlot>> m_slotPool;
  size_t m_slotCount = 0;
  std::unordered_map<std::string, const ChildSlot*> m_slotIndex;
  std::string m_slotKey;  // the key being looked up, its room kept between elements
  ChildSlot m_spareSlot;  // a slot beyond what a document remembers
  // The items of the open sequences not handed over yet, innermost sequence's last; see
  // holdItem. Owned; its room stays for the next documents.
  std::vector<MData*> m_items;
};

namespace MXmlToYxText {

// A parser's message in the form the errors carry: in Latin-1, or a stand-in where
// Latin-1 cannot show it.
MBasicString messageOf(const XMLCh* message);

}  // namespace MXmlToYxText

#endif
