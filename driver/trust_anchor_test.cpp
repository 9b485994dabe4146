#include "driver/trust_anchor.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/base/driver_state.h"
#include "host/hob_builder.h"
#include "host/host_firmware.h"
#include "uefi/uefi_guids.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kSha256Anchor = EFI_CERT_SHA256_GUID;
constexpr EFI_GUID kX509Anchor = EFI_CERT_X509_GUID;
constexpr EFI_GUID kRsa2048 = EFI_CERT_RSA2048_GUID;

Bytes Sha256(const Bytes &data) {
  Bytes out(32);
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr);
  return out;
}

Bytes Encoded(X509 *x) {
  unsigned char *der = nullptr;
  // Given a null pointer, i2d_X509 allocates the output itself, hence the OPENSSL_free below. A
  // negative result means the encoding failed and yields an empty vector.
  const int size = i2d_X509(x, &der);
  Bytes out(der, der + (size > 0 ? size : 0));
  OPENSSL_free(der);
  return out;
}

// The first certificate of Debian's bundle with a 2048-bit RSA key whose modulus encodes with a
// leading zero octet (257 content octets), and that modulus as 256 bytes.
struct Certificate {
  Bytes der, modulus;
};
const Certificate &RsaCertificate() {
  // A static local, so the bundle is read once, on the first call, and later tests share the
  // result.
  static Certificate found = [] {
    Certificate c;
    FILE *bundle = std::fopen("/etc/ssl/certs/ca-certificates.crt", "r");
    EXPECT_NE(bundle, nullptr);
    while (bundle != nullptr) {
      X509 *x = PEM_read_X509(bundle, nullptr, nullptr, nullptr);
      // Each call reads the next certificate. Null means the end of the file or an entry that
      // cannot be read, and either ends the search.
      if (x == nullptr) break;
      EVP_PKEY *key = X509_get0_pubkey(x);
      BIGNUM *n = nullptr;
      if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_get_bn_param(key, "n", &n) == 1 &&
          BN_num_bits(n) == 2048) {
        c.modulus.resize(256);
        BN_bn2binpad(n, c.modulus.data(), 256);
        c.der = Encoded(x);
      }
      // n is still null when the key is not RSA, which BN_free accepts. key is borrowed from x and
      // must not be freed separately.
      BN_free(n);
      X509_free(x);
      // Tested after the two frees, so that leaving the loop on a match does not leak the
      // certificate or its modulus.
      if (!c.der.empty()) break;
    }
    if (bundle != nullptr) std::fclose(bundle);
    return c;
  }();
  return found;
}

// A self-signed certificate over a fresh RSA key of `bits` bits, and its modulus.
Certificate GeneratedCertificate(int bits) {
  Certificate c;
  EVP_PKEY *key = EVP_RSA_gen(static_cast<unsigned>(bits));
  X509 *x = X509_new();
  // The version field counts from zero, so 2 stands for X.509 v3.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  // Valid for 86400 seconds, one day from now.
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_NAME *name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("anchor"), -1, -1, 0);
  // The issuer equals the subject, as a self-signed certificate requires.
  X509_set_issuer_name(x, name);
  X509_set_pubkey(x, key);
  // Signing comes last because the signature covers the fields set above.
  EXPECT_GT(X509_sign(x, key, EVP_sha256()), 0);
  BIGNUM *n = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, "n", &n), 1);
  // Sized to the number itself, without a leading zero octet: 1024 bits give 128 bytes.
  c.modulus.resize(static_cast<size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, c.modulus.data());
  c.der = Encoded(x);
  BN_free(n);
  X509_free(x);
  EVP_PKEY_free(key);
  return c;
}

