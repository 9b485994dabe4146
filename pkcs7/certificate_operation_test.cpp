// CertificateOperation through the protocol, as a caller sees it: the driver started in the host
// twin, the fixtures of scripts/make-pkcs7-fixtures.sh as Data and TrustedData, and OpenSSL as the
// oracle for digests, moduli and certificate positions.
#define X509_NAME OSSL_X509_NAME
#define PKCS7_SIGNER_INFO OSSL_PKCS7_SIGNER_INFO
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#undef X509_NAME
#undef PKCS7_SIGNER_INFO

#include "pkcs7/certificate_operation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "host/host_firmware.h"
#include "pkcs7/pkcs7_test_support.h"
#include "pkcs7/verify/signer_chain.h"

namespace {

using pkcs7_test::Bytes;
using pkcs7_test::ExactBuffer;
using pkcs7_test::Find;
using pkcs7_test::Fixture;
using pkcs7_test::Modulus;
using pkcs7_test::OpenSslDigest;
using pkcs7_test::TbsRecord;

constexpr EFI_STATUS kNoData = static_cast<EFI_STATUS>(-1);

Bytes DataDigest(const char *name) { return OpenSslDigest(name, Fixture("data.bin")); }

UINT32 TimeStampOf(const std::string &name) {
  std::ifstream in(pkcs7_test::FixturePath("timestamps.txt"));
  std::string fixture;
  UINT32 seconds;
  while (in >> fixture >> seconds) {
    if (fixture == name) return seconds;
  }
  ADD_FAILURE() << "no time-stamp recorded for " << name;
  return 0;
}

// What the caller passes and gets back through Output / OutputSize.
struct Call {
  Call(std::string data_name, std::string trusted_name = "", Bytes input_bytes = {})
      : data(std::move(data_name)), trusted(std::move(trusted_name)), input(std::move(input_bytes)) {}
  std::string data;     // fixture name, or "" for the bytes in `raw`
  std::string trusted;  // fixture name, or "" for `trusted_raw` (or no anchor when that is empty)
  Bytes input;          // *Output on entry (null when empty and no buffer) and *OutputSize
  size_t buffer = 0;    // a zeroed caller buffer of this many octets holding `input` first
  Bytes raw;
  Bytes trusted_raw;
};

class CertificateOperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
    protocol_ = firmware_.CryptoService();
    ASSERT_NE(protocol_, nullptr);
  }

  struct Outcome {
    EFI_STATUS status;
    UINT8 *output;
    UINTN output_size;
    const ExactBuffer *data;
    Bytes buffer;  // the caller's buffer after the call

    // The octets Output points to, when it points into Data.
    Bytes InData() const {
      EXPECT_GE(output, data->data());
      EXPECT_LE(output + output_size, data->data() + data->size());
      return Bytes(output, output + output_size);
    }
  };

  Outcome Run(UINT8 op, const Call &call, bool null_outputs = false) {
    const ExactBuffer &data = Own(call.data.empty() ? call.raw : Fixture(call.data));
    const Bytes trusted_bytes = call.trusted.empty() ? call.trusted_raw : Fixture(call.trusted);
    const ExactBuffer *trusted = trusted_bytes.empty() ? nullptr : &Own(trusted_bytes);
    Bytes caller = call.input;
    if (call.buffer > caller.size()) caller.resize(call.buffer, 0);
    ExactBuffer &buffer = Own(caller);
    UINT8 *output = caller.empty() ? nullptr : buffer.data();
    UINTN output_size = call.input.empty() ? call.buffer : call.input.size();
    Outcome outcome = {};
    outcome.data = &data;
    outcome.status = protocol_->CertificateOperation(
        protocol_, data.data(), data.size(), trusted ? trusted->data() : nullptr, trusted ? trusted->size() : 0,
        null_outputs ? nullptr : &output, null_outputs ? nullptr : &output_size, op);
    outcome.output = output;
    outcome.output_size = output_size;
    outcome.buffer.assign(buffer.data(), buffer.data() + caller.size());
    EXPECT_EQ(CurrentContext, nullptr);
    return outcome;
  }
  EFI_STATUS Status(UINT8 op, const Call &call) { return Run(op, call).status; }

  ExactBuffer &Own(const Bytes &bytes) {
    owned_.emplace_back(std::make_unique<ExactBuffer>(bytes));
    return *owned_.back();
  }

  host::HostFirmware firmware_;
  CRYPTO_SERVICE_PROTOCOL *protocol_ = nullptr;
  std::vector<std::unique_ptr<ExactBuffer>> owned_;
};

TEST_F(CertificateOperationTest, EmptyDataAndUnknownCodes) {
  UINT8 byte = 0x30;
  UINT8 *output = nullptr;
  UINTN size = 0;
  for (UINT8 op : {0, 1, 19, 20, 255}) {
    EXPECT_EQ(protocol_->CertificateOperation(protocol_, nullptr, 1, nullptr, 0, &output, &size, op), kNoData);
    EXPECT_EQ(protocol_->CertificateOperation(protocol_, &byte, 0, nullptr, 0, &output, &size, op), kNoData);
  }
  // Code 0 does not parse what it is given.
  EXPECT_EQ(protocol_->CertificateOperation(protocol_, &byte, 1, nullptr, 0, nullptr, nullptr, 0), EFI_SUCCESS);
  for (unsigned op = 20; op <= 255; op++) {
    EXPECT_EQ(Status(static_cast<UINT8>(op), {"detached-sha256.p7"}), EFI_SECURITY_VIOLATION) << op;
  }
}

TEST_F(CertificateOperationTest, MissingOutputsFailBeforeParsing) {
  for (UINT8 op : {1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}) {
    EXPECT_EQ(Run(op, {"detached-sha256.p7", "root.der"}, true).status, EFI_SECURITY_VIOLATION) << int(op);
  }
  // Code 4 alone may do without them, as long as an anchor decides it.
  EXPECT_EQ(Run(4, {"order-signer-int-root.p7", "root.der"}, true).status, EFI_SUCCESS);
  EXPECT_EQ(Run(4, {"order-signer-int-root.p7"}, true).status, EFI_SECURITY_VIOLATION);
  // Buffers the codes write into must be there.
  EXPECT_EQ(Status(6, {"detached-sha256.p7"}), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Status(19, {"signer.der"}), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Status(9, {"detached-sha256.p7"}), EFI_SECURITY_VIOLATION);
  // Code 5 needs its trusted certificate.
  EXPECT_EQ(Status(5, {"signer.der"}), EFI_SECURITY_VIOLATION);
}

