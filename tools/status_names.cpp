/*
 * Turns EFI_STATUS values into text, preferring the defined name and falling back to hex.
 */
#include "tools/status_names.h"

#include <cinttypes>
#include <cstdio>

std::string EfiStatusCode(EFI_STATUS status) {
  // Room for "0x", sixteen digits and the NUL.
  char text[2 + 16 + 1];
  std::snprintf(text, sizeof(text), "0x%" PRIX64, static_cast<uint64_t>(status));
  return text;
}

std::string EfiStatusText(EFI_STATUS status) {
  const char *name = EfiStatusName(status);
  return name != nullptr ? std::string(name) : EfiStatusCode(status);
}
