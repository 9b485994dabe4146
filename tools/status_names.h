// EFI_STATUS codes as tool output shows them.
#ifndef TOOLS_STATUS_NAMES_H_
#define TOOLS_STATUS_NAMES_H_

#include <string>

#include "uefi/uefi_base.h"
#include "uefi/uefi_status_names.h"

// The value in upper-case hex without leading zeros: "0x0", "0x800000000000000E".
std::string EfiStatusCode(EFI_STATUS status);

// The name, or the hex value when the code has none.
std::string EfiStatusText(EFI_STATUS status);

#endif
