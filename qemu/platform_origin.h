// Where the driver and its trust anchor came from when the platform itself, not the harness, put
// them there: the image the DXE dispatcher started from a firmware-volume file, and the anchor HOB
// in the list PEI handed over.
#ifndef QEMU_PLATFORM_ORIGIN_H_
#define QEMU_PLATFORM_ORIGIN_H_

#include "uefi/uefi_protocols.h"

// The loaded image whose memory holds Interface (the driver installs its protocol instance from
// inside its image), with its handle.
EFI_STATUS FindImageHolding(EFI_BOOT_SERVICES *BootServices, const VOID *Interface, EFI_HANDLE *Image,
                            EFI_LOADED_IMAGE_PROTOCOL **Loaded);

// Checks and reports that Loaded came from a firmware-volume file (loaded-by, driver-file,
// driver-fv).
VOID ReportDispatchOrigin(const CHAR8 *Phase, EFI_BOOT_SERVICES *BootServices, const EFI_LOADED_IMAGE_PROTOCOL *Loaded);

// Checks and reports that the trust-anchor HOB is in the HOB list PEI handed over, inside the
// bounds its hand-off HOB gives (anchor-hob-producer, anchor-hob, anchor-bytes).
VOID ReportAnchorHobOrigin(const CHAR8 *Phase, const EFI_SYSTEM_TABLE *SystemTable);

#endif
