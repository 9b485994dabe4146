#define OPENSSL_SUPPRESS_DEPRECATED  // PKCS1_MGF1 and the raw RSA calls are the oracle here
#include "rsa/pss.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"
#include "host/arena_test_fixture.h"
#include "host/der_builder.h"
#include "rsa/rsa_key.h"
#include "rsa/rsa_test_keys.h"

namespace {

const HASH_DESCRIPTOR *Sha256() { return HashDescriptorById(HASH_ID_SHA256); }

using Bytes = std::vector<uint8_t>;
using host::Concat;

using PssTest = host::ArenaTest;

// Keeps the low byte of each 64-bit draw. The generator is taken by reference so that successive
// calls differ, while the constant seeds in the tests make a failure repeatable.
Bytes RandomBytes(std::mt19937_64 &random, size_t n) {
  Bytes out(n);
  for (auto &b : out) b = static_cast<uint8_t>(random());
  return out;
}

Bytes Digest(const EVP_MD *md, const Bytes &message) {
  Bytes out(EVP_MD_size(md));
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), out.data(), &size, md, nullptr), 1);
  return out;
}

// PKCS1_MGF1 reports success as 0, unlike the EVP calls here, which return 1.
Bytes OpenSslMgf1(const EVP_MD *md, const Bytes &seed, size_t length) {
  Bytes mask(length);
  EXPECT_EQ(PKCS1_MGF1(mask.data(), static_cast<long>(length), seed.data(), static_cast<long>(seed.size()), md), 0);
  return mask;
}

// The k-octet block PssVerify reads for a ModulusBits-bit key: RFC 8017's EMSA-PSS-ENCODE at
// emBits = c − 1, EM = maskedDB || H || 0xBC with its 8·emLen − emBits leftmost bits cleared, behind
// one zero octet when c is 1 mod 8 (emLen = k − 1). Built from OpenSSL's digests and MGF1. Db
// overrides DB before masking when given.
Bytes EncodePss(const EVP_MD *md, const Bytes &message_hash, const Bytes &salt, uint32_t modulus_bits,
                const Bytes *db_override = nullptr, const Bytes *hash_salt = nullptr) {
  // For 2048 bits both lengths are 256; for 2049 bits k is 257 and em_len 256, which produces the
  // extra zero octet in front.
  const size_t k = (modulus_bits + 7) / 8, em_len = (modulus_bits - 1 + 7) / 8, h_len = EVP_MD_size(md);
  // hash_salt lets H cover a different salt from the one DB carries, giving a well-formed block
  // whose final hash comparison must fail.
  const Bytes h = Digest(md, Concat({Bytes(8, 0x00), message_hash, hash_salt != nullptr ? *hash_salt : salt}));
  const size_t db_len = em_len - h_len - 1;
  // Needs em_len >= h_len + salt + 2, or the unsigned padding count wraps. With 2048 bits, SHA-256
  // and an 8-byte salt, db_len is 223 and there are 214 zero octets.
  Bytes db = Concat({Bytes(db_len - salt.size() - 1, 0x00), {0x01}, salt});
  // An override has to be exactly db_len bytes long, since the masking loop below indexes that
  // many.
  if (db_override != nullptr) db = *db_override;
  const Bytes mask = OpenSslMgf1(md, h, db_len);
  for (size_t i = 0; i < db_len; i++) db[i] ^= mask[i];
  // Clearing follows masking because the mask fills these bits with noise. 2048 bits give z = 2048
  // - 2047 = 1 and keep 0x7F; 2047 bits give z = 2 and keep 0x3F; 2049 bits give z = 0 and clear
  // nothing.
  const unsigned z = static_cast<unsigned>(8 * em_len - (modulus_bits - 1));
  db[0] &= static_cast<uint8_t>(0xFF >> z);
  return Concat({Bytes(k - em_len, 0x00), db, h, {0xBC}});
}

struct PkeyDeleter {
  void operator()(EVP_PKEY *pkey) const { EVP_PKEY_free(pkey); }
};

// Makes each key size once and keeps it for the rest of the process, so tests share the cost of
// generation. The static map owns the key: callers borrow the pointer and must not free it. The
// exact bit count is checked because the tests depend on where the modulus's top bit lies.
EVP_PKEY *Key(int bits) {
  static std::map<int, std::unique_ptr<EVP_PKEY, PkeyDeleter>> keys;
  auto &key = keys[bits];
  if (!key) key.reset(rsa_test::ExactKey(bits));
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), bits);
  return key.get();
}

