// cryptosvc cert-op: the CertificateOperation slot, one operation code per run. What the driver hands
// back depends on the code: a pointer into Data, bytes in the caller's buffer, a time in *OutputSize or
// a CERT_LIST in boot-services pool. The command decodes each and checks that it lies where the
// interface promises; a result outside Data or outside the pool is reported as EFI_PROTOCOL_ERROR.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/refusal_names.h"
#include "pkcs7/certificate_operation.h"
#include "tools/authenticode_digest.h"
#include "tools/certificate_files.h"
#include "tools/input_file.h"
#include "tools/cryptosvc_commands.h"
#include "tools/signer_details.h"
#include "tools/status_names.h"
#include "uefi/uefi_guids.h"

namespace cryptosvc {
namespace {

using cli::Option;
using cli::ParseHex;
using cli::OptionKind;
using cli::UsageError;

constexpr Option kOptions[] = {
    {"--op", OptionKind::kValue, "CODE", "the operation: a name below, or its number 0..255 (the driver knows 0 to 19)"},
    {"--data", OptionKind::kValue, "FILE", "Data: a SignedData, or a certificate for codes 5 and 19"},
    {"--trusted", OptionKind::kValue, "FILE", "TrustedData: a certificate or a TBS-digest record (default: none)"},
    {"--input-hex", OptionKind::kValue, "HEX", "*Output and *OutputSize on entry: the caller's data or digest"},
    {"--input-file", OptionKind::kValue, "FILE", "the same, the file's bytes"},
    {"--input-null", OptionKind::kFlag, "", "*Output null and *OutputSize 0 on entry (the default)"},
    {"--content", OptionKind::kValue, "FILE",
     "detached content: hashed by the Hash slot with the SignedData's digest algorithm, the digest passed as "
     "*Output (instead of an --input-*)"},
    {"--output-buffer", OptionKind::kValue, "N",
     "*Output a zeroed N-byte buffer, *OutputSize N; after an --input-* the buffer starts with the input and "
     "*OutputSize is the input's length"},
};

// What a successful call leaves in *Output and *OutputSize.
enum class Result {
  kNothing,        // the outputs keep what the caller passed
  kPointerToData,  // a pointer into Data (or null) and a length
  kCallerBuffer,   // bytes written into the caller's buffer, their count in *OutputSize
  kText,           // as kCallerBuffer, NUL-terminated text
  kGenTime,        // genTime in the low 32 bits of *OutputSize
  kCertList,       // a CERT_LIST in boot-services pool that the caller frees
};

struct Operation {
  unsigned code;
  Result result;
  size_t writes;  // octets written into *Output without regard to *OutputSize
};

// The codes with a result; the others (0, 1, 4, 5, 10, 12, and 20 up, which fail) return none.
constexpr Operation kOperations[] = {
    {CERT_OP_GET_SIGNER_CERT, Result::kPointerToData, 0},
    {CERT_OP_GET_CHAIN_TOP_CERT, Result::kPointerToData, 0},
    {CERT_OP_GET_DIGEST_ALGORITHM, Result::kCallerBuffer, 1},
    {CERT_OP_VERIFY_GET_CHAIN_TOP_CERT, Result::kPointerToData, 0},
    {CERT_OP_VERIFY_GET_SIGNER_CERT, Result::kPointerToData, 0},
    {CERT_OP_VERIFY_GET_SIGNER_KEY_HASH, Result::kCallerBuffer, 32},
    {CERT_OP_VERIFY_GET_SIGNER_KEY, Result::kPointerToData, 0},
    {CERT_OP_VERIFY_GET_CHAIN_TOP_KEY, Result::kPointerToData, 0},
    {CERT_OP_GET_CHAIN_TOP_KEY, Result::kPointerToData, 0},
    {CERT_OP_GET_SIGNER_KEY, Result::kPointerToData, 0},
    {CERT_OP_VERIFY_TIMESTAMP, Result::kGenTime, 0},
    {CERT_OP_LIST_CHAIN_CERTS, Result::kCertList, 0},
    {CERT_OP_LIST_OTHER_CERTS, Result::kCertList, 0},
    {CERT_OP_GET_SUBJECT_NAME, Result::kText, 0},
};

Operation OperationOf(uint64_t code) {
  for (const Operation &operation : kOperations) {
    if (operation.code == code) return operation;
  }
  return {static_cast<unsigned>(code), Result::kNothing, 0};
}

constexpr size_t kMaxOutputBuffer = 64u << 20;
constexpr size_t kCertListEntrySize = 12;  // little-endian UINT32 length, then a little-endian 64-bit address

// The driver returned EFI_SUCCESS with outputs that break the interface. Loud on purpose: the JSON
// says so, stderr says so, and the exit status is 1.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The twenty codes of the public header, by the names --op takes (CERT_OP_ less its prefix, in lower
// case with hyphens).
constexpr std::string_view kOperationNames[] = {
    "none",
    "verify",
    "get-signer-cert",
    "get-chain-top-cert",
    "check-trust",
    "verify-cert",
    "get-digest-algorithm",
    "verify-get-chain-top-cert",
    "verify-get-signer-cert",
    "verify-get-signer-key-hash",
    "verify-any-trust",
    "verify-get-signer-key",
    "check-any-trust",
    "verify-get-chain-top-key",
    "get-chain-top-key",
    "get-signer-key",
    "verify-timestamp",
    "list-chain-certs",
    "list-other-certs",
    "get-subject-name",
};
static_assert(std::size(kOperationNames) == CERT_OP_GET_SUBJECT_NAME + 1);

uint64_t ParseNumber(const std::string &text, const char *option) {
  size_t used = 0;
  uint64_t value = 0;
  // stoull would also take leading blanks, a sign or a negative number wrapped around.
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    try {
      value = std::stoull(text, &used, 0);
    } catch (const std::exception &) {
      used = 0;
    }
  }
  if (used == 0 || used != text.size()) throw UsageError(std::string("bad ") + option + " '" + text + "'");
  return value;
}

// A heap block of exactly the file's size, so that a read past its end is a read past an allocation
// (and a sanitizer build catches it); new[] of 0 still gives a valid pointer.
struct Buffer {
  std::unique_ptr<UINT8[]> bytes;
  size_t size = 0;
};

Buffer ExactCopy(const std::vector<uint8_t> &from) {
  Buffer buffer{std::make_unique<UINT8[]>(from.size()), from.size()};
  if (!from.empty()) std::memcpy(buffer.bytes.get(), from.data(), from.size());
  return buffer;
}

// *Output and *OutputSize on entry, and the buffer behind them.
struct CallerOutput {
  Buffer buffer;      // empty unique_ptr: *Output is null
  UINTN passed_size;  // *OutputSize on entry
};

CallerOutput LoadCallerOutput(const cli::OptionValues &o, const std::optional<std::vector<uint8_t>> &content_digest) {
  const int inputs = o.Has("--input-hex") + o.Has("--input-file") + o.Has("--input-null") + o.Has("--content");
  if (inputs > 1) throw UsageError("give at most one of --input-hex, --input-file, --input-null and --content");
  std::optional<std::vector<uint8_t>> input = content_digest;
  if (o.Has("--input-hex")) input = ParseHex(o.Get("--input-hex"), "--input-hex");
  if (o.Has("--input-file")) input = cli::ReadFileBytes(o.Get("--input-file"));
  if (!o.Has("--output-buffer")) {
    if (!input.has_value()) return {};
    Buffer buffer = ExactCopy(*input);
    return {std::move(buffer), input->size()};
  }
  if (o.Has("--input-null")) throw UsageError("--input-null leaves *Output null; it cannot go with --output-buffer");
  const uint64_t n = ParseNumber(o.Get("--output-buffer"), "--output-buffer");
  if (n > kMaxOutputBuffer) throw UsageError("--output-buffer is larger than " + std::to_string(kMaxOutputBuffer));
  Buffer buffer{std::make_unique<UINT8[]>(n), n};  // value-initialised: zeros
  if (!input.has_value()) return {std::move(buffer), n};
  if (input->size() > n) {
    throw UsageError("--output-buffer " + std::to_string(n) + " is smaller than the input's " +
                     std::to_string(input->size()) + " bytes");
  }
  if (!input->empty()) std::memcpy(buffer.bytes.get(), input->data(), input->size());
  return {std::move(buffer), input->size()};
}

// The same *Output and *OutputSize again, in a buffer of its own with the same octets.
CallerOutput CopyOf(const CallerOutput &caller) {
  if (caller.buffer.bytes == nullptr) return {{}, caller.passed_size};
  Buffer buffer{std::make_unique<UINT8[]>(caller.buffer.size), caller.buffer.size};
  if (caller.buffer.size != 0) std::memcpy(buffer.bytes.get(), caller.buffer.bytes.get(), caller.buffer.size);
  return {std::move(buffer), caller.passed_size};
}

// Where bytes lie within a buffer, or nothing when any of them lies outside.
std::optional<size_t> OffsetWithin(const Buffer &within, const void *bytes, uint64_t size) {
  const auto base = reinterpret_cast<uintptr_t>(within.bytes.get()), at = reinterpret_cast<uintptr_t>(bytes);
  if (at < base || at - base > within.size || size > within.size - (at - base)) return std::nullopt;
  return at - base;
}

std::string Address(uint64_t address) {
  char text[2 + 16 + 1];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(address));
  return text;
}

