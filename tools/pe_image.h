// A strict reader of PE32+ headers (Microsoft PE/COFF format) over a byte buffer: the DOS header,
// the PE signature, the COFF file header, the optional header with its data directories, and the
// section table. Every offset and length is checked against the bytes that remain before it is
// used. What would make the Authenticode digest ambiguous or read outside the file is refused; what
// only a loader reads (alignments, memory layout, the entry point) is kept as a warning.
#ifndef TOOLS_PE_IMAGE_H_
#define TOOLS_PE_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pe {

constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMagicPe32Plus = 0x20B;

constexpr uint16_t kSubsystemEfiApplication = 10;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
constexpr uint16_t kSubsystemEfiRuntimeDriver = 12;

constexpr uint32_t kSectionContainsCode = 0x00000020;
constexpr uint32_t kSectionMemoryExecute = 0x20000000;

// Indexes into the data directories.
enum DirectoryIndex : size_t {
  kExportDirectory = 0,
  kImportDirectory = 1,
  kResourceDirectory = 2,
  kExceptionDirectory = 3,
  kCertificateDirectory = 4,  // its address is a file offset, not an RVA
  kBaseRelocationDirectory = 5,
  kDebugDirectory = 6,
  kArchitectureDirectory = 7,
  kGlobalPointerDirectory = 8,
  kTlsDirectory = 9,
  kLoadConfigDirectory = 10,
  kBoundImportDirectory = 11,
  kImportAddressTableDirectory = 12,
  kDelayImportDirectory = 13,
  kClrRuntimeDirectory = 14,
};

struct DataDirectory {
  uint32_t virtual_address = 0;
  uint32_t size = 0;
};

struct SectionHeader {
  std::string name;  // the 8-byte field up to its first NUL
  uint32_t virtual_size = 0;
  uint32_t virtual_address = 0;
  uint32_t size_of_raw_data = 0;
  uint32_t pointer_to_raw_data = 0;
  uint32_t characteristics = 0;

  // Bytes the section occupies in memory; linkers that leave VirtualSize zero mean the raw size.
  uint32_t MemorySize() const { return virtual_size != 0 ? virtual_size : size_of_raw_data; }
  bool ContainsRva(uint32_t rva) const { return rva >= virtual_address && rva - virtual_address < MemorySize(); }
};

struct PeImage {
  // File offsets of the headers, for readers that hash or patch them.
  uint32_t pe_header_offset = 0;  // e_lfanew, where "PE\0\0" starts
  uint64_t optional_header_offset = 0;
  uint64_t section_table_offset = 0;

  // COFF file header.
  uint16_t machine = 0;
  uint16_t number_of_sections = 0;
  uint32_t time_date_stamp = 0;
  uint16_t size_of_optional_header = 0;
  uint16_t characteristics = 0;

  // PE32+ optional header.
  uint16_t magic = 0;
  uint32_t address_of_entry_point = 0;
  uint64_t image_base = 0;
  uint32_t section_alignment = 0;
  uint32_t file_alignment = 0;
  uint32_t size_of_image = 0;
  uint32_t size_of_headers = 0;
  uint32_t checksum = 0;
  uint16_t subsystem = 0;
  uint16_t dll_characteristics = 0;
  uint32_t number_of_rva_and_sizes = 0;
  std::vector<DataDirectory> data_directories;  // number_of_rva_and_sizes entries

  std::vector<SectionHeader> sections;

  // What the reader let pass but a stricter loader might not; none of it changes the image digest.
  std::vector<std::string> warnings;

  // The directory at index; an empty one when the header has fewer entries.
  DataDirectory Directory(size_t index) const {
    return index < data_directories.size() ? data_directories[index] : DataDirectory{};
  }
  // The section whose memory holds rva, or null.
  const SectionHeader *SectionAt(uint32_t rva) const;
};

struct ParseResult {
  std::optional<PeImage> image;
  std::string error;  // why image is empty
};

ParseResult ParsePeImage(std::span<const uint8_t> file);

// The attribute-certificate table (data directory 4): WIN_CERTIFICATE entries, each an 8-byte header
// (dwLength, wRevision, wCertificateType) and its content, each starting on an 8-byte boundary.
constexpr uint16_t kWinCertRevision2 = 0x0200;
constexpr uint16_t kWinCertTypePkcsSignedData = 0x0002;
constexpr uint16_t kWinCertTypeEfiGuid = 0x0EF1;
constexpr uint64_t kWinCertificateHeaderSize = 8;
constexpr uint64_t kWinCertificateUefiGuidHeaderSize = 24;  // the header and the CertType GUID

struct AttributeCertificate {
  uint64_t offset = 0;  // file offset of the header
  uint32_t length = 0;  // dwLength: header and content, without the padding to 8
  uint16_t revision = 0;
  uint16_t type = 0;
  std::span<const uint8_t> content;  // the dwLength - 8 octets after the header
};

struct CertificateTableResult {
  std::optional<std::vector<AttributeCertificate>> entries;  // empty when the image has no table
  std::string error;  // why entries is missing
};

// Reads the table of an image that ParsePeImage accepted from the same bytes. Refuses an image with no
// certificate-table directory entry, a table outside the file or over the headers or a section's raw
// data, a misaligned table, and a table that firmware would call corrupted: an entry whose dwLength is
// below its header or whose dwLength rounded up to 8 runs past the table, a PKCS_SIGNED_DATA entry of
// a bare header (a GUID-type one of no more than its 24-octet header), and 1 to 8 octets left over
// where the next entry would start. Every entry is padded to 8, the last one too.
CertificateTableResult ParseCertificateTable(std::span<const uint8_t> file, const PeImage &image);

}  // namespace pe

#endif
