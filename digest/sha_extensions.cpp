#include "digest/sha_extensions.h"

// The translation unit is built with -mno-sse like the rest of the driver; only the two block
// functions enable SSE, per function, so the compiler cannot put XMM code anywhere else. clang's
// intrinsic headers are freestanding and carry their own per-function target attributes.
#include <immintrin.h>

#define SHA_EXTENSIONS_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// 0 until CPUID has been asked, then 1 (absent) or 2 (present). Plain zero-initialised data: no
// guard variable and nothing to run before the entry point.
static UINT8 gShaExtensionsProbe;
static BOOLEAN gForcePortable;

static VOID Cpuid(UINT32 Leaf, UINT32 Subleaf, UINT32 Registers[4]) {
  __asm__ volatile("cpuid"
                   : "=a"(Registers[0]), "=b"(Registers[1]), "=c"(Registers[2]), "=d"(Registers[3])
                   : "a"(Leaf), "c"(Subleaf));
}

BOOLEAN ShaExtensionsAvailable() {
  if (gShaExtensionsProbe == 0) {
    UINT32 Registers[4];
    BOOLEAN Present = FALSE;
    Cpuid(0, 0, Registers);
    // Leaf 0 reports the highest leaf there is; leaf 7 may be absent.
    if (Registers[0] >= 7) {
      Cpuid(1, 0, Registers);
      const BOOLEAN Ssse3 = (Registers[2] >> 9) & 1;
      const BOOLEAN Sse41 = (Registers[2] >> 19) & 1;
      Cpuid(7, 0, Registers);
      const BOOLEAN Sha = (Registers[1] >> 29) & 1;
      Present = Ssse3 && Sse41 && Sha;
    }
    gShaExtensionsProbe = Present ? 2 : 1;
  }
  return gShaExtensionsProbe == 2;
}

VOID DigestForcePortable(BOOLEAN Force) { gForcePortable = Force; }

BOOLEAN DigestUseShaExtensions() { return !gForcePortable && ShaExtensionsAvailable(); }

// Each 16-byte load holds four big-endian message words.
#define SHA_LOAD(Offset) _mm_loadu_si128(reinterpret_cast<const __m128i *>(Blocks + (Offset)))

// Four rounds: sha256rnds2 takes two words of W+K from the low half of its third operand.
#define SHA256_ROUNDS(Message, Quad)                                                                                   \
  do {                                                                                                                 \
    __m128i Wk =                                                                                                       \
        _mm_add_epi32(Message, _mm_load_si128(reinterpret_cast<const __m128i *>(&gSha256RoundConstants[4 * (Quad)]))); \
    Cdgh = _mm_sha256rnds2_epu32(Cdgh, Abef, Wk);                                                                      \
    Wk = _mm_shuffle_epi32(Wk, 0x0E);                                                                                  \
    Abef = _mm_sha256rnds2_epu32(Abef, Cdgh, Wk);                                                                      \
  } while (0)

// Next (W[t-16..t-13], already through sha256msg1) becomes W[t..t+3], given Current = W[t-4..t-1]
// and Previous = W[t-8..t-5].
#define SHA256_SCHEDULE(Next, Current, Previous) \
  Next = _mm_sha256msg2_epu32(_mm_add_epi32(Next, _mm_alignr_epi8(Current, Previous, 4)), Current)

#define SHA256_QUAD(Current, Next, Previous, Quad) \
  SHA256_ROUNDS(Current, Quad);                    \
  SHA256_SCHEDULE(Next, Current, Previous);        \
  Previous = _mm_sha256msg1_epu32(Previous, Current)

SHA_EXTENSIONS_TARGET VOID Sha256CompressBlocksShaNi(UINT32 State[8], const UINT8 *Blocks, UINTN BlockCount) {
  const __m128i ByteSwap = _mm_set_epi64x(0x0C0D0E0F08090A0BULL, 0x0405060700010203ULL);
  // The instructions keep the state as ABEF and CDGH, named top lane first: A and C on top. The
  // other values are named lowest lane first.
  const __m128i Badc = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(State)), 0xB1);
  const __m128i Hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(State + 4)), 0x1B);
  __m128i Abef = _mm_alignr_epi8(Badc, Hgfe, 8);
  __m128i Cdgh = _mm_blend_epi16(Hgfe, Badc, 0xF0);

  for (; BlockCount != 0; BlockCount--, Blocks += 64) {
    const __m128i AbefStart = Abef;
    const __m128i CdghStart = Cdgh;
    __m128i M0 = _mm_shuffle_epi8(SHA_LOAD(0), ByteSwap);
    SHA256_ROUNDS(M0, 0);
    __m128i M1 = _mm_shuffle_epi8(SHA_LOAD(16), ByteSwap);
    SHA256_ROUNDS(M1, 1);
    M0 = _mm_sha256msg1_epu32(M0, M1);
    __m128i M2 = _mm_shuffle_epi8(SHA_LOAD(32), ByteSwap);
    SHA256_ROUNDS(M2, 2);
    M1 = _mm_sha256msg1_epu32(M1, M2);
    __m128i M3 = _mm_shuffle_epi8(SHA_LOAD(48), ByteSwap);
    SHA256_QUAD(M3, M0, M2, 3);
    SHA256_QUAD(M0, M1, M3, 4);
    SHA256_QUAD(M1, M2, M0, 5);
    SHA256_QUAD(M2, M3, M1, 6);
    SHA256_QUAD(M3, M0, M2, 7);
    SHA256_QUAD(M0, M1, M3, 8);
    SHA256_QUAD(M1, M2, M0, 9);
    SHA256_QUAD(M2, M3, M1, 10);
    SHA256_QUAD(M3, M0, M2, 11);
    SHA256_QUAD(M0, M1, M3, 12);
    SHA256_ROUNDS(M1, 13);
    SHA256_SCHEDULE(M2, M1, M0);
    SHA256_ROUNDS(M2, 14);
    SHA256_SCHEDULE(M3, M2, M1);
    SHA256_ROUNDS(M3, 15);
    Abef = _mm_add_epi32(Abef, AbefStart);
    Cdgh = _mm_add_epi32(Cdgh, CdghStart);
  }

  const __m128i AbefFromLow = _mm_shuffle_epi32(Abef, 0x1B);
  const __m128i Ghcd = _mm_shuffle_epi32(Cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(State), _mm_blend_epi16(AbefFromLow, Ghcd, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(State + 4), _mm_alignr_epi8(Ghcd, AbefFromLow, 8));
}

