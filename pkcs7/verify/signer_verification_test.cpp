// The signer checks on parsed records, each changed in the one field a rule is about, and on
// records built here around signatures of keys made here.
#define OPENSSL_SUPPRESS_DEPRECATED  // the test keys are built from their numbers
#define X509_NAME OSSL_X509_NAME
#define PKCS7_SIGNER_INFO OSSL_PKCS7_SIGNER_INFO
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#undef X509_NAME
#undef PKCS7_SIGNER_INFO

#include "pkcs7/verify/signer_verification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <tuple>

#include "asn1/algorithm_id.h"
#include "driver/base/call_arena.h"
#include "host/der_builder.h"
#include "host/oid_from_arcs.h"
#include "pkcs7/pkcs7_test_support.h"
#include "pkcs7/verify/signer_chain.h"
#include "rsa/rsa_test_keys.h"

namespace {

using pkcs7_test::Bytes;
using pkcs7_test::Fixture;
using pkcs7_test::Dotted;
using pkcs7_test::OpenSslDigest;

using SignerVerificationTest = pkcs7_test::Pkcs7Test;

// rsaEncryption, RSASSA-PSS, and sha1/sha256/sha384/sha512WithRSAEncryption when the hash it names is
// the SignerInfo's digestAlgorithm (RFC 5754 3.2); any other pairing, and any other suffix, fails.
TEST_F(SignerVerificationTest, DigestEncryptionAlgorithm) {
  const struct {
    const char *fixture;
    const char *digest;
    UINT32 paired;  // the xWithRSAEncryption suffix of the fixture's digest
  } fixtures[] = {{"detached-sha1.p7", "SHA1", 5},
                  {"detached-sha256.p7", "SHA256", 11},
                  {"detached-sha384.p7", "SHA384", 12},
                  {"detached-sha512.p7", "SHA512", 13}};
  for (const auto &f : fixtures) {
    ArenaReset();
    const Bytes digest = OpenSslDigest(f.digest, Fixture("data.bin"));
    PKCS7_SIGNED_DATA *signed_data = ParseFixture(f.fixture);
    ASSERT_NE(signed_data, nullptr) << f.fixture;
    ALGORITHM_ID &algorithm = signed_data->SignerInfo->SignatureAlgorithm.Algorithm;
    ASSERT_EQ(Dotted(algorithm), "1.2.840.113549.1.1.1");
    for (UINT32 suffix : {1u, 2u, 4u, 5u, 10u, 11u, 12u, 13u, 14u}) {
      // Re-encoded as 1.2.840.113549.1.1.suffix, arcs and octets alike.
      static UINT8 octets[9];
      const UINT8 pkcs1[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, static_cast<UINT8>(suffix)};
      std::copy(std::begin(pkcs1), std::end(pkcs1), octets);
      DerSetOid(&algorithm, octets, sizeof(octets));
      EXPECT_EQ(Pkcs7VerifySigner(signed_data, digest.data(), digest.size()), suffix == 1 || suffix == f.paired ? 0 : -1)
          << f.fixture << " under suffix " << suffix;
    }
  }
  PKCS7_SIGNED_DATA *signed_data = ParseFixture("detached-sha256.p7");
  const Bytes digest = OpenSslDigest("SHA256", Fixture("data.bin"));
  // rsaEncryption with one more arc, 1.2.840.113549.1.1.1.0, is no PKCS#1 algorithm.
  static const UINT8 longer[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x00};
  DerSetOid(&signed_data->SignerInfo->SignatureAlgorithm.Algorithm, longer, sizeof(longer));
  EXPECT_EQ(Pkcs7VerifySigner(signed_data, digest.data(), digest.size()), -1);
}

TEST_F(SignerVerificationTest, PssSaltNoLongerThanTheDigest) {
  const Bytes digest = OpenSslDigest("SHA256", Fixture("data.bin"));
  PKCS7_SIGNED_DATA *signed_data = ParseFixture("pss-sha256-salt32.p7");
  ASSERT_NE(signed_data, nullptr);
  UINT64 &salt = signed_data->SignerInfo->SignatureAlgorithm.PssSaltLength;
  ASSERT_EQ(salt, 32u);
  EXPECT_EQ(Pkcs7VerifySigner(signed_data, digest.data(), digest.size()), 0);
  salt = 33;
  EXPECT_EQ(Pkcs7VerifySigner(signed_data, digest.data(), digest.size()), -1);
  salt = 31;
  EXPECT_EQ(Pkcs7VerifySigner(signed_data, digest.data(), digest.size()), -1);
  // The parameters' resolved digests are the ones used: a hash other than digestAlgorithm's fails,
  // and so does MGF1 under a hash the signature was not made with, or under none known.
  salt = 32;
  PKCS7_SIGNATURE_ALGORITHM &pss = signed_data->SignerInfo->SignatureAlgorithm;
  const HASH_DESCRIPTOR *sha256 = HashDescriptorById(HASH_ID_SHA256);
  ASSERT_EQ(pss.PssHash, sha256);
  ASSERT_EQ(pss.PssMgf1Hash, sha256);
  pss.PssHash = HashDescriptorById(HASH_ID_SHA512);
  EXPECT_EQ(Pkcs7VerifySigner(signed_data, digest.data(), digest.size()), -1);
  pss.PssHash = sha256;
  EXPECT_EQ(Pkcs7VerifySigner(signed_data, digest.data(), digest.size()), 0);
  for (HASH_ID other : {HASH_ID_SHA512, HASH_ID_SHA1, HASH_ID_MD5, static_cast<HASH_ID>(5)}) {
    pss.PssMgf1Hash = HashDescriptorById(other);
    EXPECT_EQ(Pkcs7VerifySigner(signed_data, digest.data(), digest.size()), -1) << int(other);
  }
}

TEST_F(SignerVerificationTest, AttributesMustHoldTheMessageDigest) {
  PKCS7_SIGNED_DATA *signed_data = ParseFixture("detached-sha256.p7");
  ASSERT_NE(signed_data, nullptr);
  signed_data->SignerInfo->MessageDigest = nullptr;
  EXPECT_EQ(Pkcs7VerifySigner(signed_data, nullptr, 0), -1);
}

TEST_F(SignerVerificationTest, TimeStampWritesOnlyTheLowHalf) {
  PKCS7_SIGNED_DATA *signed_data = ParseFixture("authenticode-ts-bad-signature.p7");
  ASSERT_NE(signed_data, nullptr);
  ASSERT_NE(signed_data->TimeStampInfo, nullptr);
  UINTN time = 0xABCD000000000020ull;
  EXPECT_EQ(Pkcs7VerifyTimeStamp(signed_data, &time), -1);
  EXPECT_EQ(time, 0xABCD000000000000ull | signed_data->TimeStampInfo->SigningTime);
  EXPECT_EQ(Pkcs7VerifyTimeStamp(signed_data, nullptr), -1);
  signed_data->TimeStampToken = nullptr;
  time = 5;
  EXPECT_EQ(Pkcs7VerifyTimeStamp(signed_data, &time), -1);
  EXPECT_EQ(time, 5u);
}

}  // namespace

