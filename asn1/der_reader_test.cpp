#include "asn1/der_reader.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include "asn1/refusal.h"

#include <vector>

namespace {

// Header followed by Zeros content octets.
std::vector<UINT8> Concat(std::vector<UINT8> header, size_t zeros) {
  header.resize(header.size() + zeros, 0x00);
  return header;
}

struct ItemCase {
  const char *name;
  std::vector<UINT8> bytes;
  INT32 result;
  UINT8 klass;
  UINT32 tag;
  UINT32 length;
  size_t header;  // octets before the content
  REFUSAL reason = REFUSAL_NONE;  // the rule a refusal names
};

TEST(DerReadItemTest, HeadersAndTheirRefusals) {
  const ItemCase cases[] = {
      {"empty window", {}, -1, 0, 0, 0, 0, DER_FAILURE_EMPTY},
      {"identifier only", {0x30}, -1, 0, 0, 0, 0, DER_FAILURE_LENGTH_MISSING},
      // DER has one length form: definite, short below 128, long without a leading zero octet.
      {"indefinite length 0x80", {0x30, 0x80, 0x00, 0x00}, -1, 0, 0, 0, 0, DER_FAILURE_LENGTH_INDEFINITE},
      {"length octet 0xFF", {0x30, 0xFF}, -1, 0, 0, 0, 0, DER_FAILURE_LENGTH_RESERVED},
      {"five length octets", {0x02, 0x85, 0, 0, 0, 0, 1, 7}, -1, 0, 0, 0, 0, DER_FAILURE_LENGTH_TOO_LONG},
      {"four length octets for length 1", {0x02, 0x84, 0, 0, 0, 1, 7}, -1, 0, 0, 0, 0, DER_FAILURE_LENGTH_NOT_MINIMAL},
      {"length octets cut off", {0x02, 0x82, 0x01}, -1, 0, 0, 0, 0, DER_FAILURE_LENGTH_TOO_LONG},
      {"length beyond the window", {0x04, 0x05, 0x01, 0x02}, -1, 0, 0, 0, 0, DER_FAILURE_CONTENT_TRUNCATED},
      {"length near 2^32", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFA, 0x00}, -1, 0, 0, 0, 0, DER_FAILURE_CONTENT_TRUNCATED},
      {"BOOLEAN true", {0x01, 0x01, 0xFF}, 0, 0, 1, 1, 2},
      {"BOOLEAN false", {0x01, 0x01, 0x00}, 0, 0, 1, 1, 2},
      {"BOOLEAN 0x01", {0x01, 0x01, 0x01}, -1, 0, 0, 0, 0, DER_FAILURE_BAD_BOOLEAN},
      {"BOOLEAN of two octets", {0x01, 0x02, 0xFF, 0xFF}, -1, 0, 0, 0, 0, DER_FAILURE_BAD_BOOLEAN},
      {"context tag 1 is no BOOLEAN", {0x81, 0x01, 0x05}, 0, 2, 1, 1, 2},
      {"high tag number", {0x1F, 0x81, 0x00, 0x00}, 0, 0, 128, 0, 4},
      {"high tag number cut off", {0x1F, 0x81}, -1, 0, 0, 0, 0, DER_FAILURE_TAG_TRUNCATED},
      // DER has one identifier form: the high form only from tag 31, without a leading 0x80 octet,
      // and (a bound of this reader) at most four octets, so a number never wraps onto another tag.
      {"high form for SEQUENCE (3F 10)", {0x3F, 0x10, 0x00}, -1, 0, 0, 0, 0, DER_FAILURE_TAG_NOT_MINIMAL},
      {"high form for BIT STRING (1F 03)", {0x1F, 0x03, 0x01, 0x00}, -1, 0, 0, 0, 0, DER_FAILURE_TAG_NOT_MINIMAL},
      {"high form for context tag 30", {0x9F, 0x1E, 0x00}, -1, 0, 0, 0, 0, DER_FAILURE_TAG_NOT_MINIMAL},
      {"high form for context tag 31", {0x9F, 0x1F, 0x00}, 0, 2, 31, 0, 3},
      {"high tag with a leading 0x80", {0x9F, 0x80, 0x81, 0x00, 0x00}, -1, 0, 0, 0, 0, DER_FAILURE_TAG_NOT_MINIMAL},
      {"SEQUENCE padded to 1F 80 10", {0x3F, 0x80, 0x10, 0x00}, -1, 0, 0, 0, 0, DER_FAILURE_TAG_NOT_MINIMAL},
      {"four tag octets, 2^28 - 1", {0x9F, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}, 0, 2, (1u << 28) - 1, 0, 6},
      {"five tag octets", {0x9F, 0x81, 0x80, 0x80, 0x80, 0x00, 0x00}, -1, 0, 0, 0, 0, DER_FAILURE_TAG_TOO_LONG},
      {"2^32 + 3, which 32 bits wrap onto 3", {0x1F, 0x90, 0x80, 0x80, 0x80, 0x03, 0x00}, -1, 0, 0, 0, 0,
       DER_FAILURE_TAG_TOO_LONG},
      // A universal element's constructed bit follows its type (the full table is below).
      {"SEQUENCE marked primitive (10)", {0x10, 0x00}, -1, 0, 0, 0, 0, DER_FAILURE_CONSTRUCTED_BIT},
      {"BIT STRING marked constructed (23)", {0x23, 0x03, 0x03, 0x01, 0x00}, -1, 0, 0, 0, 0, DER_FAILURE_CONSTRUCTED_BIT},
      {"context tag 0 constructed", {0xA0, 0x00}, 0, 2, 0, 0, 2},
      {"context tag 0 primitive", {0x80, 0x00}, 0, 2, 0, 0, 2},
      {"long form for a short length", {0x04, 0x81, 0x02, 0xAA, 0xBB}, -1, 0, 0, 0, 0, DER_FAILURE_LENGTH_NOT_MINIMAL},
      {"long form for 127", Concat({0x04, 0x81, 0x7F}, 127), -1, 0, 0, 0, 0, DER_FAILURE_LENGTH_NOT_MINIMAL},
      {"long form for 128", Concat({0x04, 0x81, 0x80}, 128), 0, 0, 4, 128, 3},
      {"two octets for 128", Concat({0x04, 0x82, 0x00, 0x80}, 128), -1, 0, 0, 0, 0, DER_FAILURE_LENGTH_NOT_MINIMAL},
      {"two octets for 256", Concat({0x04, 0x82, 0x01, 0x00}, 256), 0, 0, 4, 256, 4},
      {"three octets for 256", Concat({0x04, 0x83, 0x00, 0x01, 0x00}, 256), -1, 0, 0, 0, 0,
       DER_FAILURE_LENGTH_NOT_MINIMAL},
      {"three octets for 65536", Concat({0x04, 0x83, 0x01, 0x00, 0x00}, 65536), 0, 0, 4, 65536, 5},
      {"four octets for 2^24", Concat({0x04, 0x84, 0x01, 0x00, 0x00, 0x00}, 1u << 24), 0, 0, 4, 1u << 24, 6},
      {"private class", {0xC2, 0x00}, 0, 3, 2, 0, 2},
  };
  for (const ItemCase &c : cases) {
    DER_ITEM item;
    REFUSAL reason = REFUSAL_NONE;
    const INT32 result = DerReadItem(c.bytes.data(), c.bytes.size(), &item, &reason);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(static_cast<int>(reason), static_cast<int>(c.reason)) << c.name;
    if (result != 0 || c.result != 0) continue;
    EXPECT_EQ(item.Class, c.klass) << c.name;
    EXPECT_EQ(item.Tag, c.tag) << c.name;
    EXPECT_EQ(item.Length, c.length) << c.name;
    EXPECT_EQ(item.Content, c.bytes.data() + c.header) << c.name;
    EXPECT_EQ(item.Identifier, c.bytes[0]) << c.name;
  }
}

