/*
 * kovdlxConnection.h - connection factories, connections, directory lookup and SSL
 * parameter sets. Included by kovdlx.h; do not include it alone.
 *
 * Server URLs: "mem://name" is a broker inside the process, one per name, that lives
 * as long as the process (its queues, durable subscriptions and their messages outlive
 * the connections to it). Any other scheme, and the empty URL (which stands for
 * "tcp://localhost:7222"), is refused with KOVDLX_INVALID_URL.
 *
 * Any thread may call these functions; one handle is not closed while another thread
 * still passes it to a call, except that closing a connection wakes the receives
 * blocked on it (kovdlxSession.h).
 */
#ifndef KOVDLX_CONNECTION_H
#define KOVDLX_CONNECTION_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Connection factories -----------------------------------------------------
 * A new factory: queue type, no server URL yet (so the empty URL's default), no
 * reconnect settings. NULL when memory runs out. The caller destroys it. */
__kovdlxConnectionFactory* kovdlxConnectionFactory_Create(void);
kovdlx_status kovdlxConnectionFactory_Destroy(__kovdlxConnectionFactory* factory);

/* Refuses an unserved scheme with KOVDLX_INVALID_URL, naming the URL in the status text;
 * the factory keeps its earlier URL then. */
kovdlx_status kovdlxConnectionFactory_SetServerURL(__kovdlxConnectionFactory* factory, const char* url);
/* KOVDLX_QUEUE_CONNECTION_FACTORY or KOVDLX_TOPIC_CONNECTION_FACTORY. */
kovdlx_status kovdlxConnectionFactory_SetType(__kovdlxConnectionFactory* factory, __kovdlxConnectionFactoryType type);
/* Attempts after a connection drops (0, the default: one try) and the delay between
 * them in milliseconds; neither may be negative. A broker inside the process never
 * drops a connection. */
kovdlx_status kovdlxConnectionFactory_SetReconnectAttemptCount(__kovdlxConnectionFactory* factory, int count);
kovdlx_status kovdlxConnectionFactory_SetReconnectAttemptDelay(__kovdlxConnectionFactory* factory, int milliseconds);

/* A new connection, stopped: its consumers get nothing until kovdlxConnection_Start.
 * The user name and password may be NULL; the broker inside the process checks
 * neither. The SSL form takes an SSL parameter set (on "mem://" it connects like the
 * plain form); see the SSL section for who frees the set. *connection is NULL on
 * failure. */
kovdlx_status kovdlxConnectionFactory_CreateConnection(__kovdlxConnectionFactory* factory,
                                                       __kovdlxConnection** connection, const char* user,
                                                       const char* password);
kovdlx_status kovdlxConnectionFactory_CreateConnectionSSL(__kovdlxConnectionFactory* factory,
                                                          __kovdlxConnection** connection, const char* user,
                                                          const char* password, __kovdlxSSLParams* ssl,
                                                          const char* sslPassword);

/* Starting twice is harmless. */
kovdlx_status kovdlxConnection_Start(__kovdlxConnection* connection);
/* Closes the connection's sessions with their producers and consumers (their handles
 * stay valid until closed themselves, and every call on them answers KOVDLX_CLOSED;
 * receives blocked on them return KOVDLX_CLOSED), deletes its temporary destinations,
 * puts messages received and not acknowledged back, and frees the connection. */
kovdlx_status kovdlxConnection_Close(__kovdlxConnection* connection);

/* ---- Directory lookup -----------------------------------------------------------
 * The URL names a directory file, as a path or as "file://" followed by the path. The
 * file is read when the context is created. Each line holds one entry, its words
 * separated by blanks; empty lines and lines starting with "#" are skipped:
 *
 *   <name>          factory <server URL> [queue|topic]     a connection factory
 *   $queues:<name>  queue   [<queue name>]                 a queue (its name defaults to <name>)
 *   $topics:<name>  topic   [<topic name>]                 a topic
 *
 * A file that cannot be read, or a line that is not an entry, gives
 * KOVDLX_INVALID_DIRECTORY with the file name (and the line) in the status text. The
 * user name and password are not checked. */
kovdlx_status kovdlxLookupContext_Create(__kovdlxLookupContext** context, const char* url, const char* user,
                                         const char* password);
kovdlx_status kovdlxLookupContext_CreateSSL(__kovdlxLookupContext** context, const char* url, const char* user,
                                            const char* password, __kovdlxSSLParams* ssl, const char* sslPassword);
kovdlx_status kovdlxLookupContext_Destroy(__kovdlxLookupContext* context);
/* A new object for the name, which the caller destroys: a __kovdlxConnectionFactory
 * for a factory (kovdlxConnectionFactory_Destroy), a __kovdlxDestination for "$queues:"
 * and "$topics:" names (kovdlxDestination_Destroy). An unknown name gives
 * KOVDLX_NOT_FOUND and NULL. */
kovdlx_status kovdlxLookupContext_Lookup(__kovdlxLookupContext* context, const char* name, void** object);

/* ---- SSL parameter sets -----------------------------------------------------------
 * No call destroys a set: the library frees it when the last connection or lookup
 * context made with it closes, and at once when the connection or context it was
 * given to could not be made and nothing else holds it. A set never given to one
 * lives until the process ends.
 *
 * The encoding arguments are 0 or 1 (the kit passes 0 with a file name and 1 with
 * certificate data in PEM) and are kept as given, like the file names, for a network
 * connection to read. Other encodings and NULL texts are refused (KOVDLX_INVALID_ARG). */
__kovdlxSSLParams* kovdlxSSLParams_Create(void);
kovdlx_status kovdlxSSLParams_SetIdentityFile(__kovdlxSSLParams* ssl, const char* fileName, int encoding);
kovdlx_status kovdlxSSLParams_SetPrivateKeyFile(__kovdlxSSLParams* ssl, const char* fileName, int encoding);
kovdlx_status kovdlxSSLParams_AddTrustedCertFile(__kovdlxSSLParams* ssl, const char* fileName, int encoding);
/* A certificate given as data of `size` bytes. */
kovdlx_status kovdlxSSLParams_AddTrustedCert(__kovdlxSSLParams* ssl, const void* data, int size, int encoding);
kovdlx_status kovdlxSSLParams_AddIssuerCertFile(__kovdlxSSLParams* ssl, const char* fileName, int encoding);
kovdlx_status kovdlxSSLParams_SetExpectedHostName(__kovdlxSSLParams* ssl, const char* hostName);
/* Both checks are on unless switched off here. */
kovdlx_status kovdlxSSLParams_SetVerifyHost(__kovdlxSSLParams* ssl, kovdlx_bool verify);
kovdlx_status kovdlxSSLParams_SetVerifyHostName(__kovdlxSSLParams* ssl, kovdlx_bool verify);
kovdlx_status kovdlxSSLParams_SetCiphers(__kovdlxSSLParams* ssl, const char* ciphers);
/* Bytes and milliseconds; 0 or less never renegotiates. */
kovdlx_status kovdlxSSLParams_SetRenegotiateSize(__kovdlxSSLParams* ssl, long long bytes);
kovdlx_status kovdlxSSLParams_SetRenegotiateInterval(__kovdlxSSLParams* ssl, long long milliseconds);
/* Process-wide switches of the SSL handshake trace (debug: also the certificate checks). */
kovdlx_status kovdlxSSL_SetTrace(kovdlx_bool trace);
kovdlx_status kovdlxSSL_SetDebugTrace(kovdlx_bool trace);

#ifdef __cplusplus
}
#endif

#endif /* KOVDLX_CONNECTION_H */
