// PKCS#7 SignedData (RFC 2315) decoded into arena records: wrapped in a ContentInfo or bare, with
// id-data, Authenticode SpcIndirectDataContent or RFC 3161 TSTInfo content, the certificates field,
// the first SignerInfo with its authenticated attributes, and a time-stamp token carried as an
// unsigned attribute, parsed the same way into a second record. The records point into the caller's
// buffer for what they only read; what is digested or compared later is copied into the arena.
#ifndef PKCS7_SIGNED_DATA_H_
#define PKCS7_SIGNED_DATA_H_

#include "asn1/der_reader.h"
#include "digest/hash_descriptor.h"
#include "asn1/x509_certificate.h"
#include "asn1/x509_name.h"
#include "uefi/uefi_base.h"

// SignerInfo and TSTInfo serial numbers longer than this are refused.
constexpr UINTN PKCS7_SERIAL_NUMBER_MAX_LENGTH = 24;

// A SignerInfo naming its signer by subjectKeyIdentifier is version 3, and so is the SignedData
// holding it (RFC 5652 5.1, 5.3); issuerAndSerialNumber is version 1.
constexpr UINT32 PKCS7_SIGNER_INFO_VERSION_ISSUER_SERIAL = 1;
constexpr UINT32 PKCS7_SIGNER_INFO_VERSION_KEY_ID = 3;
constexpr UINT32 PKCS7_SIGNED_DATA_VERSION_KEY_ID = 3;

// Counter-signature and time-stamp windows (and the token's SET) shorter than this are not tokens.
constexpr UINTN PKCS7_TOKEN_MIN_SIZE = 256;

// Time-stamp tokens nest (a token's signer may carry a token of its own); tokens deeper than this
// below the outermost SignedData are not attached, which bounds recursion and arena use.
constexpr UINT32 PKCS7_MAX_TOKEN_DEPTH = 3;

// RSASSA-PSS-params (RFC 4055 3.1) hold the defaults for what they leave out; trailerField is
// refused unless it is trailerFieldBC (1), so it needs no field.
struct PKCS7_SIGNATURE_ALGORITHM {
  ALGORITHM_ID Algorithm;             // rsaEncryption or RSASSA-PSS are the ones verification accepts
  ALGORITHM_ID PssHashAlgorithm;      // SHA-1 when absent; must be the digest algorithm it signs
  ALGORITHM_ID PssMgf1HashAlgorithm;  // MGF1's hash; SHA-1 when maskGenAlgorithm is absent
  const HASH_DESCRIPTOR *PssHash;     // PssHashAlgorithm's digest; null when it is none known here
  const HASH_DESCRIPTOR *PssMgf1Hash;  // PssMgf1HashAlgorithm's digest, likewise
  UINT64 PssSaltLength;               // 20 when absent, RFC 4055's default
};

// RSASSA-PSS saltLength when the parameters leave it out (RFC 4055 section 3.1).
constexpr UINT64 PKCS7_PSS_DEFAULT_SALT_LENGTH = 20;

// A SignerInfo, or a TSTInfo in the fields marked so.
struct PKCS7_SIGNER_INFO {
  UINT32 Version;    // 1: sid is issuerAndSerialNumber; 3: sid is [0] subjectKeyIdentifier
  const UINT8 *SubjectKeyId;  // version 3: the sid's octets, in the caller's buffer; otherwise null
  UINTN SubjectKeyIdLength;
  X509_NAME Issuer;  // issuerAndSerialNumber (or signingCertificate) issuer; TSTInfo: tsa directoryName
  UINT8 SerialNumber[PKCS7_SERIAL_NUMBER_MAX_LENGTH];  // SignerInfo: leading zeros removed; TSTInfo: as encoded
  UINTN SerialNumberLength;
  ALGORITHM_ID DigestAlgorithm;            // TSTInfo: messageImprint hashAlgorithm
  const HASH_DESCRIPTOR *DigestHash;       // its digest, resolved once; null when none known here (never for a TSTInfo)
  UINT8 *AuthenticatedAttributes;          // arena copy of the whole element, first octet 0x31
  UINTN AuthenticatedAttributesLength;
  ALGORITHM_ID ContentTypeAttribute;
  UINT8 *MessageDigest;                    // arena copy; TSTInfo: hashedMessage
  UINTN MessageDigestLength;
  UINT32 SigningTime;                      // seconds since 1970; TSTInfo: genTime
  PKCS7_SIGNATURE_ALGORITHM SignatureAlgorithm;
  UINT8 *EncryptedDigest;                  // arena copy of the signature value
  UINTN EncryptedDigestLength;
  // signingCertificate(V2): the first ESSCertID's certHash, in the caller's buffer, and its hash (null
  // for one this driver does not know). CertHash is null when the attribute is absent.
  const UINT8 *CertHash;
  UINTN CertHashLength;
  const HASH_DESCRIPTOR *CertHashAlgorithm;
};

struct PKCS7_SIGNED_DATA {
  ALGORITHM_ID ContentType;
  // The octets the signature's digest covers (for id-data the eContent OCTET STRING's value); null
  // when there are none, as for detached content.
  const UINT8 *Content;
  UINTN ContentLength;
  ALGORITHM_ID DigestAlgorithm;  // the first entry of digestAlgorithms
  const HASH_DESCRIPTOR *DigestHash;  // its digest, resolved once (never null, never MD5)
  UINT32 Version;
  UINT8 *IndirectDigest;         // arena copy of an SpcIndirectDataContent's digest
  UINTN IndirectDigestLength;
  // This SignedData's own TSTInfo when its content is one; otherwise the own TSTInfo of TimeStampToken
  // (never that of a token nested deeper, whose signature nothing checks).
  PKCS7_SIGNER_INFO *TimeStampInfo;
  X509_CERT *Certificates;           // input order, linked by Next
  PKCS7_SIGNER_INFO *SignerInfo;
  PKCS7_SIGNED_DATA *TimeStampToken;
  // Why a time-stamp token attribute in the unsigned attributes was not attached: its own first
  // refusal, or TIMESTAMP_FAILURE_TOKEN_MALFORMED for an attribute that is not one SignedData
  // filling its SET. REFUSAL_NONE when a token is attached or none was there.
  REFUSAL TimeStampTokenRefusal;
};

