// What the PKCS#7 tests share: the fixtures made by scripts/make-pkcs7-fixtures.sh (read from
// pkcs7/fixtures/), caller buffers of exactly their size, and a test base with its own call arena.
#ifndef PKCS7_PKCS7_TEST_SUPPORT_H_
#define PKCS7_PKCS7_TEST_SUPPORT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asn1/x509_certificate.h"
#include "host/arena_test_fixture.h"

namespace pkcs7_test {

using Bytes = std::vector<uint8_t>;

// The bytes of pkcs7/fixtures/<name>; a test failure (and an empty result) when it cannot be read.
Bytes Fixture(const std::string &name);

// The path of pkcs7/fixtures/<name>.
std::string FixturePath(const std::string &name);

// SHA-1/256/384/512 by OpenSSL, the oracle the tests compare with.
Bytes OpenSslDigest(const char *name, const Bytes &data);

// Where Needle first occurs inside Haystack, or npos.
size_t Find(const Bytes &haystack, const Bytes &needle);

// A heap copy of exactly the bytes' size, so AddressSanitizer sees any read past its end.
class ExactBuffer {
 public:
  explicit ExactBuffer(const Bytes &bytes);
  UINT8 *data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<UINT8[]> data_;
};

class Pkcs7Test : public host::ArenaTest {
 protected:
  // A buffer owned by the test for its whole run.
  ExactBuffer &Own(const Bytes &bytes) {
    owned_.emplace_back(std::make_unique<ExactBuffer>(bytes));
    return *owned_.back();
  }
  // The certificate fixture parsed in the arena (not reset first); null on failure.
  X509_CERT *Cert(const std::string &name) {
    ExactBuffer &buffer = Own(Fixture(name));
    return X509ParseCertificate(buffer.data(), buffer.size());
  }

  std::vector<std::unique_ptr<ExactBuffer>> owned_;
};

}  // namespace pkcs7_test

#endif
