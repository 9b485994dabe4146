// OpenSSL has its own X509_NAME type; it is renamed here for its headers alone, which is harmless
// because its functions have C linkage.
#define X509_NAME OSSL_X509_NAME
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#undef X509_NAME

#include "asn1/x509_certificate.h"

#include <gtest/gtest.h>

#include "asn1/refusal.h"
#include "host/arena_test_fixture.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "asn1/x509_name.h"
#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"
#include "host/der_builder.h"
#include "host/oid_from_arcs.h"

namespace {

using Bytes = std::vector<UINT8>;
using host::Tlv;
using host::Concat;

// System CA bundle as Debian-style Linux hosts keep it. A host without it is no failure: the
// bundle test probes the path first and skips.
constexpr char kBundle[] = "/etc/ssl/certs/ca-certificates.crt";

Bytes Text(const std::string &text) { return Bytes(text.begin(), text.end()); }

const Bytes kSha256WithRsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
const Bytes kSha1WithRsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
const Bytes kRsaEncryption = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Bytes kKeyUsage = {0x55, 0x1D, 0x0F};
const Bytes kKeyUsageExtraArc = {0x55, 0x1D, 0x0F, 0x01};
const Bytes kBasicConstraints = {0x55, 0x1D, 0x13};
const Bytes kBasicConstraintsExtraArc = {0x55, 0x1D, 0x13, 0x01};
const Bytes kSubjectKeyId = {0x55, 0x1D, 0x0E};
const Bytes kExtendedKeyUsage = {0x55, 0x1D, 0x25};
const Bytes kExtendedKeyUsageExtraArc = {0x55, 0x1D, 0x25, 0x01};
const Bytes kTimeStamping = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x08};
const Bytes kCodeSigning = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x03};
// A whole BOOLEAN element, so it serves both as an extension's critical flag and as the cA field
// of BasicConstraints. DER writes TRUE as 0xFF, which is also the value the record's Ca then
// holds.
const Bytes kBoolTrue = {0x01, 0x01, 0xFF};
const Bytes kBoolFalse = {0x01, 0x01, 0x00};

// AlgorithmIdentifier with an explicit NULL (05 00) as its parameters, the form RSA algorithms
// use.
Bytes AlgId(const Bytes &oid) { return Tlv(0x30, Concat({Tlv(0x06, oid), {0x05, 0x00}})); }
// A Name with one RDN holding one attribute: SEQUENCE, SET, SEQUENCE of OID and UTF8String (0x0C).
// Parsed, it gives a Count of 1, which the field test relies on when it reads Attributes[0].
Bytes CommonName(const std::string &value) {
  return Tlv(0x30, Tlv(0x31, Tlv(0x30, Concat({Tlv(0x06, {0x55, 0x04, 0x03}), Tlv(0x0C, Text(value))}))));
}
// Wraps the octets exactly as given, with no sign octet added and no leading zeros dropped. Tests
// depend on that to build empty, zero-padded and overlong INTEGERs that a normal encoder would not
// produce.
Bytes Integer(const Bytes &content) { return Tlv(0x02, content); }
// RSAPublicKey: the modulus, then the exponent 65537 (01 00 01). The modulus octets are the
// caller's, sign octet included if one is wanted.
Bytes RsaKey(const Bytes &modulus) { return Tlv(0x30, Concat({Integer(modulus), Integer({0x01, 0x00, 0x01})})); }
// The length must be at least 1, because the first octet is overwritten after the fill.
// Modulus(257, 0x00) is a sign octet and 256 octets of 0x5A, so the extracted modulus has length
// 256 and starts with 0x5A.
Bytes Modulus(size_t length, UINT8 first) {
  Bytes out(length, 0x5A);
  out[0] = first;
  return out;
}
// An empty critical argument leaves the BOOLEAN out altogether, which is how DER writes the
// default FALSE. The value argument is what goes inside the OCTET STRING, so a BIT STRING or
// SEQUENCE must arrive already encoded.
Bytes Extension(const Bytes &oid, const Bytes &critical, const Bytes &value) {
  return Tlv(0x30, Concat({Tlv(0x06, oid), critical, Tlv(0x04, value)}));
}
// The [3] EXPLICIT wrapper (0xA3) around the SEQUENCE of extensions. Tests that need a broken
// wrapper or a broken inner SEQUENCE build both layers by hand instead.
Bytes Extensions(const std::vector<Bytes> &extensions) { return Tlv(0xA3, Tlv(0x30, Concat(extensions))); }

// A synthetic certificate assembled from its fields; each test replaces the ones it is about.
struct CertParts {
  // The members up to after_signature are complete encoded elements that are simply concatenated,
  // so assigning {} removes a field and leaves the enclosing lengths correct. The [0] wrapper
  // holds 2, meaning v3; without v3 the extensions in tail would be refused or ignored.
  Bytes version = Tlv(0xA0, Integer({0x02}));
  Bytes serial = Integer({0x01, 0x02});
  Bytes tbs_algorithm = AlgId(kSha256WithRsa);
  Bytes issuer = CommonName("Issuer");
  // Two UTCTime values, 2020-01-01 and 2030-01-01 at midnight UTC. Two-digit years below 50 mean
  // 20xx, so the record must hold 1577836800 and 1893456000.
  Bytes validity = Tlv(0x30, Concat({Tlv(0x17, Text("200101000000Z")), Tlv(0x17, Text("300101000000Z"))}));
  Bytes subject = CommonName("Subject");
  // The leading 0x00 is the BIT STRING's count of unused bits, which the parser steps over so that
  // PublicKey starts at the RSAPublicKey SEQUENCE. The 257-octet modulus also makes the
  // certificate long enough for two-octet lengths, which tests that patch or skip four-octet
  // headers need.
  Bytes public_key_info =
      Tlv(0x30, Concat({AlgId(kRsaEncryption), Tlv(0x03, Concat({{0x00}, RsaKey(Modulus(257, 0x00))}))}));
  // Whatever follows the public key: unique IDs, extensions or junk. The keyUsage bits 01 06 mean
  // one unused bit, then 0000 0110, so named bits 5 and 6 are set and KeyUsage becomes 0x60.
  Bytes tail = Extensions({Extension(kBasicConstraints, kBoolTrue, Tlv(0x30, kBoolTrue)),
                           Extension(kKeyUsage, {}, Tlv(0x03, {0x01, 0x06}))});
  Bytes algorithm = AlgId(kSha256WithRsa);
  Bytes signature = Tlv(0x03, {0x00, 0xAA, 0xBB, 0xCC});
  // Placed inside the outer SEQUENCE behind the signature, so it counts towards DerLength, unlike
  // octets appended to the finished certificate.
  Bytes after_signature;
  UINT8 outer_tag = 0x30;
  UINT8 tbs_tag = 0x30;

  // Rebuilt from the current members on each call. Der() goes through it too, so a test may change
  // a field and then compare the record's Tbs span with a fresh Tbs().
  Bytes Tbs() const {
    return Tlv(tbs_tag, Concat({version, serial, tbs_algorithm, issuer, validity, subject, public_key_info, tail}));
  }
  Bytes Der() const { return Tlv(outer_tag, Concat({Tbs(), algorithm, signature, after_signature})); }
};

// A buffer of exactly its contents' size, so AddressSanitizer sees any read past its end.
class ExactBuffer {
 public:
  explicit ExactBuffer(const Bytes &bytes) : size_(bytes.size()), data_(new UINT8[bytes.size()]) {
    // An empty vector may return a null data(), and memcpy must not be given null even for zero
    // octets. The array is still allocated, so a zero-length input reaches the parser as a
    // non-null pointer with size 0.
    if (size_ != 0) std::memcpy(data_.get(), bytes.data(), size_);
  }
  const UINT8 *data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<UINT8[]> data_;
};

// Declared early because the fixture's member function takes a pointer to it; the definition
// follows further down.
struct Tally;

class X509CertificateTest : public host::ArenaTest {
 protected:
  void CompareFileWithOpenSsl(const char *path, Tally *tally);


  // The reason of a refusal goes to reason_, REFUSAL_NONE after a parse that passes.
  const X509_CERT *Parse(const Bytes &der) {
    ArenaReset();
    owned_.emplace_back(std::make_unique<ExactBuffer>(der));
    reason_ = REFUSAL_NONE;
    return X509ParseCertificate(owned_.back()->data(), owned_.back()->size(), &reason_);
  }
  const UINT8 *Last() const { return owned_.back()->data(); }

  std::vector<std::unique_ptr<ExactBuffer>> owned_;
  REFUSAL reason_ = REFUSAL_NONE;
};

std::string Dotted(const ALGORITHM_ID &oid) {
  std::string out;
  // Arcs are joined with dots and none leads the text, giving for example "1.2.840.113549.1.1.11",
  // the same form OpenSSL prints. No arcs gives an empty string.
  for (UINTN i = 0; i < oid.ArcCount; i++) out += (i == 0 ? "" : ".") + std::to_string(oid.Arcs[i]);
  return out;
}

std::string OpenSslDotted(const ASN1_OBJECT *object) {
  char buffer[128];
  // The final argument 1 forces the numeric form. With 0, OpenSSL would print a registered name
  // such as sha256WithRSAEncryption, which could not match Dotted.
  OBJ_obj2txt(buffer, sizeof(buffer), object, 1);
  return buffer;
}

// Reduces OpenSSL's time to the record's 32-bit seconds. EXPECT is used because gtest's ASSERT
// macros return without a value and so work only in void functions.
UINT32 OpenSslSeconds(const ASN1_TIME *time) {
  struct tm t = {};
  EXPECT_EQ(ASN1_TIME_to_tm(time, &t), 1);
  // timegm reads the fields as UTC, where mktime would shift them by the host's time zone. Dates
  // before 1970 are expected as 0, and later ones keep the low 32 bits of the count.
  const int64_t value = timegm(&t);
  return value < 0 ? 0 : static_cast<UINT32>(static_cast<uint64_t>(value));
}

