#include "asn1/x509_name.h"

#include "asn1/der_reader.h"
#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"

namespace {

// id-at 2.5.4 (its attributes are 2.5.4.n, n below 128: one octet more), domainComponent
// 0.9.2342.19200300.100.1.25, emailAddress 1.2.840.113549.1.9.1.
constexpr UINT8 X520Octets[] = {0x55, 0x04};
constexpr UINT8 DomainComponentOid[] = {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19};
constexpr UINT8 EmailAddressOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};

constexpr UINT32 KIND_NONE = 0;
// Marks the address, which goes to EmailAddress and takes no slot in Attributes, so no stored Kind
// holds this value.
constexpr UINT32 KIND_EMAIL = 0xFFFFFFFF;

UINT32 ClassifyAttribute(const ALGORITHM_ID &Oid) {
  if (DerOidIs(Oid, DomainComponentOid)) {
    return X509_NAME_KIND_DOMAIN_COMPONENT;
  }
  if (DerOidIs(Oid, EmailAddressOid)) {
    return KIND_EMAIL;
  }
  if (Oid.OctetCount != sizeof(X520Octets) + 1 || CompareBytes(Oid.Octets, X520Octets, sizeof(X520Octets)) != 0) {
    return KIND_NONE;
  }
  switch (Oid.Octets[sizeof(X520Octets)]) {
    case 3:
      return X509_NAME_KIND_COMMON_NAME;
    case 6:
      return X509_NAME_KIND_COUNTRY;
    case 7:
      return X509_NAME_KIND_LOCALITY;
    case 8:
      return X509_NAME_KIND_STATE_OR_PROVINCE;
    case 10:
      return X509_NAME_KIND_ORGANIZATION;
    case 11:
      return X509_NAME_KIND_ORGANIZATIONAL_UNIT;
    default:
      return KIND_NONE;
  }
}

const CHAR8 *KindLabel(UINT32 Kind) {
  switch (Kind) {
    case X509_NAME_KIND_DOMAIN_COMPONENT:
      return "DC";
    case X509_NAME_KIND_COMMON_NAME:
      return "CN";
    case X509_NAME_KIND_COUNTRY:
      return "C";
    case X509_NAME_KIND_LOCALITY:
      return "L";
    case X509_NAME_KIND_STATE_OR_PROVINCE:
      return "ST";
    case X509_NAME_KIND_ORGANIZATION:
      return "O";
    case X509_NAME_KIND_ORGANIZATIONAL_UNIT:
      return "OU";
    default:
      return nullptr;
  }
}

// The arena string for one value; attribute values drop 0x00 octets, the address keeps them.
CHAR8 *CopyValue(const DER_ITEM &Value, bool DropZeros) {
  // The extra octet is for the NUL. Dropping zeros can only shorten the text: 00 41 00 42 reserves
  // five octets and fills three, "AB" and its NUL.
  CHAR8 *Copy = static_cast<CHAR8 *>(ArenaAllocate(static_cast<UINTN>(Value.Length) + 1));
  if (Copy == nullptr) {
    return nullptr;
  }
  UINTN Written = 0;
  for (UINTN Index = 0; Index < Value.Length; Index++) {
    if (!DropZeros || Value.Content[Index] != 0) {
      Copy[Written++] = static_cast<CHAR8>(Value.Content[Index]);
    }
  }
  Copy[Written] = '\0';
  return Copy;
}

