#include "pkcs7/trust_check.h"

#include <gtest/gtest.h>

#include "pkcs7/pkcs7_test_support.h"
#include "pkcs7/signer_chain.h"

namespace {

using pkcs7_test::Fixture;

using TrustCheckTest = pkcs7_test::Pkcs7Test;

TEST_F(TrustCheckTest, ExactlyOneAnchor) {
  PKCS7_SIGNED_DATA *signed_data = ParseFixture("order-signer-int-root.p7");
  X509_CERT *root = Cert("root.der");
  ASSERT_TRUE(signed_data && root);
  const UINT8 digest[64] = {};
  EXPECT_EQ(Pkcs7CheckTrust(signed_data, FALSE, root, nullptr, 0, FALSE), 0);
  EXPECT_EQ(Pkcs7CheckTrust(signed_data, FALSE, root, digest, 32, FALSE), -1);
  EXPECT_EQ(Pkcs7CheckTrust(signed_data, FALSE, nullptr, nullptr, 32, FALSE), -1);
  for (UINTN length : {0, 20, 31, 33, 47, 63, 65}) {
    EXPECT_EQ(Pkcs7CheckTrust(signed_data, FALSE, nullptr, digest, length, TRUE), -1) << length;
  }
  // The digest's length only matters with a digest anchor: a certificate anchor ignores it.
  EXPECT_EQ(Pkcs7CheckTrust(signed_data, FALSE, root, nullptr, 17, FALSE), 0);
  EXPECT_EQ(Pkcs7CheckTrust(nullptr, FALSE, root, nullptr, 0, FALSE), -1);
}

TEST_F(TrustCheckTest, TokenSignerNeedsAToken) {
  PKCS7_SIGNED_DATA *plain = ParseFixture("authenticode-sha256.p7");
  PKCS7_SIGNED_DATA *stamped = ParseFixture("authenticode-ts-sha256.p7");
  X509_CERT *tsa_root = Cert("tsa-ca.der");
  ASSERT_TRUE(plain && stamped && tsa_root);
  EXPECT_EQ(Pkcs7CheckTrust(plain, TRUE, tsa_root, nullptr, 0, FALSE), -1);
  EXPECT_EQ(Pkcs7CheckTrust(stamped, TRUE, tsa_root, nullptr, 0, FALSE), 0);
  EXPECT_EQ(stamped->TimeStampToken->SignerCert, Pkcs7FindSignerCert(stamped->TimeStampToken)->Der);
  EXPECT_EQ(stamped->SignerCert, nullptr);
  EXPECT_EQ(Pkcs7CheckTrust(stamped, FALSE, tsa_root, nullptr, 0, FALSE), -1);
  // With AnyCertificate the outer signer stays the one looked up, but the token's certificates count.
  EXPECT_EQ(Pkcs7CheckTrust(stamped, FALSE, tsa_root, nullptr, 0, TRUE), 0);
}

}  // namespace
