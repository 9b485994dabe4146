#include "rsa/verify_signature.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"
#include "host/host_firmware.h"
#include "rsa/pkcs1_v15.h"
#include "rsa/pss.h"
#include "rsa/rsa_key.h"
#include "rsa/rsa_public_operation.h"
#include "uefi/uefi_guids.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string &hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

Bytes Cat2(const Bytes &a, const Bytes &b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes Sha(const EVP_MD *md, const Bytes &message) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EVP_Digest(message.data(), message.size(), out.data(), &size, md, nullptr);
  out.resize(size);
  return out;
}

constexpr EFI_GUID kRsa2048 = EFI_CERT_RSA2048_GUID;
constexpr EFI_GUID kX509 = EFI_CERT_X509_GUID;
constexpr EFI_GUID kSha1 = EFI_HASH_ALGORITHM_SHA1_GUID;
constexpr EFI_GUID kSha256 = EFI_HASH_ALGORITHM_SHA256_GUID;
constexpr EFI_GUID kSha384 = EFI_HASH_ALGORITHM_SHA384_GUID;

// Calls the slot through a driver started in the host twin, so the arena and the calling convention
// are the real ones; every call must leave the arena freshly reset.
class VerifySignatureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS); }

  EFI_STATUS Verify(const EFI_GUID &key_type, const Bytes &modulus, const EFI_GUID &digest_type, const Bytes &digest,
                    const Bytes &signature, UINT32 flags) {
    TYPED_BLOB key{key_type, static_cast<UINT32>(modulus.size()), const_cast<UINT8 *>(modulus.data())};
    TYPED_BLOB hash{digest_type, static_cast<UINT32>(digest.size()), const_cast<UINT8 *>(digest.data())};
    CRYPTO_SERVICE_PROTOCOL *p = firmware_.CryptoService();
    const EFI_STATUS status = p->VerifySignature(p, &key, &hash, signature.data(), signature.size(), flags);
    EXPECT_TRUE(ArenaIsEmpty());
    return status;
  }

  static bool ArenaIsEmpty() {
    const CALL_ARENA *arena = gCallArena;
    return arena->LowestDescriptor == arena->TopDescriptor && arena->TopDescriptor->Units == 0 &&
           arena->HighWater == arena->DataStart;
  }

  host::HostFirmware firmware_;
};

// A 2048-bit key of OpenSSL's, and signatures it makes.
struct OpenSslKey {
  explicit OpenSslKey(int bits = 2048) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    BIGNUM *n = nullptr;
    EVP_PKEY_get_bn_param(key, "n", &n);
    modulus.resize(BN_num_bytes(n));
    BN_bn2bin(n, modulus.data());
    BN_free(n);
  }
  ~OpenSslKey() { EVP_PKEY_free(key); }

  Bytes Sign(const Bytes &digest, const EVP_MD *md, int padding, int salt = 0) const {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, padding);
    EVP_PKEY_CTX_set_signature_md(ctx, md);
    if (padding == RSA_PKCS1_PSS_PADDING) {
      EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, salt);
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md);
    }
    size_t size = 0;
    EVP_PKEY_sign(ctx, nullptr, &size, digest.data(), digest.size());
    Bytes signature(size);
    EXPECT_EQ(EVP_PKEY_sign(ctx, signature.data(), &size, digest.data(), digest.size()), 1);
    signature.resize(size);
    EVP_PKEY_CTX_free(ctx);
    return signature;
  }

  EVP_PKEY *key = nullptr;
  Bytes modulus;
};

const OpenSslKey &Key2048() {
  static OpenSslKey key;
  return key;
}