// An OpenSSL PSS signature over message_hash, opened with OpenSSL's raw public operation.
Bytes OpenSslEm(EVP_PKEY *pkey, const EVP_MD *md, const Bytes &message_hash, int salt_length,
                const EVP_MD *mgf1_md = nullptr) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EXPECT_EQ(EVP_PKEY_sign_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx, md), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, mgf1_md != nullptr ? mgf1_md : md), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, salt_length), 1);
  size_t size = 0;
  EXPECT_EQ(EVP_PKEY_sign(ctx, nullptr, &size, message_hash.data(), message_hash.size()), 1);
  Bytes signature(size);
  EXPECT_EQ(EVP_PKEY_sign(ctx, signature.data(), &size, message_hash.data(), message_hash.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  RSA *rsa = const_cast<RSA *>(EVP_PKEY_get0_RSA(pkey));
  Bytes em(RSA_size(rsa));
  EXPECT_EQ(RSA_public_decrypt(static_cast<int>(size), signature.data(), em.data(), rsa, RSA_NO_PADDING),
            static_cast<int>(em.size()));
  return em;
}

// Always passes the vectors' true sizes. Cases that need a false length call PssVerify directly.
UINT32 Verify(const Bytes &message_hash, const Bytes &em, UINT32 salt_length, UINT32 modulus_bits) {
  return PssVerify(message_hash.data(), static_cast<UINT32>(message_hash.size()), em.data(),
                   static_cast<UINT32>(em.size()), salt_length, modulus_bits);
}

struct Hash {
  const char *name;
  const EVP_MD *(*md)();
};
// The MGF1 test picks entries by index and pairs them with lengths around that hash's digest size,
// so the order matters.
const Hash kHashes[] = {{"SHA-1", EVP_sha1}, {"SHA-256", EVP_sha256}, {"SHA-384", EVP_sha384}, {"SHA-512", EVP_sha512}};

// RSASSA-PSS-params name MGF1's hash apart from the message's: every pairing OpenSSL signs verifies
// under its own MGF1 hash and under no other, and PssVerify keeps MGF1 on the message's hash.
TEST_F(PssTest, SeparateMgf1HashAgainstOpenSsl) {
  std::mt19937_64 random(4055);
  EVP_PKEY *pkey = Key(2048);
  ASSERT_NE(pkey, nullptr);
  for (const Hash &hash : kHashes) {
    for (const Hash &mgf : kHashes) {
      const Bytes message_hash = Digest(hash.md(), RandomBytes(random, 64));
      const Bytes em = OpenSslEm(pkey, hash.md(), message_hash, 20, mgf.md());
      const std::string what = std::string(hash.name) + " with MGF1-" + mgf.name;
      const auto h_len = static_cast<UINT32>(message_hash.size());
      for (const Hash &tried : kHashes) {
        const auto mgf_len = static_cast<UINT32>(EVP_MD_size(tried.md()));
        EXPECT_EQ(PssVerifyWithMgf(message_hash.data(), h_len, mgf_len, em.data(), 256, 20, 2048) == RSA_PAD_OK,
                  tried.md == mgf.md)
            << what << " tried as MGF1-" << tried.name;
      }
      EXPECT_EQ(Verify(message_hash, em, 20, 2048) == RSA_PAD_OK, hash.md == mgf.md) << what;
      EXPECT_EQ(PssVerifyWithMgf(message_hash.data(), h_len, 28, em.data(), 256, 20, 2048), RSA_PAD_INVALID_HASH)
          << what;
      EXPECT_EQ(BlocksInUse(), 0u) << what;
    }
  }
  // A seed of one length under a hash of another: OpenSSL's MGF1 of the same inputs.
  const Bytes seed = RandomBytes(random, 32);
  for (const Hash &mgf : kHashes) {
    Bytes mask(300, 0xA5);
    ASSERT_EQ(Mgf1GenerateWithHash(static_cast<UINT32>(EVP_MD_size(mgf.md())), seed.data(), 32, mask.data(), 291),
              RSA_PAD_OK);
    EXPECT_EQ(Bytes(mask.begin(), mask.begin() + 291), OpenSslMgf1(mgf.md(), seed, 291)) << mgf.name;
    EXPECT_EQ(Bytes(mask.begin() + 291, mask.end()), Bytes(9, 0xA5)) << mgf.name;
  }
  EXPECT_EQ(BlocksInUse(), 0u);
}

TEST_F(PssTest, OpenSslSignaturesVerify) {
  std::mt19937_64 random(2048);
  // 2049 bits: EM is k - 1 octets behind a zero octet.
  for (int bits : {2048, 2047, 2049}) {
    EVP_PKEY *pkey = Key(bits);
    ASSERT_NE(pkey, nullptr);
    for (const Hash &hash : kHashes) {
      for (int salt : {0, 8, 32}) {
        const Bytes message_hash = Digest(hash.md(), RandomBytes(random, 100));
        const Bytes em = OpenSslEm(pkey, hash.md(), message_hash, salt);
        const std::string what = std::to_string(bits) + " " + hash.name + " salt " + std::to_string(salt);
        EXPECT_EQ(Verify(message_hash, em, salt, bits), RSA_PAD_OK) << what;
        EXPECT_EQ(BlocksInUse(), 0u) << what;
        // A salt length claimed too short makes the zero scan run into the 0x01 separator; one
        // claimed too long finds a padding zero where the separator should be. For salt 0 the
        // tries are 1 and 20, as -1 is skipped.
        for (int wrong : {salt - 1, salt + 1, salt == 0 ? 20 : 0}) {
          if (wrong < 0) continue;
          EXPECT_NE(Verify(message_hash, em, wrong, bits), RSA_PAD_OK) << what << " verified as " << wrong;
          EXPECT_EQ(BlocksInUse(), 0u) << what;
        }
        Bytes other_hash = message_hash;
        // The encoding itself stays intact, so every structural check passes and only the last
        // hash comparison can fail. Hence the exact code.
        other_hash[0] ^= 0x01;
        EXPECT_EQ(Verify(other_hash, em, salt, bits), RSA_PAD_MISMATCH) << what;
        EXPECT_EQ(BlocksInUse(), 0u) << what;
      }
    }
  }
}

// The hand-built encoding agrees with OpenSSL's own PSS check, so the cases built from it below
// are real encodings.
TEST_F(PssTest, HandBuiltEncodingIsWhatOpenSslVerifies) {
  std::mt19937_64 random(1);
  for (int bits : {2048, 2047, 2049}) {
    RSA *rsa = const_cast<RSA *>(EVP_PKEY_get0_RSA(Key(bits)));
    for (const Hash &hash : kHashes) {
      const Bytes message_hash = Digest(hash.md(), RandomBytes(random, 10));
      const Bytes em = EncodePss(hash.md(), message_hash, RandomBytes(random, 8), bits);
      EXPECT_EQ(RSA_verify_PKCS1_PSS_mgf1(rsa, message_hash.data(), hash.md(), hash.md(), em.data(), 8), 1)
          << bits << " " << hash.name;
      EXPECT_EQ(Verify(message_hash, em, 8, bits), RSA_PAD_OK) << bits << " " << hash.name;
    }
  }
}

TEST_F(PssTest, SizesAreCheckedBeforeAnythingIsRead) {
  // Sixty-four bytes cover the largest supported digest. Several cases claim lengths far beyond
  // these two buffers, so they must be refused before either is read.
  const Bytes message_hash(64, 0x11);
  const Bytes em(300, 0xBC);
  struct Case {
    const char *name;
    UINT32 hash_length, em_length, salt_length, modulus_bits;
    UINT32 expected;
  };
  // The boundary row works out as 256 - 223 - 2 = 31, one short of the 32-byte hash. A 1-bit
  // modulus has emBits 0 and so an empty EM. At 15 bits, emLen is 2 and z is 2, so the sizes pass
  // and 0xBC & 0xC0 is what refuses the block.
  const Case cases[] = {
      {"EmLength 255 for 2048 bits", 32, 255, 8, 2048, RSA_PAD_INVALID_SIZE},
      {"EmLength 257 for 2048 bits", 32, 257, 8, 2048, RSA_PAD_INVALID_SIZE},
      {"EmLength 0", 32, 0, 8, 2048, RSA_PAD_INVALID_SIZE},
      {"EmLength 256 for 2049 bits", 32, 256, 8, 2049, RSA_PAD_INVALID_SIZE},
      {"salt longer than EM", 32, 256, 257, 2048, RSA_PAD_INVALID_SIZE},
      {"hLen + sLen + 2 = emLen + 1", 32, 256, 223, 2048, RSA_PAD_INVALID_SIZE},
      {"hLen + sLen + 2 wraps to 2", 0x80000000u, 256, 0x80000000u, 2048, RSA_PAD_INVALID_SIZE},
      {"hLen + 2 wraps to 0", 0xFFFFFFFEu, 256, 0, 2048, RSA_PAD_INVALID_SIZE},
      {"hLen at the maximum", 0xFFFFFFFFu, 256, 0, 2048, RSA_PAD_INVALID_SIZE},
      {"sLen at the maximum", 32, 256, 0xFFFFFFFFu, 2048, RSA_PAD_INVALID_SIZE},
      {"modulus of 0 bits", 0, 0, 0, 0, RSA_PAD_INVALID_SIZE},
      {"modulus of 1 bit", 0, 1, 0, 1, RSA_PAD_INVALID_SIZE},
      {"modulus of 15 bits", 0, 2, 0, 15, RSA_PAD_INVALID_PACKET},  // 0xBC 0xBC: the top bit of Em[0] is set
      // The sizes agree, but the buffers cannot be had, so Em is never read.
      {"modulus of 2^32 - 1 bits", 32, 536870912u, 8, 0xFFFFFFFFu, RSA_PAD_OUT_OF_MEMORY},
      {"emLen above the largest arena block", 32, 32641, 8, 32641 * 8, RSA_PAD_OUT_OF_MEMORY},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(PssVerify(message_hash.data(), c.hash_length, em.data(), c.em_length, c.salt_length, c.modulus_bits),
              c.expected)
        << c.name;
    EXPECT_EQ(BlocksInUse(), 0u) << c.name;
  }
}

TEST_F(PssTest, EncodingChecks) {
  std::mt19937_64 random(3);
  const Bytes message_hash = Digest(EVP_sha256(), RandomBytes(random, 50));
  const Bytes salt = RandomBytes(random, 8);
  const Bytes good = EncodePss(EVP_sha256(), message_hash, salt, 2048);
  ASSERT_EQ(good.size(), 256u);
  // Each fault below is a change to this block, so it must verify first, or the refusals would
  // prove nothing.
  ASSERT_EQ(Verify(message_hash, good, 8, 2048), RSA_PAD_OK);

  auto with = [&](size_t index, uint8_t value) {
    Bytes em = good;
    em[index] = value;
    return em;
  };
  const Bytes other_salt = RandomBytes(random, 8);
  // 1 + 213 + 1 + 8 = 223 octets, the full DB. The stray 0x01 sits in the low bit of the first
  // octet, so clearing the top bit does not remove it.
  const Bytes db_nonzero_padding = Concat({{0x01}, Bytes(256 - 32 - 1 - 8 - 2, 0x00), {0x01}, salt});
  const Bytes db_separator_two = Concat({Bytes(256 - 32 - 1 - 8 - 1, 0x00), {0x02}, salt});
  // A correct encoding under a 28-byte hash that the verifier has no descriptor for, so the hash
  // lookup inside MGF1 is what refuses it.
  const Bytes sha224_hash = Digest(EVP_sha224(), RandomBytes(random, 50));
  const Bytes sha224_em = EncodePss(EVP_sha224(), sha224_hash, salt, 2048);
  struct Case {
    const char *name;
    Bytes message_hash, em;
    UINT32 salt_length;
    UINT32 expected;
  };
  // The layout is DB at 0..222, H at 223..254 and the trailer at 255. Flipping a bit at 222 flips
  // the same bit of the unmasked salt, so only the hash differs. Flipping a bit of H also changes
  // the MGF1 seed, so DB unmasks to noise and the padding check fails before any comparison.
  const Case cases[] = {
      {"last byte 0xBD", message_hash, with(255, 0xBD), 8, RSA_PAD_INVALID_PACKET},
      {"last byte 0x00", message_hash, with(255, 0x00), 8, RSA_PAD_INVALID_PACKET},
      {"top bit of Em[0] set", message_hash, with(0, static_cast<uint8_t>(good[0] | 0x80)), 8,
       RSA_PAD_INVALID_PACKET},
      {"H from another salt", message_hash, EncodePss(EVP_sha256(), message_hash, salt, 2048, nullptr, &other_salt), 8,
       RSA_PAD_MISMATCH},
      {"a salt bit flipped", message_hash, with(255 - 33, static_cast<uint8_t>(good[255 - 33] ^ 0x04)), 8,
       RSA_PAD_MISMATCH},
      {"another message hash", Digest(EVP_sha256(), {0x00}), good, 8, RSA_PAD_MISMATCH},
      {"non-zero padding", message_hash, EncodePss(EVP_sha256(), message_hash, salt, 2048, &db_nonzero_padding), 8,
       RSA_PAD_INVALID_PACKET},
      {"separator 0x02", message_hash, EncodePss(EVP_sha256(), message_hash, salt, 2048, &db_separator_two), 8,
       RSA_PAD_INVALID_PACKET},
      {"a bit of H flipped", message_hash, with(240, static_cast<uint8_t>(good[240] ^ 0x01)), 8,
       RSA_PAD_INVALID_PACKET},
      {"hLen 28, trailer and top bit right", sha224_hash, sha224_em, 8, RSA_PAD_INVALID_HASH},
      {"hLen 28, wrong trailer", sha224_hash, [&] {
         // The trailer is tested before the hash is looked up, so this reports the bad packet and
         // not the unsupported hash.
         Bytes em = sha224_em;
         em[255] = 0xBB;
         return em;
       }(),
       8, RSA_PAD_INVALID_PACKET},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Verify(c.message_hash, c.em, c.salt_length, 2048), c.expected) << c.name;
    EXPECT_EQ(BlocksInUse(), 0u) << c.name;
  }
}

