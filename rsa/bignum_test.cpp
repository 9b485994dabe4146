#include "rsa/bignum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "driver/call_arena.h"
#include "driver/driver_state.h"
#include "host/arena_test_fixture.h"

namespace {

using BigNumTest = host::ArenaTest;

// The library's byte-string functions are the oracle for ours, over every length and every place of
// a byte within a digit, leading zeros included.
TEST_F(BigNumTest, BytesRoundTripAsTheLibraryReadsThem) {
  std::mt19937 random(56);
  for (size_t size = 0; size <= 300; size++) {
    ArenaReset();
    std::vector<UINT8> bytes(size);
    for (auto &b : bytes) b = static_cast<UINT8>(random());
    if (size > 3 && size % 5 == 0) bytes[0] = bytes[1] = 0;
    BIG_NUM *ours = BigNumNew();
    BIG_NUM *theirs = BigNumNew();
    ASSERT_EQ(BigNumFromBytes(ours, bytes.data(), size), 0);
    ASSERT_EQ(mp_from_ubin(theirs, bytes.data(), size), MP_OKAY);
    ASSERT_EQ(mp_cmp(ours, theirs), MP_EQ) << size;

    std::vector<UINT8> out(size + 3, 0xEE);
    ASSERT_EQ(BigNumToBytes(ours, out.data(), out.size()), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(std::vector<UINT8>(out.begin() + 3, out.end()), bytes) << size;
    // Too small for the value: refused.
    if (mp_ubin_size(ours) > 0) {
      std::vector<UINT8> tight(mp_ubin_size(ours) - 1);
      EXPECT_EQ(BigNumToBytes(ours, tight.data(), tight.size()), -1) << size;
    }
    BigNumFree(ours);
    BigNumFree(theirs);
  }
}

// Leading zeros cost no digits, even more of them than the arena holds.
TEST_F(BigNumTest, LeadingZerosAreSkipped) {
  std::vector<UINT8> bytes(70000, 0);
  bytes.back() = 0x2A;
  BIG_NUM *number = BigNumNew();
  ASSERT_EQ(BigNumFromBytes(number, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(mp_cmp_d(number, 0x2A), MP_EQ);
  std::fill(bytes.begin(), bytes.end(), 0);
  ASSERT_EQ(BigNumFromBytes(number, bytes.data(), bytes.size()), 0);
  EXPECT_TRUE(mp_iszero(number));
  BigNumFree(number);
}

}  // namespace
