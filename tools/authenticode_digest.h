// The Authenticode image digest of a PE32+ file, computed by the driver's own Hash slot, and the
// digest an Authenticode SignedData says it signed (the DigestInfo of its SpcIndirectDataContent).
#ifndef TOOLS_AUTHENTICODE_DIGEST_H_
#define TOOLS_AUTHENTICODE_DIGEST_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "include/crypto_service_protocol.h"
#include "tools/pe_image.h"

namespace authenticode {

// HASH_ID values, as CertificateOperation code 6 reports them.
enum HashId : uint8_t { kSha1 = 0, kSha256 = 1, kSha384 = 2, kSha512 = 3 };

// Digest octets of a HASH_ID, 0 for one the image digest cannot use.
size_t DigestSize(uint8_t hash_id);
std::string_view HashName(uint8_t hash_id);

struct Range {
  uint64_t offset;
  uint64_t size;
};

// The file ranges the image digest covers, in hashing order: the headers without the CheckSum field
// and the certificate-table directory entry, each section's raw data by ascending PointerToRawData,
// then FileSize - CertSize - SUM octets from SUM (SUM: the headers' and sections' sizes), as the
// firmware and the format's signers hash it whatever gaps lie between the sections. The image and its
// table must have passed ParsePeImage and ParseCertificateTable, which leave the headers, the sections
// and the table disjoint inside the file, so that range never runs short.
std::vector<Range> HashedRanges(const pe::PeImage &image, uint64_t file_size);

// The digest of the ranges by the protocol's Hash slot, in one call; the status is Hash's.
EFI_STATUS ImageDigest(CRYPTO_SERVICE_PROTOCOL *protocol, uint8_t hash_id, std::span<const uint8_t> file,
                       const std::vector<Range> &ranges, std::vector<uint8_t> *digest);

struct SignedDigest {
  uint8_t hash_id;
  std::vector<uint8_t> digest;
  bool indirect_data;  // the eContentType is SpcIndirectDataContent's, as Authenticode requires
};

// The DigestInfo inside the SpcIndirectDataContent of a ContentInfo-wrapped SignedData; nothing when
// the DER is not shaped so or names a digest other than SHA-1/256/384/512. Content shaped as one but
// typed otherwise is read too, with indirect_data false: what it says it signed still tells a changed
// image from an unchanged one.
std::optional<SignedDigest> ReadSignedDigest(std::span<const uint8_t> der);

}  // namespace authenticode

#endif
