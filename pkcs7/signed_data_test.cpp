// OpenSSL has its own X509_NAME and PKCS7_SIGNER_INFO types; they are renamed here for its headers
// alone, which is harmless because its functions have C linkage.
#define X509_NAME OSSL_X509_NAME
#define PKCS7_SIGNER_INFO OSSL_PKCS7_SIGNER_INFO
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#undef PKCS7_SIGNER_INFO
#undef X509_NAME

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asn1/x509_time.h"
#include "driver/base/call_arena.h"
#include "host/der_builder.h"
#include "host/oid_from_arcs.h"
#include "pkcs7/pkcs7_test_support.h"
#include "pkcs7/signed_data.h"

namespace {

using host::AlgId;
using host::Concat;
using host::Ctx;
using host::Dotted;
using host::Int;
using host::Name;
using host::Octets;
using host::Oid;
using host::Seq;
using host::Set;
using host::Text;
using host::Tlv;
using pkcs7_test::Attribute;
using pkcs7_test::Bytes;
using pkcs7_test::Copied;
using pkcs7_test::Dotted;
using Arcs = std::vector<UINT32>;
using namespace pkcs7_test::arcs;


// Two lower-case digits per octet: 8F 12 gives "8f12". A null pointer gives an empty string
// whatever the length says, so an absent buffer can be described without a check by the caller.
std::string Hex(const UINT8 *data, UINTN length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (UINTN i = 0; data != nullptr && i < length; i++) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}
std::string NameText(const X509_NAME &name) {
  CHAR8 text[512];
  X509NameToText(&name, text, sizeof(text));
  return text;
}

// A version 1 certificate with a short key: enough for the certificate parser, never verified here.
Bytes Certificate(const std::string &subject, const Bytes &serial) {
  // 65 octets: a leading zero and 64 octets of 0x5A.
  Bytes modulus(65, 0x5A);
  modulus[0] = 0x00;
  // There is no [0] version element in front of the serial number, which is what makes this
  // version 1. The 0x17 elements are the UTCTime validity limits; the 0x03 element is the BIT
  // STRING holding the key, its first octet 0x00 being the count of unused bits.
  const Bytes tbs =
      Seq({Int(serial), AlgId(kSha256WithRsa), Name("Fixture CA"),
           Seq({Tlv(0x17, Text("200101000000Z")), Tlv(0x17, Text("300101000000Z"))}), Name(subject),
           Seq({AlgId(kRsa), Tlv(0x03, Concat({{0x00}, Seq({Int(modulus), Int({0x01, 0x00, 0x01})})}))})});
  // The signature's content octets 00 AA BB CC are the last four of the certificate.
  // CertificatesField relies on this when it damages the octet at size() - 4.
  return Seq({tbs, AlgId(kSha256WithRsa), Tlv(0x03, {0x00, 0xAA, 0xBB, 0xCC})});
}

// A filler with the length of a SHA-256 value. The builders use it as messageDigest, as image
// digest and as messageImprint, so it matches no content; these tests compare copies and do not
// check digests.
const Bytes kDigest = Bytes(32, 0xD1);
// 256 octets make a SignerInfo longer than 255 octets, so its SEQUENCE length takes the
// three-octet form 82 hh ll. SignerInfosField has to allow for that when it patches the version.
const Bytes kSignature = Bytes(256, 0x5C);
// Issuer and serial number are the ones SignerInfo() names. The serial starts with 0x00 because
// 0x8F has its top bit set and would otherwise read as negative.
const Bytes kSignerCert = Certificate("Signer", {0x00, 0x8F, 0x12});
const Bytes kIntermediateCert = Certificate("Intermediate", {0x02});

// The contentType attribute names the content type of the SignedData the signer belongs to.
Bytes SignerInfo(const Bytes &unsigned_attributes = {}, const Arcs &content_type = kIdData,
                 const Arcs &digest = kSha256) {
  return Seq({Int({0x01}), Seq({Name("Fixture CA"), Int({0x00, 0x8F, 0x12})}), AlgId(digest),
              pkcs7_test::SignedAttributes({Attribute(kContentType, {Oid(content_type)}),
                                            Attribute(kMessageDigest, {Octets(kDigest)}),
                                            Attribute(kSigningTime, {Tlv(0x17, Text("250801172333Z"))})}),
              AlgId(kRsa), Octets(kSignature), unsigned_attributes});
}

// A SignedData assembled from its fields; each test replaces the ones it is about.
struct SignedDataParts {
  Bytes version = Int({0x01});
  Bytes digest_algorithms = Set({AlgId(kSha256)});
  // An encapContentInfo with a content type and no eContent, the detached form: Content stays null
  // unless a test sets other content.
  Bytes encap = Seq({Oid(kIdData)});
  Bytes certificates = Ctx(0, Concat({kSignerCert, kIntermediateCert}));
  // Empty, so it leaves no trace in the encoding. CertificatesField puts a crls [1] here, between
  // the certificates and the signerInfos.
  Bytes after_certificates;
  Bytes signer_infos = Set({SignerInfo()});
  Bytes after_signer_infos;

  // The fields are concatenated in the order of SignedData. An empty one adds nothing, which is
  // how a test leaves out an optional or required field.
  Bytes Bare() const {
    return Seq({version, digest_algorithms, encap, certificates, after_certificates, signer_infos, after_signer_infos});
  }
  // ContentInfo: the signedData OID, then the bare SignedData unchanged under [0]. The bare octets
  // can therefore be found inside the wrapped ones, which the comparison of both forms uses.
  Bytes Wrapped() const { return Seq({Oid(kSignedData), Ctx(0, Bare())}); }
  // Content of another type, with a signer whose contentType attribute names it.
  void SetContent(const Arcs &type, const Bytes &encap_info) {
    // signer_infos is replaced along with encap, so that the contentType attribute agrees with the
    // new type. A test that needs its own signer must set signer_infos after this call.
    encap = encap_info;
    signer_infos = Set({SignerInfo({}, type)});
  }
};

// SpcIndirectDataContent: the data field and the DigestInfo of the image.
Bytes IndirectData(const Bytes &digest_info) {
  // The DigestInfo is taken as ready-made octets, so a test can pass one with a wrong tag or a
  // missing digest. With a SHA-256 digest the whole content stays below 128 octets and the outer
  // header takes two octets.
  return Seq({Seq({Oid(kSpcPeImageData), Seq({Tlv(0x03, {0x00}), Ctx(0, Ctx(2, Tlv(0x80, {})))})}), digest_info});
}
Bytes DigestInfo(const Arcs &algorithm, const Bytes &digest) { return Seq({AlgId(algorithm), Octets(digest)}); }

// A TSTInfo large enough for the minimum window, inside the [0] OCTET STRING of its encapContentInfo.
Bytes TstInfoEncap() {
  const Bytes tst = Seq({Int({0x01}), Oid(kTsaPolicy), Seq({AlgId(kSha256), Octets(kDigest)}), Int({0x07}),
                         Tlv(0x18, Text("20250801172333Z")), Seq({Int({0x01})}), Ctx(0, Ctx(4, Name("TSA"))),
                         Ctx(1, Seq({Oid({1, 2, 3, 4}), Octets(Bytes(190, 0x00))}))});
  return Seq({Oid(kTstInfo), Ctx(0, Octets(tst))});
}

// Every field of a record, with buffer pointers as offsets from base, so that records parsed from
// different buffers can be compared.
std::string Describe(const PKCS7_SIGNER_INFO *info) {
  if (info == nullptr) return "none";
  return "version " + std::to_string(info->Version) + " issuer " + NameText(info->Issuer) + " serial " +
         Hex(info->SerialNumber, info->SerialNumberLength) + " digest " + Dotted(info->DigestAlgorithm) +
         " attributes " + Hex(info->AuthenticatedAttributes, info->AuthenticatedAttributesLength) + " content type " +
         Dotted(info->ContentTypeAttribute) + " message digest " + Hex(info->MessageDigest, info->MessageDigestLength) +
         " time " + std::to_string(info->SigningTime) + " signature " + Dotted(info->SignatureAlgorithm.Algorithm) +
         "/" + Dotted(info->SignatureAlgorithm.PssHashAlgorithm) + "/" +
         std::to_string(info->SignatureAlgorithm.PssSaltLength) + " value " +
         Hex(info->EncryptedDigest, info->EncryptedDigestLength);
}
std::string Describe(const PKCS7_SIGNED_DATA *signed_data, const UINT8 *base) {
  if (signed_data == nullptr) return "none";
  auto offset = [base](const UINT8 *p) { return p == nullptr ? std::string("null") : std::to_string(p - base); };
  std::string out = "content type " + Dotted(signed_data->ContentType) + " content " + offset(signed_data->Content) +
                    "+" + std::to_string(signed_data->ContentLength) + " digest " +
                    Dotted(signed_data->DigestAlgorithm) + " indirect " +
                    Hex(signed_data->IndirectDigest, signed_data->IndirectDigestLength) + "\ncertificates";
  for (const X509_CERT *cert = signed_data->Certificates; cert != nullptr; cert = cert->Next) {
    out += " " + offset(cert->Der) + "+" + std::to_string(cert->DerLength);
  }
  out += "\nsigner " + Describe(signed_data->SignerInfo) + "\ntime stamp " + Describe(signed_data->TimeStampInfo) +
         "\ntoken " +
         Describe(signed_data->TimeStampToken, base);
  return out;
}

class SignedDataTest : public pkcs7_test::Pkcs7Test {
 protected:
  const UINT8 *Last() const { return owned_.back()->data(); }
  // ParseSignedData with the reason of a refusal in reason_ (REFUSAL_NONE when it parses).
  PKCS7_SIGNED_DATA *Parse(const Bytes &der) {
    pkcs7_test::ExactBuffer &buffer = Own(der);
    reason_ = REFUSAL_NONE;
    return Pkcs7ParseSignedData(buffer.data(), buffer.size(), &reason_);
  }
  REFUSAL reason_ = REFUSAL_NONE;
};

// The case's reason against the one recorded in reason_, named in words when they differ.
#define EXPECT_REASON(c) \
  EXPECT_EQ(static_cast<int>(reason_), static_cast<int>((c).reason)) << (c).name << ": " << RefusalText(reason_)

// --- outer forms ---

TEST_F(SignedDataTest, WrappedAndBareGiveTheSameRecord) {
  struct Case {
    const char *name;
    // The version must suit the content type: 1 for id-data and indirect data, 3 for a TSTInfo.
    // The other type is parsed with 4 to show that it is not tied to a version.
    UINT8 version;
    Arcs type;
    Bytes encap;
  };
  const Case cases[] = {
      {"id-data", 1, kIdData, Seq({Oid(kIdData)})},
      {"id-data with eContent", 1, kIdData, Seq({Oid(kIdData), Ctx(0, Octets(Text("content")))})},
      {"indirect data", 1, kIndirectData, Seq({Oid(kIndirectData), Ctx(0, IndirectData(DigestInfo(kSha256, kDigest)))})},
      {"TSTInfo", 3, kTstInfo, TstInfoEncap()},
      {"another content type", 4, {1, 2, 3, 4}, Seq({Oid({1, 2, 3, 4}), Ctx(0, Seq({Int({0x05})}))})},
  };
  for (const Case &c : cases) {
    SignedDataParts parts;
    parts.version = Int({c.version});
    parts.SetContent(c.type, c.encap);
    const Bytes bare = parts.Bare();
    const Bytes wrapped = parts.Wrapped();
    const PKCS7_SIGNED_DATA *from_bare = ParseSignedData(bare);
    // Taken now, because the next ParseSignedData puts another buffer at the back.
    const UINT8 *bare_base = Last();
    const PKCS7_SIGNED_DATA *from_wrapped = ParseSignedData(wrapped);
    // The bare SignedData begins some octets into the wrapped one. Moving the base by that
    // distance makes an offset in the wrapped record equal to the matching offset in the bare one.
    const UINT8 *wrapped_base = Last() + pkcs7_test::Find(wrapped, bare);
    ASSERT_NE(from_bare, nullptr) << c.name;
    ASSERT_NE(from_wrapped, nullptr) << c.name;
    EXPECT_EQ(Describe(from_bare, bare_base), Describe(from_wrapped, wrapped_base)) << c.name;
  }
}

TEST_F(SignedDataTest, RecordFields) {
  const SignedDataParts parts;
  const Bytes der = parts.Wrapped();
  const PKCS7_SIGNED_DATA *signed_data = ParseSignedData(der);
  ASSERT_NE(signed_data, nullptr);
  const UINT8 *base = Last();
  EXPECT_EQ(Dotted(signed_data->ContentType), Dotted(kIdData));
  EXPECT_EQ(signed_data->Content, nullptr);
  EXPECT_EQ(Dotted(signed_data->DigestAlgorithm), Dotted(kSha256));
  EXPECT_EQ(signed_data->IndirectDigest, nullptr);
  EXPECT_EQ(signed_data->TimeStampInfo, nullptr);
  EXPECT_EQ(signed_data->TimeStampToken, nullptr);

  // The certificates in input order, pointing into the caller's buffer.
  const X509_CERT *first = signed_data->Certificates;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->Next, nullptr);
  EXPECT_EQ(first->Next->Next, nullptr);
  EXPECT_EQ(first->Der, base + pkcs7_test::Find(der, kSignerCert));
  EXPECT_EQ(first->DerLength, kSignerCert.size());
  EXPECT_EQ(first->Next->Der, base + pkcs7_test::Find(der, kIntermediateCert));
  EXPECT_EQ(first->Next->DerLength, kIntermediateCert.size());

