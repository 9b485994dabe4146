// examples/secure_boot_verifier.c against the driver in the host twin, with GetVariable over a
// variable table of the test's own. Oracles: the image digests osslsigncode wrote
// (pkcs7/fixtures/*.digest), the genTime its TSA wrote (timestamps.txt), images signed by sbsign here,
// and authenticated writes made by efitools' sign-efi-sig-list. Images,
// payloads, variables and scratch are heap buffers of exactly their size, so AddressSanitizer sees
// any read past one.
#include "examples/secure_boot_verifier.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/host_firmware.h"
#include "pkcs7/pkcs7_test_support.h"
#include "uefi/uefi_guids.h"

namespace {

using pkcs7_test::Bytes;
using pkcs7_test::ExactBuffer;
using pkcs7_test::Fixture;

// Runs the image check and the authenticated-write check through a Recorder, whose slots forward
// to the driver that the fixture started. Signature databases are built in memory, stored in
// gVariables and read back by the verifier through FakeGetVariable; the returned status is then
// compared with the expected verdict, and for images the recorded digests and fragment bounds are
// checked too. The write tests first generate keys, certificates and signed payloads in a
// temporary directory. gVariables outlives each test and each table row, so it has to be cleared
// before a case that expects a variable to be absent.
constexpr EFI_GUID kDatabaseGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;
constexpr EFI_GUID kGlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID kX509 = EFI_CERT_X509_GUID;
constexpr EFI_GUID kSha256 = EFI_CERT_SHA256_GUID;
// The same GUID, in text form, is passed to cert-to-efi-sig-list with -g, so lists built here and
// lists built by the tool name one owner.
constexpr EFI_GUID kOwner = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// Used twice: as the attributes of the writes under test and as what FakeGetVariable reports.
// Attributes are part of what an authenticated write signs, so changing a bit here no longer
// matches the signed payloads.
constexpr UINT32 kAuthenticatedAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                            EFI_VARIABLE_RUNTIME_ACCESS |
                                            EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

// The in-memory octets of a GUID are also its form inside a signature list on a little-endian
// host. As a vector they compare in order, which lets them serve as part of a map key.
Bytes GuidBytes(const EFI_GUID &guid) {
  const UINT8 *p = reinterpret_cast<const UINT8 *>(&guid);
  return Bytes(p, p + sizeof(guid));
}

// Lowest octet first, whatever the host order: 124 is appended as 7C 00 00 00.
void Append32(Bytes *out, UINT32 value) {
  for (int i = 0; i < 4; i++) out->push_back(static_cast<UINT8>(value >> (8 * i)));
}

// One EFI_SIGNATURE_LIST of equally sized entries, each owned by kOwner.
Bytes SignatureList(const EFI_GUID &type, const std::vector<Bytes> &entries) {
  // An entry is a 16-octet owner GUID followed by its data. The size comes from the first entry
  // alone, so the others must match it, and an empty vector makes at(0) throw. Two SHA-256 digests
  // give entries of 16 + 32 = 48 octets and a list of 28 + 2 * 48 = 124.
  const UINT32 entry_size = 16 + static_cast<UINT32>(entries.at(0).size());
  Bytes list = GuidBytes(type);
  Append32(&list, 28 + entry_size * static_cast<UINT32>(entries.size()));
  // SignatureHeaderSize of 0: the first entry follows directly after the 28 octets of type GUID
  // and three sizes.
  Append32(&list, 0);
  Append32(&list, entry_size);
  for (const Bytes &entry : entries) {
    const Bytes owner = GuidBytes(kOwner);
    list.insert(list.end(), owner.begin(), owner.end());
    list.insert(list.end(), entry.begin(), entry.end());
  }
  return list;
}

// A database of one X.509 list per certificate fixture (certificates differ in size), then one
// SHA-256 list holding the digests given.
Bytes Database(const std::vector<std::string> &certificates, const std::vector<Bytes> &digests = {}) {
  Bytes database;
  for (const std::string &name : certificates) {
    const Bytes list = SignatureList(kX509, {Fixture(name)});
    database.insert(database.end(), list.begin(), list.end());
  }
  // Without digests no list is added, since SignatureList needs at least one entry. With no
  // certificates either, the result is empty, which VerifyImage takes to mean that the variable
  // does not exist.
  if (!digests.empty()) {
    const Bytes list = SignatureList(kSha256, digests);
    database.insert(database.end(), list.begin(), list.end());
  }
  return database;
}

// Keeps the low octet of each CHAR16, which is enough for the ASCII names used as keys. The name
// must be zero-terminated.
std::string Ascii(const CHAR16 *name) {
  std::string text;
  while (*name != 0) text += static_cast<char>(*name++);
  return text;
}

// The variable table the fake GetVariable serves, keyed by name and vendor GUID.
std::map<std::pair<std::string, Bytes>, Bytes> gVariables;
unsigned gGetVariableCalls = 0;

void SetVariable(const std::string &name, const EFI_GUID &guid, const Bytes &data) {
  gVariables[{name, GuidBytes(guid)}] = data;
}

// Follows the two-call pattern of GetVariable: a call with too small a size learns the needed one,
// and a second call with a large enough buffer gets the data.
EFI_STATUS EFIAPI FakeGetVariable(CHAR16 *name, EFI_GUID *guid, UINT32 *attributes, UINTN *size, VOID *data) {
  gGetVariableCalls++;
  if (name == nullptr || guid == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  const auto found = gVariables.find({Ascii(name), GuidBytes(*guid)});
  if (found == gVariables.end()) return EFI_NOT_FOUND;
  const Bytes &value = found->second;
  // Tested before data is checked for null, so a query with a null buffer and size 0 gets
  // EFI_BUFFER_TOO_SMALL and the size, not EFI_INVALID_PARAMETER.
  if (*size < value.size()) {
    *size = value.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(data, value.data(), value.size());
  *size = value.size();
  if (attributes != nullptr) *attributes = kAuthenticatedAttributes;
  return EFI_SUCCESS;
}

// The protocol with its Hash slot interposed: each digest is recorded with its algorithm, and each
// fragment must lie inside the image under test or the scratch that holds the databases (the verifier
// hashes in place, copying nothing: the image's ranges, and the TBSCertificates of certificates).
struct Recorder {
  CRYPTO_SERVICE_PROTOCOL interface;  // first, so the slots find the recorder from This
  CRYPTO_SERVICE_PROTOCOL *real;
  const UINT8 *image = nullptr;
  size_t image_size = 0;
  const UINT8 *scratch = nullptr;
  size_t scratch_size = 0;
  std::vector<std::pair<Bytes, Bytes>> digests;  // (algorithm GUID, digest)
  // Only ever set, never cleared by VerifyImage, so one stray fragment fails that call and every
  // later one in the same test.
  bool fragment_outside_image = false;
};

// Valid only for a pointer to the interface member of a Recorder. The driver's own interface must
// never be passed here.
Recorder *Of(CRYPTO_SERVICE_PROTOCOL *self) { return reinterpret_cast<Recorder *>(self); }

// Like the other two forwarders, hands the driver its own interface as This. Passing self on would
// give the driver a Recorder in place of the object it published.
EFI_STATUS EFIAPI RecordingVerifySignature(CRYPTO_SERVICE_PROTOCOL *self, const TYPED_BLOB *key,
                                           const TYPED_BLOB *digest, const UINT8 *signature, UINTN size, UINT32 flags) {
  return Of(self)->real->VerifySignature(Of(self)->real, key, digest, signature, size, flags);
}

EFI_STATUS EFIAPI RecordingCertificateOperation(CRYPTO_SERVICE_PROTOCOL *self, const UINT8 *data, UINTN size,
                                                const UINT8 *trusted, UINTN trusted_size, UINT8 **output,
                                                UINTN *output_size, UINT8 code) {
  return Of(self)->real->CertificateOperation(Of(self)->real, data, size, trusted, trusted_size, output, output_size,
                                              code);
}

EFI_STATUS EFIAPI RecordingHash(CRYPTO_SERVICE_PROTOCOL *self, const EFI_GUID *algorithm, UINTN count,
                                UINT8 **fragments, UINTN *sizes, UINT8 *digest) {
  Recorder *recorder = Of(self);
  if (recorder->image != nullptr) {
    auto within = [&](const UINT8 *fragment, size_t size, const UINT8 *base, size_t base_size) {
      return base != nullptr && fragment >= base && size <= base_size &&
             static_cast<size_t>(fragment - base) <= base_size - size;
    };
    for (UINTN i = 0; i < count; i++) {
      const bool inside = within(fragments[i], sizes[i], recorder->image, recorder->image_size) ||
                          within(fragments[i], sizes[i], recorder->scratch, recorder->scratch_size);
      recorder->fragment_outside_image |= !inside;
    }
  }
  const EFI_STATUS status = recorder->real->Hash(recorder->real, algorithm, count, fragments, sizes, digest);
  static const std::pair<EFI_GUID, size_t> kSizes[] = {{EFI_HASH_ALGORITHM_SHA1_GUID, 20},
                                                       {EFI_HASH_ALGORITHM_SHA256_GUID, 32},
                                                       {EFI_HASH_ALGORITHM_SHA384_GUID, 48},
                                                       {EFI_HASH_ALGORITHM_SHA512_GUID, 64}};
  for (const auto &[guid, digest_size] : kSizes) {
    if (status == EFI_SUCCESS && std::memcmp(&guid, algorithm, sizeof(guid)) == 0) {
      recorder->digests.emplace_back(GuidBytes(guid), Bytes(digest, digest + digest_size));
    }
  }
  return status;
}

class SecureBootVerifierTest : public ::testing::Test {
 protected:
  // Each test gets a new fixture object, but the globals persist and must be reset here. The
  // driver has to be started before its interface can be fetched.
  void SetUp() override {
    gVariables.clear();
    gGetVariableCalls = 0;
    ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
    recorder_.real = firmware_.CryptoService();
    ASSERT_NE(recorder_.real, nullptr);
    // The last two members are null, so nothing is forwarded through them.
    recorder_.interface = {RecordingVerifySignature, RecordingCertificateOperation, RecordingHash, nullptr, nullptr};
  }

  // The verdict on an image fixture with the db and dbx set (an empty one is left unset), in exact
  // buffers: the image, and scratch of db + dbx octets.
  EFI_STATUS VerifyImage(const Bytes &image, const Bytes &db, const Bytes &dbx, size_t scratch_extra = 0) {
    if (!db.empty()) SetVariable("db", kDatabaseGuid, db);
    if (!dbx.empty()) SetVariable("dbx", kDatabaseGuid, dbx);
    const ExactBuffer exact(image);
    Bytes scratch_bytes(db.size() + dbx.size() + scratch_extra, 0);
    if (scratch_bytes.empty()) scratch_bytes.push_back(0);
    const ExactBuffer scratch(scratch_bytes);
    recorder_.image = exact.data();
    recorder_.image_size = exact.size();
    recorder_.scratch = scratch.data();
    recorder_.scratch_size = scratch.size();
    recorder_.digests.clear();
    const EFI_STATUS status =
        ExampleVerifySecureBootImage(&recorder_.interface, FakeGetVariable, exact.data(), exact.size(), scratch.data(),
                                     db.size() + dbx.size() + scratch_extra);
    EXPECT_FALSE(recorder_.fragment_outside_image);
    recorder_.image = nullptr;
    recorder_.scratch = nullptr;
    return status;
  }

  host::HostFirmware firmware_;
  // Value-initialised, so real is null until SetUp fills it.
  Recorder recorder_{};
};

// The SHA-256 image digest of every signed fixture (one image under five tables) and of image.efi.
Bytes ImageSha256() { return Fixture("authenticode-sha256.digest"); }

struct DigestCase {
  const char *image;
  EFI_GUID algorithm;
  const char *digest;
};

TEST_F(SecureBootVerifierTest, ImageDigestIsAuthenticodeAndTheImageVerifiesUnderDbRoot) {
  const DigestCase cases[] = {
      {"authenticode-sha1.efi", EFI_HASH_ALGORITHM_SHA1_GUID, "authenticode-sha1.digest"},
      {"authenticode-sha256.efi", EFI_HASH_ALGORITHM_SHA256_GUID, "authenticode-sha256.digest"},
      {"authenticode-sha384.efi", EFI_HASH_ALGORITHM_SHA384_GUID, "authenticode-sha384.digest"},
      {"authenticode-sha512.efi", EFI_HASH_ALGORITHM_SHA512_GUID, "authenticode-sha512.digest"},
      {"authenticode-ts-sha256.efi", EFI_HASH_ALGORITHM_SHA256_GUID, "authenticode-ts-sha256.digest"},
  };
  for (const DigestCase &c : cases) {
    SCOPED_TRACE(c.image);
    gVariables.clear();
    EXPECT_EQ(VerifyImage(Fixture(c.image), Database({"root.der"}), {}), EFI_SUCCESS);
    // Guards against an empty pass: if the image's own algorithm were never hashed through the
    // protocol, the comparisons in the loop would not run at all.
    bool seen = false;
    for (const auto &[algorithm, digest] : recorder_.digests) {
      if (algorithm == GuidBytes(c.algorithm)) {
        EXPECT_EQ(digest, Fixture(c.digest));
        seen = true;
      }
      // The SHA-256 digest, for dbx, is taken of every image.
      if (algorithm == GuidBytes(EFI_HASH_ALGORITHM_SHA256_GUID)) EXPECT_EQ(digest, ImageSha256());
    }
    EXPECT_TRUE(seen);
  }
}

// sbsign signs a gap between sections or after the headers over the range the firmware hashes
// after the sections (FileSize - CertSize - SUM_OF_BYTES_HASHED octets from SUM_OF_BYTES_HASHED), and
// the firmware runs such images; the digest here is the one sbsign signed.
// sbsign-signed images whose headers the firmware's PE loader reads in its own way; each verdict is
// the firmware's in the side by side.
TEST_F(SecureBootVerifierTest, HeadersAreCheckedAsTheFirmwaresLoaderChecksThem) {
  const std::pair<const char *, EFI_STATUS> cases[] = {
      {"layout/rva-mismatch.efi", EFI_SECURITY_VIOLATION},
      {"layout/file-alignment-0x300.efi", EFI_SUCCESS},
      {"layout/overlapping-sections.efi", EFI_SUCCESS},
      {"layout/pe32.efi", EFI_SUCCESS},
  };
  for (const auto &[name, expected] : cases) {
    SCOPED_TRACE(name);
    gVariables.clear();
    EXPECT_EQ(VerifyImage(Fixture(name), Database({"layout/snakeoil.der"}), {}), expected);
  }
}

TEST_F(SecureBootVerifierTest, ImagesWithGapsVerifyOverTheFirmwaresDigest) {
  for (const char *name : {"layout/gap-between-sections", "layout/gap-after-headers"}) {
    SCOPED_TRACE(name);
    gVariables.clear();
    EXPECT_EQ(VerifyImage(Fixture(std::string(name) + ".efi"), Database({"layout/snakeoil.der"}), {}), EFI_SUCCESS);
    bool seen = false;
    for (const auto &[algorithm, digest] : recorder_.digests) {
      if (algorithm != GuidBytes(EFI_HASH_ALGORITHM_SHA256_GUID)) continue;
      EXPECT_EQ(digest, Fixture(std::string(name) + ".digest"));
      seen = true;
    }
    EXPECT_TRUE(seen);
  }
}

struct VerdictCase {
  const char *what;
  const char *image;
  Bytes db;
  Bytes dbx;
  EFI_STATUS expected;
};

TEST_F(SecureBootVerifierTest, Verdicts) {
  const Bytes digest = ImageSha256();
  Bytes other_digest = digest;
  other_digest[0] ^= 1;
  Bytes short_db = Database({"root.der"});
  short_db.pop_back();
  Bytes overlong_list = Database({"root.der"});
  overlong_list[16]++;  // SignatureListSize one past the data
  const VerdictCase cases[] = {
      {"signed, db root", "authenticode-sha256.efi", Database({"root.der"}), {}, EFI_SUCCESS},
      {"signed, db unrelated", "authenticode-sha256.efi", Database({"unrelated.der"}), {}, EFI_SECURITY_VIOLATION},
      {"signed, db unrelated then root",
       "authenticode-sha384.efi",
       Database({"unrelated.der", "root.der"}),
       {},
       EFI_SUCCESS},
      {"signed, db intermediate", "authenticode-ts-sha256.efi", Database({"intermediate.der"}), {}, EFI_SUCCESS},
      {"signed, no db", "authenticode-sha256.efi", {}, {}, EFI_SECURITY_VIOLATION},
      {"dbx holds the image digest", "authenticode-sha256.efi", Database({"root.der"}), Database({}, {digest}),
       EFI_SECURITY_VIOLATION},
      {"dbx holds the SHA-256 digest of a SHA-512 signed image", "authenticode-sha512.efi", Database({"root.der"}),
       Database({}, {other_digest, digest}), EFI_SECURITY_VIOLATION},
      {"dbx holds another digest", "authenticode-sha256.efi", Database({"root.der"}), Database({}, {other_digest}),
       EFI_SUCCESS},
      {"dbx holds root", "authenticode-sha256.efi", Database({"root.der"}), Database({"root.der"}),
       EFI_SECURITY_VIOLATION},
      // The signature still chains to the revoked root: forbidden, whatever else db holds.
      {"dbx holds root, db intermediate too", "authenticode-sha256.efi", Database({"root.der", "intermediate.der"}),
       Database({"root.der"}), EFI_SECURITY_VIOLATION},
      {"dbx holds the signer", "authenticode-sha256.efi", Database({"root.der"}), Database({"signer.der"}),
       EFI_SECURITY_VIOLATION},
      {"dbx holds unrelated", "authenticode-sha256.efi", Database({"root.der"}), Database({"unrelated.der"}),
       EFI_SUCCESS},
      // The revoked signer's certificate re-tagged 30 -> 10 in the unhashed certificate table: its
      // bytes no longer match the dbx entry, and the driver refuses them as not DER.
      {"dbx holds the signer, the image carries it re-tagged", "encoding/authenticode-sha256-signer-outer-primitive.efi",
       Database({"root.der"}), Database({"signer.der"}), EFI_SECURITY_VIOLATION},
      {"unsigned", "image.efi", Database({"root.der"}), {}, EFI_SECURITY_VIOLATION},
      {"unsigned, its digest in db", "image.efi", Database({"unrelated.der"}, {digest}), {}, EFI_SUCCESS},
      {"unsigned, its digest in db and dbx", "image.efi", Database({}, {digest}), Database({}, {digest}),
       EFI_SECURITY_VIOLATION},
      {"forged content type",
       "forged/authenticode-content-type.efi",
       Database({"root.der"}),
       {},
       EFI_SECURITY_VIOLATION},
      {"certificate signature posing as SignedData",
       "forged/cert-reuse.efi",
       Database({"root.der"}),
       {},
       EFI_SECURITY_VIOLATION},
      {"db one octet short", "authenticode-sha256.efi", short_db, {}, EFI_SECURITY_VIOLATION},
      {"db list longer than the variable", "authenticode-sha256.efi", overlong_list, {}, EFI_SECURITY_VIOLATION},
      {"dbx malformed", "authenticode-sha256.efi", Database({"root.der"}), short_db, EFI_SECURITY_VIOLATION},
  };
  for (const VerdictCase &c : cases) {
    SCOPED_TRACE(c.what);
    gVariables.clear();
    EXPECT_EQ(VerifyImage(Fixture(c.image), c.db, c.dbx), c.expected);
  }
}

// Calls the verifier directly, since VerifyImage would size the scratch correctly. Too little
// scratch must be told apart from a refusal, so that a caller can retry with more.
TEST_F(SecureBootVerifierTest, ScratchTooSmallForDbAndDbxIsNoVerdict) {
  const Bytes db = Database({"root.der"});
  SetVariable("db", kDatabaseGuid, db);
  SetVariable("dbx", kDatabaseGuid, Database({"unrelated.der"}));
  const ExactBuffer image(Fixture("authenticode-sha256.efi"));
  // Room for db and one octet more: db alone would fit, db and dbx together do not.
  const ExactBuffer scratch(Bytes(db.size() + 1));
  EXPECT_EQ(ExampleVerifySecureBootImage(&recorder_.interface, FakeGetVariable, image.data(), image.size(),
                                         scratch.data(), scratch.size()),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(ExampleVerifySecureBootImage(&recorder_.interface, FakeGetVariable, image.data(), image.size(), nullptr, 0),
            EFI_INVALID_PARAMETER);
}

// Every prefix of a signed image and every octet of its headers and table header changed: none
// accepted but those that leave the hashed octets and the table alone, and no read out of bounds.
TEST_F(SecureBootVerifierTest, TruncatedAndAlteredImagesAreRefusedInBounds) {
  const Bytes image = Fixture("authenticode-sha256.efi");
  const Bytes db = Database({"root.der"});
  for (size_t size = 0; size < image.size(); size++) {
    gVariables.clear();
    ASSERT_EQ(VerifyImage(Bytes(image.begin(), image.begin() + size), db, {}), EFI_SECURITY_VIOLATION) << size;
  }
  // Every header octet is hashed but CheckSum's and the certificate-table entry's, and a changed
  // entry moves the table off its bytes: only a changed CheckSum still verifies, and in the table's
  // first entry only a changed wRevision, which the firmware does not read either.
  auto read32 = [&](size_t at) {
    return UINT32(image[at] | image[at + 1] << 8 | image[at + 2] << 16 | image[at + 3] << 24);
  };
  const size_t optional = read32(0x3C) + 24;
  const size_t checksum = optional + 64;
  const size_t size_of_headers = read32(optional + 60);
  const size_t table = read32(optional + 112 + 4 * 8);
  std::vector<size_t> offsets;
  for (size_t at = 0; at < size_of_headers; at++) offsets.push_back(at);
  for (size_t at = table; at < table + 8; at++) offsets.push_back(at);
  for (size_t at : offsets) {
    Bytes altered = image;
    altered[at] ^= 0x01;
    gVariables.clear();
    const bool unread = (at >= checksum && at < checksum + 4) || at == table + 4 || at == table + 5;
    EXPECT_EQ(VerifyImage(altered, db, {}), unread ? EFI_SUCCESS : EFI_SECURITY_VIOLATION) << at;
  }
}

// The certificate table is not hashed, so these tables need no key: each is the genuine entry of
// authenticode-sha256.efi rewritten or followed by another, read as the firmware reads the table.
struct TableCase {
  const char *what;
  std::function<Bytes(const Bytes &der)> table;
  EFI_STATUS expected;
};

Bytes WinCertificate(uint32_t length, uint16_t revision, uint16_t type, const Bytes &body, bool pad = true) {
  Bytes entry = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24),
                 uint8_t(revision), uint8_t(revision >> 8), uint8_t(type), uint8_t(type >> 8)};
  entry.insert(entry.end(), body.begin(), body.end());
  while (pad && entry.size() % 8 != 0) entry.push_back(0);
  return entry;
}

Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(SecureBootVerifierTest, TheCertificateTableIsWalkedAsTheFirmwareWalksIt) {
  const Bytes image = Fixture("authenticode-sha256.efi");
  auto read32 = [&](size_t at) {
    return uint32_t(image[at] | image[at + 1] << 8 | image[at + 2] << 16 | uint32_t(image[at + 3]) << 24);
  };
  const size_t directory = read32(0x3C) + 24 + 112 + 4 * 8;
  const size_t table = read32(directory);
  ASSERT_EQ(table + read32(directory + 4), image.size());
  const uint32_t length = read32(table);
  const Bytes content(image.begin() + table + 8, image.begin() + table + length);
  const size_t der_size = size_t(content[2]) << 8 | content[3];  // 30 82 xx xx
  ASSERT_EQ(content[0], 0x30);
  ASSERT_EQ(content[1], 0x82);
  const Bytes der(content.begin(), content.begin() + 4 + der_size);
  const EFI_GUID pkcs7 = EFI_CERT_TYPE_PKCS7_GUID, x509 = EFI_CERT_X509_GUID;
  auto guid_entry = [](const EFI_GUID &type, const Bytes &der) {
    const uint8_t *g = reinterpret_cast<const uint8_t *>(&type);
    return WinCertificate(uint32_t(24 + der.size()), 0x0200, 0x0EF1, Cat(Bytes(g, g + 16), der));
  };
  auto pkcs = [](const Bytes &der) { return WinCertificate(uint32_t(8 + der.size()), 0x0200, 0x0002, der); };
  const Bytes odd = der.size() % 8 == 0 ? Cat(der, Bytes(1, 0)) : der;  // dwLength not a multiple of 8
  const TableCase cases[] = {
      {"the genuine entry", pkcs, EFI_SUCCESS},
      {"wRevision 0x0100", [](const Bytes &d) { return WinCertificate(uint32_t(8 + d.size()), 0x0100, 2, d); },
       EFI_SUCCESS},
      {"WIN_CERT_TYPE_EFI_GUID of EFI_CERT_TYPE_PKCS7_GUID", [&](const Bytes &d) { return guid_entry(pkcs7, d); },
       EFI_SUCCESS},
      {"WIN_CERT_TYPE_EFI_GUID of another CertType", [&](const Bytes &d) { return guid_entry(x509, d); },
       EFI_SECURITY_VIOLATION},
      {"16 zero octets after the DER inside dwLength", [&](const Bytes &d) { return pkcs(Cat(d, Bytes(16, 0))); },
       EFI_SUCCESS},
      {"an 8-octet empty entry after it", [&](const Bytes &d) { return Cat(pkcs(d), WinCertificate(8, 0x0200, 2, {})); },
       EFI_SECURITY_VIOLATION},
      {"a 24-octet GUID entry after it",
       [&](const Bytes &d) { return Cat(pkcs(d), WinCertificate(24, 0x0200, 0x0EF1, Bytes(16, 0))); },
       EFI_SECURITY_VIOLATION},
      {"a 16-octet entry that is no SignedData after it",
       [&](const Bytes &d) { return Cat(pkcs(d), WinCertificate(16, 0x0200, 2, Bytes(8, 0))); }, EFI_SUCCESS},
      {"the last entry not rounded up to 8 inside the table",
       [&](const Bytes &) { return WinCertificate(uint32_t(8 + odd.size()), 0x0200, 2, odd, false); },
       EFI_SECURITY_VIOLATION},
      {"the same rounded up", [&](const Bytes &) { return pkcs(odd); }, EFI_SUCCESS},
      {"dwLength past the table",
       [&](const Bytes &d) {
         Bytes t = pkcs(d);
         t[0] = uint8_t(t.size() + 8);
         t[1] = uint8_t((t.size() + 8) >> 8);
         return t;
       },
       EFI_SECURITY_VIOLATION},
  };
  for (const TableCase &c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes new_table = c.table(der);
    Bytes altered(image.begin(), image.begin() + table);
    altered.insert(altered.end(), new_table.begin(), new_table.end());
    for (int i = 0; i < 4; i++) altered[directory + 4 + i] = uint8_t(new_table.size() >> (8 * i));
    gVariables.clear();
    EXPECT_EQ(VerifyImage(altered, Database({"root.der"}), {}), c.expected);
  }
}

// The table 4 octets past an 8-octet boundary: the firmware reads it there. The 4 octets before it are
// hashed, so the image is allowed by its digest in db, which still needs the table walked whole.
TEST_F(SecureBootVerifierTest, ATableAtAnyAlignmentIsRead) {
  const Bytes image = Fixture("authenticode-sha256.efi");
  auto read32 = [&](size_t at) {
    return uint32_t(image[at] | image[at + 1] << 8 | image[at + 2] << 16 | uint32_t(image[at + 3]) << 24);
  };
  const size_t directory = read32(0x3C) + 24 + 112 + 4 * 8;
  const size_t table = read32(directory), table_size = read32(directory + 4);
  ASSERT_EQ(table % 8, 0u);
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "an 8-octet empty entry after it" : "the table alone");
    Bytes moved(image.begin(), image.begin() + table);
    moved.insert(moved.end(), 4, 0);
    moved.insert(moved.end(), image.begin() + table, image.end());
    uint32_t size = uint32_t(table_size);
    if (broken) {
      const Bytes empty = WinCertificate(8, 0x0200, 2, {});
      moved.insert(moved.end(), empty.begin(), empty.end());
      size += 8;
    }
    for (int i = 0; i < 4; i++) {
      moved[directory + i] = uint8_t((table + 4) >> (8 * i));
      moved[directory + 4 + i] = uint8_t(size >> (8 * i));
    }
    Bytes digest;
    gVariables.clear();
    VerifyImage(moved, Database({"unrelated.der"}), {});
    for (const auto &[algorithm, d] : recorder_.digests) {
      if (algorithm == GuidBytes(EFI_HASH_ALGORITHM_SHA256_GUID)) digest = d;
    }
    if (broken) {
      // The walk fails before anything is hashed; any digest in db changes nothing.
      EXPECT_TRUE(digest.empty());
      digest = ImageSha256();
    }
    ASSERT_EQ(digest.size(), 32u);
    gVariables.clear();
    EXPECT_EQ(VerifyImage(moved, Database({}, {digest}), {}), broken ? EFI_SECURITY_VIOLATION : EFI_SUCCESS);
  }
}

