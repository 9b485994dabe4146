#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tools/pe_image.h"

namespace {

// What a firmware loader relies on in the built driver image.
class DriverImageTest : public ::testing::Test {
 protected:
  // GoogleTest runs this before each test of the fixture. FAIL and a failed ASSERT return from it
  // and the test body is then skipped, so the bodies can use image_ without checking that it was
  // filled.
  void SetUp() override {
    std::ifstream file(DRIVER_IMAGE_PATH, std::ios::binary);
    if (!file) FAIL() << "no driver image at " DRIVER_IMAGE_PATH "; run `make` to build it";
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    pe::ParseResult result = pe::ParsePeImage(bytes);
    ASSERT_TRUE(result.image.has_value()) << DRIVER_IMAGE_PATH ": " << result.error;
    image_ = std::move(*result.image);
  }

  pe::PeImage image_;
};

TEST_F(DriverImageTest, IsAnX64Pe32PlusEfiRuntimeDriver) {
  EXPECT_EQ(image_.machine, pe::kMachineAmd64);
  EXPECT_EQ(image_.magic, pe::kMagicPe32Plus);
  EXPECT_EQ(image_.subsystem, pe::kSubsystemEfiRuntimeDriver);
}

TEST_F(DriverImageTest, EntryPointIsInAnExecutableSection) {
  ASSERT_NE(image_.address_of_entry_point, 0u);
  const pe::SectionHeader *section = image_.SectionAt(image_.address_of_entry_point);
  ASSERT_NE(section, nullptr) << "entry point 0x" << std::hex << image_.address_of_entry_point << " is in no section";
  EXPECT_NE(section->characteristics & pe::kSectionMemoryExecute, 0u) << section->name << " is not executable";
}

// SetVirtualAddressMap relocates the image in place, so the relocations must be there.
TEST_F(DriverImageTest, KeepsBaseRelocations) {
  EXPECT_NE(image_.Directory(pe::kBaseRelocationDirectory).size, 0u);
}

// Nothing outside the image may be needed to run it: no imports, no thread-local storage, no
// constructors run by a C runtime.
TEST_F(DriverImageTest, NeedsNoLoaderServicesOrRuntime) {
  EXPECT_EQ(image_.Directory(pe::kImportDirectory).size, 0u);
  EXPECT_EQ(image_.Directory(pe::kTlsDirectory).size, 0u);
  EXPECT_EQ(image_.Directory(pe::kTlsDirectory).virtual_address, 0u);
  for (const pe::SectionHeader &section : image_.sections) {
    // With a start position of 0, rfind can match only at the front of the name, so it returns 0
    // for a name such as .CRT$XCU and npos for one without the prefix.
    EXPECT_NE(section.name.rfind(".CRT", 0), 0u) << "section " << section.name << " holds global constructors";
  }
}

// Page-aligned sections let the firmware give code and data different page protections.
TEST_F(DriverImageTest, AlignsSectionsToPages) { EXPECT_EQ(image_.section_alignment, 4096u); }

// The reader's warnings are what a loader might object to; our own image must give none.
TEST_F(DriverImageTest, GivesNoWarnings) { EXPECT_EQ(image_.warnings, std::vector<std::string>{}); }

// A minimal valid image, laid out by hand from the PE/COFF format: DOS header, "PE\0\0" at 0x40,
// COFF header, a 240-byte optional header with 16 directories, one code section at RVA 0x1000.
constexpr size_t kLfanewField = 0x3C;
constexpr size_t kPeOffset = 0x40;
constexpr size_t kCoffOffset = kPeOffset + 4;
constexpr size_t kOptionalOffset = kCoffOffset + 20;
// 0x40 + 4 + 20 + 240 = 0x148. The one 40-byte section header ends at 0x170, inside the 0x200 that
// MinimalImage gives as SizeOfHeaders.
constexpr size_t kSectionTableOffset = kOptionalOffset + 240;

// Little-endian, as PE fields are: 0x8664 becomes the bytes 64 86. The vector never grows; at()
// throws if the field would pass its end.
void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
  for (size_t i = 0; i < 2; i++) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; i++) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(std::vector<uint8_t> &b, size_t at, uint64_t v) {
  for (size_t i = 0; i < 8; i++) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// The 0x400 bytes are 0x200 of headers and 0x200 of section data. The zero fill supplies what is
// not set below, such as the two zero bytes after "PE" and the unused directories. Magic and
// subsystem are plain numbers here, so comparing the decoded values with the pe:: constants checks
// those constants too.
std::vector<uint8_t> MinimalImage() {
  std::vector<uint8_t> b(0x400, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, kLfanewField, kPeOffset);
  b[kPeOffset] = 'P';
  b[kPeOffset + 1] = 'E';
  Put16(b, kCoffOffset + 0, 0x8664);
  Put16(b, kCoffOffset + 2, 1);           // NumberOfSections
  Put32(b, kCoffOffset + 4, 0x5EED1234);  // TimeDateStamp
  Put16(b, kCoffOffset + 16, 240);        // SizeOfOptionalHeader
  Put16(b, kCoffOffset + 18, 0x0022);     // Characteristics
  Put16(b, kOptionalOffset + 0, 0x20B);
  Put32(b, kOptionalOffset + 16, 0x1008);               // AddressOfEntryPoint
  Put64(b, kOptionalOffset + 24, 0x0000000180000000u);  // ImageBase
  Put32(b, kOptionalOffset + 32, 0x1000);               // SectionAlignment
  Put32(b, kOptionalOffset + 36, 0x200);                // FileAlignment
  Put32(b, kOptionalOffset + 56, 0x2000);               // SizeOfImage
  Put32(b, kOptionalOffset + 60, 0x200);                // SizeOfHeaders
  Put32(b, kOptionalOffset + 64, 0xC0FFEE);             // CheckSum
  Put16(b, kOptionalOffset + 68, 12);                   // Subsystem
  Put16(b, kOptionalOffset + 70, 0x0160);               // DllCharacteristics
  Put32(b, kOptionalOffset + 108, 16);                  // NumberOfRvaAndSizes
  // Directories start 112 bytes into the optional header, each an address and then a size. Number
  // 5 covers 0x1100 to 0x110C, inside the section.
  Put32(b, kOptionalOffset + 112 + 5 * 8, 0x1100);      // base relocations
  Put32(b, kOptionalOffset + 112 + 5 * 8 + 4, 0x0C);
  const char name[] = ".text";
  std::copy(name, name + 5, b.begin() + kSectionTableOffset);
  // Smaller than the raw data, so the section ends at 0x1180 in memory although its file data is
  // 0x200 long.
  Put32(b, kSectionTableOffset + 8, 0x180);    // VirtualSize
  Put32(b, kSectionTableOffset + 12, 0x1000);  // VirtualAddress
  Put32(b, kSectionTableOffset + 16, 0x200);   // SizeOfRawData
  Put32(b, kSectionTableOffset + 20, 0x200);   // PointerToRawData
  Put32(b, kSectionTableOffset + 36, 0x60000020);
  return b;
}

TEST(PeImageTest, DecodesTheFieldsOfAMinimalImage) {
  const pe::ParseResult result = pe::ParsePeImage(MinimalImage());
  ASSERT_TRUE(result.image.has_value()) << result.error;
  const pe::PeImage &image = *result.image;
  EXPECT_EQ(image.pe_header_offset, kPeOffset);
  EXPECT_EQ(image.machine, 0x8664);
  EXPECT_EQ(image.time_date_stamp, 0x5EED1234u);
  EXPECT_EQ(image.size_of_optional_header, 240);
  EXPECT_EQ(image.characteristics, 0x0022);
  EXPECT_EQ(image.magic, pe::kMagicPe32Plus);
  EXPECT_EQ(image.address_of_entry_point, 0x1008u);
  EXPECT_EQ(image.image_base, 0x0000000180000000u);
  EXPECT_EQ(image.section_alignment, 0x1000u);
  EXPECT_EQ(image.file_alignment, 0x200u);
  EXPECT_EQ(image.size_of_image, 0x2000u);
  EXPECT_EQ(image.size_of_headers, 0x200u);
  EXPECT_EQ(image.checksum, 0xC0FFEEu);
  EXPECT_EQ(image.subsystem, pe::kSubsystemEfiRuntimeDriver);
  EXPECT_EQ(image.dll_characteristics, 0x0160);
  ASSERT_EQ(image.data_directories.size(), 16u);
  EXPECT_EQ(image.Directory(pe::kBaseRelocationDirectory).virtual_address, 0x1100u);
  EXPECT_EQ(image.Directory(pe::kBaseRelocationDirectory).size, 0x0Cu);
  // The directories are numbered 0 to 15; asking for one past them must give an empty entry.
  EXPECT_EQ(image.Directory(16).size, 0u);
  ASSERT_EQ(image.sections.size(), 1u);
  const pe::SectionHeader &text = image.sections[0];
  EXPECT_EQ(text.name, ".text");
  EXPECT_EQ(text.virtual_size, 0x180u);
  EXPECT_EQ(text.virtual_address, 0x1000u);
  EXPECT_EQ(text.size_of_raw_data, 0x200u);
  EXPECT_EQ(text.pointer_to_raw_data, 0x200u);
  EXPECT_EQ(text.characteristics, 0x60000020u);
  EXPECT_EQ(image.SectionAt(0x1008), &text);
  // 0x1000 + 0x180 is the first address past VirtualSize but still within the raw size, so the end
  // must be exclusive and come from VirtualSize.
  EXPECT_EQ(image.SectionAt(0x1180), nullptr);
}

// One edit to a good image, shared by the refusal, warning and certificate tests. In the lists
// given to INSTANTIATE_TEST_SUITE_P the name becomes part of the test name, so it must be unique
// there and hold only letters, digits and underscores.
struct MalformedCase {
  const char *name;
  std::function<void(std::vector<uint8_t> &)> damage;
  const char *error_mentions;  // shows the right check refused it
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const MalformedCase &c, std::ostream *os) { *os << c.name; }

class MalformedImageTest : public ::testing::TestWithParam<MalformedCase> {};

// DecodesTheFieldsOfAMinimalImage shows that the undamaged image is accepted, so a refusal here is
// due to the damage.
TEST_P(MalformedImageTest, IsRefused) {
  std::vector<uint8_t> bytes = MinimalImage();
  GetParam().damage(bytes);
  const pe::ParseResult result = pe::ParsePeImage(bytes);
  ASSERT_FALSE(result.image.has_value());
  EXPECT_NE(result.error.find(GetParam().error_mentions), std::string::npos) << result.error;
}

// Many values sit beside a limit. 63 bytes is one short of a DOS header, and 20 bytes before the
// end is too little for the 24 of signature and COFF header. Others would pass if sums were done
// in 32 bits: 0xFFFFFFF8 + 24 wraps to 0x10, and 0x20000000 directories of 8 bytes wrap to 0.
// Cutting the file to 0x300 keeps the headers but not all the raw data, which runs from 0x200 to
// 0x400.
const MalformedCase kMalformedCases[] = {
    {"TruncatedDosHeader", [](auto &b) { b.resize(63); }, "truncated DOS header"},
    {"NoMzSignature", [](auto &b) { b[1] = 'X'; }, "MZ"},
    {"LfanewPastTheEnd", [](auto &b) { Put32(b, kLfanewField, static_cast<uint32_t>(b.size()) + 0x100); },
     "leaves no room"},
    {"LfanewLeavingNoRoomForCoffHeader",
     [](auto &b) { Put32(b, kLfanewField, static_cast<uint32_t>(b.size()) - 20); }, "leaves no room"},
    {"LfanewNear4GiB", [](auto &b) { Put32(b, kLfanewField, 0xFFFFFFF8); }, "leaves no room"},
    {"LfanewInsideDosHeader", [](auto &b) { Put32(b, kLfanewField, 0x20); }, "points into the DOS header"},
    {"WrongPeSignature", [](auto &b) { b[kPeOffset + 3] = 1; }, "no PE signature"},
    {"SizeOfOptionalHeaderTooSmall", [](auto &b) { Put16(b, kCoffOffset + 16, 100); },
     "smaller than the PE32+ fields"},
    {"OptionalHeaderPastTheEnd", [](auto &b) { Put16(b, kCoffOffset + 16, 0xFFF8); },
     "optional header (SizeOfOptionalHeader 65528) runs past"},
    {"Pe32Magic", [](auto &b) { Put16(b, kOptionalOffset, 0x10B); }, "is not PE32+"},
    {"TooManyDataDirectories", [](auto &b) { Put32(b, kOptionalOffset + 108, 17); }, "NumberOfRvaAndSizes"},
    {"DataDirectoryCountThatWraps32Bits", [](auto &b) { Put32(b, kOptionalOffset + 108, 0x20000000); },
     "NumberOfRvaAndSizes"},
    {"SectionTablePastTheEnd", [](auto &b) { Put16(b, kCoffOffset + 2, 0xFFFF); }, "section table (65535 sections"},
    {"SectionRawDataPastTheEnd", [](auto &b) { b.resize(0x300); }, "raw data"},
    {"SizeOfHeadersShorterThanTheSectionTable", [](auto &b) { Put32(b, kOptionalOffset + 60, 0x100); },
     "SizeOfHeaders 0x100 does not cover"},
    {"SectionRawDataOverTheHeaders", [](auto &b) { Put32(b, kSectionTableOffset + 20, 0x100); },
     "is not between the headers and the end of the file"},
};

INSTANTIATE_TEST_SUITE_P(Headers, MalformedImageTest, ::testing::ValuesIn(kMalformedCases),
                         [](const auto &info) { return std::string(info.param.name); });

// What only a loader reads, and the digest does not depend on, is let through with a warning: firmware
// loaders accept such images (Debian's fwupdx64.efi.signed has a section at 0x11E70 under a
// SectionAlignment of 0x200).
class WarnedImageTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(WarnedImageTest, IsReadWithAWarning) {
  std::vector<uint8_t> bytes = MinimalImage();
  GetParam().damage(bytes);
  const pe::ParseResult result = pe::ParsePeImage(bytes);
  ASSERT_TRUE(result.image.has_value()) << result.error;
  const std::vector<std::string> &warnings = result.image->warnings;
  // Searches the whole list, so further warnings from the same edit do no harm. GetParam is
  // static, so the lambda needs no capture.
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                          [](const std::string &w) { return w.find(GetParam().error_mentions) != std::string::npos; }))
      << ::testing::PrintToString(warnings);
}

