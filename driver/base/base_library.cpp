#include "driver/base/base_library.h"

// The compiler's own memcmp/memmove/memset: the host's C library, or in firmware the string-
// instruction versions in compiler_runtime.cpp. Either way a sanitizer sees every access.
INTN CompareBytes(const VOID *A, const VOID *B, UINTN Length) {
  if (Length == 0) {
    return 0;
  }
  return __builtin_memcmp(A, B, Length);
}

VOID *MoveBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  if (Length != 0) {
    __builtin_memmove(Destination, Source, Length);
  }
  return Destination;
}

VOID *FillBytes(VOID *Buffer, UINTN Length, UINT8 Value) {
  if (Length != 0) {
    __builtin_memset(Buffer, Value, Length);
  }
  return Buffer;
}

static INT8 UpperAscii(CHAR8 Character) {
  if (Character >= 'a' && Character <= 'z') {
    Character = static_cast<CHAR8>(Character - ('a' - 'A'));
  }
  return static_cast<INT8>(Character);
}

INTN AsciiCaseCompare(const CHAR8 *First, const CHAR8 *Second) {
  while (*First != '\0' && *Second != '\0' && UpperAscii(*First) == UpperAscii(*Second)) {
    First++;
    Second++;
  }
  return static_cast<INTN>(UpperAscii(*First)) - static_cast<INTN>(UpperAscii(*Second));
}

UINTN AsciiLength(const CHAR8 *String) {
  if (String == nullptr) {
    return 0;
  }
  UINTN Length = 0;
  while (Length <= ASCII_MAX_LENGTH && String[Length] != '\0') {
    Length++;
  }
  return Length;
}