TEST_F(SecureBootVerifierTest, WorksThroughTheConvertedInterfaceAfterSetVirtualAddressMap) {
  // Firmware rules require boot services to have ended before the virtual address map is set.
  firmware_.ExitBootServices();
  firmware_.SetVirtualAddressMap();
  // SetUp stored the interface as it was before the address change, so it is fetched again. The
  // recorder's slots are the test's own functions and stay as they are.
  recorder_.real = firmware_.CryptoService();
  ASSERT_NE(recorder_.real, nullptr);
  EXPECT_EQ(VerifyImage(Fixture("authenticode-ts-sha256.efi"), Database({"root.der"}), {}), EFI_SUCCESS);
  // The second call shows that the converted interface still refuses, so the success above is not
  // an answer given to everything.
  gVariables.clear();
  EXPECT_EQ(VerifyImage(Fixture("authenticode-ts-sha256.efi"), Database({"unrelated.der"}), {}),
            EFI_SECURITY_VIOLATION);
}

// ---- Revocation: every dbx entry type beside its control, dbt time-stamps ----

constexpr EFI_GUID kSha1 = EFI_CERT_SHA1_GUID;
constexpr EFI_GUID kSha384 = EFI_CERT_SHA384_GUID;
constexpr EFI_GUID kSha512 = EFI_CERT_SHA512_GUID;
constexpr EFI_GUID kX509Sha256 = EFI_CERT_X509_SHA256_GUID;
constexpr EFI_GUID kX509Sha384 = EFI_CERT_X509_SHA384_GUID;
constexpr EFI_GUID kX509Sha512 = EFI_CERT_X509_SHA512_GUID;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Flipped(Bytes bytes, size_t at) {
  bytes.at(at) ^= 0x01;
  return bytes;
}

