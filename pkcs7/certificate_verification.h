// Certificate-level checks used by chain building and code 5: the CA test, an issuer's RSA signature
// over a TBSCertificate (PKCS#1 v1.5 only), and a short chain against trusted certificates. No time
// is compared and nothing is revoked.
#ifndef PKCS7_CERTIFICATE_VERIFICATION_H_
#define PKCS7_CERTIFICATE_VERIFICATION_H_

#include "asn1/x509_certificate.h"

// 1.2.840.113549.1.1.x with exactly seven arcs; *Suffix = x.
bool OidIsPkcs1Algorithm(const ALGORITHM_ID &Oid, UINT32 *Suffix);

// Runs Signer's RSA public key over Signature and strips the PKCS#1 v1.5 padding: *Payload is a new
// arena block (the caller releases it) holding *PayloadLength octets. 0 / -1.
INT32 X509DecryptSignature(const X509_CERT *Signer, const UINT8 *Signature, UINTN SignatureLength, UINT8 **Payload,
                           UINTN *PayloadLength);

// A DigestInfo filling Payload exactly: SEQUENCE { SEQUENCE { OID [, NULL] }, OCTET STRING }. *Digest
// points into Payload. 0 / -1.
INT32 X509ReadDigestInfo(const UINT8 *Payload, UINTN PayloadLength, ALGORITHM_ID *Algorithm, const UINT8 **Digest,
                         UINTN *DigestLength);

// May Cert issue certificates? A v3 certificate needs basicConstraints with cA set, and keyCertSign
// when it has keyUsage. Versions 1 and 2 carry no extensions: they may when self-issued, or when
// IsAnchor says the caller's anchor is this very certificate. 0 / -1.
INT32 X509IsCaCert(const X509_CERT *Cert, BOOLEAN IsAnchor);

// Cert's TBSCertificate signed by Issuer's key under Cert's inner signature algorithm. 0 / -1.
INT32 X509VerifyIssuedBy(const X509_CERT *Issuer, const X509_CERT *Cert);

// An RSA PKCS#1 v1.5 signature by Issuer over Signed, whose DigestInfo digest must be the one that
// SignatureAlgorithm (1.2.840.113549.1.1.x) pairs with. 0 / -1.
INT32 X509VerifySignature(const X509_CERT *Issuer, const ALGORITHM_ID &SignatureAlgorithm, const UINT8 *Signature,
                          UINTN SignatureLength, const UINT8 *Signed, UINTN SignedLength);

// Chain (end entity first, each Next its issuer) linked and anchored under Trusted (null: linked
// only). 0 / -1.
INT32 X509VerifyChain(const X509_CERT *Trusted, const X509_CERT *Chain);

#endif
