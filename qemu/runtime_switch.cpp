#include "qemu/runtime_switch.h"

#include "driver/base/base_library.h"

static const EFI_MEMORY_DESCRIPTOR *DescriptorAt(const MEMORY_MAP *Map, UINTN Index) {
  return reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(Map->Buffer + Index * Map->DescriptorSize);
}

// A map that was zeroed but not yet read counts as empty instead of dividing by zero.
static UINTN DescriptorCount(const MEMORY_MAP *Map) {
  return Map->DescriptorSize == 0 ? 0 : Map->Size / Map->DescriptorSize;
}

EFI_STATUS ReadMemoryMap(EFI_BOOT_SERVICES *BootServices, MEMORY_MAP *Map) {
  // GetMemoryMap overwrites Size with the bytes used, so each read has to offer the full capacity
  // again.
  Map->Size = Map->Capacity;
  return BootServices->GetMemoryMap(&Map->Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map->Buffer), &Map->Key,
                                    &Map->DescriptorSize, &Map->DescriptorVersion);
}

EFI_STATUS PrepareRuntimeSwitch(EFI_BOOT_SERVICES *BootServices, RUNTIME_SWITCH *Switch) {
  FillBytes(Switch, sizeof(*Switch), 0);
  UINTN Needed = 0;
  UINTN Key;
  UINTN DescriptorSize;
  UINT32 Version;
  EFI_STATUS Status = BootServices->GetMemoryMap(&Needed, nullptr, &Key, &DescriptorSize, &Version);
  // An empty buffer must be too small. Plain success would leave no usable size, so it becomes
  // EFI_DEVICE_ERROR.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  // Room for the descriptors that our own allocations below, and the firmware's at exit, add.
  const UINTN Capacity = Needed + 64 * DescriptorSize;
  VOID *Buffer = nullptr;
  VOID *Virtual = nullptr;
  EFI_PHYSICAL_ADDRESS Page = 0;
  // The virtual map gets the full capacity too, enough even if every descriptor is a runtime one.
  if (EFI_ERROR(Status = BootServices->AllocatePool(EfiLoaderData, Capacity, &Buffer)) ||
      EFI_ERROR(Status = BootServices->AllocatePool(EfiLoaderData, Capacity, &Virtual)) ||
      EFI_ERROR(Status = BootServices->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &Page))) {
    return Status;
  }
  Switch->Map.Buffer = static_cast<UINT8 *>(Buffer);
  Switch->Map.Capacity = Capacity;
  Switch->VirtualMap = static_cast<UINT8 *>(Virtual);
  Switch->Pml4 = reinterpret_cast<UINT64 *>(static_cast<UINTN>(Page));
  return EFI_SUCCESS;
}

const EFI_MEMORY_DESCRIPTOR *FindDescriptor(const MEMORY_MAP *Map, UINT64 Address) {
  for (UINTN Index = 0; Index < DescriptorCount(Map); Index++) {
    const EFI_MEMORY_DESCRIPTOR *D = DescriptorAt(Map, Index);
    // The lower bound is tested first so that the subtraction cannot wrap.
    if (Address >= D->PhysicalStart && Address - D->PhysicalStart < D->NumberOfPages * EFI_PAGE_SIZE) {
      return D;
    }
  }
  return nullptr;
}

EFI_STATUS ExitBootServicesWithFreshMap(EFI_HANDLE ImageHandle, EFI_BOOT_SERVICES *BootServices,
                                        RUNTIME_SWITCH *Switch) {
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  for (int Attempt = 0; Attempt < 8 && Status == EFI_INVALID_PARAMETER; Attempt++) {
    Status = ReadMemoryMap(BootServices, &Switch->Map);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = BootServices->ExitBootServices(ImageHandle, Switch->Map.Key);
  }
  return Status;
}

#if defined(__x86_64__)
EFI_STATUS MapHighAlias(RUNTIME_SWITCH *Switch) {
  UINT64 Cr3;
  UINT64 Cr4;
  __asm__ volatile("mov %%cr3, %0" : "=r"(Cr3));
  __asm__ volatile("mov %%cr4, %0" : "=r"(Cr4));
  if ((Cr4 & (1ULL << 12)) != 0) {  // CR4.LA57
    return EFI_UNSUPPORTED;
  }
  const auto *Current = reinterpret_cast<const UINT64 *>(static_cast<UINTN>(Cr3 & 0x000FFFFFFFFFF000ULL));
  MoveBytes(Switch->Pml4, Current, EFI_PAGE_SIZE);
  Switch->Pml4[256] = Switch->Pml4[0];
  const UINT64 NewCr3 = reinterpret_cast<UINTN>(Switch->Pml4) | (Cr3 & 0xFFF);
  __asm__ volatile("mov %0, %%cr3" : : "r"(NewCr3) : "memory");
  Switch->VirtualOffset = RUNTIME_VIRTUAL_OFFSET;
  Switch->UnmappedAddress = 0xFFFF900000000000ULL;  // PML4 entry 288 is not present
  return EFI_SUCCESS;
}

VOID MaskInterrupts() { __asm__ volatile("cli"); }
#endif

UINTN MisalignedRuntimeDescriptors(const MEMORY_MAP *Map, UINT64 Granule) {
  UINTN Misaligned = 0;
  for (UINTN Index = 0; Index < DescriptorCount(Map); Index++) {
    const EFI_MEMORY_DESCRIPTOR *D = DescriptorAt(Map, Index);
    const BOOLEAN CodeOrData = D->Type == EfiRuntimeServicesCode || D->Type == EfiRuntimeServicesData;
    if (CodeOrData && (D->Attribute & EFI_MEMORY_RUNTIME) != 0 &&
        (D->PhysicalStart % Granule != 0 || (D->NumberOfPages * EFI_PAGE_SIZE) % Granule != 0)) {
      Misaligned++;
    }
  }
  return Misaligned;
}

EFI_STATUS EnterVirtualMode(EFI_RUNTIME_SERVICES *RuntimeServices, RUNTIME_SWITCH *Switch) {
  const MEMORY_MAP *Map = &Switch->Map;
  UINTN Count = 0;
  for (UINTN Index = 0; Index < DescriptorCount(Map); Index++) {
    const EFI_MEMORY_DESCRIPTOR *D = DescriptorAt(Map, Index);
    if ((D->Attribute & EFI_MEMORY_RUNTIME) == 0) {
      continue;
    }
    auto *Out = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Switch->VirtualMap + Count * Map->DescriptorSize);
    MoveBytes(Out, D, Map->DescriptorSize);
    Out->VirtualStart = D->PhysicalStart + Switch->VirtualOffset;
    Count++;
  }
  Switch->RuntimeDescriptors = Count;
  Switch->VirtualMapSize = Count * Map->DescriptorSize;
  return RuntimeServices->SetVirtualAddressMap(Switch->VirtualMapSize, Map->DescriptorSize, Map->DescriptorVersion,
                                               reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Switch->VirtualMap));
}

UINT64 VirtualAddressOf(const RUNTIME_SWITCH *Switch, UINT64 Physical) {
  const EFI_MEMORY_DESCRIPTOR *D = FindDescriptor(&Switch->Map, Physical);
  if (D == nullptr || (D->Attribute & EFI_MEMORY_RUNTIME) == 0) {
    return 0;
  }
  return Physical + Switch->VirtualOffset;
}
