#include "pkcs7/signed_data.h"

#include "asn1/algorithm_id.h"
#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"

namespace {

// signedData 1.2.840.113549.1.7.2, id-data 1.2.840.113549.1.7.1, SPC_INDIRECT_DATA_OBJID
// 1.3.6.1.4.1.311.2.1.4, id-ct-TSTInfo 1.2.840.113549.1.9.16.1.4.
constexpr UINT8 SignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr UINT8 IdDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
constexpr UINT8 SpcIndirectDataOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
constexpr UINT8 TstInfoOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04};

// The SignedData version each recognised content type demands.
constexpr UINT32 VERSION_DATA = 1;
constexpr UINT32 VERSION_INDIRECT_DATA = 1;
constexpr UINT32 VERSION_TST_INFO = 3;

// The certificates field: [0] IMPLICIT SET OF CertificateChoices (RFC 5652 10.2.2).
constexpr UINT32 CERTIFICATES_TAG = 0;
// The other CertificateChoices, each an IMPLICIT SEQUENCE: [0] extendedCertificate, [1] and [2]
// attribute certificates (a Microsoft time-stamp token carries a v1AttrCert after its
// certificates), [3] other.
constexpr UINT32 LAST_OTHER_CHOICE_TAG = 3;
// eContent [0] EXPLICIT.
constexpr UINT32 ECONTENT_TAG = 0;

// DigestAlgorithmIdentifiers ::= SET OF DigestAlgorithmIdentifier
// Every entry a digest AlgorithmIdentifier, the first one a digest the verifier can compute. Signers
// may list more digests than they use; the SignerInfo's own must be among them (checked once the
// SignerInfo is read).
INT32 ParseDigestAlgorithms(DER_CURSOR Set, PKCS7_SIGNED_DATA *SignedData) {
  if (Pkcs7NextDigestAlgorithm(&Set, &SignedData->DigestAlgorithm, PKCS7_FAILURE_DIGEST_ALGORITHMS) != 0) {
    return -1;
  }
  SignedData->DigestHash = Pkcs7AcceptedDigest(SignedData->DigestAlgorithm);
  if (SignedData->DigestHash == nullptr) {
    return DerRefuse(Set, PKCS7_FAILURE_DIGEST_ALGORITHMS);
  }
  while (!DerAtEnd(Set)) {
    ALGORITHM_ID Other;
    if (Pkcs7NextDigestAlgorithm(&Set, &Other, PKCS7_FAILURE_DIGEST_ALGORITHMS) != 0) {
      return -1;
    }
  }
  return 0;
}

// eContent [0] EXPLICIT OCTET STRING OPTIONAL, for id-data: one primitive OCTET STRING, whose value
// octets are the content the signature's digest covers.
INT32 ParseIdData(DER_CURSOR Rest, PKCS7_SIGNED_DATA *SignedData) {
  if (DerAtEnd(Rest)) {
    return 0;
  }
  DER_CURSOR Explicit;
  DER_ITEM Octets;
  if (DerEnter(&Rest, DerContext(ECONTENT_TAG), &Explicit, PKCS7_FAILURE_ENCAPSULATED_CONTENT) != 0 ||
      DerNext(&Explicit, DER_OCTET_STRING, &Octets, PKCS7_FAILURE_ENCAPSULATED_CONTENT) != 0 ||
      DerLeave(Explicit, PKCS7_FAILURE_ENCAPSULATED_CONTENT) != 0) {
    return -1;
  }
  SignedData->Content = Octets.Content;
  SignedData->ContentLength = Octets.Length;
  return 0;
}

// The next element of Cursor: context-specific of any tag and constructed, as an EXPLICIT tag is.
INT32 EnterExplicit(DER_CURSOR *Cursor, DER_CURSOR *Inner, REFUSAL Why) {
  DER_ITEM Item;
  if (DerNext(Cursor, DER_ANY, &Item, Why) != 0 || Item.Class != DER_CLASS_CONTEXT || Item.Constructed == 0) {
    return DerRefuse(*Cursor, Why);
  }
  *Inner = DerInside(*Cursor, Item);
  return 0;
}

