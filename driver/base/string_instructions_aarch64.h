// Block fill and copies for AArch64, which has no string instructions: sixteen bytes a step in two
// general-register words (the driver uses no SIMD registers outside its SHA block functions), then
// the tail byte by byte. Freestanding builds turn none of these loops back into library calls, so
// memset and memcpy can be built on them.
#ifndef DRIVER_BASE_STRING_INSTRUCTIONS_AARCH64_H_
#define DRIVER_BASE_STRING_INSTRUCTIONS_AARCH64_H_

#include "uefi/uefi_base.h"

inline VOID StringFill(VOID *Buffer, UINT8 Value, UINTN Length) {
  auto *Out = static_cast<UINT8 *>(Buffer);
  const UINT64 Word = 0x0101010101010101ULL * Value;
  UINTN Index = 0;
  for (; Length - Index >= 16; Index += 16) {
    __builtin_memcpy(Out + Index, &Word, 8);
    __builtin_memcpy(Out + Index + 8, &Word, 8);
  }
  for (; Index < Length; Index++) {
    Out[Index] = Value;
  }
}

inline VOID StringCopyForward(VOID *Destination, const VOID *Source, UINTN Length) {
  auto *Out = static_cast<UINT8 *>(Destination);
  const auto *In = static_cast<const UINT8 *>(Source);
  UINTN Index = 0;
  for (; Length - Index >= 16; Index += 16) {
    UINT64 Low;
    UINT64 High;
    __builtin_memcpy(&Low, In + Index, 8);
    __builtin_memcpy(&High, In + Index + 8, 8);
    __builtin_memcpy(Out + Index, &Low, 8);
    __builtin_memcpy(Out + Index + 8, &High, 8);
  }
  for (; Index < Length; Index++) {
    Out[Index] = In[Index];
  }
}

// From the last byte down, for a destination that overlaps above its source: every step reads its
// sixteen bytes before it writes them, so bytes not yet copied are never overwritten.
inline VOID StringCopyBackward(VOID *Destination, const VOID *Source, UINTN Length) {
  auto *Out = static_cast<UINT8 *>(Destination);
  const auto *In = static_cast<const UINT8 *>(Source);
  UINTN Left = Length;
  for (; Left >= 16; Left -= 16) {
    UINT64 Low;
    UINT64 High;
    __builtin_memcpy(&Low, In + Left - 16, 8);
    __builtin_memcpy(&High, In + Left - 8, 8);
    __builtin_memcpy(Out + Left - 8, &High, 8);
    __builtin_memcpy(Out + Left - 16, &Low, 8);
  }
  for (; Left != 0; Left--) {
    Out[Left - 1] = In[Left - 1];
  }
}

#endif
