#include "tools/unsigned_attributes.h"

#include "tools/openssl_pkcs7.h"

#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace attributes {

namespace {

// Compared by DER so that no OID has to be registered with OpenSSL.
constexpr uint8_t kTimeStampTokenOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01};
// Like its neighbours, this holds the OID's content octets without tag and length, the form
// OBJ_get0_data returns.
constexpr uint8_t kCountersignatureOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x06};
constexpr uint8_t kNestedSignatureOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x04, 0x01};

template <size_t N>
bool Is(const ASN1_OBJECT *object, const uint8_t (&oid)[N]) {
  // The length is compared first, so memcmp stays within the object and a longer OID with the same
  // start does not match.
  return OBJ_length(object) == N && std::memcmp(OBJ_get0_data(object), oid, N) == 0;
}

}  // namespace

std::optional<UnsignedAttributes> ReadUnsignedAttributes(std::span<const uint8_t> der) {
  std::optional<openssl_pkcs7::FirstSigner> opened = openssl_pkcs7::OpenFirstSigner(der);
  if (!opened) return std::nullopt;
  const PKCS7_SIGNER_INFO *signer = opened->signer;
  UnsignedAttributes found;
  for (int i = 0; i < X509at_get_attr_count(signer->unauth_attr); i++) {
    X509_ATTRIBUTE *attribute = X509at_get_attr(signer->unauth_attr, i);
    const ASN1_OBJECT *type = X509_ATTRIBUTE_get0_object(attribute);
    const int values = X509_ATTRIBUTE_count(attribute);
    if (Is(type, kTimeStampTokenOid)) found.time_stamp_tokens += values;
    if (Is(type, kCountersignatureOid)) found.countersignatures += values;
    if (!Is(type, kNestedSignatureOid)) continue;
    for (int v = 0; v < values; v++) {
      ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attribute, v);
      unsigned char *encoded = nullptr;
      const int size = value != nullptr ? i2d_ASN1_TYPE(value, &encoded) : -1;
      if (size > 0) found.nested_signatures.emplace_back(encoded, encoded + size);
      OPENSSL_free(encoded);
    }
  }
  return found;
}

}  // namespace attributes
