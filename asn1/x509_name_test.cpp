// OpenSSL has its own X509_NAME type; it is renamed here for its headers alone, which is harmless
// because its functions have C linkage.
#define X509_NAME OSSL_X509_NAME
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#undef X509_NAME

#include "asn1/x509_name.h"

#include <gtest/gtest.h>

#include "host/arena_test_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "asn1/der_reader.h"
#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"
#include "host/der_builder.h"

namespace {

using Bytes = std::vector<UINT8>;
using host::Tlv;
using host::Concat;
using Attributes = std::vector<std::pair<UINT32, std::string>>;

// A system file that may be absent; the tests that load it skip themselves when no certificate can
// be read.
constexpr char kBundle[] = "/etc/ssl/certs/ca-certificates.crt";

// OID contents of the attribute types used below.
const Bytes kDC = {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19};
const Bytes kCN = {0x55, 0x04, 0x03};
const Bytes kSerial = {0x55, 0x04, 0x05};
const Bytes kC = {0x55, 0x04, 0x06};
const Bytes kL = {0x55, 0x04, 0x07};
const Bytes kST = {0x55, 0x04, 0x08};
const Bytes kO = {0x55, 0x04, 0x0A};
const Bytes kOU = {0x55, 0x04, 0x0B};
const Bytes kTitle = {0x55, 0x04, 0x0C};
// Equal to kCN plus one more octet, so it shares all the arcs of a common name but has one too
// many. Matching by prefix would wrongly accept it.
const Bytes kCNExtraArc = {0x55, 0x04, 0x03, 0x01};
const Bytes kEmail = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
// The same trap for the address OID, whose arc count is checked as well.
const Bytes kEmailExtraArc = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01, 0x00};

// The parser looks at a value's class but not at its tag number, so these tags choose realistic
// encodings and do not change how a value is copied.
constexpr UINT8 kUtf8 = 0x0C, kPrintable = 0x13, kIa5 = 0x16, kBmp = 0x1E;

// The value is taken octet by octet from the string's own length, so a std::string built with an
// explicit length can carry 0x00 octets into the element.
Bytes Atv(const Bytes &oid, const std::string &value, UINT8 tag = kUtf8) {
  return Tlv(0x30, Concat({Tlv(0x06, oid), Tlv(tag, Bytes(value.begin(), value.end()))}));
}
// Keeps the given order and does not sort as DER asks of a SET, so a test decides which attribute
// comes first and is therefore the one examined.
Bytes Rdn(const std::vector<Bytes> &atvs) { return Tlv(0x31, Concat(atvs)); }
Bytes Name(const std::vector<Bytes> &rdns) { return Tlv(0x30, Concat(rdns)); }
// A Name of single-valued RDNs.
Bytes Simple(const std::vector<std::pair<Bytes, std::string>> &attributes) {
  std::vector<Bytes> rdns;
  for (const auto &[oid, value] : attributes) rdns.push_back(Rdn({Atv(oid, value)}));
  return Name(rdns);
}

class X509NameTest : public host::ArenaTest {
 protected:

  // Parses an exactly sized copy of der (AddressSanitizer guards its end).
  INT32 Parse(const Bytes &der, X509_NAME *name, const UINT8 **next = nullptr) {
    // The copy is kept in the fixture because *next points into it and is checked after the call
    // returns.
    owned_.emplace_back(der);
    const UINT8 *ignored = nullptr;
    *name = {};
    return X509ParseName(owned_.back().data(), owned_.back().size(), name, next != nullptr ? next : &ignored);
  }

  // Meant for a record from a successful parse, where every counted entry has a non-null Value to
  // build a string from.
  static Attributes Entries(const X509_NAME &name) {
    Attributes out;
    for (UINTN i = 0; i < name.Count; i++) out.emplace_back(name.Attributes[i].Kind, name.Attributes[i].Value);
    return out;
  }

  std::string Text(const X509_NAME &name, size_t size = 512) {
    // Filled with '#' so that text left without a terminator would show up as stray marks in the
    // result.
    std::vector<CHAR8> buffer(size + 1, '#');
    X509NameToText(&name, buffer.data(), size);
    return std::string(buffer.data());
  }

  std::vector<Bytes> owned_;
  REFUSAL reason_ = REFUSAL_NONE;
};

struct ParseCase {
  const char *name;
  Bytes der;
  INT32 result;
  Attributes attributes;
  const char *email;
  REFUSAL reason = REFUSAL_NONE;  // a malformed Name refuses with the field it stands for
};