Bytes BigEndian(const BIGNUM *bn) {
  // BN_num_bytes counts without leading zeros and is 0 for the value zero, so the result is the
  // shortest form. That matches a serial number with its 0x00 octets removed and a modulus without
  // its sign octet.
  Bytes out(BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
  return out;
}

// OpenSSL keeps the KeyUsage octets as read (first octet low, named bit 0 its top bit); ours has
// bit n = named bit n.
UINT32 NamedBitsOf(uint32_t openssl) {
  UINT32 out = 0;
  // Two octets cover the nine defined usages. For a first octet of 0x06, n = 5 tests 0x04 and n =
  // 6 tests 0x02, giving 0x60; n = 8 tests 0x8000, the top bit of the second octet, giving 0x100.
  for (int n = 0; n < 16; n++) {
    const uint32_t mask = n < 8 ? (0x80u >> n) : (0x8000u >> (n - 8));
    if ((openssl & mask) != 0) out |= 1u << n;
  }
  return out;
}

// The name code is the oracle for issuer and subject: OpenSSL's encoding of each name, parsed on its
// own, must compare equal to the record's and render the same text. The name code's own deliberate
// departures from OpenSSL (unlisted types dropped, first value of an RDN only) are covered by its tests.
void ExpectSameName(const X509_NAME &ours, const OSSL_X509_NAME *theirs, size_t index) {
  // X509_NAME_get0_der, not i2d_X509_NAME: the renaming above also renames the i2d declaration.
  const unsigned char *encoded = nullptr;
  size_t length = 0;
  // The encoding belongs to OpenSSL's name object, so it is copied below and not freed here. The
  // ASSERTs in this helper return from the helper alone; its caller goes on with the next
  // comparison.
  ASSERT_EQ(X509_NAME_get0_der(const_cast<OSSL_X509_NAME *>(theirs), &encoded, &length), 1);
  const ExactBuffer der(Bytes(encoded, encoded + length));
  X509_NAME expected = {};
  const UINT8 *next = nullptr;
  // Parsed without an arena reset, since the strings of the caller's record live in the same arena
  // and are still to be compared.
  ASSERT_EQ(X509ParseName(der.data(), der.size(), &expected, &next), 0) << index;
  EXPECT_EQ(X509CompareNames(&ours, &expected), 0) << index;
  std::vector<CHAR8> a(4096), b(4096);
  // Rendering is checked as well as comparison, because two names may compare equal and still
  // differ in the text shown for them.
  X509NameToText(&ours, a.data(), a.size());
  X509NameToText(&expected, b.data(), b.size());
  EXPECT_STREQ(a.data(), b.data()) << index;
}

// Counts handed back through a pointer, because CompareFileWithOpenSsl uses ASSERT macros and must
// return void. Callers check the counts so that a file yielding no certificates cannot pass
// unnoticed.
struct Tally {
  int compared = 0, rsa = 0, other_keys = 0, with_basic_constraints = 0, with_key_usage = 0;
};

// Every certificate of a PEM file parsed by us and compared with OpenSSL's view of it.
void X509CertificateTest::CompareFileWithOpenSsl(const char *path, Tally *tally) {
  BIO *bio = BIO_new_file(path, "r");
  ASSERT_NE(bio, nullptr) << path;
  int &compared = tally->compared, &rsa = tally->rsa, &other_keys = tally->other_keys;
  int &with_basic_constraints = tally->with_basic_constraints, &with_key_usage = tally->with_key_usage;
  while (X509 *x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    unsigned char *encoded = nullptr;
    const int length = i2d_X509(x509, &encoded);
    ASSERT_GT(length, 0);
    Bytes der(encoded, encoded + length);
    OPENSSL_free(encoded);
    der.push_back(0xEE);  // octets after the certificate are not part of it
    const X509_CERT *cert = Parse(der);
    ASSERT_NE(cert, nullptr) << compared;
    EXPECT_EQ(cert->Der, Last());
    EXPECT_EQ(cert->DerLength, static_cast<UINTN>(length)) << compared;
    EXPECT_EQ(cert->Next, nullptr);
    EXPECT_EQ(cert->Version, static_cast<UINT32>(X509_get_version(x509))) << compared;

    const ASN1_INTEGER *serial = X509_get0_serialNumber(x509);
    ASSERT_NE(ASN1_STRING_type(serial), V_ASN1_NEG_INTEGER) << compared;  // none in the bundle
    BIGNUM *serial_bn = ASN1_INTEGER_to_BN(serial, nullptr);
    EXPECT_EQ(Bytes(cert->SerialNumber, cert->SerialNumber + cert->SerialNumberLength), BigEndian(serial_bn))
        << compared;
    BN_free(serial_bn);

    ExpectSameName(cert->Issuer, X509_get_issuer_name(x509), compared);
    ExpectSameName(cert->Subject, X509_get_subject_name(x509), compared);
    EXPECT_EQ(cert->NotBefore, OpenSslSeconds(X509_get0_notBefore(x509))) << compared;
    EXPECT_EQ(cert->NotAfter, OpenSslSeconds(X509_get0_notAfter(x509))) << compared;

    unsigned char *tbs = nullptr;
    const int tbs_length = i2d_re_X509_tbs(x509, &tbs);
    ASSERT_GT(tbs_length, 0);
    EXPECT_EQ(Bytes(cert->Tbs, cert->Tbs + cert->TbsLength), Bytes(tbs, tbs + tbs_length)) << compared;
    EXPECT_EQ(cert->Tbs, Last() + (length - 4 >= 0x10000 ? 5 : 4)) << compared;
    OPENSSL_free(tbs);

    EXPECT_EQ(Dotted(cert->TbsSignatureAlgorithm), OpenSslDotted(X509_get0_tbs_sigalg(x509)->algorithm))
        << compared;
    const ASN1_BIT_STRING *signature = nullptr;
    const X509_ALGOR *signature_algorithm = nullptr;
    X509_get0_signature(&signature, &signature_algorithm, x509);
    EXPECT_EQ(Dotted(cert->SignatureAlgorithm), OpenSslDotted(signature_algorithm->algorithm)) << compared;
    // The digest of an RSA PKCS#1 signature algorithm travels resolved, as OpenSSL pairs it.
    int digest_nid = NID_undef;
    int key_nid = NID_undef;
    const int signature_nid = OBJ_obj2nid(signature_algorithm->algorithm);
    const bool pkcs1 = OBJ_find_sigid_algs(signature_nid, &digest_nid, &key_nid) == 1 && key_nid == NID_rsaEncryption &&
                       signature_nid != NID_rsassaPss;
    if (pkcs1 && digest_nid != NID_sha224 && digest_nid != NID_md2 && digest_nid != NID_md4) {
      ASSERT_NE(cert->SignatureHash, nullptr) << compared;
      EXPECT_EQ(static_cast<int>(cert->SignatureHash->DigestSize), EVP_MD_get_size(EVP_get_digestbynid(digest_nid)))
          << compared;
    } else {
      EXPECT_EQ(cert->SignatureHash, nullptr) << compared;
    }
    EXPECT_EQ(Bytes(cert->Signature, cert->Signature + cert->SignatureLength),
              Bytes(ASN1_STRING_get0_data(signature), ASN1_STRING_get0_data(signature) + ASN1_STRING_length(signature)))
        << compared;

    ASN1_OBJECT *key_algorithm = nullptr;
    const unsigned char *key = nullptr;
    int key_length = 0;
    ASSERT_EQ(X509_PUBKEY_get0_param(&key_algorithm, &key, &key_length, nullptr, X509_get_X509_PUBKEY(x509)), 1);
    EXPECT_EQ(Dotted(cert->PublicKeyAlgorithm), OpenSslDotted(key_algorithm)) << compared;
    EXPECT_EQ(Bytes(cert->PublicKey, cert->PublicKey + cert->PublicKeyLength), Bytes(key, key + key_length))
        << compared;

    const UINT8 *modulus = nullptr;
    UINTN modulus_length = 0;
    EVP_PKEY *pkey = X509_get0_pubkey(x509);
    ASSERT_NE(pkey, nullptr);
    if (EVP_PKEY_get_base_id(pkey) == EVP_PKEY_RSA) {
      BIGNUM *n = nullptr;
      ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n), 1);
      ASSERT_EQ(X509GetRsaModulus(cert, &modulus, &modulus_length), 0) << compared;
      EXPECT_EQ(Bytes(modulus, modulus + modulus_length), BigEndian(n)) << compared;
      BN_free(n);
      rsa++;
    } else {
      EXPECT_EQ(X509GetRsaModulus(cert, &modulus, &modulus_length), -1) << compared;
      other_keys++;
    }

    const uint32_t flags = X509_get_extension_flags(x509);
    EXPECT_EQ((cert->ExtensionFlags & X509_EXTENSION_BASIC_CONSTRAINTS) != 0, (flags & EXFLAG_BCONS) != 0)
        << compared;
    EXPECT_EQ(cert->Ca == 0xFF, (flags & EXFLAG_CA) != 0) << compared;
    const long path_length = X509_get_pathlen(x509);
    EXPECT_EQ((cert->ExtensionFlags & X509_EXTENSION_PATH_LENGTH) != 0, path_length >= 0) << compared;
    if (path_length >= 0) EXPECT_EQ(cert->PathLenConstraint, static_cast<UINT32>(path_length)) << compared;
    EXPECT_EQ((cert->ExtensionFlags & X509_EXTENSION_KEY_USAGE) != 0, (flags & EXFLAG_KUSAGE) != 0) << compared;
    if ((flags & EXFLAG_KUSAGE) != 0) EXPECT_EQ(cert->KeyUsage, NamedBitsOf(X509_get_key_usage(x509))) << compared;
    EXPECT_EQ((cert->ExtensionFlags & X509_EXTENSION_EXTENDED_KEY_USAGE) != 0, (flags & EXFLAG_XKUSAGE) != 0)
        << compared;
    EXPECT_EQ((cert->ExtendedKeyUsage & X509_EXTENDED_KEY_USAGE_TIME_STAMPING) != 0,
              (flags & EXFLAG_XKUSAGE) != 0 && (X509_get_extended_key_usage(x509) & XKU_TIMESTAMP) != 0)
        << compared;
    const ASN1_OCTET_STRING *key_id = X509_get0_subject_key_id(x509);
    ASSERT_EQ(cert->SubjectKeyId != nullptr, key_id != nullptr) << compared;
    if (key_id != nullptr) {
      EXPECT_EQ(Bytes(cert->SubjectKeyId, cert->SubjectKeyId + cert->SubjectKeyIdLength),
                Bytes(ASN1_STRING_get0_data(key_id), ASN1_STRING_get0_data(key_id) + ASN1_STRING_length(key_id)))
          << compared;
    }
    with_basic_constraints += (flags & EXFLAG_BCONS) != 0;
    with_key_usage += (flags & EXFLAG_KUSAGE) != 0;
    compared++;
    X509_free(x509);
  }
  BIO_free(bio);
}