TEST_F(VerifySignatureTest, NistPkcs1v15Vectors) {
  std::ifstream in(std::string(CRYPTO_VECTORS_DIR) + "/nist-rsa/RSA2048-15_186-2.rsp");
  ASSERT_TRUE(in.good());
  Bytes n;
  std::string line, algorithm;
  Bytes message;
  int checked = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("n = ", 0) == 0) n = FromHex(line.substr(4));
    if (line.rfind("SHAAlg = ", 0) == 0) algorithm = line.substr(9);
    if (line.rfind("Msg = ", 0) == 0) message = FromHex(line.substr(6));
    if (line.rfind("S = ", 0) != 0) continue;
    const Bytes signature = FromHex(line.substr(4));
    if (algorithm == "SHA256") {
      Bytes digest = Sha(EVP_sha256(), message);
      EXPECT_EQ(Verify(kRsa2048, n, kSha256, digest, signature, 1), EFI_SUCCESS);
      digest[31] ^= 1;
      EXPECT_EQ(Verify(kRsa2048, n, kSha256, digest, signature, 1), EFI_SECURITY_VIOLATION);
      Bytes forged = signature;
      forged[100] ^= 0x40;
      EXPECT_EQ(Verify(kRsa2048, n, kSha256, Sha(EVP_sha256(), message), forged, 1), EFI_SECURITY_VIOLATION);
    } else {
      // The slot takes 32 bytes for every type but SHA-1: a SHA-384 or SHA-512 DigestInfo never matches.
      const Bytes digest = Sha(algorithm == "SHA384" ? EVP_sha384() : EVP_sha512(), message);
      EXPECT_EQ(Verify(kRsa2048, n, kSha384, digest, signature, 1), EFI_SECURITY_VIOLATION);
      // The block check itself, given the right digest length, accepts them.
      ArenaReset();
      RSA_PUBLIC_KEY *key = RsaKeyFromModulus(n.data(), n.size());
      UINTN size = RSA_SCRATCH_SIZE;
      ASSERT_NE(key, nullptr);
      ASSERT_EQ(RsaPublicOperation(signature.data(), static_cast<INT32>(signature.size()), RsaScratch, &size, key), 0);
      const HASH_ID id = algorithm == "SHA384" ? HASH_ID_SHA384 : HASH_ID_SHA512;
      EXPECT_EQ(Pkcs1v15VerifyBlock(HashDescriptorById(id), digest.data(), digest.size(), RsaScratch, size), 0) << algorithm;
      ArenaReset();
    }
    checked++;
  }
  EXPECT_GT(checked, 20);
}

// s^65537 mod n, by OpenSSL, ends in OCTET STRING { digest }.
bool BlockEndsWithDigest(const Bytes &modulus, const Bytes &signature, const Bytes &digest) {
  BIGNUM *n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
  BIGNUM *s = BN_bin2bn(signature.data(), static_cast<int>(signature.size()), nullptr);
  BIGNUM *e = BN_new(), *m = BN_new();
  BN_set_word(e, 65537);
  BN_CTX *ctx = BN_CTX_new();
  Bytes block(256);
  const bool computed = BN_mod_exp(m, s, e, n, ctx) == 1 && BN_bn2binpad(m, block.data(), 256) == 256;
  BN_free(n), BN_free(s), BN_free(e), BN_free(m), BN_CTX_free(ctx);
  const size_t at = block.size() - digest.size();
  return computed && block[at - 2] == 0x04 && block[at - 1] == digest.size() &&
         std::equal(digest.begin(), digest.end(), block.begin() + at);
}

Json::Value LoadWycheproof(const std::string &name) {
  std::ifstream in(std::string(CRYPTO_VECTORS_DIR) + "/wycheproof/" + name);
  EXPECT_TRUE(in.good()) << name;
  Json::Value root;
  in >> root;
  return root;
}