  const PKCS7_SIGNER_INFO *info = signed_data->SignerInfo;
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(NameText(info->Issuer), "CN=Fixture CA");
  EXPECT_EQ(Hex(info->SerialNumber, info->SerialNumberLength), "8f12");
  EXPECT_EQ(Copied(info->MessageDigest, info->MessageDigestLength), kDigest);
  EXPECT_EQ(Copied(info->EncryptedDigest, info->EncryptedDigestLength), kSignature);
  EXPECT_EQ(info->SigningTime, 1754069013u);
}

TEST_F(SignedDataTest, OuterForms) {
  const SignedDataParts parts;
  const Bytes bare = parts.Bare();
  struct Case {
    const char *name;
    Bytes der;
    bool parses;
    REFUSAL reason = REFUSAL_NONE;
  };
  Bytes cut = parts.Wrapped();
  cut.pop_back();
  const Case cases[] = {
      {"ContentInfo", parts.Wrapped(), true},
      {"ContentInfo with another context tag", Seq({Oid(kSignedData), Ctx(3, bare)}), true},
      // The caller's buffer may run on (an Authenticode entry's padding); the ContentInfo may not.
      {"octets after the ContentInfo", Concat({parts.Wrapped(), {0xEE, 0xEE}}), true},
      {"octets after the SignedData inside the ContentInfo",
       Seq({Oid(kSignedData), Ctx(0, Concat({bare, {0x05, 0x00}}))}), false, PKCS7_FAILURE_NOT_SIGNED_DATA},
      {"octets after the [0] inside the ContentInfo",
       Seq({Oid(kSignedData), Ctx(0, bare), {0x05, 0x00}}), false, PKCS7_FAILURE_NOT_SIGNED_DATA},
      {"octets after the signerInfos inside the SignedData",
       Seq({Oid(kSignedData), Ctx(0, Seq({parts.version, parts.digest_algorithms, parts.encap, parts.certificates,
                                          parts.signer_infos, {0x05, 0x00}}))}),
       false, PKCS7_FAILURE_SIGNER_INFOS},
      // A ContentInfo of another type holds no SignedData, however its content is laid out.
      {"ContentInfo of id-data", Seq({Oid(kIdData), Ctx(0, bare)}), false, PKCS7_FAILURE_NOT_SIGNED_DATA},
      {"ContentInfo of another type", Seq({Oid({1, 2, 3}), Ctx(0, bare)}), false, PKCS7_FAILURE_NOT_SIGNED_DATA},
      {"fields straight after another OID",
       Seq({Oid({1, 2, 3}), parts.version, parts.digest_algorithms, parts.encap, parts.certificates,
            parts.signer_infos}),
       false, PKCS7_FAILURE_NOT_SIGNED_DATA},
      {"signedData content not context-specific", Seq({Oid(kSignedData), Seq({bare})}), false, PKCS7_FAILURE_NOT_SIGNED_DATA},
      {"signedData [0] holding a SET", Seq({Oid(kSignedData), Ctx(0, Set({Concat({parts.version})}))}), false, PKCS7_FAILURE_NOT_SIGNED_DATA},
      {"signedData [0] empty", Seq({Oid(kSignedData), Ctx(0, {})}), false, PKCS7_FAILURE_NOT_SIGNED_DATA},
      {"signedData alone", Seq({Oid(kSignedData)}), false, PKCS7_FAILURE_NOT_SIGNED_DATA},
      {"outer SET", Set({Oid(kSignedData), Ctx(0, bare)}), false, PKCS7_FAILURE_NOT_SIGNED_DATA},
      {"empty outer SEQUENCE", Seq({}), false, PKCS7_FAILURE_NOT_SIGNED_DATA},
      {"one octet short", cut, false, DER_FAILURE_CONTENT_TRUNCATED},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Parse(c.der) != nullptr, c.parses) << c.name;
    EXPECT_REASON(c);
  }
  EXPECT_EQ(Pkcs7ParseSignedData(nullptr, 10), nullptr);
  pkcs7_test::ExactBuffer &buffer = Own(parts.Wrapped());
  EXPECT_EQ(Pkcs7ParseSignedData(buffer.data(), 0), nullptr);
}

// --- version and content type ---

TEST_F(SignedDataTest, VersionAgainstContentType) {
  const Bytes data = Seq({Oid(kIdData)});
  const Bytes indirect = Seq({Oid(kIndirectData), Ctx(0, IndirectData(DigestInfo(kSha256, kDigest)))});
  const Bytes tst = TstInfoEncap();
  const Bytes other = Seq({Oid({1, 2, 3, 4}), Ctx(0, Seq({}))});
  const Arcs other_type = {1, 2, 3, 4};
  struct Case {
    const char *name;
    Bytes version;
    Bytes encap;
    bool parses;
    REFUSAL reason = REFUSAL_NONE;
  };
  const Case cases[] = {
      {"id-data 1", Int({0x01}), data, true},
      {"id-data 3", Int({0x03}), data, false, PKCS7_FAILURE_VERSION},
      {"id-data 0", Int({0x00}), data, false, PKCS7_FAILURE_VERSION},
      {"indirect data 1", Int({0x01}), indirect, true},
      {"indirect data 3", Int({0x03}), indirect, false, PKCS7_FAILURE_VERSION},
      {"TSTInfo 3", Int({0x03}), tst, true},
      {"TSTInfo 1", Int({0x01}), tst, false, PKCS7_FAILURE_VERSION},
      {"another type 1", Int({0x01}), other, true},
      {"another type 3", Int({0x03}), other, true},
      // A version in DER and in one octet, whatever the content type.
      {"another type 200", Int({0x00, 0xC8}), other, false, PKCS7_FAILURE_VERSION},
      {"another type, empty version", Int({}), other, false, PKCS7_FAILURE_VERSION},
      {"1 with leading zeros", Int({0x00, 0x00, 0x00, 0x00, 0x01}), data, false, PKCS7_FAILURE_VERSION},
      {"1 with one leading zero", Int({0x00, 0x01}), data, false, PKCS7_FAILURE_VERSION},
      {"1 after a pushed-out octet", Int({0x07, 0x00, 0x00, 0x00, 0x01}), data, false, PKCS7_FAILURE_VERSION},
      {"TSTInfo 3 with a leading zero", Int({0x00, 0x03}), tst, false, PKCS7_FAILURE_VERSION},
      {"257", Int({0x01, 0x01}), data, false, PKCS7_FAILURE_VERSION},
      {"empty version", Int({}), data, false, PKCS7_FAILURE_VERSION},
      {"version not an INTEGER", Octets({0x01}), data, false, PKCS7_FAILURE_NO_VERSION},
  };
  for (const Case &c : cases) {
    SignedDataParts parts;
    parts.version = c.version;
    parts.SetContent(c.encap == indirect ? kIndirectData : c.encap == tst ? kTstInfo : c.encap == other ? other_type
                                                                                                           : kIdData,
                     c.encap);
    EXPECT_EQ(Parse(parts.Wrapped()) != nullptr, c.parses) << c.name;
    EXPECT_REASON(c);
  }
}

