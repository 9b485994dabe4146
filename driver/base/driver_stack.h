// The driver's own stack. At runtime the protocol is called from inside an operating system's call
// into firmware, on a kernel stack of as little as 16 KiB, while the big-integer library's general
// exponentiation alone takes about 15 KiB of stack. The deep work of a call therefore runs on this static stack in the image
// (relocated with it, so it needs no conversion), and the caller's stack carries only the entry
// frames. Calls never overlap, so one stack serves them all.
#ifndef DRIVER_BASE_DRIVER_STACK_H_
#define DRIVER_BASE_DRIVER_STACK_H_

#include "uefi/uefi_base.h"

// Room for the deepest call (under 16 KiB, whatever the exponent) and for whatever an interrupt taken
// while it runs pushes onto the current stack.
constexpr UINTN DRIVER_STACK_SIZE = 64 * 1024;

alignas(16) extern UINT8 gDriverStack[DRIVER_STACK_SIZE];

using DRIVER_STACK_WORK = INT32 (*)(VOID *Context);

// Runs Work(Context) on the driver's stack and returns its result. Under AddressSanitizer, which
// keeps its own shadow of the stack, the work runs on the caller's stack instead.
INT32 RunOnDriverStack(DRIVER_STACK_WORK Work, VOID *Context);

#endif
