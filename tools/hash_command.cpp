// cryptosvc hash: the Hash slot over files as fragments, or HashById with --id.
#include <cstring>
#include <string>
#include <vector>

#include "digest/hash.h"
#include "tools/cryptosvc_commands.h"
#include "tools/guid_text.h"
#include "tools/status_names.h"
#include "uefi/uefi_guids.h"

namespace cryptosvc {
namespace {

using cli::Option;
using cli::OptionKind;
using cli::UsageError;

struct NamedAlgorithm {
  std::string_view name;
  EFI_GUID guid;
  size_t digest_size;
};

constexpr NamedAlgorithm kAlgorithms[] = {
    {"sha1", EFI_HASH_ALGORITHM_SHA1_GUID, 20},     {"sha1-nopad", EFI_HASH_ALGORITHM_SHA1_NOPAD_GUID, 20},
    {"sha256", EFI_HASH_ALGORITHM_SHA256_GUID, 32}, {"sha256-nopad", EFI_HASH_ALGORITHM_SHA256_NOPAD_GUID, 32},
    {"sha384", EFI_HASH_ALGORITHM_SHA384_GUID, 48}, {"sha512", EFI_HASH_ALGORITHM_SHA512_GUID, 64},
};

// The digest size of an algorithm the slot accepted (it accepts no GUID outside the table).
size_t DigestSizeOf(const EFI_GUID &guid) {
  for (const NamedAlgorithm &a : kAlgorithms) {
    if (std::memcmp(&a.guid, &guid, sizeof(guid)) == 0) return a.digest_size;
  }
  return 64;
}

constexpr UINTN kDigestSizeById[] = {20, 32, 48, 64, 16};

constexpr Option kOptions[] = {
    {"--alg", OptionKind::kValue, "NAME", "sha1, sha1-nopad, sha256, sha256-nopad, sha384, sha512 or a GUID"},
    {"--split", OptionKind::kValue, "N1,N2,...", "cut the one FILE into fragments of these sizes"},
    {"--count-zero", OptionKind::kFlag, "", "call with Count 0 (the empty message)"},
    {"--id", OptionKind::kValue, "0..255", "call HashById instead (4 is MD5), over the one FILE"},
    {"--digest-size", OptionKind::kValue, "N", "with --id: the digest size to pass (default: the right one)"},
};

uint64_t ParseNumber(const std::string &text, const char *what) {
  size_t used = 0;
  uint64_t value = 0;
  try {
    value = std::stoull(text, &used, 0);
  } catch (const std::exception &) {
    used = 0;
  }
  if (text.empty() || used != text.size() || text[0] == '-') throw UsageError(std::string("bad ") + what + " '" + text + "'");
  return value;
}

EFI_GUID ParseAlgorithm(const std::string &text) {
  for (const NamedAlgorithm &a : kAlgorithms) {
    if (a.name == text) return a.guid;
  }
  EFI_GUID guid;
  if (!ParseGuid(text, &guid)) throw UsageError("bad --alg '" + text + "': expected sha1 ... sha512 or a GUID");
  return guid;
}

// The files, each one fragment, or the one file cut as --split says.
struct Message {
  std::vector<std::vector<uint8_t>> files;
  std::vector<UINT8 *> data;
  std::vector<UINTN> sizes;
};

void LoadMessage(const Session &session, Message *message) {
  for (const std::string &path : session.operands) message->files.push_back(cli::ReadFileBytes(path));
  if (!session.options.Has("--split")) {
    for (auto &file : message->files) {
      message->data.push_back(file.data());
      message->sizes.push_back(file.size());
    }
    return;
  }
  if (message->files.size() != 1) throw UsageError("--split cuts exactly one FILE");
  std::vector<uint8_t> &file = message->files.front();
  const std::string list = session.options.Get("--split");
  size_t at = 0, start = 0;
  while (start <= list.size()) {
    const size_t comma = std::min(list.find(',', start), list.size());
    const uint64_t size = ParseNumber(list.substr(start, comma - start), "--split size");
    if (size > file.size() - at) throw UsageError("--split sizes add up to more than the file holds");
    message->data.push_back(file.data() + at);
    message->sizes.push_back(size);
    at += size;
    start = comma + 1;
  }
  if (at != file.size()) throw UsageError("--split sizes add up to " + std::to_string(at) + ", the file holds " +
                                          std::to_string(file.size()));
}

EFI_STATUS RunHashById(Session &session, Message &message, json::Value &result) {
  const uint64_t id = ParseNumber(session.options.Get("--id"), "--id");
  if (id > 255) throw UsageError("--id is an 8-bit value");
  if (message.data.size() != 1) throw UsageError("--id hashes exactly one FILE");
  UINTN size = id < 5 ? kDigestSizeById[id] : 0;
  if (session.options.Has("--digest-size")) size = ParseNumber(session.options.Get("--digest-size"), "--digest-size");
  std::vector<uint8_t> digest(64);
  const UINTN passed = size;
  const INT32 r = HashById(static_cast<HASH_ID>(id), message.data.data(), message.sizes.data(), digest.data(), &size);
  result.Set("result", json::Value::Signed(r));
  if (r == 0) {
    result.SetString("digest", Hex(digest.data(), passed));
    return EFI_SUCCESS;
  }
  result.SetUnsigned("digest_size", size);
  // HashById is internal and answers -1; the command reports the failure as the protocol would.
  return EFI_SECURITY_VIOLATION;
}

EFI_STATUS RunHash(Session &session, json::Value &result) {
  if (session.operands.empty() && !session.options.Has("--count-zero")) throw UsageError("hash needs a FILE");
  Message message;
  LoadMessage(session, &message);
  if (session.options.Has("--id")) return RunHashById(session, message, result);
  if (session.options.Has("--digest-size")) throw UsageError("--digest-size goes with --id");

  const EFI_GUID guid = ParseAlgorithm(session.options.Require("--alg"));
  // Room for any digest; Count 0 still passes valid arrays.
  std::vector<uint8_t> digest(64, 0);
  UINT8 *none = nullptr;
  UINTN zero = 0;
  const bool count_zero = session.options.Has("--count-zero");
  CRYPTO_SERVICE_PROTOCOL *p = session.protocol;
  const EFI_STATUS status =
      count_zero ? p->Hash(p, &guid, 0, message.data.empty() ? &none : message.data.data(),
                           message.sizes.empty() ? &zero : message.sizes.data(), digest.data())
                 : p->Hash(p, &guid, message.data.size(), message.data.data(), message.sizes.data(), digest.data());
  if (status == EFI_SUCCESS) result.SetString("digest", Hex(digest.data(), DigestSizeOf(guid)));
  return status;
}

}  // namespace

const Command kHashCommand = {
    "hash", "FILE...", "Hash over the files, each one fragment (or HashById with --id)", kOptions, true, RunHash};

}  // namespace cryptosvc
