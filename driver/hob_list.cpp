#include "driver/base_library.h"
#include "driver/driver_state.h"
#include "uefi/pi_hob.h"

static constexpr EFI_GUID HobListGuid = EFI_HOB_LIST_GUID;

VOID *FindHobList(const EFI_SYSTEM_TABLE *SystemTable) {
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE *Entry = &SystemTable->ConfigurationTable[Index];
    if (CompareBytes(&Entry->VendorGuid, &HobListGuid, sizeof(EFI_GUID)) == 0) {
      return Entry->VendorTable;
    }
  }
  return nullptr;
}

EFI_STATUS CaptureTrustAnchor(const EFI_SYSTEM_TABLE *SystemTable, TYPED_BLOB *Anchor) {
  const auto *Hob = static_cast<const UINT8 *>(FindHobList(SystemTable));
  if (Hob == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The hand-off HOB that opens the list is stepped over, never examined as a candidate.
  for (;;) {
    const auto *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return EFI_NOT_FOUND;
    }
    // A length that cannot even hold the header would stall the walk or send it backwards.
    if (Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return EFI_NOT_FOUND;
    }
    Hob += Header->HobLength;

    Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Hob);
    if (Header->HobType != EFI_HOB_TYPE_GUID_EXTENSION ||
        Header->HobLength < sizeof(EFI_HOB_GUID_TYPE) + sizeof(TRUST_ANCHOR_HOB_DATA)) {
      continue;
    }
    const auto *GuidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob);
    if (CompareBytes(&GuidHob->Name, &gTrustAnchorHobGuid, sizeof(EFI_GUID)) != 0) {
      continue;
    }
    const auto *Record = reinterpret_cast<const TRUST_ANCHOR_HOB_DATA *>(Hob + sizeof(EFI_HOB_GUID_TYPE));
    Anchor->Type = Record->Type;
    Anchor->Size = Record->Size;
    Anchor->Data = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Record->Data));
    return EFI_SUCCESS;
  }
}
