#include "host/arena_fault.h"

#include "driver/base/call_arena.h"

namespace {

unsigned g_count = 0;
unsigned g_fail_at = 0;  // 0: none

}  // namespace

// The linker binds the driver's references to ArenaAllocate here and __real_ to the driver's own
// definition; the names are the Itanium mangling of VOID *ArenaAllocate(UINTN).
extern "C" VOID *__real__Z13ArenaAllocatem(UINTN Size);
extern "C" VOID *__wrap__Z13ArenaAllocatem(UINTN Size);

extern "C" VOID *__wrap__Z13ArenaAllocatem(UINTN Size) {
  if (++g_count == g_fail_at) return nullptr;
  return __real__Z13ArenaAllocatem(Size);
}

namespace host {

void ArenaFaults::Arm(unsigned nth) {
  g_count = 0;
  g_fail_at = nth;
}

unsigned ArenaFaults::Count() { return g_count; }

bool ArenaFaults::Fired() { return g_fail_at != 0 && g_count >= g_fail_at; }

}  // namespace host
