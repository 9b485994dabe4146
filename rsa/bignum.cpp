#include "rsa/bignum.h"

#include "driver/call_arena.h"

BIG_NUM *BigNumNew() {
  auto *Number = static_cast<BIG_NUM *>(ArenaAllocate(sizeof(BIG_NUM)));
  if (Number == nullptr) {
    return nullptr;
  }
  if (mp_init(Number) != MP_OKAY) {
    ArenaFree(Number);
    return nullptr;
  }
  return Number;
}

VOID BigNumFree(BIG_NUM *Number) {
  if (Number == nullptr) {
    return;
  }
  // A record whose initialisation failed has no digit array to give back.
  if (Number->dp != nullptr) {
    mp_clear(Number);
  }
  ArenaFree(Number);
}
