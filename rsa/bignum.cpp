#include "rsa/bignum.h"

#include "driver/call_arena.h"

BIG_NUM *BigNumNew() {
  auto *Number = static_cast<BIG_NUM *>(ArenaAllocate(sizeof(BIG_NUM)));
  if (Number == nullptr) {
    return nullptr;
  }
  if (mp_init(Number) != MP_OKAY) {
    ArenaFree(Number);
    return nullptr;
  }
  return Number;
}

VOID BigNumFree(BIG_NUM *Number) {
  if (Number == nullptr) {
    return;
  }
  // A record whose initialisation failed has no digit array to give back.
  if (Number->dp != nullptr) {
    mp_clear(Number);
  }
  ArenaFree(Number);
}

// Bytes go straight into and out of the digit array: the library's byte-string functions shift the
// whole number once per byte, and even a digit's worth at a time through its shifts was a twelfth of
// a 2048-bit public operation. Byte k from the end holds bits 8k to 8k+7, which lie in digit
// 8k / MP_DIGIT_BIT, or straddle it and the next.

INT32 BigNumFromBytes(BIG_NUM *Number, const UINT8 *Bytes, UINTN Size) {
  // Leading zeros add nothing, however many there are.
  while (Size > 0 && *Bytes == 0) {
    Bytes++;
    Size--;
  }
  if (Size > ARENA_REGION_SIZE) {
    return -1;  // more digits than the arena holds
  }
  const UINTN Digits = (8 * Size + MP_DIGIT_BIT - 1) / MP_DIGIT_BIT;
  mp_zero(Number);
  // The library zeroes the digits it adds, so each byte can be or-ed into place.
  if (mp_grow(Number, static_cast<int>(Digits)) != MP_OKAY) {
    return -1;
  }
  mp_digit *Digit = Number->dp;
  for (UINTN Index = 0; Index < Size; Index++) {
    const mp_digit Byte = Bytes[Size - 1 - Index];
    const UINTN At = 8 * Index / MP_DIGIT_BIT;
    const UINTN Shift = 8 * Index % MP_DIGIT_BIT;
    Digit[At] |= (Byte << Shift) & MP_MASK;
    if (Shift > MP_DIGIT_BIT - 8 && At + 1 < Digits) {
      Digit[At + 1] |= Byte >> (MP_DIGIT_BIT - Shift);
    }
  }
  Number->used = static_cast<int>(Digits);
  mp_clamp(Number);
  return 0;
}

INT32 BigNumToBytes(const BIG_NUM *Number, UINT8 *Bytes, UINTN Size) {
  if (mp_isneg(Number) || mp_ubin_size(Number) > Size) {
    return -1;
  }
  const mp_digit *Digit = Number->dp;
  const UINTN Used = static_cast<UINTN>(Number->used);
  for (UINTN Index = 0; Index < Size; Index++) {
    const UINTN At = 8 * Index / MP_DIGIT_BIT;
    const UINTN Shift = 8 * Index % MP_DIGIT_BIT;
    mp_digit Byte = At < Used ? Digit[At] >> Shift : 0;
    if (Shift > MP_DIGIT_BIT - 8 && At + 1 < Used) {
      Byte |= Digit[At + 1] << (MP_DIGIT_BIT - Shift);
    }
    Bytes[Size - 1 - Index] = static_cast<UINT8>(Byte);
  }
  return 0;
}