TEST_F(X509CertificateTest, EveryBundleCertificateAgreesWithOpenSsl) {
  // The file is opened once only to see whether it exists, since a failed open inside the
  // comparison would count as a failure instead of a skip.
  if (BIO *probe = BIO_new_file(kBundle, "r")) {
    BIO_free(probe);
  } else {
    GTEST_SKIP() << "no " << kBundle;
  }
  Tally tally;
  CompareFileWithOpenSsl(kBundle, &tally);
  const int compared = tally.compared, rsa = tally.rsa, other_keys = tally.other_keys;
  const int with_basic_constraints = tally.with_basic_constraints, with_key_usage = tally.with_key_usage;
  // A lower bound, because bundles differ between hosts. It catches a read loop that stopped
  // early, which would otherwise leave few comparisons or none.
  EXPECT_GT(compared, 100);
  EXPECT_GT(rsa, 0);
  EXPECT_GT(other_keys, 0);  // the bundle has EC roots too
  RecordProperty("bundle_certificates", compared);
  RecordProperty("rsa_keys", rsa);
  RecordProperty("other_keys", other_keys);
  RecordProperty("with_basic_constraints", with_basic_constraints);
  RecordProperty("with_key_usage", with_key_usage);
}

// Intermediates and leaves as signed images carry them (scripts/make-certificate-fixtures.sh): a CA
// with a path length, leaves with subjectAltName, e-mail address, DC components, RSA-3072 and EC keys.
TEST_F(X509CertificateTest, FixtureChainAgreesWithOpenSsl) {
  Tally tally;
  CompareFileWithOpenSsl(CRYPTO_SOURCE_DIR "/asn1/fixtures/chain.pem", &tally);
  // Exact counts are possible because the fixture is fixed: four RSA keys and one other make five.
  // Changing the fixture file means changing these numbers too.
  EXPECT_EQ(tally.compared, 5);
  EXPECT_EQ(tally.rsa, 4);
  EXPECT_EQ(tally.other_keys, 1);
  RecordProperty("fixture_certificates", tally.compared);
}

