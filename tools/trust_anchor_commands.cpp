// cryptosvc get-anchor and verify-anchor: the two trust-anchor slots. The anchor itself comes from the
// global --anchor-type / --anchor-file options, which put it into the HOB list.
#include <optional>
#include <string>
#include <vector>

#include "tools/cryptosvc_commands.h"
#include "tools/guid_text.h"
#include "uefi/uefi_guids.h"

namespace cryptosvc {
namespace {

using cli::Option;
using cli::OptionKind;
using cli::UsageError;

constexpr Option kGetOptions[] = {
    {"--buffer-size", OptionKind::kValue, "N", "copy into a buffer of N bytes"},
    {"--shared", OptionKind::kFlag, "", "receive the driver's own copy instead (the default)"},
};

constexpr Option kVerifyOptions[] = {
    {"--key-type", OptionKind::kValue, "TYPE", "rsa2048, sha256, x509 or a GUID"},
    {"--key-file", OptionKind::kValue, "FILE", "the key's bytes (for rsa2048 the modulus)"},
};

constexpr NamedGuid kKeyTypes[] = {
    {"rsa2048", EFI_CERT_RSA2048_GUID}, {"sha256", EFI_CERT_SHA256_GUID}, {"x509", EFI_CERT_X509_GUID}};

// Asks for the anchor in one of two ways. Without --buffer-size, Data goes in null with size 0,
// which requests the driver's own copy; with it, Data points at a local buffer of that many bytes.
// --shared merely names the default, so it is read only for the conflict check.
EFI_STATUS RunGetAnchor(Session &session, json::Value &result) {
  const cli::OptionValues &o = session.options;
  if (o.Has("--shared") && o.Has("--buffer-size")) throw UsageError("give --buffer-size or --shared, not both");
  std::vector<UINT8> buffer;
  TYPED_BLOB anchor{};
  UINTN size = 0;
  if (o.Has("--buffer-size")) {
    const std::string text = o.Get("--buffer-size");
    size_t used = 0;
    unsigned long long n = 0;
    try {
      // Base 0 accepts decimal, 0x hex and octal with a leading 0, so "010" is 8.
      n = std::stoull(text, &used, 0);
    } catch (const std::exception &) {
      used = 0;
    }
    // Requiring the whole text to be consumed rejects "12k", where stoull stops after two
    // characters. The limit of 64 MiB is itself allowed.
    if (used == 0 || used != text.size() || n > (64ull << 20)) throw UsageError("bad --buffer-size '" + text + "'");
    // A request for 0 bytes still allocates one, so Data is not null and the call stays distinct
    // from the shared form; the size passed on remains 0.
    buffer.assign(n == 0 ? 1 : n, 0);
    size = n;
    anchor.Data = buffer.data();
  }
  CRYPTO_SERVICE_PROTOCOL *p = session.protocol;
  const EFI_STATUS status = p->GetTrustAnchor(p, &anchor, &gTrustAnchorHobGuid, size);
  // Type and size are reported for a buffer that is too small as well, but the data only on
  // success.
  if (status == EFI_SUCCESS || status == EFI_BUFFER_TOO_SMALL) {
    result.SetString("type", FormatGuid(anchor.Type));
    result.SetUnsigned("size", anchor.Size);
  }
  if (status == EFI_SUCCESS) result.SetString("data", Hex(anchor.Data, anchor.Size));
  return status;
}

// The status is the whole answer, so the JSON result goes unused.
EFI_STATUS RunVerifyAnchor(Session &session, json::Value &) {
  const cli::OptionValues &o = session.options;
  const std::string type_text = o.Require("--key-type");
  const std::optional<EFI_GUID> type = LookupGuid(type_text, kKeyTypes);
  if (!type) throw UsageError("bad --key-type '" + type_text + "'");
  std::vector<uint8_t> key = ReadKeyFile(*type, o.Require("--key-file"), "--key-file");
  // Taken before the extra octet is appended, so that the octet is not part of the key.
  const UINT32 size = static_cast<UINT32>(key.size());
  key.push_back(0);  // keeps Data a valid pointer for an empty key
  const TYPED_BLOB blob{*type, size, key.data()};
  CRYPTO_SERVICE_PROTOCOL *p = session.protocol;
  return p->VerifyTrustAnchor(p, &gTrustAnchorHobGuid, &blob);
}

}  // namespace

const Command kGetAnchorCommand = {"get-anchor", "", "GetTrustAnchor: the anchor handed over in the HOB list",
                                   kGetOptions, true, RunGetAnchor,
                                   "cryptosvc --anchor-type x509 --anchor-file root.pem get-anchor --buffer-size 4096",
                                   {}, true};
const Command kVerifyAnchorCommand = {
    "verify-anchor", "", "VerifyTrustAnchor: does a key match the anchor (an x509 key may be DER or PEM)",
    kVerifyOptions, true, RunVerifyAnchor,
    "cryptosvc --anchor-type rsa2048 --anchor-file key.modulus verify-anchor --key-type rsa2048 --key-file key.modulus",
    {}, true};

}  // namespace cryptosvc
