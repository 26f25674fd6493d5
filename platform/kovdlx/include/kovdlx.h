/*
 * kovdlx.h - C interface of the JMS message-service client library.
 *
 * Every call returns a kovdlx_status (0 is success) unless its comment says otherwise.
 * Calls check their arguments and answer a bad one with a status; a getter that fails
 * sets a pointer output to NULL and leaves other outputs untouched.
 *
 * Messages, their properties and destinations; connections to a broker inside the
 * process ("mem://name"), sessions, producers and consumers; directory lookup and SSL
 * parameter sets.
 *
 * The kit opens the library at run time as "libkovdlx64.so" (x86-64) and never links it.
 */
#ifndef KOVDLX_H
#define KOVDLX_H

#include "kovdlxStatusCodes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int kovdlx_status;
typedef int kovdlx_bool;

enum { KOVDLX_FALSE = 0, KOVDLX_TRUE = 1 };

/* Opaque handles, always passed by pointer. */
typedef struct __kovdlxConnectionFactory __kovdlxConnectionFactory;
typedef struct __kovdlxConnection __kovdlxConnection;
typedef struct __kovdlxLookupContext __kovdlxLookupContext;
typedef struct __kovdlxSession __kovdlxSession;
typedef struct __kovdlxDestination __kovdlxDestination;
typedef struct __kovdlxMsgProducer __kovdlxMsgProducer;
typedef struct __kovdlxMsgConsumer __kovdlxMsgConsumer;
typedef struct __kovdlxMsg __kovdlxMsg;
typedef struct __kovdlxMsgEnum __kovdlxMsgEnum;
typedef struct __kovdlxSSLParams __kovdlxSSLParams;

typedef enum __kovdlxConnectionFactoryType {
  KOVDLX_QUEUE_CONNECTION_FACTORY = 1,
  KOVDLX_TOPIC_CONNECTION_FACTORY = 2
} __kovdlxConnectionFactoryType;

typedef enum kovdlxDestinationType {
  KOVDLX_QUEUE = 1,
  KOVDLX_TOPIC = 2
} kovdlxDestinationType;

typedef enum kovdlxAcknowledgeMode {
  KOVDLX_AUTO_ACKNOWLEDGE = 1,
  /* each message is acknowledged on its own; recovery re-delivers the others */
  KOVDLX_INDIVIDUAL_ACKNOWLEDGE = 23
} kovdlxAcknowledgeMode;

typedef enum kovdlxMsgType {
  KOVDLX_TEXT_MESSAGE = 6
} kovdlxMsgType;

/* Text for any status, known or not; never NULL. It is constant, except for the
 * statuses whose failures carry a detail (KOVDLX_INVALID_SELECTOR, KOVDLX_INVALID_URL,
 * KOVDLX_INVALID_DIRECTORY): after such a failure the calling thread reads the text
 * with its detail, valid until the thread's next failure that carries a detail. */
const char* kovdlxStatus_GetText(kovdlx_status status);

/* Constant version text of the library ("major.minor.patch"); never NULL. */
const char* kovdlx_Version(void);

#ifdef __cplusplus
}
#endif

#include "kovdlxDestination.h"
#include "kovdlxMsg.h"
#include "kovdlxConnection.h"
#include "kovdlxSession.h"

#endif /* KOVDLX_H */
