// The wire envelope around a message tree, on the bus and on JMS, and the conversion of
// a tree from one message format into another.
//
// On the bus the envelope is an outer message with the representation values
// ("^type^", "^pfmt^", "^ver^", "^encoding^"), an optional message GUID ("^guid^"), one
// field per tree property, the tracking record ("^tracking^") and the tree's own message
// nested under "^data^". On JMS it is four short properties ("yx_type", "yx_pfmt",
// "yx_ver", "yx_encoding") and the character encoding of the tree's own text message.
//
// Every component that puts trees on the wire or takes them off owns one marshaller and
// uses it from one thread at a time. Reading an envelope never raises: it answers false
// and leaves the reason in getError.
#ifndef MESSAGE_MMARSHALLER_H
#define MESSAGE_MMARSHALLER_H

#include "KovUtil/MBasicString.h"
#include "message/MMessageFormat.h"

#include <string>
#include <vector>

typedef struct __kovqvMsg __kovqvMsg;
typedef struct __kovdlxMsg __kovdlxMsg;
class MGUIDGenerator;
class MTree;

class MMarshaller {
 public:
  // With `stampGuid` 1 every message packed in format 2 gets a new "^guid^".
  explicit MMarshaller(unsigned char stampGuid);
  virtual ~MMarshaller();

  virtual const char* getClassName() const { return "MMarshaller"; }

  // Appends the envelope of `tree` to `envelope`, a message the caller owns (normally
  // empty), for the wire format `target`. A tree of another format than the target is
  // converted first, except a plain bus tree (format 1), which goes as it is. A
  // "^tracking^" field in the tree's own message moves into the envelope. Raises on a
  // bus failure ("YXSDKC-0121", tracking "YXSDKC-0073"), and "YXSDKC-0101" for target
  // format 3 (a JMS tree goes through packJMS).
  virtual void pack(const MTree& tree, __kovqvMsg* envelope, MMessageFormat target) const;
  // Packing in place, for a sender that writes every tree afresh: the tree is written
  // straight into the envelope's "^data^" rather than copied there once finished, and the
  // bytes are those pack gives for format 2. openInPlace appends to the empty `envelope`
  // pack's fields in pack's order, with what is known only once the tree is written left
  // as placeholders: the representation values, one nested-message property per name of
  // `layout` (in that order), the tracking record; then an empty "^data^", whose message
  // it returns for the tree to borrow. closeInPlace fills the placeholders in from the
  // tree written over that message; false, the envelope being of no use, when the tree
  // does not fit (other properties, another message, a "^tracking^" field in its
  // message): the caller then packs the tree the ordinary way. Bus failures raise as in
  // pack.
  __kovqvMsg* openInPlace(__kovqvMsg* envelope, const std::vector<std::string>& layout);
  bool closeInPlace(const MTree& tree, __kovqvMsg* envelope, const std::vector<std::string>& layout) const;
  // Opens again an envelope that openInPlace laid out, for the same layout, and that a
  // send has used since: only "^data^" (whose message `body` is) is emptied, keeping its
  // storage, and a stamping marshaller gives the envelope a new GUID; the placeholders
  // keep what the last close put there until the next close fills them in. The fields
  // stay in pack's order, so the bytes are those openInPlace would give.
  __kovqvMsg* reopenInPlace(__kovqvMsg* envelope, __kovqvMsg* body);
  // The same, saying in `headChanged` whether a field before the placeholders changed
  // (the encoding, a GUID); true also when that raises.
  __kovqvMsg* reopenInPlace(__kovqvMsg* envelope, __kovqvMsg* body, bool& headChanged);
  // The encoding reopenInPlace leaves in the header, and whether it stamps a new GUID on
  // every reopening: reopening an envelope whose header holds that encoding and whose
  // body is empty, neither changed since, changes nothing when it stamps none.
  short reopenedEncoding() const;
  bool reopensWithNewGuid() const { return m_bStampGuid == 1 && m_pGuidGenerator != nullptr; }
  // As closeInPlace, for a tree that is only destroyed afterwards: its property messages
  // and tracking record move into the envelope rather than being copied there, and the
  // tree keeps the empty placeholders.
  bool closeInPlaceTaking(MTree& tree, __kovqvMsg* envelope, const std::vector<std::string>& layout) const;
  // Filling the placeholders without a tree, for a sender that writes the parts of a
  // tree straight into an envelope openInPlace laid out (and then only into it): the
  // message of the placeholder of property `name` (a name of the layout) and that of the
  // tracking record, each to be emptied and written where it stands; valid while the
  // envelope keeps its layout and no closeInPlace fills it. And the representation
  // values into theirs. Filled so, the envelope holds the bytes closeInPlace gives for a
  // tree of those parts. Bus failures raise as in pack.
  static __kovqvMsg* propertyPlaceholder(__kovqvMsg* envelope, const char* name);
  static __kovqvMsg* trackingPlaceholder(__kovqvMsg* envelope);
  static void stampInPlace(__kovqvMsg* envelope, short type, short format, short version);
  // The layout of the tree's properties for openInPlace; false (and empty) when they
  // cannot be packed in place.
  static bool layoutOf(const MTree& tree, std::vector<std::string>& layout);

