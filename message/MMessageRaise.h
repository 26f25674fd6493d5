// Raising a bus or JMS library failure: the one place a library status becomes the
// kit's error. Library-internal.
//
// The caller gives the words before the library's status text (its component, its step)
// and the module and line the error is raised for, so that each failure reads and
// reports as it always has.
#ifndef MESSAGE_MMESSAGERAISE_H
#define MESSAGE_MMESSAGERAISE_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "kovdlx.h"
#include "kovqv.h"

// Whether the bus layer's own words on the call that just failed (which daemon, and why)
// follow the status text, after " : ", when the call left any.
enum class MQvLayerDetail { Without, With };

// The bus library's text for `status`, and the layer's detail when asked for.
MBasicString MQvStatusText(kovqv_status status, MQvLayerDetail layer = MQvLayerDetail::Without);

// M_ERR_QV: `prefix` followed by MQvStatusText(status, layer).
[[noreturn]] void MRaiseQvStatus(kovqv_status status, const MBasicString& prefix, const char* module,
                                 unsigned long line, MRaiseJoin join = MRaiseJoin::Blank,
                                 MQvLayerDetail layer = MQvLayerDetail::Without);

// The JMS library's text for `status`; empty when the library has none (defined beside
// the JMS library's loader, jms/MJmsStatusText.cpp).
MBasicString MJmsStatusText(kovdlx_status status);

// M_ERR_JMS: `prefix` followed by the JMS library's text for `status`.
[[noreturn]] void MRaiseJmsStatus(kovdlx_status status, const MBasicString& prefix, const char* module,
                                  unsigned long line, MRaiseJoin join = MRaiseJoin::Blank);

namespace MQvStatusCheck {

// "QV Error:" with the status text when the bus call failed, raised for the calling
// module and line.
inline void check(kovqv_status status, const char* module = __builtin_FILE(), unsigned long line = __builtin_LINE()) {
  if (status != KOVQV_OK) MRaiseQvStatus(status, MBasicString(), module, line, MRaiseJoin::Direct);
}

}  // namespace MQvStatusCheck

// "QV Error:" directly followed by the library's status text.
#define M_THROW_QV(status) \
  MRaiseQvStatus(static_cast<kovqv_status>(status), MBasicString(), __FILE__, __LINE__, MRaiseJoin::Direct)
// "QV Error: <prefix><status text>".
#define M_THROW_QV_AFTER(prefix, status) MRaiseQvStatus(static_cast<kovqv_status>(status), (prefix), __FILE__, __LINE__)

// "JMS Error:" directly followed by the JMS library's status text.
#define M_THROW_JMS(status) \
  MRaiseJmsStatus(static_cast<kovdlx_status>(status), MBasicString(), __FILE__, __LINE__, MRaiseJoin::Direct)
// "JMS Error: <prefix><status text>".
#define M_THROW_JMS_AFTER(prefix, status) \
  MRaiseJmsStatus(static_cast<kovdlx_status>(status), (prefix), __FILE__, __LINE__)

#endif
