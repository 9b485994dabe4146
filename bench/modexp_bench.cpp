// One 2048-bit RSA public operation (s^65537 mod n) over the big-integer library in the call arena,
// with both of the library's byte-string import/export pairs, and OpenSSL's BN_mod_exp as the peer.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <tommath.h>

#include <random>
#include <string>
#include <vector>

#include "bench/bench_results.h"
#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"

namespace {

// Backing store for the call arena. It is reinterpreted as a CALL_ARENA below, so it must be
// suitably aligned for that type.
alignas(64) UINT8 g_region[ARENA_REGION_SIZE];

// The generator has a fixed seed, so each construction yields the same numbers and both libraries
// work on identical operands.
struct Operands {
  std::vector<uint8_t> modulus, base;
  Operands() : modulus(256), base(256) {
    std::mt19937_64 random(2048);
    for (auto &b : modulus) b = static_cast<uint8_t>(random());
    for (auto &b : base) b = static_cast<uint8_t>(random());
    // Setting the top bit makes the modulus exactly 2048 bits long. The low bit makes it odd,
    // which Montgomery reduction requires, and clearing the base's top bit keeps the base below
    // 2^2047 and so below the modulus.
    modulus[0] |= 0x80;
    modulus[255] |= 1;
    base[0] &= 0x7F;
  }
};

// Big-endian 65537: 1 * 65536 + 0 * 256 + 1.
const uint8_t kExponent[3] = {1, 0, 1};

// kPack selects mp_unpack/mp_pack, otherwise mp_from_ubin/mp_to_ubin. Import, exponentiation,
// export and the arena resets are all inside the timed loop.
template <bool kPack>
void BM_ModExp2048(benchmark::State &state) {
  Operands o;
  // The header must be in place before gCallArena is used, since ArenaReset() in the loop works on
  // this region.
  ArenaWriteHeader(g_region);
  gCallArena = reinterpret_cast<CALL_ARENA *>(g_region);
  std::vector<uint8_t> out(256);
  for (auto _ : state) {
    ArenaReset();
    mp_int n, s, e, m;
    mp_err err = mp_init_multi(&n, &s, &e, &m, nullptr);
    size_t written = 0;
    if (kPack) {
      // The bytes are read as one-byte words, most significant first, with no unused bits. Status
      // codes are OR-ed: MP_OKAY is 0, so err stays MP_OKAY only if each call succeeded. A
      // combined value says only that something failed; MP_MEM (-2) with MP_VAL (-3), for example,
      // gives -1.
      err = static_cast<mp_err>(err | mp_unpack(&n, o.modulus.size(), MP_MSB_FIRST, 1, MP_BIG_ENDIAN, 0, o.modulus.data()));
      err = static_cast<mp_err>(err | mp_unpack(&s, o.base.size(), MP_MSB_FIRST, 1, MP_BIG_ENDIAN, 0, o.base.data()));
      err = static_cast<mp_err>(err | mp_unpack(&e, sizeof(kExponent), MP_MSB_FIRST, 1, MP_BIG_ENDIAN, 0, kExponent));
      err = static_cast<mp_err>(err | mp_exptmod(&s, &e, &n, &m));
      err = static_cast<mp_err>(err | mp_pack(out.data(), out.size(), &written, MP_MSB_FIRST, 1, MP_BIG_ENDIAN, 0, &m));
    } else {
      err = static_cast<mp_err>(err | mp_from_ubin(&n, o.modulus.data(), o.modulus.size()));
      err = static_cast<mp_err>(err | mp_from_ubin(&s, o.base.data(), o.base.size()));
      err = static_cast<mp_err>(err | mp_from_ubin(&e, kExponent, sizeof(kExponent)));
      err = static_cast<mp_err>(err | mp_exptmod(&s, &e, &n, &m));
      err = static_cast<mp_err>(err | mp_to_ubin(&m, out.data(), out.size(), &written));
    }
    if (err != MP_OKAY) state.SkipWithError("big-integer operation failed");
    benchmark::DoNotOptimize(out.data());
    // The numbers are cleared while their arena memory is still valid; resetting first would leave
    // mp_clear_multi working on released storage.
    mp_clear_multi(&n, &s, &e, &m, nullptr);
    ArenaReset();
  }
  gCallArena = nullptr;
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The scratch context, exponent and result are reused, while modulus and base are imported anew
// each time, as in the loop above.
void BM_ModExp2048OpenSsl(benchmark::State &state) {
  Operands o;
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *e = BN_bin2bn(kExponent, 3, nullptr), *m = BN_new();
  std::vector<uint8_t> out(256);
  for (auto _ : state) {
    BIGNUM *n = BN_bin2bn(o.modulus.data(), 256, nullptr), *s = BN_bin2bn(o.base.data(), 256, nullptr);
    BN_mod_exp(m, s, e, n, ctx);
    // Pads with leading zeros to 256 bytes, so the output length does not depend on the value.
    BN_bn2binpad(m, out.data(), 256);
    benchmark::DoNotOptimize(out.data());
    BN_free(n);
    BN_free(s);
  }
  BN_free(e);
  BN_free(m);
  BN_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

// s^65537 mod n for a 2048-bit n; the argument is the modulus size in bytes.
void bench::RegisterModExpBenchmarks() {
  // The argument 256 feeds only the throughput figure; the operand size is fixed in Operands, so
  // changing the argument alone would not change the work.
  if (!OpenSslOnly()) {
    benchmark::RegisterBenchmark("rsa2048_public/ours", BM_ModExp2048<false>)->Arg(256);
    benchmark::RegisterBenchmark("rsa2048_public/ours-pack", BM_ModExp2048<true>)->Arg(256);
  }
  benchmark::RegisterBenchmark((std::string("rsa2048_public/") + OpenSslImplementation()).c_str(), BM_ModExp2048OpenSsl)
      ->Arg(256);
}
