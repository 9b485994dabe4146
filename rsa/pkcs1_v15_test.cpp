#define OPENSSL_SUPPRESS_DEPRECATED  // RSA_private_encrypt and RSA_sign are the oracle here
#include "rsa/pkcs1_v15.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/base/call_arena.h"
#include "host/arena_test_fixture.h"
#include "host/der_builder.h"
#include "rsa/rsa_key.h"
#include "rsa/rsa_public_operation.h"
#include "rsa/rsa_test_keys.h"

namespace {

using Bytes = std::vector<uint8_t>;

using host::Concat;
using host::Tlv;
using Pkcs1v15Test = host::ArenaTest;

Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }


Bytes NonZeroBytes(std::mt19937_64 &random, size_t n) {
  Bytes out(n);
  for (auto &b : out) b = static_cast<uint8_t>(1 + random() % 255);
  return out;
}

Bytes ToBytes(const BIGNUM *value, size_t size) {
  Bytes out(size);
  EXPECT_EQ(BN_bn2binpad(value, out.data(), static_cast<int>(size)), static_cast<int>(size));
  return out;
}

// A key with exactly `bits` bits of modulus and e = 65537 (or the exponent given), made from two
// primes, for block sizes below what RSA key generation allows. Block^d mod n gives the input that
// decrypts to the block.
struct SmallKey {
  BIGNUM *n = nullptr, *d = nullptr;
  size_t k = 0;
  explicit SmallKey(int bits, unsigned long exponent = 65537) {
    EVP_PKEY *key = rsa_test::ExactKey(bits, exponent);
    const BIGNUM *key_n = nullptr, *key_d = nullptr;
    RSA_get0_key(EVP_PKEY_get0_RSA(key), &key_n, nullptr, &key_d);
    n = BN_dup(key_n);
    d = BN_dup(key_d);
    EVP_PKEY_free(key);
    k = static_cast<size_t>(BN_num_bytes(n));
  }
  ~SmallKey() { BN_free(n), BN_free(d); }
  Bytes Modulus() const { return ToBytes(n, k); }
  Bytes Sign(const Bytes &block) const {
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *m = BN_bin2bn(block.data(), static_cast<int>(block.size()), nullptr), *s = BN_new();
    EXPECT_LT(BN_cmp(m, n), 0);
    EXPECT_EQ(BN_mod_exp(s, m, d, n, ctx), 1);
    Bytes out = ToBytes(s, k);
    BN_free(m), BN_free(s);
    BN_CTX_free(ctx);
    return out;
  }
};

struct RsaDeleter {
  void operator()(RSA *rsa) const { RSA_free(rsa); }
};

RSA *Rsa2048() {
  static std::unique_ptr<RSA, RsaDeleter> rsa = [] {
    std::unique_ptr<RSA, RsaDeleter> generated(RSA_new());
    BIGNUM *e = BN_new();
    BN_set_word(e, 65537);
    EXPECT_EQ(RSA_generate_key_ex(generated.get(), 2048, e, nullptr), 1);
    BN_free(e);
    return generated;
  }();
  return rsa.get();
}

RSA_PUBLIC_KEY *OurKey(const RSA *rsa) {
  const Bytes n = ToBytes(RSA_get0_n(rsa), RSA_size(rsa));
  return RsaKeyFromModulus(n.data(), n.size());
}

const Bytes kSha1Oid = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};
const Bytes kSha256Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const Bytes kSha384Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
const Bytes kSha512Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
const Bytes kMd5Oid = {0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
const Bytes kNull = {0x05, 0x00};

Bytes DigestInfo(const Bytes &algorithm_content, const Bytes &digest) {
  return Tlv(0x30, Concat({Tlv(0x30, algorithm_content), Tlv(0x04, digest)}));
}

Bytes Emsa(size_t padding, const Bytes &t) { return Concat({{0x00, 0x01}, Repeat(0xFF, padding), {0x00}, t}); }

// The EMSA-PKCS1-v1_5 block of k octets around t.
Bytes EmsaOf(size_t k, const Bytes &t) {
  EXPECT_GE(k, t.size() + 11);
  return Emsa(k - 3 - t.size(), t);
}

Bytes Sha(const EVP_MD *md, const std::string &message) {
  Bytes out(EVP_MD_size(md));
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), out.data(), &size, md, nullptr), 1);
  return out;
}