// Four rounds with the round function Function; Add is E (rotated by sha1nexte) plus four words.
#define SHA1_ROUNDS(Add, Keep, Message, Function) \
  Add = _mm_sha1nexte_epu32(Add, Message);        \
  Keep = Abcd;                                    \
  Abcd = _mm_sha1rnds4_epu32(Abcd, Add, Function)

// Next (W[t-16..] through sha1msg1 and the W[t-8..] xor) becomes W[t..t+3] from Current =
// W[t-4..t-1]; Previous and Far start the same for the words four and eight later.
#define SHA1_QUAD(Add, Keep, Current, Next, Far, Previous, Function) \
  SHA1_ROUNDS(Add, Keep, Current, Function);                         \
  Next = _mm_sha1msg2_epu32(Next, Current);                          \
  Previous = _mm_sha1msg1_epu32(Previous, Current);                  \
  Far = _mm_xor_si128(Far, Current)

SHA_EXTENSIONS_TARGET VOID Sha1CompressBlocksShaNi(UINT32 State[5], const UINT8 *Blocks, UINTN BlockCount) {
  // Word order reversed as well as bytes: the instructions want W0 and A in the top lane.
  const __m128i ByteSwap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090A0B0C0D0E0FULL);
  __m128i Abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(State)), 0x1B);
  __m128i E0 = _mm_set_epi32(static_cast<int>(State[4]), 0, 0, 0);
  __m128i E1;

  for (; BlockCount != 0; BlockCount--, Blocks += 64) {
    const __m128i AbcdStart = Abcd;
    const __m128i EStart = E0;
    __m128i M0 = _mm_shuffle_epi8(SHA_LOAD(0), ByteSwap);
    E0 = _mm_add_epi32(E0, M0);
    E1 = Abcd;
    Abcd = _mm_sha1rnds4_epu32(Abcd, E0, 0);
    __m128i M1 = _mm_shuffle_epi8(SHA_LOAD(16), ByteSwap);
    SHA1_ROUNDS(E1, E0, M1, 0);
    M0 = _mm_sha1msg1_epu32(M0, M1);
    __m128i M2 = _mm_shuffle_epi8(SHA_LOAD(32), ByteSwap);
    SHA1_ROUNDS(E0, E1, M2, 0);
    M1 = _mm_sha1msg1_epu32(M1, M2);
    M0 = _mm_xor_si128(M0, M2);
    __m128i M3 = _mm_shuffle_epi8(SHA_LOAD(48), ByteSwap);
    SHA1_QUAD(E1, E0, M3, M0, M1, M2, 0);
    SHA1_QUAD(E0, E1, M0, M1, M2, M3, 0);
    SHA1_QUAD(E1, E0, M1, M2, M3, M0, 1);
    SHA1_QUAD(E0, E1, M2, M3, M0, M1, 1);
    SHA1_QUAD(E1, E0, M3, M0, M1, M2, 1);
    SHA1_QUAD(E0, E1, M0, M1, M2, M3, 1);
    SHA1_QUAD(E1, E0, M1, M2, M3, M0, 1);
    SHA1_QUAD(E0, E1, M2, M3, M0, M1, 2);
    SHA1_QUAD(E1, E0, M3, M0, M1, M2, 2);
    SHA1_QUAD(E0, E1, M0, M1, M2, M3, 2);
    SHA1_QUAD(E1, E0, M1, M2, M3, M0, 2);
    SHA1_QUAD(E0, E1, M2, M3, M0, M1, 2);
    SHA1_QUAD(E1, E0, M3, M0, M1, M2, 3);
    SHA1_QUAD(E0, E1, M0, M1, M2, M3, 3);
    SHA1_ROUNDS(E1, E0, M1, 3);
    M2 = _mm_sha1msg2_epu32(M2, M1);
    M3 = _mm_xor_si128(M3, M1);
    SHA1_ROUNDS(E0, E1, M2, 3);
    M3 = _mm_sha1msg2_epu32(M3, M2);
    SHA1_ROUNDS(E1, E0, M3, 3);
    E0 = _mm_sha1nexte_epu32(E0, EStart);
    Abcd = _mm_add_epi32(Abcd, AbcdStart);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i *>(State), _mm_shuffle_epi32(Abcd, 0x1B));
  State[4] = static_cast<UINT32>(_mm_extract_epi32(E0, 3));
}
