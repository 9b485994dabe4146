#include "digest/hash.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "digest/digest_test_support.h"
#include "driver/base/driver_state.h"
#include "uefi/uefi_guids.h"

namespace {

using digest_test::FromHex;
using digest_test::ToHex;

// Pairs a protocol GUID with the OpenSSL function that must give the same digest. The function is
// stored, not its result, and called when a test needs the EVP_MD.
struct Algorithm {
  const char *name;
  EFI_GUID guid;
  HASH_ID id;
  size_t size;
  const EVP_MD *(*openssl)();
};

// Each NOPAD row names the same OpenSSL function as its plain row, so the alias is required to
// produce the ordinary, padded digest.
const Algorithm kAlgorithms[] = {
    {"SHA-1", EFI_HASH_ALGORITHM_SHA1_GUID, HASH_ID_SHA1, 20, EVP_sha1},
    {"SHA-1 NOPAD", EFI_HASH_ALGORITHM_SHA1_NOPAD_GUID, HASH_ID_SHA1, 20, EVP_sha1},
    {"SHA-256", EFI_HASH_ALGORITHM_SHA256_GUID, HASH_ID_SHA256, 32, EVP_sha256},
    {"SHA-256 NOPAD", EFI_HASH_ALGORITHM_SHA256_NOPAD_GUID, HASH_ID_SHA256, 32, EVP_sha256},
    {"SHA-384", EFI_HASH_ALGORITHM_SHA384_GUID, HASH_ID_SHA384, 48, EVP_sha384},
    {"SHA-512", EFI_HASH_ALGORITHM_SHA512_GUID, HASH_ID_SHA512, 64, EVP_sha512},
};

std::vector<uint8_t> OpenSslDigest(const EVP_MD *md, const std::vector<uint8_t> &message) {
  // Sized for the largest digest OpenSSL can write, then cut to the length it reports, so the hex
  // comparison also catches a difference in length.
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), out.data(), &size, md, nullptr), 1);
  out.resize(size);
  return out;
}

// Hash called through the protocol table, as a client calls it (the Microsoft x64 convention).
EFI_STATUS CallHash(const EFI_GUID &guid, std::vector<UINT8 *> data, std::vector<UINTN> sizes, UINT8 *digest) {
  return gCryptoServiceProtocol.Hash(&gCryptoServiceProtocol, &guid, data.size(), data.data(), sizes.data(), digest);
}

// Cuts a message at random points into a fragment list, with some empty fragments among them.
struct Fragments {
  std::vector<UINT8 *> data;
  std::vector<UINTN> sizes;
};
// The returned pointers refer into message and copy nothing, so message must outlive the result
// and must not be resized while it is in use.
Fragments CutRandomly(std::vector<uint8_t> &message, std::mt19937_64 &random) {
  Fragments f;
  size_t at = 0;
  // The second condition gives an empty message one fragment of size 0, so the list is never
  // empty.
  while (at < message.size() || f.data.empty()) {
    // About a quarter of the draws take 0 to 2 octets and the rest 0 to 299, which mixes tiny,
    // empty and block-spanning pieces. The minimum keeps the last piece inside the message: with 5
    // octets left, a draw of 120 becomes 5. A size of 0 leaves the position alone and the loop
    // simply draws again.
    size_t size = std::min<size_t>(message.size() - at, random() % 4 == 0 ? random() % 3 : random() % 300);
    f.data.push_back(message.data() + at);
    f.sizes.push_back(size);
    at += size;
  }
  return f;
}

TEST(HashDifferentialTest, EveryLengthUpTo4096InRandomFragmentsMatchesOpenSsl) {
  // The fixed seed makes the messages and cuts repeat on each run, so a failing length can be
  // reproduced.
  std::mt19937_64 random(180);
  // Covers every remainder of the 64-octet and 128-octet blocks many times over, including the
  // lengths where the padding needs an extra block.
  for (size_t length = 0; length <= 4096; length++) {
    std::vector<uint8_t> message(length);
    for (auto &b : message) b = static_cast<uint8_t>(random());
    for (const Algorithm &a : kAlgorithms) {
      // Cut afresh for each algorithm, so the same message is split at different places from one
      // row to the next.
      Fragments f = CutRandomly(message, random);
      std::vector<uint8_t> ours(a.size);
      ASSERT_EQ(gCryptoServiceProtocol.Hash(&gCryptoServiceProtocol, &a.guid, f.data.size(), f.data.data(),
                                            f.sizes.data(), ours.data()),
                EFI_SUCCESS);
      ASSERT_EQ(ToHex(ours), ToHex(OpenSslDigest(a.openssl(), message))) << a.name << " length " << length;
    }
    // MD5 is reached only through HashById, over one buffer.
    const UINT8 *data[1] = {message.data()};
    const UINTN sizes[1] = {message.size()};
    std::vector<uint8_t> md5(16);
    // In and out parameter: HashById expects the exact digest length here, 16 for MD5, and fails
    // on any other.
    UINTN size = 16;
    ASSERT_EQ(HashById(HASH_ID_MD5, data, sizes, md5.data(), &size), 0);
    ASSERT_EQ(ToHex(md5), ToHex(OpenSslDigest(EVP_md5(), message))) << "MD5 length " << length;
  }
}