// RelativeDistinguishedName ::= SET SIZE (1..MAX) OF AttributeTypeAndValue
// AttributeTypeAndValue ::= SEQUENCE { type AttributeType, value AttributeValue }
// AttributeType ::= OBJECT IDENTIFIER; AttributeValue ::= ANY -- DEFINED BY AttributeType
// The first AttributeTypeAndValue of the SET is examined; the others are stepped over whole.
INT32 ParseRdn(DER_CURSOR *Set, X509_NAME *Name, REFUSAL Why) {
  DER_CURSOR Attribute;
  ALGORITHM_ID Oid;
  DER_ITEM Value;
  if (DerEnter(Set, DER_SEQUENCE, &Attribute, Why) != 0 || DerNextOid(&Attribute, &Oid, Why) != 0 ||
      DerNext(&Attribute, DER_ANY, &Value, Why) != 0 || Value.Class != DER_CLASS_UNIVERSAL ||
      DerLeave(Attribute, Why) != 0) {
    return DerRefuse(*Set, Why);
  }
  while (!DerAtEnd(*Set)) {
    DER_ITEM Other;
    if (DerNext(Set, DER_SEQUENCE, &Other, Why) != 0) {
      return -1;
    }
  }

  const UINT32 Kind = ClassifyAttribute(Oid);
  if (Kind == KIND_NONE) {
    return 0;
  }
  if (Kind == KIND_EMAIL) {
    ArenaFree(Name->EmailAddress);
    Name->EmailAddress = nullptr;
    Name->EmailAddress = CopyValue(Value, false);
    return Name->EmailAddress != nullptr ? 0 : DerRefuse(*Set, X509_FAILURE_NO_ROOM);
  }
  // At or above the bound also guards a record that was not zero-filled.
  if (Name->Count >= X509_NAME_MAX_ATTRIBUTES) {
    return DerRefuse(*Set, X509_FAILURE_NAME_TOO_LONG);
  }
  CHAR8 *Copy = CopyValue(Value, true);
  if (Copy == nullptr) {
    return DerRefuse(*Set, X509_FAILURE_NO_ROOM);
  }
  Name->Attributes[Name->Count].Kind = Kind;
  Name->Attributes[Name->Count].Value = Copy;
  Name->Count++;
  return 0;
}

bool IsBlank(CHAR8 Character) { return Character == ' ' || Character == '\t'; }

}  // namespace

VOID X509ReleaseName(X509_NAME *Name) {
  for (UINTN Index = 0; Index < Name->Count && Index < X509_NAME_MAX_ATTRIBUTES; Index++) {
    ArenaFree(Name->Attributes[Index].Value);
  }
  ArenaFree(Name->EmailAddress);
  // Wipes the freed pointers and Count, so the record can be parsed into again.
  FillBytes(Name, sizeof(*Name), 0);
}

INT32 X509ParseName(const UINT8 *Data, UINTN Size, X509_NAME *Name, const UINT8 **Next) {
  if (Name == nullptr || Next == nullptr) {
    return -1;
  }
  DER_CURSOR Cursor = DerCursor(Data, Size, nullptr);
  const INT32 Result = X509ReadName(&Cursor, Name, REFUSAL_UNEXPLAINED);
  if (Cursor.Offset != 0) {
    *Next = Data + Cursor.Offset;
  }
  return Result;
}

// Name ::= CHOICE { rdnSequence RDNSequence }
// RDNSequence ::= SEQUENCE OF RelativeDistinguishedName
INT32 X509ReadName(DER_CURSOR *Cursor, X509_NAME *Name, REFUSAL Why) {
  if (Cursor == nullptr || Name == nullptr) {
    return -1;
  }
  DER_CURSOR Sequence;
  if (DerEnter(Cursor, DER_SEQUENCE, &Sequence, Why) != 0) {
    return -1;
  }
  while (!DerAtEnd(Sequence)) {
    DER_CURSOR Set;
    if (DerEnter(&Sequence, DER_SET, &Set, Why) != 0 || ParseRdn(&Set, Name, Why) != 0) {
      X509ReleaseName(Name);
      return -1;
    }
  }
  return 0;
}

INTN X509CompareNames(const X509_NAME *First, const X509_NAME *Second) {
  if (First == nullptr || Second == nullptr) {
    return First == Second ? 0 : 1;
  }
  // Order matters as well as content, since entries are compared index by index; the bound keeps
  // that loop inside the array.
  if (First->Count != Second->Count || First->Count > X509_NAME_MAX_ATTRIBUTES) {
    return 1;
  }
  for (UINTN Index = 0; Index < First->Count; Index++) {
    if (First->Attributes[Index].Kind != Second->Attributes[Index].Kind) {
      return 1;
    }
    const INTN Result = CompareNameStrings(First->Attributes[Index].Value, Second->Attributes[Index].Value);
    if (Result != 0) {
      return Result;
    }
  }
  return CompareNameStrings(First->EmailAddress, Second->EmailAddress);
}

