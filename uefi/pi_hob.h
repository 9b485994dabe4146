/*
 * Hand-off blocks of the Platform Initialization specification (volume 3, HOB code definitions),
 * and the configuration-table GUID under which DXE publishes the HOB list. Plain C.
 */
#ifndef PI_HOB_H_
#define PI_HOB_H_

#include "uefi_base.h"

#define EFI_HOB_TYPE_HANDOFF 0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION 0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_FV 0x0005
#define EFI_HOB_TYPE_CPU 0x0006
#define EFI_HOB_TYPE_MEMORY_POOL 0x0007
#define EFI_HOB_TYPE_FV2 0x0009
#define EFI_HOB_TYPE_UNUSED 0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

typedef struct {
  UINT16 HobType;
  UINT16 HobLength; /* bytes from this HOB to the next */
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;

/* Always the first HOB of the list. */
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
} EFI_HOB_HANDOFF_INFO_TABLE;

#define EFI_HOB_HANDOFF_TABLE_VERSION 0x000A

/* Memory PEI allocated: what, where, and the type DXE gives it. */
typedef struct {
  EFI_GUID Name;
  EFI_PHYSICAL_ADDRESS MemoryBaseAddress;
  UINT64 MemoryLength;
  UINT32 MemoryType;
  UINT8 Reserved[4];
} EFI_HOB_MEMORY_ALLOCATION_HEADER;

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
} EFI_HOB_MEMORY_ALLOCATION;

/* A GUID-extension HOB: its data follows the Name. */
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
} EFI_HOB_GUID_TYPE;

#define EFI_HOB_LIST_GUID \
  { 0x7739F24C, 0x93D7, 0x11D4, { 0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }

UEFI_STATIC_ASSERT(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "generic HOB header");
UEFI_STATIC_ASSERT(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "hand-off HOB");
UEFI_STATIC_ASSERT(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB header");
UEFI_STATIC_ASSERT(sizeof(EFI_HOB_MEMORY_ALLOCATION) == 48, "memory-allocation HOB");

#endif
