// The micro-agent's one translation of a bus status into the kit's error: M_ERR_QV with
// the bus library's status text, directly after the catalogue text or after a blank.
#ifndef AGENT_MVREKBUSERROR_H
#define AGENT_MVREKBUSERROR_H

#include "KovUtil/MQvMsgOwner.h"
#include "KovUtil/MRaise.h"
#include "kovqv.h"

// Raises for any status but KOVQV_OK, reporting under `module`.
void vrekCheck(kovqv_status status, const char* module, MRaiseJoin join = MRaiseJoin::Direct);
// A new empty message; a failure to make one raises as above.
MQvMsgOwner vrekNewMsg(const char* module);

#endif
