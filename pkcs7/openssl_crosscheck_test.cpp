// The driver's verdicts beside OpenSSL's (`openssl cms -verify`) and osslsigncode's on the same
// fixtures and the same trust: the root as the only trusted certificate, no time check. Rows where
// the rules differ say so and pin both answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/host_firmware.h"
#include "pkcs7/pkcs7_test_support.h"

namespace {

using pkcs7_test::Bytes;
using pkcs7_test::Fixture;
using pkcs7_test::FixturePath;
using pkcs7_test::OpenSslDigest;

class CrossCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
    protocol_ = firmware_.CryptoService();
    dir_ = ::testing::TempDir() + "/pkcs7-crosscheck-" + std::to_string(::getpid());
    ASSERT_EQ(Shell("mkdir -p " + dir_), 0);
  }
  void TearDown() override { Shell("rm -rf " + dir_); }

  static int Shell(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

  std::string Pem(const std::string &cert) {
    std::string flat = cert;
    for (char &c : flat) c = c == '/' ? '_' : c;
    const std::string out = dir_ + "/" + flat + ".pem";
    EXPECT_EQ(Shell("openssl x509 -inform DER -in " + FixturePath(cert) + " -out " + out), 0);
    return out;
  }

  bool Ours(const std::string &fixture, const std::string &anchor, const Bytes &digest) {
    const Bytes data = Fixture(fixture);
    const Bytes trusted = Fixture(anchor);
    Bytes input = digest;
    UINT8 *output = input.data();
    UINTN size = input.size();
    return protocol_->CertificateOperation(protocol_, data.data(), data.size(), trusted.data(), trusted.size(),
                                           &output, &size, 1) == EFI_SUCCESS;
  }

  host::HostFirmware firmware_;
  CRYPTO_SERVICE_PROTOCOL *protocol_ = nullptr;
  std::string dir_;
};

