// The signer's certificate among those a SignedData carries, its chain as a value of its own (the
// certificates from the signer up to the highest issuer carried, or under an anchor up to the one the
// anchor meets, each verified by the one above it, and how the anchor meets it), and the packed certificate lists handed out to callers. The
// chain is built once per call; the parsed records are only read.
#ifndef PKCS7_VERIFY_SIGNER_CHAIN_H_
#define PKCS7_VERIFY_SIGNER_CHAIN_H_

#include "asn1/refusal.h"
#include "digest/hash.h"
#include "pkcs7/signed_data.h"

// CERT_LIST: one count octet, then per certificate a little-endian UINT32 DER length and a
// little-endian 64-bit address of the DER inside the caller's buffer, packed without gaps.
constexpr UINTN CERT_LIST_HEADER_SIZE = 1;
constexpr UINTN CERT_LIST_ENTRY_SIZE = 12;
constexpr UINTN CERT_LIST_MAX_ENTRIES = 255;

// The first certificate the SignerInfo's sid names, or null: by issuer and serial number, or
// (version 3) by the octets of its subjectKeyIdentifier extension.
X509_CERT *Pkcs7FindSignerCert(const PKCS7_SIGNED_DATA *SignedData);

// Certificates in a chain, the signer included. Real chains carry three or four (Microsoft's
// signer, its PCA and a cross-certificate or root; a TSA, its CA and root).
constexpr UINTN PKCS7_CHAIN_MAX_LENGTH = 8;
// Issuer signatures one chain may cost, candidates that fail included: each is one RSA public
// operation, so a SignedData full of look-alikes costs at most this many before it is refused.
constexpr UINT32 PKCS7_CHAIN_MAX_SIGNATURE_CHECKS = 16;

// What the caller trusts: a certificate, or the SHA-256/384/512 digest of a TBSCertificate.
struct PKCS7_ANCHOR {
  const X509_CERT *Cert;          // null for a digest anchor
  const UINT8 *Digest;            // null for a certificate anchor
  UINTN DigestLength;
  const HASH_DESCRIPTOR *DigestHash;  // the hash of Digest, by its length
};

enum PKCS7_ANCHOR_MEETING : UINT8 {
  PKCS7_ANCHOR_NOT_ASKED = 0,  // no anchor given, or not met (yet)
  PKCS7_ANCHOR_IS_COPY,        // Certs[MetAt] is the anchor's own copy: the same TBSCertificate
  PKCS7_ANCHOR_ISSUED,         // the anchor issued Certs[MetAt]
  PKCS7_ANCHOR_DIGEST,         // Certs[MetAt]'s TBSCertificate has the anchor's digest
};

struct PKCS7_CHAIN {
  const X509_CERT *Certs[PKCS7_CHAIN_MAX_LENGTH];  // [0] the signer, each one issued by the next
  BOOLEAN SelfIssued[PKCS7_CHAIN_MAX_LENGTH];      // Certs[k]'s subject is its issuer
  UINTN Length;                                   // 0 until built
  PKCS7_ANCHOR_MEETING Meeting;
  UINTN MetAt;
  UINT32 SignatureChecks;  // issuer signatures checked so far for this chain
  REFUSAL HopFailure;      // under an anchor: why the chain stopped below its last carried issuer
};

// A certificate anchor of Trusted, or a digest anchor of Digest/DigestLength (32, 48 or 64 octets).
// Exactly one must be given. 0 / -1 (REQUEST_FAILURE_BAD_ANCHOR).
INT32 Pkcs7MakeAnchor(const X509_CERT *Trusted, const UINT8 *Digest, UINTN DigestLength, PKCS7_ANCHOR *Anchor,
                      REFUSAL *Reason);

// Is Cert what Anchor names by identity: its copy (same TBSCertificate, another buffer) or the
// certificate its digest names? A failing digest is no match.
bool Pkcs7AnchorNames(const PKCS7_ANCHOR *Anchor, const X509_CERT *Cert);

