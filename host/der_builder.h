// DER elements built by hand for tests: one identifier octet, the length in its minimal form, the
// content.
#ifndef HOST_DER_BUILDER_H_
#define HOST_DER_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

inline std::vector<uint8_t> Tlv(uint8_t identifier, const std::vector<uint8_t> &content) {
  std::vector<uint8_t> out = {identifier};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>> &parts) {
  std::vector<uint8_t> out;
  for (const auto &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace host

#endif
