// The 128-by-64-bit division step of uint128_divide.cpp for AArch64, whose udiv divides 64 bits by
// 64: long division in 32-bit digits (two quotient digits, each estimated from the top digits of
// the normalised divisor and corrected at most twice).
#include "driver/base/uint128_divide.h"

UINT64 Divide128By64(UINT64 High, UINT64 Low, UINT64 Divisor, UINT64 *Remainder);

// (High:Low) / Divisor for High < Divisor, so the quotient fits 64 bits.
UINT64 Divide128By64(UINT64 High, UINT64 Low, UINT64 Divisor, UINT64 *Remainder) {
  constexpr UINT64 Base = 1ULL << 32;
  constexpr UINT64 DigitMask = Base - 1;
  // Normalise: the divisor's top bit set, the dividend shifted with it (High < Divisor keeps the
  // bits shifted out of High zero).
  const int Shift = __builtin_clzll(Divisor);
  const UINT64 D = Divisor << Shift;
  const UINT64 DHigh = D >> 32;
  const UINT64 DLow = D & DigitMask;
  const UINT64 Top = Shift == 0 ? High : (High << Shift) | (Low >> (64 - Shift));
  const UINT64 Bottom = Low << Shift;
  const UINT64 BottomHigh = Bottom >> 32;
  const UINT64 BottomLow = Bottom & DigitMask;

  // First quotient digit: Top:BottomHigh / D.
  UINT64 Q1 = Top / DHigh;
  UINT64 R = Top - Q1 * DHigh;
  while (Q1 >= Base || Q1 * DLow > ((R << 32) | BottomHigh)) {
    Q1--;
    R += DHigh;
    if (R >= Base) {
      break;
    }
  }
  const UINT64 Middle = ((Top << 32) | BottomHigh) - Q1 * D;

  // Second quotient digit: Middle:BottomLow / D.
  UINT64 Q0 = Middle / DHigh;
  R = Middle - Q0 * DHigh;
  while (Q0 >= Base || Q0 * DLow > ((R << 32) | BottomLow)) {
    Q0--;
    R += DHigh;
    if (R >= Base) {
      break;
    }
  }
  const UINT64 Rest = ((Middle << 32) | BottomLow) - Q0 * D;
  *Remainder = Rest >> Shift;
  return (Q1 << 32) | Q0;
}