// The chain of Leaf among Carried (a list linked by Next; Leaf may be on it). At each hop every
// carried certificate whose subject is the current certificate's issuer is tried in carried order,
// skipping those already in the chain or copies of them, until one passes X509IsCaCert (as an
// anchor when Anchor names it), the pathLenConstraint of every CA linked above, and verifies the
// certificate below; the first that does is linked. A self-issued certificate (a root) ends the chain,
// and so does a hop with no such candidate; one
// whose candidates all fail refuses (the first failure's reason), so a carried issuer that is no CA or
// does not verify is never passed over silently. Under an anchor a refusing hop ends the chain
// instead (HopFailure), for the meeting to decide. 0 / -1.
INT32 Pkcs7BuildChainFrom(const X509_CERT *Leaf, const X509_CERT *Carried, const PKCS7_ANCHOR *Anchor,
                          PKCS7_CHAIN *Chain, REFUSAL *Reason);

// The one chain builder: Pkcs7BuildChainFrom from the signer the SignerInfo names, among the
// SignedData's certificates. Built once per call; nothing is written into the parsed records.
INT32 Pkcs7BuildSignerChain(const PKCS7_SIGNED_DATA *SignedData, const PKCS7_ANCHOR *Anchor, PKCS7_CHAIN *Chain,
                            REFUSAL *Reason);

// Where Anchor meets the built Chain, lowest first: by identity (a digest, or the anchor's copy,
// unless IssuedOnly) or by having issued the certificate (the anchor then passes X509IsCaCert as an
// anchor and its own pathLenConstraint, unless it is that certificate's copy). Sets Meeting and MetAt,
// and ends the chain there: Certs[MetAt] becomes its top. 0 / -1.
INT32 Pkcs7ChainMeetAnchor(PKCS7_CHAIN *Chain, const PKCS7_ANCHOR *Anchor, bool IssuedOnly, REFUSAL *Reason);

// Any certificate of SignedData, or of the time-stamp tokens behind it, meeting Anchor by identity or
// as issued by it, without chain links: every one is tried, whatever the order, and without a match
// the first failure's reason refuses. 0 / -1.
INT32 Pkcs7AnyCertificateMeetsAnchor(const PKCS7_SIGNED_DATA *SignedData, const PKCS7_ANCHOR *Anchor,
                                     REFUSAL *Reason);

// Is Cert one of the chain's certificates (the record itself)?
bool Pkcs7ChainHolds(const PKCS7_CHAIN *Chain, const X509_CERT *Cert);

// The chain's top: under an anchor the certificate the anchor meets (the signer itself, when it is
// there); without one its last certificate above the signer, or null for a signer alone.
const X509_CERT *Pkcs7ChainTop(const PKCS7_CHAIN *Chain);

// The built chain's top (null and 0 for a signer alone) and its signer, as DER in the caller's buffer.
// A chain not built, or cut short by a refusing hop under an anchor, has neither. 0 / -1.
INT32 Pkcs7GetChainCerts(const PKCS7_CHAIN *Chain, const UINT8 **ChainTop, UINTN *ChainTopLength,
                         const UINT8 **Signer, UINTN *SignerLength, REFUSAL *Reason = nullptr);

// The SignedData's certificates inside the built Chain (InChain) or outside it, in carried order, as an
// arena CERT_LIST. Fails when none is selected, or for a chain cut short. 0 / -1.
INT32 Pkcs7ListCerts(const PKCS7_SIGNED_DATA *SignedData, const PKCS7_CHAIN *Chain, BOOLEAN InChain, UINT8 **List,
                     UINTN *ListSize, REFUSAL *Reason);

// Chain (end entity first; the certificates after it, linked by Next, are carried with it) built as a
// signer's is and anchored under Trusted (null: built only), which must have issued one of its
// certificates: a trusted certificate is CA-tested as an anchor and held to its pathLenConstraint,
// unless it is that certificate's own copy (a self-signed certificate checked against itself). 0 / -1.
INT32 X509VerifyChain(const X509_CERT *Trusted, const X509_CERT *Chain, REFUSAL *Reason = nullptr);

// Records Reason unless one is recorded already, and returns -1.
inline INT32 Refuse(REFUSAL *Record, REFUSAL Reason) {
  if (Record != nullptr && *Record == REFUSAL_NONE) {
    *Record = Reason;
  }
  return -1;
}

#endif
