// One integer of the big-integer library, created in the call arena.
#ifndef RSA_BIGNUM_H_
#define RSA_BIGNUM_H_

#include <tommath.h>

#include "uefi/uefi_base.h"

// The library's record; only bignum.cpp touches its fields, to move bytes in and out and to estimate
// quotient digits.
typedef mp_int BIG_NUM;

// A record in the arena, initialised through the library (its digit array in the arena too), or
// null.
BIG_NUM *BigNumNew();

// Clears and releases the digit array through the library, then releases the record. Null is ignored.
VOID BigNumFree(BIG_NUM *Number);

// Number = the unsigned big-endian value of Size bytes (0 for none). 0 / -1.
INT32 BigNumFromBytes(BIG_NUM *Number, const UINT8 *Bytes, UINTN Size);

// Number as exactly Size big-endian bytes, zeros on the left; -1 if it does not fit (or is negative).
INT32 BigNumToBytes(const BIG_NUM *Number, UINT8 *Bytes, UINTN Size);

// Form = Value·R mod Modulus, for the Montgomery radix R of the library's reduction (one digit per
// digit of Modulus) and 0 <= Value < Modulus. Form must not be Value or Modulus. 0 / -1.
INT32 BigNumToMontgomery(BIG_NUM *Form, const BIG_NUM *Value, const BIG_NUM *Modulus);

#endif