class TrustAnchorTest : public ::testing::Test {
 protected:
  void Start(const EFI_GUID &type, const Bytes &anchor, bool copy_fails = false) {
    anchor_ = anchor;
    producer_ = firmware_.CopyToBootPool(anchor_.data(), anchor_.size());
    firmware_.InstallHobList(
        host::HobBuilder().Handoff().TrustAnchor(type, producer_, static_cast<uint32_t>(anchor_.size())).End().Bytes());
    // Set after the producer's own allocation and before the driver starts, so that the driver's
    // runtime copy is what fails; gTrustAnchor then keeps pointing at producer_.
    if (copy_fails) firmware_.FailCall(host::Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
    ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
    p_ = firmware_.CryptoService();
  }
  EFI_STATUS Verify(const EFI_GUID &key_type, const Bytes &key) {
    // The cast only satisfies the blob's non-const Data member; VerifyTrustAnchor reads the key
    // and does not write it.
    const TYPED_BLOB blob{key_type, static_cast<UINT32>(key.size()), const_cast<UINT8 *>(key.data())};
    return p_->VerifyTrustAnchor(p_, &gTrustAnchorHobGuid, &blob);
  }

  host::HostFirmware firmware_;
  CRYPTO_SERVICE_PROTOCOL *p_ = nullptr;
  Bytes anchor_;
  // The anchor's address in boot memory, kept so that a test can tell the producer's bytes from
  // the driver's runtime copy.
  void *producer_ = nullptr;
};

TEST_F(TrustAnchorTest, GetTrustAnchorCopiesOrShares) {
  Start(kSha256Anchor, Bytes(32, 0x42));
  Bytes buffer(40, 0);
  TYPED_BLOB anchor{};
  anchor.Data = buffer.data();
  // One byte short of the 32 needed. Type and Size are filled in before the size check, so a
  // caller learns how much room to provide.
  EXPECT_EQ(p_->GetTrustAnchor(p_, &anchor, &gTrustAnchorHobGuid, 31), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(anchor.Size, 32u);
  EXPECT_EQ(std::memcmp(&anchor.Type, &kSha256Anchor, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(buffer[0], 0);  // nothing copied
  EXPECT_EQ(p_->GetTrustAnchor(p_, &anchor, &gTrustAnchorHobGuid, 32), EFI_SUCCESS);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 32), anchor_);
  // The byte behind the anchor is still zero: 32 bytes were copied, although the buffer holds 40.
  EXPECT_EQ(buffer[32], 0);

  TYPED_BLOB shared{};
  EXPECT_EQ(p_->GetTrustAnchor(p_, &shared, &gTrustAnchorHobGuid, 0), EFI_SUCCESS);
  EXPECT_EQ(shared.Data, gTrustAnchor.Data);  // the driver's runtime copy, BufferSize ignored
  EXPECT_EQ(firmware_.MemoryTypeOf(shared.Data), EfiRuntimeServicesData);

  const EFI_GUID wrong = EFI_CERT_X509_GUID;
  EXPECT_EQ(p_->GetTrustAnchor(p_, &shared, &wrong, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(p_->GetTrustAnchor(p_, nullptr, &gTrustAnchorHobGuid, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p_->GetTrustAnchor(p_, &shared, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Verify(kRsa2048, Bytes(256, 1)), EFI_SECURITY_VIOLATION);
  const TYPED_BLOB key{kRsa2048, 4, anchor_.data()};
  // The selector is checked before the key is looked at, so the key's odd size of 4 plays no part.
  EXPECT_EQ(p_->VerifyTrustAnchor(p_, &wrong, &key), EFI_UNSUPPORTED);
}

TEST_F(TrustAnchorTest, NoAnchorIsNotFound) {
  ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
  p_ = firmware_.CryptoService();
  TYPED_BLOB anchor{};
  EXPECT_EQ(p_->GetTrustAnchor(p_, &anchor, &gTrustAnchorHobGuid, 0), EFI_NOT_FOUND);
  // VerifyTrustAnchor fetches the anchor through GetTrustAnchor and passes its error on.
  EXPECT_EQ(Verify(kRsa2048, Bytes(256, 1)), EFI_NOT_FOUND);
  // A null Data is refused before the anchor is looked up, so this error wins over EFI_NOT_FOUND.
  const TYPED_BLOB no_data{kRsa2048, 256, nullptr};
  EXPECT_EQ(p_->VerifyTrustAnchor(p_, &gTrustAnchorHobGuid, &no_data), EFI_INVALID_PARAMETER);
}

TEST_F(TrustAnchorTest, Sha256AnchorMatchesTheDigestOfTheModulus) {
  Bytes modulus(256);
  for (size_t i = 0; i < modulus.size(); i++) modulus[i] = static_cast<uint8_t>(i * 7 + 1);
  Start(kSha256Anchor, Sha256(modulus));
  EXPECT_EQ(Verify(kRsa2048, modulus), EFI_SUCCESS);
  Bytes changed = modulus;
  changed[100] ^= 1;
  EXPECT_EQ(Verify(kRsa2048, changed), EFI_SECURITY_VIOLATION);
  // Another key type is compared byte for byte: the digest itself matches.
  EXPECT_EQ(Verify(kSha256Anchor, Sha256(modulus)), EFI_SUCCESS);
  // Shorter than the anchor: refused, not read past.
  const Bytes digest = Sha256(modulus);
  EXPECT_EQ(Verify(kSha256Anchor, Bytes(digest.begin(), digest.begin() + 31)), EFI_SECURITY_VIOLATION);
}

TEST_F(TrustAnchorTest, ShortSha256AnchorNeverMatches) {
  // Half a digest. Comparing 32 bytes would read past the anchor's end, so the size is checked
  // before the key is hashed.
  Start(kSha256Anchor, Bytes(16, 0));
  EXPECT_EQ(Verify(kRsa2048, Bytes(256, 0)), EFI_SECURITY_VIOLATION);
}

TEST_F(TrustAnchorTest, CertificateAnchorMatchesItsModulus) {
  const Certificate &cert = RsaCertificate();
  ASSERT_FALSE(cert.der.empty()) << "no 2048-bit RSA certificate in the bundle";
  Start(kX509Anchor, cert.der);
  EXPECT_EQ(Verify(kRsa2048, cert.modulus), EFI_SUCCESS);
  Bytes changed = cert.modulus;
  // Changes the last octet, which a comparison that stopped early would miss.
  changed[255] ^= 2;
  EXPECT_EQ(Verify(kRsa2048, changed), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Verify(kRsa2048, Bytes(cert.modulus.begin(), cert.modulus.end() - 1)), EFI_SECURITY_VIOLATION);
  // A blob of another type is compared with the certificate's bytes.
  EXPECT_EQ(Verify(kX509Anchor, cert.der), EFI_SUCCESS);
  // The certificate case resets the arena around its parse.
  EXPECT_EQ(gCallArena->LowestDescriptor, gCallArena->TopDescriptor);
}

// A key is the anchor's key only when it is as long: a 2048-bit key whose leading 128 octets are a
// 1024-bit anchor's modulus is another key.
struct PrefixCase {
  const char *name;
  Bytes key;
  EFI_STATUS expected;
};
// For a 128-octet modulus the keys are 128, 256, 129 and 127 octets long, and only the first may
// match. The longer ones begin with the whole modulus, so the length check alone refuses them.
std::vector<PrefixCase> PrefixCases(const Bytes &modulus) {
  Bytes longer = modulus;
  longer.resize(256, 0x5A);
  return {
      {"the anchor's modulus", modulus, EFI_SUCCESS},
      {"the modulus and 128 more octets", longer, EFI_SECURITY_VIOLATION},
      {"the modulus and one more octet", Bytes(longer.begin(), longer.begin() + 129), EFI_SECURITY_VIOLATION},
      {"the modulus less its last octet", Bytes(modulus.begin(), modulus.end() - 1), EFI_SECURITY_VIOLATION},
  };
}

TEST_F(TrustAnchorTest, CertificateAnchorRefusesALongerKeyWithItsModulusAsPrefix) {
  const Certificate cert = GeneratedCertificate(1024);
  // PrefixCases cuts its keys at fixed offsets that assume a 128-octet modulus.
  ASSERT_EQ(cert.modulus.size(), 128u);
  Start(kX509Anchor, cert.der);
  for (const PrefixCase &c : PrefixCases(cert.modulus)) EXPECT_EQ(Verify(kRsa2048, c.key), c.expected) << c.name;
}

// The same keys as above, but with no certificate to parse: the key is compared with the anchor's
// own bytes.
TEST_F(TrustAnchorTest, RawKeyAnchorRefusesALongerKeyWithItAsPrefix) {
  const Certificate cert = GeneratedCertificate(1024);
  Start(kRsa2048, cert.modulus);
  for (const PrefixCase &c : PrefixCases(cert.modulus)) EXPECT_EQ(Verify(kRsa2048, c.key), c.expected) << c.name;
}

// The HOB's Size is the anchor's length: a certificate anchor with octets after it is no certificate
// anchor, as a trusted certificate with octets after it is none for the certificate operation.
// (CertificateAnchorRefusesALongerKeyWithItsModulusAsPrefix passes the same certificate unpadded.)
TEST_F(TrustAnchorTest, CertificateAnchorMustFillItsSize) {
  const Certificate cert = GeneratedCertificate(1024);
  Bytes padded = cert.der;
  padded.insert(padded.end(), {0x05, 0x00});
  Start(kX509Anchor, padded);
  EXPECT_EQ(Verify(kRsa2048, cert.modulus), EFI_SECURITY_VIOLATION);
}

TEST_F(TrustAnchorTest, UndecodableCertificateAnchorNeverMatches) {
  Start(kX509Anchor, Bytes{0x30, 0x03, 0x02, 0x01, 0x05});
  // No modulus can be obtained, and the RSA case then refuses the key instead of falling back to
  // comparing it with the anchor's bytes.
  EXPECT_EQ(Verify(kRsa2048, Bytes(256, 1)), EFI_SECURITY_VIOLATION);
}

TEST_F(TrustAnchorTest, RawKeyAnchorIsComparedByteForByte) {
  const Bytes key(256, 0x33);
  Start(kRsa2048, key);
  EXPECT_EQ(Verify(kRsa2048, key), EFI_SUCCESS);
  EXPECT_EQ(Verify(kRsa2048, Bytes(255, 0x33)), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Verify(kRsa2048, Bytes(257, 0x33)), EFI_SECURITY_VIOLATION);
}

TEST_F(TrustAnchorTest, ServesTheConvertedCopyAtRuntime) {
  const Certificate &cert = RsaCertificate();
  Start(kX509Anchor, cert.der);
  // UEFI allows the virtual address map to be set only after boot services have ended, so the
  // order of these two calls matters.
  firmware_.ExitBootServices();
  firmware_.SetVirtualAddressMap();
  TYPED_BLOB shared{};
  ASSERT_EQ(p_->GetTrustAnchor(p_, &shared, &gTrustAnchorHobGuid, 0), EFI_SUCCESS);
  EXPECT_TRUE(firmware_.IsVirtualAddress(shared.Data));
  // Parses the certificate again after the switch, so the arena and the anchor pointer must both
  // work at their virtual addresses.
  EXPECT_EQ(Verify(kRsa2048, cert.modulus), EFI_SUCCESS);
}

// Without a runtime copy the anchor lies in boot-services memory: usable until ExitBootServices,
// gone after it.
TEST_F(TrustAnchorTest, AnchorWithoutARuntimeCopyEndsAtExitBootServices) {
  const Bytes key(256, 0x44);
  Start(kRsa2048, key, /*copy_fails=*/true);
  EXPECT_EQ(gTrustAnchor.Data, producer_);
  EXPECT_EQ(Verify(kRsa2048, key), EFI_SUCCESS);
  firmware_.ExitBootServices();
  TYPED_BLOB anchor{};
  // GetTrustAnchor gives this answer when gTrustAnchor has a null Data or a zero Size, so the
  // pointer into boot memory is no longer handed out.
  EXPECT_EQ(p_->GetTrustAnchor(p_, &anchor, &gTrustAnchorHobGuid, 0), EFI_NOT_FOUND);
  EXPECT_EQ(Verify(kRsa2048, key), EFI_NOT_FOUND);
}

}  // namespace
