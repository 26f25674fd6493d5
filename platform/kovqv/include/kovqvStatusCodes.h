/*
 * kovqvStatusCodes.h - every status the bus library returns.
 * 0, 35 and 50 are fixed; the helpers of the kit rely on 2, 16 and 27 as well.
 */
#ifndef KOVQV_STATUS_CODES_H
#define KOVQV_STATUS_CODES_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KOVQV_NOT_OPEN = 1,           /* the library is not open */
  KOVQV_INVALID_TRANSPORT = 2,  /* no such transport, or no queue to go with it */
  KOVQV_INVALID_ARG = 3,
  KOVQV_INVALID_HANDLE = 4,
  KOVQV_INVALID_SUBJECT = 5,
  KOVQV_CONVERSION_FAILED = 6,
  KOVQV_ID_IN_USE = 7,
  KOVQV_BUFFER_TOO_SMALL = 8,
  KOVQV_NO_MEMORY = 9,
  KOVQV_DAEMON_UNREACHABLE = 10,
  KOVQV_NOT_PERMITTED = 11,
  KOVQV_LEDGER_IO = 12,
  KOVQV_PAYLOAD_TOO_LARGE = 13,
  KOVQV_CLOSED = 14,
  KOVQV_INVALID_MSG = 15,
  KOVQV_REQUEST_TIMEOUT = 16,   /* a single-reply request saw no reply in time */
  KOVQV_INVALID_FIELD = 17,
  KOVQV_INVALID_QUEUE = 18,
  KOVQV_INVALID_EVENT = 19,
  KOVQV_ARG_CONFLICT = 20,
  KOVQV_NO_REPLY_SUBJECT = 27,  /* a request has no subject to be answered on */
  KOVQV_LIMIT_REACHED = 28,
  KOVQV_INTERNAL_ERROR = 29,    /* a fault inside the library; kovqv_GetLastErrorDetail says which */
  /* Messages (60-69). */
  KOVQV_MSG_NESTED_VIEW = 60,     /* a nested message belongs to its parent */
  KOVQV_MSG_LIBRARY_OWNED = 61,   /* the library holds the message during a callback */
  KOVQV_MSG_NOT_DETACHABLE = 62,  /* not held by the library, or already detached */
  KOVQV_MSG_MALFORMED = 63,       /* a byte image or encoding that does not decode */
  KOVQV_MSG_TOO_DEEP = 64         /* nested deeper than KOVQVMSG_MAX_DEPTH */
};

#ifdef __cplusplus
}
#endif

#endif /* KOVQV_STATUS_CODES_H */
