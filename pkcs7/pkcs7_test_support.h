// What the PKCS#7 tests share: the fixtures made by scripts/make-pkcs7-fixtures.sh (read from
// pkcs7/fixtures/), caller buffers of exactly their size, the PKCS#7 elements the tests build and
// the reading back of parsed records, and a test base with its own call arena.
#ifndef PKCS7_PKCS7_TEST_SUPPORT_H_
#define PKCS7_PKCS7_TEST_SUPPORT_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asn1/x509_certificate.h"
#include "host/arena_test_fixture.h"
#include "host/der_builder.h"
#include "host/oid_from_arcs.h"
#include "pkcs7/signed_data.h"

namespace pkcs7_test {

using Bytes = std::vector<uint8_t>;

// The object identifiers the PKCS#7 tests build with, as arcs for host::Oid.
namespace arcs {
inline const std::vector<UINT32> kSha1 = {1, 3, 14, 3, 2, 26};
inline const std::vector<UINT32> kSha256 = {2, 16, 840, 1, 101, 3, 4, 2, 1};
inline const std::vector<UINT32> kSha384 = {2, 16, 840, 1, 101, 3, 4, 2, 2};
inline const std::vector<UINT32> kSha512 = {2, 16, 840, 1, 101, 3, 4, 2, 3};
inline const std::vector<UINT32> kSha224 = {2, 16, 840, 1, 101, 3, 4, 2, 4};
inline const std::vector<UINT32> kMd5 = {1, 2, 840, 113549, 2, 5};
inline const std::vector<UINT32> kRsa = {1, 2, 840, 113549, 1, 1, 1};
inline const std::vector<UINT32> kSha256WithRsa = {1, 2, 840, 113549, 1, 1, 11};
inline const std::vector<UINT32> kSignedData = {1, 2, 840, 113549, 1, 7, 2};
inline const std::vector<UINT32> kIdData = {1, 2, 840, 113549, 1, 7, 1};
inline const std::vector<UINT32> kIndirectData = {1, 3, 6, 1, 4, 1, 311, 2, 1, 4};
inline const std::vector<UINT32> kSpcPeImageData = {1, 3, 6, 1, 4, 1, 311, 2, 1, 15};
inline const std::vector<UINT32> kTstInfo = {1, 2, 840, 113549, 1, 9, 16, 1, 4};
inline const std::vector<UINT32> kTsaPolicy = {1, 3, 6, 1, 4, 1, 601, 10, 3, 1};
inline const std::vector<UINT32> kContentType = {1, 2, 840, 113549, 1, 9, 3};
inline const std::vector<UINT32> kMessageDigest = {1, 2, 840, 113549, 1, 9, 4};
inline const std::vector<UINT32> kSigningTime = {1, 2, 840, 113549, 1, 9, 5};
inline const std::vector<UINT32> kTokenAttribute = {1, 3, 6, 1, 4, 1, 311, 3, 3, 1};
inline const std::vector<UINT32> kPss = {1, 2, 840, 113549, 1, 1, 10};
inline const std::vector<UINT32> kMgf1 = {1, 2, 840, 113549, 1, 1, 8};
inline const std::vector<UINT32> kSigningCertificate = {1, 2, 840, 113549, 1, 9, 16, 2, 12};
inline const std::vector<UINT32> kSigningCertificateV2 = {1, 2, 840, 113549, 1, 9, 16, 2, 47};
inline const std::vector<UINT32> kCommonName = {2, 5, 4, 3};
inline const std::vector<UINT32> kOrganization = {2, 5, 4, 10};
inline const std::vector<UINT32> kCounterSignature = {1, 2, 840, 113549, 1, 9, 6};
}  // namespace arcs

// A hand-made record's key as its certificate would label it: an RSAPublicKey under rsaEncryption
// with NULL parameters, all the key checks read besides the key itself.
inline void SetRsaEncryptionKey(X509_CERT &cert, const UINT8 *key, UINTN length) {
  static const UINT8 kNull[] = {0x05, 0x00};
  cert.PublicKeyAlgorithm = host::OidFromArcs(arcs::kRsa);
  cert.PublicKeyParameters = kNull;
  cert.PublicKeyParametersLength = sizeof(kNull);
  cert.PublicKeyUnusedBits = 0;
  cert.PublicKey = key;
  cert.PublicKeyLength = length;
}

// The bytes of pkcs7/fixtures/<name>; a test failure (and an empty result) when it cannot be read.
Bytes Fixture(const std::string &name);

// The path of pkcs7/fixtures/<name>.
std::string FixturePath(const std::string &name);

// SHA-1/256/384/512 by OpenSSL, the oracle the tests compare with.
Bytes OpenSslDigest(const char *name, const Bytes &data);

// The digest (OpenSSL's name) of a certificate fixture's TBSCertificate followed by 16 octets of 0xEE:
// an EFI_CERT_X509_SHA* record.
Bytes TbsRecord(const std::string &cert, const char *digest);

// A certificate fixture's RSA modulus, big-endian without a sign octet.
Bytes Modulus(const std::string &cert);

// Where Needle first occurs inside Haystack, or npos.
size_t Find(const Bytes &haystack, const Bytes &needle);

// Elements in the order DER gives a SET OF (X.690 11.6): by their encodings, as octet strings.
inline std::vector<Bytes> DerOrder(std::vector<Bytes> elements) {
  std::sort(elements.begin(), elements.end());
  return elements;
}

// A PKCS#9 Attribute: its type and the SET of its values, in DER order.
inline Bytes Attribute(const std::vector<UINT32> &type, const std::vector<Bytes> &values) {
  return host::Seq({host::Oid(type), host::Set(DerOrder(values))});
}

// authenticatedAttributes [0] IMPLICIT SET OF, in DER order.
inline Bytes SignedAttributes(const std::vector<Bytes> &attributes) {
  return host::Ctx(0, host::Concat(DerOrder(attributes)));
}

// A decoded OBJECT IDENTIFIER as dotted text, the form host::Dotted gives arcs.
inline std::string Dotted(const ALGORITHM_ID &oid) {
  std::string out;
  for (UINTN i = 0; i < oid.ArcCount; i++) out += (i == 0 ? "" : ".") + std::to_string(oid.Arcs[i]);
  return out;
}

// The octets a parsed record points to or holds; empty for a null pointer.
inline Bytes Copied(const UINT8 *data, UINTN length) {
  return data == nullptr ? Bytes() : Bytes(data, data + length);
}

// A heap copy of exactly the bytes' size, so AddressSanitizer sees any read past its end.
class ExactBuffer {
 public:
  explicit ExactBuffer(const Bytes &bytes);
  UINT8 *data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<UINT8[]> data_;
};

class Pkcs7Test : public host::ArenaTest {
 protected:
  // A buffer owned by the test for its whole run.
  ExactBuffer &Own(const Bytes &bytes) {
    owned_.emplace_back(std::make_unique<ExactBuffer>(bytes));
    return *owned_.back();
  }
  // The certificate fixture parsed in the arena (not reset first); null on failure.
  X509_CERT *Cert(const std::string &name) {
    ExactBuffer &buffer = Own(Fixture(name));
    return X509ParseCertificate(buffer.data(), buffer.size());
  }
  // The SignedData (wrapped or bare) in der parsed in the arena (not reset first); null on failure.
  PKCS7_SIGNED_DATA *ParseSignedData(const Bytes &der) {
    ExactBuffer &buffer = Own(der);
    return Pkcs7ParseSignedData(buffer.data(), buffer.size());
  }
  // The SignedData fixture parsed in the arena (not reset first); null on failure.
  PKCS7_SIGNED_DATA *ParseFixture(const std::string &name) { return ParseSignedData(Fixture(name)); }

  std::vector<std::unique_ptr<ExactBuffer>> owned_;
};

}  // namespace pkcs7_test

#endif
