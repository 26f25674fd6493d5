#include "message/MDataSerializer.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MRaise.h"
#include "data/MData.h"
#include "message/MDataSerializerContext.h"
#include "metadata/MClassIdentifiers.h"

bool MDataSerializer::isSerializable(const MData* data) const {
  if (data == nullptr) return false;
  switch (data->getClassID()) {
    case M_CLASSID_ASSOC_LIST:
    case M_CLASSID_INSTANCE:
    case M_CLASSID_SEQUENCE:
    case M_CLASSID_UNION:
      return true;
    default:
      return false;
  }
}

MDataSerializerContext* MDataSerializer::makeContext(const MData* /*data*/, MTree& /*tree*/) { return nullptr; }

void MDataSerializer::writeAny(MDataSerializerContext* context) {
  if (context == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MDataSerializer::writeAny");
  switch (context->getCategory()) {
    case M_CLASSID_ASSOC_LIST: writeAssocList(context); return;
    case M_CLASSID_BINARY: writeBinary(context); return;
    case M_CLASSID_BOOL: writeBool(context); return;
    case M_CLASSID_CHAR: writeChar(context); return;
    case M_CLASSID_DATE: writeDate(context); return;
    case M_CLASSID_DATE_TIME: writeDateTime(context); return;
    case M_CLASSID_FIXED: writeFixed(context); return;
    case M_CLASSID_INSTANCE: writeInstance(context); return;
    case M_CLASSID_INTEGER: writeInteger(context); return;
    case M_CLASSID_INTERVAL: writeInterval(context); return;
    case M_CLASSID_REAL: writeReal(context); return;
    case M_CLASSID_SEQUENCE: writeSequence(context); return;
    case M_CLASSID_STRING_DATA: writeStringData(context); return;
    case M_CLASSID_TIME: writeTime(context); return;
    case M_CLASSID_UNION: writeUnion(context); return;
    default:
      M_THROW(M_ERR_DATA_BAD_TYPE, MBasicString("Cannnot serialize - bad type for attribute: ") + context->getNodeName());
  }
}

void MDataSerializer::writeAssocList(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeInstance(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeSequence(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeUnion(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeBinary(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeBool(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeChar(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeDate(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeDateTime(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeFixed(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeInteger(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeInterval(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeReal(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeStringData(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeTime(MDataSerializerContext* /*context*/) {}
