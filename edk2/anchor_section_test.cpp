// edk2/make-anchor-section.sh in each of its input forms: the section it writes, read as the PEIM
// reads it (the type GUID, then the anchor), is handed to the driver in a trust-anchor HOB, and the
// driver's GetTrustAnchor and VerifyTrustAnchor must see the anchor OpenSSL computes from the same
// key or certificate. Malformed inputs must be refused with no section written.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/hob_builder.h"
#include "host/host_firmware.h"
#include "uefi/uefi_guids.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kX509 = EFI_CERT_X509_GUID;
constexpr EFI_GUID kSha256 = EFI_CERT_SHA256_GUID;
constexpr EFI_GUID kRsa2048 = EFI_CERT_RSA2048_GUID;

Bytes Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void Write(const std::string &path, const Bytes &bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}
void WriteText(const std::string &path, const std::string &text) { std::ofstream(path) << text; }
std::string Hex(const Bytes &bytes, const char *separator = "") {
  std::string out;
  char octet[3];
  for (size_t i = 0; i < bytes.size(); i++) {
    std::snprintf(octet, sizeof(octet), "%02X", bytes[i]);
    if (i != 0) out += separator;
    out += octet;
  }
  return out;
}
std::string Text(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes FromHex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}
Bytes Sha256(const Bytes &data) {
  Bytes out(32);
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr);
  return out;
}

// A self-signed certificate over a fresh RSA-2048 key: its DER, its PEM and its modulus (256 octets).
// With `carried`, the certificate holds that text in a private extension.
struct Key {
  Bytes der, modulus;
  std::string pem;
};
Key MakeKey(const std::string &carried = "") {
  Key k;
  EVP_PKEY *key = EVP_RSA_gen(2048);
  X509 *x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_NAME *name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("platform anchor"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509_set_pubkey(x, key);
  if (!carried.empty()) {
    ASN1_OBJECT *oid = OBJ_txt2obj("1.3.6.1.4.1.55555.9", 1);
    ASN1_OCTET_STRING *value = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char *>(carried.data()), static_cast<int>(carried.size()));
    X509_EXTENSION *extension = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, value);
    X509_add_ext(x, extension, -1);
    X509_EXTENSION_free(extension);
    ASN1_OCTET_STRING_free(value);
    ASN1_OBJECT_free(oid);
  }
  EXPECT_GT(X509_sign(x, key, EVP_sha256()), 0);
  unsigned char *der = nullptr;
  const int size = i2d_X509(x, &der);
  k.der.assign(der, der + size);
  OPENSSL_free(der);
  BIO *bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char *text = nullptr;
  const long length = BIO_get_mem_data(bio, &text);
  k.pem.assign(text, static_cast<size_t>(length));
  BIO_free(bio);
  BIGNUM *n = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, "n", &n), 1);
  k.modulus.resize(256);
  BN_bn2binpad(n, k.modulus.data(), 256);
  BN_free(n);
  X509_free(x);
  EVP_PKEY_free(key);
  return k;
}

class AnchorSection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = new Key(MakeKey()); }
  static void TearDownTestSuite() { delete key_; }
  void SetUp() override {
    char pattern[] = "/tmp/anchor-section-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Runs the script; the section's octets, or nothing when it refused (and wrote nothing).
  bool Make(const std::string &arguments, Bytes *section) {
    const std::string out = dir_ + "/section.bin";
    std::remove(out.c_str());
    const std::string command = "bash '" CRYPTO_SOURCE_DIR "/edk2/make-anchor-section.sh' '" + out + "' " + arguments +
                                " 2>'" + dir_ + "/stderr'";
    const int status = std::system(command.c_str());
    *section = Read(out);
    return status == 0;
  }

  // The section as the PEIM hands it on: a HOB {type, copy of the anchor, size} before the driver starts.
  void Start(const Bytes &section) {
    ASSERT_GT(section.size(), sizeof(EFI_GUID));
    EFI_GUID type;
    std::memcpy(&type, section.data(), sizeof(type));
    anchor_.assign(section.begin() + sizeof(EFI_GUID), section.end());
    void *copy = firmware_.CopyToBootPool(anchor_.data(), anchor_.size());
    firmware_.InstallHobList(
        host::HobBuilder().Handoff().TrustAnchor(type, copy, static_cast<uint32_t>(anchor_.size())).End().Bytes());
    ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
    p_ = firmware_.CryptoService();
  }
  EFI_STATUS VerifyKey(const Bytes &modulus) {
    const TYPED_BLOB blob{kRsa2048, static_cast<UINT32>(modulus.size()), const_cast<UINT8 *>(modulus.data())};
    return p_->VerifyTrustAnchor(p_, &gTrustAnchorHobGuid, &blob);
  }
  // The anchor as the driver serves it: its type and bytes.
  void ExpectServed(const EFI_GUID &type, const Bytes &bytes) {
    TYPED_BLOB shared{};
    ASSERT_EQ(p_->GetTrustAnchor(p_, &shared, &gTrustAnchorHobGuid, 0), EFI_SUCCESS);
    EXPECT_EQ(std::memcmp(&shared.Type, &type, sizeof(EFI_GUID)), 0);
    EXPECT_EQ(Bytes(shared.Data, shared.Data + shared.Size), bytes);
  }

  static Key *key_;
  std::string dir_;
  host::HostFirmware firmware_;
  CRYPTO_SERVICE_PROTOCOL *p_ = nullptr;
  Bytes anchor_;
};
Key *AnchorSection::key_ = nullptr;

