#include "pkcs7/verify/signer_chain.h"

#include <gtest/gtest.h>

#include "pkcs7/pkcs7_test_support.h"

namespace {

using pkcs7_test::Bytes;
using pkcs7_test::Fixture;

using SignerChainTest = pkcs7_test::Pkcs7Test;

TEST_F(SignerChainTest, SignerIsMatchedByIssuerAndTheWholeSerialNumber) {
  PKCS7_SIGNED_DATA *signed_data = ParseFixture("with-unrelated.p7");
  ASSERT_NE(signed_data, nullptr);
  X509_CERT *signer = Pkcs7FindSignerCert(signed_data);
  ASSERT_NE(signer, nullptr);
  EXPECT_EQ(signer, signed_data->Certificates);
  // A serial number that only begins with the SignerInfo's is another certificate's.
  PKCS7_SIGNER_INFO *info = signed_data->SignerInfo;
  ASSERT_GT(info->SerialNumberLength, 1u);
  info->SerialNumberLength--;
  EXPECT_EQ(Pkcs7FindSignerCert(signed_data), nullptr);
  info->SerialNumberLength++;
  info->SerialNumber[0] ^= 1;
  EXPECT_EQ(Pkcs7FindSignerCert(signed_data), nullptr);
  info->SerialNumber[0] ^= 1;
  // Same serial number under another issuer name.
  info->Issuer = signed_data->Certificates->Subject;
  EXPECT_EQ(Pkcs7FindSignerCert(signed_data), nullptr);
  EXPECT_EQ(Pkcs7FindSignerCert(nullptr), nullptr);
}

// A version 3 SignerInfo names its signer by the octets of its subjectKeyIdentifier extension, all of
// them and nothing else; issuer and serial number play no part, and a certificate without the
// extension is never that signer.
TEST_F(SignerChainTest, SignerIsMatchedByTheWholeSubjectKeyIdentifier) {
  PKCS7_SIGNED_DATA *signed_data = ParseFixture("signer-fields/keyid.p7");
  ASSERT_NE(signed_data, nullptr);
  X509_CERT *signer = signed_data->Certificates;
  ASSERT_NE(signer, nullptr);
  ASSERT_NE(signer->SubjectKeyId, nullptr);
  EXPECT_EQ(Pkcs7FindSignerCert(signed_data), signer);
  PKCS7_SIGNER_INFO *info = signed_data->SignerInfo;
  EXPECT_EQ(info->Version, 3u);
  EXPECT_EQ(info->SerialNumberLength, 0u);
  ASSERT_EQ(info->SubjectKeyIdLength, signer->SubjectKeyIdLength);
  Bytes key_id(info->SubjectKeyId, info->SubjectKeyId + info->SubjectKeyIdLength);
  info->SubjectKeyId = key_id.data();
  info->SubjectKeyIdLength--;
  EXPECT_EQ(Pkcs7FindSignerCert(signed_data), nullptr) << "a prefix of the identifier";
  info->SubjectKeyIdLength++;
  key_id.back() ^= 1;
  EXPECT_EQ(Pkcs7FindSignerCert(signed_data), nullptr);
  key_id.back() ^= 1;
  EXPECT_EQ(Pkcs7FindSignerCert(signed_data), signer);
  // The certificate's issuer and serial number beside the identifier do not name it once the
  // extension is gone.
  info->Issuer = signer->Issuer;
  info->SerialNumberLength = signer->SerialNumberLength;
  for (UINTN i = 0; i < signer->SerialNumberLength; i++) info->SerialNumber[i] = signer->SerialNumber[i];
  signer->SubjectKeyId = nullptr;
  EXPECT_EQ(Pkcs7FindSignerCert(signed_data), nullptr);
  info->SubjectKeyId = nullptr;
  info->SubjectKeyIdLength = 0;
  EXPECT_EQ(Pkcs7FindSignerCert(signed_data), signer) << "issuerAndSerialNumber, once the sid is that";
}

TEST_F(SignerChainTest, ChainFieldsAndLinks) {
  PKCS7_SIGNED_DATA *signed_data = ParseFixture("with-unrelated.p7");
  ASSERT_NE(signed_data, nullptr);
  X509_CERT *signer = signed_data->Certificates;
  X509_CERT *intermediate = signer->Next;
  X509_CERT *unrelated = intermediate->Next;
  ASSERT_NE(unrelated, nullptr);
  EXPECT_EQ(signed_data->ChainTopCert, nullptr);
  ASSERT_EQ(Pkcs7BuildSignerChain(signed_data), 0);
  EXPECT_EQ(signer->IssuerCert, intermediate);
  EXPECT_EQ(intermediate->IssuerCert, intermediate);
  EXPECT_EQ(unrelated->IssuerCert, nullptr);
  EXPECT_EQ(signed_data->SignerCert, signer->Der);
  EXPECT_EQ(signed_data->SignerCertLength, signer->DerLength);
  EXPECT_EQ(signed_data->ChainTopCert, intermediate->Der);

  // A chain already linked is reused as it stands: pretend the signer had no issuer.
  signed_data->ChainTopCert = signer->Der;
  signed_data->ChainTopCertLength = 7;
  const UINT8 *top = nullptr;
  const UINT8 *signer_der = nullptr;
  UINTN top_length = 0;
  UINTN signer_length = 0;
  ASSERT_EQ(Pkcs7GetChainCerts(signed_data, &top, &top_length, &signer_der, &signer_length), 0);
  EXPECT_EQ(top, signer->Der);
  EXPECT_EQ(top_length, 7u);
  // A list always rebuilds.
  UINT8 *list = nullptr;
  UINTN size = 0;
  ASSERT_EQ(Pkcs7ListCerts(signed_data, FALSE, &list, &size), 0);
  ASSERT_EQ(size, 13u);
  EXPECT_EQ(list[0], 1);
  EXPECT_EQ(signed_data->ChainTopCert, intermediate->Der);
}

TEST_F(SignerChainTest, LengthsAreWrittenEvenWhenBuildingFails) {
  PKCS7_SIGNED_DATA *signed_data = ParseFixture("chain-no-bc.p7");
  ASSERT_NE(signed_data, nullptr);
  const UINT8 *top = reinterpret_cast<const UINT8 *>(1);
  const UINT8 *signer = reinterpret_cast<const UINT8 *>(1);
  UINTN top_length = 99;
  UINTN signer_length = 99;
  EXPECT_EQ(Pkcs7GetChainCerts(signed_data, &top, &top_length, &signer, &signer_length), -1);
  EXPECT_EQ(top_length, 0u);
  EXPECT_EQ(signer_length, signed_data->Certificates->DerLength);
  EXPECT_EQ(top, reinterpret_cast<const UINT8 *>(1));
}

TEST_F(SignerChainTest, ListOfNothingFails) {
  PKCS7_SIGNED_DATA *signed_data = ParseFixture("order-signer-int-root.p7");
  ASSERT_NE(signed_data, nullptr);
  UINT8 *list = nullptr;
  UINTN size = 0;
  EXPECT_EQ(Pkcs7ListCerts(signed_data, FALSE, &list, &size), -1);
  ASSERT_EQ(Pkcs7ListCerts(signed_data, TRUE, &list, &size), 0);
  EXPECT_EQ(size, 37u);
}

}  // namespace