TEST(HashDifferentialTest, MessagesOfSeveralMebibytesMatchOpenSsl) {
  std::mt19937_64 random(4096);
  // 3 MiB is a whole number of blocks, while 5 MiB + 77 ends inside one, so both kinds of ending
  // follow a long run of full blocks.
  for (size_t length : {size_t{3} << 20, (size_t{5} << 20) + 77}) {
    std::vector<uint8_t> message(length);
    for (auto &b : message) b = static_cast<uint8_t>(random());
    for (const Algorithm &a : kAlgorithms) {
      Fragments f = CutRandomly(message, random);
      // A few large pieces as well as the many small ones.
      f.data = {message.data(), message.data() + 1000003, message.data() + 2000000};
      // The sizes 1000003, 999997 and length - 2000000 add up to the whole message. Because
      // 1000003 is 3 more than a multiple of 64, the second piece starts inside a block, and the
      // hash must join buffered octets to a large input. The third piece starts on a block
      // boundary again.
      f.sizes = {1000003, 2000000 - 1000003, length - 2000000};
      std::vector<uint8_t> ours(a.size);
      ASSERT_EQ(CallHash(a.guid, f.data, f.sizes, ours.data()), EFI_SUCCESS);
      EXPECT_EQ(ToHex(ours), ToHex(OpenSslDigest(a.openssl(), message))) << a.name << " length " << length;
    }
    const UINT8 *data[1] = {message.data()};
    const UINTN sizes[1] = {message.size()};
    std::vector<uint8_t> md5(16);
    UINTN size = 16;
    ASSERT_EQ(HashById(HASH_ID_MD5, data, sizes, md5.data(), &size), 0);
    EXPECT_EQ(ToHex(md5), ToHex(OpenSslDigest(EVP_md5(), message)));
  }
}