TEST_F(X509CertificateTest, SyntheticCertificateFields) {
  CertParts parts;
  const Bytes der = parts.Der();
  Bytes buffer = der;
  buffer.insert(buffer.end(), {0x30, 0x00});  // after the certificate: ignored
  const X509_CERT *cert = Parse(buffer);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(cert->DerLength, der.size());
  const Bytes tbs = parts.Tbs();
  EXPECT_EQ(cert->Tbs, Last() + 4);
  EXPECT_EQ(Bytes(cert->Tbs, cert->Tbs + cert->TbsLength), tbs);
  EXPECT_EQ(cert->Version, 2u);
  EXPECT_EQ(Bytes(cert->SerialNumber, cert->SerialNumber + cert->SerialNumberLength), Bytes({0x01, 0x02}));
  EXPECT_EQ(Dotted(cert->TbsSignatureAlgorithm), "1.2.840.113549.1.1.11");
  EXPECT_EQ(Dotted(cert->PublicKeyAlgorithm), "1.2.840.113549.1.1.1");
  EXPECT_EQ(cert->NotBefore, 1577836800u);
  EXPECT_EQ(cert->NotAfter, 1893456000u);
  EXPECT_EQ(Bytes(cert->Signature, cert->Signature + cert->SignatureLength), Bytes({0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(cert->ExtensionFlags, X509_EXTENSION_BASIC_CONSTRAINTS | X509_EXTENSION_KEY_USAGE);
  EXPECT_EQ(cert->Ca, 0xFFu);
  EXPECT_EQ(cert->KeyUsage, 0x60u);
  ASSERT_EQ(cert->Subject.Count, 1u);
  EXPECT_STREQ(cert->Subject.Attributes[0].Value, "Subject");
  const UINT8 *modulus = nullptr;
  UINTN length = 0;
  ASSERT_EQ(X509GetRsaModulus(cert, &modulus, &length), 0);
  EXPECT_EQ(length, 256u);
  EXPECT_EQ(modulus[0], 0x5A);
}

// Every prefix of a certificate, each in a buffer of exactly its size: the outer length then points
// past the buffer and nothing may be read beyond it.
TEST_F(X509CertificateTest, EveryTruncationFails) {
  const Bytes der = CertParts().Der();
  // Shows that the uncut certificate parses, so the refusals in the loop come from the cuts. A cut
  // of 0 passes a non-null pointer with size 0.
  ASSERT_NE(Parse(der), nullptr);
  for (size_t cut = 0; cut < der.size(); cut++) {
    EXPECT_EQ(Parse(Bytes(der.begin(), der.begin() + cut)), nullptr) << cut;
  }
}

// The same cuts with the certificate's and then the TBSCertificate's declared length shrunk to match,
// so every inner element meets the cut. Only cuts at the end of a complete element the grammar may
// stop at parse.
TEST_F(X509CertificateTest, EveryCutOfTheInnerWindows) {
  const CertParts parts;
  const Bytes tbs = parts.Tbs();
  const Bytes rest = Concat({parts.algorithm, parts.signature});
  const Bytes content = Concat({tbs, rest});
  for (size_t cut = 0; cut < content.size(); cut++) {
    EXPECT_EQ(Parse(Tlv(0x30, Bytes(content.begin(), content.begin() + cut))), nullptr) << cut;
  }
  const Bytes tbs_content(tbs.begin() + 4, tbs.end());
  const size_t key_end = tbs_content.size() - parts.tail.size();
  for (size_t cut = 0; cut <= tbs_content.size(); cut++) {
    ArenaReset();
    const ExactBuffer buffer(Tlv(0x30, Bytes(tbs_content.begin(), tbs_content.begin() + cut)));
    X509_CERT cert = {};
    DER_CURSOR cursor = DerCursor(buffer.data(), buffer.size(), nullptr);
    const bool expected = cut == key_end || cut == tbs_content.size();
    EXPECT_EQ(X509ParseTbsCertificate(&cursor, &cert), expected ? 0 : -1) << cut;
    if (expected) EXPECT_EQ(cursor.Offset, buffer.size()) << cut;
  }
}

struct Mutation {
  const char *name;
  void (*apply)(CertParts &);
  bool parses;
  REFUSAL reason = REFUSAL_NONE;  // the field a refusal names
};

TEST_F(X509CertificateTest, MalformedAndEdgeCaseCertificates) {
  const Mutation mutations[] = {
      {"unchanged", [](CertParts &) {}, true},
      {"certificate is a SET", [](CertParts &p) { p.outer_tag = 0x31; }, false, X509_FAILURE_NOT_SEQUENCE},
      {"certificate is a context-class element", [](CertParts &p) { p.outer_tag = 0xA0; }, false, X509_FAILURE_NOT_SEQUENCE},
      {"TBSCertificate is a SET", [](CertParts &p) { p.tbs_tag = 0x31; }, false, X509_FAILURE_NOT_SEQUENCE},
      {"serial is an OCTET STRING", [](CertParts &p) { p.serial = Tlv(0x04, {0x01}); }, false, X509_FAILURE_SERIAL_NUMBER},
      {"serial is empty", [](CertParts &p) { p.serial = Integer({}); }, false, X509_FAILURE_SERIAL_NUMBER},
      {"serial of 20 octets", [](CertParts &p) { p.serial = Integer(Bytes(20, 0x11)); }, true},
      {"serial of 21 octets led by 0x00", [](CertParts &p) { p.serial = Integer(Concat({{0x00}, Bytes(20, 0x11)})); },
       false, X509_FAILURE_SERIAL_NUMBER},
      {"serial of 20 value octets with the top bit set", [](CertParts &p) {
         p.serial = Integer(Concat({{0x00}, Bytes(20, 0x91)})); }, true},
      {"serial of 21 value octets", [](CertParts &p) { p.serial = Integer(Concat({{0x01}, Bytes(20, 0x11)})); },
       false, X509_FAILURE_SERIAL_NUMBER},
      {"serial 00 20 03", [](CertParts &p) { p.serial = Integer({0x00, 0x20, 0x03}); }, false, X509_FAILURE_SERIAL_NUMBER},
      {"serial negative", [](CertParts &p) { p.serial = Integer({0xFB}); }, false, X509_FAILURE_SERIAL_NUMBER},
      {"serial zero", [](CertParts &p) { p.serial = Integer({0x00}); }, true},
      {"signature algorithm is an OID", [](CertParts &p) { p.tbs_algorithm = Tlv(0x06, kSha256WithRsa); }, false, X509_FAILURE_SIGNATURE_ALGORITHM},
      {"issuer is a SET", [](CertParts &p) { p.issuer = Tlv(0x31, {}); }, false, X509_FAILURE_ISSUER},
      {"validity missing", [](CertParts &p) { p.validity = {}; }, false, X509_FAILURE_VALIDITY},
      {"validity with a local-time offset", [](CertParts &p) {
         p.validity = Tlv(0x30, Concat({Tlv(0x17, Text("200101000000+0100")), Tlv(0x17, Text("300101000000Z"))})); },
       false, X509_FAILURE_VALIDITY},
      {"subject missing", [](CertParts &p) { p.subject = {}; }, false, X509_FAILURE_SUBJECT},
      {"public key info missing", [](CertParts &p) { p.public_key_info = {}; p.tail = {}; }, false, X509_FAILURE_PUBLIC_KEY},
      {"public key is an OCTET STRING", [](CertParts &p) {
         p.public_key_info = Tlv(0x30, Concat({AlgId(kRsaEncryption), Tlv(0x04, {0x00, 0x01})})); }, false, X509_FAILURE_PUBLIC_KEY},
      {"public key BIT STRING empty", [](CertParts &p) {
         p.public_key_info = Tlv(0x30, Concat({AlgId(kRsaEncryption), Tlv(0x03, {})})); }, false, X509_FAILURE_PUBLIC_KEY},
      {"public key BIT STRING with unused bits 7", [](CertParts &p) {
         p.public_key_info = Tlv(0x30, Concat({AlgId(kRsaEncryption), Tlv(0x03, {0x07, 0x80})})); }, true},
      {"outer signature algorithm missing", [](CertParts &p) { p.algorithm = {}; }, false, X509_FAILURE_SIGNATURE_ALGORITHM},
      {"signature is an OCTET STRING", [](CertParts &p) { p.signature = Tlv(0x04, {0x00, 0xAA}); }, false, X509_FAILURE_SIGNATURE_VALUE},
      {"signature BIT STRING empty", [](CertParts &p) { p.signature = Tlv(0x03, {}); }, false, X509_FAILURE_SIGNATURE_VALUE},
      {"signature BIT STRING with unused bits", [](CertParts &p) { p.signature = Tlv(0x03, {0x01, 0xAA}); }, false, X509_FAILURE_SIGNATURE_VALUE},
      {"signature of no octets", [](CertParts &p) { p.signature = Tlv(0x03, {0x00}); }, true},
      {"signature missing", [](CertParts &p) { p.signature = {}; }, false, X509_FAILURE_SIGNATURE_VALUE},
      {"version 3 wrapper", [](CertParts &p) { p.version = Tlv(0xA0, Integer({0x03})); }, false, X509_FAILURE_VERSION},
      {"version INTEGER of two octets", [](CertParts &p) { p.version = Tlv(0xA0, Integer({0x00, 0x02})); }, false, X509_FAILURE_VERSION},
      {"version wrapper holding an OCTET STRING", [](CertParts &p) { p.version = Tlv(0xA0, Tlv(0x04, {0x02})); },
       false, X509_FAILURE_VERSION},
      {"version wrapper empty", [](CertParts &p) { p.version = Tlv(0xA0, {}); }, false, X509_FAILURE_VERSION},
      // Octets after the INTEGER inside the wrapper would otherwise be taken for the serial number.
      {"version wrapper with the serial inside it", [](CertParts &p) {
         p.version = Tlv(0xA0, Concat({Integer({0x02}), p.serial})); p.serial = {}; }, false, X509_FAILURE_VERSION},
      {"version wrapper with octets after its INTEGER", [](CertParts &p) {
         p.version = Tlv(0xA0, Concat({Integer({0x02}), {0x05, 0x00}})); }, false, X509_FAILURE_VERSION},
      {"version wrapper shorter than its INTEGER", [](CertParts &p) {
         p.version = {0xA0, 0x02, 0x02, 0x01, 0x02}; }, false, DER_FAILURE_CONTENT_TRUNCATED},
      {"any context tag is the version wrapper", [](CertParts &p) { p.version = Tlv(0xA5, Integer({0x02})); }, true},
      {"explicit version 1 with extensions", [](CertParts &p) { p.version = Tlv(0xA0, Integer({0x00})); }, false, X509_FAILURE_EXTENSIONS_NOT_V3},
      {"version 2 with extensions", [](CertParts &p) { p.version = Tlv(0xA0, Integer({0x01})); }, false, X509_FAILURE_EXTENSIONS_NOT_V3},
      // Nothing follows a version 1 key, whether the version is implied or explicit.
      {"version 1 without wrapper and junk after the key", [](CertParts &p) {
         p.version = {}; p.tail = {0xFF, 0xFF}; }, false, DER_FAILURE_TAG_TRUNCATED},
      {"version 1 without wrapper with extensions", [](CertParts &p) { p.version = {}; }, false,
       X509_FAILURE_EXTENSIONS_NOT_V3},
      {"version 1 without wrapper with a unique ID", [](CertParts &p) {
         p.version = {}; p.tail = Tlv(0x81, {0x00, 0x01}); }, false, X509_FAILURE_TRAILING_FIELDS},
      {"explicit version 1 with a unique ID", [](CertParts &p) {
         p.version = Tlv(0xA0, Integer({0x00})); p.tail = Tlv(0x81, {0x00, 0x01}); }, false, X509_FAILURE_TRAILING_FIELDS},
      {"version 1 without wrapper and nothing after the key", [](CertParts &p) { p.version = {}; p.tail = {}; }, true},
      {"version 2 with both unique IDs and nothing else", [](CertParts &p) {
         p.version = Tlv(0xA0, Integer({0x01})); p.tail = Concat({Tlv(0x81, {0x00, 0x01}), Tlv(0x82, {0x00, 0x02})}); },
       true},
      {"version 3 with unique IDs and extensions", [](CertParts &p) {
         p.tail = Concat({Tlv(0x81, {0x00, 0x01}), Tlv(0x82, {0x00, 0x02}), p.tail}); }, true},
      {"universal element after the key", [](CertParts &p) { p.tail = Tlv(0x30, {}); }, false, X509_FAILURE_TRAILING_FIELDS},
      {"unknown context element after the key is ignored", [](CertParts &p) { p.tail = Tlv(0xA4, {0x01}); }, true},
      {"a second extensions field", [](CertParts &p) { p.tail = Concat({p.tail, p.tail}); }, false,
       X509_FAILURE_TRAILING_FIELDS},
      {"a universal element after the extensions", [](CertParts &p) { p.tail = Concat({p.tail, {0x05, 0x00}}); }, false,
       X509_FAILURE_TRAILING_FIELDS},
      {"extensions not a SEQUENCE", [](CertParts &p) { p.tail = Tlv(0xA3, Tlv(0x31, {})); }, false, X509_FAILURE_EXTENSION},
      {"extensions empty SEQUENCE", [](CertParts &p) { p.tail = Tlv(0xA3, Tlv(0x30, {})); }, true},
      {"extension not a SEQUENCE", [](CertParts &p) { p.tail = Tlv(0xA3, Tlv(0x30, Tlv(0x31, {}))); }, false, X509_FAILURE_EXTENSION},
      {"extension without an OID", [](CertParts &p) {
         p.tail = Tlv(0xA3, Tlv(0x30, Tlv(0x30, Tlv(0x04, {})))); }, false, DER_FAILURE_NOT_OID},
      {"extension without a value", [](CertParts &p) {
         p.tail = Tlv(0xA3, Tlv(0x30, Tlv(0x30, Tlv(0x06, kSubjectKeyId)))); }, false, X509_FAILURE_EXTENSION},
      {"unrecognised extension value an INTEGER", [](CertParts &p) {
         p.tail = Extensions({Tlv(0x30, Concat({Tlv(0x06, kSubjectKeyId), Integer({0x01})}))}); }, false, X509_FAILURE_EXTENSION},
      // OpenSSL accepts an explicit FALSE; it is refused here on purpose, as DER never encodes the default.
      {"critical flag FALSE", [](CertParts &p) {
         p.tail = Extensions({Extension(kSubjectKeyId, kBoolFalse, Tlv(0x04, {0x01}))}); }, false, X509_FAILURE_CRITICAL_FALSE},
      {"critical flag followed by a context element", [](CertParts &p) {
         p.tail = Extensions({Tlv(0x30, Concat({Tlv(0x06, kSubjectKeyId), kBoolTrue, Tlv(0x84, {0x01})}))}); }, false, X509_FAILURE_EXTENSION},
      {"keyUsage empty BIT STRING", [](CertParts &p) {
         p.tail = Extensions({Extension(kKeyUsage, {}, Tlv(0x03, {}))}); }, false, X509_FAILURE_KEY_USAGE},
      {"keyUsage not a BIT STRING", [](CertParts &p) {
         p.tail = Extensions({Extension(kKeyUsage, {}, Tlv(0x04, {0x01, 0x06}))}); }, false, X509_FAILURE_KEY_USAGE},
      {"keyUsage value empty", [](CertParts &p) { p.tail = Extensions({Extension(kKeyUsage, {}, {})}); }, false, X509_FAILURE_KEY_USAGE},
      {"basicConstraints not a SEQUENCE", [](CertParts &p) {
         p.tail = Extensions({Extension(kBasicConstraints, {}, Tlv(0x31, {}))}); }, false, X509_FAILURE_BASIC_CONSTRAINTS},
      {"basicConstraints cA then OCTET STRING", [](CertParts &p) {
         p.tail = Extensions({Extension(kBasicConstraints, {}, Tlv(0x30, Concat({kBoolTrue, Tlv(0x04, {0x00})})))}); },
       false, X509_FAILURE_BASIC_CONSTRAINTS},
      {"basicConstraints led by an OCTET STRING", [](CertParts &p) {
         p.tail = Extensions({Extension(kBasicConstraints, {}, Tlv(0x30, Tlv(0x04, {0x00})))}); }, false, X509_FAILURE_BASIC_CONSTRAINTS},
      {"basicConstraints led by a context element", [](CertParts &p) {
         p.tail = Extensions({Extension(kBasicConstraints, {}, Tlv(0x30, Tlv(0x80, {0x00})))}); }, false, X509_FAILURE_BASIC_CONSTRAINTS},
      {"extension crossing the extensions' end", [](CertParts &p) {
         Bytes ext = Extension(kSubjectKeyId, {}, Tlv(0x04, {0x01}));
         p.tail = Tlv(0xA3, Tlv(0x30, Concat({ext, {0x30, 0x05, 0x06}}))); }, false, DER_FAILURE_CONTENT_TRUNCATED},
      {"lengths beyond the certificate", [](CertParts &p) { p.signature = {0x03, 0x7F, 0x00}; }, false, DER_FAILURE_CONTENT_TRUNCATED},
      // Outside the TBSCertificate nothing is signed, so each field has one encoding only.
      {"outer algorithm another hash", [](CertParts &p) { p.algorithm = AlgId(kSha1WithRsa); }, false,
       X509_FAILURE_ALGORITHM_MISMATCH},
      {"outer algorithm without its NULL", [](CertParts &p) { p.algorithm = Tlv(0x30, Tlv(0x06, kSha256WithRsa)); },
       false, X509_FAILURE_ALGORITHM_MISMATCH},
      {"both algorithms without NULL", [](CertParts &p) {
         p.algorithm = p.tbs_algorithm = Tlv(0x30, Tlv(0x06, kSha256WithRsa)); }, true},
      {"outer algorithm with a padded OID arc", [](CertParts &p) {
         p.algorithm = Tlv(0x30, Concat({Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x80, 0x0B}), {0x05, 0x00}})); },
       false, DER_FAILURE_OID_BAD_ARC},
      {"outer algorithm length in long form", [](CertParts &p) {
         p.algorithm = Concat({{0x30, 0x81, 0x0D}, Tlv(0x06, kSha256WithRsa), {0x05, 0x00}}); },
       false, DER_FAILURE_LENGTH_NOT_MINIMAL},
      {"NULL after the signature", [](CertParts &p) { p.after_signature = {0x05, 0x00}; }, false,
       X509_FAILURE_AFTER_SIGNATURE},
      {"a second signature", [](CertParts &p) { p.after_signature = p.signature; }, false, X509_FAILURE_AFTER_SIGNATURE},
      {"signature length in long form", [](CertParts &p) { p.signature = {0x03, 0x81, 0x04, 0x00, 0xAA, 0xBB, 0xCC}; },
       false, DER_FAILURE_LENGTH_NOT_MINIMAL},
      {"signature length indefinite", [](CertParts &p) { p.signature = {0x03, 0x80, 0x00, 0x00}; }, false,
       DER_FAILURE_LENGTH_INDEFINITE},
  };
  for (const Mutation &m : mutations) {
    CertParts parts;
    m.apply(parts);
    EXPECT_EQ(Parse(parts.Der()) != nullptr, m.parses) << m.name;
    EXPECT_EQ(static_cast<int>(reason_), static_cast<int>(m.reason)) << m.name << ": " << RefusalText(reason_);
  }
}

// Declared lengths that cross their parent's end. The buffer goes on past the certificate, so only
// the windows of the enclosing elements can catch them.
TEST_F(X509CertificateTest, LengthsPastTheirParent) {
  const CertParts parts;
  const Bytes der = parts.Der();
  const size_t tbs_size = parts.Tbs().size();
  ASSERT_EQ(der[1], 0x82);
  ASSERT_EQ(der[5], 0x82);
  auto with_length = [](Bytes bytes, size_t at, size_t length) {
    bytes[at] = static_cast<UINT8>(length >> 8);
    bytes[at + 1] = static_cast<UINT8>(length);
    return bytes;
  };
  const Bytes padding(64, 0x00);
  const size_t outer = der.size() - 4;
  EXPECT_EQ(Parse(with_length(der, 2, outer + 1)), nullptr);
  // A certificate reaching one octet further holds an octet after its signature, which no issuer
  // signed.
  EXPECT_EQ(Parse(Concat({with_length(der, 2, outer + 1), padding})), nullptr);
  EXPECT_EQ(static_cast<int>(reason_), static_cast<int>(X509_FAILURE_AFTER_SIGNATURE));
  EXPECT_EQ(Parse(Concat({with_length(der, 6, outer - 4 + 1), padding})), nullptr);
  EXPECT_EQ(Parse(Concat({with_length(der, 6, tbs_size - 4 + 1), padding})), nullptr);
  Bytes signature_longer = der;
  signature_longer[der.size() - parts.signature.size() + 1]++;
  EXPECT_EQ(Parse(Concat({signature_longer, padding})), nullptr);
  EXPECT_NE(Parse(Concat({der, padding})), nullptr);
}

TEST_F(X509CertificateTest, SerialNumbers) {
  // DER INTEGERs, zero or positive, of at most 20 value octets; the record keeps the value's octets.
  // RFC 5280 4.1.2.2 wants them positive, but real roots carry serial 0; a negative one would lose its
  // sign in the record and equal a positive one.
  struct Case {
    Bytes content;
    bool parses;
    Bytes expected;
  };
  const Case cases[] = {
      {{0x00}, true, {}},
      {{0x01}, true, {0x01}},
      {{0x00, 0x80}, true, {0x80}},
      {Bytes(20, 0x7F), true, Bytes(20, 0x7F)},
      {Concat({{0x00}, Bytes(20, 0xFF)}), true, Bytes(20, 0xFF)},
      {{0x00, 0x00, 0x01}, false, {}},
      {{0x00, 0x00}, false, {}},
      {{0x00, 0x20, 0x03}, false, {}},
      {{0x00, 0x7F}, false, {}},
      {{0x80}, false, {}},
      {{0xFF}, false, {}},
      {{0xFF, 0x80}, false, {}},
      {Concat({{0x01}, Bytes(20, 0x00)}), false, {}},
      {Concat({{0x00, 0x00}, Bytes(20, 0xFF)}), false, {}},
  };
  for (const Case &c : cases) {
    CertParts parts;
    parts.serial = Integer(c.content);
    const X509_CERT *cert = Parse(parts.Der());
    ASSERT_EQ(cert != nullptr, c.parses) << ::testing::PrintToString(c.content);
    if (cert == nullptr) continue;
    EXPECT_EQ(Bytes(cert->SerialNumber, cert->SerialNumber + cert->SerialNumberLength), c.expected);
  }
}

TEST_F(X509CertificateTest, VersionsAndUniqueIds) {
  CertParts v1;
  v1.version = {};
  v1.tail = {};
  const X509_CERT *cert = Parse(v1.Der());
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(cert->Version, 0u);
  EXPECT_EQ(cert->ExtensionFlags, 0u);
  // Extensions in it are refused, not dropped unread.
  v1.tail = CertParts().tail;
  EXPECT_EQ(Parse(v1.Der()), nullptr);

  CertParts v2;
  v2.version = Tlv(0xA0, Integer({0x01}));
  v2.tail = Tlv(0x81, {0x00, 0x01});
  cert = Parse(v2.Der());
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(cert->Version, 1u);

  CertParts v3_ids_only;
  v3_ids_only.tail = Concat({Tlv(0x82, {0x00, 0x02})});
  cert = Parse(v3_ids_only.Der());
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(cert->Version, 2u);
  EXPECT_EQ(cert->ExtensionFlags, 0u);

  // The version and extensions wrappers are EXPLICIT, so constructed; the unique IDs IMPLICIT BIT
  // STRINGs, so primitive. The other form of each fails.
  Bytes primitive_extensions = CertParts().tail;
  primitive_extensions[0] = 0x83;
  const struct {
    const char *name;
    Bytes version, tail;
    REFUSAL reason;
  } wrong_forms[] = {
      {"version [0] primitive", Tlv(0x80, Integer({0x02})), CertParts().tail, X509_FAILURE_VERSION},
      {"issuerUniqueID constructed", Tlv(0xA0, Integer({0x02})), Tlv(0xA1, {0x03, 0x01, 0x00}),
       X509_FAILURE_TRAILING_FIELDS},
      {"subjectUniqueID constructed", Tlv(0xA0, Integer({0x02})), Tlv(0xA2, {0x03, 0x01, 0x00}),
       X509_FAILURE_TRAILING_FIELDS},
      {"extensions [3] primitive", Tlv(0xA0, Integer({0x02})), primitive_extensions, X509_FAILURE_EXTENSION},
  };
  for (const auto &c : wrong_forms) {
    CertParts parts;
    parts.version = c.version;
    parts.tail = c.tail;
    EXPECT_EQ(Parse(parts.Der()), nullptr) << c.name;
    EXPECT_EQ(reason_, c.reason) << c.name;
  }
}

struct ExtensionCase {
  const char *name;
  std::vector<Bytes> extensions;
  // path_length and key_usage are compared only when flags has the matching bit, because the
  // record's fields mean nothing without it. The zeros in other rows are placeholders.
  UINT32 flags, ca, path_length, key_usage;
};

TEST_F(X509CertificateTest, BasicConstraintsAndKeyUsage) {
  auto bc = [](const Bytes &content) { return Extension(kBasicConstraints, {}, Tlv(0x30, content)); };
  auto ku = [](const Bytes &bits) { return Extension(kKeyUsage, {}, Tlv(0x03, bits)); };
  const UINT32 B = X509_EXTENSION_BASIC_CONSTRAINTS, P = X509_EXTENSION_PATH_LENGTH, K = X509_EXTENSION_KEY_USAGE;
  const ExtensionCase cases[] = {
      {"empty basicConstraints", {bc({})}, B, 0, 0, 0},
      {"cA TRUE only", {bc(kBoolTrue)}, B, 0xFF, 0, 0},
      {"cA FALSE kept as stored", {bc(kBoolFalse)}, B, 0, 0, 0},
      {"cA TRUE and pathLen 0", {bc(Concat({kBoolTrue, Integer({0x00})}))}, B | P, 0xFF, 0, 0},
      {"pathLen alone", {bc(Integer({0x03}))}, B | P, 0, 3, 0},
      {"pathLen 255 with its sign octet", {bc(Concat({kBoolTrue, Integer({0x00, 0xFF})}))}, B | P, 0xFF, 255, 0},
      {"pathLen 2^32 - 1", {bc(Concat({kBoolTrue, Integer({0x00, 0xFF, 0xFF, 0xFF, 0xFF})}))}, B | P, 0xFF,
       0xFFFFFFFF, 0},
      {"keyUsage 01 06", {ku({0x01, 0x06})}, K, 0, 0, 0x60},
      {"keyUsage with decipherOnly", {ku({0x07, 0x00, 0x80})}, K, 0, 0, 0x100},
      {"keyUsage of no bits", {ku({0x00})}, K, 0, 0, 0},
      // Real roots write keyUsage 07 06 00: a trailing zero octet, read as the bits it holds.
      {"keyUsage with a trailing zero octet", {ku({0x07, 0x06, 0x00})}, K, 0, 0, 0x60},
      {"2.5.29.15.1 is not keyUsage", {Extension(kKeyUsageExtraArc, {}, Tlv(0x03, {0x01, 0x06}))}, 0, 0, 0, 0},
      {"2.5.29.19.1 is not basicConstraints", {Extension(kBasicConstraintsExtraArc, {}, Tlv(0x30, kBoolTrue))}, 0, 0,
       0, 0},
      {"critical keyUsage read the same", {Extension(kKeyUsage, kBoolTrue, Tlv(0x03, {0x01, 0x06}))}, K, 0, 0, 0x60},
      {"unrecognised extension skipped", {Extension({0x55, 0x1D, 0x23}, {}, {0x30, 0xFF})}, 0, 0, 0, 0},
  };
  for (const ExtensionCase &c : cases) {
    CertParts parts;
    parts.tail = Extensions(c.extensions);
    const X509_CERT *cert = Parse(parts.Der());
    ASSERT_NE(cert, nullptr) << c.name;
    EXPECT_EQ(cert->ExtensionFlags, c.flags) << c.name;
    EXPECT_EQ(cert->Ca, c.ca) << c.name;
    if (c.flags & P) EXPECT_EQ(cert->PathLenConstraint, c.path_length) << c.name;
    if (c.flags & K) EXPECT_EQ(cert->KeyUsage, c.key_usage) << c.name;
  }
}

// RFC 5280 4.2: one instance of each extension. A second one, known or not, fails the parse rather
// than overruling the first (an intermediate with cA FALSE then cA TRUE would act as a CA).
TEST_F(X509CertificateTest, DuplicateExtensionsAreRefused) {
  auto bc = [](const Bytes &content) { return Extension(kBasicConstraints, {}, Tlv(0x30, content)); };
  const Bytes ku = Extension(kKeyUsage, {}, Tlv(0x03, {0x01, 0x06}));
  const Bytes ski = Extension(kSubjectKeyId, {}, Tlv(0x04, {0x01}));
  const Bytes eku = Extension(kExtendedKeyUsage, {}, Tlv(0x30, Tlv(0x06, kCodeSigning)));
  const struct {
    const char *name;
    std::vector<Bytes> extensions;
    bool parses;
  } cases[] = {
      {"each once", {bc(kBoolTrue), ku, ski, eku}, true},
      {"basicConstraints cA FALSE then cA TRUE", {bc(kBoolFalse), ku, bc(kBoolTrue)}, false},
      {"basicConstraints twice, the second critical", {bc(kBoolTrue), Extension(kBasicConstraints, kBoolTrue,
                                                                               Tlv(0x30, kBoolTrue))}, false},
      {"keyUsage twice", {ku, ku}, false},
      {"extendedKeyUsage twice", {eku, bc(kBoolTrue), eku}, false},
      {"an unrecognised extension twice", {ski, bc(kBoolTrue), ski}, false},
      {"basicConstraints beside 2.5.29.19.1", {bc(kBoolTrue), Extension(kBasicConstraintsExtraArc, {}, Tlv(0x30, {}))},
       true},
  };
  for (const auto &c : cases) {
    CertParts parts;
    parts.tail = Extensions(c.extensions);
    EXPECT_EQ(Parse(parts.Der()) != nullptr, c.parses) << c.name;
    EXPECT_EQ(static_cast<int>(reason_),
              static_cast<int>(c.parses ? REFUSAL_NONE : X509_FAILURE_DUPLICATE_EXTENSION))
        << c.name;
  }
}

// A fixed number of extensions (real certificates carry at most nine), so the duplicate check costs
// at most 64 * 63 / 2 comparisons whatever a certificate in Data holds.
TEST_F(X509CertificateTest, ExtensionCountIsBounded) {
  // Distinct unrecognised extensions 1.3.6.1.4.1.99999.(128 + N), the last arc in two base-128 octets.
  auto numbered = [](size_t count) {
    std::vector<Bytes> out;
    for (size_t n = 0; n < count; n++) {
      const size_t arc = 128 + n;
      const Bytes oid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x86, 0x8D, 0x1F, static_cast<UINT8>(0x80 | (arc >> 7)),
                         static_cast<UINT8>(arc & 0x7F)};
      out.push_back(Extension(oid, {}, Tlv(0x05, {})));
    }
    return out;
  };
  ASSERT_EQ(X509_MAX_EXTENSIONS, 64u);
  const struct {
    size_t count;
    bool parses;
  } cases[] = {{1, true}, {63, true}, {64, true}, {65, false}, {4000, false}};
  for (const auto &c : cases) {
    CertParts parts;
    parts.tail = Extensions(numbered(c.count));
    EXPECT_EQ(Parse(parts.Der()) != nullptr, c.parses) << c.count;
    EXPECT_EQ(static_cast<int>(reason_),
              static_cast<int>(c.parses ? REFUSAL_NONE : X509_FAILURE_TOO_MANY_EXTENSIONS))
        << c.count;
  }
  // The bound counts extensions, distinct or not: 64 with a repeat still fail as duplicates.
  std::vector<Bytes> repeated = numbered(63);
  repeated.push_back(repeated.front());
  CertParts parts;
  parts.tail = Extensions(repeated);
  EXPECT_EQ(Parse(parts.Der()), nullptr);
  EXPECT_EQ(reason_, X509_FAILURE_DUPLICATE_EXTENSION);
}

