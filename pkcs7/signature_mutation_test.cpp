// Valid signatures, mutated: every octet the signature or the chain to the anchor covers, with a bit
// flipped, and every prefix of the file must make CertificateOperation refuse what it accepted. The
// covered regions are found by the driver's own parser on the unmodified file and cross-checked
// against the fixture certificates and the records' copies.
#define X509_NAME OSSL_X509_NAME
#define PKCS7_SIGNER_INFO OSSL_PKCS7_SIGNER_INFO
#include <openssl/evp.h>
#undef X509_NAME
#undef PKCS7_SIGNER_INFO

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/base/call_arena.h"
#include "host/call_invariants.h"
#include "host/host_firmware.h"
#include "pkcs7/certificate_operation.h"
#include "pkcs7/pkcs7_test_support.h"
#include "pkcs7/signed_data.h"
#include "pkcs7/verify/signer_chain.h"

namespace {

using pkcs7_test::Bytes;
using pkcs7_test::ExactBuffer;
using pkcs7_test::Find;
using pkcs7_test::Fixture;
using pkcs7_test::OpenSslDigest;

constexpr EFI_STATUS kNoData = static_cast<EFI_STATUS>(-1);

enum class Bits { All, OneChosen };

struct Case {
  const char *p7;
  const char *data_digest;   // OpenSSL name: the caller passes this digest of data.bin
  const char *image_digest;  // otherwise this .digest fixture (Authenticode)
  UINT8 code;
  const char *anchor;
  std::vector<std::string> chain;        // the certificates the chain to the anchor goes through
  std::vector<std::string> token_chain;  // the same for the time-stamp token; empty: the token is not checked
  Bits bits;
};

const Case kCases[] = {
    {"detached-sha256.p7", "SHA256", nullptr, 1, "root.der", {"signer.der", "intermediate.der"}, {}, Bits::All},
    {"authenticode-sha256.p7", nullptr, "authenticode-sha256.digest", 1, "root.der",
     {"signer.der", "intermediate.der"}, {}, Bits::All},
    // The token's signer chains to tsa-ca; the outer signer's chain is not what code 16 checks.
    {"authenticode-ts-sha256.p7", nullptr, "authenticode-ts-sha256.digest", 16, "tsa-ca.der", {}, {"tsa.der"},
     Bits::All},
    {"detached-sha1.p7", "SHA1", nullptr, 1, "root.der", {"signer.der", "intermediate.der"}, {}, Bits::OneChosen},
    {"detached-sha384.p7", "SHA384", nullptr, 1, "root.der", {"signer.der", "intermediate.der"}, {}, Bits::OneChosen},
    {"detached-sha512.p7", "SHA512", nullptr, 1, "root.der", {"signer.der", "intermediate.der"}, {}, Bits::OneChosen},
    // Embedded id-data content is hashed and held to messageDigest, and the caller's digest to it: its
    // octets are covered like the rest.
    {"embedded-sha256.p7", "SHA256", nullptr, 1, "root.der", {"signer.der", "intermediate.der"}, {}, Bits::OneChosen},
    {"detached-noattr-sha256.p7", "SHA256", nullptr, 1, "root.der", {"signer.der", "intermediate.der"}, {},
     Bits::OneChosen},
    {"pss-sha256-salt32.p7", "SHA256", nullptr, 1, "root.der", {"signer.der", "intermediate.der"}, {}, Bits::OneChosen},
    {"pss-sha512-salt64.p7", "SHA512", nullptr, 1, "root.der", {"signer.der", "intermediate.der"}, {}, Bits::OneChosen},
    {"order-signer-int-root.p7", "SHA256", nullptr, 1, "root.der", {"signer.der", "intermediate.der"}, {},
     Bits::OneChosen},
    {"with-unrelated.p7", "SHA256", nullptr, 1, "root.der", {"signer.der", "intermediate.der"}, {}, Bits::OneChosen},
    {"two-signers.p7", "SHA256", nullptr, 1, "root.der", {"signer.der", "intermediate.der"}, {}, Bits::OneChosen},
    {"authenticode-sha1.p7", nullptr, "authenticode-sha1.digest", 1, "root.der", {"signer.der", "intermediate.der"},
     {}, Bits::OneChosen},
    {"authenticode-sha384.p7", nullptr, "authenticode-sha384.digest", 1, "root.der",
     {"signer.der", "intermediate.der"}, {}, Bits::OneChosen},
    {"authenticode-sha512.p7", nullptr, "authenticode-sha512.digest", 1, "root.der",
     {"signer.der", "intermediate.der"}, {}, Bits::OneChosen},
};

// A span of the file the verdict depends on.
struct Region {
  std::string what;
  size_t offset;
  size_t length;
};

std::string Hex(EFI_STATUS status) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(status));
  return text;
}

