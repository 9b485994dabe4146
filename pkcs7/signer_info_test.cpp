#include <gtest/gtest.h>

#include <string>
#include <vector>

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
using host::Rdn;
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


// Takes only the used prefix of the fixed-size array. The parser has already dropped leading
// zeros, so an encoded 00 8F 12 comes back as 8F 12, and a serial number of zero comes back empty.
Bytes Serial(const PKCS7_SIGNER_INFO &info) {
  return Bytes(info.SerialNumber, info.SerialNumber + info.SerialNumberLength);
}

// Filler of SHA-256's length. The parser copies a digest of any non-zero length and does not
// compare it with digestAlgorithm.
const Bytes kDigest = Bytes(32, 0xD1);
// At 256 octets the DER length no longer fits the short form, so parsing this element also covers
// a multi-octet length. Nothing here verifies the signature, so its value is arbitrary.
const Bytes kSignature = Bytes(256, 0x5C);

Bytes MessageDigestAttribute(const Bytes &digest) { return Attribute(kMessageDigest, {Octets(digest)}); }
const Bytes kContentTypeData = Attribute(kContentType, {Oid(kIdData)});
Bytes AuthenticatedAttributes(const std::vector<Bytes> &attributes) { return pkcs7_test::SignedAttributes(attributes); }

// A SignerInfo assembled from its fields; each test replaces the ones it is about.
struct SignerInfoParts {
  // The one version accepted: value 1, encoded in a single octet.
  Bytes version = Int({0x01});
  // The leading 0x00 keeps the INTEGER positive, since 0x8F has its top bit set. The parser strips
  // it, so tests expect the serial number 8F 12.
  Bytes sid = Seq({Name("Signer CA"), Int({0x00, 0x8F, 0x12})});
  Bytes digest_algorithm = AlgId(kSha256);
  // Holds both binding attributes and a signingTime. The tag 0x17 is UTCTime, and the text means
  // 2025-08-01 17:23:33 UTC, or 1754069013 seconds since 1970.
  Bytes attributes = AuthenticatedAttributes({Attribute(kContentType, {Oid(kIdData)}), MessageDigestAttribute(kDigest),
                                              Attribute(kSigningTime, {Tlv(0x17, Text("250801172333Z"))})});
  Bytes signature_algorithm = AlgId(kRsa);
  Bytes encrypted_digest = Octets(kSignature);
  // Octets inside the SEQUENCE after encryptedDigest, where unsigned attributes go.
  // Pkcs7ParseSignerInfo does not read them; it leaves the cursor at their start.
  Bytes after_digest;

  // The order is the one in which Pkcs7ParseSignerInfo reads the elements. A cleared member
  // contributes no octets at all, so clear() omits that field, and the outer length is worked out
  // afresh from what remains.
  Bytes Der() const {
    return Seq({version, sid, digest_algorithm, attributes, signature_algorithm, encrypted_digest, after_digest});
  }
};

Bytes SigningCertificate(const Bytes &general_names, const Bytes &serial) {
  return Attribute(kSigningCertificate, {Seq({Seq({Seq({Octets(Bytes(20, 0xCE)), Seq({general_names, serial})})})})});
}

ALGORITHM_ID IdData() { return host::OidFromArcs(kIdData); }

class SignerInfoTest : public pkcs7_test::Pkcs7Test {
 protected:
  // Parses the SignerInfo at the start of bytes, the window being all of them.
  PKCS7_SIGNER_INFO *Parse(const Bytes &bytes, const UINT8 **cursor_out = nullptr) {
    pkcs7_test::ExactBuffer &buffer = Own(bytes);
    reason_ = REFUSAL_NONE;
    DER_CURSOR cursor = DerCursor(buffer.data(), buffer.size(), &reason_);
    PKCS7_SIGNER_INFO *info = nullptr;
    DER_CURSOR unsigned_attributes;
    if (Pkcs7ParseSignerInfo(&cursor, &info, &unsigned_attributes) != 0) {
      EXPECT_EQ(cursor.Offset, 0u) << "the cursor moves only on success";
      EXPECT_NE(reason_, REFUSAL_NONE) << "a refusal names its reason";
      return nullptr;
    }
    EXPECT_EQ(reason_, REFUSAL_NONE);
    if (cursor_out != nullptr) *cursor_out = unsigned_attributes.Base;
    return info;
  }
  std::string IssuerText(const PKCS7_SIGNER_INFO &info) {
    CHAR8 text[256];
    X509NameToText(&info.Issuer, text, sizeof(text));
    return text;
  }
  REFUSAL reason_ = REFUSAL_NONE;
};

// The case's reason against the one recorded in reason_, named in words when they differ.
#define EXPECT_REASON(c) \
  EXPECT_EQ(static_cast<int>(reason_), static_cast<int>((c).reason)) << (c).name << ": " << RefusalText(reason_)

// --- Pkcs7CopyOctetString ---

TEST_F(SignerInfoTest, CopyOctetStringCopiesTheContentAndMovesTheCursor) {
  const Bytes der = Concat({Octets({0x01, 0x02, 0x03}), {0xEE}});
  pkcs7_test::ExactBuffer &buffer = Own(der);
  DER_CURSOR cursor = DerCursor(buffer.data(), buffer.size(), nullptr);
  UINT8 *copy = nullptr;
  UINTN length = 0;
  ASSERT_EQ(Pkcs7CopyOctetString(&cursor, &copy, &length, SIGNER_INFO_FAILURE_SIGNATURE), 0);
  EXPECT_EQ(Copied(copy, length), Bytes({0x01, 0x02, 0x03}));
  EXPECT_NE(copy, buffer.data() + 2) << "an arena copy, not a pointer into the input";
  EXPECT_EQ(cursor.Offset, 5u);
}

TEST_F(SignerInfoTest, CopyOctetStringRefusals) {
  struct Case {
    const char *name;
    Bytes der;
    size_t size;  // the window; npos for the whole of der
    REFUSAL reason;
  };
  const Case cases[] = {
      {"empty OCTET STRING", {0x04, 0x00}, std::string::npos, SIGNER_INFO_FAILURE_SIGNATURE},
      {"INTEGER", {0x02, 0x01, 0x05}, std::string::npos, SIGNER_INFO_FAILURE_SIGNATURE},
      {"context-specific tag 4", {0x84, 0x01, 0x05}, std::string::npos, SIGNER_INFO_FAILURE_SIGNATURE},
      {"longer than the data", {0x04, 0x05, 0x01, 0x02}, std::string::npos, DER_FAILURE_CONTENT_TRUNCATED},
      {"longer than the window", {0x04, 0x02, 0x01, 0x02}, 3, DER_FAILURE_CONTENT_TRUNCATED},
      {"empty window", {0x04, 0x01, 0x01}, 0, SIGNER_INFO_FAILURE_SIGNATURE},
  };
  for (const Case &c : cases) {
    pkcs7_test::ExactBuffer &buffer = Own(c.der);
    REFUSAL reason = REFUSAL_NONE;
    DER_CURSOR cursor = DerCursor(buffer.data(), c.size == std::string::npos ? buffer.size() : c.size, &reason);
    UINT8 *copy = nullptr;
    UINTN length = 7;
    EXPECT_EQ(Pkcs7CopyOctetString(&cursor, &copy, &length, SIGNER_INFO_FAILURE_SIGNATURE), -1) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    EXPECT_EQ(copy, nullptr) << c.name;
    EXPECT_EQ(cursor.Offset, 0u) << c.name;
  }
}

