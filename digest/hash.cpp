#include "digest/hash.h"

#include "digest/md5.h"
#include "digest/sha1.h"
#include "digest/sha256.h"
#include "digest/sha512.h"
#include "driver/base_library.h"
#include "uefi/uefi_guids.h"

namespace {

using DIGEST_FUNCTION = VOID (*)(UINTN Count, const UINT8 *const *DataArray, const UINTN *SizeArray, UINT8 *Digest);

// Sha512Digest reports a result no caller of Hash or HashById looks at.
VOID Sha512DigestIgnoringResult(UINTN Count, const UINT8 *const *DataArray, const UINTN *SizeArray, UINT8 *Digest) {
  Sha512Digest(Count, DataArray, SizeArray, Digest);
}

struct HASH_ALGORITHM {
  EFI_GUID Guid;
  DIGEST_FUNCTION Digest;
};

// In the order Hash compares them. The NOPAD GUIDs select the padded computation as well: the
// driver always applies the standard padding.
constexpr HASH_ALGORITHM HashAlgorithms[] = {
    {EFI_HASH_ALGORITHM_SHA256_GUID, Sha256Digest},
    {EFI_HASH_ALGORITHM_SHA256_NOPAD_GUID, Sha256Digest},
    {EFI_HASH_ALGORITHM_SHA1_GUID, Sha1Digest},
    {EFI_HASH_ALGORITHM_SHA1_NOPAD_GUID, Sha1Digest},
    {EFI_HASH_ALGORITHM_SHA384_GUID, Sha384Digest},
    {EFI_HASH_ALGORITHM_SHA512_GUID, Sha512DigestIgnoringResult},
};

struct HASH_BY_ID {
  DIGEST_FUNCTION Digest;
  UINTN DigestSize;
};

// Indexed by HASH_ID.
constexpr HASH_BY_ID HashesById[] = {
    {Sha1Digest, 20}, {Sha256Digest, 32}, {Sha384Digest, 48}, {Sha512DigestIgnoringResult, 64}, {Md5Digest, 16},
};

// The digest functions count a fragment in 32 bits: a longer one would be hashed as its low part
// and reported as hashed whole.
bool FitsDigestFunctions(UINTN Size) { return static_cast<UINT64>(Size) <= 0xFFFFFFFFu; }

}  // namespace

EFI_STATUS EFIAPI Hash(CRYPTO_SERVICE_PROTOCOL *, const EFI_GUID *HashAlgorithm, UINTN Count, UINT8 **DataArray,
                       UINTN *SizeArray, UINT8 *Digest) {
  if (HashAlgorithm == nullptr || DataArray == nullptr || SizeArray == nullptr || Digest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!FitsDigestFunctions(SizeArray[Index]) || (DataArray[Index] == nullptr && SizeArray[Index] != 0)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  for (const HASH_ALGORITHM &Algorithm : HashAlgorithms) {
    if (CompareBytes(HashAlgorithm, &Algorithm.Guid, sizeof(EFI_GUID)) == 0) {
      Algorithm.Digest(Count, DataArray, SizeArray, Digest);
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

INT32 HashById(HASH_ID Id, const UINT8 *const *DataArray, const UINTN *SizeArray, UINT8 *Digest, UINTN *DigestSize) {
  if (Id >= sizeof(HashesById) / sizeof(HashesById[0])) {
    *DigestSize = 0;
    return -1;
  }
  if (*DigestSize != HashesById[Id].DigestSize) {
    *DigestSize = HashesById[Id].DigestSize;
    return -1;
  }
  if (!FitsDigestFunctions(SizeArray[0])) {
    return -1;
  }
  HashesById[Id].Digest(1, DataArray, SizeArray, Digest);
  return 0;
}
