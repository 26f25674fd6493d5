// In-memory byte buffers for the binary encoding of repository object data: a growable
// output buffer and a reader over borrowed bytes. Neither knows the encoding.
#ifndef REPO_BYTEARRAYSTREAM_H
#define REPO_BYTEARRAYSTREAM_H

class ByteArrayStream {
 public:
  // Allocates exactly `capacity` bytes (none for 0 or less).
  explicit ByteArrayStream(int capacity);
  virtual ~ByteArrayStream();

  void write(const char* source, unsigned int count);
  void put(unsigned char byte);
  // The room grows by a fixed margin over what is needed, not by doubling: writers size
  // the stream once and then mostly stay within it.
  void increaseCapacity(int extra);
  // The stream keeps the buffer; it is valid until the next growth or the destruction.
  char* getBytes(int* length);

  int getCapacity() const { return capacity; }

 private:
  ByteArrayStream(const ByteArrayStream&) = delete;
  ByteArrayStream& operator=(const ByteArrayStream&) = delete;

  int capacity;
  int length;  // never above capacity
  char* buffer;
};

// Reads borrowed bytes in order; the caller keeps them alive. A read asking for more
// than remains fails and clears the good flag for good, as the readers of the encoding
// test it once after a run of reads.
class ByteArrayInputStream {
 public:
  ByteArrayInputStream(const unsigned char* data, int length);
  virtual ~ByteArrayInputStream() {}

  // Copies `count` bytes, or nothing when fewer remain (or count is negative).
  void read(char* destination, int count);
  bool good() const { return goodFlag; }
  // The next byte as a signed char value. With nothing left: -1, and the good flag is
  // cleared, as for a read past the end.
  int get();
  int gcount() const { return lastCount; }
  // Bytes not read yet: readers of counted data check a count against it before they
  // allocate for it.
  int available() const { return remaining; }

 private:
  const unsigned char* position;
  int remaining;
  bool goodFlag;
  int lastCount;
};

#endif
