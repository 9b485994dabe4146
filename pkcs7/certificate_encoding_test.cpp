// One certificate, one encoding: the fixtures of scripts/make-encoding-fixtures.sh keep the genuine
// TBSCertificate and signature and spell an unsigned octet another way. Each is refused beside its
// genuine control, as a certificate and inside a SignedData, by every code that verifies and by the
// codes that hand out certificate bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn1/der_reader.h"
#include "asn1/refusal.h"
#include "driver/base/call_arena.h"
#include "pkcs7/signed_data.h"
#include "host/host_firmware.h"
#include "pkcs7/verify/certificate_verification.h"
#include "pkcs7/pkcs7_test_support.h"

namespace {

using pkcs7_test::Bytes;
using pkcs7_test::ExactBuffer;
using pkcs7_test::Fixture;
using pkcs7_test::OpenSslDigest;

// The ways of make-encoding-fixtures.sh, and the rule that refuses each: the first refusal is kept, so
// a header that is not DER names its DER rule rather than the field it holds.
const struct {
  const char *mode;
  REFUSAL reason;  // REFUSAL_NONE: the parse passes and the signature check refuses
} kModes[] = {
    {"algorithm-without-null", X509_FAILURE_ALGORITHM_MISMATCH},
    {"algorithm-other-hash", X509_FAILURE_ALGORITHM_MISMATCH},
    {"after-signature", X509_FAILURE_AFTER_SIGNATURE},
    {"signature-zero", REFUSAL_NONE},  // k + 1 octets under the issuer's key
    {"outer-length", DER_FAILURE_LENGTH_NOT_MINIMAL},
    {"algorithm-length", DER_FAILURE_LENGTH_NOT_MINIMAL},
    {"signature-length", DER_FAILURE_LENGTH_NOT_MINIMAL},
    // Identifiers: a SEQUENCE marked primitive or a BIT STRING marked constructed, and either tag
    // number in the high form DER keeps for 31 and above.
    {"outer-primitive", DER_FAILURE_CONSTRUCTED_BIT},
    {"outer-high-tag", DER_FAILURE_TAG_NOT_MINIMAL},
    {"signature-constructed", DER_FAILURE_CONSTRUCTED_BIT},
    {"signature-high-tag", DER_FAILURE_TAG_NOT_MINIMAL},
};

class CertificateEncodingTest : public pkcs7_test::Pkcs7Test {};

TEST_F(CertificateEncodingTest, ReencodedCertificatesAreRefusedBesideTheGenuine) {
  const struct {
    const char *name;
    const char *issuer;
  } certs[] = {{"signer", "intermediate.der"}, {"intermediate", "root.der"}};
  for (const auto &c : certs) {
    X509_CERT *issuer = Cert(c.issuer);
    X509_CERT *genuine = Cert(std::string(c.name) + ".der");
    ASSERT_TRUE(issuer && genuine) << c.name;
    EXPECT_EQ(X509VerifyIssuedBy(issuer, genuine), 0) << c.name;
    for (const auto &m : kModes) {
      const std::string file = std::string("encoding/") + c.name + "-" + m.mode + ".der";
      SCOPED_TRACE(file);
      const Bytes der = Fixture(file);
      ASSERT_FALSE(der.empty());
      ASSERT_NE(der, Fixture(std::string(c.name) + ".der"));
      pkcs7_test::ExactBuffer &buffer = Own(der);
      REFUSAL reason = REFUSAL_NONE;
      X509_CERT *cert = X509ParseCertificate(buffer.data(), buffer.size(), &reason);
      EXPECT_EQ(static_cast<int>(reason), static_cast<int>(m.reason)) << RefusalText(reason);
      if (m.reason != REFUSAL_NONE) {
        EXPECT_EQ(cert, nullptr);
        continue;
      }
      // Same TBSCertificate, same signature value: only its length is not the modulus's.
      ASSERT_NE(cert, nullptr);
      EXPECT_EQ(Bytes(cert->Tbs, cert->Tbs + cert->TbsLength), Bytes(genuine->Tbs, genuine->Tbs + genuine->TbsLength));
      EXPECT_EQ(cert->SignatureLength, genuine->SignatureLength + 1);
      EXPECT_EQ(X509VerifyIssuedBy(issuer, cert), -1);
    }
  }
}

class EncodingProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
    protocol_ = firmware_.CryptoService();
    ASSERT_NE(protocol_, nullptr);
  }

  // Code Op over Data under Trusted (or none); *Output starts as Input (a digest) or null.
  EFI_STATUS Run(UINT8 op, const Bytes &data, const Bytes &trusted, Bytes input = {}) {
    const ExactBuffer data_buffer(data);
    const ExactBuffer trusted_buffer(trusted);
    const ExactBuffer input_buffer(input);
    UINT8 *output = input.empty() ? nullptr : input_buffer.data();
    UINTN size = input.size();
    const EFI_STATUS status = protocol_->CertificateOperation(
        protocol_, data_buffer.data(), data_buffer.size(), trusted.empty() ? nullptr : trusted_buffer.data(),
        trusted.size(), &output, &size, op);
    if (status == EFI_SUCCESS && (op == 17 || op == 18)) firmware_.SystemTable()->BootServices->FreePool(output);
    return status;
  }

  host::HostFirmware firmware_;
  CRYPTO_SERVICE_PROTOCOL *protocol_ = nullptr;
};

