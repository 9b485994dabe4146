#include "pkcs7/signed_data.h"

#include "asn1/algorithm_id.h"
#include "asn1/x509_time.h"
#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"

namespace {

constexpr UINT32 TimeStampTokenAttributeArcs[] = {1, 3, 6, 1, 4, 1, 311, 3, 3, 1};

// The optional TSTInfo fields after genTime, in the order RFC 3161 2.4.2 gives them.
constexpr UINT32 TSA_NAME_TAG = 0;    // tsa [0] EXPLICIT GeneralName
constexpr UINT32 EXTENSIONS_TAG = 1;  // extensions [1] IMPLICIT Extensions
constexpr UINT32 ACCURACY_MILLIS_TAG = 0;
constexpr UINT32 ACCURACY_MICROS_TAG = 1;
constexpr UINT32 GENERAL_NAME_DIRECTORY_NAME = 4;
constexpr UINT32 ACCURACY_FRACTION_MAX = 999;

// messageImprint: the hash algorithm and the hashed message, nothing else. The value must have the
// length of the algorithm it names, since it is compared with a digest under that algorithm.
INT32 ParseMessageImprint(const DER_ITEM &Imprint, PKCS7_SIGNER_INFO *Info) {
  DER_ITEM Algorithm;
  const UINT8 *After = nullptr;
  HASH_ID Id;
  UINTN DigestSize;
  if (DerReadFirst(Imprint, &Algorithm) != 0 ||
      DerReadAlgorithmId(Imprint.Content, Imprint.Length, &Info->DigestAlgorithm, &After, &Algorithm) != 0 ||
      !Pkcs7IsAcceptedDigest(Info->DigestAlgorithm) ||
      HashIdFromAlgorithm(Info->DigestAlgorithm, &Id, &DigestSize) != 0) {
    return -1;
  }
  const UINTN At = static_cast<UINTN>(After - Imprint.Content);
  DER_ITEM Hashed;
  if (DerReadAt(Imprint.Content, Imprint.Length, At, &Hashed) != 0 ||
      DerEndOffset(Imprint.Content, Hashed) != Imprint.Length) {
    return -1;
  }
  if (Pkcs7CopyOctetString(&After, Imprint.Length - At, &Info->MessageDigest, &Info->MessageDigestLength) != 0) {
    return -1;
  }
  return Info->MessageDigestLength == DigestSize ? 0 : -1;
}

// A small non-negative INTEGER's value from its content octets (at most two), for the accuracy's
// millis and micros.
bool SmallIntegerIn(const DER_ITEM &Item, UINT32 Low, UINT32 High) {
  if (Item.Length == 0 || Item.Length > 2 || (Item.Content[0] & 0x80) != 0) {
    return false;
  }
  UINT32 Value = 0;
  for (UINTN Index = 0; Index < Item.Length; Index++) {
    Value = (Value << 8) | Item.Content[Index];
  }
  return Value >= Low && Value <= High;
}

// accuracy: seconds, millis [0] and micros [1], each optional, in order, and nothing else. The
// values are not used; they only have to be what RFC 3161 allows.
INT32 ParseAccuracy(const DER_ITEM &Accuracy) {
  UINTN At = 0;
  DER_ITEM Item;
  if (At < Accuracy.Length && DerReadAt(Accuracy.Content, Accuracy.Length, At, &Item) == 0 &&
      DerIsUniversal(Item, DER_TAG_INTEGER)) {
    if (Item.Length == 0 || (Item.Content[0] & 0x80) != 0) {
      return -1;
    }
    At = DerEndOffset(Accuracy.Content, Item);
  }
  const UINT32 Tags[] = {ACCURACY_MILLIS_TAG, ACCURACY_MICROS_TAG};
  for (const UINT32 Tag : Tags) {
    if (At < Accuracy.Length && DerReadAt(Accuracy.Content, Accuracy.Length, At, &Item) == 0 &&
        DerIsContext(Item, Tag) && !Item.Constructed) {
      if (!SmallIntegerIn(Item, 1, ACCURACY_FRACTION_MAX)) {
        return -1;
      }
      At = DerEndOffset(Accuracy.Content, Item);
    }
  }
  return At == Accuracy.Length ? 0 : -1;
}

// tsa: exactly one GeneralName. A directoryName is kept in Issuer; other forms name the TSA too
// and leave it empty.
INT32 ParseTsaName(const DER_ITEM &Tsa, PKCS7_SIGNER_INFO *Info) {
  DER_ITEM Name;
  if (!Tsa.Constructed || DerReadFirst(Tsa, &Name) != 0 || Name.Class != DER_CLASS_CONTEXT ||
      DerEndOffset(Tsa.Content, Name) != Tsa.Length) {
    return -1;
  }
  if (Name.Tag != GENERAL_NAME_DIRECTORY_NAME) {
    return 0;
  }
  const UINT8 *After = nullptr;
  if (X509ParseName(Name.Content, Name.Length, &Info->Issuer, &After) != 0) {
    return -1;
  }
  return static_cast<UINTN>(After - Name.Content) == Name.Length ? 0 : -1;
}

// extensions: Extension SEQUENCEs. None is defined for a TSTInfo, so a critical one cannot be
// honoured and fails the token; a non-critical one is skipped.
INT32 ParseTstExtensions(const DER_ITEM &Extensions) {
  if (!Extensions.Constructed || Extensions.Length == 0) {
    return -1;
  }
  UINTN At = 0;
  while (At < Extensions.Length) {
    DER_ITEM Extension;
    DER_ITEM Field;
    if (DerReadAt(Extensions.Content, Extensions.Length, At, &Extension) != 0 ||
        !DerIsUniversal(Extension, DER_TAG_SEQUENCE) || DerReadFirst(Extension, &Field) != 0 ||
        !DerIsUniversal(Field, DER_TAG_OID)) {
      return -1;
    }
    DER_ITEM Next;
    if (DerReadAt(Extension.Content, Extension.Length, DerEndOffset(Extension.Content, Field), &Next) != 0) {
      return -1;
    }
    if (DerIsUniversal(Next, DER_TAG_BOOLEAN) && Next.Content[0] != 0) {
      return -1;
    }
    At = DerEndOffset(Extensions.Content, Extension);
  }
  return 0;
}

// The TSTInfo fields in order within the TSTInfo content at Base/End; the TSTInfo ends with its last
// field.
INT32 ParseTstFields(const UINT8 *Base, UINTN End, PKCS7_SIGNER_INFO *Info) {
  DER_ITEM Item;
  if (DerReadAt(Base, End, 0, &Item) != 0 || !DerIsUniversal(Item, DER_TAG_INTEGER) || Item.Length != 1 ||
      Item.Content[0] != 1) {
    return -1;
  }
  Info->Version = Item.Content[0];
  UINTN At = DerEndOffset(Base, Item);

  // Any policy: each TSA names its own (RFC 3161 2.4.2), and no verdict here depends on it.
  ALGORITHM_ID Policy;
  const UINT8 *After = nullptr;
  if (DerReadAt(Base, End, At, &Item) != 0 || DerReadOid(&Policy, &After, &Item) != 0) {
    return -1;
  }
  At = DerEndOffset(Base, Item);

  if (DerReadAt(Base, End, At, &Item) != 0 || !DerIsUniversal(Item, DER_TAG_SEQUENCE) ||
      ParseMessageImprint(Item, Info) != 0) {
    return -1;
  }
  At = DerEndOffset(Base, Item);

  // Kept as encoded: this serial number names the token, not a certificate.
  if (DerReadAt(Base, End, At, &Item) != 0 || !DerIsUniversal(Item, DER_TAG_INTEGER) || Item.Length == 0 ||
      Item.Length > PKCS7_SERIAL_NUMBER_MAX_LENGTH) {
    return -1;
  }
  MoveBytes(Info->SerialNumber, Item.Content, Item.Length);
  Info->SerialNumberLength = Item.Length;
  At = DerEndOffset(Base, Item);

  if (DerReadAt(Base, End, At, &Item) != 0 || !DerIsUniversal(Item, DER_TAG_GENERALIZED_TIME) ||
      X509DecodeGenTime(Item.Content, Item.Length, &Info->SigningTime) != 0) {
    return -1;
  }
  At = DerEndOffset(Base, Item);

  // accuracy, ordering, nonce, tsa, extensions: each optional, each at most once and in this order.
  if (At < End && DerReadAt(Base, End, At, &Item) == 0 && DerIsUniversal(Item, DER_TAG_SEQUENCE)) {
    if (ParseAccuracy(Item) != 0) {
      return -1;
    }
    At = DerEndOffset(Base, Item);
  }
  // DER leaves out ordering when it is FALSE; an explicit FALSE is read as the same, since the
  // token's signature fixes these octets and ordering plays no part in the verdict.
  if (At < End && DerReadAt(Base, End, At, &Item) == 0 && DerIsUniversal(Item, DER_TAG_BOOLEAN)) {
    At = DerEndOffset(Base, Item);
  }
  if (At < End && DerReadAt(Base, End, At, &Item) == 0 && DerIsUniversal(Item, DER_TAG_INTEGER)) {
    if (Item.Length == 0) {
      return -1;
    }
    At = DerEndOffset(Base, Item);
  }
  if (At < End && DerReadAt(Base, End, At, &Item) == 0 && DerIsContext(Item, TSA_NAME_TAG)) {
    if (ParseTsaName(Item, Info) != 0) {
      return -1;
    }
    At = DerEndOffset(Base, Item);
  }
  if (At < End && DerReadAt(Base, End, At, &Item) == 0 && DerIsContext(Item, EXTENSIONS_TAG)) {
    if (ParseTstExtensions(Item) != 0) {
      return -1;
    }
    At = DerEndOffset(Base, Item);
  }
  return At == End ? 0 : -1;
}

}  // namespace