size_t Offset(const UINT8 *pointer, const ExactBuffer &base) { return static_cast<size_t>(pointer - base.data()); }

// Where a record's arena copy sits in the file: the first occurrence at or after From. A second
// SignerInfo signed at the same second over the same content carries the same attributes, later in
// the file; the first SignerInfo's come first.
size_t FindFirst(const Bytes &file, const Bytes &needle, size_t from, const std::string &what) {
  const Bytes tail(file.begin() + static_cast<std::ptrdiff_t>(from), file.end());
  const size_t at = Find(tail, needle);
  EXPECT_NE(at, std::string::npos) << what << " not found in the file";
  return at == std::string::npos ? 0 : from + at;
}

// The covered regions of one SignedData (the outer one or a token) inside the file.
void AddSignedDataRegions(const PKCS7_SIGNED_DATA *sd, const ExactBuffer &buffer, const Bytes &file,
                          const std::vector<std::string> &chain, const std::string &label, std::vector<Region> &out) {
  if (sd->Content != nullptr) out.push_back({label + "content", Offset(sd->Content, buffer), sd->ContentLength});

  size_t certificates_end = 0;
  for (const X509_CERT *cert = sd->Certificates; cert != nullptr; cert = cert->Next) {
    certificates_end = std::max(certificates_end, Offset(cert->Der, buffer) + cert->DerLength);
  }
  for (size_t k = 0; k < chain.size(); k++) {
    const Bytes der = Fixture(chain[k]);
    const X509_CERT *found = nullptr;
    for (const X509_CERT *cert = sd->Certificates; cert != nullptr; cert = cert->Next) {
      const size_t at = Offset(cert->Der, buffer);
      if (cert->DerLength == der.size() && Bytes(file.begin() + at, file.begin() + at + der.size()) == der) {
        found = cert;
      }
    }
    ASSERT_NE(found, nullptr) << label << chain[k] << " is not at any parsed certificate's offset";
    EXPECT_EQ(Offset(found->Der, buffer), Find(file, der)) << chain[k];
    if (k == 0) {
      const X509_CERT *signer = Pkcs7FindSignerCert(sd);
      ASSERT_NE(signer, nullptr);
      EXPECT_EQ(signer->Der, found->Der) << chain[k] << " is not the signer";
    }
    out.push_back({label + chain[k] + " TBSCertificate", Offset(found->Tbs, buffer), found->TbsLength});
    // From the BIT STRING's unused-bits octet, which the parser demands be 0.
    out.push_back({label + chain[k] + " signature", Offset(found->Signature, buffer) - 1, found->SignatureLength + 1});
  }

  const PKCS7_SIGNER_INFO *info = sd->SignerInfo;
  ASSERT_NE(info, nullptr);
  size_t after = certificates_end;
  if (info->AuthenticatedAttributes != nullptr) {
    // The copy is re-tagged as the SET OF that is signed; the file holds it as [0] IMPLICIT.
    Bytes element = pkcs7_test::Copied(info->AuthenticatedAttributes, info->AuthenticatedAttributesLength);
    EXPECT_EQ(element[0], 0x31);
    element[0] = 0xA0;
    const size_t at = FindFirst(file, element, certificates_end, label + "authenticated attributes");
    out.push_back({label + "authenticated attributes", at, element.size()});
    after = at + element.size();
  }
  const Bytes signature = pkcs7_test::Copied(info->EncryptedDigest, info->EncryptedDigestLength);
  const size_t at = FindFirst(file, signature, after, label + "encryptedDigest");
  ASSERT_GE(at, 4u);
  EXPECT_EQ(Bytes(file.begin() + at - 4, file.begin() + at),
            Bytes({0x04, 0x82, static_cast<UINT8>(signature.size() >> 8), static_cast<UINT8>(signature.size())}))
      << label << "encryptedDigest is not an OCTET STRING's content";
  out.push_back({label + "encryptedDigest", at, signature.size()});
}

class SignatureMutationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
    protocol_ = firmware_.CryptoService();
    ASSERT_NE(protocol_, nullptr);
    // The arena is cleared by the first call that uses it, not at entry.
    UINT8 byte = 0;
    protocol_->CertificateOperation(protocol_, &byte, 1, nullptr, 0, nullptr, nullptr, CERT_OP_NONE);
    boot_pool_ = firmware_.OutstandingPool(EfiBootServicesData);
    runtime_pool_ = firmware_.OutstandingPool(EfiRuntimeServicesData);
  }

  // Code and anchor of the case over Size octets at Data, with Digest as the caller's.
  EFI_STATUS Call(const Case &c, const UINT8 *data, size_t size, const Bytes &digest) {
    ExactBuffer caller(digest);
    UINT8 *output = caller.data();
    UINTN output_size = digest.size();
    // The slot's own body, with the record of why it refused: every refusal must name its rule.
    REFUSAL reason = REFUSAL_NONE;
    const EFI_STATUS status = CertificateOperationWithReason(data, size, anchor_->data(), anchor_->size(), &output,
                                                             &output_size, c.code, &reason);
    const std::string fault = host::CallInvariantFault(firmware_, boot_pool_, runtime_pool_);
    if (!fault.empty() && invariant_faults_++ < 5) ADD_FAILURE() << c.p7 << ": " << fault;
    if (status == EFI_SECURITY_VIOLATION && reason == REFUSAL_UNEXPLAINED && unexplained_++ < 5) {
      ADD_FAILURE() << c.p7 << ": a refusal that names no rule";
    }
    return status;
  }

  // The covered regions of the case's file, from a parse of the unmodified bytes.
  std::vector<Region> Regions(const Case &c, const Bytes &file) {
    std::vector<Region> regions;
    ExactBuffer buffer(file);
    const PKCS7_SIGNED_DATA *sd = Pkcs7ParseSignedData(buffer.data(), buffer.size());
    EXPECT_NE(sd, nullptr) << c.p7;
    if (sd != nullptr) {
      AddSignedDataRegions(sd, buffer, file, c.chain, "", regions);
      if (!c.token_chain.empty()) {
        EXPECT_NE(sd->TimeStampToken, nullptr) << c.p7;
        if (sd->TimeStampToken != nullptr) {
          AddSignedDataRegions(sd->TimeStampToken, buffer, file, c.token_chain, "token ", regions);
        }
      }
    }
    ArenaReset();
    return regions;
  }

  void SetAnchor(const Case &c) { anchor_ = std::make_unique<ExactBuffer>(Fixture(c.anchor)); }

  host::HostFirmware firmware_;
  CRYPTO_SERVICE_PROTOCOL *protocol_ = nullptr;
  size_t boot_pool_ = 0;
  size_t runtime_pool_ = 0;
  unsigned invariant_faults_ = 0;
  unsigned unexplained_ = 0;
  std::unique_ptr<ExactBuffer> anchor_;
};

// Bit flips that did not turn success into EFI_SECURITY_VIOLATION, the first few described.
struct Misses {
  size_t count = 0;
  std::string first;
  void Add(const std::string &what, EFI_STATUS status) {
    if (count++ < 10) first += "\n  " + what + " -> " + Hex(status);
  }
};

