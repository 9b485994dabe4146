#include "driver/base/string_instructions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// The firmware's memset/memcpy/memmove/memcmp are these routines; the host's C library is the oracle.
TEST(StringInstructionsTest, MatchTheCLibraryOverSizesAndAlignments) {
  std::mt19937 random(7);
  std::vector<UINT8> a(1024), b(1024), expected(1024);
  for (size_t size : {0, 1, 7, 8, 9, 15, 16, 63, 64, 65, 255, 513}) {
    for (size_t offset = 0; offset < 8; offset++) {
      for (auto &x : a) x = static_cast<UINT8>(random());
      b = a;
      expected = a;
      StringFill(b.data() + offset, 0x3C, size);
      std::memset(expected.data() + offset, 0x3C, size);
      EXPECT_EQ(b, expected) << "fill " << size << "+" << offset;

      for (ptrdiff_t shift : {-9, -1, 0, 1, 9, 70}) {
        b = a;
        expected = a;
        StringMove(b.data() + 16 + offset + shift, b.data() + 16 + offset, size);
        std::memmove(expected.data() + 16 + offset + shift, expected.data() + 16 + offset, size);
        EXPECT_EQ(b, expected) << "move " << size << "+" << offset << " by " << shift;
      }

      b = a;
      EXPECT_EQ(StringCompare(a.data() + offset, b.data() + offset, size), 0);
      if (size != 0) {
        size_t at = random() % size;
        b[offset + at] = static_cast<UINT8>(a[offset + at] + 1 + random() % 255);
        int ours = StringCompare(a.data() + offset, b.data() + offset, size);
        int theirs = std::memcmp(a.data() + offset, b.data() + offset, size);
        EXPECT_EQ(ours < 0, theirs < 0) << "compare " << size << " at " << at;
        EXPECT_NE(ours, 0);
      }
    }
  }
}

}  // namespace
