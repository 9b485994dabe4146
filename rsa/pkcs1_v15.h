// The EMSA-PKCS1-v1_5 signature check (RFC 8017, 9.2), the one every PKCS#1 v1.5 signature of the
// driver goes through: slot 0, certificate signatures and signer signatures.
#ifndef RSA_PKCS1_V15_H_
#define RSA_PKCS1_V15_H_

#include "digest/hash_descriptor.h"
#include "rsa/rsa_key.h"

// Block is the public operation's whole output, k octets. It must be the encoding itself:
// 00 01, at least eight FF, 00, then the DER DigestInfo of Hash and Digest, with NULL parameters or
// none (the two forms signers emit), ending the block. Nothing is parsed: the octets are compared
// with the expected encoding, so no other OID, length form, parameter or trailing octet gets
// through. 0 when valid, -1 for any other block (also for a null Hash or a DigestLength that is not
// Hash's), 1 when only the digest octets differ.
INT32 Pkcs1v15VerifyBlock(const HASH_DESCRIPTOR *Hash, const UINT8 *Digest, UINTN DigestLength, const UINT8 *Block,
                          UINTN BlockLength);

// Key's public operation over Signature (SignatureLength octets, at least k) into an arena block,
// then the check above; the block is released. 0 / -1.
INT32 Pkcs1v15Verify(const RSA_PUBLIC_KEY *Key, const UINT8 *Signature, UINTN SignatureLength,
                     const HASH_DESCRIPTOR *Hash, const UINT8 *Digest, UINTN DigestLength);

#endif
