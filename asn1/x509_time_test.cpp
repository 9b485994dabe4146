#include "asn1/x509_time.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "asn1/der_reader.h"
#include "host/der_builder.h"

namespace {

using Bytes = std::vector<UINT8>;
using host::Concat;
using host::Tlv;

constexpr char kBundle[] = "/etc/ssl/certs/ca-certificates.crt";

// The oracle: the C library's UTC conversion, with timegm's own normalisation of day 31 in a short
// month and of second 60, reduced as the driver stores times.
UINT32 Expected(int year, int month, int day, int hour, int minute, int second) {
  // timegm gives a negative count before 1970, which the cast below would turn into a large value
  // instead of the decoder's 0.
  if (year < 1970) return 0;
  struct tm t = {};
  // struct tm counts years from 1900 and months from 0, so 2025-08 becomes 125 and 7.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // Going through uint64_t and then UINT32 keeps the low 32 bits: 2106-02-07 06:28:16 is
  // 4294967296, or 2^32, and becomes 0.
  return static_cast<UINT32>(static_cast<uint64_t>(timegm(&t)));
}

// An empty text still gives a non-null pointer, since new of a zero-length array does, so it is
// the decoder's length check and not its null check that refuses it.
INT32 Decode(const std::string &text, UINT32 tag, UINT32 *seconds) {
  // An exactly sized heap copy, so AddressSanitizer sees any read past the element.
  std::unique_ptr<UINT8[]> copy(new UINT8[text.size()]);
  std::memcpy(copy.get(), text.data(), text.size());
  return X509DecodeTime(copy.get(), text.size(), tag, seconds);
}

// The calendar fields are what timegm should be given, not always the digits of the text. They go
// unused when result is -1.
struct TimeCase {
  const char *text;
  UINT32 tag;
  INT32 result;
  int year, month, day, hour, minute, second;  // the oracle's input when result is 0
};

TEST(X509DecodeTimeTest, UtcAndGeneralizedTimes) {
  const TimeCase cases[] = {
      {"491231235959Z", 23, 0, 2049, 12, 31, 23, 59, 59},  // below 50: the 2000s
      {"500101000000Z", 23, 0, 1950, 1, 1, 0, 0, 0},       // 50 and above: the 1900s, so 0
      {"700101000001Z", 23, 0, 1970, 1, 1, 0, 0, 1},
      {"991231235959Z", 23, 0, 1999, 12, 31, 23, 59, 59},
      {"000229120000Z", 23, 0, 2000, 2, 29, 12, 0, 0},
      {"20250801172333Z", 24, 0, 2025, 8, 1, 17, 23, 33},
      {"20250801172333.5Z", 24, -1, 0, 0, 0, 0, 0, 0},  // no fraction in a certificate's time
      {"20250801172333.123456Z", 24, -1, 0, 0, 0, 0, 0, 0},
      {"20000229000000Z", 24, 0, 2000, 2, 29, 0, 0, 0},
      {"19691231235959Z", 24, 0, 1969, 12, 31, 23, 59, 59},
      {"19000101000000Z", 24, 0, 1900, 1, 1, 0, 0, 0},
      {"20250231000000Z", 24, 0, 2025, 3, 3, 0, 0, 0},  // 31 February is 3 March
      {"20240231000000Z", 24, 0, 2024, 3, 2, 0, 0, 0},  // 2 March in a leap year
      {"21000229000000Z", 24, 0, 2100, 3, 1, 0, 0, 0},  // 2100 is no leap year
      {"20250801235960Z", 24, 0, 2025, 8, 2, 0, 0, 0},  // second 60 is the next minute's 0
      {"21060207062815Z", 24, 0, 2106, 2, 7, 6, 28, 15},  // the last exact second
      {"21060207062816Z", 24, 0, 2106, 2, 7, 6, 28, 16},  // wraps to 0
      {"99991231235959Z", 24, 0, 9999, 12, 31, 23, 59, 59},
      {"49123123595Z", 23, -1, 0, 0, 0, 0, 0, 0},          // UTCTime of 12 characters
      {"4912312359590Z", 23, -1, 0, 0, 0, 0, 0, 0},        // and of 14
      {"4912312359+0100", 23, -1, 0, 0, 0, 0, 0, 0},       // an offset instead of Z
      {"491231235959+0100", 23, -1, 0, 0, 0, 0, 0, 0},
      {"491231235959z", 23, -1, 0, 0, 0, 0, 0, 0},
      {"20250801172333", 24, -1, 0, 0, 0, 0, 0, 0},        // GeneralizedTime without Z
      {"20250801172333+0100", 24, -1, 0, 0, 0, 0, 0, 0},
      {"20251301000000Z", 24, -1, 0, 0, 0, 0, 0, 0},       // month 13
      {"20250001000000Z", 24, -1, 0, 0, 0, 0, 0, 0},       // month 0
      {"20250800000000Z", 24, -1, 0, 0, 0, 0, 0, 0},       // day 0
      {"20250832000000Z", 24, -1, 0, 0, 0, 0, 0, 0},       // day 32
      {"20250801240000Z", 24, -1, 0, 0, 0, 0, 0, 0},       // hour 24
      {"20250801236000Z", 24, -1, 0, 0, 0, 0, 0, 0},       // minute 60
      {"20250801235961Z", 24, -1, 0, 0, 0, 0, 0, 0},       // second 61
      {"2025AB01000000Z", 24, -1, 0, 0, 0, 0, 0, 0},       // letters read as 0, refused by range
      {"19691301000000Z", 24, 0, 1969, 1, 1, 0, 0, 0},     // before 1970 no range is checked: 0
      {"491231235959Z", 24, -1, 0, 0, 0, 0, 0, 0},         // UTCTime text under the other tag
      {"491231235959Z", 22, -1, 0, 0, 0, 0, 0, 0},
      {"20250801172333Z", 25, -1, 0, 0, 0, 0, 0, 0},
  };
  for (const TimeCase &c : cases) {
    UINT32 seconds = 0xDEADBEEF;
    EXPECT_EQ(Decode(c.text, c.tag, &seconds), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(seconds, Expected(c.year, c.month, c.day, c.hour, c.minute, c.second)) << c.text;
    }
  }
}

// The fields need fourteen digits and a Z; anything shorter ends before them and must be refused
// without a read past the element (the exact-size copy makes AddressSanitizer the judge).
TEST(X509DecodeTimeTest, ShortGeneralizedTimesAreRefusedInsideTheElement) {
  const std::string full = "20250801172333";
  // The bound is inclusive, so all fourteen digits without a Z are tried as well.
  for (size_t length = 0; length <= full.size(); length++) {
    UINT32 seconds = 0;
    EXPECT_EQ(Decode(full.substr(0, length), 24, &seconds), -1) << length;
    if (length > 0) {
      // Here the terminator is right and only the length can refuse: the longest text is thirteen
      // digits and a Z, 14 characters where 15 are needed.
      EXPECT_EQ(Decode(full.substr(0, length - 1) + "Z", 24, &seconds), -1) << length;
    }
    // At length 13 the size suits a UTCTime, but the last character is '3', so the check for Z is
    // what refuses it.
    EXPECT_EQ(Decode(full.substr(0, length), 23, &seconds), -1) << length;
  }
}

// A token's genTime may carry a fraction of a second, which is dropped; the fields must be digits.
TEST(X509DecodeGenTimeTest, FractionsAreDroppedAndMalformedOnesRefused) {
  const struct {
    const char *text;
    INT32 result;
    UINT32 seconds;
  } cases[] = {
      {"20250801172333Z", 0, 1754069013},
      {"20250801172333.5Z", 0, 1754069013},
      {"20250801172333.123456Z", 0, 1754069013},
      {"20260513100613.722Z", 0, 1778666773},  // the genTime of the token on Debian's signed shim
      {"20250801172333.50Z", 0, 1754069013},   // a trailing zero, as some TSAs write it
      // A genTime must be a second the count names: none before 1970, no day past its month's end,
      // no leap second (a certificate's time is read leniently, above).
      {"19691231235959.9Z", -1, 0},
      {"20260230030405Z", -1, 0},
      {"20250229000000Z", -1, 0},
      {"20240229000000Z", 0, 1709164800},
      {"20250431000000Z", -1, 0},
      {"20250430235959Z", 0, 1746057599},
      {"20250801172360.5Z", -1, 0},
      {"20250801172333.Z", -1, 0},   // a point without digits
      {"20250801172333,5Z", -1, 0},  // a comma instead of the point
      {"20250801172333.5aZ", -1, 0},
      {"20250801172333.5", -1, 0},   // no Z
      {"20250801172333.5+0100", -1, 0},
      {"2025080117233 Z", -1, 0},    // a blank among the digits
      {"2025080117233.5Z", -1, 0},   // thirteen digits before the point
      {"20251301000000.5Z", -1, 0},
      {"2025080117233Z", -1, 0},
      // The end of the 32-bit count: a later genTime would wrap to 1970 and pass as early.
      {"21051231235959Z", 0, 4291747199},
      {"21060207062816Z", -1, 0},
      {"99991231235959.5Z", -1, 0},
  };
  for (const auto &c : cases) {
    std::unique_ptr<UINT8[]> copy(new UINT8[std::strlen(c.text)]);
    std::memcpy(copy.get(), c.text, std::strlen(c.text));
    UINT32 seconds = 0xDEADBEEF;
    EXPECT_EQ(X509DecodeGenTime(copy.get(), std::strlen(c.text), &seconds), c.result) << c.text;
    if (c.result == 0) EXPECT_EQ(seconds, c.seconds) << c.text;
  }
}

TEST(TimeToEpochSecondsTest, AgreesWithTimegmOnEveryDayAndAcrossTheWrap) {
  // The years run past 2106 so that the 32-bit wrap lies inside the range, and day 31 is tried in
  // short months too, where both sides must roll into the next month.
  for (int year = 1970; year <= 2110; year++) {
    for (int month = 1; month <= 12; month++) {
      for (int day = 1; day <= 31; day++) {
        UINT32 seconds = 0;
        ASSERT_EQ(TimeToEpochSeconds(year, month, day, 12, 34, 56, &seconds), 0);
        ASSERT_EQ(seconds, Expected(year, month, day, 12, 34, 56)) << year << "-" << month << "-" << day;
      }
    }
  }
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 random(34);
  for (int i = 0; i < 20000; i++) {
    // The remainder is 0 to 8029, which gives 1970 to 9999, the full range of years accepted.
    const int year = 1970 + static_cast<int>(random() % 8030);
    const int month = 1 + static_cast<int>(random() % 12), day = 1 + static_cast<int>(random() % 31);
    const int hour = static_cast<int>(random() % 24), minute = static_cast<int>(random() % 60);
    // The modulus is 61 and not 60 so that second 60 is drawn too.
    const int second = static_cast<int>(random() % 61);
    UINT32 seconds = 0;
    ASSERT_EQ(TimeToEpochSeconds(year, month, day, hour, minute, second, &seconds), 0);
    ASSERT_EQ(seconds, Expected(year, month, day, hour, minute, second)) << year;
  }
}

TEST(TimeToEpochSecondsTest, OutOfRangeFieldsFailAndLeaveTheResultAlone) {
  struct Fields {
    UINT32 year, month, day, hour, minute, second;
  };
  // Each row breaks a single bound by one step and keeps the other fields valid, so a bound that
  // was dropped or shifted shows up in its own row.
  const Fields bad[] = {{2025, 0, 1, 0, 0, 0},  {2025, 13, 1, 0, 0, 0}, {2025, 1, 0, 0, 0, 0},
                        {2025, 1, 32, 0, 0, 0}, {2025, 1, 1, 24, 0, 0}, {2025, 1, 1, 0, 60, 0},
                        {2025, 1, 1, 0, 0, 61}, {1969, 12, 31, 0, 0, 0}, {10000, 1, 1, 0, 0, 0}};
  for (const Fields &f : bad) {
    UINT32 seconds = 0x12345678;
    EXPECT_EQ(TimeToEpochSeconds(f.year, f.month, f.day, f.hour, f.minute, f.second, &seconds), -1);
    EXPECT_EQ(seconds, 0x12345678u);
  }
}

TEST(DecodeDecimalFieldTest, ReadsOnlyItsCharacters) {
  struct Case {
    const char *text;
    UINTN count;
    UINT32 value;
  };
  const Case cases[] = {
      {"07", 2, 7},     {"59", 2, 59},   {" 7", 2, 7},    {"\t7", 2, 7},     {"7a", 2, 7},
      {"a7", 2, 0},     {"  ", 2, 0},    {"0 1", 2, 0},   {"2025", 4, 2025}, {"0099", 4, 99},
      {"  19", 4, 19},  {"1234", 2, 12}, {"0000", 4, 0},  {"-1", 2, 0},
  };
  for (const Case &c : cases) {
    // Only count characters are copied, so "1234" with count 2 is seen as "12". For "0 1" the copy
    // is "0 ": the zero is skipped, the blank after it is no digit, and the value is 0.
    std::vector<UINT8> exact(c.text, c.text + c.count);
    EXPECT_EQ(DecodeDecimalField(exact.data(), c.count), c.value) << c.text;
  }
}

// strlen leaves out the terminating NUL, which would otherwise count as content and make a UTCTime
// 14 octets long.
Bytes Text(const char *s) { return Bytes(s, s + std::strlen(s)); }

TEST(X509ParseValidityTest, ShapesOfTheValiditySequence) {
  const Bytes utc = Tlv(23, Text("250801172333Z"));
  const Bytes gen = Tlv(24, Text("20500101000000Z"));
  struct Case {
    const char *name;
    Bytes der;
    INT32 result;
    REFUSAL reason = REFUSAL_NONE;
  };
  Bytes overlong = Tlv(0x30, Concat({utc, gen}));
  overlong[1] = static_cast<UINT8>(utc.size() + 3);  // ends inside the second time's content
  const Case cases[] = {
      {"UTCTime then GeneralizedTime", Tlv(0x30, Concat({utc, gen})), 0},
      {"elements after the second time ignored", Tlv(0x30, Concat({utc, gen, Tlv(2, {1})})), 0},
      {"one time only", Tlv(0x30, utc), -1, X509_FAILURE_VALIDITY},
      {"empty", Tlv(0x30, {}), -1, X509_FAILURE_VALIDITY},
      {"a SET", Tlv(0x31, Concat({utc, gen})), -1, X509_FAILURE_VALIDITY},
      {"context-class time", Tlv(0x30, Concat({utc, Tlv(0x98, Text("20500101000000Z"))})), -1, X509_FAILURE_VALIDITY},
      {"second time crosses the Validity's end", overlong, -1, DER_FAILURE_CONTENT_TRUNCATED},
      {"OCTET STRING holding a time", Tlv(0x30, Concat({utc, Tlv(4, Text("20500101000000Z"))})), -1,
       X509_FAILURE_VALIDITY},
      {"a time with an offset", Tlv(0x30, Concat({Tlv(23, Text("250801172333+0100")), gen})), -1,
       X509_FAILURE_VALIDITY},
  };
  for (const Case &c : cases) {
    Bytes buffer = c.der;
    buffer.push_back(0xEE);  // octets after the Validity are not the parser's business
    UINT32 not_before = 1, not_after = 2;
    const UINT8 *next = nullptr;
    EXPECT_EQ(X509ParseValidity(buffer.data(), buffer.size(), &not_before, &not_after, &next), c.result) << c.name;
    // Through the cursor, the refusal names its rule.
    REFUSAL reason = REFUSAL_NONE;
    DER_CURSOR cursor = DerCursor(buffer.data(), buffer.size(), &reason);
    UINT32 start = 0, end = 0;
    EXPECT_EQ(X509ReadValidity(&cursor, &start, &end, X509_FAILURE_VALIDITY), c.result) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name << ": " << RefusalText(reason);
    if (c.result != 0) continue;
    EXPECT_EQ(cursor.Offset, c.der.size()) << c.name;
    EXPECT_EQ(next, buffer.data() + c.der.size()) << c.name;
    EXPECT_EQ(not_before, Expected(2025, 8, 1, 17, 23, 33)) << c.name;
    EXPECT_EQ(not_after, Expected(2050, 1, 1, 0, 0, 0)) << c.name;
  }
  const Bytes good = Tlv(0x30, Concat({utc, gen}));
  for (size_t size = 0; size < good.size(); size++) {
    Bytes prefix(good.begin(), good.begin() + size);
    UINT32 a = 0, b = 0;
    const UINT8 *next = nullptr;
    EXPECT_EQ(X509ParseValidity(prefix.data(), prefix.size(), &a, &b, &next), -1) << size;
  }
}

// Walks a certificate to its Validity element with the DER reader: the test's own path, checked by
// OpenSSL's reading of the same certificate.
bool FindValidity(const Bytes &der, const UINT8 **at, UINTN *size) {
  DER_ITEM cert, tbs, item;
  if (DerReadItem(der.data(), der.size(), &cert) != 0 || DerReadItem(cert.Content, cert.Length, &tbs) != 0) return false;
  const UINT8 *cursor = tbs.Content;
  const UINT8 *end = tbs.Content + tbs.Length;
  for (int index = 0; index < 5; index++) {
    if (DerReadItem(cursor, static_cast<UINTN>(end - cursor), &item) != 0) return false;
    // Without a version the first element is the serial number, which belongs at index 1. The
    // extra step keeps Validity at index 4 in both layouts.
    if (index == 0 && item.Class != DER_CLASS_CONTEXT) index++;  // version absent: v1
    if (index == 4) {
      *at = cursor;
      *size = static_cast<UINTN>(end - cursor);
      return true;
    }
    cursor = item.Content + item.Length;
  }
  return false;
}

UINT32 OpenSslSeconds(const ASN1_TIME *time) {
  struct tm t = {};
  // EXPECT rather than ASSERT, because an ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(ASN1_TIME_to_tm(time, &t), 1);
  const int64_t value = timegm(&t);
  return value < 0 ? 0 : static_cast<UINT32>(static_cast<uint64_t>(value));
}

TEST(X509ParseValidityTest, EveryBundleCertificateAgreesWithOpenSsl) {
  BIO *bio = BIO_new_file(kBundle, "r");
  if (bio == nullptr) GTEST_SKIP() << "no " << kBundle;
  int compared = 0, generalized = 0;
  while (X509 *x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    unsigned char *encoded = nullptr;
    // With a null pointer passed in, i2d_X509 allocates the buffer itself, so the octets are
    // copied out and the buffer goes back through OPENSSL_free.
    const int length = i2d_X509(x509, &encoded);
    ASSERT_GT(length, 0);
    const Bytes der(encoded, encoded + length);
    OPENSSL_free(encoded);
    const UINT8 *at = nullptr;
    UINTN size = 0;
    ASSERT_TRUE(FindValidity(der, &at, &size)) << compared;
    UINT32 not_before = 0, not_after = 0;
    const UINT8 *next = nullptr;
    // size reaches to the end of the enclosing element, so the parser sees the fields after the
    // Validity too and must stop at its own end.
    ASSERT_EQ(X509ParseValidity(at, size, &not_before, &not_after, &next), 0) << compared;
    EXPECT_EQ(not_before, OpenSslSeconds(X509_get0_notBefore(x509))) << compared;
    EXPECT_EQ(not_after, OpenSslSeconds(X509_get0_notAfter(x509))) << compared;
    DER_ITEM validity;
    ASSERT_EQ(DerReadItem(at, size, &validity), 0);
    EXPECT_EQ(next, validity.Content + validity.Length);
    generalized += ASN1_STRING_type(X509_get0_notAfter(x509)) == V_ASN1_GENERALIZEDTIME;
    compared++;
    X509_free(x509);
  }
  BIO_free(bio);
  // PEM_read_bio_X509 returns null for a block it cannot parse as well as at the end of input, so
  // a minimum count shows that the loop did not stop early.
  EXPECT_GT(compared, 100);
  EXPECT_GT(generalized, 0);  // the bundle exercises both time types
  RecordProperty("bundle_certificates", compared);
}

}  // namespace
