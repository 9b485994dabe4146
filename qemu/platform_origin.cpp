#include "qemu/platform_origin.h"

#include "driver/base/base_library.h"
#include "driver/base/driver_state.h"
#include "include/crypto_service_protocol.h"
#include "qemu/scenario_report.h"
#include "uefi/hob_walk.h"
#include "uefi/pi_hob.h"
#include "uefi/pi_pei.h"

namespace {

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" with its NUL: 37 characters.
VOID FormatGuid(const EFI_GUID *Guid, CHAR8 Text[37]) {
  static constexpr CHAR8 Digits[] = "0123456789ABCDEF";
  UINT8 Octets[16];
  MoveBytes(Octets, Guid, sizeof(Octets));
  // The first three fields are little-endian integers, the rest a byte string.
  static constexpr UINT8 Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  UINTN Out = 0;
  // Octets 78 56 34 12 at the start print as 12345678, since Order reads them backwards. The
  // dashes before positions 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
  for (UINTN Index = 0; Index < 16; Index++) {
    if (Index == 4 || Index == 6 || Index == 8 || Index == 10) Text[Out++] = '-';
    Text[Out++] = Digits[Octets[Order[Index]] >> 4];
    Text[Out++] = Digits[Octets[Order[Index]] & 15];
  }
  Text[Out] = 0;
}

// The length is stored as two bytes, low one first, so {0x04, 0x01} is 260. Reading bytes also
// works for a node at an odd address.
UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<UINT16>(Node->Length[0] | (Node->Length[1] << 8));
}

}  // namespace

EFI_STATUS FindImageHolding(EFI_BOOT_SERVICES *BootServices, const VOID *Interface, EFI_HANDLE *Image,
                            EFI_LOADED_IMAGE_PROTOCOL **Loaded) {
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = BootServices->LocateHandleBuffer(ByProtocol, &LoadedImageGuid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) return Status;
  // Stays the answer when no image's range holds the address; Image and Loaded are then left
  // untouched.
  Status = EFI_NOT_FOUND;
  const UINTN Address = reinterpret_cast<UINTN>(Interface);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_LOADED_IMAGE_PROTOCOL *Candidate = nullptr;
    if (EFI_ERROR(BootServices->HandleProtocol(Handles[Index], &LoadedImageGuid, reinterpret_cast<VOID **>(&Candidate)))) {
      continue;
    }
    const UINTN Base = reinterpret_cast<UINTN>(Candidate->ImageBase);
    // One unsigned comparison tests both bounds, because an address below Base wraps to a huge
    // value. With Base 0x1000 and size 0x200, 0x11FF gives 0x1FF and matches, while 0xFFF does
    // not.
    if (Address - Base < Candidate->ImageSize) {
      *Image = Handles[Index];
      *Loaded = Candidate;
      Status = EFI_SUCCESS;
      break;
    }
  }
  // Only the handle array belongs to the caller of LocateHandleBuffer; the protocol instance in
  // Loaded stays the firmware's and must not be freed.
  BootServices->FreePool(Handles);
  return Status;
}

VOID ReportDispatchOrigin(const CHAR8 *Phase, EFI_BOOT_SERVICES *BootServices, const EFI_LOADED_IMAGE_PROTOCOL *Loaded) {
  // An image the DXE dispatcher started from a volume has a file path of one firmware-file node.
  const EFI_DEVICE_PATH_PROTOCOL *Node = Loaded->FilePath;
  // The null test comes first, and the exact length is what allows the cast to the firmware-file
  // node further down.
  const BOOLEAN FromVolumeFile = Node != nullptr && Node->Type == MEDIA_DEVICE_PATH &&
                                 Node->SubType == MEDIA_PIWG_FW_FILE_DP &&
                                 NodeLength(Node) == sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH);
  ReportCheck(Phase, "driver image's file path", "a firmware-volume file (MEDIA_PIWG_FW_FILE_DP)",
              FromVolumeFile ? "a firmware-volume file (MEDIA_PIWG_FW_FILE_DP)" : "another device path", FromVolumeFile);
  ReportInfoText("loaded-by", FromVolumeFile ? "dxe-dispatcher" : "not from a firmware volume");
  CHAR8 Text[37];
  if (FromVolumeFile) {
    FormatGuid(&reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(Node)->FvFileName, Text);
    ReportInfoText("driver-file", Text);
  }

  // The volume: its device path names it by GUID, or by the memory range it occupies.
  EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_DEVICE_PATH_PROTOCOL *Volume = nullptr;
  // Without a volume path there is nothing to walk, so the report says so and ends; this is
  // information, not a failed check.
  if (Loaded->DeviceHandle == nullptr ||
      EFI_ERROR(BootServices->HandleProtocol(Loaded->DeviceHandle, &DevicePathGuid, reinterpret_cast<VOID **>(&Volume))) ||
      Volume == nullptr) {
    ReportInfoText("driver-fv", "no device path");
    return;
  }
  // Steps node by node using each node's own length. A length shorter than the node header ends
  // the walk, since zero would loop forever.
  for (; Volume->Type != END_DEVICE_PATH_TYPE && NodeLength(Volume) >= sizeof(EFI_DEVICE_PATH_PROTOCOL);
       Volume = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<UINT8 *>(Volume) + NodeLength(Volume))) {
    if (Volume->Type == MEDIA_DEVICE_PATH && Volume->SubType == MEDIA_PIWG_FW_VOL_DP) {
      FormatGuid(&reinterpret_cast<const MEDIA_FW_VOL_DEVICE_PATH *>(Volume)->FvName, Text);
      ReportInfoText("driver-fv", Text);
    } else if (Volume->Type == HARDWARE_DEVICE_PATH && Volume->SubType == HW_MEMMAP_DP) {
      // Nodes are packed back to back and may be misaligned for 64-bit fields, so the node is
      // copied to an aligned local before its addresses are read.
      MEMMAP_DEVICE_PATH Range;
      MoveBytes(&Range, Volume, sizeof(Range));
      ReportInfoHex("driver-fv-start", Range.StartingAddress);
      ReportInfoHex("driver-fv-end", Range.EndingAddress);
    }
  }
}

