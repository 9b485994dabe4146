#include "rsa/rsa_public_operation.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"
#include "host/arena_test_fixture.h"
#include "host/der_builder.h"
#include "rsa/bignum.h"
#include "rsa/rsa_key.h"

namespace {

using Bytes = std::vector<uint8_t>;
using host::Tlv;

// Adds an OpenSSL scratch context to the arena fixture; it lives for one test and is reused by the
// oracle calls in it.
class RsaPublicOperationTest : public host::ArenaTest {
 protected:
  void SetUp() override {
    // Overriding SetUp replaces the base version, so the arena's preparation has to be called
    // explicitly, before a test builds a key.
    ArenaTest::SetUp();
    ctx_ = BN_CTX_new();
  }
  void TearDown() override {
    ArenaTest::TearDown();
    BN_CTX_free(ctx_);
  }

  // s^e mod n by OpenSSL, as k big-endian bytes.
  Bytes Oracle(const Bytes &s, const Bytes &e, const Bytes &n, size_t k) {
    BIGNUM *bs = BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr);
    BIGNUM *be = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
    BIGNUM *bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    BIGNUM *bm = BN_new();
    // BN_mod_exp takes odd and even moduli, so the same oracle serves both routes of the operation
    // under test.
    EXPECT_EQ(BN_mod_exp(bm, bs, be, bn, ctx_), 1);
    Bytes out(k);
    // Pads with zeros on the left to k bytes, as I2OSP does, and returns -1 if the number does not
    // fit, which the comparison with k catches.
    EXPECT_EQ(BN_bn2binpad(bm, out.data(), static_cast<int>(k)), static_cast<int>(k));
    BN_free(bs), BN_free(be), BN_free(bn), BN_free(bm);
    return out;
  }

  BN_CTX *ctx_ = nullptr;
};

const Bytes kE65537 = {0x01, 0x00, 0x01};

// A value of exactly `bits` bits (top bit set), odd or even as asked.
Bytes RandomNumber(std::mt19937_64 &random, size_t bits, bool odd) {
  Bytes out((bits + 7) / 8);
  for (auto &b : out) b = static_cast<uint8_t>(random());
  // Position of the top bit within the first byte. For 2048 bits it is 7, so the byte lies in
  // 80..FF; for 2041 bits there are still 256 bytes, but it is 0 and the first byte is exactly 01.
  // bits must be at least 1.
  const unsigned top = (bits - 1) % 8;
  out[0] = static_cast<uint8_t>((out[0] & ((1u << top) - 1)) | (1u << top));
  out.back() = static_cast<uint8_t>(odd ? (out.back() | 1) : (out.back() & 0xFE));
  return out;
}

// A value below n of n's byte length.
Bytes RandomBelow(std::mt19937_64 &random, const Bytes &n) {
  Bytes out(n.size());
  for (auto &b : out) b = static_cast<uint8_t>(random());
  // A first byte strictly below n's settles the comparison whatever the other bytes are: with n[0]
  // = 0x80 it falls in 00..7F, with n[0] = 0x01 it is 0. This relies on n having no leading zero;
  // the divisor 1 merely avoids a division by zero.
  out[0] = static_cast<uint8_t>(out[0] % (n[0] == 0 ? 1 : n[0]));
  return out;
}

// n + delta (delta may be negative) in n's byte length plus one, by OpenSSL.
Bytes Offset(const Bytes &n, long delta) {
  BIGNUM *b = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  // The word functions take unsigned amounts, so a negative delta is negated and subtracted.
  if (delta >= 0) {
    BN_add_word(b, static_cast<BN_ULONG>(delta));
  } else {
    BN_sub_word(b, static_cast<BN_ULONG>(-delta));
  }
  // The extra byte takes a carry: 256 bytes of FF plus 1 is 2^2048, which needs 257. Without a
  // carry it is a leading zero, so the operation sees an input longer than the modulus.
  Bytes out(n.size() + 1);
  BN_bn2binpad(b, out.data(), static_cast<int>(out.size()));
  BN_free(b);
  return out;
}

