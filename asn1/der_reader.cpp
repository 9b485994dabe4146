#include "asn1/der_reader.h"

#include "asn1/refusal.h"
#include "driver/base/base_library.h"

// X.690 8.9-8.11, 8.18-8.20: SEQUENCE and SET, and the types defined as a tagged SEQUENCE (EXTERNAL,
// EMBEDDED PDV, CHARACTER STRING), are always constructed. DER (10.2) writes every string primitive,
// and the other universal types have only the primitive form, so every other universal element is
// primitive; otherwise one value has two spellings, and a reader that looks at the tag alone takes
// either.
static bool DerUniversalIsConstructed(UINT32 Tag) {
  return Tag == DER_TAG_SEQUENCE || Tag == DER_TAG_SET || Tag == DER_TAG_EXTERNAL || Tag == DER_TAG_EMBEDDED_PDV ||
         Tag == DER_TAG_CHARACTER_STRING;
}

// Every bound in the readers below is a count of octets left, compared before the octet is read.

// The identifier octets at Data[*At...] into Item; *At moves past them. Tag numbers of 31 and above
// follow in base-128 octets. DER spells each number one way: the low form below 31, no leading 0x80
// octet above, and at most four octets (numbers below 2^28) so the number fits its field instead of
// wrapping onto another tag. 0 / -1.
static INT32 ReadIdentifier(const UINT8 *Data, UINTN Size, UINTN *At, DER_ITEM *Item, REFUSAL *Reason) {
  const UINT8 First = Data[(*At)++];
  Item->Identifier = First;
  Item->Class = static_cast<UINT8>(First >> 6);
  Item->Constructed = (First & 0x20) != 0 ? 1 : 0;
  UINT32 Tag = First & DER_LOW_TAG_MASK;
  if (Tag == DER_LOW_TAG_MASK) {
    Tag = 0;
    for (UINTN Count = 0;; Count++) {
      if (*At >= Size) {
        return DerRefuse(Reason, DER_FAILURE_TAG_TRUNCATED);
      }
      if (Count == DER_MAX_TAG_OCTETS) {
        return DerRefuse(Reason, DER_FAILURE_TAG_TOO_LONG);
      }
      const UINT8 Octet = Data[(*At)++];
      if (Count == 0 && Octet == 0x80) {
        return DerRefuse(Reason, DER_FAILURE_TAG_NOT_MINIMAL);
      }
      Tag = (Tag << 7) | (Octet & 0x7F);
      if ((Octet & 0x80) == 0) {
        break;
      }
    }
    if (Tag < DER_LOW_TAG_MASK) {
      return DerRefuse(Reason, DER_FAILURE_TAG_NOT_MINIMAL);
    }
  }
  Item->Tag = Tag;
  if (Item->Class == DER_CLASS_UNIVERSAL && Item->Constructed != (DerUniversalIsConstructed(Tag) ? 1 : 0)) {
    return DerRefuse(Reason, DER_FAILURE_CONSTRUCTED_BIT);
  }
  return 0;
}

// The length octets at Data[*At...] into *Length; *At moves past them. 0 / -1.
static INT32 ReadLength(const UINT8 *Data, UINTN Size, UINTN *At, UINT32 *Length, REFUSAL *Reason) {
  if (*At >= Size) {
    return DerRefuse(Reason, DER_FAILURE_LENGTH_MISSING);
  }
  const UINT8 LengthOctet = Data[(*At)++];
  if (LengthOctet == 0xFF) {
    return DerRefuse(Reason, DER_FAILURE_LENGTH_RESERVED);
  }
  if (LengthOctet < 0x80) {
    *Length = LengthOctet;
    return 0;
  }
  const UINTN Count = LengthOctet & 0x7F;
  // 0x80 alone is the indefinite form, which DER has not.
  if (Count == 0) {
    return DerRefuse(Reason, DER_FAILURE_LENGTH_INDEFINITE);
  }
  if (Count > 4 || Count > Size - *At) {
    return DerRefuse(Reason, DER_FAILURE_LENGTH_TOO_LONG);
  }
  UINT32 Value = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    Value = (Value << 8) | Data[(*At)++];
  }
  // DER spells each length one way only: the short form below 128, no leading zero octet above.
  if (Value < 0x80 || (Count > 1 && (Value >> (8 * (Count - 1))) == 0)) {
    return DerRefuse(Reason, DER_FAILURE_LENGTH_NOT_MINIMAL);
  }
  *Length = Value;
  return 0;
}

