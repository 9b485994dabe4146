// The trust-anchor PEIM: publishes the GUID HOB that CryptoService reads at its entry point. The
// anchor is in a raw section of this PEIM's own firmware file: the anchor's type GUID (16 octets),
// then the anchor. The bytes are copied to boot-services pages, since the HOB record points at them
// and a platform's PEI volume need not outlive PEI. The depex waits for permanent memory, so that
// neither the pages nor the HOB move after this runs. One source for both PEI architectures, IA32
// and X64: every field of the record is fixed-width (the anchor's address a UINT64 whatever the
// pointer size), so the X64 driver reads the same octets from either.
#include "include/crypto_service_protocol.h"
#include "uefi/hob_walk.h"
#include "uefi/pi_hob.h"
#include "uefi/pi_pei.h"

namespace {

constexpr EFI_GUID AnchorHobGuid = TRUST_ANCHOR_HOB_GUID;
constexpr UINTN TypeSize = sizeof(EFI_GUID);
constexpr UINTN CommonSectionHeaderSize = 4;
constexpr UINT32 ExtendedSizeMarker = 0xFFFFFF;

VOID CopyOctets(VOID *To, const VOID *From, UINTN Size) {
  auto *Out = static_cast<volatile UINT8 *>(To);
  const auto *In = static_cast<const UINT8 *>(From);
  for (UINTN Index = 0; Index < Size; Index++) Out[Index] = In[Index];
}

// An anchor HOB already in the list wins (the driver takes the first): a platform that builds its
// own keeps it.
BOOLEAN AnchorHobPresent(const EFI_PEI_SERVICES **PeiServices) {
  VOID *List = nullptr;
  if (EFI_ERROR((*PeiServices)->GetHobList(PeiServices, &List)) || List == nullptr) return FALSE;
  return FindGuidHob(static_cast<const EFI_HOB_GENERIC_HEADER *>(List), &AnchorHobGuid, 0) != nullptr;
}

// The size of the section whose data starts at Data, from its 4-octet common header (the first
// three octets); 0 for a section too large for that header, which an anchor never needs.
UINT32 SectionDataSize(const VOID *Data) {
  const auto *Header = static_cast<const UINT8 *>(Data) - CommonSectionHeaderSize;
  const UINT32 Size = Header[0] | (Header[1] << 8) | (Header[2] << 16);
  return Header[3] != EFI_SECTION_RAW || Size == ExtendedSizeMarker || Size < CommonSectionHeaderSize
             ? 0
             : Size - CommonSectionHeaderSize;
}

// The build tools pad for the image's alignment with empty raw sections, so the anchor is the first
// raw section long enough to hold a type and an anchor.
EFI_STATUS FindAnchorSection(const EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                             const UINT8 **Anchor, UINT32 *AnchorSize) {
  const EFI_PEI_SERVICES *Services = *PeiServices;
  for (UINTN Instance = 0;; Instance++) {
    VOID *Data = nullptr;
    UINT32 Authentication = 0;
    EFI_STATUS Status;
    // The newer service takes an instance; a table too short to hold it offers only the first.
    if (Services->Hdr.HeaderSize > offsetof(EFI_PEI_SERVICES, FindSectionData3) &&
        Services->FindSectionData3 != nullptr) {
      Status = Services->FindSectionData3(PeiServices, EFI_SECTION_RAW, Instance, FileHandle, &Data, &Authentication);
    } else if (Instance == 0) {
      Status = Services->FfsFindSectionData(PeiServices, EFI_SECTION_RAW, FileHandle, &Data);
    } else {
      return EFI_NOT_FOUND;
    }
    if (EFI_ERROR(Status)) return Status;
    const UINT32 Size = SectionDataSize(Data);
    if (Size > TypeSize) {
      *Anchor = static_cast<const UINT8 *>(Data);
      *AnchorSize = Size - TypeSize;
      return EFI_SUCCESS;
    }
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI TrustAnchorPeiEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  const EFI_PEI_SERVICES *Services = *PeiServices;
  if (AnchorHobPresent(PeiServices)) return EFI_SUCCESS;

  const UINT8 *Section = nullptr;
  UINT32 AnchorSize = 0;
  EFI_STATUS Status = FindAnchorSection(PeiServices, FileHandle, &Section, &AnchorSize);
  if (EFI_ERROR(Status)) return Status;

  EFI_PHYSICAL_ADDRESS Copy = 0;
  Status = Services->AllocatePages(PeiServices, EfiBootServicesData, (AnchorSize + 0xFFF) >> 12, &Copy);
  if (EFI_ERROR(Status)) return Status;
  CopyOctets(reinterpret_cast<VOID *>(static_cast<UINTN>(Copy)), static_cast<const UINT8 *>(Section) + TypeSize,
             AnchorSize);

  constexpr UINT16 HobLength = (sizeof(EFI_HOB_GUID_TYPE) + sizeof(TRUST_ANCHOR_HOB_DATA) + 7) & ~7u;
  VOID *Hob = nullptr;
  Status = Services->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, HobLength, &Hob);
  if (EFI_ERROR(Status)) return Status;
  auto *GuidHob = static_cast<EFI_HOB_GUID_TYPE *>(Hob);
  CopyOctets(&GuidHob->Name, &AnchorHobGuid, sizeof(EFI_GUID));
  auto *Record = reinterpret_cast<TRUST_ANCHOR_HOB_DATA *>(GuidHob + 1);
  CopyOctets(&Record->Type, Section, TypeSize);
  Record->Data = Copy;
  Record->Size = AnchorSize;
  return EFI_SUCCESS;
}
