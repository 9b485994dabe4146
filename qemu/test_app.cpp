// The real-firmware harness: a UEFI application that hands the driver a trust anchor in the HOB list,
// loads and starts it from the ESP (or, in a platform build, finds the driver the DXE dispatcher
// started and the anchor HOB PEI made), checks where the firmware put it, calls the protocol at boot
// time, performs the operating-system handover (ExitBootServices, a high virtual mapping,
// SetVirtualAddressMap) and calls the protocol again through the converted interface. Every check
// is one line on the debug console; QEMU's exit status says pass or fail.
#include "driver/base/base_library.h"
#include "digest/sha_extensions.h"
#include "driver/base/call_arena.h"
#include "include/crypto_service_protocol.h"
#include "qemu/anchor_hob.h"
#include "qemu/debug_console.h"
#include "qemu/platform_origin.h"
#include "qemu/runtime_switch.h"
#include "qemu/scenario_cases.h"
#include "qemu/scenario_report.h"
#include "qemu/secure_boot_rows.h"
#include "qemu/volume_file.h"
#include "uefi/uefi_guids.h"
#include "uefi/uefi_protocols.h"

namespace {

constexpr UINTN MaxFileSize = 4u << 20;

constexpr EFI_GUID CertSha256Guid = EFI_CERT_SHA256_GUID;
constexpr EFI_GUID CertX509Guid = EFI_CERT_X509_GUID;

// SHA-256("abc"): any 32 bytes serve as a SHA-256 anchor for the driver to carry.
constexpr UINT8 Sha256Anchor[32] = {0xBA, 0x78, 0x16, 0xBF, 0x8F, 0x01, 0xCF, 0xEA, 0x41, 0x41, 0x40,
                                    0xDE, 0x5D, 0xAE, 0x22, 0x23, 0xB0, 0x03, 0x61, 0xA3, 0x96, 0x17,
                                    0x7A, 0x9C, 0xB4, 0x10, 0xFF, 0x61, 0xF2, 0x00, 0x15, 0xAD};

const CHAR8 *MemoryTypeName(UINT32 Type) {
  static constexpr const CHAR8 *Names[] = {
      "EfiReservedMemoryType", "EfiLoaderCode",          "EfiLoaderData",        "EfiBootServicesCode",
      "EfiBootServicesData",   "EfiRuntimeServicesCode", "EfiRuntimeServicesData", "EfiConventionalMemory",
      "EfiUnusableMemory",     "EfiACPIReclaimMemory",   "EfiACPIMemoryNVS",     "EfiMemoryMappedIO",
      "EfiMemoryMappedIOPortSpace", "EfiPalCode",        "EfiPersistentMemory",  "EfiUnacceptedMemoryType"};
  return Type < sizeof(Names) / sizeof(Names[0]) ? Names[Type] : "unknown";
}

const CHAR8 *TypeAt(const MEMORY_MAP *Map, UINT64 Address) {
  const EFI_MEMORY_DESCRIPTOR *D = FindDescriptor(Map, Address);
  return D == nullptr ? "not in the memory map" : MemoryTypeName(D->Type);
}

BOOLEAN IsType(const MEMORY_MAP *Map, UINT64 Address, EFI_MEMORY_TYPE Type) {
  const EFI_MEMORY_DESCRIPTOR *D = FindDescriptor(Map, Address);
  return D != nullptr && D->Type == static_cast<UINT32>(Type);
}

// What the harness was asked to do, from \harness.cfg on the ESP (absent: the defaults).
struct HARNESS_CONFIG {
  BOOLEAN WrongExpectation;  // expect the first verdict row wrongly at boot, to prove a mismatch fails the run
  HARNESS_ANCHOR Anchor;
  BOOLEAN PageFault;         // touch unmapped memory after the switch, to prove a CPU exception fails the run
  BOOLEAN SecureBoot;        // the \\sb rows beside the firmware's own Secure Boot verdicts
  CHAR8 WrongVerdict[64];    // wrong-verdict=ROW: invert that row's driver verdict, to prove a disagreement fails
  BOOLEAN Platform;          // edk2-platform: the firmware dispatched the driver and its PEIM made the anchor HOB
};

// Where Word first occurs in Text, or Size when it does not.
UINTN Find(const UINT8 *Text, UINTN Size, const CHAR8 *Word) {
  const UINTN Length = AsciiLength(Word);
  for (UINTN At = 0; At + Length <= Size; At++) {
    if (CompareBytes(Text + At, Word, Length) == 0) {
      return At;
    }
  }
  return Size;
}

BOOLEAN Contains(const UINT8 *Text, UINTN Size, const CHAR8 *Word) { return Find(Text, Size, Word) != Size; }

// The word after Key= in Text, up to white space, into Value (Size octets with its NUL).
VOID ReadValue(const UINT8 *Text, UINTN Size, const CHAR8 *Key, CHAR8 *Value, UINTN ValueSize) {
  const UINTN At = Find(Text, Size, Key);
  if (At == Size) {
    return;
  }
  UINTN Out = 0;
  for (UINTN From = At + AsciiLength(Key); From < Size && Out + 1 < ValueSize; From++) {
    if (Text[From] == ' ' || Text[From] == '\n' || Text[From] == '\r') break;
    Value[Out++] = static_cast<CHAR8>(Text[From]);
  }
  Value[Out] = 0;
}

HARNESS_CONFIG ReadConfig(EFI_HANDLE ImageHandle, EFI_BOOT_SERVICES *BootServices) {
  HARNESS_CONFIG Config = {FALSE, HarnessAnchorSha256, FALSE, FALSE, {}, FALSE};
  UINT8 *Text = nullptr;
  UINTN Size = 0;
  if (!EFI_ERROR(ReadVolumeFile(ImageHandle, BootServices, u"\\harness.cfg", 4096, &Text, &Size))) {
    Config.WrongExpectation = Contains(Text, Size, "wrong-expectation");
    if (Contains(Text, Size, "anchor=none")) Config.Anchor = HarnessAnchorNone;
    if (Contains(Text, Size, "anchor=x509")) Config.Anchor = HarnessAnchorX509;
    Config.PageFault = Contains(Text, Size, "page-fault");
    Config.SecureBoot = Contains(Text, Size, "secure-boot");
    ReadValue(Text, Size, "wrong-verdict=", Config.WrongVerdict, sizeof(Config.WrongVerdict));
    Config.Platform = Contains(Text, Size, "edk2-platform");
    BootServices->FreePool(Text);
  }
  return Config;
}

// AllocatePool as the driver sees it while it starts: the firmware's, recorded, so the harness can
// find the arena without any help from the driver.
struct POOL_RECORD {
  VOID *Buffer;
  UINTN Size;
  EFI_MEMORY_TYPE Type;
};
EFI_ALLOCATE_POOL gFirmwareAllocatePool;
POOL_RECORD gDriverPool[16];
UINTN gDriverPoolCount;

EFI_STATUS EFIAPI RecordingAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  EFI_STATUS Status = gFirmwareAllocatePool(Type, Size, Buffer);
  if (!EFI_ERROR(Status) && gDriverPoolCount < sizeof(gDriverPool) / sizeof(gDriverPool[0])) {
    gDriverPool[gDriverPoolCount++] = POOL_RECORD{*Buffer, Size, Type};
  }
  return Status;
}

