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

RSA_PUBLIC_KEY *RsaKeyFromDer(const UINT8 *Der, UINTN DerSize) {
  RSA_PUBLIC_KEY *Key = RsaKeyNew();
  if (Key == nullptr) {
    return nullptr;
  }
  DER_ITEM Sequence;
  if (DerReadItem(Der, DerSize, &Sequence) != 0 || !DerIsUniversal(Sequence, DER_TAG_SEQUENCE)) {
    RsaKeyFree(Key);
    return nullptr;
  }
  const UINT8 *ContentEnd = Sequence.Content + Sequence.Length;
  const UINT8 *Next = RsaReadDerInteger(Sequence.Content, ContentEnd, Key->Modulus);
  // A failed first read gives null, which the second read refuses in turn.
  Next = RsaReadDerInteger(Next, ContentEnd, Key->PublicExponent);
  if (Next != ContentEnd || !IsSoundKey(Key)) {
    RsaKeyFree(Key);
    return nullptr;
  }
  return Key;
}

const UINT8 *RsaReadDerInteger(const UINT8 *Position, const UINT8 *End, BIG_NUM *Target) {
  if (Position == nullptr || End == nullptr || Target == nullptr) {
    return nullptr;
  }
  // The window is a length; addresses are compared as integers so that no pointer outside the
  // caller's buffer is ever formed.
  const UINTN Start = reinterpret_cast<UINTN>(Position);
  const UINTN Limit = reinterpret_cast<UINTN>(End);
  if (Start > Limit) {
    return nullptr;
  }
  DER_ITEM Integer;
  if (DerReadItem(Position, Limit - Start, &Integer) != 0 || !DerIsUniversal(Integer, DER_TAG_INTEGER)) {
    return nullptr;
  }
  // Unsigned on purpose: a leading 0x00 adds nothing, and a set top bit is not taken as a sign.
  if (BigNumFromBytes(Target, Integer.Content, Integer.Length) != 0) {
    return nullptr;
  }
  return Integer.Content + Integer.Length;
}

VOID RsaKeyFree(RSA_PUBLIC_KEY *Key) {
  if (Key == nullptr) {
    return;
  }
  BigNumFree(Key->Modulus);
  BigNumFree(Key->PublicExponent);
  ArenaFree(Key);
}
