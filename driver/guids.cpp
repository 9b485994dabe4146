/*
 * Defines the driver's two global GUID objects from their macros.
 */
#include "include/crypto_service_protocol.h"

EFI_GUID gCryptoServiceProtocolGuid = CRYPTO_SERVICE_PROTOCOL_GUID;
EFI_GUID gTrustAnchorHobGuid = TRUST_ANCHOR_HOB_GUID;
