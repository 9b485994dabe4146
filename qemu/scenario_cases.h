// The protocol calls the harness makes at boot time and again through the converted interface.
#ifndef QEMU_SCENARIO_CASES_H_
#define QEMU_SCENARIO_CASES_H_

#include "include/crypto_service_protocol.h"

// Runs every case of the table against Crypto and reports each under Phase.
VOID RunScenario(const CHAR8 *Phase, CRYPTO_SERVICE_PROTOCOL *Crypto);

#endif