// EncapsulatedContentInfo ::= SEQUENCE {
//   eContentType ContentType,
//   eContent [0] EXPLICIT OCTET STRING OPTIONAL }
// ContentType ::= OBJECT IDENTIFIER
// The content type and what it carries. *Required receives the SignedData version the content type
// demands (0: not checked), compared once the SignerInfo is read.
INT32 ParseEncapsulatedContent(DER_CURSOR Encap, PKCS7_SIGNED_DATA *SignedData, UINT32 *Required) {
  *Required = 0;
  if (DerNextOid(&Encap, &SignedData->ContentType, PKCS7_FAILURE_ENCAPSULATED_CONTENT) != 0) {
    return -1;
  }
  const DER_CURSOR Rest = DerRest(Encap);
  // After the type only eContent may stand, [0] EXPLICIT around one element: anything beside it
  // would be octets the signature never covers.
  if (!DerAtEnd(Encap)) {
    DER_CURSOR Explicit;
    DER_ITEM Inner;
    if (EnterExplicit(&Encap, &Explicit, PKCS7_FAILURE_ENCAPSULATED_CONTENT) != 0 ||
        DerNext(&Explicit, DER_ANY, &Inner, PKCS7_FAILURE_ENCAPSULATED_CONTENT) != 0 ||
        DerLeave(Explicit, PKCS7_FAILURE_ENCAPSULATED_CONTENT) != 0 ||
        DerLeave(Encap, PKCS7_FAILURE_ENCAPSULATED_CONTENT) != 0) {
      return -1;
    }
  }

  const ALGORITHM_ID &Type = SignedData->ContentType;
  if (DerOidIs(Type, IdDataOid)) {
    // Embedded content is hashed and held to the signature like any other; detached content is the
    // caller's.
    *Required = VERSION_DATA;
    return ParseIdData(Rest, SignedData);
  }
  if (DerOidIs(Type, SpcIndirectDataOid)) {
    *Required = VERSION_INDIRECT_DATA;
    return Pkcs7ParseIndirectData(Rest.Base, Rest.Size, SignedData, Rest.Reason);
  }
  if (DerOidIs(Type, TstInfoOid)) {
    *Required = VERSION_TST_INFO;
    return Pkcs7ParseTstInfo(Rest.Base, Rest.Size, SignedData, Rest.Reason);
  }
  DER_CURSOR Other = Rest;
  DER_CURSOR Explicit;
  DER_ITEM Content;
  if (EnterExplicit(&Other, &Explicit, PKCS7_FAILURE_ENCAPSULATED_CONTENT) != 0 ||
      DerNext(&Explicit, DER_SEQUENCE, &Content, PKCS7_FAILURE_ENCAPSULATED_CONTENT) != 0) {
    return -1;
  }
  SignedData->Content = Content.Content;
  SignedData->ContentLength = Content.Length;
  return 0;
}

// The SignedData version: the one its content type demands, or 3 whenever the SignerInfo is version
// 3 (RFC 5652 5.1: a signer named by subjectKeyIdentifier).
bool VersionFits(UINT32 Version, UINT32 Required, const PKCS7_SIGNER_INFO *Signer) {
  if (Signer->Version == PKCS7_SIGNER_INFO_VERSION_KEY_ID) {
    return Version == PKCS7_SIGNED_DATA_VERSION_KEY_ID;
  }
  return Required == 0 || Version == Required;
}

// certificates [0] IMPLICIT CertificateSet, CertificateSet ::= SET OF CertificateChoices
// CertificateChoices ::= CHOICE {
//   certificate Certificate,
//   extendedCertificate [0] IMPLICIT ExtendedCertificate,
//   v1AttrCert [1] IMPLICIT AttributeCertificateV1,
//   v2AttrCert [2] IMPLICIT AttributeCertificateV2,
//   other [3] IMPLICIT OtherCertificateFormat }
// The Certificates, appended in input order. The other choices are skipped whole, and the list goes
// on after them: no element of the field is left unread.
INT32 ParseCertificates(DER_CURSOR *SignedData, PKCS7_SIGNED_DATA *Record) {
  DER_CURSOR Field;
  if (DerEnter(SignedData, DerContext(CERTIFICATES_TAG), &Field, PKCS7_FAILURE_CERTIFICATES) != 0) {
    return -1;
  }
  X509_CERT *Tail = nullptr;
  while (!DerAtEnd(Field)) {
    const UINTN At = Field.Offset;
    DER_ITEM Item;
    if (DerNext(&Field, DER_ANY, &Item, PKCS7_FAILURE_CERTIFICATES) != 0) {
      return -1;
    }
    if (Item.Class == DER_CLASS_CONTEXT && Item.Tag <= LAST_OTHER_CHOICE_TAG && Item.Constructed != 0) {
      continue;
    }
    if (!DerIsUniversal(Item, DER_TAG_SEQUENCE)) {
      return DerRefuse(Field, PKCS7_FAILURE_CERTIFICATES);
    }
    X509_CERT *Cert = X509ParseCertificate(Field.Base + At, Field.Offset - At, Field.Reason);
    if (Cert == nullptr) {
      return -1;
    }
    if (Tail == nullptr) {
      Record->Certificates = Cert;
    } else {
      Tail->Next = Cert;
    }
    Tail = Cert;
  }
  return 0;
}

