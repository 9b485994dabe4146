#include "host/call_invariants.h"

#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"
#include "pkcs7/certificate_operation.h"

namespace host {

std::string ArenaResetFault() {
  const CALL_ARENA *arena = gCallArena;
  if (arena == nullptr) return "no arena";
  const ARENA_BLOCK_DESCRIPTOR *top = arena->TopDescriptor;
  if (arena->LowestDescriptor != top) return "descriptors in use after the call";
  if (top->Block != arena->DataStart || top->Units != 0 || top->InUse != 0) return "top descriptor not reset";
  if (arena->HighWater != arena->DataStart) return "high water not reset";
  // The scan stops at the top descriptor, whose Block pointer is not zero. The checks above have
  // established that no descriptor lies below it, so each byte up to it must be zero.
  const UINT8 *at = arena->DataStart;
  const UINT8 *end = reinterpret_cast<const UINT8 *>(top);
  for (; at < end; at++) {
    if (*at != 0) return "arena byte " + std::to_string(at - arena->DataStart) + " not zero";
  }
  for (const UINT8 &byte : top->Reserved) {
    if (byte != 0) return "top descriptor reserved octets not zero";
  }
  return "";
}

std::string CallInvariantFault(const HostFirmware &firmware, size_t expected_boot_pool, size_t expected_runtime_pool) {
  std::string fault = ArenaResetFault();
  if (!fault.empty()) return fault;
  if (CurrentContext != nullptr) return "CurrentContext left set";
  if (firmware.OutstandingPool(EfiBootServicesData) != expected_boot_pool) return "boot-services pool allocated";
  if (firmware.OutstandingPool(EfiRuntimeServicesData) != expected_runtime_pool) return "runtime pool allocated";
  return "";
}

}  // namespace host
