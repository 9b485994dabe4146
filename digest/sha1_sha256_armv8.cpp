// SHA-1 and SHA-256 block compression on the Armv8 SHA1 and SHA256 instructions. This file alone is
// compiled with them enabled (and with SIMD registers, which the rest of the driver leaves alone);
// it holds nothing but the two block functions, which run only when the probe in sha_armv8.cpp
// found the instructions.
#include <arm_neon.h>

#include "digest/sha_extensions.h"

// Sixteen message bytes as four big-endian words.
static inline uint32x4_t LoadWords(const UINT8 *Bytes) { return vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(Bytes))); }

// Four rounds from W[t..t+3] + K in Wk: SHA256H updates ABCD from the old ABCD and EFGH, SHA256H2
// updates EFGH from the old EFGH and the old ABCD.
#define SHA256_FOUR_ROUNDS(Message, Quad)                                                     \
  do {                                                                                        \
    const uint32x4_t Wk = vaddq_u32(Message, vld1q_u32(&gSha256RoundConstants[4 * (Quad)])); \
    const uint32x4_t AbcdBefore = Abcd;                                                       \
    Abcd = vsha256hq_u32(Abcd, Efgh, Wk);                                                     \
    Efgh = vsha256h2q_u32(Efgh, AbcdBefore, Wk);                                              \
  } while (0)

// Oldest = W[t-16..t-13] becomes W[t..t+3] from the three quads after it.
#define SHA256_SCHEDULE(Oldest, Next, Later, Latest) Oldest = vsha256su1q_u32(vsha256su0q_u32(Oldest, Next), Later, Latest)

// Four rounds on M0, then M0 rescheduled for the quad sixteen rounds on.
#define SHA256_QUAD(M0, M1, M2, M3, Quad) \
  SHA256_FOUR_ROUNDS(M0, Quad);           \
  SHA256_SCHEDULE(M0, M1, M2, M3)

VOID Sha256CompressBlocksArmv8(UINT32 State[8], const UINT8 *Blocks, UINTN BlockCount) {
  uint32x4_t Abcd = vld1q_u32(State);
  uint32x4_t Efgh = vld1q_u32(State + 4);
  for (; BlockCount != 0; BlockCount--, Blocks += 64) {
    const uint32x4_t AbcdStart = Abcd;
    const uint32x4_t EfghStart = Efgh;
    uint32x4_t M0 = LoadWords(Blocks);
    uint32x4_t M1 = LoadWords(Blocks + 16);
    uint32x4_t M2 = LoadWords(Blocks + 32);
    uint32x4_t M3 = LoadWords(Blocks + 48);
    SHA256_QUAD(M0, M1, M2, M3, 0);
    SHA256_QUAD(M1, M2, M3, M0, 1);
    SHA256_QUAD(M2, M3, M0, M1, 2);
    SHA256_QUAD(M3, M0, M1, M2, 3);
    SHA256_QUAD(M0, M1, M2, M3, 4);
    SHA256_QUAD(M1, M2, M3, M0, 5);
    SHA256_QUAD(M2, M3, M0, M1, 6);
    SHA256_QUAD(M3, M0, M1, M2, 7);
    SHA256_QUAD(M0, M1, M2, M3, 8);
    SHA256_QUAD(M1, M2, M3, M0, 9);
    SHA256_QUAD(M2, M3, M0, M1, 10);
    SHA256_QUAD(M3, M0, M1, M2, 11);
    SHA256_FOUR_ROUNDS(M0, 12);
    SHA256_FOUR_ROUNDS(M1, 13);
    SHA256_FOUR_ROUNDS(M2, 14);
    SHA256_FOUR_ROUNDS(M3, 15);
    Abcd = vaddq_u32(Abcd, AbcdStart);
    Efgh = vaddq_u32(Efgh, EfghStart);
  }
  vst1q_u32(State, Abcd);
  vst1q_u32(State + 4, Efgh);
}