// An EFI_TIME of a UTC time in seconds since 1970, converted by the C library.
Bytes EfiTime(time_t seconds) {
  struct tm utc {};
  EXPECT_NE(gmtime_r(&seconds, &utc), nullptr);
  const UINT16 year = static_cast<UINT16>(utc.tm_year + 1900);
  Bytes time = {static_cast<UINT8>(year), static_cast<UINT8>(year >> 8), static_cast<UINT8>(utc.tm_mon + 1),
                static_cast<UINT8>(utc.tm_mday),  static_cast<UINT8>(utc.tm_hour), static_cast<UINT8>(utc.tm_min),
                static_cast<UINT8>(utc.tm_sec)};
  time.resize(16, 0);
  return time;
}

Bytes ZeroTime() { return Bytes(16, 0); }

// The genTime osslsigncode's TSA wrote into a fixture's token (pkcs7/fixtures/timestamps.txt).
time_t FixtureGenTime(const std::string &token) {
  std::ifstream in(std::string(CRYPTO_SOURCE_DIR) + "/pkcs7/fixtures/timestamps.txt");
  std::string name;
  long long seconds = 0;
  while (in >> name >> seconds) {
    if (name == token) return static_cast<time_t>(seconds);
  }
  ADD_FAILURE() << token << " not in timestamps.txt";
  return 0;
}

