// Why the driver refused an input: one list for every layer that refuses (DER, X.509, the SignedData,
// the chain, trust, the signature, the time-stamp, the request itself). The slots still answer one
// EFI_SECURITY_VIOLATION and nothing leaves the driver through them; the reason is for the host twin,
// the tests and cryptosvc, which ask the certificate operation for it, so that a refusal can say which
// rule refused where -1 alone cannot.
#ifndef ASN1_REFUSAL_H_
#define ASN1_REFUSAL_H_

#include "uefi/uefi_base.h"

enum REFUSAL : UINT8 {
  REFUSAL_NONE = 0,
  // DER element headers.
  DER_FAILURE_EMPTY,               // no octet to read
  DER_FAILURE_TAG_TRUNCATED,       // a high tag number runs past the input
  DER_FAILURE_TAG_NOT_MINIMAL,     // the high tag form for a number below 31, or a leading 0x80 octet
  DER_FAILURE_TAG_TOO_LONG,        // a high tag number in more than four octets
  DER_FAILURE_CONSTRUCTED_BIT,     // a universal element whose constructed bit disagrees with its type
  DER_FAILURE_LENGTH_MISSING,      // the input ends before the length octet
  DER_FAILURE_LENGTH_RESERVED,     // 0xFF, reserved for future use
  DER_FAILURE_LENGTH_TOO_LONG,     // more than four length octets, or more than the input holds
  DER_FAILURE_LENGTH_INDEFINITE,   // 0x80: the indefinite form
  DER_FAILURE_LENGTH_NOT_MINIMAL,  // a long form where the short one fits, or a leading zero octet
  DER_FAILURE_CONTENT_TRUNCATED,   // the content runs past the input
  DER_FAILURE_BAD_BOOLEAN,         // a BOOLEAN that is not one octet of 00 or FF
  // OBJECT IDENTIFIERs.
  DER_FAILURE_NOT_OID,             // not a universal OBJECT IDENTIFIER, or an empty one
  DER_FAILURE_OID_TRUNCATED,       // the content ends inside a subidentifier
  DER_FAILURE_OID_TOO_MANY_ARCS,   // more arcs than an ALGORITHM_ID holds
  DER_FAILURE_OID_BAD_ARC,         // a subidentifier with a leading 0x80 octet, or one above 32 bits
  // X.509 certificates.
  X509_FAILURE_NOT_SEQUENCE,       // the certificate or its TBSCertificate is not a SEQUENCE
  X509_FAILURE_VERSION,            // a version wrapper that is not one INTEGER 0, 1 or 2 filling it
  X509_FAILURE_SERIAL_NUMBER,      // not a DER INTEGER from 0 with at most 20 value octets
  X509_FAILURE_SIGNATURE_ALGORITHM,
  X509_FAILURE_ISSUER,
  X509_FAILURE_VALIDITY,
  X509_FAILURE_SUBJECT,
  X509_FAILURE_PUBLIC_KEY,
  X509_FAILURE_TRAILING_FIELDS,    // what follows the public key is no unique ID or extensions field
  X509_FAILURE_EXTENSIONS_NOT_V3,  // extensions in a certificate that is not version 3
  X509_FAILURE_EXTENSION,          // a malformed Extension or extensions field
  X509_FAILURE_CRITICAL_FALSE,     // critical written out as FALSE, which DER leaves out
  X509_FAILURE_KEY_USAGE,          // keyUsage not a DER BIT STRING filling its extension
  X509_FAILURE_BASIC_CONSTRAINTS,  // basicConstraints malformed, or pathLenConstraint not 0 to 2^32 - 1
  X509_FAILURE_EXTENDED_KEY_USAGE,  // extendedKeyUsage not a non-empty SEQUENCE OF OBJECT IDENTIFIER
  X509_FAILURE_SUBJECT_KEY_ID,     // subjectKeyIdentifier not a non-empty OCTET STRING filling its extension
  X509_FAILURE_DUPLICATE_EXTENSION,  // a second extension with the extnID of an earlier one
  X509_FAILURE_TOO_MANY_EXTENSIONS,  // more than X509_MAX_EXTENSIONS
  X509_FAILURE_ALGORITHM_MISMATCH,   // the outer signatureAlgorithm is not the TBS's octet for octet
  X509_FAILURE_SIGNATURE_VALUE,    // not a BIT STRING of whole octets
  X509_FAILURE_AFTER_SIGNATURE,    // an element after the signatureValue inside the Certificate
  X509_FAILURE_AFTER_CERTIFICATE,  // octets after a certificate that must fill its buffer
  X509_FAILURE_NO_ROOM,            // the arena refused the record
  X509_FAILURE_NAME_TOO_LONG,      // a Name of more than X509_NAME_MAX_ATTRIBUTES recognised attributes
  // The request: arguments the operation needs and did not get.
  REQUEST_FAILURE_UNKNOWN_CODE,    // an operation code outside the table
  REQUEST_FAILURE_NO_OUTPUT,       // Output or OutputSize missing, or a result buffer too small
  REQUEST_FAILURE_NO_ANCHOR,       // an operation that needs TrustedData got none
  REQUEST_FAILURE_BAD_ANCHOR,      // TrustedData is neither a certificate nor a TBS-digest record
  REQUEST_FAILURE_NO_BOOT_SERVICES,  // a list code after ExitBootServices, or pool refused
  REQUEST_FAILURE_NO_CALLER_DATA,  // code 9 without a caller buffer of 32 octets to write over
  // SignedData, SignerInfo and TSTInfo.
  PKCS7_FAILURE_MALFORMED,         // the SignedData does not parse (no finer reason recorded)
  PKCS7_FAILURE_NOT_SIGNED_DATA,   // a ContentInfo whose contentType is not signedData, or a bad wrapper
  PKCS7_FAILURE_NO_VERSION,        // the SignedData opens with no version INTEGER: no SignedData at all
  PKCS7_FAILURE_VERSION,           // the SignedData version is not one octet, or not the one its content demands
  PKCS7_FAILURE_DIGEST_ALGORITHMS,  // digestAlgorithms malformed, or its first entry no digest computed here
  PKCS7_FAILURE_DIGEST_NOT_LISTED,  // digestAlgorithms does not name the signer's
  PKCS7_FAILURE_ENCAPSULATED_CONTENT,  // encapContentInfo malformed, or octets beside its eContent
  PKCS7_FAILURE_INDIRECT_DATA,     // SpcIndirectDataContent or its DigestInfo malformed
  PKCS7_FAILURE_CERTIFICATES,      // certificates field missing or holding something no CertificateChoices is
  PKCS7_FAILURE_SIGNER_INFOS,      // signerInfos missing, not a SET, or octets after it
  PKCS7_FAILURE_NO_ROOM,           // the arena refused a record or a copy
  SIGNER_INFO_FAILURE_NOT_SEQUENCE,  // the SignerInfo is not a SEQUENCE
  SIGNER_INFO_FAILURE_VERSION,     // SignerInfo version not 1 or 3
  SIGNER_INFO_FAILURE_SID,         // SignerInfo version does not match its sid
  SIGNER_INFO_FAILURE_SID_MALFORMED,  // an empty or constructed subjectKeyIdentifier, a bad issuer Name, octets after the serial
  SIGNER_INFO_FAILURE_SERIAL_NUMBER,  // the sid's serialNumber not a DER INTEGER of at most 24 value octets
  SIGNER_INFO_FAILURE_DIGEST_ALGORITHM,  // digestAlgorithm not { OID, NULL or nothing }, or no SHA digest
  SIGNER_INFO_FAILURE_SIGNATURE_ALGORITHM,  // digestEncryptionAlgorithm malformed
  SIGNER_INFO_FAILURE_PSS_PARAMETERS,  // RSASSA-PSS-params malformed, out of order or out of range
  SIGNER_INFO_FAILURE_SIGNATURE,   // encryptedDigest not a non-empty OCTET STRING
  SIGNER_INFO_FAILURE_UNSIGNED_ATTRIBUTES,  // octets after the encryptedDigest that are no [1] attributes
  SIGNER_INFO_FAILURE_CONTENT_TYPE_DIFFERS,  // content type attribute differs from eContentType
  ATTRIBUTE_FAILURE_TAG,           // signed attributes not [0] IMPLICIT SET OF, constructed
  ATTRIBUTE_FAILURE_ORDER,         // signed attributes (or an attribute's values) not in DER order
  ATTRIBUTE_FAILURE_MALFORMED,     // an Attribute not SEQUENCE { OID, SET OF value } filling it
  ATTRIBUTE_FAILURE_SINGLE_VALUE,  // a single-valued attribute with no value or more than one
  ATTRIBUTE_FAILURE_REPEATED,      // contentType, messageDigest or signingTime a second time
  ATTRIBUTE_FAILURE_CONTENT_TYPE,  // the contentType value is no OBJECT IDENTIFIER
  ATTRIBUTE_FAILURE_MESSAGE_DIGEST,  // the messageDigest value is no non-empty OCTET STRING
  ATTRIBUTE_FAILURE_SIGNING_TIME,  // signingTime malformed
  ATTRIBUTE_FAILURE_SIGNING_CERTIFICATE,  // signingCertificate(V2) malformed
  ATTRIBUTE_FAILURE_NO_MESSAGE_DIGEST,  // messageDigest attribute missing
  ATTRIBUTE_FAILURE_NO_CONTENT_TYPE,  // contentType attribute missing
  TSTINFO_FAILURE_WRAPPER,         // the token's eContent is not [0] { OCTET STRING { TSTInfo } } alone
  TSTINFO_FAILURE_NOT_SEQUENCE,    // TSTInfo is not a SEQUENCE filling its OCTET STRING
  TSTINFO_FAILURE_VERSION,         // TSTInfo version not 1
  TSTINFO_FAILURE_POLICY,          // TSTInfo policy not an OBJECT IDENTIFIER
  TSTINFO_FAILURE_MESSAGE_IMPRINT,  // messageImprint malformed, its digest unknown here, or of another length
  TSTINFO_FAILURE_SERIAL_NUMBER,   // TSTInfo serialNumber not a minimal INTEGER of 1 to 24 octets
  TSTINFO_FAILURE_GEN_TIME,        // TSTInfo genTime malformed, or no time from 1970 to 2105 of the calendar
  TSTINFO_FAILURE_ACCURACY,        // accuracy malformed or out of range
  TSTINFO_FAILURE_NONCE,           // nonce an empty INTEGER
  TSTINFO_FAILURE_TSA,             // tsa not exactly one GeneralName
  TSTINFO_FAILURE_EXTENSIONS,      // TSTInfo extensions malformed, or one marked critical
  TSTINFO_FAILURE_TRAILING,        // fields after tsa or extensions, or out of order
  // The signer and its chain.
  CHAIN_FAILURE_NO_SIGNER,         // no carried certificate is the one the SignerInfo names
  CHAIN_FAILURE_ISSUER_NOT_CA,     // every carried issuer of a certificate fails the CA test
  CHAIN_FAILURE_PATH_LENGTH,       // every carried issuer is bounded out by a pathLenConstraint
  CHAIN_FAILURE_ISSUER_SIGNATURE,  // no carried issuer's signature on the certificate verifies
  CHAIN_FAILURE_TOO_LONG,          // more than PKCS7_CHAIN_MAX_LENGTH certificates
  CHAIN_FAILURE_TOO_MUCH_WORK,     // more than PKCS7_CHAIN_MAX_SIGNATURE_CHECKS issuer signatures
  CHAIN_FAILURE_NO_CHAIN_TOP,      // a chain-top key asked of a signer without an issuer here
  CHAIN_FAILURE_NO_MODULUS,        // the certificate's key hands out no RSA modulus
  CHAIN_FAILURE_LIST_EMPTY,        // no certificate to list
  CHAIN_FAILURE_LIST_NO_ROOM,      // the list does not fit its count octet or the arena
  // Trust against the caller's anchor.
  TRUST_FAILURE_NOT_ANCHORED,      // no certificate of the chain meets the anchor
  TRUST_FAILURE_DIGEST_NOT_MET,    // no certificate of the signer's chain meets the TBS-digest anchor
  TRUST_FAILURE_ANCHOR_NOT_CA,     // the anchor would issue a certificate but is no CA
  TRUST_FAILURE_ANCHOR_PATH_LENGTH,  // the anchor's pathLenConstraint forbids the CAs below it
  TRUST_FAILURE_ANCHOR_SIGNATURE,  // the anchor's signature on the certificate does not verify
  TRUST_FAILURE_NO_TOKEN,          // trust asked of a time-stamp token the SignedData lacks
  TRUST_FAILURE_NOT_CARRIED,       // codes 10, 12: no carried certificate is the anchor or issued by it
  TRUST_FAILURE_DIGEST_NOT_CARRIED,  // codes 10, 12: no carried certificate meets the TBS-digest anchor
  // The signer's signature and the content it covers.
  SIGNATURE_FAILURE_INVALID,       // the RSA signature does not verify
  SIGNATURE_FAILURE_DIGEST_ALGORITHM,  // the SignerInfo's digestAlgorithm is none of SHA-1/256/384/512
  SIGNATURE_FAILURE_DATA_NOT_BOUND,  // caller data beside content that does not bind it
  SIGNATURE_FAILURE_CALLER_DIGEST, // the caller's digest or data differs from what was signed
  SIGNATURE_FAILURE_MESSAGE_DIGEST,  // messageDigest differs from the content's digest
  SIGNATURE_FAILURE_NO_MESSAGE_DIGEST,  // signed attributes without a messageDigest
  SIGNATURE_FAILURE_NO_DIGEST,     // only a digest was signed and the caller gave none of its size
  SIGNATURE_FAILURE_KEY_USAGE,     // signer keyUsage lacks digitalSignature and no caller data is bound
  SIGNATURE_FAILURE_TIME_STAMPING_ONLY,  // a time-stamping-only certificate signing other content
  SIGNATURE_FAILURE_REPLAYED,      // the signature is a carried certificate's (or the anchor's) own
  SIGNATURE_FAILURE_ALGORITHM,     // digestEncryptionAlgorithm not accepted with this digest
  SIGNATURE_FAILURE_PSS_PARAMETERS,  // PSS parameters that the digest or the key refuse
  SIGNATURE_FAILURE_KEY_ALGORITHM,  // the signer's key label forbids the scheme: id-RSASSA-PSS signs PSS only, a non-RSA key nothing
  SIGNATURE_FAILURE_SIGNING_CERTIFICATE,  // the signingCertificate attribute's hash is not the signer certificate's
  // The time-stamp token.
  TIMESTAMP_FAILURE_MISSING,       // code 16 on a SignedData without a token
  TIMESTAMP_FAILURE_NOT_TSTINFO,   // the token's content is no TSTInfo of its own
  TIMESTAMP_FAILURE_IMPRINT,       // the imprint is not the digest of the signature value
  TIMESTAMP_FAILURE_NOT_TSA,       // the token's signer lacks a critical extendedKeyUsage of timeStamping alone
  TIMESTAMP_FAILURE_TOKEN_MALFORMED,  // a time-stamp token attribute that is not one SignedData filling its SET
  TIMESTAMP_FAILURE_TOKEN_REPEATED,  // a second time-stamp token attribute beside the first
  // A refusal no rule has named yet.
  REFUSAL_UNEXPLAINED,
};

// The reason as one line of text for people ("signer keyUsage lacks digitalSignature"); never null.
const CHAR8 *RefusalText(REFUSAL Reason);

#endif