// A warning the undamaged image gave by itself could satisfy a warning case without its damage
// being noticed; this rules that out.
TEST(WarnedImageTest, MinimalImageHasNone) {
  const pe::ParseResult result = pe::ParsePeImage(MinimalImage());
  ASSERT_TRUE(result.image.has_value()) << result.error;
  EXPECT_EQ(result.image->warnings, std::vector<std::string>{});
}

// SizeOfImage is 0x2000. A section of 0x1001 bytes at 0x1000 ends one byte past it, an entry point
// of 0x2000 is the first address outside, and a directory of 0x1000 bytes at 0x1100 ends at
// 0x2100. A section at address 0 lies over the headers.
const MalformedCase kWarnedCases[] = {
    {"SectionInMemoryOverTheHeaders", [](auto &b) { Put32(b, kSectionTableOffset + 12, 0); },
     "overlaps the headers or the section before it in memory"},
    {"SectionEndingPastSizeOfImage", [](auto &b) { Put32(b, kSectionTableOffset + 8, 0x1001); },
     "section '.text' ends past SizeOfImage"},
    {"SectionAddressNotAMultipleOfSectionAlignment", [](auto &b) { Put32(b, kSectionTableOffset + 12, 0x1010); },
     "is not a multiple of SectionAlignment"},
    {"FileAlignmentNotAPowerOfTwo", [](auto &b) { Put32(b, kOptionalOffset + 36, 0x300); }, "FileAlignment 0x300"},
    {"EntryPointOutsideTheImage", [](auto &b) { Put32(b, kOptionalOffset + 16, 0x2000); }, "AddressOfEntryPoint"},
    {"DirectoryEndingPastSizeOfImage", [](auto &b) { Put32(b, kOptionalOffset + 112 + 5 * 8 + 4, 0x1000); },
     "data directory 5"},
};

