// Type codes of tree fields and of numeric values. Each equals the bus field type code
// of the same kind, so a value's code goes onto the wire unchanged.
#ifndef MESSAGE_MDATATYPE_H
#define MESSAGE_MDATATYPE_H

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

#endif