TEST_F(SignedDataTest, ContentByContentType) {
  const Bytes other_content = Seq({Int({0x05}), Octets(Text("signed"))});
  const Arcs other_type = {1, 2, 3, 4};
  struct Case {
    const char *name;
    Arcs type;
    Bytes encap;
    bool parses;
    Bytes content;  // the octets Content must hold; none when empty
    REFUSAL reason = REFUSAL_NONE;
  };
  const Case cases[] = {
      {"id-data detached", kIdData, Seq({Oid(kIdData)}), true, {}},
      // Embedded id-data is the eContent OCTET STRING's value, which the signature's digest covers.
      {"id-data eContent: the OCTET STRING's value", kIdData, Seq({Oid(kIdData), Ctx(0, Octets(Text("content")))}),
       true, Text("content")},
      {"id-data eContent under another context tag", kIdData, Seq({Oid(kIdData), Ctx(2, Octets(Text("content")))}),
       false, {}, PKCS7_FAILURE_ENCAPSULATED_CONTENT},
      {"id-data eContent [0] primitive", kIdData, Seq({Oid(kIdData), Tlv(0x80, Octets(Text("content")))}), false, {}, PKCS7_FAILURE_ENCAPSULATED_CONTENT},
      {"id-data eContent a constructed OCTET STRING", kIdData,
       Seq({Oid(kIdData), Ctx(0, Tlv(0x24, Octets(Text("content"))))}), false, {}, DER_FAILURE_CONSTRUCTED_BIT},
      {"id-data eContent not an OCTET STRING", kIdData, Seq({Oid(kIdData), Ctx(0, other_content)}), false, {}, PKCS7_FAILURE_ENCAPSULATED_CONTENT},
      // After the type nothing but one [0] holding one element.
      {"id-data followed by other than eContent", kIdData, Seq({Oid(kIdData), Int({0x01})}), false, {}, PKCS7_FAILURE_ENCAPSULATED_CONTENT},
      {"id-data followed by NULL", kIdData, Seq({Oid(kIdData), {0x05, 0x00}}), false, {}, PKCS7_FAILURE_ENCAPSULATED_CONTENT},
      {"id-data eContent, then NULL", kIdData, Seq({Oid(kIdData), Ctx(0, Octets(Text("content"))), {0x05, 0x00}}),
       false, {}, PKCS7_FAILURE_ENCAPSULATED_CONTENT},
      {"id-data eContent holding two elements", kIdData,
       Seq({Oid(kIdData), Ctx(0, Concat({Octets(Text("c")), {0x05, 0x00}}))}), false, {}, PKCS7_FAILURE_ENCAPSULATED_CONTENT},
      {"another type, NULL after the content", other_type, Seq({Oid(other_type), Ctx(0, other_content), {0x05, 0x00}}),
       false, {}, PKCS7_FAILURE_ENCAPSULATED_CONTENT},
      {"another type, NULL beside the SEQUENCE", other_type,
       Seq({Oid(other_type), Ctx(0, Concat({other_content, {0x05, 0x00}}))}), false, {}, PKCS7_FAILURE_ENCAPSULATED_CONTENT},
      {"another type: the SEQUENCE content", other_type, Seq({Oid(other_type), Ctx(0, other_content)}), true,
       Concat({Int({0x05}), Octets(Text("signed"))})},
      {"another type under any context tag", other_type, Seq({Oid(other_type), Ctx(5, other_content)}), true,
       Concat({Int({0x05}), Octets(Text("signed"))})},
      {"another type without content", other_type, Seq({Oid(other_type)}), false, {}, PKCS7_FAILURE_ENCAPSULATED_CONTENT},
      {"another type, content not context-specific", other_type, Seq({Oid(other_type), other_content}), false, {}, PKCS7_FAILURE_ENCAPSULATED_CONTENT},
      {"another type, content not a SEQUENCE", other_type, Seq({Oid(other_type), Ctx(0, Octets(Text("x")))}), false,
       {}, PKCS7_FAILURE_ENCAPSULATED_CONTENT},
      {"no content type", kIdData, Seq({Ctx(0, other_content)}), false, {}, DER_FAILURE_NOT_OID},
      {"empty encapContentInfo", kIdData, Seq({}), false, {}, PKCS7_FAILURE_ENCAPSULATED_CONTENT},
      {"encapContentInfo not a SEQUENCE", kIdData, Set({Oid(kIdData)}), false, {}, PKCS7_FAILURE_ENCAPSULATED_CONTENT},
  };
  for (const Case &c : cases) {
    SignedDataParts parts;
    parts.SetContent(c.type, c.encap);
    const PKCS7_SIGNED_DATA *signed_data = Parse(parts.Wrapped());
    ASSERT_EQ(signed_data != nullptr, c.parses) << c.name;
    EXPECT_REASON(c);
    if (signed_data == nullptr) continue;
    EXPECT_EQ(Copied(signed_data->Content, signed_data->ContentLength), c.content) << c.name;
    EXPECT_EQ(signed_data->Content == nullptr, c.content.empty()) << c.name;
  }
}

// The bare form takes whatever element stands where encapContentInfo belongs.
TEST_F(SignedDataTest, BareFormTakesAnyEncapsulatedContentElement) {
  SignedDataParts parts;
  parts.encap = Tlv(0xA5, Oid(kIdData));
  EXPECT_NE(ParseSignedData(parts.Bare()), nullptr);
  // The same element is refused once a ContentInfo surrounds it: the wrapped path insists on the
  // SEQUENCE tag, the bare path reads just the tag's content.
  EXPECT_EQ(ParseSignedData(parts.Wrapped()), nullptr);
  parts.encap = Tlv(0x31, Oid(kIdData));
  EXPECT_NE(ParseSignedData(parts.Bare()), nullptr);
}

// --- digestAlgorithms ---

TEST_F(SignedDataTest, DigestAlgorithms) {
  struct Case {
    const char *name;
    Bytes set;
    std::string recorded;  // empty when the parse fails
    Arcs signer = kSha256;  // the SignerInfo's digestAlgorithm
    REFUSAL reason = REFUSAL_NONE;
  };
  const Case cases[] = {
      {"SHA-256 with NULL, then SHA-1", Set({AlgId(kSha256), AlgId(kSha1)}), Dotted(kSha256)},
      {"SHA-256 without parameters", Set({Seq({Oid(kSha256)})}), Dotted(kSha256)},
      {"SHA-1", Set({AlgId(kSha1)}), Dotted(kSha1), kSha1},
      {"SHA-384", Set({AlgId(kSha384)}), Dotted(kSha384), kSha384},
      {"SHA-512, then SHA-224", Set({AlgId(kSha512), AlgId(kSha224)}), Dotted(kSha512), kSha512},
      // The SignerInfo's digest must be among those listed, first or not.
      {"SHA-256, then the signer's SHA-512", Set({AlgId(kSha256), AlgId(kSha512)}), Dotted(kSha256), kSha512},
      {"SHA-512 beside a SHA-256 signer", Set({AlgId(kSha512)}), "", kSha256, PKCS7_FAILURE_DIGEST_NOT_LISTED},
      {"SHA-512 and SHA-1 beside a SHA-256 signer", Set({AlgId(kSha512), AlgId(kSha1)}), "", kSha256, PKCS7_FAILURE_DIGEST_NOT_LISTED},
      {"SHA-256 with an extra arc beside a SHA-256 signer",
       Set({AlgId(kSha512), AlgId({2, 16, 840, 1, 101, 3, 4, 2, 1, 0})}), "", kSha256, PKCS7_FAILURE_DIGEST_NOT_LISTED},
      {"a later member not an AlgorithmIdentifier", Set({AlgId(kSha256), Octets({0x01})}), "", kSha256, PKCS7_FAILURE_DIGEST_ALGORITHMS},
      {"a later member with parameters", Set({AlgId(kSha256), Seq({Oid(kSha512), Octets({})})}), "", kSha256, PKCS7_FAILURE_DIGEST_ALGORITHMS},
      {"anything after the NULL", Set({Seq({Oid(kSha256), {0x05, 0x00}, Int({0x01})})}), "", kSha256, PKCS7_FAILURE_DIGEST_ALGORITHMS},
      {"a second NULL", Set({Seq({Oid(kSha256), {0x05, 0x00}, {0x05, 0x00}})}), "", kSha256, PKCS7_FAILURE_DIGEST_ALGORITHMS},
      {"a NULL with content", Set({Seq({Oid(kSha256), {0x05, 0x01, 0x00}})}), "", kSha256, PKCS7_FAILURE_DIGEST_ALGORITHMS},
      {"SHA-224 first", Set({AlgId(kSha224), AlgId(kSha256)}), "", kSha256, PKCS7_FAILURE_DIGEST_ALGORITHMS},
      {"MD5", Set({AlgId(kMd5)}), "", kSha256, PKCS7_FAILURE_DIGEST_ALGORITHMS},
      {"SHA-256 with an extra arc", Set({AlgId({2, 16, 840, 1, 101, 3, 4, 2, 1, 0})}), "", kSha256, PKCS7_FAILURE_DIGEST_ALGORITHMS},
      {"parameters other than NULL", Set({Seq({Oid(kSha256), Octets({})})}), "", kSha256, PKCS7_FAILURE_DIGEST_ALGORITHMS},
      {"empty SET", Set({}), "", kSha256, PKCS7_FAILURE_DIGEST_ALGORITHMS},
      {"a SEQUENCE instead of the SET", Seq({AlgId(kSha256)}), "", kSha256, PKCS7_FAILURE_DIGEST_ALGORITHMS},
      {"first member not a SEQUENCE", Set({Oid(kSha256)}), "", kSha256, PKCS7_FAILURE_DIGEST_ALGORITHMS},
      {"first member without an OID", Set({Seq({{0x05, 0x00}})}), "", kSha256, DER_FAILURE_NOT_OID},
  };
  for (const Case &c : cases) {
    SignedDataParts parts;
    parts.digest_algorithms = c.set;
    parts.signer_infos = Set({SignerInfo({}, kIdData, c.signer)});
    const PKCS7_SIGNED_DATA *signed_data = Parse(parts.Wrapped());
    ASSERT_EQ(signed_data != nullptr, !c.recorded.empty()) << c.name;
    EXPECT_REASON(c);
    // The digest travels as its descriptor, resolved once.
    if (signed_data != nullptr) {
      ASSERT_NE(signed_data->DigestHash, nullptr) << c.name;
      EXPECT_EQ(signed_data->DigestHash, HashDescriptorBySize(signed_data->DigestHash->DigestSize)) << c.name;
    }
    if (signed_data != nullptr) EXPECT_EQ(Dotted(signed_data->DigestAlgorithm), c.recorded) << c.name;
  }
}

