// The switch to the driver's stack on AArch64 (driver_stack.cpp has the rest).
#include "driver/base/driver_stack.h"

// Switches SP to StackTop (16-byte aligned), calls Work(Context) there and switches back. The
// caller's SP is kept in the frame pointer x29, which the procedure call standard preserves across
// the call; the link register is saved beside it on the caller's stack.
extern "C" __attribute__((naked)) INT32 DriverStackSwitch(DRIVER_STACK_WORK Work, VOID *Context, VOID *StackTop) {
  __asm__ volatile(
      "stp x29, x30, [sp, #-16]!\n\t"
      "mov x29, sp\n\t"
      "mov sp, x2\n\t"
      "mov x16, x0\n\t"
      "mov x0, x1\n\t"
      "blr x16\n\t"
      "mov sp, x29\n\t"
      "ldp x29, x30, [sp], #16\n\t"
      "ret\n\t");
}