struct Form {
  const char *name;
  EFI_GUID type;
  // The command-line arguments, given the test's folder (files are written there first).
  std::string (*arguments)(const std::string &dir, const Key &key);
  // What the anchor must be, by OpenSSL: the certificate's DER, the modulus's digest or the modulus.
  Bytes (*expected)(const Key &key);
};

void PrintTo(const Form &form, std::ostream *out) { *out << form.name; }

const Form kForms[] = {
    {"DER certificate", kX509,
     [](const std::string &dir, const Key &key) {
       Write(dir + "/anchor.der", key.der);
       return "--certificate '" + dir + "/anchor.der'";
     },
     [](const Key &key) { return key.der; }},
    {"PEM certificate", kX509,
     [](const std::string &dir, const Key &key) {
       WriteText(dir + "/anchor.pem", "a platform's anchor\n" + key.pem);
       return "--certificate '" + dir + "/anchor.pem'";
     },
     [](const Key &key) { return key.der; }},
    {"SHA-256 digest, hex", kSha256,
     [](const std::string &, const Key &key) { return "--sha256 " + Hex(Sha256(key.modulus)); },
     [](const Key &key) { return Sha256(key.modulus); }},
    {"SHA-256 digest, colon-separated", kSha256,
     [](const std::string &, const Key &key) { return "--sha256 " + Hex(Sha256(key.modulus), ":"); },
     [](const Key &key) { return Sha256(key.modulus); }},
    {"RSA-2048 modulus, hex", kRsa2048,
     [](const std::string &, const Key &key) { return "--rsa2048-modulus 0x" + Hex(key.modulus); },
     [](const Key &key) { return key.modulus; }},
    {"RSA-2048 modulus, raw file", kRsa2048,
     [](const std::string &dir, const Key &key) {
       Write(dir + "/modulus.bin", key.modulus);
       return "--rsa2048-modulus '" + dir + "/modulus.bin'";
     },
     [](const Key &key) { return key.modulus; }},
    {"RSA-2048 modulus as a DER INTEGER's content", kRsa2048,
     [](const std::string &, const Key &key) { return "--rsa2048-modulus 00" + Hex(key.modulus); },
     [](const Key &key) { return key.modulus; }},
};

class AnchorSectionForm : public AnchorSection, public ::testing::WithParamInterface<Form> {};

TEST_P(AnchorSectionForm, IsTheAnchorTheDriverServesAndMatchesTheKey) {
  const Form &form = GetParam();
  Bytes section;
  ASSERT_TRUE(Make(form.arguments(dir_, *key_), &section)) << Text(Read(dir_ + "/stderr"));
  EXPECT_EQ(std::memcmp(section.data(), &form.type, sizeof(EFI_GUID)), 0);
  ASSERT_NO_FATAL_FAILURE(Start(section));
  ExpectServed(form.type, form.expected(*key_));
  EXPECT_EQ(VerifyKey(key_->modulus), EFI_SUCCESS);
  Bytes other = key_->modulus;
  other[128] ^= 0x10;
  EXPECT_EQ(VerifyKey(other), EFI_SECURITY_VIOLATION);
}

