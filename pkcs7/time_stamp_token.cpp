#include "pkcs7/signed_data.h"

#include "asn1/algorithm_id.h"
#include "asn1/x509_time.h"
#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"

namespace {

// id-smime-aa-timeStampToken as Authenticode carries it: 1.3.6.1.4.1.311.3.3.1.
constexpr UINT8 TimeStampTokenAttributeOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01};

// The optional TSTInfo fields after genTime, in the order RFC 3161 2.4.2 gives them.
constexpr UINT32 TSA_NAME_TAG = 0;    // tsa [0] EXPLICIT GeneralName
constexpr UINT32 EXTENSIONS_TAG = 1;  // extensions [1] IMPLICIT Extensions
constexpr UINT32 ACCURACY_MILLIS_TAG = 0;
constexpr UINT32 ACCURACY_MICROS_TAG = 1;
constexpr UINT32 GENERAL_NAME_DIRECTORY_NAME = 4;
constexpr UINT32 ACCURACY_FRACTION_MAX = 999;
constexpr UINT32 TOKEN_ENCAPSULATED_TAG = 0;  // eContent [0] EXPLICIT
constexpr UINT32 UNSIGNED_ATTRIBUTES_TAG = 1;  // unsignedAttrs [1] IMPLICIT

// MessageImprint ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier, hashedMessage OCTET STRING }
// The hash algorithm and the hashed message, nothing else. The value must have the length of the
// algorithm it names, since it is compared with a digest under that algorithm.
INT32 ParseMessageImprint(DER_CURSOR *Fields, PKCS7_SIGNER_INFO *Info) {
  constexpr REFUSAL Why = TSTINFO_FAILURE_MESSAGE_IMPRINT;
  DER_CURSOR Imprint;
  if (DerEnter(Fields, DER_SEQUENCE, &Imprint, Why) != 0 ||
      DerNextAlgorithmId(&Imprint, &Info->DigestAlgorithm, Why) != 0) {
    return -1;
  }
  Info->DigestHash = Pkcs7AcceptedDigest(Info->DigestAlgorithm);
  if (Info->DigestHash == nullptr ||
      Pkcs7CopyOctetString(&Imprint, &Info->MessageDigest, &Info->MessageDigestLength, Why) != 0 ||
      DerLeave(Imprint, Why) != 0 || Info->MessageDigestLength != Info->DigestHash->DigestSize) {
    return DerRefuse(Imprint, Why);
  }
  return 0;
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

// Accuracy ::= SEQUENCE {
//   seconds INTEGER OPTIONAL,
//   millis [0] INTEGER (1..999) OPTIONAL,
//   micros [1] INTEGER (1..999) OPTIONAL }
// Each in order, and nothing else. The values are not used; they only have to be what RFC 3161
// allows.
INT32 ParseAccuracy(DER_CURSOR Accuracy) {
  constexpr REFUSAL Why = TSTINFO_FAILURE_ACCURACY;
  DER_ITEM Item;
  if (DerOptional(&Accuracy, DER_INTEGER, &Item) && (Item.Length == 0 || (Item.Content[0] & 0x80) != 0)) {
    return DerRefuse(Accuracy, Why);
  }
  const UINT32 Tags[] = {ACCURACY_MILLIS_TAG, ACCURACY_MICROS_TAG};
  for (const UINT32 Tag : Tags) {
    DER_CURSOR Peek = Accuracy;
    if (DerOptional(&Peek, DerContext(Tag), &Item) && !Item.Constructed) {
      if (!SmallIntegerIn(Item, 1, ACCURACY_FRACTION_MAX)) {
        return DerRefuse(Accuracy, Why);
      }
      Accuracy = Peek;
    }
  }
  return DerLeave(Accuracy, Why);
}

// tsa [0] GeneralName: exactly one GeneralName. A directoryName [4] Name is kept in Issuer; other
// forms name the TSA too and leave it empty.
INT32 ParseTsaName(DER_CURSOR Tsa, PKCS7_SIGNER_INFO *Info) {
  constexpr REFUSAL Why = TSTINFO_FAILURE_TSA;
  DER_ITEM Name;
  DER_CURSOR Single = Tsa;
  if (DerNext(&Single, DER_ANY, &Name, Why) != 0 || Name.Class != DER_CLASS_CONTEXT || DerLeave(Single, Why) != 0) {
    return DerRefuse(Tsa, Why);
  }
  if (Name.Tag != GENERAL_NAME_DIRECTORY_NAME) {
    return 0;
  }
  DER_CURSOR Directory = DerInside(Tsa, Name);
  if (X509ReadName(&Directory, &Info->Issuer, Why) != 0) {
    return -1;
  }
  return DerLeave(Directory, Why);
}

// extensions [1] IMPLICIT Extensions, Extensions ::= SEQUENCE SIZE (1..MAX) OF Extension
// Extension ::= SEQUENCE { extnID OBJECT IDENTIFIER, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
// None is defined for a TSTInfo, so a critical one cannot be honoured and fails the token; a
// non-critical one is skipped.
INT32 ParseTstExtensions(DER_CURSOR Extensions) {
  constexpr REFUSAL Why = TSTINFO_FAILURE_EXTENSIONS;
  if (DerAtEnd(Extensions)) {
    return DerRefuse(Extensions, Why);
  }
  while (!DerAtEnd(Extensions)) {
    DER_CURSOR Extension;
    DER_ITEM Item;
    if (DerEnter(&Extensions, DER_SEQUENCE, &Extension, Why) != 0 ||
        DerNext(&Extension, DER_OID, &Item, Why) != 0 || DerAtEnd(Extension)) {
      return DerRefuse(Extensions, Why);
    }
    if (DerOptional(&Extension, DER_BOOLEAN, &Item) && Item.Content[0] != 0) {
      return DerRefuse(Extensions, Why);
    }
  }
  return 0;
}

// TSTInfo ::= SEQUENCE {
//   version        INTEGER { v1(1) },
//   policy         TSAPolicyId,
//   messageImprint MessageImprint,
//   serialNumber   INTEGER,
//   genTime        GeneralizedTime,
//   accuracy       Accuracy OPTIONAL,
//   ordering       BOOLEAN DEFAULT FALSE,
//   nonce          INTEGER OPTIONAL,
//   tsa            [0] GeneralName OPTIONAL,
//   extensions     [1] IMPLICIT Extensions OPTIONAL }
// TSAPolicyId ::= OBJECT IDENTIFIER
// version to genTime, the fields every TSTInfo has, in order. 0 / -1.
INT32 ParseTstRequiredFields(DER_CURSOR *Cursor, PKCS7_SIGNER_INFO *Info) {
  DER_CURSOR &Fields = *Cursor;
  DER_ITEM Item;
  if (DerNext(&Fields, DER_INTEGER, &Item, TSTINFO_FAILURE_VERSION) != 0 || Item.Length != 1 || Item.Content[0] != 1) {
    return DerRefuse(Fields, TSTINFO_FAILURE_VERSION);
  }
  Info->Version = Item.Content[0];

  // Any policy: each TSA names its own (RFC 3161 2.4.2), and no verdict here depends on it.
  ALGORITHM_ID Policy;
  if (DerNextOid(&Fields, &Policy, TSTINFO_FAILURE_POLICY) != 0 || ParseMessageImprint(&Fields, Info) != 0) {
    return -1;
  }
  // Kept as encoded: this serial number names the token, not a certificate. DER: minimal octets.
  if (DerNext(&Fields, DER_INTEGER, &Item, TSTINFO_FAILURE_SERIAL_NUMBER) != 0 || !DerIsMinimalInteger(Item) ||
      Item.Length > PKCS7_SERIAL_NUMBER_MAX_LENGTH) {
    return DerRefuse(Fields, TSTINFO_FAILURE_SERIAL_NUMBER);
  }
  MoveBytes(Info->SerialNumber, Item.Content, Item.Length);
  Info->SerialNumberLength = Item.Length;

  if (DerNext(&Fields, DER_GENERALIZED_TIME, &Item, TSTINFO_FAILURE_GEN_TIME) != 0 ||
      X509DecodeGenTime(Item.Content, Item.Length, &Info->SigningTime) != 0) {
    return DerRefuse(Fields, TSTINFO_FAILURE_GEN_TIME);
  }
  return 0;
}

// accuracy, ordering, nonce, tsa, extensions: each optional, each at most once and in this order.
// 0 / -1.
INT32 ParseTstOptionalFields(DER_CURSOR *Cursor, PKCS7_SIGNER_INFO *Info) {
  DER_CURSOR &Fields = *Cursor;
  DER_ITEM Item;
  if (DerOptional(&Fields, DER_SEQUENCE, &Item) && ParseAccuracy(DerInside(Fields, Item)) != 0) {
    return -1;
  }
  // DER leaves out ordering when it is FALSE; an explicit FALSE is read as the same, since the
  // token's signature fixes these octets and ordering plays no part in the verdict.
  DerOptional(&Fields, DER_BOOLEAN, &Item);
  if (DerOptional(&Fields, DER_INTEGER, &Item) && Item.Length == 0) {
    return DerRefuse(Fields, TSTINFO_FAILURE_NONCE);
  }
  if (DerOptional(&Fields, DerContext(TSA_NAME_TAG), &Item) &&
      (Item.Constructed == 0 ? DerRefuse(Fields, TSTINFO_FAILURE_TSA) : ParseTsaName(DerInside(Fields, Item), Info)) != 0) {
    return -1;
  }
  if (DerOptional(&Fields, DerContext(EXTENSIONS_TAG), &Item) &&
      (Item.Constructed == 0 ? DerRefuse(Fields, TSTINFO_FAILURE_EXTENSIONS)
                             : ParseTstExtensions(DerInside(Fields, Item))) != 0) {
    return -1;
  }
  return 0;
}

// The TSTInfo above, its fields in order; it ends with its last field. 0 / -1.
INT32 ParseTstFields(DER_CURSOR Fields, PKCS7_SIGNER_INFO *Info) {
  if (ParseTstRequiredFields(&Fields, Info) != 0 || ParseTstOptionalFields(&Fields, Info) != 0) {
    return -1;
  }
  return DerLeave(Fields, TSTINFO_FAILURE_TRAILING);
}

}  // namespace

