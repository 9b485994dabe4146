#include "asn1/refusal.h"

// Host builds only (the host twin, tests and cryptosvc): the driver image carries no text. No
// default case, so the compiler names a reason that has no text.
const CHAR8 *RefusalText(REFUSAL Reason) {
  switch (Reason) {
    case REFUSAL_NONE: return "no refusal";
    case DER_FAILURE_EMPTY: return "DER element missing: no octet left to read";
    case DER_FAILURE_TAG_TRUNCATED: return "DER high tag number runs past the input";
    case DER_FAILURE_TAG_NOT_MINIMAL: return "DER tag number not in its shortest form";
    case DER_FAILURE_TAG_TOO_LONG: return "DER tag number longer than four octets";
    case DER_FAILURE_CONSTRUCTED_BIT: return "DER constructed bit disagrees with the universal type";
    case DER_FAILURE_LENGTH_MISSING: return "DER length octet missing";
    case DER_FAILURE_LENGTH_RESERVED: return "DER length octet 0xFF is reserved";
    case DER_FAILURE_LENGTH_TOO_LONG: return "DER length longer than four octets or than the input";
    case DER_FAILURE_LENGTH_INDEFINITE: return "DER indefinite length (BER) refused";
    case DER_FAILURE_LENGTH_NOT_MINIMAL: return "DER length not in its shortest form";
    case DER_FAILURE_CONTENT_TRUNCATED: return "DER content runs past the input";
    case DER_FAILURE_BAD_BOOLEAN: return "DER BOOLEAN is not one octet of 00 or FF";
    case DER_FAILURE_NOT_OID: return "OBJECT IDENTIFIER expected";
    case DER_FAILURE_OID_TRUNCATED: return "OBJECT IDENTIFIER ends inside a subidentifier";
    case DER_FAILURE_OID_TOO_MANY_ARCS: return "OBJECT IDENTIFIER has more than 20 arcs";
    case DER_FAILURE_OID_BAD_ARC: return "OBJECT IDENTIFIER arc not minimal or above 32 bits";
    case X509_FAILURE_NOT_SEQUENCE: return "certificate or TBSCertificate is not a SEQUENCE";
    case X509_FAILURE_VERSION: return "certificate version is not 1, 2 or 3 in DER";
    case X509_FAILURE_SERIAL_NUMBER: return "certificate serial number is not a DER INTEGER of 0 to 20 octets";
    case X509_FAILURE_SIGNATURE_ALGORITHM: return "certificate signature algorithm malformed";
    case X509_FAILURE_ISSUER: return "certificate issuer name malformed";
    case X509_FAILURE_VALIDITY: return "certificate validity malformed";
    case X509_FAILURE_SUBJECT: return "certificate subject name malformed";
    case X509_FAILURE_PUBLIC_KEY: return "certificate public key malformed";
    case X509_FAILURE_TRAILING_FIELDS: return "certificate fields after the public key are neither unique IDs nor extensions";
    case X509_FAILURE_EXTENSIONS_NOT_V3: return "certificate carries extensions but is not version 3";
    case X509_FAILURE_EXTENSION: return "certificate extension malformed or refused";
    case X509_FAILURE_DUPLICATE_EXTENSION: return "certificate repeats an extension";
    case X509_FAILURE_TOO_MANY_EXTENSIONS: return "certificate has more than 64 extensions";
    case X509_FAILURE_ALGORITHM_MISMATCH: return "certificate signatureAlgorithm differs from the TBS signature field";
    case X509_FAILURE_SIGNATURE_VALUE: return "certificate signatureValue is not a BIT STRING of whole octets";
    case X509_FAILURE_AFTER_SIGNATURE: return "certificate has an element after its signatureValue";
    case X509_FAILURE_AFTER_CERTIFICATE: return "octets follow the certificate";
    case X509_FAILURE_NO_ROOM: return "arena full";
    case REQUEST_FAILURE_UNKNOWN_CODE: return "operation code outside the table";
    case REQUEST_FAILURE_NO_OUTPUT: return "Output or OutputSize missing, or the result buffer too small";
    case REQUEST_FAILURE_NO_ANCHOR: return "the operation needs TrustedData";
    case REQUEST_FAILURE_BAD_ANCHOR: return "TrustedData is neither a certificate nor a TBS-digest record";
    case REQUEST_FAILURE_NO_BOOT_SERVICES: return "no boot-services pool for the certificate list";
    case REQUEST_FAILURE_NO_CALLER_DATA: return "no caller buffer of 32 octets for the key digest";
    case PKCS7_FAILURE_MALFORMED: return "SignedData malformed";
    case CHAIN_FAILURE_NO_SIGNER: return "no certificate of the SignedData is the signer the SignerInfo names";
    case CHAIN_FAILURE_ISSUER_NOT_CA: return "issuer is not a CA";
    case CHAIN_FAILURE_PATH_LENGTH: return "pathLenConstraint exceeded";
    case CHAIN_FAILURE_ISSUER_SIGNATURE: return "certificate signature does not verify";
    case CHAIN_FAILURE_TOO_LONG: return "chain longer than 8 certificates";
    case CHAIN_FAILURE_TOO_MUCH_WORK: return "chain needs more than 16 issuer signature checks";
    case CHAIN_FAILURE_NO_CHAIN_TOP: return "signer has no issuer among the certificates";
    case CHAIN_FAILURE_NO_MODULUS: return "certificate key hands out no RSA modulus";
    case CHAIN_FAILURE_LIST_EMPTY: return "no certificate to list";
    case CHAIN_FAILURE_LIST_NO_ROOM: return "certificate list does not fit";
    case TRUST_FAILURE_NOT_ANCHORED: return "no certificate of the chain meets the anchor";
    case TRUST_FAILURE_DIGEST_NOT_MET: return "no certificate of the SignedData meets the TBS-digest anchor";
    case TRUST_FAILURE_ANCHOR_NOT_CA: return "anchor issues but is not a CA";
    case TRUST_FAILURE_ANCHOR_PATH_LENGTH: return "anchor pathLenConstraint exceeded";
    case TRUST_FAILURE_ANCHOR_SIGNATURE: return "anchor's signature on the certificate does not verify";
    case TRUST_FAILURE_NO_TOKEN: return "no time-stamp token to check trust on";
    case SIGNATURE_FAILURE_INVALID: return "signature does not verify";
    case SIGNATURE_FAILURE_DIGEST_ALGORITHM: return "signer digestAlgorithm not supported";
    case SIGNATURE_FAILURE_DATA_NOT_BOUND: return "caller's data given for content that does not bind it";
    case SIGNATURE_FAILURE_CALLER_DIGEST: return "caller's digest differs";
    case SIGNATURE_FAILURE_MESSAGE_DIGEST: return "messageDigest differs from the content's digest";
    case SIGNATURE_FAILURE_NO_MESSAGE_DIGEST: return "signed attributes lack messageDigest";
    case SIGNATURE_FAILURE_NO_DIGEST: return "only a digest was signed and the caller gave none of its size";
    case SIGNATURE_FAILURE_KEY_USAGE: return "signer keyUsage lacks digitalSignature";
    case SIGNATURE_FAILURE_TIME_STAMPING_ONLY: return "signer certified for time-stamping only";
    case SIGNATURE_FAILURE_REPLAYED: return "replayed certificate signature";
    case SIGNATURE_FAILURE_ALGORITHM: return "signature algorithm not accepted with this digest";
    case SIGNATURE_FAILURE_PSS_PARAMETERS: return "PSS parameters refused";
    case TIMESTAMP_FAILURE_MISSING: return "no time-stamp token";
    case TIMESTAMP_FAILURE_NOT_TSTINFO: return "time-stamp token content is not its own TSTInfo";
    case TIMESTAMP_FAILURE_IMPRINT: return "time-stamp imprint differs";
    case TIMESTAMP_FAILURE_NOT_TSA: return "time-stamp signer lacks a critical timeStamping purpose";
    case REFUSAL_UNEXPLAINED: return "refused (no rule named)";
  }
  return "unknown reason";
}
