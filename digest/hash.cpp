#include "digest/hash.h"

#include "driver/base/base_library.h"

namespace {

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
  // The NOPAD GUIDs select the padded computation as well: the driver always applies the standard
  // padding.
  const HASH_DESCRIPTOR *Descriptor = HashDescriptorByGuid(HashAlgorithm);
  if (Descriptor == nullptr) {
    return EFI_UNSUPPORTED;
  }
  Descriptor->Digest(Count, DataArray, SizeArray, Digest);
  return EFI_SUCCESS;
}

INT32 HashById(HASH_ID Id, const UINT8 *const *DataArray, const UINTN *SizeArray, UINT8 *Digest, UINTN *DigestSize) {
  const HASH_DESCRIPTOR *Descriptor = HashDescriptorById(Id);
  if (Descriptor == nullptr) {
    *DigestSize = 0;
    return -1;
  }
  if (*DigestSize != Descriptor->DigestSize) {
    *DigestSize = Descriptor->DigestSize;
    return -1;
  }
  return HashWith(Descriptor, DataArray[0], SizeArray[0], Digest);
}

INT32 HashWith(const HASH_DESCRIPTOR *Hash, const UINT8 *Data, UINTN Length, UINT8 *Digest) {
  if (Hash == nullptr || !FitsDigestFunctions(Length)) {
    return -1;
  }
  const UINT8 *Fragments[] = {Data};
  const UINTN Sizes[] = {Length};
  Hash->Digest(1, Fragments, Sizes, Digest);
  return 0;
}