// No minimum size here: a TSTInfo is some 60 to 350 octets, so a 256-octet floor on this window
// would refuse real tokens.
INT32 Pkcs7ParseTstInfo(const UINT8 *Data, UINTN Size, PKCS7_SIGNED_DATA *SignedData) {
  if (SignedData == nullptr) {
    return -1;
  }
  PKCS7_SIGNER_INFO *Info = static_cast<PKCS7_SIGNER_INFO *>(ArenaAllocate(sizeof(PKCS7_SIGNER_INFO)));
  if (Info == nullptr) {
    return -1;
  }
  DER_ITEM Explicit;
  DER_ITEM Octets;
  // The [0] (EXPLICIT, constructed) holds the OCTET STRING alone and the OCTET STRING the TSTInfo
  // alone.
  if (DerReadItem(Data, Size, &Explicit) != 0 || !DerIsContext(Explicit, 0) || Explicit.Constructed == 0 ||
      DerReadFirst(Explicit, &Octets) != 0 ||
      !DerIsUniversal(Octets, DER_TAG_OCTET_STRING) || DerEndOffset(Explicit.Content, Octets) != Explicit.Length ||
      DerEndOffset(Data, Explicit) != Size) {
    return -1;
  }
  // The token's signature covers the TSTInfo DER, header included.
  SignedData->Content = Octets.Content;
  SignedData->ContentLength = Octets.Length;

  DER_ITEM TstInfo;
  if (DerReadFirst(Octets, &TstInfo) != 0 || !DerIsUniversal(TstInfo, DER_TAG_SEQUENCE) ||
      DerEndOffset(Octets.Content, TstInfo) != Octets.Length || ParseTstFields(TstInfo.Content, TstInfo.Length, Info) != 0) {
    return -1;
  }
  SignedData->TimeStampInfo = Info;
  return 0;
}

