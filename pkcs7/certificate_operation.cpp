#include "pkcs7/certificate_operation.h"

#include "asn1/algorithm_id.h"
#include "asn1/x509_certificate.h"
#include "asn1/x509_name.h"
#include "digest/hash.h"
#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"
#include "driver/base/driver_stack.h"
#include "driver/base/driver_state.h"
#include "pkcs7/verify/signer_chain.h"
#include "pkcs7/verify/signer_verification.h"
#include "pkcs7/verify/trust_check.h"

// Set by Parse and cleared at both ends of CertificateOperation; the handlers here work from
// Request.SignedData instead.
PKCS7_SIGNED_DATA *CurrentContext;

namespace {

constexpr UINT8 Outputs = CERT_OP_STEP_OUTPUTS;
constexpr UINT8 TrustEnds = CERT_OP_STEP_TRUST_ENDS;
constexpr UINT8 Signature = CERT_OP_STEP_SIGNATURE;
constexpr UINT8 Chain = CERT_OP_STEP_CHAIN;
constexpr CERT_OP_INPUT NoInput = CERT_OP_INPUT_NONE;
constexpr CERT_OP_INPUT SignedData = CERT_OP_INPUT_SIGNED_DATA;
constexpr CERT_OP_INPUT Certificate = CERT_OP_INPUT_CERTIFICATE;

// For code 9 this is both the least buffer size accepted and the length reported.
constexpr UINTN KeyHashSize = 32;

}  // namespace

// The header's per-code comment and cryptosvc's operation list are checked against these rows.
const CERT_OP_ROW CertOpTable[CERT_OP_CODE_COUNT] = {
    /* 0  none */ {NoInput, 0, CERT_OP_TRUST_NONE, CERT_OP_OUTPUT_NOTHING},
    /* 1  verify */ {SignedData, Outputs | Signature, CERT_OP_TRUST_OPTIONAL, CERT_OP_OUTPUT_NOTHING},
    /* 2  get-signer-cert */ {SignedData, Outputs | Chain, CERT_OP_TRUST_NONE, CERT_OP_OUTPUT_SIGNER_CERT},
    /* 3  get-chain-top-cert */ {SignedData, Outputs | Chain, CERT_OP_TRUST_NONE, CERT_OP_OUTPUT_CHAIN_TOP_CERT},
    // Code 4 alone may be called without outputs, as long as an anchor decides it.
    /* 4  check-trust */ {SignedData, TrustEnds | Signature, CERT_OP_TRUST_OPTIONAL, CERT_OP_OUTPUT_NOTHING},
    /* 5  verify-cert */ {Certificate, 0, CERT_OP_TRUST_ISSUER, CERT_OP_OUTPUT_NOTHING},
    /* 6  get-digest-algorithm */ {SignedData, Outputs, CERT_OP_TRUST_NONE, CERT_OP_OUTPUT_DIGEST_ALGORITHM},
    /* 7  verify-get-chain-top-cert */
    {SignedData, Outputs | Signature | Chain, CERT_OP_TRUST_OPTIONAL, CERT_OP_OUTPUT_CHAIN_TOP_CERT},
    /* 8  verify-get-signer-cert */
    {SignedData, Outputs | Signature | Chain, CERT_OP_TRUST_OPTIONAL, CERT_OP_OUTPUT_SIGNER_CERT},
    /* 9  verify-get-signer-key-hash */
    {SignedData, Outputs | Signature, CERT_OP_TRUST_OPTIONAL, CERT_OP_OUTPUT_SIGNER_KEY_HASH},
    /* 10 verify-any-trust */ {SignedData, Outputs | Signature, CERT_OP_TRUST_ANY, CERT_OP_OUTPUT_NOTHING},
    /* 11 verify-get-signer-key */ {SignedData, Outputs | Signature, CERT_OP_TRUST_OPTIONAL, CERT_OP_OUTPUT_SIGNER_KEY},
    /* 12 check-any-trust */ {SignedData, Outputs | TrustEnds | Signature, CERT_OP_TRUST_ANY, CERT_OP_OUTPUT_NOTHING},
    /* 13 verify-get-chain-top-key */
    {SignedData, Outputs | Signature | Chain, CERT_OP_TRUST_OPTIONAL, CERT_OP_OUTPUT_CHAIN_TOP_KEY},
    /* 14 get-chain-top-key */ {SignedData, Outputs | Chain, CERT_OP_TRUST_NONE, CERT_OP_OUTPUT_CHAIN_TOP_KEY},
    /* 15 get-signer-key */ {SignedData, Outputs | Chain, CERT_OP_TRUST_NONE, CERT_OP_OUTPUT_SIGNER_KEY},
    /* 16 verify-timestamp */ {SignedData, Outputs | Signature, CERT_OP_TRUST_TOKEN, CERT_OP_OUTPUT_GEN_TIME},
    /* 17 list-chain-certs */ {SignedData, Outputs | Chain, CERT_OP_TRUST_NONE, CERT_OP_OUTPUT_CHAIN_LIST},
    /* 18 list-other-certs */ {SignedData, Outputs | Chain, CERT_OP_TRUST_NONE, CERT_OP_OUTPUT_OTHER_LIST},
    /* 19 get-subject-name */ {Certificate, Outputs, CERT_OP_TRUST_NONE, CERT_OP_OUTPUT_SUBJECT_NAME},
};

