#include "asn1/x509_name.h"

#include "asn1/der_reader.h"
#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"

namespace {

constexpr UINT32 X520Arcs[] = {2, 5, 4};
constexpr UINT32 DomainComponentArcs[] = {0, 9, 2342, 19200300, 100, 1, 25};
constexpr UINT32 EmailAddressArcs[] = {1, 2, 840, 113549, 1, 9, 1};

constexpr UINT32 KIND_NONE = 0;
constexpr UINT32 KIND_EMAIL = 0xFFFFFFFF;

UINT32 ClassifyAttribute(const ALGORITHM_ID &Oid) {
  if (DerOidIs(Oid, DomainComponentArcs)) {
    return X509_NAME_KIND_DOMAIN_COMPONENT;
  }
  if (DerOidIs(Oid, EmailAddressArcs)) {
    return KIND_EMAIL;
  }
  if (Oid.ArcCount != 4 || Oid.Arcs[0] != X520Arcs[0] || Oid.Arcs[1] != X520Arcs[1] || Oid.Arcs[2] != X520Arcs[2]) {
    return KIND_NONE;
  }
  switch (Oid.Arcs[3]) {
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

// One RelativeDistinguishedName: the first AttributeTypeAndValue of the SET, all reads bounded by
// the SET's content and then by the AttributeTypeAndValue's.
INT32 ParseRdn(const DER_ITEM &Set, X509_NAME *Name) {
  DER_ITEM Attribute;
  if (DerReadItem(Set.Content, Set.Length, &Attribute) != 0 || !DerIsUniversal(Attribute, DER_TAG_SEQUENCE)) {
    return -1;
  }
  DER_ITEM OidItem;
  ALGORITHM_ID Oid;
  const UINT8 *AfterOid = nullptr;
  if (DerReadItem(Attribute.Content, Attribute.Length, &OidItem) != 0 || DerReadOid(&Oid, &AfterOid, &OidItem) != 0) {
    return -1;
  }
  DER_ITEM Value;
  const UINTN ValueOffset = DerEndOffset(Attribute.Content, OidItem);
  if (DerReadItem(AfterOid, Attribute.Length - ValueOffset, &Value) != 0 || Value.Class != DER_CLASS_UNIVERSAL) {
    return -1;
  }

  const UINT32 Kind = ClassifyAttribute(Oid);
  if (Kind == KIND_NONE) {
    return 0;
  }
  if (Kind == KIND_EMAIL) {
    ArenaFree(Name->EmailAddress);
    Name->EmailAddress = nullptr;
    Name->EmailAddress = CopyValue(Value, false);
    return Name->EmailAddress != nullptr ? 0 : -1;
  }
  // At or above the bound also guards a record that was not zero-filled.
  if (Name->Count >= X509_NAME_MAX_ATTRIBUTES) {
    return -1;
  }
  CHAR8 *Copy = CopyValue(Value, true);
  if (Copy == nullptr) {
    return -1;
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
  FillBytes(Name, sizeof(*Name), 0);
}

INT32 X509ParseName(const UINT8 *Data, UINTN Size, X509_NAME *Name, const UINT8 **Next) {
  if (Name == nullptr || Next == nullptr) {
    return -1;
  }
  DER_ITEM Sequence;
  if (DerReadItem(Data, Size, &Sequence) != 0 || !DerIsUniversal(Sequence, DER_TAG_SEQUENCE)) {
    return -1;
  }
  *Next = Sequence.Content + Sequence.Length;

  UINTN At = 0;
  while (At < Sequence.Length) {
    DER_ITEM Set;
    if (DerReadItem(Sequence.Content + At, Sequence.Length - At, &Set) != 0 || !DerIsUniversal(Set, DER_TAG_SET) ||
        ParseRdn(Set, Name) != 0) {
      X509ReleaseName(Name);
      return -1;
    }
    At = DerEndOffset(Sequence.Content, Set);
  }
  return 0;
}

INTN X509CompareNames(const X509_NAME *First, const X509_NAME *Second) {
  if (First == nullptr || Second == nullptr) {
    return First == Second ? 0 : 1;
  }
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
  if (FirstCopy != nullptr && SecondCopy != nullptr) {
    CollapseBlanks(FirstCopy);
    CollapseBlanks(SecondCopy);
    Result = AsciiCaseCompare(FirstCopy, SecondCopy);
  } else {
    Result = AsciiCaseCompare(First, Second);
  }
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
    if (IsBlank(String[Read]) && Written > 0 && IsBlank(String[Written - 1])) {
      continue;
    }
    String[Written++] = String[Read];
  }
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
