// The socket under a TLS link, read and written without ever raising SIGPIPE.
#ifndef KOVDLX_SOCKET_BIO_H
#define KOVDLX_SOCKET_BIO_H

#include <openssl/bio.h>

namespace kovdlx {

// A BIO over `fd` (left open when the BIO goes) whose writes use MSG_NOSIGNAL: a broker
// that drops the link, even between its last frame and our close_notify, fails the write
// with EPIPE instead of killing the program. OpenSSL's own socket BIO writes with
// write(2), which raises the signal. Null when OpenSSL is out of memory.
BIO* newSocketBio(int fd);

}  // namespace kovdlx

#endif