// RSASSA-PKCS1-v1_5 with SHA-256. Where our rules differ from the file's verdict the case says why:
// the DigestInfo's parameters may be absent. A DigestInfo that names another hash fails, also when
// it carries the right SHA-256 digest (those verified while only the digest's length and bytes
// decided). An empty signature arrives as a null pointer.
TEST_F(VerifySignatureTest, WycheproofPkcs1v15) {
  const Json::Value root = LoadWycheproof("rsa_signature_2048_sha256_test.json");
  int checked = 0, carrying_sha256 = 0;
  for (const Json::Value &group : root["testGroups"]) {
    const Bytes n = FromHex(group["publicKey"]["modulus"].asString());
    // The slot's exponent is always 65537; a group with another exponent cannot verify.
    const bool exponent_65537 = group["publicKey"]["publicExponent"].asString() == "010001";
    for (const Json::Value &test : group["tests"]) {
      const Bytes digest = Sha(EVP_sha256(), FromHex(test["msg"].asString()));
      const EFI_STATUS status = Verify(kRsa2048, n, kSha256, digest, FromHex(test["sig"].asString()), 1);
      const std::string result = test["result"].asString();
      std::set<std::string> flags;
      for (const Json::Value &flag : test["flags"]) flags.insert(flag.asString());
      const int id = test["tcId"].asInt();
      const bool other_hash_named = flags.count("WrongHash") != 0 || id == 147;
      if (test["sig"].asString().empty()) {
        EXPECT_EQ(status, EFI_INVALID_PARAMETER) << "tcId " << id;
      } else if (!exponent_65537) {
        EXPECT_EQ(status, EFI_SECURITY_VIOLATION) << "tcId " << id;
      } else if (result == "invalid" && other_hash_named) {
        // Refused whichever digest they carry; count those that carry the SHA-256 one.
        carrying_sha256 += BlockEndsWithDigest(n, FromHex(test["sig"].asString()), digest) ? 1 : 0;
        EXPECT_EQ(status, EFI_SECURITY_VIOLATION) << "tcId " << id;
      } else if (result == "valid") {
        EXPECT_EQ(status, EFI_SUCCESS) << "tcId " << test["tcId"].asInt();
      } else if (result == "acceptable" && flags.count("MissingNull")) {
        EXPECT_EQ(status, EFI_SUCCESS) << "absent parameters are accepted, tcId " << test["tcId"].asInt();
      } else if (result == "invalid") {
        EXPECT_EQ(status, EFI_SECURITY_VIOLATION) << "tcId " << test["tcId"].asInt() << " " << test["comment"].asString();
      }
      checked++;
    }
  }
  EXPECT_GT(checked, 200);
  EXPECT_GT(carrying_sha256, 0);
}

// Wycheproof's PSS files use salts of 32 and 20 bytes; the slot's salt is fixed at 8, so they go
// through the encoding check with the file's salt length, and through the slot to be refused.
TEST_F(VerifySignatureTest, WycheproofPss) {
  struct File {
    const char *name;
    const EVP_MD *(*md)();
    EFI_GUID type;
  };
  for (const File &file : {File{"rsa_pss_2048_sha256_mgf1_32_test.json", EVP_sha256, kSha256},
                           File{"rsa_pss_2048_sha1_mgf1_20_test.json", EVP_sha1, kSha1}}) {
    const Json::Value root = LoadWycheproof(file.name);
    for (const Json::Value &group : root["testGroups"]) {
      const UINT32 salt = group["sLen"].asUInt();
      const Bytes n = FromHex(group["publicKey"]["modulus"].asString());
      BIGNUM *bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
      BIGNUM *be = nullptr;
      BN_hex2bn(&be, group["publicKey"]["publicExponent"].asCString());
      for (const Json::Value &test : group["tests"]) {
        const Bytes digest = Sha(file.md(), FromHex(test["msg"].asString()));
        const Bytes signature = FromHex(test["sig"].asString());
        // EM = s^e mod n, by OpenSSL, left-padded to 256 bytes.
        BIGNUM *s = BN_bin2bn(signature.data(), static_cast<int>(signature.size()), nullptr);
        BIGNUM *em = BN_new();
        BN_CTX *ctx = BN_CTX_new();
        Bytes block(256);
        const bool in_range = BN_cmp(s, bn) < 0 && BN_mod_exp(em, s, be, bn, ctx) == 1;
        if (in_range) BN_bn2binpad(em, block.data(), 256);
        BN_free(s), BN_free(em), BN_CTX_free(ctx);

        ArenaReset();
        const UINT32 outcome = in_range ? PssVerify(digest.data(), static_cast<UINT32>(digest.size()), block.data(), 256,
                                                    salt, 2048)
                                        : RSA_PAD_INVALID_PACKET;
        ArenaReset();
        // The slot reads a signature by its value: leading zero bytes are accepted.
        const bool leading_zeros = signature.size() > 256 && signature[0] == 0;
        const bool valid = test["result"].asString() == "valid" || (leading_zeros && outcome == RSA_PAD_OK);
        EXPECT_EQ(outcome == RSA_PAD_OK, valid) << file.name << " tcId " << test["tcId"].asInt();
        if (valid) {
          EXPECT_EQ(Verify(kRsa2048, n, file.type, digest, signature, 2), EFI_SECURITY_VIOLATION)
              << "salt " << salt << " is not the slot's 8";
        }
      }
      BN_free(bn), BN_free(be);
    }
  }
}

