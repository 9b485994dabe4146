#include "pkcs7/verdict_table_test_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "host/refusal_names.h"
#include "pkcs7/pkcs7_test_support.h"

namespace verdict_table {
namespace {

constexpr std::string_view kHeader = "fixture\tcodes\tanchor\tcaller_data\tstatus\treason";

// A bad cell: its message, which the reader files under the row's line.
struct Bad {
  std::string message;
};

std::vector<std::string> Split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

bool StartsWith(const std::string &text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

Bytes FileBytes(const std::string &name) {
  const std::string path = pkcs7_test::FixturePath(name);
  if (name.empty() || !std::filesystem::is_regular_file(path)) throw Bad{"no fixture '" + name + "' (" + path + ")"};
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "sha256:FILE" and its kin: OpenSSL's name of the digest, or null.
const char *DigestOf(const std::string &cell, std::string *rest) {
  static constexpr std::pair<std::string_view, const char *> kDigests[] = {
      {"sha1:", "SHA1"}, {"sha256:", "SHA256"}, {"sha384:", "SHA384"}, {"sha512:", "SHA512"}};
  for (const auto &[prefix, name] : kDigests) {
    if (StartsWith(cell, prefix)) {
      *rest = cell.substr(prefix.size());
      return name;
    }
  }
  return nullptr;
}

Bytes ParseHex(const std::string &hex) {
  Bytes bytes;
  if (hex.empty() || hex.size() % 2 != 0) throw Bad{"'hex:" + hex + "' is not an even number of hex digits"};
  for (size_t i = 0; i < hex.size(); i += 2) {
    const std::string pair = hex.substr(i, 2);
    if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) throw Bad{"'hex:" + hex + "' is not hex"};
    bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  return bytes;
}

// caller_data: -, FILE, sha1/sha256/sha384/sha512:FILE, hex:HEX, flipped:<any of these but ->.
std::optional<Bytes> CallerData(const std::string &cell) {
  if (cell == "-") return std::nullopt;
  if (StartsWith(cell, "flipped:")) {
    std::optional<Bytes> bytes = CallerData(cell.substr(8));
    if (!bytes.has_value() || bytes->empty()) throw Bad{"'" + cell + "' has no octet to flip"};
    bytes->back() ^= 1;
    return bytes;
  }
  if (StartsWith(cell, "hex:")) return ParseHex(cell.substr(4));
  std::string file;
  if (const char *digest = DigestOf(cell, &file)) return pkcs7_test::OpenSslDigest(digest, FileBytes(file));
  return FileBytes(cell);
}

// anchor: -, FILE, or tbs-sha256/384/512:CERTIFICATE for the TBS-digest record of a certificate.
std::optional<Bytes> Anchor(const std::string &cell) {
  if (cell == "-") return std::nullopt;
  std::string file;
  if (StartsWith(cell, "tbs-") && DigestOf(cell.substr(4), &file) != nullptr) {
    const char *digest = DigestOf(cell.substr(4), &file);
    FileBytes(file);
    return pkcs7_test::TbsRecord(file, digest);
  }
  return FileBytes(cell);
}

std::vector<UINT8> Codes(const std::string &cell) {
  std::vector<UINT8> codes;
  for (const std::string &part : Split(cell, ',')) {
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(part) > 255) {
      throw Bad{"bad operation code '" + part + "' in '" + cell + "'"};
    }
    const UINT8 code = static_cast<UINT8>(std::stoul(part));
    for (UINT8 earlier : codes) {
      if (earlier == code) throw Bad{"code " + part + " twice in '" + cell + "'"};
    }
    codes.push_back(code);
  }
  if (codes.empty()) throw Bad{"no operation code"};
  return codes;
}

EFI_STATUS Status(const std::string &cell) {
  if (cell == "EFI_SUCCESS") return EFI_SUCCESS;
  if (cell == "EFI_SECURITY_VIOLATION") return EFI_SECURITY_VIOLATION;
  throw Bad{"status '" + cell + "' is neither EFI_SUCCESS nor EFI_SECURITY_VIOLATION"};
}

Row ParseRow(const std::vector<std::string> &cells, int line) {
  Row row{line, cells[0], cells[2], cells[3], Codes(cells[1]), Status(cells[4]), std::nullopt, {}, {}, {}};
  if (cells[5] != "-") {
    row.reason = RefusalByName(cells[5]);
    if (!row.reason.has_value()) throw Bad{"'" + cells[5] + "' names no REFUSAL of asn1/refusal.h"};
    if (row.status == EFI_SUCCESS) throw Bad{"a success has no reason: write -"};
  }
  row.data = FileBytes(row.fixture);
  row.trusted = Anchor(row.anchor);
  row.input = CallerData(row.caller);
  return row;
}

}  // namespace

Call CallOf(const Row &row, UINT8 code) {
  const size_t input = row.input.has_value() ? row.input->size() : 0;
  size_t buffer = row.input.has_value() ? input : 0;
  if (code == CERT_OP_GET_DIGEST_ALGORITHM && !row.input.has_value()) buffer = 4;
  // Code 9 writes its 32 octets over the caller's data.
  if (code == CERT_OP_VERIFY_GET_SIGNER_KEY_HASH && row.input.has_value() && buffer < 32) buffer = 32;
  return {code, buffer, row.input.has_value() ? input : buffer};
}

std::string Describe(const Row &row, UINT8 code) {
  return "verdicts.tsv line " + std::to_string(row.line) + ": code " + std::to_string(code) + " on " + row.fixture +
         " under " + row.anchor + " with " + row.caller;
}

Table ParseVerdicts(const std::string &text) {
  Table table;
  std::istringstream in(text);
  std::string line;
  bool header = false;
  for (int number = 1; std::getline(in, line); number++) {
    if (line.empty() || line[0] == '#') continue;
    if (!header) {
      header = true;
      if (line != kHeader) table.problems.push_back("line " + std::to_string(number) + ": the header is not '" +
                                                    std::string(kHeader) + "'");
      continue;
    }
    const std::vector<std::string> cells = Split(line, '\t');
    try {
      if (cells.size() != 6) throw Bad{std::to_string(cells.size()) + " cells, not 6 separated by tabs"};
      table.rows.push_back(ParseRow(cells, number));
    } catch (const Bad &bad) {
      table.problems.push_back("line " + std::to_string(number) + ": " + bad.message);
    }
  }
  if (!header) table.problems.push_back("no header line");
  if (table.rows.empty()) table.problems.push_back("no rows");
  return table;
}

Table ReadVerdicts() {
  const std::string path = pkcs7_test::FixturePath("verdicts.tsv");
  std::ifstream in(path, std::ios::binary);
  if (!in) return {{}, {"cannot read " + path}};
  return ParseVerdicts(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

}  // namespace verdict_table
