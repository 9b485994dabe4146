#include "driver/base/call_arena.h"

#include "driver/base/base_library.h"
#include "driver/base/driver_state.h"

VOID ArenaWriteHeader(VOID *Region) {
  auto *Base = static_cast<UINT8 *>(Region);
  auto *Arena = static_cast<CALL_ARENA *>(Region);
  Arena->DataStart = Base + ARENA_HEADER_SIZE;
  Arena->DataSize = ARENA_DATA_SIZE;
  Arena->LowestDescriptor = nullptr;
  Arena->TopDescriptor = reinterpret_cast<ARENA_BLOCK_DESCRIPTOR *>(Base + ARENA_TOP_DESCRIPTOR_OFFSET);
  Arena->HighWater = Arena->DataStart;
}

VOID ArenaReset() {
  CALL_ARENA *Arena = gCallArena;
  if (Arena == nullptr) {
    return;
  }
  if (Arena->DataSize != 0) {
    FillBytes(Arena->DataStart, Arena->DataSize, 0);
  }
  Arena->LowestDescriptor = Arena->TopDescriptor;
  Arena->TopDescriptor->Block = Arena->DataStart;
  Arena->TopDescriptor->Units = 0;
  Arena->TopDescriptor->InUse = 0;
  Arena->HighWater = Arena->DataStart;
}

// Offsets from DataStart keep every bound a comparison of lengths.
static UINTN OffsetOf(const CALL_ARENA *Arena, const VOID *Pointer) {
  return reinterpret_cast<UINTN>(Pointer) - reinterpret_cast<UINTN>(Arena->DataStart);
}

VOID *ArenaAllocate(UINTN Size) {
  CALL_ARENA *Arena = gCallArena;
  if (Arena == nullptr) {
    return nullptr;
  }
  if (Arena->LowestDescriptor == nullptr) {
    ArenaReset();
  }
  if (Size > ARENA_MAX_UNITS * ARENA_UNIT_SIZE) {
    return nullptr;
  }
  // A 0-byte request still takes a unit of its own: a zero-unit block in use would share its
  // address with the next block placed, and freeing one would release the other.
  UINTN Units = (Size + ARENA_UNIT_SIZE - 1) / ARENA_UNIT_SIZE;
  if (Units == 0) {
    Units = 1;
  }

  for (ARENA_BLOCK_DESCRIPTOR *Slot = Arena->LowestDescriptor; Slot <= Arena->TopDescriptor; Slot++) {
    if (Slot->InUse == 0 && Slot->Units >= Units) {
      Slot->InUse = 1;
      return Slot->Block;
    }
  }

  ARENA_BLOCK_DESCRIPTOR *Lowest = Arena->LowestDescriptor;
  const UINTN Start = OffsetOf(Arena, Lowest->Block) + Lowest->Units * ARENA_UNIT_SIZE;
  const UINTN End = Start + Units * ARENA_UNIT_SIZE;
  // Only the empty placeholder a reset leaves in the top slot is taken over.
  const bool TakeOver = Lowest->Units == 0 && Lowest->InUse == 0;
  const UINTN LowestOffset = OffsetOf(Arena, Lowest);
  if (!TakeOver && LowestOffset < sizeof(ARENA_BLOCK_DESCRIPTOR)) {
    return nullptr;
  }
  const UINTN SlotOffset = TakeOver ? LowestOffset : LowestOffset - sizeof(ARENA_BLOCK_DESCRIPTOR);

  if (End > OffsetOf(Arena, Arena->HighWater)) {
    Arena->HighWater = reinterpret_cast<UINT8 *>(reinterpret_cast<UINTN>(Arena->DataStart) + End);
  }
  if (End >= SlotOffset) {
    return nullptr;
  }

  auto *Slot = reinterpret_cast<ARENA_BLOCK_DESCRIPTOR *>(Arena->DataStart + SlotOffset);
  Arena->LowestDescriptor = Slot;
  Slot->Block = Arena->DataStart + Start;
  Slot->Units = static_cast<UINT8>(Units);
  Slot->InUse = 1;
  return Slot->Block;
}

VOID ArenaFree(VOID *Block) {
  CALL_ARENA *Arena = gCallArena;
  if (Arena == nullptr) {
    return;
  }
  if (Arena->LowestDescriptor == nullptr) {
    ArenaReset();
  }
  for (ARENA_BLOCK_DESCRIPTOR *Slot = Arena->LowestDescriptor; Slot <= Arena->TopDescriptor; Slot++) {
    if (Slot->InUse == 1 && Slot->Block == Block) {
      Slot->InUse = 0;
      if (Slot->Units != 0) {
        FillBytes(Slot->Block, Slot->Units * ARENA_UNIT_SIZE, 0);
      }
      return;
    }
  }
}