struct Hash {
  const char *name;
  HASH_ID id;
  int nid;
  const EVP_MD *(*md)();
  const Bytes &oid;
};
const Hash kHashes[] = {
    {"SHA-1", HASH_ID_SHA1, NID_sha1, EVP_sha1, kSha1Oid},
    {"SHA-256", HASH_ID_SHA256, NID_sha256, EVP_sha256, kSha256Oid},
    {"SHA-384", HASH_ID_SHA384, NID_sha384, EVP_sha384, kSha384Oid},
    {"SHA-512", HASH_ID_SHA512, NID_sha512, EVP_sha512, kSha512Oid},
    {"MD5", HASH_ID_MD5, NID_md5, EVP_md5, kMd5Oid},
};

// The check on an exactly sized copy of the block, so that AddressSanitizer sees any read past it.
INT32 CheckBlock(const Bytes &block, HASH_ID id, const Bytes &digest, size_t digest_length) {
  const auto copy = std::make_unique<uint8_t[]>(block.size() + 1);
  std::copy(block.begin(), block.end(), copy.get());
  return Pkcs1v15VerifyBlock(HashDescriptorById(id), digest.data(), digest_length, copy.get(), block.size());
}

INT32 CheckBlock(const Bytes &block, HASH_ID id, const Bytes &digest) {
  return CheckBlock(block, id, digest, digest.size());
}

INT32 VerifyWith(const RSA_PUBLIC_KEY *key, const Bytes &signature, HASH_ID id, const Bytes &digest) {
  return Pkcs1v15Verify(key, signature.data(), signature.size(), HashDescriptorById(id), digest.data(), digest.size());
}

// k = 43 is the shortest block any DigestInfo fits: MD5's without parameters (32 octets) behind the
// eleven octets of header, padding and separator. Block type 0 is no longer taken: its zeros cannot
// be told from a payload that begins with zeros.
TEST_F(Pkcs1v15Test, PaddingEdgesOfTheShortestBlock) {
  const SmallKey small(344);
  ASSERT_EQ(small.k, 43u);
  const Bytes n = small.Modulus();
  RSA_PUBLIC_KEY *key = RsaKeyFromModulus(n.data(), n.size());
  ASSERT_NE(key, nullptr);
  const size_t key_blocks = BlocksInUse();

  const Bytes digest = Sha(EVP_md5(), "shortest");
  const Bytes t = DigestInfo(kMd5Oid, digest);
  const Bytes t_null = DigestInfo(Concat({kMd5Oid, kNull}), digest);
  ASSERT_EQ(t.size(), 32u);
  struct Case {
    const char *name;
    Bytes block;
    bool accepted;
  };
  const Case cases[] = {
      {"BT1, eight 0xFF, MD5 without parameters", Concat({{0x00, 0x01}, Repeat(0xFF, 8), {0x00}, t}), true},
      {"BT1, seven 0xFF, MD5 with NULL", Concat({{0x00, 0x01}, Repeat(0xFF, 6), {0x00}, t_null}), false},
      {"BT1, seven 0xFF and a zero before the DigestInfo", Concat({{0x00, 0x01}, Repeat(0xFF, 7), {0x00, 0x00}, t}),
       false},
      {"BT1, 0xFF to the end", Concat({{0x00, 0x01}, Repeat(0xFF, 41)}), false},
      {"BT1, padding ends in 0x01", Concat({{0x00, 0x01}, Repeat(0xFF, 8), {0x01}, t}), false},
      {"BT1, no 0xFF after the type", Concat({{0x00, 0x01, 0x00}, Repeat(0xFF, 8), t}), false},
      {"BT0, nine zeros", Concat({{0x00, 0x00}, Repeat(0x00, 9), t}), false},
      {"BT0, eight 0xFF", Concat({{0x00, 0x00}, Repeat(0xFF, 8), {0x00}, t}), false},
      {"BT2", Concat({{0x00, 0x02}, Repeat(0xFF, 8), {0x00}, t}), false},
      {"BT0xFF", Concat({{0x00, 0xFF}, Repeat(0xFF, 8), {0x00}, t}), false},
      {"leading 0x01", Concat({{0x01, 0x01}, Repeat(0xFF, 8), {0x00}, t}), false},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(c.block.size(), 43u) << c.name;
    EXPECT_EQ(VerifyWith(key, small.Sign(c.block), HASH_ID_MD5, digest) == 0, c.accepted) << c.name;
    EXPECT_EQ(BlocksInUse(), key_blocks) << c.name;
  }
  RsaKeyFree(key);
}