// A certificate handed over alone ends where its buffer ends.
TEST_F(X509CertificateTest, WholeCertificateFillsItsBuffer) {
  const Bytes der = CertParts().Der();
  for (const Bytes &after : {Bytes{}, Bytes{0x00}, Bytes{0x05, 0x00}, Bytes{0x30, 0x00}}) {
    ArenaReset();
    const ExactBuffer buffer(Concat({der, after}));
    EXPECT_NE(X509ParseCertificate(buffer.data(), buffer.size()), nullptr) << after.size();
    reason_ = REFUSAL_NONE;
    EXPECT_EQ(X509ParseWholeCertificate(buffer.data(), buffer.size(), &reason_) != nullptr, after.empty())
        << after.size();
    EXPECT_EQ(static_cast<int>(reason_),
              static_cast<int>(after.empty() ? REFUSAL_NONE : X509_FAILURE_AFTER_CERTIFICATE))
        << after.size();
  }
  ArenaReset();
  EXPECT_EQ(X509ParseWholeCertificate(nullptr, 0), nullptr);
}

// extendedKeyUsage: a non-empty SEQUENCE OF OBJECT IDENTIFIER filling the OCTET STRING. id-kp-timeStamping
// is kept by name, every other purpose as one bit, and the criticality beside it; anything malformed

