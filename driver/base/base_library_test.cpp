#include "driver/base/base_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(CompareBytesTest, ZeroOnlyForEqualBytes) {
  const UINT8 a[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  UINT8 b[sizeof(a)];
  std::memcpy(b, a, sizeof(a));
  EXPECT_EQ(CompareBytes(a, b, sizeof(a)), 0);
  EXPECT_EQ(CompareBytes(nullptr, nullptr, 0), 0);  // length 0 never reads
  EXPECT_EQ(CompareBytes(a, b + 1, 0), 0);
  for (size_t i = 0; i < sizeof(a); i++) {
    b[i] ^= 0x80;
    EXPECT_NE(CompareBytes(a, b, sizeof(a)), 0) << i;
    b[i] ^= 0x80;
  }
}

TEST(MoveBytesTest, OverlappingRangesCopyAsThroughATemporary) {
  for (int shift : {-3, -1, 1, 3}) {
    UINT8 buffer[32];
    for (int i = 0; i < 32; i++) buffer[i] = static_cast<UINT8>(i);
    UINT8 *source = buffer + 8;
    UINT8 *destination = source + shift;
    EXPECT_EQ(MoveBytes(destination, source, 10), destination);
    for (int i = 0; i < 10; i++) {
      EXPECT_EQ(destination[i], 8 + i) << "shift " << shift << " byte " << i;
    }
  }
}

TEST(FillBytesTest, SetsExactlyTheRange) {
  UINT8 buffer[16];
  std::memset(buffer, 0x77, sizeof(buffer));
  EXPECT_EQ(FillBytes(buffer + 2, 12, 0), buffer + 2);
  EXPECT_EQ(buffer[1], 0x77);
  EXPECT_EQ(buffer[2], 0);
  EXPECT_EQ(buffer[13], 0);
  EXPECT_EQ(buffer[14], 0x77);
  FillBytes(buffer, 16, 0xC3);
  EXPECT_EQ(buffer[15], 0xC3);
}

TEST(AsciiCaseCompareTest, MapsOnlyLowerCaseLetters) {
  struct Case {
    const char *first;
    const char *second;
    INTN expected;
  };
  const Case cases[] = {
      {"CN", "cn", 0},
      {"a", "B", -1},
      {"ab", "a", 'B'},
      {"", "", 0},
      {"", "x", -'X'},
      {"emailAddress", "EMAILADDRESS", 0},
      {"[", "{", '[' - '{'},           // punctuation beside the letters is not mapped
      {"\x80", "a", -128 - 'A'},       // characters compare as signed 8-bit values
  };
  for (const Case &c : cases) {
    EXPECT_EQ(AsciiCaseCompare(c.first, c.second), c.expected) << c.first << " / " << c.second;
  }
}

TEST(AsciiLengthTest, CountsUpToTheBound) {
  EXPECT_EQ(AsciiLength(nullptr), 0u);
  EXPECT_EQ(AsciiLength(""), 0u);
  EXPECT_EQ(AsciiLength("abc"), 3u);
  for (size_t n : {size_t{1000000}, size_t{1000001}, size_t{3000000}}) {
    std::string s(n, 'x');
    EXPECT_EQ(AsciiLength(s.c_str()), n > 1000000 ? 1000001u : n) << n;
  }
}

}  // namespace
