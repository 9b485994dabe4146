/*
 * The PEI foundation as a PEIM sees it (Platform Initialization, volume 1: the PEI services table
 * and firmware-file sections), and the firmware-volume device-path nodes DXE gives the images it
 * dispatches from a volume. Plain C.
 */
#ifndef PI_PEI_H_
#define PI_PEI_H_

#include "uefi_tables.h"

#if defined(__cplusplus)
extern "C" {
#endif

typedef VOID *EFI_PEI_FILE_HANDLE;
typedef VOID *EFI_PEI_FV_HANDLE;
typedef UINT8 EFI_SECTION_TYPE;
typedef UINT8 EFI_FV_FILETYPE;

#define EFI_SECTION_PE32 0x10
#define EFI_SECTION_PEI_DEPEX 0x1B
#define EFI_SECTION_FREEFORM_SUBTYPE_GUID 0x18
#define EFI_SECTION_RAW 0x19

typedef struct _EFI_PEI_SERVICES EFI_PEI_SERVICES;

/* Signalled by the PEI foundation once permanent memory is installed. */
#define EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID \
  { 0xF894643D, 0xC449, 0x42D1, { 0x8E, 0xA8, 0x85, 0xBD, 0xD8, 0xC6, 0x5B, 0xDE } }

typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(const EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                                               VOID **Hob);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA2)(const EFI_PEI_SERVICES **PeiServices,
                                                           EFI_SECTION_TYPE SectionType,
                                                           EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA3)(const EFI_PEI_SERVICES **PeiServices,
                                                           EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                                           EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                                           UINT32 *AuthenticationStatus);
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_PAGES)(const EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType,
                                                   UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(const EFI_PEI_SERVICES **PeiServices, VOID **HobList);

/* Services this code does not call keep their place as untyped pointers. */
struct _EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *InstallPpi;
  VOID *ReInstallPpi;
  VOID *LocatePpi;
  VOID *NotifyPpi;
  VOID *GetBootMode;
  VOID *SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  VOID *FfsFindNextVolume;
  VOID *FfsFindNextFile;
  EFI_PEI_FFS_FIND_SECTION_DATA2 FfsFindSectionData;
  VOID *InstallPeiMemory;
  EFI_PEI_ALLOCATE_PAGES AllocatePages;
  VOID *AllocatePool;
  VOID *CopyMem;
  VOID *SetMem;
  VOID *ReportStatusCode;
  VOID *ResetSystem;
  VOID *CpuIo;
  VOID *PciCfg;
  VOID *FfsFindFileByName;
  VOID *FfsGetFileInfo;
  VOID *FfsGetVolumeInfo;
  VOID *RegisterForShadow;
  EFI_PEI_FFS_FIND_SECTION_DATA3 FindSectionData3;
  VOID *FfsGetFileInfo2;
  VOID *ResetSystem2;
  VOID *FreePages;
};

#define PEI_SERVICES_SIGNATURE 0x5652455320494550ULL /* "PEI SERV" */

/* The firmware file an image was dispatched from, and the volume holding it. */
#define MEDIA_DEVICE_PATH 0x04
#define MEDIA_PIWG_FW_FILE_DP 0x06
#define MEDIA_PIWG_FW_VOL_DP 0x07
#define HARDWARE_DEVICE_PATH 0x01
#define HW_MEMMAP_DP 0x03
#define END_DEVICE_PATH_TYPE 0x7F

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
} MEDIA_FW_VOL_FILEPATH_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
} MEDIA_FW_VOL_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  EFI_PHYSICAL_ADDRESS StartingAddress;
  EFI_PHYSICAL_ADDRESS EndingAddress;
} MEMMAP_DEVICE_PATH;

#define EFI_DEVICE_PATH_PROTOCOL_GUID \
  { 0x09576E91, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

#if defined(__cplusplus)
}
#endif

#endif
