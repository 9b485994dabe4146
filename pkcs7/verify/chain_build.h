// The signer's chain as a value of its own: the certificates from the signer up to the highest issuer
// the SignedData carries, each verified by the one above it, and how the caller's anchor meets it.
// Built once per call; the parsed records are only read.
#ifndef PKCS7_VERIFY_CHAIN_BUILD_H_
#define PKCS7_VERIFY_CHAIN_BUILD_H_

#include "asn1/refusal.h"
#include "digest/hash.h"
#include "pkcs7/signed_data.h"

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
// certificate below; the first that does is linked. A hop with no such candidate ends the chain; one
// whose candidates all fail refuses (the first failure's reason), so a carried issuer that is no CA or
// does not verify is never passed over silently. Under an anchor a refusing hop ends the chain
// instead (HopFailure), for the meeting to decide. 0 / -1.
INT32 Pkcs7BuildChainFrom(const X509_CERT *Leaf, const X509_CERT *Carried, const PKCS7_ANCHOR *Anchor,
                          PKCS7_CHAIN *Chain, REFUSAL *Reason);

// Pkcs7BuildChainFrom from the signer the SignerInfo names, among the SignedData's certificates.
INT32 Pkcs7ChainBuild(const PKCS7_SIGNED_DATA *SignedData, const PKCS7_ANCHOR *Anchor, PKCS7_CHAIN *Chain,
                      REFUSAL *Reason);

// Where Anchor meets the built Chain, lowest first: by identity (a digest, or the anchor's copy,
// unless IssuedOnly) or by having issued the certificate (the anchor then passes X509IsCaCert as an
// anchor and its own pathLenConstraint, unless it is that certificate's copy). Sets Meeting and MetAt.
// 0 / -1.
INT32 Pkcs7ChainMeetAnchor(PKCS7_CHAIN *Chain, const PKCS7_ANCHOR *Anchor, bool IssuedOnly, REFUSAL *Reason);

// Any certificate of SignedData, or of the time-stamp tokens behind it, meeting Anchor by identity or
// as issued by it, without chain links. 0 / -1.
INT32 Pkcs7AnyCertificateMeetsAnchor(const PKCS7_SIGNED_DATA *SignedData, const PKCS7_ANCHOR *Anchor,
                                     REFUSAL *Reason);

// Is Cert one of the chain's certificates (the record itself)?
bool Pkcs7ChainHolds(const PKCS7_CHAIN *Chain, const X509_CERT *Cert);

// The chain's top: its last certificate above the signer, or null for a signer alone.
const X509_CERT *Pkcs7ChainTop(const PKCS7_CHAIN *Chain);

// Records Reason unless one is recorded already, and returns -1.
inline INT32 Refuse(REFUSAL *Record, REFUSAL Reason) {
  if (Record != nullptr && *Record == REFUSAL_NONE) {
    *Record = Reason;
  }
  return -1;
}

#endif
