// One line on the debug console per check, in a form the runner turns into the report:
//   CASE|phase|operation|expected|got|verdict      verdict: PASS, FAIL or NOT-BUILT
//   INFO|key|value
//   DONE|pass=N|fail=N|not-built=N
#ifndef QEMU_SCENARIO_REPORT_H_
#define QEMU_SCENARIO_REPORT_H_

#include "uefi/uefi_base.h"

// A check whose outcome is a status.
VOID ReportStatus(const CHAR8 *Phase, const CHAR8 *Operation, EFI_STATUS Expected, EFI_STATUS Got);
// A check of anything else, described as text.
VOID ReportCheck(const CHAR8 *Phase, const CHAR8 *Operation, const CHAR8 *Expected, const CHAR8 *Got, BOOLEAN Pass);
// A protocol operation that is not built yet: EFI_UNSUPPORTED is its expected answer and counts as
// neither pass nor fail; anything else fails.
VOID ReportNotBuilt(const CHAR8 *Phase, const CHAR8 *Operation, EFI_STATUS Got);

VOID ReportInfoHex(const CHAR8 *Key, UINT64 Value);
VOID ReportInfoText(const CHAR8 *Key, const CHAR8 *Value);

UINTN ReportedFailures();
// Writes the DONE line and leaves QEMU with the pass or fail code.
[[noreturn]] VOID ReportDoneAndExit();

// QEMU exit statuses the runner expects: (code << 1) | 1.
constexpr UINT8 HARNESS_EXIT_PASS = 0x10;  // QEMU exits with 33
constexpr UINT8 HARNESS_EXIT_FAIL = 0x11;  // QEMU exits with 35

#endif
