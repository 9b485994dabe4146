/*
 * Turns check results into '|'-separated text lines and keeps three running totals behind them. A
 * case line is built in pieces: phase and operation first, then expected and got, and last the
 * verdict, which also ends the line. Each case raises exactly one total, and the closing line
 * prints all three.
 */
#include "qemu/scenario_report.h"

#include "qemu/debug_console.h"
#include "uefi/uefi_status_names.h"

static UINTN gPassed;
static UINTN gFailed;
static UINTN gNotBuilt;

// Texts go out unescaped, so a '|' or newline in a phase or operation would shift the fields after
// it.
static VOID WriteCase(const CHAR8 *Phase, const CHAR8 *Operation) {
  DebugWrite("CASE|");
  DebugWrite(Phase);
  DebugWrite("|");
  DebugWrite(Operation);
  DebugWrite("|");
}

static VOID WriteStatusField(EFI_STATUS Status) {
  DebugWriteStatus(Status);
  DebugWrite("|");
}

static VOID WriteVerdict(const CHAR8 *Verdict) {
  DebugWrite(Verdict);
  DebugWrite("\n");
}

// Compares for exact equality: expecting one error and getting a different error is a FAIL.
VOID ReportStatus(const CHAR8 *Phase, const CHAR8 *Operation, EFI_STATUS Expected, EFI_STATUS Got) {
  WriteCase(Phase, Operation);
  WriteStatusField(Expected);
  WriteStatusField(Got);
  const BOOLEAN Pass = Expected == Got;
  (Pass ? gPassed : gFailed)++;
  WriteVerdict(Pass ? "PASS" : "FAIL");
}

// Pass alone decides the verdict; the two texts are only printed, never compared.
VOID ReportCheck(const CHAR8 *Phase, const CHAR8 *Operation, const CHAR8 *Expected, const CHAR8 *Got, BOOLEAN Pass) {
  WriteCase(Phase, Operation);
  DebugWrite(Expected);
  DebugWrite("|");
  DebugWrite(Got);
  DebugWrite("|");
  (Pass ? gPassed : gFailed)++;
  WriteVerdict(Pass ? "PASS" : "FAIL");
}

VOID ReportNotBuilt(const CHAR8 *Phase, const CHAR8 *Operation, EFI_STATUS Got) {
  WriteCase(Phase, Operation);
  WriteStatusField(EFI_UNSUPPORTED);
  WriteStatusField(Got);
  if (Got == EFI_UNSUPPORTED) {
    gNotBuilt++;
    WriteVerdict("NOT-BUILT");
  } else {
    gFailed++;
    WriteVerdict("FAIL");
  }
}

VOID ReportInfoHex(const CHAR8 *Key, UINT64 Value) {
  DebugWrite("INFO|");
  DebugWrite(Key);
  DebugWrite("|");
  DebugWriteHex(Value);
  DebugWrite("\n");
}

VOID ReportInfoText(const CHAR8 *Key, const CHAR8 *Value) {
  DebugWrite("INFO|");
  DebugWrite(Key);
  DebugWrite("|");
  DebugWrite(Value);
  DebugWrite("\n");
}

UINTN ReportedFailures() { return gFailed; }

VOID ReportDoneAndExit() {
  DebugWrite("DONE|pass=");
  DebugWriteDecimal(gPassed);
  DebugWrite("|fail=");
  DebugWriteDecimal(gFailed);
  DebugWrite("|not-built=");
  DebugWriteDecimal(gNotBuilt);
  DebugWrite("\n");
  // Not-built cases leave the exit code at pass; a single failure changes it.
  QemuExit(gFailed == 0 ? HARNESS_EXIT_PASS : HARNESS_EXIT_FAIL);
}
