// The high alias of runtime_switch.cpp on AArch64. The firmware runs at EL1 on an identity map in
// TTBR0_EL1 and leaves the upper half (TTBR1_EL1) disabled. Pointing TTBR1_EL1 at the same tables,
// with the same size, granule and cacheability, maps upper-half base + physical to physical for every
// address the identity map covers, while the identity map stays for the harness itself.
#include "qemu/runtime_switch.h"

namespace {

UINT64 ReadCurrentEl() {
  UINT64 Value;
  __asm__ volatile("mrs %0, CurrentEL" : "=r"(Value));
  return (Value >> 2) & 3;
}

// TCR_EL1 fields of the lower half and their upper-half places (TG1 encodes the granule sizes in
// another order than TG0).
constexpr UINT64 T0szMask = 0x3F;
constexpr int T1szShift = 16;
constexpr UINT64 Epd1 = 1ULL << 23;
constexpr int Irgn0Shift = 8, Orgn0Shift = 10, Sh0Shift = 12, Tg0Shift = 14;
constexpr int Irgn1Shift = 24, Orgn1Shift = 26, Sh1Shift = 28, Tg1Shift = 30;
constexpr UINT64 Tg0To1[4] = {2, 3, 1, 0};  // 4 KiB, 64 KiB, 16 KiB; 3 is reserved
constexpr UINT64 UpperHalfFields = (0x3FULL << T1szShift) | Epd1 | (1ULL << 22) | (3ULL << Irgn1Shift) |
                                   (3ULL << Orgn1Shift) | (3ULL << Sh1Shift) | (3ULL << Tg1Shift);

}  // namespace

EFI_STATUS MapHighAlias(RUNTIME_SWITCH *Switch) {
  if (ReadCurrentEl() != 1) {
    return EFI_UNSUPPORTED;  // EL2 without VHE has one table base only
  }
  UINT64 Tcr;
  UINT64 Ttbr0;
  __asm__ volatile("mrs %0, TCR_EL1" : "=r"(Tcr));
  __asm__ volatile("mrs %0, TTBR0_EL1" : "=r"(Ttbr0));
  const UINT64 T0sz = Tcr & T0szMask;
  const UINT64 Tg0 = (Tcr >> Tg0Shift) & 3;
  if (T0sz < 16 || Tg0 == 3) {
    return EFI_UNSUPPORTED;  // 52-bit or reserved layouts
  }
  UINT64 NewTcr = Tcr & ~UpperHalfFields;  // A1 = 0: the ASID stays TTBR0's
  NewTcr |= T0sz << T1szShift;
  NewTcr |= ((Tcr >> Irgn0Shift) & 3) << Irgn1Shift;
  NewTcr |= ((Tcr >> Orgn0Shift) & 3) << Orgn1Shift;
  NewTcr |= ((Tcr >> Sh0Shift) & 3) << Sh1Shift;
  NewTcr |= Tg0To1[Tg0] << Tg1Shift;
  __asm__ volatile(
      "msr TTBR1_EL1, %0\n\t"
      "isb\n\t"
      "msr TCR_EL1, %1\n\t"
      "isb\n\t"
      "tlbi vmalle1\n\t"
      "dsb nsh\n\t"
      "isb"
      :
      : "r"(Ttbr0), "r"(NewTcr)
      : "memory");
  const UINT64 Span = 1ULL << (64 - T0sz);  // what each half covers
  Switch->VirtualOffset = 0 - Span;
  Switch->UnmappedAddress = Span;  // just above the lower half, below the upper one
  return EFI_SUCCESS;
}

VOID MaskInterrupts() { __asm__ volatile("msr daifset, #0xf" : : : "memory"); }
