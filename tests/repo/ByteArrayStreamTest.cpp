/*
 * Checks a growing output buffer and a reader over a fixed array of bytes. ByteArrayStream takes
 * single bytes through put and blocks through write, enlarging its capacity when they do not fit,
 * and getBytes gives the contents with their length. ByteArrayInputStream reports a failed read
 * through good and the size of the last successful one through gcount.
 */
#include "repo/ByteArrayStream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string contents(ByteArrayStream& stream) {
  int length = -1;
  const char* bytes = stream.getBytes(&length);
  // The explicit length keeps zero bytes, at which a plain C string would end.
  return std::string(bytes, static_cast<size_t>(length));
}

}  // namespace

TEST(ByteArrayStream, GrowsByWhatIsNeededPlusAFixedMargin) {
  struct Case {
    const char* name;
    int capacity;
    int written;
    int extra;  // -1: one put
    int expectedCapacity;
  };
  // A write that does not fit grows to the bytes held plus the new ones plus 1024, so 8 + 5 gives
  // 1037. A put adds 1024 to the full capacity without counting its own byte, so 10 gives 1034.
  const Case cases[] = {
      {"put into an empty stream", 0, 0, -1, 1024},
      {"write past the end", 10, 8, 5, 8 + 5 + 1024},
      {"write that fits exactly", 10, 8, 2, 10},
      {"put on a full stream", 10, 10, -1, 10 + 1024},
      {"put that fits", 10, 9, -1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteArrayStream stream(c.capacity);
    std::string expected;
    for (int i = 0; i < c.written; ++i) {
      stream.put(static_cast<unsigned char>('a' + i));
      expected += static_cast<char>('a' + i);
    }
    ASSERT_EQ(c.capacity, stream.getCapacity());
    if (c.extra < 0) {
      stream.put(0xFF);
      expected += '\xFF';
    } else {
      const std::string more(static_cast<size_t>(c.extra), 'z');
      stream.write(more.data(), static_cast<unsigned int>(more.size()));
      expected += more;
    }
    EXPECT_EQ(c.expectedCapacity, stream.getCapacity());
    EXPECT_EQ(expected, contents(stream));
  }
}

TEST(ByteArrayStream, KeepsEveryByteInWriteOrderAcrossManyGrowths) {
  ByteArrayStream stream(0);
  std::string expected;
  // Chunks run from 0 to 6 bytes, so empty writes are covered too. The total is 19995 bytes, far
  // beyond one margin of 1024.
  for (int i = 0; i < 5000; ++i) {
    const std::string chunk(static_cast<size_t>(i % 7), static_cast<char>(i));
    stream.write(chunk.data(), static_cast<unsigned int>(chunk.size()));
    stream.put(static_cast<unsigned char>(i >> 3));
    expected += chunk;
    expected += static_cast<char>(i >> 3);
  }
  EXPECT_EQ(expected, contents(stream));
}

TEST(ByteArrayInputStream, FailedReadCopiesNothingAndStaysFailed) {
  const unsigned char data[] = {1, 2, 3, 4};
  ByteArrayInputStream in(data, 4);
  char out[4] = {0, 0, 0, 0};
  in.read(out, 3);
  EXPECT_TRUE(in.good());
  EXPECT_EQ(3, in.gcount());
  EXPECT_EQ(std::string("\x01\x02\x03", 3), std::string(out, 3));

  char more[2] = {9, 9};
  // One byte is left and two are asked for: nothing is copied, not even that byte, and gcount
  // keeps the 3 of the read before.
  in.read(more, 2);
  EXPECT_FALSE(in.good());
  EXPECT_EQ(3, in.gcount());
  EXPECT_EQ(9, more[0]);

  in.read(more, 0);
  EXPECT_EQ(3, in.gcount());

  // The failed state does not block a later read that fits, yet good stays false. A std::istream
  // would refuse this read until cleared.
  in.read(more, 1);
  EXPECT_EQ(4, more[0]);
  EXPECT_EQ(1, in.gcount());
  EXPECT_FALSE(in.good());
}

TEST(ByteArrayInputStream, GetGivesSignedBytesAndNeverReadsPastTheEnd) {
  const unsigned char data[] = {0xFF, 0x7F, 0x80};
  ByteArrayInputStream in(data, 3);
  EXPECT_EQ(-1, in.get());
  EXPECT_EQ(127, in.get());
  EXPECT_EQ(-128, in.get());
  EXPECT_TRUE(in.good());
  // The end also gives -1, the same value as the byte 0xFF above, so only good tells them apart.
  EXPECT_EQ(-1, in.get());
  EXPECT_FALSE(in.good());

  ByteArrayInputStream negative(data, 3);
  char out[3] = {5, 5, 5};
  // A negative count fails like a read past the end and leaves the buffer untouched.
  negative.read(out, -1);
  EXPECT_FALSE(negative.good());
  EXPECT_EQ(5, out[0]);
  EXPECT_EQ(0, negative.gcount());
}
