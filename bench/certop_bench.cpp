// CertificateOperation code 1 (verify) on the fixtures of scripts/make-pkcs7-fixtures.sh, read from
// the source tree at run time, beside OpenSSL 3's PKCS7_verify with the same trust (the root alone,
// partial chains allowed, no time check, purpose any); a breakdown of ours into parse, chain and
// signatures; the arena's peak over the code-1 path of every .p7 fixture; and the largest number of
// certificates a SignedData may carry before the arena refuses it.
//
// Ours goes through the protocol interface the driver installs (gCryptoServiceProtocol) with a call
// arena of the bench's own, as verify_signature/ours does; the breakdown and the arena figures call
// the internal functions directly.
#define X509_NAME OSSL_X509_NAME
#define PKCS7_SIGNER_INFO OSSL_PKCS7_SIGNER_INFO
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#undef X509_NAME
#undef PKCS7_SIGNER_INFO

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "asn1/algorithm_id.h"
#include "bench/bench_results.h"
#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"
#include "pkcs7/signed_data.h"
#include "pkcs7/verify/signer_verification.h"
#include "pkcs7/verify/trust_check.h"

namespace bench {
namespace {

using Bytes = std::vector<uint8_t>;

alignas(64) UINT8 g_region[ARENA_REGION_SIZE];

// Installs the bench's region as the module's arena for one benchmark; the protocol resets it itself.
class ArenaScope {
 public:
  ArenaScope() {
    ArenaWriteHeader(g_region);
    gCallArena = reinterpret_cast<CALL_ARENA *>(g_region);
    ArenaReset();
  }
  ~ArenaScope() { gCallArena = nullptr; }
  ArenaScope(const ArenaScope &) = delete;
  ArenaScope &operator=(const ArenaScope &) = delete;
};

std::string FixtureDir() { return std::string(CRYPTO_SOURCE_DIR) + "/pkcs7/fixtures/"; }

// The bytes of pkcs7/fixtures/<name>, empty when it cannot be read.
Bytes Fixture(const std::string &name) {
  std::ifstream in(FixtureDir() + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FixtureExists(const std::string &name) { return std::filesystem::is_regular_file(FixtureDir() + name); }

Bytes Sha(const Bytes &data, size_t size) {
  const EVP_MD *md = size == 20 ? EVP_sha1() : size == 48 ? EVP_sha384() : size == 64 ? EVP_sha512() : EVP_sha256();
  Bytes out(EVP_MD_get_size(md));
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
  return out;
}

std::string OpenSslError() {
  char text[256] = "no OpenSSL error queued";
  const unsigned long code = ERR_get_error();
  if (code != 0) ERR_error_string_n(code, text, sizeof(text));
  ERR_clear_error();
  return text;
}

// --- A small DER editor: headers read and written, the certificates field rebuilt. -------------

struct Element {
  size_t offset;  // of the identifier octet
  size_t header;  // identifier and length octets
  size_t length;  // content octets
  uint8_t identifier;
  size_t End() const { return offset + header + length; }
  size_t ContentStart() const { return offset + header; }
};

// One element at `at` inside [0, limit) of `der`: one-octet identifiers (every tag these fixtures
// use is below 31), definite lengths of up to four octets.
bool ReadElement(const Bytes &der, size_t at, size_t limit, Element *out) {
  if (at + 2 > limit || (der[at] & 0x1F) == 0x1F) return false;
  out->offset = at;
  out->identifier = der[at];
  const uint8_t first = der[at + 1];
  size_t header = 2, length = first;
  if (first & 0x80) {
    const size_t count = first & 0x7F;
    if (count == 0 || count > 4 || at + 2 + count > limit) return false;
    length = 0;
    for (size_t i = 0; i < count; i++) length = (length << 8) | der[at + 2 + i];
    header += count;
  }
  if (length > limit - at - header) return false;
  out->header = header;
  out->length = length;
  return true;
}

Bytes Wrap(uint8_t identifier, const Bytes &content) {
  Bytes out = {identifier};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    Bytes octets;
    for (size_t v = n; v != 0; v >>= 8) octets.insert(octets.begin(), static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(0x80 | octets.size()));
    out.insert(out.end(), octets.begin(), octets.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes Slice(const Bytes &der, size_t from, size_t to) { return Bytes(der.begin() + from, der.begin() + to); }

// The ContentInfo-wrapped SignedData with `extra` copies of `cert` appended to its certificates
// field, every enclosing length rewritten. The signatures stay valid: no signed octets move into or
// out of what they cover. Empty when the input is not laid out as expected.
Bytes AddCertificates(const Bytes &p7, const Bytes &cert, size_t extra) {
  Element info, oid, explicit0, signed_data;
  if (!ReadElement(p7, 0, p7.size(), &info) || info.identifier != 0x30 ||
      !ReadElement(p7, info.ContentStart(), info.End(), &oid) || oid.identifier != 0x06 ||
      !ReadElement(p7, oid.End(), info.End(), &explicit0) || explicit0.identifier != 0xA0 ||
      !ReadElement(p7, explicit0.ContentStart(), explicit0.End(), &signed_data) || signed_data.identifier != 0x30) {
    return {};
  }
  // version, digestAlgorithms, encapContentInfo, then [0] IMPLICIT certificates.
  size_t at = signed_data.ContentStart();
  Element field{};
  for (int i = 0; i < 4; i++) {
    if (!ReadElement(p7, at, signed_data.End(), &field)) return {};
    if (i < 3) at = field.End();
  }
  if (field.identifier != 0xA0) return {};
  Bytes certificates = Slice(p7, field.ContentStart(), field.End());
  for (size_t i = 0; i < extra; i++) certificates.insert(certificates.end(), cert.begin(), cert.end());
  Bytes inner = Slice(p7, signed_data.ContentStart(), field.offset);
  const Bytes rebuilt = Wrap(0xA0, certificates);
  inner.insert(inner.end(), rebuilt.begin(), rebuilt.end());
  const Bytes rest = Slice(p7, field.End(), signed_data.End());
  inner.insert(inner.end(), rest.begin(), rest.end());
  Bytes content = Slice(p7, oid.offset, oid.End());
  const Bytes wrapped = Wrap(0xA0, Wrap(0x30, inner));
  content.insert(content.end(), wrapped.begin(), wrapped.end());
  return Wrap(0x30, content);
}

// --- What each side is given. ------------------------------------------------------------------

struct VerifyCase {
  std::string name;
  Bytes p7;
  Bytes anchor;
  Bytes digest;   // the caller's digest for ours: the image digest, or the digest of data.bin
  Bytes content;  // detached id-data: data.bin, which OpenSSL hashes itself; empty for Authenticode
  bool authenticode = false;
};

bool LoadAuthenticode(VerifyCase *c) {
  c->name = "authenticode-sha256.p7";
  c->p7 = Fixture(c->name);
  c->anchor = Fixture("root.der");
  c->digest = Fixture("authenticode-sha256.digest");
  c->authenticode = true;
  return !c->p7.empty() && !c->anchor.empty() && c->digest.size() == 32;
}

bool LoadDetached(VerifyCase *c) {
  c->name = "detached-sha256.p7";
  c->p7 = Fixture(c->name);
  c->anchor = Fixture("root.der");
  c->content = Fixture("data.bin");
  c->digest = Sha(c->content, 32);
  return !c->p7.empty() && !c->anchor.empty() && !c->content.empty();
}

// --- Ours. -------------------------------------------------------------------------------------

EFI_STATUS CallCode1(const Bytes &p7, const Bytes &anchor, const Bytes &digest) {
  UINT8 *output = const_cast<UINT8 *>(digest.data());
  UINTN output_size = digest.size();
  return gCryptoServiceProtocol.CertificateOperation(&gCryptoServiceProtocol, p7.data(), p7.size(), anchor.data(),
                                                     anchor.size(), &output, &output_size, CERT_OP_VERIFY);
}

void CertOpOurs(benchmark::State &state, bool (*load)(VerifyCase *)) {
  VerifyCase c;
  if (!load(&c)) {
    state.SkipWithError("fixtures missing");
    return;
  }
  ArenaScope arena;
  Bytes wrong = c.digest;
  wrong[wrong.size() - 1] ^= 1;
  if (CallCode1(c.p7, c.anchor, wrong) == EFI_SUCCESS) {
    state.SkipWithError("a wrong digest was accepted");
    return;
  }
  for (auto _ : state) {
    if (CallCode1(c.p7, c.anchor, c.digest) != EFI_SUCCESS) {
      state.SkipWithError("code 1 refused the fixture");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.p7.size()));
}

// --- OpenSSL. ----------------------------------------------------------------------------------

X509_STORE *TrustStore(const Bytes &anchor) {
  const unsigned char *p = anchor.data();
  X509 *root = d2i_X509(nullptr, &p, static_cast<long>(anchor.size()));
  if (root == nullptr) return nullptr;
  X509_STORE *store = X509_STORE_new();
  X509_STORE_add_cert(store, root);
  X509_free(root);
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  X509_STORE_set_purpose(store, X509_PURPOSE_ANY);
  return store;
}

// The content octets of the element at *p (its tag and length skipped); false on a bad header.
bool EnterElement(const unsigned char **p, long *length, long available, int expected_tag) {
  int tag = 0, xclass = 0;
  if (ASN1_get_object(p, length, &tag, &xclass, available) & 0x80) return false;
  return tag == expected_tag && xclass == V_ASN1_UNIVERSAL;
}

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue, messageDigest
// DigestInfo }: the DigestInfo's digest, from the SEQUENCE's content octets.
bool IndirectDigest(const unsigned char *content, long size, const unsigned char **digest, long *digest_length) {
  const unsigned char *p = content;
  const unsigned char *end = content + size;
  long length = 0;
  if (!EnterElement(&p, &length, end - p, V_ASN1_SEQUENCE)) return false;  // data
  p += length;
  if (!EnterElement(&p, &length, end - p, V_ASN1_SEQUENCE)) return false;  // messageDigest
  end = p + length;
  if (!EnterElement(&p, &length, end - p, V_ASN1_SEQUENCE)) return false;  // digestAlgorithm
  p += length;
  if (!EnterElement(&p, &length, end - p, V_ASN1_OCTET_STRING)) return false;
  *digest = p;
  *digest_length = length;
  return true;
}

// One whole verification: the SignedData from DER, the chain to the store's root, the signature,
// and for Authenticode the image digest against the SpcIndirectDataContent's.
bool OpenSslVerify(const VerifyCase &c, X509_STORE *store) {
  const unsigned char *p = c.p7.data();
  PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(c.p7.size()));
  if (p7 == nullptr) return false;
  bool ok = false;
  const unsigned char *content = c.content.data();
  long content_length = static_cast<long>(c.content.size());
  if (c.authenticode) {
    // The SpcIndirectDataContent is an unknown type to OpenSSL: kept as an ASN1_TYPE SEQUENCE holding
    // the whole element. Authenticode hashes its content octets, without tag and length.
    content = nullptr;
    if (PKCS7_type_is_signed(p7) && p7->d.sign->contents != nullptr &&
        p7->d.sign->contents->type != nullptr &&
        OBJ_obj2nid(p7->d.sign->contents->type) == NID_undef && p7->d.sign->contents->d.other != nullptr &&
        p7->d.sign->contents->d.other->type == V_ASN1_SEQUENCE) {
      const ASN1_STRING *sequence = p7->d.sign->contents->d.other->value.sequence;
      const unsigned char *q = ASN1_STRING_get0_data(sequence);
      if (EnterElement(&q, &content_length, ASN1_STRING_length(sequence), V_ASN1_SEQUENCE)) content = q;
    }
  }
  if (content != nullptr) {
    BIO *in = BIO_new_mem_buf(content, static_cast<int>(content_length));
    ok = PKCS7_verify(p7, nullptr, store, in, nullptr, PKCS7_BINARY) == 1;
    BIO_free(in);
  }
  if (ok && c.authenticode) {
    const unsigned char *digest = nullptr;
    long digest_length = 0;
    ok = IndirectDigest(content, content_length, &digest, &digest_length) &&
         static_cast<size_t>(digest_length) == c.digest.size() &&
         CRYPTO_memcmp(digest, c.digest.data(), c.digest.size()) == 0;
  }
  PKCS7_free(p7);
  return ok;
}

void CertOpOpenSsl(benchmark::State &state, bool (*load)(VerifyCase *)) {
  VerifyCase c;
  if (!load(&c)) {
    state.SkipWithError("fixtures missing");
    return;
  }
  X509_STORE *store = TrustStore(c.anchor);
  if (store == nullptr) {
    state.SkipWithError("root.der unreadable");
    return;
  }
  // The comparison must have teeth: a wrong image digest, or wrong content, is refused.
  VerifyCase wrong = c;
  if (c.authenticode) {
    wrong.digest[wrong.digest.size() - 1] ^= 1;
  } else {
    wrong.content[0] ^= 1;
  }
  const bool wrong_accepted = OpenSslVerify(wrong, store);
  ERR_clear_error();
  if (wrong_accepted) {
    state.SkipWithError("OpenSSL accepted a wrong digest");
  } else if (!OpenSslVerify(c, store)) {
    state.SkipWithError(("OpenSSL refused the fixture: " + OpenSslError()).c_str());
  } else {
    for (auto _ : state) {
      if (!OpenSslVerify(c, store)) {
        state.SkipWithError("OpenSSL refused the fixture");
        break;
      }
    }
  }
  X509_STORE_free(store);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.p7.size()));
}

// OpenSSL's time split the same way: d2i_PKCS7 alone, and PKCS7_verify (plus the digest check) on
// a SignedData parsed once before the loop. Not a fair comparison on its own (the certificates'
// cached extension data survives between iterations), only where OpenSSL's time goes.
void OpenSslPart(benchmark::State &state, bool parse_only) {
  VerifyCase c;
  X509_STORE *store = nullptr;
  if (!LoadAuthenticode(&c) || (store = TrustStore(c.anchor)) == nullptr) {
    state.SkipWithError("fixtures missing");
    return;
  }
  const unsigned char *p = c.p7.data();
  PKCS7 *parsed = d2i_PKCS7(nullptr, &p, static_cast<long>(c.p7.size()));
  const ASN1_STRING *sequence = parsed != nullptr && PKCS7_type_is_signed(parsed) && parsed->d.sign->contents != nullptr &&
                                        parsed->d.sign->contents->d.other != nullptr &&
                                        parsed->d.sign->contents->d.other->type == V_ASN1_SEQUENCE
                                    ? parsed->d.sign->contents->d.other->value.sequence
                                    : nullptr;
  const unsigned char *content = nullptr;
  long content_length = 0;
  if (sequence != nullptr) {
    const unsigned char *q = ASN1_STRING_get0_data(sequence);
    if (EnterElement(&q, &content_length, ASN1_STRING_length(sequence), V_ASN1_SEQUENCE)) content = q;
  }
  if (content == nullptr) {
    state.SkipWithError("SpcIndirectDataContent not found");
  } else {
    for (auto _ : state) {
      if (parse_only) {
        p = c.p7.data();
        PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(c.p7.size()));
        benchmark::DoNotOptimize(p7);
        PKCS7_free(p7);
        continue;
      }
      BIO *in = BIO_new_mem_buf(content, static_cast<int>(content_length));
      const unsigned char *digest = nullptr;
      long digest_length = 0;
      const bool ok = PKCS7_verify(parsed, nullptr, store, in, nullptr, PKCS7_BINARY) == 1 &&
                      IndirectDigest(content, content_length, &digest, &digest_length) &&
                      static_cast<size_t>(digest_length) == c.digest.size() &&
                      CRYPTO_memcmp(digest, c.digest.data(), c.digest.size()) == 0;
      BIO_free(in);
      if (!ok) {
        state.SkipWithError("OpenSSL refused the fixture");
        break;
      }
    }
  }
  PKCS7_free(parsed);
  X509_STORE_free(store);
}

// --- The breakdown of ours, on authenticode-sha256.p7. -----------------------------------------

enum class Stage { Parse, Chain, Signatures, All };

void Breakdown(benchmark::State &state, Stage stage) {
  VerifyCase c;
  if (!LoadAuthenticode(&c)) {
    state.SkipWithError("fixtures missing");
    return;
  }
  ArenaScope arena;
  for (auto _ : state) {
    ArenaReset();
    PKCS7_SIGNED_DATA *signed_data = Pkcs7ParseSignedData(c.p7.data(), c.p7.size());
    bool ok = signed_data != nullptr;
    if (ok && (stage == Stage::Chain || stage == Stage::All)) {
      const X509_CERT *root = X509ParseCertificate(c.anchor.data(), c.anchor.size());
      ok = root != nullptr && Pkcs7CheckTrust(signed_data, FALSE, root, nullptr, 0, FALSE) == 0;
    }
    if (ok && (stage == Stage::Signatures || stage == Stage::All)) {
      ok = Pkcs7VerifySigner(signed_data, c.digest.data(), c.digest.size()) == 0;
    }
    if (stage == Stage::All) ArenaReset();
    if (!ok) {
      state.SkipWithError("refused");
      break;
    }
    benchmark::DoNotOptimize(signed_data);
  }
}

// --- The arena over the code-1 path. ------------------------------------------------------------

// The step that refused, or "verified".
struct PathResult {
  const char *outcome = "verified";
  size_t peak = 0;         // HighWater - DataStart
  size_t descriptors = 0;  // descriptor slots taken (they are not given back before the reset)
  size_t certificates = 0;
  size_t after_parse = 0, after_anchor = 0, after_trust = 0;  // the mark after each step
  Bytes digest;  // what the caller's digest was
};

// The anchor and the caller's digest the code-1 path is given for a fixture: path.p7 chains to its
// own root; Authenticode files carry the digest of their .efi (the time-stamped ones all share the
// digest of authenticode-ts-sha256.efi); id-data files get the digest of data.bin under their
// signer's digest algorithm, which the parse tells.
struct PathInput {
  Bytes p7, anchor, digest;
  std::string anchor_name;
};

PathInput InputFor(const std::string &fixture) {
  PathInput in;
  in.p7 = Fixture(fixture);
  in.anchor_name = fixture == "path.p7" ? "path-root-len1.der" : "root.der";
  in.anchor = Fixture(in.anchor_name);
  if (fixture.rfind("authenticode-", 0) == 0) {
    std::string digest = fixture.substr(0, fixture.size() - 3) + ".digest";
    if (!FixtureExists(digest)) digest = "authenticode-ts-sha256.digest";
    in.digest = Fixture(digest);
  }
  return in;
}

size_t Mark() { return static_cast<size_t>(gCallArena->HighWater - gCallArena->DataStart); }

// Parse, trust with the anchor, signer, as CertificateOperation runs them for code 1, after a reset
// and without the closing one, so the arena's high-water mark is still there to read.
PathResult Code1Path(const PathInput &in, const Bytes &data_bin) {
  PathResult result;
  ArenaReset();
  PKCS7_SIGNED_DATA *signed_data = Pkcs7ParseSignedData(in.p7.data(), in.p7.size());
  const X509_CERT *anchor = nullptr;
  Bytes digest = in.digest;
  if (signed_data == nullptr) {
    result.outcome = "refused by the parse";
  } else {
    for (const X509_CERT *cert = signed_data->Certificates; cert != nullptr; cert = cert->Next) result.certificates++;
    if (digest.empty() && signed_data->SignerInfo != nullptr) {
      const HASH_DESCRIPTOR *hash = signed_data->SignerInfo->DigestHash;
      digest = Sha(data_bin, hash != nullptr ? hash->DigestSize : 32);
    }
    result.after_parse = Mark();
    anchor = X509ParseCertificate(in.anchor.data(), in.anchor.size());
    result.after_anchor = Mark();
    if (anchor == nullptr) {
      result.outcome = "anchor unreadable";
    } else if (Pkcs7CheckTrust(signed_data, FALSE, anchor, nullptr, 0, FALSE) != 0) {
      result.outcome = "refused by the trust check";
    } else if (result.after_trust = Mark(), Pkcs7VerifySigner(signed_data, digest.data(), digest.size()) != 0) {
      result.outcome = "refused by the signer check";
    }
  }
  result.digest = digest;
  const CALL_ARENA *arena = gCallArena;
  result.peak = static_cast<size_t>(arena->HighWater - arena->DataStart);
  result.descriptors = static_cast<size_t>(arena->TopDescriptor - arena->LowestDescriptor) + 1;
  return result;
}

void HighWater(benchmark::State &state, const std::string &fixture) {
  const PathInput in = InputFor(fixture);
  const Bytes data_bin = Fixture("data.bin");
  if (in.p7.empty() || in.anchor.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  ArenaScope arena;
  PathResult result;
  for (auto _ : state) result = Code1Path(in, data_bin);
  const bool verified = std::string(result.outcome) == "verified";
  // The same fixture through the protocol must come to the same verdict.
  const bool agrees = (CallCode1(in.p7, in.anchor, result.digest) == EFI_SUCCESS) == verified;
  state.counters["protocol_agrees"] = agrees ? 1 : 0;
  state.counters["peak_bytes"] = static_cast<double>(result.peak);
  state.counters["descriptor_bytes"] = static_cast<double>(result.descriptors * sizeof(ARENA_BLOCK_DESCRIPTOR));
  state.counters["certificates"] = static_cast<double>(result.certificates);
  state.counters["verified"] = verified ? 1 : 0;
  char label[256];
  std::snprintf(label, sizeof(label),
                "peak %zu B + %zu descriptors (%zu B) of %zu (after parse %zu, anchor %zu, trust %zu); %zu certs; "
                "%s with %s%s",
                result.peak, result.descriptors, result.descriptors * sizeof(ARENA_BLOCK_DESCRIPTOR),
                static_cast<size_t>(ARENA_DATA_SIZE), result.after_parse, result.after_anchor, result.after_trust,
                result.certificates, result.outcome, in.anchor_name.c_str(), agrees ? "" : "; THE PROTOCOL DISAGREES");
  state.SetLabel(label);
}

// --- How many certificates fit. -----------------------------------------------------------------

// For the base SignedData with 0, 1, 2, ... extra copies of one certificate: the largest count the
// parse accepts, and the largest for which code 1 through the protocol still succeeds. The timed
// loop is code 1 on the largest variant that passes it.
void Capacity(benchmark::State &state, const std::string &base, const std::string &extra_cert) {
  PathInput in = InputFor(base);
  const Bytes cert = Fixture(extra_cert);
  const Bytes data_bin = Fixture("data.bin");
  if (in.p7.empty() || cert.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  ArenaScope arena;
  long parse_max = -1, code1_max = -1;
  size_t parse_peak = 0, base_parse_peak = 0, code1_peak = 0, certs_in_base = 0;
  Bytes largest_passing;
  for (size_t n = 0; n < 1000; n++) {
    PathInput variant = in;
    variant.p7 = AddCertificates(in.p7, cert, n);
    if (variant.p7.empty()) break;
    ArenaReset();
    PKCS7_SIGNED_DATA *signed_data = Pkcs7ParseSignedData(variant.p7.data(), variant.p7.size());
    if (signed_data == nullptr) break;
    parse_max = static_cast<long>(n);
    parse_peak = static_cast<size_t>(gCallArena->HighWater - gCallArena->DataStart);
    if (n == 0) base_parse_peak = parse_peak;
    const PathResult path = Code1Path(variant, data_bin);
    if (n == 0) certs_in_base = path.certificates;
    if (std::string(path.outcome) == "verified") {
      if (variant.digest.empty()) variant.digest = Sha(data_bin, 32);
      if (CallCode1(variant.p7, variant.anchor, variant.digest) == EFI_SUCCESS) {
        code1_max = static_cast<long>(n);
        code1_peak = path.peak;
        largest_passing = variant.p7;
        in.digest = variant.digest;
      }
    }
  }
  if (code1_max < 0) {
    state.SkipWithError("code 1 refused even the base SignedData");
    return;
  }
  for (auto _ : state) {
    if (CallCode1(largest_passing, in.anchor, in.digest) != EFI_SUCCESS) {
      state.SkipWithError("code 1 refused");
      break;
    }
  }
  state.counters["parse_max_extra"] = static_cast<double>(parse_max);
  state.counters["code1_max_extra"] = static_cast<double>(code1_max);
  const size_t per_copy = parse_max > 0 ? (parse_peak - base_parse_peak) / static_cast<size_t>(parse_max) : 0;
  state.counters["parse_bytes_per_copy"] = static_cast<double>(per_copy);
  char label[240];
  std::snprintf(label, sizeof(label),
                "%zu + %ld copies parse (peak %zu B, %zu B a copy), %zu + %ld pass code 1 (peak %zu B, %zu-byte "
                "SignedData)",
                certs_in_base, parse_max, parse_peak, per_copy, certs_in_base, code1_max, code1_peak,
                largest_passing.size());
  state.SetLabel(label);
}

}  // namespace

void RegisterCertOpBenchmarks() {
  const std::string openssl = OpenSslImplementation();
  if (!OpenSslOnly()) benchmark::RegisterBenchmark("certop_authenticode/ours", CertOpOurs, LoadAuthenticode);
  benchmark::RegisterBenchmark(("certop_authenticode/" + openssl).c_str(), CertOpOpenSsl, LoadAuthenticode);
  if (!OpenSslOnly()) benchmark::RegisterBenchmark("certop_detached/ours", CertOpOurs, LoadDetached);
  benchmark::RegisterBenchmark(("certop_detached/" + openssl).c_str(), CertOpOpenSsl, LoadDetached);
  if (OpenSslOnly()) return;

  benchmark::RegisterBenchmark("certop_breakdown/parse", Breakdown, Stage::Parse);
  benchmark::RegisterBenchmark("certop_breakdown/chain", Breakdown, Stage::Chain);
  benchmark::RegisterBenchmark("certop_breakdown/signatures", Breakdown, Stage::Signatures);
  benchmark::RegisterBenchmark("certop_breakdown/all", Breakdown, Stage::All);
  benchmark::RegisterBenchmark("certop_openssl_parts/d2i", OpenSslPart, true);
  benchmark::RegisterBenchmark("certop_openssl_parts/verify", OpenSslPart, false);

  std::vector<std::string> fixtures;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(FixtureDir(), error)) {
    if (entry.path().extension() == ".p7") fixtures.push_back(entry.path().filename().string());
  }
  std::sort(fixtures.begin(), fixtures.end());
  for (const std::string &fixture : fixtures) {
    benchmark::RegisterBenchmark(("certop_high_water/" + fixture).c_str(), HighWater, fixture);
  }
  for (const char *extra : {"unrelated.der", "signer.der"}) {
    benchmark::RegisterBenchmark((std::string("certop_capacity/authenticode-sha256.p7+") + extra).c_str(), Capacity,
                                 std::string("authenticode-sha256.p7"), std::string(extra));
  }
  benchmark::RegisterBenchmark("certop_capacity/detached-sha256.p7+unrelated.der", Capacity,
                               std::string("detached-sha256.p7"), std::string("unrelated.der"));
}

}  // namespace bench