// One octet shorter than the shortest encoding: no block verifies.
TEST_F(Pkcs1v15Test, FortyTwoByteBlockIsRefused) {
  const SmallKey small(336);
  ASSERT_EQ(small.k, 42u);
  const Bytes n = small.Modulus();
  RSA_PUBLIC_KEY *key = RsaKeyFromModulus(n.data(), n.size());
  ASSERT_NE(key, nullptr);
  const Bytes digest = Sha(EVP_md5(), "too short");
  const Bytes t = DigestInfo(kMd5Oid, digest);
  for (const Bytes &block : {Concat({{0x00, 0x01}, Repeat(0xFF, 7), {0x00}, t}), Concat({{0x00, 0x00}, Repeat(0x00, 8), t})}) {
    EXPECT_EQ(VerifyWith(key, small.Sign(block), HASH_ID_MD5, digest), -1);
  }
  RsaKeyFree(key);
}

// OpenSSL's own block type 1 padding around both DigestInfo forms of every hash verifies; around any
// other payload it does not, whatever its length.
TEST_F(Pkcs1v15Test, OpenSslPrivateEncryptionVerifies) {
  std::mt19937_64 random(2048);
  RSA *rsa = Rsa2048();
  RSA_PUBLIC_KEY *key = OurKey(rsa);
  ASSERT_NE(key, nullptr);
  const size_t key_blocks = BlocksInUse();
  auto sign = [&](const Bytes &payload) {
    Bytes signature(256);
    EXPECT_EQ(RSA_private_encrypt(static_cast<int>(payload.size()), payload.data(), signature.data(), rsa,
                                  RSA_PKCS1_PADDING),
              256);
    return signature;
  };
  for (const Hash &hash : kHashes) {
    const Bytes digest = Sha(hash.md(), std::string("payload ") + hash.name);
    for (const Bytes &payload : {DigestInfo(Concat({hash.oid, kNull}), digest), DigestInfo(hash.oid, digest)}) {
      EXPECT_EQ(VerifyWith(key, sign(payload), hash.id, digest), 0) << hash.name << " " << payload.size();
      EXPECT_EQ(BlocksInUse(), key_blocks);
    }
  }
  const Bytes digest = Sha(EVP_sha256(), "raw");
  for (size_t length : {0u, 1u, 15u, 16u, 17u, 32u, 100u, 244u, 245u}) {
    EXPECT_EQ(VerifyWith(key, sign(NonZeroBytes(random, length)), HASH_ID_SHA256, digest), -1) << length;
    EXPECT_EQ(BlocksInUse(), key_blocks);
  }
  // The bare digest, without its DigestInfo.
  EXPECT_EQ(VerifyWith(key, sign(digest), HASH_ID_SHA256, digest), -1);

  // Hand-made blocks through OpenSSL's raw private operation: the longest padding, block type 0.
  const Bytes sha1 = Sha(EVP_sha1(), "long padding");
  const Bytes t = DigestInfo(kSha1Oid, sha1);
  ASSERT_EQ(t.size(), 33u);
  struct Case {
    const char *name;
    Bytes block;
    bool accepted;
  };
  const Case cases[] = {
      {"BT1 with 220 0xFF", Concat({{0x00, 0x01}, Repeat(0xFF, 220), {0x00}, t}), true},
      {"BT1 with 219 0xFF and a zero", Concat({{0x00, 0x01}, Repeat(0xFF, 219), {0x00, 0x00}, t}), false},
      {"BT1, 0xFF to the end", Concat({{0x00, 0x01}, Repeat(0xFF, 254)}), false},
      {"BT0 with 221 zeros", Concat({{0x00, 0x00}, Repeat(0x00, 221), t}), false},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(c.block.size(), 256u) << c.name;
    Bytes signature(256);
    ASSERT_EQ(RSA_private_encrypt(256, c.block.data(), signature.data(), rsa, RSA_NO_PADDING), 256) << c.name;
    EXPECT_EQ(VerifyWith(key, signature, HASH_ID_SHA1, sha1) == 0, c.accepted) << c.name;
  }
  RsaKeyFree(key);
  EXPECT_EQ(BlocksInUse(), 0u);
}

