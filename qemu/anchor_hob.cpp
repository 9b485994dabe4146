#include "qemu/anchor_hob.h"

#include "driver/base/base_library.h"
#include "driver/base/driver_state.h"
#include "uefi/pi_hob.h"

EFI_STATUS InstallTrustAnchorHob(EFI_SYSTEM_TABLE *SystemTable, const EFI_GUID *Kind, const UINT8 *Bytes,
                                 UINT32 Size) {
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  const auto *List = static_cast<const UINT8 *>(FindHobList(SystemTable));
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Everything up to the end marker is kept as it is.
  UINTN Kept = 0;
  for (;;) {
    const auto *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(List + Kept);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      break;
    }
    // A length below the header size, zero above all, would leave the walk stuck or out of step.
    if (Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return EFI_VOLUME_CORRUPTED;
    }
    Kept += Header->HobLength;
  }

  VOID *AnchorCopy = nullptr;
  // An empty anchor still asks for one byte, so the record gets a real pointer.
  EFI_STATUS Status = BootServices->AllocatePool(EfiBootServicesData, Size == 0 ? 1 : Size, &AnchorCopy);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  MoveBytes(AnchorCopy, Bytes, Size);

  // Rounded up to a multiple of 8 so that the end marker stays aligned: 50 would become 56.
  constexpr UINTN AnchorHobLength = (sizeof(EFI_HOB_GUID_TYPE) + sizeof(TRUST_ANCHOR_HOB_DATA) + 7) & ~UINTN{7};
  const UINTN NewSize = Kept + AnchorHobLength + sizeof(EFI_HOB_GENERIC_HEADER);
  VOID *NewList = nullptr;
  Status = BootServices->AllocatePool(EfiBootServicesData, NewSize, &NewList);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Out = static_cast<UINT8 *>(NewList);
  MoveBytes(Out, List, Kept);
  FillBytes(Out + Kept, NewSize - Kept, 0);

  auto *GuidHob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Out + Kept);
  GuidHob->Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  GuidHob->Header.HobLength = AnchorHobLength;
  GuidHob->Name = gTrustAnchorHobGuid;
  auto *Record = reinterpret_cast<TRUST_ANCHOR_HOB_DATA *>(Out + Kept + sizeof(EFI_HOB_GUID_TYPE));
  Record->Type = *Kind;
  Record->Data = reinterpret_cast<UINTN>(AnchorCopy);
  Record->Size = Size;

  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Out + Kept + AnchorHobLength);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);

  auto *Handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Out);
  // The hand-off HOB stores the end as an absolute address, and the copied value still points into
  // the old list.
  if (Handoff->Header.HobType == EFI_HOB_TYPE_HANDOFF) {
    Handoff->EfiEndOfHobList = reinterpret_cast<UINTN>(End);
  }
  EFI_GUID HobListGuid = EFI_HOB_LIST_GUID;
  return BootServices->InstallConfigurationTable(&HobListGuid, NewList);
}