// The TBSCertificate of a DER certificate (short or long definite lengths), read here on its own.
Bytes Tbs(const Bytes &certificate) {
  auto header = [&](size_t at, size_t *length) {
    size_t octets = certificate.at(at + 1) & 0x80 ? certificate.at(at + 1) & 0x7F : 0;
    *length = octets == 0 ? certificate.at(at + 1) : 0;
    for (size_t i = 0; i < octets; i++) *length = (*length << 8) | certificate.at(at + 2 + i);
    return 2 + octets;
  };
  size_t outer = 0, inner = 0;
  const size_t at = header(0, &outer);
  const size_t inner_header = header(at, &inner);
  return Bytes(certificate.begin() + at, certificate.begin() + at + inner_header + inner);
}

class SecureBootRevocationTest : public SecureBootVerifierTest {
 protected:
  Bytes Digest(const EFI_GUID &algorithm, const Bytes &data, size_t size) {
    Bytes digest(size);
    UINT8 *fragment = const_cast<UINT8 *>(data.data());
    UINTN fragment_size = data.size();
    EXPECT_EQ(recorder_.real->Hash(recorder_.real, &algorithm, 1, &fragment, &fragment_size, digest.data()),
              EFI_SUCCESS);
    return digest;
  }
  // An EFI_CERT_X509_SHA256/384/512 list of one entry: a certificate's TBS digest and a revocation time.
  Bytes CertificateHash(const EFI_GUID &type, const Bytes &certificate, const Bytes &revoked) {
    static const std::pair<const EFI_GUID *, std::pair<EFI_GUID, size_t>> kHashes[] = {
        {&kX509Sha256, {EFI_HASH_ALGORITHM_SHA256_GUID, 32}},
        {&kX509Sha384, {EFI_HASH_ALGORITHM_SHA384_GUID, 48}},
        {&kX509Sha512, {EFI_HASH_ALGORITHM_SHA512_GUID, 64}}};
    for (const auto &[guid, hash] : kHashes) {
      if (std::memcmp(guid, &type, sizeof(type)) == 0) {
        return SignatureList(type, {Cat({Digest(hash.first, Tbs(certificate), hash.second), revoked})});
      }
    }
    ADD_FAILURE() << "not a certificate-hash type";
    return {};
  }
  EFI_STATUS Verify(const Bytes &image, const Bytes &db, const Bytes &dbx, const Bytes &dbt = {}) {
    gVariables.clear();
    if (!dbt.empty()) SetVariable("dbt", kDatabaseGuid, dbt);
    return VerifyImage(image, db, dbx, dbt.size());
  }
};

struct RevocationCase {
  const char *what;
  const char *image;
  Bytes db;
  Bytes dbx;
  Bytes dbt;
  EFI_STATUS expected;
};

// The signed fixtures are one image (pkcs7/fixtures/image.efi) under several tables, so the digests
// osslsigncode wrote for each algorithm are digests of every one of them. Signer, intermediate and
// root are all carried in each SignedData.
TEST_F(SecureBootRevocationTest, EachDbxEntryTypeBesideItsControl) {
  const Bytes db = Database({"root.der"});
  const Bytes signer = Fixture("signer.der"), intermediate = Fixture("intermediate.der"), root = Fixture("root.der");
  // The signer's certificate with its signature changed: the same TBSCertificate in other octets.
  const Bytes signer_other_octets = Flipped(signer, signer.size() - 1);
  const RevocationCase cases[] = {
      {"no dbx", "authenticode-sha256.efi", db, {}, {}, EFI_SUCCESS},
      {"SHA-1 digest", "authenticode-sha256.efi", db, SignatureList(kSha1, {Fixture("authenticode-sha1.digest")}), {},
       EFI_SECURITY_VIOLATION},
      {"SHA-1 digest, another", "authenticode-sha256.efi", db,
       SignatureList(kSha1, {Flipped(Fixture("authenticode-sha1.digest"), 0)}), {}, EFI_SUCCESS},
      {"SHA-384 digest of a SHA-256 signed image", "authenticode-sha256.efi", db,
       SignatureList(kSha384, {Fixture("authenticode-sha384.digest")}), {}, EFI_SECURITY_VIOLATION},
      {"SHA-384 digest, another", "authenticode-sha256.efi", db,
       SignatureList(kSha384, {Flipped(Fixture("authenticode-sha384.digest"), 47)}), {}, EFI_SUCCESS},
      {"SHA-512 digest", "authenticode-sha1.efi", db, SignatureList(kSha512, {Fixture("authenticode-sha512.digest")}),
       {}, EFI_SECURITY_VIOLATION},
      {"SHA-512 digest, another", "authenticode-sha1.efi", db,
       SignatureList(kSha512, {Flipped(Fixture("authenticode-sha512.digest"), 5)}), {}, EFI_SUCCESS},
      {"SHA-512 list of the wrong entry size", "authenticode-sha1.efi", db,
       SignatureList(kSha512, {Fixture("authenticode-sha384.digest")}), {}, EFI_SECURITY_VIOLATION},
      {"certificate: the signer", "authenticode-sha384.efi", db, Database({"signer.der"}), {}, EFI_SECURITY_VIOLATION},
      {"certificate: the signer in other octets, same TBSCertificate", "authenticode-sha384.efi", db,
       SignatureList(kX509, {signer_other_octets}), {}, EFI_SECURITY_VIOLATION},
      {"certificate: the intermediate", "authenticode-sha384.efi", db, Database({"intermediate.der"}), {},
       EFI_SECURITY_VIOLATION},
      {"certificate: another signer of the same intermediate", "authenticode-sha384.efi", db,
       Database({"signer2.der"}), {}, EFI_SUCCESS},
      {"certificate: unrelated", "authenticode-sha384.efi", db, Database({"unrelated.der"}), {}, EFI_SUCCESS},
      {"TBS SHA-256 of the signer, time zero", "authenticode-sha256.efi", db,
       CertificateHash(kX509Sha256, signer, ZeroTime()), {}, EFI_SECURITY_VIOLATION},
      {"TBS SHA-384 of the signer, time zero", "authenticode-sha256.efi", db,
       CertificateHash(kX509Sha384, signer, ZeroTime()), {}, EFI_SECURITY_VIOLATION},
      {"TBS SHA-512 of the signer, time zero", "authenticode-sha512.efi", db,
       CertificateHash(kX509Sha512, signer, ZeroTime()), {}, EFI_SECURITY_VIOLATION},
      {"TBS SHA-256 of the intermediate", "authenticode-sha256.efi", db,
       CertificateHash(kX509Sha256, intermediate, ZeroTime()), {}, EFI_SECURITY_VIOLATION},
      {"TBS SHA-384 of the root, the chain's top and db's certificate", "authenticode-sha256.efi", db,
       CertificateHash(kX509Sha384, root, ZeroTime()), {}, EFI_SECURITY_VIOLATION},
      {"TBS SHA-256 of the db intermediate", "authenticode-sha256.efi", Database({"intermediate.der"}),
       CertificateHash(kX509Sha256, intermediate, ZeroTime()), {}, EFI_SECURITY_VIOLATION},
      {"TBS SHA-256 of the signer's whole certificate, not its TBS", "authenticode-sha256.efi", db,
       SignatureList(kX509Sha256, {Cat({Digest(EFI_HASH_ALGORITHM_SHA256_GUID, signer, 32), ZeroTime()})}), {},
       EFI_SUCCESS},
      {"TBS SHA-256 of another signer", "authenticode-sha256.efi", db,
       CertificateHash(kX509Sha256, Fixture("signer2.der"), ZeroTime()), {}, EFI_SUCCESS},
      {"TBS SHA-256 of unrelated", "authenticode-sha256.efi", db,
       CertificateHash(kX509Sha256, Fixture("unrelated.der"), ZeroTime()), {}, EFI_SUCCESS},
      // One forbidden entry is enough, whatever allows the image.
      {"db holds the image digest, dbx the signer", "authenticode-sha256.efi",
       Database({}, {ImageSha256()}), Database({"signer.der"}), {}, EFI_SECURITY_VIOLATION},
      {"db holds the image digest, dbx another signer", "authenticode-sha256.efi",
       Database({}, {ImageSha256()}), Database({"signer2.der"}), {}, EFI_SUCCESS},
      {"db holds the SHA-384 digest of a SHA-384 signed image", "authenticode-sha384.efi",
       SignatureList(kSha384, {Fixture("authenticode-sha384.digest")}), {}, {}, EFI_SUCCESS},
      {"db holds the SHA-384 digest of a SHA-256 signed image", "authenticode-sha256.efi",
       SignatureList(kSha384, {Fixture("authenticode-sha384.digest")}), {}, {}, EFI_SECURITY_VIOLATION},
  };
  for (const RevocationCase &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Verify(Fixture(c.image), c.db, c.dbx, c.dbt), c.expected);
  }
}

