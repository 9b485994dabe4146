// What every protocol call must leave behind, whatever it was given: an arena reset to its empty
// state (every byte behind the header zero but the top descriptor, which points at the start),
// no certificate-operation context, and no pool memory beyond what the caller was handed.
#ifndef HOST_CALL_INVARIANTS_H_
#define HOST_CALL_INVARIANTS_H_

#include <string>

#include "host/host_firmware.h"

namespace host {

// Empty when the arena is reset and zero-filled; otherwise what is wrong.
std::string ArenaResetFault();

// Empty when the three hold for Firmware: the arena is reset, CurrentContext is null, and the
// outstanding pool of both data types is what it was (Expected*); otherwise what is wrong.
std::string CallInvariantFault(const HostFirmware &firmware, size_t expected_boot_pool, size_t expected_runtime_pool);

}  // namespace host

#endif