EFI_STATUS StartRecordingPool(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE Driver) {
  gFirmwareAllocatePool = BootServices->AllocatePool;
  BootServices->AllocatePool = RecordingAllocatePool;
  EFI_STATUS Status = BootServices->StartImage(Driver, nullptr, nullptr);
  BootServices->AllocatePool = gFirmwareAllocatePool;
  return Status;
}

SECURE_BOOT_RUN gSecureBoot;

const POOL_RECORD *FindArena() {
  for (UINTN Index = 0; Index < gDriverPoolCount; Index++) {
    if (gDriverPool[Index].Size == ARENA_REGION_SIZE) {
      return &gDriverPool[Index];
    }
  }
  return nullptr;
}

// The harness's own way: the anchor HOB added to the list, the driver read from the ESP and started.
EFI_STATUS LoadDriverFromVolume(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, const HARNESS_CONFIG &Config,
                                CRYPTO_SERVICE_PROTOCOL **CryptoOut, EFI_LOADED_IMAGE_PROTOCOL **LoadedOut) {
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  const CHAR8 *Boot = "boot";
  EFI_STATUS Status;
  UINT8 *Image = nullptr;
  UINTN ImageSize = 0;
  Status = ReadVolumeFile(ImageHandle, BootServices, u"\\CryptoService.efi", MaxFileSize, &Image, &ImageSize);
  ReportStatus(Boot, "read CryptoService.efi from the ESP", EFI_SUCCESS, Status);
  if (EFI_ERROR(Status)) return Status;
  ReportInfoHex("driver-file-size", ImageSize);

  if (Config.Anchor == HarnessAnchorSha256) {
    Status = InstallTrustAnchorHob(SystemTable, &CertSha256Guid, Sha256Anchor, sizeof(Sha256Anchor));
    ReportStatus(Boot, "hand over a SHA-256 trust anchor in the HOB list", EFI_SUCCESS, Status);
  } else if (Config.Anchor == HarnessAnchorX509) {
    UINTN CertificateSize = 0;
    const UINT8 *Certificate = HarnessAnchorCertificate(&CertificateSize);
    Status = InstallTrustAnchorHob(SystemTable, &CertX509Guid, Certificate, static_cast<UINT32>(CertificateSize));
    ReportStatus(Boot, "hand over an X.509 trust anchor in the HOB list", EFI_SUCCESS, Status);
  }

  EFI_HANDLE Driver = nullptr;
  Status = BootServices->LoadImage(FALSE, ImageHandle, nullptr, Image, ImageSize, &Driver);
  ReportStatus(Boot, "LoadImage (from a buffer)", EFI_SUCCESS, Status);
  if (EFI_ERROR(Status)) return Status;
  Status = StartRecordingPool(BootServices, Driver);
  ReportStatus(Boot, "StartImage (DriverEntry)", EFI_SUCCESS, Status);

  CRYPTO_SERVICE_PROTOCOL *Crypto = nullptr;
  Status = BootServices->LocateProtocol(&gCryptoServiceProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Crypto));
  ReportStatus(Boot, "LocateProtocol", EFI_SUCCESS, Status);
  if (EFI_ERROR(Status)) return Status;

  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  Status = BootServices->HandleProtocol(Driver, &LoadedImageGuid, reinterpret_cast<VOID **>(&Loaded));
  ReportStatus(Boot, "the driver's loaded-image protocol", EFI_SUCCESS, Status);
  if (EFI_ERROR(Status)) return Status;
  *CryptoOut = Crypto;
  *LoadedOut = Loaded;
  return EFI_SUCCESS;
}

