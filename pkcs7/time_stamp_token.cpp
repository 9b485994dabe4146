#include "pkcs7/signed_data.h"

#include "asn1/algorithm_id.h"
#include "asn1/x509_time.h"
#include "driver/base_library.h"
#include "driver/call_arena.h"

namespace {

constexpr UINT32 TsaPolicyArcs[] = {1, 3, 6, 1, 4, 1, 601, 10, 3, 1};
constexpr UINT32 TimeStampTokenAttributeArcs[] = {1, 3, 6, 1, 4, 1, 311, 3, 3, 1};

constexpr UINT32 GENERAL_NAME_DIRECTORY_NAME = 4;

// messageImprint: the hash algorithm and the hashed message.
INT32 ParseMessageImprint(const DER_ITEM &Imprint, PKCS7_SIGNER_INFO *Info) {
  DER_ITEM Algorithm;
  const UINT8 *After = nullptr;
  if (DerReadFirst(Imprint, &Algorithm) != 0 ||
      DerReadAlgorithmId(Imprint.Content, Imprint.Length, &Info->DigestAlgorithm, &After, &Algorithm) != 0 ||
      !Pkcs7IsAcceptedDigest(Info->DigestAlgorithm)) {
    return -1;
  }
  const UINTN At = static_cast<UINTN>(After - Imprint.Content);
  return Pkcs7CopyOctetString(&After, Imprint.Length - At, &Info->MessageDigest, &Info->MessageDigestLength);
}

// The TSTInfo fields up to tsa, in order, within the TSTInfo content at Base/End.
INT32 ParseTstFields(const UINT8 *Base, UINTN End, PKCS7_SIGNER_INFO *Info) {
  DER_ITEM Item;
  if (DerReadAt(Base, End, 0, &Item) != 0 || !DerIsUniversal(Item, DER_TAG_INTEGER) || Item.Length != 1 ||
      Item.Content[0] != 1) {
    return -1;
  }
  Info->Version = Item.Content[0];
  UINTN At = DerEndOffset(Base, Item);

  ALGORITHM_ID Policy;
  const UINT8 *After = nullptr;
  if (DerReadAt(Base, End, At, &Item) != 0 || DerReadOid(&Policy, &After, &Item) != 0 ||
      !DerOidIs(Policy, TsaPolicyArcs)) {
    return -1;
  }
  At = DerEndOffset(Base, Item);

  if (DerReadAt(Base, End, At, &Item) != 0 || !DerIsUniversal(Item, DER_TAG_SEQUENCE) ||
      ParseMessageImprint(Item, Info) != 0) {
    return -1;
  }
  At = DerEndOffset(Base, Item);

  // Kept as encoded: this serial number names the token, not a certificate.
  if (DerReadAt(Base, End, At, &Item) != 0 || !DerIsUniversal(Item, DER_TAG_INTEGER) ||
      Item.Length > PKCS7_SERIAL_NUMBER_MAX_LENGTH) {
    return -1;
  }
  MoveBytes(Info->SerialNumber, Item.Content, Item.Length);
  Info->SerialNumberLength = Item.Length;
  At = DerEndOffset(Base, Item);

  if (DerReadAt(Base, End, At, &Item) != 0 || Item.Class != DER_CLASS_UNIVERSAL ||
      X509DecodeTime(Item.Content, Item.Length, Item.Tag, &Info->SigningTime) != 0) {
    return -1;
  }
  At = DerEndOffset(Base, Item);

  // accuracy is required and tsa must follow it directly, so ordering or a nonce fails the token.
  if (DerReadAt(Base, End, At, &Item) != 0 || !DerIsUniversal(Item, DER_TAG_SEQUENCE)) {
    return -1;
  }
  At = DerEndOffset(Base, Item);

  DER_ITEM DirectoryName;
  if (DerReadAt(Base, End, At, &Item) != 0 || !DerIsContext(Item, 0) || DerReadFirst(Item, &DirectoryName) != 0 ||
      !DerIsContext(DirectoryName, GENERAL_NAME_DIRECTORY_NAME)) {
    return -1;
  }
  return X509ParseName(DirectoryName.Content, DirectoryName.Length, &Info->Issuer, &After);
}

}  // namespace

// No minimum size here: a TSTInfo with accuracy and a TSA name is some 110 to 140 octets, so a
// 256-octet floor on this window would refuse every real token.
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
  if (DerReadItem(Data, Size, &Explicit) != 0 || !DerIsContext(Explicit, 0) || DerReadFirst(Explicit, &Octets) != 0 ||
      !DerIsUniversal(Octets, DER_TAG_OCTET_STRING)) {
    return -1;
  }
  // The token's signature covers the TSTInfo DER, header included.
  SignedData->Content = Octets.Content;
  SignedData->ContentLength = Octets.Length;

  DER_ITEM TstInfo;
  if (DerReadFirst(Octets, &TstInfo) != 0 || !DerIsUniversal(TstInfo, DER_TAG_SEQUENCE) ||
      ParseTstFields(TstInfo.Content, TstInfo.Length, Info) != 0) {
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
  if (DerReadItem(Data, Size, &Attributes) != 0 || !DerIsContext(Attributes, 1) ||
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
