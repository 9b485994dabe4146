#include "pkcs7/pkcs7_test_support.h"

#include <gtest/gtest.h>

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

}  // namespace pkcs7_test
