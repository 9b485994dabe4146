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

#include "examples/secure_boot_verifier.h"
#include "host/refusal_names.h"
#include "pkcs7/certificate_operation.h"
#include "tools/authenticode_digest.h"
#include "tools/certificate_files.h"
#include "tools/cryptosvc_commands.h"
#include "tools/guid_text.h"
#include "tools/input_file.h"
#include "tools/openssl_signature.h"
#include "tools/pe_image.h"
#include "tools/signature_database.h"
#include "tools/signer_details.h"
#include "tools/status_names.h"
#include "tools/unsigned_attributes.h"
#include "uefi/uefi_guids.h"
#include "uefi/uefi_secure_boot.h"

namespace cryptosvc {
namespace {

using cli::Option;
using cli::OptionKind;
using cli::UsageError;

constexpr Option kOptions[] = {
    {"--trusted", OptionKind::kRepeated, "CERT",
     "a db certificate, DER or PEM; as in db, the image passes when any one of them (or of a PEM bundle) accepts it"},
    {"--tbs-digest", OptionKind::kRepeated, "FILE",
     "the driver's TBS-digest anchor, in the layout of an EFI_CERT_X509_SHA256/384/512 record (48, 64 or 80 "
     "octets), or a bare SHA-256 TBS digest of 32 octets padded with 16 zero octets; SHA384:FILE or SHA512:FILE "
     "marks a bare 48- or 64-octet digest. Firmware's db allows no image by such a record (dbx revokes by it)"},
    {"--timestamp-trusted", OptionKind::kValue, "CERT",
     "the time-stamp authority's root, DER or PEM (of a bundle, any certificate); without it a time is untrusted"},
    {"--any-trust", OptionKind::kFlag, "",
     "let an anchor accept when it is, or issued, any certificate the signature carries, not only one of the "
     "signer's chain; the closing line says when only such a match passed, which firmware would not accept"},
    {"--integrity-only", OptionKind::kFlag, "",
     "check signatures and digests alone, with no anchor; without it and without an anchor the run fails"},
    {"--db", OptionKind::kValue, "FILE",
     "judge as a platform with this db would: an EFI_SIGNATURE_LIST file (.esl) or an efivarfs file; needs --dbx"},
    {"--dbx", OptionKind::kValue, "FILE",
     "the platform's dbx, a file of the same two kinds (an empty file for none); without --db, --trusted is db"},
    {"--dbt", OptionKind::kValue, "FILE", "the platform's dbt, a file of the same two kinds; without it dbt is empty"},
    {"--json", OptionKind::kFlag, "", "one JSON document instead of text"},
};

// A file that is refused as a PE image also ends with kFailed, through Report. Wrong options take
// another path: they throw UsageError.
constexpr int kPassed = 0;
constexpr int kFailed = 1;

// Files of up to 4 MiB, that size included, are hashed without a progress line.
constexpr uint64_t kProgressThreshold = 4u << 20;
// Subject forces the last octet to NUL, so at most 511 characters of a name are shown.
constexpr size_t kSubjectBuffer = 512;
constexpr size_t kCertListEntrySize = 12;  // little-endian UINT32 length, then a little-endian 64-bit address

// A trust anchor as TrustedData gets it, and how the user named it: a bundle's certificates are
// anchors of their own ("bundle.pem#2"), all of one group, the file.
struct Anchor {
  // The name appears in the reports, while the group is what the exit rule counts by.
  std::string name;
  std::string kind;  // "certificate" or "tbs-digest"
  std::vector<uint8_t> bytes;
  std::string group;
};

// Turns each certificate of one file into an anchor. The path becomes the group of them all, which
// lets Failure accept the file when any one of its certificates accepts.
std::vector<Anchor> CertificateAnchors(const std::string &path, const std::string &option) {
  std::vector<Anchor> anchors;
  for (certfile::Certificate &certificate : certfile::ReadCertificates(path, option)) {
    anchors.push_back({certificate.name, "certificate", std::move(certificate.der), path});
  }
  return anchors;
}

// Brings a digest file into the form of a record: the digest followed by 16 octets of time.
// Records have 48, 64 or 80 octets, for digests of 32, 48 and 64. A bare 48-octet digest therefore
// has the size of a SHA-256 record, and only the SHA384: prefix tells them apart.
Anchor TbsDigestAnchor(const std::string &argument) {
  size_t bare = 0;
  std::string path = argument;
  for (const auto &[prefix, size] : {std::pair<std::string, size_t>{"SHA384:", 48}, {"SHA512:", 64}}) {
    if (argument.rfind(prefix, 0) == 0) {
      // A prefix fixes the exact size the file must have, so a complete record given with a prefix
      // is refused.
      bare = size;
      path = argument.substr(prefix.size());
    }
  }
  std::vector<uint8_t> bytes = cli::ReadFileBytes(path);
  // 32 octets match no record size, so a bare SHA-256 digest needs no prefix.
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

// Formats seconds since 1970 as UTC, so 0 gives "1970-01-01T00:00:00Z". The text takes 20
// characters and a NUL. The unsigned argument keeps values with the top bit set from turning into
// times before 1970.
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

// Starts at the highest octet and shifts down to the first, so 34 12 00 00 gives 0x1234. Reading
// octet by octet also means that the list entries need no alignment. The size must not exceed 8,
// or the upper octets are shifted out.
uint64_t LittleEndian(const UINT8 *bytes, size_t size) {
  uint64_t value = 0;
  for (size_t i = size; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// The driver, asked one question at a time about one SignedData.
class Driver {
 public:
  // Neither argument is copied: the session and the SignedData must both outlive this object.
  Driver(Session &session, std::span<const uint8_t> signed_data) : session_(session), data_(signed_data) {}

  // The other calls about this SignedData go through here. A null anchor becomes a null pointer
  // with length 0, which is how a question without trust data is put.
  EFI_STATUS Call(UINT8 code, const Anchor *anchor, UINT8 **output, UINTN *output_size) const {
    CRYPTO_SERVICE_PROTOCOL *p = session_.protocol;
    return p->CertificateOperation(p, data_.data(), data_.size(), anchor ? anchor->bytes.data() : nullptr,
                                   anchor ? anchor->bytes.size() : 0, output, output_size, code);
  }

  // A verifying code over the image digest; the driver reads the digest from *Output.
  EFI_STATUS Verify(UINT8 code, const Anchor *anchor, const std::vector<uint8_t> &digest, UINTN *output_size) const {
    // Output is a pointer to writable memory, so the driver gets a copy and the caller's digest,
    // reused for the next anchor, cannot change. The size is set again on each call because it is
    // also an output: after a time-stamp check it carries the time.
    std::vector<uint8_t> copy = digest;
    UINT8 *output = copy.data();
    *output_size = copy.size();
    return Call(code, anchor, &output, output_size);
  }

  // Why a verifying code refused: the same call again through the operation that names the rule (the
  // slot itself names none), on a fresh copy of the digest.
  REFUSAL ReasonFor(UINT8 code, const Anchor *anchor, const std::vector<uint8_t> &digest) const {
    std::vector<uint8_t> copy = digest;
    UINT8 *output = copy.data();
    UINTN size = copy.size();
    REFUSAL reason = REFUSAL_NONE;
    const EFI_STATUS status =
        CertificateOperationWithReason(data_.data(), data_.size(), anchor ? anchor->bytes.data() : nullptr,
                                       anchor ? anchor->bytes.size() : 0, &output, &size, code, &reason);
    return status == EFI_SUCCESS || reason == REFUSAL_NONE ? REFUSAL_UNEXPLAINED : reason;
  }

  // The answer is one octet, written into a local variable. Any status but success gives nullopt,
  // which Check treats like an algorithm it cannot size.
  std::optional<uint8_t> DigestAlgorithm() const {
    UINT8 id = 0xFF;
    UINT8 *output = &id;
    UINTN size = 1;
    if (Call(CERT_OP_GET_DIGEST_ALGORITHM, nullptr, &output, &size) != EFI_SUCCESS) return std::nullopt;
    return id;
  }

  // Why code 6 refused: the SignedData's own refusal, since the code only parses it.
  REFUSAL DigestAlgorithmRefusal() const {
    UINT8 id = 0xFF;
    UINT8 *output = &id;
    UINTN size = 1;
    REFUSAL reason = REFUSAL_NONE;
    CertificateOperationWithReason(data_.data(), data_.size(), nullptr, 0, &output, &size, CERT_OP_GET_DIGEST_ALGORITHM,
                                   &reason);
    return reason == REFUSAL_NONE ? REFUSAL_UNEXPLAINED : reason;
  }

  // Takes the certificate as an argument instead of using data_, since it serves both the signer
  // and each member of the chain.
  std::optional<std::string> Subject(const UINT8 *der, size_t size) const {
    CRYPTO_SERVICE_PROTOCOL *p = session_.protocol;
    char text[kSubjectBuffer] = {};
    UINT8 *output = reinterpret_cast<UINT8 *>(text);
    UINTN output_size = sizeof(text);
    if (p->CertificateOperation(p, der, size, nullptr, 0, &output, &output_size, CERT_OP_GET_SUBJECT_NAME) !=
        EFI_SUCCESS) {
      return std::nullopt;
    }
    // Guarantees an end to the string even if the driver fills the whole buffer.
    text[sizeof(text) - 1] = 0;
    return std::string(text);
  }

  std::optional<std::string> SignerSubject() const {
    UINT8 *output = nullptr;
    UINTN size = 0;
    // The driver hands back a pointer and a length; both are checked to lie within the SignedData
    // before anything is read through them.
    if (Call(CERT_OP_GET_SIGNER_CERT, nullptr, &output, &size) != EFI_SUCCESS || !Inside(output, size)) {
      return std::nullopt;
    }
    return Subject(output, size);
  }

  // The certificates of the signer's chain as code 17 lists them, inside the SignedData.
  std::vector<std::span<const uint8_t>> ChainCertificates() const {
    std::vector<std::span<const uint8_t>> certificates;
    UINT8 *list = nullptr;
    UINTN size = 0;
    if (Call(CERT_OP_LIST_CHAIN_CERTS, nullptr, &list, &size) != EFI_SUCCESS || list == nullptr) return certificates;
    if (size >= 1 && size == 1 + kCertListEntrySize * list[0]) {
      for (size_t i = 0; i < list[0]; i++) {
        const UINT8 *entry = list + 1 + kCertListEntrySize * i;
        const uint64_t length = LittleEndian(entry, 4);
        const auto *der = reinterpret_cast<const UINT8 *>(static_cast<uintptr_t>(LittleEndian(entry + 4, 8)));
        if (Inside(der, length)) certificates.emplace_back(der, length);
      }
    }
    session_.firmware.SystemTable()->BootServices->FreePool(list);
    return certificates;
  }

  // The subjects of the signer's chain, signer first, as code 17 lists it.
  std::optional<std::vector<std::string>> Chain() const {
    UINT8 *list = nullptr;
    UINTN size = 0;
    if (Call(CERT_OP_LIST_CHAIN_CERTS, nullptr, &list, &size) != EFI_SUCCESS || list == nullptr) return std::nullopt;
    std::optional<std::vector<std::string>> chain;
    // The list is a count octet followed by 12 octets for each certificate, so three certificates
    // make 1 + 36 = 37. With any other size the count is not relied on and the result stays
    // nullopt, but the list is still freed below.
    if (size >= 1 && size == 1 + kCertListEntrySize * list[0]) {
      chain.emplace();
      for (size_t i = 0; i < list[0]; i++) {
        const UINT8 *entry = list + 1 + kCertListEntrySize * i;
        const uint64_t length = LittleEndian(entry, 4);
        const auto *der = reinterpret_cast<const UINT8 *>(static_cast<uintptr_t>(LittleEndian(entry + 4, 8)));
        // The address comes out of the list as a plain number, so it is checked against the
        // SignedData before use. A bad entry gets a placeholder, which keeps the later subjects in
        // their positions.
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
    // Compares addresses as integers, because ordering pointers into different objects is not
    // defined. The length is compared with what remains instead of being added to the address, so
    // a huge value cannot wrap: in 100 octets, a range at offset 90 may have 10 octets but not 11.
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
  // Small files, and runs whose stderr is not a terminal, take the direct path with no sample and
  // no thread.
  if (file.size() <= kProgressThreshold || !isatty(STDERR_FILENO)) {
    return authenticode::ImageDigest(p, hash_id, file, ranges, digest);
  }
  uint64_t total = 0;
  for (const authenticode::Range &range : ranges) total += range.size;
  std::vector<authenticode::Range> sample;
  // Collects ranges until they add up to 1 MiB, cutting the last one short. With ranges of 600 KiB
  // and 10 MiB, the sample takes the first whole and 424 KiB of the second.
  for (uint64_t left = 1u << 20; const authenticode::Range &range : ranges) {
    if (left == 0) break;
    sample.push_back({range.offset, std::min(left, range.size)});
    left -= sample.back().size;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point sample_start = Clock::now();
  std::vector<uint8_t> ignored;
  // Only the time matters here, so both digest and status are dropped; the full pass below reports
  // its own status.
  authenticode::ImageDigest(p, hash_id, file, sample, &ignored);
  const double per_byte = std::chrono::duration<double>(Clock::now() - sample_start).count() / (1u << 20);

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  EFI_STATUS status = EFI_SUCCESS;
  const Clock::time_point start = Clock::now();
  // The hashing runs without the mutex, so the loop below can keep printing. The mutex guards just
  // status and done, which are set together.
  std::thread worker([&] {
    const EFI_STATUS result = authenticode::ImageDigest(p, hash_id, file, ranges, digest);
    std::lock_guard<std::mutex> lock(mutex);
    status = result;
    done = true;
    finished.notify_one();
  });
  std::unique_lock<std::mutex> lock(mutex);
  // wait_for checks the condition before it sleeps, so a worker that has already finished is
  // noticed at once. Otherwise it returns false after each 100 ms and the line is redrawn.
  while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // With 2 ns per byte and 500,000,000 bytes the estimate is 1 s, so 0.25 s shows 25%. The
    // display is capped at 99% since the estimate may run out before the hashing does.
    const double share = per_byte > 0 ? elapsed / (per_byte * static_cast<double>(total)) : 1;
    std::fprintf(stderr, "\rhashing %d%% of %s", static_cast<int>(std::min(0.99, share) * 100),
                 SizeText(file.size()).c_str());
  }
  lock.unlock();
  // The worker refers to this function's locals and writes the caller's digest, so it must end
  // before the function returns.
  worker.join();
  // Returns to the first column and erases the line, so that the report does not start behind
  // leftover progress text.
  std::fprintf(stderr, "\r\033[K");
  return status;
}

struct Verdict {
  const Anchor *anchor;  // null: the signature check alone
  EFI_STATUS status;
  REFUSAL reason = REFUSAL_NONE;  // the rule that refused, when it did
};

std::string ReasonText(REFUSAL reason) { return reinterpret_cast<const char *>(RefusalText(reason)); }

void SetReason(json::Value &value, REFUSAL reason) {
  const char *name = RefusalName(reason);
  value.SetString("reason", ReasonText(reason)).SetString("reason_code", name != nullptr ? name : "unknown");
}

struct TimeStamp {
  std::optional<attributes::UnsignedAttributes> carried;  // what the tool read; none when it could not
  std::optional<uint32_t> gen_time;          // from code 16 without an anchor
  std::optional<EFI_STATUS> trusted_status;  // code 16 with --timestamp-trusted: a success, or the last failure
  const Anchor *trusted_by = nullptr;        // the TSA certificate it succeeded with
  REFUSAL refusal = REFUSAL_NONE;            // why code 16 without an anchor refused a carried token
  REFUSAL trusted_refusal = REFUSAL_NONE;    // why the last --timestamp-trusted certificate refused it

  // One word for the verdict: a time counts as trusted only when a --timestamp-trusted anchor verified it.
  std::string State() const {
    // A time the driver returned outranks what the tool counted. The counts matter only without
    // one, and there a token is considered before a countersignature, because the driver does read
    // tokens.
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
  bool taken = false;     // a signature entry, as firmware takes them (any wRevision)
  std::string problem;    // why it could not be checked
  REFUSAL problem_reason = REFUSAL_NONE;  // the driver's rule behind it, when the driver refused
  std::optional<uint8_t> hash_id;
  std::vector<uint8_t> image_digest;
  std::optional<authenticode::SignedDigest> signed_digest;
  std::vector<Verdict> verdicts;
  std::optional<std::string> signer;
  std::optional<std::vector<std::string>> chain;
  const Anchor *accepted_by = nullptr;  // the first anchor that accepted the signature
  // With --any-trust, the first anchor that code 1 accepts too, the signer's own chain meeting it;
  // without, accepted_by.
  const Anchor *vouched_by = nullptr;
  signer::SignatureDetails details;     // who signed, read by the driver's parsers
  TimeStamp time_stamp;
  std::vector<Signature> nested;  // 1.3.6.1.4.1.311.2.4.1, checked as the entry is, decided by none

  bool Accepted() const {
    // False when there are no verdicts, so an entry that could not be checked never counts as
    // accepted.
    return std::any_of(verdicts.begin(), verdicts.end(), [](const Verdict &v) { return v.status == EFI_SUCCESS; });
  }
  bool AcceptedBy(const Anchor *anchor) const {
    // Compares anchors by address, not by content, so a certificate given twice is two anchors
    // with a verdict each.
    return std::any_of(verdicts.begin(), verdicts.end(),
                       [&](const Verdict &v) { return v.anchor == anchor && v.status == EFI_SUCCESS; });
  }
  bool DigestDiffers() const {
    // Digests are compared only when both sides name the same algorithm. A missing digest or
    // another algorithm is not reported as a changed image.
    return signed_digest && hash_id && signed_digest->hash_id == *hash_id && signed_digest->digest != image_digest;
  }
  // "verified" (some verdict succeeded), "refused", or "not checked" when no verdict was asked for.
  std::string Outcome() const {
    if (verdicts.empty()) return "not checked";
    return Accepted() ? "verified" : "refused";
  }
};

constexpr const char *kNotASignature =
    "not a PKCS#7 signature entry (WIN_CERT_TYPE_PKCS_SIGNED_DATA, or WIN_CERT_TYPE_EFI_GUID of "
    "EFI_CERT_TYPE_PKCS7_GUID), which firmware skips too";

// The SignedData of an entry that firmware verifies: PKCS_SIGNED_DATA, or the GUID type naming PKCS#7,
// whatever its wRevision (firmware reads only the type); none for another entry.
std::optional<std::span<const uint8_t>> SignatureOf(const pe::AttributeCertificate &entry) {
  static constexpr EFI_GUID kPkcs7 = EFI_CERT_TYPE_PKCS7_GUID;
  if (entry.type == pe::kWinCertTypePkcsSignedData) return entry.content;
  if (entry.type == pe::kWinCertTypeEfiGuid && entry.content.size() > sizeof(kPkcs7) &&
      std::memcmp(entry.content.data(), &kPkcs7, sizeof(kPkcs7)) == 0) {
    return entry.content.subspan(sizeof(kPkcs7));
  }
  return std::nullopt;
}

// The SignedData without the padding that rounds a WIN_CERTIFICATE up to 8 octets.
std::span<const uint8_t> WithoutPadding(std::span<const uint8_t> content) {
  // 0x30 is the tag of a DER SEQUENCE, whose own length tells where it ends: a 1501-octet element
  // in 1504 octets of content loses 3. Content that does not start that way, or whose size cannot
  // be read, is passed on whole, so the driver decides about it.
  if (content.empty() || content[0] != 0x30) return content;
  const std::optional<size_t> size = certfile::DerElementSize(content);
  return size ? content.first(*size) : content;
}

struct Request {
  std::vector<Anchor> anchors;
  std::vector<Anchor> tsas;  // --timestamp-trusted, a bundle's certificates each on its own
  // Has no default value, so it must be set before Check uses the request.
  UINT8 verify_code;
  bool integrity_only = false;

  // The --timestamp-trusted file, the group of each of its anchors; only when tsas is not empty.
  const std::string &TsaName() const { return tsas.front().group; }
};

const std::vector<uint8_t> kNoAnchor;

// The verdict of each anchor (or, without one, of the signature check alone) over the image digest,
// each refusal with its rule, and the first anchor that accepted.
void Judge(const Driver &driver, const Request &request, Signature &signature) {
  UINTN size = 0;
  if (request.anchors.empty()) {
    signature.verdicts.push_back({nullptr, driver.Verify(CERT_OP_VERIFY, nullptr, signature.image_digest, &size)});
  }
  for (const Anchor &anchor : request.anchors) {
    signature.verdicts.push_back(
        {&anchor, driver.Verify(request.verify_code, &anchor, signature.image_digest, &size)});
  }
  for (Verdict &v : signature.verdicts) {
    if (v.status != EFI_SUCCESS) {
      v.reason = driver.ReasonFor(v.anchor ? request.verify_code : CERT_OP_VERIFY, v.anchor, signature.image_digest);
    } else if (v.anchor != nullptr && signature.accepted_by == nullptr) {
      signature.accepted_by = v.anchor;
    }
  }
  // Code 10 also accepts an anchor that only meets a certificate carried beside the chain, which
  // vouches for nobody: only code 1 tells whether the signer's own chain meets it.
  for (const Verdict &v : signature.verdicts) {
    if (v.anchor == nullptr || v.status != EFI_SUCCESS || signature.vouched_by != nullptr) continue;
    if (request.verify_code != CERT_OP_VERIFY_ANY_TRUST ||
        driver.Verify(CERT_OP_VERIFY, v.anchor, signature.image_digest, &size) == EFI_SUCCESS) {
      signature.vouched_by = v.anchor;
    }
  }
}

// After ExitBootServices code 17 has no pool to list into; the driver's chain builder, run by the
// tool, gives the same certificates, put in carried order as code 17 lists them.
std::optional<std::vector<std::string>> ChainWithoutPool(const Driver &driver, std::span<const uint8_t> data) {
  signer::SignatureDetails carried = signer::Describe(data, kNoAnchor);
  if (carried.chain.empty()) return std::nullopt;
  std::sort(carried.chain.begin(), carried.chain.end(),
            [](const auto &a, const auto &b) { return a.der.data() < b.der.data(); });
  std::vector<std::string> chain;
  for (const signer::CertificateDetails &cert : carried.chain) {
    chain.push_back(driver.Subject(cert.der.data(), cert.der.size()).value_or("(unreadable certificate)"));
  }
  return chain;
}

// genTime by code 16 without an anchor, then the verdict of each --timestamp-trusted certificate;
// each refusal with its rule.
void CheckTimeStamp(const Driver &driver, const Request &request, Signature &signature) {
  TimeStamp &t = signature.time_stamp;
  UINTN size = 0;
  // The upper half of *OutputSize keeps what went in, and the digest is far below 4 GiB.
  if (driver.Verify(CERT_OP_VERIFY_TIMESTAMP, nullptr, signature.image_digest, &size) == EFI_SUCCESS) {
    t.gen_time = static_cast<uint32_t>(size);
  } else if (t.carried && t.carried->time_stamp_tokens > 0) {
    t.refusal = driver.ReasonFor(CERT_OP_VERIFY_TIMESTAMP, nullptr, signature.image_digest);
  }
  for (const Anchor &tsa : request.tsas) {
    t.trusted_status = driver.Verify(CERT_OP_VERIFY_TIMESTAMP, &tsa, signature.image_digest, &size);
    if (t.trusted_status == EFI_SUCCESS) {
      t.trusted_by = &tsa;
      t.trusted_refusal = REFUSAL_NONE;
      return;
    }
    t.trusted_refusal = driver.ReasonFor(CERT_OP_VERIFY_TIMESTAMP, &tsa, signature.image_digest);
  }
}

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
    signature.problem_reason = driver.DigestAlgorithmRefusal();
    signature.problem = "the driver reads no digest algorithm from this SignedData (code 6 failed): " +
                        ReasonText(signature.problem_reason);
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

  Judge(driver, request, signature);
  signature.details = signer::Describe(data, signature.accepted_by ? signature.accepted_by->bytes : kNoAnchor);
  signature.signer = driver.SignerSubject();
  signature.chain = driver.Chain();
  if (!signature.chain) signature.chain = ChainWithoutPool(driver, data);
  CheckTimeStamp(driver, request, signature);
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
  const REFUSAL reason = !s.verdicts.empty()                ? s.verdicts.front().reason
                         : s.problem_reason != REFUSAL_NONE ? s.problem_reason
                                                            : REFUSAL_UNEXPLAINED;
  const std::string rule = ReasonText(reason);
  const std::optional<bool> verifies = openssl_signature::FirstSignatureVerifies(s.data);
  if (!verifies) return EntryName(index) + " is refused by the driver: " + rule;
  if (*verifies) return EntryName(index) + " is refused by the driver: " + rule + "; OpenSSL verifies its signature";
  return "the signature of " + EntryName(index) + " does not verify (the driver: " + rule + ")";
}

// The rule by which the driver refused an entry, for a closing reason the tool words: " (the driver:
// ...)", or nothing when it refused nothing.
std::string DriverRule(const Signature &s) {
  if (s.problem_reason != REFUSAL_NONE) return " (the driver: " + ReasonText(s.problem_reason) + ")";
  for (const Verdict &v : s.verdicts) {
    if (v.status != EFI_SUCCESS) return " (the driver: " + ReasonText(v.reason) + ")";
  }
  return {};
}

// Each anchor's refusal of one entry, for the closing reason: "root.der: no certificate of ...".
std::string RefusalsOf(size_t index, const Signature &s) {
  if (s.verdicts.empty() && !s.problem.empty()) return EntryName(index) + ": " + s.problem;
  std::string text;
  for (const Verdict &v : s.verdicts) {
    if (v.anchor == nullptr || v.status == EFI_SUCCESS) continue;
    text += (text.empty() ? EntryName(index) + " under " : "; under ") + v.anchor->name + ": " +
            ReasonText(v.reason);
  }
  return text;
}

// The exit rule: some anchor, as one certificate of db would, accepts some entry (with none, the run
// fails unless --integrity-only asks for every entry to verify without one); with a TSA root, some
// accepted entry's time-stamp verifies under it. With no entry accepted, a changed image is named first.
// Firmware decides by the certificate-table entries, so nested signatures are reported, never counted.
std::string Failure(const Request &request, const std::vector<Signature> &signatures, bool platform) {
  std::vector<std::pair<size_t, const Signature *>> checked;
  for (size_t i = 0; i < signatures.size(); i++) {
    if (signatures[i].taken) checked.push_back({i, &signatures[i]});
  }
  if (checked.empty()) return "the image carries no PKCS#7 signature";
  // As firmware admits an image by any one entry that verifies, an accepted entry passes the run
  // whatever the others are; only --integrity-only asks for every entry.
  const bool some_accepted =
      !request.anchors.empty() &&
      std::any_of(checked.begin(), checked.end(), [](const auto &entry) { return entry.second->Accepted(); });
  for (const auto &[index, s] : checked) {
    if (some_accepted) break;
    if (s->DigestDiffers()) {
      return "the image's " + std::string(authenticode::HashName(*s->hash_id)) + " digest differs from the one " +
             EntryName(index) + " signed: the image was changed after signing" + DriverRule(*s);
    }
  }
  for (const auto &[index, s] : checked) {
    if (some_accepted) break;
    if (!s->Accepted() && s->problem.empty() && !(s->signed_digest && s->signed_digest->indirect_data)) {
      return EntryName(index) + " signs no image digest (its content is no SpcIndirectDataContent), so it " +
             "cannot cover this image" + DriverRule(*s);
    }
  }
  if (request.anchors.empty()) {
    for (const auto &[index, s] : checked) {
      if (!s->Accepted()) return Refusal(index, *s);
    }
    // A platform's db without certificates: its EFI_CERT_X509_SHA256 records allow nothing there.
    if (platform) {
      return "db holds no X.509 certificate to verify an entry under; db allows an image only by such a "
             "certificate or by the image's digest";
    }
    if (!request.integrity_only) {
      return "no anchor given, so the trust check was skipped (signatures and digests are intact); give "
             "--trusted or --tbs-digest, or --integrity-only to check those alone";
    }
  }
  if (std::none_of(checked.begin(), checked.end(), [](const auto &entry) { return entry.second->Accepted(); })) {
    std::string why;
    for (const auto &[index, s] : checked) {
      const std::string refusals = RefusalsOf(index, *s);
      if (!refusals.empty()) why += (why.empty() ? "" : "; ") + refusals;
    }
    const bool one_file = std::all_of(request.anchors.begin(), request.anchors.end(),
                                      [&](const Anchor &a) { return a.group == request.anchors.front().group; });
    return (one_file ? request.anchors.front().group + " accepts no signature" : "no anchor accepts any signature") +
           (why.empty() ? "" : " (" + why + ")");
  }
  if (!request.tsas.empty() && std::none_of(checked.begin(), checked.end(), [](const auto &entry) {
        return entry.second->Accepted() && entry.second->time_stamp.trusted_by != nullptr;
      })) {
    std::string why;
    for (const auto &[index, s] : checked) {
      if (!s->Accepted()) continue;
      const TimeStamp &t = s->time_stamp;
      const REFUSAL reason = t.trusted_refusal != REFUSAL_NONE ? t.trusted_refusal : t.refusal;
      why += (why.empty() ? "" : "; ") + EntryName(index) + ": " +
             (reason != REFUSAL_NONE ? ReasonText(reason) : std::string(t.State()));
    }
    return "no accepted signature has a time-stamp that " + request.TsaName() + " verifies (" + why + ")";
  }
  return {};
}

// Which anchor accepted which entry, for the closing line of a run that passed under anchors: the
// first whose signer's chain meets its anchor, else (only with --any-trust) the first acceptance.
struct Acceptance {
  size_t entry;
  const Anchor *anchor;
  bool by_signer_chain;  // false: the anchor only met a carried certificate outside the signer's chain
};

std::optional<Acceptance> FirstAcceptance(const std::vector<Signature> &signatures) {
  for (size_t i = 0; i < signatures.size(); i++) {
    if (signatures[i].taken && signatures[i].vouched_by != nullptr) return Acceptance{i, signatures[i].vouched_by, true};
  }
  for (size_t i = 0; i < signatures.size(); i++) {
    if (signatures[i].taken && signatures[i].accepted_by != nullptr) {
      return Acceptance{i, signatures[i].accepted_by, false};
    }
  }
  return std::nullopt;
}

std::string DigestNote(const Signature &s) {
  // Needs hash_id and image_digest to be set, which SignatureText ensures by asking for the note
  // only when there is a digest. Different algorithms are handled before the comparison, so
  // "DIFFERS" speaks of two digests of one kind.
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

json::Value CertificateJson(const std::optional<signer::CertificateDetails> &c) {
  if (!c) return json::Value::Null();
  json::Value value = json::Value::Object();
  value.SetString("subject", c->subject).SetString("issuer", c->issuer).SetString("serial", c->serial);
  value.SetString("not_before", UtcText(c->not_before)).SetString("not_after", UtcText(c->not_after));
  value.SetString("sha256", c->sha256);
  return value;
}

std::string CertificateLine(const signer::CertificateDetails &c) {
  return c.subject + "; serial " + c.serial + "; valid " + UtcText(c.not_before) + " to " + UtcText(c.not_after) +
         "; sha256 " + c.sha256;
}

// Where the path shown ends: at the anchor that accepted the signature, or the carried chain's top.
std::string PathHead(const Signature &s) {
  if (s.accepted_by == nullptr) {
    return s.verdicts.empty() || s.verdicts.front().anchor == nullptr ? "the carried chain (no anchor given)"
                                                                      : "the carried chain (no anchor accepted it)";
  }
  const std::string &meeting = s.details.meeting;
  if (meeting == "issued by the anchor") return "up to " + s.accepted_by->name + ", which issued its top";
  if (meeting == "is the anchor") return "up to " + s.accepted_by->name + ", its top being the anchor";
  if (meeting.empty()) return "the carried chain (" + s.accepted_by->name + " meets a certificate carried beside it)";
  return "up to " + s.accepted_by->name + ", its top's TBS digest being the anchor";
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
  if (t.refusal != REFUSAL_NONE) SetReason(stamp, t.refusal);
  if (t.trusted_refusal != REFUSAL_NONE) {
    const char *name = RefusalName(t.trusted_refusal);
    stamp.SetString("trusted_reason", ReasonText(t.trusted_refusal));
    stamp.SetString("trusted_reason_code", name != nullptr ? name : "unknown");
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
    if (v.status != EFI_SUCCESS) SetReason(verdict, v.reason);
    verdicts.Append(std::move(verdict));
  }
  item.Set("verdicts", std::move(verdicts));
  item.Set("accepted_by", s.accepted_by ? json::Value::String(s.accepted_by->name) : json::Value::Null());
  item.Set("signer", s.signer ? json::Value::String(*s.signer) : json::Value::Null());
  item.Set("signer_certificate", CertificateJson(s.details.signer));
  if (s.details.signing_time) {
    item.SetUnsigned("signing_time", *s.details.signing_time).SetString("signing_time_utc", UtcText(*s.details.signing_time));
  } else {
    item.Set("signing_time", json::Value::Null());
  }
  json::Value chain = json::Value::Array();
  for (const std::string &subject : s.chain.value_or(std::vector<std::string>{})) {
    chain.Append(json::Value::String(subject));
  }
  item.Set("chain", std::move(chain));
  json::Value path = json::Value::Object();
  path.Set("anchor", s.accepted_by ? json::Value::String(s.accepted_by->name) : json::Value::Null());
  path.Set("meeting", s.accepted_by && !s.details.meeting.empty() ? json::Value::String(s.details.meeting)
                                                                  : json::Value::Null());
  json::Value certificates = json::Value::Array();
  for (const signer::CertificateDetails &cert : s.details.chain) certificates.Append(CertificateJson(cert));
  path.Set("certificates", std::move(certificates));
  path.Set("anchor_certificate", s.accepted_by ? CertificateJson(s.details.anchor) : json::Value::Null());
  item.Set("trust_path", std::move(path));
  json::Value stamp = TimeStampJson(s.time_stamp);
  stamp.Set("tsa_certificate", CertificateJson(s.details.time_stamp_signer));
  stamp.Set("tsa_name", s.details.tsa_name ? json::Value::String(*s.details.tsa_name) : json::Value::Null());
  item.Set("time_stamp", std::move(stamp));
  json::Value nested = json::Value::Array();
  for (const Signature &inner : s.nested) {
    json::Value one = json::Value::Object();
    one.SetString("outcome", inner.Outcome());
    SignatureJson(inner, one);
    nested.Append(std::move(one));
  }
  item.Set("nested", std::move(nested));
}

// ---- The platform's verdict: the example verifier under db, dbx and dbt ----

struct Platform {
  sigdb::Database db, dbx;
  std::optional<sigdb::Database> dbt;
};

// What the example verifier decided, and the deciding entry found again in the databases.
struct PlatformVerdict {
  EFI_STATUS status = EFI_SECURITY_VIOLATION;
  EXAMPLE_IMAGE_DECISION decision{};
  std::string database;                 // "db" or "dbx", empty when no entry decided
  const sigdb::Entry *entry = nullptr;  // the deciding entry
  std::optional<std::string> subject;   // of a deciding certificate
  std::optional<std::string> hashed_subject;  // the certificate a deciding certificate hash is of
  std::optional<std::string> db_certificate;  // the db certificate a certificate hash revoked
  std::optional<std::string> certificate_sha256;  // of a deciding certificate's octets
  std::vector<uint8_t> value;  // the deciding entry's signature data (the decision's pointers are the scratch's)
  std::string sentence;                 // what decided, for people
  bool Accepted() const { return status == EFI_SUCCESS; }
};

constexpr EFI_GUID kDatabaseGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;
constexpr EFI_GUID kHashGuids[] = {EFI_HASH_ALGORITHM_SHA1_GUID, EFI_HASH_ALGORITHM_SHA256_GUID,
                                   EFI_HASH_ALGORITHM_SHA384_GUID, EFI_HASH_ALGORITHM_SHA512_GUID};

const char *DecidedByName(UINT32 decided_by) {
  switch (decided_by) {
    case EXAMPLE_DECIDED_BY_DB_DIGEST: return "db-digest";
    case EXAMPLE_DECIDED_BY_DB_CERTIFICATE: return "db-certificate";
    case EXAMPLE_DECIDED_BY_DBX_DIGEST: return "dbx-digest";
    case EXAMPLE_DECIDED_BY_DBX_CERTIFICATE: return "dbx-certificate";
    case EXAMPLE_DECIDED_BY_DBX_CERTIFICATE_HASH: return "dbx-certificate-hash";
    case EXAMPLE_DECIDED_BY_UNKNOWN_SIGNER: return "unknown-signer";
    default: return "nothing";
  }
}

// The TBSCertificate inside a DER certificate: the first element of its outer SEQUENCE.
std::optional<std::span<const uint8_t>> TbsOf(std::span<const uint8_t> certificate) {
  const std::optional<size_t> outer = certfile::DerElementSize(certificate);
  if (!outer || certificate.size() < 2) return std::nullopt;
  const size_t header = 2 + ((certificate[1] & 0x80) ? (certificate[1] & 0x7F) : 0);
  if (header > *outer) return std::nullopt;
  const std::span<const uint8_t> content = certificate.subspan(header, *outer - header);
  const std::optional<size_t> inner = certfile::DerElementSize(content);
  if (!inner) return std::nullopt;
  return content.first(*inner);
}

// Is record's digest the driver's hash of the certificate's TBSCertificate?
bool TbsHashMatches(CRYPTO_SERVICE_PROTOCOL *p, uint8_t hash_id, std::span<const uint8_t> certificate,
                    std::span<const uint8_t> record) {
  const std::optional<std::span<const uint8_t>> tbs = TbsOf(certificate);
  const size_t size = authenticode::DigestSize(hash_id);
  if (!tbs || size == 0 || record.size() < size) return false;
  std::vector<uint8_t> digest(size);
  UINT8 *fragment = const_cast<UINT8 *>(tbs->data());  // Hash only reads its fragments
  UINTN fragment_size = tbs->size();
  return p->Hash(p, &kHashGuids[hash_id], 1, &fragment, &fragment_size, digest.data()) == EFI_SUCCESS &&
         std::equal(digest.begin(), digest.end(), record.begin());
}

// An EFI_TIME's date and time as they stand (the firmware reads them as UTC); zero revokes always.
std::string RevocationText(std::span<const uint8_t> time) {
  if (std::all_of(time.begin(), time.begin() + 7, [](uint8_t b) { return b == 0; })) return "time zero: revoked always";
  char text[48];
  std::snprintf(text, sizeof(text), "revoked at %04u-%02u-%02uT%02u:%02u:%02uZ", time[0] | time[1] << 8, time[2],
                time[3], time[4], time[5], time[6]);
  return text;
}

std::string Where(const std::string &database, const sigdb::Entry &entry) {
  return database + " list " + std::to_string(entry.list) + " entry " + std::to_string(entry.index);
}

// Serves the databases through the twin's GetVariable and asks the example verifier, then finds the
// deciding entry again and words what it was.
PlatformVerdict JudgeOnPlatform(Session &session, const Platform &platform, std::span<const uint8_t> file,
                                const std::vector<Signature> &signatures, const std::string &analysis) {
  host::HostFirmware &firmware = session.firmware;
  auto serve = [&](const char16_t *name, const sigdb::Database &database) {
    firmware.SetVariable(name, kDatabaseGuid, database.attributes.value_or(sigdb::EslAttributes()), database.data);
  };
  serve(u"db", platform.db);
  serve(u"dbx", platform.dbx);
  if (platform.dbt) serve(u"dbt", *platform.dbt);
  const size_t db_size = platform.db.data.size(), dbx_size = platform.dbx.data.size();
  std::vector<uint8_t> scratch(db_size + dbx_size + (platform.dbt ? platform.dbt->data.size() : 0) + 1);

  PlatformVerdict verdict;
  CRYPTO_SERVICE_PROTOCOL *p = session.protocol;
  verdict.status = ExampleVerifySecureBootImageDecision(p, firmware.SystemTable()->RuntimeServices->GetVariable,
                                                        file.data(), file.size(), scratch.data(), scratch.size(),
                                                        &verdict.decision);
  const EXAMPLE_IMAGE_DECISION &d = verdict.decision;
  // The example read db, then dbx, into scratch: the entry's offset there says which it is.
  auto locate = [&](const UINT8 *at) -> std::pair<std::string, const sigdb::Entry *> {
    if (at == nullptr || at < scratch.data() || at >= scratch.data() + db_size + dbx_size) return {"", nullptr};
    const size_t offset = static_cast<size_t>(at - scratch.data());
    const bool in_db = offset < db_size;
    const sigdb::Database &database = in_db ? platform.db : platform.dbx;
    const size_t within = in_db ? offset : offset - db_size;
    for (const sigdb::Entry &entry : database.entries) {
      if (entry.offset == within) return {in_db ? "db" : "dbx", &entry};
    }
    return {in_db ? "db" : "dbx", nullptr};
  };
  std::tie(verdict.database, verdict.entry) = locate(d.Entry);
  if (d.Entry != nullptr) verdict.value.assign(d.Entry, d.Entry + d.EntrySize);
  const Driver plain(session, {});
  const std::string entry_name = "entry " + std::to_string(d.Signature);
  const std::string where = verdict.entry ? " (" + Where(verdict.database, *verdict.entry) + ")" : "";
  const std::string value = d.Entry ? Hex(d.Entry, d.EntrySize) : "";
  const std::string type = sigdb::TypeName(d.Type);
  if (d.DecidedBy == EXAMPLE_DECIDED_BY_DB_CERTIFICATE || d.DecidedBy == EXAMPLE_DECIDED_BY_DBX_CERTIFICATE) {
    verdict.subject = plain.Subject(d.Entry, d.EntrySize);
    std::vector<uint8_t> digest(32);
    UINT8 *fragment = const_cast<UINT8 *>(d.Entry);  // Hash only reads its fragments
    UINTN fragment_size = d.EntrySize;
    if (p->Hash(p, &kHashGuids[authenticode::kSha256], 1, &fragment, &fragment_size, digest.data()) == EFI_SUCCESS) {
      verdict.certificate_sha256 = Hex(digest.data(), digest.size());
    }
  }
  if (d.Certificate != nullptr) verdict.db_certificate = plain.Subject(d.Certificate, d.CertificateSize);
  if (d.DecidedBy == EXAMPLE_DECIDED_BY_DBX_CERTIFICATE_HASH) {
    const std::optional<uint8_t> hash_id = sigdb::CertificateHashId(d.Type);
    std::vector<std::span<const uint8_t>> candidates;
    if (d.Certificate != nullptr) {
      candidates.emplace_back(d.Certificate, d.CertificateSize);
    } else if (d.Signature < signatures.size() && !signatures[d.Signature].data.empty()) {
      candidates = Driver(session, signatures[d.Signature].data).ChainCertificates();
    }
    for (std::span<const uint8_t> certificate : candidates) {
      if (hash_id && TbsHashMatches(p, *hash_id, certificate, {d.Entry, d.EntrySize})) {
        verdict.hashed_subject = plain.Subject(certificate.data(), certificate.size());
        break;
      }
    }
  }
  auto quoted = [](const std::optional<std::string> &subject) {
    return subject ? "'" + *subject + "'" : std::string("(a certificate the driver names no subject of)");
  };
  switch (d.DecidedBy) {
    case EXAMPLE_DECIDED_BY_DB_DIGEST:
      verdict.sentence = "db allows the image by its digest: " + type + " " + value + where;
      break;
    case EXAMPLE_DECIDED_BY_DB_CERTIFICATE:
      verdict.sentence = entry_name + " verifies under the db certificate " + quoted(verdict.subject) + where +
                         ", and nothing in dbx forbids the image";
      break;
    case EXAMPLE_DECIDED_BY_DBX_DIGEST:
      verdict.sentence = "dbx forbids the image by its digest: " + type + " " + value + where;
      break;
    case EXAMPLE_DECIDED_BY_DBX_CERTIFICATE:
      verdict.sentence = "dbx forbids " + entry_name + ": it verifies under the dbx certificate " +
                         quoted(verdict.subject) + where;
      break;
    case EXAMPLE_DECIDED_BY_DBX_CERTIFICATE_HASH: {
      const size_t digest_size = d.EntrySize >= 16 ? d.EntrySize - 16 : d.EntrySize;
      const std::string of = d.Certificate != nullptr
                                 ? "of the db certificate " + quoted(verdict.db_certificate) + " that " + entry_name +
                                       " verifies under"
                                 : (verdict.hashed_subject ? "of " + quoted(verdict.hashed_subject) + " in " +
                                                                 entry_name + "'s chain"
                                                           : "of a certificate in " + entry_name + "'s chain");
      verdict.sentence = "dbx forbids " + entry_name + ": " + type + " " + Hex(d.Entry, digest_size) + ", " +
                         RevocationText({d.Entry + digest_size, d.EntrySize - digest_size}) + where +
                         ", is the TBSCertificate hash " + of;
      if (!(d.EntrySize >= 16 && std::all_of(d.Entry + digest_size, d.Entry + digest_size + 7,
                                              [](uint8_t b) { return b == 0; }))) {
        verdict.sentence += ", and no time-stamp that verifies under dbt is from before then";
      }
      break;
    }
    case EXAMPLE_DECIDED_BY_UNKNOWN_SIGNER:
      verdict.sentence = "dbx is not empty and the driver finds no signer certificate in " + entry_name;
      break;
    default:
      if (verdict.status == EFI_SECURITY_VIOLATION || verdict.status == EFI_SUCCESS) {
        verdict.sentence = "nothing in db allows the image" + (analysis.empty() ? "" : " (" + analysis + ")");
      } else {
        verdict.sentence = "the example verifier answered " + EfiStatusText(verdict.status);
      }
  }
  // The scratch the decision points into goes with this call.
  verdict.decision.Entry = verdict.decision.Certificate = nullptr;
  return verdict;
}

json::Value DatabaseJson(const sigdb::Database &database) {
  json::Value value = json::Value::Object();
  value.SetString("file", database.name).SetString("format", database.format);
  value.Set("attributes", database.attributes ? json::Value::Unsigned(*database.attributes) : json::Value::Null());
  value.SetUnsigned("entries", database.entries.size()).SetString("summary", sigdb::Summary(database));
  return value;
}

json::Value PlatformJson(const Platform &platform, const PlatformVerdict &v) {
  json::Value value = json::Value::Object();
  value.Set("db", DatabaseJson(platform.db)).Set("dbx", DatabaseJson(platform.dbx));
  value.Set("dbt", platform.dbt ? DatabaseJson(*platform.dbt) : json::Value::Null());
  value.SetString("status", EfiStatusText(v.status)).SetBool("accepted", v.Accepted());
  const EXAMPLE_IMAGE_DECISION &d = v.decision;
  value.SetString("decided_by", DecidedByName(d.DecidedBy));
  const bool by_signature = d.DecidedBy == EXAMPLE_DECIDED_BY_DB_CERTIFICATE ||
                            d.DecidedBy == EXAMPLE_DECIDED_BY_DBX_CERTIFICATE ||
                            d.DecidedBy == EXAMPLE_DECIDED_BY_DBX_CERTIFICATE_HASH ||
                            d.DecidedBy == EXAMPLE_DECIDED_BY_UNKNOWN_SIGNER;
  value.Set("signature", by_signature ? json::Value::Unsigned(d.Signature) : json::Value::Null());
  const uint8_t *bytes = v.value.data();
  const size_t size = v.value.size();
  if (v.value.empty()) {
    value.Set("entry", json::Value::Null());
  } else {
    json::Value entry = json::Value::Object();
    entry.SetString("database", v.database);
    if (v.entry != nullptr) entry.SetUnsigned("list", v.entry->list).SetUnsigned("index", v.entry->index);
    entry.SetString("type", sigdb::TypeName(d.Type)).SetString("type_guid", FormatGuid(d.Type));
    if (sigdb::IsCertificate(d.Type)) {
      entry.Set("subject", v.subject ? json::Value::String(*v.subject) : json::Value::Null());
      entry.Set("certificate_sha256",
                v.certificate_sha256 ? json::Value::String(*v.certificate_sha256) : json::Value::Null());
    } else if (sigdb::CertificateHashId(d.Type) && size >= 16) {
      const size_t digest = size - 16;
      entry.SetString("tbs_hash", Hex(bytes, digest));
      entry.SetString("revocation_time", RevocationText({bytes + digest, 16}));
      entry.SetBool("revoked_always", std::all_of(bytes + digest, bytes + digest + 7, [](uint8_t b) { return b == 0; }));
      entry.Set("certificate_subject", v.hashed_subject ? json::Value::String(*v.hashed_subject) : json::Value::Null());
    } else {
      entry.SetString("digest", Hex(bytes, size));
    }
    value.Set("entry", std::move(entry));
  }
  value.Set("db_certificate", v.db_certificate ? json::Value::String(*v.db_certificate) : json::Value::Null());
  value.SetString("decision", v.sentence);
  return value;
}

std::string DatabaseText(const std::string &label, const std::optional<sigdb::Database> &database) {
  std::string text = label + std::string(12 - label.size(), ' ');
  if (!database) return text + "none given (empty)\n";
  std::string format = database->format == "trusted" ? "the --trusted certificates" : database->format;
  if (database->attributes) {
    char attributes[32];
    std::snprintf(attributes, sizeof(attributes), ", attributes 0x%X", *database->attributes);
    format += attributes;
  }
  return text + (database->format == "trusted" ? format : database->name + " (" + format + ")") + ": " +
         sigdb::Summary(*database) + "\n";
}

std::string PlatformText(const Platform &platform, const PlatformVerdict &v) {
  return DatabaseText("db", platform.db) + DatabaseText("dbx", platform.dbx) + DatabaseText("dbt", platform.dbt) +
         "decision    " + (v.Accepted() ? "accepted: " : "refused: ") + v.sentence + "\n";
}

json::Value ToJson(const std::string &path, uint64_t file_size, const Request &request,
                   const std::vector<std::string> &warnings, const std::vector<Signature> &signatures,
                   const std::string &failure, const Platform *platform, const PlatformVerdict *verdict) {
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
      item.SetString("skipped", kNotASignature);
    } else {
      SignatureJson(s, item);
    }
    list.Append(std::move(item));
  }
  result.Set("signatures", std::move(list));
  if (platform != nullptr) result.Set("platform", PlatformJson(*platform, *verdict));
  result.SetBool("passed", failure.empty());
  const auto accepted = FirstAcceptance(signatures);
  if (accepted) {
    json::Value by = json::Value::Object();
    by.SetUnsigned("entry", accepted->entry).SetString("anchor", accepted->anchor->name);
    by.SetBool("by_signer_chain", accepted->by_signer_chain);
    result.Set("accepted_by", std::move(by));
  } else {
    result.Set("accepted_by", json::Value::Null());
  }
  if (!failure.empty()) result.SetString("reason", failure);
  return result;
}

std::string TimeStampText(const Request &request, const TimeStamp &t) {
  const std::string state = t.State();
  if (t.gen_time) {
    const std::string time = UtcText(*t.gen_time);
    if (t.trusted_by != nullptr) return time + ", trusted by " + t.trusted_by->name;
    if (t.trusted_status) {
      return time + ", untrusted: not verified by " + request.TsaName() + " (" + EfiStatusText(*t.trusted_status) +
             "): " + ReasonText(t.trusted_refusal);
    }
    return time + ", untrusted (no --timestamp-trusted given)";
  }
  if (state == "not checked") {
    return t.carried ? "a PKCS#9 countersignature, which the driver does not read: not checked"
                     : "not checked (the tool cannot read this SignerInfo's unsigned attributes)";
  }
  if (t.refusal != REFUSAL_NONE) return state + ": " + ReasonText(t.refusal);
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
    const std::string refused = "refused" + status + ": " + ReasonText(v.reason);
    if (v.anchor) {
      line(v.anchor->kind == "certificate" ? "trusted" : "tbs-digest",
           v.anchor->name + ": " + (v.status == EFI_SUCCESS ? "accepted" : refused));
    } else if (v.status == EFI_SUCCESS) {
      line("signature", "verifies, binding the image digest; no anchor given, trust not checked");
    } else {
      line("signature", refused + "; no anchor given, trust not checked");
    }
  }
  if (s.signer) line("signer", *s.signer);
  if (const std::optional<signer::CertificateDetails> &cert = s.details.signer) {
    line("subject", cert->subject);
    line("issuer", cert->issuer);
    line("serial", cert->serial);
    line("validity", UtcText(cert->not_before) + " to " + UtcText(cert->not_after));
    line("sha256", cert->sha256 + " (the signer's certificate)");
  }
  if (s.problem.empty()) {
    line("signed at", s.details.signing_time ? UtcText(*s.details.signing_time) + " (signingTime attribute)"
                                             : "no signingTime attribute");
  }
  if (s.chain) {
    std::string chain;
    for (const std::string &subject : *s.chain) chain += (chain.empty() ? "" : "; ") + subject;
    line("chain", chain);
  }
  if (!s.details.chain.empty()) {
    line("path", PathHead(s));
    for (size_t i = 0; i < s.details.chain.size(); i++) {
      line("  " + std::to_string(i), CertificateLine(s.details.chain[i]));
    }
    if (s.accepted_by != nullptr && s.details.meeting == "issued by the anchor" && s.details.anchor) {
      line("  anchor", CertificateLine(*s.details.anchor));
    }
  }
  if (s.problem.empty()) line("time-stamp", TimeStampText(request, s.time_stamp));
  if (const std::optional<signer::CertificateDetails> &tsa = s.details.time_stamp_signer) {
    line("tsa", CertificateLine(*tsa) + (s.details.tsa_name ? "; tsa field " + *s.details.tsa_name : ""));
  }
  for (size_t i = 0; i < s.nested.size(); i++) {
    text += indent + "nested signature " + std::to_string(i + 1) + " (1.3.6.1.4.1.311.2.4.1): " +
            s.nested[i].Outcome() + ", not counted by firmware\n";
    SignatureText(request, s.nested[i], indent + "  ", text);
  }
}

std::string ToText(const std::string &path, const Request &request, const std::vector<std::string> &warnings,
                   const std::vector<Signature> &signatures, const std::string &failure, const Platform *platform,
                   const PlatformVerdict *verdict) {
  std::string text = path + ": " + std::to_string(signatures.size()) + " certificate-table entr" +
                     (signatures.size() == 1 ? "y" : "ies") + "\n";
  for (const std::string &warning : warnings) text += "warning: " + warning + "\n";
  for (size_t i = 0; i < signatures.size(); i++) {
    const Signature &s = signatures[i];
    char header[128];
    std::snprintf(header, sizeof(header), "entry %zu at 0x%llx, %u bytes, revision 0x%04x, type 0x%04x", i,
                  static_cast<unsigned long long>(s.entry.offset), s.entry.length, s.entry.revision, s.entry.type);
    text += "\n" + std::string(header) + (s.taken ? "" : std::string(": skipped, ") + kNotASignature) + "\n";
    if (s.taken) SignatureText(request, s, "  ", text);
  }
  if (platform != nullptr) text += "\n" + PlatformText(*platform, *verdict);
  std::string passed = "PASSED";
  if (platform == nullptr) {
    if (const auto accepted = FirstAcceptance(signatures); accepted && accepted->by_signer_chain) {
      passed += ": " + EntryName(accepted->entry) + " is accepted by " + accepted->anchor->name;
    } else if (accepted) {
      passed += " (an --any-trust match only, not a firmware acceptance): " + EntryName(accepted->entry) +
                " carries, outside its signer's chain, a certificate that meets " + accepted->anchor->name +
                ", but no trusted certificate vouched for its signer, so firmware would not accept the image on "
                "that basis";
    }
  }
  text += "\n" + (failure.empty() ? passed : "FAILED: " + failure) + "\n";
  return text;
}

// Ends a run whose image was refused before any signature was looked at. The message goes to
// stderr in either mode; with --json, stdout also gets a short document with the same "passed" and
// "reason" keys as the full one, so a consumer can read both alike.
int Report(Session &session, const std::string &path, const std::string &message) {
  if (session.options.Has("--json")) {
    json::Value result = json::Value::Object();
    result.SetString("image", path).SetBool("passed", false).SetString("reason", message);
    std::printf("%s\n", result.Serialize().c_str());
  }
  std::fprintf(stderr, "cryptosvc: %s: %s\n", path.c_str(), message.c_str());
  return kFailed;
}

// The databases of --db, --dbx and --dbt, or nothing when none is given. dbx must be given with the
// others, and db comes from --db or, without it, from the --trusted certificates.
std::optional<Platform> ReadPlatform(const cli::OptionValues &o) {
  if (!o.Has("--db") && !o.Has("--dbx") && !o.Has("--dbt")) return std::nullopt;
  if (!o.Has("--dbx")) {
    throw UsageError("a platform's verdict depends on its dbx: give --dbx FILE too (an empty file for none)");
  }
  if (o.Has("--db") == o.Has("--trusted")) {
    throw UsageError(o.Has("--db") ? "--db and --trusted both name db; give one of them"
                                   : "--dbx needs a db: give --db FILE, or --trusted CERT for its certificates");
  }
  for (const char *other : {"--tbs-digest", "--any-trust", "--timestamp-trusted"}) {
    if (o.Has(other)) {
      throw UsageError(std::string(other) + " does not go with --dbx: the platform decides by db, dbx and dbt" +
                       (std::string(other) == "--timestamp-trusted" ? " (give the time-stamp authorities as --dbt)"
                                                                    : ""));
    }
  }
  Platform platform;
  if (o.Has("--db")) platform.db = sigdb::ReadDatabaseFile(o.Get("--db"), "--db");
  platform.dbx = sigdb::ReadDatabaseFile(o.Get("--dbx"), "--dbx");
  if (o.Has("--dbt")) platform.dbt = sigdb::ReadDatabaseFile(o.Get("--dbt"), "--dbt");
  return platform;
}

int RunVerifyPe(Session &session) {
  const cli::OptionValues &o = session.options;
  if (session.operands.size() != 1) throw UsageError("verify-pe takes one IMAGE");
  const std::string &path = session.operands.front();
  Request request;
  request.integrity_only = o.Has("--integrity-only");
  if (request.integrity_only) {
    for (const char *trust : {"--trusted", "--tbs-digest", "--timestamp-trusted", "--any-trust", "--db", "--dbx",
                              "--dbt"}) {
      if (o.Has(trust)) throw UsageError(std::string("--integrity-only checks no trust; it does not go with ") + trust);
    }
  }
  request.verify_code = o.Has("--any-trust") ? CERT_OP_VERIFY_ANY_TRUST : CERT_OP_VERIFY;
  if (o.Has("--any-trust") && !o.Has("--trusted") && !o.Has("--tbs-digest")) {
    throw UsageError("--any-trust changes how an anchor is matched; give --trusted or --tbs-digest");
  }
  std::optional<Platform> platform = ReadPlatform(o);
  for (const std::string &cert : o.GetAll("--trusted")) {
    for (Anchor &anchor : CertificateAnchors(cert, "--trusted")) request.anchors.push_back(std::move(anchor));
  }
  if (platform && !o.Has("--trusted")) {
    // db's certificates are the anchors of the per-entry report, each on its own.
    size_t n = 0;
    for (const sigdb::Entry &entry : platform->db.entries) {
      if (!sigdb::IsCertificate(entry.type)) continue;
      request.anchors.push_back({platform->db.name + "#" + std::to_string(++n), "certificate",
                                 std::vector<uint8_t>(entry.data.begin(), entry.data.end()), platform->db.name});
    }
  }
  if (platform && o.Has("--trusted")) {
    std::vector<std::vector<uint8_t>> certificates;
    for (const Anchor &anchor : request.anchors) certificates.push_back(anchor.bytes);
    platform->db = sigdb::CertificateDatabase("--trusted", certificates);
  }
  for (const std::string &digest : o.GetAll("--tbs-digest")) request.anchors.push_back(TbsDigestAnchor(digest));
  if (o.Has("--timestamp-trusted")) {
    request.tsas = CertificateAnchors(o.Get("--timestamp-trusted"), "--timestamp-trusted");
  }
  // Mapped, so that the headers are read first and what is no PE is refused before the rest is read.
  const cli::InputFile input = cli::InputFile::Open(path, cli::kMaxPipedInput);
  const std::span<const uint8_t> file = input.bytes();

  const pe::ParseResult parsed = pe::ParsePeImage(file);
  std::optional<pe::CertificateTableResult> table;
  if (parsed.image) table = pe::ParseCertificateTable(file, *parsed.image);
  std::vector<std::string> warnings;
  std::string unread;  // why the tool could not read the image, when it could not
  if (!parsed.image) {
    unread = parsed.error;
  } else {
    warnings = parsed.image->warnings;
    if (!table->entries) unread = table->error;
  }
  if (!unread.empty() && !platform) return Report(session, path, unread);
  // The platform's verdict is the example verifier's, which reads the image itself.
  if (!unread.empty()) warnings.push_back("the tool cannot read the image (" + unread + "), so no entry is listed");

  const cli::ResidentTrimmer trimmer(input);
  std::vector<Signature> signatures;
  if (unread.empty()) {
    const std::vector<authenticode::Range> ranges = authenticode::HashedRanges(*parsed.image, file.size());
    std::map<uint8_t, std::vector<uint8_t>> digests;  // one hashing pass per algorithm
    for (const pe::AttributeCertificate &entry : *table->entries) {
      Signature &signature = signatures.emplace_back();
      signature.entry = entry;
      const std::optional<std::span<const uint8_t>> signed_data = SignatureOf(entry);
      signature.data = WithoutPadding(signed_data.value_or(entry.content));
      signature.taken = signed_data.has_value();
      if (signature.taken) Check(session, request, file, ranges, digests, signature);
    }
  }
  std::string failure = unread.empty() ? Failure(request, signatures, platform.has_value()) : unread;
  std::optional<PlatformVerdict> verdict;
  if (platform) {
    verdict = JudgeOnPlatform(session, *platform, file, signatures, failure);
    failure = verdict->Accepted() ? "" : verdict->sentence;
  }
  const Platform *shown = platform ? &*platform : nullptr;
  const PlatformVerdict *decided = verdict ? &*verdict : nullptr;
  if (o.Has("--json")) {
    std::printf("%s\n",
                ToJson(path, file.size(), request, warnings, signatures, failure, shown, decided).Serialize().c_str());
  } else {
    std::fputs(ToText(path, request, warnings, signatures, failure, shown, decided).c_str(), stdout);
  }
  return failure.empty() ? kPassed : kFailed;
}

}  // namespace

const ReportCommand kVerifyPeCommand = {
    "verify-pe", "IMAGE",
    "would the driver accept this signed PE image: its digest, each signature under each anchor, signer, "
    "chain and time-stamp; exit 0 when every check passed. With --dbx: would a platform with these databases "
    "run it, and which entry decides",
    kOptions, RunVerifyPe, "cryptosvc verify-pe shimx64.efi.signed --trusted db.pem --timestamp-trusted tsa-roots.pem",
    "Every --trusted certificate (each of a PEM bundle) and every --tbs-digest is one anchor, tried on its\n"
    "own; as with db's certificates, the run passes when any one of them accepts a certificate-table\n"
    "entry, and the closing line names the one that did. A --tbs-digest anchor is the driver's own\n"
    "TrustedData form: firmware's db never allows an image by an EFI_CERT_X509_SHA256 record, which only\n"
    "dbx reads (as a revocation), so a pass under one says nothing of a platform. A trust file the\n"
    "driver does not parse as a certificate is a usage error (exit 2). Without an anchor the run fails,\n"
    "since trust was not checked; --integrity-only asks for signatures and digests alone. Nested\n"
    "signatures are listed and checked but never decide: firmware reads the table's entries.\n"
    "\n"
    "Per entry the report gives the signer's subject, issuer, serial number, validity and SHA-256\n"
    "fingerprint, the signingTime attribute, the chain up to the anchor that accepted it, and the\n"
    "time-stamp's genTime and authority, all read by the driver's own parsers; every refusal, and every\n"
    "FAILED line, names the driver's rule that refused.\n"
    "\n"
    "With --dbx the question is a platform's: would one with this db, dbx and dbt run the image? The\n"
    "example Secure Boot verifier (examples/secure_boot_verifier.c) answers it in the host twin, reading\n"
    "the files through GetVariable, and its verdict alone sets the exit status; the run names the entry\n"
    "that decided: the db certificate (subject) or digest that allowed the image, or the dbx entry that\n"
    "forbade it (a digest, a certificate's subject, a TBSCertificate hash with its revocation time).\n"
    "db is --db, or the --trusted certificates; dbt, when not given, is empty. A database FILE is an\n"
    "efivarfs file (/sys/firmware/efi/efivars/dbx-d719b2cb-...) when its first 4 octets, read as a\n"
    "little-endian number, are at most 0xFF (variable attributes; no signature type's GUID starts so)\n"
    "and the rest is whole EFI_SIGNATURE_LISTs; otherwise the whole file must be EFI_SIGNATURE_LISTs,\n"
    "as efitools' .esl files are. An empty file is an empty database.\n"
    "  cryptosvc verify-pe shimx64.efi.signed --db db.esl \\\n"
    "      --dbx /sys/firmware/efi/efivars/dbx-d719b2cb-3d3a-4596-a3bc-dad00e67656f\n"};

}  // namespace cryptosvc