// Goes through the DER loader because the bare-modulus loader fixes the exponent at 65537. The
// modulus needs no zero before a set top bit, as the reader takes it as unsigned. The result is
// null for numbers the loader refuses.
RSA_PUBLIC_KEY *KeyWithExponent(const Bytes &n, const Bytes &e) {
  Bytes content = Tlv(0x02, n);
  const Bytes exponent = Tlv(0x02, e);
  content.insert(content.end(), exponent.begin(), exponent.end());
  const Bytes der = Tlv(0x30, content);
  return RsaKeyFromDer(der.data(), der.size());
}

// The record built directly, past the constructors, which refuse even moduli and exponents that
// are even or below 3: what the public operation itself does with such numbers is looked at here.
RSA_PUBLIC_KEY *RawKey(const Bytes &n, const Bytes &e) {
  // The same arena allocations as in the loaders, so RsaKeyFree can release this record too.
  auto *key = static_cast<RSA_PUBLIC_KEY *>(ArenaAllocate(sizeof(RSA_PUBLIC_KEY)));
  EXPECT_NE(key, nullptr);
  key->Modulus = BigNumNew();
  key->PublicExponent = BigNumNew();
  EXPECT_EQ(BigNumFromBytes(key->Modulus, n.data(), n.size()), 0);
  EXPECT_EQ(BigNumFromBytes(key->PublicExponent, e.data(), e.size()), 0);
  return key;
}

// The constructor's key for a sound modulus, the raw record for an even one.
RSA_PUBLIC_KEY *KeyFor(const Bytes &n, bool odd) {
  return odd ? RsaKeyFromModulus(n.data(), n.size()) : RawKey(n, kE65537);
}

// What one call left behind. size is k after success or after too small a capacity; a refusal
// before the capacity check leaves it at the capacity passed in.
struct Result {
  INT32 status;
  UINTN size;
  Bytes output;
};

Result Operate(const RSA_PUBLIC_KEY *key, const Bytes &input, UINTN capacity) {
  // The one byte beyond the stated capacity is a guard, and the A5 fill makes untouched bytes
  // recognisable. It also keeps the vector non-empty at capacity 0, so that case reaches the
  // capacity check instead of failing on a null Output.
  Result r{0, capacity, Bytes(capacity + 1, 0xA5)};
  r.status = RsaPublicOperation(input.data(), static_cast<INT32>(input.size()), r.output.data(), &r.size, key);
  return r;
}

TEST_F(RsaPublicOperationTest, MatchesOpenSslOverModulusSizes) {
  std::mt19937_64 random(7);
  struct Case {
    size_t bits;
    bool odd;
  };
  // The sizes sit around byte boundaries: 2047 and 2048 bits both give k = 256, while 2049 gives
  // 257 and 4097 gives 513. Equal sizes with both parities compare the Montgomery sequence for odd
  // moduli with mp_exptmod, which handles the even ones.
  const Case cases[] = {{17, true},    {512, true},   {1023, true}, {1024, false}, {2047, true},  {2048, true},
                        {2048, false}, {2049, true},  {3072, true}, {4096, true},  {4096, false}, {4097, true}};
  for (const Case &c : cases) {
    ArenaReset();  // as every protocol call does: blocks are never merged, so sizes do not mix well
    const Bytes n = RandomNumber(random, c.bits, c.odd);
    RSA_PUBLIC_KEY *key = KeyFor(n, c.odd);
    ASSERT_NE(key, nullptr);
    // The key stays loaded during the rounds, so its own blocks are the baseline.
    const size_t key_blocks = BlocksInUse();
    for (int round = 0; round < 3; round++) {
      const Bytes s = RandomBelow(random, n);
      const Result r = Operate(key, s, n.size());
      ASSERT_EQ(r.status, 0) << c.bits << (c.odd ? " odd" : " even");
      EXPECT_EQ(r.size, n.size());
      EXPECT_EQ(Bytes(r.output.begin(), r.output.begin() + n.size()), Oracle(s, kE65537, n, n.size()))
          << c.bits << (c.odd ? " odd" : " even");
      EXPECT_EQ(BlocksInUse(), key_blocks);  // the temporary went back
    }
    RsaKeyFree(key);
    EXPECT_EQ(BlocksInUse(), 0u);
  }
}

