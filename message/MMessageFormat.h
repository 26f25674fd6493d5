// The wire format of a message tree. Formats 1 and 2 carry data in the bus data form,
// 3 and 4 in the XML data form; the usage error for any other value lists the four
// names in this order.
#ifndef MESSAGE_MMESSAGEFORMAT_H
#define MESSAGE_MMESSAGEFORMAT_H

enum MMessageFormat : int {
  M_QV_MESSAGE_FORMAT = 1,      // a plain bus message without envelope
  M_YXQV_MESSAGE_FORMAT = 2,    // a bus message with the envelope
  M_XMLJMS_MESSAGE_FORMAT = 3,  // XML text in a JMS text message
  M_XMLQV_MESSAGE_FORMAT = 4    // XML text in a bus message with the envelope
};

#endif