TEST_F(CrossCheckTest, IdDataSignaturesAgreeWithOpenSslCms) {
  const struct {
    const char *fixture;
    const char *anchor;
    const char *digest;
    int differs;  // 0: both agree; 1: OpenSSL accepts and we refuse, -1: we accept and OpenSSL refuses
  } cases[] = {
      {"detached-sha1.p7", "root.der", "SHA1", 0},
      {"detached-sha256.p7", "root.der", "SHA256", 0},
      {"detached-sha384.p7", "root.der", "SHA384", 0},
      {"detached-sha512.p7", "root.der", "SHA512", 0},
      {"embedded-sha256.p7", "root.der", "SHA256", 0},
      {"detached-noattr-sha256.p7", "root.der", "SHA256", 0},
      {"embedded-noattr-sha256.p7", "root.der", "SHA256", 0},
      {"pss-sha256-salt32.p7", "root.der", "SHA256", 0},
      {"pss-sha512-salt64.p7", "root.der", "SHA512", 0},
      {"two-signers.p7", "root.der", "SHA256", 0},
      {"order-signer-int-root.p7", "root.der", "SHA256", 0},
      {"order-root-int-signer.p7", "root.der", "SHA256", 0},
      {"order-int-signer-root.p7", "root.der", "SHA256", 0},
      {"order-signer-root-int.p7", "root.der", "SHA256", 0},
      {"with-unrelated.p7", "root.der", "SHA256", 0},
      {"only-signer.p7", "root.der", "SHA256", 0},
      {"only-signer.p7", "intermediate.der", "SHA256", 0},
      {"no-signer-cert.p7", "root.der", "SHA256", 0},
      {"chain-no-bc.p7", "root.der", "SHA256", 0},
      {"chain-no-certsign.p7", "root.der", "SHA256", 0},
      {"chain-ca-false.p7", "root.der", "SHA256", 0},
      {"path.p7", "path-root-len1.der", "SHA256", 0},
      {"path.p7", "path-root-len0.der", "SHA256", 0},
      {"forged/pathlen1.p7", "forged/roles-root.der", "SHA256", 0},
      {"forged/pathlen0.p7", "forged/roles-root.der", "SHA256", 0},
      {"forged/pathlen0.p7", "forged/pathlen0-ca.der", "SHA256", 0},
      {"forged/v1-root-signed.p7", "forged/v1-root.der", "SHA256", 0},
      {"forged/v1-minted.p7", "forged/roles-root.der", "SHA256", 0},
      // The caller's own anchor, a version 1 certificate that is not self-issued: OpenSSL CA-tests the
      // anchor of a partial chain as well, the driver takes the anchor as the caller gives it.
      {"forged/v1-minted.p7", "forged/v1-ee.der", "SHA256", -1},
      {"detached-sha256.p7", "unrelated.der", "SHA256", 0},
      // A salt longer than the digest: RFC 8017 allows it, the driver refuses it.
      {"pss-sha256-salt64.p7", "root.der", "SHA256", 1},
      // Salt 20, the DER default and so not encoded: an absent salt length is read as 0.
      {"pss-sha256-salt20.p7", "root.der", "SHA256", 1},
      // Signed attributes that name the content ambiguously: both refuse (OpenSSL: "attribute error").
      {"forged/two-message-digests.p7", "forged/attacker-root.der", "SHA256", 0},
      {"forged/message-digest-two-values.p7", "forged/attacker-root.der", "SHA256", 0},
      {"forged/two-content-types.p7", "forged/attacker-root.der", "SHA256", 0},
      {"forged/signer-without-key-usage.p7", "forged/attacker-root.der", "SHA256", 0},
      // A CA whose keyUsage lacks digitalSignature signing data: -purpose any skips OpenSSL's key
      // usage check (its default S/MIME purpose refuses it too); the driver always makes it.
      {"forged/ca-signs-data.p7", "forged/attacker-root.der", "SHA256", 1},
      // A signatureAlgorithm naming its hash: accepted when that is the digestAlgorithm; beside another
      // one (RFC 5754 3.2) OpenSSL, which verifies under the digestAlgorithm alone, still accepts.
      {"timestamps/detached.p7", "timestamps/root.der", "SHA256", 0},
      {"timestamps/outer-sha256withrsa.p7", "timestamps/root.der", "SHA256", 0},
      {"timestamps/outer-sha512withrsa-over-sha256.p7", "timestamps/root.der", "SHA256", 1},
  };
  const std::string content = FixturePath("data.bin");
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " under " + c.anchor);
    const bool ours = Ours(c.fixture, c.anchor, OpenSslDigest(c.digest, Fixture("data.bin")));
    const bool openssl = Shell("openssl cms -verify -inform DER -binary -in " + FixturePath(c.fixture) +
                               " -content " + content + " -CAfile " + Pem(c.anchor) +
                               " -partial_chain -purpose any -out /dev/null") == 0;
    if (c.differs != 0) {
      EXPECT_EQ(openssl, c.differs > 0);
      EXPECT_EQ(ours, c.differs < 0);
    } else {
      EXPECT_EQ(ours, openssl);
    }
  }
}

TEST_F(CrossCheckTest, AuthenticodeAgreesWithOsslsigncode) {
  if (Shell("command -v osslsigncode") != 0) GTEST_SKIP() << "osslsigncode is not installed";
  const std::string ca = Pem("root.der");
  const std::string tsa_ca = Pem("tsa-ca.der");
  for (const char *name : {"authenticode-sha1", "authenticode-sha256", "authenticode-sha384", "authenticode-sha512",
                           "authenticode-ts-sha256"}) {
    SCOPED_TRACE(name);
    const std::string image = FixturePath(std::string(name) + ".efi");
    const bool theirs = Shell("osslsigncode verify -in " + image + " -CAfile " + ca + " -TSA-CAfile " + tsa_ca) == 0;
    EXPECT_TRUE(theirs);
    EXPECT_EQ(Ours(std::string(name) + ".p7", "root.der", Fixture(std::string(name) + ".digest")), theirs);
  }
}

