// The field type of a node of a message tree. Each value equals the bus field type code
// of the same kind, so a node's type can be handed to the bus unchanged.
#ifndef MESSAGE_MDATATYPE_H
#define MESSAGE_MDATATYPE_H

enum MDataType : int {
  M_BADDATA = 0,   // no field
  M_TREE = 1,      // a nested message
  M_DATETIME = 3,
  M_OPAQUE = 7,    // a run of bytes
  M_STRING = 8,    // NUL-terminated
  M_BOOLEAN = 9,
  M_INT = 18,      // signed; 1, 2, 4 or 8 bytes
  M_UINT = 19,     // unsigned; 1, 2, 4 or 8 bytes
  M_REAL = 24      // 4 or 8 bytes
};

#endif
