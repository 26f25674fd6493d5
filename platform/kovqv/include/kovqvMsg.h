/*
 * kovqvMsg.h - bus messages: ordered lists of named, typed fields.
 * Included by kovqv.h; do not include it alone.
 */
#ifndef KOVQV_MSG_H
#define KOVQV_MSG_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __kovqvMsg __kovqvMsg;
typedef __kovqvMsg kovqvMsg;

#ifdef __cplusplus
}
#endif

#endif /* KOVQV_MSG_H */