namespace {

bool AnchorGiven(const CERT_OP_CONTEXT &Context) {
  return Context.TrustedData != nullptr && Context.TrustedDataSize != 0;
}

bool OutputsGiven(const CERT_OP_CONTEXT &Context) { return Context.Output != nullptr && Context.OutputSize != nullptr; }

// What must be given before anything is parsed: the outputs, the caller buffers some outputs are
// written into, boot services for the pool of a list, the anchor a certificate is checked against.
INT32 CheckArguments(CERT_OP_CONTEXT &Context) {
  const CERT_OP_ROW &Row = *Context.Row;
  if ((Row.Steps & CERT_OP_STEP_OUTPUTS) != 0 && !OutputsGiven(Context)) {
    return Refuse(&Context.Reason, REQUEST_FAILURE_NO_OUTPUT);
  }
  switch (Row.Output) {
    case CERT_OP_OUTPUT_DIGEST_ALGORITHM:
      // One octet is written: a buffer the caller says holds none is refused, as code 9 refuses it.
      return *Context.Output != nullptr && *Context.OutputSize >= 1 ? 0
                                                                     : Refuse(&Context.Reason, REQUEST_FAILURE_NO_OUTPUT);
    case CERT_OP_OUTPUT_SUBJECT_NAME:
      return *Context.Output != nullptr && *Context.OutputSize != 0 ? 0
                                                                     : Refuse(&Context.Reason, REQUEST_FAILURE_NO_OUTPUT);
    case CERT_OP_OUTPUT_CHAIN_LIST:
    case CERT_OP_OUTPUT_OTHER_LIST:
      // The list goes into boot-services pool the caller owns: only while boot services are there.
      return gBootServices != nullptr ? 0 : Refuse(&Context.Reason, REQUEST_FAILURE_NO_BOOT_SERVICES);
    default:
      break;
  }
  if (Row.Trust == CERT_OP_TRUST_ISSUER && !AnchorGiven(Context)) {
    return Refuse(&Context.Reason, REQUEST_FAILURE_NO_ANCHOR);
  }
  return 0;
}

INT32 Parse(CERT_OP_CONTEXT &Context) {
  switch (Context.Row->Input) {
    case CERT_OP_INPUT_SIGNED_DATA: {
      PKCS7_SIGNED_DATA *Parsed = Pkcs7ParseSignedData(Context.Data, Context.DataSize, &Context.Reason);
      CurrentContext = Parsed;
      Context.SignedData = Parsed;
      return Parsed != nullptr ? 0 : Refuse(&Context.Reason, PKCS7_FAILURE_MALFORMED);
    }
    case CERT_OP_INPUT_CERTIFICATE:
      Context.Certificate = X509ParseWholeCertificate(Context.Data, Context.DataSize, &Context.Reason);
      return Context.Certificate != nullptr ? 0 : Refuse(&Context.Reason, X509_FAILURE_NOT_SEQUENCE);
    default:
      return 0;
  }
}

// The trust step, when an anchor is given. TrustedData is a certificate, or else a TBS-digest record;
// a digest anchor always checks the outer signer's chain, also for the time-stamp code.
INT32 CheckTrust(CERT_OP_CONTEXT &Context) {
  if (Context.Row->Trust == CERT_OP_TRUST_ISSUER) {
    // The record refusal of a TrustedData that is no certificate is the parser's.
    Context.Anchor = X509ParseWholeCertificate(Context.TrustedData, Context.TrustedDataSize, &Context.Reason);
    if (Context.Anchor == nullptr) {
      return Refuse(&Context.Reason, REQUEST_FAILURE_BAD_ANCHOR);
    }
    return X509VerifyChain(Context.Anchor, Context.Certificate, &Context.Reason);
  }
  // Not a certificate is no refusal yet: it may be a digest record.
  REFUSAL NotACertificate = REFUSAL_NONE;
  Context.Anchor = X509ParseWholeCertificate(Context.TrustedData, Context.TrustedDataSize, &NotACertificate);
  if (Context.Anchor != nullptr) {
    return Pkcs7CheckTrust(Context.SignedData, Context.UseToken, Context.Anchor, nullptr, 0, Context.AnyCertificate,
                           &Context.Chain, &Context.Reason);
  }
  const UINTN Size = Context.TrustedDataSize;
  if (Size <= TBS_DIGEST_RECORD_TIME_SIZE) {
    return Refuse(&Context.Reason, REQUEST_FAILURE_BAD_ANCHOR);
  }
  // The digest's length is checked there.
  return Pkcs7CheckTrust(Context.SignedData, FALSE, nullptr, Context.TrustedData, Size - TBS_DIGEST_RECORD_TIME_SIZE,
                         Context.AnyCertificate, &Context.Chain, &Context.Reason);
}

// The signature step: the caller's data is *Output / *OutputSize.
INT32 CheckSignature(CERT_OP_CONTEXT &Context) {
  if (!OutputsGiven(Context)) {
    return Refuse(&Context.Reason, REQUEST_FAILURE_NO_OUTPUT);
  }
  // The signature is the anchor certificate's own signatureValue: the anchor's issuer (itself, when
  // self-signed) signed the digest of its TBSCertificate, not the caller's data.
  if (Context.Anchor != nullptr && Context.SignedData->SignerInfo != nullptr &&
      Pkcs7SignatureCopiesCertificate(Context.SignedData->SignerInfo, Context.Anchor)) {
    return Refuse(&Context.Reason, SIGNATURE_FAILURE_REPLAYED);
  }
  return Pkcs7VerifySigner(Context.SignedData, *Context.Output, *Context.OutputSize, &Context.Reason);
}

// The call's one chain: built under the anchor by the trust step, or without one here.
INT32 NeedChain(CERT_OP_CONTEXT &Context) {
  if (Context.Chain.Length != 0) {
    return 0;
  }
  return Pkcs7BuildSignerChain(Context.SignedData, nullptr, &Context.Chain, &Context.Reason);
}

INT32 ModulusOf(CERT_OP_CONTEXT &Context, const X509_CERT *Cert) {
  const UINT8 *Modulus = nullptr;
  UINTN Length = 0;
  if (Cert == nullptr) {
    return Refuse(&Context.Reason, CHAIN_FAILURE_NO_CHAIN_TOP);
  }
  if (Cert->PublicKey == nullptr || X509GetRsaModulus(Cert, &Modulus, &Length) != 0) {
    return Refuse(&Context.Reason, CHAIN_FAILURE_NO_MODULUS);
  }
  *Context.Output = const_cast<UINT8 *>(Modulus);
  *Context.OutputSize = Length;
  return 0;
}

// The two ends of the call's chain as the caller receives them, the chain built first if need be;
// a chain that a refusing hop cut short has none to hand out.
struct CHAIN_ENDS {
  const UINT8 *Top;
  UINTN TopLength;
  const UINT8 *Signer;
  UINTN SignerLength;
};

INT32 ReadChainEnds(CERT_OP_CONTEXT &Context, CHAIN_ENDS *Ends) {
  *Ends = {};
  if (NeedChain(Context) != 0) {
    return -1;
  }
  return Pkcs7GetChainCerts(&Context.Chain, &Ends->Top, &Ends->TopLength, &Ends->Signer, &Ends->SignerLength,
                            &Context.Reason);
}

// The signer for the outputs that name it: the chain's first certificate when the row builds the
// chain, otherwise the one the SignerInfo names.
INT32 FindSigner(CERT_OP_CONTEXT &Context) {
  if ((Context.Row->Steps & CERT_OP_STEP_CHAIN) != 0) {
    CHAIN_ENDS Ends;
    if (ReadChainEnds(Context, &Ends) != 0) {
      return -1;
    }
    Context.Signer = Context.Chain.Certs[0];
    return 0;
  }
  Context.Signer = Pkcs7FindSignerCert(Context.SignedData);
  return Context.Signer != nullptr ? 0 : Refuse(&Context.Reason, CHAIN_FAILURE_NO_SIGNER);
}

INT32 WriteList(CERT_OP_CONTEXT &Context, bool InChain) {
  UINT8 *List = nullptr;
  UINTN ListSize = 0;
  if (NeedChain(Context) != 0 ||
      Pkcs7ListCerts(Context.SignedData, &Context.Chain, InChain, &List, &ListSize, &Context.Reason) != 0) {
    return -1;
  }
  VOID *Pool = nullptr;
  if (gBootServices->AllocatePool(EfiBootServicesData, ListSize, &Pool) != EFI_SUCCESS || Pool == nullptr) {
    return Refuse(&Context.Reason, REQUEST_FAILURE_NO_BOOT_SERVICES);
  }
  MoveBytes(Pool, List, ListSize);
  *Context.Output = static_cast<UINT8 *>(Pool);
  *Context.OutputSize = ListSize;
  return 0;
}

INT32 WriteSubjectName(CERT_OP_CONTEXT &Context) {
  const X509_NAME &Subject = Context.Certificate->Subject;
  CHAR8 *Text = reinterpret_cast<CHAR8 *>(*Context.Output);
  // A buffer beyond what the text routines write is used up to their limit, not left unwritten.
  const UINTN Size = *Context.OutputSize < ASCII_MAX_LENGTH ? *Context.OutputSize : ASCII_MAX_LENGTH;
  for (UINTN Index = 0; Index < Subject.Count; Index++) {
    if (Subject.Attributes[Index].Kind == X509_NAME_KIND_COMMON_NAME) {
      // A longer commonName is cut to the buffer, not refused.
      const UINTN Written = FormatAscii(Text, Size, "%a", Subject.Attributes[Index].Value);
      return static_cast<INT32>(Written) >= 0 && static_cast<INT32>(Written) < static_cast<INT32>(Size)
                 ? 0
                 : Refuse(&Context.Reason, REQUEST_FAILURE_NO_OUTPUT);
    }
  }
  X509NameToText(&Subject, Text, Size);
  return 0;
}

INT32 WriteKeyHash(CERT_OP_CONTEXT &Context) {
  const UINT8 *Modulus = nullptr;
  UINTN Length = 0;
  if (FindSigner(Context) != 0) {
    return -1;
  }
  if (Context.Signer->PublicKey == nullptr || X509GetRsaModulus(Context.Signer, &Modulus, &Length) != 0) {
    return Refuse(&Context.Reason, CHAIN_FAILURE_NO_MODULUS);
  }
  // Written over the caller's data buffer: one shorter than the digest would be overrun.
  if (*Context.Output == nullptr || *Context.OutputSize < KeyHashSize) {
    return Refuse(&Context.Reason, REQUEST_FAILURE_NO_CALLER_DATA);
  }
  if (HashWith(HashDescriptorById(HASH_ID_SHA256), Modulus, Length, *Context.Output) != 0) {
    return Refuse(&Context.Reason, REQUEST_FAILURE_NO_OUTPUT);
  }
  *Context.OutputSize = KeyHashSize;
  return 0;
}

// The chain's signer certificate or its top, as the caller's output (pointers into the caller's
// SignedData). The chain built, its ends are checked first for the top's key as well. 0 / -1.
INT32 WriteChainCert(CERT_OP_CONTEXT &Context, bool WantTop, bool KeyOnly) {
  CHAIN_ENDS Ends;
  if (ReadChainEnds(Context, &Ends) != 0) {
    return -1;
  }
  if (KeyOnly) {
    return ModulusOf(Context, Pkcs7ChainTop(&Context.Chain));
  }
  *Context.Output = const_cast<UINT8 *>(WantTop ? Ends.Top : Ends.Signer);
  *Context.OutputSize = WantTop ? Ends.TopLength : Ends.SignerLength;
  return 0;
}

// The HASH_ID of digestAlgorithms' first entry, which the parser resolved, in one octet.
INT32 WriteDigestAlgorithm(CERT_OP_CONTEXT &Context) {
  const HASH_DESCRIPTOR *Hash = Context.SignedData->DigestHash;
  if (Hash == nullptr) {
    return Refuse(&Context.Reason, SIGNATURE_FAILURE_DIGEST_ALGORITHM);
  }
  **Context.Output = Hash->Id;
  *Context.OutputSize = 1;
  return 0;
}

INT32 WriteOutput(CERT_OP_CONTEXT &Context) {
  const CERT_OP_OUTPUT Output = Context.Row->Output;
  switch (Output) {
    case CERT_OP_OUTPUT_NOTHING:
      // A row that builds the chain and hands nothing out still needs it to build.
      return (Context.Row->Steps & CERT_OP_STEP_CHAIN) != 0 ? NeedChain(Context) : 0;
    case CERT_OP_OUTPUT_SIGNER_CERT:
    case CERT_OP_OUTPUT_CHAIN_TOP_CERT:
      return WriteChainCert(Context, Output == CERT_OP_OUTPUT_CHAIN_TOP_CERT, false);
    case CERT_OP_OUTPUT_SIGNER_KEY:
      return FindSigner(Context) == 0 ? ModulusOf(Context, Context.Signer) : -1;
    case CERT_OP_OUTPUT_CHAIN_TOP_KEY:
      return WriteChainCert(Context, true, true);
    case CERT_OP_OUTPUT_SIGNER_KEY_HASH:
      return WriteKeyHash(Context);
    case CERT_OP_OUTPUT_DIGEST_ALGORITHM:
      return WriteDigestAlgorithm(Context);
    case CERT_OP_OUTPUT_GEN_TIME:
      return Pkcs7VerifyTimeStamp(Context.SignedData, Context.OutputSize, &Context.Reason);
    case CERT_OP_OUTPUT_CHAIN_LIST:
    case CERT_OP_OUTPUT_OTHER_LIST:
      return WriteList(Context, Output == CERT_OP_OUTPUT_CHAIN_LIST);
    case CERT_OP_OUTPUT_SUBJECT_NAME:
      return WriteSubjectName(Context);
  }
  return Refuse(&Context.Reason, REQUEST_FAILURE_UNKNOWN_CODE);
}

// Parse, then the row's steps over the context, then its output.
INT32 RunRow(CERT_OP_CONTEXT &Context) {
  const CERT_OP_ROW &Row = *Context.Row;
  if (CheckArguments(Context) != 0 || Parse(Context) != 0) {
    return -1;
  }
  if (Row.Trust != CERT_OP_TRUST_NONE && AnchorGiven(Context)) {
    if (CheckTrust(Context) != 0) {
      return -1;
    }
    if ((Row.Steps & CERT_OP_STEP_TRUST_ENDS) != 0) {
      return 0;
    }
  }
  if ((Row.Steps & CERT_OP_STEP_SIGNATURE) != 0 && CheckSignature(Context) != 0) {
    return -1;
  }
  return WriteOutput(Context);
}

// The caller's arguments as they cross to the driver's stack, where the context is made: the caller's
// own stack holds no more than these.
struct CERT_OP_ARGUMENTS {
  const UINT8 *Data;
  UINTN DataSize;
  const UINT8 *TrustedData;
  UINTN TrustedDataSize;
  UINT8 **Output;
  UINTN *OutputSize;
  UINT8 OpCode;
  REFUSAL Reason;
};

INT32 RunCall(VOID *Argument) {
  CERT_OP_ARGUMENTS &Arguments = *static_cast<CERT_OP_ARGUMENTS *>(Argument);
  CERT_OP_CONTEXT Context = {};
  Context.Data = Arguments.Data;
  Context.DataSize = Arguments.DataSize;
  Context.TrustedData = Arguments.TrustedData;
  Context.TrustedDataSize = Arguments.TrustedDataSize;
  Context.Output = Arguments.Output;
  Context.OutputSize = Arguments.OutputSize;
  Context.Row = &CertOpTable[Arguments.OpCode];
  Context.UseToken = Context.Row->Trust == CERT_OP_TRUST_TOKEN;
  Context.AnyCertificate = Context.Row->Trust == CERT_OP_TRUST_ANY;
  const INT32 Result = RunRow(Context);
  Arguments.Reason = Context.Reason;
  return Result;
}

}  // namespace