TEST_F(CertificateOperationTest, SignatureOverDetachedContentAndItsDigest) {
  const struct {
    const char *fixture;
    const char *digest;
  } signed_data[] = {{"detached-sha1.p7", "SHA1"},     {"detached-sha256.p7", "SHA256"},
                     {"detached-sha384.p7", "SHA384"}, {"detached-sha512.p7", "SHA512"},
                     {"embedded-sha256.p7", "SHA256"}, {"bare-sha256.p7", "SHA256"},
                     {"pss-sha256-salt32.p7", "SHA256"},
                     {"pss-sha512-salt64.p7", "SHA512"}, {"two-signers.p7", "SHA256"}};
  for (const auto &s : signed_data) {
    SCOPED_TRACE(s.fixture);
    const Bytes digest = DataDigest(s.digest);
    EXPECT_EQ(Status(1, {s.fixture, "", digest}), EFI_SUCCESS);
    Bytes other = digest;
    other.back() ^= 1;
    EXPECT_EQ(Status(1, {s.fixture, "", other}), EFI_SECURITY_VIOLATION);
    Bytes longer = digest;
    longer.push_back(0);
    EXPECT_EQ(Status(1, {s.fixture, "", longer}), EFI_SECURITY_VIOLATION);
    // Without the caller's digest the signature over the authenticated attributes alone decides.
    EXPECT_EQ(Status(1, {s.fixture}), EFI_SUCCESS);
  }
  // A salt longer than the digest is refused, though RFC 8017 would allow it.
  EXPECT_EQ(Status(1, {"pss-sha256-salt64.p7", "", DataDigest("SHA256")}), EFI_SECURITY_VIOLATION);
  // A salt of 20 is RFC 4055's default and so left out of the DER parameters: read as 20, it verifies.
  EXPECT_EQ(Status(1, {"pss-sha256-salt20.p7", "", DataDigest("SHA256")}), EFI_SUCCESS);
  Bytes other = DataDigest("SHA256");
  other.back() ^= 1;
  EXPECT_EQ(Status(1, {"pss-sha256-salt20.p7", "", other}), EFI_SECURITY_VIOLATION);
  // Without authenticated attributes the content's digest is what was signed: detached, the caller's
  // digest is required; embedded, the content is hashed, and a caller's digest must be that one.
  for (const char *noattr : {"detached-noattr-sha256.p7", "embedded-noattr-sha256.p7"}) {
    EXPECT_EQ(Status(1, {noattr, "", DataDigest("SHA256")}), EFI_SUCCESS) << noattr;
    EXPECT_EQ(Status(1, {noattr, "", DataDigest("SHA1")}), EFI_SECURITY_VIOLATION) << noattr;
  }
  EXPECT_EQ(Status(1, {"detached-noattr-sha256.p7"}), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Status(1, {"embedded-noattr-sha256.p7"}), EFI_SUCCESS);
}

// pkcs7/fixtures/signer-fields/: a signer named by subjectKeyIdentifier (version 3, as `openssl cms
// -sign -keyid` writes it) is found as one named by issuer and serial number, in every code. The two
// SignedData carry the same signer certificate over the same content, so each code answers alike,
// pointing at the same certificate or key; a time-stamp token's signer named so is found as well.
TEST_F(CertificateOperationTest, SignerNamedBySubjectKeyIdentifierInEveryCode) {
  const std::string root = "signer-fields/signer-fields-root.der";
  const Bytes digest = DataDigest("SHA256");
  const struct {
    const char *by_serial;
    const char *by_key_id;
  } pairs[] = {
      {"signer-fields/detached.p7", "signer-fields/keyid.p7"},
      {"signer-fields/detached.p7", "signer-fields/detached-keyid.p7"},
      {"signer-fields/stamped.p7", "signer-fields/stamped-keyid.p7"},
  };
  for (const auto &pair : pairs) {
    for (UINT8 op : {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}) {
      SCOPED_TRACE(std::string(pair.by_key_id) + " code " + std::to_string(op));
      Call by_serial(pair.by_serial, root, digest);
      Call by_key_id(pair.by_key_id, root, digest);
      if (op == 19) {
        by_serial.input.clear();
        by_key_id.input.clear();
        by_serial.buffer = by_key_id.buffer = 128;
      }
      const Outcome expected = Run(op, by_serial);
      const Outcome got = Run(op, by_key_id);
      EXPECT_EQ(got.status, expected.status);
      EXPECT_EQ(got.output_size, expected.output_size);
      EXPECT_EQ(got.buffer, expected.buffer);
      const bool into_data = expected.status == EFI_SUCCESS && expected.output != nullptr &&
                             expected.output >= expected.data->data() &&
                             expected.output < expected.data->data() + expected.data->size();
      if (into_data) EXPECT_EQ(got.InData(), expected.InData());
      if ((op == 17 || op == 18) && expected.status == EFI_SUCCESS) {
        EXPECT_EQ(firmware_.SystemTable()->BootServices->FreePool(expected.output), EFI_SUCCESS);
        EXPECT_EQ(firmware_.SystemTable()->BootServices->FreePool(got.output), EFI_SUCCESS);
      }
    }
    EXPECT_EQ(Status(1, {pair.by_key_id, root, digest}), EFI_SUCCESS);
    EXPECT_EQ(Status(8, {pair.by_key_id, root, digest}), EFI_SUCCESS);
  }
  // The genTime comes from the keyid token as from its twin.
  std::ifstream in(pkcs7_test::FixturePath("signer-fields/stamped.gentime"));
  UINT64 gen_time = 0;
  ASSERT_TRUE(in >> gen_time);
  const Outcome stamped = Run(16, {"signer-fields/stamped-keyid.p7", root, digest});
  EXPECT_EQ(stamped.status, EFI_SUCCESS);
  EXPECT_EQ(stamped.output_size & 0xFFFFFFFFu, gen_time);
  // A key identifier that no certificate carries names no signer.
  for (UINT8 op : {1, 2, 8, 15}) {
    EXPECT_EQ(Status(op, {"signer-fields/keyid-other.p7", root, digest}), EFI_SECURITY_VIOLATION) << int(op);
  }
}

// pkcs7/fixtures/signer-fields/: embedded id-data is hashed whether or not the caller passes data,
// and with caller data both must hold: the content's digest is the messageDigest (or, without
// attributes, the signed digest) and the caller's digest is the content's.
TEST_F(CertificateOperationTest, EmbeddedContentMustBeWhatWasSigned) {
  const std::string root = "signer-fields/signer-fields-root.der";
  const Bytes data = DataDigest("SHA256");
  const Bytes other = Fixture("signer-fields/other.sha256");
  const struct {
    const char *fixture;
    Bytes caller;
    EFI_STATUS status;
  } cases[] = {
      {"embedded", {}, EFI_SUCCESS},
      {"embedded", data, EFI_SUCCESS},
      {"embedded", other, EFI_SECURITY_VIOLATION},
      {"embedded-noattr", {}, EFI_SUCCESS},
      {"embedded-noattr", data, EFI_SUCCESS},
      {"embedded-noattr", other, EFI_SECURITY_VIOLATION},
      {"embedded-replaced", {}, EFI_SECURITY_VIOLATION},
      {"embedded-replaced", data, EFI_SECURITY_VIOLATION},
      {"embedded-replaced", other, EFI_SECURITY_VIOLATION},
      {"embedded-noattr-replaced", {}, EFI_SECURITY_VIOLATION},
      {"embedded-noattr-replaced", data, EFI_SECURITY_VIOLATION},
      {"embedded-noattr-replaced", other, EFI_SECURITY_VIOLATION},
  };
  for (const auto &c : cases) {
    const std::string fixture = std::string("signer-fields/") + c.fixture + ".p7";
    for (UINT8 op : {1, 7, 8, 11}) {
      EXPECT_EQ(Status(op, {fixture, root, c.caller}), c.status) << fixture << " code " << int(op) << " caller data "
                                                                 << c.caller.size();
    }
  }
}

