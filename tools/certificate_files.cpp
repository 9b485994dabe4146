#include "tools/certificate_files.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "asn1/refusal.h"
#include "tools/cli_options.h"
#include "tools/signer_details.h"

namespace certfile {

namespace {

using cli::UsageError;

struct Block {
  std::string type;  // the word after BEGIN
  std::vector<uint8_t> der;
};

// The marker may stand anywhere, so text ahead of the first block does not hide it.
bool LooksLikePem(const std::vector<uint8_t> &bytes) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  return std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()).find(kBegin) !=
         std::string_view::npos;
}

// Every PEM block of the text, decoded; a block that does not decode is an error that starts with
// invalid ("FILE is not valid PEM").
std::vector<Block> PemBlocks(const std::vector<uint8_t> &bytes, const std::string &invalid) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())),
                                                BIO_free);
  std::vector<Block> blocks;
  for (;;) {
    char *name = nullptr, *header = nullptr;
    unsigned char *data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
      const unsigned long error = ERR_peek_last_error();
      ERR_clear_error();
      // The reader ends with "no start line" once no block is left.
      if (ERR_GET_REASON(error) == PEM_R_NO_START_LINE && !blocks.empty()) break;
      throw UsageError(invalid +
                       (ERR_GET_REASON(error) == PEM_R_NO_START_LINE ? "" : std::string(": ") +
                                                                            ERR_reason_error_string(error)));
    }
    blocks.push_back({name, std::vector<uint8_t>(data, data + length)});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  return blocks;
}

bool IsCertificateBlock(const std::string &type) { return type == "CERTIFICATE" || type == "X509 CERTIFICATE"; }

std::vector<uint8_t> ReadNonEmpty(const std::string &path, const std::string &what) {
  std::vector<uint8_t> bytes = cli::ReadFileBytes(path);
  if (bytes.empty()) throw UsageError(what + " is empty");
  return bytes;
}

}  // namespace

// Size of the first element, header included, or nullopt if it is cut short or has an indefinite
// length (0x80). Bytes after it are allowed. For 30 82 01 0A, two length octets give 266, the
// header is 4, and the result is 270 if that many bytes are present.
std::optional<size_t> DerElementSize(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2) return std::nullopt;
  size_t header = 2;
  uint64_t length = bytes[1];
  if (length & 0x80) {
    const size_t octets = length & 0x7F;
    if (octets == 0 || octets > 8 || bytes.size() < 2 + octets) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < octets; i++) length = length << 8 | bytes[2 + i];
    header += octets;
  }
  // Subtracting cannot wrap, as the header is known to fit, whereas header + length could overflow
  // with eight length octets.
  if (length > bytes.size() - header) return std::nullopt;
  return header + length;
}

// A nullopt never equals the size, so malformed input and trailing bytes both give false. The
// contents are not parsed.
bool IsOneDerElement(const std::vector<uint8_t> &bytes) { return DerElementSize(bytes) == bytes.size(); }

// A trust file that is no certificate must not pass for an anchor that accepts nothing: the run
// would then read as "image not trusted". The driver's own parser decides what a certificate is.
std::vector<Certificate> ReadCertificates(const std::string &path, const std::string &option) {
  const std::string what = option + " '" + path + "'";
  const std::string not_certificate = what + " is not a certificate";
  std::vector<uint8_t> bytes = ReadNonEmpty(path, what);
  std::vector<Certificate> certificates;
  if (!LooksLikePem(bytes)) {
    if (!IsOneDerElement(bytes)) throw UsageError(not_certificate + " (neither PEM nor one DER element)");
    certificates.push_back({path, std::move(bytes)});
  } else {
    for (Block &block : PemBlocks(bytes, not_certificate + ": not valid PEM")) {
      if (IsCertificateBlock(block.type)) certificates.push_back({path, std::move(block.der)});
    }
    if (certificates.empty()) throw UsageError(not_certificate + ": it holds no CERTIFICATE block");
    if (certificates.size() > 1) {
      for (size_t i = 0; i < certificates.size(); i++) certificates[i].name += "#" + std::to_string(i + 1);
    }
  }
  for (const Certificate &certificate : certificates) {
    REFUSAL reason = REFUSAL_NONE;
    if (!signer::DescribeCertificate(certificate.der, &reason)) {
      const std::string which = certificate.name == path ? "" : " (" + certificate.name + ")";
      throw UsageError(not_certificate + which + ": the driver refuses it: " +
                       reinterpret_cast<const char *>(RefusalText(reason)));
    }
  }
  return certificates;
}

std::vector<uint8_t> ReadDerOrPem(const std::string &path, const std::string &option) {
  std::vector<uint8_t> bytes = cli::ReadFileBytes(path);
  if (!LooksLikePem(bytes)) return bytes;
  std::vector<Block> blocks = PemBlocks(bytes, option + " '" + path + "' is not valid PEM");
  if (blocks.size() != 1) {
    throw UsageError(option + " '" + path + "' holds " + std::to_string(blocks.size()) + " PEM blocks; give one");
  }
  return std::move(blocks.front().der);
}

}  // namespace certfile
