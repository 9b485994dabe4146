// Names of the EFI_STATUS codes that uefi_base.h defines, for people reading test and tool output.
#ifndef UEFI_STATUS_NAMES_H_
#define UEFI_STATUS_NAMES_H_

#include "uefi/uefi_base.h"

// "EFI_SUCCESS", "EFI_INVALID_PARAMETER", ...; null for a code without a name.
const char *EfiStatusName(EFI_STATUS status);

#endif
