// The one primitive layer of every DER parser: an element header at a time out of a window of caller
// memory, OBJECT IDENTIFIER contents as integer arcs, and BIT STRING contents as a mask. Nothing is
// allocated or copied; results point into the caller's buffer.
#ifndef ASN1_DER_READER_H_
#define ASN1_DER_READER_H_

#include "uefi/uefi_base.h"

// Universal tags the parsers use.
constexpr UINT32 DER_TAG_BOOLEAN = 1;
constexpr UINT32 DER_TAG_INTEGER = 2;
constexpr UINT32 DER_TAG_BIT_STRING = 3;
constexpr UINT32 DER_TAG_OCTET_STRING = 4;
constexpr UINT32 DER_TAG_NULL = 5;
constexpr UINT32 DER_TAG_OID = 6;
constexpr UINT32 DER_TAG_EXTERNAL = 8;
constexpr UINT32 DER_TAG_EMBEDDED_PDV = 11;
constexpr UINT32 DER_TAG_SEQUENCE = 16;
constexpr UINT32 DER_TAG_SET = 17;
constexpr UINT32 DER_TAG_UTC_TIME = 23;
constexpr UINT32 DER_TAG_GENERALIZED_TIME = 24;
constexpr UINT32 DER_TAG_CHARACTER_STRING = 29;
// The tag bits of an identifier octet; all five set means the number follows in further octets.
constexpr UINT8 DER_LOW_TAG_MASK = 0x1F;
// The most octets a high tag number may take: 28 bits, far above any tag a parser here reads.
constexpr UINTN DER_MAX_TAG_OCTETS = 4;

constexpr UINT8 DER_CLASS_UNIVERSAL = 0;
constexpr UINT8 DER_CLASS_APPLICATION = 1;
constexpr UINT8 DER_CLASS_CONTEXT = 2;
constexpr UINT8 DER_CLASS_PRIVATE = 3;

constexpr UINTN OID_MAX_ARCS = 20;

struct DER_ITEM {
  const UINT8 *Content;  // first content octet, inside the caller's buffer
  UINT8 Identifier;      // the first identifier octet as read
  UINT8 Class;           // 0 universal, 1 application, 2 context-specific, 3 private
  UINT8 Constructed;
  UINT32 Tag;
  UINT32 Length;         // content octets; never more than the window holds after the header
};

// A decoded OBJECT IDENTIFIER, whatever it names.
struct ALGORITHM_ID {
  UINT32 Arcs[OID_MAX_ARCS];  // entries beyond ArcCount are 0
  UINTN ArcCount;
};

// Reads the element header at Data, Size octets available. The identifier must be in DER's one
// form: a tag number below 31 in the first octet, a higher one in at most four octets without a
// leading 0x80; a universal element constructed exactly when its type is (SEQUENCE, SET, EXTERNAL,
// EMBEDDED PDV, CHARACTER STRING). So must the length: definite, short below 128, long without a
// leading zero octet. A universal BOOLEAN must be one octet, 0x00 or 0xFF. 0 / -1.
INT32 DerReadItem(const UINT8 *Data, UINTN Size, DER_ITEM *Item);

// Decodes OID content octets into arcs (at most 20). Empty content gives 0 arcs. A subidentifier
// with a leading 0x80 octet or a value above 32 bits fails, so each arc list has one encoding and
// comparing arcs is comparing octets. 0 / -1.
INT32 DerDecodeOid(const UINT8 *Content, UINTN Length, ALGORITHM_ID *Oid);

// Decodes an OBJECT IDENTIFIER item just read (universal, tag 6, non-empty) and sets *Next just
// after it. 0 / -1.
INT32 DerReadOid(ALGORITHM_ID *Oid, const UINT8 **Next, const DER_ITEM *Item);

// BIT STRING content as named bits: bit n of the result is named bit n (n < 32). The bits the first
// octet declares unused are not read, and a count above 7 leaves no bit to read.
UINT32 DerBitsToFlags(const UINT8 *Content, UINTN Length);

// True when Item is a BIT STRING in DER: an unused-bit count of 0 to 7, 0 when no data octet follows,
// and the unused bits of the last octet zero. Otherwise one value would have several spellings, or
// bits nobody meant to set could be read as set.
bool DerIsBitString(const DER_ITEM &Item);

// True when Item is an INTEGER in DER: non-empty, and no leading octet that only repeats the sign of
// the next one (00 before a clear top bit, FF before a set one). Any other spelling of the same value
// is BER, and would let one number be written several ways.
bool DerIsMinimalInteger(const DER_ITEM &Item);

// True when Item is the universal element with this tag; elements are told apart by class and tag
// (DerReadItem has checked the constructed bit against the tag).
inline bool DerIsUniversal(const DER_ITEM &Item, UINT32 Tag) {
  return Item.Class == DER_CLASS_UNIVERSAL && Item.Tag == Tag;
}

// True when Item is the context-specific element [Tag], as optional and tagged fields are marked.
inline bool DerIsContext(const DER_ITEM &Item, UINT32 Tag) {
  return Item.Class == DER_CLASS_CONTEXT && Item.Tag == Tag;
}

// True when Oid is exactly Arcs: same arc count too, so a prefix or an extension never matches.
template <UINTN N>
bool DerOidIs(const ALGORITHM_ID &Oid, const UINT32 (&Arcs)[N]) {
  if (Oid.ArcCount != N) {
    return false;
  }
  for (UINTN Index = 0; Index < N; Index++) {
    if (Oid.Arcs[Index] != Arcs[Index]) {
      return false;
    }
  }
  return true;
}

// Offset just past Item from Base: cursors stay offsets, so no pointer is formed beyond the window.
inline UINTN DerEndOffset(const UINT8 *Base, const DER_ITEM &Item) {
  return static_cast<UINTN>(Item.Content - Base) + Item.Length;
}

// Reads the element at offset At of the window Base/Size; At at or past the end is no element. 0 / -1.
inline INT32 DerReadAt(const UINT8 *Base, UINTN Size, UINTN At, DER_ITEM *Item) {
  if (At >= Size) {
    return -1;
  }
  return DerReadItem(Base + At, Size - At, Item);
}

// Reads the first element inside constructed Outer, bounded by Outer's content. 0 / -1.
inline INT32 DerReadFirst(const DER_ITEM &Outer, DER_ITEM *Item) {
  return DerReadItem(Outer.Content, Outer.Length, Item);
}

#endif
