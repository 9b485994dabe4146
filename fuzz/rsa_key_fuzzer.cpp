// RsaKeyFromDer on the input, and one public operation with the key it builds over a value taken
// from the input's end.
#include "driver/base/call_arena.h"
#include "fuzz/fuzz_support.h"
#include "rsa/rsa_key.h"
#include "rsa/rsa_public_operation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  fuzz::UseParserArena();
  const fuzz::Exact der(std::vector<uint8_t>(bytes, bytes + size));
  RSA_PUBLIC_KEY *key = RsaKeyFromDer(der.data(), der.size());
  if (key != nullptr) {
    const size_t take = size < 64 ? size : 64;
    const fuzz::Exact value(std::vector<uint8_t>(bytes + size - take, bytes + size));
    UINT8 out[1024];
    UINTN out_size = sizeof(out);
    // Large keys would make a run crawl; the key reader is what is fuzzed here.
    if (mp_count_bits(key->Modulus) <= 4096) {
      if (RsaPublicOperation(value.data(), static_cast<INT32>(value.size()), out, &out_size, key) == 0 &&
          out_size > sizeof(out)) {
        __builtin_trap();
      }
    }
    RsaKeyFree(key);
  }
  ArenaReset();
  return 0;
}
