#include "driver/base/base_library.h"
#include "driver/base/driver_state.h"
#include "uefi/hob_walk.h"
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
  const auto *List = static_cast<const EFI_HOB_GENERIC_HEADER *>(FindHobList(SystemTable));
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The hand-off HOB that opens the list is stepped over, never examined as a candidate.
  const EFI_HOB_GUID_TYPE *GuidHob = FindGuidHob(NextHob(List), &gTrustAnchorHobGuid, sizeof(TRUST_ANCHOR_HOB_DATA));
  if (GuidHob == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The record lies directly behind the GUID HOB's header.
  const auto *Record = reinterpret_cast<const TRUST_ANCHOR_HOB_DATA *>(GuidHob + 1);
  // Anchor is first written here, so the not-found returns above leave it as it was. Data is the
  // producer's address; the bytes are not copied.
  Anchor->Type = Record->Type;
  Anchor->Size = Record->Size;
  Anchor->Data = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Record->Data));
  return EFI_SUCCESS;
}
