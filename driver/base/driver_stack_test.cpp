#include "driver/base/driver_stack.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/base/driver_state.h"
#include "host/host_firmware.h"
#include "host/stack_meter.h"
#include "uefi/uefi_guids.h"

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif

// What a runtime caller (an operating system's call into firmware, on a 16 KiB kernel stack) may
// lose to one protocol call.
[[maybe_unused]] constexpr size_t kCallerStackBound = 8 * 1024;

INT32 WhereAmI(VOID *Context) {
  volatile UINT8 local = 0;
  *static_cast<const volatile UINT8 **>(Context) = &local;
  return 42;
}

TEST(DriverStackTest, WorkRunsOnTheDriversStackAndReturnsItsResult) {
  const volatile UINT8 *where = nullptr;
  EXPECT_EQ(RunOnDriverStack(WhereAmI, &where), 42);
#if defined(UNDER_ASAN)
  GTEST_SKIP() << "under AddressSanitizer the work runs on the caller's stack";
#else
  EXPECT_GE(reinterpret_cast<uintptr_t>(where), reinterpret_cast<uintptr_t>(gDriverStack));
  EXPECT_LT(reinterpret_cast<uintptr_t>(where), reinterpret_cast<uintptr_t>(gDriverStack + DRIVER_STACK_SIZE));
#endif
}

// The bound per slot, with the deepest work each does today: a 2048-bit verification in either
// encoding, a 1 MiB digest, a time-stamped Authenticode signature.
TEST(DriverStackTest, NoSlotTakesMoreThan8KiBOfTheCallersStack) {
#if defined(UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer's frames are not the product's";
#else
  host::HostFirmware firmware;
  ASSERT_EQ(firmware.StartDriver(), EFI_SUCCESS);
  CRYPTO_SERVICE_PROTOCOL *p = firmware.CryptoService();

  EVP_PKEY *pkey = EVP_RSA_gen(2048);
  std::vector<uint8_t> modulus(256), digest(32, 0x77);
  BIGNUM *n = nullptr;
  EVP_PKEY_get_bn_param(pkey, "n", &n);
  BN_bn2binpad(n, modulus.data(), 256);
  BN_free(n);
  auto sign = [&](int padding) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, padding);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    if (padding == RSA_PKCS1_PSS_PADDING) EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 8);
    size_t size = 256;
    std::vector<uint8_t> signature(size);
    EVP_PKEY_sign(ctx, signature.data(), &size, digest.data(), digest.size());
    EVP_PKEY_CTX_free(ctx);
    return signature;
  };
  const std::vector<uint8_t> pkcs1 = sign(RSA_PKCS1_PADDING), pss = sign(RSA_PKCS1_PSS_PADDING);
  EVP_PKEY_free(pkey);
  const TYPED_BLOB key{EFI_CERT_RSA2048_GUID, 256, modulus.data()};
  const TYPED_BLOB hash{EFI_HASH_ALGORITHM_SHA256_GUID, 32, digest.data()};
  std::vector<uint8_t> message(1 << 20, 0x3C);
  UINT8 *data[1] = {message.data()};
  UINTN sizes[1] = {message.size()};
  UINT8 out[64];
  const EFI_GUID sha512 = EFI_HASH_ALGORITHM_SHA512_GUID;
  // The deepest certificate work: a SignedData with a time-stamp token, trust checked on the token's
  // chain, both signatures verified.
  auto fixture = [](const char *name) {
    std::ifstream in(std::string(CRYPTO_SOURCE_DIR) + "/pkcs7/fixtures/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::vector<uint8_t> stamped = fixture("authenticode-ts-sha256.p7"), tsa_root = fixture("tsa-ca.der");
  std::vector<uint8_t> image_digest = fixture("authenticode-ts-sha256.digest");
  UINT8 *cert_output = image_digest.data();
  UINTN cert_output_size = image_digest.size();

  struct Case {
    const char *slot;
    std::function<EFI_STATUS()> call;
  };
  const Case cases[] = {
      {"VerifySignature PKCS#1 v1.5", [&] { return p->VerifySignature(p, &key, &hash, pkcs1.data(), 256, 1); }},
      {"VerifySignature PSS", [&] { return p->VerifySignature(p, &key, &hash, pss.data(), 256, 2); }},
      {"Hash SHA-512, 1 MiB", [&] { return p->Hash(p, &sha512, 1, data, sizes, out); }},
      {"CertificateOperation 16", [&] {
         const EFI_STATUS status = p->CertificateOperation(p, stamped.data(), stamped.size(), tsa_root.data(),
                                                           tsa_root.size(), &cert_output, &cert_output_size, 16);
         EXPECT_EQ(status, EFI_SUCCESS);
         return status;
       }},
      {"GetTrustAnchor", [&] { return p->GetTrustAnchor(p, nullptr, nullptr, 0); }},
      {"VerifyTrustAnchor", [&] { return p->VerifyTrustAnchor(p, nullptr, nullptr); }},
  };
  for (const Case &c : cases) {
    host::PaintStackRegion(gDriverStack, DRIVER_STACK_SIZE);
    EFI_STATUS status = EFI_LOAD_ERROR;
    const size_t caller = host::MeasureStack([&] { status = c.call(); });
    const size_t own = host::StackRegionUsed(gDriverStack, DRIVER_STACK_SIZE);
    std::printf("  %-28s caller's stack %5zu bytes, driver stack %5zu bytes\n", c.slot, caller, own);
    EXPECT_NE(status, EFI_LOAD_ERROR) << c.slot;
    EXPECT_LE(caller, kCallerStackBound) << c.slot;
    // Headroom on the driver's own stack for an interrupt taken in the middle.
    EXPECT_LE(own, DRIVER_STACK_SIZE / 2) << c.slot;
  }
#endif
}

}  // namespace
