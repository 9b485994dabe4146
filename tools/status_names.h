// Names of the EFI_STATUS codes that uefi/uefi_base.h defines, for people reading tool output.
#ifndef TOOLS_STATUS_NAMES_H_
#define TOOLS_STATUS_NAMES_H_

#include <string>

#include "uefi/uefi_base.h"

// "EFI_SUCCESS", "EFI_INVALID_PARAMETER", ...; null for a code without a name.
const char *EfiStatusName(EFI_STATUS status);

// The value in upper-case hex without leading zeros: "0x0", "0x800000000000000E".
std::string EfiStatusCode(EFI_STATUS status);

// The name, or the hex value when the code has none.
std::string EfiStatusText(EFI_STATUS status);

#endif
