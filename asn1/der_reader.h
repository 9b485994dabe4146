// The one primitive layer of every DER parser: an element header at a time out of a window of caller
// memory (DerReadItem), and the cursor every walker steps with over it (Enter, Next, Optional,
// Leave), which keeps the first refusal's reason. OBJECT IDENTIFIERs are their content octets and
// compare as such, their arcs decoded for display; BIT STRING contents read as a mask. Nothing is
// allocated or copied; results point into the caller's buffer.
#ifndef ASN1_DER_READER_H_
#define ASN1_DER_READER_H_

#include "asn1/refusal.h"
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

// A decoded OBJECT IDENTIFIER, whatever it names. The content octets are what every comparison
// reads (DER gives each identifier one spelling); the arcs are for display only.
struct ALGORITHM_ID {
  UINT32 Arcs[OID_MAX_ARCS];  // entries beyond ArcCount are 0
  UINTN ArcCount;
  const UINT8 *Octets = nullptr;  // the content octets, in the caller's buffer or a constant; null when unset
  UINTN OctetCount = 0;
};


// Reads the element header at Data, Size octets available. The identifier must be in DER's one
// form: a tag number below 31 in the first octet, a higher one in at most four octets without a
// leading 0x80; a universal element constructed exactly when its type is (SEQUENCE, SET, EXTERNAL,
// EMBEDDED PDV, CHARACTER STRING). So must the length: definite, short below 128, long without a
// leading zero octet. A universal BOOLEAN must be one octet, 0x00 or 0xFF. 0 / -1.
// Reason, when given and still REFUSAL_NONE, receives the DER rule that refused.
INT32 DerReadItem(const UINT8 *Data, UINTN Size, DER_ITEM *Item, REFUSAL *Reason = nullptr);

// Decodes OID content octets into arcs (at most 20). Empty content gives 0 arcs. A subidentifier
// with a leading 0x80 octet or a value above 32 bits fails, so each arc list has one encoding and
// comparing arcs is comparing octets. 0 / -1.
// Oid->Octets points at Content. Reason as for DerReadItem.
INT32 DerDecodeOid(const UINT8 *Content, UINTN Length, ALGORITHM_ID *Oid, REFUSAL *Reason = nullptr);

// Decodes an OBJECT IDENTIFIER item just read (universal, tag 6, non-empty) and sets *Next just
// after it. 0 / -1.
INT32 DerReadOid(ALGORITHM_ID *Oid, const UINT8 **Next, const DER_ITEM *Item, REFUSAL *Reason = nullptr);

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

// OBJECT IDENTIFIER constants are their DER content octets (signedData 1.2.840.113549.1.7.2 is
// 2A 86 48 86 F7 0D 01 07 02) and compare as octets.
// True when Oid's content octets are exactly Octets: same count too, so a prefix or an extension
// never matches. An identifier without octets (arcs alone) matches nothing.
bool DerOidIsOctets(const ALGORITHM_ID &Oid, const UINT8 *Octets, UINTN Count);
template <UINTN N>
bool DerOidIs(const ALGORITHM_ID &Oid, const UINT8 (&Octets)[N]) {
  return DerOidIsOctets(Oid, Octets, N);
}
// Two identifiers are the same one.
bool DerSameOid(const ALGORITHM_ID &First, const ALGORITHM_ID &Second);
// Oid set to the constant Octets, arcs decoded for display.
VOID DerSetOid(ALGORITHM_ID *Oid, const UINT8 *Octets, UINTN Count);

// Records Why in *Reason unless a refusal is there already (the first one is kept), and returns -1,
// for a refusing routine's return statement. A null Reason records nothing.
inline INT32 DerRefuse(REFUSAL *Reason, REFUSAL Why) {
  if (Reason != nullptr && *Reason == REFUSAL_NONE) {
    *Reason = Why;
  }
  return -1;
}

// The DER cursor every walker uses: a window of caller memory (Base, Size), the offset of the next
// element in it, and the sink of the first refusal. A value: entering an element gives a new cursor
// over its content and moves this one past it, so every bound is a count of octets left in some
// window, never a pointer compare.
struct DER_CURSOR {
  const UINT8 *Base;
  UINTN Size;
  UINTN Offset;
  REFUSAL *Reason;
};