// The platform's way: the DXE dispatcher started the driver from flash, a PEIM made the anchor HOB.
EFI_STATUS FindDispatchedDriver(EFI_SYSTEM_TABLE *SystemTable, CRYPTO_SERVICE_PROTOCOL **Crypto,
                                EFI_LOADED_IMAGE_PROTOCOL **Loaded) {
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  const CHAR8 *Boot = "boot";
  ReportAnchorHobOrigin(Boot, SystemTable);
  EFI_STATUS Status =
      BootServices->LocateProtocol(&gCryptoServiceProtocolGuid, nullptr, reinterpret_cast<VOID **>(Crypto));
  ReportStatus(Boot, "LocateProtocol (installed by the dispatched driver)", EFI_SUCCESS, Status);
  if (EFI_ERROR(Status)) return Status;
  EFI_HANDLE Driver = nullptr;
  Status = FindImageHolding(BootServices, *Crypto, &Driver, Loaded);
  ReportStatus(Boot, "the driver's loaded-image protocol", EFI_SUCCESS, Status);
  if (EFI_ERROR(Status)) return Status;
  ReportDispatchOrigin(Boot, BootServices, *Loaded);
  return EFI_SUCCESS;
}

[[noreturn]] VOID Run(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  EFI_RUNTIME_SERVICES *RuntimeServices = SystemTable->RuntimeServices;
  const CHAR8 *Boot = "boot";
  const CHAR8 *Runtime = "runtime";
  ReportInfoHex("firmware-revision", SystemTable->FirmwareRevision);
  ReportInfoHex("uefi-revision", SystemTable->Hdr.Revision);
#if defined(__aarch64__)
  // The driver reads the same ID register: these are the paths its digests take here.
  ReportInfoText("sha-path", ShaExtensionsAvailable() ? "Armv8 SHA1 and SHA256 instructions" : "portable");
  ReportInfoText("sha512-path", Sha512InstructionsAvailable() ? "Armv8 SHA512 instructions" : "portable");
#else
  // The driver makes the same CPUID test: this is the path its SHA-256 and SHA-1 take here.
  ReportInfoText("sha-path", ShaExtensionsAvailable() ? "SHA extensions" : "portable");
#endif

  const HARNESS_CONFIG Config = ReadConfig(ImageHandle, BootServices);
  RUNTIME_SWITCH Switch;
  EFI_STATUS Status = PrepareRuntimeSwitch(BootServices, &Switch);
  ReportStatus(Boot, "allocate the handover buffers", EFI_SUCCESS, Status);
  if (EFI_ERROR(Status)) ReportDoneAndExit();

  CRYPTO_SERVICE_PROTOCOL *Crypto = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  Status = Config.Platform ? FindDispatchedDriver(SystemTable, &Crypto, &Loaded)
                           : LoadDriverFromVolume(ImageHandle, SystemTable, Config, &Crypto, &Loaded);
  if (EFI_ERROR(Status)) ReportDoneAndExit();
  const UINT64 ImageBase = reinterpret_cast<UINTN>(Loaded->ImageBase);
  const UINT64 CryptoAddress = reinterpret_cast<UINTN>(Crypto);

  Status = ReadMemoryMap(BootServices, &Switch.Map);
  ReportStatus(Boot, "GetMemoryMap", EFI_SUCCESS, Status);
  ReportInfoHex("descriptor-size", Switch.Map.DescriptorSize);
  ReportCheck(Boot, "image memory type", "EfiRuntimeServicesCode", TypeAt(&Switch.Map, ImageBase),
              IsType(&Switch.Map, ImageBase, EfiRuntimeServicesCode) &&
                  IsType(&Switch.Map, ImageBase + Loaded->ImageSize - 1, EfiRuntimeServicesCode));
  ReportCheck(Boot, "protocol instance inside the image", "yes",
              CryptoAddress - ImageBase < Loaded->ImageSize ? "yes" : "no", CryptoAddress - ImageBase < Loaded->ImageSize);
#if defined(__aarch64__)
  // AArch64 runtime memory comes in whole 64 KiB granules, so that an operating system with 64 KiB
  // pages can map each region with its own attributes.
  constexpr UINT64 Granule = 64 * 1024;
  ReportCheck(Boot, "image base 64 KiB aligned", "yes", ImageBase % Granule == 0 ? "yes" : "no",
              ImageBase % Granule == 0);
  const UINTN Misaligned = MisalignedRuntimeDescriptors(&Switch.Map, Granule);
  ReportCheck(Boot, "runtime code and data regions 64 KiB aligned", "all", Misaligned == 0 ? "all" : "not all", Misaligned == 0);
#endif

  // The arena is found through the interposed AllocatePool, which only a harness-started driver meets.
  const POOL_RECORD *Arena = FindArena();
  if (!Config.Platform) {
    ReportCheck(Boot, "arena allocation", "65536 bytes of EfiRuntimeServicesData",
                Arena == nullptr ? "none" : MemoryTypeName(Arena->Type),
                Arena != nullptr && Arena->Type == EfiRuntimeServicesData);
  }
  UINT64 ArenaAddress = 0;
  if (Arena != nullptr) {
    ArenaAddress = reinterpret_cast<UINTN>(Arena->Buffer);
    ReportCheck(Boot, "arena memory type", "EfiRuntimeServicesData", TypeAt(&Switch.Map, ArenaAddress),
                IsType(&Switch.Map, ArenaAddress, EfiRuntimeServicesData) &&
                    IsType(&Switch.Map, ArenaAddress + ARENA_REGION_SIZE - 1, EfiRuntimeServicesData));
  }
  ReportInfoHex("image-physical", ImageBase);
  ReportInfoHex("image-size", Loaded->ImageSize);
  if (Arena != nullptr) ReportInfoHex("arena-physical", ArenaAddress);
  ReportInfoHex("interface-physical", CryptoAddress);

  if (Config.SecureBoot) {
    MoveBytes(gSecureBoot.InvertRow, Config.WrongVerdict, sizeof(gSecureBoot.InvertRow));
    Status = PrepareSecureBootRun(ImageHandle, SystemTable, &gSecureBoot);
    ReportStatus(Boot, "read the Secure Boot rows from \\sb", EFI_SUCCESS, Status);
    if (EFI_ERROR(Status)) ReportDoneAndExit();
    RunSecureBootBootRows(ImageHandle, SystemTable, Crypto, &gSecureBoot);
  }

  RunScenario(Boot, Crypto, Config.Anchor, BootServices, Config.WrongExpectation);

  Status = ExitBootServicesWithFreshMap(ImageHandle, BootServices, &Switch);
  ReportStatus(Runtime, "ExitBootServices", EFI_SUCCESS, Status);
  if (EFI_ERROR(Status)) ReportDoneAndExit();
  MaskInterrupts();
  Status = MapHighAlias(&Switch);
  ReportStatus(Runtime, RUNTIME_ALIAS_TEXT, EFI_SUCCESS, Status);
  if (EFI_ERROR(Status)) ReportDoneAndExit();
  ReportInfoHex("virtual-offset", Switch.VirtualOffset);
  Status = EnterVirtualMode(RuntimeServices, &Switch);
  ReportStatus(Runtime, "SetVirtualAddressMap", EFI_SUCCESS, Status);
  ReportInfoHex("runtime-descriptors", Switch.RuntimeDescriptors);
  if (EFI_ERROR(Status)) ReportDoneAndExit();

  const UINT64 VirtualCrypto = VirtualAddressOf(&Switch, CryptoAddress);
  ReportCheck(Runtime, "converted interface", "in runtime memory", VirtualCrypto != 0 ? "in runtime memory" : "not",
              VirtualCrypto != 0);
  ReportInfoHex("interface-virtual", VirtualCrypto);
  ReportInfoHex("image-virtual", VirtualAddressOf(&Switch, ImageBase));
  if (Arena != nullptr) ReportInfoHex("arena-virtual", VirtualAddressOf(&Switch, ArenaAddress));
  if (VirtualCrypto == 0) ReportDoneAndExit();

  // No boot services any more: the scenario runs its runtime rows and frees nothing.
  RunScenario(Runtime, reinterpret_cast<CRYPTO_SERVICE_PROTOCOL *>(static_cast<UINTN>(VirtualCrypto)), Config.Anchor,
              nullptr, FALSE);
  if (Config.SecureBoot) {
    RunSecureBootRuntimeRows(RuntimeServices,
                             reinterpret_cast<CRYPTO_SERVICE_PROTOCOL *>(static_cast<UINTN>(VirtualCrypto)), &gSecureBoot);
  }
  if (Config.PageFault) {
    // Mapped by neither the firmware nor the alias: what a call through a pointer nobody converted
    // would meet.
    (void)*reinterpret_cast<volatile UINT64 *>(static_cast<UINTN>(Switch.UnmappedAddress));
  }
  ReportDoneAndExit();
}

}  // namespace

extern "C" EFI_STATUS EFIAPI HarnessEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Run(ImageHandle, SystemTable);
}
