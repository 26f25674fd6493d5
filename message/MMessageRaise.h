// Raising a bus or JMS library failure. Library-internal.
#ifndef MESSAGE_MMESSAGERAISE_H
#define MESSAGE_MMESSAGERAISE_H

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "kovqv.h"

// "QV Error:" directly followed by the library's status text.
#define M_THROW_QV(status) M_THROW_JOINED(M_ERR_QV, kovqvStatus_GetText(status))

// "JMS Error:" directly followed by the JMS library's status text (the user includes
// jms/MJms_LibMgr.h).
#define M_THROW_JMS(status) M_THROW_JOINED(M_ERR_JMS, MJms_LibMgr::s_kovdlxStatus_GetText(status))

#endif
