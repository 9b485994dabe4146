// What the PKCS#7 tests share: the fixtures made by scripts/make-pkcs7-fixtures.sh, read from
// pkcs7/fixtures/.
#ifndef PKCS7_PKCS7_TEST_SUPPORT_H_
#define PKCS7_PKCS7_TEST_SUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace pkcs7_test {

using Bytes = std::vector<uint8_t>;

// The bytes of pkcs7/fixtures/<name>; a test failure (and an empty result) when it cannot be read.
Bytes Fixture(const std::string &name);

// The path of pkcs7/fixtures/<name>.
std::string FixturePath(const std::string &name);

}  // namespace pkcs7_test

#endif
