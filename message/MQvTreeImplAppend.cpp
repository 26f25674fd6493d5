// The typed appends and reads of the bus tree body. Every bus call passes field id 0:
// fields are added and found by name alone, and an append never replaces a field.
#include "message/MQvTreeImpl.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "message/MMessageRaise.h"

#include <cstring>

namespace {

using MQvStatusCheck::check;

const MQvNodeImpl* fieldBody(const MNodeImpl& node) { return dynamic_cast<const MQvNodeImpl*>(&node); }

}  // namespace

// ---- Plain values ------------------------------------------------------------------------

void MQvTreeImpl::append(const MBasicString& name, short value) {
  check(kovqvMsg_AddI16Ex(m_field.data.msg, name.c_str(), value, 0));
}

void MQvTreeImpl::append(const MBasicString& name, int value) {
  check(kovqvMsg_AddI32Ex(m_field.data.msg, name.c_str(), value, 0));
}

void MQvTreeImpl::append(const MBasicString& name, long long value) {
  check(kovqvMsg_AddI64Ex(m_field.data.msg, name.c_str(), value, 0));
}

void MQvTreeImpl::append(const MBasicString& name, unsigned short value) {
  check(kovqvMsg_AddU16Ex(m_field.data.msg, name.c_str(), value, 0));
}

void MQvTreeImpl::append(const MBasicString& name, unsigned int value) {
  check(kovqvMsg_AddU32Ex(m_field.data.msg, name.c_str(), value, 0));
}

void MQvTreeImpl::append(const MBasicString& name, unsigned long long value) {
  check(kovqvMsg_AddU64Ex(m_field.data.msg, name.c_str(), value, 0));
}

void MQvTreeImpl::append(const MBasicString& name, float value) { appendFast(name.c_str(), value); }

void MQvTreeImpl::append(const MBasicString& name, double value) { appendFast(name.c_str(), value); }

void MQvTreeImpl::append(const MBasicString& name, const MBasicString& value) {
  appendFast(name.c_str(), value.c_str());
}

void MQvTreeImpl::append(const MBasicString& name, const char* value) { appendFast(name.c_str(), value); }

void MQvTreeImpl::append(const MBasicString& name, const char* data, int length) {
  if (data == nullptr || length < 1) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "buffer");
  check(kovqvMsg_AddOpaqueEx(m_field.data.msg, name.c_str(), data, static_cast<uint32_t>(length), 0));
}

void MQvTreeImpl::appendFast(const char* name, float value) {
  check(kovqvMsg_AddF32Ex(m_field.data.msg, name, value, 0));
}

void MQvTreeImpl::appendFast(const char* name, double value) {
  check(kovqvMsg_AddF64Ex(m_field.data.msg, name, value, 0));
}

void MQvTreeImpl::appendFast(const char* name, const char* value) {
  check(kovqvMsg_AddStringEx(m_field.data.msg, name, value, 0));
}

// ---- Described values, nodes and trees -----------------------------------------------------

void MQvTreeImpl::append(const MBasicString& name, MDataType type, unsigned size, const void* data) {
  appendFast(name.c_str(), type, size, data);
}

void MQvTreeImpl::appendFast(const char* name, MDataType type, unsigned size, const void* data) {
  if (data == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "Data");
  if (type == M_TREE) {
    check(kovqvMsg_AddMsgEx(m_field.data.msg, name, *static_cast<kovqvMsg* const*>(data), 0));
    return;
  }
  // A value the record holds itself needs no node; its size is checked all the same.
  kovqvLocalData inlined;
  std::memset(&inlined, 0, sizeof(inlined));
  uint8_t fieldType = static_cast<uint8_t>(type & 0xff);
  uint32_t fieldSize = size;
  if (MQvNodeImpl::inlineValue(fieldType, size, data, inlined, fieldType, fieldSize)) {
    check(appendHelper(name, static_cast<unsigned char>(type & 0xff), inlined, size, 0));
    return;
  }
  // The scratch node checks the size against the type and converts the value.
  MQvNodeImpl scratch(MBasicString(name), type, static_cast<long>(size), data);
  kovqvLocalData value = scratch.get_kovqvMsgField()->data;
  const kovqv_status status =
      appendHelper(name, static_cast<unsigned char>(type & 0xff), value, size, 0);
  check(status);
}

void MQvTreeImpl::addNode(const char* name, const MQvNodeImpl& node) {
  // An XML-kind tree's record holds its message, not XML bytes: it is no field value.
  const kovqvMsgField* field = node.get_kovqvMsgField();
  const MQvTreeImpl* tree = fromNode(&node);
  if (field->type == KOVQVMSG_XML && tree != nullptr && tree->xmlHoldsMessage()) return;
  kovqvLocalData value = field->data;
  check(appendHelper(name, field->type, value, field->size, 0));
}

void MQvTreeImpl::append(const MBasicString& name, const MNodeImpl& node) {
  if (node.getClassID() != M_CLASSID_FIELD_BODY) return;
  const MQvNodeImpl* body = fieldBody(node);
  if (body == nullptr) return;
  if (body->get_kovqvMsgField()->type == KOVQVMSG_NONE) {
    M_THROW(M_ERR_USAGE_NULL_PARAMETER, "refMNode contains no data");
  }
  addNode(name.c_str(), *body);
}

