#include "message/MMarshaller.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MGUID.h"
#include "KovUtil/MGUIDGenerator.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/MUtilities.h"
#include "data/MData.h"
#include "data/MDataFactory.h"
#include "jms/MJms_LibMgr.h"
#include "kovqv.h"
#include "message/MMessageRaise.h"
#include "message/MQvNodeImpl.h"
#include "message/MQvTreeImpl.h"
#include "message/MTrackingInfo.h"
#include "message/MTree.h"
#include "message/MUnicodeMode.h"

#include <cstring>
#include <memory>
#include <utility>

namespace {

const char* const kType = "^type^";
const char* const kFormat = "^pfmt^";
const char* const kVersion = "^ver^";
const char* const kEncoding = "^encoding^";
const char* const kGuid = "^guid^";
const char* const kTracking = "^tracking^";
const char* const kData = "^data^";
const char* const kXmlData = "^xmldata^";

const char* const kJmsType = "yx_type";
const char* const kJmsFormat = "yx_pfmt";
const char* const kJmsVersion = "yx_ver";
const char* const kJmsEncoding = "yx_encoding";

// The bus library's "no such field".
const kovqv_status kNotFound = 35;

// A received envelope's fields, read once by index, with the first field of each
// envelope name found in the same walk: each envelope field is then taken from here when
// it is of the kind asked for, as the named getter would give it, and only a field of
// another kind (the getters widen) is asked for by name, so a received message costs one
// walk rather than a lookup per envelope field. An envelope of many fields is not read
// here: every field is then asked for.
class EnvelopeFields {
 public:
  enum Slot { kTypeSlot, kFormatSlot, kVersionSlot, kEncodingSlot, kGuidSlot, kDataSlot, kTrackingSlot, kSlots };

  explicit EnvelopeFields(const kovqvMsg* envelope) : m_envelope(envelope) {
    uint32_t count = 0;
    if (kovqvMsg_GetNumFields(envelope, &count) != KOVQV_OK || count > kFew) return;
    for (int& first : m_first) first = -1;
    // All in one call, each record as the getter by index fills it.
    uint32_t got = 0;
    if (kovqvMsg_GetFieldsByIndex(envelope, 0, m_fields, count, &got) != KOVQV_OK || got != count) return;
    for (uint32_t index = 0; index < count; ++index) {
      const kovqvMsgField& field = m_fields[index];
      const int slot = slotOf(field.name);
      m_envelopeField[index] = slot >= 0;
      if (slot >= 0 && m_first[slot] < 0) m_first[slot] = static_cast<int>(index);
    }
    m_read = true;
  }
  bool read() const { return m_read; }
  const kovqvMsgField& field(uint32_t index) const { return m_fields[index]; }
  bool isEnvelopeField(uint32_t index) const { return m_envelopeField[index]; }

  // The slot of an envelope name, or -1. Every envelope name starts with '^': the names
  // of a record's properties seldom do.
  static int slotOf(const char* name) {
    static const char* const kNames[kSlots] = {kType, kFormat, kVersion, kEncoding, kGuid, kData, kTracking};
    if (name == nullptr || name[0] != '^') return -1;
    for (int slot = 0; slot < kSlots; ++slot) {
      if (name[1] == kNames[slot][1] && MStrUtil::sameText(name, kNames[slot])) return slot;
    }
    return -1;
  }

  kovqv_status getI16(Slot slot, const char* name, int16_t* value) const {
    const kovqvMsgField* found = nullptr;
    const kovqv_status status = first(slot, KOVQVMSG_I16, found);
    if (found != nullptr) *value = found->data.i16;
    return status != KOVQV_INVALID_ARG ? status : kovqvMsg_GetI16Ex(m_envelope, name, value, 0);
  }
  kovqv_status getString(Slot slot, const char* name, const char** value) const {
    const kovqvMsgField* found = nullptr;
    const kovqv_status status = first(slot, KOVQVMSG_STRING, found);
    if (found != nullptr) *value = found->data.str;
    return status != KOVQV_INVALID_ARG ? status : kovqvMsg_GetStringEx(m_envelope, name, value, 0);
  }
  kovqv_status getMsg(Slot slot, const char* name, kovqvMsg** value) const {
    const kovqvMsgField* found = nullptr;
    const kovqv_status status = first(slot, KOVQVMSG_MSG, found);
    if (found != nullptr) *value = found->data.msg;
    return status != KOVQV_INVALID_ARG ? status : kovqvMsg_GetMsgEx(m_envelope, name, value, 0);
  }