// X.690: SEQUENCE, SET and the types defined as a tagged SEQUENCE (EXTERNAL, EMBEDDED PDV, CHARACTER
// STRING) are constructed; DER writes strings primitive, and every other type has no constructed
// form. Each universal tag in each form, low and high.
TEST(DerReadItemTest, UniversalConstructedBitFollowsTheType) {
  const UINT32 constructed[] = {8, 11, 16, 17, 29};
  for (UINT32 tag = 0; tag < 40; tag++) {
    bool wanted = false;
    for (const UINT32 c : constructed) wanted = wanted || c == tag;
    for (const bool bit : {false, true}) {
      std::vector<UINT8> bytes;
      const UINT8 form = bit ? 0x20 : 0x00;
      if (tag < 31) {
        bytes = {static_cast<UINT8>(form | tag), 0x01, 0xFF};
      } else {
        bytes = {static_cast<UINT8>(form | 0x1F), static_cast<UINT8>(tag), 0x01, 0xFF};
      }
      DER_ITEM item;
      REFUSAL reason = REFUSAL_NONE;
      const INT32 result = DerReadItem(bytes.data(), bytes.size(), &item, &reason);
      EXPECT_EQ(result, bit == wanted ? 0 : -1) << "tag " << tag << (bit ? " constructed" : " primitive");
      EXPECT_EQ(reason, bit == wanted ? REFUSAL_NONE : DER_FAILURE_CONSTRUCTED_BIT) << tag;
      // The other classes mark their form as the field's type says; the reader takes both.
      bytes[0] = static_cast<UINT8>(bytes[0] | 0x80);
      EXPECT_EQ(DerReadItem(bytes.data(), bytes.size(), &item), 0) << "context tag " << tag;
    }
  }
}

