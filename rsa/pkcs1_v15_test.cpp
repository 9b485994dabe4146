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

#include "driver/call_arena.h"
#include "driver/driver_state.h"
#include "rsa/rsa_key.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Pkcs1v15Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ArenaWriteHeader(region_);
    gCallArena = reinterpret_cast<CALL_ARENA *>(region_);
    ArenaReset();
    std::fill(std::begin(RsaScratch), std::end(RsaScratch), 0);
  }
  void TearDown() override { gCallArena = nullptr; }

  size_t BlocksInUse() const {
    size_t n = 0;
    const CALL_ARENA *arena = reinterpret_cast<const CALL_ARENA *>(region_);
    for (const ARENA_BLOCK_DESCRIPTOR *slot = arena->LowestDescriptor; slot <= arena->TopDescriptor; slot++) {
      n += slot->InUse;
    }
    return n;
  }

  alignas(16) UINT8 region_[ARENA_REGION_SIZE];
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

Bytes Tlv(uint8_t identifier, const Bytes &content) {
  Bytes out = {identifier};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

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

// A key with exactly `bits` bits of modulus and e = 65537, made from two primes, for block sizes
// below what RSA key generation allows. Block^d mod n gives the input that decrypts to the block.
struct SmallKey {
  BIGNUM *n = BN_new(), *d = BN_new();
  size_t k = 0;
  explicit SmallKey(int bits) {
    BIGNUM *p = BN_new(), *q = BN_new(), *phi = BN_new(), *p1 = BN_new(), *q1 = BN_new(), *e = BN_new();
    BN_CTX *ctx = BN_CTX_new();
    BN_set_word(e, 65537);
    for (;;) {
      EXPECT_EQ(BN_generate_prime_ex(p, bits / 2, 0, nullptr, nullptr, nullptr), 1);
      EXPECT_EQ(BN_generate_prime_ex(q, bits - bits / 2, 0, nullptr, nullptr, nullptr), 1);
      BN_mul(n, p, q, ctx);
      if (BN_num_bits(n) != bits) continue;
      BN_sub(p1, p, BN_value_one());
      BN_sub(q1, q, BN_value_one());
      BN_mul(phi, p1, q1, ctx);
      if (BN_mod_inverse(d, e, phi, ctx) != nullptr) break;
    }
    k = static_cast<size_t>(BN_num_bytes(n));
    BN_free(p), BN_free(q), BN_free(phi), BN_free(p1), BN_free(q1), BN_free(e);
    BN_CTX_free(ctx);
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

struct Decrypted {
  INT32 status;
  Bytes payload;
};

Decrypted Decrypt(const RSA_PUBLIC_KEY *key, const Bytes &input, size_t capacity) {
  Bytes out(capacity);
  UINTN size = out.size();
  const INT32 status = RsaPublicDecrypt(key, input.data(), static_cast<INT32>(input.size()), out.data(), &size);
  if (status == 0) out.resize(size);
  return {status, status == 0 ? out : Bytes{}};
}

TEST_F(Pkcs1v15Test, PaddingEdgesOfTheShortestBlock) {
  std::mt19937_64 random(27);
  const SmallKey small(216);
  ASSERT_EQ(small.k, 27u);
  const Bytes n = small.Modulus();
  RSA_PUBLIC_KEY *key = RsaKeyFromModulus(n.data(), n.size());
  ASSERT_NE(key, nullptr);
  const size_t key_blocks = BlocksInUse();

  const Bytes d16 = NonZeroBytes(random, 16), d17 = NonZeroBytes(random, 17), d15 = NonZeroBytes(random, 15);
  struct Case {
    const char *name;
    Bytes block;
    bool accepted;
    Bytes payload;
  };
  const Case cases[] = {
      {"BT1, eight 0xFF, 16 payload bytes", Cat({{0x00, 0x01}, Repeat(0xFF, 8), {0x00}, d16}), true, d16},
      {"BT1, seven 0xFF", Cat({{0x00, 0x01}, Repeat(0xFF, 7), {0x00}, d17}), false, {}},
      {"BT1, 15 payload bytes", Cat({{0x00, 0x01}, Repeat(0xFF, 9), {0x00}, d15}), false, {}},
      {"BT1, payload of zeros", Cat({{0x00, 0x01}, Repeat(0xFF, 8), {0x00}, Repeat(0x00, 16)}), true,
       Repeat(0x00, 16)},
      {"BT1, 0xFF to the end", Cat({{0x00, 0x01}, Repeat(0xFF, 25)}), false, {}},
      {"BT1, padding ends in 0x01", Cat({{0x00, 0x01}, Repeat(0xFF, 8), {0x01}, d16}), false, {}},
      {"BT1, padding ends in 0xFE then 0x00", Cat({{0x00, 0x01}, Repeat(0xFF, 8), {0xFE, 0x00}, d15}), false, {}},
      {"BT1, no 0xFF after the type", Cat({{0x00, 0x01, 0x00}, Repeat(0xFF, 8), d16}), false, {}},
      {"BT0, nine zeros, 16 payload bytes", Cat({{0x00, 0x00}, Repeat(0x00, 9), d16}), true, d16},
      {"BT0, first payload byte 0x00", Cat({{0x00, 0x00}, Repeat(0x00, 9), {0x00}, d15}), false, {}},
      {"BT0, eight zeros", Cat({{0x00, 0x00}, Repeat(0x00, 8), d17}), false, {}},
      {"BT0, all zeros", Repeat(0x00, 27), false, {}},
      {"BT0, non-zero at index 2", Cat({{0x00, 0x00, 0x01}, Repeat(0x00, 8), d16}), false, {}},
      {"BT2", Cat({{0x00, 0x02}, Repeat(0xFF, 8), {0x00}, d16}), false, {}},
      {"BT0xFF", Cat({{0x00, 0xFF}, Repeat(0xFF, 8), {0x00}, d16}), false, {}},
      {"leading 0x01", Cat({{0x01, 0x01}, Repeat(0xFF, 8), {0x00}, d16}), false, {}},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(c.block.size(), 27u) << c.name;
    const Decrypted r = Decrypt(key, small.Sign(c.block), 27);
    EXPECT_EQ(r.status == 0, c.accepted) << c.name;
    EXPECT_EQ(r.payload, c.payload) << c.name;
    EXPECT_EQ(BlocksInUse(), key_blocks) << c.name;
  }
  RsaKeyFree(key);
}

TEST_F(Pkcs1v15Test, TwentySixByteBlockIsRefused) {
  std::mt19937_64 random(26);
  const SmallKey small(208);
  ASSERT_EQ(small.k, 26u);
  const Bytes n = small.Modulus();
  RSA_PUBLIC_KEY *key = RsaKeyFromModulus(n.data(), n.size());
  ASSERT_NE(key, nullptr);
  for (const Bytes &block : {Cat({{0x00, 0x01}, Repeat(0xFF, 8), {0x00}, NonZeroBytes(random, 15)}),
                             Cat({{0x00, 0x00}, Repeat(0x00, 9), NonZeroBytes(random, 15)})}) {
    EXPECT_EQ(Decrypt(key, small.Sign(block), 64).status, -1);
  }
  RsaKeyFree(key);
}

// OpenSSL's own block type 1 padding, of every payload length it allows that we take too.
TEST_F(Pkcs1v15Test, OpenSslPrivateEncryptionDecrypts) {
  std::mt19937_64 random(2048);
  RSA *rsa = Rsa2048();
  RSA_PUBLIC_KEY *key = OurKey(rsa);
  ASSERT_NE(key, nullptr);
  const size_t key_blocks = BlocksInUse();
  for (size_t length : {0u, 1u, 15u, 16u, 17u, 100u, 244u, 245u}) {
    const Bytes payload = NonZeroBytes(random, length);
    Bytes signature(256);
    ASSERT_EQ(RSA_private_encrypt(static_cast<int>(length), payload.data(), signature.data(), rsa, RSA_PKCS1_PADDING),
              256);
    const Decrypted r = Decrypt(key, signature, 256);
    if (length < 16) {
      EXPECT_EQ(r.status, -1) << length;
    } else {
      ASSERT_EQ(r.status, 0) << length;
      EXPECT_EQ(r.payload, payload) << length;
    }
    EXPECT_EQ(BlocksInUse(), key_blocks);
  }

  // Hand-made blocks through OpenSSL's raw private operation: long padding, BT0 at full size.
  const Bytes d = NonZeroBytes(random, 40);
  struct Case {
    const char *name;
    Bytes block;
    bool accepted;
    Bytes payload;
  };
  const Case cases[] = {
      {"BT1 with 213 0xFF", Cat({{0x00, 0x01}, Repeat(0xFF, 213), {0x00}, d}), true, d},
      {"BT1 with 237 0xFF and 16 payload bytes", Cat({{0x00, 0x01}, Repeat(0xFF, 237), {0x00}, Repeat(0x42, 16)}),
       true, Repeat(0x42, 16)},
      {"BT1 with 238 0xFF and 15 payload bytes", Cat({{0x00, 0x01}, Repeat(0xFF, 238), {0x00}, Repeat(0x42, 15)}),
       false, {}},
      {"BT1, 0xFF to the end", Cat({{0x00, 0x01}, Repeat(0xFF, 254)}), false, {}},
      {"BT0 with 214 zeros", Cat({{0x00, 0x00}, Repeat(0x00, 214), d}), true, d},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(c.block.size(), 256u) << c.name;
    Bytes signature(256);
    ASSERT_EQ(RSA_private_encrypt(256, c.block.data(), signature.data(), rsa, RSA_NO_PADDING), 256) << c.name;
    const Decrypted r = Decrypt(key, signature, 256);
    EXPECT_EQ(r.status == 0, c.accepted) << c.name;
    EXPECT_EQ(r.payload, c.payload) << c.name;
  }
  RsaKeyFree(key);
  EXPECT_EQ(BlocksInUse(), 0u);
}

TEST_F(Pkcs1v15Test, OutputCapacityAndSignatureSize) {
  std::mt19937_64 random(3);
  RSA *rsa = Rsa2048();
  RSA_PUBLIC_KEY *key = OurKey(rsa);
  ASSERT_NE(key, nullptr);
  const Bytes payload = NonZeroBytes(random, 32);
  Bytes signature(256);
  ASSERT_EQ(RSA_private_encrypt(32, payload.data(), signature.data(), rsa, RSA_PKCS1_PADDING), 256);

  Bytes out(300, 0xA5);
  UINTN size = 255;
  EXPECT_EQ(RsaPublicDecrypt(key, signature.data(), 256, out.data(), &size), -1);
  EXPECT_EQ(size, 256u);

  size = out.size();
  ASSERT_EQ(RsaPublicDecrypt(key, signature.data(), 256, out.data(), &size), 0);
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), payload);
  for (size_t i = 256; i < out.size(); i++) ASSERT_EQ(out[i], 0xA5) << i;  // nothing beyond k

  // A signature at or above n never reaches the padding check.
  const Bytes all_ones(256, 0xFF);
  size = 256;
  EXPECT_EQ(RsaPublicDecrypt(key, all_ones.data(), 256, out.data(), &size), -1);
  size = 256;
  EXPECT_EQ(RsaPublicDecrypt(nullptr, signature.data(), 256, out.data(), &size), -1);
  RsaKeyFree(key);
  EXPECT_EQ(BlocksInUse(), 0u);
}

// The payload of an RSA_sign signature is the DigestInfo OpenSSL's own PKCS#1 check returns.
TEST_F(Pkcs1v15Test, OpenSslSignatureGivesItsDigestInfo) {
  RSA *rsa = Rsa2048();
  RSA_PUBLIC_KEY *key = OurKey(rsa);
  ASSERT_NE(key, nullptr);
  Bytes digest(32, 0x5C);
  unsigned int size = 0;
  Bytes signature(256);
  ASSERT_EQ(RSA_sign(NID_sha256, digest.data(), 32, signature.data(), &size, rsa), 1);
  Bytes expected(256);
  const int length = RSA_public_decrypt(256, signature.data(), expected.data(), rsa, RSA_PKCS1_PADDING);
  ASSERT_EQ(length, 51);
  expected.resize(length);
  const Decrypted r = Decrypt(key, signature, 256);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.payload, expected);
  RsaKeyFree(key);
}

