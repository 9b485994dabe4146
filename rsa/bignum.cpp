#include "rsa/bignum.h"

#include "driver/base/call_arena.h"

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

// Twice a digit and more: the library keeps its own double-digit type private.
typedef unsigned __int128 DOUBLE_DIGIT;

// Window -= Estimate·Divisor over Digits + 1 digits; 1 if the result went below zero.
static mp_digit SubtractMultiple(mp_digit *Window, const mp_digit *Divisor, int Digits, mp_digit Estimate) {
  mp_digit Carry = 0;
  mp_digit Borrow = 0;
  for (int Index = 0; Index < Digits; Index++) {
    const DOUBLE_DIGIT Product = static_cast<DOUBLE_DIGIT>(Estimate) * Divisor[Index] + Carry;
    Carry = static_cast<mp_digit>(Product >> MP_DIGIT_BIT);
    // Digits are below 2^60 and what is taken off at most 2^60, so a borrow shows in the top bit.
    const mp_digit Difference = Window[Index] - (static_cast<mp_digit>(Product) & MP_MASK) - Borrow;
    Borrow = Difference >> (8 * sizeof(mp_digit) - 1);
    Window[Index] = Difference & MP_MASK;
  }
  const mp_digit Difference = Window[Digits] - Carry - Borrow;
  Window[Digits] = Difference & MP_MASK;
  return Difference >> (8 * sizeof(mp_digit) - 1);
}

// Window += Divisor over Digits + 1 digits, modulo β^(Digits+1); 1 if it carried out of the top.
static mp_digit AddBack(mp_digit *Window, const mp_digit *Divisor, int Digits) {
  mp_digit Carry = 0;
  for (int Index = 0; Index < Digits; Index++) {
    const mp_digit Sum = Window[Index] + Divisor[Index] + Carry;
    Carry = Sum >> MP_DIGIT_BIT;
    Window[Index] = Sum & MP_MASK;
  }
  const mp_digit Sum = Window[Digits] + Carry;
  Window[Digits] = Sum & MP_MASK;
  return Sum >> MP_DIGIT_BIT;
}

// Value·R is Value followed by k zero digits; its remainder modulo n is found by long division, one
// quotient digit at a time, each step taking a multiple of n off a window of k+1 digits in place.
// The library's general division subtracts across the whole dividend with a call per digit
// operation, and was a sixth of a 2048-bit public operation. Both numbers are first shifted left
// until the divisor's top digit has its top bit set; the quotient digit estimated from two digits of
// the window over that top digit is then never too small and at most two too large (Knuth, TAOCP
// vol. 2, 4.3.1, Theorem B), so at most two additions put a window that went negative back.
INT32 BigNumToMontgomery(BIG_NUM *Form, const BIG_NUM *Value, const BIG_NUM *Modulus) {
  const int Digits = Modulus->used;
  if (Digits == 0 || mp_isneg(Modulus) || mp_isneg(Value) || mp_cmp_mag(Value, Modulus) != MP_LT) {
    return -1;
  }
  const int Shift = Digits * MP_DIGIT_BIT - mp_count_bits(Modulus);
  BIG_NUM *Divisor = BigNumNew();
  INT32 Result = -1;
  // The dividend is Value·2^Shift·β^k, 2k digits and one more for the first window's top.
  if (Divisor != nullptr && mp_mul_2d(Modulus, Shift, Divisor) == MP_OKAY &&
      mp_mul_2d(Value, Shift, Form) == MP_OKAY && mp_lshd(Form, Digits) == MP_OKAY &&
      mp_grow(Form, 2 * Digits + 1) == MP_OKAY) {
    mp_digit *Dividend = Form->dp;
    for (int Index = Form->used; Index <= 2 * Digits; Index++) {
      Dividend[Index] = 0;
    }
    const mp_digit *Normalised = Divisor->dp;
    const DOUBLE_DIGIT Top = Normalised[Digits - 1];
    for (int Step = Digits - 1; Step >= 0; Step--) {
      mp_digit *Window = Dividend + Step;
      DOUBLE_DIGIT Estimate = ((static_cast<DOUBLE_DIGIT>(Window[Digits]) << MP_DIGIT_BIT) | Window[Digits - 1]) / Top;
      if (Estimate > MP_MASK) {
        Estimate = MP_MASK;
      }
      if (SubtractMultiple(Window, Normalised, Digits, static_cast<mp_digit>(Estimate)) != 0) {
        while (AddBack(Window, Normalised, Digits) == 0) {
        }
      }
    }
    // What is left is the remainder, 2^Shift times the one sought, in the low k digits; each window
    // ended below the divisor, so every digit above them is zero.
    Form->used = Digits;
    mp_clamp(Form);
    Result = mp_div_2d(Form, Shift, Form, nullptr) == MP_OKAY ? 0 : -1;
  }
  BigNumFree(Divisor);
  return Result;
}