namespace {

// Authenticode data given by the caller is the image digest or the whole SpcIndirectDataContent.
TEST_F(SignerVerificationTest, IndirectDataGivenAsDigestOrAsContent) {
  PKCS7_SIGNED_DATA *signed_data = ParseFixture("authenticode-sha256.p7");
  ASSERT_NE(signed_data, nullptr);
  ASSERT_NE(signed_data->Content, nullptr);
  const Bytes digest = Fixture("authenticode-sha256.digest");
  Bytes content(signed_data->Content, signed_data->Content + signed_data->ContentLength);
  EXPECT_EQ(Pkcs7VerifySigner(signed_data, digest.data(), digest.size()), 0);
  EXPECT_EQ(Pkcs7VerifySigner(signed_data, content.data(), content.size()), 0);
  content[content.size() / 2] ^= 1;
  EXPECT_EQ(Pkcs7VerifySigner(signed_data, content.data(), content.size()), -1);
  content.pop_back();
  EXPECT_EQ(Pkcs7VerifySigner(signed_data, content.data(), content.size()), -1);
  // A zero length means no data, whatever the pointer.
  EXPECT_EQ(Pkcs7VerifySigner(signed_data, digest.data(), 0), 0);
}

// A signer record around a key of the test's own: all Pkcs7VerifyDigestInfo and Pkcs7VerifyPss read
// are the certificate's public key and the SignerInfo's digestAlgorithm, signature algorithm and
// signature value.
class Signer {
 public:
  explicit Signer(EVP_PKEY *key) : key_(key) {
    unsigned char *der = nullptr;
    const int length = i2d_PublicKey(key_, &der);
    public_key_.assign(der, der + length);
    OPENSSL_free(der);
    pkcs7_test::SetRsaEncryptionKey(cert_, public_key_.data(), public_key_.size());
    signed_data_.SignerInfo = &info_;
  }
  ~Signer() { EVP_PKEY_free(key_); }

  // payload PKCS#1 v1.5 type 1 padded (md null), or a PSS signature over the digest md names, MGF1
  // under mgf1_md (md's when null).
  Bytes Sign(const Bytes &data, int padding, const EVP_MD *md = nullptr, int salt = 0,
             const EVP_MD *mgf1_md = nullptr) const {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key_, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, padding);
    if (md != nullptr) {
      EVP_PKEY_CTX_set_signature_md(ctx, md);
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, mgf1_md != nullptr ? mgf1_md : md);
      EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, salt);
    }
    size_t size = 0;
    EVP_PKEY_sign(ctx, nullptr, &size, data.data(), data.size());
    Bytes out(size);
    EXPECT_EQ(EVP_PKEY_sign(ctx, out.data(), &size, data.data(), data.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    out.resize(size);
    return out;
  }
  PKCS7_SIGNED_DATA *With(const ALGORITHM_ID &digest_algorithm, const Bytes &signature, UINT64 salt = 0) {
    signature_ = signature;
    // The descriptors the parser would resolve, which are what the checks read.
    info_.DigestAlgorithm = digest_algorithm;
    info_.DigestHash = HashDescriptorFromAlgorithm(digest_algorithm);
    info_.SignatureAlgorithm.PssHash = info_.DigestHash;
    info_.SignatureAlgorithm.PssMgf1Hash = info_.DigestHash;
    info_.EncryptedDigest = signature_.data();
    info_.EncryptedDigestLength = signature_.size();
    info_.SignatureAlgorithm.PssSaltLength = salt;
    info_.SignatureAlgorithm.PssHashAlgorithm = digest_algorithm;
    info_.SignatureAlgorithm.PssMgf1HashAlgorithm = digest_algorithm;
    return &signed_data_;
  }
  PKCS7_SIGNATURE_ALGORITHM &Algorithm() { return info_.SignatureAlgorithm; }
  X509_CERT &MutableCert() { return cert_; }
  const X509_CERT *Cert() const { return &cert_; }

 private:
  EVP_PKEY *key_;
  Bytes public_key_, signature_;
  X509_CERT cert_ = {};
  PKCS7_SIGNER_INFO info_ = {};
  PKCS7_SIGNED_DATA signed_data_ = {};
};

