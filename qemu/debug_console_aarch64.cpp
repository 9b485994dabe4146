// The debug console and the exit device of debug_console.cpp on AArch64: QEMU's semihosting calls
// (HLT #0xF000, allowed from EL1), which run -semihosting-config sends to a file.
#include "qemu/debug_console.h"

namespace {

constexpr UINT64 SemihostingWriteString = 0x04;  // SYS_WRITE0: a NUL-terminated string
constexpr UINT64 SemihostingExit = 0x18;         // SYS_EXIT: a block of reason and exit status
constexpr UINT64 ApplicationExit = 0x20026;      // ADP_Stopped_ApplicationExit

UINT64 Semihosting(UINT64 Operation, const VOID *Parameter) {
  register UINT64 X0 __asm__("x0") = Operation;
  register const VOID *X1 __asm__("x1") = Parameter;
  __asm__ volatile("hlt #0xf000" : "+r"(X0) : "r"(X1) : "memory");
  return X0;
}

}  // namespace

VOID DebugWrite(const CHAR8 *Text) { (VOID) Semihosting(SemihostingWriteString, Text); }

VOID QemuExit(UINT8 Code) {
  // The status the x86-64 exit device gives for the same code.
  const UINT64 Block[2] = {ApplicationExit, (static_cast<UINT64>(Code) << 1) | 1};
  (VOID) Semihosting(SemihostingExit, Block);
  for (;;) {
    __asm__ volatile("msr daifset, #0xf\n\twfi");
  }
}
