// A socket BIO that writes with MSG_NOSIGNAL.

#include "kovdlxSocketBio.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kovdlx {

namespace {

// Makes a BIO whose data pointer is the descriptor itself, cast to an integer-sized pointer, so
// there is no state to allocate or free. newSocketBio takes the shared method table, creates the
// BIO, stores the descriptor and only then marks it initialised. After that OpenSSL calls the
// read, write and control functions, which get the descriptor back through fdOf and set a retry
// flag when the socket would block.
int fdOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

bool retryable(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

int socketWrite(BIO* bio, const char* data, int size) {
  // A flag left from an earlier call would make a broken socket look merely busy.
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(fdOf(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (n < 0 && retryable(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int socketRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::recv(fdOf(bio), data, static_cast<std::size_t>(size), 0);
  if (n < 0 && retryable(errno)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

int socketPuts(BIO* bio, const char* text) { return socketWrite(bio, text, static_cast<int>(std::strlen(text))); }

long socketCtrl(BIO* bio, int command, long, void* argument) {
  switch (command) {
    case BIO_C_GET_FD:
      if (argument != nullptr) *static_cast<int*>(argument) = fdOf(bio);
      return fdOf(bio);
    // Nothing is buffered here, but a flush must report success or the handshake fails.
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
      return 1;
    default:
      return 0;
  }
}

int socketCreate(BIO* bio) {
  BIO_set_init(bio, 0);
  BIO_set_data(bio, nullptr);
  return 1;
}

int socketDestroy(BIO* bio) { return bio != nullptr ? 1 : 0; }

BIO_METHOD* socketMethod() {
  // Built once, even with several threads; a null result is kept too.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "socket without SIGPIPE");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, socketWrite);
    BIO_meth_set_read(m, socketRead);
    BIO_meth_set_puts(m, socketPuts);
    BIO_meth_set_ctrl(m, socketCtrl);
    BIO_meth_set_create(m, socketCreate);
    BIO_meth_set_destroy(m, socketDestroy);
    return m;
  }();
  return method;
}

}  // namespace

BIO* newSocketBio(int fd) {
  BIO_METHOD* method = socketMethod();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) return nullptr;
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  BIO_set_init(bio, 1);
  return bio;
}

}  // namespace kovdlx
