#define X509_NAME OSSL_X509_NAME
#include <openssl/evp.h>
#undef X509_NAME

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
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_get_digestbyname(name), nullptr), 1);
  out.resize(size);
  return out;
}

size_t Find(const Bytes &haystack, const Bytes &needle) {
  const auto at = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  return at == haystack.end() ? std::string::npos : static_cast<size_t>(at - haystack.begin());
}

ExactBuffer::ExactBuffer(const Bytes &bytes) : size_(bytes.size()), data_(new UINT8[bytes.size() ? bytes.size() : 1]) {
  if (size_ != 0) std::memcpy(data_.get(), bytes.data(), size_);
}

}  // namespace pkcs7_test
