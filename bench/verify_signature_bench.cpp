// VerifySignature (RSA-2048, PKCS#1 v1.5, SHA-256 digest, both arena resets included) beside
// OpenSSL 3's EVP_PKEY_verify and mbedTLS's mbedtls_rsa_pkcs1_verify on warm contexts, and the bare
// public operation at 2048, 3072 and 4096 bits with the key read from DER each time.
#include <benchmark/benchmark.h>
#include <mbedtls/rsa.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_results.h"
#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"
#include "rsa/rsa_key.h"
#include "rsa/rsa_public_operation.h"
#include "rsa/verify_signature.h"
#include "uefi/uefi_guids.h"

namespace bench {
namespace {

// This region is separate from the one in the modular exponentiation benchmark, but both are
// installed through the same global gCallArena, so each benchmark sets the pointer at its start
// and clears it at its end.
alignas(64) UINT8 g_region[ARENA_REGION_SIZE];

// Holds one key in the forms the three libraries take: an EVP_PKEY, raw big-endian modulus and
// exponent, and DER. The signature was made by that key over digest.
struct Fixture {
  EVP_PKEY *key = nullptr;
  std::vector<uint8_t> modulus, exponent, der, digest, signature;
};

// One key per size, made once; the signature covers a fixed SHA-256 digest.
const Fixture &KeyOf(int bits) {
  static std::map<int, std::unique_ptr<Fixture>> fixtures;
  // Indexing inserts a null pointer for a new size, which the next line takes as "not made yet".
  // Because the map holds pointers, a returned reference stays valid when other sizes are added.
  auto &f = fixtures[bits];
  if (f) return *f;
  f = std::make_unique<Fixture>();
  // Key generation is slow, but callers reach it before their timed loop, so it does not count.
  f->key = EVP_RSA_gen(bits);
  BIGNUM *n = nullptr, *e = nullptr;
  // With a null BIGNUM pointer the call allocates the number, and the caller has to free it.
  EVP_PKEY_get_bn_param(f->key, "n", &n);
  EVP_PKEY_get_bn_param(f->key, "e", &e);
  f->modulus.resize(BN_num_bytes(n));
  BN_bn2bin(n, f->modulus.data());
  f->exponent.resize(BN_num_bytes(e));
  BN_bn2bin(e, f->exponent.data());
  BN_free(n);
  BN_free(e);
  unsigned char *der = nullptr;
  // Given a null buffer pointer, i2d_PublicKey allocates the output itself, hence the copy and the
  // OPENSSL_free.
  const int der_size = i2d_PublicKey(f->key, &der);  // the RSAPublicKey
  f->der.assign(der, der + der_size);
  OPENSSL_free(der);
  // Signing takes a finished digest, so any 32 bytes serve; no message is hashed here or in the
  // verify loops.
  f->digest.assign(32, 0x5A);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(f->key, nullptr);
  EVP_PKEY_sign_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  size_t size = 0;
  // The first call, with a null output, only reports the largest signature size; the second one
  // signs.
  EVP_PKEY_sign(ctx, nullptr, &size, f->digest.data(), f->digest.size());
  f->signature.resize(size);
  EVP_PKEY_sign(ctx, f->signature.data(), &size, f->digest.data(), f->digest.size());
  EVP_PKEY_CTX_free(ctx);
  return *f;
}

// The key is passed as a bare modulus tagged with the RSA-2048 GUID, without the exponent. There
// is no ArenaReset() in the loop, unlike in PublicOpOurs, because VerifySignature does its own
// resets.
void VerifyOurs(benchmark::State &state) {
  const Fixture &f = KeyOf(2048);
  ArenaWriteHeader(g_region);
  gCallArena = reinterpret_cast<CALL_ARENA *>(g_region);
  const TYPED_BLOB key{EFI_CERT_RSA2048_GUID, static_cast<UINT32>(f.modulus.size()), const_cast<UINT8 *>(f.modulus.data())};
  const TYPED_BLOB digest{EFI_HASH_ALGORITHM_SHA256_GUID, 32, const_cast<UINT8 *>(f.digest.data())};
  for (auto _ : state) {
    if (VerifySignature(nullptr, &key, &digest, f.signature.data(), f.signature.size(), 1) != EFI_SUCCESS) {
      // SkipWithError does not leave a range-based loop by itself, so the break is needed.
      state.SkipWithError("signature refused");
      break;
    }
  }
  gCallArena = nullptr;
  // 256 is the modulus size in bytes, 2048 / 8, so the rate compares with the public-operation
  // figures.
  state.SetBytesProcessed(state.iterations() * 256);
}

// Padding and digest are configured once; the loop then reuses the context, so only the
// verification is timed.
void VerifyOpenSsl(benchmark::State &state) {
  const Fixture &f = KeyOf(2048);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(f.key, nullptr);
  EVP_PKEY_verify_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  for (auto _ : state) {
    // Success is exactly 1. A mismatch gives 0 and other errors can be negative, so testing for
    // non-zero would accept an error.
    if (EVP_PKEY_verify(ctx, f.signature.data(), f.signature.size(), f.digest.data(), f.digest.size()) != 1) {
      state.SkipWithError("signature refused");
      break;
    }
  }
  EVP_PKEY_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * 256);
}

void VerifyMbedTls(benchmark::State &state) {
  const Fixture &f = KeyOf(2048);
  mbedtls_rsa_context rsa;
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  // Only N and E are supplied; the null pointers with size 0 stand for P, Q and D, which a public
  // key lacks.
  mbedtls_rsa_import_raw(&rsa, f.modulus.data(), f.modulus.size(), nullptr, 0, nullptr, 0, nullptr, 0,
                         f.exponent.data(), f.exponent.size());
  mbedtls_rsa_complete(&rsa);
  for (auto _ : state) {
    // The random generator is null because it serves blinding in private-key operations, and
    // MBEDTLS_RSA_PUBLIC does none.
    if (mbedtls_rsa_pkcs1_verify(&rsa, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, MBEDTLS_MD_SHA256, 32, f.digest.data(),
                                 f.signature.data()) != 0) {
      state.SkipWithError("signature refused");
      break;
    }
  }
  mbedtls_rsa_free(&rsa);
  state.SetBytesProcessed(state.iterations() * 256);
}

// The key is parsed from DER in each iteration, so parsing is part of the result, whereas the two
// peers below set up their key once before the loop.
void PublicOpOurs(benchmark::State &state) {
  const Fixture &f = KeyOf(static_cast<int>(state.range(0)));
  ArenaWriteHeader(g_region);
  gCallArena = reinterpret_cast<CALL_ARENA *>(g_region);
  std::vector<UINT8> out(f.modulus.size());
  for (auto _ : state) {
    // Each iteration starts with an empty arena, and the key made from it is valid only until the
    // reset at the end.
    ArenaReset();
    RSA_PUBLIC_KEY *key = RsaKeyFromDer(f.der.data(), f.der.size());
    // Passed by address as the output size, so it is set afresh to the full buffer each time.
    UINTN size = out.size();
    // The null test comes first, so a failed parse never reaches RsaPublicOperation.
    if (key == nullptr ||
        RsaPublicOperation(f.signature.data(), static_cast<INT32>(f.signature.size()), out.data(), &size, key) != 0) {
      state.SkipWithError("public operation failed");
      break;
    }
    ArenaReset();
  }
  gCallArena = nullptr;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.modulus.size()));
}

