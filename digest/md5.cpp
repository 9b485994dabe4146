#include "digest/md5.h"

#include "driver/base/base_library.h"

namespace {

constexpr UINT32 MD5_BLOCK_SIZE = 64;
constexpr UINT32 MD5_LENGTH_OFFSET = 56;  // where the 64-bit bit count starts

struct MD5_CONTEXT {
  UINT32 State[4];
  UINT32 BitCountLow;
  UINT32 BitCountHigh;
  UINT8 Block[MD5_BLOCK_SIZE];
};

// T[i] = floor(2^32 * |sin(i + 1)|), RFC 1321 section 3.4.
constexpr UINT32 kSineTable[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline UINT32 Rol(UINT32 Value, unsigned Count) { return (Value << Count) | (Value >> (32 - Count)); }

// Unaligned-safe: the caller's buffer may start anywhere.
inline UINT32 LoadLittle32(const UINT8 *Bytes) {
  UINT32 Value;
  __builtin_memcpy(&Value, Bytes, sizeof(Value));
  return Value;
}

inline void StoreLittle32(UINT8 *Bytes, UINT32 Value) { __builtin_memcpy(Bytes, &Value, sizeof(Value)); }

// Hides a value's origin from the optimiser so that it cannot regroup the sums around it.
inline UINT32 Pinned(UINT32 Value) {
  __asm__("" : "+r"(Value));
  return Value;
}

// Every step is A = B + ((A + X[K] + T[I] + f(B, C, D)) <<< S), and only f waits for the previous
// step's result B: A + X[K] + T[I] is summed first (the compiler would add the constant last), and
// f is written so that the fewest operations follow B.
// F(b, c, d) = (b & c) | (~b & d) = d ^ (b & (c ^ d)): c ^ d does not wait for B.
#define MD5_STEP_F(A, B, C, D, K, S, I)                                                    \
  A = Pinned(A + LoadLittle32(Data + 4 * (K)) + kSineTable[I]);                            \
  A = B + Rol(A + (D ^ (B & Pinned(C ^ D))), S)
// G(b, c, d) = (b & d) | (c & ~d); the two terms never share a bit, so they can be added apart,
// and c & ~d does not wait for B.
#define MD5_STEP_G(A, B, C, D, K, S, I)                                                    \
  A = Pinned(A + LoadLittle32(Data + 4 * (K)) + kSineTable[I]);                            \
  A = Pinned(A + (C & ~D));                                                                \
  A = B + Rol(A + (B & D), S)
// H(b, c, d) = b ^ c ^ d with c ^ d first.
#define MD5_STEP_H(A, B, C, D, K, S, I)                                                    \
  A = Pinned(A + LoadLittle32(Data + 4 * (K)) + kSineTable[I]);                            \
  A = B + Rol(A + (B ^ Pinned(C ^ D)), S)
// I(b, c, d) = c ^ (b | ~d) with ~d first.
#define MD5_STEP_I(A, B, C, D, K, S, I)                                                    \
  A = Pinned(A + LoadLittle32(Data + 4 * (K)) + kSineTable[I]);                            \
  A = B + Rol(A + (C ^ (B | Pinned(~D))), S)

// Compresses Blocks consecutive 64-byte blocks, keeping the state in registers between them.
// Out of line so that the callers share one copy of the unrolled steps; aligned so that its speed
// does not depend on what the linker puts before it.
__attribute__((noinline, aligned(64))) void Md5Compress(UINT32 *State, const UINT8 *Data, UINTN Blocks) {
  UINT32 a = State[0], b = State[1], c = State[2], d = State[3];
  do {
    MD5_STEP_F(a, b, c, d, 0, 7, 0);
    MD5_STEP_F(d, a, b, c, 1, 12, 1);
    MD5_STEP_F(c, d, a, b, 2, 17, 2);
    MD5_STEP_F(b, c, d, a, 3, 22, 3);
    MD5_STEP_F(a, b, c, d, 4, 7, 4);
    MD5_STEP_F(d, a, b, c, 5, 12, 5);
    MD5_STEP_F(c, d, a, b, 6, 17, 6);
    MD5_STEP_F(b, c, d, a, 7, 22, 7);
    MD5_STEP_F(a, b, c, d, 8, 7, 8);
    MD5_STEP_F(d, a, b, c, 9, 12, 9);
    MD5_STEP_F(c, d, a, b, 10, 17, 10);
    MD5_STEP_F(b, c, d, a, 11, 22, 11);
    MD5_STEP_F(a, b, c, d, 12, 7, 12);
    MD5_STEP_F(d, a, b, c, 13, 12, 13);
    MD5_STEP_F(c, d, a, b, 14, 17, 14);
    MD5_STEP_F(b, c, d, a, 15, 22, 15);

    MD5_STEP_G(a, b, c, d, 1, 5, 16);
    MD5_STEP_G(d, a, b, c, 6, 9, 17);
    MD5_STEP_G(c, d, a, b, 11, 14, 18);
    MD5_STEP_G(b, c, d, a, 0, 20, 19);
    MD5_STEP_G(a, b, c, d, 5, 5, 20);
    MD5_STEP_G(d, a, b, c, 10, 9, 21);
    MD5_STEP_G(c, d, a, b, 15, 14, 22);
    MD5_STEP_G(b, c, d, a, 4, 20, 23);
    MD5_STEP_G(a, b, c, d, 9, 5, 24);
    MD5_STEP_G(d, a, b, c, 14, 9, 25);
    MD5_STEP_G(c, d, a, b, 3, 14, 26);
    MD5_STEP_G(b, c, d, a, 8, 20, 27);
    MD5_STEP_G(a, b, c, d, 13, 5, 28);
    MD5_STEP_G(d, a, b, c, 2, 9, 29);
    MD5_STEP_G(c, d, a, b, 7, 14, 30);
    MD5_STEP_G(b, c, d, a, 12, 20, 31);

    MD5_STEP_H(a, b, c, d, 5, 4, 32);
    MD5_STEP_H(d, a, b, c, 8, 11, 33);
    MD5_STEP_H(c, d, a, b, 11, 16, 34);
    MD5_STEP_H(b, c, d, a, 14, 23, 35);
    MD5_STEP_H(a, b, c, d, 1, 4, 36);
    MD5_STEP_H(d, a, b, c, 4, 11, 37);
    MD5_STEP_H(c, d, a, b, 7, 16, 38);
    MD5_STEP_H(b, c, d, a, 10, 23, 39);
    MD5_STEP_H(a, b, c, d, 13, 4, 40);
    MD5_STEP_H(d, a, b, c, 0, 11, 41);
    MD5_STEP_H(c, d, a, b, 3, 16, 42);
    MD5_STEP_H(b, c, d, a, 6, 23, 43);
    MD5_STEP_H(a, b, c, d, 9, 4, 44);
    MD5_STEP_H(d, a, b, c, 12, 11, 45);
    MD5_STEP_H(c, d, a, b, 15, 16, 46);
    MD5_STEP_H(b, c, d, a, 2, 23, 47);

    MD5_STEP_I(a, b, c, d, 0, 6, 48);
    MD5_STEP_I(d, a, b, c, 7, 10, 49);
    MD5_STEP_I(c, d, a, b, 14, 15, 50);
    MD5_STEP_I(b, c, d, a, 5, 21, 51);
    MD5_STEP_I(a, b, c, d, 12, 6, 52);
    MD5_STEP_I(d, a, b, c, 3, 10, 53);
    MD5_STEP_I(c, d, a, b, 10, 15, 54);
    MD5_STEP_I(b, c, d, a, 1, 21, 55);
    MD5_STEP_I(a, b, c, d, 8, 6, 56);
    MD5_STEP_I(d, a, b, c, 15, 10, 57);
    MD5_STEP_I(c, d, a, b, 6, 15, 58);
    MD5_STEP_I(b, c, d, a, 13, 21, 59);
    MD5_STEP_I(a, b, c, d, 4, 6, 60);
    MD5_STEP_I(d, a, b, c, 11, 10, 61);
    MD5_STEP_I(c, d, a, b, 2, 15, 62);
    MD5_STEP_I(b, c, d, a, 9, 21, 63);

    a = State[0] += a;
    b = State[1] += b;
    c = State[2] += c;
    d = State[3] += d;
    Data += MD5_BLOCK_SIZE;
  } while (--Blocks != 0);
}

#undef MD5_STEP_I
#undef MD5_STEP_H
#undef MD5_STEP_G
#undef MD5_STEP_F

}  // namespace

VOID Md5Digest(UINTN Count, const UINT8 *const *DataArray, const UINTN *SizeArray, UINT8 *Digest) {
  (VOID) Count;
  const UINT8 *Data = DataArray[0];
  const UINT32 Length = static_cast<UINT32>(SizeArray[0]);

  MD5_CONTEXT Context;
  Context.State[0] = 0x67452301;
  Context.State[1] = 0xefcdab89;
  Context.State[2] = 0x98badcfe;
  Context.State[3] = 0x10325476;
  Context.BitCountLow = Length << 3;
  Context.BitCountHigh = Length >> 29;

  const UINT32 Blocks = Length / MD5_BLOCK_SIZE;
  if (Blocks != 0) {
    // Whole blocks straight from the caller's buffer: same result as staging them in Block.
    Md5Compress(Context.State, Data, Blocks);
  }
  const UINT32 Rest = Length % MD5_BLOCK_SIZE;
  if (Rest != 0) {
    // Only here is the buffer's tail read: a size of 0 never touches DataArray[0]'s bytes.
    MoveBytes(Context.Block, Data + Blocks * MD5_BLOCK_SIZE, Rest);
  }
  Context.Block[Rest] = 0x80;
  if (Rest >= MD5_LENGTH_OFFSET) {
    // No room left for the bit count: it goes into one more block.
    FillBytes(Context.Block + Rest + 1, MD5_BLOCK_SIZE - Rest - 1, 0);
    Md5Compress(Context.State, Context.Block, 1);
    FillBytes(Context.Block, MD5_LENGTH_OFFSET, 0);
  } else {
    FillBytes(Context.Block + Rest + 1, MD5_LENGTH_OFFSET - Rest - 1, 0);
  }
  StoreLittle32(Context.Block + MD5_LENGTH_OFFSET, Context.BitCountLow);
  StoreLittle32(Context.Block + MD5_LENGTH_OFFSET + 4, Context.BitCountHigh);
  Md5Compress(Context.State, Context.Block, 1);
  for (unsigned I = 0; I < 4; I++) {
    StoreLittle32(Digest + 4 * I, Context.State[I]);
  }

  // The context held message bytes; the barrier keeps the clear from being dropped as a dead store.
  FillBytes(&Context, sizeof(Context), 0);
  __asm__ __volatile__("" : : "r"(&Context) : "memory");
}