// The case's reason against the one recorded in reason_, named in words when they differ.
#define EXPECT_REASON(c) \
  EXPECT_EQ(static_cast<int>(reason_), static_cast<int>((c).reason)) << (c).name << ": " << RefusalText(reason_)

TEST_F(X509NameTest, ParsesTheListedKindsAndRefusesMalformedNames) {
  std::vector<std::pair<Bytes, std::string>> twenty_one, twenty_and_title;
  for (int i = 0; i < 21; i++) twenty_one.emplace_back(kO, "o" + std::to_string(i));
  twenty_and_title = twenty_one;
  twenty_and_title[7].first = kTitle;
  Attributes twenty;
  for (int i = 0; i < 21; i++) {
    if (i != 7) twenty.emplace_back(X509_NAME_KIND_ORGANIZATION, "o" + std::to_string(i));
  }
  const Bytes cn_oid = Tlv(0x06, kCN);
  const Bytes value = Tlv(kUtf8, {'a', 'b'});
  const ParseCase cases[] = {
      {"empty Name", {0x30, 0x00}, 0, {}, nullptr},
      {"Name holding an empty SET", {0x30, 0x02, 0x31, 0x00}, -1, {}, nullptr, X509_FAILURE_SUBJECT},
      {"all seven kinds in their order",
       Simple({{kDC, "org"}, {kCN, "Test"}, {kC, "US"}, {kL, "Town"}, {kST, "State"}, {kO, "Org"}, {kOU, "Unit"}}),
       0,
       {{X509_NAME_KIND_DOMAIN_COMPONENT, "org"}, {X509_NAME_KIND_COMMON_NAME, "Test"}, {X509_NAME_KIND_COUNTRY, "US"},
        {X509_NAME_KIND_LOCALITY, "Town"}, {X509_NAME_KIND_STATE_OR_PROVINCE, "State"},
        {X509_NAME_KIND_ORGANIZATION, "Org"}, {X509_NAME_KIND_ORGANIZATIONAL_UNIT, "Unit"}},
       nullptr},
      {"21 recognised attributes", Simple(twenty_one), -1, {}, nullptr, X509_FAILURE_NAME_TOO_LONG},
      {"21 attributes, 20 of them listed", Simple(twenty_and_title), 0, twenty, nullptr},
      {"multi-valued RDN: only its first value", Name({Rdn({Atv(kCN, "First"), Atv(kO, "Second")})}), 0,
       {{X509_NAME_KIND_COMMON_NAME, "First"}}, nullptr},
      {"multi-valued RDN led by an unlisted type", Name({Rdn({Atv(kTitle, "Dr"), Atv(kCN, "Hidden")})}), 0, {},
       nullptr},
      {"BMPString loses its zero octets", Name({Rdn({Atv(kCN, std::string("\0A\0B", 4), kBmp)})}), 0,
       {{X509_NAME_KIND_COMMON_NAME, "AB"}}, nullptr},
      {"any universal string type", Name({Rdn({Atv(kC, "DE", kPrintable)})}), 0, {{X509_NAME_KIND_COUNTRY, "DE"}},
       nullptr},
      {"the last of two addresses wins",
       Simple({{kEmail, "first@example.com"}, {kCN, "X"}, {kEmail, "second@example.com"}}), 0,
       {{X509_NAME_KIND_COMMON_NAME, "X"}}, "second@example.com"},
      {"address IA5String", Name({Rdn({Atv(kEmail, "a@b", kIa5)})}), 0, {}, "a@b"},
      {"arc counts compared exactly", Simple({{kCNExtraArc, "no"}, {kEmailExtraArc, "no"}, {kSerial, "1"}}), 0, {},
       nullptr},
      {"empty value", Simple({{kCN, ""}}), 0, {{X509_NAME_KIND_COMMON_NAME, ""}}, nullptr},
      {"Name is a SET", Tlv(0x31, Rdn({Atv(kCN, "x")})), -1, {}, nullptr, X509_FAILURE_SUBJECT},
      {"RDN is a SEQUENCE", Name({Tlv(0x30, Atv(kCN, "x"))}), -1, {}, nullptr, X509_FAILURE_SUBJECT},
      {"AttributeTypeAndValue is a SET", Name({Rdn({Tlv(0x31, Concat({cn_oid, value}))})}), -1, {}, nullptr, X509_FAILURE_SUBJECT},
      {"type is not an OID", Name({Rdn({Tlv(0x30, Concat({Tlv(0x02, {1}), value}))})}), -1, {}, nullptr, DER_FAILURE_NOT_OID},
      {"empty OID", Name({Rdn({Tlv(0x30, Concat({Tlv(0x06, {}), value}))})}), -1, {}, nullptr, DER_FAILURE_NOT_OID},
      {"no value", Name({Rdn({Tlv(0x30, cn_oid)})}), -1, {}, nullptr, X509_FAILURE_SUBJECT},
      {"context-class value", Name({Rdn({Tlv(0x30, Concat({cn_oid, Tlv(0x80, {'a'})}))})}), -1, {}, nullptr, X509_FAILURE_SUBJECT},
      // The value follows the AttributeTypeAndValue inside the SET: it is not the attribute's.
      {"value outside its AttributeTypeAndValue", Name({Rdn({Tlv(0x30, cn_oid), value})}), -1, {}, nullptr, X509_FAILURE_SUBJECT},
      {"trailing junk inside the Name", Concat({Tlv(0x30, Concat({Rdn({Atv(kCN, "x")}), {0x00}}))}), -1, {}, nullptr, DER_FAILURE_LENGTH_MISSING},
  };
  for (const ParseCase &c : cases) {
    ArenaReset();
    Bytes buffer = c.der;
    buffer.push_back(0xEE);  // octets after the Name are not read
    X509_NAME name;
    const UINT8 *next = nullptr;
    // Through the cursor first, for the field the Name stands for.
    {
      const Bytes copy = buffer;
      reason_ = REFUSAL_NONE;
      DER_CURSOR cursor = DerCursor(copy.data(), copy.size(), &reason_);
      X509_NAME read = {};
      EXPECT_EQ(X509ReadName(&cursor, &read, X509_FAILURE_SUBJECT), c.result) << c.name;
      EXPECT_REASON(c);
      if (c.result == 0) EXPECT_EQ(cursor.Offset, c.der.size()) << c.name;
      ArenaReset();
    }
    ASSERT_EQ(Parse(buffer, &name, &next), c.result) << c.name;
    if (c.result != 0) {
      EXPECT_EQ(name.Count, 0u) << c.name;
      EXPECT_EQ(name.EmailAddress, nullptr) << c.name;
      continue;
    }
    EXPECT_EQ(next, owned_.back().data() + c.der.size()) << c.name;
    EXPECT_EQ(Entries(name), c.attributes) << c.name;
    if (c.email == nullptr) {
      EXPECT_EQ(name.EmailAddress, nullptr) << c.name;
    } else {
      ASSERT_NE(name.EmailAddress, nullptr) << c.name;
      EXPECT_STREQ(name.EmailAddress, c.email) << c.name;
    }
  }
}

