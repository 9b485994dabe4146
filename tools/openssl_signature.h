// OpenSSL's own check of a SignedData's first signature, key to value, with no trust and no rules of
// the driver's: so that verify-pe can tell a signature that does not verify from one the driver
// refuses for its key's purpose or the SignedData's structure.
#ifndef TOOLS_OPENSSL_SIGNATURE_H_
#define TOOLS_OPENSSL_SIGNATURE_H_

#include <cstdint>
#include <optional>
#include <span>

namespace openssl_signature {

// True when the first SignerInfo's PKCS#1 v1.5 signature verifies under the key of its certificate
// carried in the SignedData, over its signed attributes whose messageDigest is the digest of the
// content (for Authenticode, the SpcIndirectDataContent's value octets), or without attributes over
// the content itself; false when it does not. Nothing when OpenSSL cannot read the DER or the
// SignerInfo is not of that kind (no signer certificate, no content, another signature scheme).
std::optional<bool> FirstSignatureVerifies(std::span<const uint8_t> der);

}  // namespace openssl_signature

#endif
