// DER elements built by hand for tests: one identifier octet, the length in its minimal form, the
// content.
#ifndef HOST_DER_BUILDER_H_
#define HOST_DER_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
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

// The characters of text as octets, for string contents and times.
inline std::vector<uint8_t> Text(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// An OBJECT IDENTIFIER from its arcs (at least two), each in base 128 with the fewest digits.
inline std::vector<uint8_t> Oid(const std::vector<uint32_t> &arcs) {
  std::vector<uint8_t> content;
  auto put = [&content](uint32_t value) {
    std::vector<uint8_t> digits;
    do {
      digits.insert(digits.begin(), static_cast<uint8_t>(value & 0x7F));
      value >>= 7;
    } while (value != 0);
    for (std::size_t i = 0; i + 1 < digits.size(); i++) digits[i] |= 0x80;
    content.insert(content.end(), digits.begin(), digits.end());
  };
  put(arcs[0] * 40 + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); i++) put(arcs[i]);
  return Tlv(0x06, content);
}

inline std::vector<uint8_t> Seq(const std::vector<std::vector<uint8_t>> &parts) { return Tlv(0x30, Concat(parts)); }
inline std::vector<uint8_t> Set(const std::vector<std::vector<uint8_t>> &parts) { return Tlv(0x31, Concat(parts)); }
// The constructed context-specific element [tag].
inline std::vector<uint8_t> Ctx(uint8_t tag, const std::vector<uint8_t> &content) {
  return Tlv(static_cast<uint8_t>(0xA0 | tag), content);
}
// INTEGER and OCTET STRING take their content as given, so a test can write a non-minimal integer.
inline std::vector<uint8_t> Int(const std::vector<uint8_t> &content) { return Tlv(0x02, content); }
inline std::vector<uint8_t> Octets(const std::vector<uint8_t> &content) { return Tlv(0x04, content); }

// An AlgorithmIdentifier with NULL parameters.
inline std::vector<uint8_t> AlgId(const std::vector<uint32_t> &arcs) { return Seq({Oid(arcs), {0x05, 0x00}}); }

// A RelativeDistinguishedName of one attribute, its value a UTF8String.
inline std::vector<uint8_t> Rdn(const std::vector<uint32_t> &type, const std::string &value) {
  return Set({Seq({Oid(type), Tlv(0x0C, Text(value))})});
}
// A Name of one commonName (2.5.4.3).
inline std::vector<uint8_t> Name(const std::string &cn) { return Seq({Rdn({2, 5, 4, 3}, cn)}); }

// Arcs as dotted text, to compare with a decoded OBJECT IDENTIFIER printed the same way.
inline std::string Dotted(const std::vector<uint32_t> &arcs) {
  std::string out;
  for (std::size_t i = 0; i < arcs.size(); i++) out += (i == 0 ? "" : ".") + std::to_string(arcs[i]);
  return out;
}

}  // namespace host

#endif
