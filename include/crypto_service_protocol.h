/*
 * CRYPTO_SERVICE_PROTOCOL: RSA signature, PKCS#7 / X.509 certificate, digest and platform
 * trust-anchor services of the crypto-service runtime driver.
 *
 * Plain C (C11 or C++). The UEFI base types come from this repository's uefi/ layer; firmware that
 * has its own UEFI headers defines CRYPTO_SERVICE_EXTERNAL_UEFI_TYPES and includes them first.
 *
 * Calls must not overlap: the driver keeps one working arena and serves one call at a time. After
 * SetVirtualAddressMap callers use the interface pointer converted with ConvertPointer.
 */
#ifndef CRYPTO_SERVICE_PROTOCOL_H_
#define CRYPTO_SERVICE_PROTOCOL_H_

#if !defined(CRYPTO_SERVICE_EXTERNAL_UEFI_TYPES)
#include "../uefi/uefi_base.h"
#endif

#include <stddef.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define CRYPTO_SERVICE_PROTOCOL_GUID \
  { 0x5F87BA17, 0x957D, 0x433D, { 0x9E, 0x15, 0xC0, 0xE7, 0xC8, 0x79, 0x88, 0x99 } }

/* GUID of the GUID-extension HOB in which an earlier boot phase hands over the trust anchor. */
#define TRUST_ANCHOR_HOB_GUID \
  { 0x4E0F9BD4, 0xE338, 0x4B26, { 0x84, 0x3E, 0xBD, 0x3A, 0xD9, 0xB2, 0x83, 0x7B } }

/* The driver defines both; a consumer may define its own from the macros above. */
extern EFI_GUID gCryptoServiceProtocolGuid;
extern EFI_GUID gTrustAnchorHobGuid;

/*
 * Keys, digests and the trust anchor cross the interface as a TYPED_BLOB. Type names what Data
 * holds (an EFI_CERT_*_GUID or a hash-algorithm GUID); Size is always 32 bits.
 */
typedef struct {
  EFI_GUID Type;
  UINT32 Size;
  UINT8 *Data;
} TYPED_BLOB;

/*
 * Data of the trust-anchor HOB, behind its 8-byte header and 16-byte Name. Data is the 64-bit
 * address of the anchor bytes, which lie outside the HOB.
 */
typedef struct {
  EFI_GUID Type;
  UINT64 Data;
  UINT32 Size;
} TRUST_ANCHOR_HOB_DATA;

typedef struct _CRYPTO_SERVICE_PROTOCOL CRYPTO_SERVICE_PROTOCOL;

/*
 * Slot 0: an RSA signature over the caller's digest.
 *   Key       Type EFI_CERT_RSA2048_GUID, Data the big-endian modulus (Size octets); exponent 65537.
 *             Whatever the GUID's name, PKCS#1 v1.5 takes any modulus of 27 to 256 octets, PSS only
 *             one of 256 octets (2041 to 2048 bits).
 *   Digest    Type names the hash (the SHA-1 hash-algorithm GUID: 20 octets; any other: SHA-256, 32);
 *             Size 0 or at least that length.
 *   Signature SignatureSize octets, the modulus's length.
 *   Flags     bit 0 PKCS#1 v1.5 (wins when both are set), bit 1 PSS (MGF1 with the same hash,
 *             an 8-octet salt).
 * EFI_SUCCESS when it verifies; EFI_INVALID_PARAMETER for a null pointer, no flag, another key type
 * or a short Digest->Size; EFI_SECURITY_VIOLATION otherwise.
 */
typedef EFI_STATUS(EFIAPI *CRYPTO_SERVICE_VERIFY_SIGNATURE)(CRYPTO_SERVICE_PROTOCOL *This, const TYPED_BLOB *Key,
                                                            const TYPED_BLOB *Digest, const UINT8 *Signature,
                                                            UINTN SignatureSize, UINT32 Flags);