// RFC 5652 5.1: a SignerInfo of version 3 (sid [0] subjectKeyIdentifier) makes the SignedData version
// 3, whatever its content type; one of version 1 leaves it the content type's.
TEST_F(SignedDataTest, VersionThreeSignerMakesVersionThree) {
  const Bytes key_id(20, 0x4B);
  const Bytes v3_signer = Seq({Int({0x03}), Tlv(0x80, key_id), AlgId(kSha256),
                               pkcs7_test::SignedAttributes({Attribute(kContentType, {Oid(kIdData)}),
                                                             Attribute(kMessageDigest, {Octets(kDigest)})}),
                               AlgId(kRsa), Octets(kSignature)});
  const struct {
    const char *name;
    Bytes version;
    Bytes signer;
    bool parses;
    REFUSAL reason = REFUSAL_NONE;
  } cases[] = {
      {"version 3 beside a version 3 signer", Int({0x03}), v3_signer, true},
      {"version 1 beside a version 3 signer", Int({0x01}), v3_signer, false, PKCS7_FAILURE_VERSION},
      {"version 3 beside a version 1 signer", Int({0x03}), SignerInfo(), false, PKCS7_FAILURE_VERSION},
  };
  for (const auto &c : cases) {
    SignedDataParts parts;
    parts.version = c.version;
    parts.signer_infos = Set({c.signer});
    const PKCS7_SIGNED_DATA *signed_data = Parse(parts.Wrapped());
    ASSERT_EQ(signed_data != nullptr, c.parses) << c.name;
    EXPECT_REASON(c);
    if (signed_data == nullptr) continue;
    EXPECT_EQ(signed_data->Version, 3u);
    EXPECT_EQ(Copied(signed_data->SignerInfo->SubjectKeyId, signed_data->SignerInfo->SubjectKeyIdLength), key_id);
  }
}

// The digests accepted in digestAlgorithms, an SpcIndirectDataContent and a messageImprint: the OID's
// arcs exactly, SHA-1 and SHA-256/384/512 only.
TEST(Pkcs7IsAcceptedDigestTest, ExactlyTheShaDigestsOfTheTable) {
  const struct {
    Arcs arcs;
    bool accepted;
  } cases[] = {
      {kSha1, true},
      {kSha256, true},
      {kSha384, true},
      {kSha512, true},
      {kSha224, false},
      {kMd5, false},
      {{1, 2, 840, 113549, 2, 5, 0}, false},
      {{1, 3, 14, 3, 2}, false},
      {{1, 3, 14, 3, 2, 26, 1}, false},
      {{2, 16, 840, 1, 101, 3, 4, 2, 99}, false},
      {{2, 16, 840, 1, 101, 3, 4, 1, 2}, false},  // AES, not a hash
      {{2, 16, 840, 1, 101, 3, 4, 2, 1, 0}, false},
      {{}, false},
  };
  for (const auto &c : cases) {
    const ALGORITHM_ID oid = host::OidFromArcs(c.arcs);
    EXPECT_EQ(Pkcs7IsAcceptedDigest(oid), c.accepted) << Dotted(oid);
  }
}

// --- certificates, crls, signerInfos ---

TEST_F(SignedDataTest, CertificatesField) {
  Bytes broken_cert = kSignerCert;
  broken_cert[broken_cert.size() - 4] = 0x01;  // the signature BIT STRING's unused-bits octet
  struct Case {
    const char *name;
    Bytes certificates;
    Bytes after_certificates;
    int count;  // -1 when the parse fails
    REFUSAL reason = REFUSAL_NONE;
  };
  const Case cases[] = {
      {"two", Ctx(0, Concat({kSignerCert, kIntermediateCert})), {}, 2},
      {"empty", Ctx(0, {}), {}, 0},
      {"under another context tag", Ctx(2, kSignerCert), {}, -1, PKCS7_FAILURE_CERTIFICATES},
      {"under [3]", Ctx(3, kSignerCert), {}, -1, PKCS7_FAILURE_CERTIFICATES},
      {"primitive", Bytes({0x80, 0x00}), {}, -1, PKCS7_FAILURE_CERTIFICATES},
      // The other CertificateChoices ([0] to [3], each an IMPLICIT SEQUENCE) are skipped whole, and
      // what follows them is read as the rest of the list.
      {"[1] skipped, the list goes on", Ctx(0, Concat({kSignerCert, Ctx(1, {}), kIntermediateCert})), {}, 2},
      {"what follows a [1] is read", Ctx(0, Concat({kSignerCert, Ctx(1, {0xFF}), {0xFF, 0xFF}})), {}, -1, DER_FAILURE_TAG_TRUNCATED},
      {"an OCTET STRING after a [1]", Ctx(0, Concat({kSignerCert, Ctx(1, {}), Octets({0x01})})), {}, -1, PKCS7_FAILURE_CERTIFICATES},
      {"[1] first", Ctx(0, Concat({Ctx(1, {}), kSignerCert})), {}, 1},
      {"[0] and [3] skipped", Ctx(0, Concat({Ctx(0, Seq({})), kSignerCert, Ctx(3, Seq({}))})), {}, 1},
      {"only other choices", Ctx(0, Concat({Ctx(2, Seq({})), Ctx(1, {})})), {}, 0},
      {"[4], no CertificateChoice", Ctx(0, Concat({kSignerCert, Ctx(4, Seq({}))})), {}, -1, PKCS7_FAILURE_CERTIFICATES},
      {"a primitive [1]", Ctx(0, Concat({kSignerCert, {0x81, 0x00}})), {}, -1, PKCS7_FAILURE_CERTIFICATES},
      {"absent", {}, {}, -1, PKCS7_FAILURE_CERTIFICATES},
      {"crls after the certificates", Ctx(0, kSignerCert), Ctx(1, Seq({})), -1, PKCS7_FAILURE_SIGNER_INFOS},
      {"a certificate that does not parse", Ctx(0, Concat({kSignerCert, broken_cert})), {}, -1, X509_FAILURE_SIGNATURE_VALUE},
      {"an OCTET STRING", Ctx(0, Concat({kSignerCert, Octets({0x01})})), {}, -1, PKCS7_FAILURE_CERTIFICATES},
      {"an attribute certificate [2]", Ctx(0, Concat({kSignerCert, Ctx(2, Seq({}))})), {}, 1},
      {"not context-specific", Seq({kSignerCert}), {}, -1, PKCS7_FAILURE_CERTIFICATES},
  };
  for (const Case &c : cases) {
    SignedDataParts parts;
    parts.certificates = c.certificates;
    parts.after_certificates = c.after_certificates;
    const PKCS7_SIGNED_DATA *signed_data = Parse(parts.Wrapped());
    ASSERT_EQ(signed_data != nullptr, c.count >= 0) << c.name;
    EXPECT_REASON(c);
    if (signed_data == nullptr) continue;
    int count = 0;
    for (const X509_CERT *cert = signed_data->Certificates; cert != nullptr; cert = cert->Next) count++;
    EXPECT_EQ(count, c.count) << c.name;
    if (c.count > 0) EXPECT_EQ(signed_data->Certificates->Der, Last() + pkcs7_test::Find(parts.Wrapped(), kSignerCert));
  }
}

TEST_F(SignedDataTest, SignerInfosField) {
  const Bytes signer = SignerInfo();
  Bytes version3 = signer;
  version3[version3[1] == 0x82 ? 6 : 5] = 0x03;  // the version INTEGER's content octet
  struct Case {
    const char *name;
    Bytes signer_infos;
    Bytes after;
    bool parses;
    REFUSAL reason = REFUSAL_NONE;
  };
  const Case cases[] = {
      {"one", Set({signer}), {}, true},
      {"a second SignerInfo is never read", Set({signer, version3}), {}, true},
      {"octets after the SET", Set({signer}), {0xFF, 0xFF}, false, PKCS7_FAILURE_SIGNER_INFOS},
      {"NULL after the SET", Set({signer}), {0x05, 0x00}, false, PKCS7_FAILURE_SIGNER_INFOS},
      {"first SignerInfo of version 3", Set({version3, signer}), {}, false, SIGNER_INFO_FAILURE_SID},
      {"empty SET", Set({}), {}, false, SIGNER_INFO_FAILURE_NOT_SEQUENCE},
      {"a SEQUENCE instead of the SET", Seq({signer}), {}, false, PKCS7_FAILURE_SIGNER_INFOS},
  };
  ASSERT_EQ(pkcs7_test::Find(version3, Int({0x03})), version3[1] == 0x82 ? 4u : 3u);
  for (const Case &c : cases) {
    SignedDataParts parts;
    parts.signer_infos = c.signer_infos;
    parts.after_signer_infos = c.after;
    const PKCS7_SIGNED_DATA *signed_data = Parse(parts.Wrapped());
    ASSERT_EQ(signed_data != nullptr, c.parses) << c.name;
    EXPECT_REASON(c);
    if (signed_data != nullptr) EXPECT_EQ(signed_data->SignerInfo->Version, 1u) << c.name;
  }
  SignedDataParts parts;
  parts.signer_infos.clear();
  EXPECT_EQ(Parse(parts.Wrapped()), nullptr) << "no signerInfos";
  EXPECT_EQ(reason_, PKCS7_FAILURE_SIGNER_INFOS);
}

// --- indirect data ---

