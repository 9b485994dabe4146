// Certificates and SignedData as people keep them: DER, or PEM, one block or a bundle. The host
// tool reads PEM with OpenSSL's reader and hands the driver DER only (the driver has no PEM).
#ifndef TOOLS_CERTIFICATE_FILES_H_
#define TOOLS_CERTIFICATE_FILES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace certfile {

struct Certificate {
  std::string name;  // the path, with "#N" after it for the N-th (from 1) certificate of a bundle
  std::vector<uint8_t> der;
};

// The certificates of a trust file: each CERTIFICATE block of a PEM file in order, or the file itself
// when it is one DER element. An unreadable or empty file, a PEM file without a certificate, and a
// file that is neither are a cli::UsageError that names option and path.
std::vector<Certificate> ReadCertificates(const std::string &path, const std::string &option);

// The DER of a PEM file's first block (a PKCS7, CMS or CERTIFICATE block; a bundle of several is
// refused), or the file's bytes as they are when it is no PEM.
std::vector<uint8_t> ReadDerOrPem(const std::string &path, const std::string &option);

// The size, header included, of the DER element that bytes begin with, when its definite length
// ends inside them; nothing otherwise.
std::optional<size_t> DerElementSize(std::span<const uint8_t> bytes);

// Whether bytes are one DER element with a definite length that ends where they end.
bool IsOneDerElement(const std::vector<uint8_t> &bytes);

}  // namespace certfile

#endif