const ALGORITHM_ID kSha1Id = host::OidFromArcs({1, 3, 14, 3, 2, 26});
const ALGORITHM_ID kSha256Id = host::OidFromArcs({2, 16, 840, 1, 101, 3, 4, 2, 1});
const Bytes kSha1Oid = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};
const Bytes kSha256Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const Bytes kSha512Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
const Bytes kNull = {0x05, 0x00};

// Pkcs7VerifyDigestInfo under the hash the SignerInfo's digestAlgorithm maps to, as Pkcs7VerifySigner
// calls it.
INT32 VerifyDigestInfo(const PKCS7_SIGNED_DATA *signed_data, const X509_CERT *cert, const Bytes &digest) {
  EXPECT_NE(signed_data->SignerInfo->DigestHash, nullptr);
  return Pkcs7VerifyDigestInfo(signed_data, cert, digest.data(), digest.size());
}

Bytes Info(const Bytes &algorithm_content, const Bytes &digest) {
  return host::Tlv(0x30, host::Concat({host::Tlv(0x30, algorithm_content), host::Tlv(0x04, digest)}));
}

// The DigestInfo must name the SignerInfo's digestAlgorithm, in one of its two DER forms; any other
// OID over the right digest bytes, and every lax encoding, is refused.
TEST_F(SignerVerificationTest, DigestInfoNamesTheSignersDigestAlgorithm) {
  static Signer signer(EVP_RSA_gen(2048));
  const Bytes sha256 = OpenSslDigest("SHA256", {'s', 'i', 'g', 'n', 'e', 'r'});
  const Bytes sha1 = OpenSslDigest("SHA1", {'s', 'i', 'g', 'n', 'e', 'r'});
  struct Case {
    const char *name;
    Bytes payload;
    const ALGORITHM_ID *digest_algorithm;
    const Bytes *digest;
    INT32 expected;
  };
  const Case cases[] = {
      {"SHA-256 with NULL", Info(host::Concat({kSha256Oid, kNull}), sha256), &kSha256Id, &sha256, 0},
      {"SHA-256 without parameters", Info(kSha256Oid, sha256), &kSha256Id, &sha256, 0},
      {"SHA-1 with NULL", Info(host::Concat({kSha1Oid, kNull}), sha1), &kSha1Id, &sha1, 0},
      {"SHA-1 OID over the SHA-256 digest", Info(host::Concat({kSha1Oid, kNull}), sha256), &kSha256Id, &sha256, -1},
      {"SHA-512 OID over the SHA-256 digest", Info(host::Concat({kSha512Oid, kNull}), sha256), &kSha256Id, &sha256,
       -1},
      {"SHA-256 DigestInfo, SHA-1 signer", Info(host::Concat({kSha256Oid, kNull}), sha256), &kSha1Id, &sha256, -1},
      {"NULL with content", Info(host::Concat({kSha256Oid, {0x05, 0x02, 0xAB, 0xCD}}), sha256), &kSha256Id, &sha256,
       -1},
      {"DigestInfo length in long form",
       host::Concat({{0x30, 0x81, 0x31}, host::Tlv(0x30, host::Concat({kSha256Oid, kNull})), host::Tlv(0x04, sha256)}),
       &kSha256Id, &sha256, -1},
      {"an octet after the digest", host::Concat({Info(host::Concat({kSha256Oid, kNull}), sha256), {0x00}}),
       &kSha256Id, &sha256, -1},
  };
  for (const Case &c : cases) {
    PKCS7_SIGNED_DATA *signed_data = signer.With(*c.digest_algorithm, signer.Sign(c.payload, RSA_PKCS1_PADDING));
    EXPECT_EQ(VerifyDigestInfo(signed_data, signer.Cert(), *c.digest), c.expected) << c.name;
    EXPECT_EQ(BlocksInUse(), 0u) << c.name;
  }
}

// Under an exponent-3 signer key a lax reader takes a signature forged from the public key alone;
// the forgery is real (its cube is the block built) and refused, the key's own signature accepted.
TEST_F(SignerVerificationTest, CubeRootForgeryUnderAnExponent3SignerIsRefused) {
  static Signer signer(rsa_test::ExactKey(2048, 3));
  Bytes digest;
  for (int i = 0; digest.empty() || (digest.back() & 1) == 0; i++) {
    const std::string text = "attributes " + std::to_string(i);
    digest = OpenSslDigest("SHA256", Bytes(text.begin(), text.end()));
  }
  // 00 01 FF*8 00 | 30 81 F2 | 30 81 CD | 06 09 OID | 05 81 BF <191 octets> | 04 20 <digest>
  const Bytes block = host::Concat({{0x00, 0x01}, Bytes(8, 0xFF), {0x00, 0x30, 0x81, 0xF2, 0x30, 0x81, 0xCD},
                                    kSha256Oid, {0x05, 0x81, 0xBF}, Bytes(191, 0x00), {0x04, 0x20}, digest});
  ASSERT_EQ(block.size(), 256u);
  const Bytes forged = rsa_test::ForgeCube(block, 34, 34);
  const Bytes cube = rsa_test::Cube(forged);
  ASSERT_EQ(Bytes(cube.begin(), cube.begin() + 34), Bytes(block.begin(), block.begin() + 34));
  ASSERT_EQ(Bytes(cube.end() - 34, cube.end()), Bytes(block.end() - 34, block.end()));
  EXPECT_EQ(VerifyDigestInfo(signer.With(kSha256Id, forged), signer.Cert(), digest), -1);

  const Bytes genuine = signer.Sign(Info(host::Concat({kSha256Oid, kNull}), digest), RSA_PKCS1_PADDING);
  EXPECT_EQ(VerifyDigestInfo(signer.With(kSha256Id, genuine), signer.Cert(), digest), 0);
}

