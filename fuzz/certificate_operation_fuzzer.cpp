// CertificateOperation through the protocol. The input is
//   code selector, output mode, output room (16 bits), TrustedData (16-bit length, octets),
//   the *Output input (16-bit length, octets), then Data: all the rest.
// Output modes: 0 Output and OutputSize null; 1 *Output null with *OutputSize the input's length;
// 2 a caller buffer holding the input, then zeros up to the room, *OutputSize the input's length;
// 3 the same with *OutputSize the room.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_support.h"

namespace {

// Every code, and a few outside the table.
constexpr uint8_t kOutOfRange[] = {20, 21, 128, 255};

uint8_t Code(uint8_t selector) {
  const unsigned choices = 20 + sizeof(kOutOfRange);
  const unsigned pick = selector % choices;
  return pick < 20 ? static_cast<uint8_t>(pick) : kOutOfRange[pick - 20];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  host::HostFirmware *firmware = nullptr;
  CRYPTO_SERVICE_PROTOCOL *p = fuzz::BootDriver(&firmware);
  fuzz::Input in(bytes, size);
  const uint8_t code = Code(in.Byte());
  const uint8_t mode = in.Byte() % 4;
  const size_t room = in.U16() % 1024;
  const fuzz::Exact trusted(in.Counted());
  const std::vector<uint8_t> input = in.Counted();
  const fuzz::Exact data(in.Rest());

  const fuzz::Exact buffer(input, mode >= 2 ? room : 0);
  UINT8 *output = mode >= 2 ? buffer.data() : nullptr;
  UINTN output_size = mode == 3 ? buffer.size() : input.size();
  const size_t boot_pool = firmware->OutstandingPool(EfiBootServicesData);
  const size_t runtime_pool = firmware->OutstandingPool(EfiRuntimeServicesData);

  const EFI_STATUS status = p->CertificateOperation(p, data.data(), data.size(), trusted.data(), trusted.size(),
                                                    mode == 0 ? nullptr : &output, mode == 0 ? nullptr : &output_size,
                                                    code);
  if (status != EFI_SUCCESS && status != EFI_SECURITY_VIOLATION && status != CERT_OP_STATUS_NO_DATA) {
    std::fprintf(stderr, "unexpected status 0x%llx\n", static_cast<unsigned long long>(status));
    std::abort();
  }
  size_t pool_left = boot_pool;
  if (status == EFI_SUCCESS && (code == CERT_OP_LIST_CHAIN_CERTS || code == CERT_OP_LIST_OTHER_CERTS)) {
    // The list is the caller's: its entries must point into Data, and it is freed here.
    fuzz::CheckWithin(output, output_size, output, output_size, "the list");
    if (output_size < 1 || output_size != 1 + 12 * static_cast<size_t>(output[0])) std::abort();
    for (size_t k = 0; k < output[0]; k++) {
      UINT32 length = 0;
      UINT64 address = 0;
      for (int i = 0; i < 4; i++) length |= UINT32(output[1 + 12 * k + i]) << (8 * i);
      for (int i = 0; i < 8; i++) address |= UINT64(output[5 + 12 * k + i]) << (8 * i);
      fuzz::CheckWithin(reinterpret_cast<const void *>(address), length, data.data(), data.size(), "a listed certificate");
    }
    firmware->SystemTable()->BootServices->FreePool(output);
  } else if (status == EFI_SUCCESS && output != nullptr && output != buffer.data() && code != CERT_OP_NONE) {
    // Every other pointer handed out points into Data.
    fuzz::CheckWithin(output, output_size, data.data(), data.size(), "the result");
  }
  fuzz::CheckCallInvariants(*firmware, pool_left, runtime_pool);
  return 0;
}
