/*
 * Checks Sha1Digest against published vectors and fixed expected values, on the portable and the
 * SHA-extension block code. The fixture selects the path through a process-wide override before a
 * test body runs and clears it afterwards, so the tests rely on running one at a time within a
 * process. Messages are passed as lists of pointers and sizes, and the same bytes cut in different
 * ways must give the same digest. That exercises the buffering of partial blocks, the padding and
 * the carry in the bit count. Results are compared as hex strings, which keeps failures readable.
 */
#include "digest/sha1.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <random>
#include <string>
#include <vector>

#include "digest/digest_test_support.h"
#include "digest/sha_extensions.h"

namespace {

using digest_test::DigestInFragments;
using digest_test::ToHex;

// Five 32-bit state words, stored big-endian.
constexpr size_t kDigestSize = 20;

enum class BlockPath { kPortable, kShaExtensions };

// Every test runs once on the portable block function (forced) and once on the SHA extensions.
class Sha1Test : public testing::TestWithParam<BlockPath> {
 protected:
  void SetUp() override {
    // The skip ends SetUp and suppresses the test body, so a missing instruction set shows up as
    // skipped, not as passed.
    if (GetParam() == BlockPath::kShaExtensions && !ShaExtensionsAvailable()) {
      GTEST_SKIP() << "this processor has no SHA extensions; only the portable path is tested";
    }
    // Sha1Digest reads the choice once when it starts, so setting it here covers the whole of each
    // digest in the test.
    DigestForcePortable(GetParam() == BlockPath::kPortable ? TRUE : FALSE);
  }
  // Runs even when SetUp skipped, and returns the process to its normal choice of path for
  // whatever test follows.
  void TearDown() override { DigestForcePortable(FALSE); }
};

std::string PathName(const testing::TestParamInfo<BlockPath> &info) {
  return info.param == BlockPath::kPortable ? "Portable" : "ShaExtensions";
}

INSTANTIATE_TEST_SUITE_P(BlockPaths, Sha1Test, testing::Values(BlockPath::kPortable, BlockPath::kShaExtensions),
                         PathName);

// data and sizes must have the same length: the count comes from data alone, and Sha1Digest
// indexes both arrays with it.
std::string DigestHex(const std::vector<const UINT8 *> &data, const std::vector<UINTN> &sizes) {
  UINT8 digest[kDigestSize];
  Sha1Digest(data.size(), data.data(), sizes.data(), digest);
  return ToHex(digest, sizeof(digest));
}

// Each vector in one fragment, then cut at a few random points (some cuts coincide, giving empty
// fragments, and most fragments start at unaligned addresses).
void CheckMessageVectors(const std::string &file) {
  // Reseeded on each call with a constant, so both block paths see the same cuts and a failure can
  // be reproduced.
  std::mt19937 random(20240229);
  for (const auto &vector : digest_test::LoadMessageVectors(file)) {
    // Names the failing vector, since both expectations in the loop fail at the same lines for all
    // vectors. The length is in bits.
    SCOPED_TRACE(file + " Len = " + std::to_string(vector.bits));
    const UINT8 *data[1] = {vector.message.data()};
    const UINTN sizes[1] = {vector.message.size()};
    UINT8 digest[kDigestSize];
    Sha1Digest(1, data, sizes, digest);
    EXPECT_EQ(ToHex(digest, sizeof(digest)), ToHex(vector.digest));

    // Both ends are included, so a cut can fall before the first byte or after the last. For an
    // empty message the range is just 0.
    std::uniform_int_distribution<size_t> position(0, vector.message.size());
    // One to six cuts, drawn in no particular order.
    std::vector<size_t> cuts(1 + random() % 6);
    for (auto &cut : cuts) cut = position(random);
    EXPECT_EQ(ToHex(DigestInFragments(Sha1Digest, kDigestSize, vector.message, cuts)), ToHex(vector.digest));
  }
}

TEST_P(Sha1Test, NistShortMessages) { CheckMessageVectors("SHA1ShortMsg.rsp"); }

TEST_P(Sha1Test, NistLongMessages) { CheckMessageVectors("SHA1LongMsg.rsp"); }

TEST_P(Sha1Test, NistMonteCarlo) {
  const auto monte = digest_test::LoadMonteVectors("SHA1Monte.rsp");
  const auto checkpoints = digest_test::RunMonte(Sha1Digest, kDigestSize, monte.seed);
  // Fatal, because the loop below indexes both lists with one counter and would run past the end
  // of the shorter one.
  ASSERT_EQ(checkpoints.size(), monte.checkpoints.size());
  for (size_t i = 0; i < checkpoints.size(); i++) EXPECT_EQ(ToHex(checkpoints[i]), ToHex(monte.checkpoints[i])) << i;
}

struct EdgeCase {
  std::string name;
  // Not owned: these point into Pattern() or static arrays, which outlive the cases.
  std::vector<const UINT8 *> data;
  std::vector<UINTN> sizes;
  std::string expected;
};

// Bytes 11, 48, 85, ... (i * 37 + 11 mod 256), so that no two neighbouring bytes are equal.
const std::vector<uint8_t> &Pattern() {
  // Built once on first use and never resized, so the pointers PatternIn takes into it stay valid.
  // Its 128 bytes are the upper limit for the sum of a case's lengths.
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> pattern(128);
    // The cast keeps the low eight bits: i = 7 gives 270, stored as 14.
    for (size_t i = 0; i < pattern.size(); i++) pattern[i] = static_cast<uint8_t>(i * 37 + 11);
    return pattern;
  }();
  return bytes;
}

