// cryptosvc-bench: the driver's code (compiled as the firmware compiles it) beside OpenSSL and
// mbedTLS in one run. Google Benchmark's flags apply. After the benchmarks of this process it runs
// itself again once per OpenSSL capability mask, for the OpenSSL rows only, and ends with the
// ratios ours/peer for every operation and argument.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_results.h"

namespace bench {

void RegisterCertOpBenchmarks();  // bench/certop_bench.cpp

const std::vector<OpenSslVariant> &OpenSslVariants() {
  static const std::vector<OpenSslVariant> variants = {
      {"openssl-nosha", ":~0x20000000"},                        // SHA extensions off
      {"openssl-integer", "~0x1000020000000000:~0x20000020"},  // all SIMD off
  };
  return variants;
}

const char *OpenSslImplementation() {
  const char *variant = std::getenv("CRYPTOSVC_BENCH_OPENSSL_VARIANT");
  return variant != nullptr ? variant : "openssl";
}

bool OpenSslOnly() { return std::getenv("CRYPTOSVC_BENCH_OPENSSL_VARIANT") != nullptr; }

namespace {

// <operation>/<implementation>/<argument>, or <operation>/<implementation> for a benchmark without
// an argument (the certop cases: one fixture each).
bool SplitName(const std::string &name, Result *result) {
  const size_t first = name.find('/');
  if (first == std::string::npos) return false;
  const size_t second = name.find('/', first + 1);
  result->operation = name.substr(0, first);
  result->implementation = name.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  result->argument = second == std::string::npos ? "" : name.substr(second + 1);
  const size_t extra = result->argument.find('/');
  if (extra != std::string::npos) result->argument.resize(extra);
  return true;
}

// The console output as usual, and every run kept for the table.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      auto rate = run.counters.find("bytes_per_second");
      Result result;
      if (rate != run.counters.end() && SplitName(run.benchmark_name(), &result)) {
        result.bytes_per_second = rate->second.value;
        results.push_back(result);
      }
    }
  }
  std::vector<Result> results;
};

// In a child run: one "name<TAB>bytes_per_second" line per benchmark, for the parent to read.
class LineReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context &) override { return true; }
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      auto rate = run.counters.find("bytes_per_second");
      if (run.error_occurred || run.run_type != Run::RT_Iteration || rate == run.counters.end()) continue;
      std::printf("%s\t%.17g\n", run.benchmark_name().c_str(), rate->second.value);
    }
  }
};

// Runs this binary again with one OpenSSL mask (it then registers its OpenSSL benchmarks alone) and
// takes their rows from its output. The run's own filter and timing flags are passed on.
std::vector<Result> RunVariant(const char *self, const OpenSslVariant &variant, const std::string &passed_on) {
  std::string command = "OPENSSL_ia32cap='" + std::string(variant.mask) + "' CRYPTOSVC_BENCH_OPENSSL_VARIANT='" +
                        variant.implementation + "' '" + self + "'" + passed_on + " 2>/dev/null";
  std::vector<Result> results;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return results;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    char *tab = std::strchr(line, '\t');
    Result result;
    if (tab == nullptr) continue;
    *tab = '\0';
    if (!SplitName(line, &result)) continue;
    result.bytes_per_second = std::strtod(tab + 1, nullptr);
    results.push_back(result);
  }
  pclose(pipe);
  return results;
}

void PrintRatios(const std::vector<Result> &results) {
  // operation/argument -> implementation -> MB/s, in the order first seen.
  std::vector<std::string> order;
  std::map<std::string, std::map<std::string, double>> table;
  for (const Result &r : results) {
    const std::string key = r.argument.empty() ? r.operation : r.operation + "/" + r.argument;
    if (table.find(key) == table.end()) order.push_back(key);
    table[key][r.implementation] = r.bytes_per_second / 1e6;
  }
  const char *peers[] = {"openssl", "openssl-nosha", "openssl-integer", "mbedtls"};
  // Ratios are of throughput: ours/peer above 1 means ours is faster.
  std::printf("\n%-22s %-14s %9s", "operation/bytes", "ours", "MB/s");
  for (const char *peer : peers) std::printf("  %16s", (std::string("/") + peer).c_str());
  std::printf("\n");
  for (const std::string &key : order) {
    auto &row = table[key];
    for (const char *ours : {"ours", "ours-portable"}) {
      auto it = row.find(ours);
      if (it == row.end()) continue;
      std::printf("%-22s %-14s %9.1f", key.c_str(), ours, it->second);
      for (const char *peer : peers) {
        auto p = row.find(peer);
        if (p == row.end() || p->second == 0) {
          std::printf("  %16s", "-");
        } else {
          std::printf("  %9.1f %5.2fx", p->second, it->second / p->second);
        }
      }
      std::printf("\n");
    }
  }
  std::printf("(peer columns: the peer's MB/s and the ratio ours/peer)\n");
}

}  // namespace
}  // namespace bench

int main(int argc, char **argv) {
  std::string passed_on;
  for (int i = 1; i < argc; i++) {
    for (const char *flag : {"--benchmark_min_time", "--benchmark_filter", "--benchmark_repetitions"}) {
      if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) passed_on += std::string(" '") + argv[i] + "'";
    }
  }
  benchmark::Initialize(&argc, argv);
  bench::RegisterDigestBenchmarks();
  bench::RegisterArenaBenchmarks();
  bench::RegisterModExpBenchmarks();
  bench::RegisterVerifySignatureBenchmarks();
  bench::RegisterCertOpBenchmarks();
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (bench::OpenSslOnly()) {
    bench::LineReporter lines;
    benchmark::RunSpecifiedBenchmarks(&lines);
    benchmark::Shutdown();
    return 0;
  }
  bench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  {
    std::vector<bench::Result> results = reporter.results;
    for (const bench::OpenSslVariant &variant : bench::OpenSslVariants()) {
      std::vector<bench::Result> more = bench::RunVariant(argv[0], variant, passed_on);
      for (const bench::Result &r : more) {
        const std::string name = r.operation + "/" + r.implementation + (r.argument.empty() ? "" : "/" + r.argument);
        std::printf("%-40s %12.1f MB/s\n", name.c_str(), r.bytes_per_second / 1e6);
      }
      results.insert(results.end(), more.begin(), more.end());
    }
    bench::PrintRatios(results);
  }
  benchmark::Shutdown();
  return 0;
}
