// A pipe pair: bytes written to the sender descriptor come out of the listener
// descriptor, so one thread can wake another that waits on a descriptor.
#ifndef KOVUTIL_NVKIOCHANNEL_H
#define KOVUTIL_NVKIOCHANNEL_H

class NvkIoChannel {
 public:
  NvkIoChannel();
  ~NvkIoChannel();

  // 1 when the pipe was created, else 0.
  int isGood() const;
  int getSenderSocket() const;    // the write end; -1 without a pipe
  int getListenerSocket() const;  // the read end; -1 without a pipe
  // The byte count of the system call, or -1.
  int write(const void* data, int length);
  // The byte count of the system call, 0 at the end, or -1.
  int read(void* buffer, int size);

 private:
  NvkIoChannel(const NvkIoChannel&) = delete;
  NvkIoChannel& operator=(const NvkIoChannel&) = delete;

  struct Record;
  Record* m_pRecord;
};

#endif