TEST_F(VerifySignatureTest, PssWithAnEightByteSalt) {
  const OpenSslKey &key = Key2048();
  const Bytes message = {'f', 'i', 'r', 'm', 'w', 'a', 'r', 'e'};
  for (auto [md, type] : {std::pair{&EVP_sha256, kSha256}, std::pair{&EVP_sha1, kSha1}}) {
    const Bytes digest = Sha(md(), message);
    EXPECT_EQ(Verify(kRsa2048, key.modulus, type, digest, key.Sign(digest, md(), RSA_PKCS1_PSS_PADDING, 8), 2),
              EFI_SUCCESS);
    EXPECT_EQ(Verify(kRsa2048, key.modulus, type, digest, key.Sign(digest, md(), RSA_PKCS1_PSS_PADDING, 32), 2),
              EFI_SECURITY_VIOLATION);
    // The same signature under PKCS#1 v1.5 rules is no valid block.
    EXPECT_EQ(Verify(kRsa2048, key.modulus, type, digest, key.Sign(digest, md(), RSA_PKCS1_PSS_PADDING, 8), 1),
              EFI_SECURITY_VIOLATION);
  }
}

TEST_F(VerifySignatureTest, ArgumentsAndTheirStatuses) {
  const OpenSslKey &key = Key2048();
  const Bytes digest = Sha(EVP_sha256(), Bytes{'a', 'b', 'c'});
  const Bytes pkcs1 = key.Sign(digest, EVP_sha256(), RSA_PKCS1_PADDING);
  const Bytes pss = key.Sign(digest, EVP_sha256(), RSA_PKCS1_PSS_PADDING, 8);
  Bytes padded_modulus = key.modulus;
  padded_modulus.insert(padded_modulus.begin(), 3, 0);
  Bytes long_signature = pkcs1;
  long_signature.insert(long_signature.begin(), 5, 0);
  const Bytes short_signature(pkcs1.begin() + 1, pkcs1.end());
  struct Case {
    const char *name;
    EFI_GUID key_type;
    Bytes modulus;
    EFI_GUID digest_type;
    Bytes signature;
    UINT32 flags;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"PKCS#1 v1.5", kRsa2048, key.modulus, kSha256, pkcs1, 1, EFI_SUCCESS},
      {"both bits: PKCS#1 v1.5 wins", kRsa2048, key.modulus, kSha256, pkcs1, 3, EFI_SUCCESS},
      {"other bits ignored", kRsa2048, key.modulus, kSha256, pkcs1, 5, EFI_SUCCESS},
      {"PSS", kRsa2048, key.modulus, kSha256, pss, 2, EFI_SUCCESS},
      {"PSS signature with both bits", kRsa2048, key.modulus, kSha256, pss, 3, EFI_SECURITY_VIOLATION},
      {"no flag", kRsa2048, key.modulus, kSha256, pkcs1, 0, EFI_INVALID_PARAMETER},
      {"only an unknown flag", kRsa2048, key.modulus, kSha256, pkcs1, 4, EFI_INVALID_PARAMETER},
      {"key of type X.509", kX509, key.modulus, kSha256, pkcs1, 1, EFI_INVALID_PARAMETER},
      // Every type but SHA-1 names SHA-256: its DigestInfo is the one expected.
      {"SHA-384 type with a 32-byte digest", kRsa2048, key.modulus, kSha384, pkcs1, 1, EFI_SUCCESS},
      {"SHA-1 type takes 20 bytes", kRsa2048, key.modulus, kSha1, pkcs1, 1, EFI_SECURITY_VIOLATION},
      {"signature one byte short", kRsa2048, key.modulus, kSha256, short_signature, 1, EFI_SECURITY_VIOLATION},
      {"signature with leading zeros", kRsa2048, key.modulus, kSha256, long_signature, 1, EFI_SUCCESS},
      {"modulus with leading zeros", kRsa2048, padded_modulus, kSha256, pkcs1, 1, EFI_SUCCESS},
      {"PSS with leading zeros on the modulus", kRsa2048, padded_modulus, kSha256, pss, 2, EFI_SUCCESS},
      {"empty modulus", kRsa2048, {}, kSha256, pkcs1, 1, EFI_SECURITY_VIOLATION},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Verify(c.key_type, c.modulus, c.digest_type, digest, c.signature, c.flags), c.expected) << c.name;
  }
}