// ContentInfo ::= SEQUENCE { contentType ContentType, content [0] EXPLICIT ANY DEFINED BY contentType }
// *Inner becomes a cursor over the SignedData SEQUENCE's content: inside a ContentInfo, or Outer's
// content itself when its first element is no OID (a bare SignedData). 0 / -1.
INT32 OpenSignedData(DER_CURSOR Outer, DER_CURSOR *Inner, bool *Bare) {
  *Inner = Outer;
  *Bare = true;
  DER_CURSOR Peek = Outer;
  DER_ITEM Item;
  if (!DerOptional(&Peek, DER_OID, &Item)) {
    return DerAtEnd(Outer) ? DerRefuse(Outer, PKCS7_FAILURE_NOT_SIGNED_DATA) : 0;
  }
  *Bare = false;
  ALGORITHM_ID Oid;
  // A ContentInfo of any other type holds no SignedData.
  if (DerNextOid(&Outer, &Oid, PKCS7_FAILURE_NOT_SIGNED_DATA) != 0 || !DerOidIs(Oid, SignedDataOid)) {
    return DerRefuse(Outer, PKCS7_FAILURE_NOT_SIGNED_DATA);
  }
  // ContentInfo { contentType, [0] EXPLICIT { SignedData } } and nothing more, inside or after the [0];
  // EXPLICIT is constructed, and no signature covers the wrapper's identifier.
  DER_CURSOR Explicit;
  if (EnterExplicit(&Outer, &Explicit, PKCS7_FAILURE_NOT_SIGNED_DATA) != 0 ||
      DerLeave(Outer, PKCS7_FAILURE_NOT_SIGNED_DATA) != 0 ||
      DerEnter(&Explicit, DER_SEQUENCE, Inner, PKCS7_FAILURE_NOT_SIGNED_DATA) != 0 ||
      DerLeave(Explicit, PKCS7_FAILURE_NOT_SIGNED_DATA) != 0) {
    return -1;
  }
  return 0;
}

}  // namespace

const HASH_DESCRIPTOR *Pkcs7AcceptedDigest(const ALGORITHM_ID &Oid) {
  // The digest table is the one list of hashes; MD5 is in it for old certificate signatures only.
  const HASH_DESCRIPTOR *Hash = HashDescriptorFromAlgorithm(Oid);
  return Hash != nullptr && Hash->Id != HASH_ID_MD5 ? Hash : nullptr;
}

bool Pkcs7IsIdData(const ALGORITHM_ID &Oid) { return DerOidIs(Oid, IdDataOid); }

bool Pkcs7IsTstInfo(const ALGORITHM_ID &Oid) { return DerOidIs(Oid, TstInfoOid); }

PKCS7_SIGNED_DATA *Pkcs7ParseSignedData(const UINT8 *Data, UINTN Size, REFUSAL *Reason) {
  REFUSAL Found = REFUSAL_NONE;
  PKCS7_SIGNED_DATA *SignedData = Pkcs7ParseSignedDataAtDepth(Data, Size, 0, &Found);
  if (SignedData == nullptr) {
    DerRefuse(Reason, Found != REFUSAL_NONE ? Found : PKCS7_FAILURE_MALFORMED);
  }
  return SignedData;
}