TEST_F(SignerInfoTest, CopyOctetStringReleasesThePreviousCopyOnlyWhenItReplacesIt) {
  pkcs7_test::ExactBuffer &first = Own(Octets(Bytes(200, 0x11)));
  pkcs7_test::ExactBuffer &second = Own(Octets({0x22}));
  pkcs7_test::ExactBuffer &bad = Own({0x04, 0x00});
  const size_t before = BlocksInUse();
  UINT8 *copy = nullptr;
  UINTN length = 0;
  DER_CURSOR cursor = DerCursor(first.data(), first.size(), nullptr);
  ASSERT_EQ(Pkcs7CopyOctetString(&cursor, &copy, &length, SIGNER_INFO_FAILURE_SIGNATURE), 0);
  EXPECT_EQ(BlocksInUse(), before + 1);

  cursor = DerCursor(bad.data(), bad.size(), nullptr);
  UINT8 *const kept = copy;
  EXPECT_EQ(Pkcs7CopyOctetString(&cursor, &copy, &length, SIGNER_INFO_FAILURE_SIGNATURE), -1);
  EXPECT_EQ(copy, kept) << "a refused element leaves the earlier copy";
  EXPECT_EQ(Copied(copy, length), Bytes(200, 0x11));

  cursor = DerCursor(second.data(), second.size(), nullptr);
  ASSERT_EQ(Pkcs7CopyOctetString(&cursor, &copy, &length, SIGNER_INFO_FAILURE_SIGNATURE), 0);
  EXPECT_EQ(Copied(copy, length), Bytes({0x22}));
  EXPECT_EQ(BlocksInUse(), before + 1) << "the first block was given back";
}

// --- Pkcs7ParseIssuerAndSerial ---

TEST_F(SignerInfoTest, IssuerAndSerialStripsLeadingZerosOfTheSerialNumber) {
  struct Case {
    Bytes integer;
    Bytes stored;
  };
  const Case cases[] = {
      {{0x00, 0x8F, 0x12}, {0x8F, 0x12}},
      {{0x7F}, {0x7F}},
      {{0x00}, {}},
      {Bytes(24, 0x11), Bytes(24, 0x11)},
      {Concat({{0x00}, Bytes(24, 0x91)}), Bytes(24, 0x91)},
  };
  for (const Case &c : cases) {
    const Bytes der = Concat({Name("Issuer"), Int(c.integer), {0xEE, 0xEE}});
    pkcs7_test::ExactBuffer &buffer = Own(der);
    PKCS7_SIGNER_INFO info = {};
    DER_CURSOR cursor = DerCursor(buffer.data(), buffer.size(), nullptr);
    ASSERT_EQ(Pkcs7ParseIssuerAndSerial(&cursor, &info), 0) << c.integer.size();
    EXPECT_EQ(Serial(info), c.stored);
    EXPECT_EQ(cursor.Offset, buffer.size() - 2) << "the cursor ends after the INTEGER";
    EXPECT_EQ(IssuerText(info), "CN=Issuer");
  }
  // Only DER's one spelling of the serial: a leading octet that repeats the sign of the next one, or
  // no octet at all, fails.
  for (const Bytes &integer : {Bytes({0x00, 0x00}), Bytes({}), Bytes({0x00, 0x7F}), Bytes({0xFF, 0x80}),
                               Concat({{0x00, 0x00}, Bytes(24, 0x11)})}) {
    pkcs7_test::ExactBuffer &buffer = Own(Concat({Name("Issuer"), Int(integer)}));
    PKCS7_SIGNER_INFO info = {};
    REFUSAL reason = REFUSAL_NONE;
    DER_CURSOR cursor = DerCursor(buffer.data(), buffer.size(), &reason);
    EXPECT_EQ(Pkcs7ParseIssuerAndSerial(&cursor, &info), -1) << integer.size();
    EXPECT_EQ(reason, SIGNER_INFO_FAILURE_SERIAL_NUMBER) << integer.size();
  }
}

TEST_F(SignerInfoTest, IssuerAndSerialRefusals) {
  struct Case {
    const char *name;
    Bytes der;
    size_t cut;  // octets of der outside the window
    REFUSAL reason;
  };
  const Case cases[] = {
      {"25 significant octets", Concat({Name("Issuer"), Int(Bytes(25, 0x11))}), 0, SIGNER_INFO_FAILURE_SERIAL_NUMBER},
      {"25 significant octets after a zero", Concat({Name("Issuer"), Int(Concat({{0x00}, Bytes(25, 0x80)}))}), 0,
       SIGNER_INFO_FAILURE_SERIAL_NUMBER},
      {"no serial number", Name("Issuer"), 0, SIGNER_INFO_FAILURE_SERIAL_NUMBER},
      {"serial number not an INTEGER", Concat({Name("Issuer"), Octets({0x01})}), 0, SIGNER_INFO_FAILURE_SERIAL_NUMBER},
      {"serial number past the end", Concat({Name("Issuer"), Int({0x01, 0x02})}), 1, DER_FAILURE_CONTENT_TRUNCATED},
      {"issuer not a SEQUENCE", Concat({Set({Rdn(kCommonName, "Issuer")}), Int({0x01})}), 0, SIGNER_INFO_FAILURE_SID_MALFORMED},
      {"issuer with an empty RDN", Concat({Seq({Set({})}), Int({0x01})}), 0, SIGNER_INFO_FAILURE_SID_MALFORMED},
  };
  for (const Case &c : cases) {
    pkcs7_test::ExactBuffer &buffer = Own(c.der);
    PKCS7_SIGNER_INFO info = {};
    REFUSAL reason = REFUSAL_NONE;
    DER_CURSOR cursor = DerCursor(buffer.data(), buffer.size() - c.cut, &reason);
    EXPECT_EQ(Pkcs7ParseIssuerAndSerial(&cursor, &info), -1) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    EXPECT_EQ(info.SerialNumberLength, 0u) << c.name;
  }
  PKCS7_SIGNER_INFO info = {};
  DER_CURSOR empty = DerCursor(nullptr, 0, nullptr);
  EXPECT_EQ(Pkcs7ParseIssuerAndSerial(&empty, &info), -1) << "an empty window";
  EXPECT_EQ(Pkcs7ParseIssuerAndSerial(nullptr, &info), -1);
}

// --- Pkcs7ParseSignatureAlgorithm ---

TEST_F(SignerInfoTest, SignatureAlgorithmWithAndWithoutPssParameters) {
  const Bytes hash = Ctx(0, AlgId(kSha256));
  const Bytes mgf = Ctx(1, Seq({Oid(kMgf1), AlgId(kSha256)}));
  struct Case {
    const char *name;
    Bytes der;
    Arcs algorithm;
    std::string pss_hash;  // dotted, empty when none
    UINT64 salt;
    std::string mgf1_hash = "";  // dotted; RFC 4055's default, SHA-1, when left empty
  };
  const Case cases[] = {
      {"rsaEncryption without parameters", Seq({Oid(kRsa)}), kRsa, "", 0},
      {"rsaEncryption with NULL", AlgId(kRsa), kRsa, "", 0},
      // An absent saltLength is RFC 4055's default, 20.
      {"PSS with hashAlgorithm only", Seq({Oid(kPss), Seq({hash})}), kPss, Dotted(kSha256), 20},
      {"PSS without saltLength", Seq({Oid(kPss), Seq({hash, mgf})}), kPss, Dotted(kSha256), 20, Dotted(kSha256)},
      {"PSS salt without maskGenAlgorithm", Seq({Oid(kPss), Seq({hash, Ctx(2, Int({0x20}))})}), kPss, Dotted(kSha256),
       32},
      {"PSS hashAlgorithm without NULL", Seq({Oid(kPss), Seq({Ctx(0, Seq({Oid(kSha256)}))})}), kPss, Dotted(kSha256),
       20},
      {"PSS salt 32", Seq({Oid(kPss), Seq({hash, mgf, Ctx(2, Int({0x20}))})}), kPss, Dotted(kSha256), 32, Dotted(kSha256)},
      {"PSS salt in two octets", Seq({Oid(kPss), Seq({hash, mgf, Ctx(2, Int({0x00, 0xDE}))})}), kPss, Dotted(kSha256),
       222, Dotted(kSha256)},
      {"PSS salt 0", Seq({Oid(kPss), Seq({hash, mgf, Ctx(2, Int({0x00}))})}), kPss, Dotted(kSha256), 0, Dotted(kSha256)},
      // RFC 4055 3.1: what the parameters leave out is SHA-1, for the hash and for MGF1.
      {"PSS without hashAlgorithm", Seq({Oid(kPss), Seq({mgf})}), kPss, Dotted(kSha1), 20, Dotted(kSha256)},
      {"PSS empty parameters", Seq({Oid(kPss), Seq({})}), kPss, Dotted(kSha1), 20},
      {"PSS SHA-256 with MGF1-SHA-1", Seq({Oid(kPss), Seq({hash, Ctx(1, Seq({Oid(kMgf1), AlgId(kSha1)}))})}), kPss,
       Dotted(kSha256), 20, Dotted(kSha1)},
      {"PSS trailerField 1", Seq({Oid(kPss), Seq({hash, mgf, Ctx(2, Int({0x14})), Ctx(3, Int({0x01}))})}), kPss,
       Dotted(kSha256), 20, Dotted(kSha256)},
      {"PSS trailerField alone after the hash", Seq({Oid(kPss), Seq({hash, Ctx(3, Int({0x01}))})}), kPss,
       Dotted(kSha256), 20},
  };
  for (const Case &c : cases) {
    const Bytes der = Concat({c.der, {0xEE}});
    pkcs7_test::ExactBuffer &buffer = Own(der);
    PKCS7_SIGNATURE_ALGORITHM algorithm = {};
    DER_CURSOR cursor = DerCursor(buffer.data(), buffer.size(), nullptr);
    ASSERT_EQ(Pkcs7ParseSignatureAlgorithm(&cursor, &algorithm), 0) << c.name;
    EXPECT_EQ(Dotted(algorithm.Algorithm), Dotted(c.algorithm)) << c.name;
    EXPECT_EQ(Dotted(algorithm.PssHashAlgorithm), c.pss_hash) << c.name;
    if (!c.pss_hash.empty()) {
      EXPECT_EQ(Dotted(algorithm.PssMgf1HashAlgorithm), c.mgf1_hash.empty() ? Dotted(kSha1) : c.mgf1_hash) << c.name;
    }
    EXPECT_EQ(algorithm.PssSaltLength, c.salt) << c.name;
    EXPECT_EQ(cursor.Offset, c.der.size()) << c.name;
    // The hashes travel as descriptors resolved once.
    if (!c.pss_hash.empty()) {
      ASSERT_NE(algorithm.PssHash, nullptr) << c.name;
      EXPECT_EQ(algorithm.PssHash->DigestSize, c.pss_hash == Dotted(kSha1) ? 20u : 32u) << c.name;
      ASSERT_NE(algorithm.PssMgf1Hash, nullptr) << c.name;
    }
  }
}