// What an element must be: its class and tag number as one value (tags are below 2^28).
typedef UINT32 DER_KIND;
constexpr DER_KIND DerKind(UINT8 Class, UINT32 Tag) { return (static_cast<UINT32>(Class) << 28) | Tag; }
constexpr DER_KIND DerContext(UINT32 Tag) { return DerKind(DER_CLASS_CONTEXT, Tag); }
constexpr DER_KIND DerUniversal(UINT32 Tag) { return DerKind(DER_CLASS_UNIVERSAL, Tag); }
constexpr DER_KIND DER_ANY = 0xFFFFFFFF;
constexpr DER_KIND DER_INTEGER = DerUniversal(DER_TAG_INTEGER);
constexpr DER_KIND DER_BIT_STRING = DerUniversal(DER_TAG_BIT_STRING);
constexpr DER_KIND DER_OCTET_STRING = DerUniversal(DER_TAG_OCTET_STRING);
constexpr DER_KIND DER_NULL = DerUniversal(DER_TAG_NULL);
constexpr DER_KIND DER_OID = DerUniversal(DER_TAG_OID);
constexpr DER_KIND DER_BOOLEAN = DerUniversal(DER_TAG_BOOLEAN);
constexpr DER_KIND DER_SEQUENCE = DerUniversal(DER_TAG_SEQUENCE);
constexpr DER_KIND DER_SET = DerUniversal(DER_TAG_SET);
constexpr DER_KIND DER_GENERALIZED_TIME = DerUniversal(DER_TAG_GENERALIZED_TIME);
inline DER_KIND DerKindOf(const DER_ITEM &Item) { return DerKind(Item.Class, Item.Tag); }

// A cursor at the start of Data/Size.
inline DER_CURSOR DerCursor(const UINT8 *Data, UINTN Size, REFUSAL *Reason) {
  return DER_CURSOR{Data, Data == nullptr ? 0 : Size, 0, Reason};
}
// A cursor over the content of Item, an element read from Outer, sharing its sink.
inline DER_CURSOR DerInside(const DER_CURSOR &Outer, const DER_ITEM &Item) {
  return DER_CURSOR{Item.Content, Item.Length, 0, Outer.Reason};
}
// A cursor over what is left of Cursor's window, sharing its sink.
inline DER_CURSOR DerRest(const DER_CURSOR &Cursor) {
  return DER_CURSOR{Cursor.Base + Cursor.Offset, Cursor.Size - Cursor.Offset, 0, Cursor.Reason};
}
inline bool DerAtEnd(const DER_CURSOR &Cursor) { return Cursor.Offset >= Cursor.Size; }
// The next element's first octet; only with octets left.
inline const UINT8 *DerHere(const DER_CURSOR &Cursor) { return Cursor.Base + Cursor.Offset; }
inline INT32 DerRefuse(const DER_CURSOR &Cursor, REFUSAL Why) { return DerRefuse(Cursor.Reason, Why); }

// Next: reads the next element, which must be of Kind (DER_ANY: whatever it is), and moves past it.
// No element left, or one of another kind, refuses with Why; a malformed header with its DER rule.
INT32 DerNext(DER_CURSOR *Cursor, DER_KIND Kind, DER_ITEM *Item, REFUSAL Why);
// Optional: reads the next element only when it is of Kind; true when it did. Nothing left or
// another kind is no refusal, and the cursor stays; a malformed header records its DER rule, which
// the walk then refuses with at its next read or its Leave.
bool DerOptional(DER_CURSOR *Cursor, DER_KIND Kind, DER_ITEM *Item);
// Enter: the next element must be a constructed element of Kind; *Inner becomes a cursor over its
// content and this cursor moves past it. 0 / -1.
INT32 DerEnter(DER_CURSOR *Cursor, DER_KIND Kind, DER_CURSOR *Inner, REFUSAL Why);
// Leave: the element Inner walks must hold nothing more; leftover octets refuse with Why.
inline INT32 DerLeave(const DER_CURSOR &Inner, REFUSAL Why) {
  return DerAtEnd(Inner) ? 0 : DerRefuse(Inner, Why);
}
// The next element must be an OBJECT IDENTIFIER; decoded into *Oid. 0 / -1.
INT32 DerNextOid(DER_CURSOR *Cursor, ALGORITHM_ID *Oid, REFUSAL Why);

// Offset just past Item from Base, Item read inside the window that starts at Base: cursors stay
// offsets, so no pointer is formed beyond the window.
inline UINTN DerEndOffset(const UINT8 *Base, const DER_ITEM &Item) {
  return static_cast<UINTN>(Item.Content - Base) + Item.Length;
}

#endif