// subjectKeyIdentifier: one non-empty OCTET STRING filling the extension's value, kept as it stands.
TEST_F(X509CertificateTest, SubjectKeyIdentifier) {
  const Bytes key_id = {0x01, 0x02, 0x03, 0x04};
  const struct {
    const char *name;
    std::vector<Bytes> extensions;
    bool parses;
    Bytes kept;
  } cases[] = {
      {"a key identifier", {Extension(kSubjectKeyId, {}, Tlv(0x04, key_id))}, true, key_id},
      {"no extension", {}, true, {}},
      {"2.5.29.14.1 is not subjectKeyIdentifier", {Extension(Concat({kSubjectKeyId, {0x01}}), {}, Tlv(0x04, key_id))}, true, {}},
      {"an empty key identifier", {Extension(kSubjectKeyId, {}, Tlv(0x04, {}))}, false, {}},
      {"a BIT STRING instead", {Extension(kSubjectKeyId, {}, Tlv(0x03, Concat({{0x00}, key_id})))}, false, {}},
      {"octets after it", {Extension(kSubjectKeyId, {}, Concat({Tlv(0x04, key_id), {0x05, 0x00}}))}, false, {}},
      {"twice", {Extension(kSubjectKeyId, {}, Tlv(0x04, key_id)), Extension(kSubjectKeyId, {}, Tlv(0x04, key_id))}, false, {}},
  };
  for (const auto &c : cases) {
    CertParts parts;
    parts.tail = Extensions(c.extensions);
    const X509_CERT *cert = Parse(parts.Der());
    ASSERT_EQ(cert != nullptr, c.parses) << c.name;
    if (cert == nullptr) continue;
    EXPECT_EQ((cert->ExtensionFlags & X509_EXTENSION_SUBJECT_KEY_ID) != 0, !c.kept.empty()) << c.name;
    EXPECT_EQ(Bytes(cert->SubjectKeyId, cert->SubjectKeyId + cert->SubjectKeyIdLength), c.kept) << c.name;
  }
}

