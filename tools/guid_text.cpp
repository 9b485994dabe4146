/*
 * Turns the 36-character registry text of a GUID into an EFI_GUID and back. ParseGuid checks the
 * length and each character before it reads a field, and HexField relies on that.
 */
#include "tools/guid_text.h"

#include <cstdio>

namespace {

constexpr size_t kGuidTextLength = 36;

bool IsHyphenPosition(size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }

// The -1 for a character that is no digit is what ParseGuid tests for with < 0.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of count hex digits starting at text[first]; the caller has checked they are digits.
uint32_t HexField(const std::string &text, size_t first, size_t count) {
  uint32_t value = 0;
  // Four bits a digit, the first highest: "1F" gives 0x1, then 0x1F. Eight digits just fill the 32
  // bits.
  for (size_t i = first; i < first + count; i++) value = value << 4 | static_cast<uint32_t>(HexDigitValue(text[i]));
  return value;
}

}  // namespace

bool ParseGuid(const std::string &text, EFI_GUID *guid) {
  if (text.size() != kGuidTextLength) return false;
  for (size_t i = 0; i < text.size(); i++) {
    if (IsHyphenPosition(i) ? text[i] != '-' : HexDigitValue(text[i]) < 0) return false;
  }
  EFI_GUID parsed;
  parsed.Data1 = HexField(text, 0, 8);
  parsed.Data2 = static_cast<UINT16>(HexField(text, 9, 4));
  parsed.Data3 = static_cast<UINT16>(HexField(text, 14, 4));
  parsed.Data4[0] = static_cast<UINT8>(HexField(text, 19, 2));
  parsed.Data4[1] = static_cast<UINT8>(HexField(text, 21, 2));
  // The last 12 digits; i = 5 reads text[34] and text[35], the end of the string.
  for (size_t i = 0; i < 6; i++) parsed.Data4[2 + i] = static_cast<UINT8>(HexField(text, 24 + 2 * i, 2));
  *guid = parsed;
  return true;
}

std::string FormatGuid(const EFI_GUID &guid) {
  char text[kGuidTextLength + 1];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}
