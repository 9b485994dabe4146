// The digests at 64 B, 1 KiB and 1 MiB: ours (SHA extensions where the CPU has them), ours-portable
// (forced portable path), OpenSSL 3 through EVP with its context reused, mbedTLS.
#include <benchmark/benchmark.h>
#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "bench/bench_results.h"
#include "digest/md5.h"
#include "digest/sha1.h"
#include "digest/sha256.h"
#include "digest/sha512.h"
#include "digest/sha_extensions.h"

namespace bench {
namespace {

// The largest entry, 1 << 20 = 1048576, is also the length of the buffer that Message() builds. A
// larger entry would make the runs read past its end unless the buffer grows with it.
const int64_t kSizes[] = {64, 1024, 1 << 20};

// The buffer is a function-local static, filled on the first call and shared by the runs of this
// benchmark set, which hash its first state.range(0) bytes. Byte i is (i * 131 + 7) mod 256, so it
// starts 7, 138, 13 and is the same in each process.
std::vector<uint8_t> &Message() {
  static std::vector<uint8_t> message = [] {
    std::vector<uint8_t> m(1 << 20);
    for (size_t i = 0; i < m.size(); i++) m[i] = static_cast<uint8_t>(i * 131 + 7);
    return m;
  }();
  return message;
}

using OurDigest = void (*)(UINTN, const UINT8 *const *, const UINTN *, UINT8 *);

// A void function with exactly the OurDigest parameters, so that it can sit in kDigests; the
// arguments pass through unchanged.
void Sha512Ours(UINTN count, const UINT8 *const *data, const UINTN *sizes, UINT8 *digest) {
  Sha512Digest(count, data, sizes, digest);
}

// The portable switch is set outside the function table, so it stays in force until changed. It is
// therefore set before the loop and cleared after it, and neither call is timed.
void RunOurs(benchmark::State &state, OurDigest digest, bool portable) {
  DigestForcePortable(portable ? TRUE : FALSE);
  // The digest functions take a fragment list; here it has one entry. Calling Message() at this
  // point also keeps the filling of the buffer out of the timed loop.
  const UINT8 *data[1] = {Message().data()};
  const UINTN sizes[1] = {static_cast<UINTN>(state.range(0))};
  // 64 bytes hold the longest digest in the table, SHA-512; the shorter ones fill only the front.
  UINT8 out[64];
  for (auto _ : state) {
    digest(1, data, sizes, out);
    benchmark::DoNotOptimize(out);
  }
  // Without this, a later run registered as plain "ours" could inherit the forced portable path.
  DigestForcePortable(FALSE);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The context is allocated and the algorithm looked up once, so an iteration pays for init, update
// and final but not for allocation.
void RunOpenSsl(benchmark::State &state, const EVP_MD *(*md)()) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  const EVP_MD *algorithm = md();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  for (auto _ : state) {
    // A finalised context takes no more data until it is initialised again, so this call has to be
    // inside the loop.
    EVP_DigestInit_ex(ctx, algorithm, nullptr);
    EVP_DigestUpdate(ctx, Message().data(), static_cast<size_t>(state.range(0)));
    EVP_DigestFinal_ex(ctx, out, &size);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

enum class MbedAlgorithm { kSha1, kSha256, kSha384, kSha512, kMd5 };

// One function serves the five algorithms. All four contexts are initialised whichever one is
// used, which lets the cleanup free them all without a second switch.
void RunMbedTls(benchmark::State &state, MbedAlgorithm algorithm) {
  const unsigned char *data = Message().data();
  const size_t size = static_cast<size_t>(state.range(0));
  unsigned char out[64];
  mbedtls_sha1_context sha1;
  mbedtls_sha256_context sha256;
  mbedtls_sha512_context sha512;
  mbedtls_md5_context md5;
  mbedtls_sha1_init(&sha1);
  mbedtls_sha256_init(&sha256);
  mbedtls_sha512_init(&sha512);
  mbedtls_md5_init(&md5);
  for (auto _ : state) {
    // The switch runs in each iteration, so its small cost is part of the measured time, most
    // visible at 64 bytes.
    switch (algorithm) {
      case MbedAlgorithm::kSha1:
        mbedtls_sha1_starts_ret(&sha1);
        mbedtls_sha1_update_ret(&sha1, data, size);
        mbedtls_sha1_finish_ret(&sha1, out);
        break;
      case MbedAlgorithm::kSha256:
        // The second argument is the SHA-224 flag; 0 selects SHA-256.
        mbedtls_sha256_starts_ret(&sha256, 0);
        mbedtls_sha256_update_ret(&sha256, data, size);
        mbedtls_sha256_finish_ret(&sha256, out);
        break;
      case MbedAlgorithm::kSha384:
      case MbedAlgorithm::kSha512:
        // SHA-384 and SHA-512 share a context type and differ in this flag: the comparison gives 1
        // for kSha384 and 0 for kSha512.
        mbedtls_sha512_starts_ret(&sha512, algorithm == MbedAlgorithm::kSha384);
        mbedtls_sha512_update_ret(&sha512, data, size);
        mbedtls_sha512_finish_ret(&sha512, out);
        break;
      case MbedAlgorithm::kMd5:
        mbedtls_md5_starts_ret(&md5);
        mbedtls_md5_update_ret(&md5, data, size);
        mbedtls_md5_finish_ret(&md5, out);
        break;
    }
    benchmark::DoNotOptimize(out);
  }
  mbedtls_sha1_free(&sha1);
  mbedtls_sha256_free(&sha256);
  mbedtls_sha512_free(&sha512);
  mbedtls_md5_free(&md5);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// One row ties together the implementations of the same digest, so that they are registered under
// a common name prefix. The openssl member is a getter, called only when the benchmark runs.
struct Digest {
  const char *operation;
  OurDigest ours;
  bool has_fast_path;  // a SHA-extensions path besides the portable one
  const EVP_MD *(*openssl)();
  MbedAlgorithm mbedtls;
};

// The registered lambdas keep references to these rows and run after registration has returned, so
// the array must have static storage duration.
const Digest kDigests[] = {
    {"sha1", Sha1Digest, true, EVP_sha1, MbedAlgorithm::kSha1},
    {"sha256", Sha256Digest, true, EVP_sha256, MbedAlgorithm::kSha256},
    {"sha384", Sha384Digest, false, EVP_sha384, MbedAlgorithm::kSha384},
    {"sha512", Sha512Ours, false, EVP_sha512, MbedAlgorithm::kSha512},
    {"md5", Md5Digest, false, EVP_md5, MbedAlgorithm::kMd5},
};

}  // namespace

// Registration only records the benchmarks; it has to happen before the library is told to run
// them. The pointers are collected first so that the sizes are attached in one place. A row with a
// fast path gives 4 benchmarks and the others 3, so the full set is 2 * 4 + 3 * 3 = 17 benchmarks,
// or 51 runs over three sizes.
void RegisterDigestBenchmarks() {
  for (const Digest &d : kDigests) {
    const std::string operation = d.operation;
    std::vector<benchmark::internal::Benchmark *> registered;
    if (!OpenSslOnly()) {
      // Capturing d by reference is sound because it names an element of kDigests, not a copy
      // local to the loop.
      registered.push_back(benchmark::RegisterBenchmark((operation + "/ours").c_str(),
                                                        [&d](benchmark::State &s) { RunOurs(s, d.ours, false); }));
      if (d.has_fast_path) {
        registered.push_back(benchmark::RegisterBenchmark((operation + "/ours-portable").c_str(),
                                                          [&d](benchmark::State &s) { RunOurs(s, d.ours, true); }));
      }
      registered.push_back(benchmark::RegisterBenchmark((operation + "/mbedtls").c_str(),
                                                        [&d](benchmark::State &s) { RunMbedTls(s, d.mbedtls); }));
    }
    registered.push_back(benchmark::RegisterBenchmark((operation + "/" + OpenSslImplementation()).c_str(),
                                                      [&d](benchmark::State &s) { RunOpenSsl(s, d.openssl); }));
    for (auto *b : registered) {
      for (int64_t size : kSizes) b->Arg(size);
    }
  }
}

}  // namespace bench
