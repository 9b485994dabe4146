#include "digest/md5.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "digest/digest_test_support.h"

namespace {

using digest_test::ToHex;

std::string Md5Hex(UINTN count, const std::vector<const UINT8 *> &data, const std::vector<UINTN> &sizes) {
  UINT8 digest[16];
  Md5Digest(count, data.data(), sizes.data(), digest);
  return ToHex(digest, sizeof(digest));
}

std::string Md5Hex(const std::string &message) {
  return Md5Hex(1, {reinterpret_cast<const UINT8 *>(message.data())}, {message.size()});
}

struct TextCase {
  std::string message;
  std::string expected;
};

// RFC 1321 appendix A.5.
const TextCase kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Test, Rfc1321Suite) {
  for (const auto &c : kRfc1321Suite) EXPECT_EQ(Md5Hex(c.message), c.expected) << '"' << c.message << '"';
}

// The same messages starting at every offset within 8 bytes: the words are read unaligned.
TEST(Md5Test, Rfc1321SuiteAtUnalignedAddresses) {
  for (const auto &c : kRfc1321Suite) {
    for (size_t offset = 1; offset < 8; offset++) {
      std::vector<UINT8> buffer(offset + c.message.size());
      std::memcpy(buffer.data() + offset, c.message.data(), c.message.size());
      EXPECT_EQ(Md5Hex(1, {buffer.data() + offset}, {c.message.size()}), c.expected)
          << '"' << c.message << "\" at offset " << offset;
    }
  }
}

TEST(Md5Test, MillionA) { EXPECT_EQ(Md5Hex(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21"); }

// Lengths around the padding boundary (55 is the longest that leaves room for the bit count) and
// around whole blocks. Bytes i * 37 + 11 mod 256; expected values from Python's hashlib.
TEST(Md5Test, LengthsAroundTheBlockBoundaries) {
  const TextCase cases[] = {
      {std::string(55, '\0'), "d872aa0473a24da995ce4ac518ade767"},
      {std::string(56, '\0'), "e23567645846677c205de80f9779081b"},
      {std::string(63, '\0'), "4775b66278a8fc132ff80923378216cd"},
      {std::string(64, '\0'), "71e123b70c7aa64826fcfe472694cd1c"},
      {std::string(65, '\0'), "5949948f26e35203661075214faa3966"},
      {std::string(119, '\0'), "87f72c7241c5fe218bb4df8c0aba3232"},
      {std::string(120, '\0'), "bf240b8b7407fba3805adeec63a03b77"},
      {std::string(128, '\0'), "3e93b378458b77da96b2357c3bda8cc2"},
  };
  for (auto c : cases) {
    for (size_t i = 0; i < c.message.size(); i++) c.message[i] = static_cast<char>(i * 37 + 11);
    EXPECT_EQ(Md5Hex(c.message), c.expected) << c.message.size() << " bytes";
  }
}

// Only DataArray[0] with the low 32 bits of SizeArray[0] is hashed, whatever Count says.
TEST(Md5Test, HashesTheFirstFragmentOnly) {
  static const UINT8 kAbc[] = {'a', 'b', 'c'};
  static const UINT8 kDef[] = {'d', 'e', 'f'};
  const std::string abc = "900150983cd24fb0d6963f7d28e17f72";
  struct Case {
    const char *name;
    UINTN count;
    std::vector<const UINT8 *> data;
    std::vector<UINTN> sizes;
  };
  const Case cases[] = {
      {"Count 2: the second fragment is ignored", 2, {kAbc, kDef}, {3, 3}},
      {"Count 2 with a null second fragment", 2, {kAbc, nullptr}, {3, 3}},
      {"Count 0", 0, {kAbc}, {3}},
      {"size 0x100000003", 1, {kAbc}, {0x100000003ull}},
  };
  for (const auto &c : cases) EXPECT_EQ(Md5Hex(c.count, c.data, c.sizes), abc) << c.name;
}

// A size of 0 reads none of the fragment's bytes: the pointer is to a page that faults on access.
TEST(Md5Test, EmptyFragmentIsNotRead) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void *guard = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(guard, MAP_FAILED);
  EXPECT_EQ(Md5Hex(1, {static_cast<const UINT8 *>(guard)}, {0}), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex(1, {static_cast<const UINT8 *>(guard)}, {0x100000000ull}), "d41d8cd98f00b204e9800998ecf8427e");
  munmap(guard, page);
}

TEST(Md5Test, WritesExactly16Bytes) {
  static const UINT8 kAbc[] = {'a', 'b', 'c'};
  const UINT8 *data[1] = {kAbc};
  const UINTN sizes[1] = {3};
  UINT8 digest[32];
  std::memset(digest, 0xA5, sizeof(digest));
  Md5Digest(1, data, sizes, digest);
  EXPECT_EQ(ToHex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(ToHex(digest + 16, 16), ToHex(std::vector<UINT8>(16, 0xA5)));
}

// 2^29 zero bytes then "abc": the bit count's high word becomes 1 (length >> 29) and its low word
// wraps to 24. The zeros are the kernel's zero page, so the 512 MiB cost no memory. Expected value
// from Python's hashlib.
TEST(Md5Test, BitCountBeyond32Bits) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "512 MiB is too slow under the sanitizers; the plain host build runs this";
#endif
#endif
  constexpr size_t kZeros = size_t{1} << 29;
  void *mapping = mmap(nullptr, kZeros + 3, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto *bytes = static_cast<UINT8 *>(mapping);
  std::memcpy(bytes + kZeros, "abc", 3);
  EXPECT_EQ(Md5Hex(1, {bytes}, {kZeros + 3}), "a3ccf7c5cf278a179e6bf3514b6931b2");
  munmap(mapping, kZeros + 3);
}

}  // namespace