// A certificate hash with a revocation time is passed by a time-stamp that verifies under dbt with a
// genTime not later than that time, as the firmware compares them; never with time zero.
TEST_F(SecureBootRevocationTest, TimeStampBeforeTheRevocationTimePassesUnderDbt) {
  const time_t gen_time = FixtureGenTime("authenticode-ts-sha256");
  const Bytes db = Database({"root.der"});
  const Bytes signer = Fixture("signer.der");
  const Bytes dbt = Database({"tsa-ca.der"});
  auto revoked_at = [&](const Bytes &time) { return CertificateHash(kX509Sha256, signer, time); };
  Bytes month_13 = EfiTime(gen_time + 3600);
  month_13[2] = 13;
  Bytes february_30 = EfiTime(gen_time + 3600);
  february_30[2] = 2;
  february_30[3] = 30;
  Bytes other_fields = EfiTime(gen_time);  // Nanosecond, TimeZone and Daylight are not read
  other_fields[8] = 0xFF;
  other_fields[12] = 0x3C;
  other_fields[14] = 1;
  const RevocationCase cases[] = {
      {"revoked a second after genTime", "authenticode-ts-sha256.efi", db, revoked_at(EfiTime(gen_time + 1)), dbt,
       EFI_SUCCESS},
      {"revoked at genTime", "authenticode-ts-sha256.efi", db, revoked_at(EfiTime(gen_time)), dbt, EFI_SUCCESS},
      {"revoked a second before genTime", "authenticode-ts-sha256.efi", db, revoked_at(EfiTime(gen_time - 1)), dbt,
       EFI_SECURITY_VIOLATION},
      {"revoked years before genTime", "authenticode-ts-sha256.efi", db, revoked_at(EfiTime(86400)), dbt,
       EFI_SECURITY_VIOLATION},
      {"revocation time zero", "authenticode-ts-sha256.efi", db, revoked_at(ZeroTime()), dbt, EFI_SECURITY_VIOLATION},
      {"revoked after genTime, no dbt", "authenticode-ts-sha256.efi", db, revoked_at(EfiTime(gen_time + 1)), {},
       EFI_SECURITY_VIOLATION},
      {"revoked after genTime, dbt unrelated", "authenticode-ts-sha256.efi", db, revoked_at(EfiTime(gen_time + 1)),
       Database({"unrelated.der"}), EFI_SECURITY_VIOLATION},
      {"revoked after genTime, dbt the TSA itself", "authenticode-ts-sha256.efi", db,
       revoked_at(EfiTime(gen_time + 1)), Database({"tsa.der"}), EFI_SUCCESS},
      {"revoked after genTime, image not time-stamped", "authenticode-sha256.efi", db,
       revoked_at(EfiTime(gen_time + 1)), dbt, EFI_SECURITY_VIOLATION},
      {"revoked at genTime, other fields set", "authenticode-ts-sha256.efi", db, revoked_at(other_fields), dbt,
       EFI_SUCCESS},
      {"revocation month 13", "authenticode-ts-sha256.efi", db, revoked_at(month_13), dbt, EFI_SECURITY_VIOLATION},
      {"revocation on 30 February", "authenticode-ts-sha256.efi", db, revoked_at(february_30), dbt,
       EFI_SECURITY_VIOLATION},
      {"root revoked after genTime", "authenticode-ts-sha256.efi", db,
       CertificateHash(kX509Sha512, Fixture("root.der"), EfiTime(gen_time + 60)), dbt, EFI_SUCCESS},
      {"root revoked before genTime", "authenticode-ts-sha256.efi", db,
       CertificateHash(kX509Sha512, Fixture("root.der"), EfiTime(gen_time - 60)), dbt, EFI_SECURITY_VIOLATION},
      // A time-stamp does not lift a revoked certificate of dbx's X.509 list.
      {"signer certificate in dbx, time-stamped", "authenticode-ts-sha256.efi", db, Database({"signer.der"}), dbt,
       EFI_SECURITY_VIOLATION},
  };
  for (const RevocationCase &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Verify(Fixture(c.image), c.db, c.dbx, c.dbt), c.expected);
  }
  // dbt is read only when dbx holds certificate hashes, and must then fit in the scratch.
  gVariables.clear();
  SetVariable("dbt", kDatabaseGuid, dbt);
  EXPECT_EQ(VerifyImage(Fixture("authenticode-ts-sha256.efi"), db, revoked_at(EfiTime(gen_time + 1)), dbt.size() - 1),
            EFI_BUFFER_TOO_SMALL);
}