TEST_F(SignerInfoTest, SignatureAlgorithmRefusals) {
  const Bytes hash = Ctx(0, AlgId(kSha256));
  const Bytes mgf = Ctx(1, Seq({Oid(kMgf1), AlgId(kSha256)}));
  struct Case {
    const char *name;
    Bytes der;
    REFUSAL reason = REFUSAL_NONE;
  };
  const Case cases[] = {
      // saltLength and trailerField are non-negative DER INTEGERs.
      {"salt negative", Seq({Oid(kPss), Seq({hash, mgf, Ctx(2, Int({0xFF}))})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"salt empty INTEGER", Seq({Oid(kPss), Seq({hash, mgf, Ctx(2, Int({}))})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"salt with a needless leading zero", Seq({Oid(kPss), Seq({hash, mgf, Ctx(2, Int({0x00, 0x20}))})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"salt of five octets", Seq({Oid(kPss), Seq({hash, mgf, Ctx(2, Int({0x01, 0x00, 0x00, 0x00, 0x00}))})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"trailerField with a needless leading zero", Seq({Oid(kPss), Seq({hash, mgf, Ctx(3, Int({0x00, 0x01}))})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"salt not an INTEGER", Seq({Oid(kPss), Seq({hash, mgf, Ctx(2, Octets({0x20}))})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"salt under tag 3", Seq({Oid(kPss), Seq({hash, mgf, Ctx(3, Int({0x20}))})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      // Nothing left over, and each field in its place once.
      {"NULL followed by anything", Seq({Oid(kRsa), {0x05, 0x00}, Octets({0x01})}), SIGNER_INFO_FAILURE_SIGNATURE_ALGORITHM},
      // PSS beside a signature must say its parameters; other algorithms have none to say.
      {"PSS without parameters", Seq({Oid(kPss)}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"PSS with NULL", Seq({Oid(kPss), {0x05, 0x00}}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"rsaEncryption with PSS parameters", Seq({Oid(kRsa), Seq({hash, mgf})}), SIGNER_INFO_FAILURE_SIGNATURE_ALGORITHM},
      {"NULL with content", Seq({Oid(kRsa), {0x05, 0x01, 0x00}}), SIGNER_INFO_FAILURE_SIGNATURE_ALGORITHM},
      {"NULL after the PSS parameters", Seq({Oid(kPss), Seq({hash}), {0x05, 0x00}}), SIGNER_INFO_FAILURE_SIGNATURE_ALGORITHM},
      {"NULL after the trailerField", Seq({Oid(kPss), Seq({hash, mgf, Ctx(2, Int({0x20})), Ctx(3, Int({0x01})),
                                                         {0x05, 0x00}})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"hashAlgorithm [0] holding two elements", Seq({Oid(kPss), Seq({Ctx(0, Concat({AlgId(kSha256), {0x05, 0x00}}))})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"hashAlgorithm with a second NULL", Seq({Oid(kPss), Seq({Ctx(0, Seq({Oid(kSha256), {0x05, 0x00}, {0x05, 0x00}}))})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"maskGenAlgorithm not MGF1", Seq({Oid(kPss), Seq({hash, Ctx(1, Seq({Oid({1, 2, 3}), AlgId(kSha256)}))})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"maskGenAlgorithm without its hash", Seq({Oid(kPss), Seq({hash, Ctx(1, Seq({Oid(kMgf1)}))})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"NULL after the MGF1 hash", Seq({Oid(kPss), Seq({hash, Ctx(1, Seq({Oid(kMgf1), AlgId(kSha256), {0x05, 0x00}}))})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"[1] holding two elements", Seq({Oid(kPss), Seq({hash, Ctx(1, Concat({Seq({Oid(kMgf1), AlgId(kSha256)}),
                                                                                {0x05, 0x00}}))})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"salt [2] holding two INTEGERs", Seq({Oid(kPss), Seq({hash, mgf, Ctx(2, Concat({Int({0x20}), Int({0x20})}))})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"fields out of order", Seq({Oid(kPss), Seq({hash, Ctx(2, Int({0x20})), mgf})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"a field twice", Seq({Oid(kPss), Seq({hash, mgf, mgf})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"trailerField other than 1", Seq({Oid(kPss), Seq({hash, mgf, Ctx(3, Int({0x02}))})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"trailerField not an INTEGER", Seq({Oid(kPss), Seq({hash, mgf, Ctx(3, Octets({}))})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"a fifth field", Seq({Oid(kPss), Seq({hash, mgf, Ctx(4, Int({0x01}))})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"hashAlgorithm not an AlgorithmIdentifier", Seq({Oid(kPss), Seq({Ctx(0, Octets({0x01}))})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"parameters neither NULL nor SEQUENCE", Seq({Oid(kPss), Octets({0x01})}), SIGNER_INFO_FAILURE_PSS_PARAMETERS},
      {"first element not an OID", Seq({Int({0x01})}), DER_FAILURE_NOT_OID},
      {"empty SEQUENCE", Seq({}), SIGNER_INFO_FAILURE_SIGNATURE_ALGORITHM},
      {"a SET", Set({Oid(kRsa)}), SIGNER_INFO_FAILURE_SIGNATURE_ALGORITHM},
      {"SEQUENCE past the window",
       Bytes({0x30, 0x0C, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}), DER_FAILURE_CONTENT_TRUNCATED},
  };
  for (const Case &c : cases) {
    pkcs7_test::ExactBuffer &buffer = Own(c.der);
    PKCS7_SIGNATURE_ALGORITHM algorithm = {};
    reason_ = REFUSAL_NONE;
    DER_CURSOR cursor = DerCursor(buffer.data(), buffer.size(), &reason_);
    EXPECT_EQ(Pkcs7ParseSignatureAlgorithm(&cursor, &algorithm), -1) << c.name;
    EXPECT_REASON(c);
  }
}

// --- Pkcs7ParseSignerInfo ---

TEST_F(SignerInfoTest, SignerInfoFields) {
  SignerInfoParts parts;
  // Tagged [1], as unsigned attributes are, and placed after the signature, so the final cursor
  // can be told apart from the end of the SEQUENCE.
  const Bytes unsigned_attributes = Ctx(1, Attribute({1, 2, 3, 4}, {Octets({0x01})}));
  parts.after_digest = unsigned_attributes;
  const Bytes der = parts.Der();
  const UINT8 *cursor = nullptr;
  const PKCS7_SIGNER_INFO *info = Parse(der, &cursor);
  ASSERT_NE(info, nullptr);
  // Parse has just added its buffer to owned_, so the last entry is this input. Another call to
  // Own before this line would make it a different one.
  const UINT8 *base = owned_.back()->data();
  EXPECT_EQ(info->Version, 1u);
  EXPECT_EQ(IssuerText(*info), "CN=Signer CA");
  EXPECT_EQ(Serial(*info), Bytes({0x8F, 0x12}));
  EXPECT_EQ(Dotted(info->DigestAlgorithm), Dotted(kSha256));
  EXPECT_EQ(Dotted(info->ContentTypeAttribute), Dotted(kIdData));
  EXPECT_EQ(Copied(info->MessageDigest, info->MessageDigestLength), kDigest);
  // 1754006400 for midnight on 2025-08-01 UTC, plus 62613 seconds for 17:23:33.
  EXPECT_EQ(info->SigningTime, 1754069013u);
  EXPECT_EQ(Dotted(info->SignatureAlgorithm.Algorithm), Dotted(kRsa));
  EXPECT_EQ(Copied(info->EncryptedDigest, info->EncryptedDigestLength), kSignature);
  // Pkcs7ParseSignerInfos passes this position on to the counter-signature parser, so stopping
  // short of or beyond the unsigned attributes would hide a time stamp from it.
  EXPECT_EQ(cursor, base + der.size() - unsigned_attributes.size()) << "left where unsigned attributes start";

  // The signature covers the attributes as a SET OF: the copy differs from the input in its first octet.
  Bytes expected = parts.attributes;
  // Only the identifier octet changes, from 0xA0 to 0x31. The length and the attributes themselves
  // stay octet for octet as signed.
  expected[0] = 0x31;
  EXPECT_EQ(Copied(info->AuthenticatedAttributes, info->AuthenticatedAttributesLength), expected);
  const size_t at = pkcs7_test::Find(der, parts.attributes);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(base[at], 0xA0) << "the caller's buffer is not written";
  EXPECT_NE(info->AuthenticatedAttributes, base + at);
}

// RFC 5652 5.3: version 3 names the signer by the [0] IMPLICIT subjectKeyIdentifier, as `openssl cms
// -sign -keyid` writes it; the record points at its octets and holds no issuer or serial.
TEST_F(SignerInfoTest, SignerInfoNamedBySubjectKeyIdentifier) {
  SignerInfoParts parts;
  const Bytes key_id = {0x5A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                        0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13};
  parts.version = Int({0x03});
  parts.sid = Tlv(0x80, key_id);
  const PKCS7_SIGNER_INFO *info = Parse(parts.Der());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Version, 3u);
  EXPECT_EQ(Copied(info->SubjectKeyId, info->SubjectKeyIdLength), key_id);
  EXPECT_EQ(info->SerialNumberLength, 0u);
  EXPECT_EQ(Dotted(info->DigestAlgorithm), Dotted(kSha256));

  SignerInfoParts version1;
  const PKCS7_SIGNER_INFO *by_serial = Parse(version1.Der());
  ASSERT_NE(by_serial, nullptr);
  EXPECT_EQ(by_serial->SubjectKeyId, nullptr);
  EXPECT_EQ(by_serial->SubjectKeyIdLength, 0u);
}

TEST_F(SignerInfoTest, SignerInfoWithoutAuthenticatedAttributes) {
  SignerInfoParts parts;
  // With no octets here the element after digestAlgorithm is the signature algorithm. It is a
  // universal SEQUENCE, so the parser skips the attribute branch and the fields that branch fills
  // stay unset.
  parts.attributes.clear();
  const PKCS7_SIGNER_INFO *info = Parse(parts.Der());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->AuthenticatedAttributes, nullptr);
  EXPECT_EQ(info->AuthenticatedAttributesLength, 0u);
  EXPECT_EQ(info->MessageDigest, nullptr);
  EXPECT_EQ(info->SigningTime, 0u);
  EXPECT_EQ(Copied(info->EncryptedDigest, info->EncryptedDigestLength), kSignature);
}

TEST_F(SignerInfoTest, SignerInfoKeepsWhatLaterStepsCheck) {
  struct Case {
    const char *name;
    void (*change)(SignerInfoParts *);
  };
  const Case cases[] = {
      {"PSS signature algorithm",
       [](SignerInfoParts *p) {
         p->signature_algorithm = Seq({Oid(kPss), Seq({Ctx(0, AlgId(kSha256))})});
       }},
  };
  for (const Case &c : cases) {
    SignerInfoParts parts;
    c.change(&parts);
    EXPECT_NE(Parse(parts.Der()), nullptr) << c.name;
  }
}

TEST_F(SignerInfoTest, SignerInfoRefusals) {
  struct Case {
    const char *name;
    void (*change)(SignerInfoParts *);
    REFUSAL reason = REFUSAL_NONE;
  };
  const Case cases[] = {
      // The signer's digest is a SHA digest of the table: MD5 (collisions) and digests outside it.
      {"MD5 digestAlgorithm", [](SignerInfoParts *p) { p->digest_algorithm = AlgId(kMd5); },
       SIGNER_INFO_FAILURE_DIGEST_ALGORITHM},
      {"SHA-224 digestAlgorithm", [](SignerInfoParts *p) { p->digest_algorithm = AlgId(kSha224); },
       SIGNER_INFO_FAILURE_DIGEST_ALGORITHM},
      {"version 3 with issuerAndSerialNumber", [](SignerInfoParts *p) { p->version = Int({0x03}); }, SIGNER_INFO_FAILURE_SID},
      {"issuerAndSerialNumber under another tag",
       [](SignerInfoParts *p) {
         p->sid = Tlv(0xA5, Concat({Name("Signer CA"), Int({0x00, 0x8F, 0x12})}));
       }, SIGNER_INFO_FAILURE_SID},
      {"version 3 with subjectKeyIdentifier constructed",
       [](SignerInfoParts *p) {
         p->version = Int({0x03});
         p->sid = Ctx(0, Octets(Bytes(20, 0x01)));
       }, SIGNER_INFO_FAILURE_SID_MALFORMED},
      {"version 3 with an empty subjectKeyIdentifier",
       [](SignerInfoParts *p) {
         p->version = Int({0x03});
         p->sid = Tlv(0x80, {});
       }, SIGNER_INFO_FAILURE_SID_MALFORMED},
      {"version 3 with subjectKeyIdentifier under [1]",
       [](SignerInfoParts *p) {
         p->version = Int({0x03});
         p->sid = Tlv(0x81, Bytes(20, 0x01));
       }, SIGNER_INFO_FAILURE_SID},
      {"serial number with a redundant zero octet",
       [](SignerInfoParts *p) { p->sid = Seq({Name("Signer CA"), Int({0x00, 0x00, 0x8F, 0x12})}); }, SIGNER_INFO_FAILURE_SERIAL_NUMBER},
      // The signature does not cover the attributes' identifier octet, so only [0] constructed is taken.
      {"attributes under another context tag",
       [](SignerInfoParts *p) { p->attributes = Ctx(3, MessageDigestAttribute(kDigest)); }, ATTRIBUTE_FAILURE_TAG},
      {"attributes as [1], the unsigned attributes' tag",
       [](SignerInfoParts *p) { p->attributes = Ctx(1, MessageDigestAttribute(kDigest)); }, ATTRIBUTE_FAILURE_TAG},
      {"attributes primitive",
       [](SignerInfoParts *p) { p->attributes = host::Tlv(0x80, MessageDigestAttribute(kDigest)); }, ATTRIBUTE_FAILURE_TAG},
      {"version 0", [](SignerInfoParts *p) { p->version = Int({0x00}); }, SIGNER_INFO_FAILURE_VERSION},
      {"version in two octets",
       [](SignerInfoParts *p) {
         p->version = Int({0x00, 0x01});
       }, SIGNER_INFO_FAILURE_VERSION},
      {"version not an INTEGER", [](SignerInfoParts *p) { p->version = Octets({0x01}); }, SIGNER_INFO_FAILURE_VERSION},
      {"subjectKeyIdentifier under version 1", [](SignerInfoParts *p) { p->sid = Tlv(0x80, Bytes(20, 0x01)); }, SIGNER_INFO_FAILURE_SID},
      {"serial number of 25 octets",
       [](SignerInfoParts *p) {
         p->sid = Seq({Name("Signer CA"), Int(Bytes(25, 0x42))});
       }, SIGNER_INFO_FAILURE_SERIAL_NUMBER},
      {"digestAlgorithm not a SEQUENCE", [](SignerInfoParts *p) { p->digest_algorithm = Oid(kSha256); }, SIGNER_INFO_FAILURE_DIGEST_ALGORITHM},
      {"no messageDigest attribute",
       [](SignerInfoParts *p) { p->attributes = AuthenticatedAttributes({Attribute(kContentType, {Oid(kIdData)})}); }, ATTRIBUTE_FAILURE_NO_MESSAGE_DIGEST},
      {"empty authenticated attributes", [](SignerInfoParts *p) { p->attributes = Ctx(0, {}); }, ATTRIBUTE_FAILURE_NO_MESSAGE_DIGEST},
      {"signingTime with an offset",
       [](SignerInfoParts *p) {
         p->attributes = AuthenticatedAttributes(
             {MessageDigestAttribute(kDigest), Attribute(kSigningTime, {Tlv(0x17, Text("250801172333+0100"))})});
       }, ATTRIBUTE_FAILURE_SIGNING_TIME},
      {"signingTime context-specific",
       [](SignerInfoParts *p) {
         p->attributes = AuthenticatedAttributes(
             {MessageDigestAttribute(kDigest), Attribute(kSigningTime, {Tlv(0x97, Text("250801172333Z"))})});
       }, ATTRIBUTE_FAILURE_SIGNING_TIME},
      {"contentType not an OID",
       [](SignerInfoParts *p) {
         p->attributes =
             AuthenticatedAttributes({MessageDigestAttribute(kDigest), Attribute(kContentType, {Int({1})})});
       }, DER_FAILURE_NOT_OID},
      {"empty messageDigest",
       [](SignerInfoParts *p) { p->attributes = AuthenticatedAttributes({MessageDigestAttribute({})}); }, ATTRIBUTE_FAILURE_MESSAGE_DIGEST},
      {"messageDigest with an empty SET",
       [](SignerInfoParts *p) { p->attributes = AuthenticatedAttributes({Attribute(kMessageDigest, {})}); }, ATTRIBUTE_FAILURE_SINGLE_VALUE},
      {"attribute not a SEQUENCE",
       [](SignerInfoParts *p) {
         p->attributes = AuthenticatedAttributes({MessageDigestAttribute(kDigest), Set({Oid(kContentType)})});
       }, ATTRIBUTE_FAILURE_MALFORMED},
      {"attribute type not an OID",
       [](SignerInfoParts *p) {
         p->attributes = AuthenticatedAttributes({MessageDigestAttribute(kDigest), Seq({Int({1}), Set({})})});
       }, DER_FAILURE_NOT_OID},
      {"messageDigest without a value",
       [](SignerInfoParts *p) { p->attributes = AuthenticatedAttributes({Seq({Oid(kMessageDigest)})}); }, ATTRIBUTE_FAILURE_MALFORMED},
      {"no digestEncryptionAlgorithm", [](SignerInfoParts *p) { p->signature_algorithm.clear(); }, SIGNER_INFO_FAILURE_SIGNATURE_ALGORITHM},
      {"empty encryptedDigest", [](SignerInfoParts *p) { p->encrypted_digest = Octets({}); }, SIGNER_INFO_FAILURE_SIGNATURE},
      {"no encryptedDigest", [](SignerInfoParts *p) { p->encrypted_digest.clear(); }, SIGNER_INFO_FAILURE_SIGNATURE},
      {"encryptedDigest as BIT STRING", [](SignerInfoParts *p) { p->encrypted_digest = Tlv(0x03, Bytes(9, 0)); }, SIGNER_INFO_FAILURE_SIGNATURE},
      // Each structure ends with its last field.
      {"NULL after the encryptedDigest", [](SignerInfoParts *p) { p->after_digest = {0x05, 0x00}; }, SIGNER_INFO_FAILURE_UNSIGNED_ATTRIBUTES},
      {"NULL after the unsigned attributes",
       [](SignerInfoParts *p) { p->after_digest = Concat({Ctx(1, Attribute({1, 2, 3}, {Octets({1})})), {0x05, 0x00}}); }, SIGNER_INFO_FAILURE_UNSIGNED_ATTRIBUTES},
      {"unsigned attributes under [2]",
       [](SignerInfoParts *p) { p->after_digest = Ctx(2, Attribute({1, 2, 3}, {Octets({1})})); }, SIGNER_INFO_FAILURE_UNSIGNED_ATTRIBUTES},
      {"unsigned attributes primitive", [](SignerInfoParts *p) { p->after_digest = Tlv(0x81, {0x01}); }, SIGNER_INFO_FAILURE_UNSIGNED_ATTRIBUTES},
      {"NULL after the serial number",
       [](SignerInfoParts *p) { p->sid = Seq({Name("Signer CA"), Int({0x00, 0x8F, 0x12}), {0x05, 0x00}}); }, SIGNER_INFO_FAILURE_SID_MALFORMED},
      {"NULL after the digestAlgorithm's NULL",
       [](SignerInfoParts *p) { p->digest_algorithm = Seq({Oid(kSha256), {0x05, 0x00}, {0x05, 0x00}}); }, SIGNER_INFO_FAILURE_DIGEST_ALGORITHM},
      {"digestAlgorithm parameters other than NULL",
       [](SignerInfoParts *p) { p->digest_algorithm = Seq({Oid(kSha256), Int({0x01})}); }, SIGNER_INFO_FAILURE_DIGEST_ALGORITHM},
      {"NULL after the digestEncryptionAlgorithm's NULL",
       [](SignerInfoParts *p) { p->signature_algorithm = Seq({Oid(kRsa), {0x05, 0x00}, {0x05, 0x00}}); }, SIGNER_INFO_FAILURE_SIGNATURE_ALGORITHM},
      {"NULL inside an attribute's SEQUENCE",
       [](SignerInfoParts *p) {
         p->attributes = AuthenticatedAttributes(
             {Attribute(kContentType, {Oid(kIdData)}),
              Seq({Oid(kMessageDigest), Set({Octets(kDigest)}), {0x05, 0x00}})});
       }, ATTRIBUTE_FAILURE_MALFORMED},
      {"NULL inside an unknown attribute's SEQUENCE",
       [](SignerInfoParts *p) {
         p->attributes = AuthenticatedAttributes({Attribute(kContentType, {Oid(kIdData)}), MessageDigestAttribute(kDigest),
                                                  Seq({Oid({1, 2, 3, 4}), Set({Octets({1})}), {0x05, 0x00}})});
       }, ATTRIBUTE_FAILURE_MALFORMED},
      {"two signingTime values",
       [](SignerInfoParts *p) {
         p->attributes = AuthenticatedAttributes(
             {Attribute(kContentType, {Oid(kIdData)}), MessageDigestAttribute(kDigest),
              Attribute(kSigningTime, {Tlv(0x17, Text("250801172333Z")), {0x05, 0x00}})});
       }, ATTRIBUTE_FAILURE_SINGLE_VALUE},
      {"a signingCertificate SET of two values",
       [](SignerInfoParts *p) {
         const Bytes value =
             Seq({Seq({Seq({Octets(Bytes(32, 0xCE)), Seq({Seq({Ctx(4, Name("Signer CA"))}), Int({0x00, 0x8F, 0x12})})})})});
         p->attributes = AuthenticatedAttributes({Attribute(kContentType, {Oid(kIdData)}), MessageDigestAttribute(kDigest),
                                                  Attribute(kSigningCertificate, {value, {0x05, 0x00}})});
       }, ATTRIBUTE_FAILURE_SINGLE_VALUE},
  };
  for (const Case &c : cases) {
    SignerInfoParts parts;
    c.change(&parts);
    EXPECT_EQ(Parse(parts.Der()), nullptr) << c.name;
    EXPECT_REASON(c);
  }
}

TEST_F(SignerInfoTest, SignerInfoMustFitItsWindow) {
  const Bytes der = SignerInfoParts().Der();
  pkcs7_test::ExactBuffer &buffer = Own(der);
  REFUSAL reason = REFUSAL_NONE;
  DER_CURSOR cursor = DerCursor(buffer.data(), buffer.size() - 1, &reason);
  PKCS7_SIGNER_INFO *info = nullptr;
  EXPECT_EQ(Pkcs7ParseSignerInfo(&cursor, &info), -1);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(reason, DER_FAILURE_CONTENT_TRUNCATED);
  reason = REFUSAL_NONE;
  cursor = DerCursor(buffer.data(), 0, &reason);
  EXPECT_EQ(Pkcs7ParseSignerInfo(&cursor, &info), -1);
  EXPECT_EQ(reason, SIGNER_INFO_FAILURE_NOT_SEQUENCE);
  pkcs7_test::ExactBuffer &set = Own(Set({Int({1})}));
  reason = REFUSAL_NONE;
  cursor = DerCursor(set.data(), set.size(), &reason);
  EXPECT_EQ(Pkcs7ParseSignerInfo(&cursor, &info), -1) << "not a SEQUENCE";
  EXPECT_EQ(reason, SIGNER_INFO_FAILURE_NOT_SEQUENCE);
}

TEST_F(SignerInfoTest, AttributeWalk) {
  const Bytes other_digest = Bytes(48, 0xD2);
  struct Case {
    const char *name;
    std::vector<Bytes> attributes;
    Bytes digest;
    UINT32 time;
  };
  const Case cases[] = {
      {"unknown types skipped, whatever they hold",
       {Attribute({1, 2, 840, 113549, 1, 9, 52}, {Seq({})}), Attribute({1, 2, 3, 4}, {Int({0x01}), Int({0x02})}),
        MessageDigestAttribute(kDigest)},
       kDigest,
       0},
      {"an attribute type with an extra arc is another type",
       {MessageDigestAttribute(kDigest), Attribute({1, 2, 840, 113549, 1, 9, 4, 1}, {Octets(other_digest)})},
       kDigest,
       0},
  };
  for (const Case &c : cases) {
    SignerInfoParts parts;
    std::vector<Bytes> attributes = c.attributes;
    attributes.push_back(kContentTypeData);
    parts.attributes = AuthenticatedAttributes(attributes);
    const size_t blocks = BlocksInUse();
    const PKCS7_SIGNER_INFO *info = Parse(parts.Der());
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(Copied(info->MessageDigest, info->MessageDigestLength), c.digest) << c.name;
    EXPECT_EQ(info->SigningTime, c.time) << c.name;
    // Record, attribute copy, name string, digest, signature: a replaced digest leaves no block behind.
    EXPECT_EQ(BlocksInUse(), blocks + 5) << c.name;
  }
}

// --- signingCertificate ---

TEST_F(SignerInfoTest, SigningCertificateReplacesIssuerAndSerial) {
  struct Case {
    const char *name;
    Bytes attribute;
    std::string issuer;
    Bytes serial;
  };
  const Bytes two_attribute_name = Seq({Rdn(kCommonName, "TSA"), Rdn(kOrganization, "Org")});
  const Case cases[] = {
      {"the same issuer and serial",
       SigningCertificate(Seq({Ctx(4, Name("Signer CA"))}), Int({0x00, 0x8F, 0x12})),
       "CN=Signer CA",
       {0x8F, 0x12}},
      {"another issuer and serial",
       SigningCertificate(Seq({Ctx(4, two_attribute_name)}), Int({0x00, 0xAB})),
       "CN=TSA, O=Org",
       {0xAB}},
  };
  for (const Case &c : cases) {
    SignerInfoParts parts;
    parts.attributes = AuthenticatedAttributes({kContentTypeData, MessageDigestAttribute(kDigest), c.attribute});
    const size_t blocks = BlocksInUse();
    const PKCS7_SIGNER_INFO *info = Parse(parts.Der());
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(IssuerText(*info), c.issuer) << c.name;
    EXPECT_EQ(Serial(*info), c.serial) << c.name;
    EXPECT_EQ(info->Issuer.EmailAddress, nullptr) << c.name;
    // Record, attribute copy, digest, signature and the new name's strings; the old name's strings
    // and the scratch record are given back.
    EXPECT_EQ(BlocksInUse(), blocks + 4 + info->Issuer.Count) << c.name;
  }
}

// Only the final reading of the name and serial number may fail without failing the SignerInfo, and
// then issuerAndSerialNumber's values stay.
TEST_F(SignerInfoTest, SigningCertificateFinalReadingFailureIsAbsorbed) {
  const Bytes tsa = Name("TSA");
  struct Case {
    const char *name;
    Bytes general_names;
    Bytes serial;
  };
  // The reader starts at the directoryName's content and is bounded by the end of IssuerSerial, so
  // after the name it takes whatever element comes next as the serial number. With a single
  // GeneralName that is the real one; with two it is the second name, whose tag 0x86 is no
  // INTEGER, so the reading fails although a valid serial number follows.
  const Case cases[] = {
      {"directoryName not a Name", Seq({Ctx(4, Octets({0x01}))}), Int({0x01})},
      {"a second GeneralName where the serial would be", Seq({Ctx(4, tsa), Tlv(0x86, Text("http://tsa"))}),
       Int({0x01})},
      {"serial number of 25 octets", Seq({Ctx(4, tsa)}), Int(Bytes(25, 0x42))},
      {"serial number not an INTEGER", Seq({Ctx(4, tsa)}), Octets({0x01})},
      {"no serial number", Seq({Ctx(4, tsa)}), {}},
  };
  for (const Case &c : cases) {
    SignerInfoParts parts;
    // signingCertificate comes first here, so the digest checked below also shows that the walk
    // goes on after the absorbed failure.
    parts.attributes = AuthenticatedAttributes(
        {SigningCertificate(c.general_names, c.serial), MessageDigestAttribute(kDigest), kContentTypeData});
    const size_t blocks = BlocksInUse();
    const PKCS7_SIGNER_INFO *info = Parse(parts.Der());
    ASSERT_NE(info, nullptr) << c.name;
    // The five are the record, the attribute copy, the original name's one string, the digest and
    // the signature.
    EXPECT_EQ(BlocksInUse(), blocks + 5) << c.name << ": nothing of the failed reading stays";
    EXPECT_EQ(IssuerText(*info), "CN=Signer CA") << c.name;
    EXPECT_EQ(info->Issuer.Count, 1u) << c.name;
    EXPECT_EQ(Serial(*info), Bytes({0x8F, 0x12})) << c.name;
    EXPECT_EQ(Copied(info->MessageDigest, info->MessageDigestLength), kDigest) << c.name;
  }
}

TEST_F(SignerInfoTest, SigningCertificateStructureRefusals) {
  const Bytes names = Seq({Ctx(4, Name("TSA"))});
  const Bytes serial = Int({0x01});
  const Bytes hash = Octets(Bytes(20, 0xCE));
  struct Case {
    const char *name;
    Bytes attribute;
    REFUSAL reason = REFUSAL_NONE;
  };
  const Case cases[] = {
      {"no value", Seq({Oid(kSigningCertificate)}), ATTRIBUTE_FAILURE_MALFORMED},
      {"SigningCertificate not a SEQUENCE", Attribute(kSigningCertificate, {Set({Seq({Seq({hash})})})}), ATTRIBUTE_FAILURE_SIGNING_CERTIFICATE},
      {"certs not a SEQUENCE", Attribute(kSigningCertificate, {Seq({Set({Seq({hash, Seq({names, serial})})})})}), ATTRIBUTE_FAILURE_SIGNING_CERTIFICATE},
      {"empty certs", Attribute(kSigningCertificate, {Seq({Seq({})})}), ATTRIBUTE_FAILURE_SIGNING_CERTIFICATE},
      {"ESSCertID not a SEQUENCE", Attribute(kSigningCertificate, {Seq({Seq({hash})})}), ATTRIBUTE_FAILURE_SIGNING_CERTIFICATE},
      {"empty certHash", Attribute(kSigningCertificate, {Seq({Seq({Seq({Octets({}), Seq({names, serial})})})})}), ATTRIBUTE_FAILURE_SIGNING_CERTIFICATE},
      {"certHash not an OCTET STRING",
       Attribute(kSigningCertificate, {Seq({Seq({Seq({Int({1}), Seq({names, serial})})})})}), ATTRIBUTE_FAILURE_SIGNING_CERTIFICATE},
      {"a v1 certHash of 32 octets",
       Attribute(kSigningCertificate, {Seq({Seq({Seq({Octets(Bytes(32, 0xCE)), Seq({names, serial})})})})}), ATTRIBUTE_FAILURE_SIGNING_CERTIFICATE},
      {"a v2 certHash of 20 octets under the default SHA-256",
       Attribute(kSigningCertificateV2, {Seq({Seq({Seq({hash})})})}), ATTRIBUTE_FAILURE_SIGNING_CERTIFICATE},
      {"a v2 certHash of 32 octets under SHA-512",
       Attribute(kSigningCertificateV2, {Seq({Seq({Seq({AlgId(kSha512), Octets(Bytes(32, 0xCE))})})})}), ATTRIBUTE_FAILURE_SIGNING_CERTIFICATE},
      {"a v1 ESSCertID naming a hash algorithm",
       Attribute(kSigningCertificate, {Seq({Seq({Seq({AlgId(kSha1), hash})})})}), ATTRIBUTE_FAILURE_SIGNING_CERTIFICATE},
      {"an element after the IssuerSerial",
       Attribute(kSigningCertificate, {Seq({Seq({Seq({hash, Seq({names, serial}), Tlv(0x05, {})})})})}), ATTRIBUTE_FAILURE_SIGNING_CERTIFICATE},
      {"a NULL instead of the IssuerSerial", Attribute(kSigningCertificate, {Seq({Seq({Seq({hash, Tlv(0x05, {})})})})}), ATTRIBUTE_FAILURE_SIGNING_CERTIFICATE},
      {"IssuerSerial not a SEQUENCE",
       Attribute(kSigningCertificate, {Seq({Seq({Seq({hash, Set({names, serial})})})})}), ATTRIBUTE_FAILURE_SIGNING_CERTIFICATE},
      {"GeneralNames not a SEQUENCE",
       Attribute(kSigningCertificate, {Seq({Seq({Seq({hash, Seq({Ctx(4, Name("TSA")), serial})})})})}), ATTRIBUTE_FAILURE_SIGNING_CERTIFICATE},
      {"first GeneralName not a directoryName", SigningCertificate(Seq({Tlv(0x86, Text("http://tsa"))}), serial), ATTRIBUTE_FAILURE_SIGNING_CERTIFICATE},
  };
  for (const Case &c : cases) {
    SignerInfoParts parts;
    parts.attributes = AuthenticatedAttributes({kContentTypeData, MessageDigestAttribute(kDigest), c.attribute});
    EXPECT_EQ(Parse(parts.Der()), nullptr) << c.name;
    EXPECT_REASON(c);
  }
}

// v1 and v2 (RFC 5035), with the optional issuerSerial or without it: without it the signer stays
// named by issuerAndSerialNumber, as OpenSSL's TSA writes v1.
TEST_F(SignerInfoTest, SigningCertificateVersionsAndOptionalFields) {
  const Bytes names = Seq({Ctx(4, Name("TSA"))});
  const Bytes serial = Int({0x00, 0xAB});
  const Bytes sha1 = Octets(Bytes(20, 0xCE));
  const Bytes sha256 = Octets(Bytes(32, 0xCE));
  struct Case {
    const char *name;
    Bytes attribute;
    bool replaced;
  };
  const Case cases[] = {
      {"v1 without issuerSerial", Attribute(kSigningCertificate, {Seq({Seq({Seq({sha1})})})}), false},
      {"v1 with policies after certs",
       Attribute(kSigningCertificate, {Seq({Seq({Seq({sha1})}), Seq({Seq({Oid({1, 2, 3})})})})}), false},
      {"v1 with issuerSerial", Attribute(kSigningCertificate, {Seq({Seq({Seq({sha1, Seq({names, serial})})})})}), true},
      {"v2 under the default SHA-256", Attribute(kSigningCertificateV2, {Seq({Seq({Seq({sha256})})})}), false},
      {"v2 with issuerSerial",
       Attribute(kSigningCertificateV2, {Seq({Seq({Seq({sha256, Seq({names, serial})})})})}), true},
      {"v2 under SHA-512",
       Attribute(kSigningCertificateV2, {Seq({Seq({Seq({AlgId(kSha512), Octets(Bytes(64, 0xCE))})})})}), false},
      {"v2 under a hash the driver does not know",
       Attribute(kSigningCertificateV2, {Seq({Seq({Seq({AlgId({1, 2, 3, 4}), Octets(Bytes(7, 0xCE))})})})}), false},
      {"v2 with a second ESSCertID",
       Attribute(kSigningCertificateV2, {Seq({Seq({Seq({sha256, Seq({names, serial})}), Seq({sha256})})})}), true},
  };
  for (const Case &c : cases) {
    SignerInfoParts parts;
    parts.attributes = AuthenticatedAttributes({kContentTypeData, MessageDigestAttribute(kDigest), c.attribute});
    const PKCS7_SIGNER_INFO *info = Parse(parts.Der());
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(IssuerText(*info), c.replaced ? "CN=TSA" : "CN=Signer CA") << c.name;
    EXPECT_EQ(Serial(*info), c.replaced ? Bytes({0xAB}) : Bytes({0x8F, 0x12})) << c.name;
  }
}

// --- Pkcs7ParseSignerInfos ---

TEST_F(SignerInfoTest, SignerInfosTakesTheFirstSignerOnly) {
  SignerInfoParts second;
  // Version 3 would be refused if this were read as a signer, so success shows that it was not.
  second.version = Int({0x03});
  struct Case {
    const char *name;
    Bytes after_first;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"a second SignerInfo of version 3", second.Der()},
      {"octets that are no DER", {0xFF, 0xFF, 0xFF}},
  };
  const Bytes first = SignerInfoParts().Der();
  for (const Case &c : cases) {
    pkcs7_test::ExactBuffer &buffer = Own(Concat({first, c.after_first}));
    PKCS7_SIGNED_DATA signed_data = {};
    // Needed for success: the default parts sign a contentType of id-data, and
    // Pkcs7ParseSignerInfos compares it with this field.
    signed_data.ContentType = IdData();
    ASSERT_EQ(Pkcs7ParseSignerInfos(buffer.data(), buffer.size(), &signed_data, 0), 0) << c.name;
    ASSERT_NE(signed_data.SignerInfo, nullptr) << c.name;
    EXPECT_EQ(Serial(*signed_data.SignerInfo), Bytes({0x8F, 0x12})) << c.name;
    // Whatever follows the first signer goes to the counter-signature parser, whose result is
    // ignored; none of these tails yields a token.
    EXPECT_EQ(signed_data.TimeStampToken, nullptr) << c.name;
  }
}

TEST_F(SignerInfoTest, SignerInfosFailWithTheFirstSigner) {
  SignerInfoParts bad;
  bad.encrypted_digest = Octets({});
  // The last input puts a good signer after the bad one: parsing does not move on to a later
  // signer when the first fails. The empty input fails because there is no first element to read.
  for (const Bytes &content : {Bytes(), bad.Der(), Concat({bad.Der(), SignerInfoParts().Der()})}) {
    pkcs7_test::ExactBuffer &buffer = Own(content);
    PKCS7_SIGNED_DATA signed_data = {};
    EXPECT_EQ(Pkcs7ParseSignerInfos(buffer.data(), buffer.size(), &signed_data, 0), -1) << content.size();
    // SignerInfo is assigned only after the parse and the contentType comparison have succeeded,
    // so a failure leaves it null.
    EXPECT_EQ(signed_data.SignerInfo, nullptr);
  }
}

// contentType and messageDigest are what bind the signature to the content and to its type: each
// must be present once, with one value, or the verifier would be choosing which value the signer meant;
// signingTime too. The attributes are DER.
TEST_F(SignerInfoTest, BindingAttributesAreUnambiguous) {
  const Bytes other_digest = Bytes(32, 0xD2);
  const Bytes other_type = Attribute(kContentType, {Oid({1, 2, 3, 4})});
  struct Case {
    const char *name;
    std::vector<Bytes> attributes;
    bool parses;
    bool as_given = false;  // the attributes in the order listed, not sorted into DER order
    REFUSAL reason = REFUSAL_NONE;
  };
  const Bytes time1 = Attribute(kSigningTime, {Tlv(0x17, Text("700101000001Z"))});
  const Bytes time2 = Attribute(kSigningTime, {Tlv(0x17, Text("700101000002Z"))});
  const Case cases[] = {
      {"one of each", {kContentTypeData, MessageDigestAttribute(kDigest)}, true},
      {"one of each, and a signingTime", {kContentTypeData, MessageDigestAttribute(kDigest), time1}, true},
      // The signature covers the DER of the SET OF: its elements sorted by their encodings (X.690
      // 11.6), each attribute's values too, and every attribute's values a SET.
      {"one of each, in DER order as listed", {kContentTypeData, time1, MessageDigestAttribute(kDigest)}, true, true},
      {"messageDigest before contentType", {MessageDigestAttribute(kDigest), kContentTypeData}, false, true, ATTRIBUTE_FAILURE_ORDER},
      {"messageDigest before signingTime", {kContentTypeData, MessageDigestAttribute(kDigest), time1}, false, true, ATTRIBUTE_FAILURE_ORDER},
      {"an unknown attribute's values out of order",
       {kContentTypeData, MessageDigestAttribute(kDigest),
        Seq({Oid({1, 2, 3, 4}), Set({Int({0x02}), Int({0x01})})})}, false, false, ATTRIBUTE_FAILURE_ORDER},
      {"an unknown attribute without values",
       {kContentTypeData, MessageDigestAttribute(kDigest), Seq({Oid({1, 2, 3, 4})})}, false, false, ATTRIBUTE_FAILURE_MALFORMED},
      {"an unknown attribute's value outside a SET",
       {kContentTypeData, MessageDigestAttribute(kDigest), Seq({Oid({1, 2, 3, 4}), Int({0x01})})}, false, false, ATTRIBUTE_FAILURE_MALFORMED},
      {"one of each, values outside a SET",
       {Seq({Oid(kContentType), Oid(kIdData)}), Seq({Oid(kMessageDigest), Octets(kDigest)})}, false, false, ATTRIBUTE_FAILURE_MALFORMED},
      {"two messageDigests", {kContentTypeData, MessageDigestAttribute(kDigest), MessageDigestAttribute(other_digest)},
       false, false, ATTRIBUTE_FAILURE_REPEATED},
      {"two equal messageDigests", {kContentTypeData, MessageDigestAttribute(kDigest), MessageDigestAttribute(kDigest)},
       false, false, ATTRIBUTE_FAILURE_REPEATED},
      {"a messageDigest of two values",
       {kContentTypeData, Attribute(kMessageDigest, {Octets(kDigest), Octets(other_digest)})}, false, false, ATTRIBUTE_FAILURE_SINGLE_VALUE},
      {"a messageDigest of a value and something else",
       {kContentTypeData, Attribute(kMessageDigest, {Octets(kDigest), Int({1})})}, false, false, ATTRIBUTE_FAILURE_SINGLE_VALUE},
      {"an empty messageDigest SET", {kContentTypeData, Attribute(kMessageDigest, {})}, false, false, ATTRIBUTE_FAILURE_SINGLE_VALUE},
      {"two contentTypes", {kContentTypeData, MessageDigestAttribute(kDigest), kContentTypeData}, false, false, ATTRIBUTE_FAILURE_REPEATED},
      {"two different contentTypes", {kContentTypeData, MessageDigestAttribute(kDigest), other_type}, false, false, ATTRIBUTE_FAILURE_REPEATED},
      {"a contentType of two values", {Attribute(kContentType, {Oid(kIdData), Oid({1, 2, 3, 4})}),
                                       MessageDigestAttribute(kDigest)}, false, false, ATTRIBUTE_FAILURE_SINGLE_VALUE},
      {"no contentType", {MessageDigestAttribute(kDigest)}, false, false, ATTRIBUTE_FAILURE_NO_CONTENT_TYPE},
      {"no contentType, a signingTime", {MessageDigestAttribute(kDigest), Attribute(kSigningTime,
                                                                                 {Tlv(0x17, Text("250801172333Z"))})},
       false, false, ATTRIBUTE_FAILURE_NO_CONTENT_TYPE},
      // signingTime says when: once, with one value, like the two that bind the content.
      {"two signingTimes", {kContentTypeData, MessageDigestAttribute(kDigest), time1, time2}, false, false, ATTRIBUTE_FAILURE_REPEATED},
      {"two equal signingTimes", {kContentTypeData, MessageDigestAttribute(kDigest), time1, time1}, false, false, ATTRIBUTE_FAILURE_REPEATED},
      {"a signingTime of two values",
       {kContentTypeData, MessageDigestAttribute(kDigest),
        Attribute(kSigningTime, {Tlv(0x17, Text("700101000001Z")), Tlv(0x17, Text("700101000002Z"))})},
       false, false, ATTRIBUTE_FAILURE_SINGLE_VALUE},
  };
  for (const Case &c : cases) {
    SignerInfoParts parts;
    parts.attributes = c.as_given ? Ctx(0, Concat(c.attributes)) : AuthenticatedAttributes(c.attributes);
    EXPECT_EQ(Parse(parts.Der()) != nullptr, c.parses) << c.name;
    EXPECT_REASON(c);
  }
}

// The signed contentType must name the content the SignedData carries; without authenticated
// attributes there is none to compare.
TEST_F(SignerInfoTest, SignedContentTypeMustBeTheSignedDatas) {
  std::vector<UINT32> arcs = kIdData;
  arcs.back() = 2;
  const ALGORITHM_ID other = host::OidFromArcs(arcs);
  arcs.back() = 1;
  arcs.push_back(0);
  const ALGORITHM_ID longer = host::OidFromArcs(arcs);
  SignerInfoParts without;
  without.attributes = {};
  const struct {
    const char *name;
    ALGORITHM_ID type;
    Bytes signer;
    int result;
    REFUSAL reason = REFUSAL_NONE;
  } cases[] = {
      {"id-data and id-data", IdData(), SignerInfoParts().Der(), 0},
      {"signedData content, id-data signed", other, SignerInfoParts().Der(), -1, SIGNER_INFO_FAILURE_CONTENT_TYPE_DIFFERS},
      {"an extra arc", longer, SignerInfoParts().Der(), -1, SIGNER_INFO_FAILURE_CONTENT_TYPE_DIFFERS},
      {"no content type recorded", ALGORITHM_ID{}, SignerInfoParts().Der(), -1, SIGNER_INFO_FAILURE_CONTENT_TYPE_DIFFERS},
      {"no attributes: nothing to compare", other, without.Der(), 0},
  };
  for (const auto &c : cases) {
    pkcs7_test::ExactBuffer &buffer = Own(c.signer);
    PKCS7_SIGNED_DATA signed_data = {};
    signed_data.ContentType = c.type;
    reason_ = REFUSAL_NONE;
    EXPECT_EQ(Pkcs7ParseSignerInfos(buffer.data(), buffer.size(), &signed_data, 0, &reason_), c.result) << c.name;
    EXPECT_REASON(c);
    EXPECT_EQ(signed_data.SignerInfo != nullptr, c.result == 0) << c.name;
  }
}

}  // namespace
