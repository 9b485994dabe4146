// Allocation-failure injection for the call arena, for one test binary only. That binary is linked
// with -Wl,--wrap=_Z13ArenaAllocatem, so every driver object's reference to ArenaAllocate (the
// LibTomMath hooks in rsa/bignum_memory.cpp included) reaches the wrapper in arena_fault.cpp, which
// counts the call and either fails it or hands it on to the real allocator. No driver source
// changes, and binaries linked without the option never see the wrapper.
//
// Not thread-safe: the driver serves one call at a time, and so does a test.
#ifndef HOST_ARENA_FAULT_H_
#define HOST_ARENA_FAULT_H_

namespace host {

class ArenaFaults {
 public:
  ArenaFaults() = delete;

  // Restarts the count at zero and makes the nth ArenaAllocate from now on (counted from 1) return
  // null without touching the arena; every other call goes through. nth 0 only counts.
  static void Arm(unsigned nth);
  // Restarts the count at zero; nothing fails.
  static void Disarm() { Arm(0); }
  // ArenaAllocate calls since the last Arm or Disarm, the failed one included.
  static unsigned Count();
  // True once the armed failure has been handed out.
  static bool Fired();
};

}  // namespace host

#endif