INTN CompareNameStrings(const CHAR8 *First, const CHAR8 *Second) {
  if (First == nullptr || Second == nullptr) {
    return First == Second ? 0 : (First == nullptr ? -1 : 1);
  }
  CHAR8 *FirstCopy = DuplicateString(First);
  CHAR8 *SecondCopy = DuplicateString(Second);
  INTN Result;
  // Both strings are collapsed or neither is; a collapsed string set against a raw one could
  // differ from it by blanks alone.
  if (FirstCopy != nullptr && SecondCopy != nullptr) {
    CollapseBlanks(FirstCopy);
    CollapseBlanks(SecondCopy);
    Result = AsciiCaseCompare(FirstCopy, SecondCopy);
  } else {
    Result = AsciiCaseCompare(First, Second);
  }
  // Reached on both paths, because one copy may exist although the other could not be made.
  ArenaFree(FirstCopy);
  ArenaFree(SecondCopy);
  return Result;
}

VOID CollapseBlanks(CHAR8 *String) {
  if (String == nullptr) {
    return;
  }
  UINTN Read = 0;
  while (IsBlank(String[Read])) {
    Read++;
  }
  UINTN Written = 0;
  for (; String[Read] != '\0'; Read++) {
    // Looks at the last character kept, so a run shrinks to its first blank: "a \tb" becomes "a
    // b". Written never passes Read, so no unread character is overwritten.
    if (IsBlank(String[Read]) && Written > 0 && IsBlank(String[Written - 1])) {
      continue;
    }
    String[Written++] = String[Read];
  }
  // One step back is enough, as the loop leaves at most one blank at the end.
  if (Written > 0 && IsBlank(String[Written - 1])) {
    Written--;
  }
  String[Written] = '\0';
}

CHAR8 *DuplicateString(const CHAR8 *String) {
  if (String == nullptr) {
    return nullptr;
  }
  // Counted only up to the limit, so an unterminated or huge string is never walked further.
  UINTN Length = 0;
  while (Length < NAME_STRING_COPY_LIMIT && String[Length] != '\0') {
    Length++;
  }
  if (Length >= NAME_STRING_COPY_LIMIT) {
    return nullptr;
  }
  CHAR8 *Copy = static_cast<CHAR8 *>(ArenaAllocate(Length + 1));
  if (Copy != nullptr) {
    // The extra octet carries the NUL found at String[Length].
    MoveBytes(Copy, String, Length + 1);
  }
  return Copy;
}

VOID X509NameToText(const X509_NAME *Name, CHAR8 *Buffer, UINTN Size) {
  if (Buffer == nullptr || Size == 0) {
    return;
  }
  // FormatAscii writes nothing into a buffer it considers too large, so the room is capped.
  const UINTN Limit = Size > ASCII_MAX_LENGTH ? ASCII_MAX_LENGTH : Size;
  UINTN At = 0;
  if (Name != nullptr) {
    // The separator goes before every attribute but the first rather than after each one: a
    // trailing separator cut to a lone ',' by a buffer one octet short could not be removed, and a
    // buffer that fits the text would end in a stray comma. Every cut text is a prefix of the whole.
    for (UINTN Index = 0; Index < Name->Count && Index < X509_NAME_MAX_ATTRIBUTES; Index++) {
      const CHAR8 *Label = KindLabel(Name->Attributes[Index].Kind);
      if (Label != nullptr) {
        // At, not Index, tells whether something was printed before, so an entry without a label
        // does not cause a leading separator.
        At += FormatAscii(Buffer + At, Limit - At, At == 0 ? "%a=%a" : ", %a=%a", Label, Name->Attributes[Index].Value);
      }
    }
    if (Name->EmailAddress != nullptr) {
      At += FormatAscii(Buffer + At, Limit - At, "/emailAddress=%a", Name->EmailAddress);
    }
  }
  Buffer[At] = '\0';
  Buffer[Size - 1] = '\0';
}
