#include "tools/status_names.h"

#include <cinttypes>
#include <cstdio>

const char *EfiStatusName(EFI_STATUS status) {
  // Stringizing the macro's own name keeps every answer identical to the header's spelling.
#define STATUS_NAME(code) \
  case code:              \
    return #code;
  switch (status) {
    STATUS_NAME(EFI_SUCCESS)
    STATUS_NAME(EFI_LOAD_ERROR)
    STATUS_NAME(EFI_INVALID_PARAMETER)
    STATUS_NAME(EFI_UNSUPPORTED)
    STATUS_NAME(EFI_BAD_BUFFER_SIZE)
    STATUS_NAME(EFI_BUFFER_TOO_SMALL)
    STATUS_NAME(EFI_NOT_READY)
    STATUS_NAME(EFI_DEVICE_ERROR)
    STATUS_NAME(EFI_WRITE_PROTECTED)
    STATUS_NAME(EFI_OUT_OF_RESOURCES)
    STATUS_NAME(EFI_VOLUME_CORRUPTED)
    STATUS_NAME(EFI_VOLUME_FULL)
    STATUS_NAME(EFI_NO_MEDIA)
    STATUS_NAME(EFI_MEDIA_CHANGED)
    STATUS_NAME(EFI_NOT_FOUND)
    STATUS_NAME(EFI_ACCESS_DENIED)
    STATUS_NAME(EFI_NO_RESPONSE)
    STATUS_NAME(EFI_NO_MAPPING)
    STATUS_NAME(EFI_TIMEOUT)
    STATUS_NAME(EFI_NOT_STARTED)
    STATUS_NAME(EFI_ALREADY_STARTED)
    STATUS_NAME(EFI_ABORTED)
    STATUS_NAME(EFI_ICMP_ERROR)
    STATUS_NAME(EFI_TFTP_ERROR)
    STATUS_NAME(EFI_PROTOCOL_ERROR)
    STATUS_NAME(EFI_INCOMPATIBLE_VERSION)
    STATUS_NAME(EFI_SECURITY_VIOLATION)
    STATUS_NAME(EFI_CRC_ERROR)
    STATUS_NAME(EFI_END_OF_MEDIA)
    STATUS_NAME(EFI_END_OF_FILE)
    STATUS_NAME(EFI_INVALID_LANGUAGE)
    STATUS_NAME(EFI_COMPROMISED_DATA)
  }
#undef STATUS_NAME
  return nullptr;
}

std::string EfiStatusCode(EFI_STATUS status) {
  char text[2 + 16 + 1];
  std::snprintf(text, sizeof(text), "0x%" PRIX64, static_cast<uint64_t>(status));
  return text;
}

std::string EfiStatusText(EFI_STATUS status) {
  const char *name = EfiStatusName(status);
  return name != nullptr ? std::string(name) : EfiStatusCode(status);
}
