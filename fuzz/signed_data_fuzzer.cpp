// Pkcs7ParseSignedData on the input, then the chain and list operations over what it parsed; every
// span a record holds must lie inside the input or be an arena copy.
#include "driver/base/call_arena.h"
#include "fuzz/fuzz_support.h"
#include "pkcs7/signed_data.h"
#include "pkcs7/verify/signer_chain.h"

namespace {

// Follows TimeStampToken from record to record and holds each one to the same input block, so a
// nested token's content and certificates must lie within the outer message too.
void CheckRecord(const PKCS7_SIGNED_DATA *signed_data, const fuzz::Exact &der) {
  for (; signed_data != nullptr; signed_data = signed_data->TimeStampToken) {
    // Content is held to the input only while IndirectDigest is null; with it set, the span goes
    // unchecked.
    if (signed_data->IndirectDigest == nullptr) {
      fuzz::CheckWithin(signed_data->Content, signed_data->ContentLength, der.data(), der.size(), "the content");
    }
    for (const X509_CERT *cert = signed_data->Certificates; cert != nullptr; cert = cert->Next) {
      fuzz::CheckWithin(cert->Der, cert->DerLength, der.data(), der.size(), "a certificate");
    }
    const PKCS7_SIGNER_INFO *info = signed_data->SignerInfo;
    if (info == nullptr || info->SerialNumberLength > PKCS7_SERIAL_NUMBER_MAX_LENGTH) __builtin_trap();
    // 0x31 is the DER tag of a SET. CMS carries signed attributes under an implicit [0] tag but
    // digests them as a SET, so non-null attributes must begin with the SET tag.
    if (info->AuthenticatedAttributes != nullptr && info->AuthenticatedAttributes[0] != 0x31) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  fuzz::UseParserArena();
  const fuzz::Exact der(std::vector<uint8_t>(bytes, bytes + size));
  PKCS7_SIGNED_DATA *signed_data = Pkcs7ParseSignedData(der.data(), der.size());
  if (signed_data != nullptr) {
    CheckRecord(signed_data, der);
    const UINT8 *top = nullptr;
    const UINT8 *signer = nullptr;
    UINTN top_length = 0;
    UINTN signer_length = 0;
    PKCS7_CHAIN chain;
    REFUSAL reason = REFUSAL_NONE;
    if (Pkcs7BuildSignerChain(signed_data, nullptr, &chain, &reason) == 0) {
      if (chain.Length == 0 || chain.Length > PKCS7_CHAIN_MAX_LENGTH || reason != REFUSAL_NONE ||
          chain.SignatureChecks > PKCS7_CHAIN_MAX_SIGNATURE_CHECKS) __builtin_trap();
      if (Pkcs7GetChainCerts(&chain, &top, &top_length, &signer, &signer_length) != 0) __builtin_trap();
      fuzz::CheckWithin(top, top_length, der.data(), der.size(), "the chain top");
      fuzz::CheckWithin(signer, signer_length, der.data(), der.size(), "the signer");
      UINT8 *list = nullptr;
      UINTN list_size = 0;
      if (Pkcs7ListCerts(signed_data, &chain, FALSE, &list, &list_size, nullptr) == 0 && list_size != 1 + 12u * list[0])
        __builtin_trap();
    } else if (reason == REFUSAL_NONE) {
      __builtin_trap();  // every refusal names its rule
    }
  }
  ArenaReset();
  return 0;
}