  // Fills `tree` from a received envelope; the tree's format is what the receiver
  // expects. False on a bad envelope (isQvError true) or when the data form does not
  // match the format (the tree is then re-typed to the other one and holds the data and
  // the tracking record).
  virtual bool unpack(__kovqvMsg* const& envelope, MTree& tree);
  // As unpack, except that a bus tree borrows the envelope's "^data^" message rather
  // than taking a copy of it: for a tree that is gone before the envelope is and that
  // nobody changes meanwhile (a change would show in the envelope). A tree assigned
  // from it takes a copy (MQvNodeImpl::lendForCallback).
  bool unpackLending(__kovqvMsg* const& envelope, MTree& tree);
  // Stamps the JMS envelope on a format-3 tree's own message; "YXSDKC-0101" for a tree
  // of another format, "YXSDKC-0121" on a JMS failure.
  virtual void packJMS(const MTree& tree) const;
  // Fills `tree` (re-typed to format 3 first) from a received JMS message: the four
  // properties, then a copy of the message. False when a property cannot be read.
  virtual bool unpackJMS(__kovdlxMsg* const& message, MTree& tree);

  // Fills `target`, which has the wanted format, with the value `source` holds, read
  // and written again through the data forms of the class registry the source records;
  // "YXSDKC-0101" when it records none.
  void convertTree(const MTree& source, MTree& target) const;

  // The text left by the last failing or mismatching unpack or failing unpackJMS.
  const MBasicString& getError() const { return m_error; }
  // Whether the last unpack failed on a bus status.
  bool isQvError() const { return m_bQvError != 0; }
  // The "^guid^" of the last format-2 unpack.
  MBasicString getMessageGUID() const { return m_guid; }

 private:
  MMarshaller(const MMarshaller&) = delete;
  MMarshaller& operator=(const MMarshaller&) = delete;

  bool fillInPlace(MTree& tree, __kovqvMsg* envelope, const std::vector<std::string>& layout, bool take) const;
  // unpack (`copyData` 1) and unpackLending (0).
  bool unpackEnvelope(__kovqvMsg* envelope, MTree& tree, unsigned char copyData);
  // A failed envelope read: the text and the bus-error flag; always false.
  bool fail(const char* text, int status);

  unsigned char m_bStampGuid;
  MBasicString m_guid;
  MBasicString m_error;
  unsigned char m_bQvError;
  MGUIDGenerator* m_pGuidGenerator;  // owned; only with the stamp flag
  __kovqvMsg* m_pEmpty;              // owned; the empty message placeholders copy, made on first use
};

#endif
