// SHA-1 and SHA-256, each on both block paths: the portable block function (forced) and the SHA
// extensions. One table of expected values per algorithm; the cases are the same for both.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <tuple>
#include <vector>

#include "digest/digest_test_support.h"
#include "digest/sha1.h"
#include "digest/sha256.h"
#include "digest/sha_extensions.h"

namespace {

using digest_test::DigestInFragments;
using digest_test::ToHex;

// Expected values: FIPS 180-4's examples, and for the pattern messages and the gibibyte Python's
// hashlib.
struct Algorithm {
  // Becomes the first half of the test name in CaseName, so it must stay alphanumeric and differ
  // between algorithms.
  const char *name;
  digest_test::DigestFunction digest;
  // Digest length in bytes. DigestHex writes into a 32-byte buffer, so a longer digest needs that
  // buffer enlarged first.
  size_t size;
  const char *nist;  // prefix of the NIST response files
  // Lowercase hex, filled by position in the tables below: a new field must be inserted at the
  // same place in both. The number in a pattern name is the message length in bytes.
  const char *empty, *abc, *pattern55, *pattern56, *pattern63, *pattern64, *pattern65, *pattern119, *pattern120,
      *pattern128, *two_block, *million, *gibibyte_abc;
};

const Algorithm kSha1 = {
    "Sha1", Sha1Digest, 20, "SHA1",
    "da39a3ee5e6b4b0d3255bfef95601890afd80709", "a9993e364706816aba3e25717850c26c9cd0d89d",
    "c4622048cfef59b72875839ee7ae1cbcf55e7658", "ddc12942656468475970fa4fa49161f52ed138e4",
    "7f8c3fa49f1297bd8b9feb964b6b419987f9f0d1", "a334b47180c61fd522f99905ec02c36f9e848211",
    "dd27d9eb923d39687e10872c3e8133ba2f0a68a1", "bea949473b1ec34747ce121c3293624b5d9d8f84",
    "bf05266acd3ec21592b4d42aaea97fa6f3e51926", "3b1953091899492377f686c266b81d84b5d40f70",
    "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
    "3f22f9efd308fb53df72b393f147e4ed538cb720"};

const Algorithm kSha256 = {
    "Sha256", Sha256Digest, 32, "SHA256",
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
    "2900465fcb533e05a158fd2b3be0e5e3b03740d83060aa3580e0d98a96bf2384",
    "31454ff48ef36af2f08fd511bdc37d9d5855ac23e992e5ff5445cb6b7674a674",
    "5f6401b96532c36de4e65beec0409b69b1d181864c8009b7a04f43e5d56350d1",
    "94eb5de4943613fd048dc93393ab06877405faa39c11f53e9386083339833e7e",
    "fc518669b6eb4b4dd91827ecacef86689c725bd5bab888fd3b26dbb196eec954",
    "b0dc41b1a384e2f1203f0351b38fbeaafceef577ce1191d5bfc25da39f721eae",
    "5df24dd802ac26132ce608dcb5f09841eef039ee0f152acf98d26d17fe4e88e6",
    "0aedd4856f8eba0963627336ad5144a9a7dbe12498e6066f0165fc97d8ddee4c",
    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
    "ed8d303c682224bff89c847ce99a7af31b7cd5ee3c92104d613bde2e7c62cd74"};

enum class BlockPath { kPortable, kShaExtensions };

// The parameter holds a pointer to a table, so the tables must outlive the tests; they are
// namespace-scope constants. Two algorithms times two paths give four instances of each test.
class ShaTest : public testing::TestWithParam<std::tuple<const Algorithm *, BlockPath>> {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running. Without it the extension
    // instances would run on a processor that cannot execute those instructions, or pass without
    // testing them.
    if (Path() == BlockPath::kShaExtensions && !ShaExtensionsAvailable()) {
      GTEST_SKIP() << "this processor has no SHA extensions; only the portable path is tested";
    }
    // Must come before the digest call: Sha1Digest and Sha256Digest ask for the block path once,
    // at their start, and keep it to the end.
    DigestForcePortable(Path() == BlockPath::kPortable ? TRUE : FALSE);
  }
  // The override is process-wide, so it is dropped here lest a later test inherit it. This also
  // runs after a skipped SetUp.
  void TearDown() override { DigestForcePortable(FALSE); }

  const Algorithm &A() const { return *std::get<0>(GetParam()); }
  BlockPath Path() const { return std::get<1>(GetParam()); }

  // The two vectors run in parallel and must have equal length, because only data.size() is passed
  // as the count.
  std::string DigestHex(const std::vector<const UINT8 *> &data, const std::vector<UINTN> &sizes) const {
    // Large enough for SHA-256. SHA-1 fills just the first 20 bytes and leaves the rest
    // uninitialized, hence the explicit size given to ToHex.
    UINT8 digest[32];
    A().digest(data.size(), data.data(), sizes.data(), digest);
    return ToHex(digest, A().size);
  }

};

// Builds suffixes such as "Sha1Portable". googletest requires them to be unique within the suite
// and free of spaces and punctuation.
std::string CaseName(const testing::TestParamInfo<ShaTest::ParamType> &info) {
  return std::string(std::get<0>(info.param)->name) +
         (std::get<1>(info.param) == BlockPath::kPortable ? "Portable" : "ShaExtensions");
}

INSTANTIATE_TEST_SUITE_P(BlockPaths, ShaTest,
                         testing::Combine(testing::Values(&kSha1, &kSha256),
                                          testing::Values(BlockPath::kPortable, BlockPath::kShaExtensions)),
                         CaseName);

