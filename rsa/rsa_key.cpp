#include "rsa/rsa_key.h"

#include "asn1/der_reader.h"
#include "driver/base/call_arena.h"

// The record with both integers created and zero, or null with nothing left in the arena.
static RSA_PUBLIC_KEY *RsaKeyNew() {
  // Arena blocks are zero-filled, so both pointers start out null for RsaKeyFree.
  auto *Key = static_cast<RSA_PUBLIC_KEY *>(ArenaAllocate(sizeof(RSA_PUBLIC_KEY)));
  if (Key == nullptr) {
    return nullptr;
  }
  Key->Modulus = BigNumNew();
  Key->PublicExponent = BigNumNew();
  if (Key->Modulus == nullptr || Key->PublicExponent == nullptr) {
    RsaKeyFree(Key);
    return nullptr;
  }
  return Key;
}

// An even modulus is no product of two odd primes, and under an exponent of 1 (or 0, or any even
// one) the public operation is no permutation an attacker cannot invert: a "signature" equal to the
// encoded block would verify. Such keys are refused before anything is checked under them.
static bool IsSoundKey(const RSA_PUBLIC_KEY *Key) {
  return mp_isodd(Key->Modulus) && mp_isodd(Key->PublicExponent) && mp_cmp_d(Key->PublicExponent, 3) != MP_LT;
}

RSA_PUBLIC_KEY *RsaKeyFromModulus(const UINT8 *ModulusBytes, UINTN ModulusSize) {
  static const UINT8 Exponent65537[3] = {0x01, 0x00, 0x01};
  if (ModulusBytes == nullptr) {
    return nullptr;
  }
  RSA_PUBLIC_KEY *Key = RsaKeyNew();
  if (Key == nullptr) {
    return nullptr;
  }
  if (BigNumFromBytes(Key->Modulus, ModulusBytes, ModulusSize) != 0 ||
      BigNumFromBytes(Key->PublicExponent, Exponent65537, sizeof(Exponent65537)) != 0 || !IsSoundKey(Key)) {
    RsaKeyFree(Key);
    return nullptr;
  }
  return Key;
}

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
RSA_PUBLIC_KEY *RsaKeyFromDer(const UINT8 *Der, UINTN DerSize) {
  RSA_PUBLIC_KEY *Key = RsaKeyNew();
  if (Key == nullptr) {
    return nullptr;
  }
  DER_CURSOR Input = DerCursor(Der, DerSize, nullptr);
  DER_CURSOR Sequence;
  if (DerEnter(&Input, DER_SEQUENCE, &Sequence, REFUSAL_NONE) != 0 || RsaReadDerInteger(&Sequence, Key->Modulus) != 0 ||
      RsaReadDerInteger(&Sequence, Key->PublicExponent) != 0 || DerLeave(Sequence, REFUSAL_NONE) != 0 ||
      !IsSoundKey(Key)) {
    RsaKeyFree(Key);
    return nullptr;
  }
  return Key;
}

INT32 RsaReadDerInteger(DER_CURSOR *Cursor, BIG_NUM *Target) {
  if (Cursor == nullptr || Target == nullptr) {
    return -1;
  }
  DER_ITEM Integer;
  if (DerNext(Cursor, DER_INTEGER, &Integer, REFUSAL_NONE) != 0) {
    return -1;
  }
  // Unsigned on purpose: a leading 0x00 adds nothing, and a set top bit is not taken as a sign.
  return BigNumFromBytes(Target, Integer.Content, Integer.Length) != 0 ? -1 : 0;
}

VOID RsaKeyFree(RSA_PUBLIC_KEY *Key) {
  if (Key == nullptr) {
    return;
  }
  BigNumFree(Key->Modulus);
  BigNumFree(Key->PublicExponent);
  ArenaFree(Key);
}
