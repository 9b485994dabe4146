// The signer checks on parsed records, each changed in the one field a rule is about.
#include "pkcs7/signer_verification.h"

#include <gtest/gtest.h>

#include "driver/call_arena.h"
#include "pkcs7/pkcs7_test_support.h"
#include "pkcs7/signer_chain.h"

namespace {

using pkcs7_test::Bytes;
using pkcs7_test::Fixture;
using pkcs7_test::OpenSslDigest;

using SignerVerificationTest = pkcs7_test::Pkcs7Test;

// Only rsaEncryption and RSASSA-PSS are accepted as digestEncryptionAlgorithm; a signature algorithm
// that names a hash, as in certificates, is not.
TEST_F(SignerVerificationTest, DigestEncryptionAlgorithm) {
  const Bytes digest = OpenSslDigest("SHA256", Fixture("data.bin"));
  PKCS7_SIGNED_DATA *signed_data = ParseFixture("detached-sha256.p7");
  ASSERT_NE(signed_data, nullptr);
  ALGORITHM_ID &algorithm = signed_data->SignerInfo->SignatureAlgorithm.Algorithm;
  ASSERT_EQ(algorithm.ArcCount, 7u);
  ASSERT_EQ(algorithm.Arcs[6], 1u);
  EXPECT_EQ(Pkcs7VerifySigner(signed_data, digest.data(), digest.size()), 0);
  for (UINT32 suffix : {5u, 11u, 10u, 2u}) {
    algorithm.Arcs[6] = suffix;
    EXPECT_EQ(Pkcs7VerifySigner(signed_data, digest.data(), digest.size()), -1) << suffix;
  }
  algorithm.Arcs[6] = 1;
  algorithm.ArcCount = 8;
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
  // The PSS hash named in the parameters is not what decides: the digest's length is.
  salt = 32;
  signed_data->SignerInfo->SignatureAlgorithm.PssHashAlgorithm.Arcs[8] = 3;
  EXPECT_EQ(Pkcs7VerifySigner(signed_data, digest.data(), digest.size()), 0);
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

}  // namespace

namespace {

using pkcs7_test::Dotted;

ALGORITHM_ID OidOf(const std::vector<UINT32> &arcs) {
  ALGORITHM_ID oid = {};
  for (UINT32 arc : arcs) oid.Arcs[oid.ArcCount++] = arc;
  return oid;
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
      signed_data->ContentType.Arcs[9] = 5;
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

// A signer certificate with keyUsage must allow digitalSignature; without keyUsage it may sign.
TEST_F(SignerVerificationTest, SignerKeyUsageMustAllowDigitalSignature) {
  const Bytes digest = OpenSslDigest("SHA256", Fixture("data.bin"));
  const struct {
    bool has_key_usage;
    UINT32 key_usage;
    INT32 result;
  } cases[] = {
      {true, X509_KEY_USAGE_DIGITAL_SIGNATURE, 0},  // as signer.der carries it
      {true, X509_KEY_USAGE_DIGITAL_SIGNATURE | X509_KEY_USAGE_KEY_CERT_SIGN, 0},
      {true, X509_KEY_USAGE_KEY_CERT_SIGN, -1},     // a CA key
      {true, X509_KEY_USAGE_KEY_CERT_SIGN | 0x40, -1},
      {true, 0x2, -1},                              // nonRepudiation alone
      {true, 0, -1},
      {false, 0, 0},                                // no keyUsage: no restriction
      {false, X509_KEY_USAGE_KEY_CERT_SIGN, 0},     // a value without the extension means nothing
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.has_key_usage) + " " + std::to_string(c.key_usage));
    ArenaReset();
    PKCS7_SIGNED_DATA *signed_data = ParseFixture("detached-sha256.p7");
    ASSERT_NE(signed_data, nullptr);
    X509_CERT *signer = Pkcs7FindSignerCert(signed_data);
    ASSERT_NE(signer, nullptr);
    ASSERT_NE(signer->ExtensionFlags & X509_EXTENSION_KEY_USAGE, 0u);
    ASSERT_EQ(signer->KeyUsage, X509_KEY_USAGE_DIGITAL_SIGNATURE);
    if (!c.has_key_usage) signer->ExtensionFlags &= ~X509_EXTENSION_KEY_USAGE;
    signer->KeyUsage = c.key_usage;
    EXPECT_EQ(Pkcs7VerifySigner(signed_data, digest.data(), digest.size()), c.result);
    EXPECT_EQ(Pkcs7VerifySigner(signed_data, nullptr, 0), c.result);
  }
  // The token's signer is held to the same rule.
  ArenaReset();
  PKCS7_SIGNED_DATA *stamped = ParseFixture("authenticode-ts-sha256.p7");
  ASSERT_NE(stamped, nullptr);
  UINTN time = 0;
  ASSERT_EQ(Pkcs7VerifyTimeStamp(stamped, &time), 0);
  Pkcs7FindSignerCert(stamped->TimeStampToken)->KeyUsage = X509_KEY_USAGE_KEY_CERT_SIGN;
  EXPECT_EQ(Pkcs7VerifyTimeStamp(stamped, &time), -1);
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
  EXPECT_EQ(Pkcs7FindSignerCert(signed_data)->ExtendedKeyUsage, 0u);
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