// eContent [0] EXPLICIT OCTET STRING, whose value is the DER of the TSTInfo. No minimum size here: a
// TSTInfo is some 60 to 350 octets, so a 256-octet floor on this window would refuse real tokens.
INT32 Pkcs7ParseTstInfo(const UINT8 *Data, UINTN Size, PKCS7_SIGNED_DATA *SignedData, REFUSAL *Reason) {
  if (SignedData == nullptr) {
    return -1;
  }
  PKCS7_SIGNER_INFO *Info = static_cast<PKCS7_SIGNER_INFO *>(ArenaAllocate(sizeof(PKCS7_SIGNER_INFO)));
  if (Info == nullptr) {
    return DerRefuse(Reason, PKCS7_FAILURE_NO_ROOM);
  }
  DER_CURSOR Rest = DerCursor(Data, Size, Reason);
  DER_CURSOR Explicit;
  DER_ITEM Octets;
  // The [0] (EXPLICIT, constructed) holds the OCTET STRING alone and the OCTET STRING the TSTInfo
  // alone.
  if (DerEnter(&Rest, DerContext(TOKEN_ENCAPSULATED_TAG), &Explicit, TSTINFO_FAILURE_WRAPPER) != 0 ||
      DerNext(&Explicit, DER_OCTET_STRING, &Octets, TSTINFO_FAILURE_WRAPPER) != 0 ||
      DerLeave(Explicit, TSTINFO_FAILURE_WRAPPER) != 0 || DerLeave(Rest, TSTINFO_FAILURE_WRAPPER) != 0) {
    return -1;
  }
  // The token's signature covers the TSTInfo DER, header included.
  SignedData->Content = Octets.Content;
  SignedData->ContentLength = Octets.Length;

  DER_CURSOR Value = DerInside(Rest, Octets);
  DER_CURSOR TstInfo;
  if (DerEnter(&Value, DER_SEQUENCE, &TstInfo, TSTINFO_FAILURE_NOT_SEQUENCE) != 0 ||
      DerLeave(Value, TSTINFO_FAILURE_NOT_SEQUENCE) != 0 || ParseTstFields(TstInfo, Info) != 0) {
    return -1;
  }
  SignedData->TimeStampInfo = Info;
  return 0;
}

