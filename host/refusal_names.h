// The enumerator names of asn1/refusal.h as text, for tables and JSON that name a reason by the
// name the code uses (REFUSAL_UNEXPLAINED, DER_FAILURE_LENGTH_NOT_MINIMAL). The list is read from
// the header when the build is configured, so a reason added there has its name here at once.
#ifndef HOST_REFUSAL_NAMES_H_
#define HOST_REFUSAL_NAMES_H_

#include <optional>
#include <string_view>

#include "asn1/refusal.h"

// The enumerator's name; null for a value the enum does not have.
const char *RefusalName(REFUSAL Reason);

// The value of an enumerator named so, or nothing.
std::optional<REFUSAL> RefusalByName(std::string_view Name);

#endif