// The Name's declared length is cut to every point of a four-RDN Name, with the buffer ending there
// too: only cuts between RDNs parse (giving the RDNs before the cut); every other cut leaves an
// element crossing its parent's end and must fail without reading past it.
TEST_F(X509NameTest, EveryCutOfTheNameWindow) {
  const std::vector<Bytes> rdns = {Rdn({Atv(kC, "US")}), Rdn({Atv(kO, "Org")}), Rdn({Atv(kCN, "Test")}),
                                   Rdn({Atv(kEmail, "a@b.c")})};
  const Bytes content = Concat(rdns);
  // Offsets at which an RDN ends, with 0 for the empty Name. The four RDNs take 13, 14, 15 and 22
  // octets, giving 0, 13, 27, 42 and 64.
  std::vector<size_t> boundaries = {0};
  for (const Bytes &rdn : rdns) boundaries.push_back(boundaries.back() + rdn.size());
  for (size_t cut = 0; cut <= content.size(); cut++) {
    ArenaReset();
    // The header is rebuilt for each cut, so the outer length is always honest and only the inner
    // elements can overrun.
    const Bytes der = Tlv(0x30, Bytes(content.begin(), content.begin() + cut));
    X509_NAME name;
    const auto boundary = std::find(boundaries.begin(), boundaries.end(), cut);
    const INT32 result = Parse(der, &name);
    if (boundary == boundaries.end()) {
      EXPECT_EQ(result, -1) << cut;
    } else {
      // The index of the boundary equals the number of whole RDNs before it: a cut at 27 is index
      // 2, so the country and the organization remain.
      const size_t rdn_count = static_cast<size_t>(boundary - boundaries.begin());
      EXPECT_EQ(result, 0) << cut;
      // The fourth RDN is the address, which fills EmailAddress and leaves Count at 3.
      EXPECT_EQ(name.Count, rdn_count < 3 ? rdn_count : 3) << cut;
      EXPECT_EQ(name.EmailAddress != nullptr, rdn_count == 4) << cut;
    }
  }
  // Here the header keeps the full length and the buffer is shorter. With 64 octets of content the
  // header takes 2, so the sizes 0 to 65 must all fail and 66, the whole Name, is left out.
  for (size_t size = 0; size < 2 + content.size(); size++) {
    const Bytes full = Tlv(0x30, content);
    X509_NAME name;
    EXPECT_EQ(Parse(Bytes(full.begin(), full.begin() + size), &name), -1) << size;
  }
}