TEST_F(SignatureMutationTest, EveryCoveredBitFlipFails) {
  size_t total = 0;
  const auto started = std::chrono::steady_clock::now();
  for (size_t index = 0; index < std::size(kCases); index++) {
    const Case &c = kCases[index];
    SCOPED_TRACE(c.p7);
    const auto case_started = std::chrono::steady_clock::now();
    const Bytes data = Fixture("data.bin");
    const Bytes digest = c.data_digest != nullptr ? OpenSslDigest(c.data_digest, data) : Fixture(c.image_digest);
    Bytes file = Fixture(c.p7);
    SetAnchor(c);
    ExactBuffer work(file);
    ASSERT_EQ(Call(c, work.data(), work.size(), digest), EFI_SUCCESS) << "the unmodified case must pass";
    const std::vector<Region> regions = Regions(c, file);
    ASSERT_FALSE(regions.empty());

    std::mt19937 random(0x5EED0000u + static_cast<unsigned>(index));
    auto bits_of = [&]() -> std::vector<int> {
      if (c.bits == Bits::All) return {0, 1, 2, 3, 4, 5, 6, 7};
      return {static_cast<int>(random() % 8)};
    };
    Misses misses;
    size_t octets = 0;
    size_t flips = 0;
    for (const Region &region : regions) {
      octets += region.length;
      for (size_t at = region.offset; at < region.offset + region.length; at++) {
        for (int bit : bits_of()) {
          work.data()[at] ^= static_cast<UINT8>(1u << bit);
          const EFI_STATUS status = Call(c, work.data(), work.size(), digest);
          work.data()[at] ^= static_cast<UINT8>(1u << bit);
          flips++;
          if (status != EFI_SECURITY_VIOLATION) {
            misses.Add(region.what + " octet " + std::to_string(at - region.offset) + " (file offset " +
                           std::to_string(at) + ") bit " + std::to_string(bit),
                       status);
          }
        }
      }
    }
    // The caller's side: data.bin under a new digest, or the image digest itself.
    size_t caller_flips = 0;
    Bytes source = c.data_digest != nullptr ? data : digest;
    for (size_t at = 0; at < source.size(); at++) {
      for (int bit : bits_of()) {
        source[at] ^= static_cast<UINT8>(1u << bit);
        const Bytes passed = c.data_digest != nullptr ? OpenSslDigest(c.data_digest, source) : source;
        const EFI_STATUS status = Call(c, work.data(), work.size(), passed);
        source[at] ^= static_cast<UINT8>(1u << bit);
        caller_flips++;
        if (status != EFI_SECURITY_VIOLATION) {
          misses.Add(std::string(c.data_digest != nullptr ? "data.bin" : c.image_digest) + " octet " +
                         std::to_string(at) + " bit " + std::to_string(bit),
                     status);
        }
      }
    }
    EXPECT_EQ(Bytes(work.data(), work.data() + work.size()), file) << "the driver wrote into Data";
    EXPECT_EQ(misses.count, 0u) << misses.count << " flips still verify:" << misses.first;
    total += flips + caller_flips;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - case_started).count();
    std::printf("  %-27s %-10s %5zu octets in %zu regions: %6zu flips, %5zu caller-side flips, %.1f s\n", c.p7,
                c.bits == Bits::All ? "every bit" : "one bit", octets, regions.size(), flips, caller_flips, seconds);
  }
  std::printf("  %zu flips in %.1f s\n", total,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

TEST_F(SignatureMutationTest, EveryTruncationFails) {
  size_t total = 0;
  const auto started = std::chrono::steady_clock::now();
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.p7);
    const Bytes digest = c.data_digest != nullptr ? OpenSslDigest(c.data_digest, Fixture("data.bin"))
                                                  : Fixture(c.image_digest);
    const Bytes file = Fixture(c.p7);
    SetAnchor(c);
    Misses misses;
    for (size_t size = 0; size < file.size(); size++) {
      // A buffer of exactly the prefix, so a read past it is seen under AddressSanitizer.
      const ExactBuffer prefix(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)));
      const EFI_STATUS status = Call(c, prefix.data(), size, digest);
      if (status != (size == 0 ? kNoData : EFI_SECURITY_VIOLATION)) misses.Add("prefix " + std::to_string(size), status);
    }
    EXPECT_EQ(misses.count, 0u) << misses.count << " truncations not refused:" << misses.first;
    total += file.size();
  }
  std::printf("  %zu truncations in %.1f s\n", total,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace
