// DerReadItem over the input, walking every element it finds (into constructed ones too), with
// DerDecodeOid on each OBJECT IDENTIFIER and DerBitsToFlags on each BIT STRING. Every element read
// must lie inside its window.
#include "asn1/der_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

void Walk(const UINT8 *data, size_t size, int depth) {
  size_t at = 0;
  while (at < size) {
    DER_ITEM item;
    if (DerReadItem(data + at, size - at, &item) != 0) return;
    fuzz::CheckWithin(item.Content, item.Length, data + at, size - at, "an element");
    if (item.Class == DER_CLASS_UNIVERSAL && item.Tag == DER_TAG_OID) {
      ALGORITHM_ID oid;
      if (DerDecodeOid(item.Content, item.Length, &oid) == 0 && oid.ArcCount > OID_MAX_ARCS) __builtin_trap();
    }
    if (item.Class == DER_CLASS_UNIVERSAL && item.Tag == DER_TAG_BIT_STRING) (void)DerBitsToFlags(item.Content, item.Length);
    if (item.Constructed && depth < 32) Walk(item.Content, item.Length, depth + 1);
    const size_t end = static_cast<size_t>(item.Content - data) + item.Length;
    if (end <= at) __builtin_trap();  // every element moves the cursor on
    at = end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  const fuzz::Exact der(std::vector<uint8_t>(bytes, bytes + size));
  Walk(der.data(), der.size(), 0);
  return 0;
}