// emLen = hLen + sLen + 2: no padding at all, DB = 0x01 || salt.
TEST_F(PssTest, ShortestEncodingIsAccepted) {
  std::mt19937_64 random(5);
  const Bytes message_hash = Digest(EVP_sha256(), RandomBytes(random, 20));
  const Bytes salt = RandomBytes(random, 8);
  // Both sizes give emLen = 32 + 8 + 2 = 42. With 336 bits z is 1; with 330 bits z is 7, leaving
  // only the lowest bit of the first octet, exactly the one the separator uses.
  for (uint32_t bits : {336u, 330u}) {
    const Bytes em = EncodePss(EVP_sha256(), message_hash, salt, bits);
    ASSERT_EQ(em.size(), 42u);
    // DB[0], unmasked, is the 0x01 separator.
    const Bytes h(em.begin() + 9, em.begin() + 41);
    EXPECT_EQ(static_cast<uint8_t>(em[0] ^ OpenSslMgf1(EVP_sha256(), h, 9)[0]) & (0xFF >> (8 * 42 - (bits - 1))), 0x01);
    EXPECT_EQ(Verify(message_hash, em, 8, bits), RSA_PAD_OK) << bits;
    // Claiming 7 makes the separator count as one octet of padding, which must be zero. Claiming 9
    // leaves 42 - 9 - 2 = 31 octets for a 32-byte hash, so the size check refuses it.
    EXPECT_EQ(Verify(message_hash, em, 7, bits), RSA_PAD_INVALID_PACKET) << bits;
    EXPECT_EQ(Verify(message_hash, em, 9, bits), RSA_PAD_INVALID_SIZE) << bits;
  }
  EXPECT_EQ(BlocksInUse(), 0u);
}

