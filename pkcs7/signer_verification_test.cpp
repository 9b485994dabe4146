// The signer checks on parsed records, each changed in the one field a rule is about.
#include "pkcs7/signer_verification.h"

#include <gtest/gtest.h>

#include "pkcs7/pkcs7_test_support.h"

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
