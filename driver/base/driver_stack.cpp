#include "driver/base/driver_stack.h"

alignas(16) UINT8 gDriverStack[DRIVER_STACK_SIZE];

#if defined(__x86_64__)
// Switches RSP to StackTop (16-byte aligned), calls Work(Context) there and switches back. The
// caller's RSP is kept in RBP, which both calling conventions preserve across the call. The
// AArch64 switch is in driver_stack_aarch64.cpp.
extern "C" __attribute__((naked)) INT32 DriverStackSwitch(DRIVER_STACK_WORK Work, VOID *Context, VOID *StackTop) {
#if defined(_WIN64)
  // Microsoft x64: Work in RCX, Context in RDX, StackTop in R8; the callee gets 32 bytes of shadow space.
  __asm__ volatile(
      "pushq %rbp\n\t"
      "movq %rsp, %rbp\n\t"
      "movq %r8, %rsp\n\t"
      "subq $32, %rsp\n\t"
      "movq %rcx, %rax\n\t"
      "movq %rdx, %rcx\n\t"
      "callq *%rax\n\t"
      "movq %rbp, %rsp\n\t"
      "popq %rbp\n\t"
      "retq\n\t");
#else
  // System V (the host build's internal calls): Work in RDI, Context in RSI, StackTop in RDX.
  __asm__ volatile(
      "pushq %rbp\n\t"
      "movq %rsp, %rbp\n\t"
      "movq %rdx, %rsp\n\t"
      "movq %rdi, %rax\n\t"
      "movq %rsi, %rdi\n\t"
      "callq *%rax\n\t"
      "movq %rbp, %rsp\n\t"
      "popq %rbp\n\t"
      "retq\n\t");
#endif
}
#else
extern "C" INT32 DriverStackSwitch(DRIVER_STACK_WORK Work, VOID *Context, VOID *StackTop);
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRIVER_STACK_UNDER_ASAN 1
#endif
#endif

INT32 RunOnDriverStack(DRIVER_STACK_WORK Work, VOID *Context) {
#if defined(DRIVER_STACK_UNDER_ASAN)
  return Work(Context);
#else
  return DriverStackSwitch(Work, Context, gDriverStack + DRIVER_STACK_SIZE);
#endif
}
