// VerifySignature through the protocol. The input is
//   flags selector, key type selector, digest type selector, key (16-bit length, octets),
//   digest (8-bit length, octets), then the signature: all the rest.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "rsa/verify_signature.h"
#include "uefi/uefi_guids.h"

namespace {

constexpr EFI_GUID kKeyTypes[] = {EFI_CERT_RSA2048_GUID, EFI_CERT_X509_GUID};
constexpr EFI_GUID kDigestTypes[] = {EFI_HASH_ALGORITHM_SHA256_GUID, EFI_HASH_ALGORITHM_SHA1_GUID,
                                     EFI_HASH_ALGORITHM_SHA512_GUID};
// Two named schemes and three raw values, so the flags argument is not limited to the named ones.
// The index in the target is taken modulo 5, which must follow this table's length.
constexpr UINT32 kFlags[] = {VERIFY_SIGNATURE_PKCS1_V15, VERIFY_SIGNATURE_PSS, 0, 3, 0x80000001u};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  host::HostFirmware *firmware = nullptr;
  CRYPTO_SERVICE_PROTOCOL *p = fuzz::BootDriver(&firmware);
  fuzz::Input in(bytes, size);
  const UINT32 flags = kFlags[in.Byte() % 5];
  const EFI_GUID key_type = kKeyTypes[in.Byte() % 2];
  const EFI_GUID digest_type = kDigestTypes[in.Byte() % 3];
  const fuzz::Exact key(in.Counted());
  // The one-octet length allows up to 255 octets whatever digest type was picked, so type and size
  // often disagree, and a short input gives fewer octets than announced.
  const fuzz::Exact digest(in.Bytes(in.Byte()));
  const fuzz::Exact signature(in.Rest());
  // The blobs only borrow these blocks, so key and digest must outlive the call. An empty key
  // becomes size 0 with a null pointer.
  const TYPED_BLOB key_blob = {key_type, static_cast<UINT32>(key.size()), key.data()};
  const TYPED_BLOB digest_blob = {digest_type, static_cast<UINT32>(digest.size()), digest.data()};
  const size_t boot_pool = firmware->OutstandingPool(EfiBootServicesData);
  const size_t runtime_pool = firmware->OutstandingPool(EfiRuntimeServicesData);
  // No status is compared with an expected verdict; the call may accept or refuse, but only with
  // one of the three statuses below.
  const EFI_STATUS status = p->VerifySignature(p, &key_blob, &digest_blob, signature.data(), signature.size(), flags);
  if (status != EFI_SUCCESS && status != EFI_SECURITY_VIOLATION && status != EFI_INVALID_PARAMETER) {
    std::fprintf(stderr, "unexpected status 0x%llx\n", static_cast<unsigned long long>(status));
    std::abort();
  }
  fuzz::CheckCallInvariants(*firmware, boot_pool, runtime_pool);
  return 0;
}
