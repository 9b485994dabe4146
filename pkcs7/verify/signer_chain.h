// The signer's certificate among those a SignedData carries, its issuers linked in one pass, and the
// packed certificate lists handed out to callers.
#ifndef PKCS7_VERIFY_SIGNER_CHAIN_H_
#define PKCS7_VERIFY_SIGNER_CHAIN_H_

#include "pkcs7/signed_data.h"

// CERT_LIST: one count octet, then per certificate a little-endian UINT32 DER length and a
// little-endian 64-bit address of the DER inside the caller's buffer, packed without gaps.
constexpr UINTN CERT_LIST_HEADER_SIZE = 1;
constexpr UINTN CERT_LIST_ENTRY_SIZE = 12;
constexpr UINTN CERT_LIST_MAX_ENTRIES = 255;

// The first certificate the SignerInfo's sid names, or null: by issuer and serial number, or
// (version 3) by the octets of its subjectKeyIdentifier extension.
X509_CERT *Pkcs7FindSignerCert(const PKCS7_SIGNED_DATA *SignedData);

// Finds the signer and marks it as the start of its chain: its IssuerCert is itself and
// SignerCert/SignerCertLength describe it. Null when there is no signer certificate.
X509_CERT *Pkcs7MarkSigner(PKCS7_SIGNED_DATA *SignedData);

// Links Issuer above Cert once it passes the CA test and verifies Cert; it becomes the chain top.
// IssuerIsAnchor: Issuer is the caller's anchor itself, carried in the SignedData. 0 / -1.
INT32 Pkcs7LinkIssuer(PKCS7_SIGNED_DATA *SignedData, X509_CERT *Cert, X509_CERT *Issuer, BOOLEAN IssuerIsAnchor);

// Links the signer to each issuer that follows it in Certificates; a linked issuer that fails the CA
// test or does not verify fails the whole build. 0 / -1.
INT32 Pkcs7BuildSignerChain(PKCS7_SIGNED_DATA *SignedData);

// The chain as already linked in this call (built now when it is not): the top issuer (null and 0
// when the signer has no issuer here) and the signer. The lengths are written whatever the outcome.
// 0 / -1.
INT32 Pkcs7GetChainCerts(PKCS7_SIGNED_DATA *SignedData, const UINT8 **ChainTop, UINTN *ChainTopLength,
                         const UINT8 **Signer, UINTN *SignerLength);

// Rebuilds the chain and lists the certificates inside it (InChain) or outside it, in input order,
// as an arena CERT_LIST. Fails when none is selected. 0 / -1.
INT32 Pkcs7ListCerts(PKCS7_SIGNED_DATA *SignedData, BOOLEAN InChain, UINT8 **List, UINTN *ListSize);

#endif
