// Certificate fields read as DER, through the protocol: the SignedData of
// scripts/make-certificate-field-fixtures.sh, each with one certificate of its chain re-signed by its
// issuer over a changed field, verified with code 1 under their own root beside the genuine control.
#include <gtest/gtest.h>

#include <string>

#include "host/host_firmware.h"
#include "pkcs7/pkcs7_test_support.h"

namespace {

using pkcs7_test::Bytes;
using pkcs7_test::Fixture;
using pkcs7_test::OpenSslDigest;

TEST(CertificateFieldsTest, CodeOneRefusesEachFieldBesideTheGenuine) {
  host::HostFirmware firmware;
  ASSERT_EQ(firmware.StartDriver(), EFI_SUCCESS);
  CRYPTO_SERVICE_PROTOCOL *protocol = firmware.CryptoService();
  const struct {
    const char *fixture;
    bool verifies;
  } cases[] = {
      {"genuine", true},
      // pathLenConstraint INTEGER (0..MAX): a negative one was read as a large limit.
      {"ca-pathlen-minus-1", false},
      {"ca-pathlen-minus-128", false},
      // keyUsage: the declared-unused bits were read (keyCertSign among them), a count above 7 taken.
      {"ca-key-usage-unused-cert-sign", false},
      {"ca-key-usage-unused-count-8", false},
      {"ca-key-usage-unused-bit-set", false},
      {"signer-key-usage-unused-bit-set", false},
      // Octets after an extension's value inside its OCTET STRING.
      {"ca-key-usage-trailing", false},
      {"ca-basic-constraints-trailing", false},
      {"signer-extended-key-usage-trailing", false},
      // INTEGERs spelt in more octets than DER allows.
      {"signer-serial-padded", false},
      {"ca-pathlen-padded", false},
      {"ca-version-padded", false},
      // Extensions in a version 1 certificate: dropped unread when the version was implied.
      {"signer-v1-with-extensions", false},
      {"signer-explicit-v1-with-extensions", false},
      // Serials as OpenSSL issues them: 20 value octets with the top bit set (21 encoded) and zero pass;
      // 21 value octets and a negative serial fail.
      {"signer-serial-20-top-bit", true},
      {"signer-serial-zero", true},
      {"signer-serial-21", false},
      {"signer-serial-negative", false},
  };
  const Bytes trusted = Fixture("certificate-fields/root.der");
  const Bytes digest = OpenSslDigest("SHA256", Fixture("data.bin"));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fixture);
    const Bytes data = Fixture(std::string("certificate-fields/") + c.fixture + ".p7");
    ASSERT_FALSE(data.empty());
    Bytes input = digest;
    UINT8 *output = input.data();
    UINTN size = input.size();
    const EFI_STATUS status = protocol->CertificateOperation(protocol, data.data(), data.size(), trusted.data(),
                                                             trusted.size(), &output, &size, 1);
    EXPECT_EQ(status, c.verifies ? EFI_SUCCESS : EFI_SECURITY_VIOLATION);
  }
}

}  // namespace
