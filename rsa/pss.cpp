#include "rsa/pss.h"

#include "digest/hash_descriptor.h"
#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"
#include "rsa/rsa_public_operation.h"

constexpr UINT32 PSS_TRAILER = 0xBC;
constexpr UINT32 PSS_PREFIX_ZEROS = 8;  // M' = 8 zero octets || mHash || salt

namespace {

// A hash the PSS code may run: one of the SHA family (MD5 is never chosen by length either).
bool PssHash(const HASH_DESCRIPTOR *Hash) { return Hash != nullptr && Hash->Id != HASH_ID_MD5; }

// MGF1 under Hash (null: none known), over a seed of any length.
UINT32 Mgf1Mask(const HASH_DESCRIPTOR *Hash, const UINT8 *Seed, UINT32 SeedLength, UINT8 *Mask, UINT32 MaskLength);

}  // namespace

UINT32 Mgf1Generate(const UINT8 *Seed, UINT32 SeedLength, UINT8 *Mask, UINT32 MaskLength) {
  return Mgf1GenerateWithHash(SeedLength, Seed, SeedLength, Mask, MaskLength);
}

UINT32 Mgf1GenerateWithHash(UINT32 HashLength, const UINT8 *Seed, UINT32 SeedLength, UINT8 *Mask, UINT32 MaskLength) {
  return Mgf1Mask(HashDescriptorBySize(HashLength), Seed, SeedLength, Mask, MaskLength);
}

namespace {

UINT32 Mgf1Mask(const HASH_DESCRIPTOR *Hash, const UINT8 *Seed, UINT32 SeedLength, UINT8 *Mask, UINT32 MaskLength) {
  if (MaskLength != 0 && (Seed == nullptr || Mask == nullptr)) {
    return RSA_PAD_INVALID_PACKET;
  }
  if (MaskLength == 0) {
    return RSA_PAD_OK;
  }
  if (!PssHash(Hash)) {
    return RSA_PAD_INVALID_HASH;
  }
  // One digest's worth: the counter's four octets on the way in, the digest on the way out (every
  // digest of the family is longer than four octets).
  const UINT32 BlockLength = static_cast<UINT32>(Hash->DigestSize);
  auto *Block = static_cast<UINT8 *>(ArenaAllocate(BlockLength));
  if (Block == nullptr) {
    return RSA_PAD_OUT_OF_MEMORY;
  }
  UINT32 Produced = 0;
  UINT32 Counter = 0;
  while (Produced < MaskLength) {
    Block[0] = static_cast<UINT8>(Counter >> 24);
    Block[1] = static_cast<UINT8>(Counter >> 16);
    Block[2] = static_cast<UINT8>(Counter >> 8);
    Block[3] = static_cast<UINT8>(Counter);
    Counter++;
    const UINT8 *const Data[2] = {Seed, Block};
    const UINTN Sizes[2] = {SeedLength, 4};
    Hash->Digest(2, Data, Sizes, Block);
    const UINT32 Missing = MaskLength - Produced;
    const UINT32 Take = Missing < BlockLength ? Missing : BlockLength;
    MoveBytes(Mask + Produced, Block, Take);
    Produced += Take;
  }
  ArenaFree(Block);
  return RSA_PAD_OK;
}

// Steps after the size checks, on EM itself (EmLen octets, emBits = EmBits) and three EmLen-byte
// arena buffers. Hash (of HashLength octets) makes M', MgfHash the mask; either may be null, which
// refuses where that hash would run.
UINT32 PssCheck(const UINT8 *MessageHash, UINT32 HashLength, const HASH_DESCRIPTOR *Hash,
                const HASH_DESCRIPTOR *MgfHash, const UINT8 *Em, UINT32 EmLen, UINT32 SaltLength, UINT32 EmBits,
                UINT8 *Db, UINT8 *Mask, UINT8 *HashPrime) {
  if (Em[EmLen - 1] != PSS_TRAILER) {
    return RSA_PAD_INVALID_PACKET;
  }
  // The caller made sure EmLen >= HashLength + SaltLength + 2, so none of these wraps.
  const UINT32 DbLen = EmLen - HashLength - 1;
  const UINT8 *H = Em + DbLen;
  MoveBytes(Db, Em, DbLen);

  // EmLen = ceil(emBits/8) puts z, the count of leftmost bits that must be zero, in 0..7.
  const UINT32 Z = 8 * EmLen - EmBits;
  const UINT8 TopBits = static_cast<UINT8>(0xFFu << (8 - Z));
  if ((Em[0] & TopBits) != 0) {
    return RSA_PAD_INVALID_PACKET;
  }

  const UINT32 MaskOutcome = Mgf1Mask(MgfHash, H, HashLength, Mask, DbLen);
  if (MaskOutcome != RSA_PAD_OK) {
    return MaskOutcome;
  }
  for (UINT32 Index = 0; Index < DbLen; Index++) {
    Db[Index] = static_cast<UINT8>(Db[Index] ^ Mask[Index]);
  }
  Db[0] = static_cast<UINT8>(Db[0] & ~TopBits);

  // DB = PS (zeros) || 0x01 || salt.
  const UINT32 PaddingLength = DbLen - SaltLength - 1;
  for (UINT32 Index = 0; Index < PaddingLength; Index++) {
    if (Db[Index] != 0x00) {
      return RSA_PAD_INVALID_PACKET;
    }
  }
  if (Db[PaddingLength] != 0x01) {
    return RSA_PAD_INVALID_PACKET;
  }

  static const UINT8 Zeros[PSS_PREFIX_ZEROS] = {};
  const UINT8 *const Data[3] = {Zeros, MessageHash, Db + (DbLen - SaltLength)};
  const UINTN Sizes[3] = {PSS_PREFIX_ZEROS, HashLength, SaltLength};
  if (!PssHash(Hash)) {
    return RSA_PAD_INVALID_HASH;
  }
  Hash->Digest(3, Data, Sizes, HashPrime);
  return CompareBytes(HashPrime, H, HashLength) == 0 ? RSA_PAD_OK : RSA_PAD_MISMATCH;
}

// PssVerifyWithMgf with its hashes found (null for none).
UINT32 PssVerifyWithHashes(const UINT8 *MessageHash, UINT32 HashLength, const HASH_DESCRIPTOR *Hash,
                           const HASH_DESCRIPTOR *MgfHash, const UINT8 *Em, UINT32 EmLength, UINT32 SaltLength,
                           UINT32 ModulusBits) {
  // The block is k = ceil(modBits/8) octets; EM is its last emLen = ceil((modBits-1)/8), since
  // emBits = modBits - 1 (RFC 8017, 8.1.2). When modBits is 1 mod 8 that is k - 1 octets, and the
  // octet before EM must be zero.
  if (ModulusBits == 0) {
    return RSA_PAD_INVALID_SIZE;
  }
  const UINT32 K = ModulusBits / 8 + (ModulusBits % 8 != 0 ? 1 : 0);
  const UINT32 EmBits = ModulusBits - 1;
  const UINT32 EmLen = EmBits / 8 + (EmBits % 8 != 0 ? 1 : 0);
  // EmLen < HashLength + SaltLength + 2, tested by subtraction so that no sum can wrap.
  if (SaltLength > EmLen || EmLen - SaltLength < 2 || EmLen - SaltLength - 2 < HashLength || EmLength != K) {
    return RSA_PAD_INVALID_SIZE;
  }
  if (Em == nullptr || MessageHash == nullptr) {
    return RSA_PAD_INVALID_PACKET;
  }
  const UINT32 Leading = K - EmLen;
  UINT8 *Db = static_cast<UINT8 *>(ArenaAllocate(EmLen));
  UINT8 *Mask = Db != nullptr ? static_cast<UINT8 *>(ArenaAllocate(EmLen)) : nullptr;
  UINT8 *HashPrime = Mask != nullptr ? static_cast<UINT8 *>(ArenaAllocate(EmLen)) : nullptr;
  UINT32 Outcome = RSA_PAD_OUT_OF_MEMORY;
  if (HashPrime != nullptr) {
    Outcome = Leading != 0 && Em[0] != 0x00
                  ? RSA_PAD_INVALID_PACKET
                  : PssCheck(MessageHash, HashLength, Hash, MgfHash, Em + Leading, EmLen, SaltLength, EmBits, Db,
                             Mask, HashPrime);
  }
  // ArenaFree zeroes what it releases, so no unmasked salt or digest stays behind.
  if (HashPrime != nullptr) {
    ArenaFree(HashPrime);
  }
  if (Mask != nullptr) {
    ArenaFree(Mask);
  }
  if (Db != nullptr) {
    ArenaFree(Db);
  }
  return Outcome;
}

}  // namespace

