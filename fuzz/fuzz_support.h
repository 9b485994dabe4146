// What the fuzz targets share: an input read from the front in pieces, the driver started once in
// the host twin, a call arena for the parsers, and the check that a call left nothing behind. Every
// buffer handed to the driver is a heap block of exactly its size, so AddressSanitizer sees any read
// past its end.
#ifndef FUZZ_FUZZ_SUPPORT_H_
#define FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/host_firmware.h"
#include "include/crypto_service_protocol.h"

namespace fuzz {

// Reads an input front to back; past its end every read gives zeros or nothing.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte();
  uint16_t U16();  // big-endian
  // Up to count octets (fewer at the end of the input).
  std::vector<uint8_t> Bytes(size_t count);
  // Octets preceded by their 16-bit length.
  std::vector<uint8_t> Counted() { return Bytes(U16()); }
  std::vector<uint8_t> Rest() { return Bytes(size_ - at_); }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// A heap block of exactly the bytes' size (null when empty, as a caller without data passes).
class Exact {
 public:
  explicit Exact(const std::vector<uint8_t> &bytes, size_t room = 0);
  uint8_t *data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

// The arena's contents are cleared by the first call that uses it, not at entry: one call of code 0
// puts a freshly started driver in the state every later call must leave.
void SettleArena(CRYPTO_SERVICE_PROTOCOL *protocol);

// The driver started once per process, at boot time, with no trust anchor.
CRYPTO_SERVICE_PROTOCOL *BootDriver(host::HostFirmware **firmware = nullptr);

// Aborts with a message when the arena is not reset, CurrentContext is set, or pool memory is
// outstanding beyond what the caller holds.
void CheckCallInvariants(const host::HostFirmware &firmware, size_t boot_pool, size_t runtime_pool);

// A call arena of the process's own for the parser targets: installed and reset.
void UseParserArena();

// Aborts unless [Inner, Inner + InnerSize) lies within [Outer, Outer + OuterSize).
void CheckWithin(const void *inner, size_t inner_size, const void *outer, size_t outer_size, const char *what);

}  // namespace fuzz

#endif
