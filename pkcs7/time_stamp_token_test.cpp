#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/base/call_arena.h"
#include "host/der_builder.h"
#include "pkcs7/pkcs7_test_support.h"
#include "pkcs7/signed_data.h"

namespace {

using host::AlgId;
using host::Concat;
using host::Ctx;
using host::Int;
using host::Name;
using host::Octets;
using host::Oid;
using host::Seq;
using host::Set;
using host::Text;
using host::Tlv;
using pkcs7_test::Bytes;
using pkcs7_test::Copied;
using pkcs7_test::Dotted;
using Arcs = std::vector<UINT32>;
using namespace pkcs7_test::arcs;


// 32 octets, the length of a SHA-256 digest, to agree with the algorithm named in the default
// imprint.
const Bytes kImprint = Bytes(32, 0xA5);

// A non-critical extension, which a TSTInfo may carry and the parser skips.
Bytes Extension(bool critical, size_t size = 190) {
  return Seq({Oid({1, 2, 3, 4}), critical ? Bytes{0x01, 0x01, 0xFF} : Bytes{}, Octets(Bytes(size, 0x00))});
}

// A TSTInfo assembled from its fields; the extension makes its window longer than the minimum.
struct TstParts {
  Bytes version = Int({0x01});
  Bytes policy = Oid(kTsaPolicy);
  Bytes imprint = Seq({AlgId(kSha256), Octets(kImprint)});
  Bytes serial = Int({0x00, 0x8F, 0x12});
  Bytes gen_time = Tlv(0x18, Text("20250801172333Z"));
  Bytes accuracy = Seq({Int({0x01})});
  Bytes ordering;
  Bytes nonce;
  Bytes tsa = Ctx(0, Ctx(4, Name("Time Stamping Authority")));
  Bytes extensions = Ctx(1, Extension(false));
  Bytes after;