const Bytes kSha1Oid = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};
const Bytes kSha256Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const Bytes kSha384Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
const Bytes kNull = {0x05, 0x00};

Bytes DigestInfo(const Bytes &algorithm_content, const Bytes &digest) {
  return Tlv(0x30, Cat({Tlv(0x30, algorithm_content), Tlv(0x04, digest)}));
}

Bytes Emsa(size_t padding, const Bytes &t) { return Cat({{0x00, 0x01}, Repeat(0xFF, padding), {0x00}, t}); }

Bytes Sha(const EVP_MD *md, const std::string &message) {
  Bytes out(EVP_MD_size(md));
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), out.data(), &size, md, nullptr), 1);
  return out;
}

INT32 VerifyInScratch(const Bytes &block, const Bytes &digest, size_t digest_length, uint8_t fill = 0xEE) {
  EXPECT_LE(block.size(), RSA_SCRATCH_SIZE);
  std::fill(std::begin(RsaScratch), std::end(RsaScratch), fill);
  std::copy(block.begin(), block.end(), RsaScratch);
  return Pkcs1v15VerifyBlock(digest.data(), digest_length, static_cast<UINT32>(block.size()));
}

TEST_F(Pkcs1v15Test, DigestInfoChecks) {
  const Bytes digest = Sha(EVP_sha256(), "abc");
  Bytes changed = digest;
  changed[31] ^= 0x01;
  const Bytes digest48 = Sha(EVP_sha384(), "abc");
  const Bytes good = DigestInfo(Cat({kSha256Oid, kNull}), digest);
  struct Case {
    const char *name;
    Bytes block;
    INT32 expected;  // 0, -1, or 1 for "non-zero but not -1"
  };
  const Case cases[] = {
      {"NULL parameters", Emsa(8, good), 0},
      {"absent parameters", Emsa(8, DigestInfo(kSha256Oid, digest)), 0},
      {"SHA-384 OID with a 32-byte digest", Emsa(8, DigestInfo(Cat({kSha384Oid, kNull}), digest)), 0},
      {"SHA-1 OID with a 32-byte digest, no parameters", Emsa(8, DigestInfo(kSha1Oid, digest)), 0},
      {"more than eight 0xFF", Emsa(200, good), 0},
      {"INTEGER parameter", Emsa(8, DigestInfo(Cat({kSha256Oid, {0x02, 0x01, 0x00}}), digest)), -1},
      {"empty OCTET STRING parameter", Emsa(8, DigestInfo(Cat({kSha256Oid, {0x04, 0x00}}), digest)), -1},
      {"NULL and another element", Emsa(8, DigestInfo(Cat({kSha256Oid, kNull, kNull}), digest)), -1},
      {"context [5] instead of NULL", Emsa(8, DigestInfo(Cat({kSha256Oid, {0x85, 0x00}}), digest)), -1},
      {"48-byte digest for a 32-byte one", Emsa(8, DigestInfo(Cat({kSha384Oid, kNull}), digest48)), -1},
      {"31-byte digest", Emsa(8, DigestInfo(Cat({kSha256Oid, kNull}), Bytes(digest.begin(), digest.end() - 1))), -1},
      {"byte after the OCTET STRING inside the DigestInfo",
       Emsa(8, Tlv(0x30, Cat({Tlv(0x30, Cat({kSha256Oid, kNull})), Tlv(0x04, digest), {0x00}}))), -1},
      {"element after the OCTET STRING inside the DigestInfo",
       Emsa(8, Tlv(0x30, Cat({Tlv(0x30, Cat({kSha256Oid, kNull})), Tlv(0x04, digest), kNull}))), -1},
      {"byte after the DigestInfo", Emsa(8, Cat({good, {0x00}})), -1},
      {"seven 0xFF", Emsa(7, good), -1},
      {"padding ends in 0x01", Cat({{0x00, 0x01}, Repeat(0xFF, 8), {0x01}, good}), -1},
      {"0xFF to the end", Cat({{0x00, 0x01}, Repeat(0xFF, 254)}), -1},
      {"nothing after the separator", Cat({{0x00, 0x01}, Repeat(0xFF, 24), {0x00}}), -1},
      {"block type 2", Cat({{0x00, 0x02}, Repeat(0xFF, 8), {0x00}, good}), -1},
      {"block type 0", Cat({{0x00, 0x00}, Repeat(0xFF, 8), {0x00}, good}), -1},
      {"leading 0x01", Cat({{0x01, 0x01}, Repeat(0xFF, 8), {0x00}, good}), -1},
      {"no 0xFF after the type", Cat({{0x00, 0x01, 0x00}, Repeat(0xFF, 8), {0x00}, good}), -1},
      {"DigestInfo as SET", Emsa(8, Tlv(0x31, Cat({Tlv(0x30, Cat({kSha256Oid, kNull})), Tlv(0x04, digest)}))), -1},
      {"AlgorithmIdentifier as SET", Emsa(8, Tlv(0x30, Cat({Tlv(0x31, Cat({kSha256Oid, kNull})), Tlv(0x04, digest)}))),
       -1},
      {"no AlgorithmIdentifier", Emsa(8, Tlv(0x30, Tlv(0x04, digest))), -1},
      {"empty AlgorithmIdentifier", Emsa(8, DigestInfo({}, digest)), -1},
      {"INTEGER for the OID", Emsa(8, DigestInfo(Cat({{0x02, 0x01, 0x01}, kNull}), digest)), -1},
      {"empty OID", Emsa(8, DigestInfo(Cat({{0x06, 0x00}, kNull}), digest)), -1},
      {"digest as BIT STRING", Emsa(8, Tlv(0x30, Cat({Tlv(0x30, Cat({kSha256Oid, kNull})), Tlv(0x03, digest)}))), -1},
      {"empty DigestInfo", Emsa(8, {0x30, 0x00}), -1},
      {"changed digest byte", Emsa(8, DigestInfo(Cat({kSha256Oid, kNull}), changed)), 1},
  };
  for (const Case &c : cases) {
    const INT32 result = VerifyInScratch(c.block, digest, digest.size());
    if (c.expected == 1) {
      EXPECT_NE(result, 0) << c.name;
      EXPECT_NE(result, -1) << c.name;
    } else {
      EXPECT_EQ(result, c.expected) << c.name;
    }
  }
  EXPECT_EQ(BlocksInUse(), 0u);
}

