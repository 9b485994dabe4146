// Checks of the AArch64-only code on any host: a static, freestanding Linux program for AArch64 built
// from the very sources of the AArch64 image (with the image's flags) and run under qemu-aarch64 in
// user mode, which emulates the Armv8 SHA instructions and answers the ID_AA64ISAR0_EL1 read as Linux
// does. No C library: the driver's own memset and memcpy, a few system calls, and this file.
//
//   aarch64_checks NIST_SHA_DIR
//   aarch64_checks --bench
//
// Every NIST SHA vector through the portable and the Armv8 path of SHA-1, SHA-256, SHA-384 and
// SHA-512; both paths on the same messages of every length up to two kilobytes, split into fragments;
// the 128-by-64-bit division step, the block fill and copies, and the stack switch. One line per
// check; the exit status is 0 only when every check passed and the Armv8 paths were there to check.
// --bench times the portable and the Armv8 path of each digest instead (MB/s): natively on an
// AArch64 Linux machine these are the hardware's figures; under qemu-aarch64 only the emulator's.
#include "digest/sha1.h"
#include "digest/sha256.h"
#include "digest/sha512.h"
#include "digest/sha_extensions.h"
#include "driver/base/driver_stack.h"
#include "driver/base/string_instructions.h"
#include "driver/base/uint128_divide.h"

