#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"
#include "host/call_invariants.h"

namespace fuzz {

uint8_t Input::Byte() { return at_ < size_ ? data_[at_++] : 0; }

uint16_t Input::U16() {
  // The high octet gets its own statement because the operands of | have no fixed evaluation
  // order. Octets 01 02 give 0x0102.
  const uint16_t high = Byte();
  return static_cast<uint16_t>(high << 8 | Byte());
}

std::vector<uint8_t> Input::Bytes(size_t count) {
  const size_t n = count < size_ - at_ ? count : size_ - at_;
  std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
  at_ += n;
  return out;
}

// Room can only enlarge the block: 3 octets with room 8 give 8, the last 5 zeroed by the trailing
// ().
Exact::Exact(const std::vector<uint8_t> &bytes, size_t room)
    : size_(bytes.size() > room ? bytes.size() : room), data_(size_ ? new uint8_t[size_]() : nullptr) {
  if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
}

void SettleArena(CRYPTO_SERVICE_PROTOCOL *p) {
  UINT8 byte = 0;
  p->CertificateOperation(p, &byte, 1, nullptr, 0, nullptr, nullptr, CERT_OP_NONE);
}

CRYPTO_SERVICE_PROTOCOL *BootDriver(host::HostFirmware **firmware) {
  static host::HostFirmware *twin = [] {
    auto *started = new host::HostFirmware();
    if (started->StartDriver() != EFI_SUCCESS) {
      std::fprintf(stderr, "the driver did not start\n");
      std::abort();
    }
    SettleArena(started->CryptoService());
    return started;
  }();
  if (firmware != nullptr) *firmware = twin;
  return twin->CryptoService();
}

void CheckCallInvariants(const host::HostFirmware &firmware, size_t boot_pool, size_t runtime_pool) {
  const std::string fault = host::CallInvariantFault(firmware, boot_pool, runtime_pool);
  if (!fault.empty()) {
    std::fprintf(stderr, "call invariant broken: %s\n", fault.c_str());
    std::abort();
  }
}

void UseParserArena() {
  alignas(16) static UINT8 region[ARENA_REGION_SIZE];
  static const bool written = [] {
    ArenaWriteHeader(region);
    return true;
  }();
  (void)written;
  gCallArena = reinterpret_cast<CALL_ARENA *>(region);
  ArenaReset();
}

void CheckWithin(const void *inner, size_t inner_size, const void *outer, size_t outer_size, const char *what) {
  const auto i = reinterpret_cast<uintptr_t>(inner);
  const auto o = reinterpret_cast<uintptr_t>(outer);
  if (inner_size == 0) return;
  // Testing the offset first keeps the last subtraction from wrapping. At offset 4 of a 10-octet
  // window, at most 6 octets fit.
  if (i < o || i - o > outer_size || inner_size > outer_size - (i - o)) {
    std::fprintf(stderr, "%s lies outside the input\n", what);
    std::abort();
  }
}

}  // namespace fuzz