// The parameters a PSS signature carries are the ones it is checked under, and its key signs only as
// its certificate labels it: rsaEncryption (with NULL) any scheme, id-RSASSA-PSS PSS alone and within
// its own parameters, anything else nothing.
TEST_F(SignerVerificationTest, PssParametersAndKeyLabels) {
  static Signer signer(EVP_RSA_gen(2048));
  const ALGORITHM_ID sha384 = host::OidFromArcs({2, 16, 840, 1, 101, 3, 4, 2, 2});
  const ALGORITHM_ID rsa = host::OidFromArcs({1, 2, 840, 113549, 1, 1, 1});
  const ALGORITHM_ID pss = host::OidFromArcs({1, 2, 840, 113549, 1, 1, 10});
  const ALGORITHM_ID ec = host::OidFromArcs({1, 2, 840, 10045, 2, 1});
  const Bytes null = kNull;
  const Bytes hash256 = host::Tlv(0xA0, host::Tlv(0x30, host::Concat({kSha256Oid, kNull})));
  const Bytes mgf256 = host::Tlv(0xA1, host::Tlv(0x30, host::Concat({host::Oid(pkcs7_test::arcs::kMgf1),
                                                              host::Tlv(0x30, host::Concat({kSha256Oid, kNull}))})));
  const auto salt = [](UINT8 n) { return host::Tlv(0xA2, host::Tlv(0x02, {n})); };
  const Bytes bound = host::Tlv(0x30, host::Concat({hash256, mgf256, salt(32)}));
  const Bytes bound_sha1_mgf = host::Tlv(0x30, host::Concat({hash256, salt(32)}));
  const Bytes digest = OpenSslDigest("SHA256", Bytes{'k', 'e', 'y'});
  struct Case {
    const char *name;
    ALGORITHM_ID key_algorithm;
    Bytes key_parameters;
    UINT8 unused_bits;
    const EVP_MD *mgf1;   // null: PKCS#1 v1.5
    int salt;
    ALGORITHM_ID pss_hash, pss_mgf1;  // what the SignerInfo's parameters say
    bool verifies;
  };
  const Case cases[] = {
      {"rsaEncryption, PKCS#1 v1.5", rsa, null, 0, nullptr, 0, {}, {}, true},
      {"rsaEncryption, PSS", rsa, null, 0, EVP_sha256(), 32, kSha256Id, kSha256Id, true},
      {"rsaEncryption, PSS under MGF1-SHA-1", rsa, null, 0, EVP_sha1(), 32, kSha256Id, kSha1Id, true},
      {"rsaEncryption, PSS saying MGF1-SHA-1 made with MGF1-SHA-256", rsa, null, 0, EVP_sha256(), 32, kSha256Id,
       kSha1Id, false},
      {"rsaEncryption, PSS saying MGF1-SHA-256 made with MGF1-SHA-1", rsa, null, 0, EVP_sha1(), 32, kSha256Id,
       kSha256Id, false},
      {"rsaEncryption, PSS hash SHA-384 beside a SHA-256 digest", rsa, null, 0, EVP_sha256(), 32, sha384, kSha256Id,
       false},
      {"rsaEncryption, PSS hash SHA-1 beside a SHA-256 digest", rsa, null, 0, EVP_sha256(), 32, kSha1Id, kSha256Id,
       false},
      {"rsaEncryption without NULL, PKCS#1 v1.5", rsa, {}, 0, nullptr, 0, {}, {}, false},
      {"rsaEncryption without NULL, PSS", rsa, {}, 0, EVP_sha256(), 32, kSha256Id, kSha256Id, false},
      {"rsaEncryption, one unused bit", rsa, null, 1, nullptr, 0, {}, {}, false},
      {"id-RSASSA-PSS, PSS", pss, {}, 0, EVP_sha256(), 32, kSha256Id, kSha256Id, true},
      {"id-RSASSA-PSS, PKCS#1 v1.5", pss, {}, 0, nullptr, 0, {}, {}, false},
      {"id-RSASSA-PSS, seven unused bits", pss, {}, 7, EVP_sha256(), 32, kSha256Id, kSha256Id, false},
      {"bound id-RSASSA-PSS, within", pss, bound, 0, EVP_sha256(), 32, kSha256Id, kSha256Id, true},
      {"bound id-RSASSA-PSS, salt below its minimum", pss, bound, 0, EVP_sha256(), 31, kSha256Id, kSha256Id, false},
      {"bound id-RSASSA-PSS, other MGF1 hash", pss, bound, 0, EVP_sha1(), 32, kSha256Id, kSha1Id, false},
      {"id-RSASSA-PSS bound to MGF1-SHA-1 by default", pss, bound_sha1_mgf, 0, EVP_sha1(), 32, kSha256Id, kSha1Id,
       true},
      {"id-RSASSA-PSS with unreadable parameters", pss, {0x30, 0x03, 0xA3, 0x01, 0x02}, 0, EVP_sha256(), 32,
       kSha256Id, kSha256Id, false},
      {"id-ecPublicKey holding RSA numbers, PKCS#1 v1.5", ec, host::Oid({1, 2, 840, 10045, 3, 1, 7}), 0, nullptr, 0,
       {}, {}, false},
      {"id-ecPublicKey holding RSA numbers, PSS", ec, host::Oid({1, 2, 840, 10045, 3, 1, 7}), 0, EVP_sha256(), 32,
       kSha256Id, kSha256Id, false},
  };
  for (const Case &c : cases) {
    X509_CERT &cert = signer.MutableCert();
    cert.PublicKeyAlgorithm = c.key_algorithm;
    cert.PublicKeyParameters = c.key_parameters.empty() ? nullptr : c.key_parameters.data();
    cert.PublicKeyParametersLength = c.key_parameters.size();
    cert.PublicKeyUnusedBits = c.unused_bits;
    INT32 result;
    if (c.mgf1 == nullptr) {
      const Bytes signature = signer.Sign(Info(host::Concat({kSha256Oid, kNull}), digest), RSA_PKCS1_PADDING);
      result = VerifyDigestInfo(signer.With(kSha256Id, signature), signer.Cert(), digest);
    } else {
      const Bytes signature = signer.Sign(digest, RSA_PKCS1_PSS_PADDING, EVP_sha256(), c.salt, c.mgf1);
      PKCS7_SIGNED_DATA *signed_data = signer.With(kSha256Id, signature, static_cast<UINT64>(c.salt));
      signer.Algorithm().PssHashAlgorithm = c.pss_hash;
      signer.Algorithm().PssMgf1HashAlgorithm = c.pss_mgf1;
      signer.Algorithm().PssHash = HashDescriptorFromAlgorithm(c.pss_hash);
      signer.Algorithm().PssMgf1Hash = HashDescriptorFromAlgorithm(c.pss_mgf1);
      result = Pkcs7VerifyPss(signed_data, signer.Cert(), digest.data(), digest.size());
    }
    EXPECT_EQ(result, c.verifies ? 0 : -1) << c.name;
    EXPECT_EQ(BlocksInUse(), 0u) << c.name;
  }
  pkcs7_test::SetRsaEncryptionKey(signer.MutableCert(), signer.Cert()->PublicKey, signer.Cert()->PublicKeyLength);
}

