/*
 * kovqvsd.h - C interface of the secure-daemon library (libkovqvsd.so).
 *
 * The credentials with which this process logs in to secure bus daemons, written
 * "ssl:HOST:PORT" or "tls://HOST:PORT". They apply to transports to such daemons that
 * are created after they are set, and only to them: a plain daemon never sees them. The
 * daemon checks them against its own configuration; a refusal makes
 * kovqvTransport_Create fail with KOVQV_NOT_PERMITTED. Each call returns 0 on success
 * and a non-zero status, with kovqv_GetLastErrorDetail saying why, for data it cannot
 * use. Secrets are never logged, nor put in an error text.
 *
 * The kit opens the library at run time by its file name; it is not linked.
 */
#ifndef KOVQVSD_H
#define KOVQVSD_H

#include "kovqv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pins the daemon's certificate (PEM): its own self-signed one, or the one that signed
 * it; several may be concatenated. The daemon is then verified against these alone;
 * without a pin, against the system's trusted certificates. Either way its certificate
 * must name the host as the daemon's address writes it. */
kovqv_status kovqvSecureDaemon_SetDaemonCert(const char* daemon, const char* certificate);

/* The client certificate and its private key as PEM text (the key may be encrypted
 * with the password; the certificate's chain may follow it). */
kovqv_status kovqvSecureDaemon_SetUserCertWithKey(const char* certificateWithKey, const char* password);

/* The client certificate and its private key as PKCS#12 bytes, opened with the
 * password. */
kovqv_status kovqvSecureDaemon_SetUserCertWithKeyBin(const void* data, unsigned int size, const char* password);

/* A user name with its password; with an empty user name the password is sent as a
 * token. */
kovqv_status kovqvSecureDaemon_SetUserNameWithPassword(const char* user, const char* password);

#ifdef __cplusplus
}
#endif

#endif /* KOVQVSD_H */