// The digest's GUID names the hash whose DigestInfo the block must carry: a SHA-1 signature verifies
// under the SHA-1 type only, and a SHA-256 one under any other type, the digest octets being equal.
TEST_F(VerifySignatureTest, DigestInfoMustNameTheDigestsHash) {
  const OpenSslKey &key = Key2048();
  const Bytes sha1 = Sha(EVP_sha1(), Bytes{'h', 'a', 's', 'h'});
  const Bytes sha256 = Sha(EVP_sha256(), Bytes{'h', 'a', 's', 'h'});
  const Bytes sha1_signature = key.Sign(sha1, EVP_sha1(), RSA_PKCS1_PADDING);
  const Bytes sha256_signature = key.Sign(sha256, EVP_sha256(), RSA_PKCS1_PADDING);
  // The SHA-1 digest padded to 32 octets: a slot that took only the digest's bytes would have to
  // look at the DigestInfo's OID to tell.
  Bytes sha1_as_32 = sha1;
  sha1_as_32.resize(32, 0x00);
  const EFI_GUID kSha512 = EFI_HASH_ALGORITHM_SHA512_GUID;
  struct Case {
    const char *name;
    EFI_GUID type;
    Bytes digest, signature;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"SHA-1 signature, SHA-1 type", kSha1, sha1, sha1_signature, EFI_SUCCESS},
      {"SHA-1 signature, SHA-256 type", kSha256, sha1_as_32, sha1_signature, EFI_SECURITY_VIOLATION},
      {"SHA-256 signature, SHA-256 type", kSha256, sha256, sha256_signature, EFI_SUCCESS},
      {"SHA-256 signature, SHA-512 type", kSha512, sha256, sha256_signature, EFI_SUCCESS},
      {"SHA-256 signature, SHA-1 type", kSha1, sha256, sha256_signature, EFI_SECURITY_VIOLATION},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Verify(kRsa2048, key.modulus, c.type, c.digest, c.signature, 1), c.expected) << c.name;
  }
}

