/*
 * Runs the SHA block functions on hand-padded messages and compares the resulting state words with
 * known digests, without going through a digest wrapper. The processor probe is checked against
 * the flags the kernel lists, and the portable override is checked both set and cleared. The block
 * tests share a fixture that consults the probe before a test body runs.
 */
#include "digest/sha_extensions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The kernel's view of the processor, an oracle independent of our CPUID reading.
bool CpuinfoHasFlags(const std::vector<std::string> &wanted, bool *readable) {
  // If the file cannot be opened, the first getline fails and control falls through to the
  // unreadable result.
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    *readable = true;
    // Whole words go into a set, so a wanted flag cannot match as part of a longer one; only the
    // first flags line is judged.
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string word; words >> word;) flags.insert(word);
    for (const auto &flag : wanted) {
      if (flags.count(flag) == 0) return false;
    }
    return true;
  }
  *readable = false;
  return false;
}

TEST(ShaExtensions, AvailabilityMatchesTheKernelsCpuFlags) {
  bool readable = false;
  const bool expected = CpuinfoHasFlags({"sha_ni", "sse4_1", "ssse3"}, &readable);
  if (!readable) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  EXPECT_EQ(ShaExtensionsAvailable() != FALSE, expected);
  EXPECT_EQ(ShaExtensionsAvailable(), ShaExtensionsAvailable());
}

TEST(ShaExtensions, ForcePortableOverridesAndRestores) {
  DigestForcePortable(TRUE);
  EXPECT_EQ(DigestUseShaExtensions(), FALSE);
  // The switch is module data and outlives this test, so it must be cleared before later code
  // relies on the choice.
  DigestForcePortable(FALSE);
  EXPECT_EQ(DigestUseShaExtensions(), ShaExtensionsAvailable());
}

// The message padded by hand (0x80, zeros, 64-bit big-endian bit count), placed one byte into the
// buffer so that the block function sees unaligned blocks.
std::vector<uint8_t> PaddedAtOddAddress(const std::string &message) {
  // Leaves room for the 0x80 byte and the 8-byte length: 55 message bytes give 63 / 64 + 1 = 1
  // block, 56 give 64 / 64 + 1 = 2.
  const size_t blocks = (message.size() + 8) / 64 + 1;
  std::vector<uint8_t> buffer(1 + blocks * 64, 0);
  std::memcpy(buffer.data() + 1, message.data(), message.size());
  buffer[1 + message.size()] = 0x80;
  const uint64_t bits = message.size() * 8;
  // Fills from the end with the lowest byte first; "abc" has 24 bits, so the final byte is 0x18.
  for (int i = 0; i < 8; i++) buffer[buffer.size() - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  return buffer;
}

// Skipping in SetUp keeps the body from running, so the SHA instructions are not executed where
// they would fault.
class ShaExtensionsBlocks : public testing::Test {
 protected:
  void SetUp() override {
    if (!ShaExtensionsAvailable()) GTEST_SKIP() << "this processor has no SHA extensions";
  }
};

// FIPS 180-4's examples; the two-block one makes the function carry its state from block to block.
TEST_F(ShaExtensionsBlocks, Sha256FromTheInitialHash) {
  const UINT32 initial[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                             0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
  struct {
    std::string message;
    std::vector<UINT32> expected;
  } cases[] = {
      {"abc", {0xBA7816BF, 0x8F01CFEA, 0x414140DE, 0x5DAE2223, 0xB00361A3, 0x96177A9C, 0xB410FF61, 0xF20015AD}},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       {0x248D6A61, 0xD20638B8, 0xE5C02693, 0x0C3E6039, 0xA33CE459, 0x64FF2167, 0xF6ECEDD4, 0x19DB06C1}},
  };
  for (const auto &c : cases) {
    const auto buffer = PaddedAtOddAddress(c.message);
    UINT32 state[8];
    std::memcpy(state, initial, sizeof(state));
    Sha256CompressBlocksShaNi(state, buffer.data() + 1, (buffer.size() - 1) / 64);
    EXPECT_EQ(std::vector<UINT32>(state, state + 8), c.expected) << c.message;
  }
  UINT32 state[8];
  std::memcpy(state, initial, sizeof(state));
  // With no blocks the null pointer is not read, but the state still passes through the lane
  // shuffles on entry and exit, which must cancel out.
  Sha256CompressBlocksShaNi(state, nullptr, 0);
  EXPECT_EQ(std::memcmp(state, initial, sizeof(state)), 0) << "no blocks, no change";
}

TEST_F(ShaExtensionsBlocks, Sha1FromTheInitialHash) {
  const UINT32 initial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  struct {
    std::string message;
    std::vector<UINT32> expected;
  } cases[] = {
      {"abc", {0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D}},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       {0x84983E44, 0x1C3BD26E, 0xBAAE4AA1, 0xF95129E5, 0xE54670F1}},
  };
  for (const auto &c : cases) {
    const auto buffer = PaddedAtOddAddress(c.message);
    UINT32 state[5];
    std::memcpy(state, initial, sizeof(state));
    Sha1CompressBlocksShaNi(state, buffer.data() + 1, (buffer.size() - 1) / 64);
    EXPECT_EQ(std::vector<UINT32>(state, state + 5), c.expected) << c.message;
  }
  UINT32 state[5];
  std::memcpy(state, initial, sizeof(state));
  // E is loaded and stored apart from the other four words, so this also checks its way back to
  // State[4].
  Sha1CompressBlocksShaNi(state, nullptr, 0);
  EXPECT_EQ(std::memcmp(state, initial, sizeof(state)), 0) << "no blocks, no change";
}

}  // namespace