// Four rounds with the round function Function (c: choose, p: parity, m: majority) and E, the fifth
// word for these four rounds; the next four rounds' E is the old A rotated by 30 (SHA1H).
#define SHA1_FOUR_ROUNDS(Message, Constant, Function)                 \
  do {                                                                \
    const uint32x4_t Wk = vaddq_u32(Message, vdupq_n_u32(Constant));  \
    const UINT32 NextE = vsha1h_u32(vgetq_lane_u32(Abcd, 0));         \
    Abcd = Function(Abcd, E, Wk);                                     \
    E = NextE;                                                        \
  } while (0)

// Oldest = W[t-16..t-13] becomes W[t..t+3] from the three quads after it.
#define SHA1_SCHEDULE(Oldest, Next, Later, Latest) Oldest = vsha1su1q_u32(vsha1su0q_u32(Oldest, Next, Later), Latest)

#define SHA1_QUAD(M0, M1, M2, M3, Constant, Function) \
  SHA1_FOUR_ROUNDS(M0, Constant, Function);           \
  SHA1_SCHEDULE(M0, M1, M2, M3)

VOID Sha1CompressBlocksArmv8(UINT32 State[5], const UINT8 *Blocks, UINTN BlockCount) {
  constexpr UINT32 K0 = 0x5A827999;
  constexpr UINT32 K1 = 0x6ED9EBA1;
  constexpr UINT32 K2 = 0x8F1BBCDC;
  constexpr UINT32 K3 = 0xCA62C1D6;
  uint32x4_t Abcd = vld1q_u32(State);
  UINT32 E = State[4];
  for (; BlockCount != 0; BlockCount--, Blocks += 64) {
    const uint32x4_t AbcdStart = Abcd;
    const UINT32 EStart = E;
    uint32x4_t M0 = LoadWords(Blocks);
    uint32x4_t M1 = LoadWords(Blocks + 16);
    uint32x4_t M2 = LoadWords(Blocks + 32);
    uint32x4_t M3 = LoadWords(Blocks + 48);
    SHA1_QUAD(M0, M1, M2, M3, K0, vsha1cq_u32);  // rounds 0-3
    SHA1_QUAD(M1, M2, M3, M0, K0, vsha1cq_u32);
    SHA1_QUAD(M2, M3, M0, M1, K0, vsha1cq_u32);
    SHA1_QUAD(M3, M0, M1, M2, K0, vsha1cq_u32);
    SHA1_QUAD(M0, M1, M2, M3, K0, vsha1cq_u32);  // rounds 16-19
    SHA1_QUAD(M1, M2, M3, M0, K1, vsha1pq_u32);
    SHA1_QUAD(M2, M3, M0, M1, K1, vsha1pq_u32);
    SHA1_QUAD(M3, M0, M1, M2, K1, vsha1pq_u32);
    SHA1_QUAD(M0, M1, M2, M3, K1, vsha1pq_u32);
    SHA1_QUAD(M1, M2, M3, M0, K1, vsha1pq_u32);  // rounds 36-39
    SHA1_QUAD(M2, M3, M0, M1, K2, vsha1mq_u32);
    SHA1_QUAD(M3, M0, M1, M2, K2, vsha1mq_u32);
    SHA1_QUAD(M0, M1, M2, M3, K2, vsha1mq_u32);
    SHA1_QUAD(M1, M2, M3, M0, K2, vsha1mq_u32);
    SHA1_QUAD(M2, M3, M0, M1, K2, vsha1mq_u32);  // rounds 56-59
    SHA1_QUAD(M3, M0, M1, M2, K3, vsha1pq_u32);
    SHA1_FOUR_ROUNDS(M0, K3, vsha1pq_u32);
    SHA1_FOUR_ROUNDS(M1, K3, vsha1pq_u32);
    SHA1_FOUR_ROUNDS(M2, K3, vsha1pq_u32);
    SHA1_FOUR_ROUNDS(M3, K3, vsha1pq_u32);  // rounds 76-79
    Abcd = vaddq_u32(Abcd, AbcdStart);
    E += EStart;
  }
  vst1q_u32(State, Abcd);
  State[4] = E;
}
