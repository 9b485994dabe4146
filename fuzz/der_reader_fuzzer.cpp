// The DER cursor over the input, walking every element it finds (into constructed ones too), with
// DerDecodeOid on each OBJECT IDENTIFIER and DerBitsToFlags on each BIT STRING. Every element read
// must lie inside its window, every step must move the cursor on, a refused step must leave it
// where it was and name a reason, and Leave must refuse exactly when octets are left.
#include "asn1/der_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

void Walk(DER_CURSOR cursor, int depth) {
  while (!DerAtEnd(cursor)) {
    const UINTN before = cursor.Offset;
    REFUSAL *const sink = cursor.Reason;
    *sink = REFUSAL_NONE;
    DER_ITEM item;
    if (DerNext(&cursor, DER_ANY, &item, REFUSAL_UNEXPLAINED) != 0) {
      if (cursor.Offset != before || *sink == REFUSAL_NONE) __builtin_trap();
      if (DerLeave(cursor, X509_FAILURE_TRAILING_FIELDS) == 0) __builtin_trap();
      return;
    }
    fuzz::CheckWithin(item.Content, item.Length, cursor.Base + before, cursor.Size - before, "an element");
    if (cursor.Offset <= before || cursor.Offset > cursor.Size) __builtin_trap();
    if (item.Class == DER_CLASS_UNIVERSAL && item.Tag == DER_TAG_OID) {
      ALGORITHM_ID oid;
      if (DerDecodeOid(item.Content, item.Length, &oid) == 0 && item.Length > 0 &&
          (oid.ArcCount > OID_MAX_ARCS || !DerOidIsOctets(oid, item.Content, item.Length))) {
        __builtin_trap();
      }
    }
    if (item.Class == DER_CLASS_UNIVERSAL && item.Tag == DER_TAG_BIT_STRING) (void)DerBitsToFlags(item.Content, item.Length);
    if (item.Constructed && depth < 32) Walk(DerInside(cursor, item), depth + 1);
  }
  if (DerLeave(cursor, X509_FAILURE_TRAILING_FIELDS) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  const fuzz::Exact der(std::vector<uint8_t>(bytes, bytes + size));
  REFUSAL reason = REFUSAL_NONE;
  Walk(DerCursor(der.data(), der.size(), &reason), 0);
  return 0;
}