namespace {

// Whether a time-stamp token attribute follows among the rest of the unsigned attributes.
bool SecondTokenAttribute(DER_CURSOR Rest) {
  DER_CURSOR Attribute;
  ALGORITHM_ID Type;
  while (!DerAtEnd(Rest)) {
    if (DerEnter(&Rest, DER_SEQUENCE, &Attribute, REFUSAL_NONE) != 0 || DerNextOid(&Attribute, &Type, REFUSAL_NONE) != 0) {
      return false;
    }
    if (DerOidIs(Type, TimeStampTokenAttributeOid)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// unsignedAttrs [1] IMPLICIT UnsignedAttributes, UnsignedAttributes ::= SET SIZE (1..MAX) OF Attribute
// Attribute ::= SEQUENCE { attrType OBJECT IDENTIFIER, attrValues SET OF AttributeValue }
// The first time-stamp token attribute is the token; it is optional, so nothing here is a refusal of
// the SignedData, and the token is parsed with a sink of its own. That sink's refusal is kept in
// TimeStampTokenRefusal, for whoever asks for the token.
INT32 Pkcs7ParseCounterSignature(const UINT8 *Data, UINTN Size, PKCS7_SIGNED_DATA *SignedData, UINT32 Depth) {
  if (SignedData == nullptr || Size < PKCS7_TOKEN_MIN_SIZE) {
    return -1;
  }
  // The token would sit at Depth + 1; refusing it here bounds the recursion and the arena it takes.
  if (Depth >= PKCS7_MAX_TOKEN_DEPTH) {
    return -1;
  }
  DER_CURSOR Unsigned = DerCursor(Data, Size, nullptr);
  DER_CURSOR Attributes;
  DER_CURSOR Attribute;
  DER_CURSOR Values;
  ALGORITHM_ID Type;
  if (DerEnter(&Unsigned, DerContext(UNSIGNED_ATTRIBUTES_TAG), &Attributes, REFUSAL_NONE) != 0) {
    return -1;
  }
  // DER orders a nested signature (1.3.6.1.4.1.311.2.4.1) before the token, so the walk goes on to the
  // first token attribute; one that is not an Attribute ends it.
  do {
    if (DerAtEnd(Attributes) || DerEnter(&Attributes, DER_SEQUENCE, &Attribute, REFUSAL_NONE) != 0 ||
        DerNextOid(&Attribute, &Type, REFUSAL_NONE) != 0) {
      return -1;
    }
  } while (!DerOidIs(Type, TimeStampTokenAttributeOid));
  // A time-stamp token attribute from here on: what spoils it is named. A second one makes the time
  // ambiguous (verifiers differ on which one counts), so neither is taken.
  if (SecondTokenAttribute(Attributes)) {
    SignedData->TimeStampTokenRefusal = TIMESTAMP_FAILURE_TOKEN_REPEATED;
    return -1;
  }
  if (DerEnter(&Attribute, DER_SET, &Values, REFUSAL_NONE) != 0 || DerLeave(Attribute, REFUSAL_NONE) != 0 ||
      Values.Size < PKCS7_TOKEN_MIN_SIZE) {
    SignedData->TimeStampTokenRefusal = TIMESTAMP_FAILURE_TOKEN_MALFORMED;
    return -1;
  }
  REFUSAL TokenReason = REFUSAL_NONE;
  PKCS7_SIGNED_DATA *Token = Pkcs7ParseSignedDataAtDepth(Values.Base, Values.Size, Depth + 1, &TokenReason);
  if (Token == nullptr) {
    SignedData->TimeStampTokenRefusal = TokenReason != REFUSAL_NONE ? TokenReason : TIMESTAMP_FAILURE_TOKEN_MALFORMED;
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
