#include "digest/sha1.h"

#include "digest/sha_extensions.h"
#include "driver/base/base_library.h"

static constexpr UINT32 Sha1InitialHash[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

// The first byte of the padding; the rest are zeros.
static constexpr UINT8 Sha1Padding[64] = {0x80};

namespace {

struct SHA1_CONTEXT {
  UINT32 State[5];
  UINT32 BitCount[2];  // low word, high word
  UINT8 Block[64];
};

}  // namespace

static inline UINT32 Rol(UINT32 Value, int Count) { return __builtin_rotateleft32(Value, Count); }

static inline UINT32 LoadBigEndian32(const UINT8 *Bytes) {
  UINT32 Value;
  __builtin_memcpy(&Value, Bytes, sizeof(Value));
  return __builtin_bswap32(Value);
}

static inline VOID StoreBigEndian32(UINT8 *Bytes, UINT32 Value) {
  Value = __builtin_bswap32(Value);
  __builtin_memcpy(Bytes, &Value, sizeof(Value));
}

// W lives in a 16-word ring: rounds 0-15 fill it from the block, later rounds overwrite it.
#define SHA1_LOAD(Round) W[Round] = LoadBigEndian32(Blocks + 4 * (Round))
#define SHA1_EXPAND(Round) \
  W[(Round)&15] = Rol(W[((Round) + 13) & 15] ^ W[((Round) + 8) & 15] ^ W[((Round) + 2) & 15] ^ W[(Round)&15], 1)

// Ch(b, c, d) = ((c ^ d) & b) ^ d; Maj(b, c, d) = (b & c) + ((b ^ c) & d), the two terms never
// sharing a bit, so each can be added to e on its own.
#define SHA1_CHOOSE(B, C, D, E) E += ((C ^ D) & B) ^ D
#define SHA1_PARITY(B, C, D, E) E += B ^ C ^ D
#define SHA1_MAJORITY(B, C, D, E) \
  E += B & C;                     \
  E += (B ^ C) & D

// e + K + W in one three-operand lea: clang splits such sums into two additions (and at -Os
// keeps each repeated constant in a register), and additions are what this loop is bound by.
// The asm names the 64-bit registers because a 32-bit address would need a 0x67 prefix; the low
// 32 bits of the sum do not depend on the upper halves.
#if defined(__x86_64__)
#define SHA1_ADD_CONSTANT_AND_WORD(E, Word, Constant)                                                \
  do {                                                                                               \
    const UINT32 WordValue = (Word);                                                                 \
    __asm__("leal %c2(%q0,%q1), %k0" : "+r"(E) : "r"(WordValue), "i"(static_cast<INT32>(Constant))); \
  } while (0)
#else
// Elsewhere the compiler's two additions are all there is.
#define SHA1_ADD_CONSTANT_AND_WORD(E, Word, Constant) E += static_cast<UINT32>(Constant) + (Word)
#endif

// An empty asm that the compiler must assume changes Value, to fix the order of the additions.
#define SHA1_KEEP(Value) __asm__("" : "+r"(Value))

// The new a is ((e + K + W) + f(b, c, d)) + rol(a, 5): the sum that waits for the previous round's
// a is added last, so that each round adds one rotate and one addition to the chain.
#define SHA1_ROUND(A, B, C, D, E, Round, Message, Function, Constant) \
  Message(Round);                                                     \
  SHA1_ADD_CONSTANT_AND_WORD(E, W[(Round)&15], Constant);             \
  Function(B, C, D, E);                                               \
  SHA1_KEEP(E);                                                       \
  E += Rol(A, 5);                                                     \
  B = Rol(B, 30)

// Five rounds bring the variable names back to where they started.
#define SHA1_FIVE_ROUNDS(Round, Message, Function, Constant)           \
  SHA1_ROUND(A, B, C, D, E, (Round) + 0, Message, Function, Constant); \
  SHA1_ROUND(E, A, B, C, D, (Round) + 1, Message, Function, Constant); \
  SHA1_ROUND(D, E, A, B, C, (Round) + 2, Message, Function, Constant); \
  SHA1_ROUND(C, D, E, A, B, (Round) + 3, Message, Function, Constant); \
  SHA1_ROUND(B, C, D, E, A, (Round) + 4, Message, Function, Constant)

static VOID Sha1CompressBlocksWithoutExtensions(UINT32 State[5], const UINT8 *Blocks, UINTN BlockCount) {
  for (; BlockCount != 0; BlockCount--, Blocks += 64) {
    UINT32 A = State[0], B = State[1], C = State[2], D = State[3], E = State[4];
    UINT32 W[16];
    SHA1_FIVE_ROUNDS(0, SHA1_LOAD, SHA1_CHOOSE, 0x5A827999);
    SHA1_FIVE_ROUNDS(5, SHA1_LOAD, SHA1_CHOOSE, 0x5A827999);
    SHA1_FIVE_ROUNDS(10, SHA1_LOAD, SHA1_CHOOSE, 0x5A827999);
    SHA1_ROUND(A, B, C, D, E, 15, SHA1_LOAD, SHA1_CHOOSE, 0x5A827999);
    SHA1_ROUND(E, A, B, C, D, 16, SHA1_EXPAND, SHA1_CHOOSE, 0x5A827999);
    SHA1_ROUND(D, E, A, B, C, 17, SHA1_EXPAND, SHA1_CHOOSE, 0x5A827999);
    SHA1_ROUND(C, D, E, A, B, 18, SHA1_EXPAND, SHA1_CHOOSE, 0x5A827999);
    SHA1_ROUND(B, C, D, E, A, 19, SHA1_EXPAND, SHA1_CHOOSE, 0x5A827999);
    SHA1_FIVE_ROUNDS(20, SHA1_EXPAND, SHA1_PARITY, 0x6ED9EBA1);
    SHA1_FIVE_ROUNDS(25, SHA1_EXPAND, SHA1_PARITY, 0x6ED9EBA1);
    SHA1_FIVE_ROUNDS(30, SHA1_EXPAND, SHA1_PARITY, 0x6ED9EBA1);
    SHA1_FIVE_ROUNDS(35, SHA1_EXPAND, SHA1_PARITY, 0x6ED9EBA1);
    SHA1_FIVE_ROUNDS(40, SHA1_EXPAND, SHA1_MAJORITY, 0x8F1BBCDC);
    SHA1_FIVE_ROUNDS(45, SHA1_EXPAND, SHA1_MAJORITY, 0x8F1BBCDC);
    SHA1_FIVE_ROUNDS(50, SHA1_EXPAND, SHA1_MAJORITY, 0x8F1BBCDC);
    SHA1_FIVE_ROUNDS(55, SHA1_EXPAND, SHA1_MAJORITY, 0x8F1BBCDC);
    SHA1_FIVE_ROUNDS(60, SHA1_EXPAND, SHA1_PARITY, 0xCA62C1D6);
    SHA1_FIVE_ROUNDS(65, SHA1_EXPAND, SHA1_PARITY, 0xCA62C1D6);
    SHA1_FIVE_ROUNDS(70, SHA1_EXPAND, SHA1_PARITY, 0xCA62C1D6);
    SHA1_FIVE_ROUNDS(75, SHA1_EXPAND, SHA1_PARITY, 0xCA62C1D6);
    State[0] += A;
    State[1] += B;
    State[2] += C;
    State[3] += D;
    State[4] += E;
  }
}

static VOID Sha1CompressBlocks(UINT32 State[5], const UINT8 *Blocks, UINTN BlockCount, BOOLEAN UseShaExtensions) {
  if (UseShaExtensions) {
#if defined(__aarch64__)
    Sha1CompressBlocksArmv8(State, Blocks, BlockCount);
#else
    Sha1CompressBlocksShaNi(State, Blocks, BlockCount);
#endif
  } else {
    Sha1CompressBlocksWithoutExtensions(State, Blocks, BlockCount);
  }
}

static VOID Sha1Update(SHA1_CONTEXT *Context, const UINT8 *Data, UINT32 Length, BOOLEAN UseShaExtensions) {
  UINT32 Index = (Context->BitCount[0] >> 3) & 63;
  Context->BitCount[0] += Length << 3;
  if (Context->BitCount[0] < (Length << 3)) {
    Context->BitCount[1]++;
  }
  Context->BitCount[1] += Length >> 29;

  UINT32 Done = 0;
  if (Index != 0 && Length >= 64 - Index) {
    Done = 64 - Index;
    MoveBytes(Context->Block + Index, Data, Done);
    Sha1CompressBlocks(Context->State, Context->Block, 1, UseShaExtensions);
    Index = 0;
  }
  if (Index == 0 && Length - Done >= 64) {
    // Whole blocks straight from the caller's buffer: nothing to copy.
    const UINT32 Whole = (Length - Done) & ~63u;
    Sha1CompressBlocks(Context->State, Data + Done, Whole / 64, UseShaExtensions);
    Done += Whole;
  }
  if (Done != Length) {
    MoveBytes(Context->Block + Index, Data + Done, Length - Done);
  }
}

VOID Sha1Digest(UINTN Count, const UINT8 *const *DataArray, const UINTN *SizeArray, UINT8 *Digest) {
  const BOOLEAN UseShaExtensions = DigestUseShaExtensions();
  SHA1_CONTEXT Context;
  for (UINTN Index = 0; Index < 5; Index++) {
    Context.State[Index] = Sha1InitialHash[Index];
  }
  Context.BitCount[0] = 0;
  Context.BitCount[1] = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINT32 Size = static_cast<UINT32>(SizeArray[Index]);
    if (Size != 0) {
      Sha1Update(&Context, DataArray[Index], Size, UseShaExtensions);
    }
  }

  // The length is taken before the padding changes the count.
  UINT8 Length[8];
  StoreBigEndian32(Length, Context.BitCount[1]);
  StoreBigEndian32(Length + 4, Context.BitCount[0]);
  const UINT32 Used = (Context.BitCount[0] >> 3) & 63;
  Sha1Update(&Context, Sha1Padding, Used < 56 ? 56 - Used : 120 - Used, UseShaExtensions);
  Sha1Update(&Context, Length, sizeof(Length), UseShaExtensions);
  for (UINTN Index = 0; Index < 5; Index++) {
    StoreBigEndian32(Digest + 4 * Index, Context.State[Index]);
  }

  // The barrier makes the cleared bytes observable, so the clears cannot be dropped as dead stores.
  FillBytes(&Context, sizeof(Context), 0);
  FillBytes(Length, sizeof(Length), 0);
  __asm__ volatile("" : : "r"(&Context), "r"(Length) : "memory");
}
