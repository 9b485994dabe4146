// EFI_GUID in registry format, "5F87BA17-957D-433D-9E15-C0E7C8798899": Data1, Data2 and Data3 as
// numbers, then the eight Data4 bytes in memory order, split 2 and 6.
#ifndef TOOLS_GUID_TEXT_H_
#define TOOLS_GUID_TEXT_H_

#include <string>

#include "uefi/uefi_base.h"

// Accepts exactly 8-4-4-4-12 hex digits of either case, nothing around them; false leaves *guid
// as it was.
bool ParseGuid(const std::string &text, EFI_GUID *guid);

// Upper-case hex digits.
std::string FormatGuid(const EFI_GUID &guid);

#endif
