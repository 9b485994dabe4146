#include "pkcs7/verify/signer_chain.h"

#include <gtest/gtest.h>

#include <cstring>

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

TEST_F(SignerChainTest, ChainValueLeavesTheRecordsAlone) {
  PKCS7_SIGNED_DATA *signed_data = ParseFixture("with-unrelated.p7");
  ASSERT_NE(signed_data, nullptr);
  X509_CERT *signer = signed_data->Certificates;
  X509_CERT *intermediate = signer->Next;
  X509_CERT *unrelated = intermediate->Next;
  ASSERT_NE(unrelated, nullptr);
  const X509_CERT before[] = {*signer, *intermediate, *unrelated};
  PKCS7_CHAIN chain;
  REFUSAL reason = REFUSAL_NONE;
  ASSERT_EQ(Pkcs7BuildSignerChain(signed_data, nullptr, &chain, &reason), 0);
  ASSERT_EQ(chain.Length, 2u);
  EXPECT_EQ(chain.Certs[0], signer);
  EXPECT_EQ(chain.Certs[1], intermediate);
  EXPECT_EQ(chain.Meeting, PKCS7_ANCHOR_NOT_ASKED);
  EXPECT_EQ(reason, REFUSAL_NONE);
  EXPECT_EQ(std::memcmp(&before[0], signer, sizeof(X509_CERT)), 0);
  EXPECT_EQ(std::memcmp(&before[1], intermediate, sizeof(X509_CERT)), 0);
  EXPECT_EQ(std::memcmp(&before[2], unrelated, sizeof(X509_CERT)), 0);

  const UINT8 *top = nullptr;
  const UINT8 *signer_der = nullptr;
  UINTN top_length = 0;
  UINTN signer_length = 0;
  ASSERT_EQ(Pkcs7GetChainCerts(&chain, &top, &top_length, &signer_der, &signer_length), 0);
  EXPECT_EQ(top, intermediate->Der);
  EXPECT_EQ(top_length, intermediate->DerLength);
  EXPECT_EQ(signer_der, signer->Der);
  UINT8 *list = nullptr;
  UINTN size = 0;
  ASSERT_EQ(Pkcs7ListCerts(signed_data, &chain, FALSE, &list, &size, &reason), 0);
  ASSERT_EQ(size, 13u);
  EXPECT_EQ(list[0], 1);
  // A chain never built hands out nothing.
  PKCS7_CHAIN empty = {};
  EXPECT_EQ(Pkcs7GetChainCerts(&empty, &top, &top_length, &signer_der, &signer_length), -1);
}

// Every carried certificate that bears the issuer's name is tried, in carried order, until one passes;
// a hop whose candidates all fail refuses with the first one's reason.
TEST_F(SignerChainTest, CandidatesAreTriedUntilOneVerifies) {
  const struct {
    const char *fixture;
    INT32 result;
    UINTN length;  // the chain's certificates when built
    REFUSAL reason;
  } cases[] = {
      {"chain/genuine.p7", 0, 3, REFUSAL_NONE},
      {"chain/root-first.p7", 0, 3, REFUSAL_NONE},
      {"chain/lookalike-first.p7", 0, 3, REFUSAL_NONE},
      {"chain/lookalike-leaf-first.p7", 0, 3, REFUSAL_NONE},
      {"chain/lookalike-only.p7", -1, 0, CHAIN_FAILURE_ISSUER_SIGNATURE},
      {"chain/lookalikes-beyond-bound.p7", -1, 0, CHAIN_FAILURE_TOO_MUCH_WORK},
      {"chain-no-bc.p7", -1, 0, CHAIN_FAILURE_ISSUER_NOT_CA},
      {"chain-ca-false.p7", -1, 0, CHAIN_FAILURE_ISSUER_NOT_CA},
      {"forged/pathlen0.p7", -1, 0, CHAIN_FAILURE_PATH_LENGTH},
      {"order-root-int-signer.p7", 0, 3, REFUSAL_NONE},
      {"only-signer.p7", 0, 1, REFUSAL_NONE},
      {"no-signer-cert.p7", -1, 0, CHAIN_FAILURE_NO_SIGNER},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fixture);
    ArenaReset();
    PKCS7_SIGNED_DATA *signed_data = ParseFixture(c.fixture);
    ASSERT_NE(signed_data, nullptr);
    PKCS7_CHAIN chain;
    REFUSAL reason = REFUSAL_NONE;
    EXPECT_EQ(Pkcs7BuildSignerChain(signed_data, nullptr, &chain, &reason), c.result);
    EXPECT_EQ(reason, c.reason) << RefusalText(reason);
    if (c.result == 0) {
      EXPECT_EQ(chain.Length, c.length);
      EXPECT_LE(chain.SignatureChecks, PKCS7_CHAIN_MAX_SIGNATURE_CHECKS);
    }
  }
}

TEST_F(SignerChainTest, ListOfNothingFails) {
  PKCS7_SIGNED_DATA *signed_data = ParseFixture("order-signer-int-root.p7");
  ASSERT_NE(signed_data, nullptr);
  PKCS7_CHAIN chain;
  ASSERT_EQ(Pkcs7BuildSignerChain(signed_data, nullptr, &chain, nullptr), 0);
  UINT8 *list = nullptr;
  UINTN size = 0;
  REFUSAL reason = REFUSAL_NONE;
  EXPECT_EQ(Pkcs7ListCerts(signed_data, &chain, FALSE, &list, &size, &reason), -1);
  EXPECT_EQ(reason, CHAIN_FAILURE_LIST_EMPTY);
  ASSERT_EQ(Pkcs7ListCerts(signed_data, &chain, TRUE, &list, &size, nullptr), 0);
  EXPECT_EQ(size, 37u);
}

}  // namespace
