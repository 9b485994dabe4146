#include "tools/pe_image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace pe {

namespace {

constexpr uint64_t kDosHeaderSize = 64;
constexpr uint16_t kDosMagic = 0x5A4D;  // "MZ"
// Place of the four-byte e_lfanew, which ends the DOS header: 0x3C + 4 = 64.
constexpr size_t kDosNewHeaderOffset = 0x3C;

constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint64_t kPeSignatureSize = 4;
constexpr uint64_t kCoffHeaderSize = 20;

// The PE32+ optional header up to its data directories, and one directory entry.
constexpr uint64_t kOptionalFixedSize = 112;
constexpr uint64_t kDirectoryEntrySize = 8;

constexpr uint64_t kSectionHeaderSize = 40;
constexpr size_t kSectionNameSize = 8;

// A stretch of the buffer whose length has been checked; fields are read at fixed offsets in it.
class Window {
 public:
  static std::optional<Window> At(std::span<const uint8_t> file, uint64_t offset, uint64_t length) {
    // Subtracting instead of adding offset and length keeps huge values from wrapping. In a
    // 100-byte file, offset 90 with length 20 fails because 20 > 10. Length 0 at the very end is
    // accepted, which a section table without sections may need.
    if (offset > file.size() || length > file.size() - offset) return std::nullopt;
    return Window(file.subspan(offset, length));
  }

  // A part of this window; like Load, only ever asked for parts it has.
  Window Sub(size_t offset, size_t length) const {
    if (offset > bytes_.size() || length > bytes_.size() - offset) std::abort();
    return Window(bytes_.subspan(offset, length));
  }

  uint8_t U8(size_t offset) const { return static_cast<uint8_t>(Load(offset, 1)); }
  uint16_t U16(size_t offset) const { return static_cast<uint16_t>(Load(offset, 2)); }
  uint32_t U32(size_t offset) const { return static_cast<uint32_t>(Load(offset, 4)); }
  uint64_t U64(size_t offset) const { return Load(offset, 8); }

