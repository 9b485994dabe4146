// BigNumToMontgomery against the library's own division. Input: a 16-bit modulus length, the modulus
// (big-endian), then the value; the value is first reduced below the modulus by the library, and
// Value·R mod n by our long division must equal the library's remainder of Value shifted by the
// modulus's digit count.
#include "driver/base/call_arena.h"
#include "fuzz/fuzz_support.h"
#include "rsa/bignum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  fuzz::UseParserArena();
  fuzz::Input input(bytes, size);
  const std::vector<uint8_t> modulus_bytes = input.Bytes(input.U16() % 1025);  // up to 8,200 bits
  const std::vector<uint8_t> value_bytes = input.Bytes(1025);
  BIG_NUM *modulus = BigNumNew();
  BIG_NUM *value = BigNumNew();
  BIG_NUM *ours = BigNumNew();
  BIG_NUM *theirs = BigNumNew();
  if (modulus != nullptr && value != nullptr && ours != nullptr && theirs != nullptr &&
      BigNumFromBytes(modulus, modulus_bytes.data(), modulus_bytes.size()) == 0 &&
      BigNumFromBytes(value, value_bytes.data(), value_bytes.size()) == 0) {
    if (mp_iszero(modulus)) {
      if (BigNumToMontgomery(ours, value, modulus) != -1) __builtin_trap();
    } else if (mp_mod(value, modulus, value) == MP_OKAY && mp_copy(value, theirs) == MP_OKAY &&
               mp_lshd(theirs, modulus->used) == MP_OKAY && mp_mod(theirs, modulus, theirs) == MP_OKAY) {
      if (BigNumToMontgomery(ours, value, modulus) != 0 || mp_cmp(ours, theirs) != MP_EQ ||
          ours->used > modulus->used) {
        __builtin_trap();
      }
    }
  }
  BigNumFree(theirs);
  BigNumFree(ours);
  BigNumFree(value);
  BigNumFree(modulus);
  ArenaReset();
  return 0;
}