// fails the certificate, like the other extensions.
TEST_F(X509CertificateTest, ExtendedKeyUsage) {
  auto eku = [](const Bytes &content) { return Extension(kExtendedKeyUsage, {}, Tlv(0x30, content)); };
  const Bytes time_stamping = Tlv(0x06, kTimeStamping), code_signing = Tlv(0x06, kCodeSigning);
  const UINT32 E = X509_EXTENSION_EXTENDED_KEY_USAGE, T = X509_EXTENDED_KEY_USAGE_TIME_STAMPING,
               O = X509_EXTENDED_KEY_USAGE_OTHER;
  const struct {
    const char *name;
    std::vector<Bytes> extensions;
    bool parses;
    UINT32 flags, purposes, critical;
  } cases[] = {
      {"timeStamping", {eku(time_stamping)}, true, E, T, 0},
      {"critical timeStamping", {Extension(kExtendedKeyUsage, kBoolTrue, Tlv(0x30, time_stamping))}, true, E, T, E},
      {"codeSigning only", {eku(code_signing)}, true, E, O, 0},
      {"codeSigning and timeStamping", {eku(Concat({code_signing, time_stamping}))}, true, E, T | O, 0},
      {"timeStamping with an extra arc is another purpose",
       {eku(Tlv(0x06, Concat({kTimeStamping, {0x01}})))}, true, E, O, 0},
      {"timeStamping's parent", {eku(Tlv(0x06, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03}))}, true, E, O, 0},
      {"no extension", {}, true, 0, 0, 0},
      {"2.5.29.37.1 is not extendedKeyUsage", {Extension(kExtendedKeyUsageExtraArc, {}, Tlv(0x30, time_stamping))},
       true, 0, 0, 0},
      {"repeated extendedKeyUsage is refused", {eku(time_stamping), eku(code_signing)}, false, 0, 0, 0},
      {"empty SEQUENCE", {eku({})}, false, 0, 0, 0},
      {"a purpose that is no OID", {eku(Concat({time_stamping, Integer({0x01})}))}, false, 0, 0, 0},
      {"an empty OID", {eku(Tlv(0x06, {}))}, false, 0, 0, 0},
      {"a SET instead of the SEQUENCE", {Extension(kExtendedKeyUsage, {}, Tlv(0x31, time_stamping))}, false, 0, 0, 0},
      {"octets after the SEQUENCE", {Extension(kExtendedKeyUsage, {}, Concat({Tlv(0x30, time_stamping), {0x00}}))},
       false, 0, 0, 0},
      {"an empty OCTET STRING", {Extension(kExtendedKeyUsage, {}, {})}, false, 0, 0, 0},
      {"a purpose running past the SEQUENCE", {eku({0x06, 0x09, 0x2B, 0x06})}, false, 0, 0, 0},
  };
  for (const auto &c : cases) {
    CertParts parts;
    parts.tail = Extensions(c.extensions);
    const X509_CERT *cert = Parse(parts.Der());
    ASSERT_EQ(cert != nullptr, c.parses) << c.name;
    if (cert == nullptr) continue;
    EXPECT_EQ(cert->ExtensionFlags & X509_EXTENSION_EXTENDED_KEY_USAGE, c.flags) << c.name;
    EXPECT_EQ(cert->ExtendedKeyUsage, c.purposes) << c.name;
    EXPECT_EQ(cert->CriticalExtensionFlags & X509_EXTENSION_EXTENDED_KEY_USAGE, c.critical) << c.name;
  }
}

// basicConstraints and keyUsage read as DER: pathLenConstraint a minimal INTEGER from 0 (a negative one
// once meant "no limit"), keyUsage a BIT STRING whose declared-unused bits are zero and never read, and
// each filling its extension's OCTET STRING.
TEST_F(X509CertificateTest, BasicConstraintsAndKeyUsageInDer) {
  auto bc = [](const Bytes &content) { return Extension(kBasicConstraints, {}, Tlv(0x30, content)); };
  auto ku = [](const Bytes &bits) { return Extension(kKeyUsage, {}, Tlv(0x03, bits)); };
  const struct {
    const char *name;
    Bytes extension;
    REFUSAL reason;
  } refused[] = {
      {"pathLen -1", bc(Concat({kBoolTrue, Integer({0xFF})})), X509_FAILURE_BASIC_CONSTRAINTS},
      {"pathLen -128", bc(Concat({kBoolTrue, Integer({0x80})})), X509_FAILURE_BASIC_CONSTRAINTS},
      {"pathLen 00 01", bc(Concat({kBoolTrue, Integer({0x00, 0x01})})), X509_FAILURE_BASIC_CONSTRAINTS},
      {"pathLen FF FF", bc(Concat({kBoolTrue, Integer({0xFF, 0xFF})})), X509_FAILURE_BASIC_CONSTRAINTS},
      {"pathLen 2^32", bc(Concat({kBoolTrue, Integer({0x01, 0x00, 0x00, 0x00, 0x00})})), X509_FAILURE_BASIC_CONSTRAINTS},
      {"pathLen of five octets", bc(Integer({0x01, 0x00, 0x00, 0x00, 0x05})), X509_FAILURE_BASIC_CONSTRAINTS},
      {"pathLen empty", bc(Concat({kBoolTrue, Integer({})})), X509_FAILURE_BASIC_CONSTRAINTS},
      {"an element after pathLen", bc(Concat({kBoolTrue, Integer({0x01}), Tlv(0x04, {})})), X509_FAILURE_BASIC_CONSTRAINTS},
      {"a NULL after cA", bc(Concat({kBoolTrue, {0x05, 0x00}})), X509_FAILURE_BASIC_CONSTRAINTS},
      {"octets after basicConstraints", Extension(kBasicConstraints, {}, Concat({Tlv(0x30, kBoolTrue), {0x05, 0x00}})), X509_FAILURE_BASIC_CONSTRAINTS},
      {"keyCertSign among the unused bits", ku({0x03, 0x04}), X509_FAILURE_KEY_USAGE},
      {"an unused bit set", ku({0x01, 0x07}), X509_FAILURE_KEY_USAGE},
      {"unused-bit count 8", ku({0x08, 0x06}), X509_FAILURE_KEY_USAGE},
      {"unused-bit count 0xFF", ku({0xFF, 0x06}), X509_FAILURE_KEY_USAGE},
      {"unused bits without a data octet", ku({0x01}), X509_FAILURE_KEY_USAGE},
      {"octets after keyUsage", Extension(kKeyUsage, {}, Concat({Tlv(0x03, {0x01, 0x06}), {0x05, 0x00}})), X509_FAILURE_KEY_USAGE},
      {"octets after extendedKeyUsage",
       Extension(kExtendedKeyUsage, {}, Concat({Tlv(0x30, Tlv(0x06, kCodeSigning)), {0x05, 0x00}})),
       X509_FAILURE_EXTENDED_KEY_USAGE},
  };
  for (const auto &c : refused) {
    CertParts parts;
    parts.tail = Extensions({c.extension});
    EXPECT_EQ(Parse(parts.Der()), nullptr) << c.name;
    EXPECT_EQ(static_cast<int>(reason_), static_cast<int>(c.reason)) << c.name << ": " << RefusalText(reason_);
  }
}

// pkcs7/fixtures/certificate-fields/: each certificate as its issuer signed it (scripts/
// make-certificate-field-fixtures.sh), refused for the field named, beside the serials real issuers
// write and the genuine control inside genuine.p7.
TEST_F(X509CertificateTest, SignedCertificateFieldFixtures) {
  const struct {
    const char *name;
    REFUSAL reason;  // REFUSAL_NONE: parses
  } cases[] = {
      {"ca-pathlen-minus-1", X509_FAILURE_BASIC_CONSTRAINTS},
      {"ca-pathlen-minus-128", X509_FAILURE_BASIC_CONSTRAINTS},
      {"ca-pathlen-padded", X509_FAILURE_BASIC_CONSTRAINTS},
      {"ca-key-usage-unused-cert-sign", X509_FAILURE_KEY_USAGE},
      {"ca-key-usage-unused-count-8", X509_FAILURE_KEY_USAGE},
      {"ca-key-usage-unused-bit-set", X509_FAILURE_KEY_USAGE},
      {"signer-key-usage-unused-bit-set", X509_FAILURE_KEY_USAGE},
      {"ca-key-usage-trailing", X509_FAILURE_KEY_USAGE},
      {"ca-basic-constraints-trailing", X509_FAILURE_BASIC_CONSTRAINTS},
      {"signer-extended-key-usage-trailing", X509_FAILURE_EXTENDED_KEY_USAGE},
      {"signer-serial-padded", X509_FAILURE_SERIAL_NUMBER},
      {"ca-version-padded", X509_FAILURE_VERSION},
      {"signer-v1-with-extensions", X509_FAILURE_EXTENSIONS_NOT_V3},
      {"signer-explicit-v1-with-extensions", X509_FAILURE_EXTENSIONS_NOT_V3},
      {"signer-serial-21", X509_FAILURE_SERIAL_NUMBER},
      {"signer-serial-negative", X509_FAILURE_SERIAL_NUMBER},
      {"signer-serial-20-top-bit", REFUSAL_NONE},
      {"signer-serial-zero", REFUSAL_NONE},
      {"root", REFUSAL_NONE},
  };
  for (const auto &c : cases) {
    const std::string path = std::string(CRYPTO_SOURCE_DIR "/pkcs7/fixtures/certificate-fields/") + c.name + ".der";
    FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr) << path;
    Bytes der;
    for (int octet; (octet = std::fgetc(file)) != EOF;) der.push_back(static_cast<UINT8>(octet));
    std::fclose(file);
    const X509_CERT *cert = Parse(der);
    EXPECT_EQ(cert != nullptr, c.reason == REFUSAL_NONE) << c.name;
    EXPECT_EQ(static_cast<int>(reason_), static_cast<int>(c.reason)) << c.name;
    if (std::string(c.name) == "signer-serial-20-top-bit" && cert != nullptr) {
      ASSERT_EQ(cert->SerialNumberLength, 20u);
      EXPECT_EQ(cert->SerialNumber[0], 0x80);
      EXPECT_EQ(cert->SerialNumber[19], 0x01);
    }
  }
}