// Digest->Size, when given, must cover the digest's length; 0 means "not given". The digest sits in
// a buffer of exactly its size, so a read past it would be a fault under AddressSanitizer.
TEST_F(VerifySignatureTest, ShortDigestSizeIsRefusedUnread) {
  const OpenSslKey &key = Key2048();
  const Bytes sha256 = Sha(EVP_sha256(), Bytes{'s', 'i', 'z', 'e'});
  const Bytes sha1 = Sha(EVP_sha1(), Bytes{'s', 'i', 'z', 'e'});
  const Bytes sha256_signature = key.Sign(sha256, EVP_sha256(), RSA_PKCS1_PADDING);
  const Bytes sha1_signature = key.Sign(sha1, EVP_sha1(), RSA_PKCS1_PADDING);
  const Bytes pss = key.Sign(sha256, EVP_sha256(), RSA_PKCS1_PSS_PADDING, 8);
  struct Case {
    const char *name;
    EFI_GUID type;
    Bytes digest;  // as many octets as the buffer holds
    UINT32 size;
    Bytes signature;
    UINT32 flags;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"SHA-256, 8 octets", kSha256, Bytes(sha256.begin(), sha256.begin() + 8), 8, sha256_signature, 1,
       EFI_INVALID_PARAMETER},
      {"SHA-256, 31 octets", kSha256, Bytes(sha256.begin(), sha256.begin() + 31), 31, sha256_signature, 1,
       EFI_INVALID_PARAMETER},
      {"SHA-256, 8 octets, PSS", kSha256, Bytes(sha256.begin(), sha256.begin() + 8), 8, pss, 2,
       EFI_INVALID_PARAMETER},
      {"SHA-1, 19 octets", kSha1, Bytes(sha1.begin(), sha1.begin() + 19), 19, sha1_signature, 1,
       EFI_INVALID_PARAMETER},
      {"SHA-1, 1 octet", kSha1, Bytes(sha1.begin(), sha1.begin() + 1), 1, sha1_signature, 1, EFI_INVALID_PARAMETER},
      {"SHA-256, 32 octets", kSha256, sha256, 32, sha256_signature, 1, EFI_SUCCESS},
      {"SHA-256, 32 octets, PSS", kSha256, sha256, 32, pss, 2, EFI_SUCCESS},
      {"SHA-256, size 0", kSha256, sha256, 0, sha256_signature, 1, EFI_SUCCESS},
      {"SHA-256, size 0, PSS", kSha256, sha256, 0, pss, 2, EFI_SUCCESS},
      {"SHA-256 in a larger buffer", kSha256, Cat2(sha256, Bytes(32, 0xEE)), 64, sha256_signature, 1, EFI_SUCCESS},
      {"SHA-1, 20 octets", kSha1, sha1, 20, sha1_signature, 1, EFI_SUCCESS},
      {"SHA-1, size 0", kSha1, sha1, 0, sha1_signature, 1, EFI_SUCCESS},
  };
  CRYPTO_SERVICE_PROTOCOL *p = firmware_.CryptoService();
  TYPED_BLOB k{kRsa2048, static_cast<UINT32>(key.modulus.size()), const_cast<UINT8 *>(key.modulus.data())};
  for (const Case &c : cases) {
    const auto exact = std::make_unique<UINT8[]>(c.digest.size());
    std::copy(c.digest.begin(), c.digest.end(), exact.get());
    TYPED_BLOB h{c.type, c.size, exact.get()};
    EXPECT_EQ(p->VerifySignature(p, &k, &h, c.signature.data(), c.signature.size(), c.flags), c.expected) << c.name;
    EXPECT_TRUE(ArenaIsEmpty()) << c.name;
  }
}

// emBits is the modulus's bit count less one: under a 2047-bit key the two leftmost bits of EM are
// zero. Each signature has about even odds of a set second bit in its masked DB, which a check at a
// fixed 2048 bits would leave unmasked.
TEST_F(VerifySignatureTest, PssUnderA2047BitKey) {
  const OpenSslKey key(2047);
  ASSERT_EQ(key.modulus.size(), 256u);
  for (int i = 0; i < 24; i++) {
    const Bytes digest = Sha(EVP_sha256(), Bytes{'p', 's', 's', static_cast<uint8_t>(i)});
    const Bytes signature = key.Sign(digest, EVP_sha256(), RSA_PKCS1_PSS_PADDING, 8);
    EXPECT_EQ(Verify(kRsa2048, key.modulus, kSha256, digest, signature, 2), EFI_SUCCESS) << i;
    Bytes other = digest;
    other[0] ^= 1;
    EXPECT_EQ(Verify(kRsa2048, key.modulus, kSha256, other, signature, 2), EFI_SECURITY_VIOLATION) << i;
  }
}

