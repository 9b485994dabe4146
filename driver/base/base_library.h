// Byte, string and bounded-format primitives shared by every subsystem.
#ifndef DRIVER_BASE_BASE_LIBRARY_H_
#define DRIVER_BASE_BASE_LIBRARY_H_

#include "uefi/uefi_base.h"

// Longest string the string routines walk, and the largest buffer FormatAscii writes.
constexpr UINTN ASCII_MAX_LENGTH = 1000000;

// 0 when the Length bytes at A and B are equal (always for Length 0), non-zero otherwise.
INTN CompareBytes(const VOID *A, const VOID *B, UINTN Length);

// Copies Length bytes; the ranges may overlap. Returns Destination.
VOID *MoveBytes(VOID *Destination, const VOID *Source, UINTN Length);

// Sets Length bytes to Value. Returns Buffer.
VOID *FillBytes(VOID *Buffer, UINTN Length, UINT8 Value);

// Compares ignoring the case of 'a'..'z'; the difference of the mapped characters (as signed
// 8-bit values) where the strings part, 0 when they are equal.
INTN AsciiCaseCompare(const CHAR8 *First, const CHAR8 *Second);

// Characters before the NUL; 0 for null; ASCII_MAX_LENGTH + 1 for a longer string.
UINTN AsciiLength(const CHAR8 *String);

// Writes Format into Buffer with each "%a" replaced by the next argument, a NUL-terminated string
// ("<null string>" for null); every other character is copied as it stands. Writes at most
// BufferSize - 1 characters and a NUL, and returns the characters written. Returns 0 and writes
// nothing for a null Buffer or Format, a BufferSize of 0 or above ASCII_MAX_LENGTH, or a Format
// longer than ASCII_MAX_LENGTH.
UINTN FormatAscii(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);

#endif