TEST_F(X509CertificateTest, BasicConstraintsDirectly) {
  X509_CERT cert = {};
  REFUSAL reason = REFUSAL_NONE;
  DER_CURSOR none = DerCursor(nullptr, 0, &reason);
  EXPECT_EQ(X509ParseBasicConstraints(&none, &cert), -1);
  EXPECT_EQ(cert.ExtensionFlags, 0u);
  EXPECT_EQ(reason, X509_FAILURE_BASIC_CONSTRAINTS);
  const ExactBuffer empty(Bytes{0x30, 0x00});
  DER_CURSOR value = DerCursor(empty.data(), empty.size(), nullptr);
  EXPECT_EQ(X509ParseBasicConstraints(&value, &cert), 0);
  EXPECT_EQ(cert.ExtensionFlags, X509_EXTENSION_BASIC_CONSTRAINTS);
  // An empty INTEGER is no INTEGER in DER; it fails without any octet read.
  cert = {};
  reason = REFUSAL_NONE;
  const ExactBuffer empty_integer(Bytes{0x30, 0x02, 0x02, 0x00});
  value = DerCursor(empty_integer.data(), empty_integer.size(), &reason);
  EXPECT_EQ(X509ParseBasicConstraints(&value, &cert), -1);
  EXPECT_EQ(cert.ExtensionFlags & X509_EXTENSION_PATH_LENGTH, 0u);
  EXPECT_EQ(reason, X509_FAILURE_BASIC_CONSTRAINTS);
  // The SEQUENCE fills the window it is given.
  cert = {};
  reason = REFUSAL_NONE;
  const ExactBuffer trailing(Bytes{0x30, 0x00, 0x05, 0x00});
  value = DerCursor(trailing.data(), trailing.size(), &reason);
  EXPECT_EQ(X509ParseBasicConstraints(&value, &cert), -1);
  EXPECT_EQ(reason, X509_FAILURE_BASIC_CONSTRAINTS);
}

// A record holding only Key, labelled as its certificate would: rsaEncryption with NULL parameters.
X509_CERT RsaEncryptionRecord(const UINT8 *key, UINTN length) {
  static const UINT8 kNull[] = {0x05, 0x00};
  X509_CERT cert = {};
  cert.PublicKeyAlgorithm = host::OidFromArcs({1, 2, 840, 113549, 1, 1, 1});
  cert.PublicKeyParameters = kNull;
  cert.PublicKeyParametersLength = sizeof(kNull);
  cert.PublicKey = key;
  cert.PublicKeyLength = length;
  return cert;
}

TEST_F(X509CertificateTest, RsaModulus) {
  struct Case {
    const char *name;
    Bytes key;
    INT32 result;
    size_t offset, length;  // of the modulus inside the INTEGER content
  };
  const Case cases[] = {
      {"257 octets led by 0x00", RsaKey(Modulus(257, 0x00)), 0, 1, 256},
      {"256 octets led by non-zero", RsaKey(Modulus(256, 0xC1)), 0, 0, 256},
      {"256 octets led by 0x00", RsaKey(Modulus(256, 0x00)), -1, 0, 0},
      {"one octet non-zero", RsaKey({0x03}), 0, 0, 1},
      {"lone 0x00", RsaKey({0x00}), -1, 0, 0},
      {"only one sign octet removed", RsaKey(Concat({{0x00, 0x00}, Bytes(255, 0x11)})), 0, 1, 256},
      {"not a SEQUENCE", Tlv(0x31, Integer({0x03})), -1, 0, 0},
      {"first element not an INTEGER", Tlv(0x30, Tlv(0x04, {0x03})), -1, 0, 0},
      {"empty SEQUENCE", Tlv(0x30, {}), -1, 0, 0},
      {"INTEGER crossing the SEQUENCE", {0x30, 0x02, 0x02, 0x02, 0x01, 0x01}, -1, 0, 0},
  };
  for (const Case &c : cases) {
    const ExactBuffer key(c.key);
    X509_CERT cert = RsaEncryptionRecord(key.data(), key.size());
    const UINT8 *modulus = nullptr;
    UINTN length = 99;
    ASSERT_EQ(X509GetRsaModulus(&cert, &modulus, &length), c.result) << c.name;
    if (c.result == 0) {
      DER_ITEM sequence, integer;
      ASSERT_EQ(DerReadItem(key.data(), key.size(), &sequence), 0);
      ASSERT_EQ(DerReadItem(sequence.Content, sequence.Length, &integer), 0);
      EXPECT_EQ(modulus, integer.Content + c.offset) << c.name;
      EXPECT_EQ(length, c.length) << c.name;
    } else {
      EXPECT_EQ(modulus, nullptr) << c.name;
      EXPECT_EQ(length, 99u) << c.name;
    }
  }
  // The empty INTEGER as the last octets of an exactly sized buffer: its first octet does not exist.
  const ExactBuffer empty(Bytes{0x30, 0x02, 0x02, 0x00});
  X509_CERT cert = RsaEncryptionRecord(empty.data(), empty.size());
  const UINT8 *modulus = nullptr;
  UINTN length = 0;
  EXPECT_EQ(X509GetRsaModulus(&cert, &modulus, &length), -1);
  EXPECT_EQ(X509GetRsaModulus(nullptr, &modulus, &length), -1);
  EXPECT_EQ(X509GetRsaModulus(&cert, nullptr, &length), -1);
  EXPECT_EQ(X509GetRsaModulus(&cert, &modulus, nullptr), -1);
  cert.PublicKey = nullptr;
  EXPECT_EQ(X509GetRsaModulus(&cert, &modulus, &length), -1);
  cert.PublicKey = empty.data();
  cert.PublicKeyLength = 0;
  EXPECT_EQ(X509GetRsaModulus(&cert, &modulus, &length), -1);
}

// The key's algorithm decides whether its numbers are an RSA key: rsaEncryption with its NULL, or
// id-RSASSA-PSS with or without parameters, and never a key BIT STRING with unused bits.
TEST_F(X509CertificateTest, RsaModulusOnlyOfAnRsaKey) {
  const Bytes key = RsaKey(Modulus(257, 0x00));
  const std::vector<UINT32> rsa = {1, 2, 840, 113549, 1, 1, 1};
  const std::vector<UINT32> pss = {1, 2, 840, 113549, 1, 1, 10};
  const std::vector<UINT32> ec = {1, 2, 840, 10045, 2, 1};
  const Bytes null = {0x05, 0x00};
  const Bytes pss_sha256 = Tlv(0x30, Tlv(0xA0, Tlv(0x30, host::Oid({2, 16, 840, 1, 101, 3, 4, 2, 1}))));
  const struct {
    const char *name;
    std::vector<UINT32> algorithm;
    Bytes parameters;
    UINT8 unused_bits;
    UINT32 kind;
  } cases[] = {
      {"rsaEncryption, NULL", rsa, null, 0, X509_KEY_RSA},
      {"rsaEncryption without parameters", rsa, {}, 0, X509_KEY_OTHER},
      {"rsaEncryption with a SEQUENCE", rsa, {0x30, 0x00}, 0, X509_KEY_OTHER},
      {"rsaEncryption, NULL, one unused bit", rsa, null, 1, X509_KEY_OTHER},
      {"id-RSASSA-PSS without parameters", pss, {}, 0, X509_KEY_RSA_PSS},
      {"id-RSASSA-PSS with parameters", pss, pss_sha256, 0, X509_KEY_RSA_PSS},
      {"id-RSASSA-PSS, seven unused bits", pss, {}, 7, X509_KEY_OTHER},
      {"id-ecPublicKey holding RSA numbers", ec, Tlv(0x06, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}), 0,
       X509_KEY_OTHER},
      {"rsaEncryption's arcs and one more", {1, 2, 840, 113549, 1, 1, 1, 1}, null, 0, X509_KEY_OTHER},
  };
  for (const auto &c : cases) {
    X509_CERT cert = RsaEncryptionRecord(key.data(), key.size());
    cert.PublicKeyAlgorithm = host::OidFromArcs(c.algorithm);
    cert.PublicKeyParameters = c.parameters.empty() ? nullptr : c.parameters.data();
    cert.PublicKeyParametersLength = c.parameters.size();
    cert.PublicKeyUnusedBits = c.unused_bits;
    EXPECT_EQ(X509PublicKeyKind(&cert), c.kind) << c.name;
    const UINT8 *modulus = nullptr;
    UINTN length = 0;
    EXPECT_EQ(X509GetRsaModulus(&cert, &modulus, &length), c.kind == X509_KEY_OTHER ? -1 : 0) << c.name;
  }
  EXPECT_EQ(X509PublicKeyKind(nullptr), X509_KEY_OTHER);
}

TEST_F(X509CertificateTest, NullAndEmptyInputs) {
  EXPECT_EQ(X509ParseCertificate(nullptr, 100), nullptr);
  const ExactBuffer empty(Bytes{0x30, 0x00});
  EXPECT_EQ(X509ParseCertificate(empty.data(), 0), nullptr);
  EXPECT_EQ(X509ParseCertificate(empty.data(), empty.size()), nullptr);
  DER_CURSOR cursor = DerCursor(empty.data(), empty.size(), nullptr);
  EXPECT_EQ(X509ParseTbsCertificate(&cursor, nullptr), -1);
  EXPECT_EQ(X509ParseTbsCertificate(nullptr, nullptr), -1);
  X509_CERT cert = {};
  ALGORITHM_ID id;
  for (int step = 0; step < 3; step++) {
    REFUSAL reason = REFUSAL_NONE;
    cursor = DerCursor(empty.data(), empty.size(), &reason);
    const INT32 result = step == 0   ? X509ParseTbsCertificate(&cursor, &cert)
                         : step == 1 ? X509ParsePublicKeyInfo(&cursor, &cert)
                                     : X509ParseExtension(&cursor, &cert, &id);
    EXPECT_EQ(result, -1) << step;
    const REFUSAL expected[] = {X509_FAILURE_SERIAL_NUMBER, X509_FAILURE_PUBLIC_KEY, X509_FAILURE_EXTENSION};
    EXPECT_EQ(reason, expected[step]) << step;
  }
}

TEST_F(X509CertificateTest, ArenaExhaustionFails) {
  const Bytes der = CertParts().Der();
  const ExactBuffer buffer(der);
  // Parse cannot be used in this test, because it resets the arena and would undo the exhaustion
  // set up below.
  ArenaReset();
  std::vector<VOID *> blocks;
  while (VOID *block = ArenaAllocate(ARENA_UNIT_SIZE)) blocks.push_back(block);
  // The same buffer parses after the reset, so the null here can only come from the full arena.
  EXPECT_EQ(X509ParseCertificate(buffer.data(), buffer.size()), nullptr);
  ArenaReset();
  EXPECT_NE(X509ParseCertificate(buffer.data(), buffer.size()), nullptr);
}

}  // namespace