/*
 * CertificateOperation codes. Data is a DER SignedData, or a DER certificate for 5 and 19 that fills
 * DataSize. DER throughout: every identifier in its one form (a tag number below 31 in one octet, a
 * universal element constructed exactly for SEQUENCE and SET, every EXPLICIT and SET OF wrapper
 * constructed) and every length minimal. A certificate is refused unless it is DER (minimal INTEGERs,
 * a serial from 0 with at most 20 value octets, keyUsage's unused bits zero, extensions only in v3 and
 * filling their values), its outer signatureAlgorithm is its TBS's signature field octet for octet,
 * nothing follows its signatureValue or the last field of an AlgorithmIdentifier, Extension or
 * SubjectPublicKeyInfo, it has one extensions field at most, no extension occurs twice and it carries
 * at most 64 extensions;
 * a certificate's or signer's signature must be exactly its key's modulus length. Every failure is
 * EFI_SECURITY_VIOLATION; an empty Data is all bits set. Returned pointers point into Data; the
 * CERT_LIST of 17 and 18 is boot-services pool the caller frees: one count octet, then per
 * certificate a little-endian UINT32 length and a little-endian 64-bit address, packed.
 *
 * TrustedData, where a code takes an anchor: a DER certificate filling TrustedDataSize, or an
 * EFI_CERT_X509_SHA256/384/512 record (48, 64 or 80 octets: a TBSCertificate's digest, then 16 octets
 * not read). Null or 0 octets: no anchor.
 *
 * *Output / *OutputSize on entry, then on EFI_SUCCESS (after a failure both may have changed):
 *   0                   not used.
 *   1, 4, 10, 12        in: the caller's data (the digest of id-data content, detached or embedded,
 *                       or the Authenticode image digest), or a null *Output for none. Out: unchanged. 4 and 12 with an
 *                       anchor decide trust alone and may be given null Output and OutputSize.
 *   2, 3                in: not read. Out: the signer's / chain top's certificate (the highest
 *                       issuer linked above the signer), a pointer into Data and its length (3: null
 *                       and 0 when the signer has no issuer in Data).
 *   5                   not used; TrustedData is the issuer's certificate, required; it must be
 *                       allowed to issue (a CA, as for a linked issuer; version 1 or 2 may) unless
 *                       it is Data's certificate itself.
 *   6                   in: *Output a buffer of *OutputSize octets, at least one (a smaller
 *                       *OutputSize fails before anything is written). Out: one HASH_ID octet written
 *                       there (0 SHA-1, 1 SHA-256, 2 SHA-384, 3 SHA-512), *OutputSize 1.
 *   7, 8                in: as 1. Out: the chain top's / signer's certificate in Data.
 *   9                   in: as 1, in a buffer of at least 32 octets. Out: the SHA-256 of the
 *                       signer's RSA modulus written over it, *OutputSize 32.
 *   11, 13              in: as 1. Out: the signer's / chain top's RSA modulus, a pointer into Data.
 *   14, 15              in: not read. Out: the chain top's / signer's RSA modulus in Data.
 *   16                  in: as 1. Out: *Output unchanged; the low 32 bits of *OutputSize the
 *                       token's genTime (seconds since 1970, fractional seconds dropped), the
 *                       high 32 bits as given. The token is an RFC 3161 one as TSAs issue it: any
 *                       policy, accuracy/ordering/nonce/tsa/extensions optional (a critical
 *                       extension fails), its imprint the digest of the outer signature value
 *                       under the imprint's own hash algorithm.
 *   17, 18              in: not read. Out: the CERT_LIST (chain / the other certificates) in pool
 *                       the caller frees, and its size. Boot time only.
 *   19                  in: *Output a buffer of *OutputSize octets. Out: the subject's commonName
 *                       (or the whole subject) as NUL-terminated ASCII, cut to fit; *OutputSize
 *                       unchanged.
 */
