#include "digest/hash_descriptor.h"

#include "digest/md5.h"
#include "digest/sha1.h"
#include "digest/sha256.h"
#include "digest/sha512.h"
#include "driver/base/base_library.h"
#include "uefi/uefi_guids.h"

namespace {

// Indexed by HASH_ID. OIDs: SHA-1 1.3.14.3.2.26, SHA-256/384/512 2.16.840.1.101.3.4.2.1/2/3, MD5
// 1.2.840.113549.2.5.
constexpr HASH_DESCRIPTOR Descriptors[] = {
    {HASH_ID_SHA1, 20, Sha1Digest, 2, {EFI_HASH_ALGORITHM_SHA1_GUID, EFI_HASH_ALGORITHM_SHA1_NOPAD_GUID},
     5, {0x2B, 0x0E, 0x03, 0x02, 0x1A}, 5,
     {15, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14}},
     {13, {0x30, 0x1F, 0x30, 0x07, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x04, 0x14}}},
    {HASH_ID_SHA256, 32, Sha256Digest, 2, {EFI_HASH_ALGORITHM_SHA256_GUID, EFI_HASH_ALGORITHM_SHA256_NOPAD_GUID},
     9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 11,
     {19, {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04,
           0x20}},
     {17, {0x30, 0x2F, 0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x04, 0x20}}},
    {HASH_ID_SHA384, 48, Sha384Digest, 1, {EFI_HASH_ALGORITHM_SHA384_GUID},
     9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 12,
     {19, {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04,
           0x30}},
     {17, {0x30, 0x3F, 0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x04, 0x30}}},
    {HASH_ID_SHA512, 64, Sha512Digest, 1, {EFI_HASH_ALGORITHM_SHA512_GUID},
     9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 13,
     {19, {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04,
           0x40}},
     {17, {0x30, 0x4F, 0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x04, 0x40}}},
    {HASH_ID_MD5, 16, Md5Digest, 0, {},
     8, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}, 4,
     {18, {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10}},
     {16, {0x30, 0x1E, 0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05, 0x04, 0x10}}},
};

// Taken from the table itself, so an added row moves the bound of HashDescriptorById along with
// it.
constexpr UINTN DescriptorCount = sizeof(Descriptors) / sizeof(Descriptors[0]);

// Each row sits at its own HASH_ID, so HashDescriptorById is an index.
constexpr bool RowsAreInIdOrder() {
  for (UINTN Index = 0; Index < DescriptorCount; Index++) {
    // Evaluated at compile time: a row inserted or moved out of order stops the build instead of
    // making an id select another digest.
    if (Descriptors[Index].Id != Index) return false;
  }
  return true;
}
static_assert(RowsAreInIdOrder(), "the descriptors are indexed by HASH_ID");

// The OID octets are the ones inside each row's DigestInfo (30 L 30 L 06 n <octets>), so the two can
// never name different digests.
constexpr bool OidOctetsMatchDigestInfo() {
  for (const HASH_DESCRIPTOR &Row : Descriptors) {
    const DIGEST_INFO_PREFIX &Prefix = Row.DigestInfoWithNull;
    if (Prefix.Octets[4] != 0x06 || Prefix.Octets[5] != Row.OidOctetCount) return false;
    for (UINTN Index = 0; Index < Row.OidOctetCount; Index++) {
      if (Prefix.Octets[6 + Index] != Row.OidOctets[Index]) return false;
    }
  }
  return true;
}
static_assert(OidOctetsMatchDigestInfo(), "each digest's OID octets are those of its DigestInfo");

}  // namespace

// HASH_ID is unsigned, so the upper bound is the only check needed: 4 gives the MD5 row, 5 gives
// null.
const HASH_DESCRIPTOR *HashDescriptorById(HASH_ID Id) { return Id < DescriptorCount ? &Descriptors[Id] : nullptr; }

const HASH_DESCRIPTOR *HashDescriptorByGuid(const EFI_GUID *Guid) {
  for (const HASH_DESCRIPTOR &Descriptor : Descriptors) {
    // GuidCount, not the array size, bounds the scan. The unused second slot of SHA-384 and
    // SHA-512 and both slots of MD5 are zero-filled, and without this bound an all-zero GUID would
    // match them.
    for (UINTN Index = 0; Index < Descriptor.GuidCount; Index++) {
      if (CompareBytes(Guid, &Descriptor.Guids[Index], sizeof(EFI_GUID)) == 0) return &Descriptor;
    }
  }
  return nullptr;
}

const HASH_DESCRIPTOR *HashDescriptorBySize(UINTN DigestSize) {
  for (const HASH_DESCRIPTOR &Descriptor : Descriptors) {
    // Without the MD5 test a length of 16 would select MD5. The remaining lengths 20, 32, 48 and
    // 64 are distinct, so row order does not affect the result.
    if (Descriptor.Id != HASH_ID_MD5 && Descriptor.DigestSize == DigestSize) return &Descriptor;
  }
  return nullptr;
}

const HASH_DESCRIPTOR *HashDescriptorByOid(const UINT8 *Octets, UINTN Count) {
  if (Octets == nullptr) return nullptr;
  for (const HASH_DESCRIPTOR &Descriptor : Descriptors) {
    if (Descriptor.OidOctetCount == Count && CompareBytes(Octets, Descriptor.OidOctets, Count) == 0) return &Descriptor;
  }
  return nullptr;
}

const HASH_DESCRIPTOR *HashDescriptorBySignatureSuffix(UINT32 Suffix) {
  for (const HASH_DESCRIPTOR &Descriptor : Descriptors) {
    // Only the final arc is compared, so the caller must already have matched the arcs before it.
    // For example, 11 selects SHA-256.
    if (Descriptor.Pkcs1SignatureSuffix == Suffix) return &Descriptor;
  }
  return nullptr;
}
