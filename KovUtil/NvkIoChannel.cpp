/*
 * Wraps a POSIX pipe whose two descriptors live in a heap record: the constructor opens them, the
 * destructor closes them, and the other methods fall back to 0 or -1 when the record or the pipe
 * is missing.
 */
#include "KovUtil/NvkIoChannel.h"

#include <unistd.h>

#include <new>

struct NvkIoChannel::Record {
  int sender = -1;
  int listener = -1;
  int good = 0;
};

// The record starts with both descriptors at -1 and good at 0, so after a failed pipe call the
// destructor frees the record but closes nothing.
NvkIoChannel::NvkIoChannel() : m_pRecord(new (std::nothrow) Record) {
  if (m_pRecord == nullptr) return;
  int fds[2];
  if (pipe(fds) == 0) {
    m_pRecord->listener = fds[0];
    m_pRecord->sender = fds[1];
    m_pRecord->good = 1;
  }
}

NvkIoChannel::~NvkIoChannel() {
  if (m_pRecord == nullptr) return;
  if (m_pRecord->good != 0) {
    close(m_pRecord->sender);
    close(m_pRecord->listener);
  }
  delete m_pRecord;
}

int NvkIoChannel::isGood() const { return m_pRecord != nullptr ? m_pRecord->good : 0; }

int NvkIoChannel::getSenderSocket() const { return m_pRecord != nullptr ? m_pRecord->sender : -1; }

int NvkIoChannel::getListenerSocket() const { return m_pRecord != nullptr ? m_pRecord->listener : -1; }

int NvkIoChannel::write(const void* data, int length) {
  if (isGood() == 0 || data == nullptr || length < 0) return -1;
  return static_cast<int>(::write(m_pRecord->sender, data, static_cast<size_t>(length)));
}

int NvkIoChannel::read(void* buffer, int size) {
  if (isGood() == 0 || buffer == nullptr || size < 0) return -1;
  return static_cast<int>(::read(m_pRecord->listener, buffer, static_cast<size_t>(size)));
}