TEST_F(Pkcs1v15Test, SignatureSizeAndArguments) {
  RSA *rsa = Rsa2048();
  RSA_PUBLIC_KEY *key = OurKey(rsa);
  ASSERT_NE(key, nullptr);
  const size_t key_blocks = BlocksInUse();
  const Bytes digest = Sha(EVP_sha256(), "sizes");
  Bytes signature(256);
  unsigned int size = 0;
  ASSERT_EQ(RSA_sign(NID_sha256, digest.data(), 32, signature.data(), &size, rsa), 1);

  EXPECT_EQ(VerifyWith(key, signature, HASH_ID_SHA256, digest), 0);
  // A signature is k octets (RFC 8017 8.2.2 step 1): zeros in front leave its value, but give one
  // signature a second encoding.
  EXPECT_EQ(VerifyWith(key, Concat({Repeat(0x00, 1), signature}), HASH_ID_SHA256, digest), -1);
  EXPECT_EQ(VerifyWith(key, Concat({Repeat(0x00, 5), signature}), HASH_ID_SHA256, digest), -1);
  // One octet short of k, even when the value would fit.
  const Bytes short_signature(signature.begin() + 1, signature.end());
  EXPECT_EQ(VerifyWith(key, short_signature, HASH_ID_SHA256, digest), -1);
  // A signature at or above n never reaches the block check.
  EXPECT_EQ(VerifyWith(key, Bytes(256, 0xFF), HASH_ID_SHA256, digest), -1);
  EXPECT_EQ(VerifyWith(nullptr, signature, HASH_ID_SHA256, digest), -1);
  EXPECT_EQ(Pkcs1v15Verify(key, nullptr, 256, HashDescriptorById(HASH_ID_SHA256), digest.data(), 32), -1);
  EXPECT_EQ(Pkcs1v15Verify(key, signature.data(), 0, HashDescriptorById(HASH_ID_SHA256), digest.data(), 32), -1);
  EXPECT_EQ(Pkcs1v15Verify(key, signature.data(), 256, HashDescriptorById(HASH_ID_SHA256), nullptr, 32), -1);
  // The digest's length is the hash's.
  EXPECT_EQ(Pkcs1v15Verify(key, signature.data(), 256, HashDescriptorById(HASH_ID_SHA256), digest.data(), 31), -1);
  EXPECT_EQ(Pkcs1v15Verify(key, signature.data(), 256, HashDescriptorById(HASH_ID_SHA1), digest.data(), 20), -1);
  EXPECT_EQ(Pkcs1v15Verify(key, signature.data(), 256, HashDescriptorById(5), digest.data(), 32), -1);
  EXPECT_EQ(BlocksInUse(), key_blocks);

  // No room for the block: refused, nothing left behind.
  std::vector<void *> taken;
  for (void *p; (p = ArenaAllocate(ARENA_UNIT_SIZE)) != nullptr;) taken.push_back(p);
  const size_t full = BlocksInUse();
  EXPECT_EQ(VerifyWith(key, signature, HASH_ID_SHA256, digest), -1);
  EXPECT_EQ(BlocksInUse(), full);
  for (void *p : taken) ArenaFree(p);
  RsaKeyFree(key);
  EXPECT_EQ(BlocksInUse(), 0u);
}

// OpenSSL's DigestInfo, as its own PKCS#1 check hands it back, is the NULL form built here by hand,
// and its signatures verify, for every hash.
TEST_F(Pkcs1v15Test, OpenSslSignatureCarriesTheNullForm) {
  RSA *rsa = Rsa2048();
  RSA_PUBLIC_KEY *key = OurKey(rsa);
  ASSERT_NE(key, nullptr);
  for (const Hash &hash : kHashes) {
    const Bytes digest = Sha(hash.md(), "a message");
    unsigned int size = 0;
    Bytes signature(256);
    ASSERT_EQ(RSA_sign(hash.nid, digest.data(), static_cast<unsigned>(digest.size()), signature.data(), &size, rsa), 1);
    Bytes payload(256);
    const int length = RSA_public_decrypt(256, signature.data(), payload.data(), rsa, RSA_PKCS1_PADDING);
    ASSERT_GT(length, 0);
    payload.resize(length);
    EXPECT_EQ(payload, DigestInfo(Concat({hash.oid, kNull}), digest)) << hash.name;
    EXPECT_EQ(VerifyWith(key, signature, hash.id, digest), 0) << hash.name;
  }
  RsaKeyFree(key);
}

