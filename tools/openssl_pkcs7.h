// A SignedData decoded by OpenSSL with its first SignerInfo: what the tool's OpenSSL readers (the
// unsigned attributes, the second opinion on a signature) each start from. Host tools only.
#ifndef TOOLS_OPENSSL_PKCS7_H_
#define TOOLS_OPENSSL_PKCS7_H_

#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace openssl_pkcs7 {

struct FirstSigner {
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7;
  PKCS7_SIGNER_INFO *signer;
};

// The SignedData at der and its first SignerInfo; nothing when OpenSSL reads no SignedData there or
// it has no signer.
inline std::optional<FirstSigner> OpenFirstSigner(std::span<const uint8_t> der) {
  const unsigned char *at = der.data();
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &at, static_cast<long>(der.size())),
                                                   PKCS7_free);
  if (!p7 || !PKCS7_type_is_signed(p7.get())) return std::nullopt;
  STACK_OF(PKCS7_SIGNER_INFO) *signers = PKCS7_get_signer_info(p7.get());
  if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) < 1) return std::nullopt;
  PKCS7_SIGNER_INFO *signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  return FirstSigner{std::move(p7), signer};
}

}  // namespace openssl_pkcs7

#endif