#define CERT_OP_NONE 0
#define CERT_OP_VERIFY 1
#define CERT_OP_GET_SIGNER_CERT 2
#define CERT_OP_GET_CHAIN_TOP_CERT 3
#define CERT_OP_CHECK_TRUST 4
#define CERT_OP_VERIFY_CERT 5
#define CERT_OP_GET_DIGEST_ALGORITHM 6
#define CERT_OP_VERIFY_GET_CHAIN_TOP_CERT 7
#define CERT_OP_VERIFY_GET_SIGNER_CERT 8
#define CERT_OP_VERIFY_GET_SIGNER_KEY_HASH 9
#define CERT_OP_VERIFY_ANY_TRUST 10
#define CERT_OP_VERIFY_GET_SIGNER_KEY 11
#define CERT_OP_CHECK_ANY_TRUST 12
#define CERT_OP_VERIFY_GET_CHAIN_TOP_KEY 13
#define CERT_OP_GET_CHAIN_TOP_KEY 14
#define CERT_OP_GET_SIGNER_KEY 15
#define CERT_OP_VERIFY_TIMESTAMP 16
#define CERT_OP_LIST_CHAIN_CERTS 17
#define CERT_OP_LIST_OTHER_CERTS 18
#define CERT_OP_GET_SUBJECT_NAME 19

/*
 * What a success proves. The verifying codes (1, 7, 8, 9, 11, 13, 16 and, without an anchor, 4) fail
 * unless all of these hold:
 *  - The signature binds the caller's data: the digest of id-data content, the Authenticode image
 *    digest, or for 16 the token's imprint of the signature. Embedded id-data is hashed whether or
 *    not the caller passes data: its digest must be the messageDigest (without signed attributes, the
 *    signed digest) and equal the caller's digest when one is given.
 *  - Signed attributes carry exactly one contentType equal to the content's type, one messageDigest
 *    and at most one signingTime, each with one value, and are DER (attributes and values in SET OF
 *    order).
 *  - The SignedData is read whole: every structure that is read ends where its last field ends
 *    (octets after the outer ContentInfo are not read; a time-stamp token spoilt in the unsigned
 *    attributes is not attached); the certificates field is [0], its other CertificateChoices ([0] to
 *    [3]) skipped whole; a ContentInfo holds signedData; versions and serial numbers are DER INTEGERs;
 *    digestAlgorithms names the SignerInfo's digestAlgorithm.
 *  - The signer is named by issuerAndSerialNumber (SignerInfo version 1) or [0] subjectKeyIdentifier
 *    (version 3, in a SignedData of version 3), in every code.
 *  - The signer's digestEncryptionAlgorithm is rsaEncryption, RSASSA-PSS, or
 *    sha1/sha256/sha384/sha512WithRSAEncryption naming the SignerInfo's own digestAlgorithm (RFC 5754
 *    3.2); RSASSA-PSS is checked under its own parameters (hash equal to digestAlgorithm's, MGF1 on
 *    the hash they name, RFC 4055 defaults for what they leave out, trailerField 1).
 *  - A key signs, and 9, 11, 13, 14 and 15 hand out its modulus, only as its SubjectPublicKeyInfo
 *    labels it: rsaEncryption with NULL (any scheme) or id-RSASSA-PSS (PSS only, within the key's
 *    parameters), no unused bits; RSA numbers under another algorithm are no key.
 *  - The signer's certificate, when it carries keyUsage, allows digitalSignature, unless the signature
 *    binds the caller's data (a CA's certificate-signing key, as a platform key signs its writes, then
 *    signs too; never without caller data, nor for a token). One whose extendedKeyUsage names
 *    timeStamping alone signs only time-stamp tokens. An encryptedDigest equal to the signatureValue
 *    of a certificate carried, or of the anchor, fails.
 *  - Every issuer linked above the signer is a CA (v3: basicConstraints cA and, with keyUsage,
 *    keyCertSign; v1 or v2: self-issued or the anchor itself), within every pathLenConstraint above
 *    it, and has signed the certificate below; and so is a trusted certificate that issued a
 *    certificate of the chain rather than being it (a v1 or v2 anchor may issue): a trusted leaf
 *    vouches only for itself. The chain is built once per call, whatever the order of the
 *    certificates field: each carried certificate that bears the issuer's name is tried until one
 *    qualifies, at most 16 issuer signatures and 8 certificates per chain; a name whose every
 *    carrier fails refuses the chain (under an anchor, the chain ends there and only an anchor met
 *    below it succeeds, with no chain top to hand out). Without an anchor the chain top of 3, 7, 13
 *    and 14 is the highest issuer so linked; under one the chain ends at the certificate the anchor
 *    meets (its copy, one it issued, or its TBS digest's), which 7 and 13 then name.
 * Deliberately less:
 *  - 10 and 12: the anchor need only be, or have issued, ANY certificate carried (time-stamp tokens'
 *    included), each tried whatever the order: its copy (or digest) meets it by identity, one it
 *    issued when it passes the CA test as an issuer, within its pathLenConstraint, and its signature
 *    verifies; a self-signed signer beside a copy of a genuine intermediate, or of the anchor, passes.
 *  - 16 with a TBS-digest anchor checks the outer signer's chain, not the token's: the TSA is not
 *    authenticated. With a certificate anchor 16 checks the token's signer (which must carry the
 *    timeStamping key purpose in a critical extendedKeyUsage), not the outer signer: a self-signed
 *    outer signer with a genuine token passes 16, so call 1 as well.
 *  - 1 on detached id-data with signed attributes and *Output null verifies the attributes alone: it
 *    says nothing about any content.
 *  - A CA's certificate-signing key with no signed attributes: success proves only that the key
 *    signed the caller's digest, and every certificate it issued is its signature of the digest of
 *    that TBSCertificate. Do not digest attacker-chosen octets that could be a DER TBSCertificate of
 *    that CA (authenticated-variable writes, whose digest opens with the variable name and ends with
 *    the EFI_TIME-led rest of the write, are the intended use); only a signature copied from a
 *    certificate carried or from the anchor is refused.
 *  - Small public exponents (e = 3) are accepted; every DigestInfo is compared whole, octet for octet.
 *  - Names compare leniently (NUL octets dropped, the first value of an RDN, known attribute types
 *    only) when an issuer is matched to a subject (a signature check follows), but self-issued means
 *    the same Name octets; 19's text is a display string: set no policy on a name alone.
 *  - No clock: validity periods, unknown critical extensions and name constraints are not enforced;
 *    an expired certificate still verifies.
 */

