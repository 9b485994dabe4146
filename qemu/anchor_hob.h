// Hands a trust anchor to the driver as an earlier boot phase would: a copy of the HOB list with a
// trust-anchor GUID-extension HOB added, published again under EFI_HOB_LIST_GUID.
#ifndef QEMU_ANCHOR_HOB_H_
#define QEMU_ANCHOR_HOB_H_

#include "uefi/uefi_tables.h"

// Copies Bytes into boot-services pool and appends a HOB pointing at them.
EFI_STATUS InstallTrustAnchorHob(EFI_SYSTEM_TABLE *SystemTable, const EFI_GUID *Kind, const UINT8 *Bytes,
                                 UINT32 Size);

#endif