// A new record for the SignedData at Data (Size octets), or null on any failure.
// Reason, when given and still REFUSAL_NONE, receives the first rule that refused.
PKCS7_SIGNED_DATA *Pkcs7ParseSignedData(const UINT8 *Data, UINTN Size, REFUSAL *Reason = nullptr);

// DigestAlgorithmIdentifier ::= AlgorithmIdentifier: SEQUENCE { OID, parameters absent or NULL }
// with nothing after them, the next element of Cursor. Whatever the OID names is taken. 0 / -1.
INT32 Pkcs7NextDigestAlgorithm(DER_CURSOR *Cursor, ALGORITHM_ID *Oid, REFUSAL Why);

// The digest the SignedData, SpcIndirectDataContent and TSTInfo digests may use: SHA-1, SHA-256,
// SHA-384 or SHA-512; null for any other identifier.
const HASH_DESCRIPTOR *Pkcs7AcceptedDigest(const ALGORITHM_ID &Oid);
inline bool Pkcs7IsAcceptedDigest(const ALGORITHM_ID &Oid) { return Pkcs7AcceptedDigest(Oid) != nullptr; }

// id-data 1.2.840.113549.1.7.1 and id-ct-TSTInfo 1.2.840.113549.1.9.16.1.4, exactly.
bool Pkcs7IsIdData(const ALGORITHM_ID &Oid);
bool Pkcs7IsTstInfo(const ALGORITHM_ID &Oid);

// True when the digestAlgorithms SET content, the whole window of Set (wherever it stands), each entry
// a digest AlgorithmIdentifier, names Oid.
bool Pkcs7DigestAlgorithmsName(DER_CURSOR Set, const ALGORITHM_ID &Oid);

// The steps of Pkcs7ParseSignedData, in order. Depth counts the time-stamp tokens above the
// SignedData being parsed (0 for the caller's own). Those given a window (Data, Size) read it whole;
// those given a cursor read its next element and move past it. Reason (or the cursor's sink) keeps
// the first refusal.
PKCS7_SIGNED_DATA *Pkcs7ParseSignedDataAtDepth(const UINT8 *Data, UINTN Size, UINT32 Depth, REFUSAL *Reason);
// Data/Size: the encapContentInfo content after the content-type OID. 0 / -1.
INT32 Pkcs7ParseIndirectData(const UINT8 *Data, UINTN Size, PKCS7_SIGNED_DATA *SignedData, REFUSAL *Reason = nullptr);
INT32 Pkcs7ParseTstInfo(const UINT8 *Data, UINTN Size, PKCS7_SIGNED_DATA *SignedData, REFUSAL *Reason = nullptr);
// Content/Length: the SignerInfos SET content. 0 / -1.
INT32 Pkcs7ParseSignerInfos(const UINT8 *Content, UINTN Length, PKCS7_SIGNED_DATA *SignedData, UINT32 Depth,
                            REFUSAL *Reason = nullptr);
// One SignerInfo; *SignerInfo receives a new record, and *Unsigned (when given) a cursor over what
// follows its encryptedDigest inside it (the unauthenticated attributes, if any). 0 / -1.
INT32 Pkcs7ParseSignerInfo(DER_CURSOR *Cursor, PKCS7_SIGNER_INFO **SignerInfo, DER_CURSOR *Unsigned = nullptr);
// IssuerAndSerialNumber ::= SEQUENCE { issuer Name, serialNumber CertificateSerialNumber }: a Name and
// then an INTEGER serial number, the next two elements of Cursor. 0 / -1.
INT32 Pkcs7ParseIssuerAndSerial(DER_CURSOR *Cursor, PKCS7_SIGNER_INFO *SignerInfo);
// The AlgorithmIdentifier SEQUENCE of a signature. 0 / -1.
INT32 Pkcs7ParseSignatureAlgorithm(DER_CURSOR *Cursor, PKCS7_SIGNATURE_ALGORITHM *Algorithm);
// RSASSA-PSS-params, the next element of Cursor (a SEQUENCE), into the Pss fields of Algorithm
// (defaults for what is left out, and the digests they name resolved): fields in order, each at most
// once, nothing else. A SignerInfo's signature algorithm and an id-RSASSA-PSS key's constraints are
// read alike. 0 / -1.
INT32 Pkcs7NextPssParameters(DER_CURSOR *Cursor, PKCS7_SIGNATURE_ALGORITHM *Algorithm);
// A non-empty OCTET STRING, the next element of Cursor, into a new arena block; the block *Copy held
// is released first. A refusal names Why. 0 / -1.
INT32 Pkcs7CopyOctetString(DER_CURSOR *Cursor, UINT8 **Copy, UINTN *Length, REFUSAL Why);
// Data/Size: from the end of the encryptedDigest to the end of the SignerInfo. 0 / -1.
INT32 Pkcs7ParseCounterSignature(const UINT8 *Data, UINTN Size, PKCS7_SIGNED_DATA *SignedData, UINT32 Depth);

#endif