namespace {

// The framing around the fields: the SEQUENCE at Data (alone in its window for a token), unwrapped
// from its ContentInfo when it has one; *Body walks the SignedData's fields. 0 / -1.
INT32 OpenBody(const UINT8 *Data, UINTN Size, UINT32 Depth, REFUSAL *Reason, DER_CURSOR *Body, bool *Bare) {
  DER_CURSOR Input = DerCursor(Data, Size, Reason);
  DER_CURSOR Outer;
  if (DerEnter(&Input, DER_SEQUENCE, &Outer, PKCS7_FAILURE_NOT_SIGNED_DATA) != 0) {
    return -1;
  }
  // A token is the one value of its attribute's SET, which it fills. The caller's own buffer may run
  // on past the SignedData (an Authenticode certificate entry is padded to eight octets).
  if (Depth > 0 && DerLeave(Input, TIMESTAMP_FAILURE_TOKEN_MALFORMED) != 0) {
    return -1;
  }
  return OpenSignedData(Outer, Body, Bare);
}

// version CMSVersion, the first field: in DER, and small, since every version RFC 5652 defines is one
// octet. Without an INTEGER first this is no SignedData at all (a certificate passed in its place,
// say). 0 / -1.
INT32 ParseVersion(DER_CURSOR *Body, PKCS7_SIGNED_DATA *SignedData) {
  DER_ITEM Item;
  if (DerNext(Body, DER_INTEGER, &Item, PKCS7_FAILURE_NO_VERSION) != 0) {
    return -1;
  }
  if (!DerIsMinimalInteger(Item) || Item.Length != 1) {
    return DerRefuse(*Body, PKCS7_FAILURE_VERSION);
  }
  SignedData->Version = Item.Content[0];
  return 0;
}

// The rules between fields, once every field is read: the version the content and the signer
// demand (Required from the content), and the signer's digest among digestAlgorithms, which lists
// the digests the signers use so that a verifier may compute them in one pass. 0 / -1.
INT32 CheckFieldsAgree(const PKCS7_SIGNED_DATA *SignedData, UINT32 Required, const DER_CURSOR &DigestAlgorithms,
                       REFUSAL *Reason) {
  if (!VersionFits(SignedData->Version, Required, SignedData->SignerInfo)) {
    return DerRefuse(Reason, PKCS7_FAILURE_VERSION);
  }
  if (!Pkcs7DigestAlgorithmsName(DigestAlgorithms, SignedData->SignerInfo->DigestAlgorithm)) {
    return DerRefuse(Reason, PKCS7_FAILURE_DIGEST_NOT_LISTED);
  }
  return 0;
}

}  // namespace

// SignedData ::= SEQUENCE {
//   version CMSVersion,
//   digestAlgorithms DigestAlgorithmIdentifiers,
//   encapContentInfo EncapsulatedContentInfo,
//   certificates [0] IMPLICIT CertificateSet OPTIONAL,
//   crls [1] IMPLICIT RevocationInfoChoices OPTIONAL,
//   signerInfos SignerInfos }
// certificates is required here, and crls refused; SignerInfos ::= SET OF SignerInfo.
PKCS7_SIGNED_DATA *Pkcs7ParseSignedDataAtDepth(const UINT8 *Data, UINTN Size, UINT32 Depth, REFUSAL *Reason) {
  PKCS7_SIGNED_DATA *SignedData = static_cast<PKCS7_SIGNED_DATA *>(ArenaAllocate(sizeof(PKCS7_SIGNED_DATA)));
  if (SignedData == nullptr) {
    DerRefuse(Reason, PKCS7_FAILURE_NO_ROOM);
    return nullptr;
  }
  DER_CURSOR Body;
  bool Bare = true;
  if (OpenBody(Data, Size, Depth, Reason, &Body, &Bare) != 0 || ParseVersion(&Body, SignedData) != 0) {
    return nullptr;
  }
  DER_CURSOR DigestAlgorithms;
  DER_ITEM Item;
  UINT32 Required = 0;
  // encapContentInfo: a SEQUENCE, but the bare form takes whatever element stands there.
  if (DerEnter(&Body, DER_SET, &DigestAlgorithms, PKCS7_FAILURE_DIGEST_ALGORITHMS) != 0 ||
      ParseDigestAlgorithms(DigestAlgorithms, SignedData) != 0 ||
      DerNext(&Body, Bare ? DER_ANY : DER_SEQUENCE, &Item, PKCS7_FAILURE_ENCAPSULATED_CONTENT) != 0 ||
      ParseEncapsulatedContent(DerInside(Body, Item), SignedData, &Required) != 0 ||
      ParseCertificates(&Body, SignedData) != 0) {
    return nullptr;
  }
  // Only signerInfos may follow the certificates: a crls field there fails, and so does anything
  // after the signerInfos.
  DER_CURSOR SignerInfos;
  if (DerEnter(&Body, DER_SET, &SignerInfos, PKCS7_FAILURE_SIGNER_INFOS) != 0 ||
      DerLeave(Body, PKCS7_FAILURE_SIGNER_INFOS) != 0 ||
      Pkcs7ParseSignerInfos(SignerInfos.Base, SignerInfos.Size, SignedData, Depth, Reason) != 0 ||
      CheckFieldsAgree(SignedData, Required, DigestAlgorithms, Reason) != 0) {
    return nullptr;
  }
  return SignedData;
}

