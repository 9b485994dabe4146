#include "qemu/debug_console.h"

#include "uefi/uefi_status_names.h"

#if defined(__x86_64__)
static constexpr UINT16 DebugConsolePort = 0x402;
static constexpr UINT16 DebugExitPort = 0xF4;

static VOID OutByte(UINT16 Port, UINT8 Value) { __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port)); }

VOID DebugWrite(const CHAR8 *Text) {
  while (*Text != '\0') {
    OutByte(DebugConsolePort, static_cast<UINT8>(*Text++));
  }
}

VOID QemuExit(UINT8 Code) {
  OutByte(DebugExitPort, Code);
  for (;;) {
    __asm__ volatile("cli; hlt");
  }
}
#endif

VOID DebugWriteHex(UINT64 Value) {
  CHAR8 Text[19] = "0x";
  int Digits = 1;
  // Counts significant digits, at least one: 0x1A3 gives 3. The bound is tested first because
  // shifting by 64 is undefined.
  while (Digits < 16 && (Value >> (4 * Digits)) != 0) {
    Digits++;
  }
  for (int Index = 0; Index < Digits; Index++) {
    Text[2 + Index] = "0123456789ABCDEF"[(Value >> (4 * (Digits - 1 - Index))) & 0xF];
  }
  Text[2 + Digits] = '\0';
  DebugWrite(Text);
}

VOID DebugWriteDecimal(UINT64 Value) {
  CHAR8 Text[21];
  int Index = 20;
  Text[Index] = '\0';
  // Fills from the end; the largest value has 20 digits, which with the NUL takes all 21
  // characters.
  do {
    Text[--Index] = static_cast<CHAR8>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  DebugWrite(Text + Index);
}

VOID DebugWriteStatus(EFI_STATUS Status) {
  const CHAR8 *Name = EfiStatusName(Status);
  if (Name != nullptr) {
    DebugWrite(Name);
  } else {
    DebugWriteHex(Status);
  }
}
