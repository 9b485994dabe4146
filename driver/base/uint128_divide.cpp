#include "driver/base/uint128_divide.h"

#if defined(__x86_64__)
// (High:Low) / Divisor for High < Divisor, so the quotient fits 64 bits and divq cannot fault.
static UINT64 Divide128By64(UINT64 High, UINT64 Low, UINT64 Divisor, UINT64 *Remainder) {
  UINT64 Quotient;
  UINT64 Rest;
  __asm__("divq %[d]" : "=a"(Quotient), "=d"(Rest) : [d] "rm"(Divisor), "a"(Low), "d"(High));
  *Remainder = Rest;
  return Quotient;
}
#else
// The same step without a double-width divide instruction: uint128_divide_aarch64.cpp.
UINT64 Divide128By64(UINT64 High, UINT64 Low, UINT64 Divisor, UINT64 *Remainder);
#endif

// Only 64-bit operations below: a 128-bit '/' or '%' here would call back into __udivti3.
UINT128 DivideU128(UINT128 Numerator, UINT128 Divisor, UINT128 *Remainder) {
  const UINT64 NumeratorHigh = static_cast<UINT64>(Numerator >> 64);
  const UINT64 NumeratorLow = static_cast<UINT64>(Numerator);
  const UINT64 DivisorHigh = static_cast<UINT64>(Divisor >> 64);
  const UINT64 DivisorLow = static_cast<UINT64>(Divisor);
  UINT128 Quotient;
  UINT128 Rest;

  if (DivisorHigh == 0) {
    // Schoolbook division by one 64-bit digit: two divq steps.
    UINT64 Carry;
    const UINT64 QuotientHigh = Divide128By64(0, NumeratorHigh, DivisorLow, &Carry);
    UINT64 Last;
    const UINT64 QuotientLow = Divide128By64(Carry, NumeratorLow, DivisorLow, &Last);
    Quotient = (static_cast<UINT128>(QuotientHigh) << 64) | QuotientLow;
    Rest = Last;
  } else if (Numerator < Divisor) {
    Quotient = 0;
    Rest = Numerator;
  } else {
    // The quotient fits 64 bits. Normalise so the divisor's top bit is set, estimate the quotient
    // from the top 128 bits of the numerator, and correct the estimate, which is at most one high.
    const int Shift = __builtin_clzll(DivisorHigh);
    const UINT128 Normalised = Divisor << Shift;
    const UINT64 NormalisedHigh = static_cast<UINT64>(Normalised >> 64);
    const UINT128 Top = Numerator >> 1;  // keeps the estimate's dividend below 2^127
    UINT64 Unused;
    UINT64 Estimate = Divide128By64(static_cast<UINT64>(Top >> 64), static_cast<UINT64>(Top), NormalisedHigh, &Unused);
    Estimate >>= (63 - Shift);
    if (Estimate != 0) {
      Estimate--;
    }
    Rest = Numerator - static_cast<UINT128>(Estimate) * Divisor;
    if (Rest >= Divisor) {
      Estimate++;
      Rest -= Divisor;
    }
    Quotient = Estimate;
  }

  if (Remainder != nullptr) {
    *Remainder = Rest;
  }
  return Quotient;
}
