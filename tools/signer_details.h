// Who signed a SignedData, read by the driver's own parsers: the signer's certificate, its chain up to
// the anchor that accepted it, the signingTime attribute and the time-stamp token's signer and TSA
// name. The driver's slots hand out pointers and subjects only; these records are what a person
// holding an image asks for beside the verdict. Each call parses in an arena of its own, so the
// driver's arena between calls is left as it is.
#ifndef TOOLS_SIGNER_DETAILS_H_
#define TOOLS_SIGNER_DETAILS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "asn1/refusal.h"

namespace signer {

struct CertificateDetails {
  std::string subject;  // the driver's text of the Name: "CN=..., O=..., C=..."
  std::string issuer;
  std::string serial;   // the serial number's value octets in hex, no sign octet
  uint32_t not_before = 0;
  uint32_t not_after = 0;
  std::string sha256;   // of the certificate's DER
  std::span<const uint8_t> der;  // the certificate, inside the buffer it was read from
};

struct SignatureDetails {
  REFUSAL parse_refusal = REFUSAL_NONE;  // why the SignedData does not parse, when it does not
  std::optional<CertificateDetails> signer;
  std::optional<uint32_t> signing_time;  // the signingTime attribute, when the signer carries one
  // Signer first, each issued by the next, up to the certificate the anchor meets (or without an
  // anchor, the highest carried issuer).
  std::vector<CertificateDetails> chain;
  REFUSAL chain_refusal = REFUSAL_NONE;
  // How the anchor meets the chain's top: "is the anchor", "issued by the anchor", "TBS digest is the
  // anchor's", or empty when no anchor was given or it meets none of the chain.
  std::string meeting;
  std::optional<CertificateDetails> anchor;  // a certificate anchor the chain was built under
  std::optional<CertificateDetails> time_stamp_signer;  // the token's signer certificate
  std::optional<std::string> tsa_name;                  // TSTInfo's tsa directoryName
};

// The details of the SignedData in data, the chain built under anchor (a DER certificate or a
// TBS-digest record of 48, 64 or 80 octets; empty for none).
SignatureDetails Describe(std::span<const uint8_t> data, std::span<const uint8_t> anchor);

// The details of one DER certificate filling der, or the rule by which the driver refuses it.
std::optional<CertificateDetails> DescribeCertificate(std::span<const uint8_t> der, REFUSAL *reason);

// Whether the SignedData in data carries its content (false for detached content, and for data the
// driver does not parse).
bool CarriesContent(std::span<const uint8_t> data);

}  // namespace signer

#endif
