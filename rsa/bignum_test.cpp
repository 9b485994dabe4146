#include "rsa/bignum.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <random>
#include <vector>

#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"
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

// Value·R mod n against OpenSSL's remainder of Value·2^(60k) for every digit count up to 70, with
// moduli and values chosen to reach the estimate's corrections: a top digit of one bit, of every bit,
// runs of full digits below, and values at 0, 1 and n-1 beside random ones.
TEST_F(BigNumTest, MontgomeryFormMatchesOpenSsl) {
  std::mt19937_64 random(4242);
  BN_CTX *ctx = BN_CTX_new();
  auto digits = [&](size_t count, int shape) {
    std::vector<UINT8> bytes(count * 8, 0);
    for (auto &b : bytes) b = static_cast<UINT8>(random());
    if (shape == 1) std::fill(bytes.begin() + 1, bytes.end(), 0xFF);
    if (shape == 2) std::fill(bytes.begin() + 1, bytes.end(), 0x00);
    return bytes;
  };
  for (int bits = 2; bits <= 70 * MP_DIGIT_BIT; bits += (bits < 300 ? 1 : 37)) {
    for (int shape = 0; shape < 3; shape++) {
      ArenaReset();
      std::vector<UINT8> n = digits((bits + 63) / 64, shape);
      BIGNUM *bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
      BN_mask_bits(bn, bits);
      BN_set_bit(bn, bits - 1);
      if (shape == 2 && bits > 1) BN_set_bit(bn, 0);
      std::vector<UINT8> nb(BN_num_bytes(bn));
      BN_bn2bin(bn, nb.data());
      BIG_NUM *modulus = BigNumNew();
      ASSERT_EQ(BigNumFromBytes(modulus, nb.data(), nb.size()), 0);
      const int k = modulus->used;

      for (int pick = 0; pick < 4; pick++) {
        BIGNUM *bv = BN_new();
        if (pick == 0) BN_zero(bv);
        if (pick == 1) BN_one(bv);
        if (pick == 2) BN_sub(bv, bn, BN_value_one());
        if (pick == 3) BN_rand_range(bv, bn);
        std::vector<UINT8> vb(BN_num_bytes(bv));
        BN_bn2bin(bv, vb.data());
        BIG_NUM *value = BigNumNew();
        BIG_NUM *form = BigNumNew();
        ASSERT_EQ(BigNumFromBytes(value, vb.data(), vb.size()), 0);
        ASSERT_EQ(BigNumToMontgomery(form, value, modulus), 0) << bits << " " << shape << " " << pick;

        BIGNUM *expected = BN_new();
        BN_lshift(expected, bv, MP_DIGIT_BIT * k);
        BN_mod(expected, expected, bn, ctx);
        std::vector<UINT8> want(nb.size()), got(nb.size());
        BN_bn2binpad(expected, want.data(), static_cast<int>(want.size()));
        ASSERT_EQ(BigNumToBytes(form, got.data(), got.size()), 0);
        ASSERT_EQ(got, want) << bits << " " << shape << " " << pick;
        EXPECT_LE(form->used, k);
        BN_free(expected);
        BN_free(bv);
        BigNumFree(form);
        BigNumFree(value);
      }
      BN_free(bn);
      BigNumFree(modulus);
    }
  }
  BN_CTX_free(ctx);
}

// Only a value below a positive modulus has a Montgomery form here.
TEST_F(BigNumTest, MontgomeryFormRefusesValuesOutOfRange) {
  BIG_NUM *modulus = BigNumNew();
  BIG_NUM *value = BigNumNew();
  BIG_NUM *form = BigNumNew();
  mp_set_u64(modulus, 1000003);
  mp_set_u64(value, 1000003);
  EXPECT_EQ(BigNumToMontgomery(form, value, modulus), -1);  // equal to n
  mp_set_u64(value, 5);
  ASSERT_EQ(mp_neg(value, value), MP_OKAY);
  EXPECT_EQ(BigNumToMontgomery(form, value, modulus), -1);  // negative
  mp_zero(modulus);
  mp_zero(value);
  EXPECT_EQ(BigNumToMontgomery(form, value, modulus), -1);  // n = 0
  BigNumFree(form);
  BigNumFree(value);
  BigNumFree(modulus);
}

}  // namespace