 private:
  static constexpr uint32_t kFew = 16;
  // The first field so named (the one a getter finds): OK with it when it is of `type`,
  // "not found" when the envelope has none, and KOVQV_INVALID_ARG for "ask the getter".
  kovqv_status first(Slot slot, uint8_t type, const kovqvMsgField*& found) const {
    if (!m_read) return KOVQV_INVALID_ARG;
    if (m_first[slot] < 0) return kNotFound;
    const kovqvMsgField& field = m_fields[m_first[slot]];
    if (field.type != type) return KOVQV_INVALID_ARG;
    found = &field;
    return KOVQV_OK;
  }

  const kovqvMsg* m_envelope;
  kovqvMsgField m_fields[kFew];
  bool m_envelopeField[kFew];
  int m_first[kSlots];
  bool m_read = false;
};

bool isEnvelopeField(const char* name) { return EnvelopeFields::slotOf(name) >= 0; }

// A bus failure while packing: "Packing error: " and the status text.
void checkPacking(kovqv_status status) {
  if (status != KOVQV_OK) M_THROW(M_ERR_WIRE_PROTOCOL_PACKING_ERROR, kovqvStatus_GetText(status));
}

// The representation values a tree goes out with.
struct Representation {
  short type;
  short format;
  short version;
};

// A tree that has never been stamped (type and version both 0) goes out with the
// values of its data form: the bus form for format 2, the XML form otherwise.
Representation representationOf(const MTree& tree, bool busForm) {
  if (tree.getRepresentationType() == 0 && tree.getRepresentationVersion() == 0) {
    return {busForm ? M_PACKING_DATATYPE_YXQVMSG : M_PACKING_DATATYPE_XMLQVMSG, M_PACKING_FORMAT_CONST,
            busForm ? M_PACKING_VERSION_YX30 : M_PACKING_VERSION_XMLQV};
  }
  return {tree.getRepresentationType(), tree.getRepresentationFormat(), tree.getRepresentationVersion()};
}

bool unicode() { return MUnicodeMode::isOn(); }
// The encoding an envelope's header names for the texts of its record.
short headerEncoding() { return unicode() ? M_PACKING_ENCODING_UTF8 : M_PACKING_ENCODING_LATIN_1; }

// The tree's tracking record, an empty one made in a tree that has none; `held` keeps a
// copy for a tree that does not keep it as a bus record.
const MTrackingInfo& trackingOf(const MTree& tree, std::unique_ptr<MTrackingInfo>& held) {
  if (MQvTreeImpl* body = MQvTreeImpl::fromNode(tree.getTreeImpl())) return body->trackingRecord();
  held.reset(MHeapNew<MTrackingInfo>(const_cast<MTree&>(tree).getTrackingInfo()));
  return *held;
}

// The envelope's first fields: the representation values, the encoding and, when asked
// for, a new GUID.
void addHeader(kovqvMsg* envelope, const Representation& values, MGUIDGenerator* stampGuid) {
  checkPacking(kovqvMsg_AddI16Ex(envelope, kType, values.type, 0));
  checkPacking(kovqvMsg_AddI16Ex(envelope, kFormat, values.format, 0));
  checkPacking(kovqvMsg_AddI16Ex(envelope, kVersion, values.version, 0));
  checkPacking(kovqvMsg_AddI16Ex(envelope, kEncoding, headerEncoding(), 0));
  if (stampGuid != nullptr) {
    std::unique_ptr<MGUID> guid(stampGuid->newGUID());
    checkPacking(kovqvMsg_AddStringEx(envelope, kGuid, guid->toString().c_str(), 0));
  }
}

}  // namespace

MMarshaller::MMarshaller(unsigned char stampGuid)
    : m_bStampGuid(stampGuid), m_bQvError(0), m_pGuidGenerator(nullptr), m_pEmpty(nullptr) {
  if (stampGuid == 1) m_pGuidGenerator = MHeapNew<MGUIDGenerator>();
}

