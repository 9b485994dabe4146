#include "rsa/bignum.h"

#include "driver/call_arena.h"

BIG_NUM *BigNumNew() {
  auto *Number = static_cast<BIG_NUM *>(ArenaAllocate(sizeof(BIG_NUM)));
  if (Number == nullptr) {
    return nullptr;
  }
  if (mp_init(Number) != MP_OKAY) {
    ArenaFree(Number);
    return nullptr;
  }
  return Number;
}

VOID BigNumFree(BIG_NUM *Number) {
  if (Number == nullptr) {
    return;
  }
  // A record whose initialisation failed has no digit array to give back.
  if (Number->dp != nullptr) {
    mp_clear(Number);
  }
  ArenaFree(Number);
}

// Bytes a digit holds with room to spare: the library's own byte-string import and export shift the
// whole number once per byte, which was a fifth of a 2048-bit public operation; a digit's worth at
// a time is one shift per seven bytes.
static constexpr UINTN ChunkBytes = MP_DIGIT_BIT / 8;

INT32 BigNumFromBytes(BIG_NUM *Number, const UINT8 *Bytes, UINTN Size) {
  mp_zero(Number);
  UINTN At = 0;
  while (At < Size) {
    // The first chunk takes the odd bytes, so that every later one is whole.
    const UINTN Take = At == 0 && Size % ChunkBytes != 0 ? Size % ChunkBytes : ChunkBytes;
    mp_digit Chunk = 0;
    for (UINTN Index = 0; Index < Take; Index++) {
      Chunk = (Chunk << 8) | Bytes[At + Index];
    }
    if (mp_mul_2d(Number, static_cast<int>(8 * Take), Number) != MP_OKAY || mp_add_d(Number, Chunk, Number) != MP_OKAY) {
      return -1;
    }
    At += Take;
  }
  return 0;
}

INT32 BigNumToBytes(const BIG_NUM *Number, UINT8 *Bytes, UINTN Size) {
  if (mp_isneg(Number) || mp_ubin_size(Number) > Size) {
    return -1;
  }
  BIG_NUM *Rest = BigNumNew();
  if (Rest == nullptr || mp_copy(Number, Rest) != MP_OKAY) {
    BigNumFree(Rest);
    return -1;
  }
  INT32 Result = 0;
  UINTN Left = Size;
  while (Left > 0) {
    const UINTN Take = Left < ChunkBytes ? Left : ChunkBytes;
    UINT64 Chunk = mp_get_u64(Rest);
    for (UINTN Index = 0; Index < Take; Index++) {
      Bytes[--Left] = static_cast<UINT8>(Chunk);
      Chunk >>= 8;
    }
    if (mp_div_2d(Rest, static_cast<int>(8 * Take), Rest, nullptr) != MP_OKAY) {
      Result = -1;
      break;
    }
  }
  BigNumFree(Rest);
  return Result;
}