INSTANTIATE_TEST_SUITE_P(Forms, AnchorSectionForm, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form> &info) { return std::to_string(info.index); });

// The project's own fixture: the certificate line, whose modulus line is the key it stands for; named
// alone (the form the firmware build uses) or after --fixture.
class AnchorSectionFixture : public AnchorSection, public ::testing::WithParamInterface<const char *> {};

TEST_P(AnchorSectionFixture, IsItsCertificate) {
  std::ifstream fixture(CRYPTO_SOURCE_DIR "/qemu/fixtures/anchor-x509.txt");
  std::string line, certificate, modulus;
  while (std::getline(fixture, line)) {
    if (line.rfind("certificate ", 0) == 0) certificate = line.substr(12);
    if (line.rfind("modulus ", 0) == 0) modulus = line.substr(8);
  }
  ASSERT_FALSE(certificate.empty());
  Bytes section;
  ASSERT_TRUE(Make(std::string(GetParam()) + "'" CRYPTO_SOURCE_DIR "/qemu/fixtures/anchor-x509.txt'", &section));
  ASSERT_NO_FATAL_FAILURE(Start(section));
  ExpectServed(kX509, FromHex(certificate));
  EXPECT_EQ(VerifyKey(FromHex(modulus)), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Forms, AnchorSectionFixture, ::testing::Values("", "--fixture "));

// A DER certificate that carries another certificate's PEM text is still the DER it is: the section
// holds its own octets, not the certificate its text names.
TEST_F(AnchorSection, DerCarryingPemTextIsTakenAsDer) {
  const Key carrier = MakeKey("\n" + key_->pem);
  Write(dir_ + "/carrier.der", carrier.der);
  Bytes section;
  ASSERT_TRUE(Make("--certificate '" + dir_ + "/carrier.der'", &section)) << Text(Read(dir_ + "/stderr"));
  EXPECT_EQ(Bytes(section.begin() + sizeof(EFI_GUID), section.end()), carrier.der);
}

TEST_F(AnchorSection, MalformedInputsAreRefusedAndWriteNothing) {
  Write(dir_ + "/short.der", Bytes(key_->der.begin(), key_->der.end() - 1));
  Bytes trailing = key_->der;
  trailing.push_back(0);
  Write(dir_ + "/trailing.der", trailing);
  WriteText(dir_ + "/two.pem", key_->pem + key_->pem);
  Write(dir_ + "/modulus255.bin", Bytes(key_->modulus.begin() + 1, key_->modulus.end()));
  Bytes small = key_->modulus;
  small[0] = 0x7F;
  const Bytes digest = Sha256(key_->modulus);
  WriteText(dir_ + "/two-lines.txt", "certificate " + Hex(key_->der) + "\ncertificate " + Hex(key_->der) + "\n");
  WriteText(dir_ + "/not-der.txt", "certificate 00112233\n");
  const std::string cases[][2] = {
      {"a fixture with two certificate lines", "--fixture '" + dir_ + "/two-lines.txt'"},
      {"a fixture whose certificate line is no certificate", "--fixture '" + dir_ + "/not-der.txt'"},
      {"a certificate cut short", "--certificate '" + dir_ + "/short.der'"},
      {"a certificate with a trailing octet", "--certificate '" + dir_ + "/trailing.der'"},
      {"two PEM certificates", "--certificate '" + dir_ + "/two.pem'"},
      {"a file that is no certificate", "--certificate '" CRYPTO_SOURCE_DIR "/README.md'"},
      {"a missing file", "--certificate '" + dir_ + "/none.der'"},
      {"a 31-octet digest", "--sha256 " + Hex(Bytes(digest.begin(), digest.end() - 1))},
      {"a 33-octet digest", "--sha256 " + Hex(digest) + "00"},
      {"a digest that is not hex", "--sha256 zz" + Hex(digest).substr(2)},
      {"a 255-octet modulus", "--rsa2048-modulus '" + dir_ + "/modulus255.bin'"},
      {"a modulus below 2048 bits", "--rsa2048-modulus " + Hex(small)},
      {"an unknown form", "--rsa4096-modulus 00"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c[0]);
    Bytes section;
    EXPECT_FALSE(Make(c[1], &section));
    EXPECT_TRUE(section.empty());
    EXPECT_NE(Read(dir_ + "/stderr").size(), 0u);
  }
}

}  // namespace