EFI_STATUS CertificateOperationWithReason(const UINT8 *Data, UINTN DataSize, const UINT8 *TrustedData,
                                          UINTN TrustedDataSize, UINT8 **Output, UINTN *OutputSize, UINT8 OpCode,
                                          REFUSAL *Reason) {
  if (Reason != nullptr) {
    *Reason = REFUSAL_NONE;
  }
  if (Data == nullptr || DataSize == 0) {
    return CERT_OP_STATUS_NO_DATA;
  }
  CurrentContext = nullptr;
  ArenaReset();
  CERT_OP_ARGUMENTS Arguments = {Data, DataSize, TrustedData, TrustedDataSize, Output, OutputSize, OpCode, REFUSAL_NONE};
  const INT32 Result =
      OpCode < CERT_OP_CODE_COUNT ? RunOnDriverStack(RunCall, &Arguments) : Refuse(&Arguments.Reason, REQUEST_FAILURE_UNKNOWN_CODE);
  ArenaReset();
  CurrentContext = nullptr;
  if (Result != 0 && Reason != nullptr) {
    *Reason = Arguments.Reason != REFUSAL_NONE ? Arguments.Reason : REFUSAL_UNEXPLAINED;
  }
  return Result == 0 ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

EFI_STATUS EFIAPI CertificateOperation(CRYPTO_SERVICE_PROTOCOL *, const UINT8 *Data, UINTN DataSize,
                                       const UINT8 *TrustedData, UINTN TrustedDataSize, UINT8 **Output,
                                       UINTN *OutputSize, UINT8 OpCode) {
  return CertificateOperationWithReason(Data, DataSize, TrustedData, TrustedDataSize, Output, OutputSize, OpCode,
                                        nullptr);
}
