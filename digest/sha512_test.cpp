/*
 * Checks the SHA-512 and SHA-384 digest functions and the update and finish steps beneath them.
 * Tests on Sha512FamilyTest run once per Variant, which supplies the function and digest size; the
 * plain tests cover long bit counts, null digests and contexts handled directly. Those context
 * tests prepare a SHA512_CONTEXT with MakeContext, pass it to Sha512Update, Sha512Final or both in
 * that order, and compare the output or the bytes left in the context. Digests of the common
 * messages are shared constants, so different ways of cutting one message are held to one result.
 */
#include "digest/sha512.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "digest/digest_test_support.h"

namespace {

using digest_test::DigestFunction;
using digest_test::DigestInFragments;
using digest_test::ToHex;

constexpr DigestFunction kSha512 = Sha512Digest;

// size must be the number of bytes digest writes: DigestHex allocates just that much, and
// EdgeCases and FipsExamples take 48 to mean SHA-384.
struct Variant {
  const char *name;  // also the prefix of the NIST file names
  DigestFunction digest;
  size_t size;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Variant. Without it a failing parameter is printed as raw bytes.
void PrintTo(const Variant &variant, std::ostream *out) { *out << variant.name; }

const Variant kVariants[] = {{"SHA384", Sha384Digest, 48}, {"SHA512", kSha512, 64}};

class Sha512FamilyTest : public testing::TestWithParam<Variant> {
 protected:
  std::string DigestHex(const std::vector<const UINT8 *> &data, const std::vector<UINTN> &sizes) const {
    std::vector<UINT8> digest(GetParam().size);
    GetParam().digest(data.size(), data.data(), sizes.data(), digest.data());
    return ToHex(digest);
  }

};

INSTANTIATE_TEST_SUITE_P(Variants, Sha512FamilyTest, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<Variant> &info) { return std::string(info.param.name); });

TEST_P(Sha512FamilyTest, NistShortMessages) {
  digest_test::ExpectMessageVectors(std::string(GetParam().name) + "ShortMsg.rsp", GetParam().digest, GetParam().size,
                                    20240301);
}

TEST_P(Sha512FamilyTest, NistLongMessages) {
  digest_test::ExpectMessageVectors(std::string(GetParam().name) + "LongMsg.rsp", GetParam().digest, GetParam().size,
                                    20240301);
}

TEST_P(Sha512FamilyTest, NistMonteCarlo) {
  digest_test::ExpectMonteCarlo(std::string(GetParam().name) + "Monte.rsp", GetParam().digest, GetParam().size);
}

struct EdgeCase {
  std::string name;
  std::vector<const UINT8 *> data;
  std::vector<UINTN> sizes;
  std::string sha384;  // empty where only SHA-512 is checked
  std::string sha512;
};

// The first sum(lengths) pattern bytes, as consecutive fragments of those lengths.
EdgeCase PatternIn(std::string name, std::vector<UINTN> lengths, std::string sha384, std::string sha512) {
  EdgeCase edge{std::move(name), {}, lengths, std::move(sha384), std::move(sha512)};
  size_t offset = 0;
  for (UINTN length : lengths) {
    // The case keeps bare pointers, so PatternBytes has to return storage that outlives the table
    // and holds at least 256 bytes, the largest sum of lengths below.
    edge.data.push_back(digest_test::PatternBytes().data() + offset);
    offset += length;
  }
  return edge;
}

const UINT8 kAbc[] = {'a', 'b', 'c'};
const std::string kEmpty384 =
    "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b";
const std::string kEmpty512 =
    "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
    "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e";
const std::string kAbc384 =
    "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7";
const std::string kAbc512 =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
// The 128-byte message is hashed whole, as 127 + 1 and byte by byte; each route must reach this
// digest.
const std::string kPattern128Sha384 =
    "13274b7eaabb6a3203608240e792e825ddb816853a66fde047b368cc7638d61b9f215323c4160677301ae4d178cd8579";
const std::string kPattern128Sha512 =
    "0b4815d35f9d07b1a30de2790e1be2a720234295cd7b4d9e9af51719ff90019f"
    "1fe6d4e402a7dcc4177085023dc460ab743dad9b2c1dda42662bda5d3b2e155b";
const std::string kPattern256Sha512 =
    "00086aa6fcb4bb59f284fe8079038293aa2c430c4c635663cc04239e5c13d38d"
    "97eaf425edf0aab91cfaec9915a6e297efe64dbda38d3886862ab5232b1e7160";

// Expected values: FIPS 180-4's examples, and for the pattern messages Python's hashlib.
std::vector<EdgeCase> EdgeCases() {
  // Padding takes at least 17 bytes, 0x80 and a 16-byte length: 111 + 17 = 128 fits one block, 112
  // + 17 = 129 does not. With {1, 255}, the first byte waits in Block, 127 more complete it, and
  // the other 128 are compressed straight from the caller's buffer. Sizes are cut to 32 bits, so
  // 0x200000002 counts as 2. A null fragment makes Sha512Update return -1, which the digest
  // functions ignore, so its size of 5 adds nothing to the length.
  return {
      {"no fragments", {}, {}, kEmpty384, kEmpty512},
      {"one empty fragment with a null pointer", {nullptr}, {0}, kEmpty384, kEmpty512},
      {"abc", {kAbc}, {3}, kAbc384, kAbc512},
      {"ab + null of size 5 + c: the null fragment is skipped", {kAbc, nullptr, kAbc + 2}, {2, 5, 1}, kAbc384, kAbc512},
      {"null of size 3 + abc", {nullptr, kAbc}, {3, 3}, kAbc384, kAbc512},
      {"abc with size 0x100000003: only the low 32 bits count", {kAbc}, {0x100000003ull}, kAbc384, kAbc512},
      {"a + bc with sizes 0x100000001 and 0x200000002", {kAbc, kAbc + 1}, {0x100000001ull, 0x200000002ull}, kAbc384,
       kAbc512},
      PatternIn("111 bytes: padding and length fit the block", {111},
                "d6517d210fc664af0e137a4ca19d7a299465109f40cc0fa9ac7f9d4ac9c77e6687f3cb060890ef7e96f9f5252dc528ab",
                "4d1db900250c96436052fbca79c13acbf378aad9c35b87d94c3803264df61fd22cbd327c8938d024db372abf4208934ee09367d5"
                "71d6c670bf74ee07b83e7506"),
      PatternIn("112 bytes: the length needs a second block", {112},
                "76078618f7c580d9ca1f9990c2adb38a899f7feda86153dda507b72f1bbafb046ab835aa8d325a89a67e3deb81ad1ad5",
                "dfb715ca3478a894302ace39c42d1d6646e1044f2247a6274d8b42d155d2fdbe7017195e85cfba96bedc51f84c44638978a540"
                "039ff09c64cef6c0c5ccc8f7b6"),
      PatternIn("127 bytes: 0x80 ends the block, the length needs another", {127}, "",
                "f93a0e7465b294188e8aa2b1cc2e98bc8d5115d46f51c7a9ec599b9d9f96a80fef6a4f226b648c89bd9eac23b3d64264898b56"
                "8d915c66666c44cd0319e2ef56"),
      PatternIn("128 bytes: one whole block", {128}, kPattern128Sha384, kPattern128Sha512),
      PatternIn("129 bytes: one byte past a whole block", {129}, "",
                "1809db04d02717483e04bc4333a14308bd2d0213ba7bf2c63f11eb1b8a0af8252e67fd104fd466fb95f945539824d8e4183155"
                "fa5ced0bee3dad46d9384a0bd5"),
      PatternIn("128 bytes as 128 one-byte fragments", std::vector<UINTN>(128, 1), kPattern128Sha384,
                kPattern128Sha512),
      PatternIn("128 bytes as 127 + 1", {127, 1}, kPattern128Sha384, kPattern128Sha512),
      PatternIn("256 bytes as 1 + 255: whole blocks after a partial one", {1, 255}, "", kPattern256Sha512),
      PatternIn("256 bytes as 127 + 2 + 127", {127, 2, 127}, "", kPattern256Sha512),
      PatternIn("256 bytes as 128 + 0 + 128", {128, 0, 128}, "", kPattern256Sha512),
  };
}

TEST_P(Sha512FamilyTest, EdgeCases) {
  const bool is384 = GetParam().size == 48;
  for (const auto &edge : EdgeCases()) {
    const std::string &expected = is384 ? edge.sha384 : edge.sha512;
    if (!expected.empty()) EXPECT_EQ(DigestHex(edge.data, edge.sizes), expected) << edge.name;
  }
}

TEST_P(Sha512FamilyTest, FipsExamples) {
  const bool is384 = GetParam().size == 48;
  const std::string two_block =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
      "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
  // 1000000 = 7812 * 128 + 64: one update compresses 7812 blocks straight from the vector and
  // stages the last 64 bytes in Block.
  const std::vector<uint8_t> million(1000000, 'a');
  EXPECT_EQ(DigestHex({reinterpret_cast<const UINT8 *>(two_block.data())}, {two_block.size()}),
            is384 ? "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"
                  : "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d3"
                    "29eeb6dd26545e96e55b874be909");
  EXPECT_EQ(DigestHex({million.data()}, {million.size()}),
            is384 ? "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"
                  : "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb00"
                    "9c5c2c49aa2e4eadb217ad8cc09b");
}

// 2^29 zero bytes then "abc" in one fragment: 2^22 whole blocks, whose 2^32 bits a 32-bit product
// would drop from the bit count. The zeros are the kernel's zero page, so the 512 MiB cost no
// memory. Expected value from Python's hashlib.
TEST(Sha512LengthTest, BitCountOfOneFragmentBeyond32Bits) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "512 MiB is too slow under the sanitizers; the plain host build runs this";
#endif
#endif
  // The whole blocks hold 2^22 * 1024 = 2^32 bits, which is 0 in 32 bits; the length would then
  // come out as the 24 bits of "abc" instead of 2^32 + 24.
  constexpr size_t kZeros = size_t{1} << 29;
  // The mapping is writable because "abc" is stored behind the zeros in the same fragment. That
  // write gives the last page its own memory; the pages before it are only read.
  void *mapping = mmap(nullptr, kZeros + 3, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto *bytes = static_cast<UINT8 *>(mapping);
  std::memcpy(bytes + kZeros, kAbc, 3);
  const UINT8 *data[1] = {bytes};
  const UINTN sizes[1] = {kZeros + 3};
  UINT8 digest[64];
  kSha512(1, data, sizes, digest);
  EXPECT_EQ(ToHex(digest, sizeof(digest)),
            "27bf03b06ec070ede888d044bae3e9190c216df8959b58794dd02ceaa21b1f8572806270852b27c6dc03ada6dc30498395c70a4e"
            "2819bf69b327e2d027867f6a");
  munmap(mapping, kZeros + 3);
}

TEST(Sha512DigestTest, NullDigestWritesNothing) {
  const UINT8 *data[1] = {kAbc};
  const UINTN sizes[1] = {3};
  // Passing means returning at all: the message is hashed, then Sha512Final refuses the null
  // output before it pads.
  Sha512Digest(1, data, sizes, nullptr);  // as Sha384Digest: nothing to write to, and no fault
}

TEST(Sha384DigestTest, WritesExactly48BytesAndNothingForANullDigest) {
  const UINT8 *data[1] = {kAbc};
  const UINTN sizes[1] = {3};
  UINT8 digest[64];
  // The buffer is 16 bytes longer than the digest, and the 0xA5 fill reveals a write to bytes 48
  // to 63, such as the rest of the 64-byte state.
  std::memset(digest, 0xA5, sizeof(digest));
  Sha384Digest(1, data, sizes, digest);
  EXPECT_EQ(ToHex(digest, 48), kAbc384);
  EXPECT_EQ(ToHex(digest + 48, 16), ToHex(std::vector<UINT8>(16, 0xA5)));
  Sha384Digest(1, data, sizes, nullptr);  // must not fault
}

// The SHA-512 initial hash value (FIPS 180-4 section 5.3.5), for contexts built by hand.
const UINT64 kSha512Initial[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                  0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                  0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// A fresh SHA-512 context with Fill as given; every other byte, padding included, is 0x5A, so that
// a byte-wise comparison sees any write.
void MakeContext(SHA512_CONTEXT *context, UINT32 fill) {
  // This must come first, as it overwrites the whole struct. It also gives the padding after Block
  // a known value, without which memcmp could differ on bytes that no field owns.
  std::memset(context, 0x5A, sizeof(*context));
  context->BitCount = 0;
  std::memcpy(context->State, kSha512Initial, sizeof(kSha512Initial));
  context->Fill = fill;
}

// The null and Fill checks stand before the loop in Sha512Update, so even length 0 is refused.
// Without the check, Fill 129 would make the room left, 128 - 129, wrap to 0xFFFFFFFF; it would be
// cut to the length 3, and the copy would land at Block + 129, outside the array.
TEST(Sha512UpdateTest, RefusesWithoutTouchingTheContext) {
  struct Case {
    const char *name;
    UINT32 fill;
    const UINT8 *data;
    UINT32 length;
  };
  const Case cases[] = {
      {"null data, length 0", 0, nullptr, 0},
      {"null data, length 3", 0, nullptr, 3},
      {"null data with a partial block", 5, nullptr, 3},
      {"Fill 129", 129, kAbc, 3},
      {"Fill 129, length 0", 129, kAbc, 0},
      {"Fill 0xFFFFFFFF", 0xFFFFFFFFu, kAbc, 3},
  };
  for (const auto &c : cases) {
    SHA512_CONTEXT context, before;
    MakeContext(&context, c.fill);
    std::memcpy(&before, &context, sizeof(context));
    EXPECT_EQ(Sha512Update(&context, c.data, c.length), -1) << c.name;
    EXPECT_EQ(std::memcmp(&context, &before, sizeof(context)), 0) << c.name;
  }
}

// Sha512Final is stricter than Sha512Update: it refuses Fill 128 too, because 0x80 is stored at
// Block[Fill] and index 128 is past the end. A refusal must come before BitCount or Block changes,
// as the context is compared byte by byte.
TEST(Sha512FinalTest, RefusesWithoutTouchingContextOrOutput) {
  struct Case {
    const char *name;
    UINT32 fill;
    bool null_output;
  };
  const Case cases[] = {
      {"null output", 0, true},
      {"null output with a partial block", 17, true},
      {"Fill 128", 128, false},
      {"Fill 129", 129, false},
  };
  for (const auto &c : cases) {
    SHA512_CONTEXT context, before;
    MakeContext(&context, c.fill);
    std::memcpy(&before, &context, sizeof(context));
    UINT8 output[64];
    std::memset(output, 0xA5, sizeof(output));
    EXPECT_EQ(Sha512Final(&context, c.null_output ? nullptr : output), -1) << c.name;
    EXPECT_EQ(std::memcmp(&context, &before, sizeof(context)), 0) << c.name;
    EXPECT_EQ(ToHex(output, sizeof(output)), ToHex(std::vector<UINT8>(64, 0xA5))) << c.name;
  }
}

TEST(Sha512UpdateTest, StreamsInPiecesOfAnySize) {
  SHA512_CONTEXT context;
  MakeContext(&context, 0);
  const UINT8 *bytes = digest_test::PatternBytes().data();
  // 1 + 126 leaves a block one byte short; 2 completes it and starts the next; 127 crosses again.
  for (UINT32 length : {1u, 126u, 2u, 127u, 0u}) {
    // Fill goes 1, 127, 1, 0, 0: the third piece completes the first block with one byte and
    // leaves the other waiting, the fourth fills the second block exactly, and length 0 with a
    // non-null pointer succeeds without change.
    EXPECT_EQ(Sha512Update(&context, bytes, length), 0);
    bytes += length;
  }
  UINT8 output[64];
  EXPECT_EQ(Sha512Final(&context, output), 0);
  EXPECT_EQ(ToHex(output, sizeof(output)), kPattern256Sha512);
}

// A full Block waiting (Fill 128) is compressed before more bytes go in.
TEST(Sha512UpdateTest, CompressesAWaitingFullBlockFirst) {
  SHA512_CONTEXT context;
  // BitCount stays 0 although 128 bytes are waiting, because Sha512Update counts a block when it
  // compresses it.
  MakeContext(&context, 128);
  std::memcpy(context.Block, digest_test::PatternBytes().data(), 128);
  // In the first pass Take is 128 - 128 = 0, so nothing is copied, and the full Block is
  // compressed and counted as 1024 bits. The second pass stages the 72 bytes. Sha512Final adds
  // their 576 bits, giving 1600 for the 200 bytes.
  EXPECT_EQ(Sha512Update(&context, digest_test::PatternBytes().data() + 128, 72), 0);
  UINT8 output[64];
  EXPECT_EQ(Sha512Final(&context, output), 0);
  EXPECT_EQ(ToHex(output, sizeof(output)),
            "e7b33b6b94b9b5e03e34a445c198d1a3a5620d999e75ad72064c804477a91745cf6bf8a53c18b37eee5697aca1d539fcd93a594c"
            "d004242f3fd26cf468762a38");
}

}  // namespace
