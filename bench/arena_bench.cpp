// The cost of one ArenaReset (two per protocol call that uses memory), beside the byte loops it
// replaced and the C library's memset over the same 65,496 bytes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "driver/call_arena.h"
#include "driver/driver_state.h"
#include "driver/string_instructions.h"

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
}
BENCHMARK(BM_ArenaReset);

// What the firmware's memset does.
void BM_RepStosb(benchmark::State &state) {
  for (auto _ : state) {
    StringFill(g_region + ARENA_HEADER_SIZE, 0, ARENA_DATA_SIZE);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RepStosb);

void BM_LibcMemset(benchmark::State &state) {
  for (auto _ : state) {
    std::memset(g_region + ARENA_HEADER_SIZE, 0, ARENA_DATA_SIZE);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LibcMemset);

void BM_VolatileByteLoop(benchmark::State &state) {
  for (auto _ : state) {
    volatile UINT8 *p = g_region + ARENA_HEADER_SIZE;
    for (UINTN i = 0; i < ARENA_DATA_SIZE; i++) p[i] = 0;
  }
}
BENCHMARK(BM_VolatileByteLoop);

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
BENCHMARK(BM_ArenaCallCycle);

}  // namespace
