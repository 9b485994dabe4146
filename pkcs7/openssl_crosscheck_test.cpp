// The driver's verdicts beside OpenSSL's (`openssl cms -verify`) and osslsigncode's on the same
// fixtures and the same trust: the root as the only trusted certificate, no time check. Rows where
// the rules differ say so and pin both answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <string>

#include "host/der_builder.h"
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
      // A CA whose keyUsage lacks digitalSignature signing detached data, with the caller's digest:
      // -purpose any skips OpenSSL's key usage check, and the driver accepts it because the signature
      // binds the caller's digest (without caller data it refuses it: see KeyPurposesBesideOpenSsl).
      {"forged/ca-signs-data.p7", "forged/attacker-root.der", "SHA256", 0},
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

// Key purposes (pkcs7/fixtures/purpose/). OpenSSL's -purpose any checks none; the driver takes a
// CA's certificate-signing key over the caller's digest (and refuses it on content the caller does
// not pass), and refuses a key certified for time-stamping alone on anything but a token. OpenSSL's own purposes, where they decide the same
// question, are pinned beside: "smimesign" wants digitalSignature, "timestampsign" wants the TSA.
TEST_F(CrossCheckTest, KeyPurposesBesideOpenSsl) {
  const struct {
    const char *fixture;
    const char *anchor;
    const char *content;  // what the signature covers; the caller passes its SHA-256
    bool ours;
    bool any;         // openssl -purpose any
    const char *own;  // an OpenSSL purpose that decides the question, or null
    bool own_verdict;
  } cases[] = {
      // The platform key's write to KEK, bare as the write carries it: accepted with its digest.
      {"purpose/pk-kek-write.p7", "purpose/pk.der", "purpose/pk-kek-write.bin", true, true, "smimesign", false},
      {"forged/ca-signs-data.p7", "forged/attacker-root.der", "data.bin", true, true, "smimesign", false},
      // The TSA's leaf as a signer of id-data; the code signer of the same CA beside it.
      {"purpose/tsa-only-data.p7", "purpose/purpose-root.der", "data.bin", false, true, "timestampsign", true},
      {"purpose/code-signer-data.p7", "purpose/purpose-root.der", "data.bin", true, true, "timestampsign", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " under " + c.anchor);
    EXPECT_EQ(Ours(c.fixture, c.anchor, OpenSslDigest("SHA256", Fixture(c.content))), c.ours);
    // OpenSSL reads a SignedData only inside its ContentInfo: wrap a bare one.
    Bytes p7 = Fixture(c.fixture);
    ASSERT_GT(p7.size(), 4u);
    const std::size_t first = p7[1] < 0x80 ? 2 : 2 + (p7[1] & 0x7F);
    if (p7[first] != 0x06) p7 = host::Seq({host::Oid({1, 2, 840, 113549, 1, 7, 2}), host::Ctx(0, p7)});
    const std::string path = dir_ + "/wrapped.p7";
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(p7.data(), 1, p7.size(), file), p7.size());
    std::fclose(file);
    const std::string command = "openssl cms -verify -inform DER -binary -in " + path + " -content " +
                                FixturePath(c.content) + " -CAfile " + Pem(c.anchor) +
                                " -partial_chain -out /dev/null -purpose ";
    EXPECT_EQ(Shell(command + "any") == 0, c.any);
    if (c.own != nullptr) EXPECT_EQ(Shell(command + c.own) == 0, c.own_verdict) << c.own;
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
  // A TSA's leaf (extendedKeyUsage timeStamping alone) as the code signer: osslsigncode refuses it,
  // as the driver does; the code signer of the same CA passes both.
  const std::string purpose_root = Pem("purpose/purpose-root.der");
  for (const auto &[name, accepted] : {std::pair{"tsa-only", false}, std::pair{"code-signer", true}}) {
    SCOPED_TRACE(name);
    const std::string base = std::string("purpose/") + name;
    EXPECT_EQ(Shell("osslsigncode verify -in " + FixturePath(base + ".efi") + " -CAfile " + purpose_root) == 0, accepted);
    EXPECT_EQ(Ours(base + "-authenticode.p7", "purpose/purpose-root.der", Fixture(base + "-authenticode.digest")),
              accepted);
  }
}

}  // namespace