// A SignedData whose signer or intermediate certificate is re-encoded: code 1 refuses it where the
// genuine verifies, and so do codes 7 and 8, which hand out the certificate after verifying. Codes 2,
// 3 and 17 (18 lists the certificates outside the chain, none here) check no anchor, but every
// re-encoding the parser can see refuses the whole SignedData, and the chain they walk links a
// certificate to its issuer by the issuer's signature, which a signature of k + 1 octets fails.
TEST_F(EncodingProtocolTest, ReencodedCertificatesInASignedData) {
  const Bytes digest = OpenSslDigest("SHA256", Fixture("data.bin"));
  const Bytes root = Fixture("root.der");
  const Bytes genuine = Fixture("detached-sha256.p7");
  for (UINT8 op : {1, 7, 8}) EXPECT_EQ(Run(op, genuine, root, digest), EFI_SUCCESS) << int(op);
  for (UINT8 op : {2, 3, 17}) EXPECT_EQ(Run(op, genuine, {}), EFI_SUCCESS) << int(op);
  for (const char *who : {"signer", "intermediate"}) {
    for (const auto &m : kModes) {
      const std::string file = std::string("encoding/") + who + "-" + m.mode + ".p7";
      SCOPED_TRACE(file);
      const Bytes data = Fixture(file);
      ASSERT_FALSE(data.empty());
      // The SignedData's parse names the carried certificate's rule.
      if (m.reason != REFUSAL_NONE) {
        const ExactBuffer buffer(data);
        REFUSAL reason = REFUSAL_NONE;
        ArenaReset();
        EXPECT_EQ(Pkcs7ParseSignedData(buffer.data(), buffer.size(), &reason), nullptr);
        ArenaReset();
        EXPECT_EQ(reason, m.reason) << RefusalText(reason);
      }
      for (UINT8 op : {1, 7, 8}) EXPECT_EQ(Run(op, data, root, digest), EFI_SECURITY_VIOLATION) << int(op);
      for (UINT8 op : {2, 3, 17}) EXPECT_EQ(Run(op, data, {}), EFI_SECURITY_VIOLATION) << int(op);
    }
  }
}

// Codes 5 and 19 take a certificate alone: each re-encoding of the signer and the intermediate is
// refused where the genuine one verifies under its issuer and yields its subject.
TEST_F(EncodingProtocolTest, ReencodedCertificatesAlone) {
  const struct {
    const char *name;
    const char *issuer;
  } certs[] = {{"signer", "intermediate.der"}, {"intermediate", "root.der"}};
  for (const auto &c : certs) {
    const Bytes issuer = Fixture(c.issuer);
    Bytes name(256, 0);
    EXPECT_EQ(Run(5, Fixture(std::string(c.name) + ".der"), issuer), EFI_SUCCESS) << c.name;
    EXPECT_EQ(Run(19, Fixture(std::string(c.name) + ".der"), {}, name), EFI_SUCCESS) << c.name;
    for (const auto &m : kModes) {
      const std::string file = std::string("encoding/") + c.name + "-" + m.mode + ".der";
      SCOPED_TRACE(file);
      EXPECT_EQ(Run(5, Fixture(file), issuer), EFI_SECURITY_VIOLATION);
      // Code 19 reads the subject and checks no signature: the k + 1 octet signature still parses.
      EXPECT_EQ(Run(19, Fixture(file), {}, name),
                m.reason == REFUSAL_NONE ? EFI_SUCCESS : EFI_SECURITY_VIOLATION);
    }
  }
}

