// One DER X.509 certificate decoded into an arena record of the fields chain building and signature
// checking need: names, serial number, algorithms, the signed TBSCertificate span, the public key and
// signature bits, and the basicConstraints, keyUsage, extendedKeyUsage and subjectKeyIdentifier
// extensions. Nothing is verified here. The record points into the caller's buffer; it and its name
// strings live until the next arena reset.
#ifndef ASN1_X509_CERTIFICATE_H_
#define ASN1_X509_CERTIFICATE_H_

#include "asn1/der_reader.h"
#include "asn1/x509_name.h"
#include "asn1/refusal.h"
#include "digest/hash_descriptor.h"
#include "uefi/uefi_base.h"

constexpr UINTN X509_SERIAL_NUMBER_MAX_LENGTH = 20;
// The most extensions a certificate may carry: real ones carry at most nine (the ca-certificates
// bundle eight, Microsoft's UEFI CA 2011 nine). The bound keeps the duplicate check, which compares
// each extnID with every earlier one, to a fixed cost whatever a certificate in Data holds.
constexpr UINTN X509_MAX_EXTENSIONS = 64;

// Bits of X509_CERT::ExtensionFlags.
constexpr UINT32 X509_EXTENSION_BASIC_CONSTRAINTS = 0x1;
constexpr UINT32 X509_EXTENSION_PATH_LENGTH = 0x2;
constexpr UINT32 X509_EXTENSION_KEY_USAGE = 0x4;
constexpr UINT32 X509_EXTENSION_EXTENDED_KEY_USAGE = 0x8;
constexpr UINT32 X509_EXTENSION_SUBJECT_KEY_ID = 0x10;

// KeyUsage named bit 0 (digitalSignature) and bit 5 (keyCertSign).
constexpr UINT32 X509_KEY_USAGE_DIGITAL_SIGNATURE = 0x1;
constexpr UINT32 X509_KEY_USAGE_KEY_CERT_SIGN = 0x20;

// Bits of X509_CERT::ExtendedKeyUsage: the purposes some check asks for, and one bit for any other
// purpose named, so that a certificate for one purpose only can be told from one for several.
constexpr UINT32 X509_EXTENDED_KEY_USAGE_TIME_STAMPING = 0x1;  // id-kp-timeStamping 1.3.6.1.5.5.7.3.8
constexpr UINT32 X509_EXTENDED_KEY_USAGE_OTHER = 0x80000000;

struct X509_CERT {
  X509_CERT *Next;        // list link kept by callers; null after parsing
  UINT32 Version;         // 0, 1 or 2 for X.509 v1, v2, v3
  UINT8 SerialNumber[X509_SERIAL_NUMBER_MAX_LENGTH];  // the value's octets, without its DER sign octet
  UINTN SerialNumberLength;
  ALGORITHM_ID TbsSignatureAlgorithm;  // the signature field inside TBSCertificate
  const UINT8 *TbsSignatureAlgorithmDer;  // that field's element, header included
  UINTN TbsSignatureAlgorithmLength;
  X509_NAME Issuer;
  X509_NAME Subject;
  const UINT8 *IssuerDer;   // the issuer Name element, header included: self-issued is decided on these
  UINTN IssuerDerLength;
  const UINT8 *SubjectDer;  // the subject Name element, header included
  UINTN SubjectDerLength;
  UINT32 NotBefore;  // seconds since 1970
  UINT32 NotAfter;
  ALGORITHM_ID PublicKeyAlgorithm;
  const UINT8 *PublicKey;  // subjectPublicKey after its unused-bits octet (RSAPublicKey for RSA)
  UINTN PublicKeyLength;
  UINT32 PublicKeyUnusedBits;          // that unused-bits octet
  const UINT8 *PublicKeyParameters;    // the key algorithm's parameters element, header included; null when absent
  UINTN PublicKeyParametersLength;
  ALGORITHM_ID SignatureAlgorithm;  // the outer signatureAlgorithm
  const HASH_DESCRIPTOR *SignatureHash;  // its digest when it is a <hash>WithRSAEncryption; null otherwise
  const UINT8 *Signature;           // signatureValue after its unused-bits octet
  UINTN SignatureLength;
  UINT32 ExtensionFlags;
  UINT32 CriticalExtensionFlags;  // the X509_EXTENSION_* bits of those marked critical
  UINT32 Ca;                 // the cA BOOLEAN octet as stored (0x00 or 0xFF); 0 when absent
  UINT32 PathLenConstraint;  // meaningful with X509_EXTENSION_PATH_LENGTH
  UINT32 KeyUsage;           // bit n = named bit n; meaningful with X509_EXTENSION_KEY_USAGE
  UINT32 ExtendedKeyUsage;   // X509_EXTENDED_KEY_USAGE_* bits; meaningful with X509_EXTENSION_EXTENDED_KEY_USAGE
  const UINT8 *SubjectKeyId;  // the subjectKeyIdentifier's octets; null without the extension
  UINTN SubjectKeyIdLength;
  const UINT8 *Der;          // the pointer the parser was given
  UINTN DerLength;           // the certificate element, header included
  const UINT8 *Tbs;          // the TBSCertificate element, header included
  UINTN TbsLength;           // exactly the octets the signature covers
};

