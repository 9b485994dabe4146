// The operating-system handover, done the way a kernel does it: the final memory map, ExitBootServices,
// a high alias of the low address space, and SetVirtualAddressMap placing every runtime region at
// physical + the alias's offset. On x86-64 the alias is a copy of the PML4 (this file's .cpp); on
// AArch64 the same tables through TTBR1_EL1 (runtime_switch_aarch64.cpp).
#ifndef QEMU_RUNTIME_SWITCH_H_
#define QEMU_RUNTIME_SWITCH_H_

#include "uefi/uefi_tables.h"

#if defined(__x86_64__)
// The first address of the upper canonical half; PML4 entry 256 maps it.
constexpr UINT64 RUNTIME_VIRTUAL_OFFSET = 0xFFFF800000000000ULL;
#define RUNTIME_ALIAS_TEXT "alias low memory at 0xFFFF800000000000"
#else
#define RUNTIME_ALIAS_TEXT "alias the identity map in the upper half (TTBR1_EL1)"
#endif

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
  UINT64 *Pml4;           // the page that becomes the top-level page table (x86-64)
  UINTN RuntimeDescriptors;
  UINT64 VirtualOffset;    // virtual = physical + this, once MapHighAlias succeeded
  UINT64 UnmappedAddress;  // an address neither mapping covers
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
// it; EFI_UNSUPPORTED with 5-level paging. On AArch64: the tables of TTBR0_EL1 also through
// TTBR1_EL1, so that physical + the upper half's base reaches physical; EFI_UNSUPPORTED outside EL1.
EFI_STATUS MapHighAlias(RUNTIME_SWITCH *Switch);

// Masks interrupts, before the translation tables change under the firmware.
VOID MaskInterrupts();

// How many EfiRuntimeServicesCode and EfiRuntimeServicesData descriptors of Map do not start and end
// on a Granule boundary. (Runtime MMIO, such as AAVMF's RTC page, is the platform's business.)
UINTN MisalignedRuntimeDescriptors(const MEMORY_MAP *Map, UINT64 Granule);

// Builds the virtual map from the final memory map and calls SetVirtualAddressMap.
EFI_STATUS EnterVirtualMode(EFI_RUNTIME_SERVICES *RuntimeServices, RUNTIME_SWITCH *Switch);

// Where a physical address of runtime memory lives after the switch; 0 if it is not runtime memory.
UINT64 VirtualAddressOf(const RUNTIME_SWITCH *Switch, UINT64 Physical);

#endif
