// The CertificateOperation protocol operation: the twenty codes as one table of rows, each run as
// reset, parse, the row's steps over one verification context, and the row's output.
#ifndef PKCS7_CERTIFICATE_OPERATION_H_
#define PKCS7_CERTIFICATE_OPERATION_H_

#include "asn1/refusal.h"
#include "include/crypto_service_protocol.h"
#include "pkcs7/signed_data.h"
#include "pkcs7/verify/signer_chain.h"

// TBS-digest anchors: the UEFI EFI_CERT_X509_SHA256/384/512 records, a digest followed by a 16-octet
// revocation time that is not read.
constexpr UINTN TBS_DIGEST_RECORD_TIME_SIZE = 16;

// The SignedData of the call in progress; null between calls. Set for the call's life and cleared on
// every path, so that a call is seen to leave nothing behind; no routine reads it.
extern PKCS7_SIGNED_DATA *CurrentContext;

// What Data holds.
enum CERT_OP_INPUT : UINT8 {
  CERT_OP_INPUT_NONE,         // not parsed
  CERT_OP_INPUT_SIGNED_DATA,  // a SignedData, wrapped or bare
  CERT_OP_INPUT_CERTIFICATE,  // one DER certificate filling Data
};

// What TrustedData is for.
enum CERT_OP_TRUST : UINT8 {
  CERT_OP_TRUST_NONE,      // not read
  CERT_OP_TRUST_OPTIONAL,  // an anchor, when given, the signer's chain must meet
  CERT_OP_TRUST_ANY,       // as OPTIONAL, any carried certificate meeting it (AnyCertificate)
  CERT_OP_TRUST_TOKEN,     // as OPTIONAL; a certificate anchor checks the time-stamp token's signer
  CERT_OP_TRUST_ISSUER,    // required: the certificate that issued Data's
};

// The steps a row runs besides the parse, in this order.
constexpr UINT8 CERT_OP_STEP_OUTPUTS = 0x01;     // Output and OutputSize given, before anything is parsed
constexpr UINT8 CERT_OP_STEP_TRUST_ENDS = 0x02;  // an anchor given decides alone: no signature step
constexpr UINT8 CERT_OP_STEP_SIGNATURE = 0x04;   // the signer's signature over the caller's data
constexpr UINT8 CERT_OP_STEP_CHAIN = 0x08;       // the signer's chain must build

// What the row writes into *Output / *OutputSize on success.
enum CERT_OP_OUTPUT : UINT8 {
  CERT_OP_OUTPUT_NOTHING,
  CERT_OP_OUTPUT_SIGNER_CERT,       // the signer's certificate, in Data
  CERT_OP_OUTPUT_CHAIN_TOP_CERT,    // the chain top's certificate in Data, or null and 0
  CERT_OP_OUTPUT_SIGNER_KEY,        // the signer's RSA modulus, in Data
  CERT_OP_OUTPUT_CHAIN_TOP_KEY,     // the chain top's RSA modulus, in Data
  CERT_OP_OUTPUT_SIGNER_KEY_HASH,   // SHA-256 of the signer's modulus over the caller's buffer
  CERT_OP_OUTPUT_DIGEST_ALGORITHM,  // one HASH_ID octet into the caller's buffer
  CERT_OP_OUTPUT_GEN_TIME,          // the time-stamp token's genTime in *OutputSize
  CERT_OP_OUTPUT_CHAIN_LIST,        // CERT_LIST of the chain's certificates, in pool
  CERT_OP_OUTPUT_OTHER_LIST,        // CERT_LIST of the certificates outside it, in pool
  CERT_OP_OUTPUT_SUBJECT_NAME,      // the subject as text into the caller's buffer
};

struct CERT_OP_ROW {
  CERT_OP_INPUT Input;
  UINT8 Steps;  // CERT_OP_STEP_* bits
  CERT_OP_TRUST Trust;
  CERT_OP_OUTPUT Output;
};

// One row per code, indexed by it; codes from CERT_OP_CODE_COUNT up are refused.
constexpr UINTN CERT_OP_CODE_COUNT = 20;
extern const CERT_OP_ROW CertOpTable[CERT_OP_CODE_COUNT];

// Everything one call knows, handed to every step: the request, what was parsed, the signer, the
// call's one chain, the anchor, the policy and the first refusal.
struct CERT_OP_CONTEXT {
  const UINT8 *Data;
  UINTN DataSize;
  const UINT8 *TrustedData;
  UINTN TrustedDataSize;
  UINT8 **Output;
  UINTN *OutputSize;
  const CERT_OP_ROW *Row;
  const PKCS7_SIGNED_DATA *SignedData;  // CERT_OP_INPUT_SIGNED_DATA, once parsed
  const X509_CERT *Certificate;         // CERT_OP_INPUT_CERTIFICATE, once parsed
  const X509_CERT *Signer;              // once the signature step or an output looked it up
  PKCS7_CHAIN Chain;                    // built at most once: by the trust step, or by the first output needing it
  const X509_CERT *Anchor;              // TrustedData as a certificate, once the trust step parsed it
  BOOLEAN UseToken;                     // policy: the trust step checks the time-stamp token's signer
  BOOLEAN AnyCertificate;               // policy: any carried certificate may meet the anchor
  REFUSAL Reason;                       // the first refusal
};

EFI_STATUS EFIAPI CertificateOperation(CRYPTO_SERVICE_PROTOCOL *This, const UINT8 *Data, UINTN DataSize,
                                       const UINT8 *TrustedData, UINTN TrustedDataSize, UINT8 **Output,
                                       UINTN *OutputSize, UINT8 OpCode);

// CertificateOperation that also says why it refused: *Reason receives REFUSAL_NONE on success and
// the first rule that refused otherwise. The slot itself passes null and keeps its one status; the
// host twin, the tests and cryptosvc pass a record.
EFI_STATUS CertificateOperationWithReason(const UINT8 *Data, UINTN DataSize, const UINT8 *TrustedData,
                                          UINTN TrustedDataSize, UINT8 **Output, UINTN *OutputSize, UINT8 OpCode,
                                          REFUSAL *Reason);

#endif
