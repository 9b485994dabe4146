#include "pkcs7/verify/trust_check.h"

#include <gtest/gtest.h>

#include "pkcs7/pkcs7_test_support.h"
#include "pkcs7/verify/signer_chain.h"

namespace {

using pkcs7_test::Fixture;

class TrustCheckTest : public pkcs7_test::Pkcs7Test {
 protected:
  enum Mode { ByCertificate, ByDigest, AnyCertificate };

  // Pkcs7CheckTrust of fixture under the certificate anchor_name, under the SHA-256 of its
  // TBSCertificate, or with any certificate meeting it. Each check in a fresh arena: a parse or two
  // per check fills a good part of it.
  INT32 Check(const char *fixture, const char *anchor_name, Mode mode) {
    ArenaReset();
    PKCS7_SIGNED_DATA *signed_data = ParseFixture(fixture);
    X509_CERT *anchor = Cert(anchor_name);
    if (signed_data == nullptr || anchor == nullptr) {
      ADD_FAILURE() << "cannot parse " << fixture << " or " << anchor_name;
      return -2;
    }
    if (mode == ByDigest) {
      const pkcs7_test::Bytes digest =
          pkcs7_test::OpenSslDigest("SHA256", pkcs7_test::Copied(anchor->Tbs, anchor->TbsLength));
      return Pkcs7CheckTrust(signed_data, FALSE, nullptr, digest.data(), digest.size(), FALSE);
    }
    return Pkcs7CheckTrust(signed_data, FALSE, anchor, nullptr, 0, mode == AnyCertificate ? TRUE : FALSE);
  }
};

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
  PKCS7_CHAIN chain;
  REFUSAL reason = REFUSAL_NONE;
  EXPECT_EQ(Pkcs7CheckTrust(stamped, TRUE, tsa_root, nullptr, 0, FALSE, &chain, &reason), 0);
  EXPECT_EQ(chain.Certs[0], Pkcs7FindSignerCert(stamped->TimeStampToken));
  EXPECT_EQ(Pkcs7CheckTrust(plain, TRUE, tsa_root, nullptr, 0, FALSE, &chain, &reason), -1);
  EXPECT_EQ(reason, TRUST_FAILURE_NO_TOKEN);
  EXPECT_EQ(Pkcs7CheckTrust(stamped, FALSE, tsa_root, nullptr, 0, FALSE), -1);
  // With AnyCertificate the outer signer stays the one looked up, but the token's certificates count.
  EXPECT_EQ(Pkcs7CheckTrust(stamped, FALSE, tsa_root, nullptr, 0, TRUE), 0);
}

// Which certificates may issue, and how deep: each attack beside its control, under a certificate
// anchor and under the TBS digest of the same certificate.
TEST_F(TrustCheckTest, CaRolesAndPathLengths) {
  const struct {
    const char *fixture;
    const char *anchor;
    INT32 by_certificate;
    INT32 by_digest;  // a digest anchor meets the signer and every certificate linked above it
  } cases[] = {
      // A version 1 end entity minting a signer below a genuine root; the v1 certificate itself as
      // the anchor; a self-issued v1 root.
      {"forged/v1-minted.p7", "forged/roles-root.der", -1, -1},
      {"forged/v1-minted.p7", "forged/v1-ee.der", 0, 0},
      {"forged/v1-root-signed.p7", "forged/v1-root.der", 0, 0},
      // pathlen 0 with a CA below it, carried in the SignedData or only the anchor; pathlen 1 beside it.
      {"forged/pathlen0.p7", "forged/roles-root.der", -1, -1},
      {"forged/pathlen0.p7", "forged/pathlen0-ca.der", -1, -1},
      {"forged/pathlen1.p7", "forged/roles-root.der", 0, 0},
      {"forged/pathlen1.p7", "forged/pathlen1-ca.der", 0, 0},
      {"forged/pathlen1.p7", "forged/pathlen-sub.der", 0, 0},
      {"path.p7", "path-root-len0.der", -1, -1},
      {"path.p7", "path-root-len1.der", 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " under " + c.anchor);
    EXPECT_EQ(Check(c.fixture, c.anchor, ByCertificate), c.by_certificate);
    EXPECT_EQ(Check(c.fixture, c.anchor, ByDigest), c.by_digest);
    // Any certificate that the anchor is or issued still does, whatever the roles above the signer.
    EXPECT_EQ(Check(c.fixture, c.anchor, AnyCertificate), 0);
  }
}

// A trusted certificate that issues the signer (scripts/make-issuing-anchor-fixtures.sh) must be
// allowed to issue, as a linked issuer must: a leaf and a CA without keyCertSign vouch for nothing
// they issue, a CA and a version 1 root do. Trusted as the signer itself or as its carried copy, a
// certificate is met by identity; a digest anchor only ever is, and the copy it meets above the
// signer was CA-tested when it was linked.
TEST_F(TrustCheckTest, AnAnchorThatIssuesMustBeACa) {
  const struct {
    const char *fixture;
    const char *anchor;
    INT32 by_certificate;
    INT32 by_digest;
    INT32 any_certificate;
  } cases[] = {
      {"issuing-anchor/leaf-issued.p7", "issuing-anchor/leaf.der", -1, -1, -1},
      // Its own copy carried meets an any-certificate anchor by identity, as a digest anchor does.
      {"issuing-anchor/leaf-issued-with-anchor.p7", "issuing-anchor/leaf.der", -1, -1, 0},
      {"issuing-anchor/no-certsign-issued.p7", "issuing-anchor/no-certsign.der", -1, -1, -1},
      {"issuing-anchor/no-certsign-issued-with-anchor.p7", "issuing-anchor/no-certsign.der", -1, -1, 0},
      {"issuing-anchor/ca-issued.p7", "issuing-anchor/ca.der", 0, -1, 0},
      {"issuing-anchor/ca-issued-with-anchor.p7", "issuing-anchor/ca.der", 0, 0, 0},
      {"issuing-anchor/v1-issued.p7", "issuing-anchor/v1.der", 0, -1, 0},
      {"issuing-anchor/v1-issued-with-anchor.p7", "issuing-anchor/v1.der", 0, 0, 0},
      // The leaf's signer trusted itself: identity, nothing issued.
      {"issuing-anchor/leaf-issued.p7", "issuing-anchor/leaf-signer.der", 0, 0, 0},
      {"issuing-anchor/leaf-issued-with-anchor.p7", "issuing-anchor/leaf-signer.der", 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " under " + c.anchor);
    EXPECT_EQ(Check(c.fixture, c.anchor, ByCertificate), c.by_certificate);
    EXPECT_EQ(Check(c.fixture, c.anchor, ByDigest), c.by_digest);
    EXPECT_EQ(Check(c.fixture, c.anchor, AnyCertificate), c.any_certificate);
  }
}

}  // namespace