TEST_P(ShaTest, NistShortMessages) {
  digest_test::ExpectMessageVectors(std::string(A().nist) + "ShortMsg.rsp", A().digest, A().size, 20240229);
}

TEST_P(ShaTest, NistLongMessages) {
  digest_test::ExpectMessageVectors(std::string(A().nist) + "LongMsg.rsp", A().digest, A().size, 20240229);
}

TEST_P(ShaTest, NistMonteCarlo) { digest_test::ExpectMonteCarlo(std::string(A().nist) + "Monte.rsp", A().digest, A().size); }

struct EdgeCase {
  std::string name;
  // Borrowed pointers: the bytes must stay alive until the digest has been computed.
  std::vector<const UINT8 *> data;
  std::vector<UINTN> sizes;
  std::string expected;
};

// The first sum(lengths) pattern bytes, as consecutive fragments of those lengths.
EdgeCase PatternIn(std::string name, std::vector<UINTN> lengths, std::string expected) {
  // lengths is copied rather than moved because the loop below still reads it.
  EdgeCase edge{std::move(name), {}, lengths, std::move(expected)};
  size_t offset = 0;
  for (UINTN length : lengths) {
    // Each fragment points into the shared pattern without copying, so lengths {63, 2, 63} start
    // at offsets 0, 63 and 65. The lengths must not add up to more than the pattern holds.
    edge.data.push_back(digest_test::PatternBytes().data() + offset);
    offset += length;
  }
  return edge;
}

TEST_P(ShaTest, EdgeCases) {
  static const UINT8 kAbc[] = {'a', 'b', 'c'};
  const Algorithm &a = A();
  // The digests truncate each size to 32 bits: 0x100000000 becomes 0, so the null pointer is never
  // read, and 0x100000003 becomes 3. The lengths sit around the padding limits: 55 + 1 + 8 is
  // exactly 64, while 56 spills into a second block; 119 and 120 do the same one block later. In
  // 63 + 2 + 63 the second fragment completes a block with one byte and leaves the other buffered.
  const std::vector<EdgeCase> cases = {
      {"no fragments", {}, {}, a.empty},
      {"one empty fragment with a null pointer", {nullptr}, {0}, a.empty},
      {"a null pointer whose size has only high bits", {nullptr}, {0x100000000ull}, a.empty},
      {"abc", {kAbc}, {3}, a.abc},
      {"a + bc", {kAbc, kAbc + 1}, {1, 2}, a.abc},
      {"ab + null of size 0 + c", {kAbc, nullptr, kAbc + 2}, {2, 0, 1}, a.abc},
      {"abc with size 0x100000003", {kAbc}, {0x100000003ull}, a.abc},
      PatternIn("55 bytes: padding and length fit the block", {55}, a.pattern55),
      PatternIn("56 bytes: the length needs a second block", {56}, a.pattern56),
      PatternIn("63 bytes", {63}, a.pattern63),
      PatternIn("64 bytes", {64}, a.pattern64),
      PatternIn("65 bytes", {65}, a.pattern65),
      PatternIn("64 bytes as 64 one-byte fragments", std::vector<UINTN>(64, 1), a.pattern64),
      PatternIn("119 bytes", {119}, a.pattern119),
      PatternIn("120 bytes", {120}, a.pattern120),
      PatternIn("128 bytes as 1 + 127: a whole block after a partial one", {1, 127}, a.pattern128),
      PatternIn("128 bytes as 63 + 2 + 63", {63, 2, 63}, a.pattern128),
  };
  // The name is streamed because the failing line is the same for all the cases.
  for (const auto &edge : cases) EXPECT_EQ(DigestHex(edge.data, edge.sizes), edge.expected) << edge.name;
}

TEST_P(ShaTest, FipsExamples) {
  // 56 characters, the shortest length whose padding and bit count no longer fit in one block.
  const std::string two_block = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // Exactly 15625 blocks, so all the data goes straight from this buffer and the padding gets a
  // block of its own.
  const std::vector<uint8_t> million(1000000, 'a');
  EXPECT_EQ(DigestHex({reinterpret_cast<const UINT8 *>(two_block.data())}, {two_block.size()}), A().two_block);
  EXPECT_EQ(DigestHex({million.data()}, {million.size()}), A().million);
}

// 0x3FFFFFFF zero bytes then "abc": the first fragment alone is 2^33 - 8 bits, more than 32 bits
// of count can hold, and the second takes the count across the next 2^32 boundary. The zeros are
// the kernel's zero page, so the gibibyte costs no memory.
TEST_P(ShaTest, BitCountBeyond32Bits) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "a gibibyte is too slow under the sanitizers; the plain host build runs this";
#endif
#endif
  // In SHA-1's two-word count this gives low 0xFFFFFFF8 and high 1 (from Length >> 29). The 24
  // bits of "abc" then wrap the low word to 0x10 and carry into the high word, making it 2. The
  // length is also 63 modulo 64, so the "a" completes a buffered block.
  constexpr size_t kZeros = 0x3FFFFFFF;
  void *zeros = mmap(nullptr, kZeros, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // Fatal on purpose: going on would make the digest read from MAP_FAILED.
  ASSERT_NE(zeros, MAP_FAILED);
  static const UINT8 kAbc[] = {'a', 'b', 'c'};
  // A mismatch here is not fatal, so the mapping below is still released.
  EXPECT_EQ(DigestHex({static_cast<const UINT8 *>(zeros), kAbc}, {kZeros, 3}), A().gibibyte_abc);
  munmap(zeros, kZeros);
}

}  // namespace