VOID ReportAnchorHobOrigin(const CHAR8 *Phase, const EFI_SYSTEM_TABLE *SystemTable) {
  const auto *List = static_cast<const EFI_HOB_GENERIC_HEADER *>(FindHobList(SystemTable));
  const auto *Handoff = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(List);
  // The null test must precede the type test, because Handoff is the same pointer as List.
  const BOOLEAN HasHandoff = List != nullptr && Handoff->Header.HobType == EFI_HOB_TYPE_HANDOFF;
  ReportCheck(Phase, "HOB list opens with PEI's hand-off HOB", "yes", HasHandoff ? "yes" : "no", HasHandoff);
  if (!HasHandoff) return;
  ReportInfoHex("hob-list", reinterpret_cast<UINTN>(List));

  const EFI_HOB_GUID_TYPE *Found = FindGuidHob(List, &gTrustAnchorHobGuid, sizeof(TRUST_ANCHOR_HOB_DATA));
  ReportCheck(Phase, "trust-anchor HOB in the HOB list", "yes", Found != nullptr ? "yes" : "no", Found != nullptr);
  if (Found == nullptr) {
    ReportInfoText("anchor-hob-producer", "none");
    return;
  }
  // The record lies directly behind the GUID HOB's header and name.
  const auto *Record = reinterpret_cast<const TRUST_ANCHOR_HOB_DATA *>(Found + 1);
  // The harness adds no HOB in this mode, and DXE copies the list PEI handed over without adding to
  // it (so the hand-off HOB's bounds still describe PEI's copy). What shows the producer ran in PEI:
  // the anchor bytes lie in memory a memory-allocation HOB describes, which only PEI's AllocatePages
  // records.
  BOOLEAN InPeiMemory = FALSE;
  for (const EFI_HOB_GENERIC_HEADER *Hob = List; Hob != nullptr; Hob = NextHob(Hob)) {
    // The length test keeps the descriptor read inside this HOB.
    if (Hob->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION && Hob->HobLength >= sizeof(EFI_HOB_MEMORY_ALLOCATION)) {
      const auto &Memory = reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION *>(Hob)->AllocDescriptor;
      // The first test places the start inside the range, wrapping for addresses below it; the
      // second bounds the end. For a range at 0x1000 of length 0x1000, data at 0x1FF0 fits with
      // size 0x10 but not with 0x11.
      if (Record->Data - Memory.MemoryBaseAddress < Memory.MemoryLength &&
          Record->Data + Record->Size - Memory.MemoryBaseAddress <= Memory.MemoryLength) {
        InPeiMemory = TRUE;
        break;
      }
    }
  }
  ReportCheck(Phase, "anchor bytes in memory PEI allocated", "yes", InPeiMemory ? "yes" : "no", InPeiMemory);
  // A HOB that was found but whose bytes lie in no recorded allocation is called unknown rather
  // than credited to PEI.
  ReportInfoText("anchor-hob-producer", InPeiMemory ? "pei" : "unknown");
  ReportInfoHex("anchor-hob", reinterpret_cast<UINTN>(Found));
  ReportInfoHex("anchor-bytes", Record->Data);
  ReportInfoHex("anchor-size", Record->Size);
}