TEST_F(SignedDataTest, IndirectData) {
  const Bytes indirect = IndirectData(DigestInfo(kSha256, kDigest));
  SignedDataParts parts;
  parts.SetContent(kIndirectData, Seq({Oid(kIndirectData), Ctx(0, indirect)}));
  const Bytes der = parts.Wrapped();
  const PKCS7_SIGNED_DATA *signed_data = ParseSignedData(der);
  ASSERT_NE(signed_data, nullptr);
  // Authenticode's digest covers the SpcIndirectDataContent without its own header.
  EXPECT_EQ(signed_data->Content, Last() + pkcs7_test::Find(der, indirect) + 2);
  // The two octets left out are the SEQUENCE tag and its single length octet, the content being
  // shorter than 128 octets.
  EXPECT_EQ(signed_data->ContentLength, indirect.size() - 2);
  EXPECT_EQ(Copied(signed_data->IndirectDigest, signed_data->IndirectDigestLength), kDigest);
  EXPECT_NE(signed_data->IndirectDigest, Last() + pkcs7_test::Find(der, kDigest)) << "an arena copy";
}

TEST_F(SignedDataTest, IndirectDataVariants) {
  const Bytes data_field = Seq({Oid(kSpcPeImageData)});
  struct Case {
    const char *name;
    Bytes window;  // what follows the content-type OID
    int result;
    Bytes digest;
    REFUSAL reason = REFUSAL_NONE;
  };
  const Case cases[] = {
      {"detached", {}, 0, {}},
      {"not context-specific", Octets({0x01}), -1, {}, PKCS7_FAILURE_INDIRECT_DATA},
      {"unreadable", {0xA0, 0x05, 0x01}, -1, {}, DER_FAILURE_CONTENT_TRUNCATED},
      {"NULL after the eContent", Concat({Ctx(0, IndirectData(DigestInfo(kSha256, kDigest))), {0x05, 0x00}}), -1, {}, PKCS7_FAILURE_INDIRECT_DATA},
      {"NULL beside the SpcIndirectDataContent",
       Ctx(0, Concat({IndirectData(DigestInfo(kSha256, kDigest)), {0x05, 0x00}})), -1, {}, PKCS7_FAILURE_INDIRECT_DATA},
      {"NULL after the DigestInfo", Ctx(0, Seq({data_field, DigestInfo(kSha256, kDigest), {0x05, 0x00}})), -1, {}, PKCS7_FAILURE_INDIRECT_DATA},
      {"NULL after the digest", Ctx(0, IndirectData(Seq({AlgId(kSha256), Octets(kDigest), {0x05, 0x00}}))), -1, {}, PKCS7_FAILURE_INDIRECT_DATA},
      {"NULL after the digest's NULL",
       Ctx(0, IndirectData(Seq({Seq({Oid(kSha256), {0x05, 0x00}, {0x05, 0x00}}), Octets(kDigest)}))), -1, {}, PKCS7_FAILURE_INDIRECT_DATA},
      {"SHA-1", Ctx(0, IndirectData(DigestInfo(kSha1, Bytes(20, 1)))), 0, Bytes(20, 1)},
      {"SHA-512", Ctx(0, IndirectData(DigestInfo(kSha512, Bytes(64, 2)))), 0, Bytes(64, 2)},
      {"digest length not checked", Ctx(0, IndirectData(DigestInfo(kSha256, Bytes(3, 3)))), 0, Bytes(3, 3)},
      {"DigestInfo algorithm without NULL", Ctx(0, Seq({data_field, Seq({Seq({Oid(kSha256)}), Octets({4})})})), 0, {4}},
      {"SHA-224", Ctx(0, IndirectData(DigestInfo(kSha224, Bytes(28, 1)))), -1, {}, PKCS7_FAILURE_INDIRECT_DATA},
      {"MD5", Ctx(0, IndirectData(DigestInfo(kMd5, Bytes(16, 1)))), -1, {}, PKCS7_FAILURE_INDIRECT_DATA},
      {"empty digest", Ctx(0, IndirectData(DigestInfo(kSha256, {}))), -1, {}, PKCS7_FAILURE_INDIRECT_DATA},
      {"digest not an OCTET STRING", Ctx(0, IndirectData(Seq({AlgId(kSha256), Int({1})}))), -1, {}, PKCS7_FAILURE_INDIRECT_DATA},
      {"no digest", Ctx(0, IndirectData(Seq({AlgId(kSha256)}))), -1, {}, PKCS7_FAILURE_INDIRECT_DATA},
      {"no DigestInfo", Ctx(0, Seq({data_field})), -1, {}, PKCS7_FAILURE_INDIRECT_DATA},
      {"DigestInfo not a SEQUENCE", Ctx(0, Seq({data_field, Set({AlgId(kSha256), Octets({1})})})), -1, {}, PKCS7_FAILURE_INDIRECT_DATA},
      {"data not a SEQUENCE", Ctx(0, Seq({Oid(kSpcPeImageData), DigestInfo(kSha256, kDigest)})), -1, {}, PKCS7_FAILURE_INDIRECT_DATA},
      {"SpcIndirectDataContent not a SEQUENCE", Ctx(0, Set({data_field, DigestInfo(kSha256, kDigest)})), -1, {}, PKCS7_FAILURE_INDIRECT_DATA},
      {"an OCTET STRING around it", Ctx(0, Octets(IndirectData(DigestInfo(kSha256, kDigest)))), -1, {}, PKCS7_FAILURE_INDIRECT_DATA},
  };
  for (const Case &c : cases) {
    pkcs7_test::ExactBuffer &buffer = Own(c.window);
    PKCS7_SIGNED_DATA signed_data = {};
    REFUSAL reason_ = REFUSAL_NONE;
    EXPECT_EQ(Pkcs7ParseIndirectData(buffer.data(), c.window.size(), &signed_data, &reason_), c.result) << c.name;
    EXPECT_REASON(c);
    EXPECT_EQ(Copied(signed_data.IndirectDigest, signed_data.IndirectDigestLength), c.digest) << c.name;
    if (c.result == 0) EXPECT_EQ(signed_data.Content == nullptr, c.digest.empty()) << c.name;
  }
}

// --- robustness ---

// Every prefix of a SignedData, and every single-octet change, in a buffer of exactly its size:
// whatever the outcome, nothing is read outside the buffer (AddressSanitizer) and the arena holds.
TEST_F(SignedDataTest, TruncatedAndAlteredInputs) {
  // The token is a ContentInfo of its own with version 3, an empty certificates field and a signer
  // whose contentType names the TSTInfo.
  const Bytes token =
      Seq({Oid(kSignedData),
           Ctx(0, Seq({Int({0x03}), Set({AlgId(kSha256)}), TstInfoEncap(), Ctx(0, {}), Set({SignerInfo({}, kTstInfo)})}))});
  SignedDataParts parts;
  parts.encap = Seq({Oid(kIndirectData), Ctx(0, IndirectData(DigestInfo(kSha256, kDigest)))});
  // Set by hand and not through SetContent, whose signer has no unsigned attributes. The token
  // goes into the attribute as is, under [1].
  parts.signer_infos = Set({SignerInfo(Ctx(1, Attribute(kTokenAttribute, {token})), kIndirectData)});
  const Bytes der = parts.Wrapped();
  {
    // The unaltered input must parse with its token attached. Otherwise the loops below could pass
    // while the code for tokens is not reached.
    const PKCS7_SIGNED_DATA *whole = ParseSignedData(der);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(whole->TimeStampToken, nullptr);
  }
  // Each length is shorter than the outer SEQUENCE claims, so the parse must fail, beginning with
  // the empty buffer.
  for (size_t length = 0; length < der.size(); length++) {
    // Blocks from the previous round are given back first; otherwise the arena could run out and a
    // parse would fail for that reason instead.
    ArenaReset();
    EXPECT_EQ(ParseSignedData(Bytes(der.begin(), der.begin() + static_cast<long>(length))), nullptr) << length;
  }
  for (size_t at = 0; at < der.size(); at++) {
    // Four values per position: the lowest bit flipped, the highest bit flipped, 00 and FF. In a
    // length octet the highest bit switches between the short and the long form, so 05 becomes 85,
    // a length said to take five more octets.
    for (UINT8 value :
         {static_cast<UINT8>(der[at] ^ 0x01), static_cast<UINT8>(der[at] ^ 0x80), UINT8{0x00}, UINT8{0xFF}}) {
      ArenaReset();
      Bytes altered = der;
      altered[at] = value;
      // The result is not checked, since both outcomes are right: a changed signature octet still
      // parses, a changed outer tag does not.
      ParseSignedData(altered);
    }
  }
}

// With the arena full but for k blocks, the parse fails until k blocks suffice, and from then on
// builds the whole record: an exhausted arena is a plain failure at any step.
TEST_F(SignedDataTest, ExhaustedArena) {
  const Bytes der = SignedDataParts().Wrapped();
  constexpr size_t kBlockUnits = 16;  // more than any one record of the parse takes
  int first_success = -1;
  for (int free_blocks = 0; free_blocks < 40; free_blocks++) {
    ArenaReset();
    // The arena is first taken up completely in equal blocks. Freeing some of them then fixes how
    // many allocations the parse can make.
    std::vector<void *> taken = FillArena(kBlockUnits);
    // The loop frees at most 39 blocks, so more than 40 keeps taken[i] within the vector and
    // leaves the arena short in each round.
    ASSERT_GT(taken.size(), 40u);
    for (int i = 0; i < free_blocks; i++) ArenaFree(taken[i]);
    const PKCS7_SIGNED_DATA *signed_data = ParseSignedData(der);
    // Success must not come and go: after the first count that is enough, a failure with more
    // blocks free means that the parse does not use the arena predictably.
    if (signed_data == nullptr) {
      EXPECT_EQ(first_success, -1) << free_blocks << " blocks fail after fewer succeeded";
      continue;
    }
    if (first_success == -1) first_success = free_blocks;
    // A parse that succeeds with few blocks must still have the parts allocated along the way: the
    // signature copy and both certificates. A record with a part silently missing would be caught
    // here.
    ASSERT_NE(signed_data->SignerInfo, nullptr);
    EXPECT_EQ(Copied(signed_data->SignerInfo->EncryptedDigest, signed_data->SignerInfo->EncryptedDigestLength),
              kSignature);
    ASSERT_NE(signed_data->Certificates, nullptr);
    EXPECT_NE(signed_data->Certificates->Next, nullptr);
  }
  // This also fails when no count was enough, because first_success is then still -1.
  EXPECT_GT(first_success, 5);
}

