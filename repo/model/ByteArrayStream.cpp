/*
 * Grows a byte buffer for output and steps through a caller's bytes for input. Writes and puts
 * append at length and, when the next bytes don't fit, go through increaseCapacity, which moves
 * the content to a larger block. The input side neither copies nor frees its data, so the source
 * must outlive it; a failed read or get clears goodFlag, and nothing here sets it again.
 */
#include "repo/ByteArrayStream.h"

#include "KovUtil/MException.h"

#include <cstring>
#include <new>

namespace {

char* newBytes(long long count) {
  if (count > 0x7FFFFFFF) MThrowOutOfMemory();
  // A count of zero or less still allocates one byte, so the buffer is never null.
  char* bytes = new (std::nothrow) char[count > 0 ? static_cast<size_t>(count) : 1];
  if (bytes == nullptr) MThrowOutOfMemory();
  return bytes;
}

}  // namespace

ByteArrayStream::ByteArrayStream(int capacity)
    : capacity(capacity > 0 ? capacity : 0), length(0), buffer(newBytes(capacity)) {}

ByteArrayStream::~ByteArrayStream() { delete[] buffer; }

void ByteArrayStream::write(const char* source, unsigned int count) {
  if (count == 0) return;
  if (static_cast<unsigned long long>(length) + count > static_cast<unsigned long long>(capacity)) {
    if (count > 0x7FFFFFFFu) MThrowOutOfMemory();
    increaseCapacity(static_cast<int>(count));
  }
  std::memcpy(buffer + length, source, count);
  length += static_cast<int>(count);
}

void ByteArrayStream::put(unsigned char byte) {
  if (length + 1 > capacity) increaseCapacity(0);
  buffer[length++] = static_cast<char>(byte);
}

void ByteArrayStream::increaseCapacity(int extra) {
  // The 1024 spare bytes make small appends cheap: length 10 plus a write of 20 gives 1054. The
  // sum is 64-bit, so newBytes can refuse it before the cast to int.
  const long long newCapacity = static_cast<long long>(length) + (extra > 0 ? extra : 0) + 1024;
  char* grown = newBytes(newCapacity);
  if (length > 0) std::memcpy(grown, buffer, static_cast<size_t>(length));
  delete[] buffer;
  buffer = grown;
  capacity = static_cast<int>(newCapacity);
}

// The stream still owns the returned buffer, and the next growth frees it.
char* ByteArrayStream::getBytes(int* out) {
  if (out != nullptr) *out = length;
  return buffer;
}

ByteArrayInputStream::ByteArrayInputStream(const unsigned char* data, int length)
    : position(data), remaining(data != nullptr && length > 0 ? length : 0), goodFlag(true), lastCount(0) {}

void ByteArrayInputStream::read(char* destination, int count) {
  if (count == 0) return;
  // A read is all or nothing: when too few bytes remain, position, remaining and lastCount stay as
  // they were.
  if (count < 0 || count > remaining) {
    goodFlag = false;
    return;
  }
  std::memcpy(destination, position, static_cast<size_t>(count));
  position += count;
  remaining -= count;
  lastCount = count;
}

int ByteArrayInputStream::get() {
  if (remaining <= 0) {
    goodFlag = false;
    return -1;
  }
  --remaining;
  return static_cast<signed char>(*position++);
}
