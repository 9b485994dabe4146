// The big-integer library's memory hooks. Every digit array it creates lives in the call arena, so
// it dies with the reset at the end of the call and needs no firmware allocator after
// ExitBootServices.
#ifndef RSA_BIGNUM_MEMORY_H_
#define RSA_BIGNUM_MEMORY_H_

#include <stddef.h>

extern "C" {
void *BigNumAllocate(size_t Size);
void *BigNumAllocateZeroed(size_t Count, size_t Size);
void *BigNumReallocate(void *Memory, size_t OldSize, size_t NewSize);
void BigNumRelease(void *Memory, size_t Size);
}

#endif