// Bytes of the scratch buffer after the block are not part of it.
TEST_F(Pkcs1v15Test, NothingPastTheBlockLengthCounts) {
  const Bytes digest = Sha(EVP_sha1(), "abc");
  const Bytes block = Emsa(8, DigestInfo(Cat({kSha1Oid, kNull}), digest));
  ASSERT_EQ(block.size(), 46u);
  EXPECT_EQ(VerifyInScratch(block, digest, 20, 0x00), 0);
  EXPECT_EQ(VerifyInScratch(block, digest, 20, 0xFF), 0);

  // The same block with the DigestInfo's length one larger: the byte it would take lies behind the
  // block and must not be read as part of it.
  Bytes longer = block;
  longer[12] = static_cast<uint8_t>(longer[12] + 1);
  ASSERT_EQ(longer[11], 0x30);
  EXPECT_EQ(VerifyInScratch(longer, digest, 20), -1);

  // The same with a block that is all padding up to the length given.
  Bytes padding_only = Cat({{0x00, 0x01}, Repeat(0xFF, 30)});
  EXPECT_EQ(VerifyInScratch(padding_only, digest, 20, 0x00), -1);

  // Lengths outside 27..256 are refused without reading the scratch buffer at all.
  std::fill(std::begin(RsaScratch), std::end(RsaScratch), 0xFF);
  std::copy(block.begin(), block.end(), RsaScratch);
  EXPECT_EQ(Pkcs1v15VerifyBlock(digest.data(), 20, RSA_SCRATCH_SIZE + 1), -1);
  EXPECT_EQ(Pkcs1v15VerifyBlock(digest.data(), 20, 0xFFFFFFFFu), -1);
}

