#include "host/refusal_names.h"

namespace {

struct NAMED_REFUSAL {
  REFUSAL Reason;
  const char *Name;
};

// refusal_names.inc: one REFUSAL_NAME(X) per enumerator of asn1/refusal.h, written by the build.
constexpr NAMED_REFUSAL kNames[] = {
#define REFUSAL_NAME(X) {X, #X},
#include "refusal_names.inc"
#undef REFUSAL_NAME
};

}  // namespace

const char *RefusalName(REFUSAL Reason) {
  for (const NAMED_REFUSAL &named : kNames) {
    if (named.Reason == Reason) return named.Name;
  }
  return nullptr;
}

std::optional<REFUSAL> RefusalByName(std::string_view Name) {
  for (const NAMED_REFUSAL &named : kNames) {
    if (Name == named.Name) return named.Reason;
  }
  return std::nullopt;
}
