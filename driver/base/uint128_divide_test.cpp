#include "driver/base/uint128_divide.h"

#include <gtest/gtest.h>

#include <random>

namespace {

UINT128 Make(UINT64 high, UINT64 low) { return (static_cast<UINT128>(high) << 64) | low; }

// The host compiler's own 128-bit division is the oracle.
void ExpectMatches(UINT128 n, UINT128 d) {
  UINT128 remainder = 0;
  UINT128 quotient = DivideU128(n, d, &remainder);
  ASSERT_TRUE(quotient == n / d && remainder == n % d)
      << std::hex << static_cast<UINT64>(n >> 64) << ":" << static_cast<UINT64>(n) << " / "
      << static_cast<UINT64>(d >> 64) << ":" << static_cast<UINT64>(d);
}

TEST(DivideU128Test, EdgesOfBothBranches) {
  const UINT64 max = ~UINT64{0};
  const UINT128 values[] = {0, 1, 2, max, Make(1, 0), Make(1, 1), Make(max, max), Make(max, 0), Make(0x8000000000000000, 0),
                            Make(0x7FFFFFFFFFFFFFFF, max), Make(3, 0x1000000000000000)};
  for (UINT128 n : values) {
    for (UINT128 d : values) {
      if (d != 0) ExpectMatches(n, d);
    }
  }
  UINT128 remainder;
  EXPECT_TRUE(DivideU128(Make(5, 5), 7, nullptr) == Make(5, 5) / 7);
  EXPECT_TRUE(DivideU128(100, 7, &remainder) == 14 && remainder == 2);
}

TEST(DivideU128Test, RandomOperandsOfEveryWidth) {
  std::mt19937_64 random(2048);
  for (int i = 0; i < 200000; i++) {
    UINT128 n = Make(random(), random()) >> (random() % 128);
    UINT128 d = Make(random(), random()) >> (random() % 128);
    if (d == 0) d = 1;
    ExpectMatches(n, d);
  }
}

}  // namespace