// Uses published digests as literals, so these checks do not depend on OpenSSL.
TEST(HashTest, EmptyMessageAndFragmentsOfAbc) {
  struct Case {
    EFI_GUID guid;
    const char *empty;
    const char *abc;
  };
  const Case cases[] = {
      {EFI_HASH_ALGORITHM_SHA256_GUID, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {EFI_HASH_ALGORITHM_SHA256_NOPAD_GUID, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {EFI_HASH_ALGORITHM_SHA1_GUID, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {EFI_HASH_ALGORITHM_SHA1_NOPAD_GUID, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {EFI_HASH_ALGORITHM_SHA384_GUID,
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {EFI_HASH_ALGORITHM_SHA512_GUID,
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  UINT8 a = 'a', b = 'b', c = 'c';
  for (const Case &x : cases) {
    // Two hex digits stand for one octet, so the 64 digits of a SHA-256 value give a 32-octet
    // buffer.
    const size_t size = std::strlen(x.empty) / 2;
    std::vector<uint8_t> digest(size);
    UINT8 *none = nullptr;
    UINTN zero = 0;
    // The count of 0 is what makes the message empty. Both array pointers are still non-null,
    // since a null array is a separate, refused case.
    ASSERT_EQ(gCryptoServiceProtocol.Hash(&gCryptoServiceProtocol, &x.guid, 0, &none, &zero, digest.data()),
              EFI_SUCCESS);
    EXPECT_EQ(ToHex(digest), x.empty);
    // One octet per fragment: the digest must depend on the joined octets alone, not on where they
    // are split.
    ASSERT_EQ(CallHash(x.guid, {&a, &b, &c}, {1, 1, 1}, digest.data()), EFI_SUCCESS);
    EXPECT_EQ(ToHex(digest), x.abc);
    // A size-0 fragment is never read.
    ASSERT_EQ(CallHash(x.guid, {&a, nullptr, &b, &c}, {1, 0, 1, 1}, digest.data()), EFI_SUCCESS);
    EXPECT_EQ(ToHex(digest), x.abc);
  }
}

TEST(HashTest, RefusalsLeaveTheDigestUntouched) {
  const EFI_GUID sha256 = EFI_HASH_ALGORITHM_SHA256_GUID;
  const EFI_GUID not_a_hash = EFI_CERT_SHA256_GUID;
  UINT8 byte = 'x';
  // The second fragment is null but has size 1. Cases with a count of 1 stop before it and so fail
  // only for the reason they name; those with a count of 2 run into it.
  UINT8 *data[2] = {&byte, nullptr};
  UINTN sizes[2] = {1, 1};
  UINT8 digest[64];
  struct Case {
    const char *name;
    const EFI_GUID *guid;
    UINTN count;
    UINT8 **data;
    UINTN *sizes;
    UINT8 *digest;
    EFI_STATUS expected;
  };
  // The last row combines two errors and fixes which one is reported: a bad fragment gives
  // EFI_INVALID_PARAMETER even when the GUID is unsupported.
  const Case cases[] = {
      {"GUID that is no hash algorithm", &not_a_hash, 1, data, sizes, digest, EFI_UNSUPPORTED},
      {"null HashAlgorithm", nullptr, 1, data, sizes, digest, EFI_INVALID_PARAMETER},
      {"null DataArray", &sha256, 1, nullptr, sizes, digest, EFI_INVALID_PARAMETER},
      {"null SizeArray", &sha256, 1, data, nullptr, digest, EFI_INVALID_PARAMETER},
      {"null Digest", &sha256, 1, data, sizes, nullptr, EFI_INVALID_PARAMETER},
      {"null fragment with a size", &sha256, 2, data, sizes, digest, EFI_INVALID_PARAMETER},
      {"null fragment, unsupported GUID", &not_a_hash, 2, data, sizes, digest, EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    // Refilled for each case, so a write made by one call cannot hide or be blamed on another.
    std::memset(digest, 0x5C, sizeof(digest));
    EXPECT_EQ(gCryptoServiceProtocol.Hash(&gCryptoServiceProtocol, c.guid, c.count, c.data, c.sizes, c.digest),
              c.expected)
        << c.name;
    // Checks all 64 octets, not just the 32 of a SHA-256 digest.
    for (UINT8 d : digest) ASSERT_EQ(d, 0x5C) << c.name;
  }
}

// A size that does not fit in 32 bits is refused, never hashed as its low part: the fragments
// below are 3 octets long, so any read of them past that would be a fault under ASan, and a
// truncated read would give the digest of "abc".
TEST(HashTest, SizesAbove32BitsAreRefusedUnread) {
  UINT8 abc[3] = {'a', 'b', 'c'};
  UINT8 a = 'a', b = 'b', c = 'c';
  struct Case {
    const char *name;
    std::vector<UINT8 *> data;
    std::vector<UINTN> sizes;
    EFI_STATUS expected;
  };
  // Each oversized value has a low half that looks harmless: 0x100000003 would shrink to 3,
  // 0x100000000 to 0, and 0xFFFFFFFF00000001 to 1, which would complete "abc" from three
  // fragments. The two genuine rows show that the same buffers hash normally when the sizes are
  // true.
  const Case cases[] = {
      {"4 GiB + 3", {abc}, {0x100000003ULL}, EFI_INVALID_PARAMETER},
      {"exactly 4 GiB", {abc}, {0x100000000ULL}, EFI_INVALID_PARAMETER},
      {"top bit only", {abc}, {0x8000000000000003ULL}, EFI_INVALID_PARAMETER},
      {"last of three fragments", {&a, &b, &c}, {1, 1, 0xFFFFFFFF00000001ULL}, EFI_INVALID_PARAMETER},
      {"null fragment of 4 GiB", {&a, nullptr}, {1, 0x100000000ULL}, EFI_INVALID_PARAMETER},
      {"genuine: three octets", {abc}, {3}, EFI_SUCCESS},
      {"genuine: three fragments", {&a, &b, &c}, {1, 1, 1}, EFI_SUCCESS},
  };
  for (const Algorithm &algorithm : kAlgorithms) {
    const std::string abc_digest = ToHex(OpenSslDigest(algorithm.openssl(), {'a', 'b', 'c'}));
    for (const Case &x : cases) {
      // 64 octets hold the longest digest here, so one buffer size serves all the algorithms.
      std::vector<uint8_t> digest(64, 0x5C);
      EXPECT_EQ(CallHash(algorithm.guid, x.data, x.sizes, digest.data()), x.expected) << algorithm.name << " " << x.name;
      if (x.expected == EFI_SUCCESS) {
        // Only the first algorithm.size octets belong to the digest; the rest of the buffer still
        // holds the fill.
        EXPECT_EQ(ToHex(digest.data(), algorithm.size), abc_digest) << algorithm.name << " " << x.name;
      } else {
        EXPECT_EQ(digest, std::vector<uint8_t>(64, 0x5C)) << algorithm.name << " " << x.name;
      }
    }
  }

  // Repeats the check through HashById, which also reaches MD5 and reports refusal as -1 instead
  // of an EFI_STATUS.
  for (HASH_ID id : {HASH_ID_SHA1, HASH_ID_SHA256, HASH_ID_SHA384, HASH_ID_SHA512, HASH_ID_MD5}) {
    const UINT8 *data[1] = {abc};
    const size_t expected_size = id == HASH_ID_SHA1 ? 20 : id == HASH_ID_SHA256 ? 32 : id == HASH_ID_SHA384 ? 48
                                                       : id == HASH_ID_SHA512 ? 64 : 16;
    for (UINTN fragment : {UINTN{0x100000003ULL}, UINTN{0x100000000ULL}, UINTN{3}}) {
      const UINTN sizes[1] = {fragment};
      std::vector<uint8_t> digest(64, 0x5C);
      // Set to the right digest length, so a refusal can come only from the fragment size.
      UINTN size = expected_size;
      EXPECT_EQ(HashById(id, data, sizes, digest.data(), &size), fragment == 3 ? 0 : -1) << int(id) << " " << fragment;
      // The digest length must read the same after a refused fragment as after a success.
      EXPECT_EQ(size, expected_size) << int(id);
      if (fragment != 3) {
        EXPECT_EQ(digest, std::vector<uint8_t>(64, 0x5C)) << int(id) << " " << fragment;
      }
    }
  }
}

// The digest size must be equal, not merely large enough: SHA-256 with 64 is refused just like
// SHA-512 with 32. In both cases the size variable comes back holding the required length, 32 and
// 64, so a caller can learn it from the failure.
TEST(HashByIdTest, SizeMustMatchExactly) {
  struct Case {
    HASH_ID id;
    UINTN size_in;
    INT32 result;
    UINTN size_out;
  };
  // Ids without a digest report a size of 0. 5 is the first such id and 255 the largest an 8-bit
  // HASH_ID can hold; 255 is passed with size 0, so a size equal to the reported 0 must still not
  // count as success.
  const Case cases[] = {
      {HASH_ID_SHA512, 32, -1, 64}, {HASH_ID_SHA512, 64, 0, 64},   {HASH_ID_SHA256, 64, -1, 32},
      {HASH_ID_SHA256, 32, 0, 32},  {HASH_ID_SHA1, 32, -1, 20},    {HASH_ID_SHA384, 64, -1, 48},
      {HASH_ID_MD5, 20, -1, 16},    {HASH_ID_MD5, 16, 0, 16},      {5, 32, -1, 0},
      {255, 0, -1, 0},
  };
  UINT8 message[3] = {'a', 'b', 'c'};
  const UINT8 *data[1] = {message};
  const UINTN sizes[1] = {3};
  for (const Case &c : cases) {
    // Larger than the longest digest, so a write past 64 octets by a refused call would also be
    // seen.
    UINT8 digest[80];
    std::memset(digest, 0x5C, sizeof(digest));
    UINTN size = c.size_in;
    EXPECT_EQ(HashById(c.id, data, sizes, digest, &size), c.result) << int(c.id) << "/" << c.size_in;
    EXPECT_EQ(size, c.size_out) << int(c.id) << "/" << c.size_in;
    // Successful calls overwrite the fill, so only refused ones are checked for it.
    if (c.result != 0) {
      for (UINT8 d : digest) ASSERT_EQ(d, 0x5C);
    }
  }
  // Uses a buffer of exactly 32 octets and a known digest, to confirm that a matching size yields
  // the right value and not just a return of 0.
  UINT8 digest[32];
  UINTN size = 32;
  ASSERT_EQ(HashById(HASH_ID_SHA256, data, sizes, digest, &size), 0);
  EXPECT_EQ(ToHex(digest, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
