#include "tools/authenticode_digest.h"

#include <algorithm>
#include <cstring>

#include "tools/input_file.h"
#include "uefi/uefi_guids.h"

namespace authenticode {

namespace {

// Offsets inside the PE32+ optional header.
constexpr uint64_t kCheckSumOffset = 64;
constexpr uint64_t kDirectoriesOffset = 112;
constexpr uint64_t kDirectoryEntrySize = 8;

constexpr EFI_GUID kHashGuids[] = {EFI_HASH_ALGORITHM_SHA1_GUID, EFI_HASH_ALGORITHM_SHA256_GUID,
                                   EFI_HASH_ALGORITHM_SHA384_GUID, EFI_HASH_ALGORITHM_SHA512_GUID};

// Empty or reversed spans are dropped, so callers can pass touching boundaries and the unsigned
// subtraction never wraps.
void Add(std::vector<Range> *ranges, uint64_t from, uint64_t to) {
  if (to > from) ranges->push_back(Range{from, to - from});
}

// A minimal DER walk: the tag and the content of one element, definite lengths only.
struct Element {
  uint8_t tag = 0;
  // Both spans are views into the buffer given to Next and last only as long as it does.
  std::span<const uint8_t> content;
  std::span<const uint8_t> rest;  // what follows the element
};

std::optional<Element> Next(std::span<const uint8_t> der) {
  if (der.size() < 2) return std::nullopt;
  Element element;
  element.tag = der[0];
  size_t at = 2;
  uint64_t length = der[1];
  // Long form: the low seven bits count the length octets that follow, big-endian. 82 01 2C gives
  // two octets, length 300, and content starting at index 4.
  if (length & 0x80) {
    const size_t octets = length & 0x7F;
    // A count of 0 is the indefinite form; at most 4 octets keeps the length within 32 bits.
    if (octets == 0 || octets > 4 || der.size() < 2 + octets) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < octets; i++) length = length << 8 | der[2 + i];
    at += octets;
  }
  // The checks above guarantee at <= der.size(), so comparing with the remainder cannot wrap.
  if (length > der.size() - at) return std::nullopt;
  element.content = der.subspan(at, length);
  element.rest = der.subspan(at + length);
  return element;
}

// The content of the element with the expected tag, or nothing.
std::optional<Element> Expect(std::span<const uint8_t> der, uint8_t tag) {
  std::optional<Element> element = Next(der);
  if (!element || element->tag != tag) return std::nullopt;
  return element;
}

constexpr uint8_t kSequence = 0x30, kSet = 0x31, kInteger = 0x02, kOid = 0x06, kOctetString = 0x04,
                  kExplicit0 = 0xA0;

// Content octets only, since Next has already stripped tag and length from what these are compared
// with.
constexpr uint8_t kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr uint8_t kIndirectDataOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};