// The 8·k − (c − 1) leftmost bits of the k-octet block must be clear, from one bit (c = 8m) to all
// eight (c = 8m + 1, where they are the octet before EM).
TEST_F(PssTest, ModulusSizesNotAMultipleOfEight) {
  std::mt19937_64 random(7);
  for (uint32_t bits : {2041u, 2042u, 2044u, 2046u, 2047u, 2048u, 2049u, 2055u, 2056u, 2057u}) {
    // Here em_len is the length of the whole block, k, so z counts the zero octet too: 2041 bits
    // give 256 octets and z = 8, 2048 give z = 1, and 2049 give 257 octets and z = 8.
    const uint32_t em_len = (bits + 7) / 8, z = 8 * em_len - (bits - 1);
    for (int round = 0; round < 4; round++) {
      const Bytes message_hash = Digest(EVP_sha256(), RandomBytes(random, 20));
      const Bytes em = EncodePss(EVP_sha256(), message_hash, RandomBytes(random, 8), bits);
      ASSERT_EQ(em.size(), em_len);
      EXPECT_EQ(Verify(message_hash, em, 8, bits), RSA_PAD_OK) << bits;
      // The lowest of the z bits: left alone, the unmasking would clear it and accept.
      Bytes marked = em;
      // For z = 1 this sets 0x80, for z = 8 it sets 0x01 in the octet ahead of EM.
      marked[0] = static_cast<uint8_t>(marked[0] | (0x80 >> (z - 1)));
      EXPECT_EQ(Verify(message_hash, marked, 8, bits), RSA_PAD_INVALID_PACKET) << bits;
      EXPECT_EQ(BlocksInUse(), 0u) << bits;
    }
  }
}

