#include "rsa/rsa_public_operation.h"

#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"

// s^65537 mod n for odd n by the library's Montgomery primitives: one conversion into Montgomery
// form, sixteen squarings, and one multiplication by the plain s whose reduction also leaves the
// form. The library's general exponentiation spends a window table and its set-up on an exponent of
// seventeen bits, and a general division on the conversion.
static INT32 Exponentiate65537(BIG_NUM *Value, const BIG_NUM *Modulus) {
  mp_digit Rho;
  BIG_NUM *Form = BigNumNew();
  INT32 Result = -1;
  if (Form != nullptr && mp_montgomery_setup(Modulus, &Rho) == MP_OKAY &&
      BigNumToMontgomery(Form, Value, Modulus) == 0) {
    Result = 0;
    for (int Round = 0; Round < 16 && Result == 0; Round++) {
      if (mp_sqr(Form, Form) != MP_OKAY || mp_montgomery_reduce(Form, Modulus, Rho) != MP_OKAY) {
        Result = -1;
      }
    }
    // (s^65536·R)·s < n·R, so one reduction gives s^65537 mod n, below n.
    if (Result == 0 &&
        (mp_mul(Form, Value, Value) != MP_OKAY || mp_montgomery_reduce(Value, Modulus, Rho) != MP_OKAY)) {
      Result = -1;
    }
  }
  BigNumFree(Form);
  return Result;
}

// s^e mod n in place in Value, then I2OSP to k bytes. 0 / -1.
static INT32 RsaExponentiate(BIG_NUM *Value, const UINT8 *Input, INT32 InputSize, UINT8 *Output, UINTN *OutputSize,
                             const RSA_PUBLIC_KEY *Key) {
  if (InputSize > 0 && BigNumFromBytes(Value, Input, static_cast<UINTN>(InputSize)) != 0) {
    return -1;
  }
  // s is never negative, so this also refuses a modulus of 0.
  if (mp_cmp(Value, Key->Modulus) != MP_LT) {
    return -1;
  }
  const int ModulusBits = mp_count_bits(Key->Modulus);
  if (mp_isodd(Key->Modulus) == MP_YES && ModulusBits > static_cast<int>(RSA_MAX_MODULUS_BITS)) {
    return -1;
  }
  if (mp_isodd(Key->Modulus) == MP_YES && mp_cmp_d(Key->PublicExponent, 65537) == MP_EQ) {
    if (Exponentiate65537(Value, Key->Modulus) != 0) {
      return -1;
    }
  } else if (mp_exptmod(Value, Key->PublicExponent, Key->Modulus, Value) != MP_OKAY) {
    return -1;
  }

  const UINTN K = (static_cast<UINTN>(ModulusBits) + 7) / 8;
  if (*OutputSize < K) {
    *OutputSize = K;
    return -1;
  }
  // m < n, so this cannot fail; it keeps the export inside the k bytes all the same.
  if (mp_ubin_size(Value) > K) {
    return -1;
  }
  *OutputSize = K;
  FillBytes(Output, K, 0);
  return BigNumToBytes(Value, Output, K);
}

INT32 RsaPublicOperation(const UINT8 *Input, INT32 InputSize, UINT8 *Output, UINTN *OutputSize,
                         const RSA_PUBLIC_KEY *Key) {
  if (Output == nullptr || OutputSize == nullptr || Key == nullptr || Key->Modulus == nullptr ||
      Key->PublicExponent == nullptr || (InputSize > 0 && Input == nullptr)) {
    return -1;
  }
  // Value ends as a double-length product: sized for it once here, it is never regrown.
  BIG_NUM *Value = BigNumNew();
  if (Value == nullptr || mp_grow(Value, 2 * Key->Modulus->used + 1) != MP_OKAY) {
    BigNumFree(Value);
    return -1;
  }
  const INT32 Result = RsaExponentiate(Value, Input, InputSize, Output, OutputSize, Key);
  BigNumFree(Value);
  return Result;
}

UINT8 *RsaOpenSignature(const RSA_PUBLIC_KEY *Key, const UINT8 *Signature, UINTN SignatureLength,
                        UINTN *BlockLength) {
  constexpr UINTN INT32_LIMIT = 0x7FFFFFFF;
  if (Key == nullptr || Key->Modulus == nullptr || Signature == nullptr || SignatureLength == 0 ||
      SignatureLength > INT32_LIMIT) {
    return nullptr;
  }
  // RFC 8017 8.2.2 step 1: a signature is k octets. A zero octet in front of one leaves its value,
  // and so the verdict, unchanged, which would give one signature a second encoding.
  const UINTN K = (static_cast<UINTN>(mp_count_bits(Key->Modulus)) + 7) / 8;
  if (SignatureLength != K) {
    return nullptr;
  }
  auto *Block = static_cast<UINT8 *>(ArenaAllocate(SignatureLength));
  if (Block == nullptr) {
    return nullptr;
  }
  *BlockLength = SignatureLength;
  if (RsaPublicOperation(Signature, static_cast<INT32>(SignatureLength), Block, BlockLength, Key) != 0) {
    ArenaFree(Block);
    return nullptr;
  }
  return Block;
}