// Real EMSA-PKCS1-v1_5 blocks: RSA_sign, then the raw public operation, both by OpenSSL.
TEST_F(Pkcs1v15Test, OpenSslBlocksVerify) {
  RSA *rsa = Rsa2048();
  struct Case {
    int nid;
    const EVP_MD *md;
  };
  const Case cases[] = {{NID_sha1, EVP_sha1()}, {NID_sha256, EVP_sha256()}, {NID_sha384, EVP_sha384()},
                        {NID_sha512, EVP_sha512()}};
  for (const Case &c : cases) {
    const Bytes digest = Sha(c.md, "a message for " + std::string(OBJ_nid2sn(c.nid)));
    Bytes signature(256);
    unsigned int size = 0;
    ASSERT_EQ(RSA_sign(c.nid, digest.data(), static_cast<unsigned>(digest.size()), signature.data(), &size, rsa), 1);
    Bytes block(256);
    ASSERT_EQ(RSA_public_decrypt(256, signature.data(), block.data(), rsa, RSA_NO_PADDING), 256);

    EXPECT_EQ(VerifyInScratch(block, digest, digest.size()), 0) << OBJ_nid2sn(c.nid);
    for (size_t i : {size_t{0}, digest.size() / 2, digest.size() - 1}) {
      Bytes changed = digest;
      changed[i] ^= 0x80;
      const INT32 result = VerifyInScratch(block, changed, changed.size());
      EXPECT_NE(result, 0) << OBJ_nid2sn(c.nid) << " byte " << i;
      EXPECT_NE(result, -1) << OBJ_nid2sn(c.nid) << " byte " << i;
    }
    EXPECT_EQ(VerifyInScratch(block, digest, digest.size() - 1), -1) << OBJ_nid2sn(c.nid);
  }
  EXPECT_EQ(BlocksInUse(), 0u);
}

}  // namespace
