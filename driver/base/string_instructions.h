// Block fill, copy and compare on x86-64 string instructions: with fast-string microcode, rep stosb
// and rep movsb run at memory speed for the 64 KiB arena wipes without needing SSE state. AArch64
// has no such instructions; string_instructions_aarch64.h supplies the fill and the copies there.
#ifndef DRIVER_BASE_STRING_INSTRUCTIONS_H_
#define DRIVER_BASE_STRING_INSTRUCTIONS_H_

#include "uefi/uefi_base.h"

#if defined(__aarch64__)
#include "driver/base/string_instructions_aarch64.h"
#else

inline VOID StringFill(VOID *Buffer, UINT8 Value, UINTN Length) {
  __asm__ volatile("rep stosb" : "+D"(Buffer), "+c"(Length) : "a"(Value) : "memory");
}

inline VOID StringCopyForward(VOID *Destination, const VOID *Source, UINTN Length) {
  __asm__ volatile("rep movsb" : "+D"(Destination), "+S"(Source), "+c"(Length) : : "memory");
}

// Copies from the last byte down, for a destination that overlaps above its source.
inline VOID StringCopyBackward(VOID *Destination, const VOID *Source, UINTN Length) {
  if (Length == 0) {
    return;
  }
  VOID *LastDestination = static_cast<UINT8 *>(Destination) + (Length - 1);
  const VOID *LastSource = static_cast<const UINT8 *>(Source) + (Length - 1);
  __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(LastDestination), "+S"(LastSource), "+c"(Length) : : "memory");
}
#endif

inline VOID StringMove(VOID *Destination, const VOID *Source, UINTN Length) {
  const UINTN To = reinterpret_cast<UINTN>(Destination);
  const UINTN From = reinterpret_cast<UINTN>(Source);
  if (To - From >= Length) {  // no overlap, or the destination lies below the source
    StringCopyForward(Destination, Source, Length);
  } else {
    StringCopyBackward(Destination, Source, Length);
  }
}

// Eight bytes at a time, then the first differing byte; the sign follows the unsigned bytes.
inline int StringCompare(const VOID *A, const VOID *B, UINTN Length) {
  const auto *Left = static_cast<const UINT8 *>(A);
  const auto *Right = static_cast<const UINT8 *>(B);
  UINTN Index = 0;
  while (Length - Index >= 8) {
    UINT64 LeftWord;
    UINT64 RightWord;
    __builtin_memcpy(&LeftWord, Left + Index, 8);
    __builtin_memcpy(&RightWord, Right + Index, 8);
    if (LeftWord != RightWord) {
      break;
    }
    Index += 8;
  }
  for (; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      return static_cast<int>(Left[Index]) - static_cast<int>(Right[Index]);
    }
  }
  return 0;
}

#endif