INT32 DerReadItem(const UINT8 *Data, UINTN Size, DER_ITEM *Item, REFUSAL *Reason) {
  FillBytes(Item, sizeof(*Item), 0);
  if (Data == nullptr || Size == 0) {
    return DerRefuse(Reason, DER_FAILURE_EMPTY);
  }
  UINTN At = 0;
  UINT32 Length = 0;
  if (ReadIdentifier(Data, Size, &At, Item, Reason) != 0 || ReadLength(Data, Size, &At, &Length, Reason) != 0) {
    return -1;
  }
  if (Length > Size - At) {
    return DerRefuse(Reason, DER_FAILURE_CONTENT_TRUNCATED);
  }
  Item->Length = Length;
  Item->Content = Data + At;

  if (Item->Class == DER_CLASS_UNIVERSAL && Item->Tag == DER_TAG_BOOLEAN &&
      (Length != 1 || (Item->Content[0] != 0x00 && Item->Content[0] != 0xFF))) {
    return DerRefuse(Reason, DER_FAILURE_BAD_BOOLEAN);
  }
  return 0;
}

INT32 DerDecodeOid(const UINT8 *Content, UINTN Length, ALGORITHM_ID *Oid, REFUSAL *Reason) {
  FillBytes(Oid, sizeof(*Oid), 0);
  Oid->Octets = Content;
  Oid->OctetCount = Length;
  UINTN At = 0;
  while (At < Length) {
    UINT32 Value = 0;
    for (;;) {
      if (At >= Length) {
        return DerRefuse(Reason, DER_FAILURE_OID_TRUNCATED);
      }
      const UINT8 Octet = Content[At++];
      // A subidentifier opening with 0x80 pads its value with zero bits: a second spelling of the
      // same arc. One whose value needs more than 32 bits would wrap onto another arc.
      if ((Value == 0 && Octet == 0x80) || Value > (0xFFFFFFFFU >> 7)) {
        return DerRefuse(Reason, DER_FAILURE_OID_BAD_ARC);
      }
      Value = (Value << 7) | (Octet & 0x7F);
      if ((Octet & 0x80) == 0) {
        break;
      }
    }
    if (Oid->ArcCount == OID_MAX_ARCS) {
      return DerRefuse(Reason, DER_FAILURE_OID_TOO_MANY_ARCS);
    }
    if (Oid->ArcCount == 0) {
      // The first subidentifier carries two arcs: 40 * first + second, the first at most 2.
      const UINT32 First = Value / 40 > 2 ? 2 : Value / 40;
      Oid->Arcs[0] = First;
      Oid->Arcs[1] = Value - 40 * First;
      Oid->ArcCount = 2;
    } else {
      Oid->Arcs[Oid->ArcCount++] = Value;
    }
  }
  return 0;
}

INT32 DerReadOid(ALGORITHM_ID *Oid, const UINT8 **Next, const DER_ITEM *Item, REFUSAL *Reason) {
  if (Item->Length == 0 || !DerIsUniversal(*Item, DER_TAG_OID)) {
    return DerRefuse(Reason, DER_FAILURE_NOT_OID);
  }
  *Next = Item->Content + Item->Length;
  return DerDecodeOid(Item->Content, Item->Length, Oid, Reason);
}

bool DerOidIsOctets(const ALGORITHM_ID &Oid, const UINT8 *Octets, UINTN Count) {
  return Oid.Octets != nullptr && Oid.OctetCount != 0 && Oid.OctetCount == Count && Octets != nullptr &&
         CompareBytes(Oid.Octets, Octets, Count) == 0;
}

bool DerSameOid(const ALGORITHM_ID &First, const ALGORITHM_ID &Second) {
  return DerOidIsOctets(First, Second.Octets, Second.OctetCount);
}

VOID DerSetOid(ALGORITHM_ID *Oid, const UINT8 *Octets, UINTN Count) { DerDecodeOid(Octets, Count, Oid); }

