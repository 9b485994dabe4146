// Unsigned 128-bit division on the 64-bit divide instruction. The big-integer library's 60-bit
// digits divide double-width words, which the compiler lowers to __udivti3; firmware has no
// compiler runtime, so the firmware build supplies that routine from here.
#ifndef DRIVER_BASE_UINT128_DIVIDE_H_
#define DRIVER_BASE_UINT128_DIVIDE_H_

#include "uefi/uefi_base.h"

typedef unsigned __int128 UINT128;

// Numerator / Divisor; the remainder goes to *Remainder when it is not null. Divisor is not 0.
UINT128 DivideU128(UINT128 Numerator, UINT128 Divisor, UINT128 *Remainder);

#endif