std::string DataRange(const Buffer &data) {
  const auto base = reinterpret_cast<uintptr_t>(data.bytes.get());
  return "Data is " + Address(base) + ".." + Address(base + data.size);
}

constexpr EFI_GUID kSha256 = EFI_HASH_ALGORITHM_SHA256_GUID;

// SHA-256 by the driver's own Hash slot, as the hash subcommand computes digests.
std::string Sha256Hex(CRYPTO_SERVICE_PROTOCOL *p, const UINT8 *bytes, size_t size) {
  UINT8 *fragment = const_cast<UINT8 *>(bytes);  // Hash reads its fragments only
  UINTN fragment_size = size;
  UINT8 digest[32] = {};
  const EFI_STATUS status = p->Hash(p, &kSha256, 1, &fragment, &fragment_size, digest);
  if (status != EFI_SUCCESS) throw ProtocolError("Hash for output_sha256 answered " + EfiStatusText(status));
  return Hex(digest, sizeof(digest));
}

// Where a result lies in Data, and the SHA-256 of its bytes; a result outside Data breaks the interface.
struct Slice {
  size_t offset;
  std::string sha256;
};

Slice LocateInData(Session &session, const Buffer &data, const UINT8 *bytes, uint64_t size, const std::string &what) {
  const std::optional<size_t> offset = OffsetWithin(data, bytes, size);
  if (!offset.has_value()) {
    throw ProtocolError(what + " (" + Address(reinterpret_cast<uintptr_t>(bytes)) + ", " + std::to_string(size) +
                        " bytes) is not inside Data; " + DataRange(data));
  }
  return {*offset, Sha256Hex(session.protocol, bytes, size)};
}

