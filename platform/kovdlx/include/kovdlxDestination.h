/*
 * kovdlxDestination.h - destinations: a queue or a topic, by name.
 * Included by kovdlx.h; do not include it alone.
 *
 * A destination made by a Create call belongs to the caller, who destroys it with the
 * matching Destroy call. A destination handed out by a message belongs to that message;
 * destroying it is refused with KOVDLX_NOT_PERMITTED.
 */
#ifndef KOVDLX_DESTINATION_H
#define KOVDLX_DESTINATION_H

#ifdef __cplusplus
extern "C" {
#endif

/* type is KOVDLX_QUEUE or KOVDLX_TOPIC; name is not empty. */
kovdlx_status kovdlxDestination_Create(__kovdlxDestination** destination, kovdlxDestinationType type,
                                       const char* name);
kovdlx_status kovdlxDestination_Destroy(__kovdlxDestination* destination);
kovdlx_status kovdlxDestination_GetType(__kovdlxDestination* destination, kovdlxDestinationType* type);

/*
 * Writes the name and its terminator into buffer (size bytes). A name that does not
 * fit gives KOVDLX_BUFFER_TOO_SMALL and leaves an empty text in the buffer.
 */
kovdlx_status kovdlxDestination_GetName(__kovdlxDestination* destination, char* buffer, int size);

/* The queue and topic forms refuse a destination of the other type (KOVDLX_INVALID_DESTINATION). */
kovdlx_status kovdlxQueue_Create(__kovdlxDestination** queue, const char* name);
kovdlx_status kovdlxQueue_Destroy(__kovdlxDestination* queue);
kovdlx_status kovdlxQueue_GetQueueName(__kovdlxDestination* queue, char* buffer, int size);
kovdlx_status kovdlxTopic_Create(__kovdlxDestination** topic, const char* name);
kovdlx_status kovdlxTopic_Destroy(__kovdlxDestination* topic);
kovdlx_status kovdlxTopic_GetTopicName(__kovdlxDestination* topic, char* buffer, int size);

#ifdef __cplusplus
}
#endif

#endif /* KOVDLX_DESTINATION_H */
