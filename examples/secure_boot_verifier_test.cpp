// examples/secure_boot_verifier.c against the driver in the host twin, with GetVariable over a
// variable table of the test's own. Oracles: the image digests osslsigncode wrote
// (pkcs7/fixtures/*.digest) and authenticated writes made by efitools' sign-efi-sig-list. Images,
// payloads, variables and scratch are heap buffers of exactly their size, so AddressSanitizer sees
// any read past one.
#include "examples/secure_boot_verifier.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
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

constexpr EFI_GUID kDatabaseGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;
constexpr EFI_GUID kGlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID kX509 = EFI_CERT_X509_GUID;
constexpr EFI_GUID kSha256 = EFI_CERT_SHA256_GUID;
constexpr EFI_GUID kOwner = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr UINT32 kAuthenticatedAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                            EFI_VARIABLE_RUNTIME_ACCESS |
                                            EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

Bytes GuidBytes(const EFI_GUID &guid) {
  const UINT8 *p = reinterpret_cast<const UINT8 *>(&guid);
  return Bytes(p, p + sizeof(guid));
}

void Append32(Bytes *out, UINT32 value) {
  for (int i = 0; i < 4; i++) out->push_back(static_cast<UINT8>(value >> (8 * i)));
}

// One EFI_SIGNATURE_LIST of equally sized entries, each owned by kOwner.
Bytes SignatureList(const EFI_GUID &type, const std::vector<Bytes> &entries) {
  const UINT32 entry_size = 16 + static_cast<UINT32>(entries.at(0).size());
  Bytes list = GuidBytes(type);
  Append32(&list, 28 + entry_size * static_cast<UINT32>(entries.size()));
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
  if (!digests.empty()) {
    const Bytes list = SignatureList(kSha256, digests);
    database.insert(database.end(), list.begin(), list.end());
  }
  return database;
}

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

EFI_STATUS EFIAPI FakeGetVariable(CHAR16 *name, EFI_GUID *guid, UINT32 *attributes, UINTN *size, VOID *data) {
  gGetVariableCalls++;
  if (name == nullptr || guid == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  const auto found = gVariables.find({Ascii(name), GuidBytes(*guid)});
  if (found == gVariables.end()) return EFI_NOT_FOUND;
  const Bytes &value = found->second;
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
// fragment must lie inside the image under test (the verifier hashes in place, copying nothing).
struct Recorder {
  CRYPTO_SERVICE_PROTOCOL interface;  // first, so the slots find the recorder from This
  CRYPTO_SERVICE_PROTOCOL *real;
  const UINT8 *image = nullptr;
  size_t image_size = 0;
  std::vector<std::pair<Bytes, Bytes>> digests;  // (algorithm GUID, digest)
  bool fragment_outside_image = false;
};

Recorder *Of(CRYPTO_SERVICE_PROTOCOL *self) { return reinterpret_cast<Recorder *>(self); }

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
    for (UINTN i = 0; i < count; i++) {
      const bool inside = fragments[i] >= recorder->image && sizes[i] <= recorder->image_size &&
                          static_cast<size_t>(fragments[i] - recorder->image) <= recorder->image_size - sizes[i];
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
  void SetUp() override {
    gVariables.clear();
    gGetVariableCalls = 0;
    ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
    recorder_.real = firmware_.CryptoService();
    ASSERT_NE(recorder_.real, nullptr);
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
    recorder_.digests.clear();
    const EFI_STATUS status =
        ExampleVerifySecureBootImage(&recorder_.interface, FakeGetVariable, exact.data(), exact.size(), scratch.data(),
                                     db.size() + dbx.size() + scratch_extra);
    EXPECT_FALSE(recorder_.fragment_outside_image);
    recorder_.image = nullptr;
    return status;
  }

  host::HostFirmware firmware_;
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
      {"dbx holds root, db intermediate too", "authenticode-sha256.efi", Database({"root.der", "intermediate.der"}),
       Database({"root.der"}), EFI_SUCCESS},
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

TEST_F(SecureBootVerifierTest, ScratchTooSmallForDbAndDbxIsNoVerdict) {
  const Bytes db = Database({"root.der"});
  SetVariable("db", kDatabaseGuid, db);
  SetVariable("dbx", kDatabaseGuid, Database({"unrelated.der"}));
  const ExactBuffer image(Fixture("authenticode-sha256.efi"));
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
  // entry moves the table off its bytes: only a changed CheckSum still verifies.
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
    const bool in_checksum = at >= checksum && at < checksum + 4;
    EXPECT_EQ(VerifyImage(altered, db, {}), in_checksum ? EFI_SUCCESS : EFI_SECURITY_VIOLATION) << at;
  }
}

TEST_F(SecureBootVerifierTest, WorksThroughTheConvertedInterfaceAfterSetVirtualAddressMap) {
  firmware_.ExitBootServices();
  firmware_.SetVirtualAddressMap();
  recorder_.real = firmware_.CryptoService();
  ASSERT_NE(recorder_.real, nullptr);
  EXPECT_EQ(VerifyImage(Fixture("authenticode-ts-sha256.efi"), Database({"root.der"}), {}), EFI_SUCCESS);
  gVariables.clear();
  EXPECT_EQ(VerifyImage(Fixture("authenticode-ts-sha256.efi"), Database({"unrelated.der"}), {}),
            EFI_SECURITY_VIOLATION);
}

// ---- Authenticated writes, made by efitools ----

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
    return std::system(("cd " + dir_ + " && { " + command + "; } >/dev/null 2>&1").c_str());
  }
  Bytes Read(const std::string &name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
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
    text.push_back(0);
    const ExactBuffer exact_name(Bytes(reinterpret_cast<const UINT8 *>(text.data()),
                                       reinterpret_cast<const UINT8 *>(text.data() + text.size())));
    const ExactBuffer exact_guid(GuidBytes(guid));
    const ExactBuffer exact_payload(payload);
    const ExactBuffer scratch(Bytes(scratch_size == 0 ? 1 : scratch_size));
    return ExampleVerifyAuthenticatedWrite(&recorder_.interface, FakeGetVariable,
                                           reinterpret_cast<const CHAR16 *>(exact_name.data()),
                                           reinterpret_cast<const EFI_GUID *>(exact_guid.data()), attributes,
                                           exact_payload.data(), exact_payload.size(), scratch.data(), scratch_size);
  }

  std::string dir_;
};

struct WriteCase {
  const char *what;
  std::u16string name;
  EFI_GUID guid;
  UINT32 attributes;
  const char *payload;
  int changed_octet;  // from the end of the payload, 0 for none
  std::vector<std::string> kek;
  std::vector<std::string> pk;
  EFI_STATUS expected;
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

TEST_F(SecureBootAuthenticatedWriteTest, TruncatedOrAlteredHeadersAreRefusedInBounds) {
  SetVariable("KEK", kGlobalGuid, Certificates({"kek"}));
  const Bytes payload = Read("db.auth");
  const size_t scratch = Certificates({"kek"}).size();
  ASSERT_EQ(Verify(u"db", kDatabaseGuid, kAuthenticatedAttributes, payload, scratch), EFI_SUCCESS);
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