// --- fixtures made by OpenSSL and osslsigncode, read back by OpenSSL as the oracle ---

struct Pkcs7Free {
  void operator()(PKCS7 *p7) const { PKCS7_free(p7); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;

Pkcs7Ptr OpenSslPkcs7(const UINT8 *der, size_t length) {
  // d2i_PKCS7 moves the pointer it is given past what it has read, so it gets a copy. Octets after
  // the structure are not an error, and input that cannot be decoded gives an empty Pkcs7Ptr.
  const unsigned char *p = der;
  return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(length)));
}

std::string OpenSslDotted(const ASN1_OBJECT *object) {
  char buffer[128];
  // The last argument asks for the numeric form even when OpenSSL knows a name for the object, so
  // the text can be compared with Dotted().
  OBJ_obj2txt(buffer, sizeof(buffer), object, 1);
  return buffer;
}

// Reads both UTCTime and GeneralizedTime, so it serves signingTime and genTime alike. timegm takes
// the fields as UTC; mktime would shift them by the local time zone.
UINT32 OpenSslSeconds(const ASN1_TIME *time) {
  struct tm t = {};
  EXPECT_EQ(ASN1_TIME_to_tm(time, &t), 1);
  return static_cast<UINT32>(timegm(&t));
}

// The value's octets without leading zeros, so 00 8F 12 becomes 8F 12, the form in which a
// SignerInfo serial number is kept. A serial number of zero gives an empty vector.
Bytes OpenSslUnsigned(const ASN1_INTEGER *integer) {
  BIGNUM *bn = ASN1_INTEGER_to_BN(integer, nullptr);
  Bytes out(BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

// The content octets of the string. When the string is the value of a SEQUENCE in an ASN1_TYPE,
// OpenSSL keeps the full encoding in it, header included; the callers that read a token or an
// SpcIndirectDataContent depend on that.
Bytes OpenSslOctets(const ASN1_STRING *string) {
  return Bytes(ASN1_STRING_get0_data(string), ASN1_STRING_get0_data(string) + ASN1_STRING_length(string));
}

// The generic stack functions work without the typed accessors, so the renamed element type does
// not matter here. For a structure without signers the count is -1, which the callers' check for
// at least 1 also catches.
int OpenSslSignerCount(PKCS7 *p7) {
  return OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK *>(PKCS7_get_signer_info(p7)));
}
OSSL_PKCS7_SIGNER_INFO *OpenSslSigner(PKCS7 *p7, int index) {
  return static_cast<OSSL_PKCS7_SIGNER_INFO *>(
      OPENSSL_sk_value(reinterpret_cast<const OPENSSL_STACK *>(PKCS7_get_signer_info(p7)), index));
}

// The token DER in the first SignerInfo's unsigned attributes, or empty.
Bytes OpenSslTokenDer(OSSL_PKCS7_SIGNER_INFO *si) {
  ASN1_OBJECT *type = OBJ_txt2obj(Dotted(kTokenAttribute).c_str(), 1);
  // The search starts after index -1, thus at the first attribute. A negative result covers both a
  // missing attribute and a signer without unsigned attributes.
  const int index = X509at_get_attr_by_OBJ(si->unauth_attr, type, -1);
  ASN1_OBJECT_free(type);
  if (index < 0) return {};
  const ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(X509at_get_attr(si->unauth_attr, index), 0);
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) return {};
  // This includes the SEQUENCE header, so the result can be decoded again as a ContentInfo.
  return OpenSslOctets(value->value.sequence);
}

// The PSS salt length as written (0 when left out), and the one a verifier uses (20 by default).
struct PssSalt {
  // Kept apart because the parser records the written value while verification needs the effective
  // one: parameters without a saltLength give 0 and 20, a written 32 gives 32 and 32.
  UINT64 written;
  int effective;
};
PssSalt OpenSslPssSalt(const X509_ALGOR *algorithm) {
  const ASN1_OBJECT *oid = nullptr;
  int type = 0;
  const void *value = nullptr;
  X509_ALGOR_get0(&oid, &type, &value, algorithm);
  // An effective length of -1 marks a signature that needs no PSS setup; the caller then keeps the
  // default RSA padding.
  if (OBJ_obj2nid(oid) != NID_rsassaPss || type != V_ASN1_SEQUENCE) return {0, -1};
  RSA_PSS_PARAMS *params =
      static_cast<RSA_PSS_PARAMS *>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(RSA_PSS_PARAMS), algorithm->parameter));
  PssSalt salt = {0, 20};
  if (params != nullptr && params->saltLength != nullptr) {
    salt.written = static_cast<UINT64>(ASN1_INTEGER_get(params->saltLength));
    salt.effective = static_cast<int>(salt.written);
  }
  // The unpacked parameters are a new object and not part of the algorithm, so they are released
  // here; a null from a failed unpack is accepted.
  RSA_PSS_PARAMS_free(params);
  return salt;
}

