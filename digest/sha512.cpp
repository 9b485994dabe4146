#include "digest/sha512.h"

#include "driver/base/base_library.h"
#if defined(__aarch64__)
#include "digest/sha_extensions.h"
#endif

namespace {

constexpr UINT32 SHA512_BLOCK_SIZE = 128;
constexpr UINT32 SHA512_LENGTH_OFFSET = 112;  // where the 128-bit message length starts

constexpr UINT64 kSha512Initial[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

constexpr UINT64 kSha384Initial[8] = {
    0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
    0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};

constexpr UINT64 kRoundConstants[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

inline UINT64 Ror(UINT64 Value, unsigned Count) { return (Value >> Count) | (Value << (64 - Count)); }

// Unaligned-safe: fragments may start anywhere.
inline UINT64 LoadBig64(const UINT8 *Bytes) {
  UINT64 Value;
  __builtin_memcpy(&Value, Bytes, sizeof(Value));
  return __builtin_bswap64(Value);
}

inline void StoreBig64(UINT8 *Bytes, UINT64 Value) {
  Value = __builtin_bswap64(Value);
  __builtin_memcpy(Bytes, &Value, sizeof(Value));
}

// The compression is bound by the four integer ALUs, so the code below is shaped instruction by
// instruction; the empty asm statements cost nothing but stop the optimiser from undoing that.

// Hides a value's origin so that the optimiser cannot regroup the sums around it.
inline UINT64 Pinned(UINT64 Value) {
  __asm__("" : "+r"(Value));
  return Value;
}

// Keeps the round-constant pointer a pointer: otherwise it becomes a table base plus an index
// that competes for registers with the working variables.
inline const UINT64 *PinnedPointer(const UINT64 *Value) {
  __asm__("" : "+r"(Value));
  return Value;
}

// Loads the optimiser cannot forward from earlier stores, and constants it cannot fold into
// immediates. Left to itself it keeps all sixteen schedule words in registers and spills the
// working variables instead, and builds each round constant with a 10-byte move into a spare
// register rather than adding it from the table.
#if defined(__x86_64__)
inline UINT64 LoadFromMemory(const UINT64 &Memory) {
  UINT64 Value;
  __asm__("movq %1, %0" : "=r"(Value) : "m"(Memory));
  return Value;
}

inline UINT64 AddFromMemory(UINT64 Value, const UINT64 &Memory) {
  __asm__("addq %1, %0" : "+r"(Value) : "m"(Memory));
  return Value;
}
#else
// Elsewhere plain loads and additions: no memory operands to add from.
inline UINT64 LoadFromMemory(const UINT64 &Memory) { return Memory; }
inline UINT64 AddFromMemory(UINT64 Value, const UINT64 &Memory) { return Value + Memory; }
#endif

// Each schedule word is stored twice in a row, so that 8 bytes read one byte in are the word
// rotated right by 8 (little-endian): one rotate of sigma0 moves from the ALUs to a load port.
inline void StoreSlot(UINT64 (&Slot)[2], UINT64 Word) {
  Slot[0] = Word;
  Slot[1] = Word;
}

#if defined(__x86_64__)
inline UINT64 LoadRotatedRight8(const UINT64 (&Slot)[2]) {
  // The first operand names the address, the second tells the compiler which bytes are read.
  UINT64 Value;
  __asm__("movq %1, %0" : "=r"(Value) : "m"(reinterpret_cast<const UINT8 *>(Slot)[1]), "m"(Slot));
  return Value;
}
#else
inline UINT64 LoadRotatedRight8(const UINT64 (&Slot)[2]) { return Ror(Slot[0], 8); }
#endif

// Three independent rotates: the shortest path from A or E, which carry the rounds' dependency.
inline UINT64 BigSigma0(UINT64 A) { return Ror(A, 28) ^ Ror(A, 34) ^ Ror(A, 39); }
inline UINT64 BigSigma1(UINT64 E) { return Ror(E, 14) ^ Ror(E, 18) ^ Ror(E, 41); }
// The rotated load joins last (measured: about 3% faster than letting the compiler choose).
inline UINT64 SmallSigma0(const UINT64 (&Slot)[2]) {
  const UINT64 X = LoadFromMemory(Slot[0]);
  return Pinned(Ror(X, 1) ^ (X >> 7)) ^ LoadRotatedRight8(Slot);
}
// Nested rotates need one copy of X instead of two.
inline UINT64 SmallSigma1(UINT64 X) { return Ror(Ror(X, 42) ^ X, 19) ^ (X >> 6); }

// Message word I (0..15) into Word and its slot.
#define SHA512_LOAD(I)                                                                     \
  Word = LoadBig64(Data + 8 * (I));                                                        \
  StoreSlot(W[I], Word)

// Message word I (16..79) into Word and its slot of the 16-word rolling schedule. Word I - 2, the
// one computed last, is added last.
#define SHA512_SCHEDULE(I)                                                                 \
  Word = AddFromMemory(SmallSigma0(W[((I) - 15) & 15]), W[((I) - 7) & 15][0]);             \
  Word = Pinned(AddFromMemory(Word, W[(I) & 15][0]));                                      \
  Word += SmallSigma1(LoadFromMemory(W[((I) - 2) & 15][0]));                               \
  StoreSlot(W[(I) & 15], Word)

// One round with the names rotated instead of the values. Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)),
// and this round's a ^ b is the next round's b ^ c, so BC carries it over. Ch(e, f, g) is
// g ^ (e & (f ^ g)). H + K + W is summed first, as it is ready long before E.
#define SHA512_ROUND(A, B, C, D, E, F, G, H, I)                                            \
  do {                                                                                     \
    H = Pinned(AddFromMemory(H, K[I]) + Word);                                             \
    H = Pinned(H + (G ^ (E & (F ^ G))));                                                   \
    H += BigSigma1(E);                                                                     \
    D += H;                                                                                \
    const UINT64 AB = A ^ B;                                                               \
    H += BigSigma0(A) + (B ^ (AB & BC));                                                   \
    BC = AB;                                                                               \
  } while (0)

#define SHA512_LOADED_ROUND(A, B, C, D, E, F, G, H, I)                                     \
  SHA512_LOAD(I);                                                                          \
  SHA512_ROUND(A, B, C, D, E, F, G, H, I)

#define SHA512_SCHEDULED_ROUND(A, B, C, D, E, F, G, H, I)                                  \
  SHA512_SCHEDULE(I);                                                                      \
  SHA512_ROUND(A, B, C, D, E, F, G, H, I)

#define SHA512_EIGHT_ROUNDS(ROUND, I)                                                      \
  ROUND(a, b, c, d, e, f, g, h, (I) + 0);                                                  \
  ROUND(h, a, b, c, d, e, f, g, (I) + 1);                                                  \
  ROUND(g, h, a, b, c, d, e, f, (I) + 2);                                                  \
  ROUND(f, g, h, a, b, c, d, e, (I) + 3);                                                  \
  ROUND(e, f, g, h, a, b, c, d, (I) + 4);                                                  \
  ROUND(d, e, f, g, h, a, b, c, (I) + 5);                                                  \
  ROUND(c, d, e, f, g, h, a, b, (I) + 6);                                                  \
  ROUND(b, c, d, e, f, g, h, a, (I) + 7)

// Compresses Blocks consecutive 128-byte blocks, keeping the state in registers between them.
// Rounds 16..79 run as four passes over one unrolled 16-round body: fully unrolled, the code
// (15 KB) overflows the decoded-instruction cache and runs about 15% slower. Out of line so that
// the callers share one copy; aligned so that its speed does not depend on what the linker puts
// before it (up to 8% for a 64-byte message).
__attribute__((noinline, aligned(64))) void Sha512Compress(UINT64 *State, const UINT8 *Data, UINTN Blocks) {
#if defined(__aarch64__)
  if (DigestUseSha512Instructions()) {
    Sha512CompressBlocksArmv8(State, Data, Blocks);
    return;
  }
#endif
  UINT64 a = State[0], b = State[1], c = State[2], d = State[3];
  UINT64 e = State[4], f = State[5], g = State[6], h = State[7];
  do {
    alignas(16) UINT64 W[16][2];  // so that no rotated load crosses a cache line
    UINT64 Word;
    UINT64 BC = b ^ c;
    const UINT64 *K = kRoundConstants;
    SHA512_EIGHT_ROUNDS(SHA512_LOADED_ROUND, 0);
    SHA512_EIGHT_ROUNDS(SHA512_LOADED_ROUND, 8);
    do {
      // K is advanced by 16 per pass, so round I of the body uses the constant of round I + 16 * pass.
      SHA512_EIGHT_ROUNDS(SHA512_SCHEDULED_ROUND, 16);
      SHA512_EIGHT_ROUNDS(SHA512_SCHEDULED_ROUND, 24);
      K = PinnedPointer(K + 16);
    } while (K != kRoundConstants + 64);
    a = State[0] += a;
    b = State[1] += b;
    c = State[2] += c;
    d = State[3] += d;
    e = State[4] += e;
    f = State[5] += f;
    g = State[6] += g;
    h = State[7] += h;
    Data += SHA512_BLOCK_SIZE;
  } while (--Blocks != 0);
}

#undef SHA512_EIGHT_ROUNDS
#undef SHA512_SCHEDULED_ROUND
#undef SHA512_LOADED_ROUND
#undef SHA512_ROUND
#undef SHA512_SCHEDULE
#undef SHA512_LOAD

void Sha512Start(SHA512_CONTEXT *Context, const UINT64 *InitialValue) {
  Context->BitCount = 0;
  Context->Fill = 0;
  for (unsigned I = 0; I < 8; I++) {
    Context->State[I] = InitialValue[I];
  }
}

INT32 Sha512Run(const UINT64 *InitialValue, UINTN Count, const UINT8 *const *DataArray, const UINTN *SizeArray,
                UINT8 *Output) {
  SHA512_CONTEXT Context;
  Sha512Start(&Context, InitialValue);
  for (UINTN I = 0; I < Count; I++) {
    // A null fragment is refused by Sha512Update and so skipped.
    (VOID) Sha512Update(&Context, DataArray[I], static_cast<UINT32>(SizeArray[I]));
  }
  return Sha512Final(&Context, Output);
}

}  // namespace

#if defined(__aarch64__)
const UINT64 *Sha512RoundConstants() { return kRoundConstants; }
#endif

INT32 Sha512Update(SHA512_CONTEXT *Context, const UINT8 *Data, UINT32 Length) {
  if (Data == nullptr || Context->Fill > SHA512_BLOCK_SIZE) {
    return -1;
  }
  while (Length != 0) {
    if (Context->Fill == 0 && Length >= SHA512_BLOCK_SIZE) {
      // Whole blocks straight from the caller's buffer: same result as staging them in Block.
      const UINT32 Blocks = Length / SHA512_BLOCK_SIZE;
      Sha512Compress(Context->State, Data, Blocks);
      Context->BitCount += static_cast<UINT64>(Blocks) * (SHA512_BLOCK_SIZE * 8);
      Data += Blocks * SHA512_BLOCK_SIZE;
      Length -= Blocks * SHA512_BLOCK_SIZE;
      continue;
    }
    UINT32 Take = SHA512_BLOCK_SIZE - Context->Fill;
    if (Take > Length) {
      Take = Length;
    }
    MoveBytes(Context->Block + Context->Fill, Data, Take);
    Context->Fill += Take;
    Data += Take;
    Length -= Take;
    if (Context->Fill == SHA512_BLOCK_SIZE) {
      Sha512Compress(Context->State, Context->Block, 1);
      Context->BitCount += SHA512_BLOCK_SIZE * 8;
      Context->Fill = 0;
    }
  }
  return 0;
}

INT32 Sha512Final(SHA512_CONTEXT *Context, UINT8 *Output) {
  if (Output == nullptr || Context->Fill >= SHA512_BLOCK_SIZE) {
    return -1;
  }
  Context->BitCount += static_cast<UINT64>(Context->Fill) * 8;
  Context->Block[Context->Fill++] = 0x80;
  if (Context->Fill > SHA512_LENGTH_OFFSET) {
    // No room left for the length: it goes into one more block.
    FillBytes(Context->Block + Context->Fill, SHA512_BLOCK_SIZE - Context->Fill, 0);
    Sha512Compress(Context->State, Context->Block, 1);
    Context->Fill = 0;
  }
  // The upper 64 bits of the 128-bit length (bytes 112..119) are always zero.
  FillBytes(Context->Block + Context->Fill, SHA512_BLOCK_SIZE - 8 - Context->Fill, 0);
  StoreBig64(Context->Block + SHA512_BLOCK_SIZE - 8, Context->BitCount);
  Sha512Compress(Context->State, Context->Block, 1);
  for (unsigned I = 0; I < 8; I++) {
    StoreBig64(Output + 8 * I, Context->State[I]);
  }
  return 0;
}

VOID Sha512Digest(UINTN Count, const UINT8 *const *DataArray, const UINTN *SizeArray, UINT8 *Digest) {
  // Sha512Final writes nothing for a null Digest.
  (VOID) Sha512Run(kSha512Initial, Count, DataArray, SizeArray, Digest);
}

VOID Sha384Digest(UINTN Count, const UINT8 *const *DataArray, const UINTN *SizeArray, UINT8 *Digest) {
  if (Digest == nullptr) {
    return;
  }
  // SHA-384 is SHA-512 from another initial value, cut to 48 bytes. Full is not cleared: the
  // context left on the stack holds the same state words.
  UINT8 Full[64];
  if (Sha512Run(kSha384Initial, Count, DataArray, SizeArray, Full) == 0) {
    MoveBytes(Digest, Full, 48);
  }
}