// Every latitude a parser could give is room for the garbage that low-exponent forgeries need: the
// check takes the expected encoding alone, and each case differs from it in one way.
TEST_F(Pkcs1v15Test, DigestInfoChecks) {
  const Bytes digest = Sha(EVP_sha256(), "abc");
  Bytes changed = digest;
  changed[31] ^= 0x01;
  const Bytes digest48 = Sha(EVP_sha384(), "abc");
  const Bytes good = DigestInfo(Concat({kSha256Oid, kNull}), digest);
  const Bytes md5 = Sha(EVP_md5(), "abc");
  // The content octets of the two AlgorithmIdentifier forms, with the digest's OCTET STRING.
  const Bytes algorithm = Tlv(0x30, Concat({kSha256Oid, kNull})), octets = Tlv(0x04, digest);
  struct Case {
    const char *name;
    Bytes block;
    HASH_ID id;
    const Bytes *digest;
    INT32 expected;  // 0, -1, or 1 for "non-zero but not -1"
  };
  const Case cases[] = {
      {"NULL parameters", Emsa(8, good), HASH_ID_SHA256, &digest, 0},
      {"absent parameters", Emsa(8, DigestInfo(kSha256Oid, digest)), HASH_ID_SHA256, &digest, 0},
      {"more than eight 0xFF", Emsa(200, good), HASH_ID_SHA256, &digest, 0},
      {"MD5 with NULL", Emsa(8, DigestInfo(Concat({kMd5Oid, kNull}), md5)), HASH_ID_MD5, &md5, 0},
      // Another hash named, over the right digest bytes: the DigestInfo is not the expected one.
      {"SHA-384 OID with a 32-byte digest", Emsa(8, DigestInfo(Concat({kSha384Oid, kNull}), digest)), HASH_ID_SHA256,
       &digest, -1},
      {"SHA-1 OID with a 32-byte digest, no parameters", Emsa(8, DigestInfo(kSha1Oid, digest)), HASH_ID_SHA256, &digest,
       -1},
      {"SHA-256 DigestInfo checked as SHA-384", Emsa(8, good), HASH_ID_SHA384, &digest, -1},
      {"NULL with one octet of content", Emsa(8, DigestInfo(Concat({kSha256Oid, {0x05, 0x01, 0x00}}), digest)),
       HASH_ID_SHA256, &digest, -1},
      {"NULL with garbage", Emsa(8, DigestInfo(Concat({kSha256Oid, {0x05, 0x04, 0xDE, 0xAD, 0xBE, 0xEF}}), digest)),
       HASH_ID_SHA256, &digest, -1},
      {"NULL in long form", Emsa(8, DigestInfo(Concat({kSha256Oid, {0x05, 0x81, 0x00}}), digest)), HASH_ID_SHA256,
       &digest, -1},
      {"DigestInfo length in long form", Emsa(8, Concat({{0x30, 0x81, 0x31}, algorithm, octets})), HASH_ID_SHA256,
       &digest, -1},
      {"AlgorithmIdentifier length in long form",
       Emsa(8, Tlv(0x30, Concat({{0x30, 0x81, 0x0D}, kSha256Oid, kNull, octets}))), HASH_ID_SHA256, &digest, -1},
      {"OID length in long form",
       Emsa(8, Tlv(0x30, Concat({Tlv(0x30, Concat({{0x06, 0x81, 0x09}, Bytes(kSha256Oid.begin() + 2, kSha256Oid.end()),
                                             kNull})),
                              octets}))),
       HASH_ID_SHA256, &digest, -1},
      {"OCTET STRING length in long form", Emsa(8, Tlv(0x30, Concat({algorithm, {0x04, 0x81, 0x20}, digest}))),
       HASH_ID_SHA256, &digest, -1},
      {"MD5 OID followed by further arcs",
       Emsa(8, DigestInfo(Concat({Tlv(0x06, Concat({Bytes(kMd5Oid.begin() + 2, kMd5Oid.end()), {0x01}})), kNull}), md5)),
       HASH_ID_MD5, &md5, -1},
      {"SHA-256 OID followed by a further arc",
       Emsa(8, DigestInfo(Concat({Tlv(0x06, Concat({Bytes(kSha256Oid.begin() + 2, kSha256Oid.end()), {0x00}})), kNull}),
                          digest)),
       HASH_ID_SHA256, &digest, -1},
      {"OID arc with a redundant 0x80",
       Emsa(8, DigestInfo(Concat({Tlv(0x06, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x80, 0x01}), kNull}),
                          digest)),
       HASH_ID_SHA256, &digest, -1},
      {"INTEGER parameter", Emsa(8, DigestInfo(Concat({kSha256Oid, {0x02, 0x01, 0x00}}), digest)), HASH_ID_SHA256,
       &digest, -1},
      {"empty OCTET STRING parameter", Emsa(8, DigestInfo(Concat({kSha256Oid, {0x04, 0x00}}), digest)), HASH_ID_SHA256,
       &digest, -1},
      {"NULL and another element", Emsa(8, DigestInfo(Concat({kSha256Oid, kNull, kNull}), digest)), HASH_ID_SHA256,
       &digest, -1},
      {"context [5] instead of NULL", Emsa(8, DigestInfo(Concat({kSha256Oid, {0x85, 0x00}}), digest)), HASH_ID_SHA256,
       &digest, -1},
      {"48-byte digest for a 32-byte one", Emsa(8, DigestInfo(Concat({kSha384Oid, kNull}), digest48)), HASH_ID_SHA256,
       &digest, -1},
      {"31-byte digest", Emsa(8, DigestInfo(Concat({kSha256Oid, kNull}), Bytes(digest.begin(), digest.end() - 1))),
       HASH_ID_SHA256, &digest, -1},
      {"byte after the OCTET STRING inside the DigestInfo",
       Emsa(8, Tlv(0x30, Concat({Tlv(0x30, Concat({kSha256Oid, kNull})), Tlv(0x04, digest), {0x00}}))), HASH_ID_SHA256,
       &digest, -1},
      {"element after the OCTET STRING inside the DigestInfo",
       Emsa(8, Tlv(0x30, Concat({Tlv(0x30, Concat({kSha256Oid, kNull})), Tlv(0x04, digest), kNull}))), HASH_ID_SHA256,
       &digest, -1},
      {"byte after the DigestInfo", Emsa(8, Concat({good, {0x00}})), HASH_ID_SHA256, &digest, -1},
      {"garbage after the DigestInfo", Emsa(8, Concat({good, Repeat(0x5A, 100)})), HASH_ID_SHA256, &digest, -1},
      {"seven 0xFF", Emsa(7, good), HASH_ID_SHA256, &digest, -1},
      {"padding ends in 0x01", Concat({{0x00, 0x01}, Repeat(0xFF, 8), {0x01}, good}), HASH_ID_SHA256, &digest, -1},
      {"0xFF to the end", Concat({{0x00, 0x01}, Repeat(0xFF, 254)}), HASH_ID_SHA256, &digest, -1},
      {"nothing after the separator", Concat({{0x00, 0x01}, Repeat(0xFF, 24), {0x00}}), HASH_ID_SHA256, &digest, -1},
      {"block type 2", Concat({{0x00, 0x02}, Repeat(0xFF, 8), {0x00}, good}), HASH_ID_SHA256, &digest, -1},
      {"block type 0", Concat({{0x00, 0x00}, Repeat(0xFF, 8), {0x00}, good}), HASH_ID_SHA256, &digest, -1},
      {"block type 0 with zeros", Concat({{0x00, 0x00}, Repeat(0x00, 9), good}), HASH_ID_SHA256, &digest, -1},
      {"leading 0x01", Concat({{0x01, 0x01}, Repeat(0xFF, 8), {0x00}, good}), HASH_ID_SHA256, &digest, -1},
      {"no leading 0x00", Concat({{0x01}, Repeat(0xFF, 8), {0x00}, good}), HASH_ID_SHA256, &digest, -1},
      {"no 0xFF after the type", Concat({{0x00, 0x01, 0x00}, Repeat(0xFF, 8), {0x00}, good}), HASH_ID_SHA256, &digest,
       -1},
      {"DigestInfo as SET", Emsa(8, Tlv(0x31, Concat({Tlv(0x30, Concat({kSha256Oid, kNull})), Tlv(0x04, digest)}))),
       HASH_ID_SHA256, &digest, -1},
      {"AlgorithmIdentifier as SET", Emsa(8, Tlv(0x30, Concat({Tlv(0x31, Concat({kSha256Oid, kNull})), Tlv(0x04, digest)}))),
       HASH_ID_SHA256, &digest, -1},
      {"no AlgorithmIdentifier", Emsa(8, Tlv(0x30, Tlv(0x04, digest))), HASH_ID_SHA256, &digest, -1},
      {"empty AlgorithmIdentifier", Emsa(8, DigestInfo({}, digest)), HASH_ID_SHA256, &digest, -1},
      {"INTEGER for the OID", Emsa(8, DigestInfo(Concat({{0x02, 0x01, 0x01}, kNull}), digest)), HASH_ID_SHA256, &digest,
       -1},
      {"empty OID", Emsa(8, DigestInfo(Concat({{0x06, 0x00}, kNull}), digest)), HASH_ID_SHA256, &digest, -1},
      {"digest as BIT STRING", Emsa(8, Tlv(0x30, Concat({Tlv(0x30, Concat({kSha256Oid, kNull})), Tlv(0x03, digest)}))),
       HASH_ID_SHA256, &digest, -1},
      {"empty DigestInfo", Emsa(8, {0x30, 0x00}), HASH_ID_SHA256, &digest, -1},
      {"changed digest byte", Emsa(8, DigestInfo(Concat({kSha256Oid, kNull}), changed)), HASH_ID_SHA256, &digest, 1},
      {"changed digest byte, no parameters", Emsa(8, DigestInfo(kSha256Oid, changed)), HASH_ID_SHA256, &digest, 1},
  };
  for (const Case &c : cases) {
    const INT32 result = CheckBlock(c.block, c.id, *c.digest);
    if (c.expected == 1) {
      EXPECT_NE(result, 0) << c.name;
      EXPECT_NE(result, -1) << c.name;
    } else {
      EXPECT_EQ(result, c.expected) << c.name;
    }
  }
  EXPECT_EQ(BlocksInUse(), 0u);
}

