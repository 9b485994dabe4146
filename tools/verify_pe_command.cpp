// cryptosvc verify-pe: would the driver accept this signed image? The tool reads the PE file and its
// attribute-certificate table, computes the Authenticode image digest with the driver's Hash slot and
// hands each signature to CertificateOperation with each anchor, exactly as firmware would; it also
// asks the driver who signed, along which chain, with which digest and when it was time-stamped.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/authenticode_digest.h"
#include "tools/certificate_files.h"
#include "tools/cryptosvc_commands.h"
#include "tools/input_file.h"
#include "tools/openssl_signature.h"
#include "tools/pe_image.h"
#include "tools/status_names.h"
#include "tools/unsigned_attributes.h"

namespace cryptosvc {
namespace {

using cli::Option;
using cli::OptionKind;
using cli::UsageError;

constexpr Option kOptions[] = {
    {"--trusted", OptionKind::kRepeated, "CERT",
     "a db certificate, DER or PEM; each one, and each of a PEM bundle, is tried on its own"},
    {"--tbs-digest", OptionKind::kRepeated, "FILE",
     "an EFI_CERT_X509_SHA256/384/512 record (48, 64 or 80 octets), or a bare SHA-256 TBS digest of 32 octets "
     "padded with 16 zero octets; SHA384:FILE or SHA512:FILE marks a bare 48- or 64-octet digest"},
    {"--timestamp-trusted", OptionKind::kValue, "CERT",
     "the time-stamp authority's root, DER or PEM (of a bundle, any certificate); without it a time is untrusted"},
    {"--any-trust", OptionKind::kFlag, "", "code 10 instead of 1: an anchor may match any certificate carried"},
    {"--integrity-only", OptionKind::kFlag, "",
     "check signatures and digests alone, with no anchor; without it and without an anchor the run fails"},
    {"--json", OptionKind::kFlag, "", "one JSON document instead of text"},
};

constexpr int kPassed = 0;
constexpr int kFailed = 1;

constexpr uint64_t kProgressThreshold = 4u << 20;
constexpr size_t kSubjectBuffer = 512;
constexpr size_t kCertListEntrySize = 12;  // little-endian UINT32 length, then a little-endian 64-bit address

// A trust anchor as TrustedData gets it, and how the user named it: a bundle's certificates are
// anchors of their own ("bundle.pem#2"), all of one group, the file.
struct Anchor {
  std::string name;
  std::string kind;  // "certificate" or "tbs-digest"
  std::vector<uint8_t> bytes;
  std::string group;
};

std::vector<Anchor> CertificateAnchors(const std::string &path, const std::string &option) {
  std::vector<Anchor> anchors;
  for (certfile::Certificate &certificate : certfile::ReadCertificates(path, option)) {
    anchors.push_back({certificate.name, "certificate", std::move(certificate.der), path});
  }
  return anchors;
}

Anchor TbsDigestAnchor(const std::string &argument) {
  size_t bare = 0;
  std::string path = argument;
  for (const auto &[prefix, size] : {std::pair<std::string, size_t>{"SHA384:", 48}, {"SHA512:", 64}}) {
    if (argument.rfind(prefix, 0) == 0) {
      bare = size;
      path = argument.substr(prefix.size());
    }
  }
  std::vector<uint8_t> bytes = cli::ReadFileBytes(path);
  if (bare == 0 && bytes.size() == 32) bare = 32;
  if (bare != 0) {
    if (bytes.size() != bare) {
      throw UsageError("--tbs-digest '" + argument + "' holds " + std::to_string(bytes.size()) + " octets, not " +
                       std::to_string(bare));
    }
    bytes.resize(bare + 16, 0);  // TimeOfRevocation, which the driver does not read
  } else if (bytes.size() != 48 && bytes.size() != 64 && bytes.size() != 80) {
    throw UsageError("--tbs-digest '" + argument + "' holds " + std::to_string(bytes.size()) +
                     " octets; a record has 48, 64 or 80, a bare SHA-256 digest 32");
  }
  return Anchor{path, "tbs-digest", std::move(bytes), path};
}

std::string UtcText(uint32_t seconds) {
  const time_t t = seconds;
  tm utc{};
  char text[32];
  gmtime_r(&t, &utc);
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string SizeText(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.0f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

uint64_t LittleEndian(const UINT8 *bytes, size_t size) {
  uint64_t value = 0;
  for (size_t i = size; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// The driver, asked one question at a time about one SignedData.
class Driver {
 public:
  Driver(Session &session, std::span<const uint8_t> signed_data) : session_(session), data_(signed_data) {}

  EFI_STATUS Call(UINT8 code, const Anchor *anchor, UINT8 **output, UINTN *output_size) const {
    CRYPTO_SERVICE_PROTOCOL *p = session_.protocol;
    return p->CertificateOperation(p, data_.data(), data_.size(), anchor ? anchor->bytes.data() : nullptr,
                                   anchor ? anchor->bytes.size() : 0, output, output_size, code);
  }

  // A verifying code over the image digest; the driver reads the digest from *Output.
  EFI_STATUS Verify(UINT8 code, const Anchor *anchor, const std::vector<uint8_t> &digest, UINTN *output_size) const {
    std::vector<uint8_t> copy = digest;
    UINT8 *output = copy.data();
    *output_size = copy.size();
    return Call(code, anchor, &output, output_size);
  }

  std::optional<uint8_t> DigestAlgorithm() const {
    UINT8 id = 0xFF;
    UINT8 *output = &id;
    UINTN size = 1;
    if (Call(CERT_OP_GET_DIGEST_ALGORITHM, nullptr, &output, &size) != EFI_SUCCESS) return std::nullopt;
    return id;
  }

  std::optional<std::string> Subject(const UINT8 *der, size_t size) const {
    CRYPTO_SERVICE_PROTOCOL *p = session_.protocol;
    char text[kSubjectBuffer] = {};
    UINT8 *output = reinterpret_cast<UINT8 *>(text);
    UINTN output_size = sizeof(text);
    if (p->CertificateOperation(p, der, size, nullptr, 0, &output, &output_size, CERT_OP_GET_SUBJECT_NAME) !=
        EFI_SUCCESS) {
      return std::nullopt;
    }
    text[sizeof(text) - 1] = 0;
    return std::string(text);
  }

  std::optional<std::string> SignerSubject() const {
    UINT8 *output = nullptr;
    UINTN size = 0;
    if (Call(CERT_OP_GET_SIGNER_CERT, nullptr, &output, &size) != EFI_SUCCESS || !Inside(output, size)) {
      return std::nullopt;
    }
    return Subject(output, size);
  }

  // The subjects of the signer's chain, signer first, as code 17 lists it.
  std::optional<std::vector<std::string>> Chain() const {
    UINT8 *list = nullptr;
    UINTN size = 0;
    if (Call(CERT_OP_LIST_CHAIN_CERTS, nullptr, &list, &size) != EFI_SUCCESS || list == nullptr) return std::nullopt;
    std::optional<std::vector<std::string>> chain;
    if (size >= 1 && size == 1 + kCertListEntrySize * list[0]) {
      chain.emplace();
      for (size_t i = 0; i < list[0]; i++) {
        const UINT8 *entry = list + 1 + kCertListEntrySize * i;
        const uint64_t length = LittleEndian(entry, 4);
        const auto *der = reinterpret_cast<const UINT8 *>(static_cast<uintptr_t>(LittleEndian(entry + 4, 8)));
        const std::optional<std::string> subject = Inside(der, length) ? Subject(der, length) : std::nullopt;
        chain->push_back(subject.value_or("(unreadable certificate)"));
      }
    }
    // The caller owns the list, in the twin's boot-services pool.
    session_.firmware.SystemTable()->BootServices->FreePool(list);
    return chain;
  }

 private:
  bool Inside(const UINT8 *bytes, uint64_t size) const {
    const auto base = reinterpret_cast<uintptr_t>(data_.data()), at = reinterpret_cast<uintptr_t>(bytes);
    return bytes != nullptr && at >= base && at - base <= data_.size() && size <= data_.size() - (at - base);
  }

  Session &session_;
  std::span<const uint8_t> data_;
};

// Hash is one call with no progress of its own, so the line shows an estimate from a timed pass over
// the first MiB; it only appears for people watching a terminal.
EFI_STATUS DigestWithProgress(CRYPTO_SERVICE_PROTOCOL *p, uint8_t hash_id, std::span<const uint8_t> file,
                              const std::vector<authenticode::Range> &ranges, std::vector<uint8_t> *digest) {
  if (file.size() <= kProgressThreshold || !isatty(STDERR_FILENO)) {
    return authenticode::ImageDigest(p, hash_id, file, ranges, digest);
  }
  uint64_t total = 0;
  for (const authenticode::Range &range : ranges) total += range.size;
  std::vector<authenticode::Range> sample;
  for (uint64_t left = 1u << 20; const authenticode::Range &range : ranges) {
    if (left == 0) break;
    sample.push_back({range.offset, std::min(left, range.size)});
    left -= sample.back().size;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point sample_start = Clock::now();
  std::vector<uint8_t> ignored;
  authenticode::ImageDigest(p, hash_id, file, sample, &ignored);
  const double per_byte = std::chrono::duration<double>(Clock::now() - sample_start).count() / (1u << 20);

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  EFI_STATUS status = EFI_SUCCESS;
  const Clock::time_point start = Clock::now();
  std::thread worker([&] {
    const EFI_STATUS result = authenticode::ImageDigest(p, hash_id, file, ranges, digest);
    std::lock_guard<std::mutex> lock(mutex);
    status = result;
    done = true;
    finished.notify_one();
  });
  std::unique_lock<std::mutex> lock(mutex);
  while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double share = per_byte > 0 ? elapsed / (per_byte * static_cast<double>(total)) : 1;
    std::fprintf(stderr, "\rhashing %d%% of %s", static_cast<int>(std::min(0.99, share) * 100),
                 SizeText(file.size()).c_str());
  }
  lock.unlock();
  worker.join();
  std::fprintf(stderr, "\r\033[K");
  return status;
}

struct Verdict {
  const Anchor *anchor;  // null: the signature check alone
  EFI_STATUS status;
};

struct TimeStamp {
  std::optional<attributes::UnsignedAttributes> carried;  // what the tool read; none when it could not
  std::optional<uint32_t> gen_time;          // from code 16 without an anchor
  std::optional<EFI_STATUS> trusted_status;  // code 16 with --timestamp-trusted: a success, or the last failure
  const Anchor *trusted_by = nullptr;        // the TSA certificate it succeeded with

  // One word for the verdict: a time counts as trusted only when a --timestamp-trusted anchor verified it.
  std::string State() const {
    if (gen_time) return trusted_by != nullptr ? "trusted" : "untrusted";
    if (!carried) return "not checked";
    if (carried->time_stamp_tokens > 0) return "none that verifies";
    if (carried->countersignatures > 0) return "not checked";
    return "no time-stamp";
  }
};

struct Signature {
  pe::AttributeCertificate entry;  // the certificate-table entry; unset for a nested signature
  std::span<const uint8_t> data;   // the SignedData
  std::vector<uint8_t> owned;      // a nested signature's DER, which data points into
  bool taken = false;     // the entry is PKCS_SIGNED_DATA, revision 2
  std::string problem;    // why it could not be checked
  std::optional<uint8_t> hash_id;
  std::vector<uint8_t> image_digest;
  std::optional<authenticode::SignedDigest> signed_digest;
  std::vector<Verdict> verdicts;
  std::optional<std::string> signer;
  std::optional<std::vector<std::string>> chain;
  TimeStamp time_stamp;
  std::vector<Signature> nested;  // 1.3.6.1.4.1.311.2.4.1, checked as the entry is, decided by none

  bool Accepted() const {
    return std::any_of(verdicts.begin(), verdicts.end(), [](const Verdict &v) { return v.status == EFI_SUCCESS; });
  }
  bool AcceptedBy(const Anchor *anchor) const {
    return std::any_of(verdicts.begin(), verdicts.end(),
                       [&](const Verdict &v) { return v.anchor == anchor && v.status == EFI_SUCCESS; });
  }
  bool DigestDiffers() const {
    return signed_digest && hash_id && signed_digest->hash_id == *hash_id && signed_digest->digest != image_digest;
  }
  // "verified" (some verdict succeeded), "refused", or "not checked" when no verdict was asked for.
  std::string Outcome() const {
    if (verdicts.empty()) return "not checked";
    return Accepted() ? "verified" : "refused";
  }
};

// The SignedData without the padding that rounds a WIN_CERTIFICATE up to 8 octets.
std::span<const uint8_t> WithoutPadding(std::span<const uint8_t> content) {
  if (content.empty() || content[0] != 0x30) return content;
  const std::optional<size_t> size = certfile::DerElementSize(content);
  return size ? content.first(*size) : content;
}

struct Request {
  std::vector<Anchor> anchors;
  std::vector<Anchor> tsas;  // --timestamp-trusted, a bundle's certificates each on its own
  UINT8 verify_code;
  bool integrity_only = false;

  // The --timestamp-trusted file, the group of each of its anchors; only when tsas is not empty.
  const std::string &TsaName() const { return tsas.front().group; }
};

// Nested signatures may nest again; a bound keeps a hostile table from recursing without end.
constexpr int kMaxNesting = 4;

void Check(Session &session, const Request &request, std::span<const uint8_t> file,
           const std::vector<authenticode::Range> &ranges, std::map<uint8_t, std::vector<uint8_t>> &digests,
           Signature &signature, int depth = 0) {
  const std::span<const uint8_t> data = signature.data;
  if (data.empty()) {
    signature.problem = "empty signature entry";
    return;
  }
  const Driver driver(session, data);
  signature.time_stamp.carried = attributes::ReadUnsignedAttributes(data);
  signature.hash_id = driver.DigestAlgorithm();
  signature.signed_digest = authenticode::ReadSignedDigest(data);
  if (!signature.hash_id.has_value() || authenticode::DigestSize(*signature.hash_id) == 0) {
    signature.problem = "the driver reads no digest algorithm from this SignedData (code 6 failed)";
    // The digest the content names still tells whether the image changed since it was signed.
    if (!signature.signed_digest) return;
    signature.hash_id = signature.signed_digest->hash_id;
  }
  if (!digests.count(*signature.hash_id)) {
    std::vector<uint8_t> digest;
    const EFI_STATUS status = DigestWithProgress(session.protocol, *signature.hash_id, file, ranges, &digest);
    if (status != EFI_SUCCESS) {
      signature.problem = "Hash answered " + EfiStatusText(status);
      return;
    }
    digests[*signature.hash_id] = std::move(digest);
  }
  signature.image_digest = digests[*signature.hash_id];
  if (!signature.problem.empty()) return;

  UINTN size = 0;
  if (request.anchors.empty()) {
    signature.verdicts.push_back({nullptr, driver.Verify(CERT_OP_VERIFY, nullptr, signature.image_digest, &size)});
  }
  for (const Anchor &anchor : request.anchors) {
    signature.verdicts.push_back(
        {&anchor, driver.Verify(request.verify_code, &anchor, signature.image_digest, &size)});
  }
  signature.signer = driver.SignerSubject();
  signature.chain = driver.Chain();
  // The upper half of *OutputSize keeps what went in, and the digest is far below 4 GiB.
  if (driver.Verify(CERT_OP_VERIFY_TIMESTAMP, nullptr, signature.image_digest, &size) == EFI_SUCCESS) {
    signature.time_stamp.gen_time = static_cast<uint32_t>(size);
  }
  for (const Anchor &tsa : request.tsas) {
    signature.time_stamp.trusted_status = driver.Verify(CERT_OP_VERIFY_TIMESTAMP, &tsa, signature.image_digest, &size);
    if (signature.time_stamp.trusted_status == EFI_SUCCESS) {
      signature.time_stamp.trusted_by = &tsa;
      break;
    }
  }
  if (!signature.time_stamp.carried) return;
  std::vector<std::vector<uint8_t>> &nested = signature.time_stamp.carried->nested_signatures;
  signature.nested.reserve(nested.size());
  for (std::vector<uint8_t> &der : nested) {
    Signature &inner = signature.nested.emplace_back();
    inner.owned = std::move(der);
    inner.data = inner.owned;
    if (depth + 1 < kMaxNesting) {
      Check(session, request, file, ranges, digests, inner, depth + 1);
    } else {
      inner.problem = "nested more than " + std::to_string(kMaxNesting) + " deep";
    }
  }
  nested.clear();
}

std::string EntryName(size_t index) { return "entry " + std::to_string(index); }

// Why the driver refused an entry verified without an anchor. It refuses for its own rules too (the
// key's purpose, the SignedData's structure): OpenSSL's check of the same signature tells those
// apart from a signature that does not verify.
std::string Refusal(size_t index, const Signature &s) {
  const std::optional<bool> verifies = openssl_signature::FirstSignatureVerifies(s.data);
  if (!verifies) return EntryName(index) + " is refused by the driver";
  if (*verifies) {
    return EntryName(index) + " is refused by the driver under its rules (key purpose, structure); OpenSSL " +
           "verifies its signature";
  }
  return "the signature of " + EntryName(index) + " does not verify";
}

// The exit rule: each anchor file accepts some entry (with none, the run fails unless
// --integrity-only asks for every entry to verify without one); with a TSA root, some accepted
// entry's time-stamp verifies under it. A changed image is named as such before anything else.
// Firmware decides by the certificate-table entries, so nested signatures are reported, never counted.
std::string Failure(const Request &request, const std::vector<Signature> &signatures) {
  std::vector<std::pair<size_t, const Signature *>> checked;
  for (size_t i = 0; i < signatures.size(); i++) {
    if (signatures[i].taken) checked.push_back({i, &signatures[i]});
  }
  if (checked.empty()) return "the image carries no PKCS#7 signature";
  for (const auto &[index, s] : checked) {
    if (s->DigestDiffers()) {
      return "the image's " + std::string(authenticode::HashName(*s->hash_id)) + " digest differs from the one " +
             EntryName(index) + " signed: the image was changed after signing";
    }
  }
  for (const auto &[index, s] : checked) {
    if (!s->Accepted() && s->problem.empty() && !(s->signed_digest && s->signed_digest->indirect_data)) {
      return EntryName(index) + " signs no image digest (its content is no SpcIndirectDataContent), so it " +
             "cannot cover this image";
    }
  }
  if (request.anchors.empty()) {
    for (const auto &[index, s] : checked) {
      if (!s->Accepted()) return Refusal(index, *s);
    }
    if (!request.integrity_only) {
      return "no anchor given, so the trust check was skipped (signatures and digests are intact); give "
             "--trusted or --tbs-digest, or --integrity-only to check those alone";
    }
  }
  // A bundle is one anchor file: some certificate of it must accept.
  for (const Anchor &anchor : request.anchors) {
    const bool group_accepts = std::any_of(request.anchors.begin(), request.anchors.end(), [&](const Anchor &a) {
      return a.group == anchor.group && std::any_of(checked.begin(), checked.end(), [&](const auto &entry) {
               return entry.second->AcceptedBy(&a);
             });
    });
    if (!group_accepts) return anchor.group + " accepts no signature";
  }
  if (!request.tsas.empty() && std::none_of(checked.begin(), checked.end(), [](const auto &entry) {
        return entry.second->Accepted() && entry.second->time_stamp.trusted_by != nullptr;
      })) {
    return "no accepted signature has a time-stamp that " + request.TsaName() + " verifies";
  }
  return {};
}

std::string DigestNote(const Signature &s) {
  if (!s.signed_digest.has_value()) return "no SpcIndirectDataContent digest read by the tool";
  if (s.signed_digest->hash_id != *s.hash_id) {
    return "the SpcIndirectDataContent names " + std::string(authenticode::HashName(s.signed_digest->hash_id)) +
           ", the driver " + std::string(authenticode::HashName(*s.hash_id));
  }
  std::string note = s.signed_digest->digest == s.image_digest ? "matches the signed digest"
                                                               : "DIFFERS from the signed digest";
  if (!s.signed_digest->indirect_data) note += ", though signed as content of another type";
  return note;
}

json::Value TimeStampJson(const TimeStamp &t) {
  json::Value stamp = json::Value::Object();
  stamp.SetString("state", t.State());
  if (t.gen_time.has_value()) {
    stamp.SetUnsigned("gen_time", *t.gen_time).SetString("gen_time_utc", UtcText(*t.gen_time));
  } else {
    stamp.Set("gen_time", json::Value::Null());
  }
  stamp.Set("trusted", t.trusted_status ? json::Value::Bool(t.trusted_by != nullptr) : json::Value::Null());
  if (t.trusted_status) stamp.SetString("trusted_status", EfiStatusText(*t.trusted_status));
  if (t.trusted_by != nullptr) stamp.SetString("trusted_by", t.trusted_by->name);
  if (t.carried) {
    stamp.SetUnsigned("tokens", t.carried->time_stamp_tokens);
    stamp.SetUnsigned("countersignatures", t.carried->countersignatures);
  }
  return stamp;
}

// The checks of one signature, an entry's or a nested one's, into item.
void SignatureJson(const Signature &s, json::Value &item) {
  if (!s.problem.empty()) item.SetString("reason", s.problem);
  if (s.hash_id.has_value()) item.SetString("digest_algorithm", authenticode::HashName(*s.hash_id));
  if (!s.image_digest.empty()) {
    item.SetString("image_digest", Hex(s.image_digest.data(), s.image_digest.size()));
    item.Set("signed_digest", s.signed_digest ? json::Value::String(Hex(s.signed_digest->digest.data(),
                                                                        s.signed_digest->digest.size()))
                                              : json::Value::Null());
    item.SetBool("digest_matches", s.signed_digest && s.signed_digest->digest == s.image_digest);
  }
  json::Value verdicts = json::Value::Array();
  for (const Verdict &v : s.verdicts) {
    json::Value verdict = json::Value::Object();
    verdict.Set("anchor", v.anchor ? json::Value::String(v.anchor->name) : json::Value::Null());
    verdict.SetString("kind", v.anchor ? v.anchor->kind : "none");
    verdict.SetString("status", EfiStatusText(v.status)).SetBool("accepted", v.status == EFI_SUCCESS);
    verdicts.Append(std::move(verdict));
  }
  item.Set("verdicts", std::move(verdicts));
  item.Set("signer", s.signer ? json::Value::String(*s.signer) : json::Value::Null());
  json::Value chain = json::Value::Array();
  for (const std::string &subject : s.chain.value_or(std::vector<std::string>{})) {
    chain.Append(json::Value::String(subject));
  }
  item.Set("chain", std::move(chain));
  item.Set("time_stamp", TimeStampJson(s.time_stamp));
  json::Value nested = json::Value::Array();
  for (const Signature &inner : s.nested) {
    json::Value one = json::Value::Object();
    one.SetString("outcome", inner.Outcome());
    SignatureJson(inner, one);
    nested.Append(std::move(one));
  }
  item.Set("nested", std::move(nested));
}

json::Value ToJson(const std::string &path, uint64_t file_size, const Request &request,
                   const std::vector<std::string> &warnings, const std::vector<Signature> &signatures,
                   const std::string &failure) {
  json::Value result = json::Value::Object();
  result.SetString("image", path).SetUnsigned("file_size", file_size);
  result.SetUnsigned("verify_code", request.verify_code);
  result.SetBool("integrity_only", request.integrity_only);
  json::Value warning_list = json::Value::Array();
  for (const std::string &warning : warnings) warning_list.Append(json::Value::String(warning));
  result.Set("warnings", std::move(warning_list));
  json::Value list = json::Value::Array();
  for (size_t i = 0; i < signatures.size(); i++) {
    const Signature &s = signatures[i];
    json::Value item = json::Value::Object();
    item.SetUnsigned("entry", i).SetUnsigned("offset", s.entry.offset).SetUnsigned("length", s.entry.length);
    item.SetUnsigned("revision", s.entry.revision).SetUnsigned("type", s.entry.type);
    if (!s.taken) {
      item.SetString("skipped", "not a PKCS#7 SignedData of revision 0x0200");
    } else {
      SignatureJson(s, item);
    }
    list.Append(std::move(item));
  }
  result.Set("signatures", std::move(list));
  result.SetBool("passed", failure.empty());
  if (!failure.empty()) result.SetString("reason", failure);
  return result;
}

std::string TimeStampText(const Request &request, const TimeStamp &t) {
  const std::string state = t.State();
  if (t.gen_time) {
    const std::string time = UtcText(*t.gen_time);
    if (t.trusted_by != nullptr) return time + ", trusted by " + t.trusted_by->name;
    if (t.trusted_status) {
      return time + ", untrusted: not verified by " + request.TsaName() + " (" + EfiStatusText(*t.trusted_status) + ")";
    }
    return time + ", untrusted (no --timestamp-trusted given)";
  }
  if (state == "not checked") {
    return t.carried ? "a PKCS#9 countersignature, which the driver does not read: not checked"
                     : "not checked (the tool cannot read this SignerInfo's unsigned attributes)";
  }
  return state;
}

// The lines of one signature's checks, each label after indent.
void SignatureText(const Request &request, const Signature &s, const std::string &indent, std::string &text) {
  auto line = [&](const std::string &label, const std::string &value) {
    text += indent + label + std::string(label.size() < 12 ? 12 - label.size() : 1, ' ') + value + "\n";
  };
  if (!s.problem.empty()) line("error", s.problem);
  if (!s.image_digest.empty()) {
    line("digest", std::string(authenticode::HashName(*s.hash_id)) + " " +
                       Hex(s.image_digest.data(), s.image_digest.size()) + " (" + DigestNote(s) + ")");
  }
  for (const Verdict &v : s.verdicts) {
    const std::string status = " (" + EfiStatusText(v.status) + ")";
    if (v.anchor) {
      line(v.anchor->kind == "certificate" ? "trusted" : "tbs-digest",
           v.anchor->name + ": " + (v.status == EFI_SUCCESS ? "accepted" : "refused" + status));
    } else {
      line("signature", (v.status == EFI_SUCCESS ? "verifies" : "refused" + status) +
                            ", binding the image digest; no anchor given, trust not checked");
    }
  }
  if (s.signer) line("signer", *s.signer);
  if (s.chain) {
    std::string chain;
    for (const std::string &subject : *s.chain) chain += (chain.empty() ? "" : "; ") + subject;
    line("chain", chain);
  }
  if (s.problem.empty()) line("time-stamp", TimeStampText(request, s.time_stamp));
  for (size_t i = 0; i < s.nested.size(); i++) {
    text += indent + "nested signature " + std::to_string(i + 1) + " (1.3.6.1.4.1.311.2.4.1): " +
            s.nested[i].Outcome() + ", not counted by firmware\n";
    SignatureText(request, s.nested[i], indent + "  ", text);
  }
}

std::string ToText(const std::string &path, const Request &request, const std::vector<std::string> &warnings,
                   const std::vector<Signature> &signatures, const std::string &failure) {
  std::string text = path + ": " + std::to_string(signatures.size()) + " certificate-table entr" +
                     (signatures.size() == 1 ? "y" : "ies") + "\n";
  for (const std::string &warning : warnings) text += "warning: " + warning + "\n";
  for (size_t i = 0; i < signatures.size(); i++) {
    const Signature &s = signatures[i];
    char header[128];
    std::snprintf(header, sizeof(header), "entry %zu at 0x%llx, %u bytes, revision 0x%04x, type 0x%04x", i,
                  static_cast<unsigned long long>(s.entry.offset), s.entry.length, s.entry.revision, s.entry.type);
    text += "\n" + std::string(header) + (s.taken ? "" : ": skipped, not a PKCS#7 SignedData of revision 0x0200") + "\n";
    if (s.taken) SignatureText(request, s, "  ", text);
  }
  text += "\n" + (failure.empty() ? std::string("PASSED") : "FAILED: " + failure) + "\n";
  return text;
}

int Report(Session &session, const std::string &path, const std::string &message) {
  if (session.options.Has("--json")) {
    json::Value result = json::Value::Object();
    result.SetString("image", path).SetBool("passed", false).SetString("reason", message);
    std::printf("%s\n", result.Serialize().c_str());
  }
  std::fprintf(stderr, "cryptosvc: %s: %s\n", path.c_str(), message.c_str());
  return kFailed;
}

int RunVerifyPe(Session &session) {
  const cli::OptionValues &o = session.options;
  if (session.operands.size() != 1) throw UsageError("verify-pe takes one IMAGE");
  const std::string &path = session.operands.front();
  Request request;
  request.integrity_only = o.Has("--integrity-only");
  if (request.integrity_only) {
    for (const char *trust : {"--trusted", "--tbs-digest", "--timestamp-trusted", "--any-trust"}) {
      if (o.Has(trust)) throw UsageError(std::string("--integrity-only checks no trust; it does not go with ") + trust);
    }
  }
  request.verify_code = o.Has("--any-trust") ? CERT_OP_VERIFY_ANY_TRUST : CERT_OP_VERIFY;
  if (o.Has("--any-trust") && !o.Has("--trusted") && !o.Has("--tbs-digest")) {
    throw UsageError("--any-trust changes how an anchor is matched; give --trusted or --tbs-digest");
  }
  for (const std::string &cert : o.GetAll("--trusted")) {
    for (Anchor &anchor : CertificateAnchors(cert, "--trusted")) request.anchors.push_back(std::move(anchor));
  }
  for (const std::string &digest : o.GetAll("--tbs-digest")) request.anchors.push_back(TbsDigestAnchor(digest));
  if (o.Has("--timestamp-trusted")) {
    request.tsas = CertificateAnchors(o.Get("--timestamp-trusted"), "--timestamp-trusted");
  }
  // Mapped, so that the headers are read first and what is no PE is refused before the rest is read.
  const cli::InputFile input = cli::InputFile::Open(path, cli::kMaxPipedInput);
  const std::span<const uint8_t> file = input.bytes();

  const pe::ParseResult parsed = pe::ParsePeImage(file);
  if (!parsed.image) return Report(session, path, parsed.error);
  const pe::CertificateTableResult table = pe::ParseCertificateTable(file, *parsed.image);
  if (!table.entries) return Report(session, path, table.error);

  const std::vector<authenticode::Range> ranges = authenticode::HashedRanges(*parsed.image, file.size());
  std::map<uint8_t, std::vector<uint8_t>> digests;  // one hashing pass per algorithm
  const cli::ResidentTrimmer trimmer(input);
  std::vector<Signature> signatures;
  for (const pe::AttributeCertificate &entry : *table.entries) {
    Signature &signature = signatures.emplace_back();
    signature.entry = entry;
    signature.data = WithoutPadding(entry.content);
    signature.taken = entry.revision == pe::kWinCertRevision2 && entry.type == pe::kWinCertTypePkcsSignedData;
    if (signature.taken) Check(session, request, file, ranges, digests, signature);
  }
  const std::string failure = Failure(request, signatures);
  const std::vector<std::string> &warnings = parsed.image->warnings;
  if (o.Has("--json")) {
    std::printf("%s\n", ToJson(path, file.size(), request, warnings, signatures, failure).Serialize().c_str());
  } else {
    std::fputs(ToText(path, request, warnings, signatures, failure).c_str(), stdout);
  }
  return failure.empty() ? kPassed : kFailed;
}

}  // namespace

const ReportCommand kVerifyPeCommand = {
    "verify-pe", "IMAGE",
    "would the driver accept this signed PE image: its digest, each signature under each anchor, signer, "
    "chain and time-stamp; exit 0 when every check passed",
    kOptions, RunVerifyPe, "cryptosvc verify-pe shimx64.efi.signed --trusted db.pem --timestamp-trusted tsa-roots.pem",
    "Each --trusted certificate (each of a PEM bundle) is tried on its own; a file passes when one of its\n"
    "certificates accepts a certificate-table entry. Without an anchor the run fails, since trust was not\n"
    "checked; --integrity-only asks for signatures and digests alone. Nested signatures are listed and\n"
    "checked but never decide: firmware reads the table's entries.\n"};

}  // namespace cryptosvc
