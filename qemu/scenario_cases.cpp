#include "qemu/scenario_cases.h"

#include "qemu/scenario_report.h"

namespace {

// One protocol call with its expected status. Call may also compare outputs and clear *OutputOk.
// Built is FALSE while the operation is not built yet and answers EFI_UNSUPPORTED.
struct SCENARIO_CASE {
  const CHAR8 *Operation;
  EFI_STATUS (*Call)(CRYPTO_SERVICE_PROTOCOL *Crypto, BOOLEAN *OutputOk);
  EFI_STATUS Expected;
  BOOLEAN Built;
};

constexpr SCENARIO_CASE Cases[] = {
    {"VerifySignature(null arguments)",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) { return C->VerifySignature(C, nullptr, nullptr, nullptr, 0, 0); },
     EFI_UNSUPPORTED, FALSE},
    {"CertificateOperation(null arguments)",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) {
       return C->CertificateOperation(C, nullptr, 0, nullptr, 0, nullptr, nullptr, 0);
     },
     EFI_UNSUPPORTED, FALSE},
    {"Hash(null arguments)",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) { return C->Hash(C, nullptr, 0, nullptr, nullptr, nullptr); },
     EFI_UNSUPPORTED, FALSE},
    {"GetTrustAnchor(null arguments)",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) { return C->GetTrustAnchor(C, nullptr, nullptr, 0); },
     EFI_UNSUPPORTED, FALSE},
    {"VerifyTrustAnchor(null arguments)",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) { return C->VerifyTrustAnchor(C, nullptr, nullptr); },
     EFI_UNSUPPORTED, FALSE},
};

}  // namespace

VOID RunScenario(const CHAR8 *Phase, CRYPTO_SERVICE_PROTOCOL *Crypto) {
  for (const SCENARIO_CASE &Case : Cases) {
    BOOLEAN OutputOk = TRUE;
    const EFI_STATUS Got = Case.Call(Crypto, &OutputOk);
    if (!Case.Built) {
      ReportNotBuilt(Phase, Case.Operation, Got);
    } else if (!OutputOk) {
      ReportCheck(Phase, Case.Operation, "the expected output", "different output", FALSE);
    } else {
      ReportStatus(Phase, Case.Operation, Case.Expected, Got);
    }
  }
}
