/*
 * Turns numeric codes into names through fixed tables, and hands structured data to a writer
 * installed at run time. The name functions share one linear search, which raises for a code
 * without a row. serializeData works only after setStructuredWriter has stored a writer; the two
 * share an atomic pointer.
 */
#include "KovUtil/MUtilities.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MRaise.h"

#include <atomic>

namespace {
struct Name {
  int value;
  const char* text;
};

// N is deduced from the table, so rows can be added without keeping a count. Codes may have gaps:
// in kDataTypes, 7 is found at the fourth row, while 2 matches none and raises.
template <size_t N>
MBasicString lookUp(const Name (&table)[N], int value) {
  for (const Name& row : table) {
    if (row.value == value) return MBasicString(row.text);
  }
  M_THROW(M_ERR_DATA_BAD_VALUE, "");
}

#ifdef ZEPHRIN_RELEASE_50
// Code 4 has a name only when ZEPHRIN_RELEASE_50 is defined, here and in kDeliveryModes.
const Name kProtocols[] = {{1, "M_QV"}, {2, "M_QVCM"}, {3, "M_QVCMQ"}, {4, "M_QVTX"}};
const Name kDeliveryModes[] = {
    {1, "DELIVERY_RELIABLE"}, {2, "DELIVERY_PERSIST"}, {3, "DELIVERY_DIST_Q"}, {4, "DELIVERY_TX"}};
#else
const Name kProtocols[] = {{1, "M_QV"}, {2, "M_QVCM"}, {3, "M_QVCMQ"}};
const Name kDeliveryModes[] = {{1, "DELIVERY_RELIABLE"}, {2, "DELIVERY_PERSIST"}, {3, "DELIVERY_DIST_Q"}};
#endif
// The extended reliable mode (22) has no name.
const Name kJmsDeliveryModes[] = {{1, "JMS RELIABLE"}, {2, "JMS PERSIST"}};
const Name kDataTypes[] = {{0, "M_BADDATA"}, {1, "M_TREE"},    {3, "M_DATETIME"}, {7, "M_OPAQUE"}, {8, "M_STRING"},
                           {9, "M_BOOLEAN"}, {18, "M_INT"},    {19, "M_UINT"},    {24, "M_REAL"}};
}  // namespace

MBasicString MUtilities::MCommProtocolToString(MCommProtocol protocol) { return lookUp(kProtocols, protocol); }

MBasicString MUtilities::DeliveryModeToString(int mode) { return lookUp(kDeliveryModes, mode); }

MBasicString MUtilities::JmsDeliveryModeToString(int mode) { return lookUp(kJmsDeliveryModes, mode); }

MBasicString MUtilities::MDataTypeToString(MDataType type) { return lookUp(kDataTypes, type); }

namespace {
// Installed by the data layer when the library loads; null in a program built from the
// utilities alone, where no value is structured.
std::atomic<MUtilities::StructuredWriter> g_structuredWriter{nullptr};
}  // namespace

void MUtilities::setStructuredWriter(StructuredWriter writer) { g_structuredWriter.store(writer); }

bool MUtilities::serializeData(MTree& tree, const MData* data, MMessageFormat format) {
  // Loaded once, so the null test and the call see the same pointer even if another thread
  // replaces it.
  const StructuredWriter writer = g_structuredWriter.load();
  bool written = false;
  // The writer's return value decides whether its result in written is passed on or the error is
  // raised. The null tests come first because *data and the call need both pointers.
  if (data != nullptr && writer != nullptr && writer(tree, *data, format, written)) return written;
  M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "Unable to serialize the MData passed in.");
}
