// Hash through the protocol, over a fragment list cut from the input. The input is
//   algorithm selector (its top bit forces the portable code over the SHA extensions), fragment count (0..15), per fragment a 16-bit size (a size with the top bit
//   set is a null fragment of size 0), then the message octets: all the rest, cut in order.
// The digest is compared with the same algorithm run over the message in one piece.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "digest/sha_extensions.h"
#include "fuzz/fuzz_support.h"
#include "uefi/uefi_guids.h"

namespace {

struct Algorithm {
  EFI_GUID guid;
  size_t digest_size;  // 0: the slot refuses the GUID
};
constexpr Algorithm kAlgorithms[] = {
    {EFI_HASH_ALGORITHM_SHA1_GUID, 20},   {EFI_HASH_ALGORITHM_SHA256_GUID, 32},
    {EFI_HASH_ALGORITHM_SHA384_GUID, 48}, {EFI_HASH_ALGORITHM_SHA512_GUID, 64},
    {EFI_HASH_ALGORITHM_SHA1_NOPAD_GUID, 20}, {EFI_HASH_ALGORITHM_SHA256_NOPAD_GUID, 32},
    {EFI_CERT_SHA256_GUID, 0},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  host::HostFirmware *firmware = nullptr;
  CRYPTO_SERVICE_PROTOCOL *p = fuzz::BootDriver(&firmware);
  fuzz::Input in(bytes, size);
  const uint8_t selector = in.Byte();
  const Algorithm &algorithm = kAlgorithms[(selector & 0x7F) % (sizeof(kAlgorithms) / sizeof(kAlgorithms[0]))];
  DigestForcePortable((selector & 0x80) != 0);
  const size_t count = in.Byte() % 16;
  std::vector<uint16_t> sizes(count);
  for (uint16_t &s : sizes) s = in.U16();
  const std::vector<uint8_t> message = in.Rest();

  std::vector<fuzz::Exact> fragments;
  std::vector<UINT8 *> data(count + 1);
  std::vector<UINTN> lengths(count + 1);
  size_t at = 0;
  for (size_t i = 0; i < count; i++) {
    const bool null_fragment = (sizes[i] & 0x8000) != 0;
    const size_t n = null_fragment ? 0 : std::min<size_t>(sizes[i], message.size() - at);
    fragments.emplace_back(std::vector<uint8_t>(message.begin() + at, message.begin() + at + n));
    data[i] = null_fragment ? nullptr : fragments.back().data();
    lengths[i] = n;
    at += n;
  }
  UINT8 digest[64 + 1];
  std::memset(digest, 0xA5, sizeof(digest));
  const size_t boot_pool = firmware->OutstandingPool(EfiBootServicesData);
  const size_t runtime_pool = firmware->OutstandingPool(EfiRuntimeServicesData);
  const EFI_STATUS status = p->Hash(p, &algorithm.guid, count, data.data(), lengths.data(), digest);
  if (digest[64] != 0xA5) std::abort();  // nothing beyond the largest digest is written
  if (algorithm.digest_size == 0) {
    if (status != EFI_UNSUPPORTED) std::abort();
  } else if (status != EFI_SUCCESS) {
    std::fprintf(stderr, "Hash failed: 0x%llx\n", static_cast<unsigned long long>(status));
    std::abort();
  } else {
    // The fragments are one message: hashing the octets taken in one piece must agree.
    const fuzz::Exact whole(std::vector<uint8_t>(message.begin(), message.begin() + at));
    UINT8 *one[1] = {whole.data()};
    UINTN one_size[1] = {whole.size()};
    UINT8 again[64];
    if (p->Hash(p, &algorithm.guid, 1, one, one_size, again) != EFI_SUCCESS ||
        std::memcmp(digest, again, algorithm.digest_size) != 0) {
      std::fprintf(stderr, "fragments and the whole message disagree\n");
      std::abort();
    }
  }
  DigestForcePortable(FALSE);
  fuzz::CheckCallInvariants(*firmware, boot_pool, runtime_pool);
  return 0;
}
