// Signature databases as a platform keeps them (db, dbx, dbt): EFI_SIGNATURE_LIST after
// EFI_SIGNATURE_LIST, in a file as efitools writes it (.esl) or as Linux's efivarfs shows the
// variable (its 4 octets of attributes first).
#ifndef TOOLS_SIGNATURE_DATABASE_H_
#define TOOLS_SIGNATURE_DATABASE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "uefi/uefi_base.h"

namespace sigdb {

struct Entry {
  size_t list;    // counted from 0 in the database
  size_t index;   // counted from 0 in its list
  size_t offset;  // of the signature data (after the owner GUID) in the variable's data
  EFI_GUID type;
  std::span<const uint8_t> data;  // into Database::data
};

struct Database {
  std::string name;    // the file, or what stands for it
  std::string format;  // "esl", "efivarfs" or "trusted"
  std::optional<uint32_t> attributes;  // an efivarfs file's
  std::vector<uint8_t> data;           // the variable's data: the signature lists
  std::vector<Entry> entries;          // filled by Index(), pointing into data
};

// The lists of data whole, each with at least one entry of more octets than its owner GUID and a
// whole number of entries; digest and certificate-hash entries of their type's exact size. The
// reason it is not, or nothing.
std::optional<std::string> Malformed(std::span<const uint8_t> data);

// Reads a database file. It is an efivarfs file when its first 4 octets, as a little-endian
// UINT32, are variable attributes (no bit above 0x80 set, which no signature type's first GUID field
// is) and the rest is whole signature lists; otherwise the whole file must be signature lists (an
// empty file is an empty database). Anything else is a cli::UsageError naming option and path.
Database ReadDatabaseFile(const std::string &path, const std::string &option);

// A db of one EFI_CERT_X509 list per certificate.
Database CertificateDatabase(const std::string &name, const std::vector<std::vector<uint8_t>> &certificates);

// Fills database.entries.
void Index(Database &database);

// "EFI_CERT_SHA256" and the like; the GUID in registry format for a type not named here.
std::string TypeName(const EFI_GUID &type);
// The digest size of an image-digest type (EFI_CERT_SHA1/256/384/512), else 0.
size_t ImageDigestSize(const EFI_GUID &type);
// The HASH_ID of a certificate-hash type (EFI_CERT_X509_SHA256/384/512), else nothing.
std::optional<uint8_t> CertificateHashId(const EFI_GUID &type);
bool IsCertificate(const EFI_GUID &type);

// The attributes a database variable is served with when its file gives none: non-volatile, boot
// and runtime access, time-based authenticated writes.
uint32_t EslAttributes();

// How many entries of each type, "2 EFI_CERT_X509, 431 EFI_CERT_SHA256", or "empty".
std::string Summary(const Database &database);

}  // namespace sigdb

#endif
