#include "digest/hash.h"
#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"
#include "driver/trust_anchor.h"
#include "pkcs7/certificate_operation.h"
#include "rsa/verify_signature.h"

EFI_HANDLE gDriverImageHandle;
EFI_SYSTEM_TABLE *gSystemTable;
EFI_BOOT_SERVICES *gBootServices;
EFI_RUNTIME_SERVICES *gRuntimeServices;
EFI_EVENT gExitBootServicesEvent;
EFI_EVENT gVirtualAddressChangeEvent;
CALL_ARENA *gCallArena;
TRUST_ANCHOR gTrustAnchor;
BOOLEAN gTrustAnchorInRuntimePool;

// Static data: the firmware relocates these pointers with the image at SetVirtualAddressMap.
CRYPTO_SERVICE_PROTOCOL gCryptoServiceProtocol = {
    VerifySignature, CertificateOperation, Hash, GetTrustAnchor, VerifyTrustAnchor,
};

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gDriverImageHandle = ImageHandle;
  gSystemTable = SystemTable;
  gBootServices = SystemTable->BootServices;
  gRuntimeServices = SystemTable->RuntimeServices;

  gExitBootServicesEvent = nullptr;
  const EFI_STATUS ExitEventStatus = gBootServices->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK,
                                                                OnExitBootServices, nullptr, &gExitBootServicesEvent);
  if (EFI_ERROR(ExitEventStatus)) {
    gExitBootServicesEvent = nullptr;
  }

  VOID *Region = nullptr;
  if (EFI_ERROR(gBootServices->AllocatePool(EfiRuntimeServicesData, ARENA_REGION_SIZE, &Region))) {
    Region = nullptr;
  }
  gCallArena = static_cast<CALL_ARENA *>(Region);
  if (Region != nullptr) {
    ArenaWriteHeader(Region);
  }

  gVirtualAddressChangeEvent = nullptr;
  const EFI_STATUS VirtualEventStatus = gBootServices->CreateEvent(
      EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_CALLBACK, OnVirtualAddressChange, nullptr, &gVirtualAddressChangeEvent);
  if (EFI_ERROR(VirtualEventStatus)) {
    gVirtualAddressChangeEvent = nullptr;
  }

  // Loaded images start with zeroed static data; clearing the whole record keeps that true when the
  // entry point runs again in the host twin.
  FillBytes(&gTrustAnchor, sizeof(gTrustAnchor), 0);
  gTrustAnchorInRuntimePool = FALSE;
  VOID *AnchorCopy = nullptr;
  if (CaptureTrustAnchor(SystemTable, &gTrustAnchor) == EFI_SUCCESS && gTrustAnchor.Data != nullptr) {
    if (!EFI_ERROR(gBootServices->AllocatePool(EfiRuntimeServicesData, gTrustAnchor.Size, &AnchorCopy)) &&
        AnchorCopy != nullptr) {
      MoveBytes(AnchorCopy, gTrustAnchor.Data, gTrustAnchor.Size);
      gTrustAnchor.Data = static_cast<UINT8 *>(AnchorCopy);
      gTrustAnchorInRuntimePool = TRUE;
    } else {
      AnchorCopy = nullptr;
    }
  }

  // Without either notification the driver would keep a boot-services table the firmware has taken
  // back, or arena and anchor pointers nobody converts, and its first call at runtime would fault: a
  // driver that cannot follow the two transitions does not install.
  EFI_STATUS Status = EFI_ERROR(ExitEventStatus)      ? ExitEventStatus
                      : EFI_ERROR(VirtualEventStatus) ? VirtualEventStatus
                                                      : gBootServices->InstallMultipleProtocolInterfaces(
                                                            &gDriverImageHandle, &gCryptoServiceProtocolGuid,
                                                            &gCryptoServiceProtocol, nullptr);
  if (EFI_ERROR(Status)) {
    if (Region != nullptr) {
      gBootServices->FreePool(Region);
      gCallArena = nullptr;
    }
    if (gVirtualAddressChangeEvent != nullptr) {
      gBootServices->CloseEvent(gVirtualAddressChangeEvent);
      gVirtualAddressChangeEvent = nullptr;
    }
    if (gExitBootServicesEvent != nullptr) {
      gBootServices->CloseEvent(gExitBootServicesEvent);
      gExitBootServicesEvent = nullptr;
    }
    if (AnchorCopy != nullptr) {
      gBootServices->FreePool(AnchorCopy);
      FillBytes(&gTrustAnchor, sizeof(gTrustAnchor), 0);
    }
    return Status;
  }
  return EFI_SUCCESS;
}

// An anchor still at the producer's address lies in memory the operating system now owns: from
// here on there is no anchor to hand out or compare with.
VOID EFIAPI OnExitBootServices(EFI_EVENT, VOID *) {
  gBootServices = nullptr;
  if (!gTrustAnchorInRuntimePool) {
    gTrustAnchor.Data = nullptr;
    gTrustAnchor.Size = 0;
  }
}

static VOID ConvertToVirtual(VOID **Pointer) {
  if (*Pointer != nullptr) {
    gRuntimeServices->ConvertPointer(0, Pointer);
  }
}

// Runs inside SetVirtualAddressMap: the arena header is still reached through its physical address.
// Descriptor block pointers are left alone because every call rebuilds them with ArenaReset.
VOID EFIAPI OnVirtualAddressChange(EFI_EVENT, VOID *) {
  if (gCallArena != nullptr) {
    ConvertToVirtual(reinterpret_cast<VOID **>(&gCallArena->DataStart));
    ConvertToVirtual(reinterpret_cast<VOID **>(&gCallArena->LowestDescriptor));
    ConvertToVirtual(reinterpret_cast<VOID **>(&gCallArena->TopDescriptor));
    ConvertToVirtual(reinterpret_cast<VOID **>(&gCallArena->HighWater));
  }
  ConvertToVirtual(reinterpret_cast<VOID **>(&gCallArena));
  ConvertToVirtual(reinterpret_cast<VOID **>(&gTrustAnchor.Data));
}
