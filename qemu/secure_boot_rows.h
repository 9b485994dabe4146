// The Secure Boot run: the firmware's own verdict beside the verdict of a verifier built on the driver
// (examples/secure_boot_verifier.c), for the images and key-database updates that
// scripts/make-secure-boot-inputs.sh put under \sb on the ESP, row by row:
//   IMAGE <file> firmware=<accepted|refused> (<status>) driver=<accepted|refused> (<status>) <AGREE|DISAGREE>
//   UPDATE <file> phase=<boot|runtime> var=<PK|KEK|db|dbx|dbt> firmware=... driver=... <AGREE|DISAGREE>
//   SECURE-BOOT rows=N agree=N disagree=N
// The runner decides which disagreements are expected; the harness only reports them.
#ifndef QEMU_SECURE_BOOT_ROWS_H_
#define QEMU_SECURE_BOOT_ROWS_H_

#include "include/crypto_service_protocol.h"
#include "uefi/uefi_tables.h"

constexpr UINTN SECURE_BOOT_MAX_ROWS = 96;

// SecureBootDbAppend (the project's own, which must be written) and SecureBootBootUpdate run at boot
// before the images; SecureBootUpdate, SecureBootPkWrite and SecureBootKekAppend at runtime, in
// manifest order: the updates, a new PK written under the old one, then a KEK append signed by that
// new PK. The appends write the variable their file name ends with (NAME.VAR.auth), db otherwise.
enum SECURE_BOOT_ROW_KIND {
  SecureBootDbAppend,
  SecureBootBootUpdate,
  SecureBootImage,
  SecureBootUpdate,
  SecureBootPkWrite,
  SecureBootKekAppend
};

struct SECURE_BOOT_ROW {
  SECURE_BOOT_ROW_KIND Kind;
  CHAR8 Name[64];
  UINT8 *Data;  // the update payloads, read at boot and kept for the runtime rows; null for images
  UINTN Size;
};

struct SECURE_BOOT_RUN {
  SECURE_BOOT_ROW Rows[SECURE_BOOT_MAX_ROWS];
  UINTN Count;
  UINT8 *Scratch;  // the verifier's room for db, dbx and KEK, in memory that outlives boot services
  UINTN ScratchSize;
  CHAR8 InvertRow[64];  // a row whose driver verdict is reported inverted, to prove a DISAGREE fails the run
  UINTN Agree;
  UINTN Disagree;
};

// Reads \sb\manifest.txt and every update payload it names; checks that the SecureBoot variable is 1.
EFI_STATUS PrepareSecureBootRun(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, SECURE_BOOT_RUN *Run);

// The boot-time rows: the project's own appends, the extra boot updates, then every image (read, LoadImage, verifier, UnloadImage).
VOID RunSecureBootBootRows(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, CRYPTO_SERVICE_PROTOCOL *Crypto,
                           SECURE_BOOT_RUN *Run);

// The runtime rows, through the converted runtime services and interface, then the summary line.
VOID RunSecureBootRuntimeRows(EFI_RUNTIME_SERVICES *RuntimeServices, CRYPTO_SERVICE_PROTOCOL *Crypto,
                              SECURE_BOOT_RUN *Run);

#endif
