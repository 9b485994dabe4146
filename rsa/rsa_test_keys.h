// Test helpers for RSA keys of exact sizes and low-exponent forgeries, over OpenSSL's big numbers.
// Tests only: the driver never includes this.
#ifndef RSA_RSA_TEST_KEYS_H_
#define RSA_RSA_TEST_KEYS_H_

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED  // RSA_set0_key builds a key from its numbers
#endif
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace rsa_test {

// A key of exactly `bits` bits of modulus and public exponent `exponent` (n, e and d only).
// OpenSSL's generator gives 2048 bits when asked for 2049, so the primes are drawn here until their
// product has the size asked for.
inline EVP_PKEY *ExactKey(int bits, unsigned long exponent = 65537) {
  BIGNUM *p = BN_new(), *q = BN_new(), *n = BN_new(), *phi = BN_new(), *p1 = BN_new(), *q1 = BN_new();
  BIGNUM *e = BN_new(), *d = BN_new();
  BN_CTX *ctx = BN_CTX_new();
  BN_set_word(e, exponent);
  for (;;) {
    EXPECT_EQ(BN_generate_prime_ex(p, bits - bits / 2, 0, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(BN_generate_prime_ex(q, bits / 2, 0, nullptr, nullptr, nullptr), 1);
    BN_mul(n, p, q, ctx);
    if (BN_num_bits(n) != bits) continue;
    BN_sub(p1, p, BN_value_one());
    BN_sub(q1, q, BN_value_one());
    BN_mul(phi, p1, q1, ctx);
    if (BN_mod_inverse(d, e, phi, ctx) != nullptr) break;
  }
  RSA *rsa = RSA_new();
  EXPECT_EQ(RSA_set0_key(rsa, n, e, d), 1);  // takes n, e and d
  EVP_PKEY *pkey = EVP_PKEY_new();
  EXPECT_EQ(EVP_PKEY_assign_RSA(pkey, rsa), 1);
  BN_free(p), BN_free(q), BN_free(phi), BN_free(p1), BN_free(q1);
  BN_CTX_free(ctx);
  return pkey;
}

// The least s with s^3 >= x.
inline BIGNUM *CubeRootUp(const BIGNUM *x, BN_CTX *ctx) {
  BIGNUM *lo = BN_new(), *hi = BN_new(), *mid = BN_new(), *cube = BN_new();
  BN_zero(lo);
  BN_set_bit(hi, BN_num_bits(x) / 3 + 2);
  while (BN_cmp(lo, hi) < 0) {  // hi^3 >= x throughout; everything below lo cubes to less than x
    BN_add(mid, lo, hi);
    BN_rshift1(mid, mid);
    BN_sqr(cube, mid, ctx);
    BN_mul(cube, cube, mid, ctx);
    if (BN_cmp(cube, x) >= 0) {
      BN_copy(hi, mid);
    } else {
      BN_add(lo, mid, BN_value_one());
    }
  }
  BN_free(hi), BN_free(mid), BN_free(cube);
  return lo;
}

// The s below 2^bits with s^3 = t mod 2^bits, for an odd t: cubing permutes the odd residues, and
// bit i of s decides bit i of s^3 once the lower bits agree.
inline BIGNUM *CubeRootMod2(const BIGNUM *t, int bits, BN_CTX *ctx) {
  BIGNUM *s = BN_new(), *cube = BN_new();
  BN_one(s);
  for (int i = 1; i < bits; i++) {
    BN_sqr(cube, s, ctx);
    BN_mul(cube, cube, s, ctx);
    if (BN_is_bit_set(cube, i) != BN_is_bit_set(t, i)) BN_set_bit(s, i);
  }
  BN_free(cube);
  return s;
}

// Bleichenbacher's forgery under e = 3, from nothing but the size of the key: a k-octet s whose
// cube (below any k-octet modulus with its top bit set: no reduction) agrees with `block` in its
// first `top` and last `bottom` octets, the octets between them being whatever the cube gives. A
// cube root of the top fixes the top; a cube root modulo 2^(8·bottom) fixes the end. Needs the
// block's last octet odd and enough octets between.
inline std::vector<uint8_t> ForgeCube(const std::vector<uint8_t> &block, size_t top, size_t bottom) {
  BN_CTX *ctx = BN_CTX_new();
  const size_t k = block.size();
  // Aimed at the top of the free octets, so that no carry or borrow reaches the fixed top.
  std::vector<uint8_t> aim = block;
  std::fill(aim.begin() + static_cast<long>(top), aim.end() - static_cast<long>(bottom), 0x00);
  aim[top] = 0x80;
  BIGNUM *x = BN_bin2bn(aim.data(), static_cast<int>(k), nullptr);
  BIGNUM *high = CubeRootUp(x, ctx);
  const int low_bits = static_cast<int>(8 * bottom);
  BIGNUM *t = BN_bin2bn(block.data() + (k - bottom), static_cast<int>(bottom), nullptr);
  BIGNUM *low = CubeRootMod2(t, low_bits, ctx);
  BN_rshift(high, high, low_bits);
  BN_lshift(high, high, low_bits);
  BN_add(high, high, low);
  std::vector<uint8_t> s(k);
  EXPECT_EQ(BN_bn2binpad(high, s.data(), static_cast<int>(k)), static_cast<int>(k));
  BN_free(x), BN_free(high), BN_free(t), BN_free(low);
  BN_CTX_free(ctx);
  return s;
}

// s^3, by OpenSSL, as k octets: what a forged signature opens to under any modulus above it.
inline std::vector<uint8_t> Cube(const std::vector<uint8_t> &s) {
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *bs = BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr), *m = BN_new();
  BN_sqr(m, bs, ctx);
  BN_mul(m, m, bs, ctx);
  std::vector<uint8_t> out(s.size());
  EXPECT_EQ(BN_bn2binpad(m, out.data(), static_cast<int>(out.size())), static_cast<int>(out.size()));
  BN_free(bs), BN_free(m);
  BN_CTX_free(ctx);
  return out;
}

}  // namespace rsa_test

#endif