namespace {

// Linux system calls on AArch64: number in x8, arguments from x0, result in x0.
INT64 SystemCall(INT64 Number, INT64 A, INT64 B, INT64 C, INT64 D = 0) {
  register INT64 X8 __asm__("x8") = Number;
  register INT64 X0 __asm__("x0") = A;
  register INT64 X1 __asm__("x1") = B;
  register INT64 X2 __asm__("x2") = C;
  register INT64 X3 __asm__("x3") = D;
  __asm__ volatile("svc #0" : "+r"(X0) : "r"(X8), "r"(X1), "r"(X2), "r"(X3) : "memory");
  return X0;
}

constexpr INT64 SysOpenAt = 56, SysClose = 57, SysRead = 63, SysWrite = 64, SysExitGroup = 94, SysClockGetTime = 113;
constexpr INT64 ClockMonotonic = 1;
constexpr INT64 AtCurrentDirectory = -100;

UINTN Length(const CHAR8 *Text) {
  UINTN Count = 0;
  while (Text[Count] != 0) Count++;
  return Count;
}

VOID Write(const CHAR8 *Text) { (VOID) SystemCall(SysWrite, 1, reinterpret_cast<INT64>(Text), static_cast<INT64>(Length(Text))); }

VOID WriteDecimal(UINT64 Value) {
  CHAR8 Text[21];
  int At = 20;
  Text[At] = 0;
  do {
    Text[--At] = static_cast<CHAR8>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  Write(Text + At);
}

UINTN gPassed;
UINTN gFailed;

VOID Report(const CHAR8 *Name, const CHAR8 *Detail, BOOLEAN Pass) {
  (Pass ? gPassed : gFailed)++;
  Write(Pass ? "PASS " : "FAIL ");
  Write(Name);
  if (Detail != nullptr) {
    Write(": ");
    Write(Detail);
  }
  Write("\n");
}

BOOLEAN Same(const UINT8 *A, const UINT8 *B, UINTN Size) {
  for (UINTN Index = 0; Index < Size; Index++) {
    if (A[Index] != B[Index]) return FALSE;
  }
  return TRUE;
}

// Deterministic filler: a 64-bit xorshift.
UINT64 gRandom = 0x9E3779B97F4A7C15ULL;
UINT64 NextRandom() {
  gRandom ^= gRandom << 13;
  gRandom ^= gRandom >> 7;
  gRandom ^= gRandom << 17;
  return gRandom;
}

using DIGEST = VOID (*)(UINTN, const UINT8 *const *, const UINTN *, UINT8 *);

struct ALGORITHM {
  const CHAR8 *Name;
  const CHAR8 *Files[2];
  DIGEST Digest;
  UINTN Size;
};

const ALGORITHM Algorithms[] = {
    {"SHA-1", {"SHA1ShortMsg.rsp", "SHA1LongMsg.rsp"}, Sha1Digest, 20},
    {"SHA-256", {"SHA256ShortMsg.rsp", "SHA256LongMsg.rsp"}, Sha256Digest, 32},
    {"SHA-384", {"SHA384ShortMsg.rsp", "SHA384LongMsg.rsp"}, Sha384Digest, 48},
    {"SHA-512", {"SHA512ShortMsg.rsp", "SHA512LongMsg.rsp"}, Sha512Digest, 64},
};

// The digest of Size bytes at Data in Count fragments (cut at Cuts), on the chosen path.
VOID DigestOn(const ALGORITHM &Algorithm, BOOLEAN Portable, const UINT8 *Data, UINTN Size, const UINTN *Cuts,
              UINTN CutCount, UINT8 *Out) {
  const UINT8 *Fragments[4];
  UINTN Sizes[4];
  UINTN From = 0;
  for (UINTN Index = 0; Index < CutCount; Index++) {
    Fragments[Index] = Data + From;
    Sizes[Index] = Cuts[Index] - From;
    From = Cuts[Index];
  }
  Fragments[CutCount] = Data + From;
  Sizes[CutCount] = Size - From;
  DigestForcePortable(Portable);
  Algorithm.Digest(CutCount + 1, Fragments, Sizes, Out);
  DigestForcePortable(FALSE);
}

alignas(16) UINT8 gFile[2u << 20];
alignas(16) UINT8 gMessage[1u << 20];

INT64 ReadFile(const CHAR8 *Directory, const CHAR8 *Name) {
  CHAR8 Path[512];
  const UINTN DirectoryLength = Length(Directory);
  const UINTN NameLength = Length(Name);
  if (DirectoryLength + NameLength + 2 > sizeof(Path)) return -1;
  StringCopyForward(Path, Directory, DirectoryLength);
  Path[DirectoryLength] = '/';
  StringCopyForward(Path + DirectoryLength + 1, Name, NameLength + 1);
  const INT64 File = SystemCall(SysOpenAt, AtCurrentDirectory, reinterpret_cast<INT64>(Path), 0);
  if (File < 0) return -1;
  INT64 Total = 0;
  for (;;) {
    const INT64 Got = SystemCall(SysRead, File, reinterpret_cast<INT64>(gFile + Total),
                                 static_cast<INT64>(sizeof(gFile) - 1 - Total));
    if (Got <= 0) break;
    Total += Got;
  }
  (VOID) SystemCall(SysClose, File, 0, 0);
  gFile[Total] = 0;
  return Total;
}

int HexDigit(CHAR8 C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Hex digits from Text into Out, up to the end of the line; the count of octets.
UINTN ReadHex(const CHAR8 *Text, UINT8 *Out, UINTN Capacity) {
  UINTN Count = 0;
  while (Count < Capacity && HexDigit(Text[0]) >= 0 && HexDigit(Text[1]) >= 0) {
    Out[Count++] = static_cast<UINT8>(HexDigit(Text[0]) * 16 + HexDigit(Text[1]));
    Text += 2;
  }
  return Count;
}

BOOLEAN StartsWith(const CHAR8 *Text, const CHAR8 *Prefix) {
  for (; *Prefix != 0; Prefix++, Text++) {
    if (*Text != *Prefix) return FALSE;
  }
  return TRUE;
}

// Every vector of one response file, on both paths; FALSE when the file held none.
VOID CheckVectorFile(const CHAR8 *Directory, const ALGORITHM &Algorithm, const CHAR8 *Name) {
  if (ReadFile(Directory, Name) < 0) {
    Report(Name, "cannot be read", FALSE);
    return;
  }
  UINTN Vectors = 0;
  UINTN Wrong = 0;
  UINTN Bits = 0;
  UINTN MessageSize = 0;
  const auto *Text = reinterpret_cast<const CHAR8 *>(gFile);
  for (const CHAR8 *Line = Text; *Line != 0;) {
    if (StartsWith(Line, "Len = ")) {
      Bits = 0;
      for (const CHAR8 *C = Line + 6; *C >= '0' && *C <= '9'; C++) Bits = Bits * 10 + static_cast<UINTN>(*C - '0');
    } else if (StartsWith(Line, "Msg = ")) {
      MessageSize = ReadHex(Line + 6, gMessage, sizeof(gMessage));
    } else if (StartsWith(Line, "MD = ")) {
      UINT8 Expected[64];
      const UINTN ExpectedSize = ReadHex(Line + 5, Expected, sizeof(Expected));
      const UINTN Size = Bits / 8;
      UINT8 Portable[64];
      UINT8 Armv8[64];
      DigestOn(Algorithm, TRUE, gMessage, Size, nullptr, 0, Portable);
      DigestOn(Algorithm, FALSE, gMessage, Size, nullptr, 0, Armv8);
      Vectors++;
      if (Size > MessageSize || ExpectedSize != Algorithm.Size || !Same(Portable, Expected, Algorithm.Size) ||
          !Same(Armv8, Expected, Algorithm.Size)) {
        Wrong++;
      }
    }
    while (*Line != 0 && *Line != '\n') Line++;
    if (*Line == '\n') Line++;
  }
  CHAR8 Label[96];
  const UINTN NameLength = Length(Algorithm.Name);
  StringCopyForward(Label, Algorithm.Name, NameLength);
  Label[NameLength] = ' ';
  StringCopyForward(Label + NameLength + 1, Name, Length(Name) + 1);
  Report(Label, Vectors == 0 ? "no vectors" : (Wrong == 0 ? "every vector, portable and Armv8" : "a digest differs"),
         Vectors != 0 && Wrong == 0);
}

// Both paths on pseudo-random messages of every length to 2048 bytes, whole and in fragments cut
// where the block boundaries fall differently.
VOID CheckPathsAgree(const ALGORITHM &Algorithm) {
  for (UINTN Index = 0; Index < 4096; Index++) gMessage[Index] = static_cast<UINT8>(NextRandom());
  UINTN Differ = 0;
  for (UINTN Size = 0; Size <= 2048; Size++) {
    const UINTN Cuts[3] = {Size / 3, Size / 3 + (Size % 7), Size - Size / 5};
    UINT8 Portable[64];
    UINT8 Armv8[64];
    DigestOn(Algorithm, TRUE, gMessage, Size, nullptr, 0, Portable);
    DigestOn(Algorithm, FALSE, gMessage, Size, nullptr, 0, Armv8);
    if (!Same(Portable, Armv8, Algorithm.Size)) Differ++;
    if (Cuts[0] <= Cuts[1] && Cuts[1] <= Cuts[2] && Cuts[2] <= Size) {
      DigestOn(Algorithm, FALSE, gMessage, Size, Cuts, 3, Armv8);
      if (!Same(Portable, Armv8, Algorithm.Size)) Differ++;
    }
  }
  CHAR8 Label[64];
  const UINTN NameLength = Length(Algorithm.Name);
  StringCopyForward(Label, Algorithm.Name, NameLength);
  StringCopyForward(Label + NameLength, " paths agree, lengths 0-2048", 29);
  Report(Label, Differ == 0 ? nullptr : "a digest differs", Differ == 0);
}

// Bit-by-bit long division: slow, obviously right, and independent of the code under test.
UINT64 ReferenceDivide(UINT64 High, UINT64 Low, UINT64 Divisor, UINT64 *Remainder) {
  UINT64 Rest = High;
  UINT64 Quotient = 0;
  for (int Bit = 63; Bit >= 0; Bit--) {
    const BOOLEAN Carry = (Rest >> 63) != 0;
    Rest = (Rest << 1) | ((Low >> Bit) & 1);
    Quotient <<= 1;
    if (Carry || Rest >= Divisor) {
      Rest -= Divisor;
      Quotient |= 1;
    }
  }
  *Remainder = Rest;
  return Quotient;
}

VOID CheckDivision() {
  UINTN Wrong = 0;
  UINTN Cases = 0;
  const UINT64 Edges[] = {1, 2, 3, 0xFFFFFFFFULL, 0x100000000ULL, 0x100000001ULL, 0x7FFFFFFFFFFFFFFFULL,
                          0x8000000000000000ULL, 0xFFFFFFFFFFFFFFFEULL, 0xFFFFFFFFFFFFFFFFULL};
  for (UINTN Round = 0; Round < 20000; Round++) {
    UINT64 Divisor;
    UINT64 High;
    UINT64 Low;
    if (Round < 100) {
      Divisor = Edges[Round % 10];
      High = Edges[(Round / 10) % 10];
      Low = Edges[(Round * 7) % 10];
    } else {
      // Divisors of every width, so that every normalisation shift is met.
      Divisor = NextRandom() >> (Round % 64);
      High = NextRandom();
      Low = NextRandom();
    }
    if (Divisor == 0) Divisor = 1;
    if (High >= Divisor) High %= Divisor;
    const UINT128 Numerator = (static_cast<UINT128>(High) << 64) | Low;
    UINT128 Remainder;
    const UINT128 Quotient = DivideU128(Numerator, Divisor, &Remainder);
    UINT64 ExpectedRemainder;
    const UINT64 Expected = ReferenceDivide(High, Low, Divisor, &ExpectedRemainder);
    Cases++;
    if (Quotient != Expected || Remainder != ExpectedRemainder) Wrong++;
    // And a double-width divisor: the quotient fits 64 bits, the remainder is below the divisor.
    const UINT128 Wide = (static_cast<UINT128>(NextRandom() >> (Round % 64)) << 64) | NextRandom();
    if (Wide != 0) {
      UINT128 WideRemainder;
      const UINT128 WideQuotient = DivideU128(Numerator, Wide, &WideRemainder);
      Cases++;
      if (WideRemainder >= Wide || WideQuotient * Wide + WideRemainder != Numerator) Wrong++;
    }
  }
  Report("128-bit division (DivideU128 on the AArch64 division step)", Wrong == 0 ? nullptr : "a quotient differs",
         Wrong == 0 && Cases > 0);
}

VOID CheckBlockMemory() {
  alignas(16) UINT8 Buffer[256];
  alignas(16) UINT8 Expected[256];
  UINTN Wrong = 0;
  for (UINTN Offset = 0; Offset < 16; Offset++) {
    for (UINTN Size = 0; Offset + Size + 64 <= sizeof(Buffer); Size++) {
      for (UINTN Index = 0; Index < sizeof(Buffer); Index++) Expected[Index] = Buffer[Index] = static_cast<UINT8>(NextRandom());
      // Fill.
      StringFill(Buffer + Offset, 0xA5, Size);
      for (UINTN Index = 0; Index < Size; Index++) Expected[Offset + Index] = 0xA5;
      if (!Same(Buffer, Expected, sizeof(Buffer))) Wrong++;
      // Moves up and down by every distance to 40, overlapping or not.
      for (UINTN Distance = 0; Distance <= 40; Distance += 3) {
        UINT8 Before[256];
        for (UINTN Index = 0; Index < sizeof(Buffer); Index++) Before[Index] = Expected[Index];
        StringMove(Buffer + Offset + Distance, Buffer + Offset, Size);
        for (UINTN Index = 0; Index < Size; Index++) Expected[Offset + Distance + Index] = Before[Offset + Index];
        if (!Same(Buffer, Expected, sizeof(Buffer))) Wrong++;
        for (UINTN Index = 0; Index < sizeof(Buffer); Index++) Before[Index] = Expected[Index];
        StringMove(Buffer + Offset, Buffer + Offset + Distance, Size);
        for (UINTN Index = 0; Index < Size; Index++) Expected[Offset + Index] = Before[Offset + Distance + Index];
        if (!Same(Buffer, Expected, sizeof(Buffer))) Wrong++;
      }
      // Compare: equal, then one byte raised at each end.
      if (Size != 0) {
        UINT8 Copy[256];
        StringCopyForward(Copy, Buffer + Offset, Size);
        if (StringCompare(Copy, Buffer + Offset, Size) != 0) Wrong++;
        Copy[Size - 1] = static_cast<UINT8>(Buffer[Offset + Size - 1] + 1);
        if (Buffer[Offset + Size - 1] != 0xFF && StringCompare(Copy, Buffer + Offset, Size) <= 0) Wrong++;
        Copy[Size - 1] = Buffer[Offset + Size - 1];
        Copy[0] = static_cast<UINT8>(Buffer[Offset] - 1);
        if (Buffer[Offset] != 0 && StringCompare(Copy, Buffer + Offset, Size) >= 0) Wrong++;
      }
    }
  }
  Report("block fill, copies and compare", Wrong == 0 ? nullptr : "a result differs", Wrong == 0);
}

struct STACK_PROBE {
  UINTN Where;
  UINT64 Value;
};

__attribute__((noinline)) INT32 OnDriverStack(VOID *Context) {
  auto *Probe = static_cast<STACK_PROBE *>(Context);
  volatile UINT8 Local = 1;
  Probe->Where = reinterpret_cast<UINTN>(&Local);
  Probe->Value *= 3;
  return 42;
}

VOID CheckStackSwitch() {
  STACK_PROBE Probe = {0, 14};
  const INT32 Result = RunOnDriverStack(OnDriverStack, &Probe);
  const UINTN Base = reinterpret_cast<UINTN>(gDriverStack);
  const BOOLEAN Inside = Probe.Where - Base < DRIVER_STACK_SIZE;
  Report("the work runs on the driver's stack and returns", Inside && Result == 42 && Probe.Value == 42 ? nullptr : "no",
         Inside && Result == 42 && Probe.Value == 42);
}

int Run(const CHAR8 *VectorDirectory) {
  Report("Armv8 SHA1 and SHA256 instructions reported by ID_AA64ISAR0_EL1", nullptr, ShaExtensionsAvailable());
  Report("Armv8 SHA512 instructions reported by ID_AA64ISAR0_EL1", nullptr, Sha512InstructionsAvailable());
  for (const ALGORITHM &Algorithm : Algorithms) {
    for (const CHAR8 *File : Algorithm.Files) CheckVectorFile(VectorDirectory, Algorithm, File);
    CheckPathsAgree(Algorithm);
  }
  CheckDivision();
  CheckBlockMemory();
  CheckStackSwitch();
  Write("aarch64 checks: ");
  WriteDecimal(gPassed);
  Write(" passed, ");
  WriteDecimal(gFailed);
  Write(" failed\n");
  return gFailed == 0 ? 0 : 1;
}

UINT64 Nanoseconds() {
  INT64 Time[2];
  (VOID) SystemCall(SysClockGetTime, ClockMonotonic, reinterpret_cast<INT64>(Time), 0);
  return static_cast<UINT64>(Time[0]) * 1000000000ULL + static_cast<UINT64>(Time[1]);
}

// MB/s of one path at one size: digests repeated for at least a fifth of a second.
UINT64 Throughput(const ALGORITHM &Algorithm, BOOLEAN Portable, UINTN Size) {
  UINT8 Out[64];
  UINT64 Bytes = 0;
  const UINT64 Start = Nanoseconds();
  UINT64 Elapsed = 0;
  while (Elapsed < 200000000ULL) {
    DigestOn(Algorithm, Portable, gMessage, Size, nullptr, 0, Out);
    Bytes += Size;
    Elapsed = Nanoseconds() - Start;
  }
  return Bytes * 1000 / Elapsed;  // bytes per microsecond
}

int Bench() {
  for (UINTN Index = 0; Index < sizeof(gMessage); Index++) gMessage[Index] = static_cast<UINT8>(Index * 131 + 7);
  const UINTN Sizes[] = {64, 1024, 1u << 20};
  Write("digest   size     portable MB/s  Armv8 MB/s  Armv8/portable x100\n");
  for (const ALGORITHM &Algorithm : Algorithms) {
    const BOOLEAN Present = Algorithm.Size >= 48 ? Sha512InstructionsAvailable() : ShaExtensionsAvailable();
    for (UINTN Size : Sizes) {
      const UINT64 Portable = Throughput(Algorithm, TRUE, Size);
      const UINT64 Armv8 = Present ? Throughput(Algorithm, FALSE, Size) : 0;
      Write(Algorithm.Name);
      Write("  ");
      WriteDecimal(Size);
      Write("  ");
      WriteDecimal(Portable);
      Write("  ");
      if (Present) {
        WriteDecimal(Armv8);
        Write("  ");
        WriteDecimal(Portable == 0 ? 0 : Armv8 * 100 / Portable);
      } else {
        Write("-  (no Armv8 instructions here)");
      }
      Write("\n");
    }
  }
  return 0;
}

}  // namespace

extern "C" [[noreturn]] VOID CheckMain(UINT64 *InitialStack) {
  // The kernel's initial stack: argc, then the argument pointers.
  const UINT64 Count = InitialStack[0];
  const auto *const *Arguments = reinterpret_cast<const CHAR8 *const *>(InitialStack + 1);
  int Status = 2;
  if (Count == 2 && StartsWith(Arguments[1], "--bench") && Arguments[1][7] == 0) {
    Status = Bench();
  } else if (Count == 2) {
    Status = Run(Arguments[1]);
  } else {
    Write("usage: aarch64_checks NIST_SHA_DIR | --bench\n");
  }
  (VOID) SystemCall(SysExitGroup, Status, 0, 0);
  for (;;) {
  }
}

// The entry point: SP holds argc and argv, 16-byte aligned.
extern "C" __attribute__((naked)) VOID _start() {
  __asm__ volatile(
      "mov x0, sp\n\t"
      "mov x29, xzr\n\t"
      "mov x30, xzr\n\t"
      "bl CheckMain\n\t");
}
