#include "rsa/bignum_memory.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <tommath.h>

#include <cstring>
#include <random>
#include <vector>

#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"
#include "host/arena_test_fixture.h"

namespace {

class BigNumMemoryTest : public host::ArenaTest {
 protected:
  bool InArena(const void *p) const {
    // The lower bound is tested first because the unsigned difference would wrap for an address
    // below the data area.
    auto a = reinterpret_cast<uintptr_t>(p), base = reinterpret_cast<uintptr_t>(region_ + ARENA_HEADER_SIZE);
    return a >= base && a - base < ARENA_DATA_SIZE;
  }
};

// The generator is taken by reference, so successive calls continue one sequence and give
// different bytes.
std::vector<uint8_t> RandomBytes(std::mt19937_64 &random, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (auto &b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// s^65537 mod n for a 2048-bit odd n, as the RSA public operation computes it, against OpenSSL.
TEST_F(BigNumMemoryTest, ModularExponentiationRunsEntirelyInTheArena) {
  std::mt19937_64 random(65537);
  BN_CTX *ctx = BN_CTX_new();
  for (int round = 0; round < 8; round++) {
    ArenaReset();
    std::vector<uint8_t> modulus = RandomBytes(random, 256), base = RandomBytes(random, 256);
    // With the top bit set, the modulus is at least 2^2047; clearing the base's top bit below
    // keeps the base under it.
    modulus[0] |= 0x80;
    modulus[255] |= 1;
    base[0] &= 0x7F;
    const uint8_t exponent[3] = {0x01, 0x00, 0x01};

    mp_int n, s, e, m;
    ASSERT_EQ(mp_init_multi(&n, &s, &e, &m, nullptr), MP_OKAY);
    ASSERT_EQ(mp_from_ubin(&n, modulus.data(), modulus.size()), MP_OKAY);
    ASSERT_EQ(mp_from_ubin(&s, base.data(), base.size()), MP_OKAY);
    ASSERT_EQ(mp_from_ubin(&e, exponent, sizeof(exponent)), MP_OKAY);
    ASSERT_EQ(mp_exptmod(&s, &e, &n, &m), MP_OKAY);
    for (const mp_int *x : {&n, &s, &e, &m}) EXPECT_TRUE(InArena(x->dp));
    EXPECT_GT(reinterpret_cast<CALL_ARENA *>(region_)->HighWater, region_ + ARENA_HEADER_SIZE);

    std::vector<uint8_t> ours(256);
    size_t written = 0;
    ASSERT_EQ(mp_to_ubin(&m, ours.data(), ours.size(), &written), MP_OKAY);
    // The library writes no leading zero bytes, and BN_num_bytes counts none, so both vectors have
    // the same length even when the result is shorter than 256 bytes.
    ours.resize(written);

    BIGNUM *bn = BN_bin2bn(modulus.data(), 256, nullptr), *bs = BN_bin2bn(base.data(), 256, nullptr);
    BIGNUM *be = BN_bin2bn(exponent, 3, nullptr), *bm = BN_new();
    ASSERT_EQ(BN_mod_exp(bm, bs, be, bn, ctx), 1);
    std::vector<uint8_t> theirs(BN_num_bytes(bm));
    BN_bn2bin(bm, theirs.data());
    EXPECT_EQ(ours, theirs) << "round " << round;
    BN_free(bn), BN_free(bs), BN_free(be), BN_free(bm);

    mp_clear_multi(&n, &s, &e, &m, nullptr);
    EXPECT_EQ(BlocksInUse(), 0u);  // every temporary went back to the arena
  }
  BN_CTX_free(ctx);
}

// With no arena the library has nowhere else to take memory from.
TEST_F(BigNumMemoryTest, WithoutTheArenaTheLibraryGetsNoMemory) {
  gCallArena = nullptr;
  mp_int n;
  EXPECT_EQ(mp_init(&n), MP_MEM);
}

TEST_F(BigNumMemoryTest, ReallocateMovesTheContentsAndReleasesTheOldBlock) {
  auto *old_block = static_cast<uint8_t *>(BigNumAllocate(100));
  ASSERT_NE(old_block, nullptr);
  // Values 1 to 100 contain no zero, so the zeros expected below cannot be leftovers of this
  // pattern.
  for (int i = 0; i < 100; i++) old_block[i] = static_cast<uint8_t>(i + 1);
  auto *grown = static_cast<uint8_t *>(BigNumReallocate(old_block, 100, 1000));
  ASSERT_NE(grown, nullptr);
  EXPECT_NE(grown, old_block);
  for (int i = 0; i < 100; i++) ASSERT_EQ(grown[i], i + 1);
  // Index 100 is the first byte past the 100 copied ones.
  EXPECT_EQ(grown[100], 0);
  EXPECT_EQ(old_block[0], 0);  // released blocks are zeroed
  EXPECT_EQ(BlocksInUse(), 1u);

  // A failed resize leaves the old block in place.
  EXPECT_EQ(BigNumReallocate(grown, 1000, 40000), nullptr);
  EXPECT_EQ(grown[99], 100);
  EXPECT_EQ(BlocksInUse(), 1u);
}

TEST_F(BigNumMemoryTest, ZeroedAllocationRefusesOverflowingCounts) {
  // The product would wrap to SIZE_MAX - 3, so the hook compares the count with a quotient before
  // multiplying.
  EXPECT_EQ(BigNumAllocateZeroed(SIZE_MAX / 2, 4), nullptr);
  EXPECT_EQ(BigNumAllocateZeroed(33000, 1), nullptr);
  auto *p = static_cast<uint8_t *>(BigNumAllocateZeroed(40, 8));
  ASSERT_NE(p, nullptr);
  // 40 * 8 is 320 bytes, so 319 is the last index.
  EXPECT_EQ(p[319], 0);
}

}  // namespace