TEST_F(X509NameTest, ArenaExhaustionFailsTheName) {
  const Bytes with_cn = Simple({{kCN, "x"}});
  const Bytes with_email = Simple({{kEmail, "x@y"}});
  // Takes the smallest blocks until none is left, so that even a one-character value finds no
  // room.
  std::vector<void *> blocks;
  while (void *block = ArenaAllocate(1)) blocks.push_back(block);
  X509_NAME name;
  // The two names cover both places where ParseRdn copies a value: an attribute slot and
  // EmailAddress.
  EXPECT_EQ(Parse(with_cn, &name), -1);
  EXPECT_EQ(Parse(with_email, &name), -1);
  // Without room for copies the comparison falls back to case-only comparison.
  EXPECT_NE(CompareNameStrings("a  b", "a b"), 0);
  // Letter case is ignored even without copies, because the fallback still uses the
  // case-insensitive comparison.
  EXPECT_EQ(CompareNameStrings("ABC", "abc"), 0);
  // One freed block is enough for "x" and its NUL. It also shows that the failed parses and
  // comparisons above kept nothing that would stop a later parse.
  ArenaFree(blocks.back());
  EXPECT_EQ(Parse(with_cn, &name), 0);
  EXPECT_STREQ(name.Attributes[0].Value, "x");
}

// Two encoded names and whether they must compare equal; the sign of a non-zero result is not part
// of the expectation.
struct CompareCase {
  const char *name;
  Bytes first, second;
  bool equal;
};

TEST_F(X509NameTest, ComparisonsOfNames) {
  const Bytes base = Simple({{kC, "US"}, {kO, "Org"}, {kCN, "Test"}});
  // Names differing only in what the parser drops, such as a title or a second value in an RDN,
  // count as equal. Order, kind and a missing address do make a difference, and a lone tab stays a
  // tab, so it does not match a space.
  const CompareCase cases[] = {
      {"identical", base, base, true},
      {"a title in one", base, Simple({{kC, "US"}, {kTitle, "Dr"}, {kO, "Org"}, {kCN, "Test"}}), true},
      {"a serialNumber in one", base, Simple({{kC, "US"}, {kO, "Org"}, {kCN, "Test"}, {kSerial, "42"}}), true},
      {"different order", base, Simple({{kO, "Org"}, {kC, "US"}, {kCN, "Test"}}), false},
      {"letter case", base, Simple({{kC, "us"}, {kO, "ORG"}, {kCN, "tEsT"}}), true},
      {"doubled inner spaces", Simple({{kO, "My Org"}}), Simple({{kO, "My  Org"}}), true},
      {"trailing and leading spaces", Simple({{kO, "My Org"}}), Simple({{kO, " My Org "}}), true},
      {"a tab against a space", Simple({{kO, "My Org"}}), Simple({{kO, "My\tOrg"}}), false},
      {"other value", base, Simple({{kC, "US"}, {kO, "Org"}, {kCN, "Test2"}}), false},
      {"one attribute fewer", base, Simple({{kC, "US"}, {kO, "Org"}}), false},
      {"same value, other kind", Simple({{kO, "X"}}), Simple({{kOU, "X"}}), false},
      {"second value of an RDN", Name({Rdn({Atv(kCN, "A"), Atv(kO, "B")})}),
       Name({Rdn({Atv(kCN, "A"), Atv(kO, "C")})}), true},
      {"address in one only", base, Simple({{kC, "US"}, {kO, "Org"}, {kCN, "Test"}, {kEmail, "a@b"}}), false},
      {"address case", Simple({{kEmail, "A@B"}}), Simple({{kEmail, "a@b"}}), true},
      {"other address", Simple({{kEmail, "a@b"}}), Simple({{kEmail, "a@c"}}), false},
      {"BMPString against UTF8String", Name({Rdn({Atv(kCN, std::string("\0A", 2), kBmp)})}), Simple({{kCN, "A"}}),
       true},
  };
  for (const CompareCase &c : cases) {
    ArenaReset();
    X509_NAME first, second;
    ASSERT_EQ(Parse(c.first, &first), 0) << c.name;
    ASSERT_EQ(Parse(c.second, &second), 0) << c.name;
    EXPECT_EQ(X509CompareNames(&first, &second) == 0, c.equal) << c.name;
    // Compared both ways round, since equality must not depend on which name comes first.
    EXPECT_EQ(X509CompareNames(&second, &first) == 0, c.equal) << c.name;
  }
  X509_NAME empty = {};
  // Two null pointers match, but a null pointer does not match a record without attributes.
  EXPECT_EQ(X509CompareNames(nullptr, nullptr), 0);
  EXPECT_NE(X509CompareNames(&empty, nullptr), 0);
  EXPECT_NE(X509CompareNames(nullptr, &empty), 0);
}