// The first sum(lengths) pattern bytes, as consecutive fragments of those lengths.
EdgeCase PatternIn(std::string name, std::vector<UINTN> lengths, std::string expected) {
  // Only name and expected are moved; lengths is needed again below.
  EdgeCase edge{std::move(name), {}, lengths, std::move(expected)};
  size_t offset = 0;
  for (UINTN length : lengths) {
    edge.data.push_back(Pattern().data() + offset);
    offset += length;
  }
  return edge;
}

// Expected values: FIPS 180-4's examples, and for the pattern messages Python's hashlib.
std::vector<EdgeCase> EdgeCases() {
  // Static because the returned cases keep pointers to it after this function ends.
  static const UINT8 kAbc[] = {'a', 'b', 'c'};
  const std::string empty = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  const std::string abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
  const std::string pattern64 = "a334b47180c61fd522f99905ec02c36f9e848211";
  const std::string pattern128 = "3b1953091899492377f686c266b81d84b5d40f70";
  // Expected values used by several cases are named above, which shows that different splits must
  // agree. With 1 + 127, 63 bytes top up the buffered block and the remaining 64 are compressed
  // directly from the caller's memory. The 64 one-byte fragments instead fill the buffer
  // completely, and the last one triggers the compression.
  std::vector<EdgeCase> cases = {
      {"no fragments", {}, {}, empty},
      {"one empty fragment with a null pointer", {nullptr}, {0}, empty},
      {"a null pointer whose size has only high bits", {nullptr}, {0x100000000ull}, empty},
      {"abc", {kAbc}, {3}, abc},
      {"a + bc", {kAbc, kAbc + 1}, {1, 2}, abc},
      {"ab + null of size 0 + c", {kAbc, nullptr, kAbc + 2}, {2, 0, 1}, abc},
      {"abc with size 0x100000003", {kAbc}, {0x100000003ull}, abc},
      PatternIn("55 bytes: padding and length fit the block", {55}, "c4622048cfef59b72875839ee7ae1cbcf55e7658"),
      PatternIn("56 bytes: the length needs a second block", {56}, "ddc12942656468475970fa4fa49161f52ed138e4"),
      PatternIn("63 bytes", {63}, "7f8c3fa49f1297bd8b9feb964b6b419987f9f0d1"),
      PatternIn("64 bytes", {64}, pattern64),
      PatternIn("65 bytes", {65}, "dd27d9eb923d39687e10872c3e8133ba2f0a68a1"),
      PatternIn("64 bytes as 64 one-byte fragments", std::vector<UINTN>(64, 1), pattern64),
      PatternIn("119 bytes", {119}, "bea949473b1ec34747ce121c3293624b5d9d8f84"),
      PatternIn("120 bytes", {120}, "bf05266acd3ec21592b4d42aaea97fa6f3e51926"),
      PatternIn("128 bytes as 1 + 127: a whole block after a partial one", {1, 127}, pattern128),
      PatternIn("128 bytes as 63 + 2 + 63", {63, 2, 63}, pattern128),
  };
  return cases;
}

TEST_P(Sha1Test, EdgeCases) {
  for (const auto &edge : EdgeCases()) {
    EXPECT_EQ(DigestHex(edge.data, edge.sizes), edge.expected) << edge.name;
  }
}

TEST_P(Sha1Test, FipsExamples) {
  const std::string two_block = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // A multiple of 64 bytes, so the final block holds nothing but padding and the length.
  const std::vector<uint8_t> million(1000000, 'a');
  EXPECT_EQ(DigestHex({reinterpret_cast<const UINT8 *>(two_block.data())}, {two_block.size()}),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(DigestHex({million.data()}, {million.size()}), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// 0x3FFFFFFF zero bytes then "abc": the first fragment alone is 2^33 - 8 bits, more than 32 bits
// of count can hold, and the second takes the count across the next 2^32 boundary. The zeros are
// the kernel's zero page, so the gibibyte costs no memory. Expected value from Python's hashlib.
TEST_P(Sha1Test, BitCountBeyond32Bits) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "a gibibyte is too slow under the sanitizers; the plain host build runs this";
#endif
#endif
  // One byte short of 2^30, which leaves 63 bytes buffered when "abc" arrives. The final count is
  // 2^33 + 16 bits: high word 2, low word 16. Losing either the high bits of the first length or
  // the carry from the second would change the digest.
  constexpr size_t kZeros = 0x3FFFFFFF;
  void *zeros = mmap(nullptr, kZeros, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // Stops the test before a failed mapping is used as a message.
  ASSERT_NE(zeros, MAP_FAILED);
  static const UINT8 kAbc[] = {'a', 'b', 'c'};
  EXPECT_EQ(DigestHex({static_cast<const UINT8 *>(zeros), kAbc}, {kZeros, 3}),
            "3f22f9efd308fb53df72b393f147e4ed538cb720");
  munmap(zeros, kZeros);
}

}  // namespace