TEST_F(RsaPublicOperationTest, ExponentsFromDer) {
  std::mt19937_64 random(11);
  const Bytes n = RandomNumber(random, 2048, true);
  for (const Bytes &e : {Bytes{0x01}, Bytes{0x03}, kE65537, Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D},
                         Bytes{}}) {
    // 1 and 0 are refused as keys (rsa_key_test); the operation under them is still exact.
    const bool sound = e.size() > 1 || (e.size() == 1 && e[0] >= 3);
    // Only kE65537 takes the dedicated sequence here; the other exponents, 1 and 0 included, go
    // through mp_exptmod.
    RSA_PUBLIC_KEY *key = sound ? KeyWithExponent(n, e) : RawKey(n, e);
    ASSERT_NE(key, nullptr);
    const Bytes s = RandomBelow(random, n);
    const Result r = Operate(key, s, 256);
    ASSERT_EQ(r.status, 0) << e.size();
    // An empty exponent is 0 and is spelled out as one zero byte for OpenSSL. The expected block
    // is then s^0 = 1, that is 255 zero bytes and a final 01.
    EXPECT_EQ(Bytes(r.output.begin(), r.output.begin() + 256), Oracle(s, e.empty() ? Bytes{0} : e, n, 256));
    RsaKeyFree(key);
  }
  EXPECT_EQ(BlocksInUse(), 0u);
}

TEST_F(RsaPublicOperationTest, InputMustBeBelowTheModulus) {
  std::mt19937_64 random(13);
  const Bytes n = RandomNumber(random, 2048, true);
  RSA_PUBLIC_KEY *key = RsaKeyFromModulus(n.data(), n.size());
  ASSERT_NE(key, nullptr);
  const size_t key_blocks = BlocksInUse();
  struct Case {
    const char *name;
    Bytes input;
    bool accepted;
  };
  // The bound is on the value, not the length. Offset returns 257 bytes, so n - 1 is accepted in
  // that form while n is refused with and without the leading zero. The accepted edges are easy to
  // check by hand: 0 and 1 map to themselves, and n - 1, which is -1 mod n, also maps to itself
  // because 65537 is odd.
  const Case cases[] = {
      {"s = n", n, false},
      {"s = n - 1", Offset(n, -1), true},
      {"s = n - 2", Offset(n, -2), true},
      {"s = n + 1", Offset(n, 1), false},
      {"s = 2^2048 - 1", Bytes(256, 0xFF), false},
      {"s = n with a leading zero", Bytes(Offset(n, 0)), false},
      {"s = 2^2048", Offset(Bytes(256, 0xFF), 1), false},
      {"s = 0", Bytes(256, 0x00), true},
      {"s = 1", {0x01}, true},
  };
  for (const Case &c : cases) {
    const Result r = Operate(key, c.input, 256);
    EXPECT_EQ(r.status == 0, c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(Bytes(r.output.begin(), r.output.begin() + 256), Oracle(c.input, kE65537, n, 256)) << c.name;
    }
    // A refused s has already been converted into the temporary number, so this count also covers
    // the early return.
    EXPECT_EQ(BlocksInUse(), key_blocks) << c.name;
  }
  RsaKeyFree(key);
  EXPECT_EQ(BlocksInUse(), 0u);
}