TEST_F(X509NameTest, CompareNameStringsLeavesNoCopiesBehind) {
  // Two units per comparison: without the releases the arena would run dry long before the end, and
  // the later comparisons would lose their blank normalisation.
  for (int i = 0; i < 2000; i++) ASSERT_EQ(CompareNameStrings("a  b", "A B"), 0) << i;
  EXPECT_EQ(CompareNameStrings(nullptr, nullptr), 0);
  // An empty string is a value and null is the lack of one, so an empty address differs from no
  // address.
  EXPECT_NE(CompareNameStrings("", nullptr), 0);
  EXPECT_NE(CompareNameStrings(nullptr, ""), 0);
}

TEST_F(X509NameTest, CollapseBlanks) {
  // The first blank of a run decides what remains: "a \tb" keeps the space and "a\t b" keeps the
  // tab. Strings made of blanks alone become empty.
  const std::pair<const char *, const char *> cases[] = {
      {"", ""},           {"abc", "abc"},       {"  a", "a"},        {"\t a", "a"},      {"a  b", "a b"},
      {"a\t\tb", "a\tb"}, {"a \tb", "a b"},     {"a\t b", "a\tb"},   {"a ", "a"},        {"a \t ", "a"},
      {"   ", ""},        {"\t", ""},           {"a b  c", "a b c"}, {" a  b ", "a b"},
  };
  for (const auto &[in, out] : cases) {
    // The function writes in place, so the literal is copied first. The std::string keeps its old
    // size, which is why the result is read through c_str() up to the new NUL.
    std::string text = in;
    CollapseBlanks(text.data());
    EXPECT_STREQ(text.c_str(), out) << '"' << in << '"';
  }
  CollapseBlanks(nullptr);
}

TEST_F(X509NameTest, DuplicateStringBelowTheLimitOnly) {
  // One character below the limit, 4095, is the longest string that gets a copy; 4096 characters
  // get none.
  const std::string longest(NAME_STRING_COPY_LIMIT - 1, 'x');
  const std::string too_long(NAME_STRING_COPY_LIMIT, 'x');
  CHAR8 *copy = DuplicateString(longest.c_str());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(copy), longest);
  // Equal text at the same address would mean the input was returned instead of a copy.
  EXPECT_NE(static_cast<const void *>(copy), static_cast<const void *>(longest.c_str()));
  EXPECT_EQ(DuplicateString(too_long.c_str()), nullptr);
  EXPECT_EQ(DuplicateString(nullptr), nullptr);
  // Strings without a copy are compared without blank normalisation, but still without case.
  std::string spaced = too_long, single = too_long;
  // Two characters are swapped for two, so both strings keep 4096 characters and neither can be
  // copied.
  spaced.replace(10, 2, "  ");
  single.replace(10, 2, " x");
  EXPECT_NE(CompareNameStrings(spaced.c_str(), single.c_str()), 0);
  std::string upper = too_long;
  // Only the case of one letter differs, which the comparison without copies must still ignore.
  upper[5] = 'X';
  EXPECT_EQ(CompareNameStrings(upper.c_str(), too_long.c_str()), 0);
}

