/*
 * Checks Sha256Digest against known digests: NIST response files, the NIST Monte Carlo chain, the
 * FIPS examples, hand-made fragment lists and a message whose bit count passes 32 bits. The tests
 * are parameterised by block path: SetUp sets the switch that forces the portable code before the
 * body runs, and TearDown releases it. That switch lives outside the fixture, so a test that
 * bypasses the fixture would not choose its path. Digests are compared as hex text, which keeps
 * failure messages readable.
 */
#include "digest/sha256.h"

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

constexpr size_t kDigestSize = 32;

// kShaExtensions does not force the extensions, it leaves the portable path unforced. The
// processor check in SetUp keeps such a run from being counted where the extensions are missing.
enum class BlockPath { kPortable, kShaExtensions };

// Every test runs once on the portable block function (forced) and once on the SHA extensions.
class Sha256Test : public testing::TestWithParam<BlockPath> {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test body but still calls
    // TearDown.
    if (GetParam() == BlockPath::kShaExtensions && !ShaExtensionsAvailable()) {
      GTEST_SKIP() << "this processor has no SHA extensions; only the portable path is tested";
    }
    DigestForcePortable(GetParam() == BlockPath::kPortable ? TRUE : FALSE);
  }
  void TearDown() override { DigestForcePortable(FALSE); }
};

std::string PathName(const testing::TestParamInfo<BlockPath> &info) {
  return info.param == BlockPath::kPortable ? "Portable" : "ShaExtensions";
}

INSTANTIATE_TEST_SUITE_P(BlockPaths, Sha256Test, testing::Values(BlockPath::kPortable, BlockPath::kShaExtensions),
                         PathName);

std::string DigestHex(const std::vector<const UINT8 *> &data, const std::vector<UINTN> &sizes) {
  UINT8 digest[kDigestSize];
  Sha256Digest(data.size(), data.data(), sizes.data(), digest);
  return ToHex(digest, sizeof(digest));
}

// Each vector in one fragment, then cut at a few random points (some cuts coincide, giving empty
// fragments, and most fragments start at unaligned addresses).
void CheckMessageVectors(const std::string &file) {
  std::mt19937 random(20240229);
  for (const auto &vector : digest_test::LoadMessageVectors(file)) {
    SCOPED_TRACE(file + " Len = " + std::to_string(vector.bits));
    const UINT8 *data[1] = {vector.message.data()};
    const UINTN sizes[1] = {vector.message.size()};
    UINT8 digest[kDigestSize];
    Sha256Digest(1, data, sizes, digest);
    EXPECT_EQ(ToHex(digest, sizeof(digest)), ToHex(vector.digest));

    // Both ends are included, so a cut at 0 or at the message size gives an empty first or last
    // fragment. An empty message leaves 0 as the one possible cut.
    std::uniform_int_distribution<size_t> position(0, vector.message.size());
    std::vector<size_t> cuts(1 + random() % 6);
    for (auto &cut : cuts) cut = position(random);
    EXPECT_EQ(ToHex(DigestInFragments(Sha256Digest, kDigestSize, vector.message, cuts)), ToHex(vector.digest));
  }
}

TEST_P(Sha256Test, NistShortMessages) { CheckMessageVectors("SHA256ShortMsg.rsp"); }

TEST_P(Sha256Test, NistLongMessages) { CheckMessageVectors("SHA256LongMsg.rsp"); }

TEST_P(Sha256Test, NistMonteCarlo) {
  const auto monte = digest_test::LoadMonteVectors("SHA256Monte.rsp");
  const auto checkpoints = digest_test::RunMonte(Sha256Digest, kDigestSize, monte.seed);
  // This has to be fatal: the loop indexes both lists by checkpoints.size() and would read past
  // the end of a shorter list from the file.
  ASSERT_EQ(checkpoints.size(), monte.checkpoints.size());
  for (size_t i = 0; i < checkpoints.size(); i++) EXPECT_EQ(ToHex(checkpoints[i]), ToHex(monte.checkpoints[i])) << i;
}

// data and sizes run in parallel, one entry per fragment. The pointers are borrowed, so the bytes
// must outlive the case, which is why kAbc and the pattern are static.
struct EdgeCase {
  std::string name;
  std::vector<const UINT8 *> data;
  std::vector<UINTN> sizes;
  std::string expected;
};

// Bytes 11, 48, 85, ... (i * 37 + 11 mod 256), so that no two neighbouring bytes are equal.
const std::vector<uint8_t> &Pattern() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> pattern(128);
    // The cast keeps the low 8 bits: i = 7 gives 270, stored as 14. Because 37 is odd, the 128
    // values are all different, so a swapped, repeated or misplaced byte changes the message.
    for (size_t i = 0; i < pattern.size(); i++) pattern[i] = static_cast<uint8_t>(i * 37 + 11);
    return pattern;
  }();
  return bytes;
}