// Code 16 beside `openssl ts -verify -data` on the outer signature value, the TSA's root as the only
// trusted certificate. OpenSSL is the oracle for every RFC 3161 field; where it verifies under the
// digestAlgorithm alone and ignores the signatureAlgorithm's hash, the row says so.
TEST_F(CrossCheckTest, TimeStampTokensAgreeWithOpenSslTs) {
  const struct {
    const char *fixture;
    const char *tsa_root;
    const char *digest;  // the caller's data for the outer signature: data.bin's digest, or the image's
    int differs;         // as above
  } cases[] = {
      {"timestamps/ts-good.p7", "timestamps/tsa-ca.der", "data", 0},
      {"timestamps/ts-other-policy.p7", "timestamps/tsa-ca.der", "data", 0},
      {"timestamps/ts-no-accuracy.p7", "timestamps/tsa-ca.der", "data", 0},
      {"timestamps/ts-ordering.p7", "timestamps/tsa-ca.der", "data", 0},
      {"timestamps/ts-nonce.p7", "timestamps/tsa-ca.der", "data", 0},
      {"timestamps/ts-no-tsa.p7", "timestamps/tsa-ca.der", "data", 0},
      {"timestamps/ts-bare.p7", "timestamps/tsa-ca.der", "data", 0},
      {"timestamps/ts-fraction.p7", "timestamps/tsa-ca.der", "data", 0},
      {"timestamps/ts-ess-v1.p7", "timestamps/tsa-ca.der", "data", 0},
      {"timestamps/ts-ess-v2-sha512.p7", "timestamps/tsa-ca.der", "data", 0},
      {"timestamps/ts-cms-good.p7", "timestamps/tsa-ca.der", "data", 0},
      {"timestamps/ts-sha256withrsa.p7", "timestamps/tsa-ca.der", "data", 0},
      {"timestamps/ts-sha512-imprint.p7", "timestamps/tsa-ca.der", "data", 0},
      {"timestamps/ts-wrong-imprint.p7", "timestamps/tsa-ca.der", "data", 0},
      {"timestamps/ts-bad-signature.p7", "timestamps/tsa-ca.der", "data", 0},
      {"timestamps/ts-imprint-sha384-holding-sha256.p7", "timestamps/tsa-ca.der", "data", 0},
      {"timestamps/ts-eku-not-critical.p7", "timestamps/tsa-ca.der", "data", 0},
      {"timestamps/ts-good.p7", "timestamps/root.der", "data", 0},
      // sha512WithRSAEncryption beside a SHA-256 digestAlgorithm: RFC 5754 3.2 pairs them, OpenSSL
      // does not look.
      {"timestamps/ts-sha512withrsa-over-sha256.p7", "timestamps/tsa-ca.der", "data", 1},
      {"authenticode-ts-sha256.p7", "tsa-ca.der", "image", 0},
      {"authenticode-ts-sha1-imprint.p7", "tsa-ca.der", "image", 0},
      {"authenticode-ts-nonce.p7", "tsa-ca.der", "image", 0},
      {"authenticode-ts-other-policy.p7", "tsa-ca.der", "image", 0},
      {"authenticode-ts-no-accuracy.p7", "tsa-ca.der", "image", 0},
      {"authenticode-ts-sha256withrsa.p7", "tsa-ca.der", "image", 0},
      {"authenticode-ts-wrong-imprint.p7", "tsa-ca.der", "image", 0},
      {"authenticode-ts-bad-signature.p7", "tsa-ca.der", "image", 0},
      {"detached-ts-sha256.p7", "tsa-ca.der", "data", 0},
  };
  const std::string edit = std::string(CRYPTO_SOURCE_DIR) + "/scripts/pkcs7-der-edit.py";
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " under " + c.tsa_root);
    const std::string token = dir_ + "/token.der";
    const std::string signature = dir_ + "/signature.bin";
    ASSERT_EQ(Shell("python3 " + edit + " token " + FixturePath(c.fixture) + " " + token), 0);
    ASSERT_EQ(Shell("python3 " + edit + " encdig " + FixturePath(c.fixture) + " " + signature), 0);
    const bool openssl = Shell("openssl ts -verify -token_in -in " + token + " -data " + signature + " -CAfile " +
                               Pem(c.tsa_root)) == 0;
    const Bytes data = Fixture(c.fixture);
    const Bytes trusted = Fixture(c.tsa_root);
    Bytes input = std::string(c.digest) == "data" ? OpenSslDigest("SHA256", Fixture("data.bin"))
                                                  : Fixture("authenticode-sha256.digest");
    UINT8 *output = input.data();
    UINTN size = input.size();
    const bool ours = protocol_->CertificateOperation(protocol_, data.data(), data.size(), trusted.data(),
                                                      trusted.size(), &output, &size, 16) == EFI_SUCCESS;
    if (c.differs != 0) {
      EXPECT_EQ(openssl, c.differs > 0);
      EXPECT_EQ(ours, c.differs < 0);
    } else {
      EXPECT_EQ(ours, openssl);
    }
  }
}

}  // namespace
