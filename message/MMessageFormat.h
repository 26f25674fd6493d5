// The wire format of a message tree. Formats 1 and 2 carry data in the bus data form,
// 3 and 4 in the XML data form; the usage error for any other value lists the four
// names in this order. The enumeration is in KovUtil/MWireTypes.h, which the other
// message codes include.
#ifndef MESSAGE_MMESSAGEFORMAT_H
#define MESSAGE_MMESSAGEFORMAT_H

#include "message/MMessageCodes.h"

#endif