TEST_F(RsaPublicOperationTest, InputLengthIsNotTheOutputLength) {
  std::mt19937_64 random(17);
  const Bytes n = RandomNumber(random, 2048, true);
  RSA_PUBLIC_KEY *key = RsaKeyFromModulus(n.data(), n.size());
  ASSERT_NE(key, nullptr);
  const Bytes s = RandomBelow(random, n);
  const Bytes expected = Oracle(s, kE65537, n, 256);

  // Forty zero bytes make a 296-byte input with the same value. The capacity is 296 as well, yet k
  // stays 256 because it is taken from the modulus.
  Bytes longer(40, 0x00);
  longer.insert(longer.end(), s.begin(), s.end());
  Result r = Operate(key, longer, longer.size());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.size, 256u);
  EXPECT_EQ(Bytes(r.output.begin(), r.output.begin() + 256), expected);
  EXPECT_EQ(r.output[256], 0xA5);  // nothing written beyond k

  // A short input is a small number; the output still has k bytes, right-aligned.
  const Bytes small = {0x02};
  r = Operate(key, small, 256);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Bytes(r.output.begin(), r.output.begin() + 256), Oracle(small, kE65537, n, 256));

  // No input at all, or a negative size, is s = 0.
  for (INT32 size : {0, -1, -256}) {
    // With a size of zero or less the conversion is skipped and the value keeps its initial 0,
    // even though s.data() points to real bytes. The A5 fill shows that the 256 zero bytes were
    // written by the call.
    Bytes out(256, 0xA5);
    UINTN out_size = out.size();
    ASSERT_EQ(RsaPublicOperation(s.data(), size, out.data(), &out_size, key), 0) << size;
    EXPECT_EQ(out_size, 256u);
    EXPECT_EQ(out, Bytes(256, 0x00)) << size;
  }
  RsaKeyFree(key);
  EXPECT_EQ(BlocksInUse(), 0u);
}

TEST_F(RsaPublicOperationTest, OutputCapacity) {
  std::mt19937_64 random(19);
  const Bytes n = RandomNumber(random, 2048, true);
  RSA_PUBLIC_KEY *key = RsaKeyFromModulus(n.data(), n.size());
  ASSERT_NE(key, nullptr);
  const Bytes s = RandomBelow(random, n);
  for (UINTN capacity : {0u, 1u, 255u}) {
    // Too little room still reports k, so a caller can learn the size it needs from the failed
    // call; 255 is one byte short.
    const Result r = Operate(key, s, capacity);
    EXPECT_EQ(r.status, -1) << capacity;
    EXPECT_EQ(r.size, 256u) << capacity;
  }
  for (UINTN capacity : {256u, 257u, 1000u}) {
    const Result r = Operate(key, s, capacity);
    ASSERT_EQ(r.status, 0) << capacity;
    EXPECT_EQ(r.size, 256u) << capacity;
    EXPECT_EQ(Bytes(r.output.begin(), r.output.begin() + 256), Oracle(s, kE65537, n, 256));
    // Runs through the guard byte at index capacity: spare room beyond k is left untouched, not
    // zeroed.
    for (size_t i = 256; i < r.output.size(); i++) ASSERT_EQ(r.output[i], 0xA5) << capacity;
  }
  RsaKeyFree(key);
  EXPECT_EQ(BlocksInUse(), 0u);
}