// Bytes of the buffer after the block are not part of it.
TEST_F(Pkcs1v15Test, NothingPastTheBlockLengthCounts) {
  const Bytes digest = Sha(EVP_sha1(), "abc");
  const Bytes block = Emsa(8, DigestInfo(Concat({kSha1Oid, kNull}), digest));
  ASSERT_EQ(block.size(), 46u);
  for (uint8_t fill : {0x00, 0xFF}) {
    Bytes buffer = Concat({block, Repeat(fill, 20)});
    EXPECT_EQ(Pkcs1v15VerifyBlock(HashDescriptorById(HASH_ID_SHA1), digest.data(), 20, buffer.data(), block.size()), 0) << int(fill);
  }

  // The same block with the DigestInfo's length one larger: the byte it would take lies behind the
  // block and must not be read as part of it.
  Bytes longer = block;
  longer[12] = static_cast<uint8_t>(longer[12] + 1);
  ASSERT_EQ(longer[11], 0x30);
  EXPECT_EQ(CheckBlock(longer, HASH_ID_SHA1, digest), -1);

  // A block that is all padding up to the length given.
  EXPECT_EQ(CheckBlock(Concat({{0x00, 0x01}, Repeat(0xFF, 30)}), HASH_ID_SHA1, digest), -1);

  // Lengths too short for the header and padding, and null pointers, are refused unread.
  for (size_t length : {0u, 1u, 2u, 9u, 10u, 45u}) {
    EXPECT_EQ(CheckBlock(Bytes(block.begin(), block.begin() + length), HASH_ID_SHA1, digest), -1) << length;
  }
  EXPECT_EQ(Pkcs1v15VerifyBlock(HashDescriptorById(HASH_ID_SHA1), digest.data(), 20, nullptr, 46), -1);
  EXPECT_EQ(Pkcs1v15VerifyBlock(HashDescriptorById(HASH_ID_SHA1), nullptr, 20, block.data(), 46), -1);
}

