// The delivery protocol of a bus session. The numbers travel in session descriptions
// and monitoring answers, so they never change.
#ifndef KOVUTIL_MCOMMPROTOCOL_H
#define KOVUTIL_MCOMMPROTOCOL_H

// Which release line these headers are for; refuses the other line's switch.
#include "KovUtil/zephrin_release.h"

enum MCommProtocol {
  M_QV = 1,     // plain
  M_QVCM = 2,   // certified
  M_QVCMQ = 3,  // distributed queue
#ifdef ZEPHRIN_RELEASE_50
  M_QVTX = 4    // transactional
#endif
};

#endif