UINT32 PssVerifyWithMgf(const UINT8 *MessageHash, UINT32 HashLength, UINT32 MgfHashLength, const UINT8 *Em,
                        UINT32 EmLength, UINT32 SaltLength, UINT32 ModulusBits) {
  return PssVerifyWithHashes(MessageHash, HashLength, HashDescriptorBySize(HashLength),
                             HashDescriptorBySize(MgfHashLength), Em, EmLength, SaltLength, ModulusBits);
}

UINT32 PssVerify(const UINT8 *MessageHash, UINT32 HashLength, const UINT8 *Em, UINT32 EmLength, UINT32 SaltLength,
                 UINT32 ModulusBits) {
  return PssVerifyWithMgf(MessageHash, HashLength, HashLength, Em, EmLength, SaltLength, ModulusBits);
}

INT32 PssVerifySignature(const RSA_PUBLIC_KEY *Key, const UINT8 *Signature, UINTN SignatureLength,
                         const UINT8 *Digest, const HASH_DESCRIPTOR *Hash, UINT32 SaltLength,
                         const HASH_DESCRIPTOR *MgfHash) {
  if (!PssHash(Hash)) {
    return -1;
  }
  UINTN BlockLength = 0;
  UINT8 *Block = RsaOpenSignature(Key, Signature, SignatureLength, &BlockLength);
  if (Block == nullptr) {
    return -1;
  }
  // emBits follows from the modulus's real bit count, not from 8·k: under a 2047-bit key one more
  // leading bit of EM is zero, and under a (8m + 1)-bit key EM is one octet shorter than the block.
  const UINT32 ModulusBits = static_cast<UINT32>(mp_count_bits(Key->Modulus));
  const INT32 Result = PssVerifyWithHashes(Digest, static_cast<UINT32>(Hash->DigestSize), Hash, MgfHash, Block,
                                           static_cast<UINT32>(BlockLength), SaltLength, ModulusBits) == RSA_PAD_OK
                           ? 0
                           : -1;
  ArenaFree(Block);
  return Result;
}
