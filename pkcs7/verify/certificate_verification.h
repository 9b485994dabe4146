// Certificate-level checks used by chain building and code 5: the CA test, an issuer's RSA signature
// over a TBSCertificate (PKCS#1 v1.5 only). No time is compared and nothing is revoked.
#ifndef PKCS7_VERIFY_CERTIFICATE_VERIFICATION_H_
#define PKCS7_VERIFY_CERTIFICATE_VERIFICATION_H_

#include "asn1/x509_certificate.h"
#include "digest/hash.h"

// 1.2.840.113549.1.1.x, its content octets those of pkcs-1 and one more (x below 128); *Suffix = x.
bool OidIsPkcs1Algorithm(const ALGORITHM_ID &Oid, UINT32 *Suffix);

// Signer's RSA public key over Signature must give the EMSA-PKCS1-v1_5 encoding of Digest under
// Hash: the DigestInfo of that hash, with NULL parameters or none, and nothing else. The key must be
// X509_KEY_RSA (rsaEncryption): an id-RSASSA-PSS key, or any other algorithm, fails. 0 / -1.
INT32 X509VerifyPkcs1v15(const X509_CERT *Signer, const UINT8 *Signature, UINTN SignatureLength,
                         const HASH_DESCRIPTOR *Hash, const UINT8 *Digest, UINTN DigestLength);

// Subject and issuer are the same Name, octet for octet (not merely names that compare equal).
bool X509IsSelfIssued(const X509_CERT *Cert);

// Does Ca's pathLenConstraint, when it has one, allow CasBelow CA certificates below it (the end
// entity not counted; which ones count is the caller's rule)?
bool X509WithinPathLength(const X509_CERT *Ca, UINT32 CasBelow);

// May Cert issue certificates? A v3 certificate needs basicConstraints with cA set, and keyCertSign
// when it has keyUsage. Versions 1 and 2 carry no extensions: they may when self-issued, or when
// IsAnchor says the caller's anchor is this very certificate. 0 / -1.
INT32 X509IsCaCert(const X509_CERT *Cert, BOOLEAN IsAnchor);

// Cert's TBSCertificate signed by Issuer's key under the digest of Cert's signature algorithm
// (SignatureHash: the parser holds the inner and outer fields equal). 0 / -1.
INT32 X509VerifyIssuedBy(const X509_CERT *Issuer, const X509_CERT *Cert);

// An RSA PKCS#1 v1.5 signature by Issuer over Signed, under Hash: the digest a md5, sha1, sha256,
// sha384 or sha512WithRSAEncryption identifier resolved to (1.2.840.113549.1.1.4, 5, 11, 12, 13). A
// null Hash fails. 0 / -1.
INT32 X509VerifySignature(const X509_CERT *Issuer, const HASH_DESCRIPTOR *Hash, const UINT8 *Signature,
                          UINTN SignatureLength, const UINT8 *Signed, UINTN SignedLength);

#endif
