// X509ParseName on the input, then comparison and rendering of what it parsed.
#include <cstring>

#include "asn1/x509_name.h"
#include "driver/base/call_arena.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  fuzz::UseParserArena();
  const fuzz::Exact der(std::vector<uint8_t>(bytes, bytes + size));
  X509_NAME name = {};
  const UINT8 *next = nullptr;
  if (X509ParseName(der.data(), der.size(), &name, &next) == 0) {
    fuzz::CheckWithin(der.data(), static_cast<size_t>(next - der.data()), der.data(), der.size(), "the name");
    if (name.Count > X509_NAME_MAX_ATTRIBUTES) __builtin_trap();
    if (X509CompareNames(&name, &name) != 0) __builtin_trap();
    // Rendering is cut to the buffer and always terminated.
    for (size_t room : {1, 2, 5, 64, 300}) {
      std::vector<CHAR8> text(room, 'x');
      X509NameToText(&name, text.data(), room);
      if (std::memchr(text.data(), 0, room) == nullptr) __builtin_trap();
    }
  }
  ArenaReset();
  return 0;
}
