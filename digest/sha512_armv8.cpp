// SHA-512 block compression on the Armv8.2 SHA512 instructions. This file alone is compiled with
// them enabled; it holds nothing but the block function, which runs only when the probe in
// sha_armv8.cpp found the instructions. The state is kept as four pairs {a, b}, {c, d}, {e, f},
// {g, h} (lower lane first), the message as eight pairs of consecutive schedule words.
#include <arm_neon.h>

#include "digest/sha_extensions.h"

// Two rounds from the pair {W[t] + K[t], W[t+1] + K[t+1]}. SHA512H takes {g, h} + the swapped pair,
// {f, g} and {d, e} and yields the two rounds' T1 (without d), {T1[t+1], T1[t]}; {c, d} plus those
// is the new {e, f}. SHA512H2 adds Sigma0 and Maj to them from {c, d} and {a, b}: the new {a, b}.
static inline __attribute__((always_inline)) VOID TwoRounds(uint64x2_t &Ab, uint64x2_t &Cd, uint64x2_t &Ef,
                                                             uint64x2_t &Gh, uint64x2_t Wk) {
  const uint64x2_t HPlusWk = vaddq_u64(vextq_u64(Wk, Wk, 1), Gh);
  const uint64x2_t T1 = vsha512hq_u64(HPlusWk, vextq_u64(Ef, Gh, 1), vextq_u64(Cd, Ef, 1));
  const uint64x2_t NewAb = vsha512h2q_u64(T1, Cd, Ab);
  Gh = Ef;
  Ef = vaddq_u64(Cd, T1);
  Cd = Ab;
  Ab = NewAb;
}

// Oldest = {W[t-16], W[t-15]} becomes {W[t], W[t+1]} from the pairs after it: Next {W[t-14], ..},
// Fourth {W[t-8], W[t-7]}, Fifth {W[t-6], W[t-5]} and Latest {W[t-2], W[t-1]}.
static inline __attribute__((always_inline)) uint64x2_t Schedule(uint64x2_t Oldest, uint64x2_t Next,
                                                                  uint64x2_t Fourth, uint64x2_t Fifth,
                                                                  uint64x2_t Latest) {
  return vsha512su1q_u64(vsha512su0q_u64(Oldest, Next), Latest, vextq_u64(Fourth, Fifth, 1));
}

static inline uint64x2_t LoadWords(const UINT8 *Bytes) { return vreinterpretq_u64_u8(vrev64q_u8(vld1q_u8(Bytes))); }

VOID Sha512CompressBlocksArmv8(UINT64 State[8], const UINT8 *Blocks, UINTN BlockCount) {
  const UINT64 *K = Sha512RoundConstants();
  uint64x2_t Ab = vld1q_u64(State);
  uint64x2_t Cd = vld1q_u64(State + 2);
  uint64x2_t Ef = vld1q_u64(State + 4);
  uint64x2_t Gh = vld1q_u64(State + 6);
  for (; BlockCount != 0; BlockCount--, Blocks += 128) {
    const uint64x2_t AbStart = Ab;
    const uint64x2_t CdStart = Cd;
    const uint64x2_t EfStart = Ef;
    const uint64x2_t GhStart = Gh;
    uint64x2_t M[8];
    // Unrolled, so that the eight message pairs stay in registers.
#pragma clang loop unroll(full)
    for (UINTN Pair = 0; Pair < 8; Pair++) {
      M[Pair] = LoadWords(Blocks + 16 * Pair);
      TwoRounds(Ab, Cd, Ef, Gh, vaddq_u64(M[Pair], vld1q_u64(K + 2 * Pair)));
    }
#pragma clang loop unroll(full)
    for (UINTN Pair = 8; Pair < 40; Pair++) {
      uint64x2_t &Oldest = M[Pair & 7];
      Oldest = Schedule(Oldest, M[(Pair + 1) & 7], M[(Pair + 4) & 7], M[(Pair + 5) & 7], M[(Pair + 7) & 7]);
      TwoRounds(Ab, Cd, Ef, Gh, vaddq_u64(Oldest, vld1q_u64(K + 2 * Pair)));
    }
    Ab = vaddq_u64(Ab, AbStart);
    Cd = vaddq_u64(Cd, CdStart);
    Ef = vaddq_u64(Ef, EfStart);
    Gh = vaddq_u64(Gh, GhStart);
  }
  vst1q_u64(State, Ab);
  vst1q_u64(State + 2, Cd);
  vst1q_u64(State + 4, Ef);
  vst1q_u64(State + 6, Gh);
}
