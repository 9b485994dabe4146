// cryptosvc verify-signature: the VerifySignature slot.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/cryptosvc_commands.h"
#include "tools/guid_text.h"
#include "uefi/uefi_guids.h"

namespace cryptosvc {
namespace {

using cli::Option;
using cli::ParseHex;
using cli::OptionKind;
using cli::UsageError;

constexpr NamedGuid kKeyTypes[] = {{"rsa2048", EFI_CERT_RSA2048_GUID}, {"x509", EFI_CERT_X509_GUID}};
// Only the two digests the slot verifies have names: it reads every GUID but SHA-1's as SHA-256, so a
// name such as sha384 would promise a check that does not happen.
constexpr NamedGuid kDigestTypes[] = {{"sha1", EFI_HASH_ALGORITHM_SHA1_GUID},
                                      {"sha256", EFI_HASH_ALGORITHM_SHA256_GUID}};

// The slot verifies a bare modulus (e = 65537) under the RSA-2048 GUID over SHA-1 or SHA-256: PKCS#1 v1.5
// with any modulus of 27 to 256 octets, PSS with 8-octet salts and a 256-octet modulus only.
// The other names are offered so that its refusals can be tried; the help says they are refused.
constexpr Option kOptions[] = {
    {"--modulus", OptionKind::kValue, "FILE", "the RSA modulus, big-endian bytes"},
    {"--modulus-hex", OptionKind::kValue, "HEX", "the RSA modulus in hex"},
    {"--key-type", OptionKind::kValue, "TYPE",
     "rsa2048 (the default, EFI_CERT_RSA2048_GUID: a bare modulus with e = 65537, PKCS#1 v1.5 with 27 to 256 "
     "octets, PSS with 256; the only type the slot verifies); x509 or another GUID "
     "is passed on and refused (EFI_INVALID_PARAMETER)"},
    {"--digest-type", OptionKind::kValue, "TYPE",
     "sha1 or sha256, the digests the slot verifies; a GUID is passed on as given, and the slot reads every GUID "
     "but SHA-1's as SHA-256"},
    {"--digest", OptionKind::kValue, "HEX", "the digest the signature covers"},
    {"--signature", OptionKind::kValue, "FILE", "the signature, big-endian bytes"},
    {"--signature-hex", OptionKind::kValue, "HEX", "the signature in hex"},
    {"--flags", OptionKind::kValue, "N",
     "1 PKCS#1 v1.5, 2 PSS (MGF1 with the digest's hash and an 8-octet salt, the only salt length the slot takes)"},
};

constexpr EFI_GUID kRsa2048 = EFI_CERT_RSA2048_GUID;
constexpr EFI_GUID kSha1 = EFI_HASH_ALGORITHM_SHA1_GUID;

// Frees an OpenSSL object with its own free function when the owner goes.
template <auto Free>
struct OpenSslFree {
  template <typename T>
  void operator()(T *object) const { Free(object); }
};
template <typename T, auto Free>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree<Free>>;

using PublicKey = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;

// The OpenSSL key of n and e = 65537; null when OpenSSL refuses it (then nothing verifies).
PublicKey RsaPublicKey(const std::vector<uint8_t> &modulus) {
  const OpenSslPtr<BIGNUM, BN_free> n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
  const OpenSslPtr<BIGNUM, BN_free> e(BN_new());
  BN_set_word(e.get(), 65537);
  const OpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> build(OSSL_PARAM_BLD_new());
  OSSL_PARAM_BLD_push_BN(build.get(), "n", n.get());
  OSSL_PARAM_BLD_push_BN(build.get(), "e", e.get());
  const OpenSslPtr<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(build.get()));
  const OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> from(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY *key = nullptr;
  if (from == nullptr || EVP_PKEY_fromdata_init(from.get()) != 1 ||
      EVP_PKEY_fromdata(from.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  ERR_clear_error();
  return PublicKey(key);
}

// Whether OpenSSL verifies the signature under the key with the given padding (and PSS salt).
bool OpenSslVerifies(EVP_PKEY *key, const EVP_MD *md, const std::vector<uint8_t> &digest,
                     const std::vector<uint8_t> &signature, int padding, int salt) {
  if (key == nullptr) return false;
  const OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> owner(EVP_PKEY_CTX_new(key, nullptr));
  EVP_PKEY_CTX *ctx = owner.get();
  const bool verifies =
      ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
      EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
      (padding != RSA_PKCS1_PSS_PADDING ||
       (EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, salt) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1)) &&
      EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
  ERR_clear_error();
  return verifies;
}

// Why a refusal may be by design rather than a bad signature: a type the slot does not take, or a
// signature OpenSSL verifies in a form the slot does not (another PSS salt length, the other padding).
std::string Hint(const EFI_GUID &key_type, const EFI_GUID &digest_type, const std::vector<uint8_t> &modulus,
                 const std::vector<uint8_t> &digest, const std::vector<uint8_t> &signature, unsigned long flags) {
  if (!SameGuid(key_type, kRsa2048)) return "the slot takes a bare modulus under EFI_CERT_RSA2048_GUID (--key-type rsa2048) only";
  if (flags != 1 && flags != 2) return {};
  const EVP_MD *md = SameGuid(digest_type, kSha1) ? EVP_sha1() : EVP_sha256();
  // Built once: the salt search below tries every length the modulus leaves room for.
  const PublicKey key = RsaPublicKey(modulus);
  if (flags == 2 && OpenSslVerifies(key.get(), md, digest, signature, RSA_PKCS1_PADDING, 0)) {
    return "the signature is PKCS#1 v1.5 and verifies as such (--flags 1)";
  }
  const int max_salt = static_cast<int>(modulus.size()) - EVP_MD_get_size(md) - 2;
  for (int salt = 0; flags == 2 && salt <= max_salt; salt++) {
    if (salt != 8 && OpenSslVerifies(key.get(), md, digest, signature, RSA_PKCS1_PSS_PADDING, salt)) {
      return "a PSS signature with a " + std::to_string(salt) + "-octet salt; the slot takes 8-octet salts only";
    }
  }
  if (flags == 1 && OpenSslVerifies(key.get(), md, digest, signature, RSA_PKCS1_PSS_PADDING, RSA_PSS_SALTLEN_AUTO)) {
    return "the signature is PSS and verifies as such (--flags 2)";
  }
  return {};
}

EFI_GUID ParseNamedGuid(const std::string &text, std::span<const NamedGuid> names, const char *option,
                        const char *expected) {
  const std::optional<EFI_GUID> guid = LookupGuid(text, names);
  if (!guid) throw UsageError(std::string("bad ") + option + " '" + text + "': expected " + expected);
  return *guid;
}

// Exactly one of --NAME FILE and --NAME-hex HEX.
std::vector<uint8_t> FileOrHex(const cli::OptionValues &options, const std::string &name) {
  const std::string file = "--" + name, hex = "--" + name + "-hex";
  if (options.Has(file) == options.Has(hex)) throw UsageError("give one of " + file + " and " + hex);
  return options.Has(file) ? cli::ReadFileBytes(options.Get(file)) : ParseHex(options.Get(hex), hex.c_str());
}

EFI_STATUS RunVerifySignature(Session &session, json::Value &result) {
  const cli::OptionValues &o = session.options;
  std::vector<uint8_t> modulus = FileOrHex(o, "modulus");
  std::vector<uint8_t> signature = FileOrHex(o, "signature");
  std::vector<uint8_t> digest = ParseHex(o.Require("--digest"), "--digest");
  const EFI_GUID key_type = ParseNamedGuid(o.Get("--key-type", "rsa2048"), kKeyTypes, "--key-type", "rsa2048, x509 or a GUID");
  const EFI_GUID digest_type = ParseNamedGuid(o.Require("--digest-type"), kDigestTypes, "--digest-type",
                                                "sha1 or sha256, the digests the slot verifies, or a GUID");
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
  const EFI_STATUS status =
      p->VerifySignature(p, &key, &hash, signature.data(), signature.size(), static_cast<UINT32>(flags));
  if (status != EFI_SUCCESS) {
    const std::string hint = Hint(key_type, digest_type, modulus, digest, signature, flags);
    if (!hint.empty()) result.SetString("hint", hint);
  }
  return status;
}

}  // namespace

const Command kVerifySignatureCommand = {
    "verify-signature", "",
    "VerifySignature: an RSA signature over a SHA-1 or SHA-256 digest, under a bare modulus of 27 to 256 octets "
    "(PSS: 256) given as EFI_CERT_RSA2048_GUID; a refusal the "
    "slot makes by design comes with a \"hint\"",
    kOptions, true, RunVerifySignature,
    "cryptosvc verify-signature --modulus key.modulus --digest-type sha256 --digest $(sha256sum msg | cut -c1-64) "
    "--signature msg.sig --flags 2"};

}  // namespace cryptosvc