// pkcs7/fixtures/signer-fields/: the other field rules, each forgery signed anew over what its
// signature covers beside the genuine control.
TEST_F(CertificateOperationTest, SignerFieldRules) {
  const std::string root = "signer-fields/signer-fields-root.der";
  const struct {
    const char *fixture;
    EFI_STATUS status;
    bool parses;  // code 2 finds the signer; a field the parser refuses fails every code that reads it
  } cases[] = {
      {"detached", EFI_SUCCESS, true},
      {"detached-resigned", EFI_SUCCESS, true},
      {"digest-set-sha512-sha256", EFI_SUCCESS, true},
      {"digest-set-sha512", EFI_SECURITY_VIOLATION, false},
      {"two-signing-times", EFI_SECURITY_VIOLATION, false},
      {"signing-time-two-values", EFI_SECURITY_VIOLATION, false},
      {"signed-data-version-padded", EFI_SECURITY_VIOLATION, false},
      {"signer-version-padded", EFI_SECURITY_VIOLATION, false},
      {"serial-padded", EFI_SECURITY_VIOLATION, false},
      {"attributes-unsorted", EFI_SECURITY_VIOLATION, false},
      {"attributes-unsorted-signed-sorted", EFI_SECURITY_VIOLATION, false},
      {"attribute-values-unsorted", EFI_SECURITY_VIOLATION, false},
      {"keyid", EFI_SUCCESS, true},
      {"keyid-other", EFI_SECURITY_VIOLATION, false},
      {"keyid-signer-version-1", EFI_SECURITY_VIOLATION, false},
      {"keyid-signed-data-version-1", EFI_SECURITY_VIOLATION, false},
  };
  for (const auto &c : cases) {
    const std::string fixture = std::string("signer-fields/") + c.fixture + ".p7";
    EXPECT_EQ(Status(1, {fixture, root, DataDigest("SHA256")}), c.status) << fixture;
    EXPECT_EQ(Status(2, {fixture}) == EFI_SUCCESS, c.parses) << fixture;
  }
}

TEST_F(CertificateOperationTest, AuthenticodeImageDigest) {
  for (const char *name : {"authenticode-sha1", "authenticode-sha256", "authenticode-sha384", "authenticode-sha512"}) {
    SCOPED_TRACE(name);
    const std::string p7 = std::string(name) + ".p7";
    const Bytes digest = Fixture(std::string(name) + ".digest");
    EXPECT_EQ(Status(1, {p7, "root.der", digest}), EFI_SUCCESS);
    Bytes other = digest;
    other[0] ^= 0x80;
    EXPECT_EQ(Status(1, {p7, "root.der", other}), EFI_SECURITY_VIOLATION);
    Bytes shorter(digest.begin(), digest.end() - 1);
    EXPECT_EQ(Status(1, {p7, "root.der", shorter}), EFI_SECURITY_VIOLATION);
    // No data: the signature over the SpcIndirectDataContent is checked, the image is not.
    EXPECT_EQ(Status(1, {p7, "root.der"}), EFI_SUCCESS);
  }
}

TEST_F(CertificateOperationTest, TrustAnchors) {
  const Bytes digest = DataDigest("SHA256");
  const struct {
    const char *anchor;
    Bytes record;
    EFI_STATUS verify;      // code 1
    EFI_STATUS any;         // code 10
  } cases[] = {
      {"signer.der", {}, EFI_SUCCESS, EFI_SUCCESS},        // by identity of its TBSCertificate
      {"intermediate.der", {}, EFI_SUCCESS, EFI_SUCCESS},  // the signer's issuer
      {"root.der", {}, EFI_SUCCESS, EFI_SUCCESS},          // through the linked intermediate
      {"unrelated.der", {}, EFI_SECURITY_VIOLATION, EFI_SECURITY_VIOLATION},
      {"tsa-ca.der", {}, EFI_SECURITY_VIOLATION, EFI_SECURITY_VIOLATION},
      {"", TbsRecord("signer.der", "SHA256"), EFI_SUCCESS, EFI_SUCCESS},
      {"", TbsRecord("signer.der", "SHA384"), EFI_SUCCESS, EFI_SUCCESS},
      {"", TbsRecord("signer.der", "SHA512"), EFI_SUCCESS, EFI_SUCCESS},
      {"", TbsRecord("intermediate.der", "SHA256"), EFI_SUCCESS, EFI_SUCCESS},
      // Above the direct issuer, through the linked intermediate, as a certificate anchor is met.
      {"", TbsRecord("root.der", "SHA256"), EFI_SUCCESS, EFI_SUCCESS},
      {"", TbsRecord("unrelated.der", "SHA256"), EFI_SECURITY_VIOLATION, EFI_SECURITY_VIOLATION},
      {"", Bytes(47, 0x11), EFI_SECURITY_VIOLATION, EFI_SECURITY_VIOLATION},
      {"", Bytes(81, 0x11), EFI_SECURITY_VIOLATION, EFI_SECURITY_VIOLATION},
      {"", Bytes(36, 0x11), EFI_SECURITY_VIOLATION, EFI_SECURITY_VIOLATION},  // a SHA-1 digest is no anchor
      {"", Bytes(16, 0x11), EFI_SECURITY_VIOLATION, EFI_SECURITY_VIOLATION},  // the time alone
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.anchor) + " / record of " + std::to_string(c.record.size()));
    Call call = {"order-signer-int-root.p7", c.anchor, digest};
    call.trusted_raw = c.record;
    EXPECT_EQ(Status(1, call), c.verify);
    EXPECT_EQ(Status(10, call), c.any);
    // The trust-only codes decide without the signature: a wrong digest does not matter.
    call.input[0] ^= 1;
    EXPECT_EQ(Status(4, call), c.verify);
    EXPECT_EQ(Status(12, call), c.any);
    EXPECT_EQ(Status(1, call), EFI_SECURITY_VIOLATION);
  }
  // No anchor: the trust-only codes check the signature instead.
  EXPECT_EQ(Status(4, {"order-signer-int-root.p7", "", digest}), EFI_SUCCESS);
  Bytes wrong = digest;
  wrong[5] ^= 1;
  EXPECT_EQ(Status(4, {"order-signer-int-root.p7", "", wrong}), EFI_SECURITY_VIOLATION);
  // The chain is built whatever the order of the certificates field: in the order root,
  // intermediate, signer the root is linked too, so its TBS digest meets it.
  EXPECT_EQ(Status(1, {"order-root-int-signer.p7", "root.der", digest}), EFI_SUCCESS);
  EXPECT_EQ(Status(1, {"order-root-int-signer.p7", "intermediate.der", digest}), EFI_SUCCESS);
  Call root_digest = {"order-root-int-signer.p7", "", digest};
  root_digest.trusted_raw = TbsRecord("root.der", "SHA256");
  EXPECT_EQ(Status(1, root_digest), EFI_SUCCESS);
  // The signer's certificate must be carried.
  EXPECT_EQ(Status(1, {"no-signer-cert.p7", "root.der", digest}), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Status(1, {"no-signer-cert.p7", "", digest}), EFI_SECURITY_VIOLATION);
}