void ReportPointer(Session &session, const Buffer &data, const UINT8 *output, UINTN output_size, json::Value &result) {
  if (output == nullptr) {
    result.Set("output_offset", json::Value::Null());
    return;
  }
  const Slice slice = LocateInData(session, data, output, output_size, "the returned *Output");
  result.SetUnsigned("output_offset", slice.offset).SetUnsigned("output_length", output_size);
  result.SetString("output_sha256", slice.sha256);
}

constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The octets of the UTF-8 sequence a lead octet starts, or 0 for an octet that starts none.
size_t Utf8SequenceLength(UINT8 lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The text as JSON can carry it: ASCII and well-formed UTF-8 sequences pass, any other octet becomes
// U+FFFD (output_hex has the exact bytes).
std::string Utf8Text(const UINT8 *bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size;) {
    const size_t length = Utf8SequenceLength(bytes[i]);
    bool valid = length != 0 && length <= size - i;
    for (size_t k = 1; valid && k < length; k++) valid = (bytes[i + k] & 0xC0) == 0x80;
    if (valid) {
      text.append(reinterpret_cast<const char *>(bytes + i), length);
      i += length;
    } else {
      text += kReplacementCharacter;
      i++;
    }
  }
  return text;
}

void ReportCallerBuffer(const CallerOutput &caller, const UINT8 *output, UINTN output_size, bool text,
                        json::Value &result) {
  const UINT8 *buffer = caller.buffer.bytes.get();
  if (buffer == nullptr || output != buffer) {
    throw ProtocolError("*Output was " + Address(reinterpret_cast<uintptr_t>(buffer)) + " on entry and is " +
                        Address(reinterpret_cast<uintptr_t>(output)) +
                        " now; the code writes into the caller's buffer");
  }
  if (output_size > caller.buffer.size) {
    throw ProtocolError("*OutputSize " + std::to_string(output_size) + " is larger than the caller's buffer of " +
                        std::to_string(caller.buffer.size) + " bytes");
  }
  result.SetString("output_hex", Hex(buffer, output_size));
  if (!text) return;
  const void *nul = std::memchr(buffer, 0, output_size);
  if (nul == nullptr) throw ProtocolError("no NUL in the first " + std::to_string(output_size) + " bytes of *Output");
  result.SetString("output_text", Utf8Text(buffer, static_cast<size_t>(static_cast<const UINT8 *>(nul) - buffer)));
}

