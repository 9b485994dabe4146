// cryptosvc hash: the Hash slot over files as fragments, or HashById with --id.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "digest/hash.h"
#include "tools/cryptosvc_commands.h"
#include "tools/guid_text.h"
#include "tools/input_file.h"
#include "tools/status_names.h"
#include "uefi/uefi_guids.h"

namespace cryptosvc {
namespace {

using cli::Option;
using cli::OptionKind;
using cli::UsageError;

// LookupGuid needs the name and guid fields; digest_size, in bytes, says how much of the 64-byte
// result buffer RunHash prints.
struct NamedAlgorithm {
  std::string_view name;
  EFI_GUID guid;
  size_t digest_size;
};

// ParseAlgorithm searches this by name and DigestSizeOf by GUID, so an algorithm given as a GUID
// also prints at its own length.
constexpr NamedAlgorithm kAlgorithms[] = {
    {"sha1", EFI_HASH_ALGORITHM_SHA1_GUID, 20},     {"sha1-nopad", EFI_HASH_ALGORITHM_SHA1_NOPAD_GUID, 20},
    {"sha256", EFI_HASH_ALGORITHM_SHA256_GUID, 32}, {"sha256-nopad", EFI_HASH_ALGORITHM_SHA256_NOPAD_GUID, 32},
    {"sha384", EFI_HASH_ALGORITHM_SHA384_GUID, 48}, {"sha512", EFI_HASH_ALGORITHM_SHA512_GUID, 64},
};

// The digest size of an algorithm the slot accepted (it accepts no GUID outside the table).
size_t DigestSizeOf(const EFI_GUID &guid) {
  for (const NamedAlgorithm &a : kAlgorithms) {
    if (SameGuid(a.guid, guid)) return a.digest_size;
  }
  // 64 is the size of the caller's buffer, so Hex stays inside it.
  return 64;
}

// Indexed by the --id value: 4, MD5, gives 16 bytes. RunHashById checks id < 5 before it indexes.
constexpr UINTN kDigestSizeById[] = {20, 32, 48, 64, 16};

constexpr Option kOptions[] = {
    {"--alg", OptionKind::kValue, "NAME", "sha1, sha1-nopad, sha256, sha256-nopad, sha384, sha512 or a GUID"},
    {"--split", OptionKind::kValue, "N1,N2,...", "cut the one FILE into fragments of these sizes"},
    {"--count-zero", OptionKind::kFlag, "", "call with Count 0 (the empty message)"},
    {"--id", OptionKind::kValue, "0..255", "call HashById instead (4 is MD5), over the one FILE"},
    {"--digest-size", OptionKind::kValue, "N", "with --id: the digest size to pass (default: the right one)"},
};

// used is the number of characters stoull read, so "12x" fails with 2 against 3. Empty text needs
// its own test, since used and the size are then both 0. A leading minus needs one because stoull
// takes "-1" and wraps it to the largest value. Base 0 reads 0x10 as 16 and 010 as 8.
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

// Names are tried first. A well-formed GUID outside the table passes here and is left for the slot
// to refuse.
EFI_GUID ParseAlgorithm(const std::string &text) {
  const std::optional<EFI_GUID> guid = LookupGuid(text, kAlgorithms);
  if (!guid) throw UsageError("bad --alg '" + text + "': expected sha1 ... sha512 or a GUID");
  return *guid;
}

// The files as one message: each file in fragments below Hash's 4 GiB limit, or the one file cut as
// --split says (those sizes are passed as given, for testing the slot's own limit).
struct Message {
  std::vector<cli::InputFile> files;
  cli::Fragments fragments;
};

// Opens all the files before it takes a fragment. The fragments that --split makes are bare
// pointers into the file's bytes, so message must stay alive until Hash has returned.
void LoadMessage(const Session &session, Message *message) {
  // A pipe is read into memory; a regular file is mapped and costs no copy however large.
  for (const std::string &path : session.operands) {
    message->files.push_back(cli::InputFile::Open(path, cli::kMaxPipedInput));
  }
  if (!session.options.Has("--split")) {
    for (const cli::InputFile &file : message->files) message->fragments.Add(file.bytes());
    return;
  }
  if (message->files.size() != 1) throw UsageError("--split cuts exactly one FILE");
  const std::span<const uint8_t> file = message->files.front().bytes();
  const std::string list = session.options.Get("--split");
  size_t at = 0, start = 0;
  // The <= gives one more pass after a trailing comma, where the empty item makes ParseNumber
  // refuse the list. With "3,5" over 8 bytes, the first pass takes 3 from offset 0 and the second
  // 5 from offset 3; start is then 4, past the list's length of 3.
  while (start <= list.size()) {
    const size_t comma = std::min(list.find(',', start), list.size());
    const uint64_t size = ParseNumber(list.substr(start, comma - start), "--split size");
    // at never exceeds the file size, so this subtraction cannot wrap, while at + size could for a
    // huge size.
    if (size > file.size() - at) throw UsageError("--split sizes add up to more than the file holds");
    message->fragments.data.push_back(const_cast<UINT8 *>(file.data() + at));
    message->fragments.sizes.push_back(size);
    at += size;
    start = comma + 1;
  }
  if (at != file.size()) throw UsageError("--split sizes add up to " + std::to_string(at) + ", the file holds " +
                                          std::to_string(file.size()));
}

EFI_STATUS RunHashById(Session &session, const cli::InputFile &file, json::Value &result) {
  const uint64_t id = ParseNumber(session.options.Get("--id"), "--id");
  if (id > 255) throw UsageError("--id is an 8-bit value");
  // HashById takes one fragment, and refuses one of 4 GiB or more unread.
  if (file.size() > 0xFFFFFFFFu) {
    throw UsageError("--id hashes one fragment, below 4 GiB; '" + session.operands.front() + "' holds " +
                     std::to_string(file.size()) + " octets");
  }
  const uint8_t empty = 0;
  // An empty file may have no address to give, so a local byte is pointed to instead, with a size
  // of 0.
  UINT8 *data = const_cast<UINT8 *>(file.size() ? file.bytes().data() : &empty);
  UINTN data_size = file.size();
  UINTN size = id < 5 ? kDigestSizeById[id] : 0;
  if (session.options.Has("--digest-size")) size = ParseNumber(session.options.Get("--digest-size"), "--digest-size");
  std::vector<uint8_t> digest(64);
  // HashById gets the address of size and may change it. The value asked for is kept for printing
  // the digest; on failure the value left in size is reported.
  const UINTN passed = size;
  const INT32 r = HashById(static_cast<HASH_ID>(id), &data, &data_size, digest.data(), &size);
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
  if (session.options.Has("--id")) {
    // Comes before the operand count, so --id with --count-zero and no FILE is told of the
    // conflict.
    for (const char *other : {"--alg", "--split", "--count-zero"}) {
      if (session.options.Has(other)) throw UsageError(std::string(other) + " does not go with --id");
    }
    if (session.operands.size() != 1) throw UsageError("--id hashes exactly one FILE");
    return RunHashById(session, cli::InputFile::Open(session.operands.front(), cli::kMaxPipedInput), result);
  }
  Message message;
  LoadMessage(session, &message);
  if (session.options.Has("--digest-size")) throw UsageError("--digest-size goes with --id");

  const EFI_GUID guid = ParseAlgorithm(session.options.Require("--alg"));
  // Room for any digest; Count 0 still passes valid arrays.
  std::vector<uint8_t> digest(64, 0);
  UINT8 *none = nullptr;
  UINTN zero = 0;
  const bool count_zero = session.options.Has("--count-zero");
  CRYPTO_SERVICE_PROTOCOL *p = session.protocol;
  std::vector<std::unique_ptr<cli::ResidentTrimmer>> trimmers;
  // Declared after message, so the trimmers are destroyed before the files they were made from.
  for (const cli::InputFile &file : message.files) trimmers.push_back(std::make_unique<cli::ResidentTrimmer>(file));
  // With --count-zero and files, the call passes their fragment arrays and a Count of 0; with no
  // file, the arrays are the single elements none and zero.
  const EFI_STATUS status =
      count_zero ? p->Hash(p, &guid, 0, message.fragments.data.empty() ? &none : message.fragments.data.data(),
                           message.fragments.sizes.empty() ? &zero : message.fragments.sizes.data(), digest.data())
                 : p->Hash(p, &guid, message.fragments.data.size(), message.fragments.data.data(),
                           message.fragments.sizes.data(), digest.data());
  if (status == EFI_SUCCESS) result.SetString("digest", Hex(digest.data(), DigestSizeOf(guid)));
  result.SetUnsigned("fragments", count_zero ? 0 : message.fragments.data.size());
  return status;
}

}  // namespace

const Command kHashCommand = {
    "hash", "FILE...",
    "Hash over the files as one message, each file in fragments of at most 1 GiB (or HashById with --id, one "
    "fragment below 4 GiB)",
    kOptions, true, RunHash, "cryptosvc hash --alg sha256 shimx64.efi"};

}  // namespace cryptosvc
