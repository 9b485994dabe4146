#include "digest/sha256.h"

#include "digest/sha_extensions.h"
#include "driver/base/base_library.h"

// constexpr: the portable rounds take the constants as immediates.
alignas(16) constexpr UINT32 gSha256RoundConstants[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2};

static constexpr UINT32 Sha256InitialHash[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                                0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

namespace {

struct SHA256_CONTEXT {
  UINT64 BitCount;
  UINT32 State[8];
  UINT32 Fill;  // bytes waiting in Block, 0 to 63 between updates
  UINT8 Block[64];
};

}  // namespace

static inline UINT32 Ror(UINT32 Value, int Count) { return __builtin_rotateright32(Value, Count); }

static inline UINT32 LoadBigEndian32(const UINT8 *Bytes) {
  UINT32 Value;
  __builtin_memcpy(&Value, Bytes, sizeof(Value));
  return __builtin_bswap32(Value);
}

static inline VOID StoreBigEndian32(UINT8 *Bytes, UINT32 Value) {
  Value = __builtin_bswap32(Value);
  __builtin_memcpy(Bytes, &Value, sizeof(Value));
}

// The sigma functions nested so that each costs one copy, three rotates and two xors: e.g.
// ror(ror(ror(x, 14) ^ x, 5) ^ x, 6) = ror(x, 6) ^ ror(x, 11) ^ ror(x, 25).
#define SHA256_BIG_SIGMA0(X) Ror(Ror(Ror(X, 9) ^ (X), 11) ^ (X), 2)
#define SHA256_BIG_SIGMA1(X) Ror(Ror(Ror(X, 14) ^ (X), 5) ^ (X), 6)
#define SHA256_SMALL_SIGMA0(X) (Ror(Ror(X, 11) ^ (X), 7) ^ ((X) >> 3))
#define SHA256_SMALL_SIGMA1(X) (Ror(Ror(X, 2) ^ (X), 17) ^ ((X) >> 10))

// W lives in a 16-word ring: rounds 0-15 fill it from the block, later rounds overwrite it.
#define SHA256_LOAD(Round) W[Round] = LoadBigEndian32(Blocks + 4 * (Round))
#define SHA256_EXPAND(Round) \
  W[(Round)&15] +=           \
      SHA256_SMALL_SIGMA1(W[((Round)-2) & 15]) + W[((Round)-7) & 15] + SHA256_SMALL_SIGMA0(W[((Round)-15) & 15])

// An empty asm that the compiler must assume changes Value, to fix the order of the additions:
// left alone, clang adds K last (after Sigma1) and repeats T1's additions in both of its uses.
#define SHA256_KEEP(Value) __asm__("" : "+r"(Value))

// h + K + W in one three-operand lea, which clang would split into two additions; additions are
// what this loop is bound by. The asm names the 64-bit registers because a 32-bit address would
// need a 0x67 prefix, which slows decoding; the low 32 bits of the sum ignore the upper halves.
#if defined(__x86_64__)
#define SHA256_ADD_CONSTANT_AND_WORD(H, Round)                                        \
  do {                                                                                \
    const UINT32 WordValue = W[(Round)&15];                                           \
    __asm__("leal %c2(%q0,%q1), %k0"                                                  \
            : "+r"(H)                                                                 \
            : "r"(WordValue), "i"(static_cast<INT32>(gSha256RoundConstants[Round]))); \
  } while (0)
#else
// Elsewhere the compiler's two additions are all there is.
#define SHA256_ADD_CONSTANT_AND_WORD(H, Round) H += gSha256RoundConstants[Round] + W[(Round)&15]
#endif

// T1 = h + K + W + Ch(e, f, g) + Sigma1(e). The new e is d + T1 with Sigma1 added last, to d and to
// the rest of T1 separately, so that the chain from e to the next e is Sigma1 and one addition.
// The new a is T1 + Maj + Sigma0(a), Sigma0 last for the same reason. Maj(a, b, c) =
// b ^ ((a ^ b) & (b ^ c)), and this round's b ^ c is the previous round's a ^ b, so the two
// alternate in BcPrevious/AbCurrent instead of being computed twice.
#define SHA256_ROUND(A, B, C, D, E, F, G, H, Round, BcPrevious, AbCurrent, Message) \
  Message(Round);                                                                   \
  SHA256_ADD_CONSTANT_AND_WORD(H, Round);                                           \
  H += ((F ^ G) & E) ^ G;                                                           \
  SHA256_KEEP(H);                                                                   \
  D += H;                                                                           \
  {                                                                                 \
    const UINT32 Sigma1 = SHA256_BIG_SIGMA1(E);                                     \
    D += Sigma1;                                                                    \
    H += Sigma1;                                                                    \
  }                                                                                 \
  AbCurrent = A ^ B;                                                                \
  H += (AbCurrent & BcPrevious) ^ B;                                                \
  SHA256_KEEP(H);                                                                   \
  H += SHA256_BIG_SIGMA0(A)

// Eight rounds bring the variable names back to where they started.
#define SHA256_EIGHT_ROUNDS(Round, Message)                         \
  SHA256_ROUND(A, B, C, D, E, F, G, H, (Round) + 0, X, Y, Message); \
  SHA256_ROUND(H, A, B, C, D, E, F, G, (Round) + 1, Y, X, Message); \
  SHA256_ROUND(G, H, A, B, C, D, E, F, (Round) + 2, X, Y, Message); \
  SHA256_ROUND(F, G, H, A, B, C, D, E, (Round) + 3, Y, X, Message); \
  SHA256_ROUND(E, F, G, H, A, B, C, D, (Round) + 4, X, Y, Message); \
  SHA256_ROUND(D, E, F, G, H, A, B, C, (Round) + 5, Y, X, Message); \
  SHA256_ROUND(C, D, E, F, G, H, A, B, (Round) + 6, X, Y, Message); \
  SHA256_ROUND(B, C, D, E, F, G, H, A, (Round) + 7, Y, X, Message)

static VOID Sha256CompressBlocksWithoutExtensions(UINT32 State[8], const UINT8 *Blocks, UINTN BlockCount) {
  for (; BlockCount != 0; BlockCount--, Blocks += 64) {
    UINT32 A = State[0], B = State[1], C = State[2], D = State[3];
    UINT32 E = State[4], F = State[5], G = State[6], H = State[7];
    UINT32 X = B ^ C, Y;
    UINT32 W[16];
    SHA256_EIGHT_ROUNDS(0, SHA256_LOAD);
    SHA256_EIGHT_ROUNDS(8, SHA256_LOAD);
    SHA256_EIGHT_ROUNDS(16, SHA256_EXPAND);
    SHA256_EIGHT_ROUNDS(24, SHA256_EXPAND);
    SHA256_EIGHT_ROUNDS(32, SHA256_EXPAND);
    SHA256_EIGHT_ROUNDS(40, SHA256_EXPAND);
    SHA256_EIGHT_ROUNDS(48, SHA256_EXPAND);
    SHA256_EIGHT_ROUNDS(56, SHA256_EXPAND);
    State[0] += A;
    State[1] += B;
    State[2] += C;
    State[3] += D;
    State[4] += E;
    State[5] += F;
    State[6] += G;
    State[7] += H;
  }
}

static VOID Sha256CompressBlocks(UINT32 State[8], const UINT8 *Blocks, UINTN BlockCount, BOOLEAN UseShaExtensions) {
  if (UseShaExtensions) {
#if defined(__aarch64__)
    Sha256CompressBlocksArmv8(State, Blocks, BlockCount);
#else
    Sha256CompressBlocksShaNi(State, Blocks, BlockCount);
#endif
  } else {
    Sha256CompressBlocksWithoutExtensions(State, Blocks, BlockCount);
  }
}

static VOID Sha256Update(SHA256_CONTEXT *Context, const UINT8 *Data, UINT32 Length, BOOLEAN UseShaExtensions) {
  Context->BitCount += static_cast<UINT64>(Length) << 3;
  while (Length != 0) {
    if (Context->Fill == 0 && Length >= 64) {
      // Whole blocks straight from the caller's buffer: nothing to copy.
      const UINT32 Whole = Length & ~63u;
      Sha256CompressBlocks(Context->State, Data, Whole / 64, UseShaExtensions);
      Data += Whole;
      Length -= Whole;
      continue;
    }
    UINT32 Take = 64 - Context->Fill;
    if (Take > Length) {
      Take = Length;
    }
    MoveBytes(Context->Block + Context->Fill, Data, Take);
    Context->Fill += Take;
    Data += Take;
    Length -= Take;
    if (Context->Fill == 64) {
      Sha256CompressBlocks(Context->State, Context->Block, 1, UseShaExtensions);
      Context->Fill = 0;
    }
  }
}

static VOID Sha256Finish(SHA256_CONTEXT *Context, UINT8 *Digest, BOOLEAN UseShaExtensions) {
  UINT32 Fill = Context->Fill;
  Context->Block[Fill++] = 0x80;
  if (Fill > 56) {
    FillBytes(Context->Block + Fill, 64 - Fill, 0);
    Sha256CompressBlocks(Context->State, Context->Block, 1, UseShaExtensions);
    Fill = 0;
  }
  FillBytes(Context->Block + Fill, 56 - Fill, 0);
  StoreBigEndian32(Context->Block + 56, static_cast<UINT32>(Context->BitCount >> 32));
  StoreBigEndian32(Context->Block + 60, static_cast<UINT32>(Context->BitCount));
  Sha256CompressBlocks(Context->State, Context->Block, 1, UseShaExtensions);
  for (UINTN Index = 0; Index < 8; Index++) {
    StoreBigEndian32(Digest + 4 * Index, Context->State[Index]);
  }
}

VOID Sha256Digest(UINTN Count, const UINT8 *const *DataArray, const UINTN *SizeArray, UINT8 *Digest) {
  const BOOLEAN UseShaExtensions = DigestUseShaExtensions();
  SHA256_CONTEXT Context;
  Context.BitCount = 0;
  for (UINTN Index = 0; Index < 8; Index++) {
    Context.State[Index] = Sha256InitialHash[Index];
  }
  Context.Fill = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINT32 Size = static_cast<UINT32>(SizeArray[Index]);
    if (Size != 0) {
      Sha256Update(&Context, DataArray[Index], Size, UseShaExtensions);
    }
  }
  Sha256Finish(&Context, Digest, UseShaExtensions);
  // The barrier makes the context's bytes observable, so the clear cannot be dropped as a dead store.
  FillBytes(&Context, sizeof(Context), 0);
  __asm__ volatile("" : : "r"(&Context) : "memory");
}