// What decided, as ExampleVerifySecureBootImageDecision reports it: the kind, the signature entry
// and the deciding database entry (its octets, inside the scratch), beside the verdict of
// ExampleVerifySecureBootImage on the same inputs. The databases are served by the host twin's own
// GetVariable this time, through the runtime services table.
TEST_F(SecureBootRevocationTest, TheDecisionNamesTheDecidingEntry) {
  const time_t gen_time = FixtureGenTime("authenticode-ts-sha256");
  const Bytes db = Database({"root.der"});
  const Bytes signer = Fixture("signer.der"), root = Fixture("root.der");
  const Bytes signer_hash = CertificateHash(kX509Sha256, signer, ZeroTime());
  const Bytes signer_hash_later = CertificateHash(kX509Sha256, signer, EfiTime(gen_time + 1));
  const Bytes dbt = Database({"tsa-ca.der"});
  const Bytes digest = ImageSha256();
  // A list's signature data starts after its 28-octet header and the entry's 16-octet owner.
  auto data_of = [](const Bytes &list) { return Bytes(list.begin() + 44, list.end()); };
  const struct {
    const char *what;
    const char *image;
    Bytes db, dbx, dbt;
    EFI_STATUS status;
    UINT32 decided_by;
    EFI_GUID type;
    Bytes entry;
  } cases[] = {
      {"db root", "authenticode-sha256.efi", db, {}, {}, EFI_SUCCESS, EXAMPLE_DECIDED_BY_DB_CERTIFICATE, kX509, root},
      {"db root after unrelated", "authenticode-sha384.efi", Database({"unrelated.der", "root.der"}), {}, {},
       EFI_SUCCESS, EXAMPLE_DECIDED_BY_DB_CERTIFICATE, kX509, root},
      {"db digest", "image.efi", Database({}, {digest}), {}, {}, EFI_SUCCESS, EXAMPLE_DECIDED_BY_DB_DIGEST, kSha256,
       digest},
      {"db SHA-384 digest", "authenticode-sha384.efi", SignatureList(kSha384, {Fixture("authenticode-sha384.digest")}),
       {}, {}, EFI_SUCCESS, EXAMPLE_DECIDED_BY_DB_DIGEST, kSha384, Fixture("authenticode-sha384.digest")},
      {"dbx digest", "authenticode-sha256.efi", db, Database({}, {digest}), {}, EFI_SECURITY_VIOLATION,
       EXAMPLE_DECIDED_BY_DBX_DIGEST, kSha256, digest},
      {"dbx SHA-1 digest", "authenticode-sha256.efi", db, SignatureList(kSha1, {Fixture("authenticode-sha1.digest")}),
       {}, EFI_SECURITY_VIOLATION, EXAMPLE_DECIDED_BY_DBX_DIGEST, kSha1, Fixture("authenticode-sha1.digest")},
      {"dbx signer", "authenticode-sha256.efi", db, Database({"unrelated.der", "signer.der"}), {},
       EFI_SECURITY_VIOLATION, EXAMPLE_DECIDED_BY_DBX_CERTIFICATE, kX509, signer},
      {"dbx signer's TBS hash", "authenticode-sha256.efi", db, signer_hash, {}, EFI_SECURITY_VIOLATION,
       EXAMPLE_DECIDED_BY_DBX_CERTIFICATE_HASH, kX509Sha256, data_of(signer_hash)},
      {"dbx signer's TBS hash, time-stamped before under dbt", "authenticode-ts-sha256.efi", db, signer_hash_later, dbt,
       EFI_SUCCESS, EXAMPLE_DECIDED_BY_DB_CERTIFICATE, kX509, root},
      {"dbx signer's TBS hash, time-stamped before, no dbt", "authenticode-ts-sha256.efi", db, signer_hash_later, {},
       EFI_SECURITY_VIOLATION, EXAMPLE_DECIDED_BY_DBX_CERTIFICATE_HASH, kX509Sha256, data_of(signer_hash_later)},
      {"nothing in db", "authenticode-sha256.efi", Database({"unrelated.der"}), {}, {}, EFI_SECURITY_VIOLATION,
       EXAMPLE_DECIDED_BY_NOTHING, {}, {}},
      {"unsigned", "image.efi", db, {}, {}, EFI_SECURITY_VIOLATION, EXAMPLE_DECIDED_BY_NOTHING, {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Verify(Fixture(c.image), c.db, c.dbx, c.dbt), c.status);
    for (const auto &[name, value] : {std::pair<const char16_t *, const Bytes *>{u"db", &c.db}, {u"dbx", &c.dbx},
                                      {u"dbt", &c.dbt}}) {
      firmware_.SetVariable(name, kDatabaseGuid, kAuthenticatedAttributes, *value);
    }
    const ExactBuffer image(Fixture(c.image));
    const ExactBuffer scratch(Bytes(c.db.size() + c.dbx.size() + c.dbt.size() + 1));
    EXAMPLE_IMAGE_DECISION decision;
    std::memset(&decision, 0xA5, sizeof(decision));
    const EFI_STATUS status = ExampleVerifySecureBootImageDecision(
        recorder_.real, firmware_.SystemTable()->RuntimeServices->GetVariable, image.data(), image.size(),
        scratch.data(), scratch.size(), &decision);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(decision.DecidedBy, c.decided_by);
    if (c.decided_by == EXAMPLE_DECIDED_BY_NOTHING) {
      EXPECT_EQ(decision.Entry, nullptr);
      continue;
    }
    EXPECT_EQ(GuidBytes(decision.Type), GuidBytes(c.type));
    ASSERT_NE(decision.Entry, nullptr);
    ASSERT_GE(decision.Entry, scratch.data());
    ASSERT_LE(decision.EntrySize, scratch.size() - static_cast<size_t>(decision.Entry - scratch.data()));
    EXPECT_EQ(Bytes(decision.Entry, decision.Entry + decision.EntrySize), c.entry);
    if (c.decided_by != EXAMPLE_DECIDED_BY_DB_DIGEST && c.decided_by != EXAMPLE_DECIDED_BY_DBX_DIGEST) {
      EXPECT_EQ(decision.Signature, 0u);
    }
    EXPECT_EQ(decision.Certificate, nullptr);
  }
  // A null record leaves the verdict as it is.
  const ExactBuffer image(Fixture("authenticode-sha256.efi"));
  const ExactBuffer scratch(Bytes(db.size() + 1));
  firmware_.SetVariable(u"db", kDatabaseGuid, kAuthenticatedAttributes, db);
  firmware_.SetVariable(u"dbx", kDatabaseGuid, kAuthenticatedAttributes, {});
  firmware_.SetVariable(u"dbt", kDatabaseGuid, kAuthenticatedAttributes, {});
  EXPECT_EQ(ExampleVerifySecureBootImageDecision(recorder_.real, firmware_.SystemTable()->RuntimeServices->GetVariable,
                                                 image.data(), image.size(), scratch.data(), scratch.size(), nullptr),
            EFI_SUCCESS);
}

// A certificate hash of the db certificate itself, where the signature's chain does not reach it:
// the db certificate allows nothing, and the record names both it and the dbx entry.
TEST_F(SecureBootRevocationTest, TheDecisionNamesARevokedDbCertificate) {
  if (std::system("command -v sbsign >/dev/null") != 0) GTEST_SKIP() << "sbsign is missing";
  char pattern[] = "/tmp/secure-boot-decision-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string image = std::string(CRYPTO_SOURCE_DIR) + "/pkcs7/fixtures/image.efi";
  // The signature carries the leaf alone, so the root is reached only as db's certificate.
  const std::string script =
      "printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature\\n' > leaf.ext && "
      "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj /CN=Decision-Root -keyout root.key "
      "-out root.pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign && "
      "openssl req -new -newkey rsa:2048 -nodes -subj /CN=Decision-Leaf -keyout leaf.key -out leaf.csr && "
      "openssl x509 -req -sha256 -days 3650 -in leaf.csr -CA root.pem -CAkey root.key -set_serial 2 "
      "-extfile leaf.ext -out leaf.pem && openssl x509 -in root.pem -outform der -out root.der && "
      "sbsign --key leaf.key --cert leaf.pem --output signed.efi " +
      image;
  ASSERT_EQ(std::system(("cd " + dir + " && { " + script + "; } >/dev/null 2>&1").c_str()), 0);
  auto read = [&](const std::string &name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const Bytes signed_image = read("signed.efi"), root = read("root.der");
  std::system(("rm -rf " + dir).c_str());
  const Bytes db = SignatureList(kX509, {root});
  const Bytes dbx = CertificateHash(kX509Sha384, root, ZeroTime());
  EXPECT_EQ(Verify(signed_image, db, {}), EFI_SUCCESS);
  EXPECT_EQ(Verify(signed_image, db, dbx), EFI_SECURITY_VIOLATION);
  firmware_.SetVariable(u"db", kDatabaseGuid, kAuthenticatedAttributes, db);
  firmware_.SetVariable(u"dbx", kDatabaseGuid, kAuthenticatedAttributes, dbx);
  const ExactBuffer exact(signed_image);
  const ExactBuffer scratch(Bytes(db.size() + dbx.size()));
  EXAMPLE_IMAGE_DECISION decision;
  EXPECT_EQ(ExampleVerifySecureBootImageDecision(recorder_.real, firmware_.SystemTable()->RuntimeServices->GetVariable,
                                                 exact.data(), exact.size(), scratch.data(), scratch.size(), &decision),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(decision.DecidedBy, EXAMPLE_DECIDED_BY_DBX_CERTIFICATE_HASH);
  EXPECT_EQ(GuidBytes(decision.Type), GuidBytes(kX509Sha384));
  EXPECT_EQ(decision.Signature, 0u);
  ASSERT_NE(decision.Entry, nullptr);
  EXPECT_EQ(Bytes(decision.Entry, decision.Entry + decision.EntrySize), Bytes(dbx.begin() + 44, dbx.end()));
  ASSERT_NE(decision.Certificate, nullptr);
  EXPECT_EQ(Bytes(decision.Certificate, decision.Certificate + decision.CertificateSize), root);
}

// Two signatures over one image, by the fixture signer and by the snakeoil key that Debian's OVMF
// enrols (signed here by sbsign): one forbidden entry refuses the image whichever order, and an
// unrevoked signer is still accepted.
TEST_F(SecureBootRevocationTest, OneForbiddenEntryRefusesTheImage) {
  const std::string key = "/usr/share/ovmf/PkKek-1-snakeoil.key", cert = "/usr/share/ovmf/PkKek-1-snakeoil.pem";
  if (std::system(("command -v sbsign >/dev/null && test -f " + key + " && test -f " + cert).c_str()) != 0) {
    GTEST_SKIP() << "sbsign or OVMF's snakeoil key is missing";
  }
  char pattern[] = "/tmp/secure-boot-revocation-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string image = std::string(CRYPTO_SOURCE_DIR) + "/pkcs7/fixtures/image.efi";
  ASSERT_EQ(std::system(("cd " + dir + " && { openssl rsa -in " + key + " -passin pass:snakeoil -out s.key && " +
                         "openssl x509 -in " + cert + " -outform der -out s.der && sbsign --key s.key --cert " + cert +
                         " --output s.efi " + image + "; } >/dev/null 2>&1")
                            .c_str()),
            0);
  auto read = [&](const std::string &name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const Bytes snakeoil_image = read("s.efi"), snakeoil = read("s.der");
  std::system(("rm -rf " + dir).c_str());

  // Both tables follow the same 2560 octets; the certificate-table entry is not hashed.
  auto read32 = [](const Bytes &b, size_t at) {
    return UINT32(b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | b.at(at + 3) << 24);
  };
  auto directory = [&](const Bytes &b) { return size_t(read32(b, 0x3C)) + 24 + 112 + 4 * 8; };
  auto table = [&](const Bytes &b) {
    const size_t at = read32(b, directory(b));
    return Bytes(b.begin() + at, b.begin() + at + read32(b, directory(b) + 4));
  };
  auto two_entries = [&](const Bytes &first, const Bytes &second) {
    Bytes both = first;
    const size_t at = read32(first, directory(first));
    both.resize(at);
    const Bytes tables = Cat({table(first), table(second)});
    both.insert(both.end(), tables.begin(), tables.end());
    for (int i = 0; i < 4; i++) both[directory(both) + 4 + i] = static_cast<UINT8>(tables.size() >> (8 * i));
    return both;
  };
  const Bytes fixture = Fixture("authenticode-sha256.efi");
  ASSERT_EQ(read32(fixture, directory(fixture)), read32(snakeoil_image, directory(snakeoil_image)));
  const Bytes signer_then_snakeoil = two_entries(fixture, snakeoil_image);
  const Bytes snakeoil_then_signer = two_entries(snakeoil_image, fixture);
  const Bytes both_db = Cat({Database({"root.der"}), SignatureList(kX509, {snakeoil})});
  const Bytes snakeoil_db = SignatureList(kX509, {snakeoil});
  const Bytes signer_revoked = CertificateHash(kX509Sha256, Fixture("signer.der"), ZeroTime());
  const Bytes snakeoil_revoked = SignatureList(kX509, {snakeoil});
  struct Case {
    const char *what;
    const Bytes &image;
    Bytes db;
    Bytes dbx;
    EFI_STATUS expected;
  } cases[] = {
      {"snakeoil alone", snakeoil_image, snakeoil_db, {}, EFI_SUCCESS},
      {"snakeoil alone, the fixture signer revoked twice", snakeoil_image, snakeoil_db,
       Cat({Database({"signer.der"}), signer_revoked}), EFI_SUCCESS},
      {"snakeoil alone, snakeoil revoked", snakeoil_image, snakeoil_db, snakeoil_revoked, EFI_SECURITY_VIOLATION},
      {"two entries, nothing revoked", signer_then_snakeoil, both_db, {}, EFI_SUCCESS},
      {"two entries, db allows the second", signer_then_snakeoil, snakeoil_db, {}, EFI_SUCCESS},
      {"two entries, db allows the first", snakeoil_then_signer, Database({"root.der"}), {}, EFI_SUCCESS},
      {"two entries, unrelated revoked", signer_then_snakeoil, both_db, Database({"unrelated.der"}), EFI_SUCCESS},
      {"two entries, the first revoked by certificate", signer_then_snakeoil, snakeoil_db, Database({"signer.der"}),
       EFI_SECURITY_VIOLATION},
      {"two entries, the first revoked by TBS hash", signer_then_snakeoil, snakeoil_db, signer_revoked,
       EFI_SECURITY_VIOLATION},
      {"two entries, the second revoked, the first allowed", signer_then_snakeoil, both_db, snakeoil_revoked,
       EFI_SECURITY_VIOLATION},
      {"two entries in the other order, the second revoked", snakeoil_then_signer, snakeoil_db, signer_revoked,
       EFI_SECURITY_VIOLATION},
      {"two entries in the other order, the first revoked", snakeoil_then_signer, Database({"root.der"}),
       snakeoil_revoked, EFI_SECURITY_VIOLATION},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Verify(c.image, c.db, c.dbx), c.expected);
  }
}

// A chain made here, four deep: root (in db), two intermediates and the signer, the signer and both
// intermediates carried by sbsign. The TBS hash of each certificate above the signer forbids: the
// signer's issuer by the driver's trust check, the top intermediate as the chain's top, the root as
// db's certificate.
TEST_F(SecureBootRevocationTest, CertificateHashAnywhereInAFourCertificateChain) {
  if (std::system("command -v sbsign >/dev/null") != 0) GTEST_SKIP() << "sbsign is missing";
  char pattern[] = "/tmp/secure-boot-chain-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string image = std::string(CRYPTO_SOURCE_DIR) + "/pkcs7/fixtures/image.efi";
  const std::string script =
      "printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign\\n' > ca.ext && "
      "printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature\\n' > leaf.ext && "
      "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj /CN=Chain-Root -keyout root.key "
      "-out root.pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign && "
      "issue() { openssl req -new -newkey rsa:2048 -nodes -subj /CN=$1 -keyout $1.key -out $1.csr && "
      "openssl x509 -req -sha256 -days 3650 -in $1.csr -CA $2.pem -CAkey $2.key -set_serial $4 -extfile $3 "
      "-out $1.pem; } && "
      "issue int1 root ca.ext 2 && issue int2 int1 ca.ext 3 && issue leaf int2 leaf.ext 4 && "
      "cat int2.pem int1.pem > chain.pem && "
      "for c in root int1 int2 leaf; do openssl x509 -in $c.pem -outform der -out $c.der; done && "
      "sbsign --key leaf.key --cert leaf.pem --addcert chain.pem --output signed.efi " + image +
      " && cat int2.pem int1.pem root.pem > full.pem && "
      "sbsign --key leaf.key --cert leaf.pem --addcert full.pem --output signed-full.efi " + image;
  ASSERT_EQ(std::system(("cd " + dir + " && { " + script + "; } >/dev/null 2>&1").c_str()), 0);
  auto read = [&](const std::string &name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const Bytes signed_image = read("signed.efi");
  // The same signer with the root carried too, as sbsign writes a full chain: the chain's top is then
  // the root, and int1 sits strictly inside the chain.
  const Bytes full_chain_image = read("signed-full.efi");
  std::map<std::string, Bytes> certs;
  for (const char *name : {"root", "int1", "int2", "leaf"}) certs[name] = read(std::string(name) + ".der");
  std::system(("rm -rf " + dir).c_str());

  const Bytes db = SignatureList(kX509, {certs["root"]});
  EXPECT_EQ(Verify(signed_image, db, {}), EFI_SUCCESS);
  EXPECT_EQ(Verify(signed_image, db, Database({"signer.der"})), EFI_SUCCESS);
  EXPECT_EQ(Verify(signed_image, db, CertificateHash(kX509Sha256, Fixture("root.der"), ZeroTime())), EFI_SUCCESS);
  for (const char *name : {"leaf", "int2", "int1", "root"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Verify(signed_image, db, CertificateHash(kX509Sha256, certs[name], ZeroTime())),
              EFI_SECURITY_VIOLATION);
    EXPECT_EQ(Verify(signed_image, db, CertificateHash(kX509Sha384, certs[name], EfiTime(86400))),
              EFI_SECURITY_VIOLATION);
    EXPECT_EQ(Verify(signed_image, db, SignatureList(kX509, {certs[name]})), EFI_SECURITY_VIOLATION);
    EXPECT_EQ(Verify(full_chain_image, db, CertificateHash(kX509Sha256, certs[name], ZeroTime())),
              EFI_SECURITY_VIOLATION);
    EXPECT_EQ(Verify(full_chain_image, db, SignatureList(kX509, {certs[name]})), EFI_SECURITY_VIOLATION);
  }
  EXPECT_EQ(Verify(full_chain_image, db, {}), EFI_SUCCESS);
}

// ---- Authenticated writes, made by efitools ----

// One authenticated write and the databases that decide it.
struct WriteCase {
  const char *what;
  std::u16string name;
  EFI_GUID guid;
  UINT32 attributes;
  const char *payload;
  int changed_octet;  // from the end of the payload, 0 for none
  // Names of generated certificates, not roles: a row may put the kek certificate into PK to test
  // that the wrong variable grants nothing.
  std::vector<std::string> kek;
  std::vector<std::string> pk;
  EFI_STATUS expected;
};

class SecureBootAuthenticatedWriteTest : public SecureBootVerifierTest {
 protected:
  void SetUp() override {
    if (std::system("command -v sign-efi-sig-list >/dev/null && command -v cert-to-efi-sig-list >/dev/null") != 0) {
      GTEST_SKIP() << "efitools is not installed";
    }
    SecureBootVerifierTest::SetUp();
    char pattern[] = "/tmp/secure-boot-verifier-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char *name : {"kek", "other", "pk"}) {
      ASSERT_EQ(Run("openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj /CN=" + std::string(name) +
                    "/ -keyout " + name + ".key -out " + name + ".crt && openssl x509 -in " + name +
                    ".crt -outform der -out " + name + ".der"),
                0);
    }
    // The new db: one certificate (which one does not matter), signed by the KEK; the new KEK by PK.
    ASSERT_EQ(Run("cert-to-efi-sig-list -g 11111111-2222-3333-4444-555555555555 other.crt new.esl"), 0);
    ASSERT_EQ(Run("sign-efi-sig-list -t '2025-01-02 03:04:05' -k kek.key -c kek.crt db new.esl db.auth"), 0);
    ASSERT_EQ(Run("sign-efi-sig-list -t '2025-01-02 03:04:05' -k pk.key -c pk.crt KEK new.esl kek.auth"), 0);
    // A platform key that is a CA (keyUsage keyCertSign, cRLSign) and its write to KEK
    // (pkcs7/fixtures/purpose/).
    const std::string purpose = std::string(CRYPTO_SOURCE_DIR) + "/pkcs7/fixtures/purpose/";
    ASSERT_EQ(Run("cp " + purpose + "pk.der ca-pk.der && cp " + purpose + "pk-kek-write.auth ca-pk-kek.auth"), 0);
  }
  void TearDown() override {
    if (!dir_.empty()) Run("rm -rf " + dir_);
  }

  int Run(const std::string &command) const {
    // The braces make the redirection cover every command of an && chain, not just the last. The
    // result is 0 only if the directory change and the command both succeed.
    return std::system(("cd " + dir_ + " && { " + command + "; } >/dev/null 2>&1").c_str());
  }
  Bytes Read(const std::string &name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    // Does not stop the test: a file that cannot be opened is reported and read as empty.
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Like Database, but from certificates generated in SetUp. No names give an empty result, and
  // the caller then leaves the variable unset.
  Bytes Certificates(const std::vector<std::string> &names) const {
    Bytes database;
    for (const std::string &name : names) {
      const Bytes list = SignatureList(kX509, {Read(name + ".der")});
      database.insert(database.end(), list.begin(), list.end());
    }
    return database;
  }

  EFI_STATUS Verify(const std::u16string &name, const EFI_GUID &guid, UINT32 attributes, const Bytes &payload,
                    size_t scratch_size) {
    std::vector<CHAR16> text(name.begin(), name.end());
    // The range copied above ends before the terminator, so it is added here. It is the last
    // element of the exact buffer, and a reader that misses it runs off the allocation.
    text.push_back(0);
    const ExactBuffer exact_name(Bytes(reinterpret_cast<const UINT8 *>(text.data()),
                                       reinterpret_cast<const UINT8 *>(text.data() + text.size())));
    const ExactBuffer exact_guid(GuidBytes(guid));
    const ExactBuffer exact_payload(payload);
    // At least one octet is allocated, but the verifier is told the size the caller asked for, 0
    // included.
    const ExactBuffer scratch(Bytes(scratch_size == 0 ? 1 : scratch_size));
    return ExampleVerifyAuthenticatedWrite(&recorder_.interface, FakeGetVariable,
                                           reinterpret_cast<const CHAR16 *>(exact_name.data()),
                                           reinterpret_cast<const EFI_GUID *>(exact_guid.data()), attributes,
                                           exact_payload.data(), exact_payload.size(), scratch.data(), scratch_size);
  }

  // Each write under KEK and PK as the case sets them, with scratch for exactly those.
  template <size_t N>
  void ExpectWrites(const WriteCase (&cases)[N]) {
    for (const WriteCase &c : cases) {
      SCOPED_TRACE(c.what);
      gVariables.clear();
      const Bytes kek = Certificates(c.kek), pk = Certificates(c.pk);
      if (!kek.empty()) SetVariable("KEK", kGlobalGuid, kek);
      if (!pk.empty()) SetVariable("PK", kGlobalGuid, pk);
      Bytes payload = Read(c.payload);
      if (c.changed_octet != 0) payload[payload.size() - c.changed_octet] ^= 0x01;
      EXPECT_EQ(Verify(c.name, c.guid, c.attributes, payload, kek.size() + pk.size()), c.expected);
    }
  }

  std::string dir_;
};

TEST_F(SecureBootAuthenticatedWriteTest, Verdicts) {
  const UINT32 attributes = kAuthenticatedAttributes;
  const WriteCase cases[] = {
      {"db by KEK", u"db", kDatabaseGuid, attributes, "db.auth", 0, {"kek"}, {}, EFI_SUCCESS},
      {"db by another KEK", u"db", kDatabaseGuid, attributes, "db.auth", 0, {"other"}, {}, EFI_SECURITY_VIOLATION},
      {"db by the second KEK", u"db", kDatabaseGuid, attributes, "db.auth", 0, {"other", "kek"}, {}, EFI_SUCCESS},
      {"db, one octet of the new data changed",
       u"db",
       kDatabaseGuid,
       attributes,
       "db.auth",
       1,
       {"kek"},
       {},
       EFI_SECURITY_VIOLATION},
      {"db, no KEK", u"db", kDatabaseGuid, attributes, "db.auth", 0, {}, {}, EFI_SECURITY_VIOLATION},
      {"db by PK alone", u"db", kDatabaseGuid, attributes, "db.auth", 0, {}, {"kek"}, EFI_SECURITY_VIOLATION},
      {"signed for db, written to dbx",
       u"dbx",
       kDatabaseGuid,
       attributes,
       "db.auth",
       0,
       {"kek"},
       {},
       EFI_SECURITY_VIOLATION},
      {"db under the global GUID",
       u"db",
       kGlobalGuid,
       attributes,
       "db.auth",
       0,
       {"kek"},
       {"kek"},
       EFI_SECURITY_VIOLATION},
      {"db with APPEND_WRITE added",
       u"db",
       kDatabaseGuid,
       attributes | EFI_VARIABLE_APPEND_WRITE,
       "db.auth",
       0,
       {"kek"},
       {},
       EFI_SECURITY_VIOLATION},
      {"db without the time-based attribute",
       u"db",
       kDatabaseGuid,
       attributes & ~EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS,
       "db.auth",
       0,
       {"kek"},
       {},
       EFI_SECURITY_VIOLATION},
      {"KEK by PK", u"KEK", kGlobalGuid, attributes, "kek.auth", 0, {}, {"pk"}, EFI_SUCCESS},
      {"KEK by KEK", u"KEK", kGlobalGuid, attributes, "kek.auth", 0, {"pk"}, {"kek"}, EFI_SECURITY_VIOLATION},
      {"KEK by a PK that is a CA", u"KEK", kGlobalGuid, attributes, "ca-pk-kek.auth", 0, {}, {"ca-pk"}, EFI_SUCCESS},
      {"KEK by a PK that is a CA, changed", u"KEK", kGlobalGuid, attributes, "ca-pk-kek.auth", 1, {}, {"ca-pk"},
       EFI_SECURITY_VIOLATION},
      {"KEK by another PK", u"KEK", kGlobalGuid, attributes, "ca-pk-kek.auth", 0, {}, {"pk"}, EFI_SECURITY_VIOLATION},
  };
  ExpectWrites(cases);
}

// dbx and dbt are written as db is, by KEK, whole or appended (the attributes signed with
// APPEND_WRITE); a payload signed for one variable or mode is refused for another. dbx's payloads are
// sign-efi-sig-list's; it does not know dbt's vendor GUID, so dbt's are assembled here around a
// SignedData that openssl smime makes (detached, binary, no attributes, as efitools signs).
TEST_F(SecureBootAuthenticatedWriteTest, DbxAndDbtWholeAndAppendedByKek) {
  ASSERT_EQ(Run("sign-efi-sig-list -t '2025-01-02 03:04:05' -k kek.key -c kek.crt dbx new.esl dbx.auth && "
                "sign-efi-sig-list -a -t '2025-01-02 03:04:05' -k kek.key -c kek.crt dbx new.esl dbx-append.auth"),
            0);
  const Bytes esl = Read("new.esl");
  const Bytes time = {0xE9, 0x07, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // 2025-01-02 03:04:05
  for (const bool appended : {false, true}) {
    const UINT32 attributes = kAuthenticatedAttributes | (appended ? EFI_VARIABLE_APPEND_WRITE : 0);
    Bytes signed_octets = {'d', 0, 'b', 0, 't', 0};
    const Bytes guid = GuidBytes(kDatabaseGuid);
    signed_octets.insert(signed_octets.end(), guid.begin(), guid.end());
    Append32(&signed_octets, attributes);
    signed_octets.insert(signed_octets.end(), time.begin(), time.end());
    signed_octets.insert(signed_octets.end(), esl.begin(), esl.end());
    {
      std::ofstream out(dir_ + "/dbt.bundle", std::ios::binary);
      out.write(reinterpret_cast<const char *>(signed_octets.data()),
                static_cast<std::streamsize>(signed_octets.size()));
    }
    ASSERT_EQ(Run("openssl smime -sign -binary -noattr -md sha256 -in dbt.bundle -signer kek.crt -inkey kek.key "
                  "-outform DER -out dbt.p7"),
              0);
    const Bytes p7 = Read("dbt.p7");
    Bytes payload = time;
    Append32(&payload, 24 + static_cast<UINT32>(p7.size()));
    payload.insert(payload.end(), {0x00, 0x02, 0xF1, 0x0E});  // revision 0x0200, WIN_CERT_TYPE_EFI_GUID
    const EFI_GUID pkcs7 = EFI_CERT_TYPE_PKCS7_GUID;
    const Bytes pkcs7_guid = GuidBytes(pkcs7);
    payload.insert(payload.end(), pkcs7_guid.begin(), pkcs7_guid.end());
    payload.insert(payload.end(), p7.begin(), p7.end());
    payload.insert(payload.end(), esl.begin(), esl.end());
    std::ofstream out(dir_ + (appended ? "/dbt-append.auth" : "/dbt.auth"), std::ios::binary);
    out.write(reinterpret_cast<const char *>(payload.data()), static_cast<std::streamsize>(payload.size()));
  }
  const UINT32 whole = kAuthenticatedAttributes, append = kAuthenticatedAttributes | EFI_VARIABLE_APPEND_WRITE;
  const WriteCase cases[] = {
      {"dbx by KEK", u"dbx", kDatabaseGuid, whole, "dbx.auth", 0, {"kek"}, {}, EFI_SUCCESS},
      {"dbx appended by KEK", u"dbx", kDatabaseGuid, append, "dbx-append.auth", 0, {"kek"}, {}, EFI_SUCCESS},
      {"dbt by KEK", u"dbt", kDatabaseGuid, whole, "dbt.auth", 0, {"kek"}, {}, EFI_SUCCESS},
      {"dbt appended by KEK", u"dbt", kDatabaseGuid, append, "dbt-append.auth", 0, {"other", "kek"}, {}, EFI_SUCCESS},
      {"dbx by another KEK", u"dbx", kDatabaseGuid, whole, "dbx.auth", 0, {"other"}, {}, EFI_SECURITY_VIOLATION},
      {"dbt appended by PK alone", u"dbt", kDatabaseGuid, append, "dbt-append.auth", 0, {}, {"kek"},
       EFI_SECURITY_VIOLATION},
      {"dbx append written whole", u"dbx", kDatabaseGuid, whole, "dbx-append.auth", 0, {"kek"}, {},
       EFI_SECURITY_VIOLATION},
      {"dbx whole written as an append", u"dbx", kDatabaseGuid, append, "dbx.auth", 0, {"kek"}, {},
       EFI_SECURITY_VIOLATION},
      {"dbx append written to dbt", u"dbt", kDatabaseGuid, append, "dbx-append.auth", 0, {"kek"}, {},
       EFI_SECURITY_VIOLATION},
      {"dbt appended, one octet of the new data changed", u"dbt", kDatabaseGuid, append, "dbt-append.auth", 1,
       {"kek"}, {}, EFI_SECURITY_VIOLATION},
      {"dbx under the global GUID", u"dbx", kGlobalGuid, whole, "dbx.auth", 0, {"kek"}, {"kek"},
       EFI_SECURITY_VIOLATION},
  };
  ExpectWrites(cases);
}

TEST_F(SecureBootAuthenticatedWriteTest, TruncatedOrAlteredHeadersAreRefusedInBounds) {
  SetVariable("KEK", kGlobalGuid, Certificates({"kek"}));
  const Bytes payload = Read("db.auth");
  const size_t scratch = Certificates({"kek"}).size();
  // Must succeed first: only then can the refusals below be put down to the shortening or the
  // changed octet.
  ASSERT_EQ(Verify(u"db", kDatabaseGuid, kAuthenticatedAttributes, payload, scratch), EFI_SUCCESS);
  // Fixes the exact need: the size of KEK is enough and one octet less is not.
  EXPECT_EQ(Verify(u"db", kDatabaseGuid, kAuthenticatedAttributes, payload, scratch - 1), EFI_BUFFER_TOO_SMALL);
  for (size_t size = 0; size < payload.size(); size++) {
    ASSERT_EQ(
        Verify(u"db", kDatabaseGuid, kAuthenticatedAttributes, Bytes(payload.begin(), payload.begin() + size), scratch),
        EFI_SECURITY_VIOLATION)
        << size;
  }
  // The time stamp, the WIN_CERTIFICATE_UEFI_GUID header and its CertType.
  for (size_t at = 0; at < 40; at++) {
    Bytes altered = payload;
    altered[at] ^= 0x01;
    EXPECT_EQ(Verify(u"db", kDatabaseGuid, kAuthenticatedAttributes, altered, scratch), EFI_SECURITY_VIOLATION) << at;
  }
}

}  // namespace
