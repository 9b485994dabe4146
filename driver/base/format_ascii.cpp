#include <stdarg.h>

#include "driver/base/base_library.h"

UINTN FormatAscii(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  if (Buffer == nullptr || Format == nullptr || BufferSize == 0 || BufferSize > ASCII_MAX_LENGTH ||
      AsciiLength(Format) > ASCII_MAX_LENGTH) {
    return 0;
  }

  va_list Arguments;
  va_start(Arguments, Format);
  const UINTN Room = BufferSize - 1;
  UINTN Written = 0;
  for (UINTN Index = 0; Format[Index] != '\0' && Written < Room; Index++) {
    if (Format[Index] == '%' && Format[Index + 1] == 'a') {
      Index++;
      const CHAR8 *Text = va_arg(Arguments, const CHAR8 *);
      if (Text == nullptr) {
        Text = "<null string>";
      }
      while (*Text != '\0' && Written < Room) {
        Buffer[Written++] = *Text++;
      }
    } else {
      Buffer[Written++] = Format[Index];
    }
  }
  va_end(Arguments);
  Buffer[Written] = '\0';
  return Written;
}