// What codes 3, 7, 13, 14, 17 and 18 see does not depend on the order of the certificates field.
TEST_F(CertificateOperationTest, ChainOrder) {
  const Bytes digest = DataDigest("SHA256");
  const struct {
    const char *fixture;
    const char *top;                      // chain top, or null
    std::vector<std::string> in_chain;    // code 17, in field order
    std::vector<std::string> outside;     // code 18
  } cases[] = {
      {"order-signer-int-root.p7", "root.der", {"signer.der", "intermediate.der", "root.der"}, {}},
      {"order-root-int-signer.p7", "root.der", {"root.der", "intermediate.der", "signer.der"}, {}},
      {"order-int-signer-root.p7", "root.der", {"intermediate.der", "signer.der", "root.der"}, {}},
      {"order-signer-root-int.p7", "root.der", {"signer.der", "root.der", "intermediate.der"}, {}},
      {"with-unrelated.p7", "intermediate.der", {"signer.der", "intermediate.der"}, {"unrelated.der"}},
      {"only-signer.p7", nullptr, {"signer.der"}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fixture);
    const Outcome top = Run(3, {c.fixture});
    ASSERT_EQ(top.status, EFI_SUCCESS);
    const Outcome verified_top = Run(7, {c.fixture, "", digest});
    ASSERT_EQ(verified_top.status, EFI_SUCCESS);
    if (c.top == nullptr) {
      EXPECT_EQ(top.output, nullptr);
      EXPECT_EQ(top.output_size, 0u);
      EXPECT_EQ(verified_top.output, nullptr);
      EXPECT_EQ(Status(14, {c.fixture}), EFI_SECURITY_VIOLATION);
      EXPECT_EQ(Status(13, {c.fixture, "", digest}), EFI_SECURITY_VIOLATION);
    } else {
      EXPECT_EQ(top.InData(), Fixture(c.top));
      EXPECT_EQ(verified_top.InData(), Fixture(c.top));
      EXPECT_EQ(Run(14, {c.fixture}).InData(), Modulus(c.top));
      EXPECT_EQ(Run(13, {c.fixture, "", digest}).InData(), Modulus(c.top));
    }
    for (UINT8 op : {17, 18}) {
      const auto &expected = op == 17 ? c.in_chain : c.outside;
      const Outcome list = Run(op, {c.fixture});
      if (expected.empty()) {
        EXPECT_EQ(list.status, EFI_SECURITY_VIOLATION) << int(op);
        continue;
      }
      ASSERT_EQ(list.status, EFI_SUCCESS) << int(op);
      ASSERT_EQ(list.output_size, CERT_LIST_HEADER_SIZE + CERT_LIST_ENTRY_SIZE * expected.size());
      EXPECT_EQ(firmware_.MemoryTypeOf(list.output), EfiBootServicesData);
      ASSERT_EQ(list.output[0], expected.size());
      const Bytes data = Fixture(c.fixture);
      for (size_t k = 0; k < expected.size(); k++) {
        const UINT8 *entry = list.output + 1 + 12 * k;
        UINT32 length = 0;
        UINT64 address = 0;
        for (int i = 0; i < 4; i++) length |= UINT32(entry[i]) << (8 * i);
        for (int i = 0; i < 8; i++) address |= UINT64(entry[4 + i]) << (8 * i);
        const Bytes cert = Fixture(expected[k]);
        EXPECT_EQ(length, cert.size()) << expected[k];
        EXPECT_EQ(address - reinterpret_cast<UINT64>(list.data->data()), Find(data, cert)) << expected[k];
      }
      EXPECT_EQ(firmware_.SystemTable()->BootServices->FreePool(list.output), EFI_SUCCESS);
    }
  }
  EXPECT_EQ(firmware_.OutstandingPool(EfiBootServicesData), 0u);
}

TEST_F(CertificateOperationTest, RefusedIssuersFailChainBuilding) {
  const Bytes digest = DataDigest("SHA256");
  const struct {
    const char *fixture;
    const char *intermediate;
  } chains[] = {{"chain-no-bc.p7", "int-no-bc.der"},
                {"chain-no-certsign.p7", "int-no-certsign.der"},
                {"chain-ca-false.p7", "int-ca-false.der"}};
  for (const auto &[fixture, intermediate] : chains) {
    SCOPED_TRACE(fixture);
    // The signature alone is fine.
    EXPECT_EQ(Status(1, {fixture, "", digest}), EFI_SUCCESS);
    EXPECT_EQ(Status(8, {fixture, "", digest}), EFI_SECURITY_VIOLATION);
    for (UINT8 op : {2, 3, 14, 15, 17, 18}) EXPECT_EQ(Status(op, {fixture}), EFI_SECURITY_VIOLATION) << int(op);
    EXPECT_EQ(Status(1, {fixture, "root.der", digest}), EFI_SECURITY_VIOLATION);
    // Relaxed trust links nothing, so it can pass by the digest of the refused intermediate.
    Call any = {fixture, "", digest};
    any.trusted_raw = TbsRecord(intermediate, "SHA256");
    EXPECT_EQ(Status(10, any), EFI_SUCCESS);
    EXPECT_EQ(Status(1, any), EFI_SECURITY_VIOLATION);
  }
}

// A key is handed out, as it is used, only as its certificate labels it: rsaEncryption with NULL or
// id-RSASSA-PSS, without unused bits. A certificate of another label still parses: it is listed,
// handed out whole and named.
TEST_F(CertificateOperationTest, KeysOnlyOfRsaKeyAlgorithms) {
  const struct {
    const char *fixture;
    UINT8 op;
    bool key;
  } cases[] = {
      {"pss-key/signer-pkcs1.p7", 15, true},
      {"pss-key/pss-only-signs-pss.p7", 15, true},
      {"pss-key/signer-ec-label.p7", 15, false},
      {"pss-key/signer-unused-bits.p7", 15, false},
      {"pss-key/signer-no-null.p7", 15, false},
      // A chain top's key has verified the certificate below it: one not labelled RSA fails that link
      // already, and with it every code that builds the chain.
      {"pss-key/ca-chain.p7", 14, true},
      {"pss-key/ca-ec-label.p7", 14, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fixture);
    EXPECT_EQ(Status(c.op, {c.fixture}), c.key ? EFI_SUCCESS : EFI_SECURITY_VIOLATION);
    if (c.op != 15) continue;
    const Outcome signer = Run(2, {c.fixture});
    ASSERT_EQ(signer.status, EFI_SUCCESS);
    Call named = {""};
    named.raw = signer.InData();
    named.buffer = 256;
    EXPECT_EQ(Status(19, named), EFI_SUCCESS);
  }
}

