#include "pkcs7/certificate_operation.h"

#include "asn1/algorithm_id.h"
#include "asn1/x509_certificate.h"
#include "asn1/x509_name.h"
#include "digest/hash.h"
#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"
#include "driver/base/driver_stack.h"
#include "driver/base/driver_state.h"
#include "pkcs7/verify/certificate_verification.h"
#include "pkcs7/verify/signer_chain.h"
#include "pkcs7/verify/signer_verification.h"
#include "pkcs7/verify/trust_check.h"

PKCS7_SIGNED_DATA *CurrentContext;

namespace {

constexpr UINTN KeyHashSize = 32;

struct CERT_OP_REQUEST {
  const UINT8 *Data;
  UINTN DataSize;
  const UINT8 *TrustedData;
  UINTN TrustedDataSize;
  UINT8 **Output;
  UINTN *OutputSize;
  UINT8 OpCode;
  PKCS7_SIGNED_DATA *SignedData;  // what the call parsed out of Data, for every step after the parse
  const X509_CERT *Anchor;        // TrustedData as a certificate, once the trust check has parsed it
  PKCS7_CHAIN Chain;
  REFUSAL Reason;
};

// The call's one chain: built with the anchor by the trust step, or without one by the first
// step that needs it.
INT32 NeedChain(CERT_OP_REQUEST &Request) {
  if (Request.Chain.Length != 0) {
    return 0;
  }
  return Pkcs7BuildSignerChain(Request.SignedData, nullptr, &Request.Chain, &Request.Reason);
}

INT32 ChainCerts(CERT_OP_REQUEST &Request, const UINT8 **Top, UINTN *TopLength, const UINT8 **Signer,
                 UINTN *SignerLength) {
  if (NeedChain(Request) != 0) {
    return -1;
  }
  return Pkcs7GetChainCerts(&Request.Chain, Top, TopLength, Signer, SignerLength);
}

bool AnchorGiven(const CERT_OP_REQUEST &Request) {
  return Request.TrustedData != nullptr && Request.TrustedDataSize != 0;
}

bool OutputsGiven(const CERT_OP_REQUEST &Request) { return Request.Output != nullptr && Request.OutputSize != nullptr; }

// CurrentContext mirrors the record for the call's life, so that a call is seen to leave none behind.
INT32 Parse(CERT_OP_REQUEST &Request) {
  Request.SignedData = Pkcs7ParseSignedData(Request.Data, Request.DataSize);
  CurrentContext = Request.SignedData;
  return Request.SignedData != nullptr ? 0 : -1;
}

// The RSA modulus of the certificate at Der, as a pointer into it.
INT32 ModulusOf(const UINT8 *Der, UINTN Length, UINT8 **Output, UINTN *OutputSize) {
  if (Der == nullptr || Length == 0) {
    return -1;
  }
  const X509_CERT *Cert = X509ParseCertificate(Der, Length);
  const UINT8 *Modulus = nullptr;
  if (Cert == nullptr || X509GetRsaModulus(Cert, &Modulus, OutputSize) != 0) {
    return -1;
  }
  *Output = const_cast<UINT8 *>(Modulus);
  return 0;
}

// Codes 2, 3, 14 and 15: what the chain says, without verifying anything.
INT32 GetChainResult(CERT_OP_REQUEST &Request) {
  if (!OutputsGiven(Request) || Parse(Request) != 0) {
    return -1;
  }
  const UINT8 *Top = nullptr;
  const UINT8 *Signer = nullptr;
  UINTN TopLength = 0;
  UINTN SignerLength = 0;
  if (ChainCerts(Request, &Top, &TopLength, &Signer, &SignerLength) != 0) {
    return -1;
  }
  switch (Request.OpCode) {
    case CERT_OP_GET_SIGNER_CERT:
      *Request.Output = const_cast<UINT8 *>(Signer);
      *Request.OutputSize = SignerLength;
      return 0;
    case CERT_OP_GET_CHAIN_TOP_CERT:
      *Request.Output = const_cast<UINT8 *>(Top);
      *Request.OutputSize = TopLength;
      return 0;
    case CERT_OP_GET_CHAIN_TOP_KEY:
      return ModulusOf(Top, TopLength, Request.Output, Request.OutputSize);
    default:
      return ModulusOf(Signer, SignerLength, Request.Output, Request.OutputSize);
  }
}

INT32 GetDigestAlgorithm(CERT_OP_REQUEST &Request) {
  // One octet is written: a buffer the caller says holds none is refused, as code 9 refuses it.
  if (!OutputsGiven(Request) || *Request.Output == nullptr || *Request.OutputSize < 1 || Parse(Request) != 0) {
    return -1;
  }
  HASH_ID Id;
  UINTN Size;
  if (HashIdFromAlgorithm(Request.SignedData->DigestAlgorithm, &Id, &Size) != 0) {
    return -1;
  }
  **Request.Output = Id;
  *Request.OutputSize = 1;
  return 0;
}

INT32 VerifyCert(const CERT_OP_REQUEST &Request) {
  if (!AnchorGiven(Request)) {
    return -1;
  }
  X509_CERT *Cert = X509ParseWholeCertificate(Request.Data, Request.DataSize);
  X509_CERT *Trusted = X509ParseWholeCertificate(Request.TrustedData, Request.TrustedDataSize);
  if (Cert == nullptr || Trusted == nullptr) {
    return -1;
  }
  return X509VerifyChain(Trusted, Cert);
}

INT32 GetSubjectName(const CERT_OP_REQUEST &Request) {
  if (!OutputsGiven(Request) || *Request.Output == nullptr || *Request.OutputSize == 0) {
    return -1;
  }
  const X509_CERT *Cert = X509ParseWholeCertificate(Request.Data, Request.DataSize);
  if (Cert == nullptr) {
    return -1;
  }
  CHAR8 *Text = reinterpret_cast<CHAR8 *>(*Request.Output);
  // A buffer beyond what the text routines write is used up to their limit, not left unwritten.
  const UINTN Size = *Request.OutputSize < ASCII_MAX_LENGTH ? *Request.OutputSize : ASCII_MAX_LENGTH;
  for (UINTN Index = 0; Index < Cert->Subject.Count; Index++) {
    if (Cert->Subject.Attributes[Index].Kind == X509_NAME_KIND_COMMON_NAME) {
      // A longer commonName is cut to the buffer, not refused.
      const UINTN Written = FormatAscii(Text, Size, "%a", Cert->Subject.Attributes[Index].Value);
      return static_cast<INT32>(Written) >= 0 && static_cast<INT32>(Written) < static_cast<INT32>(Size) ? 0 : -1;
    }
  }
  X509NameToText(&Cert->Subject, Text, Size);
  return 0;
}

// Codes 17 and 18: the list goes into boot-services pool the caller owns, so they work only while
// boot services do.
INT32 ListCerts(CERT_OP_REQUEST &Request) {
  if (!OutputsGiven(Request) || gBootServices == nullptr || Parse(Request) != 0) {
    return -1;
  }
  UINT8 *List = nullptr;
  UINTN ListSize = 0;
  if (NeedChain(Request) != 0 || Pkcs7ListCerts(Request.SignedData, &Request.Chain, Request.OpCode == CERT_OP_LIST_CHAIN_CERTS,
                                                 &List, &ListSize, &Request.Reason) != 0) {
    return -1;
  }
  VOID *Pool = nullptr;
  if (gBootServices->AllocatePool(EfiBootServicesData, ListSize, &Pool) != EFI_SUCCESS || Pool == nullptr) {
    return -1;
  }
  MoveBytes(Pool, List, ListSize);
  *Request.Output = static_cast<UINT8 *>(Pool);
  *Request.OutputSize = ListSize;
  return 0;
}

INT32 CheckTrust(CERT_OP_REQUEST &Request) {
  const BOOLEAN AnyCertificate =
      Request.OpCode == CERT_OP_VERIFY_ANY_TRUST || Request.OpCode == CERT_OP_CHECK_ANY_TRUST;
  X509_CERT *Trusted = X509ParseWholeCertificate(Request.TrustedData, Request.TrustedDataSize);
  Request.Anchor = Trusted;
  if (Trusted != nullptr) {
    return Pkcs7CheckTrust(Request.SignedData, Request.OpCode == CERT_OP_VERIFY_TIMESTAMP, Trusted, nullptr, 0,
                           AnyCertificate, &Request.Chain, &Request.Reason);
  }
  const UINTN Size = Request.TrustedDataSize;
  if (Size <= TBS_DIGEST_RECORD_TIME_SIZE) {
    return -1;
  }
  // A digest anchor always checks the outer signer's chain, also for the time-stamp code. The
  // digest's length is checked there.
  return Pkcs7CheckTrust(Request.SignedData, FALSE, nullptr, Request.TrustedData, Size - TBS_DIGEST_RECORD_TIME_SIZE,
                         AnyCertificate, &Request.Chain, &Request.Reason);
}

INT32 SignerKey(const CERT_OP_REQUEST &Request, const UINT8 **Modulus, UINTN *Length) {
  const X509_CERT *Signer = Pkcs7FindSignerCert(Request.SignedData);
  if (Signer == nullptr || Signer->PublicKey == nullptr) {
    return -1;
  }
  return X509GetRsaModulus(Signer, Modulus, Length);
}

// The signature is the anchor certificate's own signatureValue: the anchor's issuer (itself, when
// self-signed) signed the digest of its TBSCertificate, not the caller's data.
bool ReplaysAnchorSignature(const CERT_OP_REQUEST &Request) {
  return Request.Anchor != nullptr && Request.SignedData->SignerInfo != nullptr &&
         Pkcs7SignatureCopiesCertificate(Request.SignedData->SignerInfo, Request.Anchor);
}

// Codes 1, 4, 7 to 13 and 16: trust when an anchor is given, the signature, then the result.
INT32 Verify(CERT_OP_REQUEST &Request) {
  const UINT8 Code = Request.OpCode;
  const bool TrustOnly = Code == CERT_OP_CHECK_TRUST || Code == CERT_OP_CHECK_ANY_TRUST;
  // Code 4 alone may be called without outputs, as long as an anchor decides it.
  if (Code != CERT_OP_CHECK_TRUST && !OutputsGiven(Request)) {
    return -1;
  }
  if (Parse(Request) != 0) {
    return -1;
  }
  if (AnchorGiven(Request)) {
    if (CheckTrust(Request) != 0) {
      return -1;
    }
    if (TrustOnly) {
      return 0;
    }
  }
  if (!OutputsGiven(Request) || ReplaysAnchorSignature(Request) ||
      Pkcs7VerifySigner(Request.SignedData, *Request.Output, *Request.OutputSize) != 0) {
    return -1;
  }
  const UINT8 *Locals = nullptr;
  UINTN LocalLength = 0;
  switch (Code) {
    case CERT_OP_VERIFY_GET_CHAIN_TOP_CERT:
      return ChainCerts(Request, const_cast<const UINT8 **>(Request.Output), Request.OutputSize, &Locals,
                        &LocalLength);
    case CERT_OP_VERIFY_GET_SIGNER_CERT:
      return ChainCerts(Request, &Locals, &LocalLength, const_cast<const UINT8 **>(Request.Output),
                        Request.OutputSize);
    case CERT_OP_VERIFY_GET_SIGNER_KEY_HASH: {
      // Written over the caller's data buffer: one shorter than the digest would be overrun.
      if (SignerKey(Request, &Locals, &LocalLength) != 0 || *Request.Output == nullptr || *Request.OutputSize < KeyHashSize) {
        return -1;
      }
      const UINT8 *Fragments[] = {Locals};
      const UINTN Sizes[] = {LocalLength};
      UINTN Size = KeyHashSize;
      if (HashById(HASH_ID_SHA256, Fragments, Sizes, *Request.Output, &Size) != 0) {
        return -1;
      }
      *Request.OutputSize = KeyHashSize;
      return 0;
    }
    case CERT_OP_VERIFY_GET_SIGNER_KEY:
      if (SignerKey(Request, &Locals, &LocalLength) != 0) {
        return -1;
      }
      *Request.Output = const_cast<UINT8 *>(Locals);
      *Request.OutputSize = LocalLength;
      return 0;
    case CERT_OP_VERIFY_GET_CHAIN_TOP_KEY:
      if (ChainCerts(Request, const_cast<const UINT8 **>(Request.Output), Request.OutputSize, &Locals,
                     &LocalLength) != 0) {
        return -1;
      }
      return ModulusOf(*Request.Output, *Request.OutputSize, Request.Output, Request.OutputSize);
    case CERT_OP_VERIFY_TIMESTAMP:
      return Pkcs7VerifyTimeStamp(Request.SignedData, Request.OutputSize);
    default:
      return 0;
  }
}

INT32 RunOperation(VOID *Context) {
  CERT_OP_REQUEST &Request = *static_cast<CERT_OP_REQUEST *>(Context);
  switch (Request.OpCode) {
    case CERT_OP_NONE:
      return 0;
    case CERT_OP_GET_SIGNER_CERT:
    case CERT_OP_GET_CHAIN_TOP_CERT:
    case CERT_OP_GET_CHAIN_TOP_KEY:
    case CERT_OP_GET_SIGNER_KEY:
      return GetChainResult(Request);
    case CERT_OP_VERIFY_CERT:
      return VerifyCert(Request);
    case CERT_OP_GET_DIGEST_ALGORITHM:
      return GetDigestAlgorithm(Request);
    case CERT_OP_LIST_CHAIN_CERTS:
    case CERT_OP_LIST_OTHER_CERTS:
      return ListCerts(Request);
    case CERT_OP_GET_SUBJECT_NAME:
      return GetSubjectName(Request);
    case CERT_OP_VERIFY:
    case CERT_OP_CHECK_TRUST:
    case CERT_OP_VERIFY_GET_CHAIN_TOP_CERT:
    case CERT_OP_VERIFY_GET_SIGNER_CERT:
    case CERT_OP_VERIFY_GET_SIGNER_KEY_HASH:
    case CERT_OP_VERIFY_ANY_TRUST:
    case CERT_OP_VERIFY_GET_SIGNER_KEY:
    case CERT_OP_CHECK_ANY_TRUST:
    case CERT_OP_VERIFY_GET_CHAIN_TOP_KEY:
    case CERT_OP_VERIFY_TIMESTAMP:
      return Verify(Request);
    default:
      return -1;
  }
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
  gParseFailure = REFUSAL_NONE;
  ArenaReset();
  CERT_OP_REQUEST Request = {Data, DataSize, TrustedData, TrustedDataSize, Output, OutputSize, OpCode, nullptr, nullptr, {}, REFUSAL_NONE};
  const INT32 Result = RunOnDriverStack(RunOperation, &Request);
  ArenaReset();
  CurrentContext = nullptr;
  if (Result != 0 && Reason != nullptr) {
    *Reason = gParseFailure != REFUSAL_NONE ? gParseFailure : REFUSAL_UNEXPLAINED;
  }
  return Result == 0 ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

EFI_STATUS EFIAPI CertificateOperation(CRYPTO_SERVICE_PROTOCOL *, const UINT8 *Data, UINTN DataSize,
                                       const UINT8 *TrustedData, UINTN TrustedDataSize, UINT8 **Output,
                                       UINTN *OutputSize, UINT8 OpCode) {
  return CertificateOperationWithReason(Data, DataSize, TrustedData, TrustedDataSize, Output, OutputSize, OpCode,
                                        nullptr);
}