void ReportGenTime(const CallerOutput &caller, UINTN output_size, json::Value &result) {
  // The upper half of *OutputSize keeps what the caller passed.
  if ((output_size >> 32) != (static_cast<uint64_t>(caller.passed_size) >> 32)) {
    throw ProtocolError("the upper 32 bits of *OutputSize changed");
  }
  const uint32_t seconds = static_cast<uint32_t>(output_size);
  const time_t t = seconds;
  tm utc{};
  char text[32];
  gmtime_r(&t, &utc);
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  result.SetUnsigned("gen_time", seconds).SetString("gen_time_utc", text);
}

uint64_t LittleEndian(const UINT8 *bytes, size_t size) {
  uint64_t value = 0;
  for (size_t i = size; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

json::Value DecodeCertList(Session &session, const Buffer &data, const UINT8 *list, UINTN size) {
  if (size < 1 || size != 1 + kCertListEntrySize * list[0]) {
    throw ProtocolError("a CERT_LIST of " + std::to_string(size) + " bytes for " + std::to_string(list[0]) +
                        " entries; it holds 1 + 12 per entry");
  }
  json::Value certs = json::Value::Array();
  for (size_t i = 0; i < list[0]; i++) {
    const UINT8 *entry = list + 1 + kCertListEntrySize * i;
    const uint64_t length = LittleEndian(entry, 4);
    const auto *der = reinterpret_cast<const UINT8 *>(static_cast<uintptr_t>(LittleEndian(entry + 4, 8)));
    const Slice slice = LocateInData(session, data, der, length, "CERT_LIST entry " + std::to_string(i));
    json::Value cert = json::Value::Object();
    cert.SetUnsigned("offset", slice.offset).SetUnsigned("length", length).SetString("sha256", slice.sha256);
    certs.Append(std::move(cert));
  }
  return certs;
}

void ReportCertList(Session &session, const Buffer &data, UINT8 *output, UINTN output_size, json::Value &result) {
  // The list is boot-services pool: readable only before ExitBootServices, and only in the twin's pool.
  if (session.firmware.CurrentPhase() != host::Phase::BootServices) {
    throw ProtocolError("a CERT_LIST after ExitBootServices, when boot-services pool is gone");
  }
  if (output == nullptr || session.firmware.MemoryTypeOf(output) != EfiBootServicesData ||
      (output_size > 0 && session.firmware.MemoryTypeOf(output + output_size - 1) != EfiBootServicesData)) {
    throw ProtocolError("the CERT_LIST at " + Address(reinterpret_cast<uintptr_t>(output)) + " (" +
                        std::to_string(output_size) + " bytes) is not in EfiBootServicesData pool");
  }
  std::optional<ProtocolError> error;
  try {
    result.Set("cert_list", DecodeCertList(session, data, output, output_size));
  } catch (const ProtocolError &e) {
    error = e;
  }
  // Freed whatever its contents, as the caller who owns it must.
  const EFI_STATUS freed = session.firmware.SystemTable()->BootServices->FreePool(output);
  if (error.has_value()) throw *error;
  if (freed != EFI_SUCCESS) throw ProtocolError("FreePool of the CERT_LIST answered " + EfiStatusText(freed));
}

// TrustedData: a certificate, DER or PEM, or a TBS digest (32, 48 or 64 octets) or record (48, 64 or
// 80). An empty file would reach the driver as no anchor at all, and a file of any other size that
// is no certificate as an anchor refused for its own sake, which reads like a verdict on Data: both
// are usage errors.
std::vector<uint8_t> ReadTrusted(const std::string &path) {
  std::vector<uint8_t> bytes = certfile::ReadDerOrPem(path, "--trusted");
  if (bytes.empty()) throw UsageError("--trusted '" + path + "' is empty");
  const size_t size = bytes.size();
  if (size == 32 || size == 48 || size == 64 || size == 80) return bytes;
  REFUSAL reason = REFUSAL_NONE;
  if (!signer::DescribeCertificate(bytes, &reason)) {
    throw UsageError("--trusted '" + path + "' is not a certificate (the driver refuses it: " +
                     reinterpret_cast<const char *>(RefusalText(reason)) + ") nor a TBS digest of 32, 48 or 64 "
                     "octets or a record of 48, 64 or 80");
  }
  return bytes;
}

// The HASH_ID code 6 reads from Data, or nothing when it refuses (its rule into *reason).
std::optional<uint8_t> DigestAlgorithmOf(const Buffer &data, REFUSAL *reason) {
  UINT8 id = 0xFF;
  UINT8 *output = &id;
  UINTN size = 1;
  if (CertificateOperationWithReason(data.bytes.get(), data.size, nullptr, 0, &output, &size,
                                     CERT_OP_GET_DIGEST_ALGORITHM, reason) != EFI_SUCCESS ||
      authenticode::DigestSize(id) == 0) {
    return std::nullopt;
  }
  return id;
}

// --content: the file's digest by the Hash slot under the SignedData's own algorithm, as a caller
// holding detached content passes it.
std::vector<uint8_t> ContentDigest(Session &session, const Buffer &data, const std::string &path) {
  REFUSAL reason = REFUSAL_NONE;
  const std::optional<uint8_t> id = DigestAlgorithmOf(data, &reason);
  if (!id) {
    throw UsageError("--content is hashed with the SignedData's digest algorithm, and code 6 reads none from --data (" +
                     std::string(reinterpret_cast<const char *>(RefusalText(reason != REFUSAL_NONE ? reason : REFUSAL_UNEXPLAINED))) +
                     ")");
  }
  const cli::InputFile content = cli::InputFile::Open(path, cli::kMaxPipedInput);
  std::vector<uint8_t> digest;
  const EFI_STATUS status = authenticode::ImageDigest(session.protocol, *id, content.bytes(),
                                                      {{0, content.size()}}, &digest);
  if (status != EFI_SUCCESS) throw ProtocolError("Hash for --content answered " + EfiStatusText(status));
  return digest;
}

// A verifying code that checks the signer's signature, and with it the content or the caller's digest.
bool ChecksContent(uint64_t op) {
  return op < CERT_OP_CODE_COUNT && op != CERT_OP_VERIFY_TIMESTAMP &&
         (CertOpTable[op].Steps & CERT_OP_STEP_SIGNATURE) != 0;
}

// A code whose row ends at the trust step when given an anchor (4, 12): the anchor then decides alone,
// and neither the signature nor the content or digest it binds is checked.
bool EndsAtTrust(uint64_t op, bool anchor_given) {
  return anchor_given && op < CERT_OP_CODE_COUNT && (CertOpTable[op].Steps & CERT_OP_STEP_TRUST_ENDS) != 0;
}

// A code by name ("verify", "VERIFY_GET_SIGNER_CERT", "cert_op_verify" alike) or by number.
uint64_t ParseOperation(const std::string &text) {
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') return ParseNumber(text, "--op");
  std::string name;
  for (char c : text) name += c == '_' ? '-' : c;
  if (name.size() > 8 && cli::SameName(std::string_view(name).substr(0, 8), "cert-op-")) name = name.substr(8);
  for (size_t code = 0; code < std::size(kOperationNames); code++) {
    if (cli::SameName(name, kOperationNames[code])) return code;
  }
  throw UsageError("bad --op '" + text + "': expected a number or a name such as verify (cryptosvc cert-op --help "
                   "lists them)");
}

EFI_STATUS RunCertOp(Session &session, json::Value &result) {
  const cli::OptionValues &o = session.options;
  const uint64_t op = ParseOperation(o.Require("--op"));
  if (op > 255) throw UsageError("--op is an 8-bit value");
  // Data byte for byte (an empty file is the slot's empty Data), PEM decoded to its DER.
  const Buffer data = ExactCopy(certfile::ReadDerOrPem(o.Require("--data"), "--data"));
  Buffer trusted;
  if (o.Has("--trusted")) trusted = ExactCopy(ReadTrusted(o.Get("--trusted")));
  std::optional<std::vector<uint8_t>> content_digest;
  if (o.Has("--content") && (o.Has("--input-hex") || o.Has("--input-file") || o.Has("--input-null"))) {
    throw UsageError("give at most one of --input-hex, --input-file, --input-null and --content");
  }
  if (o.Has("--content")) {
    try {
      content_digest = ContentDigest(session, data, o.Get("--content"));
    } catch (const ProtocolError &error) {
      std::fprintf(stderr, "cryptosvc: %s\n", error.what());
      result.SetString("reason", error.what());
      return EFI_PROTOCOL_ERROR;
    }
  }
  CallerOutput caller = LoadCallerOutput(o, content_digest);
  // With detached content and no digest the driver checks the signed attributes alone (its
  // documented rule): a success then says nothing about any content.
  const bool detached = ChecksContent(op) && !signer::CarriesContent({data.bytes.get(), data.size});
  const bool trust_only = ChecksContent(op) && EndsAtTrust(op, trusted.bytes != nullptr && trusted.size != 0);
  const bool content_checked =
      !trust_only && (!detached || (caller.buffer.bytes != nullptr && caller.passed_size != 0));
  const Operation operation = OperationOf(op);
  if (caller.buffer.bytes != nullptr && caller.buffer.size < operation.writes) {
    throw UsageError("code " + std::to_string(op) + " writes " + std::to_string(operation.writes) +
                     " bytes into *Output; give --output-buffer " + std::to_string(operation.writes) + " or more");
  }

  UINT8 *output = caller.buffer.bytes.get();
  UINTN output_size = caller.passed_size;
  REFUSAL reason = REFUSAL_NONE;
  EFI_STATUS status;
  if (session.firmware.CurrentPhase() == host::Phase::BootServices) {
    status = CertificateOperationWithReason(data.bytes.get(), data.size, trusted.bytes.get(), trusted.size, &output,
                                            &output_size, static_cast<UINT8>(op), &reason);
  } else {
    // After the switch the call goes through the converted interface, whose slot gives no reason; a
    // refusal is then asked again, on fresh copies of the caller's buffers, for its reason.
    const CallerOutput fresh = CopyOf(caller);
    CRYPTO_SERVICE_PROTOCOL *p = session.protocol;
    status = p->CertificateOperation(p, data.bytes.get(), data.size, trusted.bytes.get(), trusted.size, &output,
                                     &output_size, static_cast<UINT8>(op));
    if (status == EFI_SECURITY_VIOLATION) {
      UINT8 *again = fresh.buffer.bytes.get();
      UINTN again_size = fresh.passed_size;
      const EFI_STATUS repeated = CertificateOperationWithReason(data.bytes.get(), data.size, trusted.bytes.get(),
                                                                 trusted.size, &again, &again_size,
                                                                 static_cast<UINT8>(op), &reason);
      if (repeated != status) {
        const std::string message = "CertificateOperation code " + std::to_string(op) + " answered " +
                                    EfiStatusText(status) + " through the converted interface and " +
                                    EfiStatusText(repeated) + " when asked again for its reason";
        std::fprintf(stderr, "cryptosvc: %s\n", message.c_str());
        result.SetString("reason", message);
        return EFI_PROTOCOL_ERROR;
      }
    }
  }
  if (ChecksContent(op)) result.SetBool("content_checked", content_checked);
  // Outputs are undefined after a failure; the reason says which rule refused.
  if (status != EFI_SUCCESS) {
    if (reason != REFUSAL_NONE) {
      const char *name = RefusalName(reason);
      result.SetString("reason", RefusalText(reason)).SetString("reason_code", name != nullptr ? name : "unknown");
    }
    REFUSAL ignored = REFUSAL_NONE;
    const std::optional<uint8_t> id = detached ? DigestAlgorithmOf(data, &ignored) : std::nullopt;
    if (id && o.Has("--input-file") && caller.passed_size != authenticode::DigestSize(*id)) {
      const std::string hint = "--input-file is passed as it is, and for detached content the driver reads the "
                               "content's " + std::string(authenticode::HashName(*id)) + " digest there (" +
                               std::to_string(authenticode::DigestSize(*id)) +
                               " octets); give the content as --content FILE to have it hashed";
      std::fprintf(stderr, "cryptosvc: hint: %s\n", hint.c_str());
      result.SetString("hint", hint);
    }
    return status;
  }
  if (trust_only) {
    std::fprintf(stderr, "cryptosvc: warning: code %u with an anchor checks only that the signer's chain meets it, "
                         "not the signature, so no content or digest was checked; use verify (1) or "
                         "verify-any-trust (10) for those\n", static_cast<unsigned>(op));
  } else if (!content_checked) {
    std::fprintf(stderr, "cryptosvc: warning: the SignedData carries no content and no digest was given, so only "
                         "its signed attributes were checked; give --content FILE or the digest as --input-*\n");
  }
  result.SetUnsigned("output_size", output_size);
  try {
    switch (operation.result) {
      case Result::kNothing:
        break;
      case Result::kPointerToData:
        ReportPointer(session, data, output, output_size, result);
        break;
      case Result::kCallerBuffer:
      case Result::kText:
        ReportCallerBuffer(caller, output, output_size, operation.result == Result::kText, result);
        break;
      case Result::kGenTime:
        ReportGenTime(caller, output_size, result);
        break;
      case Result::kCertList:
        ReportCertList(session, data, output, output_size, result);
        break;
    }
  } catch (const ProtocolError &error) {
    const std::string message =
        "CertificateOperation code " + std::to_string(op) + " returned EFI_SUCCESS, but " + error.what();
    std::fprintf(stderr, "cryptosvc: %s\n", message.c_str());
    result.SetString("reason", message);
    return EFI_PROTOCOL_ERROR;
  }
  return EFI_SUCCESS;
}

}  // namespace

const Command kCertOpCommand = {
    "cert-op", "", "CertificateOperation: one operation code over a SignedData or a certificate (DER or PEM)",
    kOptions, true, RunCertOp,
    "cryptosvc cert-op --op verify --data signed.p7 --trusted root.pem --content data.bin",
    "operations (--op NAME or NUMBER; a verifying code reads the caller's digest from --input-*):\n"
    "   0 none                          nothing; the outputs keep what went in\n"
    "   1 verify                        the signature, its binding to the digest, the chain to --trusted\n"
    "   2 get-signer-cert               the signer's certificate, a pointer into Data\n"
    "   3 get-chain-top-cert            the top of the signer's chain\n"
    "   4 check-trust                   the chain to --trusted (without it: as 1 with no anchor)\n"
    "   5 verify-cert                   Data is a certificate; does --trusted verify it\n"
    "   6 get-digest-algorithm          the digest's HASH_ID, one octet into --output-buffer\n"
    "   7 verify-get-chain-top-cert     1, then 3\n"
    "   8 verify-get-signer-cert        1, then 2\n"
    "   9 verify-get-signer-key-hash    1, then the SHA-256 of the signer's key, 32 octets into the buffer\n"
    "  10 verify-any-trust              1, the anchor matching any certificate carried\n"
    "  11 verify-get-signer-key         1, then the signer's public key\n"
    "  12 check-any-trust               4, the anchor matching any certificate carried\n"
    "  13 verify-get-chain-top-key      1, then the chain top's public key\n"
    "  14 get-chain-top-key             the chain top's public key\n"
    "  15 get-signer-key                the signer's public key\n"
    "  16 verify-timestamp              the time-stamp token; genTime in *OutputSize\n"
    "  17 list-chain-certs              the signer's chain, a CERT_LIST in pool\n"
    "  18 list-other-certs              the certificates outside that chain, a CERT_LIST\n"
    "  19 get-subject-name              Data is a certificate; its subject as text into the buffer\n"
    "codes 20 to 255 are passed on for the driver to refuse.\n"
    "\n"
    "For detached content a verifying code reads the content's digest from *Output: --content FILE hashes\n"
    "the file with the SignedData's own digest algorithm and passes that. Without a digest the driver\n"
    "checks the signed attributes alone and may answer EFI_SUCCESS: the run then warns on stderr, and\n"
    "\"content_checked\" is false in the JSON of every verifying code that did not see content or digest,\n"
    "and of 4 and 12 with --trusted, which stop once the chain meets the anchor and check no signature.\n"
    "\n"
    "A refusal names the rule that refused, beside the status: \"reason\" in words and \"reason_code\" as\n"
    "the REFUSAL name (REFUSAL_UNEXPLAINED where no rule is named yet). The slot itself answers only\n"
    "EFI_SECURITY_VIOLATION; the reason comes from CertificateOperationWithReason, the same operation\n"
    "with a record for it. With --runtime the call goes through the converted interface, which has no\n"
    "reason to give: the status is the converted slot's, and a refusal is asked again, on fresh copies\n"
    "of Data, TrustedData and *Output, for its reason.\n"};

}  // namespace cryptosvc
