// The codes every message tree, body, envelope and data form shares: message formats and
// field data types (KovUtil/MWireTypes.h), representation values and the class ids of the
// tree bodies.
#ifndef MESSAGE_MMESSAGECODES_H
#define MESSAGE_MMESSAGECODES_H

#include "KovUtil/MWireTypes.h"

// Representation values: how a tree's content is packed (type, format, version,
// encoding). Peers read them off the envelope, so the numbers are fixed.
const short M_PACKING_FORMAT_CONST = 10;
const short M_PACKING_VERSION_YX30 = 30;
const short M_PACKING_VERSION_XMLJMS = 50;
const short M_PACKING_VERSION_XMLQV = 50;
const short M_PACKING_DATATYPE_YXQVMSG = 1;
const short M_PACKING_DATATYPE_XMLQVMSG = 2;
const short M_PACKING_DATATYPE_XMLJMSMSG = 2;
const short M_PACKING_ENCODING_LATIN_1 = 1;
const short M_PACKING_ENCODING_UTF8 = 2;

// Class ids of the bodies (MNodeImpl::getClassID): the facade and the bus body tell
// field bodies and bus tree bodies apart by them.
const int M_CLASSID_FIELD_BODY = 0;
const int M_CLASSID_QV_TREE_BODY = 2;
const int M_CLASSID_JMS_TREE_BODY = 3;

#endif
