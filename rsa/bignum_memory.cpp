#include "rsa/bignum_memory.h"

#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"

extern "C" {

void *BigNumAllocate(size_t Size) { return ArenaAllocate(Size); }

// Arena blocks come back zero-filled.
void *BigNumAllocateZeroed(size_t Count, size_t Size) {
  if (Size != 0 && Count > ARENA_REGION_SIZE / Size) {
    return nullptr;
  }
  return ArenaAllocate(Count * Size);
}

// Blocks are never resized in place: allocate, copy, release. On failure the old block stays
// valid, as the library expects of realloc.
void *BigNumReallocate(void *Memory, size_t OldSize, size_t NewSize) {
  void *Moved = ArenaAllocate(NewSize);
  if (Moved == nullptr) {
    return nullptr;
  }
  if (Memory != nullptr) {
    MoveBytes(Moved, Memory, OldSize < NewSize ? OldSize : NewSize);
    ArenaFree(Memory);
  }
  return Moved;
}

void BigNumRelease(void *Memory, size_t) { ArenaFree(Memory); }
}
