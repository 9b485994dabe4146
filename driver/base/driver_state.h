// Module state of the driver: one instance of each, all static data of the image.
#ifndef DRIVER_BASE_DRIVER_STATE_H_
#define DRIVER_BASE_DRIVER_STATE_H_

#include "driver/base/call_arena.h"
#include "include/crypto_service_protocol.h"
#include "uefi/uefi_tables.h"

// The platform trust anchor: Data and Size describe the driver's runtime-pool copy.
typedef TYPED_BLOB TRUST_ANCHOR;

extern EFI_HANDLE gDriverImageHandle;
extern EFI_SYSTEM_TABLE *gSystemTable;
extern EFI_BOOT_SERVICES *gBootServices;        // null from ExitBootServices on
extern EFI_RUNTIME_SERVICES *gRuntimeServices;
extern EFI_EVENT gExitBootServicesEvent;
extern EFI_EVENT gVirtualAddressChangeEvent;    // null when its creation failed
extern CALL_ARENA *gCallArena;                  // null when the region could not be allocated
extern TRUST_ANCHOR gTrustAnchor;
// False when the runtime copy could not be made and Data is still the producer's boot-time address.
extern BOOLEAN gTrustAnchorInRuntimePool;
extern CRYPTO_SERVICE_PROTOCOL gCryptoServiceProtocol;

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID EFIAPI OnExitBootServices(EFI_EVENT Event, VOID *Context);
VOID EFIAPI OnVirtualAddressChange(EFI_EVENT Event, VOID *Context);

// The VendorTable of the EFI_HOB_LIST_GUID configuration-table entry, or null.
VOID *FindHobList(const EFI_SYSTEM_TABLE *SystemTable);

// Fills Anchor from the first trust-anchor HOB after the hand-off HOB; EFI_NOT_FOUND leaves it as
// it was.
EFI_STATUS CaptureTrustAnchor(const EFI_SYSTEM_TABLE *SystemTable, TYPED_BLOB *Anchor);

#endif
