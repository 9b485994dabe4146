// GetTrustAnchor and VerifyTrustAnchor with a fuzzed anchor handed over in the HOB list of a freshly
// started driver. The input is
//   anchor type selector, anchor (16-bit length, octets), GetTrustAnchor buffer room (16 bits),
//   selector choice, key type selector, then the key: all the rest.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "host/hob_builder.h"
#include "uefi/uefi_guids.h"

namespace {

constexpr EFI_GUID kTypes[] = {EFI_CERT_SHA256_GUID, EFI_CERT_X509_GUID, EFI_CERT_RSA2048_GUID,
                               EFI_HASH_ALGORITHM_SHA1_GUID};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  fuzz::Input in(bytes, size);
  const EFI_GUID anchor_type = kTypes[in.Byte() % 4];
  const std::vector<uint8_t> anchor = in.Counted();
  const size_t room = in.U16() % 4096;
  const uint8_t selector_choice = in.Byte() % 3;
  const EFI_GUID key_type = kTypes[in.Byte() % 4];
  const fuzz::Exact key(in.Rest());

  host::HostFirmware firmware;
  if (!anchor.empty()) {
    void *address = firmware.CopyToBootPool(anchor.data(), anchor.size());
    firmware.InstallHobList(host::HobBuilder()
                                .Handoff()
                                .TrustAnchor(anchor_type, address, static_cast<uint32_t>(anchor.size()))
                                .End()
                                .Bytes());
  }
  if (firmware.StartDriver() != EFI_SUCCESS) std::abort();
  CRYPTO_SERVICE_PROTOCOL *p = firmware.CryptoService();
  fuzz::SettleArena(p);
  const size_t boot_pool = firmware.OutstandingPool(EfiBootServicesData);
  const size_t runtime_pool = firmware.OutstandingPool(EfiRuntimeServicesData);

  const EFI_GUID selectors[] = {gTrustAnchorHobGuid, anchor_type, EFI_CERT_X509_GUID};
  const EFI_GUID &selector = selectors[selector_choice];
  fuzz::Exact buffer({}, room);
  TYPED_BLOB got = {};
  got.Data = buffer.data();
  EFI_STATUS status = p->GetTrustAnchor(p, &got, &selector, buffer.size());
  if (status == EFI_SUCCESS) {
    // Copied into the buffer or shared as the driver's runtime copy: either way the HOB's bytes.
    if (got.Data == nullptr || got.Size != anchor.size() || std::memcmp(got.Data, anchor.data(), anchor.size()) != 0) {
      std::fprintf(stderr, "the anchor handed out is not the one handed over\n");
      std::abort();
    }
  }
  fuzz::CheckCallInvariants(firmware, boot_pool, runtime_pool);
  got = {};
  status = p->GetTrustAnchor(p, &got, &selector, 0);
  fuzz::CheckCallInvariants(firmware, boot_pool, runtime_pool);

  const TYPED_BLOB key_blob = {key_type, static_cast<UINT32>(key.size()), key.data()};
  status = p->VerifyTrustAnchor(p, &selector, &key_blob);
  if (status != EFI_SUCCESS && status != EFI_SECURITY_VIOLATION && status != EFI_INVALID_PARAMETER &&
      status != EFI_NOT_FOUND && status != EFI_UNSUPPORTED) {
    std::fprintf(stderr, "unexpected status 0x%llx\n", static_cast<unsigned long long>(status));
    std::abort();
  }
  fuzz::CheckCallInvariants(firmware, boot_pool, runtime_pool);
  return 0;
}