TEST_F(PssTest, Mgf1IsOpenSslsMgf1) {
  std::mt19937_64 random(11);
  struct Case {
    const Hash &hash;
    size_t mask_length;
  };
  // Lengths fall just below, at and just above a digest boundary to exercise the truncated last
  // block. 235, 223 and 207 are the DB lengths of a 256-octet EM under SHA-1, SHA-256 and SHA-384;
  // 1000 takes sixteen SHA-512 blocks.
  const Case cases[] = {
      {kHashes[0], 1},  {kHashes[0], 19},  {kHashes[0], 20},  {kHashes[0], 21},  {kHashes[0], 235},
      {kHashes[1], 31}, {kHashes[1], 33},  {kHashes[1], 100}, {kHashes[1], 223}, {kHashes[2], 47},
      {kHashes[2], 49}, {kHashes[2], 207}, {kHashes[3], 63},  {kHashes[3], 129}, {kHashes[3], 1000},
  };
  for (const Case &c : cases) {
    const Bytes seed = RandomBytes(random, EVP_MD_size(c.hash.md()));
    // The eight extra bytes are a guard: a last block copied whole instead of cut to the remaining
    // length would overwrite them.
    Bytes mask(c.mask_length + 8, 0xA5);
    ASSERT_EQ(Mgf1Generate(seed.data(), static_cast<UINT32>(seed.size()), mask.data(),
                           static_cast<UINT32>(c.mask_length)),
              RSA_PAD_OK)
        << c.hash.name << " " << c.mask_length;
    EXPECT_EQ(Bytes(mask.begin(), mask.begin() + c.mask_length), OpenSslMgf1(c.hash.md(), seed, c.mask_length))
        << c.hash.name << " " << c.mask_length;
    EXPECT_EQ(Bytes(mask.begin() + c.mask_length, mask.end()), Bytes(8, 0xA5)) << c.hash.name << " " << c.mask_length;
    EXPECT_EQ(BlocksInUse(), 0u);
  }
}