// Real EMSA-PKCS1-v1_5 blocks: RSA_sign, then the raw public operation, both by OpenSSL.
TEST_F(Pkcs1v15Test, OpenSslBlocksVerify) {
  RSA *rsa = Rsa2048();
  for (const Hash &c : kHashes) {
    const Bytes digest = Sha(c.md(), "a message for " + std::string(OBJ_nid2sn(c.nid)));
    Bytes signature(256);
    unsigned int size = 0;
    ASSERT_EQ(RSA_sign(c.nid, digest.data(), static_cast<unsigned>(digest.size()), signature.data(), &size, rsa), 1);
    Bytes block(256);
    ASSERT_EQ(RSA_public_decrypt(256, signature.data(), block.data(), rsa, RSA_NO_PADDING), 256);

    EXPECT_EQ(CheckBlock(block, c.id, digest), 0) << c.name;
    for (size_t i : {size_t{0}, digest.size() / 2, digest.size() - 1}) {
      Bytes changed = digest;
      changed[i] ^= 0x80;
      const INT32 result = CheckBlock(block, c.id, changed);
      EXPECT_NE(result, 0) << c.name << " byte " << i;
      EXPECT_NE(result, -1) << c.name << " byte " << i;
    }
    EXPECT_EQ(CheckBlock(block, c.id, digest, digest.size() - 1), -1) << c.name;
    // Under any other hash the same block is refused, also when the digest lengths agree.
    for (const Hash &other : kHashes) {
      if (other.id == c.id) continue;
      Bytes same_length = digest;
      same_length.resize(EVP_MD_size(other.md()), 0x00);
      EXPECT_EQ(CheckBlock(block, other.id, same_length), -1) << c.name << " as " << other.name;
    }
  }
  EXPECT_EQ(BlocksInUse(), 0u);
}

