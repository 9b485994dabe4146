#include "asn1/algorithm_id.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

ALGORITHM_ID Oid(std::vector<UINT32> arcs) {
  ALGORITHM_ID oid{};
  for (UINT32 arc : arcs) oid.Arcs[oid.ArcCount++] = arc;
  return oid;
}

TEST(DerReadAlgorithmIdTest, ReadsTheOidAndStepsOverTheWholeSequence) {
  struct Case {
    const char *name;
    std::vector<UINT8> bytes;
    size_t window;  // 0: the whole buffer
    INT32 result;
  };
  const Case cases[] = {
      {"SHA-256 with NULL parameters",
       {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0xAA}, 0, 0},
      {"SHA-256 without parameters", {0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 0, 0},
      {"parameters of any kind are ignored",
       {0x30, 0x0E, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x04, 0x01, 0x7F}, 0, 0},
      {"empty SEQUENCE", {0x30, 0x00}, 0, -1},
      {"first element not an OID", {0x30, 0x03, 0x02, 0x01, 0x05}, 0, -1},
      {"not a SEQUENCE", {0x31, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 0, -1},
  };
  for (const Case &c : cases) {
    DER_ITEM item;
    ASSERT_EQ(DerReadItem(c.bytes.data(), c.bytes.size(), &item), 0) << c.name;
    ALGORITHM_ID oid;
    const UINT8 *next = nullptr;
    EXPECT_EQ(DerReadAlgorithmId(c.bytes.data(), c.bytes.size(), &oid, &next, &item), c.result) << c.name;
    if (c.result != 0) continue;
    EXPECT_EQ(next, item.Content + item.Length) << c.name;
    HASH_ID id;
    UINTN size;
    EXPECT_EQ(HashIdFromAlgorithm(oid, &id, &size), 0) << c.name;
    EXPECT_EQ(id, HASH_ID_SHA256) << c.name;
    EXPECT_EQ(oid.Arcs[8], 1u);
  }
}

// An item read from a larger buffer than the window the caller passes: the SEQUENCE runs past it.
TEST(DerReadAlgorithmIdTest, SequenceRunningPastTheWindowFails) {
  const UINT8 bytes[] = {0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
  DER_ITEM item;
  ASSERT_EQ(DerReadItem(bytes, sizeof(bytes), &item), 0);
  ALGORITHM_ID oid;
  const UINT8 *next = nullptr;
  EXPECT_EQ(DerReadAlgorithmId(bytes, sizeof(bytes) - 1, &oid, &next, &item), -1);
  EXPECT_EQ(DerReadAlgorithmId(bytes + 1, sizeof(bytes) - 1, &oid, &next, &item), 0);
}

TEST(HashIdFromAlgorithmTest, DigestAlgorithmsAndWhatIsNotOne) {
  struct Case {
    std::vector<UINT32> arcs;
    INT32 result;
    HASH_ID id;
    UINTN size;
  };
  const Case cases[] = {
      {{1, 3, 14, 3, 2, 26}, 0, HASH_ID_SHA1, 20},
      {{2, 16, 840, 1, 101, 3, 4, 2, 1}, 0, HASH_ID_SHA256, 32},
      {{2, 16, 840, 1, 101, 3, 4, 2, 2}, 0, HASH_ID_SHA384, 48},
      {{2, 16, 840, 1, 101, 3, 4, 2, 3}, 0, HASH_ID_SHA512, 64},
      {{2, 16, 840, 1, 101, 3, 4, 2, 4}, -1, 0, 0},             // SHA-224: no HASH_ID
      {{2, 16, 840, 1, 101, 3, 4, 2, 1, 0}, -1, 0, 0},          // a tenth arc
      {{2, 16, 840, 1, 101, 3, 4, 2, 99}, -1, 0, 0},            // a NIST hash arc no row has
      {{2, 16, 840, 1, 101, 3, 4, 1, 2}, -1, 0, 0},             // AES, not a hash
      {{1, 2, 840, 113549, 2, 5}, 0, HASH_ID_MD5, 16},
      {{1, 2, 840, 113549, 2, 5, 0}, -1, 0, 0},                 // MD5 with a further arc is not MD5
      {{1, 2, 840, 113549, 2, 2}, -1, 0, 0},                    // MD2
      {{1, 2, 840, 113549, 1, 1, 11}, -1, 0, 0},                // a signature algorithm
      {{1, 3, 14, 3, 2, 26, 1}, -1, 0, 0},
      {{1, 3, 14, 3, 2}, -1, 0, 0},
      {{}, -1, 0, 0},
  };
  for (const Case &c : cases) {
    HASH_ID id = 0xEE;
    UINTN size = 0xEEEE;
    EXPECT_EQ(HashIdFromAlgorithm(Oid(c.arcs), &id, &size), c.result);
    EXPECT_EQ(id, c.result == 0 ? c.id : 0xEE);
    EXPECT_EQ(size, c.result == 0 ? c.size : 0xEEEEu);
  }
  HASH_ID id;
  UINTN size;
  EXPECT_EQ(HashIdFromAlgorithm(Oid({1, 3, 14, 3, 2, 26}), nullptr, &size), -1);
  EXPECT_EQ(HashIdFromAlgorithm(Oid({1, 3, 14, 3, 2, 26}), &id, nullptr), -1);
}

}  // namespace