TEST_F(VerifySignatureTest, KeySizesOtherThan2048) {
  const Bytes message = {'k', 'e', 'y'};
  // PKCS#1 v1.5 works for any k from 27 to 256 bytes; PSS only for 256.
  const OpenSslKey small(1024);
  const Bytes digest = Sha(EVP_sha256(), message);
  EXPECT_EQ(Verify(kRsa2048, small.modulus, kSha256, digest, small.Sign(digest, EVP_sha256(), RSA_PKCS1_PADDING), 1),
            EFI_SUCCESS);
  EXPECT_EQ(Verify(kRsa2048, small.modulus, kSha256, digest,
                   small.Sign(digest, EVP_sha256(), RSA_PKCS1_PSS_PADDING, 8), 2),
            EFI_SECURITY_VIOLATION);
  // A modulus longer than the 256-byte block buffer is refused before the public operation.
  const OpenSslKey large(3072);
  EXPECT_EQ(Verify(kRsa2048, large.modulus, kSha256, digest, large.Sign(digest, EVP_sha256(), RSA_PKCS1_PADDING), 1),
            EFI_SECURITY_VIOLATION);
  // Below 27 bytes no PKCS#1 v1.5 block fits (nor does one below the eleven octets and a DigestInfo).
  Bytes tiny(26, 0xFF);
  EXPECT_EQ(Verify(kRsa2048, tiny, kSha256, digest, Bytes(26, 1), 1), EFI_SECURITY_VIOLATION);
}