 private:
  explicit Window(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // Little-endian. Every caller reads inside a window it sized itself, so a miss is a bug here.
  uint64_t Load(size_t offset, size_t width) const {
    if (offset > bytes_.size() || width > bytes_.size() - offset) std::abort();
    uint64_t value = 0;
    // Goes from the highest octet down, so 50 45 00 00 read as four octets gives 0x00004550.
    // Testing before the decrement ends the loop at 0 without the unsigned index wrapping.
    for (size_t i = width; i-- > 0;) value = value << 8 | bytes_[offset + i];
    return value;
  }

  std::span<const uint8_t> bytes_;
};

std::string Hex(uint64_t value) {
  // Room for "0x", the 16 digits of the largest 64-bit value and the NUL.
  char text[2 + 16 + 1];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// A refused image yields no PeImage, so the warnings gathered in it so far are dropped too.
ParseResult Fail(std::string error) { return ParseResult{std::nullopt, std::move(error)}; }

// Clearing the lowest set bit leaves nothing of a power of two: 0x200 & 0x1FF is 0, but 0x300 &
// 0x2FF is 0x200. Zero would pass that test and is excluded first.
bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Offsets count from the COFF header itself, after the PE signature.
void ReadCoffHeader(const Window &coff, PeImage *image) {
  image->machine = coff.U16(0);
  image->number_of_sections = coff.U16(2);
  image->time_date_stamp = coff.U32(4);
  image->size_of_optional_header = coff.U16(16);
  image->characteristics = coff.U16(18);
}

// These offsets hold for PE32+ only, so the magic must be checked first. The last read, at 108,
// ends at 112, the minimum size the caller has already required.
void ReadOptionalHeader(const Window &optional, PeImage *image) {
  image->address_of_entry_point = optional.U32(16);
  image->image_base = optional.U64(24);
  image->section_alignment = optional.U32(32);
  image->file_alignment = optional.U32(36);
  image->size_of_image = optional.U32(56);
  image->size_of_headers = optional.U32(60);
  image->checksum = optional.U32(64);
  image->subsystem = optional.U16(68);
  image->dll_characteristics = optional.U16(70);
  image->number_of_rva_and_sizes = optional.U32(108);
}

SectionHeader ReadSectionHeader(const Window &header) {
  SectionHeader section;
  // A name that fills all eight octets has no terminating NUL, so the count has to end the loop as
  // well; a shorter one stops at its first zero.
  for (size_t i = 0; i < kSectionNameSize && header.U8(i) != 0; i++) section.name += static_cast<char>(header.U8(i));
  section.virtual_size = header.U32(8);
  section.virtual_address = header.U32(12);
  section.size_of_raw_data = header.U32(16);
  section.pointer_to_raw_data = header.U32(20);
  section.characteristics = header.U32(36);
  return section;
}

// What decides the digest is refused when wrong: the headers' extent, hashed whole. What only a
// loader reads (alignments, SizeOfImage, the entry point) is reported, since firmware loaders accept
// images that bend it and the digest does not depend on it.
std::string CheckLayout(const PeImage &image, uint64_t file_size, std::vector<std::string> *warnings) {
  if (!IsPowerOfTwo(image.file_alignment)) {
    warnings->push_back("FileAlignment " + Hex(image.file_alignment) + " is not a power of two");
  }
  if (!IsPowerOfTwo(image.section_alignment) || image.section_alignment < image.file_alignment) {
    warnings->push_back("SectionAlignment " + Hex(image.section_alignment) +
                        " is not a power of two at least FileAlignment");
  }
  // With e_lfanew 0x80, an optional header of 240 bytes and 3 sections, the table starts at 0x188
  // and the headers end at 0x200. A SizeOfHeaders of 0x200 is then accepted and 0x1FF refused.
  const uint64_t headers_end = image.section_table_offset + uint64_t{image.number_of_sections} * kSectionHeaderSize;
  if (image.size_of_headers < headers_end || image.size_of_headers > file_size) {
    return "SizeOfHeaders " + Hex(image.size_of_headers) + " does not cover the headers (" + Hex(headers_end) +
           " bytes) within the file";
  }
  // An alignment of zero has been reported above and lets parsing go on, so it must be kept out of
  // the remainder here and in the checks that follow.
  if (image.file_alignment != 0 && image.size_of_headers % image.file_alignment != 0) {
    warnings->push_back("SizeOfHeaders " + Hex(image.size_of_headers) + " is not a multiple of FileAlignment");
  }
  if ((image.section_alignment != 0 && image.size_of_image % image.section_alignment != 0) ||
      image.size_of_image < image.size_of_headers) {
    warnings->push_back("SizeOfImage " + Hex(image.size_of_image) +
                        " is not a multiple of SectionAlignment covering the headers");
  }
  // The image spans addresses from 0 up to but not including SizeOfImage, so an entry point equal
  // to it is already outside.
  if (image.address_of_entry_point >= image.size_of_image) {
    warnings->push_back("AddressOfEntryPoint " + Hex(image.address_of_entry_point) + " lies outside SizeOfImage");
  }
  return {};
}

// Raw data lies between the headers and the end of the file: it is hashed, so it must be there and
// must not be hashed twice. Where a section sits in memory the digest does not see; a misaligned or
// overlapping VirtualAddress is reported.
std::string CheckSections(const PeImage &image, uint64_t file_size, std::vector<std::string> *warnings) {
  // Highest memory address taken so far, starting with the headers. As it never falls, a section
  // listed after one at a higher address is reported as well.
  uint64_t memory_end = image.size_of_headers;
  for (const SectionHeader &section : image.sections) {
    const std::string which = "section '" + section.name + "'";
    if (image.section_alignment != 0 && section.virtual_address % image.section_alignment != 0) {
      warnings->push_back(which + " at " + Hex(section.virtual_address) + " is not a multiple of SectionAlignment " +
                          Hex(image.section_alignment));
    }
    // If the section before runs from 0x1000 to 0x2800, one at 0x2000 is reported and one at
    // 0x3000 is not.
    if (section.virtual_address < memory_end) {
      warnings->push_back(which + " at " + Hex(section.virtual_address) +
                          " overlaps the headers or the section before it in memory");
    }
    memory_end = std::max(memory_end, uint64_t{section.virtual_address} + section.MemorySize());
    // Added in 64 bits: 0xFFFFF000 + 0x2000 would wrap to 0x1000 in 32 bits and seem to fit.
    if (uint64_t{section.virtual_address} + section.MemorySize() > image.size_of_image) {
      warnings->push_back(which + " ends past SizeOfImage");
    }
    // A section without raw data takes nothing from the file, so its pointer is not looked at. Raw
    // data may begin right at SizeOfHeaders and end exactly at the end of the file.
    if (section.size_of_raw_data != 0 &&
        (section.pointer_to_raw_data < image.size_of_headers ||
         uint64_t{section.pointer_to_raw_data} + section.size_of_raw_data > file_size)) {
      return which + " raw data at " + Hex(section.pointer_to_raw_data) + " (" + Hex(section.size_of_raw_data) +
             " bytes) is not between the headers and the end of the file";
    }
  }
  return {};
}

// Raw data that different sections share is hashed once per section, as firmware and the signers hash
// it, so the digest stays well defined; a patch to one section changes the other, which is worth a line.
std::string CheckRawDataDisjoint(const PeImage &image, uint64_t, std::vector<std::string> *warnings) {
  std::vector<const SectionHeader *> by_offset;
  for (const SectionHeader &section : image.sections) {
    if (section.size_of_raw_data != 0) by_offset.push_back(&section);
  }
  std::sort(by_offset.begin(), by_offset.end(), [](const SectionHeader *a, const SectionHeader *b) {
    return a->pointer_to_raw_data < b->pointer_to_raw_data;
  });
  for (size_t i = 1; i < by_offset.size(); i++) {
    const SectionHeader &before = *by_offset[i - 1], &after = *by_offset[i];
    if (uint64_t{before.pointer_to_raw_data} + before.size_of_raw_data > after.pointer_to_raw_data) {
      warnings->push_back("section '" + before.name + "' raw data at " + Hex(before.pointer_to_raw_data) + " (" +
                          Hex(before.size_of_raw_data) + " bytes) overlaps section '" + after.name + "' at " +
                          Hex(after.pointer_to_raw_data) + "; the shared octets are hashed once per section");
    }
  }
  return {};
}

// The certificate table is a file range the digest leaves out, so it must lie in the file; the other
// directories are memory ranges only a loader reads.
std::string CheckDirectories(const PeImage &image, uint64_t file_size, std::vector<std::string> *warnings) {
  for (size_t index = 0; index < image.data_directories.size(); index++) {
    const DataDirectory &directory = image.data_directories[index];
    // An empty directory counts as absent, whatever address it carries.
    if (directory.size == 0) continue;
    const uint64_t end = uint64_t{directory.virtual_address} + directory.size;
    const std::string which = "data directory " + std::to_string(index) + " (" + Hex(directory.virtual_address) +
                              ", " + Hex(directory.size) + " bytes) ends past ";
    // For this one directory the address field is a file offset, not a memory address, so it is
    // measured against the file size.
    if (index == kCertificateDirectory && end > file_size) return which + "the end of the file";
    if (index != kCertificateDirectory && end > image.size_of_image) warnings->push_back(which + "SizeOfImage");
  }
  return {};
}

}  // namespace

// Overlapping sections only cause a warning, so more than one may match; the first in table order
// wins. Gives null when no section contains the address. The pointer refers to an element of this
// image's sections and is good only as long as that vector is left unchanged.
const SectionHeader *PeImage::SectionAt(uint32_t rva) const {
  for (const SectionHeader &section : sections) {
    if (section.ContainsRva(rva)) return &section;
  }
  return nullptr;
}

ParseResult ParsePeImage(std::span<const uint8_t> file) {
  const uint64_t file_size = file.size();
  PeImage image;

  const std::optional<Window> dos = Window::At(file, 0, kDosHeaderSize);
  if (!dos) return Fail("truncated DOS header: " + std::to_string(file_size) + " bytes, need 64");
  if (dos->U16(0) != kDosMagic) return Fail("no MZ signature in the DOS header");
  image.pe_header_offset = dos->U32(kDosNewHeaderOffset);
  // Headers that overlap the DOS header would make e_lfanew part of the COFF header.
  if (image.pe_header_offset < kDosHeaderSize) {
    return Fail("e_lfanew " + Hex(image.pe_header_offset) + " points into the DOS header");
  }

  const std::optional<Window> nt = Window::At(file, image.pe_header_offset, kPeSignatureSize + kCoffHeaderSize);
  if (!nt) {
    return Fail("e_lfanew " + Hex(image.pe_header_offset) + " leaves no room for the PE signature and COFF header in " +
                std::to_string(file_size) + " bytes");
  }
  if (nt->U32(0) != kPeSignature) return Fail("no PE signature at e_lfanew " + Hex(image.pe_header_offset));
  ReadCoffHeader(nt->Sub(kPeSignatureSize, kCoffHeaderSize), &image);

  // The optional header follows the signature and the COFF header: e_lfanew 0x80 puts it at 0x98.
  image.optional_header_offset = image.pe_header_offset + kPeSignatureSize + kCoffHeaderSize;
  // Has to come before the fields are read, because Window aborts the process on a read outside
  // its range instead of reporting an error.
  if (image.size_of_optional_header < kOptionalFixedSize) {
    return Fail("SizeOfOptionalHeader " + std::to_string(image.size_of_optional_header) +
                " is smaller than the PE32+ fields before the data directories (112)");
  }
  const std::optional<Window> optional = Window::At(file, image.optional_header_offset, image.size_of_optional_header);
  if (!optional) {
    return Fail("optional header (SizeOfOptionalHeader " + std::to_string(image.size_of_optional_header) +
                ") runs past the end of the file");
  }
  image.magic = optional->U16(0);
  if (image.magic != kMagicPe32Plus) return Fail("optional header magic " + Hex(image.magic) + " is not PE32+ (0x20B)");
  ReadOptionalHeader(*optional, &image);

  // Compared by division, so that a huge count cannot wrap a multiplication.
  const uint64_t directory_room = (image.size_of_optional_header - kOptionalFixedSize) / kDirectoryEntrySize;
  // A SizeOfOptionalHeader of 240 has room for (240 - 112) / 8 = 16 entries, so a count of 17 is
  // refused. The subtraction cannot go below zero, since sizes under 112 were turned away above.
  if (image.number_of_rva_and_sizes > directory_room) {
    return Fail("NumberOfRvaAndSizes " + std::to_string(image.number_of_rva_and_sizes) +
                " does not fit in SizeOfOptionalHeader " + std::to_string(image.size_of_optional_header));
  }
  // Only the entries the header declares are stored, so data_directories may be too short to hold
  // a given index.
  for (uint32_t i = 0; i < image.number_of_rva_and_sizes; i++) {
    const size_t entry = kOptionalFixedSize + i * kDirectoryEntrySize;
    image.data_directories.push_back(DataDirectory{optional->U32(entry), optional->U32(entry + 4)});
  }

  // The declared size places the table, not the end of the last directory, so spare octets after
  // the directories are stepped over.
  image.section_table_offset = image.optional_header_offset + image.size_of_optional_header;
  const std::optional<Window> table =
      Window::At(file, image.section_table_offset, uint64_t{image.number_of_sections} * kSectionHeaderSize);
  if (!table) {
    return Fail("section table (" + std::to_string(image.number_of_sections) + " sections at " +
                Hex(image.section_table_offset) + ") runs past the end of the file");
  }
  for (uint16_t i = 0; i < image.number_of_sections; i++) {
    image.sections.push_back(ReadSectionHeader(table->Sub(i * kSectionHeaderSize, kSectionHeaderSize)));
  }

  // The checks share one signature so that a single loop can run them, and the first error ends
  // it. CheckLayout goes first: CheckSections measures raw data against SizeOfHeaders, which by
  // then is known to cover the headers and fit in the file.
  for (auto check : {CheckLayout, CheckSections, CheckRawDataDisjoint, CheckDirectories}) {
    std::string error = check(image, file_size, &image.warnings);
    if (!error.empty()) return Fail(std::move(error));
  }
  return ParseResult{std::move(image), {}};
}

CertificateTableResult ParseCertificateTable(std::span<const uint8_t> file, const PeImage &image) {
  auto fail = [](std::string error) { return CertificateTableResult{std::nullopt, std::move(error)}; };
  if (image.number_of_rva_and_sizes <= kCertificateDirectory) {
    return fail("NumberOfRvaAndSizes " + std::to_string(image.number_of_rva_and_sizes) +
                " leaves no certificate-table entry (data directory 4)");
  }
  const DataDirectory table = image.Directory(kCertificateDirectory);
  if (table.size == 0) return CertificateTableResult{std::vector<AttributeCertificate>{}, {}};
  const uint64_t start = table.virtual_address, end = start + table.size;
  const std::string where = "certificate table at " + Hex(start) + " (" + Hex(table.size) + " bytes)";
  if (end > file.size()) return fail(where + " ends past the end of the file (" + Hex(file.size()) + " bytes)");
  if (start < image.size_of_headers) return fail(where + " overlaps the headers");
  for (const SectionHeader &section : image.sections) {
    const uint64_t raw_start = section.pointer_to_raw_data, raw_end = raw_start + section.size_of_raw_data;
    if (section.size_of_raw_data != 0 && start < raw_end && raw_start < end) {
      return fail(where + " overlaps the raw data of section '" + section.name + "'");
    }
  }
  // Walked as firmware walks it: an entry is read only while more than a bare header remains, each
  // one's dwLength rounded up to 8 must lie in the table, and the walk must end exactly at its end;
  // firmware refuses the image otherwise, whichever entry verifies.
  std::vector<AttributeCertificate> entries;
  for (uint64_t at = start; at < end;) {
    const std::string which = "certificate entry " + std::to_string(entries.size()) + " at " + Hex(at);
    if (at % 8 != 0) return fail(which + " is not 8-byte aligned");
    const uint64_t left = end - at;
    if (left <= kWinCertificateHeaderSize) {
      return fail(which + ": " + std::to_string(left) +
                  " bytes left in the table, too few for a header and content; firmware refuses a table that "
                  "its entries, each padded to 8 octets, do not fill exactly");
    }
    const Window header = *Window::At(file, at, kWinCertificateHeaderSize);
    AttributeCertificate entry;
    entry.offset = at;
    entry.length = header.U32(0);
    entry.revision = header.U16(4);
    entry.type = header.U16(6);
    const std::string length = "dwLength " + std::to_string(entry.length);
    if (entry.length < kWinCertificateHeaderSize) {
      return fail(which + ": " + length + " is smaller than its 8-byte header");
    }
    if (entry.length > left) {
      return fail(which + ": " + length + " runs past the end of the table (" + std::to_string(left) +
                  " bytes left)");
    }
    const uint64_t padded = (uint64_t{entry.length} + 7) & ~uint64_t{7};
    if (padded > left) {
      return fail(which + ": " + length + " leaves no room in the table for its padding to a multiple of 8 (" +
                  std::to_string(left) + " bytes left, " + std::to_string(padded) + " needed)");
    }
    if (entry.type == kWinCertTypePkcsSignedData && entry.length == kWinCertificateHeaderSize) {
      return fail(which + ": a PKCS_SIGNED_DATA entry of 8 octets, a header without content");
    }
    if (entry.type == kWinCertTypeEfiGuid && entry.length <= kWinCertificateUefiGuidHeaderSize) {
      return fail(which + ": a WIN_CERT_TYPE_EFI_GUID entry of " + length + " has no content after its " +
                  std::to_string(kWinCertificateUefiGuidHeaderSize) + "-octet header");
    }
    entry.content = file.subspan(at + kWinCertificateHeaderSize, entry.length - kWinCertificateHeaderSize);
    entries.push_back(entry);
    at += padded;
  }
  return CertificateTableResult{std::move(entries), {}};
}

}  // namespace pe