TEST_F(X509NameTest, NameToText) {
  struct Case {
    Bytes der;
    const char *text;
  };
  // The address is printed last wherever it stood in the Name, and with no comma before its slash.
  // A dropped title leaves no label and no separator.
  const Case cases[] = {
      {Simple({{kCN, "Test"}, {kO, "Org"}, {kC, "US"}}), "CN=Test, O=Org, C=US"},
      {Simple({{kCN, "Test"}, {kEmail, "t@example.com"}, {kO, "Org"}}), "CN=Test, O=Org/emailAddress=t@example.com"},
      {Simple({{kEmail, "t@example.com"}}), "/emailAddress=t@example.com"},
      {Simple({{kTitle, "Dr"}}), ""},
      {Name({}), ""},
      {Simple({{kCN, "a%ab"}}), "CN=a%ab"},  // a value is never a format
  };
  for (const Case &c : cases) {
    ArenaReset();
    X509_NAME name;
    ASSERT_EQ(Parse(c.der, &name), 0);
    EXPECT_EQ(Text(name), c.text);
  }
  // A single octet stands in for a buffer of size 0, which must stay as it was, and then for one
  // of size 1, which has room for the NUL alone.
  CHAR8 untouched = '#';
  X509NameToText(nullptr, &untouched, 0);
  EXPECT_EQ(untouched, '#');
  X509NameToText(nullptr, &untouched, 1);
  EXPECT_EQ(untouched, '\0');
}

// Every buffer size: never more than size - 1 characters, nothing beyond the buffer touched, and the
// text a prefix of the whole (in particular no stray comma when one octet short of a separator).
TEST_F(X509NameTest, NameToTextIntoEveryBufferSize) {
  const Bytes plain = Simple({{kCN, "Test"}, {kO, "Org"}, {kC, "US"}});
  const Bytes mailed = Simple({{kCN, "Test"}, {kO, "Org"}, {kEmail, "t@example.com"}});
  // The three names end differently: in an attribute after separators, in an address, and in a
  // lone attribute. Cuts thus fall inside labels, values, separators and the address prefix.
  for (const Bytes &der : {plain, mailed, Simple({{kCN, "Test"}})}) {
    ArenaReset();
    X509_NAME name;
    ASSERT_EQ(Parse(der, &name), 0);
    // The default buffer of 512 holds each of these texts in full, so this serves as the reference
    // for the cut ones.
    const std::string whole = Text(name);
    // "CN=Test, O=Org, C=US" has 20 characters, so sizes 1 to 20 cut it and 21 is the first to
    // hold it with its NUL. Two sizes beyond the text length cover the exact fit and one spare
    // octet.
    for (size_t size = 1; size <= whole.size() + 2; size++) {
      // The eight octets past the stated size keep their '#' unless something writes beyond the
      // end.
      std::vector<CHAR8> buffer(size + 8, '#');
      X509NameToText(&name, buffer.data(), size);
      const std::string text(buffer.data());
      EXPECT_LE(text.size(), size - 1) << size;
      for (size_t i = size; i < buffer.size(); i++) ASSERT_EQ(buffer[i], '#') << size;
      if (size > whole.size()) EXPECT_EQ(text, whole) << size;
      // Compares the result with the same number of leading characters of the whole text, so a cut
      // may shorten the text but not alter it.
      EXPECT_EQ(whole.compare(0, text.size(), text), 0) << size << " " << text;
    }
  }
}

// The test's own walk to a certificate's issuer and subject, checked by OpenSSL's reading.
bool FindNames(const Bytes &der, Bytes *issuer, Bytes *subject) {
  DER_ITEM cert, tbs, item;
  if (DerReadItem(der.data(), der.size(), &cert) != 0 || DerReadItem(cert.Content, cert.Length, &tbs) != 0) return false;
  const UINT8 *cursor = tbs.Content;
  const UINT8 *end = tbs.Content + tbs.Length;
  // The index follows the fields of a certificate's signed part: version, serial number, signature
  // algorithm, issuer, validity, subject. The walk stops after the subject at index 5.
  for (int index = 0; index < 6; index++) {
    if (DerReadItem(cursor, static_cast<UINTN>(end - cursor), &item) != 0) return false;
    // Without a version the first element is already the serial number, so it is counted as 1 and
    // the issuer still falls on 3.
    if (index == 0 && item.Class != DER_CLASS_CONTEXT) index++;  // version absent: v1
    const UINT8 *after = item.Content + item.Length;
    // Copied from cursor, where the element's header starts, because X509ParseName expects the
    // whole element and not just its content.
    if (index == 3) issuer->assign(cursor, after);
    if (index == 5) subject->assign(cursor, after);
    cursor = after;
  }
  return true;
}