TEST_F(PssTest, Mgf1RefusesOtherSeedLengths) {
  const Bytes seed(100, 0x3C);
  // Lengths below four matter most: the working block is only as long as the seed, so writing the
  // counter before refusing the hash would overrun it.
  for (UINT32 length : {0u, 1u, 3u, 4u, 16u, 28u, 33u, 65u}) {
    Bytes mask(40, 0xA5);
    EXPECT_EQ(Mgf1Generate(seed.data(), length, mask.data(), 40), RSA_PAD_INVALID_HASH) << length;
    EXPECT_EQ(mask, Bytes(40, 0xA5)) << length;
    EXPECT_EQ(BlocksInUse(), 0u) << length;
  }
  // Nothing to generate: no hash is run, whatever its length.
  for (UINT32 length : {0u, 28u, 32u}) {
    Bytes mask(4, 0xA5);
    EXPECT_EQ(Mgf1Generate(seed.data(), length, mask.data(), 0), RSA_PAD_OK) << length;
    EXPECT_EQ(mask, Bytes(4, 0xA5));
  }
  EXPECT_EQ(BlocksInUse(), 0u);
}

// The whole signature check: the public operation under the key, then EM at the modulus's own bit
// count; a shorter or empty signature, a null key or another digest fails, and no block stays taken.
TEST_F(PssTest, SignatureUnderItsKey) {
  std::mt19937_64 random(7);
  for (int bits : {2047, 2048, 2049}) {
    EVP_PKEY *pkey = Key(bits);
    RSA *rsa = const_cast<RSA *>(EVP_PKEY_get0_RSA(pkey));
    Bytes modulus(BN_num_bytes(RSA_get0_n(rsa)));
    BN_bn2bin(RSA_get0_n(rsa), modulus.data());
    RSA_PUBLIC_KEY *key = RsaKeyFromModulus(modulus.data(), modulus.size());
    ASSERT_NE(key, nullptr);
    const Bytes message_hash = Digest(EVP_sha256(), RandomBytes(random, 40));
    const Bytes em = EncodePss(EVP_sha256(), message_hash, RandomBytes(random, 8), static_cast<uint32_t>(bits));
    Bytes signature(RSA_size(rsa));
    ASSERT_EQ(RSA_private_encrypt(static_cast<int>(em.size()), em.data(), signature.data(), rsa, RSA_NO_PADDING),
              static_cast<int>(signature.size()));
    const std::string what = std::to_string(bits);
    const size_t before = BlocksInUse();
    EXPECT_EQ(PssVerifySignature(key, signature.data(), signature.size(), message_hash.data(), Sha256(), 8, Sha256()), 0) << what;
    EXPECT_EQ(PssVerifySignature(key, signature.data(), signature.size(), message_hash.data(), Sha256(), 0, Sha256()), -1) << what;
    // The hashes are the caller's descriptors: another MGF1 hash, MD5 or none fails.
    for (const HASH_DESCRIPTOR *other : {HashDescriptorById(HASH_ID_SHA1), HashDescriptorById(HASH_ID_MD5),
                                         static_cast<const HASH_DESCRIPTOR *>(nullptr)}) {
      EXPECT_EQ(PssVerifySignature(key, signature.data(), signature.size(), message_hash.data(), Sha256(), 8, other),
                -1)
          << what;
    }
    EXPECT_EQ(PssVerifySignature(key, signature.data(), signature.size(), message_hash.data(), nullptr, 8, Sha256()),
              -1)
        << what;
    Bytes other = message_hash;
    other[3] ^= 0x40;
    EXPECT_EQ(PssVerifySignature(key, signature.data(), signature.size(), other.data(), Sha256(), 8, Sha256()), -1) << what;
    EXPECT_EQ(PssVerifySignature(key, signature.data(), signature.size() - 1, message_hash.data(), Sha256(), 8, Sha256()), -1)
        << what;
    EXPECT_EQ(PssVerifySignature(key, signature.data(), 0, message_hash.data(), Sha256(), 8, Sha256()), -1) << what;
    // k octets exactly: a zero in front keeps the value but is a second encoding of the signature.
    Bytes padded = {0x00};
    padded.insert(padded.end(), signature.begin(), signature.end());
    EXPECT_EQ(PssVerifySignature(key, padded.data(), padded.size(), message_hash.data(), Sha256(), 8, Sha256()), -1) << what;
    EXPECT_EQ(PssVerifySignature(nullptr, signature.data(), signature.size(), message_hash.data(), Sha256(), 8, Sha256()), -1)
        << what;
    EXPECT_EQ(BlocksInUse(), before) << what;
    RsaKeyFree(key);
  }
}

