// The protocol calls the harness makes at boot time and again through the converted interface.
#ifndef QEMU_SCENARIO_CASES_H_
#define QEMU_SCENARIO_CASES_H_

#include "include/crypto_service_protocol.h"
#include "uefi/uefi_tables.h"

// Which trust anchor the harness handed over; the anchor rows of the table follow it.
enum HARNESS_ANCHOR { HarnessAnchorNone, HarnessAnchorSha256, HarnessAnchorX509 };

// The X.509 anchor of qemu/fixtures, for the harness to hand over.
const UINT8 *HarnessAnchorCertificate(UINTN *Size);

// Runs every case of the table and every row of pkcs7/fixtures/verdicts.tsv against Crypto and
// reports each under Phase. BootServices is the firmware's table at boot time and null after
// ExitBootServices: it picks the rows that differ between the two phases (the certificate lists in
// boot-services pool, which the harness frees). WrongExpectation expects the first verdict row
// wrongly, to prove that a mismatch fails the run.
VOID RunScenario(const CHAR8 *Phase, CRYPTO_SERVICE_PROTOCOL *Crypto, HARNESS_ANCHOR Anchor,
                 EFI_BOOT_SERVICES *BootServices, BOOLEAN WrongExpectation);

#endif