MMarshaller::~MMarshaller() {
  delete m_pGuidGenerator;
  // By hand: the placeholder is a member of the installed class, held as its pointer.
  if (m_pEmpty != nullptr) kovqvMsg_Destroy(m_pEmpty);
}

// ---- Bus envelope -----------------------------------------------------------------------------

void MMarshaller::pack(const MTree& tree, __kovqvMsg* envelope, MMessageFormat target) const {
  if (envelope == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "envelope");
  const MMessageFormat own = tree.getMessageFormat();
  if (target == M_XMLJMS_MESSAGE_FORMAT && own != M_QV_MESSAGE_FORMAT) {
    // A JMS tree has no bus message to nest: it goes through packJMS on its own message.
    M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "A tree cannot be packed on the bus in message format 3");
  }
  std::unique_ptr<MTree> converted;
  const MTree* chosen = &tree;
  if (own != target && own != M_QV_MESSAGE_FORMAT) {
    converted.reset(MHeapNew<MTree>(target));
    convertTree(tree, *converted);
    chosen = converted.get();
  }
  __kovqvMsg* body = chosen->to_kovqvMsg();
  if (body == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "The tree holds no bus message");

  const bool busForm = target == M_YXQV_MESSAGE_FORMAT;
  addHeader(envelope, representationOf(*chosen, busForm), m_bStampGuid == 1 && busForm ? m_pGuidGenerator : nullptr);

  std::unique_ptr<MEnumerator<MBasicString, MQvNodeImpl*>> properties(
      chosen->getTreeImpl()->newPropertyEnumerator());
  if (properties) {
    MBasicString name;
    MQvNodeImpl* node = nullptr;
    while (properties->next(name, node)) {
      if (node->getClassID() == M_CLASSID_QV_TREE_BODY) {
        checkPacking(kovqvMsg_AddMsgEx(envelope, name.c_str(), MQvTreeImpl::fromNode(node)->to_kovqvMsg(), 0));
      } else {
        checkPacking(kovqvMsg_AddField(envelope, node->get_kovqvMsgField()));
      }
    }
  }

  // The record moves out of the tree's own message into the envelope; a tree without
  // one in its message sends the record it keeps beside it.
  kovqvMsg* tracking = nullptr;
  if (kovqvMsg_GetMsgEx(body, kTracking, &tracking, 0) == KOVQV_OK) {
    kovqv_status status = kovqvMsg_AddMsgEx(envelope, kTracking, tracking, 0);
    if (status != KOVQV_OK) M_THROW_QV(status);
    status = kovqvMsg_RemoveFieldEx(body, kTracking, 0);
    if (status != KOVQV_OK) M_THROW_QV(status);
  } else {
    std::unique_ptr<MTrackingInfo> held;
    const kovqv_status status = kovqvMsg_AddMsgEx(envelope, kTracking, trackingOf(tree, held).readTrackingMsg(), 0);
    if (status != KOVQV_OK) M_THROW_QV(status);
  }

  checkPacking(kovqvMsg_AddMsgEx(envelope, kData, body, 0));
}

// ---- Packing in place -------------------------------------------------------------------------

__kovqvMsg* MMarshaller::openInPlace(__kovqvMsg* envelope, const std::vector<std::string>& layout) {
  if (envelope == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "envelope");
  if (m_pEmpty == nullptr) checkPacking(kovqvMsg_Create(&m_pEmpty));
  // The representation values are overwritten in place once the tree has them.
  addHeader(envelope, Representation{0, 0, 0}, m_bStampGuid == 1 ? m_pGuidGenerator : nullptr);
  for (const std::string& name : layout) checkPacking(kovqvMsg_AddMsgEx(envelope, name.c_str(), m_pEmpty, 0));
  checkPacking(kovqvMsg_AddMsgEx(envelope, kTracking, m_pEmpty, 0));
  checkPacking(kovqvMsg_AddMsgEx(envelope, kData, m_pEmpty, 0));
  kovqvMsg* body = nullptr;
  checkPacking(kovqvMsg_GetMsgEx(envelope, kData, &body, 0));
  return body;
}