TEST_F(VerifySignatureTest, NullPointers) {
  const Bytes digest(32, 1), signature(256, 1);
  const Bytes &modulus = Key2048().modulus;
  TYPED_BLOB key{kRsa2048, static_cast<UINT32>(modulus.size()), const_cast<UINT8 *>(modulus.data())};
  TYPED_BLOB hash{kSha256, 32, const_cast<UINT8 *>(digest.data())};
  TYPED_BLOB no_key_data{kRsa2048, 256, nullptr};
  TYPED_BLOB no_digest_data{kSha256, 32, nullptr};
  CRYPTO_SERVICE_PROTOCOL *p = firmware_.CryptoService();
  EXPECT_EQ(p->VerifySignature(p, nullptr, &hash, signature.data(), 256, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p->VerifySignature(p, &key, nullptr, signature.data(), 256, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p->VerifySignature(p, &key, &hash, nullptr, 256, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p->VerifySignature(p, &no_key_data, &hash, signature.data(), 256, 1), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(p->VerifySignature(p, &key, &no_digest_data, signature.data(), 256, 1), EFI_SECURITY_VIOLATION);
}

// The deepest arena users of this layer: the slot's 2048-bit path, and a 7140-bit key read from DER
// (the largest odd modulus the public operation takes). Both run with the arena as the only
// allocator; the high-water marks say how much of the 65,496 bytes they need.
TEST_F(VerifySignatureTest, ArenaHighWaterOfTheDeepestPaths) {
  const OpenSslKey &key = Key2048();
  const Bytes digest = Sha(EVP_sha256(), Bytes{'h', 'w'});
  TYPED_BLOB k{kRsa2048, static_cast<UINT32>(key.modulus.size()), const_cast<UINT8 *>(key.modulus.data())};
  TYPED_BLOB h{kSha256, 32, const_cast<UINT8 *>(digest.data())};
  const Bytes signature = key.Sign(digest, EVP_sha256(), RSA_PKCS1_PADDING);
  ArenaReset();
  UINTN verify_high_water = 0;
  {
    RSA_PUBLIC_KEY *rsa = RsaKeyFromModulus(key.modulus.data(), key.modulus.size());
    UINTN size = RSA_SCRATCH_SIZE;
    ASSERT_EQ(RsaPublicOperation(signature.data(), 256, RsaScratch, &size, rsa), 0);
    ASSERT_EQ(Pkcs1v15VerifyBlock(HashDescriptorById(HASH_ID_SHA256), digest.data(), 32, RsaScratch, size), 0);
    verify_high_water = static_cast<UINTN>(gCallArena->HighWater - gCallArena->DataStart);
  }
  CRYPTO_SERVICE_PROTOCOL *p = firmware_.CryptoService();
  EXPECT_EQ(p->VerifySignature(p, &k, &h, signature.data(), signature.size(), 1), EFI_SUCCESS);

  // SEQUENCE { INTEGER n (7140 bits, odd), INTEGER 65537 } and s = n - 2, against OpenSSL.
  Bytes n(893);
  for (size_t i = 0; i < n.size(); i++) n[i] = static_cast<uint8_t>(i * 37 + 11);
  n[0] = 0x08;  // 7140 = 892 * 8 + 4 bits
  n.back() |= 1;
  Bytes der = {0x30, 0x82, 0x00, 0x00, 0x02, 0x82, 0x03, 0x7E, 0x00};
  der.insert(der.end(), n.begin(), n.end());
  der.insert(der.end(), {0x02, 0x03, 0x01, 0x00, 0x01});
  der[2] = static_cast<uint8_t>((der.size() - 4) >> 8);
  der[3] = static_cast<uint8_t>(der.size() - 4);
  Bytes s = n;
  s.back() -= 2;
  ArenaReset();
  RSA_PUBLIC_KEY *big = RsaKeyFromDer(der.data(), der.size());
  ASSERT_NE(big, nullptr);
  Bytes out(n.size());
  UINTN size = out.size();
  ASSERT_EQ(RsaPublicOperation(s.data(), static_cast<INT32>(s.size()), out.data(), &size, big), 0);
  const UINTN big_high_water = static_cast<UINTN>(gCallArena->HighWater - gCallArena->DataStart);
  ArenaReset();
  BIGNUM *bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr), *bs = BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr);
  BIGNUM *be = BN_new(), *bm = BN_new();
  BN_set_word(be, 65537);
  BN_CTX *ctx = BN_CTX_new();
  BN_mod_exp(bm, bs, be, bn, ctx);
  Bytes expected(n.size());
  BN_bn2binpad(bm, expected.data(), static_cast<int>(expected.size()));
  BN_free(bn), BN_free(bs), BN_free(be), BN_free(bm), BN_CTX_free(ctx);
  EXPECT_EQ(out, expected);

  RecordProperty("arena_high_water_rsa2048", static_cast<int>(verify_high_water));
  RecordProperty("arena_high_water_rsa7140", static_cast<int>(big_high_water));
  std::printf("  arena high water: RSA-2048 verification %zu bytes, 7140-bit key from DER %zu bytes of %zu\n",
              static_cast<size_t>(verify_high_water), static_cast<size_t>(big_high_water),
              static_cast<size_t>(ARENA_DATA_SIZE));
  EXPECT_LT(big_high_water, ARENA_DATA_SIZE);
}

TEST_F(VerifySignatureTest, ServesThroughTheConvertedInterface) {
  const OpenSslKey &key = Key2048();
  const Bytes digest = Sha(EVP_sha256(), Bytes{'r', 't'});
  const Bytes signature = key.Sign(digest, EVP_sha256(), RSA_PKCS1_PADDING);
  firmware_.ExitBootServices();
  firmware_.SetVirtualAddressMap();
  EXPECT_EQ(Verify(kRsa2048, key.modulus, kSha256, digest, signature, 1), EFI_SUCCESS);
  EXPECT_TRUE(firmware_.IsVirtualAddress(gCallArena->DataStart));
}

TEST_F(VerifySignatureTest, WithoutAnArenaEverySignatureFails) {
  const OpenSslKey &key = Key2048();
  const Bytes digest = Sha(EVP_sha256(), Bytes{'n', 'o'});
  const Bytes signature = key.Sign(digest, EVP_sha256(), RSA_PKCS1_PADDING);
  CALL_ARENA *const arena = gCallArena;
  gCallArena = nullptr;
  TYPED_BLOB k{kRsa2048, static_cast<UINT32>(key.modulus.size()), const_cast<UINT8 *>(key.modulus.data())};
  TYPED_BLOB h{kSha256, 32, const_cast<UINT8 *>(digest.data())};
  CRYPTO_SERVICE_PROTOCOL *p = firmware_.CryptoService();
  EXPECT_EQ(p->VerifySignature(p, &k, &h, signature.data(), signature.size(), 1), EFI_SECURITY_VIOLATION);
  gCallArena = arena;
}

}  // namespace
