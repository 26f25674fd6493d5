/*
 * kovdlxStatusCodes.h - every status the JMS client library returns.
 * 0, 35 and 50 are fixed: the kit reads 35 as "not found" and 50 as "timed out".
 */
#ifndef KOVDLX_STATUS_CODES_H
#define KOVDLX_STATUS_CODES_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KOVDLX_OK = 0,
  KOVDLX_INVALID_ARG = 20,           /* a null or out-of-range argument */
  KOVDLX_INVALID_HANDLE = 21,        /* a null handle, or a handle of another kind */
  KOVDLX_CONVERSION_FAILED = 22,     /* the property's type does not convert to the one asked for */
  KOVDLX_NUMBER_FORMAT = 23,         /* a text property does not read as a number of that type */
  KOVDLX_BUFFER_TOO_SMALL = 24,
  KOVDLX_NO_MEMORY = 25,
  KOVDLX_MSG_TOO_LARGE = 26,         /* the byte size does not fit an int */
  KOVDLX_INVALID_DESTINATION = 27,   /* a destination of another type than the call needs */
  KOVDLX_NOT_PERMITTED = 28,         /* e.g. destroying a destination that a message holds */
  KOVDLX_INTERNAL_ERROR = 29,
  KOVDLX_CLOSED = 30,                /* the connection, session, producer or consumer is closed */
  KOVDLX_NOT_TRANSACTED = 31,        /* a rollback on a session that is not transacted */
  KOVDLX_INVALID_SELECTOR = 32,      /* its text names the fault (see kovdlxStatus_GetText) */
  KOVDLX_INVALID_URL = 33,           /* a server URL of a scheme the library does not serve */
  KOVDLX_DESTINATION_DELETED = 34,   /* a temporary destination that was deleted or whose connection closed */
  KOVDLX_NOT_FOUND = 35,
  KOVDLX_IN_USE = 36,                /* a durable subscription that has an active consumer */
  KOVDLX_INVALID_DIRECTORY = 37,     /* a directory file that cannot be read; its text names the fault */
  KOVDLX_NO_DESTINATION = 38,        /* a send with no destination */
  KOVDLX_CONNECT_FAILED = 39,        /* the broker could not be reached or refused the login; its text says why */
  KOVDLX_CONNECTION_LOST = 40,       /* the connection to the broker dropped; its text says why */
  KOVDLX_TIMEOUT = 50
};

#ifdef __cplusplus
}
#endif

#endif /* KOVDLX_STATUS_CODES_H */