// emBits is the modulus's bit count less one, for every key: under 2047 bits two leftmost bits of
// EM are zero (about half of these signatures failed at 8·k), and under 2049 bits EM is one octet
// shorter than the 257-octet block.
TEST_F(SignerVerificationTest, PssUnderModuliNotAMultipleOfEightBits) {
  for (int bits : {2047, 2049, 2048}) {
    Signer signer(rsa_test::ExactKey(bits));
    for (int i = 0; i < 16; i++) {
      const std::string text = "pss " + std::to_string(bits) + " " + std::to_string(i);
      const Bytes digest = OpenSslDigest("SHA256", Bytes(text.begin(), text.end()));
      const Bytes signature = signer.Sign(digest, RSA_PKCS1_PSS_PADDING, EVP_sha256(), 32);
      PKCS7_SIGNED_DATA *signed_data = signer.With(kSha256Id, signature, 32);
      EXPECT_EQ(Pkcs7VerifyPss(signed_data, signer.Cert(), digest.data(), digest.size()), 0) << bits << " " << i;
      Bytes other = digest;
      other[5] ^= 0x10;
      EXPECT_EQ(Pkcs7VerifyPss(signed_data, signer.Cert(), other.data(), other.size()), -1) << bits << " " << i;
      EXPECT_EQ(BlocksInUse(), 0u);
    }
  }
}

}  // namespace

