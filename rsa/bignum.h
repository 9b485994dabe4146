// One integer of the big-integer library, created in the call arena.
#ifndef RSA_BIGNUM_H_
#define RSA_BIGNUM_H_

#include <tommath.h>

#include "uefi/uefi_base.h"

// The library's record; the driver never touches its fields.
typedef mp_int BIG_NUM;

// A record in the arena, initialised through the library (its digit array in the arena too), or
// null.
BIG_NUM *BigNumNew();

// Clears and releases the digit array through the library, then releases the record. Null is ignored.
VOID BigNumFree(BIG_NUM *Number);

#endif