INSTANTIATE_TEST_SUITE_P(Headers, WarnedImageTest, ::testing::ValuesIn(kWarnedCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The minimal image with a certificate table of two entries appended at 0x400: a 13-octet
// SignedData entry padded to 16, and a 16-octet entry of another type.
constexpr size_t kTableOffset = 0x400;
// Directory 4 is the certificate table. Unlike the other directories' addresses, this one is a
// file offset, so kTableOffset is stored as it is.
constexpr size_t kTableEntryField = kOptionalOffset + 112 + 4 * 8;

std::vector<uint8_t> SignedImage() {
  std::vector<uint8_t> b = MinimalImage();
  b.resize(kTableOffset + 32, 0);
  Put32(b, kTableEntryField, kTableOffset);
  Put32(b, kTableEntryField + 4, 32);
  // dwLength counts the 8-byte entry header, so 13 leaves 5 bytes of content. It leaves out the
  // padding, which the directory size of 32 includes.
  Put32(b, kTableOffset, 13);
  Put16(b, kTableOffset + 4, 0x0200);
  Put16(b, kTableOffset + 6, 0x0002);
  Put32(b, kTableOffset + 16, 16);
  Put16(b, kTableOffset + 20, 0x0200);
  Put16(b, kTableOffset + 22, 0x0001);
  return b;
}

// A header error goes into the same result as a table error, so a test finds the message whichever
// parser gave it.
pe::CertificateTableResult TableOf(const std::vector<uint8_t> &bytes) {
  const pe::ParseResult parsed = pe::ParsePeImage(bytes);
  if (!parsed.image) return {std::nullopt, parsed.error};
  return pe::ParseCertificateTable(bytes, *parsed.image);
}

TEST(CertificateTableTest, ReadsEveryEntry) {
  const pe::CertificateTableResult table = TableOf(SignedImage());
  ASSERT_TRUE(table.entries) << table.error;
  ASSERT_EQ(table.entries->size(), 2u);
  EXPECT_EQ((*table.entries)[0].offset, kTableOffset);
  EXPECT_EQ((*table.entries)[0].length, 13u);
  EXPECT_EQ((*table.entries)[0].content.size(), 5u);
  EXPECT_EQ((*table.entries)[0].type, pe::kWinCertTypePkcsSignedData);
  // 13 rounded up to a multiple of 8 puts the second entry at 0x410.
  EXPECT_EQ((*table.entries)[1].offset, kTableOffset + 16);
  EXPECT_EQ((*table.entries)[1].type, 0x0001);
  EXPECT_EQ((*table.entries)[1].revision, pe::kWinCertRevision2);

  const pe::CertificateTableResult none = TableOf(MinimalImage());
  // An image without a table is no error: entries is set but empty, whereas a refusal leaves it
  // unset.
  ASSERT_TRUE(none.entries) << none.error;
  EXPECT_TRUE(none.entries->empty());
}

TEST(CertificateTableTest, RefusesMalformedTables) {
  const std::vector<MalformedCase> cases = {
      {"TableCut", [](auto &b) { b.resize(kTableOffset + 24); }, "ends past the end of the file"},
      {"DwLengthBelowHeader", [](auto &b) { Put32(b, kTableOffset + 16, 7); }, "dwLength 7 is smaller"},
      {"DwLengthPastTable", [](auto &b) { Put32(b, kTableOffset + 16, 17); }, "runs past the end of the table"},
      {"MisalignedTable",
       [](auto &b) {
         Put32(b, kTableEntryField, kTableOffset + 4);
         Put32(b, kTableEntryField + 4, 28);
       },
       "is not 8-byte aligned"},
      {"HeaderDoesNotFit", [](auto &b) { Put32(b, kTableOffset + 16, 8); Put32(b, kTableEntryField + 4, 30); },
       "too few for a header"},
      // Firmware walks the table by each dwLength rounded up to 8 and refuses a walk that does not end
      // exactly at the table's end: the last entry's padding is part of the table too.
      {"LastEntryUnpadded", [](auto &b) { Put32(b, kTableOffset + 16, 13); Put32(b, kTableEntryField + 4, 29); },
       "no room in the table for its padding"},
      {"EightOctetEntryLast",
       [](auto &b) {
         b.resize(kTableOffset + 40, 0);
         Put32(b, kTableOffset + 32, 8);
         Put16(b, kTableOffset + 36, 0x0200);
         Put16(b, kTableOffset + 38, 0x0009);
         Put32(b, kTableEntryField + 4, 40);
       },
       "8 bytes left in the table, too few for a header"},
      {"EmptyPkcsEntry", [](auto &b) { Put32(b, kTableOffset + 16, 8); Put16(b, kTableOffset + 22, 0x0002); },
       "a PKCS_SIGNED_DATA entry of 8 octets"},
      {"GuidEntryWithoutContent", [](auto &b) { Put32(b, kTableOffset + 16, 16); Put16(b, kTableOffset + 22, 0x0EF1); },
       "has no content after its 24-octet header"},
      {"TooFewDirectories", [](auto &b) { Put32(b, kOptionalOffset + 108, 4); }, "NumberOfRvaAndSizes 4"},
      {"TableOverSection", [](auto &b) { Put32(b, kTableEntryField, 0x300); }, "overlaps the raw data"},
      {"TableOverHeaders", [](auto &b) { Put32(b, kTableEntryField, 0x100); }, "overlaps the headers"},
  };
  for (const MalformedCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = SignedImage();
    c.damage(b);
    const pe::CertificateTableResult table = TableOf(b);
    EXPECT_FALSE(table.entries);
    EXPECT_NE(table.error.find(c.error_mentions), std::string::npos) << table.error;
  }
  // 1 to 8 octets past the last entry are no entry of their own.
  for (uint32_t extra = 1; extra <= 8; extra++) {
    SCOPED_TRACE(extra);
    std::vector<uint8_t> b = SignedImage();
    b.resize(kTableOffset + 32 + extra, 0);
    Put32(b, kTableEntryField + 4, 32 + extra);
    const pe::CertificateTableResult table = TableOf(b);
    EXPECT_FALSE(table.entries);
    EXPECT_NE(table.error.find(std::to_string(extra) + " bytes left in the table"), std::string::npos) << table.error;
  }
}

// What firmware walks past: an 8-octet entry of another type in the middle of the table.
TEST(CertificateTableTest, ReadsAnEmptyEntryOfAnotherTypeBeforeTheLast) {
  std::vector<uint8_t> b = SignedImage();
  b.resize(kTableOffset + 40, 0);
  Put32(b, kTableOffset + 16, 8);
  Put32(b, kTableOffset + 24, 16);
  Put16(b, kTableOffset + 28, 0x0200);
  Put16(b, kTableOffset + 30, 0x0001);
  Put32(b, kTableEntryField + 4, 40);
  const pe::CertificateTableResult table = TableOf(b);
  ASSERT_TRUE(table.entries) << table.error;
  ASSERT_EQ(table.entries->size(), 3u);
  EXPECT_TRUE((*table.entries)[1].content.empty());
  EXPECT_EQ((*table.entries)[2].offset, kTableOffset + 24);
}

}  // namespace