// DigestAlgorithmIdentifiers ::= SET OF DigestAlgorithmIdentifier
bool Pkcs7DigestAlgorithmsName(DER_CURSOR Set, const ALGORITHM_ID &Oid) {
  // The whole window, read again after the parse judged it, wherever Set stands; nothing found here
  // is a refusal of its own.
  DER_CURSOR Entries = DerCursor(Set.Base, Set.Size, nullptr);
  while (!DerAtEnd(Entries)) {
    ALGORITHM_ID Named;
    if (Pkcs7NextDigestAlgorithm(&Entries, &Named, REFUSAL_NONE) != 0) {
      return false;
    }
    if (DerSameOid(Named, Oid)) {
      return true;
    }
  }
  return false;
}

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue, messageDigest DigestInfo }
// DigestInfo ::= SEQUENCE { digestAlgorithm DigestAlgorithmIdentifier, digest OCTET STRING }
// SpcAttributeTypeAndOptionalValue ::= SEQUENCE { type ObjectID, value [0] EXPLICIT ANY OPTIONAL }
// Each ends with its last field.
INT32 Pkcs7ParseIndirectData(const UINT8 *Data, UINTN Size, PKCS7_SIGNED_DATA *SignedData, REFUSAL *Reason) {
  if (SignedData == nullptr) {
    return -1;
  }
  DER_CURSOR Rest = DerCursor(Data, Size, Reason);
  // Without eContent the signature is detached: the caller holds the indirect data.
  if (DerAtEnd(Rest)) {
    return 0;
  }
  constexpr REFUSAL Why = PKCS7_FAILURE_INDIRECT_DATA;
  DER_CURSOR Explicit;
  DER_CURSOR Indirect;
  DER_ITEM Item;
  if (EnterExplicit(&Rest, &Explicit, Why) != 0 || DerLeave(Rest, Why) != 0 ||
      DerEnter(&Explicit, DER_SEQUENCE, &Indirect, Why) != 0 || DerLeave(Explicit, Why) != 0) {
    return -1;
  }
  // Authenticode digests the SpcIndirectDataContent's content octets, without its own header.
  SignedData->Content = Indirect.Base;
  SignedData->ContentLength = Indirect.Size;

  DER_CURSOR DigestInfo;
  ALGORITHM_ID DigestOid;
  if (DerNext(&Indirect, DER_SEQUENCE, &Item, Why) != 0 || DerEnter(&Indirect, DER_SEQUENCE, &DigestInfo, Why) != 0 ||
      DerLeave(Indirect, Why) != 0 || Pkcs7NextDigestAlgorithm(&DigestInfo, &DigestOid, Why) != 0) {
    return -1;
  }
  if (!Pkcs7IsAcceptedDigest(DigestOid)) {
    return DerRefuse(Rest, Why);
  }
  // The digest ends the DigestInfo, checked before anything is copied.
  DER_CURSOR Digest = DigestInfo;
  if (DerNext(&DigestInfo, DER_ANY, &Item, Why) != 0 || DerLeave(DigestInfo, Why) != 0) {
    return -1;
  }
  return Pkcs7CopyOctetString(&Digest, &SignedData->IndirectDigest, &SignedData->IndirectDigestLength, Why);
}

INT32 Pkcs7NextDigestAlgorithm(DER_CURSOR *Cursor, ALGORITHM_ID *Oid, REFUSAL Why) {
  if (Oid == nullptr) {
    return -1;
  }
  DER_CURSOR Algorithm;
  if (DerEnter(Cursor, DER_SEQUENCE, &Algorithm, Why) != 0 || DerNextOid(&Algorithm, Oid, Why) != 0) {
    return -1;
  }
  // Parameters absent or NULL, as RFC 5754 has them for the SHA family, and nothing after.
  DER_ITEM Parameters;
  if (DerOptional(&Algorithm, DER_NULL, &Parameters) && Parameters.Length != 0) {
    return DerRefuse(Algorithm, Why);
  }
  return DerLeave(Algorithm, Why);
}
