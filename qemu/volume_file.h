// Reads a file from the volume the application was loaded from.
#ifndef QEMU_VOLUME_FILE_H_
#define QEMU_VOLUME_FILE_H_

#include "uefi/uefi_tables.h"

// Reads Name (a path like u"\\CryptoService.efi") into a new boot-services pool buffer of at most
// MaxSize bytes.
EFI_STATUS ReadVolumeFile(EFI_HANDLE ImageHandle, EFI_BOOT_SERVICES *BootServices, const char16_t *Name,
                          UINTN MaxSize, UINT8 **Buffer, UINTN *Size);

#endif
