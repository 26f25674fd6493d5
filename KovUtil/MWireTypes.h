// The two codes that go onto the wire with every value and every message: the type code
// of a tree field or numeric value, and the wire format of a message tree. They sit here,
// below the message layer, because the core utilities name them too (MUtilities).
#ifndef KOVUTIL_MWIRETYPES_H
#define KOVUTIL_MWIRETYPES_H

// Type codes of tree fields and of numeric values. Each equals the bus field type code
// of the same kind, so a value's code goes onto the wire unchanged.
// The underlying type is fixed: field bodies answer getType with bus codes outside this
// list (47, 27, ...), which must be valid values of the type.
enum MDataType : int {
  M_BADDATA = 0,
  M_TREE = 1,
  M_DATETIME = 3,
  M_OPAQUE = 7,
  M_STRING = 8,
  M_BOOLEAN = 9,
  M_INT = 18,
  M_UINT = 19,
  M_REAL = 24
};

// The wire format of a message tree. Formats 1 and 2 carry data in the bus data form,
// 3 and 4 in the XML data form; the usage error for any other value lists the four
// names in this order.
// The underlying type is fixed so that any int a caller passes (a format read from a
// configuration) is a valid value of the enumeration; MTree checks it itself.
enum MMessageFormat : int {
  M_QV_MESSAGE_FORMAT = 1,      // a plain bus message without envelope
  M_YXQV_MESSAGE_FORMAT = 2,    // a bus message with the envelope, data in the bus data form
  M_XMLJMS_MESSAGE_FORMAT = 3,  // a JMS text message carrying XML text
  M_XMLQV_MESSAGE_FORMAT = 4    // a bus message with the envelope, XML text in "^xmldata^"
};

#endif
