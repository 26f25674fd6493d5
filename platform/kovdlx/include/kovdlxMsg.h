/*
 * kovdlxMsg.h - messages: a text body, typed properties and the JMS headers a message
 * carries by itself. Included by kovdlx.h; do not include it alone.
 *
 * A message is used by one thread at a time; the library takes no lock for it.
 * Texts that a getter hands out belong to the message (or to the enumeration) and stay
 * valid until that value is changed or its owner is destroyed.
 */
#ifndef KOVDLX_MSG_H
#define KOVDLX_MSG_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Messages -------------------------------------------------------------- */

/* A new text message without text or properties, priority 4. */
kovdlx_status kovdlxTextMsg_Create(__kovdlxMsg** message);

/* A full, independent copy: text, properties with their types, and headers. */
kovdlx_status kovdlxMsg_CreateCopy(__kovdlxMsg* message, __kovdlxMsg** copy);
kovdlx_status kovdlxMsg_Destroy(__kovdlxMsg* message);
kovdlx_status kovdlxMsg_GetType(__kovdlxMsg* message, kovdlxMsgType* type);

/*
 * The size the message takes, computed from its content alone: equal messages have
 * equal sizes, and the size grows with the text, each property and each header set.
 * KOVDLX_MSG_TOO_LARGE when it does not fit an int.
 */
kovdlx_status kovdlxMsg_GetByteSize(__kovdlxMsg* message, int* size);
/* The same size as the result; 0 for an invalid handle, INT_MAX when it does not fit. */
int kovdlxMsg_ByteSize(__kovdlxMsg* message);

/* ---- Text body -------------------------------------------------------------
 * SetText copies the text (NULL is refused). GetText hands out the message's own text;
 * a message that has none gives KOVDLX_NOT_FOUND and NULL. */
kovdlx_status kovdlxTextMsg_SetText(__kovdlxMsg* message, const char* text);
kovdlx_status kovdlxTextMsg_GetText(__kovdlxMsg* message, const char** text);

/* ---- Headers ----------------------------------------------------------------
 * A header that is not set reads as KOVDLX_OK with NULL. Destinations read from a
 * message belong to the message. The message id and the destination are given by
 * sending; a message that was never sent has neither. */
kovdlx_status kovdlxMsg_SetCorrelationID(__kovdlxMsg* message, const char* correlationId);
kovdlx_status kovdlxMsg_GetCorrelationID(__kovdlxMsg* message, const char** correlationId);
kovdlx_status kovdlxMsg_GetMessageID(__kovdlxMsg* message, const char** messageId);
kovdlx_status kovdlxMsg_GetPriority(__kovdlxMsg* message, int* priority);
kovdlx_status kovdlxMsg_GetDestination(__kovdlxMsg* message, __kovdlxDestination** destination);
/* Keeps a copy of the destination: the caller may destroy its own at once. */
kovdlx_status kovdlxMsg_SetReplyTo(__kovdlxMsg* message, __kovdlxDestination* destination);
kovdlx_status kovdlxMsg_GetReplyTo(__kovdlxMsg* message, __kovdlxDestination** destination);

/* The name of the character encoding the text is in, such as "UTF-8" or "ISO-8859-1". */
kovdlx_status kovdlxMsg_SetEncoding(__kovdlxMsg* message, const char* encoding);
kovdlx_status kovdlxMsg_GetEncoding(__kovdlxMsg* message, const char** encoding);

/* ---- Properties --------------------------------------------------------------
 * Setting a property replaces one of the same name, whatever its type; it keeps its
 * place among the names. Names are not empty.
 *
 * Reading converts by the JMS rules:
 *   as a short:  byte, short, and a text that reads as a decimal short
 *                ("2", "-7", "+3"; not " 2", "2.0" or "40000": KOVDLX_NUMBER_FORMAT);
 *                boolean, int, long, float and double give KOVDLX_CONVERSION_FAILED.
 *   as a text:   every type; booleans read "true" or "false", numbers in decimal, and
 *                floating values in the shortest form that reads back to the same value.
 * An absent property gives KOVDLX_NOT_FOUND. */
kovdlx_status kovdlxMsg_SetBooleanProperty(__kovdlxMsg* message, const char* name, kovdlx_bool value);
kovdlx_status kovdlxMsg_SetByteProperty(__kovdlxMsg* message, const char* name, char value);
kovdlx_status kovdlxMsg_SetShortProperty(__kovdlxMsg* message, const char* name, short value);
kovdlx_status kovdlxMsg_SetIntProperty(__kovdlxMsg* message, const char* name, int value);
kovdlx_status kovdlxMsg_SetLongProperty(__kovdlxMsg* message, const char* name, long long value);
kovdlx_status kovdlxMsg_SetFloatProperty(__kovdlxMsg* message, const char* name, float value);
kovdlx_status kovdlxMsg_SetDoubleProperty(__kovdlxMsg* message, const char* name, double value);
kovdlx_status kovdlxMsg_SetStringProperty(__kovdlxMsg* message, const char* name, const char* value);

kovdlx_status kovdlxMsg_GetShortProperty(__kovdlxMsg* message, const char* name, short* value);
kovdlx_status kovdlxMsg_GetStringProperty(__kovdlxMsg* message, const char* name, const char** value);

/* ---- Property names ---------------------------------------------------------
 * The enumeration is a snapshot of the names in the order they were first set; it
 * stays valid when the message changes or is destroyed, and holds the names it hands
 * out. After the last name GetNextName gives KOVDLX_OK with NULL, every time. */
kovdlx_status kovdlxMsg_GetPropertyNames(__kovdlxMsg* message, __kovdlxMsgEnum** names);
kovdlx_status kovdlxMsgEnum_GetNextName(__kovdlxMsgEnum* names, const char** name);
kovdlx_status kovdlxMsgEnum_Destroy(__kovdlxMsgEnum* names);

#ifdef __cplusplus
}
#endif

#endif /* KOVDLX_MSG_H */
