// Output to QEMU's isa-debugcon port and the isa-debug-exit device: both plain port I/O, so they work
// before and after ExitBootServices and need no firmware service. On AArch64 the same two through
// semihosting calls (debug_console_aarch64.cpp), which need no firmware service either.
#ifndef QEMU_DEBUG_CONSOLE_H_
#define QEMU_DEBUG_CONSOLE_H_

#include "uefi/uefi_base.h"

VOID DebugWrite(const CHAR8 *Text);
VOID DebugWriteHex(UINT64 Value);
VOID DebugWriteDecimal(UINT64 Value);
// The status name, or its hex value.
VOID DebugWriteStatus(EFI_STATUS Status);

// Ends the QEMU process; QEMU exits with (Code << 1) | 1.
[[noreturn]] VOID QemuExit(UINT8 Code);

#endif
