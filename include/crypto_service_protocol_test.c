/* The public header as a C firmware component sees it: it must compile as C11 on its own. */
#include "include/crypto_service_protocol.h"

static EFI_GUID ProtocolGuid = CRYPTO_SERVICE_PROTOCOL_GUID;
static EFI_GUID HobGuid = TRUST_ANCHOR_HOB_GUID;

_Static_assert(sizeof(TYPED_BLOB) == 32, "TYPED_BLOB layout");
_Static_assert(offsetof(CRYPTO_SERVICE_PROTOCOL, Hash) == 16, "Hash is slot 2");
_Static_assert(offsetof(CRYPTO_SERVICE_PROTOCOL, VerifyTrustAnchor) == 32, "VerifyTrustAnchor is slot 4");

/* A consumer's call through the interface, with the argument types a C caller has at hand. */
EFI_STATUS HashOneBuffer(CRYPTO_SERVICE_PROTOCOL *Crypto, EFI_GUID *Algorithm, UINT8 *Data, UINTN Size,
                         UINT8 *Digest);
EFI_STATUS HashOneBuffer(CRYPTO_SERVICE_PROTOCOL *Crypto, EFI_GUID *Algorithm, UINT8 *Data, UINTN Size,
                         UINT8 *Digest) {
  UINT8 *Fragments[1] = {Data};
  UINTN Sizes[1] = {Size};
  (void)ProtocolGuid;
  (void)HobGuid;
  return Crypto->Hash(Crypto, Algorithm, 1, Fragments, Sizes, Digest);
}

EFI_STATUS CheckKey(CRYPTO_SERVICE_PROTOCOL *Crypto, TYPED_BLOB *Key);
EFI_STATUS CheckKey(CRYPTO_SERVICE_PROTOCOL *Crypto, TYPED_BLOB *Key) {
  return Crypto->VerifyTrustAnchor(Crypto, &Key->Type, Key);
}