// The signature value we copied must verify, under the signer's key, over the attributes we copied
// (or over the content when there are none): proof that both copies are exact.
bool SignatureVerifiesOverOurCopies(X509 *cert, const OSSL_PKCS7_SIGNER_INFO *si, const PKCS7_SIGNER_INFO &ours,
                                    const Bytes &content) {
  const EVP_MD *md = EVP_get_digestbyobj(si->digest_alg->algorithm);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  // Set by EVP_DigestVerifyInit and owned by ctx, so it is not freed separately.
  EVP_PKEY_CTX *pctx = nullptr;
  bool ok = EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, X509_get0_pubkey(cert)) == 1;
  const PssSalt salt = OpenSslPssSalt(si->digest_enc_alg);
  // For PSS the padding has to be set before the salt length, which OpenSSL accepts in PSS mode
  // only. MGF1 uses the same digest as the signature.
  if (ok && salt.effective >= 0) {
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, salt.effective) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md) == 1;
  }
  // The signature covers the attributes under the SET tag 0x31, although the message carries them
  // under [0]. The parser's copy already has that first octet, so it can be verified as it stands;
  // with the input's A0 a good signature would fail.
  const Bytes signed_octets = ours.AuthenticatedAttributes != nullptr
                                  ? Copied(ours.AuthenticatedAttributes, ours.AuthenticatedAttributesLength)
                                  : content;
  // OpenSSL reports a wrong signature as 0 and other errors possibly as a negative number;
  // comparing with 1 turns both into false.
  ok = ok && EVP_DigestVerify(ctx, ours.EncryptedDigest, ours.EncryptedDigestLength, signed_octets.data(),
                              signed_octets.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// The children of a constructed element, each with its header (single-octet tags, DER lengths).
std::vector<Bytes> Children(const Bytes &element) {
  // Returns the size of the header at a position and stores the content length. For 30 82 01 0A
  // the second octet announces two length octets, the length is 0x010A = 266 and the header takes
  // 4. at() throws on a read past the end, so a malformed element stops the test.
  auto header = [&element](size_t at, size_t *length) {
    const UINT8 first = element.at(at + 1);
    if (first < 0x80) {
      *length = first;
      return size_t{2};
    }
    const size_t count = first & 0x7F;
    *length = 0;
    for (size_t i = 0; i < count; i++) *length = (*length << 8) | element.at(at + 2 + i);
    return 2 + count;
  };
  size_t length = 0;
  // The children begin right after the element's own header and end where its stated length ends;
  // octets behind that are not looked at.
  size_t at = header(0, &length);
  const size_t end = at + length;
  std::vector<Bytes> children;
  while (at < end) {
    size_t child_length = 0;
    const size_t child_header = header(at, &child_length);
    children.emplace_back(element.begin() + static_cast<long>(at),
                          element.begin() + static_cast<long>(at + child_header + child_length));
    at += child_header + child_length;
  }
  return children;
}

// The encapContentInfo of a ContentInfo-wrapped SignedData, and the octets after its content type.
size_t TstWindowSize(const Bytes &content_info) {
  // Read from the inside out: the second child of the ContentInfo is the [0], its first child the
  // SignedData, and the third child of that, after version and digestAlgorithms, the
  // encapContentInfo.
  const std::vector<Bytes> encap = Children(Children(Children(Children(content_info)[1])[0])[2]);
  return Concat(std::vector<Bytes>(encap.begin() + 1, encap.end())).size();
}
// The same token with filler after the eContent, inside the encapContentInfo, so that the octets
// after the content type reach the minimum; the TSTInfo and everything its signature covers stay as
// they were.
Bytes PadTstWindow(const Bytes &content_info, size_t minimum) {
  std::vector<Bytes> info = Children(content_info);
  std::vector<Bytes> signed_data = Children(Children(info[1])[0]);
  std::vector<Bytes> encap = Children(signed_data[2]);
  const size_t window = TstWindowSize(content_info);
  // Keeps the content type and the eContent and drops what else stood there.
  encap.resize(2);
  // The filler's content alone closes the gap and its header comes on top, so the window ends a
  // little above the minimum. From 120 to 256 the content is 136 octets, the header 3, and the
  // window becomes 259.
  if (window < minimum) encap.push_back(Octets(Bytes(minimum - window, 0x00)));
  // The enclosing elements are built anew, because a longer encapContentInfo changes the length in
  // each header around it.
  signed_data[2] = Seq(encap);
  return Seq({info[0], Ctx(0, Seq(signed_data))});
}
Bytes UnpadTstWindow(const Bytes &content_info) {
  std::vector<Bytes> info = Children(content_info);
  std::vector<Bytes> signed_data = Children(Children(info[1])[0]);
  std::vector<Bytes> encap = Children(signed_data[2]);
  // Two children remain, the content type and the eContent, so a token without filler is merely
  // encoded again.
  encap.resize(2);
  signed_data[2] = Seq(encap);
  return Seq({info[0], Ctx(0, Seq(signed_data))});
}
// The SignedData with the token in its first SignerInfo's first unsigned attribute replaced.
Bytes ReplaceToken(const Bytes &content_info, const Bytes &token) {
  std::vector<Bytes> info = Children(content_info);
  std::vector<Bytes> signed_data = Children(Children(info[1])[0]);
  // The signerInfos must be the last field of the SignedData and the unsigned attributes the last
  // field of the signer, as in the fixtures that carry a token. With other input back() would pick
  // the wrong element.
  std::vector<Bytes> signers = Children(signed_data.back());
  std::vector<Bytes> signer = Children(signers[0]);
  std::vector<Bytes> attributes = Children(signer.back());
  // The attribute keeps its type and gets a new value SET. Unsigned attributes are not covered by
  // the outer signature, so that signature still verifies after the exchange.
  attributes[0] = Seq({Children(attributes[0])[0], Set({token})});
  signer.back() = Tlv(0xA1, Concat(attributes));
  signers[0] = Seq(signer);
  signed_data.back() = Set(signers);
  return Seq({info[0], Ctx(0, Seq(signed_data))});
}

// Would the TSTInfo parse succeed, by OpenSSL's reading of the token: version 1 and an imprint under
// a digest the driver computes, holding a value of that digest's length. Policy, accuracy, ordering,
// nonce and tsa may be anything RFC 3161 allows.
bool TokenIsAcceptable(TS_TST_INFO *tst) {
  TS_MSG_IMPRINT *imprint = TS_TST_INFO_get_msg_imprint(tst);
  const std::string algorithm = OpenSslDotted(TS_MSG_IMPRINT_get_algo(imprint)->algorithm);
  const std::map<std::string, int> sizes = {
      {Dotted(kSha1), 20}, {Dotted(kSha256), 32}, {Dotted(kSha384), 48}, {Dotted(kSha512), 64}};
  const auto size = sizes.find(algorithm);
  return TS_TST_INFO_get_version(tst) == 1 && size != sizes.end() &&
         ASN1_STRING_length(TS_MSG_IMPRINT_get_msg(imprint)) == size->second;
}

// Pairs of a fixture name and a genTime in seconds, separated by white space. A file that cannot
// be opened gives an empty map, which the size check in FixtureTokensWithAFullWindow reports.
std::map<std::string, UINT32> FixtureTimestamps() {
  std::map<std::string, UINT32> out;
  std::ifstream in(pkcs7_test::FixturePath("timestamps.txt"));
  std::string name;
  UINT32 seconds;
  while (in >> name >> seconds) out[name] = seconds;
  return out;
}

class SignedDataFixtureTest : public SignedDataTest {
 protected:
  void SetUp() override {
    SignedDataTest::SetUp();
    // The octets the detached and embedded fixtures are signed over; the comparison needs them
    // when a signer has no attributes.
    data_ = pkcs7_test::Fixture("data.bin");
  }

  // Our record against OpenSSL's reading of the same octets; tokens recursively.
  void CompareWithOpenSsl(PKCS7 *p7, const PKCS7_SIGNED_DATA *ours, const UINT8 *base, const Bytes &der,
                          const std::string &where, const Bytes &content, bool signature_valid = true) {
    ASSERT_NE(p7, nullptr) << where;
    ASSERT_NE(ours, nullptr) << where;
    ASSERT_TRUE(PKCS7_type_is_signed(p7)) << where;
    PKCS7_SIGNED *sign = p7->d.sign;
    EXPECT_EQ(Dotted(ours->ContentType), OpenSslDotted(sign->contents->type)) << where;
    const X509_ALGOR *first_digest =
        static_cast<const X509_ALGOR *>(OPENSSL_sk_value(reinterpret_cast<const OPENSSL_STACK *>(sign->md_algs), 0));
    EXPECT_EQ(Dotted(ours->DigestAlgorithm), OpenSslDotted(first_digest->algorithm)) << where;

    // Certificates: the same ones, in the same order, where they stand in the input.
    const X509_CERT *cert = ours->Certificates;
    size_t from = 0;  // a certificate carried twice stands after the previous one
    for (int i = 0; i < sk_X509_num(sign->cert); i++, cert = cert->Next) {
      ASSERT_NE(cert, nullptr) << where << " certificate " << i;
      unsigned char *encoded = nullptr;
      const int length = i2d_X509(sk_X509_value(sign->cert, i), &encoded);
      const Bytes expected(encoded, encoded + length);
      OPENSSL_free(encoded);
      EXPECT_EQ(Copied(cert->Der, cert->DerLength), expected) << where << " certificate " << i;
      const size_t at = from + pkcs7_test::Find(Bytes(der.begin() + static_cast<long>(from), der.end()), expected);
      EXPECT_EQ(cert->Der, base + at) << where << " certificate " << i;
      from = at + expected.size();
    }
    EXPECT_EQ(cert, nullptr) << where << ": more certificates than OpenSSL sees";

    ASSERT_GE(OpenSslSignerCount(p7), 1) << where;
    OSSL_PKCS7_SIGNER_INFO *si = OpenSslSigner(p7, 0);
    const PKCS7_SIGNER_INFO *info = ours->SignerInfo;
    ASSERT_NE(info, nullptr) << where;
    EXPECT_EQ(info->Version, static_cast<UINT32>(ASN1_INTEGER_get(si->version))) << where;
    const unsigned char *issuer_der = nullptr;
    size_t issuer_length = 0;
    ASSERT_EQ(X509_NAME_get0_der(si->issuer_and_serial->issuer, &issuer_der, &issuer_length), 1);
    pkcs7_test::ExactBuffer &issuer = Own(Bytes(issuer_der, issuer_der + issuer_length));
    X509_NAME expected_issuer = {};
    const UINT8 *next = nullptr;
    ASSERT_EQ(X509ParseName(issuer.data(), issuer.size(), &expected_issuer, &next), 0) << where;
    EXPECT_EQ(X509CompareNames(&info->Issuer, &expected_issuer), 0) << where;
    EXPECT_EQ(Copied(info->SerialNumber, info->SerialNumberLength), OpenSslUnsigned(si->issuer_and_serial->serial))
        << where;
    EXPECT_EQ(Dotted(info->DigestAlgorithm), OpenSslDotted(si->digest_alg->algorithm)) << where;
    EXPECT_EQ(Dotted(info->SignatureAlgorithm.Algorithm), OpenSslDotted(si->digest_enc_alg->algorithm)) << where;
    // The salt length OpenSSL verifies with, RFC 4055's 20 when the parameters leave it out; 0 when not PSS.
    const PssSalt salt = OpenSslPssSalt(si->digest_enc_alg);
    EXPECT_EQ(info->SignatureAlgorithm.PssSaltLength, salt.effective < 0 ? 0u : static_cast<UINT64>(salt.effective))
        << where;
    EXPECT_EQ(Copied(info->EncryptedDigest, info->EncryptedDigestLength), OpenSslOctets(si->enc_digest)) << where;

    if (sk_X509_ATTRIBUTE_num(si->auth_attr) > 0) {
      ASSERT_NE(info->MessageDigest, nullptr) << where;
      EXPECT_EQ(info->AuthenticatedAttributes[0], 0x31) << where;
      EXPECT_EQ(Copied(info->MessageDigest, info->MessageDigestLength),
                OpenSslOctets(PKCS7_digest_from_attributes(si->auth_attr)))
          << where;
      ASN1_TYPE *content_type = PKCS7_get_signed_attribute(si, NID_pkcs9_contentType);
      ASSERT_NE(content_type, nullptr) << where;
      EXPECT_EQ(Dotted(info->ContentTypeAttribute), OpenSslDotted(content_type->value.object)) << where;
      ASN1_TYPE *signing_time = PKCS7_get_signed_attribute(si, NID_pkcs9_signingTime);
      if (signing_time != nullptr) {
        EXPECT_EQ(info->SigningTime, OpenSslSeconds(signing_time->value.utctime)) << where;
      }
    } else {
      EXPECT_EQ(info->AuthenticatedAttributes, nullptr) << where;
      EXPECT_EQ(info->MessageDigest, nullptr) << where;
    }
    X509 *signer =
        X509_find_by_issuer_and_serial(sign->cert, si->issuer_and_serial->issuer, si->issuer_and_serial->serial);
    if (signer != nullptr) {
      EXPECT_EQ(SignatureVerifiesOverOurCopies(signer, si, *info, content), signature_valid) << where;
    }

    // The token, when OpenSSL finds one, is attached exactly when its TSTInfo meets our rules.
    const Bytes token_der = OpenSslTokenDer(si);
    if (token_der.empty()) {
      EXPECT_EQ(ours->TimeStampToken, nullptr) << where;
      return;
    }
    // OpenSSL reads the token without the filler a test may have added.
    const Bytes unpadded = UnpadTstWindow(token_der);
    Pkcs7Ptr token = OpenSslPkcs7(unpadded.data(), unpadded.size());
    ASSERT_NE(token, nullptr) << where;
    TS_TST_INFO *tst = PKCS7_to_TS_TST_INFO(token.get());
    ASSERT_NE(tst, nullptr) << where;
    const bool acceptable = TokenIsAcceptable(tst);
    EXPECT_EQ(ours->TimeStampToken != nullptr, acceptable) << where;
    if (ours->TimeStampToken != nullptr) {
      const PKCS7_SIGNER_INFO *tst_info = ours->TimeStampToken->TimeStampInfo;
      ASSERT_NE(tst_info, nullptr) << where;
      EXPECT_EQ(ours->TimeStampInfo, tst_info) << where;
      EXPECT_EQ(tst_info->SigningTime, OpenSslSeconds(TS_TST_INFO_get_time(tst))) << where;
      EXPECT_EQ(Bytes(tst_info->SerialNumber, tst_info->SerialNumber + tst_info->SerialNumberLength),
                OpenSslUnsigned(TS_TST_INFO_get_serial(tst)))
          << where;
      TS_MSG_IMPRINT *imprint = TS_TST_INFO_get_msg_imprint(tst);
      EXPECT_EQ(Dotted(tst_info->DigestAlgorithm), OpenSslDotted(TS_MSG_IMPRINT_get_algo(imprint)->algorithm)) << where;
      EXPECT_EQ(Copied(tst_info->MessageDigest, tst_info->MessageDigestLength),
                OpenSslOctets(TS_MSG_IMPRINT_get_msg(imprint)))
          << where;
      // The token's signed content is the TSTInfo DER itself.
      const Bytes tst_der = Copied(ours->TimeStampToken->Content, ours->TimeStampToken->ContentLength);
      CompareWithOpenSsl(token.get(), ours->TimeStampToken, base, der, where + " token", tst_der,
                         where.find("authenticode-ts-bad-signature") == std::string::npos);
      const Bytes token_digest = Copied(ours->TimeStampToken->SignerInfo->MessageDigest,
                                        ours->TimeStampToken->SignerInfo->MessageDigestLength);
      EXPECT_EQ(pkcs7_test::OpenSslDigest("SHA256", tst_der), token_digest) << where;
    }
    TS_TST_INFO_free(tst);
  }

  Bytes data_;
};

TEST_F(SignedDataFixtureTest, FieldsAgreeWithOpenSsl) {
  const char *const names[] = {
      "detached-sha1.p7",
      "detached-sha256.p7",
      "detached-sha384.p7",
      "detached-sha512.p7",
      "embedded-sha256.p7",
      "detached-noattr-sha256.p7",
      "embedded-noattr-sha256.p7",
      "pss-sha256-salt20.p7",
      "pss-sha256-salt32.p7",
      "pss-sha256-salt64.p7",
      "pss-sha512-salt64.p7",
      "two-signers.p7",
      "order-signer-int-root.p7",
      "order-root-int-signer.p7",
      "order-int-signer-root.p7",
      "order-signer-root-int.p7",
      "with-unrelated.p7",
      "only-signer.p7",
      "no-signer-cert.p7",
      "chain-no-bc.p7",
      "path.p7",
      "detached-ts-sha256.p7",
      "authenticode-sha1.p7",
      "authenticode-sha256.p7",
      "authenticode-sha384.p7",
      "authenticode-sha512.p7",
      "authenticode-ts-sha256.p7",
      "authenticode-ts-sha1-imprint.p7",
      "authenticode-ts-bad-signature.p7",
      "authenticode-ts-wrong-imprint.p7",
      "authenticode-ts-nonce.p7",
      "authenticode-ts-other-policy.p7",
      "authenticode-ts-no-accuracy.p7",
      "authenticode-ts-sha256withrsa.p7",
      "authenticode-builtin-ts.p7",
  };
  for (const char *name : names) {
    ArenaReset();
    const Bytes der = pkcs7_test::Fixture(name);
    ASSERT_FALSE(der.empty()) << name;
    const PKCS7_SIGNED_DATA *ours = ParseSignedData(der);
    const UINT8 *base = Last();
    Pkcs7Ptr p7 = OpenSslPkcs7(der.data(), der.size());
    // Embedded id-data content is the eContent OCTET STRING's value, as OpenSSL reads it; detached
    // content is not there. Authenticode's is the SpcIndirectDataContent without its header.
    const bool indirect = std::string(name).rfind("authenticode", 0) == 0;
    ASSERT_NE(ours, nullptr) << name;
    Bytes content = data_;
    if (indirect) {
      ASSERT_NE(ours->Content, nullptr) << name;
      content = Copied(ours->Content, ours->ContentLength);
      const Bytes encoded = OpenSslOctets(p7->d.sign->contents->d.other->value.sequence);
      EXPECT_EQ(Tlv(0x30, content), encoded) << name;
    } else if (p7->d.sign->contents->d.data != nullptr) {
      const ASN1_OCTET_STRING *embedded = p7->d.sign->contents->d.data;
      EXPECT_EQ(Copied(ours->Content, ours->ContentLength), Bytes(embedded->data, embedded->data + embedded->length))
          << name;
      EXPECT_EQ(Copied(ours->Content, ours->ContentLength), data_) << name;
    } else {
      EXPECT_EQ(ours->Content, nullptr) << name;
    }
    CompareWithOpenSsl(p7.get(), ours, base, der, name, content);
  }
}

TEST_F(SignedDataFixtureTest, AuthenticodeDigests) {
  for (const char *digest : {"sha1", "sha256", "sha384", "sha512"}) {
    const std::string name = std::string("authenticode-") + digest;
    const PKCS7_SIGNED_DATA *ours = ParseFixture(name + ".p7");
    ASSERT_NE(ours, nullptr) << name;
    // The .digest file holds the expected image digest, the value inside the DigestInfo, which is
    // not the digest of the SpcIndirectDataContent checked further down.
    EXPECT_EQ(Copied(ours->IndirectDigest, ours->IndirectDigestLength), pkcs7_test::Fixture(name + ".digest")) << name;
    // The signer's messageDigest covers the SpcIndirectDataContent's content octets.
    std::string upper = digest;
    for (char &c : upper) c = static_cast<char>(toupper(c));
    EXPECT_EQ(pkcs7_test::OpenSslDigest(upper.c_str(), Copied(ours->Content, ours->ContentLength)),
              Copied(ours->SignerInfo->MessageDigest, ours->SignerInfo->MessageDigestLength))
        << name;
  }
}

// The fixture tokens: those whose TSTInfo meets the rules are attached, with the genTime the fixture
// list gives and every field as OpenSSL reads it. The same tokens with filler after the eContent are
// not: the encapContentInfo ends with its content.
TEST_F(SignedDataFixtureTest, FixtureTokensWithAFullWindow) {
  const std::map<std::string, UINT32> times = FixtureTimestamps();
  const std::map<std::string, bool> attached = {
      {"authenticode-ts-sha256", true},        {"authenticode-ts-sha1-imprint", true},
      {"authenticode-ts-bad-signature", true}, {"authenticode-ts-wrong-imprint", true},
      {"authenticode-ts-sha256withrsa", true}, {"detached-ts-sha256", true},
      {"authenticode-ts-nonce", true},         {"authenticode-ts-other-policy", true},
      {"authenticode-ts-no-accuracy", true},   {"authenticode-builtin-ts", true},
  };
  ASSERT_EQ(times.size(), attached.size());
  for (const auto &[name, expected] : attached) {
    ArenaReset();
    const Bytes original = pkcs7_test::Fixture(name + ".p7");
    Pkcs7Ptr original_p7 = OpenSslPkcs7(original.data(), original.size());
    ASSERT_NE(original_p7, nullptr) << name;
    const Bytes token = OpenSslTokenDer(OpenSslSigner(original_p7.get(), 0));
    // Filler after the token's eContent is octets its signature does not cover: the token is not
    // attached, and the outer signer stands.
    {
      ArenaReset();
      const Bytes padded = ReplaceToken(original, PadTstWindow(token, TstWindowSize(token) + 1));
      const PKCS7_SIGNED_DATA *ours = ParseSignedData(padded);
      ASSERT_NE(ours, nullptr) << name;
      EXPECT_EQ(ours->TimeStampToken, nullptr) << name;
    }
    for (const Bytes &der : {original}) {
      ArenaReset();
      const PKCS7_SIGNED_DATA *ours = ParseSignedData(der);
      const UINT8 *base = Last();
      ASSERT_NE(ours, nullptr) << name;
      EXPECT_EQ(ours->TimeStampToken != nullptr, expected) << name;
      if (expected && name != "authenticode-ts-wrong-imprint") {
        ASSERT_NE(ours->TimeStampInfo, nullptr) << name;
        EXPECT_EQ(ours->TimeStampInfo->SigningTime, times.at(name)) << name;
        // The imprint is made over the outer signature value.
        const char *digest = name == "authenticode-ts-sha1-imprint" ? "SHA1" : "SHA256";
        EXPECT_EQ(Copied(ours->TimeStampInfo->MessageDigest, ours->TimeStampInfo->MessageDigestLength),
                  pkcs7_test::OpenSslDigest(
                      digest, Copied(ours->SignerInfo->EncryptedDigest, ours->SignerInfo->EncryptedDigestLength)))
            << name;
      }
      Pkcs7Ptr p7 = OpenSslPkcs7(der.data(), der.size());
      const bool indirect = name.rfind("authenticode", 0) == 0;
      CompareWithOpenSsl(p7.get(), ours, base, der, name, indirect ? Copied(ours->Content, ours->ContentLength) : data_);
    }
  }
}

TEST_F(SignedDataFixtureTest, BareIsTheInsideOfTheContentInfo) {
  const Bytes wrapped = pkcs7_test::Fixture("detached-sha256.p7");
  const Bytes bare = pkcs7_test::Fixture("bare-sha256.p7");
  const size_t at = pkcs7_test::Find(wrapped, bare);
  // The bare file must occur in the wrapped one as a single run of octets; otherwise the base
  // below would mean nothing.
  ASSERT_NE(at, std::string::npos);
  const PKCS7_SIGNED_DATA *from_wrapped = ParseSignedData(wrapped);
  const UINT8 *wrapped_base = Last() + at;
  const PKCS7_SIGNED_DATA *from_bare = ParseSignedData(bare);
  ASSERT_NE(from_bare, nullptr);
  // A failed parse of the wrapped form needs no check of its own: Describe gives "none" for it,
  // which differs from the text of the record asserted above.
  EXPECT_EQ(Describe(from_bare, Last()), Describe(from_wrapped, wrapped_base));
}

TEST_F(SignedDataFixtureTest, PssParameters) {
  struct Case {
    const char *name;
    Arcs hash;
    UINT64 salt;
  };
  const Case cases[] = {{"pss-sha256-salt20.p7", kSha256, 20},
                        {"pss-sha256-salt32.p7", kSha256, 32},
                        {"pss-sha256-salt64.p7", kSha256, 64},
                        {"pss-sha512-salt64.p7", kSha512, 64}};
  for (const Case &c : cases) {
    const PKCS7_SIGNED_DATA *ours = ParseFixture(c.name);
    ASSERT_NE(ours, nullptr) << c.name;
    const PKCS7_SIGNATURE_ALGORITHM &algorithm = ours->SignerInfo->SignatureAlgorithm;
    EXPECT_EQ(Dotted(algorithm.Algorithm), "1.2.840.113549.1.1.10") << c.name;
    EXPECT_EQ(Dotted(algorithm.PssHashAlgorithm), Dotted(c.hash)) << c.name;
    EXPECT_EQ(algorithm.PssSaltLength, c.salt) << c.name;
  }
}

}  // namespace
