/*
 * Appends HOBs to one byte vector in call order; TrustAnchor goes through Guid, and Guid and End
 * through Raw, which writes the header and fits the payload to the length.
 */
#include "host/hob_builder.h"

#include <cstring>

#include "uefi/pi_hob.h"

namespace host {

HobBuilder &HobBuilder::Handoff() {
  EFI_HOB_HANDOFF_INFO_TABLE handoff{};
  handoff.Header = EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_HANDOFF, sizeof(handoff), 0};
  handoff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  const auto *p = reinterpret_cast<const uint8_t *>(&handoff);
  bytes_.insert(bytes_.end(), p, p + sizeof(handoff));
  return *this;
}

HobBuilder &HobBuilder::Guid(const EFI_GUID &name, const void *data, size_t size) {
  // HOB lengths are multiples of 8.
  const size_t length = (sizeof(EFI_HOB_GUID_TYPE) + size + 7) & ~size_t{7};
  // With 5 octets of data behind the 24-octet GUID HOB, 36 is rounded down to a length of 32; the
  // payload is then 24 octets: 16 of name, 5 of data and 3 of zero padding.
  std::vector<uint8_t> payload(length - sizeof(EFI_HOB_GENERIC_HEADER));
  std::memcpy(payload.data(), &name, sizeof(name));
  if (size != 0) std::memcpy(payload.data() + sizeof(name), data, size);
  return Raw(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<uint16_t>(length), payload);
}

HobBuilder &HobBuilder::TrustAnchor(const EFI_GUID &type, const void *address, uint32_t size) {
  TRUST_ANCHOR_HOB_DATA record{};
  record.Type = type;
  record.Data = reinterpret_cast<uintptr_t>(address);
  record.Size = size;
  return Guid(gTrustAnchorHobGuid, &record, sizeof(record));
}

HobBuilder &HobBuilder::Raw(uint16_t type, uint16_t length, const std::vector<uint8_t> &payload) {
  EFI_HOB_GENERIC_HEADER header{type, length, 0};
  const auto *p = reinterpret_cast<const uint8_t *>(&header);
  bytes_.insert(bytes_.end(), p, p + sizeof(header));
  // A length shorter than the header still writes the whole header, with no payload, so a list can
  // hold a HOB with an impossible length.
  const size_t body = length > sizeof(header) ? length - sizeof(header) : 0;
  std::vector<uint8_t> padded(payload);
  padded.resize(body);
  bytes_.insert(bytes_.end(), padded.begin(), padded.end());
  return *this;
}

HobBuilder &HobBuilder::End() { return Raw(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER)); }

}  // namespace host
