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

  // Does `openssl cms -verify -partial_chain -purpose any` accept the SignedData at p7 under the
  // certificate in anchor_pem, over the file at content (none when empty)? -no_check_time for the
  // folders whose certificates are made anew on each run.
  bool OpenSslCms(const std::string &p7, const std::string &content, const std::string &anchor_pem,
                  bool no_check_time = false) {
    return Shell("openssl cms -verify -inform DER -binary -in " + p7 + (content.empty() ? "" : " -content " + content) +
                 " -CAfile " + anchor_pem + " -partial_chain -purpose any" + (no_check_time ? " -no_check_time" : "") +
                 " -out /dev/null") == 0;
  }

  // differs: 0 both agree; 1 OpenSSL accepts and we refuse; -1 we accept and OpenSSL refuses.
  static void ExpectVerdicts(bool ours, bool openssl, int differs) {
    if (differs != 0) {
      EXPECT_EQ(openssl, differs > 0);
      EXPECT_EQ(ours, differs < 0);
    } else {
      EXPECT_EQ(ours, openssl);
    }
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
      // Salt 20, the DER default and so not encoded: both read the absent salt length as 20.
      {"pss-sha256-salt20.p7", "root.der", "SHA256", 0},
      // Signed attributes that name the content ambiguously: both refuse (OpenSSL: "attribute error").
      {"forged/two-message-digests.p7", "forged/attacker-root.der", "SHA256", 0},
      {"forged/message-digest-two-values.p7", "forged/attacker-root.der", "SHA256", 0},
      {"forged/two-content-types.p7", "forged/attacker-root.der", "SHA256", 0},
      {"forged/signer-without-key-usage.p7", "forged/attacker-root.der", "SHA256", 0},
      // A CA whose keyUsage lacks digitalSignature signing detached data, with the caller's digest:
      // -purpose any skips OpenSSL's key usage check, and the driver accepts it because the signature
      // binds the caller's digest (without caller data it refuses it: see KeyPurposesBesideOpenSsl).
      {"forged/ca-signs-data.p7", "forged/attacker-root.der", "SHA256", 0},
      // One NULL more than a structure holds: both refuse each, beside its control (OpenSSL: "wrong
      // tag", "too long", "sequence length mismatch" or a failed signature).
      {"trailing/content-info-explicit.p7", "root.der", "SHA256", 0},
      {"trailing/content-info.p7", "root.der", "SHA256", 0},
      {"trailing/signed-data.p7", "root.der", "SHA256", 0},
      {"trailing/digest-algorithm.p7", "root.der", "SHA256", 0},
      {"trailing/encap-id-data.p7", "root.der", "SHA256", 0},
      {"trailing/econtent-id-data.p7", "root.der", "SHA256", 0},
      {"trailing/signer-info.p7", "root.der", "SHA256", 0},
      {"trailing/issuer-serial.p7", "root.der", "SHA256", 0},
      {"trailing/signer-digest-algorithm.p7", "root.der", "SHA256", 0},
      {"trailing/signature-algorithm.p7", "root.der", "SHA256", 0},
      {"trailing/pss-parameters.p7", "root.der", "SHA256", 0},
      {"trailing/pss-hash.p7", "root.der", "SHA256", 0},
      {"trailing/signed-attributes.p7", "trailing/trailing-root.der", "SHA256", 0},
      {"trailing/message-digest-attribute.p7", "trailing/trailing-root.der", "SHA256", 0},
      {"trailing/content-type-attribute.p7", "trailing/trailing-root.der", "SHA256", 0},
      {"trailing/unknown-attribute.p7", "trailing/trailing-root.der", "SHA256", 0},
      {"trailing/signing-time-values.p7", "trailing/trailing-root.der", "SHA256", 0},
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
    const bool openssl = OpenSslCms(FixturePath(c.fixture), content, Pem(c.anchor));
    ExpectVerdicts(ours, openssl, c.differs);
  }
}