struct DigestOid {
  uint8_t hash_id;
  std::span<const uint8_t> oid;
};
constexpr uint8_t kSha1Oid[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
constexpr uint8_t kSha256Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr uint8_t kSha384Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
constexpr uint8_t kSha512Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
constexpr DigestOid kDigestOids[] = {{kSha1, kSha1Oid}, {kSha256, kSha256Oid}, {kSha384, kSha384Oid},
                                     {kSha512, kSha512Oid}};

bool Equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // Sizes go first because std::equal reads as many elements from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

size_t DigestSize(uint8_t hash_id) {
  constexpr size_t kSizes[] = {20, 32, 48, 64};
  return hash_id < 4 ? kSizes[hash_id] : 0;
}

std::string_view HashName(uint8_t hash_id) {
  constexpr std::string_view kNames[] = {"sha1", "sha256", "sha384", "sha512"};
  return hash_id < 4 ? kNames[hash_id] : "unknown";
}

std::vector<Range> HashedRanges(const pe::PeImage &image, uint64_t file_size) {
  std::vector<Range> ranges;
  const uint64_t checksum = image.optional_header_offset + kCheckSumOffset;
  const uint64_t table_entry =
      image.optional_header_offset + kDirectoriesOffset + pe::kCertificateDirectory * kDirectoryEntrySize;
  Add(&ranges, 0, checksum);
  Add(&ranges, checksum + 4, table_entry);
  Add(&ranges, table_entry + kDirectoryEntrySize, image.size_of_headers);

  std::vector<const pe::SectionHeader *> sections;
  for (const pe::SectionHeader &section : image.sections) {
    if (section.size_of_raw_data != 0) sections.push_back(&section);
  }
  std::stable_sort(sections.begin(), sections.end(), [](const pe::SectionHeader *a, const pe::SectionHeader *b) {
    return a->pointer_to_raw_data < b->pointer_to_raw_data;
  });
  // What follows is hashed as the firmware and the format's signers hash it: FileSize - CertSize - SUM
  // octets from SUM, SUM counting the headers and every section's raw data, whatever gaps lie between.
  uint64_t hashed = image.size_of_headers;
  for (const pe::SectionHeader *section : sections) {
    Add(&ranges, section->pointer_to_raw_data, uint64_t{section->pointer_to_raw_data} + section->size_of_raw_data);
    hashed += section->size_of_raw_data;
  }
  const uint64_t table_size = image.Directory(pe::kCertificateDirectory).size;
  if (file_size > hashed && file_size - hashed >= table_size) Add(&ranges, hashed, file_size - table_size);
  return ranges;
}

EFI_STATUS ImageDigest(CRYPTO_SERVICE_PROTOCOL *protocol, uint8_t hash_id, std::span<const uint8_t> file,
                       const std::vector<Range> &ranges, std::vector<uint8_t> *digest) {
  // Also guards the kHashGuids index below; digest is left untouched on this path.
  if (DigestSize(hash_id) == 0) return EFI_UNSUPPORTED;
  // Hash refuses fragments of 4 GiB or more, so each range goes in pieces below that.
  cli::Fragments fragments;
  // subspan does no bounds check, so every range must lie within file.
  for (const Range &range : ranges) fragments.Add(file.subspan(range.offset, range.size));
  // Hash writes through a raw pointer, so the vector needs its full size beforehand.
  digest->assign(DigestSize(hash_id), 0);
  return protocol->Hash(protocol, &kHashGuids[hash_id], fragments.data.size(), fragments.data.data(),
                        fragments.sizes.data(), digest->data());
}

std::optional<SignedDigest> ReadSignedDigest(std::span<const uint8_t> der) {
  // ContentInfo { signedData, [0] SignedData { version, digestAlgorithms, encapContentInfo { ... } } }
  auto content_info = Expect(der, kSequence);
  if (!content_info) return std::nullopt;
  auto type = Expect(content_info->content, kOid);
  if (!type || !Equal(type->content, kSignedDataOid)) return std::nullopt;
  auto wrapped = Expect(type->rest, kExplicit0);
  if (!wrapped) return std::nullopt;
  auto signed_data = Expect(wrapped->content, kSequence);
  if (!signed_data) return std::nullopt;
  auto version = Expect(signed_data->content, kInteger);
  if (!version) return std::nullopt;
  auto algorithms = Expect(version->rest, kSet);
  if (!algorithms) return std::nullopt;
  auto encap = Expect(algorithms->rest, kSequence);
  if (!encap) return std::nullopt;
  auto encap_type = Expect(encap->content, kOid);
  if (!encap_type) return std::nullopt;
  const bool indirect_data = Equal(encap_type->content, kIndirectDataOid);
  auto explicit_content = Expect(encap_type->rest, kExplicit0);
  if (!explicit_content) return std::nullopt;
  // SpcIndirectDataContent { SpcAttributeTypeAndOptionalValue, DigestInfo { AlgorithmIdentifier, digest } }
  auto indirect = Expect(explicit_content->content, kSequence);
  if (!indirect) return std::nullopt;
  // Read only to step over it; DigestInfo is its sibling.
  auto attribute = Expect(indirect->content, kSequence);
  if (!attribute) return std::nullopt;
  auto digest_info = Expect(attribute->rest, kSequence);
  if (!digest_info) return std::nullopt;
  auto algorithm = Expect(digest_info->content, kSequence);
  if (!algorithm) return std::nullopt;
  auto oid = Expect(algorithm->content, kOid);
  // The digest follows the whole AlgorithmIdentifier, so continuing from algorithm->rest skips any
  // parameters after the OID.
  auto digest = algorithm ? Expect(algorithm->rest, kOctetString) : std::nullopt;
  if (!oid || !digest) return std::nullopt;
  for (const DigestOid &known : kDigestOids) {
    // The length must fit the algorithm too: a SHA-256 OID with 20 digest octets matches no entry
    // and yields nothing.
    if (Equal(oid->content, known.oid) && digest->content.size() == DigestSize(known.hash_id)) {
      // The digest is copied, so the result outlives der.
      return SignedDigest{known.hash_id, {digest->content.begin(), digest->content.end()}, indirect_data};
    }
  }
  return std::nullopt;
}

}  // namespace authenticode