TEST_F(RsaPublicOperationTest, KeySizeCountsSignificantBytes) {
  std::mt19937_64 random(23);
  const Bytes significant = RandomNumber(random, 2032, true);  // 254 bytes
  Bytes padded = {0x00, 0x00};
  padded.insert(padded.end(), significant.begin(), significant.end());
  RSA_PUBLIC_KEY *key = RsaKeyFromModulus(padded.data(), padded.size());
  ASSERT_NE(key, nullptr);
  const Bytes s = RandomBelow(random, significant);
  // The modulus was loaded from 256 bytes, but k follows from its 2032 significant bits: (2032 +
  // 7) / 8 = 254. Capacity 254 is therefore enough and 253 is not.
  Result r = Operate(key, s, 254);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.size, 254u);
  EXPECT_EQ(Bytes(r.output.begin(), r.output.begin() + 254), Oracle(s, kE65537, significant, 254));
  r = Operate(key, s, 253);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.size, 254u);
  RsaKeyFree(key);

  // A top byte of 0x01 still makes a byte of k.
  const Bytes n = RandomNumber(random, 2041, true);
  // (2041 + 7) / 8 = 256: a single bit in the top byte counts as a full byte.
  ASSERT_EQ(n.size(), 256u);
  key = RsaKeyFromModulus(n.data(), n.size());
  ASSERT_NE(key, nullptr);
  r = Operate(key, {0x05}, 256);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.size, 256u);
  RsaKeyFree(key);
  EXPECT_EQ(BlocksInUse(), 0u);
}

TEST_F(RsaPublicOperationTest, ZeroOrEmptyModulusFails) {
  const Bytes zeros(256, 0x00);
  for (size_t size : {size_t{256}, size_t{1}, size_t{0}}) {
    // Zero is even: no constructor builds this key, and the operation refuses it all the same.
    EXPECT_EQ(RsaKeyFromModulus(zeros.data(), size), nullptr);
    RSA_PUBLIC_KEY *key = RawKey(Bytes(zeros.begin(), zeros.begin() + size), kE65537);
    ASSERT_NE(key, nullptr);
    const size_t key_blocks = BlocksInUse();
    for (const Bytes &input : {Bytes{}, Bytes{0x00}, Bytes{0x01}, Bytes(256, 0x00)}) {
      Bytes out(256, 0xA5);
      UINTN out_size = out.size();
      // Even the smallest s is not below a modulus of 0: the comparison gives equal, and the call
      // returns before any exponentiation or output.
      EXPECT_EQ(RsaPublicOperation(input.data(), static_cast<INT32>(input.size()), out.data(), &out_size, key), -1)
          << size << " " << input.size();
      EXPECT_EQ(BlocksInUse(), key_blocks);
    }
    RsaKeyFree(key);
  }
  EXPECT_EQ(BlocksInUse(), 0u);
}

// Only odd moduli are limited; the value needs no factors, only its size matters here.
TEST_F(RsaPublicOperationTest, OddModulusSizeLimit) {
  std::mt19937_64 random(29);
  struct Case {
    size_t bits;
    bool odd;
    bool accepted;
  };
  // 255 digits of 28 bits make 7140, so one more bit needs another digit. Both 7140 and 7141 bits
  // occupy 893 bytes, which is why the limit has to count bits. The even 7141-bit row passes
  // because the limit is applied to odd moduli alone.
  const Case cases[] = {
      {RSA_MAX_MODULUS_BITS, true, true},
      {RSA_MAX_MODULUS_BITS + 1, true, false},
      {RSA_MAX_MODULUS_BITS + 8, true, false},
      {RSA_MAX_MODULUS_BITS + 1, false, true},
  };
  for (const Case &c : cases) {
    ArenaReset();  // as every protocol call does: blocks are never merged, so sizes do not mix well
    const Bytes n = RandomNumber(random, c.bits, c.odd);
    RSA_PUBLIC_KEY *key = KeyFor(n, c.odd);
    ASSERT_NE(key, nullptr);
    const size_t key_blocks = BlocksInUse();
    const Bytes s = RandomBelow(random, n);
    const Result r = Operate(key, s, n.size());
    EXPECT_EQ(r.status == 0, c.accepted) << c.bits << (c.odd ? " odd" : " even");
    if (c.accepted) {
      EXPECT_EQ(r.size, n.size());
      EXPECT_EQ(Bytes(r.output.begin(), r.output.begin() + n.size()), Oracle(s, kE65537, n, n.size())) << c.bits;
    }
    EXPECT_EQ(BlocksInUse(), key_blocks);
    RsaKeyFree(key);
  }
  EXPECT_EQ(BlocksInUse(), 0u);
}