// The ContentInfo's [0] EXPLICIT wrapper marked primitive (A0 -> 80), which no signature covers: the
// SignedData is refused by every code that reads it, beside the genuine one.
TEST_F(EncodingProtocolTest, AContentInfoWrapperIsConstructed) {
  const Bytes digest = OpenSslDigest("SHA256", Fixture("data.bin"));
  const Bytes root = Fixture("root.der");
  const Bytes genuine = Fixture("detached-sha256.p7");
  const Bytes retagged = Fixture("encoding/content-info-primitive.p7");
  ASSERT_EQ(retagged.size(), genuine.size());
  for (UINT8 op : {1, 7, 8}) {
    EXPECT_EQ(Run(op, genuine, root, digest), EFI_SUCCESS) << int(op);
    EXPECT_EQ(Run(op, retagged, root, digest), EFI_SECURITY_VIOLATION) << int(op);
  }
  for (UINT8 op : {2, 3, 17}) {
    EXPECT_EQ(Run(op, genuine, {}), EFI_SUCCESS) << int(op);
    EXPECT_EQ(Run(op, retagged, {}), EFI_SECURITY_VIOLATION) << int(op);
  }
}

// The offset of the identifier of the element Path names: child indices from the outermost element
// down, -1 for the last child.
size_t ElementAt(const Bytes &der, const std::vector<int> &path) {
  size_t at = 0, end = der.size();
  for (const int wanted : path) {
    DER_ITEM item;
    EXPECT_EQ(DerReadItem(der.data() + at, end - at, &item), 0);
    size_t child = static_cast<size_t>(item.Content - der.data());
    const size_t child_end = child + item.Length;
    size_t last = child;
    for (int index = 0; child < child_end && (wanted < 0 || index <= wanted); index++) {
      last = child;
      DER_ITEM next;
      EXPECT_EQ(DerReadItem(der.data() + child, child_end - child, &next), 0);
      child = static_cast<size_t>(next.Content - der.data()) + next.Length;
    }
    at = last;
    end = child_end;
  }
  return at;
}

// Each EXPLICIT or IMPLICIT SET OF wrapper outside what a signature covers, marked primitive (its
// identifier's 0x20 bit cleared, its content left as it is): the SignedData no longer parses (code 2)
// or the token is no longer read (code 16), beside the genuine one.
TEST_F(EncodingProtocolTest, EveryWrapperIsConstructed) {
  const Bytes image = Fixture("authenticode-sha256.digest");
  auto token = [](std::initializer_list<int> inside) {
    std::vector<int> path = {1, 0, -1, 0, -1, 0, 1, 0};  // unsignedAttrs, its attribute, the token
    path.insert(path.end(), inside.begin(), inside.end());
    return path;
  };
  const struct {
    const char *what;
    const char *fixture;
    std::vector<int> path;
    UINT8 identifier;  // as the genuine fixture writes it
    UINT8 op;
  } cases[] = {
      {"ContentInfo [0]", "detached-sha256.p7", {1}, 0xA0, 2},
      {"eContent [0] of id-data", "embedded-sha256.p7", {1, 0, 2, 1}, 0xA0, 2},
      {"eContent [0] of SpcIndirectDataContent", "authenticode-sha256.p7", {1, 0, 2, 1}, 0xA0, 2},
      {"certificates [0]", "detached-sha256.p7", {1, 0, 3}, 0xA0, 2},
      {"signedAttrs [0]", "detached-sha256.p7", {1, 0, -1, 0, 3}, 0xA0, 2},
      {"unsignedAttrs [1]", "authenticode-ts-sha256.p7", {1, 0, -1, 0, -1}, 0xA1, 2},
      {"PSS hashAlgorithm [0]", "pss-sha256-salt32.p7", {1, 0, -1, 0, 4, 1, 0}, 0xA0, 2},
      {"PSS maskGenAlgorithm [1]", "pss-sha256-salt32.p7", {1, 0, -1, 0, 4, 1, 1}, 0xA1, 2},
      {"the token's ContentInfo [0]", "authenticode-ts-sha256.p7", token({1}), 0xA0, 16},
      {"the token's eContent [0]", "authenticode-ts-sha256.p7", token({1, 0, 2, 1}), 0xA0, 16},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes genuine = Fixture(c.fixture);
    const size_t at = ElementAt(genuine, c.path);
    ASSERT_EQ(genuine[at], c.identifier);
    Bytes primitive = genuine;
    primitive[at] = static_cast<UINT8>(primitive[at] & ~0x20);
    const Bytes input = c.op == 16 ? image : Bytes{};
    EXPECT_EQ(Run(c.op, genuine, {}, input), EFI_SUCCESS);
    EXPECT_EQ(Run(c.op, primitive, {}, input), EFI_SECURITY_VIOLATION);
  }
}