// Maps OpenSSL's identifiers to the driver's kinds. The 0 for everything else works as false where
// Oracle tests it, and none of the seven kinds has that value.
UINT32 KindOfNid(int nid) {
  switch (nid) {
    case NID_domainComponent: return X509_NAME_KIND_DOMAIN_COMPONENT;
    case NID_commonName: return X509_NAME_KIND_COMMON_NAME;
    case NID_countryName: return X509_NAME_KIND_COUNTRY;
    case NID_localityName: return X509_NAME_KIND_LOCALITY;
    case NID_stateOrProvinceName: return X509_NAME_KIND_STATE_OR_PROVINCE;
    case NID_organizationName: return X509_NAME_KIND_ORGANIZATION;
    case NID_organizationalUnitName: return X509_NAME_KIND_ORGANIZATIONAL_UNIT;
    default: return 0;
  }
}

// OpenSSL's entries reduced by the driver's deliberate rules: only the first value of each RDN, only
// the seven kinds (labels as OpenSSL's short names), the last address; values with 0x00 octets
// left out. `dropped` records whether the rules removed anything.
struct OracleName {
  // Listed in Name order, to be compared directly with what Entries returns.
  Attributes attributes;
  std::string text;
  std::string email;
  // Kept apart from the text, since an address may be present and empty.
  bool has_email = false;
  // Lets the comparison test tell a permitted difference from a real one.
  bool dropped = false;
};

OracleName Oracle(const OSSL_X509_NAME *name) {
  OracleName out;
  // OpenSSL numbers the sets from 0, so -1 makes the first entry count as the first of its set.
  int last_set = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); i++) {
    const X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, i);
    const int set = X509_NAME_ENTRY_set(entry);
    // OpenSSL lists the values of all RDNs in one row, and values from the same RDN share a set
    // number. The numbers 0, 0, 1 make the first and third entries leaders, and the second is
    // dropped.
    const bool first_of_set = set != last_set;
    last_set = set;
    const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
    const ASN1_STRING *data = X509_NAME_ENTRY_get_data(entry);
    std::string value;
    const unsigned char *bytes = ASN1_STRING_get0_data(data);
    for (int k = 0; k < ASN1_STRING_length(data); k++) {
      // The address keeps its zero octets here because the driver copies it unchanged.
      if (bytes[k] != 0 || nid == NID_pkcs9_emailAddress) value.push_back(static_cast<char>(bytes[k]));
    }
    if (!first_of_set) {
      out.dropped = true;
    } else if (nid == NID_pkcs9_emailAddress) {
      out.email = value.c_str();  // the address is a C string: it ends at its first 0x00
      out.has_email = true;
    } else if (const UINT32 kind = KindOfNid(nid)) {
      out.attributes.emplace_back(kind, value);
      // A separator follows every entry at this point and the last one is removed after the loop.
      out.text += std::string(OBJ_nid2sn(nid)) + "=" + value + ", ";
    } else {
      out.dropped = true;
    }
  }
  // Takes off the final ", ": "CN=A, O=B, " becomes "CN=A, O=B". This has to come before the
  // address is added, which follows without a separator.
  if (out.text.size() >= 2) out.text.resize(out.text.size() - 2);
  if (out.has_email) out.text += "/emailAddress=" + out.email;
  return out;
}

// A certificate as OpenSSL holds it, together with the raw encodings of its two names. The
// destructor does not free x509, so whoever receives the list has to.
struct BundleCert {
  X509 *x509;
  Bytes issuer, subject;
};

std::vector<BundleCert> LoadBundle() {
  std::vector<BundleCert> certs;
  BIO *bio = BIO_new_file(kBundle, "r");
  // A missing bundle gives an empty list, which the callers take as a reason to skip.
  if (bio == nullptr) return certs;
  while (X509 *x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // A null pointer tells i2d_X509 to allocate the output itself; the octets are copied into a
    // vector before that memory is returned with OPENSSL_free.
    unsigned char *encoded = nullptr;
    const int length = i2d_X509(x509, &encoded);
    const Bytes der(encoded, encoded + length);
    OPENSSL_free(encoded);
    BundleCert cert{x509, {}, {}};
    EXPECT_TRUE(FindNames(der, &cert.issuer, &cert.subject));
    // Ownership of the X509 object passes to the list, and the tests free it at their end.
    certs.push_back(std::move(cert));
  }
  BIO_free(bio);
  return certs;
}