namespace {

using pkcs7_test::Dotted;

ALGORITHM_ID OidOf(const std::vector<UINT32> &arcs) {
  return host::OidFromArcs(arcs);
}

// The caller's data counts only where the signature binds it: the id-data digest, or Authenticode's
// indirect digest. Records are changed where the parser would refuse the input, to show the
// verifier holds on its own.
TEST_F(SignerVerificationTest, CallerDataMustBeBoundByTheSignature) {
  const Bytes data_digest = OpenSslDigest("SHA256", Fixture("data.bin"));
  const Bytes image_digest = Fixture("authenticode-ts-sha256.digest");
  Bytes other_digest = data_digest;
  other_digest[0] ^= 1;
  enum Change { kNone, kOtherContentType, kTokenItself };
  const struct {
    const char *fixture;
    Change change;
    Bytes data;
    INT32 result;
  } cases[] = {
      {"detached-sha256.p7", kNone, data_digest, 0},
      {"detached-sha256.p7", kNone, other_digest, -1},
      {"detached-sha256.p7", kNone, {}, 0},
      {"embedded-sha256.p7", kNone, data_digest, 0},
      {"embedded-sha256.p7", kNone, other_digest, -1},
      {"detached-noattr-sha256.p7", kNone, data_digest, 0},
      {"authenticode-ts-sha256.p7", kNone, image_digest, 0},
      {"authenticode-ts-sha256.p7", kNone, other_digest, -1},
      // Authenticode content presented as another type: no indirect digest, so the caller's digest
      // would bind to nothing.
      {"authenticode-ts-sha256.p7", kOtherContentType, image_digest, -1},
      {"authenticode-ts-sha256.p7", kOtherContentType, other_digest, -1},
      {"authenticode-ts-sha256.p7", kOtherContentType, {}, 0},
      // A time-stamp token signs its TSTInfo, never a caller's digest.
      {"authenticode-ts-sha256.p7", kTokenItself, image_digest, -1},
      {"authenticode-ts-sha256.p7", kTokenItself, {}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " change " + std::to_string(c.change) + " data " +
                 std::to_string(c.data.size()));
    ArenaReset();
    PKCS7_SIGNED_DATA *signed_data = ParseFixture(c.fixture);
    ASSERT_NE(signed_data, nullptr);
    if (c.change == kOtherContentType) {
      // 1.3.6.1.4.1.311.2.1.5, one past SpcIndirectDataContent's last arc.
      static const UINT8 other_type[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x05};
      DerSetOid(&signed_data->ContentType, other_type, sizeof(other_type));
      signed_data->IndirectDigest = nullptr;
      signed_data->IndirectDigestLength = 0;
      signed_data->SignerInfo->ContentTypeAttribute = signed_data->ContentType;
    }
    if (c.change == kTokenItself) {
      signed_data = signed_data->TimeStampToken;
      ASSERT_NE(signed_data, nullptr);
      ASSERT_EQ(Dotted(signed_data->ContentType), "1.2.840.113549.1.9.16.1.4");
    }
    EXPECT_EQ(Pkcs7VerifySigner(signed_data, c.data.empty() ? nullptr : c.data.data(), c.data.size()), c.result);
  }
}

// A signer certificate whose keyUsage leaves out digitalSignature (a CA's certificate-signing key, as
// platform keys carry it) signs only what binds the caller's digest; without keyUsage it may sign.
TEST_F(SignerVerificationTest, KeyUsageWithoutDigitalSignatureNeedsTheCallersDigest) {
  const Bytes digest = OpenSslDigest("SHA256", Fixture("data.bin"));
  const struct {
    bool has_key_usage;
    UINT32 key_usage;
    INT32 with_digest;
    INT32 without_data;
  } cases[] = {
      {true, X509_KEY_USAGE_DIGITAL_SIGNATURE, 0, 0},  // as signer.der carries it
      {true, X509_KEY_USAGE_DIGITAL_SIGNATURE | X509_KEY_USAGE_KEY_CERT_SIGN, 0, 0},
      {true, X509_KEY_USAGE_KEY_CERT_SIGN, 0, -1},  // a CA key
      {true, X509_KEY_USAGE_KEY_CERT_SIGN | 0x40, 0, -1},
      {true, 0x2, 0, -1},  // nonRepudiation alone
      {true, 0, 0, -1},
      {false, 0, 0, 0},                             // no keyUsage: no restriction
      {false, X509_KEY_USAGE_KEY_CERT_SIGN, 0, 0},  // a value without the extension means nothing
  };
  // Detached id-data with signed attributes, and Authenticode with the image digest.
  const struct {
    const char *fixture;
    Bytes digest;
  } inputs[] = {
      {"detached-sha256.p7", digest},
      {"authenticode-sha256.p7", Fixture("authenticode-sha256.digest")},
  };
  for (const auto &input : inputs) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(input.fixture) + " " + std::to_string(c.has_key_usage) + " " +
                   std::to_string(c.key_usage));
      ArenaReset();
      PKCS7_SIGNED_DATA *signed_data = ParseFixture(input.fixture);
      ASSERT_NE(signed_data, nullptr);
      X509_CERT *signer = Pkcs7FindSignerCert(signed_data);
      ASSERT_NE(signer, nullptr);
      ASSERT_NE(signer->ExtensionFlags & X509_EXTENSION_KEY_USAGE, 0u);
      ASSERT_EQ(signer->KeyUsage, X509_KEY_USAGE_DIGITAL_SIGNATURE);
      if (!c.has_key_usage) signer->ExtensionFlags &= ~X509_EXTENSION_KEY_USAGE;
      signer->KeyUsage = c.key_usage;
      EXPECT_EQ(Pkcs7VerifySigner(signed_data, input.digest.data(), input.digest.size()), c.with_digest);
      EXPECT_EQ(Pkcs7VerifySigner(signed_data, nullptr, 0), c.without_data);
    }
  }
  // Content the driver takes itself binds nothing of the caller's: a CA key alone does not vouch for
  // it. The certificate-reuse forgery (signer.der's TBSCertificate as content, its issuer's signature)
  // is a genuine signature of the intermediate's key; only this rule refuses it.
  ArenaReset();
  PKCS7_SIGNED_DATA *reuse = ParseFixture("forged/cert-reuse.p7");
  ASSERT_NE(reuse, nullptr);
  X509_CERT *ca = Pkcs7FindSignerCert(reuse);
  ASSERT_NE(ca, nullptr);
  ASSERT_EQ(ca->KeyUsage & X509_KEY_USAGE_DIGITAL_SIGNATURE, 0u);
  REFUSAL reason = REFUSAL_NONE;
  EXPECT_EQ(Pkcs7VerifySigner(reuse, nullptr, 0, &reason), -1);
  EXPECT_EQ(reason, SIGNATURE_FAILURE_KEY_USAGE) << RefusalText(reason);
  const Bytes image = Fixture("authenticode-sha256.digest");
  reason = REFUSAL_NONE;
  EXPECT_EQ(Pkcs7VerifySigner(reuse, image.data(), image.size(), &reason), -1);
  EXPECT_EQ(reason, SIGNATURE_FAILURE_DATA_NOT_BOUND) << RefusalText(reason);
  ca->KeyUsage |= X509_KEY_USAGE_DIGITAL_SIGNATURE;
  EXPECT_EQ(Pkcs7VerifySigner(reuse, nullptr, 0), 0);
  // A certificate's own signatureValue as the signer's, with the certificate carried: replayed.
  const X509_CERT saved = *reuse->Certificates;
  reuse->Certificates->Signature = reuse->SignerInfo->EncryptedDigest;
  reuse->Certificates->SignatureLength = reuse->SignerInfo->EncryptedDigestLength;
  reason = REFUSAL_NONE;
  EXPECT_EQ(Pkcs7VerifySigner(reuse, nullptr, 0, &reason), -1);
  EXPECT_EQ(reason, SIGNATURE_FAILURE_REPLAYED) << RefusalText(reason);
  *reuse->Certificates = saved;
  // Nor does a token: its signer is held to digitalSignature.
  ArenaReset();
  PKCS7_SIGNED_DATA *stamped = ParseFixture("authenticode-ts-sha256.p7");
  ASSERT_NE(stamped, nullptr);
  UINTN time = 0;
  ASSERT_EQ(Pkcs7VerifyTimeStamp(stamped, &time), 0);
  Pkcs7FindSignerCert(stamped->TimeStampToken)->KeyUsage = X509_KEY_USAGE_KEY_CERT_SIGN;
  REFUSAL token_reason = REFUSAL_NONE;
  EXPECT_EQ(Pkcs7VerifyTimeStamp(stamped, &time, &token_reason), -1);
  EXPECT_EQ(token_reason, SIGNATURE_FAILURE_KEY_USAGE) << RefusalText(token_reason);
}

