// Builds HOB lists for the host twin: a hand-off HOB first, then whatever a test needs, then the
// end marker.
#ifndef HOST_HOB_BUILDER_H_
#define HOST_HOB_BUILDER_H_

#include <cstdint>
#include <vector>

#include "include/crypto_service_protocol.h"

namespace host {

class HobBuilder {
 public:
  // Starts the list with a hand-off information table.
  HobBuilder &Handoff();
  // A GUID-extension HOB with the given data behind its Name.
  HobBuilder &Guid(const EFI_GUID &name, const void *data, size_t size);
  // A trust-anchor HOB: TRUST_ANCHOR_HOB_DATA {type, address, size}.
  HobBuilder &TrustAnchor(const EFI_GUID &type, const void *address, uint32_t size);
  // Any HOB, with HobLength as given (the payload is zero-padded or cut to fit).
  HobBuilder &Raw(uint16_t type, uint16_t length, const std::vector<uint8_t> &payload = {});
  HobBuilder &End();

  const std::vector<uint8_t> &Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace host

#endif