TEST_F(X509NameTest, EveryBundleNameAgreesWithOpenSsl) {
  std::vector<BundleCert> certs = LoadBundle();
  if (certs.empty()) GTEST_SKIP() << "no " << kBundle;
  int names = 0, with_dropped = 0;
  for (size_t i = 0; i < certs.size(); i++) {
    for (const bool subject : {false, true}) {
      // Each name starts with an empty arena, so a large bundle cannot exhaust it.
      ArenaReset();
      const Bytes &der = subject ? certs[i].subject : certs[i].issuer;
      const OracleName expected =
          Oracle(subject ? X509_get_subject_name(certs[i].x509) : X509_get_issuer_name(certs[i].x509));
      X509_NAME name;
      const UINT8 *next = nullptr;
      // A name that does not parse ends the test, as nothing after it could be compared.
      ASSERT_EQ(Parse(der, &name, &next), 0) << i;
      // The buffer holds exactly one Name, so the position after it is the buffer's end.
      EXPECT_EQ(next, owned_.back().data() + der.size()) << i;
      EXPECT_EQ(Entries(name), expected.attributes) << i;
      EXPECT_EQ(name.EmailAddress != nullptr, expected.has_email) << i;
      if (name.EmailAddress != nullptr) EXPECT_EQ(std::string(name.EmailAddress), expected.email) << i;
      // Asks for a larger buffer than the default 512, because a cut text could not equal the
      // oracle's.
      EXPECT_EQ(Text(name, 4096), expected.text) << i;
      // The flag adds 0 or 1, so this counts names that lost something and not the attributes
      // lost.
      with_dropped += expected.dropped;
      names++;
    }
  }
  // Two names come from each certificate, so this needs more than 100 certificates and guards
  // against a test that passes because it read almost nothing.
  EXPECT_GT(names, 200);
  RecordProperty("names_compared", names);
  RecordProperty("names_with_dropped_attributes", with_dropped);
  for (BundleCert &cert : certs) X509_free(cert.x509);
}

// Every pair of bundle subjects, and each certificate's issuer against its subject. Where OpenSSL
// finds two names equal, so must we; we may find names equal that OpenSSL does not only when they
// differ in attributes the driver deliberately drops.
TEST_F(X509NameTest, BundleNameComparisonsAgreeWithOpenSsl) {
  std::vector<BundleCert> certs = LoadBundle();
  if (certs.empty()) GTEST_SKIP() << "no " << kBundle;
  int self_issued = 0, equal_pairs = 0, equal_by_dropping = 0;
  // Uses EXPECT and not ASSERT because the lambda returns a value, and the fatal macros work only
  // in functions returning void.
  auto compare = [&](const Bytes &a, const Bytes &b) {
    // Runs for every pair, so the strings of the previous pair are dropped here instead of being
    // released one by one.
    ArenaReset();
    X509_NAME first, second;
    EXPECT_EQ(Parse(a, &first), 0);
    EXPECT_EQ(Parse(b, &second), 0);
    return X509CompareNames(&first, &second);
  };
  for (size_t i = 0; i < certs.size(); i++) {
    const OSSL_X509_NAME *issuer = X509_get_issuer_name(certs[i].x509);
    const OSSL_X509_NAME *subject = X509_get_subject_name(certs[i].x509);
    const bool openssl_equal = X509_NAME_cmp(issuer, subject) == 0;
    self_issued += openssl_equal;
    // Checked in one direction only: where OpenSSL sees a difference between issuer and subject,
    // the driver may still find them equal after dropping attributes.
    if (openssl_equal) EXPECT_EQ(compare(certs[i].issuer, certs[i].subject), 0) << i;
    // Starting at i + 1 visits each pair once and leaves out a subject against itself; 140
    // certificates would give 9730 pairs.
    for (size_t j = i + 1; j < certs.size(); j++) {
      const OSSL_X509_NAME *other = X509_get_subject_name(certs[j].x509);
      const bool expected = X509_NAME_cmp(subject, other) == 0;
      const bool ours = compare(certs[i].subject, certs[j].subject) == 0;
      if (expected) {
        EXPECT_TRUE(ours) << i << " " << j;
        equal_pairs++;
      } else if (ours) {
        // One of the two names must have lost something in parsing, or the driver has called
        // different names equal without cause.
        EXPECT_TRUE(Oracle(subject).dropped || Oracle(other).dropped) << i << " " << j;
        equal_by_dropping++;
      }
    }
  }
  // Makes sure the bundle held enough self-issued certificates for the equality check above to
  // mean something.
  EXPECT_GT(self_issued, 100);
  RecordProperty("self_issued", self_issued);
  RecordProperty("equal_subject_pairs", equal_pairs);
  RecordProperty("equal_only_after_dropping", equal_by_dropping);
  for (BundleCert &cert : certs) X509_free(cert.x509);
}

}  // namespace