// The first sum(lengths) pattern bytes, as consecutive fragments of those lengths.
EdgeCase PatternIn(std::string name, std::vector<UINTN> lengths, std::string expected) {
  // lengths is copied, not moved, because the loop below still reads it. For {63, 2, 63} the
  // pointers land at offsets 0, 63 and 65; the sum must stay within the 128 bytes of Pattern().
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
  static const UINT8 kAbc[] = {'a', 'b', 'c'};
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string pattern64 = "94eb5de4943613fd048dc93393ab06877405faa39c11f53e9386083339833e7e";
  const std::string pattern128 = "0aedd4856f8eba0963627336ad5144a9a7dbe12498e6066f0165fc97d8ddee4c";
  // Padding takes at least 9 bytes, 0x80 and an 8-byte length: 55 + 9 = 64 fills one block, 56 + 9
  // = 65 needs a second, and 119 and 120 repeat this limit one block later.
  std::vector<EdgeCase> cases = {
      {"no fragments", {}, {}, empty},
      {"one empty fragment with a null pointer", {nullptr}, {0}, empty},
      {"a null pointer whose size has only high bits", {nullptr}, {0x100000000ull}, empty},
      {"abc", {kAbc}, {3}, abc},
      {"a + bc", {kAbc, kAbc + 1}, {1, 2}, abc},
      {"ab + null of size 0 + c", {kAbc, nullptr, kAbc + 2}, {2, 0, 1}, abc},
      {"abc with size 0x100000003", {kAbc}, {0x100000003ull}, abc},
      PatternIn("55 bytes: padding and length fit the block", {55},
                "2900465fcb533e05a158fd2b3be0e5e3b03740d83060aa3580e0d98a96bf2384"),
      PatternIn("56 bytes: the length needs a second block", {56},
                "31454ff48ef36af2f08fd511bdc37d9d5855ac23e992e5ff5445cb6b7674a674"),
      PatternIn("63 bytes", {63}, "5f6401b96532c36de4e65beec0409b69b1d181864c8009b7a04f43e5d56350d1"),
      PatternIn("64 bytes", {64}, pattern64),
      PatternIn("65 bytes", {65}, "fc518669b6eb4b4dd91827ecacef86689c725bd5bab888fd3b26dbb196eec954"),
      PatternIn("64 bytes as 64 one-byte fragments", std::vector<UINTN>(64, 1), pattern64),
      PatternIn("119 bytes", {119}, "b0dc41b1a384e2f1203f0351b38fbeaafceef577ce1191d5bfc25da39f721eae"),
      PatternIn("120 bytes", {120}, "5df24dd802ac26132ce608dcb5f09841eef039ee0f152acf98d26d17fe4e88e6"),
      PatternIn("128 bytes as 1 + 127: a whole block after a partial one", {1, 127}, pattern128),
      PatternIn("128 bytes as 63 + 2 + 63", {63, 2, 63}, pattern128),
  };
  return cases;
}

TEST_P(Sha256Test, EdgeCases) {
  for (const auto &edge : EdgeCases()) {
    EXPECT_EQ(DigestHex(edge.data, edge.sizes), edge.expected) << edge.name;
  }
}

TEST_P(Sha256Test, FipsExamples) {
  const std::string two_block = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // A million bytes are exactly 15625 blocks of 64, so the padding forms a block of its own; the
  // 56 bytes above need a second block for the length.
  const std::vector<uint8_t> million(1000000, 'a');
  EXPECT_EQ(DigestHex({reinterpret_cast<const UINT8 *>(two_block.data())}, {two_block.size()}),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(DigestHex({million.data()}, {million.size()}),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// 0x3FFFFFFF zero bytes then "abc": the first fragment alone is 2^33 - 8 bits, more than 32 bits
// of count can hold, and the second takes the count across the next 2^32 boundary. The zeros are
// the kernel's zero page, so the gibibyte costs no memory. Expected value from Python's hashlib.
TEST_P(Sha256Test, BitCountBeyond32Bits) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "a gibibyte is too slow under the sanitizers; the plain host build runs this";
#endif
#endif
  constexpr size_t kZeros = 0x3FFFFFFF;
  // Read access is enough, as the fragments are passed through const pointers. 0x3FFFFFFF is 63
  // modulo 64, so the 'a' of the next fragment completes a block and 'b' and 'c' begin another.
  void *zeros = mmap(nullptr, kZeros, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  static const UINT8 kAbc[] = {'a', 'b', 'c'};
  EXPECT_EQ(DigestHex({static_cast<const UINT8 *>(zeros), kAbc}, {kZeros, 3}),
            "ed8d303c682224bff89c847ce99a7af31b7cd5ee3c92104d613bde2e7c62cd74");
  munmap(zeros, kZeros);
}

}  // namespace
