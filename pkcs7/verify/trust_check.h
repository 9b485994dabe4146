// Does the signer of a SignedData (or of its time-stamp token) chain to what the caller trusts: a
// certificate, or the digest of a certificate's TBSCertificate?
#ifndef PKCS7_VERIFY_TRUST_CHECK_H_
#define PKCS7_VERIFY_TRUST_CHECK_H_

#include "pkcs7/signed_data.h"

// Exactly one anchor: Trusted (a list) or Digest/DigestLength (32, 48 or 64 octets, the SHA-256,
// SHA-384 or SHA-512 digest of a TBSCertificate; any other length fails). UseToken checks the
// time-stamp token's signer instead. AnyCertificate lets any certificate of the SignedData or of its
// tokens meet the anchor, without chain links. A trusted certificate met as the issuer of a
// certificate, not as that certificate itself, must pass X509IsCaCert as an anchor; a digest anchor
// only ever meets a certificate by identity: the signer's, or one linked above it. 0 / -1.
INT32 Pkcs7CheckTrust(PKCS7_SIGNED_DATA *SignedData, BOOLEAN UseToken, const X509_CERT *Trusted,
                      const UINT8 *Digest, UINTN DigestLength, BOOLEAN AnyCertificate);

#endif