// Codes 5 and 19 and every trusted certificate take a certificate alone: it must fill its buffer.
TEST_F(EncodingProtocolTest, ACertificateAloneEndsWithItsBuffer) {
  const Bytes digest = OpenSslDigest("SHA256", Fixture("data.bin"));
  const Bytes signer = Fixture("signer.der");
  const Bytes intermediate = Fixture("intermediate.der");
  const Bytes root = Fixture("root.der");
  const Bytes p7 = Fixture("detached-sha256.p7");
  auto with = [](Bytes bytes, const Bytes &after) {
    bytes.insert(bytes.end(), after.begin(), after.end());
    return bytes;
  };
  Bytes name(64, 0);
  EXPECT_EQ(Run(5, signer, intermediate), EFI_SUCCESS);
  EXPECT_EQ(Run(19, signer, {}, name), EFI_SUCCESS);
  EXPECT_EQ(Run(1, p7, root, digest), EFI_SUCCESS);
  EXPECT_EQ(Run(4, p7, root), EFI_SUCCESS);
  for (const Bytes &after : {Bytes{0x00}, Bytes{0x05, 0x00}, root}) {
    SCOPED_TRACE(after.size());
    EXPECT_EQ(Run(5, with(signer, after), intermediate), EFI_SECURITY_VIOLATION);
    EXPECT_EQ(Run(5, signer, with(intermediate, after)), EFI_SECURITY_VIOLATION);
    EXPECT_EQ(Run(19, with(signer, after), {}, name), EFI_SECURITY_VIOLATION);
    EXPECT_EQ(Run(1, p7, with(root, after), digest), EFI_SECURITY_VIOLATION);
    EXPECT_EQ(Run(4, p7, with(root, after)), EFI_SECURITY_VIOLATION);
    EXPECT_EQ(Run(10, p7, with(root, after), digest), EFI_SECURITY_VIOLATION);
  }
}

// id-data spelt with a padded arc, or with an arc of 2^32 + 1 that a 32-bit reader wraps onto 1:
// neither is id-data, and the eContentType no longer matches the signed contentType attribute.
TEST_F(EncodingProtocolTest, OnlyTheOneEncodingOfIdData) {
  const Bytes digest = OpenSslDigest("SHA256", Fixture("data.bin"));
  const Bytes root = Fixture("root.der");
  EXPECT_EQ(Run(1, Fixture("detached-sha256.p7"), root, digest), EFI_SUCCESS);
  EXPECT_EQ(Run(1, Fixture("encoding/id-data-padded-arc.p7"), root, digest), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Run(1, Fixture("encoding/id-data-wrapped-arc.p7"), root, digest), EFI_SECURITY_VIOLATION);
}

// RFC 8017 8.2.2 step 1 for a SignerInfo: an encryptedDigest of k + 1 octets, its value unchanged,
// is refused on the PKCS#1 v1.5 and the PSS path, beside the genuine signatures.
TEST_F(EncodingProtocolTest, AnEncryptedDigestIsExactlyKOctets) {
  const Bytes digest = OpenSslDigest("SHA256", Fixture("data.bin"));
  const Bytes root = Fixture("root.der");
  for (const char *name : {"detached-sha256", "pss-sha256-salt32"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Run(1, Fixture(std::string(name) + ".p7"), root, digest), EFI_SUCCESS);
    EXPECT_EQ(Run(1, Fixture(std::string("encoding/") + name + "-encrypted-digest-zero.p7"), root, digest),
              EFI_SECURITY_VIOLATION);
  }
}

// An intermediate signed by its root with basicConstraints twice, cA FALSE then the genuine cA TRUE:
// the later no longer overrules the earlier, the certificate fails to parse. Its genuine twin, the
// same TBSCertificate without the first instance, passes.
TEST_F(EncodingProtocolTest, AnIntermediateWithTwoBasicConstraintsIsRefused) {
  const Bytes digest = OpenSslDigest("SHA256", Fixture("data.bin"));
  const Bytes root = Fixture("encoding/dup-root.der");
  const Bytes genuine = Fixture("encoding/dup-intermediate.der");
  const Bytes forged = Fixture("encoding/dup-intermediate-two-basic-constraints.der");
  EXPECT_EQ(Run(1, Fixture("encoding/dup-genuine.p7"), root, digest), EFI_SUCCESS);
  EXPECT_EQ(Run(1, Fixture("encoding/dup-two-basic-constraints.p7"), root, digest), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Run(5, genuine, root), EFI_SUCCESS);
  EXPECT_EQ(Run(5, forged, root), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Run(5, Fixture("encoding/dup-signer.der"), genuine), EFI_SUCCESS);
  EXPECT_EQ(Run(5, Fixture("encoding/dup-signer.der"), forged), EFI_SECURITY_VIOLATION);
}

}  // namespace