__kovqvMsg* MMarshaller::reopenInPlace(__kovqvMsg* envelope, __kovqvMsg* body) {
  bool headChanged = false;
  return reopenInPlace(envelope, body, headChanged);
}

short MMarshaller::reopenedEncoding() const { return headerEncoding(); }

__kovqvMsg* MMarshaller::reopenInPlace(__kovqvMsg* envelope, __kovqvMsg* body, bool& headChanged) {
  headChanged = true;
  if (envelope == nullptr || body == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "envelope");
  checkPacking(kovqvMsg_Clear(body));
  bool changed = false;
  const short encoding = reopenedEncoding();
  // addHeader put the encoding fourth, after the representation values: while it stands
  // there with this value, as it does from one send to the next, it is left as it is
  // rather than looked up by its name.
  kovqvMsgField field;
  if (kovqvMsg_GetFieldByIndex(envelope, &field, 3) != KOVQV_OK || field.type != KOVQVMSG_I16 || field.id != 0 ||
      field.name == nullptr || std::strcmp(field.name, kEncoding) != 0 || field.data.i16 != encoding) {
    checkPacking(kovqvMsg_UpdateI16Ex(envelope, kEncoding, encoding, 0));
    changed = true;
  }
  if (reopensWithNewGuid()) {
    std::unique_ptr<MGUID> guid(m_pGuidGenerator->newGUID());
    checkPacking(kovqvMsg_UpdateStringEx(envelope, kGuid, guid->toString().c_str(), 0));
    changed = true;
  }
  headChanged = changed;
  return body;
}

bool MMarshaller::closeInPlace(const MTree& tree, __kovqvMsg* envelope, const std::vector<std::string>& layout) const {
  return fillInPlace(const_cast<MTree&>(tree), envelope, layout, false);
}

bool MMarshaller::closeInPlaceTaking(MTree& tree, __kovqvMsg* envelope, const std::vector<std::string>& layout) const {
  return fillInPlace(tree, envelope, layout, true);
}

namespace {

// Puts `value` into the envelope's nested-message field `name`: moved there when it may
// be taken (the envelope's empty placeholder goes back in its place), copied otherwise
// or when it cannot move (a message nested in another).
kovqv_status fillPlaceholder(__kovqvMsg* envelope, const char* name, __kovqvMsg* value, bool take) {
  if (take && kovqvMsg_SwapMsgEx(envelope, name, value, 0) == KOVQV_OK) return KOVQV_OK;
  return kovqvMsg_UpdateMsgEx(envelope, name, value, 0);
}

}  // namespace

bool MMarshaller::fillInPlace(MTree& tree, __kovqvMsg* envelope, const std::vector<std::string>& layout,
                              bool take) const {
  kovqvMsg* body = nullptr;
  if (tree.getMessageFormat() != M_YXQV_MESSAGE_FORMAT || kovqvMsg_GetMsgEx(envelope, kData, &body, 0) != KOVQV_OK ||
      tree.to_kovqvMsg() != body) {
    return false;
  }
  kovqvMsg* tracking = nullptr;
  if (kovqvMsg_GetMsgEx(body, kTracking, &tracking, 0) == KOVQV_OK) return false;
  // The properties go in the order pack would enumerate them. A layout of a few names
  // is checked without a list on the heap.
  constexpr size_t kFew = 8;
  kovqvMsg* few[kFew];
  std::vector<kovqvMsg*> many;
  if (layout.size() > kFew) many.resize(layout.size());
  kovqvMsg** values = layout.size() > kFew ? many.data() : few;
  size_t count = 0;
  std::unique_ptr<MEnumerator<MBasicString, MQvNodeImpl*>> properties(tree.getTreeImpl()->newPropertyEnumerator());
  if (properties) {
    MBasicString name;
    MQvNodeImpl* node = nullptr;
    while (properties->next(name, node)) {
      if (count == layout.size() || layout[count] != name.c_str() || node->getClassID() != M_CLASSID_QV_TREE_BODY) {
        return false;
      }
      values[count++] = MQvTreeImpl::fromNode(node)->to_kovqvMsg();
    }
  }
  if (count != layout.size()) return false;

  const Representation representation = representationOf(tree, true);
  checkPacking(kovqvMsg_UpdateI16Ex(envelope, kType, representation.type, 0));
  checkPacking(kovqvMsg_UpdateI16Ex(envelope, kFormat, representation.format, 0));
  checkPacking(kovqvMsg_UpdateI16Ex(envelope, kVersion, representation.version, 0));
  for (size_t i = 0; i < count; ++i) checkPacking(fillPlaceholder(envelope, layout[i].c_str(), values[i], take));
  std::unique_ptr<MTrackingInfo> held;
  // A record only read is copied into its place; a swap gives the record the placeholder,
  // so it must then hold its message alone.
  const MTrackingInfo& record = trackingOf(tree, held);
  const kovqv_status status = take ? fillPlaceholder(envelope, kTracking, record.changeTrackingMsg(), true)
                                   : kovqvMsg_UpdateMsgEx(envelope, kTracking, record.readTrackingMsg(), 0);
  if (status != KOVQV_OK) M_THROW_QV(status);
  return true;
}

