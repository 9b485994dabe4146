// X509ParseCertificate on the input; every span of a parsed record must lie inside the input, and
// the record's names and modulus must be usable. A refusal names a reason with a text, and a
// parse that passes names none.
#include "asn1/x509_certificate.h"
#include "driver/base/call_arena.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  fuzz::UseParserArena();
  const fuzz::Exact der(std::vector<uint8_t>(bytes, bytes + size));
  REFUSAL reason = REFUSAL_NONE;
  const X509_CERT *cert = X509ParseCertificate(der.data(), der.size(), &reason);
  if ((cert == nullptr) != (reason != REFUSAL_NONE) || reason == REFUSAL_UNEXPLAINED) __builtin_trap();
  if (RefusalText(reason) == nullptr) __builtin_trap();
  if (cert != nullptr) {
    fuzz::CheckWithin(cert->Der, cert->DerLength, der.data(), der.size(), "the certificate");
    fuzz::CheckWithin(cert->Tbs, cert->TbsLength, cert->Der, cert->DerLength, "the TBSCertificate");
    fuzz::CheckWithin(cert->PublicKey, cert->PublicKeyLength, cert->Tbs, cert->TbsLength, "the public key");
    fuzz::CheckWithin(cert->Signature, cert->SignatureLength, cert->Der, cert->DerLength, "the signature");
    if (cert->SerialNumberLength > X509_SERIAL_NUMBER_MAX_LENGTH) __builtin_trap();
    const UINT8 *modulus = nullptr;
    UINTN modulus_length = 0;
    if (X509GetRsaModulus(cert, &modulus, &modulus_length) == 0) {
      fuzz::CheckWithin(modulus, modulus_length, cert->PublicKey, cert->PublicKeyLength, "the modulus");
    }
    CHAR8 text[256];
    X509NameToText(&cert->Subject, text, sizeof(text));
    X509NameToText(&cert->Issuer, text, 7);
    (void)X509CompareNames(&cert->Subject, &cert->Issuer);
  }
  ArenaReset();
  return 0;
}
