#include "driver/base/call_arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/base/driver_state.h"

namespace {

class CallArenaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Firmware pool is not cleared: the first reset must do it.
    std::memset(region_, 0xAA, sizeof(region_));
    ArenaWriteHeader(region_);
    gCallArena = arena();
  }
  void TearDown() override { gCallArena = nullptr; }

  CALL_ARENA *arena() { return reinterpret_cast<CALL_ARENA *>(region_); }
  UINT8 *data_start() { return region_ + ARENA_HEADER_SIZE; }
  // Freshly reset: zeros everywhere behind the header but in the top slot, which holds the empty
  // placeholder block at DataStart.
  bool FreshlyReset() {
    for (size_t i = ARENA_HEADER_SIZE; i < ARENA_TOP_DESCRIPTOR_OFFSET; i++) {
      if (region_[i] != 0) return false;
    }
    const ARENA_BLOCK_DESCRIPTOR *top = arena()->TopDescriptor;
    return arena()->LowestDescriptor == top && top->Block == data_start() && top->Units == 0 && top->InUse == 0 &&
           AllZero(top->Reserved, sizeof(top->Reserved)) && arena()->HighWater == data_start();
  }
  static bool AllZero(const void *p, size_t n) {
    const auto *b = static_cast<const UINT8 *>(p);
    for (size_t i = 0; i < n; i++) {
      if (b[i] != 0) return false;
    }
    return true;
  }

  alignas(16) UINT8 region_[ARENA_REGION_SIZE];
};

TEST_F(CallArenaTest, HeaderDescribesTheRegion) {
  EXPECT_EQ(arena()->DataStart, region_ + 40);
  EXPECT_EQ(arena()->DataSize, 65496u);
  EXPECT_EQ(arena()->LowestDescriptor, nullptr);
  EXPECT_EQ(reinterpret_cast<UINT8 *>(arena()->TopDescriptor), region_ + 65520);
  EXPECT_EQ(arena()->HighWater, arena()->DataStart);
}

TEST_F(CallArenaTest, FirstUseResetsAndClearsTheRegion) {
  UINT8 *block = static_cast<UINT8 *>(ArenaAllocate(1));
  ASSERT_EQ(block, data_start());
  EXPECT_EQ(arena()->LowestDescriptor, arena()->TopDescriptor);  // the first block owns the top slot
  EXPECT_EQ(arena()->TopDescriptor->Units, 1);
  EXPECT_EQ(arena()->TopDescriptor->InUse, 1);
  ArenaReset();
  EXPECT_TRUE(FreshlyReset());
}

