// The few routines clang expects from a C runtime, for the firmware image, which links none.
// The host build takes them from its own C library and compiler runtime.
#include "driver/base/string_instructions.h"
#include "driver/base/uint128_divide.h"

extern "C" {

VOID *memset(VOID *Buffer, int Value, UINTN Length) {
  StringFill(Buffer, static_cast<UINT8>(Value), Length);
  return Buffer;
}

VOID *memcpy(VOID *Destination, const VOID *Source, UINTN Length) {
  StringCopyForward(Destination, Source, Length);
  return Destination;
}

VOID *memmove(VOID *Destination, const VOID *Source, UINTN Length) {
  StringMove(Destination, Source, Length);
  return Destination;
}

int memcmp(const VOID *A, const VOID *B, UINTN Length) { return StringCompare(A, B, Length); }

UINT128 __udivti3(UINT128 Numerator, UINT128 Divisor) { return DivideU128(Numerator, Divisor, nullptr); }

UINT128 __umodti3(UINT128 Numerator, UINT128 Divisor) {
  UINT128 Remainder;
  DivideU128(Numerator, Divisor, &Remainder);
  return Remainder;
}
}