namespace {

__kovqvMsg* nestedPlaceholder(__kovqvMsg* envelope, const char* name) {
  if (envelope == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "envelope");
  kovqvMsg* placeholder = nullptr;
  checkPacking(kovqvMsg_GetMsgEx(envelope, name, &placeholder, 0));
  return placeholder;
}

}  // namespace

__kovqvMsg* MMarshaller::propertyPlaceholder(__kovqvMsg* envelope, const char* name) {
  return nestedPlaceholder(envelope, name);
}

__kovqvMsg* MMarshaller::trackingPlaceholder(__kovqvMsg* envelope) { return nestedPlaceholder(envelope, kTracking); }

void MMarshaller::stampInPlace(__kovqvMsg* envelope, short type, short format, short version) {
  checkPacking(kovqvMsg_UpdateI16Ex(envelope, kType, type, 0));
  checkPacking(kovqvMsg_UpdateI16Ex(envelope, kFormat, format, 0));
  checkPacking(kovqvMsg_UpdateI16Ex(envelope, kVersion, version, 0));
}

bool MMarshaller::layoutOf(const MTree& tree, std::vector<std::string>& layout) {
  layout.clear();
  if (tree.getTreeImpl() == nullptr) return false;
  std::unique_ptr<MEnumerator<MBasicString, MQvNodeImpl*>> properties(tree.getTreeImpl()->newPropertyEnumerator());
  if (!properties) return true;
  MBasicString name;
  MQvNodeImpl* node = nullptr;
  while (properties->next(name, node)) {
    // A placeholder is found again by its name: it must be the envelope's only field so named.
    if (node->getClassID() != M_CLASSID_QV_TREE_BODY || isEnvelopeField(name.c_str())) {
      layout.clear();
      return false;
    }
    layout.emplace_back(name.c_str());
  }
  return true;
}

bool MMarshaller::fail(const char* text, int status) {
  m_error = MBasicString(text) + kovqvStatus_GetText(status);
  m_bQvError = 1;
  return false;
}

bool MMarshaller::unpack(__kovqvMsg* const& envelope, MTree& tree) { return unpackEnvelope(envelope, tree, 1); }

bool MMarshaller::unpackLending(__kovqvMsg* const& envelope, MTree& tree) {
  return unpackEnvelope(envelope, tree, 0);
}