TEST_F(CallArenaTest, SizesRoundUpToWholeUnits) {
  struct Case {
    UINTN size;
    UINTN units;  // 0: refused
  };
  const Case cases[] = {{1, 1}, {127, 1}, {128, 1}, {129, 2}, {256, 2}, {257, 3}, {32640, 255}, {32641, 0},
                        {~UINTN{0}, 0}, {0, 1}};
  for (const Case &c : cases) {
    ArenaReset();
    UINT8 *first = static_cast<UINT8 *>(ArenaAllocate(c.size));
    if (c.units == 0) {
      EXPECT_EQ(first, nullptr) << c.size;
      continue;
    }
    ASSERT_EQ(first, data_start()) << c.size;
    UINT8 *second = static_cast<UINT8 *>(ArenaAllocate(1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(static_cast<UINTN>(second - first), c.units * ARENA_UNIT_SIZE) << c.size;
  }
}

TEST_F(CallArenaTest, ExhaustionRefusesTheBlockThatWouldReachTheTable) {
  ArenaReset();
  for (int i = 0; i < 454; i++) {
    ASSERT_NE(ArenaAllocate(1), nullptr) << i;
  }
  EXPECT_EQ(ArenaAllocate(1), nullptr);

  ArenaReset();
  EXPECT_NE(ArenaAllocate(32640), nullptr);
  EXPECT_NE(ArenaAllocate(32640), nullptr);
  UINT8 *const high_water_before = arena()->HighWater;
  EXPECT_EQ(ArenaAllocate(32640), nullptr);
  // A refused placement still raises the high-water mark.
  EXPECT_GT(arena()->HighWater, high_water_before);
}

TEST_F(CallArenaTest, FreedBlockIsReusedWholeAtTheSameAddress) {
  ArenaReset();
  void *three = ArenaAllocate(3 * 128);
  void *after = ArenaAllocate(1);
  ArenaFree(three);
  EXPECT_EQ(ArenaAllocate(1), three);  // handed out whole, not split
  void *next = ArenaAllocate(3 * 128);
  EXPECT_NE(next, three);
  EXPECT_GT(next, after);
}

TEST_F(CallArenaTest, FreeSlotsAreSearchedNewestFirst) {
  ArenaReset();
  void *older = ArenaAllocate(256);
  void *newer = ArenaAllocate(256);
  ASSERT_NE(ArenaAllocate(1), nullptr);
  ArenaFree(older);
  ArenaFree(newer);
  EXPECT_EQ(ArenaAllocate(200), newer);
  EXPECT_EQ(ArenaAllocate(200), older);
}

TEST_F(CallArenaTest, FreeIgnoresPointersItDidNotHandOut) {
  ArenaReset();
  auto *a = static_cast<UINT8 *>(ArenaAllocate(256));
  auto *b = static_cast<UINT8 *>(ArenaAllocate(128));
  std::memset(a, 0x11, 256);
  std::memset(b, 0x22, 128);
  ArenaFree(nullptr);
  ArenaFree(a + 8);  // middle of a block
  ArenaFree(region_);
  EXPECT_EQ(a[0], 0x11);
  ArenaFree(b);
  ArenaFree(b);  // twice
  EXPECT_EQ(a[255], 0x11);
  // b is free exactly once: one request gets it back, the next gets a new block.
  EXPECT_EQ(ArenaAllocate(128), b);
  EXPECT_NE(ArenaAllocate(128), b);
}

TEST_F(CallArenaTest, BlocksAlwaysComeBackZeroFilled) {
  ArenaReset();
  auto *a = static_cast<UINT8 *>(ArenaAllocate(300));
  std::memset(a, 0xFF, 3 * 128);
  ArenaFree(a);
  auto *again = static_cast<UINT8 *>(ArenaAllocate(300));
  ASSERT_EQ(again, a);
  EXPECT_TRUE(AllZero(again, 3 * 128));

  std::memset(again, 0xFF, 3 * 128);
  ArenaReset();
  EXPECT_TRUE(FreshlyReset());
  EXPECT_TRUE(AllZero(ArenaAllocate(300), 300));
}

TEST_F(CallArenaTest, ZeroByteRequestsNeverShareAnAddress) {
  ArenaReset();
  void *empty1 = ArenaAllocate(0);
  void *empty2 = ArenaAllocate(0);
  auto *real = static_cast<UINT8 *>(ArenaAllocate(64));
  ASSERT_NE(empty1, nullptr);
  ASSERT_NE(empty2, nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_NE(empty1, empty2);
  EXPECT_NE(empty2, real);
  std::memset(real, 0x5A, 64);
  ArenaFree(empty2);  // must not release or clear the 64-byte block
  EXPECT_EQ(real[63], 0x5A);
  EXPECT_NE(ArenaAllocate(64), real);
}

TEST(CallArenaAbsentTest, WithoutARegionEverythingIsRefusedOrIgnored) {
  gCallArena = nullptr;
  EXPECT_EQ(ArenaAllocate(1), nullptr);
  EXPECT_EQ(ArenaAllocate(0), nullptr);
  ArenaFree(reinterpret_cast<void *>(0x1000));
  ArenaReset();
}

}  // namespace