// Encryption without padding is the bare s^e mod n. It needs an input as long as the modulus and
// numerically below it; a signature made with the same key is both.
void PublicOpOpenSsl(benchmark::State &state) {
  const Fixture &f = KeyOf(static_cast<int>(state.range(0)));
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(f.key, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
  std::vector<uint8_t> out(f.modulus.size());
  for (auto _ : state) {
    size_t size = out.size();
    EVP_PKEY_encrypt(ctx, out.data(), &size, f.signature.data(), f.signature.size());
    benchmark::DoNotOptimize(out.data());
  }
  EVP_PKEY_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.modulus.size()));
}

// mbedtls_rsa_public also applies no padding and takes no lengths: input and output are both as
// long as the modulus.
void PublicOpMbedTls(benchmark::State &state) {
  const Fixture &f = KeyOf(static_cast<int>(state.range(0)));
  mbedtls_rsa_context rsa;
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  mbedtls_rsa_import_raw(&rsa, f.modulus.data(), f.modulus.size(), nullptr, 0, nullptr, 0, nullptr, 0,
                         f.exponent.data(), f.exponent.size());
  mbedtls_rsa_complete(&rsa);
  std::vector<uint8_t> out(f.modulus.size());
  for (auto _ : state) {
    mbedtls_rsa_public(&rsa, f.signature.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  mbedtls_rsa_free(&rsa);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.modulus.size()));
}

}  // namespace

// The verify benchmarks always use the 2048-bit key, so their argument is only a label. The public
// operations read theirs as the key size, which is why they are collected and given three sizes at
// the end.
void RegisterVerifySignatureBenchmarks() {
  std::vector<benchmark::internal::Benchmark *> public_ops;
  if (!OpenSslOnly()) {
    benchmark::RegisterBenchmark("verify_signature/ours", VerifyOurs)->Arg(2048);
    benchmark::RegisterBenchmark("verify_signature/mbedtls", VerifyMbedTls)->Arg(2048);
    public_ops.push_back(benchmark::RegisterBenchmark("public_op/ours", PublicOpOurs));
    public_ops.push_back(benchmark::RegisterBenchmark("public_op/mbedtls", PublicOpMbedTls));
  }
  benchmark::RegisterBenchmark((std::string("verify_signature/") + OpenSslImplementation()).c_str(), VerifyOpenSsl)
      ->Arg(2048);
  public_ops.push_back(
      benchmark::RegisterBenchmark((std::string("public_op/") + OpenSslImplementation()).c_str(), PublicOpOpenSsl));
  for (auto *b : public_ops) b->Arg(2048)->Arg(3072)->Arg(4096);
}

}  // namespace bench
