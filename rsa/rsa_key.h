// RSA public keys in the call arena: from a bare modulus (exponent 65537) or from a DER RSAPublicKey
// (RFC 8017, A.1.1).
#ifndef RSA_RSA_KEY_H_
#define RSA_RSA_KEY_H_

#include "asn1/der_reader.h"
#include "rsa/bignum.h"

struct RSA_PUBLIC_KEY {
  BIG_NUM *Modulus;         // n; the key's size k always follows from its value
  BIG_NUM *PublicExponent;  // e
};

// Key from big-endian modulus bytes, public exponent 65537; null on failure, also for an even
// modulus (zero and none among them).
RSA_PUBLIC_KEY *RsaKeyFromModulus(const UINT8 *ModulusBytes, UINTN ModulusSize);

// Key from a DER RSAPublicKey; bytes after the SEQUENCE are ignored, anything after the exponent
// inside it is refused. Null on failure, also for an even modulus or an exponent that is even or
// below 3.
RSA_PUBLIC_KEY *RsaKeyFromDer(const UINT8 *Der, UINTN DerSize);

// Reads the next element of Cursor, which must be a DER INTEGER, into Target as an unsigned
// big-endian number; the cursor moves past it. 0 / -1.
INT32 RsaReadDerInteger(DER_CURSOR *Cursor, BIG_NUM *Target);

// Null is accepted.
VOID RsaKeyFree(RSA_PUBLIC_KEY *Key);

#endif
