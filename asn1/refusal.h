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
  X509_FAILURE_EXTENSION,          // a malformed or refused extension
  X509_FAILURE_DUPLICATE_EXTENSION,  // a second extension with the extnID of an earlier one
  X509_FAILURE_TOO_MANY_EXTENSIONS,  // more than X509_MAX_EXTENSIONS
  X509_FAILURE_ALGORITHM_MISMATCH,   // the outer signatureAlgorithm is not the TBS's octet for octet
  X509_FAILURE_SIGNATURE_VALUE,    // not a BIT STRING of whole octets
  X509_FAILURE_AFTER_SIGNATURE,    // an element after the signatureValue inside the Certificate
  X509_FAILURE_AFTER_CERTIFICATE,  // octets after a certificate that must fill its buffer
  X509_FAILURE_NO_ROOM,            // the arena refused the record
  // The request: arguments the operation needs and did not get.
  REQUEST_FAILURE_UNKNOWN_CODE,    // an operation code outside the table
  REQUEST_FAILURE_NO_OUTPUT,       // Output or OutputSize missing, or a result buffer too small
  REQUEST_FAILURE_NO_ANCHOR,       // an operation that needs TrustedData got none
  REQUEST_FAILURE_BAD_ANCHOR,      // TrustedData is neither a certificate nor a TBS-digest record
  REQUEST_FAILURE_NO_BOOT_SERVICES,  // a list code after ExitBootServices, or pool refused
  // SignedData, SignerInfo and TSTInfo.
  PKCS7_FAILURE_MALFORMED,         // the SignedData does not parse (no finer reason recorded)
  // The signer and its chain.
  CHAIN_FAILURE_NO_SIGNER,         // no carried certificate is the one the SignerInfo names
  // Trust against the caller's anchor.
  TRUST_FAILURE_NOT_ANCHORED,      // no certificate of the chain meets the anchor
  // The signer's signature and the content it covers.
  SIGNATURE_FAILURE_INVALID,       // the RSA signature does not verify
  // The time-stamp token.
  TIMESTAMP_FAILURE_MISSING,       // code 16 on a SignedData without a token
  // A refusal no rule has named yet.
  REFUSAL_UNEXPLAINED,
};

// The reason as one line of text for people ("signer keyUsage lacks digitalSignature"); never null.
const CHAR8 *RefusalText(REFUSAL Reason);

extern REFUSAL gParseFailure;

// Records Reason and returns -1, for a refusing routine's return statement.
inline INT32 ParseRefuse(REFUSAL Reason) {
  gParseFailure = Reason;
  return -1;
}

#endif
