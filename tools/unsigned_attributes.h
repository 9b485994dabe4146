// What the first SignerInfo of a SignedData carries beside its signature, read with OpenSSL: time-stamp
// tokens and countersignatures (so that "no time-stamp" and "one that does not verify" can be told
// apart) and nested signatures, further SignedData an image's signer appended. The driver reads none
// of this for a verdict; the tool reports it.
#ifndef TOOLS_UNSIGNED_ATTRIBUTES_H_
#define TOOLS_UNSIGNED_ATTRIBUTES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace attributes {

struct UnsignedAttributes {
  unsigned time_stamp_tokens = 0;   // 1.3.6.1.4.1.311.3.3.1, an RFC 3161 token, as the driver reads it
  unsigned countersignatures = 0;   // 1.2.840.113549.1.9.6, a PKCS#9 countersignature, which it does not
  std::vector<std::vector<uint8_t>> nested_signatures;  // 1.3.6.1.4.1.311.2.4.1, each value's DER
};

// Nothing when OpenSSL cannot read the DER as a PKCS#7 SignedData with a SignerInfo.
std::optional<UnsignedAttributes> ReadUnsignedAttributes(std::span<const uint8_t> der);

}  // namespace attributes

#endif