TEST_F(CertificateOperationTest, SignerResults) {
  const Bytes digest = DataDigest("SHA256");
  const Bytes signer = Fixture("signer.der");
  const Outcome got = Run(2, {"detached-sha256.p7"});
  ASSERT_EQ(got.status, EFI_SUCCESS);
  EXPECT_EQ(got.InData(), signer);
  EXPECT_EQ(Run(8, {"detached-sha256.p7", "root.der", digest}).InData(), signer);
  EXPECT_EQ(Run(15, {"detached-sha256.p7"}).InData(), Modulus("signer.der"));
  EXPECT_EQ(Run(11, {"detached-sha256.p7", "", digest}).InData(), Modulus("signer.der"));

  // Code 9 writes the SHA-256 of the modulus over the caller's digest buffer.
  Call nine = {"detached-sha256.p7", "", digest};
  const Outcome hash = Run(9, nine);
  ASSERT_EQ(hash.status, EFI_SUCCESS);
  EXPECT_EQ(hash.output_size, 32u);
  EXPECT_EQ(hash.buffer, OpenSslDigest("SHA256", Modulus("signer.der")));
  // A caller's data shorter than the 32 octets written is refused, not overrun: a SHA-1 digest.
  const Outcome short_buffer = Run(9, {"detached-sha1.p7", "", DataDigest("SHA1")});
  EXPECT_EQ(short_buffer.status, EFI_SECURITY_VIOLATION);
  EXPECT_EQ(short_buffer.buffer, DataDigest("SHA1"));
  EXPECT_EQ(Status(1, {"detached-sha1.p7", "", DataDigest("SHA1")}), EFI_SUCCESS);

  const struct {
    const char *fixture;
    UINT8 id;
  } algorithms[] = {{"detached-sha1.p7", 0}, {"detached-sha256.p7", 1}, {"detached-sha384.p7", 2},
                    {"detached-sha512.p7", 3}, {"authenticode-sha384.p7", 2}};
  for (const auto &a : algorithms) {
    Call six = {a.fixture};
    six.buffer = 4;
    const Outcome out = Run(6, six);
    ASSERT_EQ(out.status, EFI_SUCCESS) << a.fixture;
    EXPECT_EQ(out.output_size, 1u);
    EXPECT_EQ(out.buffer, Bytes({a.id, 0, 0, 0})) << a.fixture;
  }
  // Like code 9's short buffer: a buffer the caller sizes at 0 octets is refused and left unwritten.
  const Bytes data = Fixture("detached-sha256.p7");
  UINT8 untouched = 0xA5;
  UINT8 *output = &untouched;
  UINTN size = 0;
  EXPECT_EQ(protocol_->CertificateOperation(protocol_, data.data(), data.size(), nullptr, 0, &output, &size, 6),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(untouched, 0xA5);
  EXPECT_EQ(size, 0u);
  size = 1;
  EXPECT_EQ(protocol_->CertificateOperation(protocol_, data.data(), data.size(), nullptr, 0, &output, &size, 6),
            EFI_SUCCESS);
  EXPECT_EQ(untouched, 1);
}

TEST_F(CertificateOperationTest, VerifyCertificateAgainstItsIssuer) {
  EXPECT_EQ(Status(5, {"signer.der", "intermediate.der"}), EFI_SUCCESS);
  EXPECT_EQ(Status(5, {"intermediate.der", "root.der"}), EFI_SUCCESS);
  EXPECT_EQ(Status(5, {"signer.der", "root.der"}), EFI_SECURITY_VIOLATION);  // the issuer's issuer
  EXPECT_EQ(Status(5, {"signer.der", "signer.der"}), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Status(5, {"root.der", "root.der"}), EFI_SUCCESS);               // self-signed
  // A trusted certificate that issues must be a CA: int-ca-false.der (cA false) does not vouch for
  // the certificate it signed.
  EXPECT_EQ(Status(5, {"signer-ca-false.der", "int-ca-false.der"}), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Status(5, {"detached-sha256.p7", "root.der"}), EFI_SECURITY_VIOLATION);
  Call digest_anchor = {"signer.der"};
  digest_anchor.trusted_raw = TbsRecord("intermediate.der", "SHA256");
  EXPECT_EQ(Status(5, digest_anchor), EFI_SECURITY_VIOLATION);
}

TEST_F(CertificateOperationTest, SubjectName) {
  const struct {
    const char *cert;
    size_t buffer;
    const char *text;
  } cases[] = {
      {"signer.der", 64, "Fixture Signer"},
      {"root.der", 64, "Fixture Root CA"},
      {"signer.der", 3, "Fi"},  // cut, not refused
      {"signer.der", 1, ""},
  };
  for (const auto &c : cases) {
    Call call = {c.cert};
    call.buffer = c.buffer;
    const Outcome out = Run(19, call);
    ASSERT_EQ(out.status, EFI_SUCCESS) << c.cert;
    EXPECT_STREQ(reinterpret_cast<const char *>(out.buffer.data()), c.text);
    EXPECT_EQ(out.output_size, c.buffer);
  }
  Call p7 = {"detached-sha256.p7"};
  p7.buffer = 64;
  EXPECT_EQ(Status(19, p7), EFI_SECURITY_VIOLATION);
}

TEST_F(CertificateOperationTest, TimeStamp) {
  const Bytes image = Fixture("authenticode-sha256.digest");
  const UINT32 gen_time = TimeStampOf("authenticode-ts-sha256");
  // *OutputSize carries the caller's digest length in and genTime out.
  const Outcome good = Run(16, {"authenticode-ts-sha256.p7", "", image});
  ASSERT_EQ(good.status, EFI_SUCCESS);
  EXPECT_EQ(good.output_size, gen_time);
  EXPECT_EQ(Status(16, {"detached-ts-sha256.p7", "", DataDigest("SHA256")}), EFI_SUCCESS);

  const struct {
    const char *anchor;
    Bytes record;
    EFI_STATUS status;
  } anchors[] = {
      {"tsa-ca.der", {}, EFI_SUCCESS},  // the certificate anchor is tested against the token's signer
      {"tsa.der", {}, EFI_SUCCESS},
      {"root.der", {}, EFI_SECURITY_VIOLATION},
      {"", TbsRecord("signer.der", "SHA256"), EFI_SUCCESS},  // a digest anchor checks the outer chain
      {"", TbsRecord("tsa.der", "SHA256"), EFI_SECURITY_VIOLATION},
  };
  for (const auto &a : anchors) {
    Call call = {"authenticode-ts-sha256.p7", a.anchor, image};
    call.trusted_raw = a.record;
    EXPECT_EQ(Status(16, call), a.status) << a.anchor << a.record.size();
  }
  // A certificate only the token carries meets a digest anchor in the relaxed mode alone.
  Call token_only = {"authenticode-ts-sha256.p7", "", image};
  token_only.trusted_raw = TbsRecord("tsa-ca.der", "SHA256");
  EXPECT_EQ(Status(10, token_only), EFI_SUCCESS);
  EXPECT_EQ(Status(1, token_only), EFI_SECURITY_VIOLATION);

  // The imprint decides before anything is written; the token's own signature after genTime is.
  const Outcome wrong = Run(16, {"authenticode-ts-wrong-imprint.p7", "", image});
  EXPECT_EQ(wrong.status, EFI_SECURITY_VIOLATION);
  EXPECT_EQ(wrong.output_size, image.size());
  const Outcome bad = Run(16, {"authenticode-ts-bad-signature.p7", "", image});
  EXPECT_EQ(bad.status, EFI_SECURITY_VIOLATION);
  EXPECT_EQ(bad.output_size, gen_time);
  EXPECT_EQ(Status(16, {"authenticode-sha256.p7", "", image}), EFI_SECURITY_VIOLATION) << "no token";

  // Tokens as RFC 3161 allows them (any policy, no accuracy, a nonce, a SHA-1 imprint over a SHA-256
  // signature, sha256WithRSAEncryption in the token's SignerInfo, osslsigncode's own TSA with no
  // tsa name and an ESS v1 attribute) give their genTime, under the TSA's root too.
  for (const char *name : {"authenticode-ts-nonce", "authenticode-ts-other-policy", "authenticode-ts-no-accuracy",
                           "authenticode-ts-sha1-imprint", "authenticode-ts-sha256withrsa",
                           "authenticode-builtin-ts"}) {
    const std::string p7 = std::string(name) + ".p7";
    EXPECT_EQ(Status(1, {p7.c_str(), "", image}), EFI_SUCCESS) << name;
    for (const char *anchor : {"", "tsa-ca.der"}) {
      const Outcome out = Run(16, {p7.c_str(), anchor, image});
      EXPECT_EQ(out.status, EFI_SUCCESS) << name << " under " << anchor;
      EXPECT_EQ(out.output_size, TimeStampOf(name)) << name << " under " << anchor;
    }
  }
}

// The tokens of scripts/make-timestamp-fixtures.sh, each over detached.p7's signature value, with the
// digest of data.bin as the caller's data: one field or rule per token, beside openssl ts -verify's
// verdict (the script checks it) except where the table says otherwise.
std::map<std::string, UINT32> OwnTsaTimes() {
  std::map<std::string, UINT32> out;
  std::ifstream in(pkcs7_test::FixturePath("timestamps/timestamps.txt"));
  std::string name, text;
  UINT32 seconds;
  while (in >> name >> seconds >> text) out[name] = seconds;
  return out;
}

TEST_F(CertificateOperationTest, TimeStampsOfTsasOfOurOwn) {
  const Bytes digest = DataDigest("SHA256");
  const std::map<std::string, UINT32> times = OwnTsaTimes();
  const struct {
    const char *name;
    bool accepted;
  } rows[] = {
      {"ts-good", true},
      {"ts-other-policy", true},   // the TSA's own policy
      {"ts-no-accuracy", true},
      {"ts-ordering", true},       // ordering TRUE
      {"ts-nonce", true},
      {"ts-no-tsa", true},
      {"ts-bare", true},           // another policy, neither accuracy nor tsa
      {"ts-fraction", true},       // genTime with milliseconds, dropped
      {"ts-ess-v1", true},         // signingCertificate v1 without issuerSerial, as OpenSSL's TSA writes it
      {"ts-ess-v2-sha512", true},  // signingCertificateV2 with a SHA-512 certHash
      {"ts-cms-good", true},       // signingCertificateV2 with issuerSerial (openssl cms -cades)
      {"ts-sha256withrsa", true},  // the token's signatureAlgorithm names its digestAlgorithm's hash
      {"ts-sha512-imprint", true},  // a SHA-512 imprint over a SHA-256 signature
      {"ts-wrong-imprint", false},
      {"ts-bad-signature", false},
      {"ts-imprint-sha384-holding-sha256", false},
      {"ts-eku-not-critical", false},
      // sha512WithRSAEncryption over a SHA-256 digestAlgorithm (RFC 5754 3.2): OpenSSL, which
      // verifies under the digestAlgorithm alone, accepts it.
      {"ts-sha512withrsa-over-sha256", false},
  };
  ASSERT_EQ(times.size(), std::size(rows));
  for (const auto &row : rows) {
    const std::string p7 = std::string("timestamps/") + row.name + ".p7";
    EXPECT_EQ(Status(1, {p7, "timestamps/root.der", digest}), EFI_SUCCESS) << row.name << ": the outer signature";
    for (const char *anchor : {"", "timestamps/tsa-ca.der", "timestamps/tsa.der"}) {
      const Outcome out = Run(16, {p7, anchor, digest});
      EXPECT_EQ(out.status, row.accepted ? EFI_SUCCESS : EFI_SECURITY_VIOLATION) << row.name << " under " << anchor;
      if (row.accepted) EXPECT_EQ(out.output_size, times.at(row.name)) << row.name << " under " << anchor;
    }
  }
  // A certificate anchor is tested against the token's signer: the outer root is no TSA's.
  EXPECT_EQ(Status(16, {"timestamps/ts-good.p7", "timestamps/root.der", digest}), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Status(16, {"timestamps/detached.p7", "", digest}), EFI_SECURITY_VIOLATION) << "no token";
}

// The Microsoft signature of Debian's signed shim and its RFC 3161 token (testdata/debian-shim):
// code 16 under the Time-Stamp PCA 2010 gives the genTime osslsigncode prints for the image,
// "May 13 10:06:13 2026 GMT".
Bytes Testdata(const std::string &name) {
  std::ifstream in(std::string(CRYPTO_SOURCE_DIR) + "/testdata/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(CertificateOperationTest, TimeStampOfDebiansSignedShim) {
  Call call("", "", Testdata("debian-shim/shimx64.digest"));
  call.raw = Testdata("debian-shim/shimx64-microsoft.p7");
  ASSERT_EQ(call.raw.size(), 9778u);
  ASSERT_EQ(call.input.size(), 32u);
  call.trusted_raw = Testdata("debian-shim/microsoft-time-stamp-pca-2010.der");
  const Outcome out = Run(16, call);
  EXPECT_EQ(out.status, EFI_SUCCESS);
  EXPECT_EQ(out.output_size, 1778666773u);
  // The TSA's root is no anchor of the code signer, and the token under another TSA's root fails.
  EXPECT_EQ(Run(1, call).status, EFI_SECURITY_VIOLATION);
  call.trusted_raw = Fixture("timestamps/tsa-ca.der");
  EXPECT_EQ(Run(16, call).status, EFI_SECURITY_VIOLATION);
  // One bit of the outer signature value changed: the imprint no longer matches (and the outer
  // signature fails first).
  call.trusted_raw = Testdata("debian-shim/microsoft-time-stamp-pca-2010.der");
  const size_t at = Find(call.raw, Bytes({0x04, 0x82, 0x01, 0x00, 0x69, 0x1E, 0x8E, 0xBA}));
  ASSERT_NE(at, std::string::npos);
  call.raw[at + 4] ^= 0x01;
  EXPECT_EQ(Run(16, call).status, EFI_SECURITY_VIOLATION);
}

TEST_F(CertificateOperationTest, ListsNeedBootServices) {
  ASSERT_EQ(Status(17, {"with-unrelated.p7"}), EFI_SUCCESS);
  firmware_.ExitBootServices();
  const unsigned allocations = firmware_.CallCount(host::Service::AllocatePool);
  EXPECT_EQ(Status(17, {"with-unrelated.p7"}), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Status(18, {"with-unrelated.p7"}), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(firmware_.CallCount(host::Service::AllocatePool), allocations);
  // Everything else still works, also through the converted interface.
  firmware_.SetVirtualAddressMap();
  protocol_ = firmware_.CryptoService();
  EXPECT_EQ(Status(1, {"order-signer-int-root.p7", "root.der", DataDigest("SHA256")}), EFI_SUCCESS);
  EXPECT_EQ(Status(17, {"with-unrelated.p7"}), EFI_SECURITY_VIOLATION);
}

TEST_F(CertificateOperationTest, PoolFailureFailsTheList) {
  firmware_.FailCall(host::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Status(17, {"with-unrelated.p7"}), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Status(17, {"with-unrelated.p7"}), EFI_SUCCESS);
}

}  // namespace

namespace {

// One chain for the call, ending where the trust step's anchor meets it: codes 7 and 13 name that
// certificate (nothing above it was vouched for), and without an anchor the top code 3 names.
TEST_F(CertificateOperationTest, ChainLeftByTheTrustCheck) {
  const Bytes digest = DataDigest("SHA256");
  const struct {
    const char *anchor;
    Bytes record;
    const char *top;
  } cases[] = {
      {"", {}, "root.der"},              // no trust step
      {"root.der", {}, "root.der"},      // met at the root's copy
      {"signer.der", {}, "signer.der"},  // met at the signer: the chain ends there, and it is the top
      {"", TbsRecord("intermediate.der", "SHA256"), "intermediate.der"},
      {"", TbsRecord("signer.der", "SHA256"), "signer.der"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.anchor) + std::to_string(c.record.size()));
    Call call = {"order-signer-int-root.p7", c.anchor, digest};
    call.trusted_raw = c.record;
    const Outcome top = Run(7, call);
    ASSERT_EQ(top.status, EFI_SUCCESS);
    EXPECT_EQ(top.InData(), Fixture(c.top));
    EXPECT_EQ(Run(13, call).InData(), Modulus(c.top));
  }
}

}  // namespace

namespace {

// The SignedData wrapper (pkcs7/fixtures/wrapper/, edits of detached-sha256.p7): the certificates field
// is [0], every element in it is read (a Certificate parsed, another CertificateChoice skipped whole,
// as the attribute certificate of a Microsoft time-stamp token), and a ContentInfo holds signedData.
TEST_F(CertificateOperationTest, WrapperReadWhole) {
  const Bytes data = DataDigest("SHA256");
  const struct {
    const char *fixture;
    EFI_STATUS status;
  } cases[] = {
      {"detached-sha256.p7", EFI_SUCCESS},
      {"wrapper/attribute-certificate-first.p7", EFI_SUCCESS},
      {"wrapper/empty-choice-then-junk.p7", EFI_SECURITY_VIOLATION},
      {"wrapper/certificates-under-3.p7", EFI_SECURITY_VIOLATION},
      {"wrapper/content-type-other.p7", EFI_SECURITY_VIOLATION},
      {"wrapper/content-type-other-flat.p7", EFI_SECURITY_VIOLATION},
  };
  for (const auto &c : cases) {
    for (UINT8 op : {1, 2, 3, 7, 8}) {
      SCOPED_TRACE(std::string(c.fixture) + ", code " + std::to_string(op));
      EXPECT_EQ(Status(op, {c.fixture, "root.der", data}), c.status);
    }
  }
  // The attribute certificate is skipped, not taken for a certificate: the signer is the same.
  const Outcome skipped = Run(8, {"wrapper/attribute-certificate-first.p7", "root.der", data});
  ASSERT_EQ(skipped.status, EFI_SUCCESS);
  EXPECT_EQ(Bytes(skipped.output, skipped.output + skipped.output_size), Fixture("signer.der"));
}

// A token nested in the genuine token's unsigned attributes, with the right imprint, a genTime of
// 2030-01-01 and a zeroed signature, does not supply the time: the verified token's own genTime does.
TEST_F(CertificateOperationTest, NestedTokenDoesNotSupplyTheTime) {
  const Bytes image = Fixture("authenticode-ts-sha256.digest");
  const UINT32 gen_time = TimeStampOf("authenticode-ts-sha256");
  constexpr UINT32 kForgedTime = 1893456000;  // 2030-01-01T00:00:00Z
  ASSERT_NE(gen_time, kForgedTime);
  for (const char *anchor : {"", "tsa-ca.der", "tsa.der"}) {
    for (const char *fixture : {"authenticode-ts-sha256.p7", "forged/nested-token-time.p7"}) {
      SCOPED_TRACE(std::string(fixture) + " under " + anchor);
      const Outcome out = Run(16, {fixture, anchor, image});
      ASSERT_EQ(out.status, EFI_SUCCESS);
      EXPECT_EQ(out.output_size, gen_time);
    }
  }
}

// Under an anchor the chain ends where the anchor meets it, so codes 7 and 13 name that certificate;
// without one (code 3) the chain runs to the highest issuer linked. A carried "root" with the real
// root's key and names but a junk signature (pkcs7/fixtures/chain-review/) links above the
// intermediate, and only the anchorless code names it; the real root's TBS digest meets nothing there.
TEST_F(CertificateOperationTest, ChainTopEndsWhereTheAnchorMeets) {
  const Bytes digest = DataDigest("SHA256");
  const struct {
    const char *fixture;
    const char *anchor;
    const char *anchored_top;  // codes 7 and 13
    const char *top;           // code 3
    bool digest_meets;         // the anchor's TBS digest meets the chain too
  } cases[] = {
      {"order-signer-int-root.p7", "root.der", "root.der", "root.der", true},
      {"order-signer-int-root.p7", "intermediate.der", "intermediate.der", "root.der", true},
      {"chain-review/top-root-carried.p7", "chain-review/top-root.der", "chain-review/top-root.der",
       "chain-review/top-root.der", true},
      {"chain-review/top-root-carried.p7", "chain-review/top-int.der", "chain-review/top-int.der",
       "chain-review/top-root.der", true},
      {"chain-review/junk-root-carried.p7", "chain-review/top-root.der", "chain-review/top-int.der",
       "chain-review/junk-root.der", false},
      {"chain-review/junk-root-carried.p7", "chain-review/top-int.der", "chain-review/top-int.der",
       "chain-review/junk-root.der", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " under " + c.anchor);
    const Outcome anchored = Run(7, {c.fixture, c.anchor, digest});
    ASSERT_EQ(anchored.status, EFI_SUCCESS);
    EXPECT_EQ(anchored.InData(), Fixture(c.anchored_top));
    EXPECT_EQ(Run(13, {c.fixture, c.anchor, digest}).InData(), Modulus(c.anchored_top));
    Call by_digest = {c.fixture, "", digest};
    by_digest.trusted_raw = TbsRecord(c.anchor, "SHA256");
    if (c.digest_meets) {
      EXPECT_EQ(Run(7, by_digest).InData(), Fixture(c.anchored_top));
    } else {
      EXPECT_EQ(Status(7, by_digest), EFI_SECURITY_VIOLATION);
    }
    EXPECT_EQ(Run(3, {c.fixture}).InData(), Fixture(c.top));
  }
}

// A trusted certificate that issues (pkcs7/fixtures/issuing-anchor/) must be a CA, in every code that
// takes an anchor: a leaf (cA false, digitalSignature) and a CA without keyCertSign are refused, a CA
// and a version 1 root accepted. Under the TBS record of the anchor's copy carried after the signer the
// copy is met by identity, and was CA-tested when linked (codes 10 and 12 do not link: the carried copy
// meets them by identity under the anchor itself too). Under an anchor, codes 7 and 13 name the
// certificate the anchor meets: the anchor's copy when carried, otherwise the signer it issued.
TEST_F(CertificateOperationTest, AnAnchorThatIssuesMustBeACa) {
  const Bytes data = DataDigest("SHA256");
  const struct {
    const char *anchor;
    bool accepted;
  } anchors[] = {{"leaf", false}, {"no-certsign", false}, {"ca", true}, {"v1", true}};
  for (const auto &a : anchors) {
    const std::string dir = "issuing-anchor/";
    const std::string anchor = dir + a.anchor + ".der";
    for (const bool carried : {false, true}) {
      const std::string fixture = dir + a.anchor + (carried ? "-issued-with-anchor.p7" : "-issued.p7");
      for (const UINT8 op : {1, 4, 7, 8, 9, 10, 11, 12, 13}) {
        SCOPED_TRACE(fixture + " under " + anchor + ", code " + std::to_string(op));
        const bool any = op == 10 || op == 12;
        const bool accepted = a.accepted || (any && carried);
        EXPECT_EQ(Status(op, {fixture, anchor, data}), accepted ? EFI_SUCCESS : EFI_SECURITY_VIOLATION);
        if (carried) {
          Call by_digest = {fixture, "", data};
          by_digest.trusted_raw = TbsRecord(anchor, "SHA256");
          // Codes 10 and 12 meet any carried certificate by identity, the signer need not chain to it.
          EXPECT_EQ(Status(op, by_digest), a.accepted || any ? EFI_SUCCESS : EFI_SECURITY_VIOLATION);
        }
      }
    }
    // Code 5: the signer's certificate under the anchor that issued it, as the firmware's own
    // certificate check decides.
    const std::string signer = dir + a.anchor + "-signer.der";
    EXPECT_EQ(Status(5, {signer, anchor}), a.accepted ? EFI_SUCCESS : EFI_SECURITY_VIOLATION) << signer;
  }
  // Trusted as itself, a certificate issues nothing: the leaf's signer in codes 1 and 10, and the
  // self-signed leaf checked against its own copy in code 5.
  EXPECT_EQ(Status(1, {"issuing-anchor/leaf-issued.p7", "issuing-anchor/leaf-signer.der", data}), EFI_SUCCESS);
  EXPECT_EQ(Status(10, {"issuing-anchor/leaf-issued.p7", "issuing-anchor/leaf-signer.der", data}), EFI_SUCCESS);
  EXPECT_EQ(Status(5, {"issuing-anchor/leaf.der", "issuing-anchor/leaf.der"}), EFI_SUCCESS);
}

// What a success deliberately proves less than a careful caller might assume: each rule the public
// header and the README state, pinned by its example so that a change to it is a decision.
TEST_F(CertificateOperationTest, WhatASuccessDoesNotMean) {
  const Bytes data = DataDigest("SHA256");
  const Bytes image = Fixture("authenticode-ts-sha256.digest");
  // Any certificate: the attacker's self-signed signer beside a copy of the genuine intermediate.
  EXPECT_EQ(Status(10, {"forged/any-trust-self-signed.p7", "root.der", data}), EFI_SUCCESS);
  EXPECT_EQ(Status(12, {"forged/any-trust-self-signed.p7", "root.der", data}), EFI_SUCCESS);
  EXPECT_EQ(Status(1, {"forged/any-trust-self-signed.p7", "root.der", data}), EFI_SECURITY_VIOLATION);
  // Code 16 under a TBS digest checks the outer chain; under a certificate, the token's signer only.
  Call outer = {"authenticode-ts-sha256.p7", "", image};
  outer.trusted_raw = TbsRecord("signer.der", "SHA256");
  EXPECT_EQ(Status(16, outer), EFI_SUCCESS);
  EXPECT_EQ(Status(16, {"authenticode-ts-sha256.p7", "tsa-ca.der", image}), EFI_SUCCESS);
  EXPECT_EQ(Status(1, {"authenticode-ts-sha256.p7", "tsa-ca.der", image}), EFI_SECURITY_VIOLATION);
  // Detached id-data with signed attributes and no caller data: the attributes alone.
  EXPECT_EQ(Status(1, {"detached-sha256.p7", "root.der"}), EFI_SUCCESS);
  // A CA's certificate-signing key over the caller's digest, no signed attributes: every certificate
  // it issued is its signature of SHA-256 of that TBSCertificate (pkcs7/fixtures/wrapper/, no key).
  const Bytes tbs = Fixture("wrapper/code-signer-tbs.digest");
  EXPECT_EQ(Status(1, {"wrapper/ca-replay.p7", "purpose/purpose-root.der", tbs}), EFI_SUCCESS);
  EXPECT_EQ(Status(1, {"wrapper/renewed-pk-replay.p7", "wrapper/renewed-pk.der",
                       Fixture("wrapper/renewed-pk-old-tbs.digest")}),
            EFI_SUCCESS);
  // Refused only where the copied signatureValue is in the call: a certificate carried (a
  // self-signed signer's own always is) or the anchor.
  EXPECT_EQ(Status(1, {"wrapper/ca-replay-carried.p7", "purpose/purpose-root.der", tbs}), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Status(1, {"wrapper/pk-self-replay.p7", "purpose/pk.der", Fixture("wrapper/pk-tbs.digest")}),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Status(1, {"wrapper/renewed-pk-replay.p7", "wrapper/renewed-pk-old.der",
                       Fixture("wrapper/renewed-pk-old-tbs.digest")}),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Status(4, {"wrapper/renewed-pk-replay.p7", "wrapper/renewed-pk-old.der"}), EFI_SUCCESS) << "trusted";
  // No clock, no extension policy: expired in 2001, with an unknown critical extension.
  EXPECT_EQ(Status(5, {"forged/expired-critical-leaf.der", "forged/roles-root.der"}), EFI_SUCCESS);
}

}  // namespace