// Every prefix of a valid element is refused; no read strays past the window (ASan checks this on
// the exactly sized copies).
TEST(DerReadItemTest, EveryTruncationOfAnElementFails) {
  const std::vector<UINT8> element = Concat({0x30, 0x81, 0x83, 0x04, 0x81, 0x80}, 128);
  DER_ITEM whole;
  ASSERT_EQ(DerReadItem(element.data(), element.size(), &whole), 0);
  for (size_t size = 0; size < element.size(); size++) {
    std::vector<UINT8> prefix(element.begin(), element.begin() + size);
    DER_ITEM item;
    EXPECT_EQ(DerReadItem(prefix.data(), prefix.size(), &item), -1) << size;
  }
}

struct OidCase {
  std::vector<UINT8> content;
  INT32 result;
  std::vector<UINT32> arcs;
  REFUSAL reason = REFUSAL_NONE;
};

TEST(DerDecodeOidTest, ArcsAndTheTwentyArcLimit) {
  std::vector<UINT8> twenty(19, 0x01);  // first subidentifier gives two arcs: 20 in all
  std::vector<UINT8> twenty_one(20, 0x01);
  const OidCase cases[] = {
      {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}, 0, {1, 2, 840, 113549, 1, 1, 11}},
      {{0x55, 0x1D, 0x0F}, 0, {2, 5, 29, 15}},
      {{0x88, 0x37}, 0, {2, 999}},
      {{}, 0, {}},
      {{0x2A, 0x86}, -1, {}, DER_FAILURE_OID_TRUNCATED},
      {twenty, 0, std::vector<UINT32>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {twenty_one, -1, {}, DER_FAILURE_OID_TOO_MANY_ARCS},
      // One spelling per arc: no 0x80 padding in front of a subidentifier, none above 32 bits.
      {{0x2A, 0x80, 0x01}, -1, {}, DER_FAILURE_OID_BAD_ARC},
      {{0x80, 0x2A}, -1, {}, DER_FAILURE_OID_BAD_ARC},
      {{0x2A, 0x81, 0x00}, 0, {1, 2, 128}},
      {{0x2A, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0, {1, 2, 0xFFFFFFFF}},
      {{0x2A, 0x90, 0x80, 0x80, 0x80, 0x00}, -1, {}, DER_FAILURE_OID_BAD_ARC},  // 2^32 would wrap to 0
      {{0x2A, 0x90, 0x80, 0x80, 0x80, 0x01}, -1, {}, DER_FAILURE_OID_BAD_ARC},
  };
  for (const OidCase &c : cases) {
    ALGORITHM_ID oid;
    REFUSAL reason = REFUSAL_NONE;
    EXPECT_EQ(DerDecodeOid(c.content.data(), c.content.size(), &oid, &reason), c.result);
    EXPECT_EQ(static_cast<int>(reason), static_cast<int>(c.reason));
    if (c.result != 0) continue;
    EXPECT_EQ(oid.Octets, c.content.data());
    EXPECT_EQ(oid.OctetCount, c.content.size());
    ASSERT_EQ(oid.ArcCount, c.arcs.size());
    for (size_t i = 0; i < c.arcs.size(); i++) EXPECT_EQ(oid.Arcs[i], c.arcs[i]) << i;
    for (size_t i = c.arcs.size(); i < OID_MAX_ARCS; i++) EXPECT_EQ(oid.Arcs[i], 0u);
  }
}

TEST(DerReadOidTest, TakesOnlyANonEmptyUniversalOid) {
  const UINT8 good[] = {0x06, 0x03, 0x55, 0x1D, 0x0F, 0xAA};
  const UINT8 empty[] = {0x06, 0x00};
  const UINT8 context[] = {0x86, 0x03, 0x55, 0x1D, 0x0F};
  DER_ITEM item;
  ALGORITHM_ID oid;
  const UINT8 *next = nullptr;
  ASSERT_EQ(DerReadItem(good, sizeof(good), &item), 0);
  ASSERT_EQ(DerReadOid(&oid, &next, &item), 0);
  EXPECT_EQ(next, good + 5);
  EXPECT_EQ(oid.ArcCount, 4u);
  ASSERT_EQ(DerReadItem(empty, sizeof(empty), &item), 0);
  REFUSAL reason = REFUSAL_NONE;
  EXPECT_EQ(DerReadOid(&oid, &next, &item, &reason), -1);
  EXPECT_EQ(static_cast<int>(reason), static_cast<int>(DER_FAILURE_NOT_OID));
  ASSERT_EQ(DerReadItem(context, sizeof(context), &item), 0);
  reason = REFUSAL_NONE;
  EXPECT_EQ(DerReadOid(&oid, &next, &item, &reason), -1);
  EXPECT_EQ(static_cast<int>(reason), static_cast<int>(DER_FAILURE_NOT_OID));
}

TEST(DerBitsToFlagsTest, NamedBitsFromTheTopOfTheFirstOctet) {
  struct Case {
    std::vector<UINT8> content;
    UINT32 flags;
  };
  const Case cases[] = {
      {{0x05, 0xA0}, 0x05},                        // digitalSignature, keyEncipherment
      {{0x01, 0x06}, 0x60},                        // keyCertSign, cRLSign
      {{0x00}, 0},                                 // no data octets
      {{}, 0},
      {{0x07, 0x00, 0x80}, 0x100},                 // decipherOnly: named bit 8
      {{0x00, 0x01, 0x02, 0x04, 0x08, 0xFF}, 0x10204080},  // octets after the fourth ignored
      // The bits declared unused are not read: 03 02 03 04 grants no keyCertSign.
      {{0x03, 0x04}, 0},
      {{0x01, 0x07}, 0x60},
      {{0x07, 0xFF}, 0x01},
      {{0x07, 0x00, 0xFF}, 0x100},
      {{0x08, 0xFF}, 0},  // no such count: nothing is read
      {{0xFF, 0xFF}, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(DerBitsToFlags(c.content.data(), c.content.size()), c.flags);
}

}  // namespace

namespace {

// DER INTEGERs: OpenSSL's decoder, which refuses padding and empty contents, is the oracle for every
// spelling; the tag and class must be INTEGER's as well.
TEST(DerIsMinimalIntegerTest, AgreesWithOpenSsl) {
  const std::vector<std::vector<UINT8>> contents = {
      {},           {0x00},       {0x7F},       {0x80},       {0xFF},       {0x00, 0x7F}, {0x00, 0x80},
      {0x00, 0x00}, {0xFF, 0x7F}, {0xFF, 0x80}, {0xFF, 0xFF}, {0x01, 0x00}, {0x00, 0x20, 0x03},
      {0x20, 0x03}, {0x00, 0xFF, 0x01}, {0xFF, 0x00},
  };
  for (const auto &content : contents) {
    std::vector<UINT8> der = {0x02, static_cast<UINT8>(content.size())};
    der.insert(der.end(), content.begin(), content.end());
    DER_ITEM item;
    ASSERT_EQ(DerReadItem(der.data(), der.size(), &item), 0);
    const UINT8 *cursor = der.data();
    ASN1_INTEGER *theirs = d2i_ASN1_INTEGER(nullptr, &cursor, static_cast<long>(der.size()));
    EXPECT_EQ(DerIsMinimalInteger(item), theirs != nullptr) << ::testing::PrintToString(content);
    ASN1_INTEGER_free(theirs);
  }
  const std::vector<UINT8> enumerated = {0x0A, 0x01, 0x01};
  DER_ITEM item;
  ASSERT_EQ(DerReadItem(enumerated.data(), enumerated.size(), &item), 0);
  EXPECT_FALSE(DerIsMinimalInteger(item));
}

}  // namespace

namespace {

// DER BIT STRINGs. OpenSSL's decoder is the oracle for the count: it refuses one above 7 and takes the
// rest. DER (X.690 11.2.1) also wants the unused bits zero and no count without a data octet, which
// OpenSSL does not check; those rows say so.
TEST(DerIsBitStringTest, CountAgreesWithOpenSslAndUnusedBitsAreZero) {
  const struct {
    std::vector<UINT8> content;
    bool der;
    bool openssl;
  } cases[] = {
      {{0x00}, true, true},
      {{0x00, 0xFF}, true, true},
      {{0x01, 0x06}, true, true},
      {{0x07, 0x80}, true, true},
      {{0x07, 0x06, 0x00}, true, true},
      {{0x01, 0x07}, false, true},
      {{0x03, 0x04}, false, true},
      {{0x07, 0x81}, false, true},
      {{0x08, 0x06}, false, false},
      {{0xFF, 0x00}, false, false},
  };
  for (const auto &c : cases) {
    std::vector<UINT8> der = {0x03, static_cast<UINT8>(c.content.size())};
    der.insert(der.end(), c.content.begin(), c.content.end());
    DER_ITEM item;
    ASSERT_EQ(DerReadItem(der.data(), der.size(), &item), 0);
    EXPECT_EQ(DerIsBitString(item), c.der) << ::testing::PrintToString(c.content);
    const UINT8 *cursor = der.data();
    ASN1_BIT_STRING *theirs = d2i_ASN1_BIT_STRING(nullptr, &cursor, static_cast<long>(der.size()));
    EXPECT_EQ(theirs != nullptr, c.openssl) << ::testing::PrintToString(c.content);
    ASN1_BIT_STRING_free(theirs);
  }
  const std::vector<UINT8> empty = {0x03, 0x00}, counted = {0x03, 0x01, 0x01}, octets = {0x04, 0x01, 0x00};
  for (const auto &der : {empty, counted, octets}) {
    DER_ITEM item;
    ASSERT_EQ(DerReadItem(der.data(), der.size(), &item), 0);
    EXPECT_FALSE(DerIsBitString(item)) << ::testing::PrintToString(der);
  }
}

// The cursor over SEQUENCE { INTEGER 5, [0] { NULL }, OCTET STRING 'AB' } and what each step does.
TEST(DerCursorTest, EnterNextOptionalLeave) {
  const std::vector<UINT8> der = {0x30, 0x0A, 0x02, 0x01, 0x05, 0xA0, 0x02, 0x05, 0x00, 0x04, 0x01, 0xAB};
  REFUSAL reason = REFUSAL_NONE;
  DER_CURSOR outer = DerCursor(der.data(), der.size(), &reason);
  DER_CURSOR body;
  ASSERT_EQ(DerEnter(&outer, DER_SEQUENCE, &body, X509_FAILURE_NOT_SEQUENCE), 0);
  EXPECT_TRUE(DerAtEnd(outer));
  EXPECT_EQ(body.Base, der.data() + 2);
  EXPECT_EQ(body.Size, 10u);
  DER_ITEM item;
  // Optional: absent (another kind next) is no refusal and does not move.
  EXPECT_FALSE(DerOptional(&body, DER_BOOLEAN, &item));
  EXPECT_EQ(body.Offset, 0u);
  ASSERT_EQ(DerNext(&body, DER_INTEGER, &item, X509_FAILURE_VERSION), 0);
  EXPECT_EQ(item.Content[0], 5);
  EXPECT_TRUE(DerOptional(&body, DerContext(0), &item));
  DER_CURSOR tagged = DerInside(body, item);
  EXPECT_EQ(tagged.Reason, &reason);
  // Leave refuses what is left inside, with the reason given.
  EXPECT_EQ(DerLeave(tagged, X509_FAILURE_EXTENSION), -1);
  EXPECT_EQ(reason, X509_FAILURE_EXTENSION);
  // The first refusal is kept.
  EXPECT_EQ(DerNext(&body, DER_INTEGER, &item, X509_FAILURE_SERIAL_NUMBER), -1);
  EXPECT_EQ(reason, X509_FAILURE_EXTENSION);
  EXPECT_EQ(body.Offset, 7u) << "a refused Next does not move";
  reason = REFUSAL_NONE;
  EXPECT_EQ(DerNext(&body, DER_INTEGER, &item, X509_FAILURE_SERIAL_NUMBER), -1);
  EXPECT_EQ(reason, X509_FAILURE_SERIAL_NUMBER) << "another kind names the field";
  reason = REFUSAL_NONE;
  ASSERT_EQ(DerNext(&body, DER_ANY, &item, X509_FAILURE_SERIAL_NUMBER), 0);
  EXPECT_EQ(DerLeave(body, X509_FAILURE_TRAILING_FIELDS), 0);
  // Past the end: nothing left is the field's refusal.
  EXPECT_EQ(DerNext(&body, DER_ANY, &item, X509_FAILURE_SUBJECT), -1);
  EXPECT_EQ(reason, X509_FAILURE_SUBJECT);
  EXPECT_FALSE(DerOptional(&body, DER_ANY, &item));
}

TEST(DerCursorTest, EnterRefusals) {
  struct Case {
    const char *name;
    std::vector<UINT8> der;
    DER_KIND kind;
    REFUSAL reason;
  };
  const Case cases[] = {
      {"another tag", {0x31, 0x00}, DER_SEQUENCE, X509_FAILURE_NOT_SEQUENCE},
      {"a primitive context element", {0x80, 0x00}, DerContext(0), X509_FAILURE_NOT_SEQUENCE},
      {"a header that is not DER", {0x30, 0x81, 0x01, 0x00}, DER_SEQUENCE, DER_FAILURE_LENGTH_NOT_MINIMAL},
      {"content past the window", {0x30, 0x03, 0x05, 0x00}, DER_SEQUENCE, DER_FAILURE_CONTENT_TRUNCATED},
      {"nothing", {}, DER_SEQUENCE, X509_FAILURE_NOT_SEQUENCE},
  };
  for (const Case &c : cases) {
    REFUSAL reason = REFUSAL_NONE;
    DER_CURSOR cursor = DerCursor(c.der.data(), c.der.size(), &reason);
    DER_CURSOR inner;
    EXPECT_EQ(DerEnter(&cursor, c.kind, &inner, X509_FAILURE_NOT_SEQUENCE), -1) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    EXPECT_EQ(cursor.Offset, 0u) << c.name << ": a refused Enter does not move";
  }
  // A malformed header met by Optional is recorded for the walk to refuse with.
  const std::vector<UINT8> bad = {0x30, 0x80};
  REFUSAL reason = REFUSAL_NONE;
  DER_CURSOR cursor = DerCursor(bad.data(), bad.size(), &reason);
  DER_ITEM item;
  EXPECT_FALSE(DerOptional(&cursor, DER_SEQUENCE, &item));
  EXPECT_EQ(reason, DER_FAILURE_LENGTH_INDEFINITE);
  EXPECT_EQ(cursor.Offset, 0u);
}

// Identifiers compare as their content octets, wherever those octets lie; arcs alone (an identifier
// no parser made) name nothing.
TEST(DerOidTest, OctetComparisons) {
  const UINT8 sha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
  ALGORITHM_ID decoded;
  ASSERT_EQ(DerDecodeOid(sha256, sizeof(sha256), &decoded), 0);
  EXPECT_TRUE(DerOidIs(decoded, sha256));
  const UINT8 longer[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x00};
  const UINT8 shorter[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02};
  EXPECT_FALSE(DerOidIs(decoded, longer));
  EXPECT_FALSE(DerOidIs(decoded, shorter));
  const std::vector<UINT8> copy(sha256, sha256 + sizeof(sha256));
  ALGORITHM_ID elsewhere;
  ASSERT_EQ(DerDecodeOid(copy.data(), copy.size(), &elsewhere), 0);
  EXPECT_TRUE(DerSameOid(elsewhere, decoded));
  EXPECT_TRUE(DerSameOid(decoded, elsewhere));
  ALGORITHM_ID arcs_only = decoded;
  arcs_only.Octets = nullptr;
  arcs_only.OctetCount = 0;
  EXPECT_FALSE(DerOidIs(arcs_only, sha256));
  EXPECT_FALSE(DerSameOid(arcs_only, decoded));
  const ALGORITHM_ID none = {};
  EXPECT_FALSE(DerSameOid(none, none)) << "no identifier names nothing";
  ALGORITHM_ID set;
  DerSetOid(&set, sha256, sizeof(sha256));
  EXPECT_EQ(set.ArcCount, 9u);
  EXPECT_TRUE(DerSameOid(set, decoded));
}

}  // namespace