bool MMarshaller::unpackEnvelope(__kovqvMsg* envelope, MTree& tree, unsigned char copyData) {
  m_bQvError = 0;
  if (envelope == nullptr) return fail("Failed to get Packing Type: ", KOVQV_INVALID_ARG);
  const MMessageFormat format = tree.getMessageFormat();

  const EnvelopeFields fields(envelope);
  int16_t value = 0;
  kovqv_status status = fields.getI16(EnvelopeFields::kTypeSlot, kType, &value);
  if (status != KOVQV_OK) return fail("Failed to get Packing Type: ", status);
  tree.setRepresentationType(value);
  status = fields.getI16(EnvelopeFields::kFormatSlot, kFormat, &value);
  if (status != KOVQV_OK) return fail("Failed to get Packing Format: ", status);
  tree.setRepresentationFormat(value);
  // Encoding and version are required only of XML text over the bus.
  status = fields.getI16(EnvelopeFields::kEncodingSlot, kEncoding, &value);
  if (status != KOVQV_OK) {
    if (format == M_XMLQV_MESSAGE_FORMAT) return fail("Failed to get Encoding: ", status);
    value = 0;
  }
  tree.setRepresentationEncoding(value);
  status = fields.getI16(EnvelopeFields::kVersionSlot, kVersion, &value);
  if (status != KOVQV_OK) {
    if (format == M_XMLQV_MESSAGE_FORMAT) return fail("Failed to get Packing Version: ", status);
    value = 0;
  }
  tree.setRepresentationVersion(value);

  if (format == M_YXQV_MESSAGE_FORMAT) {
    const char* guid = nullptr;
    status = fields.getString(EnvelopeFields::kGuidSlot, kGuid, &guid);
    if (status == kNotFound) {
      m_guid = MBasicString();
    } else if (status != KOVQV_OK) {
      return fail("Failed to get GUID: ", status);
    } else {
      m_guid = guid;
    }
  }

  uint32_t count = 0;
  status = kovqvMsg_GetNumFields(envelope, &count);
  if (status != KOVQV_OK) return fail("Failed to get number of fields: ", status);
  // A bus tree takes each property as it is read, rather than a copy of what was read.
  MQvTreeImpl* const busBody = MQvTreeImpl::fromNode(tree.getTreeImpl());
  for (uint32_t index = 0; index < count; ++index) {
    kovqvMsgField field;
    if (fields.read()) {
      if (fields.isEnvelopeField(index)) continue;
      field = fields.field(index);
    } else {
      std::memset(&field, 0, sizeof(field));
      status = kovqvMsg_GetFieldByIndex(envelope, &field, index);
      if (status != KOVQV_OK) return fail("Failed to get field by index:", status);
      if (isEnvelopeField(field.name)) continue;
    }
    const MBasicString name(field.name != nullptr ? field.name : "");
    if (busBody != nullptr) {
      if (field.type == KOVQVMSG_MSG) {
        // The prefix list of the thread's last dropped tree is most often this one.
        if (MQvTreeImpl* kept = busBody->reuseTreeProperty(name)) {
          bool refilled = false;
          try {
            refilled = kept->refillFrom(field);
          } catch (...) {
            // The body had no properties before: it is left without any again.
            busBody->destroyPropertyMapContents();
            throw;
          }
          if (refilled) continue;
        }
        busBody->adoptProperty(name, MHeapNew<MQvTreeImpl>(&field));
      } else {
        busBody->adoptProperty(name, MHeapNew<MQvNodeImpl>(&field));
      }
    } else if (field.type == KOVQVMSG_MSG) {
      MTree property(&field);
      tree.setProperty(name, &property);
    } else {
      MNode property(&field);
      tree.setProperty(name, &property);
    }
  }

  kovqvMsg* data = nullptr;
  status = fields.getMsg(EnvelopeFields::kDataSlot, kData, &data);
  if (status != KOVQV_OK) return fail("Failed to get message data: ", status);

  bool result = true;
  const void* xml = nullptr;
  uint32_t xmlSize = 0;
  status = kovqvMsg_GetXmlEx(data, kXmlData, &xml, &xmlSize, 0);
  if (status == KOVQV_OK && format == M_YXQV_MESSAGE_FORMAT) {
    tree.forceWireFormat(M_XMLQV_MESSAGE_FORMAT);
    m_error = "Failed to get yx qv data: ";
    result = false;
  } else if (status == kNotFound && format == M_XMLQV_MESSAGE_FORMAT) {
    tree.forceWireFormat(M_YXQV_MESSAGE_FORMAT);
    m_error = "Failed to get xml data:";
    result = false;
  } else if (status != KOVQV_OK && status != kNotFound) {
    m_error = "Failed to get yx qv data: ";
    m_bQvError = 1;
    return false;
  }

  // The tree's body, which the unpacking may have changed, takes the look at "^xmldata^"
  // made above instead of making it again.
  if (MQvTreeImpl* body = MQvTreeImpl::fromNode(tree.getTreeImpl())) {
    body->useMessageLookedAt("outQvMsg", data, copyData, status);
  } else {
    tree.use_kovqvMsg("outQvMsg", data, copyData);
  }
  if (copyData == 0) {
    if (MQvTreeImpl* body = MQvTreeImpl::fromNode(tree.getTreeImpl())) body->lendForCallback();
  }
  kovqvMsg* tracking = nullptr;
  if (fields.getMsg(EnvelopeFields::kTrackingSlot, kTracking, &tracking) == KOVQV_OK) {
    if (MQvTreeImpl* body = MQvTreeImpl::fromNode(tree.getTreeImpl())) {
      body->copyTrackingInfo(tracking);
    } else {
      tree.setTrackingInfo(MTrackingInfo(tracking));
    }
  }
  return result;
}