void MQvTreeImpl::append(const MNodeImpl& node) {
  const int classId = node.getClassID();
  if (classId != M_CLASSID_FIELD_BODY && classId != M_CLASSID_QV_TREE_BODY) return;
  const MQvNodeImpl* body = fieldBody(node);
  if (body == nullptr) return;
  const kovqvMsgField* field = body->get_kovqvMsgField();
  if (field->type == KOVQVMSG_NONE) M_THROW(M_ERR_DATA_EMPTY_NODE_PARAMETER, "");
  addNode(field->name, *body);
}

void MQvTreeImpl::append(const MBasicString& name, const MTreeImpl& tree) {
  appendFast(name.c_str(), tree);
}

void MQvTreeImpl::appendFast(const char* name, const MTreeImpl& tree) {
  if (tree.getClassID() != M_CLASSID_QV_TREE_BODY) return;
  const MQvTreeImpl* body = fromNode(&tree);
  if (body == nullptr) return;
  if (body->m_field.type == KOVQVMSG_NONE) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "refMTree contains no data");
  addNode(name, *body);
}

void MQvTreeImpl::append(const MTreeImpl& tree) {
  const int classId = tree.getClassID();
  if (classId != M_CLASSID_FIELD_BODY && classId != M_CLASSID_QV_TREE_BODY) return;
  const MQvTreeImpl* body = fromNode(&tree);
  if (body == nullptr) return;
  if (body->m_field.type == KOVQVMSG_NONE) M_THROW(M_ERR_DATA_EMPTY_NODE_PARAMETER, "");
  addNode(body->m_field.name, *body);
}

// ---- Reads ---------------------------------------------------------------------------------

bool MQvTreeImpl::get(const MBasicString& name, short& value) const {
  int16_t v = 0;
  if (kovqvMsg_GetI16Ex(m_field.data.msg, name.c_str(), &v, 0) != KOVQV_OK) return false;
  value = v;
  return true;
}

bool MQvTreeImpl::get(const MBasicString& name, int& value) const {
  return kovqvMsg_GetI32Ex(m_field.data.msg, name.c_str(), reinterpret_cast<int32_t*>(&value), 0) ==
         KOVQV_OK;
}

bool MQvTreeImpl::get(const MBasicString& name, long long& value) const {
  return kovqvMsg_GetI64Ex(m_field.data.msg, name.c_str(), reinterpret_cast<int64_t*>(&value), 0) ==
         KOVQV_OK;
}

bool MQvTreeImpl::get(const MBasicString& name, unsigned short& value) const {
  return kovqvMsg_GetU16Ex(m_field.data.msg, name.c_str(), &value, 0) == KOVQV_OK;
}

bool MQvTreeImpl::get(const MBasicString& name, unsigned int& value) const {
  return kovqvMsg_GetU32Ex(m_field.data.msg, name.c_str(), &value, 0) == KOVQV_OK;
}

bool MQvTreeImpl::get(const MBasicString& name, unsigned long long& value) const {
  return kovqvMsg_GetU64Ex(m_field.data.msg, name.c_str(), reinterpret_cast<uint64_t*>(&value), 0) ==
         KOVQV_OK;
}

bool MQvTreeImpl::get(const MBasicString& name, float& value) const {
  return kovqvMsg_GetF32Ex(m_field.data.msg, name.c_str(), &value, 0) == KOVQV_OK;
}

bool MQvTreeImpl::get(const MBasicString& name, double& value) const {
  return kovqvMsg_GetF64Ex(m_field.data.msg, name.c_str(), &value, 0) == KOVQV_OK;
}

bool MQvTreeImpl::get(const MBasicString& name, MBasicString& value) const {
  const char* text = nullptr;
  if (kovqvMsg_GetStringEx(m_field.data.msg, name.c_str(), &text, 0) != KOVQV_OK) return false;
  value = text;
  return true;
}

bool MQvTreeImpl::get(const MBasicString& name, char*& data, int& length) const {
  const void* bytes = nullptr;
  uint32_t size = 0;
  if (kovqvMsg_GetOpaqueEx(m_field.data.msg, name.c_str(), &bytes, &size, 0) != KOVQV_OK) {
    length = 0;
    return false;
  }
  data = static_cast<char*>(const_cast<void*>(bytes));
  length = static_cast<int>(size);
  return true;
}

bool MQvTreeImpl::get(const MBasicString& name, MNodeImpl& out) const {
  if (out.getClassID() != M_CLASSID_FIELD_BODY) return false;
  MQvNodeImpl* target = dynamic_cast<MQvNodeImpl*>(&out);
  if (target == nullptr) return false;
  kovqvMsgField field;
  std::memset(&field, 0, sizeof(field));
  if (kovqvMsg_GetFieldEx(m_field.data.msg, name.c_str(), &field, 0) != KOVQV_OK) return false;
  target->Copy_kovqvMsgField(field, 1);
  return true;
}

bool MQvTreeImpl::get(const MBasicString& name, MTreeImpl& out) const {
  const int classId = out.getClassID();
  if (classId != M_CLASSID_FIELD_BODY && classId != M_CLASSID_QV_TREE_BODY) return false;
  MQvTreeImpl* target = fromNode(&out);
  if (target == nullptr) return false;
  kovqvMsgField field;
  std::memset(&field, 0, sizeof(field));
  if (kovqvMsg_GetFieldEx(m_field.data.msg, name.c_str(), &field, 0) != KOVQV_OK) return false;
  if (field.type != KOVQVMSG_MSG) return false;
  // Copied before the target lets go of its message, which may be this very tree's.
  target->Copy_kovqvMsgField(field, 1);
  return true;
}
