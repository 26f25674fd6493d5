// The writing state of one value in the bus data form, and the namespace prefix list of
// the messages one bus writer writes.
#ifndef MESSAGE_MDATAQVSERIALIZERCONTEXT_H
#define MESSAGE_MDATAQVSERIALIZERCONTEXT_H

#include "KovUtil/MBasicString.h"
#include "message/MDataSerializerContext.h"

#include <string>
#include <unordered_map>
#include <vector>

class MTree;
typedef struct __kovqvMsg __kovqvMsg;

class MDataQvSerializerContext : public MDataSerializerContext {
 public:
  // `tree` is the message tree for the top-level value and null below it; the value's
  // fields go into `parentTree`. With `needsPrefix` 1 (every nested value) a structured
  // value is built in a tree of its own and appended to the parent as one nested
  // message under `name`; with 0 (the top) its fields go straight into the parent.
  // `name` is borrowed: its text must outlive the context.
  MDataQvSerializerContext(const char* name, const MData* data, MTree* tree, MTree* parentTree,
                           unsigned char needsPrefix);
  ~MDataQvSerializerContext() override;

  // Each puts one field named by the context's name into the parent tree.
  void append(const void* data, unsigned int length, MDataType type) override;
  void append(float value) override;
  void append(double value) override;
  // The text runs to its NUL; `length` is not used.
  void append(const char* text, unsigned int length) override;
  // A copy of the tree, as a nested message.
  virtual void append(MTree* tree);

  // The name of sequence item `position` (from 1): "^" position "^", prebuilt up to 1023
  // and formatted into `buffer` beyond.
  static const char* itemName(unsigned long position, char (&buffer)[24]);
  // The same, with its length.
  static const char* itemName(unsigned long position, char (&buffer)[24], unsigned int& length);

  MTree* getTree() const { return m_pTree; }
  MTree* getParentTree() const { return m_pParentTree; }
  unsigned char doesNeedPrefix() const { return m_bNeedsPrefix; }

 private:
  MTree* m_pTree;        // not owned; null below the top
  MTree* m_pParentTree;  // not owned
  unsigned char m_bNeedsPrefix;
};

// The parent paths of the classes a writer has written, numbered from 0 in the order it
// met them. clear() forgets them all and keeps their storage for the next message.
class MDataQvSerializerIdxList {
 public:
  MDataQvSerializerIdxList();
  ~MDataQvSerializerIdxList();

  // The prefix's index; a new prefix gets the next one.
  unsigned int findAndSetIdx(const MBasicString& prefix);
  unsigned int getCount() const { return m_uiCount; }
  // Appends one string field per prefix to the message: "default" for index 0, the
  // decimal index otherwise.
  void toMessage(__kovqvMsg* message) const;
  // Whether the message holds exactly the fields toMessage would append to an empty one.
  bool isIn(const __kovqvMsg* message) const;
  // Makes the message hold exactly those fields: left as it is when it does, else emptied
  // of its fields and given them; whether it changed the message. A failure raises and
  // leaves the message without fields.
  bool writeInto(__kovqvMsg* message) const;
  // Whether the list is, prefix for prefix, the one the last writeInto wrote into (or
  // found in) `message`: for a caller that knows nothing else changed that message since.
  bool isWrittenInto(const __kovqvMsg* message) const {
    return message != nullptr && message == m_pWrittenInto && m_uiCount == m_uiWrittenCount && !m_bRewritten;
  }
  // Forgets every prefix, for the next message.
  void clear();

 private:
  MDataQvSerializerIdxList(const MDataQvSerializerIdxList&) = delete;
  MDataQvSerializerIdxList& operator=(const MDataQvSerializerIdxList&) = delete;

  struct Prefix {
    std::string path;
    unsigned int index = 0;
  };
  // The prefix of index `position`, which is also its place in the list.
  const Prefix& at(size_t position) const { return position == 0 ? m_first : m_more[position - 1]; }
  // The prefixes in the order peers see them, with the field name of each ("default" or
  // its index) in `digits` rows of 16 characters.
  void ordered(std::vector<const Prefix*>& order) const;
  static const char* fieldName(const Prefix& prefix, char (&digits)[16]);
  // The prefixes in that order: `single` for a list of at most one (the common message
  // of one package: no order to find), else `order`.
  const Prefix* const* inOrder(const Prefix*& single, std::vector<const Prefix*>& order) const {
    single = &m_first;
    if (m_uiCount <= 1) return &single;
    ordered(order);
    return order.data();
  }
  // What toMessage and isIn do for the prefixes in that order.
  void append(__kovqvMsg* message, const Prefix* const* list) const;
  bool holds(const __kovqvMsg* message, const Prefix* const* list) const;
  // A message names few packages: a list looked through is cheaper than a map. Past
  // kIndexFrom of them a map by path finds them instead.
  static const size_t kIndexFrom = 16;
  // The first prefix is held in place (most messages name one package, and a writer is
  // often cloned for one message), the others after it.
  Prefix m_first;
  std::vector<Prefix> m_more;  // from the second prefix on; past m_uiCount - 1, kept storage
  std::unordered_map<std::string, unsigned int> m_index;  // filled from kIndexFrom prefixes on
  unsigned int m_uiCount;  // the prefixes held
  // The message the last writeInto left holding the list, and the count then; whether a
  // prefix has been put in a place since that then held another or none.
  mutable const __kovqvMsg* m_pWrittenInto = nullptr;
  mutable unsigned int m_uiWrittenCount = 0;
  mutable bool m_bRewritten = false;
};

#endif