// ---- JMS envelope ----------------------------------------------------------------------------

void MMarshaller::packJMS(const MTree& tree) const {
  if (tree.getMessageFormat() != M_XMLJMS_MESSAGE_FORMAT) {
    // Converting here would stamp a message the caller never sees.
    M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "Only a tree of message format 3 can be packed for JMS");
  }
  __kovdlxMsg* message = tree.to_kovjmsMsg();
  if (message == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "The tree holds no JMS message");
  Representation values = {tree.getRepresentationType(), tree.getRepresentationFormat(),
                           tree.getRepresentationVersion()};
  if (values.type == 0 && values.version == 0) {
    values = {M_PACKING_DATATYPE_XMLJMSMSG, M_PACKING_FORMAT_CONST, M_PACKING_VERSION_XMLJMS};
  }
  const char* const charset = unicode() ? "UTF-8" : "ISO-8859-1";
  const short encoding = headerEncoding();
  const auto check = [](kovdlx_status status) {
    if (status != 0) M_THROW(M_ERR_WIRE_PROTOCOL_PACKING_ERROR, MJmsStatusText(status));
  };
  check(MJms_LibMgr::s_kovdlxMsg_SetShortProperty(message, kJmsType, values.type));
  check(MJms_LibMgr::s_kovdlxMsg_SetShortProperty(message, kJmsFormat, values.format));
  check(MJms_LibMgr::s_kovdlxMsg_SetShortProperty(message, kJmsVersion, values.version));
  check(MJms_LibMgr::s_kovdlxMsg_SetShortProperty(message, kJmsEncoding, encoding));
  check(MJms_LibMgr::s_kovdlxMsg_SetJMSEncoding(message, charset));
}

bool MMarshaller::unpackJMS(__kovdlxMsg* const& message, MTree& tree) {
  if (tree.getMessageFormat() != M_XMLJMS_MESSAGE_FORMAT) tree.forceWireFormat(M_XMLJMS_MESSAGE_FORMAT);
  struct Step {
    const char* name;
    void (MTree::*set)(short);
    const char* failure;
  };
  static const Step steps[] = {
      {kJmsType, &MTree::setRepresentationType, "Failed to get Packing Type: "},
      {kJmsFormat, &MTree::setRepresentationFormat, "Failed to get Packing Format: "},
      {kJmsEncoding, &MTree::setRepresentationEncoding, "Failed to get Encoding: "},
      {kJmsVersion, &MTree::setRepresentationVersion, "Failed to get Packing Version: "},
  };
  for (const Step& step : steps) {
    short value = 0;
    const kovdlx_status status = MJms_LibMgr::s_kovdlxMsg_GetShortProperty(message, step.name, &value);
    if (status != 0) {
      m_error = MBasicString(step.failure) + MJmsStatusText(status);
      return false;
    }
    (tree.*step.set)(value);
  }
  tree.use_kovjmsMsg(message, 1);
  return true;
}

// ---- Conversion -------------------------------------------------------------------------------

void MMarshaller::convertTree(const MTree& source, MTree& target) const {
  MClassRegistry* registry = source.getClassRegistry();
  if (registry == nullptr) M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "Publisher unable to handle the MTree passed in.");
  const MDataFactory factory(registry);
  std::unique_ptr<MData> value(factory.create(source, nullptr));
  MUtilities::serializeData(target, value.get(), target.getMessageFormat());
}
