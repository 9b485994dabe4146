// Walking a HOB list (pi_hob.h) for the driver, the harness and the PEIM. A HOB's length is compared
// as a length with what is about to be read before any field past its header is used, and the walk
// ends at the end marker or at a length that cannot hold a header, which would stall the walk or
// send it backwards. Header-only and without a C runtime, for the PEIM, which links none.
#ifndef UEFI_HOB_WALK_H_
#define UEFI_HOB_WALK_H_

#include "uefi/pi_hob.h"

// The HOB after Hob; null when Hob ends the list or is shorter than its header.
inline const EFI_HOB_GENERIC_HEADER *NextHob(const EFI_HOB_GENERIC_HEADER *Hob) {
  if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
    return nullptr;
  }
  return reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const UINT8 *>(Hob) + Hob->HobLength);
}

// Hob itself or the first GUID-extension HOB after it named Name with at least MinDataLength
// octets of data after the name; null when the list ends first, and for a null Hob.
inline const EFI_HOB_GUID_TYPE *FindGuidHob(const EFI_HOB_GENERIC_HEADER *Hob, const EFI_GUID *Name,
                                            UINTN MinDataLength) {
  for (; Hob != nullptr; Hob = NextHob(Hob)) {
    if (Hob->HobType != EFI_HOB_TYPE_GUID_EXTENSION || Hob->HobLength < sizeof(EFI_HOB_GUID_TYPE) ||
        Hob->HobLength - sizeof(EFI_HOB_GUID_TYPE) < MinDataLength) {
      continue;
    }
    const auto *GuidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob);
    const auto *A = reinterpret_cast<const UINT8 *>(&GuidHob->Name);
    const auto *B = reinterpret_cast<const UINT8 *>(Name);
    UINTN Same = 0;
    while (Same < sizeof(EFI_GUID) && A[Same] == B[Same]) Same++;
    if (Same == sizeof(EFI_GUID)) return GuidHob;
  }
  return nullptr;
}

#endif