INT32 Pkcs7ParseCounterSignature(const UINT8 *Data, UINTN Size, PKCS7_SIGNED_DATA *SignedData, UINT32 Depth) {
  if (SignedData == nullptr || Size < PKCS7_TOKEN_MIN_SIZE) {
    return -1;
  }
  // The token would sit at Depth + 1; refusing it here bounds the recursion and the arena it takes.
  if (Depth >= PKCS7_MAX_TOKEN_DEPTH) {
    return -1;
  }
  DER_ITEM Attributes;
  DER_ITEM Attribute;
  DER_ITEM TypeItem;
  ALGORITHM_ID Type;
  const UINT8 *After = nullptr;
  if (DerReadItem(Data, Size, &Attributes) != 0 || !DerIsContext(Attributes, 1) || Attributes.Constructed == 0 ||
      DerReadFirst(Attributes, &Attribute) != 0 || !DerIsUniversal(Attribute, DER_TAG_SEQUENCE) ||
      DerReadFirst(Attribute, &TypeItem) != 0 || DerReadOid(&Type, &After, &TypeItem) != 0 ||
      !DerOidIs(Type, TimeStampTokenAttributeArcs)) {
    return -1;
  }
  DER_ITEM Values;
  if (DerReadAt(Attribute.Content, Attribute.Length, DerEndOffset(Attribute.Content, TypeItem), &Values) != 0 ||
      !DerIsUniversal(Values, DER_TAG_SET) || DerEndOffset(Attribute.Content, Values) != Attribute.Length ||
      Values.Length < PKCS7_TOKEN_MIN_SIZE) {
    return -1;
  }
  PKCS7_SIGNED_DATA *Token = Pkcs7ParseSignedDataAtDepth(Values.Content, Values.Length, Depth + 1);
  if (Token == nullptr) {
    return -1;
  }
  SignedData->TimeStampToken = Token;
  // The time and imprint come from the token whose signature is verified, and from its own TSTInfo:
  // a token's unsigned attributes are not covered by its signature, so a token nested there must
  // never supply them, and a token keeps its own TSTInfo whatever it carries.
  if (!Pkcs7IsTstInfo(SignedData->ContentType)) {
    SignedData->TimeStampInfo = Pkcs7IsTstInfo(Token->ContentType) ? Token->TimeStampInfo : nullptr;
  }
  return 0;
}
