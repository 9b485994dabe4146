#include "tools/signature_database.h"

#include <algorithm>
#include <cstring>

#include "tools/cli_options.h"
#include "tools/guid_text.h"
#include "uefi/uefi_guids.h"
#include "uefi/uefi_secure_boot.h"

namespace sigdb {
namespace {

using cli::UsageError;

constexpr size_t kListHeader = 28;
constexpr size_t kOwner = 16;
constexpr size_t kRevocationTime = 16;
constexpr uint32_t kAttributeBits = 0xFF;  // NON_VOLATILE up to ENHANCED_AUTHENTICATED_ACCESS
constexpr uint32_t kEslAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

struct Type {
  const char *name;
  EFI_GUID guid;
  size_t digest;             // an image digest's size, or a certificate hash's digest size
  bool certificate_hash;
  std::optional<uint8_t> hash_id;
};

const Type kTypes[] = {
    {"EFI_CERT_X509", EFI_CERT_X509_GUID, 0, false, std::nullopt},
    {"EFI_CERT_SHA1", EFI_CERT_SHA1_GUID, 20, false, 0},
    {"EFI_CERT_SHA256", EFI_CERT_SHA256_GUID, 32, false, 1},
    {"EFI_CERT_SHA384", EFI_CERT_SHA384_GUID, 48, false, 2},
    {"EFI_CERT_SHA512", EFI_CERT_SHA512_GUID, 64, false, 3},
    {"EFI_CERT_X509_SHA256", EFI_CERT_X509_SHA256_GUID, 32, true, 1},
    {"EFI_CERT_X509_SHA384", EFI_CERT_X509_SHA384_GUID, 48, true, 2},
    {"EFI_CERT_X509_SHA512", EFI_CERT_X509_SHA512_GUID, 64, true, 3},
    {"EFI_CERT_RSA2048", EFI_CERT_RSA2048_GUID, 0, false, std::nullopt},
};

const Type *Find(const EFI_GUID &guid) {
  for (const Type &type : kTypes) {
    if (SameGuid(type.guid, guid)) return &type;
  }
  return nullptr;
}

uint32_t Read32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

EFI_GUID GuidAt(std::span<const uint8_t> bytes, size_t at) {
  EFI_GUID guid;
  std::memcpy(&guid, bytes.data() + at, sizeof(guid));
  return guid;
}

// The lists of a well-formed database, one call per entry.
template <typename Visit>
void Walk(std::span<const uint8_t> data, Visit visit) {
  for (size_t at = 0, list = 0; at < data.size(); list++) {
    const uint32_t list_size = Read32(data, at + 16), header = Read32(data, at + 20), entry = Read32(data, at + 24);
    const EFI_GUID type = GuidAt(data, at);
    size_t index = 0;
    for (size_t e = at + kListHeader + header; e < at + list_size; e += entry) {
      visit(Entry{list, index++, e + kOwner, type, data.subspan(e + kOwner, entry - kOwner)});
    }
    at += list_size;
  }
}

}  // namespace

std::optional<std::string> Malformed(std::span<const uint8_t> data) {
  size_t at = 0;
  for (size_t list = 0; at < data.size(); list++) {
    const std::string where = "list " + std::to_string(list) + " at offset " + std::to_string(at);
    const size_t left = data.size() - at;
    if (left < kListHeader) return where + ": " + std::to_string(left) + " octets left, less than a list header";
    const uint32_t list_size = Read32(data, at + 16), header = Read32(data, at + 20), entry = Read32(data, at + 24);
    if (list_size < kListHeader || list_size > left) {
      return where + ": SignatureListSize " + std::to_string(list_size) + " does not fit the " + std::to_string(left) +
             " octets left";
    }
    if (header > list_size - kListHeader) {
      return where + ": SignatureHeaderSize " + std::to_string(header) + " too large";
    }
    const size_t body = list_size - kListHeader - header;
    if (entry <= kOwner || body == 0 || body % entry != 0) {
      return where + ": SignatureSize " + std::to_string(entry) + " does not divide its " + std::to_string(body) +
             " octets of entries";
    }
    if (const Type *type = Find(GuidAt(data, at)); type != nullptr && type->digest != 0) {
      const size_t expected = kOwner + type->digest + (type->certificate_hash ? kRevocationTime : 0);
      if (entry != expected) {
        return where + ": " + type->name + " entries of " + std::to_string(entry) + " octets, not " +
               std::to_string(expected);
      }
    }
    at += list_size;
  }
  return std::nullopt;
}

Database ReadDatabaseFile(const std::string &path, const std::string &option) {
  const std::vector<uint8_t> bytes = cli::ReadFileBytes(path);
  const std::string what = option + " '" + path + "'";
  Database database{path, "esl", std::nullopt, {}, {}};
  if (bytes.size() >= 4 && Read32(bytes, 0) <= kAttributeBits &&
      !Malformed(std::span<const uint8_t>(bytes).subspan(4))) {
    database.format = "efivarfs";
    database.attributes = Read32(bytes, 0);
    database.data.assign(bytes.begin() + 4, bytes.end());
  } else if (const std::optional<std::string> problem = Malformed(bytes)) {
    // An EFI_VARIABLE_AUTHENTICATION_2 (EFI_TIME, then a WIN_CERTIFICATE_UEFI_GUID of revision 0x0200 and
    // type 0x0EF1) is the signed update, not the database.
    const bool update = bytes.size() >= 24 && bytes[20] == 0x00 && bytes[21] == 0x02 && bytes[22] == 0xF1 &&
                        bytes[23] == 0x0E;
    throw UsageError(what + " is neither an EFI_SIGNATURE_LIST file nor an efivarfs file (" + *problem + ")" +
                     (update ? "; it looks like a signed update (.auth): give the .esl it was made from" : ""));
  } else {
    database.data = bytes;
  }
  Index(database);
  return database;
}

Database CertificateDatabase(const std::string &name, const std::vector<std::vector<uint8_t>> &certificates) {
  static constexpr EFI_GUID kX509 = EFI_CERT_X509_GUID;
  Database database{name, "trusted", std::nullopt, {}, {}};
  auto put32 = [&](size_t value) {
    for (int i = 0; i < 4; i++) database.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  for (const std::vector<uint8_t> &certificate : certificates) {
    const auto *guid = reinterpret_cast<const uint8_t *>(&kX509);
    database.data.insert(database.data.end(), guid, guid + sizeof(kX509));
    put32(kListHeader + kOwner + certificate.size());
    put32(0);
    put32(kOwner + certificate.size());
    database.data.insert(database.data.end(), kOwner, 0);  // the owner: nobody in particular
    database.data.insert(database.data.end(), certificate.begin(), certificate.end());
  }
  Index(database);
  return database;
}

void Index(Database &database) {
  database.entries.clear();
  Walk(database.data, [&](const Entry &entry) { database.entries.push_back(entry); });
}

std::string TypeName(const EFI_GUID &type) {
  const Type *known = Find(type);
  return known != nullptr ? known->name : FormatGuid(type);
}

size_t ImageDigestSize(const EFI_GUID &type) {
  const Type *known = Find(type);
  return known != nullptr && !known->certificate_hash ? known->digest : 0;
}

std::optional<uint8_t> CertificateHashId(const EFI_GUID &type) {
  const Type *known = Find(type);
  return known != nullptr && known->certificate_hash ? known->hash_id : std::nullopt;
}

bool IsCertificate(const EFI_GUID &type) {
  static constexpr EFI_GUID kX509 = EFI_CERT_X509_GUID;
  return SameGuid(type, kX509);
}

std::string Summary(const Database &database) {
  std::vector<std::pair<std::string, size_t>> counts;
  for (const Entry &entry : database.entries) {
    const std::string name = TypeName(entry.type);
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto &c) { return c.first == name; });
    if (it == counts.end()) {
      counts.push_back({name, 1});
    } else {
      it->second++;
    }
  }
  std::string text;
  for (const auto &[name, count] : counts) text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + name;
  return text.empty() ? "empty" : text;
}

uint32_t EslAttributes() { return kEslAttributes; }

}  // namespace sigdb
