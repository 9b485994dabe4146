#include "pkcs7/verify/trust_check.h"

INT32 Pkcs7CheckTrust(const PKCS7_SIGNED_DATA *SignedData, BOOLEAN UseToken, const X509_CERT *Trusted,
                      const UINT8 *Digest, UINTN DigestLength, BOOLEAN AnyCertificate, PKCS7_CHAIN *Chain,
                      REFUSAL *Reason) {
  PKCS7_ANCHOR Anchor;
  if (SignedData == nullptr) {
    return Refuse(Reason, CHAIN_FAILURE_NO_SIGNER);
  }
  if (Pkcs7MakeAnchor(Trusted, Digest, DigestLength, &Anchor, Reason) != 0) {
    return -1;
  }
  const PKCS7_SIGNED_DATA *Checked = UseToken ? SignedData->TimeStampToken : SignedData;
  if (Checked == nullptr) {
    // A token attribute that did not parse is named by its own refusal, not as one never sent.
    const REFUSAL Spoilt = UseToken ? SignedData->TimeStampTokenRefusal : REFUSAL_NONE;
    return Refuse(Reason, Spoilt != REFUSAL_NONE ? Spoilt : TRUST_FAILURE_NO_TOKEN);
  }
  if (AnyCertificate) {
    return Pkcs7AnyCertificateMeetsAnchor(Checked, &Anchor, Reason);
  }
  PKCS7_CHAIN Local;
  PKCS7_CHAIN *Built = Chain != nullptr ? Chain : &Local;
  if (Pkcs7BuildSignerChain(Checked, &Anchor, Built, Reason) != 0) {
    return -1;
  }
  return Pkcs7ChainMeetAnchor(Built, &Anchor, false, Reason);
}
