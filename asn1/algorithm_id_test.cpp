#include "asn1/algorithm_id.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/der_builder.h"

namespace {

TEST(DerNextAlgorithmIdTest, ReadsTheOidAndStepsOverTheWholeSequence) {
  struct Case {
    const char *name;
    std::vector<UINT8> bytes;
    INT32 result;
    REFUSAL reason;
    size_t parameters;  // octets of the parameters element, header included
  };
  const Case cases[] = {
      {"SHA-256 with NULL parameters",
       {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0xAA}, 0, REFUSAL_NONE, 2},
      {"SHA-256 without parameters", {0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 0,
       REFUSAL_NONE, 0},
      {"parameters of any kind are kept unjudged",
       {0x30, 0x0E, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x04, 0x01, 0x7F}, 0, REFUSAL_NONE, 3},
      {"a second element after the parameters",
       {0x30, 0x0F, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x05, 0x00}, -1,
       X509_FAILURE_SIGNATURE_ALGORITHM, 0},
      {"parameters with a BER length",
       {0x30, 0x0E, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x81, 0x00}, -1,
       DER_FAILURE_LENGTH_NOT_MINIMAL, 0},
      {"empty SEQUENCE", {0x30, 0x00}, -1, X509_FAILURE_SIGNATURE_ALGORITHM, 0},
      {"first element not an OID", {0x30, 0x03, 0x02, 0x01, 0x05}, -1, DER_FAILURE_NOT_OID, 0},
      {"OID with a padded arc", {0x30, 0x04, 0x06, 0x02, 0x80, 0x01}, -1, DER_FAILURE_OID_BAD_ARC, 0},
      {"not a SEQUENCE", {0x31, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, -1,
       X509_FAILURE_SIGNATURE_ALGORITHM, 0},
      {"nothing there", {}, -1, X509_FAILURE_SIGNATURE_ALGORITHM, 0},
  };
  for (const Case &c : cases) {
    REFUSAL reason = REFUSAL_NONE;
    DER_CURSOR cursor = DerCursor(c.bytes.data(), c.bytes.size(), &reason);
    ALGORITHM_ID oid;
    const UINT8 *parameters = nullptr;
    UINTN parameters_length = 99;
    EXPECT_EQ(DerNextAlgorithmId(&cursor, &oid, X509_FAILURE_SIGNATURE_ALGORITHM, &parameters, &parameters_length),
              c.result) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    if (c.result != 0) continue;
    EXPECT_EQ(cursor.Offset, static_cast<UINTN>(c.bytes[1]) + 2) << c.name;
    EXPECT_EQ(parameters_length, c.parameters) << c.name;
    EXPECT_EQ(parameters == nullptr, c.parameters == 0) << c.name;
    const HASH_DESCRIPTOR *hash = HashDescriptorFromAlgorithm(oid);
    ASSERT_NE(hash, nullptr) << c.name;
    EXPECT_EQ(hash->Id, HASH_ID_SHA256) << c.name;
    EXPECT_EQ(oid.Arcs[8], 1u);
    EXPECT_EQ(oid.OctetCount, 9u);
    EXPECT_EQ(oid.Octets, c.bytes.data() + 4);
  }
}

// The window ends before the element does: a SEQUENCE running past it is a DER refusal.
TEST(DerNextAlgorithmIdTest, SequenceRunningPastTheWindowFails) {
  const UINT8 bytes[] = {0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
  REFUSAL reason = REFUSAL_NONE;
  DER_CURSOR cut = DerCursor(bytes, sizeof(bytes) - 1, &reason);
  ALGORITHM_ID oid;
  EXPECT_EQ(DerNextAlgorithmId(&cut, &oid, X509_FAILURE_SIGNATURE_ALGORITHM), -1);
  EXPECT_EQ(reason, DER_FAILURE_CONTENT_TRUNCATED);
  DER_CURSOR whole = DerCursor(bytes, sizeof(bytes), nullptr);
  EXPECT_EQ(DerNextAlgorithmId(&whole, &oid, X509_FAILURE_SIGNATURE_ALGORITHM), 0);
}

// The descriptor a digest AlgorithmIdentifier resolves to, by its whole content octets.
TEST(HashDescriptorFromAlgorithmTest, DigestAlgorithmsAndWhatIsNotOne) {
  struct Case {
    std::vector<UINT32> arcs;
    const HASH_DESCRIPTOR *hash;
    UINTN size;
  };
  const Case cases[] = {
      {{1, 3, 14, 3, 2, 26}, HashDescriptorById(HASH_ID_SHA1), 20},
      {{2, 16, 840, 1, 101, 3, 4, 2, 1}, HashDescriptorById(HASH_ID_SHA256), 32},
      {{2, 16, 840, 1, 101, 3, 4, 2, 2}, HashDescriptorById(HASH_ID_SHA384), 48},
      {{2, 16, 840, 1, 101, 3, 4, 2, 3}, HashDescriptorById(HASH_ID_SHA512), 64},
      {{2, 16, 840, 1, 101, 3, 4, 2, 4}, nullptr, 0},             // SHA-224: no descriptor
      {{2, 16, 840, 1, 101, 3, 4, 2, 1, 0}, nullptr, 0},          // a tenth arc
      {{2, 16, 840, 1, 101, 3, 4, 2, 99}, nullptr, 0},            // a NIST hash arc no row has
      {{2, 16, 840, 1, 101, 3, 4, 1, 2}, nullptr, 0},             // AES, not a hash
      {{1, 2, 840, 113549, 2, 5}, HashDescriptorById(HASH_ID_MD5), 16},
      {{1, 2, 840, 113549, 2, 5, 0}, nullptr, 0},                 // MD5 with a further arc is not MD5
      {{1, 2, 840, 113549, 2, 2}, nullptr, 0},                    // MD2
      {{1, 2, 840, 113549, 1, 1, 11}, nullptr, 0},                // a signature algorithm
      {{1, 3, 14, 3, 2, 26, 1}, nullptr, 0},
      {{1, 3, 14, 3, 2}, nullptr, 0},
  };
  for (const Case &c : cases) {
    // Encoded as a parser reads it, the ALGORITHM_ID pointing at its content octets.
    const std::vector<UINT8> element = host::Oid(c.arcs);
    ALGORITHM_ID oid;
    ASSERT_EQ(DerDecodeOid(element.data() + 2, element.size() - 2, &oid), 0);
    const HASH_DESCRIPTOR *hash = HashDescriptorFromAlgorithm(oid);
    EXPECT_EQ(hash, c.hash) << oid.ArcCount;
    if (hash != nullptr) {
      EXPECT_EQ(hash->DigestSize, c.size);
    }
  }
  EXPECT_EQ(HashDescriptorFromAlgorithm(ALGORITHM_ID{}), nullptr);
}

}  // namespace
