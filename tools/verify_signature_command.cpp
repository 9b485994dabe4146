// cryptosvc verify-signature: the VerifySignature slot.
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

struct NamedGuid {
  std::string_view name;
  EFI_GUID guid;
};

constexpr NamedGuid kKeyTypes[] = {{"rsa2048", EFI_CERT_RSA2048_GUID}, {"x509", EFI_CERT_X509_GUID}};
constexpr NamedGuid kDigestTypes[] = {{"sha1", EFI_HASH_ALGORITHM_SHA1_GUID},
                                      {"sha256", EFI_HASH_ALGORITHM_SHA256_GUID},
                                      {"sha384", EFI_HASH_ALGORITHM_SHA384_GUID},
                                      {"sha512", EFI_HASH_ALGORITHM_SHA512_GUID}};

constexpr Option kOptions[] = {
    {"--modulus", OptionKind::kValue, "FILE", "the RSA modulus, big-endian bytes"},
    {"--modulus-hex", OptionKind::kValue, "HEX", "the RSA modulus in hex"},
    {"--key-type", OptionKind::kValue, "TYPE", "rsa2048 (default), x509 or a GUID"},
    {"--digest-type", OptionKind::kValue, "TYPE", "sha1, sha256, sha384, sha512 or a GUID"},
    {"--digest", OptionKind::kValue, "HEX", "the digest the signature covers"},
    {"--signature", OptionKind::kValue, "FILE", "the signature, big-endian bytes"},
    {"--signature-hex", OptionKind::kValue, "HEX", "the signature in hex"},
    {"--flags", OptionKind::kValue, "N", "1 PKCS#1 v1.5, 2 PSS"},
};

EFI_GUID ParseNamedGuid(const std::string &text, std::span<const NamedGuid> names, const char *option) {
  for (const NamedGuid &n : names) {
    if (cli::SameName(text, n.name)) return n.guid;
  }
  EFI_GUID guid;
  if (!ParseGuid(text, &guid)) throw UsageError(std::string("bad ") + option + " '" + text + "'");
  return guid;
}

std::vector<uint8_t> ParseHex(const std::string &text, const char *option) {
  if (text.size() % 2 != 0) throw UsageError(std::string(option) + " needs an even number of hex digits");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const std::string pair = text.substr(i, 2);
    if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      throw UsageError(std::string(option) + " is not hex");
    }
    bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  return bytes;
}

// Exactly one of --NAME FILE and --NAME-hex HEX.
std::vector<uint8_t> FileOrHex(const cli::OptionValues &options, const std::string &name) {
  const std::string file = "--" + name, hex = "--" + name + "-hex";
  if (options.Has(file) == options.Has(hex)) throw UsageError("give one of " + file + " and " + hex);
  return options.Has(file) ? cli::ReadFileBytes(options.Get(file)) : ParseHex(options.Get(hex), hex.c_str());
}

EFI_STATUS RunVerifySignature(Session &session, json::Value &) {
  const cli::OptionValues &o = session.options;
  std::vector<uint8_t> modulus = FileOrHex(o, "modulus");
  std::vector<uint8_t> signature = FileOrHex(o, "signature");
  std::vector<uint8_t> digest = ParseHex(o.Require("--digest"), "--digest");
  const EFI_GUID key_type = ParseNamedGuid(o.Get("--key-type", "rsa2048"), kKeyTypes, "--key-type");
  const EFI_GUID digest_type = ParseNamedGuid(o.Require("--digest-type"), kDigestTypes, "--digest-type");
  size_t used = 0;
  const std::string flags_text = o.Require("--flags");
  unsigned long flags = 0;
  try {
    flags = std::stoul(flags_text, &used, 0);
  } catch (const std::exception &) {
    used = 0;
  }
  if (used == 0 || used != flags_text.size() || flags > 0xFFFFFFFFUL) throw UsageError("bad --flags '" + flags_text + "'");

  const TYPED_BLOB key{key_type, static_cast<UINT32>(modulus.size()), modulus.data()};
  const TYPED_BLOB hash{digest_type, static_cast<UINT32>(digest.size()), digest.data()};
  CRYPTO_SERVICE_PROTOCOL *p = session.protocol;
  return p->VerifySignature(p, &key, &hash, signature.data(), signature.size(), static_cast<UINT32>(flags));
}

}  // namespace

const Command kVerifySignatureCommand = {
    "verify-signature", "", "VerifySignature: an RSA signature over a digest, under a bare modulus", kOptions, true,
    RunVerifySignature};

}  // namespace cryptosvc
