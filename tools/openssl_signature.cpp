#include "tools/openssl_signature.h"

#include "tools/openssl_pkcs7.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace openssl_signature {

namespace {

// The value octets of a DER element: what id-data and Authenticode hash of their content.
std::optional<std::span<const uint8_t>> ValueOctets(const ASN1_STRING *element) {
  const unsigned char *at = ASN1_STRING_get0_data(element);
  const unsigned char *start = at;
  long length = 0;
  int tag = 0, xclass = 0;
  const long size = ASN1_STRING_length(element);
  if (ASN1_get_object(&at, &length, &tag, &xclass, size) & 0x80) return std::nullopt;
  const long header = at - start;
  if (header + length != size) return std::nullopt;
  return std::span<const uint8_t>(at, static_cast<size_t>(length));
}

// The content the signature covers: an id-data OCTET STRING's value, or another type's value octets.
std::optional<std::span<const uint8_t>> Content(PKCS7 *p7) {
  PKCS7 *inner = p7->d.sign->contents;
  if (inner == nullptr) return std::nullopt;
  if (PKCS7_type_is_data(inner)) {
    if (inner->d.data == nullptr) return std::nullopt;
    return std::span<const uint8_t>(ASN1_STRING_get0_data(inner->d.data),
                                    static_cast<size_t>(ASN1_STRING_length(inner->d.data)));
  }
  const ASN1_TYPE *other = inner->d.other;
  if (other == nullptr || other->type != V_ASN1_SEQUENCE) return std::nullopt;
  return ValueOctets(other->value.sequence);
}

bool Pkcs1(const PKCS7_SIGNER_INFO *signer) {
  const int nid = OBJ_obj2nid(signer->digest_enc_alg->algorithm);
  return nid == NID_rsaEncryption || nid == NID_sha1WithRSAEncryption || nid == NID_sha256WithRSAEncryption ||
         nid == NID_sha384WithRSAEncryption || nid == NID_sha512WithRSAEncryption;
}

bool Verifies(EVP_PKEY *key, const EVP_MD *md, const ASN1_OCTET_STRING *signature, const unsigned char *data,
              size_t size) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(signature), static_cast<size_t>(ASN1_STRING_length(signature)),
                          data, size) == 1;
}

}  // namespace

std::optional<bool> FirstSignatureVerifies(std::span<const uint8_t> der) {
  std::optional<openssl_pkcs7::FirstSigner> opened = openssl_pkcs7::OpenFirstSigner(der);
  if (!opened) return std::nullopt;
  PKCS7 *const p7 = opened->p7.get();
  PKCS7_SIGNER_INFO *signer = opened->signer;
  X509 *cert = PKCS7_cert_from_signer_info(p7, signer);
  const EVP_MD *md = EVP_get_digestbyobj(signer->digest_alg->algorithm);
  const std::optional<std::span<const uint8_t>> content = Content(p7);
  EVP_PKEY *key = cert != nullptr ? X509_get0_pubkey(cert) : nullptr;
  if (key == nullptr || md == nullptr || !content || !Pkcs1(signer)) return std::nullopt;
  if (sk_X509_ATTRIBUTE_num(signer->auth_attr) <= 0) {
    return Verifies(key, md, signer->enc_digest, content->data(), content->size());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  ASN1_OCTET_STRING *message_digest = PKCS7_digest_from_attributes(signer->auth_attr);
  if (message_digest == nullptr ||
      EVP_Digest(content->data(), content->size(), digest, &digest_size, md, nullptr) != 1 ||
      static_cast<unsigned int>(ASN1_STRING_length(message_digest)) != digest_size ||
      std::memcmp(ASN1_STRING_get0_data(message_digest), digest, digest_size) != 0) {
    return false;
  }
  // The signature covers the attributes' DER under the SET OF tag, as it stands in the SignerInfo.
  unsigned char *attributes = nullptr;
  const int size = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE *>(signer->auth_attr), &attributes,
                                 ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  if (size <= 0) return std::nullopt;
  const bool verifies = Verifies(key, md, signer->enc_digest, attributes, static_cast<size_t>(size));
  OPENSSL_free(attributes);
  return verifies;
}

}  // namespace openssl_signature