// Parses the certificate at the start of Der (Size octets available; octets after the certificate
// element are the caller's, e.g. the next certificate of a set). Only the TBSCertificate is signed,
// so the rest is held to one encoding: the outer signatureAlgorithm must be the TBS's signature
// field octet for octet and nothing may follow the signatureValue inside the Certificate (DER
// lengths throughout, as DerReadItem reads them). Inside it, INTEGERs and BIT STRINGs are DER too:
// the serial a minimal INTEGER, zero or positive, of at most 20 value octets; nothing after the key of
// a version 1 certificate; keyUsage and basicConstraints filling their OCTET STRINGs, keyUsage's unused
// bits zero, pathLenConstraint a minimal INTEGER from 0 to 2^32 - 1. A new arena record, or null on any
// failure.
// Reason, when given and still REFUSAL_NONE, receives the first rule that refused.
X509_CERT *X509ParseCertificate(const UINT8 *Der, UINTN Size, REFUSAL *Reason = nullptr);

// X509ParseCertificate for a certificate handed over alone: it must end where Size ends.
X509_CERT *X509ParseWholeCertificate(const UINT8 *Der, UINTN Size, REFUSAL *Reason = nullptr);

// What the SubjectPublicKeyInfo makes of its key. RSA keys are an RSAPublicKey in a BIT STRING without
// unused bits, under rsaEncryption with its NULL parameters (any RSA scheme) or under id-RSASSA-PSS
// (RFC 4055: RSASSA-PSS only, within the parameters when they are present). Every other algorithm,
// or an RSA one spelled otherwise, is X509_KEY_OTHER: such a certificate parses, but its key signs
// nothing here and hands out no modulus.
constexpr UINT32 X509_KEY_OTHER = 0;
constexpr UINT32 X509_KEY_RSA = 1;
constexpr UINT32 X509_KEY_RSA_PSS = 2;
UINT32 X509PublicKeyKind(const X509_CERT *Cert);

// The RSAPublicKey modulus of Cert's public key, without its one 0x00 sign octet. Fails for a key that
// X509PublicKeyKind does not call RSA (either kind: the modulus is the key's whatever scheme it
// signs with), a key that is not an RSAPublicKey, an empty modulus, or a modulus with a 0x00 first
// octet and an even length. 0 / -1.
INT32 X509GetRsaModulus(const X509_CERT *Cert, const UINT8 **Modulus, UINTN *Length);

// The steps of X509ParseCertificate, each reading the next element of Cursor and moving past it; a
// refusal goes to the cursor's sink.
// TBSCertificate into Cert. 0 / -1.
INT32 X509ParseTbsCertificate(DER_CURSOR *Cursor, X509_CERT *Cert);
// SubjectPublicKeyInfo into PublicKeyAlgorithm / PublicKey. 0 / -1.
INT32 X509ParsePublicKeyInfo(DER_CURSOR *Cursor, X509_CERT *Cert);
// One Extension; keyUsage, basicConstraints, extendedKeyUsage and subjectKeyIdentifier are applied to
// Cert, every other one skipped. *Id receives its extnID. 0 / -1.
INT32 X509ParseExtension(DER_CURSOR *Cursor, X509_CERT *Cert, ALGORITHM_ID *Id);
// BasicConstraints from the extension's OCTET STRING content (Value), which it fills. 0 / -1.
INT32 X509ParseBasicConstraints(DER_CURSOR *Value, X509_CERT *Cert);
// ExtKeyUsageSyntax from the extension's OCTET STRING content: a non-empty SEQUENCE of OBJECT
// IDENTIFIERs that fills it. 0 / -1.
INT32 X509ParseExtendedKeyUsage(DER_CURSOR *Value, X509_CERT *Cert);

#endif
