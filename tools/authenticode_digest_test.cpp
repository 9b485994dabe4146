// The image digest by the driver's Hash slot against the digests osslsigncode (sbsign for the
// layout fixtures) calculated for the fixtures, and the signed digest read from each SignedData.
#include "tools/authenticode_digest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host_firmware.h"

namespace {

const std::string kFixtures = std::string(CRYPTO_SOURCE_DIR) + "/pkcs7/fixtures/";

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Fixture {
  const char *name;
  uint8_t hash_id;
};

constexpr Fixture kFixtureImages[] = {
    {"authenticode-sha1", authenticode::kSha1},     {"authenticode-sha256", authenticode::kSha256},
    {"authenticode-sha384", authenticode::kSha384}, {"authenticode-sha512", authenticode::kSha512},
    {"authenticode-ts-sha256", authenticode::kSha256},
    // Gaps between the sections and after the headers, signed by sbsign over the firmware's view.
    {"layout/gap-between-sections", authenticode::kSha256}, {"layout/gap-after-headers", authenticode::kSha256},
};

TEST(AuthenticodeDigestTest, EqualsTheFixtureDigests) {
  host::HostFirmware firmware;
  ASSERT_EQ(firmware.StartDriver(), EFI_SUCCESS);
  for (const Fixture &fixture : kFixtureImages) {
    SCOPED_TRACE(fixture.name);
    const std::vector<uint8_t> file = ReadBytes(kFixtures + fixture.name + ".efi");
    const pe::ParseResult parsed = pe::ParsePeImage(file);
    ASSERT_TRUE(parsed.image) << parsed.error;
    const pe::CertificateTableResult table = pe::ParseCertificateTable(file, *parsed.image);
    ASSERT_TRUE(table.entries) << table.error;
    ASSERT_EQ(table.entries->size(), 1u);
    const std::vector<uint8_t> expected = ReadBytes(kFixtures + fixture.name + ".digest");

    std::vector<uint8_t> digest;
    ASSERT_EQ(authenticode::ImageDigest(firmware.CryptoService(), fixture.hash_id, file,
                                        authenticode::HashedRanges(*parsed.image, file.size()), &digest),
              EFI_SUCCESS);
    EXPECT_EQ(digest, expected);

    const std::optional<authenticode::SignedDigest> signed_digest =
        authenticode::ReadSignedDigest(table.entries->front().content);
    ASSERT_TRUE(signed_digest);
    EXPECT_EQ(signed_digest->hash_id, fixture.hash_id);
    EXPECT_EQ(signed_digest->digest, expected);
  }
}

// The unsigned image has no table, so everything after the headers but the two fields is hashed; the
// signed one's digest equals it, since signing only adds the table and sets the two fields.
TEST(AuthenticodeDigestTest, SigningDoesNotChangeTheDigest) {
  host::HostFirmware firmware;
  ASSERT_EQ(firmware.StartDriver(), EFI_SUCCESS);
  const std::vector<uint8_t> file = ReadBytes(kFixtures + "image.efi");
  const pe::ParseResult parsed = pe::ParsePeImage(file);
  ASSERT_TRUE(parsed.image) << parsed.error;
  std::vector<uint8_t> digest;
  ASSERT_EQ(authenticode::ImageDigest(firmware.CryptoService(), authenticode::kSha256, file,
                                      authenticode::HashedRanges(*parsed.image, file.size()), &digest),
            EFI_SUCCESS);
  EXPECT_EQ(digest, ReadBytes(kFixtures + "authenticode-sha256.digest"));
}

}  // namespace