/* CertificateOperation's answer for a null Data or a DataSize of 0. */
#define CERT_OP_STATUS_NO_DATA ((EFI_STATUS)-1)

/* Slot 1: one question about a PKCS#7 SignedData or an X.509 certificate, chosen by OpCode. */
typedef EFI_STATUS(EFIAPI *CRYPTO_SERVICE_CERTIFICATE_OPERATION)(CRYPTO_SERVICE_PROTOCOL *This, const UINT8 *Data,
                                                                 UINTN DataSize, const UINT8 *TrustedData,
                                                                 UINTN TrustedDataSize, UINT8 **Output,
                                                                 UINTN *OutputSize, UINT8 OpCode);

/*
 * Slot 2: the digest of Count fragments hashed in order as one message (Count 0: the empty one),
 * by hash-algorithm GUID: SHA-1, SHA-256 (each also under its NOPAD GUID, same result), SHA-384,
 * SHA-512. Digest receives 20, 32, 48 or 64 octets. EFI_INVALID_PARAMETER for a null pointer, a
 * null fragment of non-zero size or a fragment of 4 GiB or more (nothing hashed); EFI_UNSUPPORTED
 * for another GUID (Digest untouched).
 */
typedef EFI_STATUS(EFIAPI *CRYPTO_SERVICE_HASH)(CRYPTO_SERVICE_PROTOCOL *This, const EFI_GUID *HashAlgorithm,
                                                UINTN Count, UINT8 **DataArray, UINTN *SizeArray,
                                                UINT8 *Digest);

/*
 * Slot 3: the platform trust anchor. Selector must be TRUST_ANCHOR_HOB_GUID (otherwise
 * EFI_UNSUPPORTED). With Anchor->Data non-null the anchor is copied there (EFI_BUFFER_TOO_SMALL when
 * BufferSize is short, Type and Size filled in); with it null, Data is set to the driver's own
 * copy, which the caller must neither write nor free. EFI_NOT_FOUND when no anchor was handed over.
 */