// A certificate whose extendedKeyUsage names timeStamping and nothing else signs tokens only. The
// rule is that narrow: other purposes beside it, or no extendedKeyUsage, leave a code signer alone.
TEST_F(SignerVerificationTest, TimeStampingOnlyKeySignsOnlyTokens) {
  const Bytes digest = OpenSslDigest("SHA256", Fixture("data.bin"));
  const UINT32 ts = X509_EXTENDED_KEY_USAGE_TIME_STAMPING, other = X509_EXTENDED_KEY_USAGE_OTHER;
  const struct {
    bool has_eku;
    UINT32 purposes;
    INT32 result;
  } cases[] = {
      {true, other, 0},       // codeSigning, as signer.der carries it
      {true, ts | other, 0},  // timeStamping among others
      {true, ts, -1},         // a TSA's certificate
      {false, ts, 0},         // a value without the extension means nothing
      {false, 0, 0},
  };
  const struct {
    const char *fixture;
    Bytes digest;
  } inputs[] = {
      {"detached-sha256.p7", digest},
      {"detached-noattr-sha256.p7", digest},
      {"authenticode-sha256.p7", Fixture("authenticode-sha256.digest")},
  };
  for (const auto &input : inputs) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(input.fixture) + " " + std::to_string(c.has_eku) + " " + std::to_string(c.purposes));
      ArenaReset();
      PKCS7_SIGNED_DATA *signed_data = ParseFixture(input.fixture);
      ASSERT_NE(signed_data, nullptr);
      X509_CERT *signer = Pkcs7FindSignerCert(signed_data);
      ASSERT_NE(signer, nullptr);
      if (c.has_eku) {
        signer->ExtensionFlags |= X509_EXTENSION_EXTENDED_KEY_USAGE;
      } else {
        signer->ExtensionFlags &= ~X509_EXTENSION_EXTENDED_KEY_USAGE;
      }
      signer->ExtendedKeyUsage = c.purposes;
      EXPECT_EQ(Pkcs7VerifySigner(signed_data, input.digest.data(), input.digest.size()), c.result);
    }
  }
  // The same certificates sign tokens: the genuine TSA's (timeStamping alone) verifies its token,
  // both through the time-stamp check and given as the SignedData itself, whose content is a TSTInfo.
  ArenaReset();
  PKCS7_SIGNED_DATA *stamped = ParseFixture("authenticode-ts-sha256.p7");
  ASSERT_NE(stamped, nullptr);
  const X509_CERT *authority = Pkcs7FindSignerCert(stamped->TimeStampToken);
  ASSERT_NE(authority, nullptr);
  ASSERT_NE(authority->ExtensionFlags & X509_EXTENSION_EXTENDED_KEY_USAGE, 0u);
  ASSERT_EQ(authority->ExtendedKeyUsage, ts);
  UINTN time = 0;
  EXPECT_EQ(Pkcs7VerifyTimeStamp(stamped, &time), 0);
  EXPECT_EQ(Pkcs7VerifySigner(stamped->TimeStampToken, nullptr, 0), 0);
  // The fixtures made for this: a TSA's leaf signing id-data and an image, a code signer beside it.
  for (const auto &[fixture, data, result] :
       {std::tuple{"purpose/tsa-only-data.p7", digest, -1}, std::tuple{"purpose/code-signer-data.p7", digest, 0},
        std::tuple{"purpose/tsa-only-authenticode.p7", Fixture("purpose/tsa-only-authenticode.digest"), -1},
        std::tuple{"purpose/code-signer-authenticode.p7", Fixture("purpose/code-signer-authenticode.digest"), 0}}) {
    SCOPED_TRACE(fixture);
    ArenaReset();
    PKCS7_SIGNED_DATA *signed_data = ParseFixture(fixture);
    ASSERT_NE(signed_data, nullptr);
    EXPECT_EQ(Pkcs7VerifySigner(signed_data, data.data(), data.size()), result);
  }
}

