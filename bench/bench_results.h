// cryptosvc-bench's own bookkeeping: every benchmark is named <operation>/<implementation>/<argument>
// and reports bytes_per_second; the results of the run, the OpenSSL variants measured in child runs
// included, end in one table of ratios ours/peer.
#ifndef BENCH_BENCH_RESULTS_H_
#define BENCH_BENCH_RESULTS_H_

#include <string>
#include <vector>

namespace bench {

struct Result {
  std::string operation;
  std::string implementation;
  std::string argument;
  double bytes_per_second;
};

// The OpenSSL capability masks the run measures besides OpenSSL's default, each in a child process
// started with OPENSSL_ia32cap set (the mask is read once, when the library starts).
struct OpenSslVariant {
  const char *implementation;  // e.g. "openssl-nosha"
  const char *mask;
};
const std::vector<OpenSslVariant> &OpenSslVariants();

// The implementation name the OpenSSL benchmarks of this process register under: "openssl", or the
// variant's name in a child run.
const char *OpenSslImplementation();
// True in a child run, which registers the OpenSSL benchmarks alone.
bool OpenSslOnly();

// Registration, one function per file; each registers under <operation>/<implementation>/<argument>.
void RegisterDigestBenchmarks();
void RegisterArenaBenchmarks();
void RegisterModExpBenchmarks();
void RegisterVerifySignatureBenchmarks();

}  // namespace bench

#endif
