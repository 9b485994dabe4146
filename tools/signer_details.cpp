#include "tools/signer_details.h"

#include <memory>

#include "asn1/x509_certificate.h"
#include "asn1/x509_name.h"
#include "digest/hash.h"
#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"
#include "pkcs7/signed_data.h"
#include "pkcs7/verify/signer_chain.h"
#include "pkcs7/verify/trust_check.h"

namespace signer {
namespace {

constexpr size_t kNameText = 1024;
constexpr size_t kTbsRecordTime = 16;  // the revocation time after a TBS digest in a db record

// An arena of the driver's layout for the parsers, installed while it lives; the driver's own arena
// is put back afterwards, untouched.
class OwnArena {
 public:
  OwnArena() : region_(new UINT8[ARENA_REGION_SIZE + 16]), saved_(gCallArena) {
    UINT8 *aligned = region_.get() + (16 - reinterpret_cast<uintptr_t>(region_.get()) % 16) % 16;
    ArenaWriteHeader(aligned);
    gCallArena = reinterpret_cast<CALL_ARENA *>(aligned);
    ArenaReset();
  }
  ~OwnArena() {
    ArenaReset();
    gCallArena = saved_;
  }
  OwnArena(const OwnArena &) = delete;
  OwnArena &operator=(const OwnArena &) = delete;

 private:
  std::unique_ptr<UINT8[]> region_;
  CALL_ARENA *saved_;
};

std::string Hex(const UINT8 *bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; i++) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string NameText(const X509_NAME &name) {
  CHAR8 text[kNameText] = {};
  X509NameToText(&name, text, sizeof(text));
  return reinterpret_cast<const char *>(text);
}

CertificateDetails Details(const X509_CERT &cert) {
  CertificateDetails details;
  details.subject = NameText(cert.Subject);
  details.issuer = NameText(cert.Issuer);
  details.serial = cert.SerialNumberLength == 0 ? "00" : Hex(cert.SerialNumber, cert.SerialNumberLength);
  details.not_before = cert.NotBefore;
  details.not_after = cert.NotAfter;
  details.der = {cert.Der, cert.DerLength};
  UINT8 digest[32] = {};
  UINTN digest_size = sizeof(digest);
  const UINT8 *fragment = cert.Der;
  const UINTN fragment_size = cert.DerLength;
  if (HashById(HASH_ID_SHA256, &fragment, &fragment_size, digest, &digest_size) == 0) {
    details.sha256 = Hex(digest, sizeof(digest));
  }
  return details;
}

const char *MeetingText(PKCS7_ANCHOR_MEETING meeting) {
  switch (meeting) {
    case PKCS7_ANCHOR_IS_COPY: return "is the anchor";
    case PKCS7_ANCHOR_ISSUED: return "issued by the anchor";
    case PKCS7_ANCHOR_DIGEST: return "TBS digest is the anchor's";
    default: return "";
  }
}

void ReadChain(const PKCS7_CHAIN &chain, SignatureDetails &details) {
  const UINTN top = chain.Meeting != PKCS7_ANCHOR_NOT_ASKED ? chain.MetAt + 1 : chain.Length;
  for (UINTN i = 0; i < top && i < chain.Length; i++) details.chain.push_back(Details(*chain.Certs[i]));
  details.meeting = MeetingText(chain.Meeting);
}

}  // namespace

std::optional<CertificateDetails> DescribeCertificate(std::span<const uint8_t> der, REFUSAL *reason) {
  const OwnArena arena;
  REFUSAL refused = REFUSAL_NONE;
  const X509_CERT *cert = der.empty() ? nullptr : X509ParseWholeCertificate(der.data(), der.size(), &refused);
  if (cert == nullptr) {
    if (reason != nullptr) *reason = refused != REFUSAL_NONE ? refused : REFUSAL_UNEXPLAINED;
    return std::nullopt;
  }
  return Details(*cert);
}

bool CarriesContent(std::span<const uint8_t> data) {
  const OwnArena arena;
  const PKCS7_SIGNED_DATA *parsed = data.empty() ? nullptr : Pkcs7ParseSignedData(data.data(), data.size());
  return parsed != nullptr && parsed->Content != nullptr;
}

SignatureDetails Describe(std::span<const uint8_t> data, std::span<const uint8_t> anchor) {
  SignatureDetails details;
  const OwnArena arena;
  const PKCS7_SIGNED_DATA *parsed =
      data.empty() ? nullptr : Pkcs7ParseSignedData(data.data(), data.size(), &details.parse_refusal);
  if (parsed == nullptr) {
    if (details.parse_refusal == REFUSAL_NONE) details.parse_refusal = REFUSAL_UNEXPLAINED;
    return details;
  }
  if (const X509_CERT *cert = Pkcs7FindSignerCert(parsed)) details.signer = Details(*cert);
  // Times before 1970 read as 0, as does a missing attribute: neither is a time worth showing.
  if (parsed->SignerInfo != nullptr && parsed->SignerInfo->SigningTime != 0) {
    details.signing_time = parsed->SignerInfo->SigningTime;
  }

  PKCS7_CHAIN chain{};
  bool built = false;
  if (!anchor.empty()) {
    const X509_CERT *trusted = nullptr;
    const UINT8 *digest = nullptr;
    UINTN digest_length = 0;
    if (anchor.size() == 48 || anchor.size() == 64 || anchor.size() == 80) {
      digest = anchor.data();
      digest_length = anchor.size() - kTbsRecordTime;
    } else {
      trusted = X509ParseWholeCertificate(anchor.data(), anchor.size());
      if (trusted != nullptr) details.anchor = Details(*trusted);
    }
    if (trusted != nullptr || digest != nullptr) {
      built = Pkcs7CheckTrust(parsed, false, trusted, digest, digest_length, false, &chain, nullptr) == 0;
    }
  }
  if (!built) {
    chain = PKCS7_CHAIN{};
    if (Pkcs7BuildSignerChain(parsed, nullptr, &chain, &details.chain_refusal) == 0) built = true;
  }
  if (built) ReadChain(chain, details);

  if (const PKCS7_SIGNED_DATA *token = parsed->TimeStampToken) {
    if (const X509_CERT *cert = Pkcs7FindSignerCert(token)) details.time_stamp_signer = Details(*cert);
    const PKCS7_SIGNER_INFO *info = parsed->TimeStampInfo;
    if (info != nullptr && info->Issuer.Count + (info->Issuer.EmailAddress != nullptr) > 0) {
      details.tsa_name = NameText(info->Issuer);
    }
  }
  return details;
}

}  // namespace signer