INT32 DerNext(DER_CURSOR *Cursor, DER_KIND Kind, DER_ITEM *Item, REFUSAL Why) {
  // A missing element is the field's refusal; a malformed one is its DER rule's.
  if (DerAtEnd(*Cursor)) {
    FillBytes(Item, sizeof(*Item), 0);
    return DerRefuse(*Cursor, Why);
  }
  if (DerReadItem(DerHere(*Cursor), Cursor->Size - Cursor->Offset, Item, Cursor->Reason) != 0) {
    return DerRefuse(*Cursor, Why);
  }
  if (Kind != DER_ANY && DerKindOf(*Item) != Kind) {
    return DerRefuse(*Cursor, Why);
  }
  Cursor->Offset = DerEndOffset(Cursor->Base, *Item);
  return 0;
}

bool DerOptional(DER_CURSOR *Cursor, DER_KIND Kind, DER_ITEM *Item) {
  if (DerAtEnd(*Cursor) ||
      DerReadItem(DerHere(*Cursor), Cursor->Size - Cursor->Offset, Item, Cursor->Reason) != 0 ||
      DerKindOf(*Item) != Kind) {
    return false;
  }
  Cursor->Offset = DerEndOffset(Cursor->Base, *Item);
  return true;
}

INT32 DerEnter(DER_CURSOR *Cursor, DER_KIND Kind, DER_CURSOR *Inner, REFUSAL Why) {
  // Peeked on a copy, so that a primitive element of the kind leaves the cursor where it was.
  DER_CURSOR Walk = *Cursor;
  DER_ITEM Element;
  if (DerNext(&Walk, Kind, &Element, Why) != 0 || Element.Constructed == 0) {
    return DerRefuse(*Cursor, Why);
  }
  *Inner = DerInside(Walk, Element);
  *Cursor = Walk;
  return 0;
}

INT32 DerNextOid(DER_CURSOR *Cursor, ALGORITHM_ID *Oid, REFUSAL Why) {
  DER_ITEM Item;
  const UINT8 *After = nullptr;
  if (DerNext(Cursor, DER_ANY, &Item, Why) != 0 || DerReadOid(Oid, &After, &Item, Cursor->Reason) != 0) {
    return DerRefuse(*Cursor, Why);
  }
  return 0;
}

bool DerIsMinimalInteger(const DER_ITEM &Item) {
  if (!DerIsUniversal(Item, DER_TAG_INTEGER) || Item.Length == 0) {
    return false;
  }
  if (Item.Length == 1) {
    return true;
  }
  const UINT8 First = Item.Content[0];
  const UINT8 SecondTop = Item.Content[1] & 0x80;
  return !((First == 0x00 && SecondTop == 0) || (First == 0xFF && SecondTop != 0));
}

static UINT32 ReverseBits(UINT8 Octet) {
  UINT32 Reversed = 0;
  for (int Bit = 0; Bit < 8; Bit++) {
    Reversed |= ((Octet >> Bit) & 1U) << (7 - Bit);
  }
  return Reversed;
}

UINT32 DerBitsToFlags(const UINT8 *Content, UINTN Length) {
  if (Length == 0 || Content[0] > 7) {
    return 0;
  }
  UINT32 Flags = 0;
  // Octet 0 counts the unused trailing bits; named bits start with the first data octet's top bit.
  for (UINTN Octet = 1; Octet <= 4 && Octet < Length; Octet++) {
    UINT8 Bits = Content[Octet];
    if (Octet == Length - 1) {
      Bits = static_cast<UINT8>(Bits & (0xFFU << Content[0]));
    }
    Flags |= ReverseBits(Bits) << (8 * (Octet - 1));
  }
  return Flags;
}

bool DerIsBitString(const DER_ITEM &Item) {
  if (!DerIsUniversal(Item, DER_TAG_BIT_STRING) || Item.Length == 0) {
    return false;
  }
  const UINT8 Unused = Item.Content[0];
  if (Item.Length == 1) {
    return Unused == 0;
  }
  return Unused <= 7 && (Item.Content[Item.Length - 1] & ((1U << Unused) - 1)) == 0;
}