  Bytes Der() const {
    return Seq({version, policy, imprint, serial, gen_time, accuracy, ordering, nonce, tsa, extensions, after});
  }
  // What follows the content-type OID inside the encapContentInfo.
  Bytes Window() const { return Ctx(0, Octets(Der())); }
};

// A SignerInfo without authenticated attributes, carrying whatever unsigned attributes it is given.
Bytes Signer(const Bytes &unsigned_attributes) {
  // Serial number 5 is what SignedDataWithToken looks for to tell that the token's signer was
  // parsed. The 256 octets of 0x5C stand where the signature goes.
  return Seq({Int({0x01}), Seq({Name("Signer CA"), Int({0x05})}), AlgId(kSha256), AlgId(kRsa), Octets(Bytes(256, 0x5C)),
              unsigned_attributes});
}
// [1] is the unsigned attributes field of a SignerInfo. It holds one attribute whose SET has the
// token as its single value.
Bytes TokenAttribute(const Bytes &token) { return Ctx(1, Seq({Oid(kTokenAttribute), Set({token})})); }
// A SignedData in its ContentInfo, with an empty certificates field.
Bytes ContentInfo(UINT8 version, const Bytes &encap, const Bytes &signer) {
  return Seq(
      {Oid(kSignedData), Ctx(0, Seq({Int({version}), Set({AlgId(kSha256)}), encap, Ctx(0, {}), Set({signer})}))});
}
Bytes Token(const TstParts &tst, const Bytes &unsigned_attributes = {}) {
  // The content type has to be TSTInfo, or the record that carries the token gets no TimeStampInfo
  // from it.
  return ContentInfo(3, Seq({Oid(kTstInfo), tst.Window()}), Signer(unsigned_attributes));
}
Bytes SignedWithToken(const Bytes &unsigned_attributes) {
  // The content type is plain data with no content, so the outer record has no TSTInfo of its own
  // and any TimeStampInfo found on it came from a token.
  return ContentInfo(1, Seq({Oid(kIdData)}), Signer(unsigned_attributes));
}
// A token with `depth` tokens nested below it, each level's genTime one second after its parent's.
Bytes NestedToken(int depth, int second = 0) {
  TstParts tst;
  // The seconds are padded to two digits because the time format has a fixed width: 5 becomes
  // "05". This holds for up to 59 seconds, so the nesting must stay below 60 levels.
  tst.gen_time = Tlv(0x18, Text("202508011723" + std::string(second < 10 ? "0" : "") + std::to_string(second) + "Z"));
  // Depth 2 gives three tokens, at seconds 00, 01 and 02 from the outside in; the innermost has no
  // unsigned attributes.
  return Token(tst, depth == 0 ? Bytes() : TokenAttribute(NestedToken(depth - 1, second + 1)));
}

class TimeStampTokenTest : public pkcs7_test::Pkcs7Test {
 protected:
  PKCS7_SIGNER_INFO *ParseTst(const Bytes &window, PKCS7_SIGNED_DATA *signed_data) {
    pkcs7_test::ExactBuffer &buffer = Own(window);
    reason_ = REFUSAL_NONE;
    if (Pkcs7ParseTstInfo(buffer.data(), buffer.size(), signed_data, &reason_) != 0) {
      EXPECT_EQ(signed_data->TimeStampInfo, nullptr);
      EXPECT_NE(reason_, REFUSAL_NONE) << "a refusal names its reason";
      return nullptr;
    }
    EXPECT_EQ(reason_, REFUSAL_NONE);
    return signed_data->TimeStampInfo;
  }
  REFUSAL reason_ = REFUSAL_NONE;
};

// The case's reason against the one recorded in reason_, named in words when they differ.
#define EXPECT_REASON(c) \
  EXPECT_EQ(static_cast<int>(reason_), static_cast<int>((c).reason)) << (c).name << ": " << RefusalText(reason_)

// --- Pkcs7ParseTstInfo ---

TEST_F(TimeStampTokenTest, TstInfoFields) {
  const TstParts tst;
  PKCS7_SIGNED_DATA signed_data = {};
  const PKCS7_SIGNER_INFO *info = ParseTst(tst.Window(), &signed_data);
  ASSERT_NE(info, nullptr);
  const UINT8 *base = owned_.back()->data();
  EXPECT_EQ(info->Version, 1u);
  EXPECT_EQ(Dotted(info->DigestAlgorithm), "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(Copied(info->MessageDigest, info->MessageDigestLength), kImprint);
  EXPECT_EQ(Bytes(info->SerialNumber, info->SerialNumber + info->SerialNumberLength), Bytes({0x00, 0x8F, 0x12}))
      << "a TSTInfo serial number keeps its leading zero";
  EXPECT_EQ(info->SigningTime, 1754069013u);
  CHAR8 text[128];
  X509NameToText(&info->Issuer, text, sizeof(text));
  EXPECT_STREQ(text, "CN=Time Stamping Authority");
  // The token's signature covers the TSTInfo DER with its header.
  const Bytes der = tst.Der();
  EXPECT_EQ(Copied(signed_data.Content, signed_data.ContentLength), der);
  // The TSTInfo is the last thing in the window, so it starts at the window's size less its own.
  EXPECT_EQ(signed_data.Content, base + tst.Window().size() - der.size()) << "a pointer into the caller's buffer";
  // ParseTstFields writes neither this field nor EncryptedDigest, so both are null only because
  // the record starts out zeroed.
  EXPECT_EQ(info->AuthenticatedAttributes, nullptr);
  EXPECT_EQ(info->EncryptedDigest, nullptr);
}

TEST_F(TimeStampTokenTest, TstInfoFieldVariantsAccepted) {
  struct Case {
    const char *name;
    void (*change)(TstParts *);
  };
  const Case cases[] = {
      {"SHA-1 imprint",
       [](TstParts *t) {
         t->imprint = Seq({AlgId(kSha1), Octets(Bytes(20, 1))});
       }},
      {"SHA-512 imprint",
       [](TstParts *t) {
         t->imprint = Seq({AlgId(kSha512), Octets(Bytes(64, 1))});
       }},
      {"SHA-384 imprint with absent parameters",
       [](TstParts *t) {
         t->imprint = Seq({Seq({Oid(kSha384)}), Octets(Bytes(48, 1))});
       }},
      {"serial number of 24 octets", [](TstParts *t) { t->serial = Int(Bytes(24, 0x42)); }},
      {"nothing after tsa",
       [](TstParts *t) {
         t->tsa = Ctx(0, Ctx(4, Seq({Set({Seq({Oid(kCommonName), Tlv(0x0C, Text(std::string(220, 'T')))})})})));
         t->extensions.clear();
       }},
      // RFC 3161 2.4.2: each TSA names its own policy; accuracy, ordering, nonce, tsa and extensions
      // are optional.
      {"another policy", [](TstParts *t) { t->policy = Oid({1, 3, 6, 1, 4, 1, 601, 10, 3, 2}); }},
      {"policy with an extra arc", [](TstParts *t) { t->policy = Oid({1, 3, 6, 1, 4, 1, 601, 10, 3, 1, 1}); }},
      {"no accuracy", [](TstParts *t) { t->accuracy.clear(); }},
      {"empty accuracy", [](TstParts *t) { t->accuracy = Seq({}); }},
      {"accuracy in millis", [](TstParts *t) { t->accuracy = Seq({Tlv(0x80, {0x01, 0xF4})}); }},
      {"accuracy in all three units",
       [](TstParts *t) {
         t->accuracy = Seq({Int({0x02}), Tlv(0x80, {0x01}), Tlv(0x81, {0x03, 0xE7})});
       }},
      {"ordering TRUE", [](TstParts *t) { t->ordering = {0x01, 0x01, 0xFF}; }},
      {"ordering an explicit FALSE", [](TstParts *t) { t->ordering = {0x01, 0x01, 0x00}; }},
      {"nonce", [](TstParts *t) { t->nonce = Int({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}); }},
      {"ordering and nonce",
       [](TstParts *t) {
         t->ordering = {0x01, 0x01, 0xFF};
         t->nonce = Int({0x01});
       }},
      {"no tsa", [](TstParts *t) { t->tsa.clear(); }},
      {"tsa a URI", [](TstParts *t) { t->tsa = Ctx(0, Tlv(0x86, Text("http://tsa"))); }},
      {"nothing but the required fields",
       [](TstParts *t) {
         t->accuracy.clear();
         t->tsa.clear();
         t->extensions.clear();
       }},
      {"two non-critical extensions", [](TstParts *t) { t->extensions = Ctx(1, Concat({Extension(false, 4), Extension(false)})); }},
      {"fractional genTime", [](TstParts *t) { t->gen_time = Tlv(0x18, Text("20250801172333.722Z")); }},
  };
  for (const Case &c : cases) {
    TstParts tst;
    c.change(&tst);
    PKCS7_SIGNED_DATA signed_data = {};
    EXPECT_NE(ParseTst(tst.Window(), &signed_data), nullptr) << c.name;
  }
}

TEST_F(TimeStampTokenTest, TstInfoRefusals) {
  struct Case {
    const char *name;
    void (*change)(TstParts *);
    REFUSAL reason = REFUSAL_NONE;
  };
  const Case cases[] = {
      {"version 2", [](TstParts *t) { t->version = Int({0x02}); }, TSTINFO_FAILURE_VERSION},
      {"version in two octets",
       [](TstParts *t) {
         t->version = Int({0x00, 0x01});
       }, TSTINFO_FAILURE_VERSION},
      {"policy not an OID", [](TstParts *t) { t->policy = Octets({0x01}); }, DER_FAILURE_NOT_OID},
      {"SHA-224 imprint",
       [](TstParts *t) {
         t->imprint = Seq({AlgId(kSha224), Octets(Bytes(28, 1))});
       }, TSTINFO_FAILURE_MESSAGE_IMPRINT},
      {"MD5 imprint",
       [](TstParts *t) {
         t->imprint = Seq({AlgId(kMd5), Octets(Bytes(16, 1))});
       }, TSTINFO_FAILURE_MESSAGE_IMPRINT},
      {"empty hashedMessage",
       [](TstParts *t) {
         t->imprint = Seq({AlgId(kSha256), Octets({})});
       }, TSTINFO_FAILURE_MESSAGE_IMPRINT},
      {"imprint not a SEQUENCE",
       [](TstParts *t) {
         t->imprint = Set({AlgId(kSha256), Octets(kImprint)});
       }, TSTINFO_FAILURE_MESSAGE_IMPRINT},
      // The imprint's value is compared with a digest under the algorithm it names.
      {"SHA-384 imprint holding a SHA-256 value", [](TstParts *t) { t->imprint = Seq({AlgId(kSha384), Octets(kImprint)}); }, TSTINFO_FAILURE_MESSAGE_IMPRINT},
      {"SHA-256 imprint of one octet", [](TstParts *t) { t->imprint = Seq({AlgId(kSha256), Octets({0x01})}); }, TSTINFO_FAILURE_MESSAGE_IMPRINT},
      {"an element after the hashed message",
       [](TstParts *t) {
         t->imprint = Seq({AlgId(kSha256), Octets(kImprint), Tlv(0x05, {})});
       }, TSTINFO_FAILURE_MESSAGE_IMPRINT},
      {"serial number of 25 octets", [](TstParts *t) { t->serial = Int(Bytes(25, 0x42)); }, TSTINFO_FAILURE_SERIAL_NUMBER},
      {"serial number not an INTEGER", [](TstParts *t) { t->serial = Octets({0x01}); }, TSTINFO_FAILURE_SERIAL_NUMBER},
      {"genTime with an offset", [](TstParts *t) { t->gen_time = Tlv(0x18, Text("20250801172333+0100")); }, TSTINFO_FAILURE_GEN_TIME},
      {"genTime context-specific", [](TstParts *t) { t->gen_time = Tlv(0x98, Text("20250801172333Z")); }, TSTINFO_FAILURE_GEN_TIME},
      {"genTime an OCTET STRING", [](TstParts *t) { t->gen_time = Octets(Text("20250801172333Z")); }, TSTINFO_FAILURE_GEN_TIME},
      {"UTCTime genTime", [](TstParts *t) { t->gen_time = Tlv(0x17, Text("250801172333Z")); }, TSTINFO_FAILURE_GEN_TIME},
      {"genTime with an empty fraction", [](TstParts *t) { t->gen_time = Tlv(0x18, Text("20250801172333.Z")); }, TSTINFO_FAILURE_GEN_TIME},
      {"genTime with a comma", [](TstParts *t) { t->gen_time = Tlv(0x18, Text("20250801172333,5Z")); }, TSTINFO_FAILURE_GEN_TIME},
      {"accuracy holding an OCTET STRING", [](TstParts *t) { t->accuracy = Seq({Octets({0x01})}); }, TSTINFO_FAILURE_ACCURACY},
      {"accuracy with an element after micros",
       [](TstParts *t) {
         t->accuracy = Seq({Int({0x01}), Tlv(0x81, {0x01}), Tlv(0x05, {})});
       }, TSTINFO_FAILURE_ACCURACY},
      {"accuracy millis before seconds", [](TstParts *t) { t->accuracy = Seq({Tlv(0x80, {0x01}), Int({0x01})}); }, TSTINFO_FAILURE_ACCURACY},
      {"accuracy millis 0", [](TstParts *t) { t->accuracy = Seq({Tlv(0x80, {0x00})}); }, TSTINFO_FAILURE_ACCURACY},
      {"accuracy micros 1000", [](TstParts *t) { t->accuracy = Seq({Tlv(0x81, {0x03, 0xE8})}); }, TSTINFO_FAILURE_ACCURACY},
      {"accuracy seconds negative", [](TstParts *t) { t->accuracy = Seq({Int({0xFF})}); }, TSTINFO_FAILURE_ACCURACY},
      {"ordering before accuracy",
       [](TstParts *t) {
         t->ordering = t->accuracy;
         t->accuracy = {0x01, 0x01, 0xFF};
       }, TSTINFO_FAILURE_TRAILING},
      {"nonce before ordering",
       [](TstParts *t) {
         t->ordering = Int({0x01});
         t->nonce = {0x01, 0x01, 0xFF};
       }, TSTINFO_FAILURE_TRAILING},
      {"two nonces", [](TstParts *t) { t->nonce = Concat({Int({0x01}), Int({0x02})}); }, TSTINFO_FAILURE_TRAILING},
      {"an empty nonce", [](TstParts *t) { t->nonce = Tlv(0x02, {}); }, TSTINFO_FAILURE_NONCE},
      {"tsa under tag 1", [](TstParts *t) { t->tsa = Ctx(1, Ctx(4, Name("TSA"))); }, TSTINFO_FAILURE_EXTENSIONS},
      {"tsa holding two names", [](TstParts *t) { t->tsa = Ctx(0, Concat({Ctx(4, Name("TSA")), Tlv(0x86, Text("u"))})); }, TSTINFO_FAILURE_TSA},
      {"tsa after extensions",
       [](TstParts *t) {
         t->after = t->tsa;
         t->tsa.clear();
       }, TSTINFO_FAILURE_TRAILING},
      {"a critical extension", [](TstParts *t) { t->extensions = Ctx(1, Extension(true)); }, TSTINFO_FAILURE_EXTENSIONS},
      {"extensions empty", [](TstParts *t) { t->extensions = Ctx(1, {}); }, TSTINFO_FAILURE_EXTENSIONS},
      {"extensions holding other than an Extension", [](TstParts *t) { t->extensions = Ctx(1, Bytes(200, 0x00)); }, TSTINFO_FAILURE_EXTENSIONS},
      // The TSTInfo ends where its last field ends.
      {"NULL after the extensions", [](TstParts *t) { t->after = Tlv(0x05, {}); }, TSTINFO_FAILURE_TRAILING},
      {"NULL after the tsa",
       [](TstParts *t) {
         t->extensions.clear();
         t->after = Tlv(0x05, {});
       }, TSTINFO_FAILURE_TRAILING},
      {"NULL after genTime",
       [](TstParts *t) {
         t->accuracy.clear();
         t->tsa.clear();
         t->extensions.clear();
         t->after = Tlv(0x05, {});
       }, TSTINFO_FAILURE_TRAILING},
      {"tsa name with an empty RDN", [](TstParts *t) { t->tsa = Ctx(0, Ctx(4, Seq({Set({})}))); }, TSTINFO_FAILURE_TSA},
  };
  for (const Case &c : cases) {
    TstParts tst;
    c.change(&tst);
    PKCS7_SIGNED_DATA signed_data = {};
    EXPECT_EQ(ParseTst(tst.Window(), &signed_data), nullptr) << c.name;
    EXPECT_REASON(c);
  }
}

TEST_F(TimeStampTokenTest, TstInfoWrapperRefusals) {
  const Bytes der = TstParts().Der();
  const struct {
    Bytes window;
    REFUSAL reason;
  } windows[] = {{Ctx(1, Octets(der)), TSTINFO_FAILURE_WRAPPER},
                 {Ctx(0, Seq({der})), TSTINFO_FAILURE_WRAPPER},
                 {Ctx(0, Octets(Octets(der))), TSTINFO_FAILURE_NOT_SEQUENCE},
                 {Octets(der), TSTINFO_FAILURE_WRAPPER},
                 // after the TSTInfo in its OCTET STRING
                 {Ctx(0, Octets(Concat({der, Tlv(0x05, {})}))), TSTINFO_FAILURE_NOT_SEQUENCE},
                 // after the OCTET STRING in [0]
                 {Ctx(0, Concat({Octets(der), Tlv(0x05, {})})), TSTINFO_FAILURE_WRAPPER},
                 // after [0] in the encapContentInfo
                 {Concat({Ctx(0, Octets(der)), Tlv(0x05, {})}), TSTINFO_FAILURE_WRAPPER}};
  for (const auto &w : windows) {
    PKCS7_SIGNED_DATA signed_data = {};
    EXPECT_EQ(ParseTst(w.window, &signed_data), nullptr) << w.window.size();
    EXPECT_EQ(reason_, w.reason) << w.window.size() << ": " << RefusalText(reason_);
  }
}

// A TSTInfo of the size real tokens have (well under 256 octets) is taken; octets after it in the
// window are not.
TEST_F(TimeStampTokenTest, RealSizedTstInfoWindow) {
  TstParts tst;
  tst.extensions = {};
  const Bytes window = tst.Window();
  ASSERT_LT(window.size(), PKCS7_TOKEN_MIN_SIZE);
  PKCS7_SIGNED_DATA signed_data = {};
  EXPECT_NE(ParseTst(window, &signed_data), nullptr);
  PKCS7_SIGNED_DATA with_more = {};
  EXPECT_EQ(ParseTst(Concat({window, Bytes(300, 0xEE)}), &with_more), nullptr);
}

// --- Pkcs7ParseCounterSignature ---

TEST_F(TimeStampTokenTest, CounterSignatureAttachesTheToken) {
  // The empty [2] element after the attributes shows that the parser reads the first element and
  // ignores what follows.
  const Bytes window = Concat({TokenAttribute(Token(TstParts())), Ctx(2, {})});
  pkcs7_test::ExactBuffer &buffer = Own(window);
  PKCS7_SIGNED_DATA signed_data = {};
  ASSERT_EQ(Pkcs7ParseCounterSignature(buffer.data(), buffer.size(), &signed_data, 0), 0);
  ASSERT_NE(signed_data.TimeStampToken, nullptr);
  EXPECT_EQ(Dotted(signed_data.TimeStampToken->ContentType), "1.2.840.113549.1.9.16.1.4");
  ASSERT_NE(signed_data.TimeStampInfo, nullptr);
  // Compared as pointers: the outer record shares the token's TSTInfo instead of having a copy.
  EXPECT_EQ(signed_data.TimeStampInfo, signed_data.TimeStampToken->TimeStampInfo);
  EXPECT_EQ(signed_data.TimeStampInfo->SigningTime, 1754069013u);
  EXPECT_EQ(signed_data.SignerInfo, nullptr) << "only the two token fields are written";
}

TEST_F(TimeStampTokenTest, CounterSignatureRefusals) {
  const Bytes token = Token(TstParts());
  TstParts bad_version;
  bad_version.version = Int({0x02});
  struct Case {
    const char *name;
    Bytes window;
  };
  const Case cases[] = {
      {"under tag 0", Ctx(0, Seq({Oid(kTokenAttribute), Set({token})}))},
      {"a PKCS #9 countersignature", Ctx(1, Seq({Oid(kCounterSignature), Set({token})}))},
      {"type with an extra arc", Ctx(1, Seq({Oid({1, 3, 6, 1, 4, 1, 311, 3, 3, 1, 1}), Set({token})}))},
      {"an attribute that is none before the token ends the walk",
       Ctx(1, Concat({Set({Oid({1, 2, 3}), Set({Int({1})})}), Seq({Oid(kTokenAttribute), Set({token})})}))},
      {"values in a SEQUENCE", Ctx(1, Seq({Oid(kTokenAttribute), Seq({token})}))},
      {"attribute not a SEQUENCE", Ctx(1, Set({Oid(kTokenAttribute), Set({token})}))},
      {"a token that does not parse", TokenAttribute(Token(bad_version))},
  };
  for (const Case &c : cases) {
    pkcs7_test::ExactBuffer &buffer = Own(c.window);
    PKCS7_SIGNED_DATA signed_data = {};
    PKCS7_SIGNER_INFO own_tst = {};
    signed_data.TimeStampInfo = &own_tst;
    EXPECT_EQ(Pkcs7ParseCounterSignature(buffer.data(), buffer.size(), &signed_data, 0), -1) << c.name;
    EXPECT_EQ(signed_data.TimeStampToken, nullptr) << c.name;
    EXPECT_EQ(signed_data.TimeStampInfo, &own_tst) << c.name << ": the content's own TSTInfo stays";
  }
}

// A nested signature (1.3.6.1.4.1.311.2.4.1) sorts before the token in DER: the token behind it, or
// behind any other attribute, is found. Two token attributes, anywhere, attach neither.
TEST_F(TimeStampTokenTest, CounterSignatureTokenAfterOtherAttributes) {
  TstParts later;
  later.gen_time = Tlv(0x18, Text("20300101000000Z"));
  const Bytes first = Token(TstParts());
  const Bytes nested = Seq({Oid({1, 3, 6, 1, 4, 1, 311, 2, 4, 1}), Set({Seq({Oid(kIdData)})})});
  const Bytes other = Seq({Oid({1, 2, 3}), Set({Int({1})})});
  const Bytes token_attribute = Seq({Oid(kTokenAttribute), Set({first})});
  const Bytes found[] = {
      Ctx(1, Concat({nested, token_attribute})),
      Ctx(1, Concat({other, token_attribute, other})),
  };
  for (const Bytes &window : found) {
    pkcs7_test::ExactBuffer &buffer = Own(window);
    PKCS7_SIGNED_DATA signed_data = {};
    ASSERT_EQ(Pkcs7ParseCounterSignature(buffer.data(), buffer.size(), &signed_data, 0), 0);
    ASSERT_NE(signed_data.TimeStampInfo, nullptr);
    EXPECT_EQ(signed_data.TimeStampInfo->SigningTime, 1754069013u);
  }
  const Bytes repeated[] = {
      Ctx(1, Concat({token_attribute, Seq({Oid(kTokenAttribute), Set({Token(later)})})})),
      Ctx(1, Concat({nested, token_attribute, other, token_attribute})),
  };
  for (const Bytes &window : repeated) {
    pkcs7_test::ExactBuffer &buffer = Own(window);
    PKCS7_SIGNED_DATA signed_data = {};
    EXPECT_EQ(Pkcs7ParseCounterSignature(buffer.data(), buffer.size(), &signed_data, 0), -1);
    EXPECT_EQ(signed_data.TimeStampToken, nullptr);
    EXPECT_EQ(signed_data.TimeStampTokenRefusal, TIMESTAMP_FAILURE_TOKEN_REPEATED);
  }
}

// A token whose content is not a TSTInfo still attaches, and then there is no TSTInfo at all.
TEST_F(TimeStampTokenTest, CounterSignatureTokenWithoutTstInfo) {
  const Bytes token = ContentInfo(1, Seq({Oid(kIdData), Ctx(0, Octets(Bytes(300, 0x11)))}), Signer({}));
  pkcs7_test::ExactBuffer &buffer = Own(TokenAttribute(token));
  PKCS7_SIGNED_DATA signed_data = {};
  PKCS7_SIGNER_INFO own_tst = {};
  // Set beforehand so that the null below proves the field was cleared, not merely left alone.
  signed_data.TimeStampInfo = &own_tst;
  ASSERT_EQ(Pkcs7ParseCounterSignature(buffer.data(), buffer.size(), &signed_data, 0), 0);
  EXPECT_NE(signed_data.TimeStampToken, nullptr);
  EXPECT_EQ(signed_data.TimeStampInfo, nullptr);
}

TEST_F(TimeStampTokenTest, CounterSignatureDepthLimit) {
  pkcs7_test::ExactBuffer &buffer = Own(TokenAttribute(Token(TstParts())));
  // The token would sit at depth + 1, so the last depth that attaches is PKCS7_MAX_TOKEN_DEPTH -
  // 1. The loop goes two further to cover the limit itself and one past it.
  for (UINT32 depth = 0; depth <= PKCS7_MAX_TOKEN_DEPTH + 1; depth++) {
    PKCS7_SIGNED_DATA signed_data = {};
    const bool attached = depth + 1 <= PKCS7_MAX_TOKEN_DEPTH;
    EXPECT_EQ(Pkcs7ParseCounterSignature(buffer.data(), buffer.size(), &signed_data, depth), attached ? 0 : -1)
        << depth;
    EXPECT_EQ(signed_data.TimeStampToken != nullptr, attached) << depth;
  }
}

// --- tokens through Pkcs7ParseSignedData ---

TEST_F(TimeStampTokenTest, SignedDataWithToken) {
  const PKCS7_SIGNED_DATA *signed_data = ParseSignedData(SignedWithToken(TokenAttribute(Token(TstParts()))));
  ASSERT_NE(signed_data, nullptr);
  ASSERT_NE(signed_data->TimeStampToken, nullptr);
  // The inner token was built without unsigned attributes, so the chain ends there.
  EXPECT_EQ(signed_data->TimeStampToken->TimeStampToken, nullptr);
  ASSERT_NE(signed_data->TimeStampInfo, nullptr);
  EXPECT_EQ(signed_data->TimeStampInfo->SigningTime, 1754069013u);
  ASSERT_NE(signed_data->TimeStampToken->SignerInfo, nullptr);
  EXPECT_EQ(signed_data->TimeStampToken->SignerInfo->SerialNumber[0], 0x05);
}

// A token that is absent, malformed or too short leaves the SignedData as it would be without it.
TEST_F(TimeStampTokenTest, TokensThatAreNotAttached) {
  struct Case {
    const char *name;
    void (*change)(TstParts *);
  };
  const Case cases[] = {
      {"a critical extension", [](TstParts *t) { t->extensions = Ctx(1, Extension(true)); }},
      {"an imprint value of another length", [](TstParts *t) { t->imprint = Seq({AlgId(kSha384), Octets(kImprint)}); }},
      {"SHA-224 imprint",
       [](TstParts *t) {
         t->imprint = Seq({AlgId(kSha224), Octets(Bytes(28, 1))});
       }},
  };
  for (const Case &c : cases) {
    TstParts tst;
    c.change(&tst);
    const PKCS7_SIGNED_DATA *signed_data = ParseSignedData(SignedWithToken(TokenAttribute(Token(tst))));
    ASSERT_NE(signed_data, nullptr) << c.name;
    EXPECT_EQ(signed_data->TimeStampToken, nullptr) << c.name;
    EXPECT_EQ(signed_data->TimeStampInfo, nullptr) << c.name;
    EXPECT_NE(signed_data->SignerInfo, nullptr) << c.name;
  }
  // Unsigned attributes in a window of fewer than 256 octets are not looked at.
  const Bytes short_attributes = Ctx(1, Seq({Oid(kTokenAttribute), Set({Octets(Bytes(200, 0))})}));
  ASSERT_LT(short_attributes.size(), PKCS7_TOKEN_MIN_SIZE);
  const PKCS7_SIGNED_DATA *signed_data = ParseSignedData(SignedWithToken(short_attributes));
  ASSERT_NE(signed_data, nullptr);
  EXPECT_EQ(signed_data->TimeStampToken, nullptr);
}

// Tokens nest through TimeStampToken down to the depth limit. The outermost record takes the
// TSTInfo of the first token, whose signature is the one verified, and every token keeps its own: a
// token nested in another's unsigned attributes never supplies the time above it.
TEST_F(TimeStampTokenTest, NestedTokensDownToTheDepthLimit) {
  // 33 seconds before the usual time, because NestedToken starts at second 00 instead of 33.
  const UINT32 first_time = 1754069013u - 33;
  for (int nested = 0; nested <= static_cast<int>(PKCS7_MAX_TOKEN_DEPTH) + 1; nested++) {
    // Each pass starts with an empty arena, so records from earlier, shallower passes do not use
    // up space. Nothing parsed before this call may be used after it.
    ArenaReset();
    const PKCS7_SIGNED_DATA *signed_data = ParseSignedData(SignedWithToken(TokenAttribute(NestedToken(nested))));
    ASSERT_NE(signed_data, nullptr) << nested;
    int attached = 0;
    for (const PKCS7_SIGNED_DATA *level = signed_data->TimeStampToken; level != nullptr;
         level = level->TimeStampToken) {
      ASSERT_NE(level->TimeStampInfo, nullptr) << nested << " level " << attached;
      // The time identifies the level: the token at level 2 must read first_time + 2. A token that
      // took its time from the one nested in it would be a second late.
      EXPECT_EQ(level->TimeStampInfo->SigningTime, first_time + static_cast<UINT32>(attached))
          << nested << " level " << attached;
      attached++;
    }
    // NestedToken(n) holds n + 1 tokens. With n equal to the limit one token is left off, and with
    // one more, two are; the tokens above them stay attached.
    const int expected = std::min(nested + 1, static_cast<int>(PKCS7_MAX_TOKEN_DEPTH));
    EXPECT_EQ(attached, expected) << nested;
    ASSERT_NE(signed_data->TimeStampInfo, nullptr) << nested;
    EXPECT_EQ(signed_data->TimeStampInfo, signed_data->TimeStampToken->TimeStampInfo) << nested;
    EXPECT_EQ(signed_data->TimeStampInfo->SigningTime, first_time) << nested;
  }
}

// A time-stamp token attribute that does not parse leaves the token unattached and the SignedData
// whole; the record keeps why, for code 16 to name. Each spoilt token beside its genuine control.
TEST_F(TimeStampTokenTest, SpoiltTokenKeepsItsRefusal) {
  const struct {
    const char *fixture;
    bool attached;
    REFUSAL refusal;
  } cases[] = {
      {"authenticode-ts-sha256.p7", true, REFUSAL_NONE},
      {"detached-sha256.p7", false, REFUSAL_NONE},  // no token at all
      {"trailing/token-attribute.p7", false, TIMESTAMP_FAILURE_TOKEN_MALFORMED},
      {"trailing/token-values.p7", false, TIMESTAMP_FAILURE_TOKEN_MALFORMED},
      {"trailing/token-signer-info.p7", false, SIGNER_INFO_FAILURE_UNSIGNED_ATTRIBUTES},
      {"timestamps/ts-good.p7", true, REFUSAL_NONE},
      {"timestamps/ts-imprint-sha384-holding-sha256.p7", false, TSTINFO_FAILURE_MESSAGE_IMPRINT},
  };
  for (const auto &c : cases) {
    ArenaReset();
    REFUSAL reason = REFUSAL_NONE;
    pkcs7_test::ExactBuffer &input = Own(pkcs7_test::Fixture(c.fixture));
    const PKCS7_SIGNED_DATA *signed_data = Pkcs7ParseSignedData(input.data(), input.size(), &reason);
    ASSERT_NE(signed_data, nullptr) << c.fixture;
    EXPECT_EQ(reason, REFUSAL_NONE) << c.fixture;
    EXPECT_EQ(signed_data->TimeStampToken != nullptr, c.attached) << c.fixture;
    EXPECT_EQ(signed_data->TimeStampTokenRefusal, c.refusal) << c.fixture;
  }
}

}  // namespace
