// The signer's RSA signature over the content, the caller's data or the authenticated attributes, and
// the match between a time-stamp token and the signature it stamps.
#ifndef PKCS7_VERIFY_SIGNER_VERIFICATION_H_
#define PKCS7_VERIFY_SIGNER_VERIFICATION_H_

#include "digest/hash.h"
#include "asn1/refusal.h"
#include "pkcs7/signed_data.h"

// Data (given when non-null and DataLength is non-zero) is the id-data content's digest, the digest
// an SpcIndirectDataContent must carry, or the signed digest itself when there is neither content
// nor authenticated attributes. Embedded content is hashed whether or not Data is given: its digest
// must be the messageDigest (or, without attributes, the signed digest), and equal Data when given.
// Data given for any other content (a TSTInfo, an unknown type) fails: nothing there binds it. A
// signer certificate whose keyUsage leaves out digitalSignature signs only when Data is given (and
// so bound); one whose extendedKeyUsage names timeStamping alone signs only a TSTInfo; one labelled
// id-RSASSA-PSS signs only PSS, and one that is not RSA nothing. An
// EncryptedDigest that is the signatureValue of a certificate the SignedData carries fails. The first
// refusal goes to *Reason. 0 / -1.
INT32 Pkcs7VerifySigner(const PKCS7_SIGNED_DATA *SignedData, const UINT8 *Data, UINTN DataLength,
                        REFUSAL *Reason = nullptr);

// True when Signer's EncryptedDigest is octet for octet the signatureValue of one of Certs (a list
// linked by Next): a certificate's signature offered as a signature of its TBSCertificate's digest.
bool Pkcs7SignatureCopiesCertificate(const PKCS7_SIGNER_INFO *Signer, const X509_CERT *Certs);

// The EncryptedDigest as the EMSA-PKCS1-v1_5 encoding of Digest under Signer's key, its DigestInfo
// naming the digest the SignerInfo's digestAlgorithm resolved to (DigestHash). 0 / -1.
INT32 Pkcs7VerifyDigestInfo(const PKCS7_SIGNED_DATA *SignedData, const X509_CERT *Signer, const UINT8 *Digest,
                            UINTN DigestLength);

// The EncryptedDigest as an EMSA-PSS encoding of Digest under the SignerInfo's RSASSA-PSS-params: their
// hash (PssHash) must be digestAlgorithm's (DigestHash), MGF1 runs on their MGF1 hash (PssMgf1Hash), the salt is theirs (no longer than
// the digest). The key is rsaEncryption, or id-RSASSA-PSS within its own parameters. 0 / -1.
INT32 Pkcs7VerifyPss(const PKCS7_SIGNED_DATA *SignedData, const X509_CERT *Signer, const UINT8 *Digest,
                     UINTN DigestLength, REFUSAL *Reason = nullptr);

// The token's imprint against the digest of the outer signature, then the token's signer (certified
// for id-kp-timeStamping) and its own signature. Imprint and genTime come from that token's own TSTInfo.
// genTime goes into the low 32 bits of *Time once the imprint matches, also when the token's signer
// or signature then fails. 0 / -1.
INT32 Pkcs7VerifyTimeStamp(const PKCS7_SIGNED_DATA *SignedData, UINTN *Time, REFUSAL *Reason = nullptr);

#endif