TEST_F(PssTest, RunsOutOfArenaCleanly) {
  std::mt19937_64 random(13);
  const Bytes message_hash = Digest(EVP_sha256(), RandomBytes(random, 20));
  const Bytes em = EncodePss(EVP_sha256(), message_hash, RandomBytes(random, 8), 2048);
  // Each 256-byte buffer takes a two-unit hole; MGF1's 32-byte block takes any hole.
  for (size_t holes = 0; holes <= 5; holes++) {
    ArenaReset();
    std::vector<void *> taken = FillArena(2);
    ASSERT_GT(taken.size(), holes);
    for (size_t i = 0; i < holes; i++) ArenaFree(taken[i]);
    const size_t before = BlocksInUse();
    // Three EM-sized buffers and MGF1's block are all held at once, so four holes are the minimum.
    // With three, the failure comes from inside MGF1 and its code has to travel back through
    // PssVerify, which still releases its own buffers.
    EXPECT_EQ(Verify(message_hash, em, 8, 2048), holes >= 4 ? RSA_PAD_OK : RSA_PAD_OUT_OF_MEMORY) << holes;
    EXPECT_EQ(BlocksInUse(), before) << holes;
  }

  ArenaReset();
  FillArena(1);
  const size_t before = BlocksInUse();
  Bytes mask(20);
  EXPECT_EQ(Mgf1Generate(message_hash.data(), 32, mask.data(), 20), RSA_PAD_OUT_OF_MEMORY);
  EXPECT_EQ(BlocksInUse(), before);

  // Comes last because the arena calls above need the pointer. With no arena at all, the first
  // allocation fails and the outcome is the same as for a full one.
  gCallArena = nullptr;
  EXPECT_EQ(Verify(message_hash, em, 8, 2048), RSA_PAD_OUT_OF_MEMORY);
}

}  // namespace
