// The call arena: the driver's only dynamic memory. One 64 KiB runtime-pool region, carved into
// zero-filled blocks of whole 128-byte units and wiped at the start and end of every call that uses
// it. Descriptors grow down from the top of the region while blocks grow up from the header.
#ifndef DRIVER_BASE_CALL_ARENA_H_
#define DRIVER_BASE_CALL_ARENA_H_

#include "uefi/uefi_base.h"

constexpr UINTN ARENA_REGION_SIZE = 65536;
constexpr UINTN ARENA_UNIT_SIZE = 128;
constexpr UINTN ARENA_MAX_UNITS = 255;

struct ARENA_BLOCK_DESCRIPTOR {
  UINT8 *Block;
  UINT8 Units;
  UINT8 InUse;
  UINT8 Reserved[6];
};

struct CALL_ARENA {
  UINT8 *DataStart;
  UINTN DataSize;
  ARENA_BLOCK_DESCRIPTOR *LowestDescriptor;  // newest slot in use; null until the first reset
  ARENA_BLOCK_DESCRIPTOR *TopDescriptor;
  UINT8 *HighWater;                          // highest block end asked for since the last reset: a placement refused for want of room raises it too
};

constexpr UINTN ARENA_HEADER_SIZE = sizeof(CALL_ARENA);
constexpr UINTN ARENA_DATA_SIZE = ARENA_REGION_SIZE - ARENA_HEADER_SIZE;
constexpr UINTN ARENA_TOP_DESCRIPTOR_OFFSET = ARENA_REGION_SIZE - sizeof(ARENA_BLOCK_DESCRIPTOR);

static_assert(sizeof(ARENA_BLOCK_DESCRIPTOR) == 16, "descriptor slot is 16 bytes");
static_assert(ARENA_HEADER_SIZE == 40, "header is 40 bytes");

// Writes the header into a fresh ARENA_REGION_SIZE region; the region's contents are cleared by the
// first reset, not here.
VOID ArenaWriteHeader(VOID *Region);

// A zero-filled block of at least Size bytes (a 0-byte request takes one unit), or null.
VOID *ArenaAllocate(UINTN Size);

// Releases and zeroes a block that ArenaAllocate handed out; any other pointer is ignored.
VOID ArenaFree(VOID *Block);

// Zeroes everything behind the header and forgets every block.
VOID ArenaReset();

#endif