// The platform key's write to KEK: a self-signed CA (keyCertSign, cRLSign) signing the
// authenticated-variable digest with no signed attributes. Its digest verifies; nothing else does.
TEST_F(SignerVerificationTest, PlatformKeyWriteVerifiesOverItsDigest) {
  const Bytes digest = Fixture("purpose/pk-kek-write.digest");
  ASSERT_EQ(digest, OpenSslDigest("SHA256", Fixture("purpose/pk-kek-write.bin")));
  PKCS7_SIGNED_DATA *signed_data = ParseFixture("purpose/pk-kek-write.p7");
  ASSERT_NE(signed_data, nullptr);
  const X509_CERT *signer = Pkcs7FindSignerCert(signed_data);
  ASSERT_NE(signer, nullptr);
  ASSERT_NE(signer->ExtensionFlags & X509_EXTENSION_KEY_USAGE, 0u);
  ASSERT_EQ(signer->KeyUsage & X509_KEY_USAGE_DIGITAL_SIGNATURE, 0u);
  ASSERT_EQ(signed_data->SignerInfo->AuthenticatedAttributes, nullptr);
  EXPECT_EQ(Pkcs7VerifySigner(signed_data, digest.data(), digest.size()), 0);
  EXPECT_EQ(Pkcs7VerifySigner(signed_data, nullptr, 0), -1);
  Bytes changed = digest;
  changed[31] ^= 1;
  EXPECT_EQ(Pkcs7VerifySigner(signed_data, changed.data(), changed.size()), -1);
  // The same signature with the signed octets as the SignedData's own content (type 1.2.3.4): it
  // binds nothing of the caller's, so the platform key's certificate refuses it; a key allowing
  // digitalSignature would pass it.
  ArenaReset();
  PKCS7_SIGNED_DATA *moved = ParseFixture("purpose/pk-write-as-content.p7");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(Pkcs7VerifySigner(moved, nullptr, 0), -1);
  EXPECT_EQ(Pkcs7VerifySigner(moved, digest.data(), digest.size()), -1);
  Pkcs7FindSignerCert(moved)->KeyUsage |= X509_KEY_USAGE_DIGITAL_SIGNATURE;
  EXPECT_EQ(Pkcs7VerifySigner(moved, nullptr, 0), 0);
}

// The token's signer must be certified for time-stamping: a code signer must not date its own work.
TEST_F(SignerVerificationTest, TokenSignerMustBeATimeStampingAuthority) {
  const struct {
    bool has_eku;
    UINT32 purposes;
    INT32 result;
  } cases[] = {
      {true, X509_EXTENDED_KEY_USAGE_TIME_STAMPING, 0},  // as tsa.der carries it
      {true, 0, -1},                                     // codeSigning and the like
      {false, 0, -1},                                    // no extendedKeyUsage at all
      {false, X509_EXTENDED_KEY_USAGE_TIME_STAMPING, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.has_eku) + " " + std::to_string(c.purposes));
    ArenaReset();
    PKCS7_SIGNED_DATA *signed_data = ParseFixture("authenticode-ts-sha256.p7");
    ASSERT_NE(signed_data, nullptr);
    X509_CERT *authority = Pkcs7FindSignerCert(signed_data->TimeStampToken);
    ASSERT_NE(authority, nullptr);
    ASSERT_EQ(authority->ExtendedKeyUsage, X509_EXTENDED_KEY_USAGE_TIME_STAMPING);
    if (!c.has_eku) authority->ExtensionFlags &= ~X509_EXTENSION_EXTENDED_KEY_USAGE;
    authority->ExtendedKeyUsage = c.purposes;
    UINTN time = 0;
    EXPECT_EQ(Pkcs7VerifyTimeStamp(signed_data, &time), c.result);
    // The imprint matched, so genTime is written either way.
    EXPECT_EQ(time, signed_data->TimeStampToken->TimeStampInfo->SigningTime);
  }
  // The outer signer is a code signer: as a token's signer it would be refused.
  ArenaReset();
  PKCS7_SIGNED_DATA *signed_data = ParseFixture("authenticode-ts-sha256.p7");
  ASSERT_NE(signed_data, nullptr);
  EXPECT_EQ(Pkcs7FindSignerCert(signed_data)->ExtendedKeyUsage, X509_EXTENDED_KEY_USAGE_OTHER);
  EXPECT_NE(Pkcs7FindSignerCert(signed_data)->ExtensionFlags & X509_EXTENSION_EXTENDED_KEY_USAGE, 0u);
}

// Imprint and genTime come from the token whose signature is verified, whatever TSTInfo the outer
// record points to.
TEST_F(SignerVerificationTest, TimeStampTakesTheVerifiedTokensOwnTstInfo) {
  PKCS7_SIGNED_DATA *signed_data = ParseFixture("authenticode-ts-sha256.p7");
  ASSERT_NE(signed_data, nullptr);
  PKCS7_SIGNER_INFO *own = signed_data->TimeStampToken->TimeStampInfo;
  ASSERT_EQ(signed_data->TimeStampInfo, own);
  PKCS7_SIGNER_INFO other = *own;
  other.SigningTime = own->SigningTime + 86400;
  signed_data->TimeStampInfo = &other;
  UINTN time = 0;
  EXPECT_EQ(Pkcs7VerifyTimeStamp(signed_data, &time), 0);
  EXPECT_EQ(time, own->SigningTime);
  // A token whose content is no TSTInfo has no time to give.
  signed_data->TimeStampToken->ContentType = OidOf({1, 2, 840, 113549, 1, 7, 1});
  EXPECT_EQ(Pkcs7VerifyTimeStamp(signed_data, &time), -1);
}

}  // namespace
