// Reads fixture files and uses OpenSSL to derive the values the tests compare with, independently
// of the project's own parser. Certificate helpers load DER through Fixture, decode it to an X509
// they own and free, and return plain byte vectors.
#define X509_NAME OSSL_X509_NAME
// PKCS7_SIGNER_INFO also names the project's parsed record, so OpenSSL's type is renamed while its
// headers are read.
#define PKCS7_SIGNER_INFO OSSL_PKCS7_SIGNER_INFO
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#undef X509_NAME
#undef PKCS7_SIGNER_INFO

#include "pkcs7/pkcs7_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace pkcs7_test {

std::string FixturePath(const std::string &name) { return std::string(CRYPTO_SOURCE_DIR) + "/pkcs7/fixtures/" + name; }

Bytes Fixture(const std::string &name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read fixture " << FixturePath(name);
    return {};
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes OpenSslDigest(const char *name, const Bytes &data) {
  // Sized for the largest digest, then cut to the length written: SHA256 leaves 32 octets.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_get_digestbyname(name), nullptr), 1);
  out.resize(size);
  return out;
}

namespace {

::X509 *ParseCertificateFixture(const std::string &cert) {
  const Bytes der = Fixture(cert);
  // d2i_X509 advances the pointer it is given, so it gets a copy.
  const unsigned char *p = der.data();
  ::X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  EXPECT_NE(x, nullptr) << cert;
  return x;
}

}  // namespace

Bytes TbsRecord(const std::string &cert, const char *digest) {
  ::X509 *x = ParseCertificateFixture(cert);
  // Starting from null makes OpenSSL allocate the encoding, hence OPENSSL_free below.
  unsigned char *tbs = nullptr;
  const int length = i2d_re_X509_tbs(x, &tbs);
  Bytes record = OpenSslDigest(digest, Bytes(tbs, tbs + length));
  OPENSSL_free(tbs);
  X509_free(x);
  record.resize(record.size() + 16, 0xEE);
  return record;
}

Bytes Modulus(const std::string &cert) {
  ::X509 *x = ParseCertificateFixture(cert);
  BIGNUM *n = nullptr;
  // The key is borrowed from x; n is newly allocated and freed separately.
  EXPECT_EQ(EVP_PKEY_get_bn_param(X509_get0_pubkey(x), "n", &n), 1);
  Bytes out(BN_num_bytes(n));
  BN_bn2bin(n, out.data());
  BN_free(n);
  X509_free(x);
  return out;
}

size_t Find(const Bytes &haystack, const Bytes &needle) {
  const auto at = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  // An empty needle matches at 0 unless the haystack is empty too, which gives npos.
  return at == haystack.end() ? std::string::npos : static_cast<size_t>(at - haystack.begin());
}

ExactBuffer::ExactBuffer(const Bytes &bytes) : size_(bytes.size()), data_(new UINT8[bytes.size() ? bytes.size() : 1]) {
  if (size_ != 0) std::memcpy(data_.get(), bytes.data(), size_);
}

}  // namespace pkcs7_test