typedef EFI_STATUS(EFIAPI *CRYPTO_SERVICE_GET_TRUST_ANCHOR)(CRYPTO_SERVICE_PROTOCOL *This, TYPED_BLOB *Anchor,
                                                            const EFI_GUID *Selector, UINTN BufferSize);

/*
 * Slot 4: does a key match the platform trust anchor? An RSA-2048 key (Key->Type
 * EFI_CERT_RSA2048_GUID, Data the modulus) matches an EFI_CERT_SHA256_GUID anchor by its SHA-256
 * and an EFI_CERT_X509_GUID anchor (a certificate filling the anchor's Size) by the certificate's
 * modulus; any other pairing compares the key's octets with the anchor's. Lengths must be equal: a
 * longer key beginning with the anchor's does not match.
 * EFI_SUCCESS or EFI_SECURITY_VIOLATION; EFI_INVALID_PARAMETER, EFI_UNSUPPORTED and EFI_NOT_FOUND as
 * for slot 3.
 */
typedef EFI_STATUS(EFIAPI *CRYPTO_SERVICE_VERIFY_TRUST_ANCHOR)(CRYPTO_SERVICE_PROTOCOL *This,
                                                               const EFI_GUID *Selector, const TYPED_BLOB *Key);

struct _CRYPTO_SERVICE_PROTOCOL {
  CRYPTO_SERVICE_VERIFY_SIGNATURE VerifySignature;
  CRYPTO_SERVICE_CERTIFICATE_OPERATION CertificateOperation;
  CRYPTO_SERVICE_HASH Hash;
  CRYPTO_SERVICE_GET_TRUST_ANCHOR GetTrustAnchor;
  CRYPTO_SERVICE_VERIFY_TRUST_ANCHOR VerifyTrustAnchor;
};

#if defined(__cplusplus)
#define CRYPTO_SERVICE_STATIC_ASSERT(Expression, Message) static_assert(Expression, Message)
#else
#define CRYPTO_SERVICE_STATIC_ASSERT(Expression, Message) _Static_assert(Expression, Message)
#endif

/* Callers build these records in their own memory: their layout is part of the interface. The
   protocol is x86-64's; the HOB record is the same on IA32, where a 32-bit PEI phase makes it. */
#if !defined(__i386__)
CRYPTO_SERVICE_STATIC_ASSERT(sizeof(TYPED_BLOB) == 32, "TYPED_BLOB is 32 bytes");
CRYPTO_SERVICE_STATIC_ASSERT(offsetof(TYPED_BLOB, Type) == 0, "TYPED_BLOB.Type at 0");
CRYPTO_SERVICE_STATIC_ASSERT(offsetof(TYPED_BLOB, Size) == 16, "TYPED_BLOB.Size at 16");
CRYPTO_SERVICE_STATIC_ASSERT(offsetof(TYPED_BLOB, Data) == 24, "TYPED_BLOB.Data at 24");
#endif
CRYPTO_SERVICE_STATIC_ASSERT(sizeof(TRUST_ANCHOR_HOB_DATA) == 32, "HOB data is 32 bytes");
CRYPTO_SERVICE_STATIC_ASSERT(offsetof(TRUST_ANCHOR_HOB_DATA, Type) == 0, "HOB data Type at 0");
CRYPTO_SERVICE_STATIC_ASSERT(offsetof(TRUST_ANCHOR_HOB_DATA, Data) == 16, "HOB data Data at 16");
CRYPTO_SERVICE_STATIC_ASSERT(offsetof(TRUST_ANCHOR_HOB_DATA, Size) == 24, "HOB data Size at 24");
CRYPTO_SERVICE_STATIC_ASSERT(sizeof(CRYPTO_SERVICE_PROTOCOL) == 5 * sizeof(VOID *), "five slots");

#if defined(__cplusplus)
}
#endif

#endif
