// The cost of one ArenaReset (two per protocol call that uses memory), beside the byte loop it
// would be without string instructions and the C library's memset over the same 65,496 bytes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_results.h"

#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"
#include "driver/base/string_instructions.h"

namespace {

alignas(64) UINT8 g_region[ARENA_REGION_SIZE];

void BM_ArenaReset(benchmark::State &state) {
  ArenaWriteHeader(g_region);
  gCallArena = reinterpret_cast<CALL_ARENA *>(g_region);
  for (auto _ : state) {
    ArenaReset();
    benchmark::ClobberMemory();
  }
  gCallArena = nullptr;
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// What the firmware's memset does.
void BM_RepStosb(benchmark::State &state) {
  for (auto _ : state) {
    StringFill(g_region + ARENA_HEADER_SIZE, 0, ARENA_DATA_SIZE);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_LibcMemset(benchmark::State &state) {
  for (auto _ : state) {
    std::memset(g_region + ARENA_HEADER_SIZE, 0, ARENA_DATA_SIZE);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_VolatileByteLoop(benchmark::State &state) {
  for (auto _ : state) {
    volatile UINT8 *p = g_region + ARENA_HEADER_SIZE;
    for (UINTN i = 0; i < ARENA_DATA_SIZE; i++) p[i] = 0;
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// One allocation cycle as a parser does it: reset, a few dozen small records, reset.
void BM_ArenaCallCycle(benchmark::State &state) {
  ArenaWriteHeader(g_region);
  gCallArena = reinterpret_cast<CALL_ARENA *>(g_region);
  for (auto _ : state) {
    ArenaReset();
    for (int i = 0; i < 40; i++) benchmark::DoNotOptimize(ArenaAllocate(96 + 8 * i));
    ArenaReset();
  }
  gCallArena = nullptr;
}

}  // namespace

void bench::RegisterArenaBenchmarks() {
  if (OpenSslOnly()) return;
  const int64_t size = ARENA_DATA_SIZE;
  benchmark::RegisterBenchmark("arena_reset/ours", BM_ArenaReset)->Arg(size);
  benchmark::RegisterBenchmark("arena_reset/rep-stosb", BM_RepStosb)->Arg(size);
  benchmark::RegisterBenchmark("arena_reset/libc-memset", BM_LibcMemset)->Arg(size);
  benchmark::RegisterBenchmark("arena_reset/byte-loop", BM_VolatileByteLoop)->Arg(size);
  benchmark::RegisterBenchmark("arena_call_cycle/ours", BM_ArenaCallCycle)->Arg(40);
}
