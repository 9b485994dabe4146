// A test fixture with a call arena of its own: the 64 KiB region as the driver has it, installed as
// the module's arena for the test and freshly reset.
#ifndef HOST_ARENA_TEST_FIXTURE_H_
#define HOST_ARENA_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <vector>

#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"

namespace host {

class ArenaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ArenaWriteHeader(region_);
    gCallArena = reinterpret_cast<CALL_ARENA *>(region_);
    ArenaReset();
  }
  void TearDown() override { gCallArena = nullptr; }

  // Blocks handed out and not released since the last reset.
  size_t BlocksInUse() const {
    size_t n = 0;
    const CALL_ARENA *arena = reinterpret_cast<const CALL_ARENA *>(region_);
    for (const ARENA_BLOCK_DESCRIPTOR *slot = arena->LowestDescriptor; slot <= arena->TopDescriptor; slot++) {
      n += slot->InUse;
    }
    return n;
  }

  // Takes blocks of `units` units until the arena refuses, then single units until it refuses
  // again; the larger blocks come first in the result.
  static std::vector<void *> FillArena(size_t units) {
    std::vector<void *> taken;
    for (void *p; (p = ArenaAllocate(units * ARENA_UNIT_SIZE)) != nullptr;) taken.push_back(p);
    for (void *p; (p = ArenaAllocate(1)) != nullptr;) taken.push_back(p);
    return taken;
  }

  alignas(16) UINT8 region_[ARENA_REGION_SIZE];
};

}  // namespace host

#endif
