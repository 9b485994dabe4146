// The operating-system handover, done the way a kernel does it: the final memory map, ExitBootServices,
// a high alias of the low address space, and SetVirtualAddressMap placing every runtime region at
// physical + RUNTIME_VIRTUAL_OFFSET.
#ifndef QEMU_RUNTIME_SWITCH_H_
#define QEMU_RUNTIME_SWITCH_H_

#include "uefi/uefi_tables.h"

// The first address of the upper canonical half; PML4 entry 256 maps it.
constexpr UINT64 RUNTIME_VIRTUAL_OFFSET = 0xFFFF800000000000ULL;

struct MEMORY_MAP {
  UINT8 *Buffer;
  UINTN Capacity;
  UINTN Size;
  UINTN Key;
  UINTN DescriptorSize;  // step through the map by this, never by sizeof(EFI_MEMORY_DESCRIPTOR)
  UINT32 DescriptorVersion;
};

struct RUNTIME_SWITCH {
  MEMORY_MAP Map;
  UINT8 *VirtualMap;      // the runtime descriptors, with their virtual addresses set
  UINTN VirtualMapSize;
  UINT64 *Pml4;           // the page that becomes the top-level page table
  UINTN RuntimeDescriptors;
};

// Everything the switch needs is allocated here, before ExitBootServices.
EFI_STATUS PrepareRuntimeSwitch(EFI_BOOT_SERVICES *BootServices, RUNTIME_SWITCH *Switch);

// Reads the current memory map into Map.
EFI_STATUS ReadMemoryMap(EFI_BOOT_SERVICES *BootServices, MEMORY_MAP *Map);

// The descriptor that contains Address, or null.
const EFI_MEMORY_DESCRIPTOR *FindDescriptor(const MEMORY_MAP *Map, UINT64 Address);

// GetMemoryMap and ExitBootServices, again with a fresh map key while the firmware answers
// EFI_INVALID_PARAMETER because the map changed.
EFI_STATUS ExitBootServicesWithFreshMap(EFI_HANDLE ImageHandle, EFI_BOOT_SERVICES *BootServices,
                                        RUNTIME_SWITCH *Switch);

// Aliases the low 512 GiB at RUNTIME_VIRTUAL_OFFSET in a copy of the current PML4 and switches to
// it. EFI_UNSUPPORTED with 5-level paging.
EFI_STATUS MapHighAlias(RUNTIME_SWITCH *Switch);

// Builds the virtual map from the final memory map and calls SetVirtualAddressMap.
EFI_STATUS EnterVirtualMode(EFI_RUNTIME_SERVICES *RuntimeServices, RUNTIME_SWITCH *Switch);

// Where a physical address of runtime memory lives after the switch; 0 if it is not runtime memory.
UINT64 VirtualAddressOf(const RUNTIME_SWITCH *Switch, UINT64 Physical);

#endif
