// Symbolic names of the bus and JMS enumerations and of tree field types, for session
// descriptions, monitoring answers and error texts; and the one call that writes any
// structured value into a message tree in a given format.
#ifndef KOVUTIL_MUTILITIES_H
#define KOVUTIL_MUTILITIES_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MCommProtocol.h"
#include "KovUtil/MWireTypes.h"

class MData;
class MTree;

class MUtilities {
 public:
  // Each raises "YXSDKC-0125" (the catalogue text alone) for a value without a name.
  // "M_QV", "M_QVCM", "M_QVCMQ".
  static MBasicString MCommProtocolToString(MCommProtocol protocol);
  // Bus delivery modes 1 to 3: "DELIVERY_RELIABLE", "DELIVERY_PERSIST", "DELIVERY_DIST_Q".
  static MBasicString DeliveryModeToString(int mode);
  // JMS delivery modes 1 and 2: "JMS RELIABLE", "JMS PERSIST".
  static MBasicString JmsDeliveryModeToString(int mode);
  // "M_BADDATA", "M_TREE", "M_DATETIME", ... "M_REAL".
  static MBasicString MDataTypeToString(MDataType type);

  // The value writes itself into the tree with its registry's writer for the format;
  // the tree takes that format first. Any value but a structured one raises
  // "YXSDKC-0101".
  static bool serializeData(MTree& tree, const MData* data, MMessageFormat format);

  // Writes a structured value (record, sequence, union, associative list) into the tree:
  // sets `written` to the value's own answer and returns true; false for any other value.
  // The utilities know no values: the data layer installs the writer when the library
  // loads, so that these utilities stay below it.
  typedef bool (*StructuredWriter)(MTree& tree, const MData& data, MMessageFormat format, bool& written);
  static void setStructuredWriter(StructuredWriter writer);

 private:
  MUtilities() = delete;
};

#endif
