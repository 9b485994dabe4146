// Does the signer of a SignedData (or of its time-stamp token) chain to what the caller trusts: a
// certificate, or the digest of a certificate's TBSCertificate?
#ifndef PKCS7_VERIFY_TRUST_CHECK_H_
#define PKCS7_VERIFY_TRUST_CHECK_H_

#include "pkcs7/verify/signer_chain.h"

// Exactly one anchor: Trusted (a list) or Digest/DigestLength (32, 48 or 64 octets, the SHA-256,
// SHA-384 or SHA-512 digest of a TBSCertificate; any other length fails). UseToken checks the
// time-stamp token's signer instead. Without AnyCertificate the signer's chain is built once into
// *Chain (Pkcs7BuildSignerChain, under the anchor) and the anchor must meet it: a digest or a copy of
// the trusted certificate by identity anywhere in it, or the trusted certificate as the issuer of
// one of its certificates, CA-tested as an anchor and held to its pathLenConstraint. AnyCertificate
// lets any certificate of the SignedData or of its tokens meet the anchor, without chain links, and
// leaves *Chain unbuilt. The first refusal goes to *Reason. 0 / -1.
INT32 Pkcs7CheckTrust(const PKCS7_SIGNED_DATA *SignedData, BOOLEAN UseToken, const X509_CERT *Trusted,
                      const UINT8 *Digest, UINTN DigestLength, BOOLEAN AnyCertificate, PKCS7_CHAIN *Chain = nullptr,
                      REFUSAL *Reason = nullptr);

#endif