TEST_F(RsaPublicOperationTest, RunsOutOfArenaCleanly) {
  std::mt19937_64 random(31);

  // A large exponent makes the library precompute a window of 2^7 powers of a 7140-bit number.
  const Bytes big_n = RandomNumber(random, RSA_MAX_MODULUS_BITS, true);
  // Odd, like the modulus, so that the loader accepts the pair and the failure happens in the
  // operation and not in building the key.
  const Bytes big_e = RandomNumber(random, 2048, true);
  RSA_PUBLIC_KEY *key = KeyWithExponent(big_n, big_e);
  ASSERT_NE(key, nullptr);
  size_t key_blocks = BlocksInUse();
  Result r = Operate(key, RandomBelow(random, big_n), big_n.size());
  EXPECT_EQ(r.status, -1);
  // The library had already taken temporaries when it ran out; they and the operation's own number
  // must be back.
  EXPECT_EQ(BlocksInUse(), key_blocks);
  RsaKeyFree(key);
  EXPECT_EQ(BlocksInUse(), 0u);

  // A 2048-bit operation in an arena with h free holes of eight units: right or refused, never a
  // leak.
  const Bytes n = RandomNumber(random, 2048, true);
  const Bytes s = RandomBelow(random, n);
  const Bytes expected = Oracle(s, kE65537, n, 256);
  size_t failures = 0, successes = 0;
  for (size_t holes = 0; holes <= 40; holes++) {
    ArenaReset();
    // Loaded before the arena is filled, or the key itself would find no room. The reset at the
    // top of the next pass discards it, so the loop has no RsaKeyFree.
    key = RsaKeyFromModulus(n.data(), n.size());
    ASSERT_NE(key, nullptr);
    std::vector<void *> taken = FillArena(8);
    ASSERT_GT(taken.size(), holes);
    for (size_t i = 0; i < holes; i++) ArenaFree(taken[i]);
    key_blocks = BlocksInUse();
    r = Operate(key, s, 256);
    if (r.status == 0) {
      successes++;
      EXPECT_EQ(Bytes(r.output.begin(), r.output.begin() + 256), expected) << holes;
    } else {
      failures++;
    }
    EXPECT_EQ(BlocksInUse(), key_blocks) << holes;
  }
  // The loop does not predict how many holes suffice. Requiring both outcomes shows that the range
  // 0 to 40 crosses that point, so the success and the failure path have both run.
  EXPECT_GT(failures, 0u);
  EXPECT_GT(successes, 0u);
}

TEST_F(RsaPublicOperationTest, NullArgumentsFail) {
  std::mt19937_64 random(37);
  const Bytes n = RandomNumber(random, 1024, true);
  RSA_PUBLIC_KEY *key = RsaKeyFromModulus(n.data(), n.size());
  ASSERT_NE(key, nullptr);
  Bytes out(128);
  // Exactly k for a 1024-bit modulus. The refused calls return before touching it, so it still
  // holds 128 for the call that succeeds.
  UINTN size = out.size();
  const UINT8 input[1] = {5};
  EXPECT_EQ(RsaPublicOperation(input, 1, out.data(), &size, nullptr), -1);
  EXPECT_EQ(RsaPublicOperation(input, 1, nullptr, &size, key), -1);
  EXPECT_EQ(RsaPublicOperation(input, 1, out.data(), nullptr, key), -1);
  // A null Input is refused only together with a positive size; the next call passes the same null
  // with size 0 and succeeds.
  EXPECT_EQ(RsaPublicOperation(nullptr, 1, out.data(), &size, key), -1);
  EXPECT_EQ(RsaPublicOperation(nullptr, 0, out.data(), &size, key), 0);  // no input is s = 0
  RsaKeyFree(key);
  EXPECT_EQ(BlocksInUse(), 0u);
}

}  // namespace
