// PKCS#7 SignedData (RFC 2315) decoded into arena records: wrapped in a ContentInfo or bare, with
// id-data, Authenticode SpcIndirectDataContent or RFC 3161 TSTInfo content, the certificates field,
// the first SignerInfo with its authenticated attributes, and a time-stamp token carried as an
// unsigned attribute, parsed the same way into a second record. The records point into the caller's
// buffer for what they only read; what is digested or compared later is copied into the arena.
#ifndef PKCS7_SIGNED_DATA_H_
#define PKCS7_SIGNED_DATA_H_

#include "asn1/der_reader.h"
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
  UINT8 *AuthenticatedAttributes;          // arena copy of the whole element, first octet 0x31
  UINTN AuthenticatedAttributesLength;
  ALGORITHM_ID ContentTypeAttribute;
  UINT8 *MessageDigest;                    // arena copy; TSTInfo: hashedMessage
  UINTN MessageDigestLength;
  UINT32 SigningTime;                      // seconds since 1970; TSTInfo: genTime
  PKCS7_SIGNATURE_ALGORITHM SignatureAlgorithm;
  UINT8 *EncryptedDigest;                  // arena copy of the signature value
  UINTN EncryptedDigestLength;
};

struct PKCS7_SIGNED_DATA {
  ALGORITHM_ID ContentType;
  // The octets the signature's digest covers (for id-data the eContent OCTET STRING's value); null
  // when there are none, as for detached content.
  const UINT8 *Content;
  UINTN ContentLength;
  ALGORITHM_ID DigestAlgorithm;  // the first entry of digestAlgorithms
  UINT32 Version;
  UINT8 *IndirectDigest;         // arena copy of an SpcIndirectDataContent's digest
  UINTN IndirectDigestLength;
  // This SignedData's own TSTInfo when its content is one; otherwise the own TSTInfo of TimeStampToken
  // (never that of a token nested deeper, whose signature nothing checks).
  PKCS7_SIGNER_INFO *TimeStampInfo;
  X509_CERT *Certificates;           // input order, linked by Next
  PKCS7_SIGNER_INFO *SignerInfo;
  PKCS7_SIGNED_DATA *TimeStampToken;
};

// A new record for the SignedData at Data (Size octets), or null on any failure.
// Reason, when given and still REFUSAL_NONE, receives the first rule that refused.
PKCS7_SIGNED_DATA *Pkcs7ParseSignedData(const UINT8 *Data, UINTN Size, REFUSAL *Reason = nullptr);

// A digest AlgorithmIdentifier: SEQUENCE { OID, parameters absent or NULL } with nothing after them.
// Whatever the OID names is taken. 0 / -1.
INT32 Pkcs7ReadDigestAlgorithm(const DER_ITEM &Algorithm, ALGORITHM_ID *Oid);

// SHA-1, SHA-256, SHA-384 or SHA-512: the digests taken in digestAlgorithms, in an
// SpcIndirectDataContent and in a TSTInfo messageImprint.
bool Pkcs7IsAcceptedDigest(const ALGORITHM_ID &Oid);

// id-data 1.2.840.113549.1.7.1 and id-ct-TSTInfo 1.2.840.113549.1.9.16.1.4, exactly.
bool Pkcs7IsIdData(const ALGORITHM_ID &Oid);
bool Pkcs7IsTstInfo(const ALGORITHM_ID &Oid);

// True when the digestAlgorithms SET content (Set, Length octets), each entry a digest
// AlgorithmIdentifier, names Oid.
bool Pkcs7DigestAlgorithmsName(const UINT8 *Set, UINTN Length, const ALGORITHM_ID &Oid);

// The steps of Pkcs7ParseSignedData, in order. Depth counts the time-stamp tokens above the
// SignedData being parsed (0 for the caller's own).
PKCS7_SIGNED_DATA *Pkcs7ParseSignedDataAtDepth(const UINT8 *Data, UINTN Size, UINT32 Depth);
// Data/Size: the encapContentInfo content after the content-type OID. 0 / -1.
INT32 Pkcs7ParseIndirectData(const UINT8 *Data, UINTN Size, PKCS7_SIGNED_DATA *SignedData);
INT32 Pkcs7ParseTstInfo(const UINT8 *Data, UINTN Size, PKCS7_SIGNED_DATA *SignedData);
// Content/Length: the SignerInfos SET content. 0 / -1.
INT32 Pkcs7ParseSignerInfos(const UINT8 *Content, UINTN Length, PKCS7_SIGNED_DATA *SignedData, UINT32 Depth);
// *Cursor is left just after the encryptedDigest; Size counts the octets from *Cursor to the end of
// the SignerInfos content. *SignerInfo receives a new record. 0 / -1.
INT32 Pkcs7ParseSignerInfo(const UINT8 **Cursor, UINTN Size, PKCS7_SIGNER_INFO **SignerInfo);
// A Name and then an INTEGER serial number between *Cursor and End. 0 / -1.
INT32 Pkcs7ParseIssuerAndSerial(PKCS7_SIGNER_INFO *SignerInfo, const UINT8 **Cursor, const UINT8 *End);
// *Next is set after the AlgorithmIdentifier SEQUENCE. 0 / -1.
INT32 Pkcs7ParseSignatureAlgorithm(const UINT8 *Data, UINTN Size, PKCS7_SIGNATURE_ALGORITHM *Algorithm,
                                   const UINT8 **Next);
// RSASSA-PSS-params, the SEQUENCE Parameters, into the Pss fields of Algorithm (defaults for what is
// left out): fields in order, each at most once, nothing else. A SignerInfo's signature algorithm and
// an id-RSASSA-PSS key's constraints are read alike. 0 / -1.
INT32 Pkcs7ParsePssParameters(const DER_ITEM &Parameters, PKCS7_SIGNATURE_ALGORITHM *Algorithm);
// A non-empty OCTET STRING at *Cursor into a new arena block; the block *Copy held is released
// first. 0 / -1.
INT32 Pkcs7CopyOctetString(const UINT8 **Cursor, UINTN Size, UINT8 **Copy, UINTN *Length);
// Data/Size: from the end of the encryptedDigest to the end of the SignerInfos content. 0 / -1.
INT32 Pkcs7ParseCounterSignature(const UINT8 *Data, UINTN Size, PKCS7_SIGNED_DATA *SignedData, UINT32 Depth);

#endif