// scripts/make-encoding-fixtures.sh: detached-sha256.p7 with its signer's or intermediate's
// certificate spelt another way outside the TBSCertificate, its eContentType spelt another way, or
// its signature led by a zero octet.
// OpenSSL refuses the changed outer algorithm, the element after the signature and the k + 1 octet
// signature too; it reads lengths as BER and so accepts the long forms, which DER and the driver do
// not, and tag numbers as BER, so it accepts the high tag form below 31 too. It reads the 33-bit arc
// as an OID other than id-data and does not hold the eContentType to the signed contentType
// attribute.
TEST_F(CrossCheckTest, ReencodedCertificatesAgreeWithOpenSslCms) {
  const struct {
    const char *fixture;
    int differs;  // as in IdDataSignaturesAgreeWithOpenSslCms
  } cases[] = {
      {"detached-sha256.p7", 0},
      {"encoding/signer-algorithm-without-null.p7", 0},
      {"encoding/signer-algorithm-other-hash.p7", 0},
      {"encoding/signer-after-signature.p7", 0},
      {"encoding/signer-signature-zero.p7", 0},
      {"encoding/signer-outer-length.p7", 1},
      {"encoding/signer-algorithm-length.p7", 1},
      {"encoding/signer-signature-length.p7", 1},
      {"encoding/intermediate-algorithm-without-null.p7", 0},
      {"encoding/intermediate-algorithm-other-hash.p7", 0},
      {"encoding/intermediate-after-signature.p7", 0},
      {"encoding/intermediate-signature-zero.p7", 0},
      {"encoding/intermediate-outer-length.p7", 1},
      {"encoding/intermediate-algorithm-length.p7", 1},
      {"encoding/intermediate-signature-length.p7", 1},
      // Identifiers: both refuse a SEQUENCE marked primitive and a BIT STRING marked constructed;
      // OpenSSL reads tag numbers as BER and takes the high form of 16 and 3, which DER has not.
      {"encoding/signer-outer-primitive.p7", 0},
      {"encoding/signer-outer-high-tag.p7", 1},
      {"encoding/signer-signature-constructed.p7", 0},
      {"encoding/signer-signature-high-tag.p7", 1},
      {"encoding/intermediate-outer-primitive.p7", 0},
      {"encoding/intermediate-outer-high-tag.p7", 1},
      {"encoding/intermediate-signature-constructed.p7", 0},
      {"encoding/intermediate-signature-high-tag.p7", 1},
      // The ContentInfo's [0] EXPLICIT marked primitive: both refuse ("explicit tag not constructed").
      {"encoding/content-info-primitive.p7", 0},
      {"encoding/id-data-padded-arc.p7", 0},
      {"encoding/id-data-wrapped-arc.p7", 1},
      // A SignerInfo's encryptedDigest of k + 1 octets: both refuse ("wrong signature length").
      {"pss-sha256-salt32.p7", 0},
      {"encoding/detached-sha256-encrypted-digest-zero.p7", 0},
      {"encoding/pss-sha256-salt32-encrypted-digest-zero.p7", 0},
  };
  const std::string content = FixturePath("data.bin");
  const std::string root = Pem("root.der");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fixture);
    const bool ours = Ours(c.fixture, "root.der", OpenSslDigest("SHA256", Fixture("data.bin")));
    const bool openssl = OpenSslCms(FixturePath(c.fixture), content, root);
    ExpectVerdicts(ours, openssl, c.differs);
    EXPECT_EQ(ours, std::string(c.fixture).find('/') == std::string::npos);  // the genuine controls only
  }
  // An intermediate with basicConstraints twice (cA FALSE, then cA TRUE), beside its genuine twin, under
  // their own root: both refuse it (OpenSSL: "invalid certificate").
  const std::string dup_root = Pem("encoding/dup-root.der");
  for (const char *fixture : {"encoding/dup-genuine.p7", "encoding/dup-two-basic-constraints.p7"}) {
    SCOPED_TRACE(fixture);
    const bool ours = Ours(fixture, "encoding/dup-root.der", OpenSslDigest("SHA256", Fixture("data.bin")));
    const bool openssl = OpenSslCms(FixturePath(fixture), content, dup_root);
    EXPECT_EQ(ours, openssl);
    EXPECT_EQ(ours, std::string(fixture) == "encoding/dup-genuine.p7");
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

// Certificate fields (scripts/make-certificate-field-fixtures.sh): each mutated certificate re-signed
// by its issuer, under the fixtures' own root, with -no_check_time. Both refuse a negative or padded
// pathLen, a padded serial or version, and keyCertSign read from unused bits or a count above 7.
// OpenSSL 3.0 takes the rest: octets after an extension's value, extensions in a version 1
// certificate, set unused bits that grant nothing needed, serials of 21 value octets or below zero.
TEST_F(CrossCheckTest, CertificateFieldsBesideOpenSsl) {
  const struct {
    const char *fixture;
    bool ours;
    bool openssl;
  } cases[] = {
      {"genuine", true, true},
      {"ca-pathlen-minus-1", false, false},
      {"ca-pathlen-minus-128", false, false},
      {"ca-pathlen-padded", false, false},
      {"ca-key-usage-unused-cert-sign", false, false},
      {"ca-key-usage-unused-count-8", false, false},
      {"signer-serial-padded", false, false},
      {"ca-version-padded", false, false},
      // DER wants unused bits zero (X.690 11.2.1); OpenSSL clears them and reads on.
      {"ca-key-usage-unused-bit-set", false, true},
      {"signer-key-usage-unused-bit-set", false, true},
      {"ca-key-usage-trailing", false, true},
      {"ca-basic-constraints-trailing", false, true},
      {"signer-extended-key-usage-trailing", false, true},
      // RFC 5280 4.1.2.9: extensions only in version 3.
      {"signer-v1-with-extensions", false, true},
      {"signer-explicit-v1-with-extensions", false, true},
      {"signer-serial-20-top-bit", true, true},
      {"signer-serial-zero", true, true},
      // RFC 5280 4.1.2.2: at most 20 octets, and positive (zero is tolerated, as real roots carry it).
      {"signer-serial-21", false, true},
      {"signer-serial-negative", false, true},
  };
  const std::string root = Pem("certificate-fields/root.der");
  for (const auto &c : cases) {
    const std::string fixture = std::string("certificate-fields/") + c.fixture + ".p7";
    SCOPED_TRACE(fixture);
    EXPECT_EQ(Ours(fixture, "certificate-fields/root.der", OpenSslDigest("SHA256", Fixture("data.bin"))), c.ours);
    EXPECT_EQ(OpenSslCms(FixturePath(fixture), FixturePath("data.bin"), root, true), c.openssl);
  }
}

// Trusted certificates that issue the signer themselves (pkcs7/fixtures/issuing-anchor/): OpenSSL
// CA-tests a partial chain's anchor as the driver does, for the SignedData (code 1) and for the
// signer's certificate alone (code 5, `openssl verify`); a certificate trusted as itself issues nothing.
TEST_F(CrossCheckTest, IssuingAnchorsAgreeWithOpenSsl) {
  const struct {
    const char *fixture;  // a SignedData over data.bin, or the certificate code 5 checks
    const char *anchor;
    bool accepted;
  } cases[] = {
      {"leaf-issued.p7", "leaf.der", false},
      {"leaf-issued-with-anchor.p7", "leaf.der", false},
      {"no-certsign-issued.p7", "no-certsign.der", false},
      {"no-certsign-issued-with-anchor.p7", "no-certsign.der", false},
      {"ca-issued.p7", "ca.der", true},
      {"ca-issued-with-anchor.p7", "ca.der", true},
      {"v1-issued.p7", "v1.der", true},
      {"v1-issued-with-anchor.p7", "v1.der", true},
      {"leaf-issued.p7", "leaf-signer.der", true},
      {"leaf-signer.der", "leaf.der", false},
      {"no-certsign-signer.der", "no-certsign.der", false},
      {"ca-signer.der", "ca.der", true},
      {"v1-signer.der", "v1.der", true},
      {"leaf.der", "leaf.der", true},
  };
  const std::string dir = "issuing-anchor/";
  for (const auto &c : cases) {
    const std::string fixture = dir + c.fixture;
    const std::string anchor = dir + c.anchor;
    SCOPED_TRACE(fixture + " under " + anchor);
    const bool certificate = fixture.size() > 4 && fixture.substr(fixture.size() - 4) == ".der";
    bool ours;
    bool openssl;
    if (certificate) {
      const Bytes data = Fixture(fixture);
      const Bytes trusted = Fixture(anchor);
      ours = protocol_->CertificateOperation(protocol_, data.data(), data.size(), trusted.data(), trusted.size(),
                                             nullptr, nullptr, 5) == EFI_SUCCESS;
      openssl = Shell("openssl verify -partial_chain -no_check_time -CAfile " + Pem(anchor) + " " + Pem(fixture)) == 0;
    } else {
      ours = Ours(fixture, anchor, OpenSslDigest("SHA256", Fixture("data.bin")));
      openssl = OpenSslCms(FixturePath(fixture), FixturePath("data.bin"), Pem(anchor), true);
    }
    EXPECT_EQ(ours, openssl);
    EXPECT_EQ(ours, c.accepted);
  }
}

// Carried certificates that bear the issuer's name ahead of the issuer (pkcs7/fixtures/chain/): each is
// tried and passed over, as OpenSSL (which tells them apart by authorityKeyIdentifier) builds the
// chain whatever the order; only the bound on issuer signatures makes the two differ.
TEST_F(CrossCheckTest, LookAlikeIssuersAgreeWithOpenSsl) {
  const struct {
    const char *fixture;
    bool ours;
    bool openssl;
  } cases[] = {
      {"genuine.p7", true, true},
      {"root-first.p7", true, true},
      {"lookalike-first.p7", true, true},
      {"lookalike-leaf-first.p7", true, true},
      {"lookalike-only.p7", false, false},
      {"lookalikes-beyond-bound.p7", false, true},
  };
  const std::string root = Pem("chain/root.der");
  for (const auto &c : cases) {
    const std::string fixture = std::string("chain/") + c.fixture;
    SCOPED_TRACE(fixture);
    EXPECT_EQ(Ours(fixture, "chain/root.der", OpenSslDigest("SHA256", Fixture("data.bin"))), c.ours);
    EXPECT_EQ(OpenSslCms(FixturePath(fixture), FixturePath("data.bin"), root, true), c.openssl);
  }
}

// pkcs7/fixtures/chain-review/ (scripts/make-chain-review-fixtures.sh): certificates named so that
// only the Name octets tell them from self-issued ones, beside controls; OpenSSL decides alike.
TEST_F(CrossCheckTest, ChainReviewAgreesWithOpenSsl) {
  const struct {
    const char *fixture;
    const char *anchor;
    bool accepted;
  } cases[] = {
      {"sub-named-as-root.p7", "root-pathlen-1.der", true},
      {"sub-named-as-root.p7", "root-pathlen-0.der", false},
      {"v1-ee-named-as-root.p7", "root-pathlen-1.der", false},
      {"v1-root-issued.p7", "v1-root.der", true},
      {"anchor-issued-first.p7", "any-root.der", true},
      {"anchor-issued-second.p7", "any-root.der", true},
      {"top-root-carried.p7", "top-root.der", true},
      {"top-root-carried.p7", "top-int.der", true},
      {"junk-root-carried.p7", "top-root.der", true},
      {"junk-root-carried.p7", "top-int.der", true},
  };
  for (const auto &c : cases) {
    const std::string fixture = std::string("chain-review/") + c.fixture;
    const std::string anchor = std::string("chain-review/") + c.anchor;
    SCOPED_TRACE(fixture + " under " + anchor);
    EXPECT_EQ(Ours(fixture, anchor, OpenSslDigest("SHA256", Fixture("data.bin"))), c.accepted);
    EXPECT_EQ(OpenSslCms(FixturePath(fixture), FixturePath("data.bin"), Pem(anchor), true), c.accepted);
  }
}

// pkcs7/fixtures/signer-fields/ (scripts/make-signer-field-fixtures.sh): one SignedData or SignerInfo
// field at a time beside its genuine control, under the folder's own root, with
// -no_check_time. The caller passes the SHA-256 of what OpenSSL is given as -content (data.bin, the
// other octets, or nothing). OpenSSL verifies -content in place of embedded content and never looks
// at the embedded octets; it hashes signed attributes as they are stored, sorted or not; and it does
// not compare the versions with the signer identifier's form. The driver holds all three.
TEST_F(CrossCheckTest, SignerFieldsBesideOpenSsl) {
  enum Given { kData, kOther, kNothing };
  const struct {
    const char *fixture;
    Given given;
    int differs;  // as in IdDataSignaturesAgreeWithOpenSslCms
  } cases[] = {
      {"detached", kData, 0},
      {"detached-resigned", kData, 0},
      // Embedded content that does not match: refused with and without the caller's digest.
      {"embedded", kNothing, 0},
      {"embedded", kData, 0},
      {"embedded-noattr", kNothing, 0},
      {"embedded-noattr", kData, 0},
      {"embedded-replaced", kNothing, 0},
      {"embedded-replaced", kData, 1},
      {"embedded-replaced", kOther, 0},
      {"embedded-noattr-replaced", kNothing, 0},
      {"embedded-noattr-replaced", kData, 1},
      {"embedded-noattr-replaced", kOther, 0},
      // digestAlgorithms must name the SignerInfo's digest.
      {"digest-set-sha512", kData, 0},
      {"digest-set-sha512-sha256", kData, 0},
      // signingTime once, with one value.
      {"two-signing-times", kData, 0},
      {"signing-time-two-values", kData, 0},
      // INTEGERs in DER.
      {"signed-data-version-padded", kData, 0},
      {"signer-version-padded", kData, 0},
      {"serial-padded", kData, 0},
      // Signed attributes in DER: signed over the unsorted order as stored, OpenSSL accepts.
      {"attributes-unsorted", kData, 1},
      {"attributes-unsorted-signed-sorted", kData, 0},
      {"attribute-values-unsorted", kData, 0},
      // Signers named by subjectKeyIdentifier (openssl cms -sign -keyid), and its versions.
      {"keyid", kData, 0},
      {"detached-keyid", kData, 0},
      {"keyid-other", kData, 0},
      {"keyid-signer-version-1", kData, 1},
      {"keyid-signed-data-version-1", kData, 1},
      // A time-stamp token whose signer is named by subjectKeyIdentifier, attached unsigned.
      {"stamped", kData, 0},
      {"stamped-keyid", kData, 0},
  };
  const std::string root = Pem("signer-fields/signer-fields-root.der");
  const std::string other = dir_ + "/other.bin";
  {
    const std::string text = "Not the content that was signed.\n";
    ASSERT_EQ(OpenSslDigest("SHA256", Bytes(text.begin(), text.end())), Fixture("signer-fields/other.sha256"));
    FILE *file = std::fopen(other.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
    std::fclose(file);
  }
  for (const auto &c : cases) {
    const std::string fixture = std::string("signer-fields/") + c.fixture + ".p7";
    SCOPED_TRACE(fixture + (c.given == kData ? " with data.bin" : c.given == kOther ? " with other octets" : ""));
    const Bytes digest = c.given == kData    ? OpenSslDigest("SHA256", Fixture("data.bin"))
                         : c.given == kOther ? Fixture("signer-fields/other.sha256")
                                             : Bytes{};
    const bool ours = Ours(fixture, "signer-fields/signer-fields-root.der", digest);
    const std::string content = c.given == kData ? FixturePath("data.bin") : c.given == kOther ? other : "";
    const bool openssl = OpenSslCms(FixturePath(fixture), content, root, true);
    ExpectVerdicts(ours, openssl, c.differs);
  }
}

// The SignedData wrapper and replayed certificate signatures (scripts/make-wrapper-fixtures.sh).
// Both refuse the certificates field under [3], an element after an empty [1] that no
// CertificateChoice is, and a ContentInfo of type 1.2.3.4; both take a Microsoft attribute
// certificate in front of the certificates. A certificate's signatureValue offered as a signature by
// its issuer over SHA-256 of its TBSCertificate (no signed attributes, the TBSCertificate as the
// content) is a valid signature to both; the driver refuses it where the certificate copied is in
// the call or is the anchor. Under the old certificate of a renewed platform key OpenSSL takes the
// carried self-signed one for its chain's top and refuses, on trust.
TEST_F(CrossCheckTest, WrapperAndReplayedSignaturesBesideOpenSsl) {
  const struct {
    const char *fixture;
    const char *anchor;
    const char *signed_cert;  // the certificate whose TBSCertificate is the content, or null: data.bin
    int differs;              // as in IdDataSignaturesAgreeWithOpenSslCms
  } cases[] = {
      {"detached-sha256.p7", "root.der", nullptr, 0},
      {"wrapper/attribute-certificate-first.p7", "root.der", nullptr, 0},
      {"wrapper/empty-choice-then-junk.p7", "root.der", nullptr, 0},
      {"wrapper/certificates-under-3.p7", "root.der", nullptr, 0},
      {"wrapper/content-type-other.p7", "root.der", nullptr, 0},
      {"wrapper/content-type-other-flat.p7", "root.der", nullptr, 0},
      {"wrapper/ca-replay.p7", "purpose/purpose-root.der", "purpose/code-signer.der", 0},
      {"wrapper/ca-replay-carried.p7", "purpose/purpose-root.der", "purpose/code-signer.der", 1},
      {"wrapper/pk-self-replay.p7", "purpose/pk.der", "purpose/pk.der", 1},
      {"wrapper/renewed-pk-replay.p7", "wrapper/renewed-pk.der", "wrapper/renewed-pk-old.der", 0},
      {"wrapper/renewed-pk-replay.p7", "wrapper/renewed-pk-old.der", "wrapper/renewed-pk-old.der", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " under " + c.anchor);
    Bytes content = Fixture("data.bin");
    if (c.signed_cert != nullptr) {
      // The TBSCertificate: the first element inside the Certificate SEQUENCE.
      const Bytes cert = Fixture(c.signed_cert);
      ASSERT_GT(cert.size(), 8u);
      const std::size_t at = cert[1] < 0x80 ? 2 : 2 + (cert[1] & 0x7F);
      std::size_t length = cert[at + 1];
      std::size_t header = 2;
      if (length >= 0x80) {
        header += length & 0x7F;
        length = 0;
        for (std::size_t i = at + 2; i < at + header; i++) length = (length << 8) | cert[i];
      }
      ASSERT_LE(at + header + length, cert.size());
      content = Bytes(cert.begin() + at, cert.begin() + at + header + length);
    }
    const std::string path = dir_ + "/content.bin";
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
    std::fclose(file);
    const bool ours = Ours(c.fixture, c.anchor, OpenSslDigest("SHA256", content));
    const bool openssl = OpenSslCms(FixturePath(c.fixture), path, Pem(c.anchor));
    ExpectVerdicts(ours, openssl, c.differs);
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

// The Authenticode signatures of pkcs7/fixtures/trailing/ in their images: osslsigncode's verdict on
// the signature beside code 1's, and on the time-stamp token beside code 16's.
TEST_F(CrossCheckTest, TrailingElementsInAuthenticodeAgreeWithOsslsigncode) {
  if (Shell("command -v osslsigncode") != 0) GTEST_SKIP() << "osslsigncode is not installed";
  const std::string tsa_ca = Pem("tsa-ca.der");
  const struct {
    const char *name;    // NAME.efi and NAME.p7
    const char *anchor;
    const char *digest;  // the image's Authenticode digest
    int token_differs;   // 0: both agree on the token; 1: osslsigncode takes it and we refuse it
    bool signature_differs = false;  // osslsigncode refuses the whole signature, code 1 passes
  } cases[] = {
      {"authenticode-sha256", "root.der", "authenticode-sha256.digest", 0},
      {"trailing/encap-indirect-data", "root.der", "authenticode-sha256.digest", 0},
      {"trailing/econtent-indirect-data", "root.der", "authenticode-sha256.digest", 0},
      {"trailing/indirect-data-signed", "trailing/trailing-root.der", "authenticode-sha256.digest", 0},
      {"trailing/indirect-data", "trailing/trailing-root.der", "authenticode-sha256.digest", 0},
      {"trailing/digest-info", "trailing/trailing-root.der", "authenticode-sha256.digest", 0},
      {"authenticode-ts-sha256", "root.der", "authenticode-ts-sha256.digest", 0},
      {"trailing/unsigned-attributes", "root.der", "authenticode-ts-sha256.digest", 0},
      {"trailing/token-signer-info", "root.der", "authenticode-ts-sha256.digest", 0},
      // osslsigncode reads the first value of the token's SET and passes over the NULL after it.
      {"trailing/token-values", "root.der", "authenticode-ts-sha256.digest", 1},
      // A NULL after the token attribute's SET: osslsigncode refuses the signature it cannot decode;
      // code 1 passes, as the unsigned attributes are not the signer's (the token is not attached).
      {"trailing/token-attribute", "root.der", "authenticode-ts-sha256.digest", 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = FixturePath(std::string(c.name) + ".efi");
    const std::string verify = "osslsigncode verify -in " + image + " -CAfile " + Pem(c.anchor) + " -TSA-CAfile " + tsa_ca;
    const bool theirs = Shell(verify) == 0;
    const bool their_token =
        std::system((verify + " 2>/dev/null | grep -q 'Timestamp Server Signature verification: ok'").c_str()) == 0;
    const std::string p7 = std::string(c.name) + ".p7";
    const Bytes digest = Fixture(c.digest);
    EXPECT_EQ(Ours(p7, c.anchor, digest), c.signature_differs ? !theirs : theirs);
    if (c.signature_differs) EXPECT_FALSE(theirs);
    Bytes input = digest;
    UINT8 *output = input.data();
    UINTN size = input.size();
    const Bytes data = Fixture(p7);
    const Bytes trusted = Fixture("tsa-ca.der");
    const bool our_token = protocol_->CertificateOperation(protocol_, data.data(), data.size(), trusted.data(),
                                                           trusted.size(), &output, &size, 16) == EFI_SUCCESS;
    if (c.token_differs != 0) {
      EXPECT_TRUE(their_token);
      EXPECT_FALSE(our_token);
    } else {
      EXPECT_EQ(our_token, their_token);
    }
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
    ExpectVerdicts(ours, openssl, c.differs);
  }
}

// scripts/make-pss-key-fixtures.sh: the RSASSA-PSS parameters are the ones used, and a key signs
// only as its SubjectPublicKeyInfo says. Both refuse parameters that name an MGF1 hash or a hash the
// signature was not made with, trailerField 2, a PSS-only key signing PKCS#1 v1.5 or below its own
// parameters, and RSA numbers labelled id-ecPublicKey or in a BIT STRING with unused bits, whether
// the key signs the data or a certificate. OpenSSL takes rsaEncryption without its NULL, which RFC
// 3279 2.3.1 requires and the driver holds to.
TEST_F(CrossCheckTest, PssParametersAndKeyAlgorithmsAgreeWithOpenSslCms) {
  const struct {
    const char *fixture;
    const char *digest;
    bool ours;
    bool openssl;
  } cases[] = {
      {"pss-mgf1-sha256.p7", "SHA256", true, true},
      {"pss-mgf1-sha1.p7", "SHA256", true, true},
      {"pss-says-mgf1-sha1.p7", "SHA256", false, false},
      {"pss-hash-sha512.p7", "SHA256", false, false},
      {"pss-trailer-1.p7", "SHA256", true, true},
      {"pss-trailer-2.p7", "SHA256", false, false},
      // Every parameter left out: SHA-1 (RFC 4055 3.1).
      {"pss-sha1-defaults.p7", "SHA1", true, true},
      {"pss-only-signs-pss.p7", "SHA256", true, true},
      {"pss-only-signs-pkcs1.p7", "SHA256", false, false},
      {"pss-bound-signs-pss.p7", "SHA256", true, true},
      {"pss-bound-salt-20.p7", "SHA256", false, false},
      {"pss-bound-mgf1-sha1.p7", "SHA256", false, false},
      {"signer-pkcs1.p7", "SHA256", true, true},
      {"signer-ec-label.p7", "SHA256", false, false},
      {"signer-ec-label-pss.p7", "SHA256", false, false},
      {"signer-unused-bits.p7", "SHA256", false, false},
      {"signer-no-null.p7", "SHA256", false, true},
      {"ca-chain.p7", "SHA256", true, true},
      {"ca-ec-label.p7", "SHA256", false, false},
  };
  const std::string root = Pem("pss-key/pss-root.der");
  const std::string content = FixturePath("data.bin");
  for (const auto &c : cases) {
    const std::string fixture = std::string("pss-key/") + c.fixture;
    SCOPED_TRACE(fixture);
    EXPECT_EQ(Ours(fixture, "pss-key/pss-root.der", OpenSslDigest(c.digest, Fixture("data.bin"))), c.ours);
    EXPECT_EQ(OpenSslCms(FixturePath(fixture), content, root, true), c.openssl);
  }
}

}  // namespace