// Under e = 3 a lax DigestInfo reader lets anyone sign: the forger hides garbage where the reader
// does not look (here the content of the NULL parameters, the form an earlier reader took), takes a
// cube root for the top of the block and a cube root modulo 2^272 for its end. The cubes are checked
// to be exactly the blocks forged; each is refused, and the key's genuine signature accepted.
TEST_F(Pkcs1v15Test, CubeRootForgeriesUnderExponent3AreRefused) {
  const SmallKey key(2048, 3);
  ASSERT_EQ(key.k, 256u);
  const Bytes n = key.Modulus();
  RSA_PUBLIC_KEY *ours = nullptr;
  {
    // SEQUENCE { INTEGER 00 || n (257 octets), INTEGER 3 }
    const Bytes der = Concat({{0x30, 0x82, 0x01, 0x08, 0x02, 0x82, 0x01, 0x01, 0x00}, n, {0x02, 0x01, 0x03}});
    ours = RsaKeyFromDer(der.data(), der.size());
  }
  ASSERT_NE(ours, nullptr);

  // A digest whose last octet is odd, as the cube root modulo a power of two needs.
  Bytes digest;
  for (int i = 0; digest.empty() || (digest.back() & 1) == 0; i++) digest = Sha(EVP_sha256(), "cert " + std::to_string(i));

  // 00 01 FF*8 00 | 30 81 F2 | 30 81 CD | OID | 05 81 BF <191 octets> | 04 20 <digest>
  const Bytes garbage_in_null = Concat({{0x00, 0x01}, Repeat(0xFF, 8), {0x00}, {0x30, 0x81, 0xF2, 0x30, 0x81, 0xCD},
                                     kSha256Oid, {0x05, 0x81, 0xBF}, Repeat(0x00, 191), {0x04, 0x20}, digest});
  ASSERT_EQ(garbage_in_null.size(), 256u);
  // The same DigestInfo behind block type 0, whose zeros the earlier stripping skipped.
  const Bytes t = Concat({{0x30, 0x81, 0xF2, 0x30, 0x81, 0xCD}, kSha256Oid, {0x05, 0x81, 0xBF}, Repeat(0x00, 191),
                       {0x04, 0x20}, digest});
  const Bytes block_type_0 = Concat({Repeat(0x00, 256 - t.size()), t});
  // The genuine encoding with garbage after it in place of padding: 00 01 FF*8 00 T <garbage>.
  const Bytes trailing = Concat({{0x00, 0x01}, Repeat(0xFF, 8), {0x00}, DigestInfo(Concat({kSha256Oid, kNull}), digest),
                              Repeat(0x00, 256 - 11 - 51)});
  struct Forgery {
    const char *name;
    Bytes block;
    size_t top, bottom;
  };
  const Forgery forgeries[] = {
      {"garbage in the NULL parameters", garbage_in_null, 34, 34},
      {"block type 0, garbage in the NULL parameters", block_type_0, 11 + 20, 34},
      {"garbage after the DigestInfo", trailing, 62, 1},
  };
  for (const Forgery &f : forgeries) {
    Bytes block = f.block;
    if (f.bottom == 1) block.back() = 0x01;  // any odd octet: only the top is fixed
    const Bytes s = rsa_test::ForgeCube(block, f.top, f.bottom);
    const Bytes cube = rsa_test::Cube(s);
    // A real forgery: the cube is below n and keeps every fixed octet.
    ASSERT_LT(cube, n) << f.name;
    ASSERT_EQ(Bytes(cube.begin(), cube.begin() + f.top), Bytes(block.begin(), block.begin() + f.top)) << f.name;
    ASSERT_EQ(Bytes(cube.end() - f.bottom, cube.end()), Bytes(block.end() - f.bottom, block.end())) << f.name;
    EXPECT_EQ(VerifyWith(ours, s, HASH_ID_SHA256, digest), -1) << f.name;
  }
  // The key's own signature over the same digest.
  EXPECT_EQ(VerifyWith(ours, key.Sign(EmsaOf(256, DigestInfo(Concat({kSha256Oid, kNull}), digest))), HASH_ID_SHA256,
                       digest),
            0);
  RsaKeyFree(ours);
  EXPECT_EQ(BlocksInUse(), 0u);
}

}  // namespace
