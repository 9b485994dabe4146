// Black-box tests of cryptosvc verify-pe: verdicts, JSON fields and exit codes on the signed fixtures,
// images broken by editing a fixture, and the image digest against osslsigncode's on the fixtures and,
// where the machine can download them, on Debian's signed shim and GRUB.
#include <gtest/gtest.h>
#include <json/json.h>

#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tools/tool_test_support.h"

namespace {

using tool_test::Available;
using tool_test::Hex;
using tool_test::kFixtures;
using tool_test::Outcome;
using tool_test::ParseJson;
using tool_test::ReadFile;
using tool_test::RunProgram;
using tool_test::TempDir;
using tool_test::WriteFile;

// Takes the arguments by value because the subcommand name is pushed in front of the caller's
// list. Tests that need a shell pipe, or another subcommand, call RunProgram themselves.
Outcome VerifyPe(std::vector<std::string> args, const std::string &dir) {
  args.insert(args.begin(), "verify-pe");
  return RunProgram(CRYPTOSVC_PATH, std::move(args), dir);
}

// The SHA-256 of a certificate's TBSCertificate, as db's EFI_CERT_X509_SHA256 holds it.
std::string TbsSha256(const std::string &der) {
  // d2i_X509 moves the pointer it is given past what it parsed, so it gets this separate variable
  // rather than der's own buffer pointer.
  const unsigned char *at = reinterpret_cast<const unsigned char *>(der.data());
  X509 *cert = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
  unsigned char *tbs = nullptr;
  // With tbs null, OpenSSL allocates the output buffer itself and returns its length. The re_
  // variant encodes the to-be-signed part afresh from the parsed certificate. If parsing failed,
  // size is -1 and the hashing step is skipped.
  const int size = cert ? i2d_re_X509_tbs(cert, &tbs) : -1;
  unsigned char digest[32];
  unsigned int digest_size = 0;
  // digest_size stays 0 when there is nothing to hash, so the EXPECT_EQ below reports the bad
  // certificate and the function returns a string of length 0 instead of uninitialised bytes.
  if (size > 0) EVP_Digest(tbs, size, digest, &digest_size, EVP_sha256(), nullptr);
  // Both frees accept null, so the failure path needs no branch of its own.
  OPENSSL_free(tbs);
  X509_free(cert);
  EXPECT_EQ(digest_size, 32u);
  return std::string(reinterpret_cast<const char *>(digest), digest_size);
}

// Returns the certificate as one complete PEM block with its BEGIN and END lines, so results can
// be joined with + to build a bundle. The input must be a parseable DER certificate.
std::string ToPem(const std::string &der) {
  const unsigned char *at = reinterpret_cast<const unsigned char *>(der.data());
  X509 *cert = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
  BIO *bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char *text = nullptr;
  const long size = BIO_get_mem_data(bio, &text);
  // BIO_get_mem_data only hands out a pointer into the BIO's own buffer, so the text has to be
  // copied before BIO_free releases it.
  std::string pem(text, static_cast<size_t>(size));
  BIO_free(bio);
  X509_free(cert);
  return pem;
}

// Reads four little-endian bytes from the highest down: 80 01 00 00 gives 0, 0, 1 and finally
// 0x180. The cast to uint8_t stops a byte of 0x80 or more from sign-extending over the others.
// There is no range check, so at + 3 must lie inside the string.
uint32_t U32(const std::string &bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 4; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// The inverse of U32: 0x12345678 is stored as 78 56 34 12. It overwrites in place and does not
// grow the string, so the four bytes must exist already.
void PutU32(std::string *bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; i++) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

// Little-endian like PutU32, so 0x0200 is stored as 00 02. The certificate entry's revision and
// type are two-byte fields and need this width; PutU32 at the revision would overwrite the type as
// well.
void PutU16(std::string *bytes, size_t at, uint16_t value) {
  (*bytes)[at] = static_cast<char>(value);
  (*bytes)[at + 1] = static_cast<char>(value >> 8);
}

// Where the fields the tests edit sit in a PE32+ file.
struct Layout {
  // This member and the next two are positions in the file, while table and table_size are values
  // read out of the file.
  size_t optional;       // the optional header
  // Position of the eight-byte directory entry itself: its first four bytes hold table, the next
  // four table_size. For this directory the address is a plain file offset, not an RVA as in the
  // other directories.
  size_t table_entry;    // data directory 4
  size_t sections;       // the section table
  uint32_t table;        // the certificate table's file offset
  uint32_t table_size;
};

// Reads everything from the headers without checking them, so it is meant for well-formed PE32+
// images. Tests that damage an image take the layout before they edit it.
Layout LayoutOf(const std::string &pe) {
  // The word at 0x3C gives the offset of the PE signature. The optional header follows the 4-byte
  // signature and the 20-byte COFF header, hence 24.
  const size_t optional = U32(pe, 0x3C) + 24;
  // SizeOfOptionalHeader sits 16 bytes into the COFF header, which is 4 bytes before the optional
  // header. The shift binds tighter than the or, so the second byte becomes the high one.
  const size_t size_of_optional = static_cast<uint8_t>(pe[optional - 4]) | static_cast<uint8_t>(pe[optional - 3]) << 8;
  // In PE32+ the data directories start 112 bytes into the optional header and take 8 bytes each,
  // so entry 4 is at 112 + 32 = 144. That is where the 144 and 148 used for its offset and size
  // come from.
  return {optional, optional + 112 + 4 * 8, optional + size_of_optional, U32(pe, optional + 144),
          U32(pe, optional + 148)};
}

// Every verdict of a run, "anchor:status" with "-" for the signature check alone, over all entries.
std::vector<std::string> Verdicts(const Json::Value &result) {
  // The result keeps the order of the entries and, within an entry, the order of its verdicts, so
  // the expected lists in the tests pin that order too.
  std::vector<std::string> verdicts;
  for (const Json::Value &signature : result["signatures"]) {
    for (const Json::Value &verdict : signature["verdicts"]) {
      const std::string anchor = verdict["anchor"].isNull() ? "-" : verdict["anchor"].asString();
      // Only the last path component is kept, which lets expectations ignore the temporary
      // directory. A bundle member keeps its number: a path ending in /bundle.pem#2 becomes
      // bundle.pem#2.
      verdicts.push_back(std::filesystem::path(anchor).filename().string() + ":" + verdict["status"].asString());
    }
  }
  return verdicts;
}

TEST(VerifyPeCommandTest, VerdictsDigestsAndExitCodes) {
  TempDir dir;
  WriteFile(dir.path() + "signer.tbs", TbsSha256(ReadFile(kFixtures + "signer.der")));
  std::string record = TbsSha256(ReadFile(kFixtures + "signer.der"));
  record.resize(48, '\0');
  WriteFile(dir.path() + "signer.record", record);
  WriteFile(dir.path() + "root.pem", ToPem(ReadFile(kFixtures + "root.der")));
  WriteFile(dir.path() + "unrelated.tbs", TbsSha256(ReadFile(kFixtures + "unrelated.der")));
  std::string tampered = ReadFile(kFixtures + "authenticode-sha256.efi");
  tampered[0x400] ^= 1;  // inside the first section's raw data
  WriteFile(dir.path() + "tampered.efi", tampered);

  const std::string root = kFixtures + "root.der", unrelated = kFixtures + "unrelated.der";
  struct Case {
    std::string image;
    std::vector<std::string> args;
    int exit_status;
    std::vector<std::string> verdicts;
    std::string algorithm;
  };
  const std::string sv = "EFI_SECURITY_VIOLATION", ok = "EFI_SUCCESS";
  const Case cases[] = {
      {"authenticode-sha256", {}, 1, {"-:" + ok}, "sha256"},
      {"authenticode-sha256", {"--integrity-only"}, 0, {"-:" + ok}, "sha256"},
      {"authenticode-sha1", {"--trusted", root}, 0, {"root.der:" + ok}, "sha1"},
      {"authenticode-sha384", {"--trusted", kFixtures + "intermediate.der"}, 0, {"intermediate.der:" + ok}, "sha384"},
      {"authenticode-sha512", {"--trusted", dir.path() + "root.pem"}, 0, {"root.pem:" + ok}, "sha512"},
      {"authenticode-sha256", {"--trusted", unrelated}, 1, {"unrelated.der:" + sv}, "sha256"},
      // Several anchors are db's certificates: any one of them accepting passes, in either order.
      {"authenticode-sha256", {"--trusted", root, "--trusted", unrelated}, 0,
       {"root.der:" + ok, "unrelated.der:" + sv}, "sha256"},
      {"authenticode-sha256", {"--trusted", unrelated, "--trusted", root}, 0,
       {"unrelated.der:" + sv, "root.der:" + ok}, "sha256"},
      {"authenticode-sha256", {"--trusted", unrelated, "--tbs-digest", dir.path() + "signer.tbs"}, 0,
       {"unrelated.der:" + sv, "signer.tbs:" + ok}, "sha256"},
      {"authenticode-sha256", {"--trusted", unrelated, "--tbs-digest", dir.path() + "unrelated.tbs"}, 1,
       {"unrelated.der:" + sv, "unrelated.tbs:" + sv}, "sha256"},
      {"authenticode-sha256", {"--tbs-digest", dir.path() + "signer.tbs"}, 0, {"signer.tbs:" + ok}, "sha256"},
      {"authenticode-sha256", {"--tbs-digest", dir.path() + "signer.record"}, 0, {"signer.record:" + ok}, "sha256"},
      {"authenticode-sha256", {"--tbs-digest", dir.path() + "unrelated.tbs"}, 1, {"unrelated.tbs:" + sv}, "sha256"},
      {"authenticode-sha256", {"--any-trust", "--trusted", root}, 0, {"root.der:" + ok}, "sha256"},
      {dir.path() + "tampered.efi", {}, 1, {"-:" + sv}, "sha256"},
      {dir.path() + "tampered.efi", {"--trusted", root}, 1, {"root.der:" + sv}, "sha256"},
  };
  for (const Case &c : cases) {
    const std::string image = c.image.find('/') == std::string::npos ? kFixtures + c.image + ".efi" : c.image;
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {image, "--json"});
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome outcome = VerifyPe(args, dir.path());
    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.err;
    const Json::Value result = ParseJson(outcome.out);
    EXPECT_EQ(Verdicts(result), c.verdicts);
    EXPECT_EQ(result["passed"].asBool(), c.exit_status == 0);
    EXPECT_EQ(result["verify_code"].asUInt(), std::find(args.begin(), args.end(), "--any-trust") != args.end() ? 10u : 1u);
    ASSERT_EQ(result["signatures"].size(), 1u);
    const Json::Value &signature = result["signatures"][0];
    EXPECT_EQ(signature["digest_algorithm"].asString(), c.algorithm);
    const bool tampered_image = image == dir.path() + "tampered.efi";
    const std::string expected = tampered_image ? "" : Hex(ReadFile(kFixtures + c.image + ".digest"));
    if (!tampered_image) EXPECT_EQ(signature["image_digest"].asString(), expected);
    EXPECT_EQ(signature["digest_matches"].asBool(), !tampered_image);
    EXPECT_EQ(signature["signer"].asString(), "Fixture Signer");
    // Signer, intermediate and the root the fixture carries ahead of them: linked whatever the order.
    ASSERT_EQ(signature["chain"].size(), 3u);
    EXPECT_EQ(signature["time_stamp"]["gen_time"], Json::Value());
    EXPECT_EQ(signature["time_stamp"]["state"].asString(), "no time-stamp");
    if (tampered_image) {
      EXPECT_EQ(result["reason"].asString(),
                "the image's sha256 digest differs from the one entry 0 signed: the image was changed after signing (the driver: "
                "caller's digest differs)");
    }
    // The first anchor that accepted, by name, for the entry and for the run; every refusal with its rule.
    const auto accepting = std::find_if(signature["verdicts"].begin(), signature["verdicts"].end(),
                                        [](const Json::Value &v) { return v["accepted"].asBool() && !v["anchor"].isNull(); });
    const Json::Value first = accepting == signature["verdicts"].end() ? Json::Value() : (*accepting)["anchor"];
    EXPECT_EQ(signature["accepted_by"], first);
    EXPECT_EQ(result["accepted_by"].isNull(), first.isNull());
    if (!first.isNull()) EXPECT_EQ(result["accepted_by"]["anchor"], first);
    for (const Json::Value &verdict : signature["verdicts"]) {
      EXPECT_EQ(verdict["reason_code"].isString(), !verdict["accepted"].asBool()) << verdict;
    }
  }
  // The text names the rule of each refusal and the anchor that accepted.
  const Outcome text = VerifyPe({kFixtures + "authenticode-sha256.efi", "--trusted", unrelated, "--trusted", root},
                                dir.path());
  EXPECT_NE(text.out.find("  trusted     " + unrelated +
                          ": refused (EFI_SECURITY_VIOLATION): no certificate of the chain meets the anchor\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\nPASSED: entry 0 is accepted by " + root + "\n"), std::string::npos) << text.out;
  const Outcome refused = VerifyPe({kFixtures + "authenticode-sha256.efi", "--trusted", unrelated, "--tbs-digest",
                                    dir.path() + "unrelated.tbs"}, dir.path());
  EXPECT_NE(refused.out.find("\nFAILED: no anchor accepts any signature (entry 0 under " + unrelated +
                             ": no certificate of the chain meets the anchor; under " + dir.path() +
                             "unrelated.tbs: no certificate of the signer's chain meets the TBS-digest anchor)\n"),
            std::string::npos)
      << refused.out;
}

// Tampered images carrying SignedData an attacker built without any key (pkcs7/fixtures/forged/):
// a genuine Authenticode signature with its eContentType changed, and a certificate's own signature
// reused as a signature over its TBSCertificate. Both fail beside the genuine image.
TEST(VerifyPeCommandTest, ForgedSignaturesOnTamperedImages) {
  TempDir dir;
  const std::string root = kFixtures + "root.der";
  struct Case {
    std::string image;
    std::vector<std::string> args;
    int exit_status;
  };
  const Case cases[] = {
      {"authenticode-ts-sha256.efi", {"--integrity-only"}, 0},
      {"authenticode-ts-sha256.efi", {"--trusted", root}, 0},
      {"authenticode-ts-sha256.efi", {"--any-trust", "--trusted", root}, 0},
      {"forged/authenticode-content-type.efi", {}, 1},
      {"forged/authenticode-content-type.efi", {"--trusted", root}, 1},
      {"forged/authenticode-content-type.efi", {"--any-trust", "--trusted", root}, 1},
      {"forged/cert-reuse.efi", {}, 1},
      {"forged/cert-reuse.efi", {"--trusted", root}, 1},
      {"forged/cert-reuse.efi", {"--trusted", kFixtures + "intermediate.der"}, 1},
      {"forged/cert-reuse.efi", {"--any-trust", "--trusted", root}, 1},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {kFixtures + c.image, "--json"});
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome outcome = VerifyPe(args, dir.path());
    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.err;
    const Json::Value result = ParseJson(outcome.out);
    EXPECT_EQ(result["passed"].asBool(), c.exit_status == 0);
    // Both forgeries are tampered images; the closing reason says what gives them away.
    if (c.image == "forged/authenticode-content-type.efi") {
      EXPECT_EQ(result["reason"].asString(),
                "the image's sha256 digest differs from the one entry 0 signed: the image was changed after signing (the driver: "
                "content type attribute differs from eContentType)");
    }
    if (c.image == "forged/cert-reuse.efi") {
      EXPECT_EQ(result["reason"].asString(),
                "entry 0 signs no image digest (its content is no SpcIndirectDataContent), so it cannot cover this "
                "image (the driver: caller's data given for content that does not bind it)");
    }
    for (const std::string &verdict : Verdicts(result)) {
      EXPECT_EQ(verdict.substr(verdict.find(':') + 1), c.exit_status == 0 ? "EFI_SUCCESS" : "EFI_SECURITY_VIOLATION");
    }
  }
}

// The signer's certificate in the (unhashed) certificate table re-tagged from 30 to 10, a SEQUENCE
// marked primitive (pkcs7/fixtures/encoding/): the image and its signature are the genuine ones, yet
// the certificate is no longer DER, so the run fails with or without an anchor, as osslsigncode and
// sbverify fail it, beside the genuine image passing all three.
TEST(VerifyPeCommandTest, ReTaggedSignerCertificateFails) {
  TempDir dir;
  const std::string root = kFixtures + "root.der";
  const std::string pem = dir.path() + "root.pem";
  ASSERT_EQ(RunProgram("openssl", {"x509", "-inform", "DER", "-in", root, "-out", pem}, dir.path()).exit_status, 0);
  const bool ossl = Available("osslsigncode", dir.path()), sbverify = Available("sbverify", dir.path());
  for (const auto &[image, passes] : {std::pair<std::string, bool>{"authenticode-sha256.efi", true},
                                      {"encoding/authenticode-sha256-signer-outer-primitive.efi", false}}) {
    SCOPED_TRACE(image);
    const std::string path = kFixtures + image;
    EXPECT_EQ(VerifyPe({path, "--trusted", root}, dir.path()).exit_status == 0, passes);
    EXPECT_EQ(VerifyPe({path, "--integrity-only"}, dir.path()).exit_status == 0, passes);
    if (ossl) {
      EXPECT_EQ(RunProgram("osslsigncode", {"verify", "-in", path, "-CAfile", pem}, dir.path()).exit_status == 0, passes);
    }
    if (sbverify) EXPECT_EQ(RunProgram("sbverify", {"--cert", pem, path}, dir.path()).exit_status == 0, passes);
  }
}

// A time-stamping authority's leaf (extendedKeyUsage timeStamping alone) as the image's signer:
// refused, with or without an anchor, as osslsigncode and sbverify refuse it; the code signer of the
// same CA passes (pkcs7/fixtures/purpose/).
TEST(VerifyPeCommandTest, TimeStampingKeyIsNoCodeSigner) {
  TempDir dir;
  const std::string root = kFixtures + "purpose/purpose-root.der";
  const struct {
    const char *image;
    std::vector<std::string> args;
    int exit_status;
    std::string reason;
  } cases[] = {
      {"purpose/code-signer.efi", {"--trusted", root}, 0, ""},
      {"purpose/code-signer.efi", {"--integrity-only"}, 0, ""},
      {"purpose/tsa-only.efi", {"--trusted", root}, 1,
       "accepts no signature (entry 0 under " + root + ": signer certified for time-stamping only)"},
      {"purpose/tsa-only.efi", {"--any-trust", "--trusted", root}, 1,
       "accepts no signature (entry 0 under " + root + ": signer certified for time-stamping only)"},
      // Without an anchor the closing reason names the driver's rule that refused it: OpenSSL
      // verifies the signature itself.
      {"purpose/tsa-only.efi", {"--integrity-only"}, 1,
       "entry 0 is refused by the driver: signer certified for time-stamping only; OpenSSL verifies its signature"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {kFixtures + c.image, "--json"});
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome outcome = VerifyPe(args, dir.path());
    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.err;
    const Json::Value result = ParseJson(outcome.out);
    EXPECT_EQ(result["passed"].asBool(), c.exit_status == 0);
    EXPECT_NE(result["reason"].asString().find(c.reason), std::string::npos) << result["reason"].asString();
    // The image is intact: only the signer's key purpose refuses it.
    EXPECT_TRUE(result["signatures"][0]["digest_matches"].asBool());
  }
}

TEST(VerifyPeCommandTest, TimeStamps) {
  TempDir dir;
  const std::string ts = kFixtures + "authenticode-ts-sha256.efi", plain = kFixtures + "authenticode-sha256.efi";
  const std::string tsa = kFixtures + "tsa-ca.der", root = kFixtures + "root.der";
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    bool gen_time;
    Json::Value trusted;  // null: not asked
    std::string state;
  };
  // Without a db anchor the run fails whatever the time-stamp says.
  const Case cases[] = {
      {{ts, "--integrity-only"}, 0, true, Json::Value(), "untrusted"},
      {{ts, "--timestamp-trusted", tsa}, 1, true, true, "trusted"},
      {{ts, "--trusted", root, "--timestamp-trusted", tsa}, 0, true, true, "trusted"},
      {{ts, "--trusted", root}, 0, true, Json::Value(), "untrusted"},
      {{ts, "--timestamp-trusted", root}, 1, true, false, "untrusted"},
      {{ts, "--trusted", root, "--timestamp-trusted", root}, 1, true, false, "untrusted"},
      {{plain, "--timestamp-trusted", tsa}, 1, false, false, "no time-stamp"},
      {{plain, "--trusted", root}, 0, false, Json::Value(), "no time-stamp"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome outcome = VerifyPe(args, dir.path());
    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.err;
    const Json::Value stamp = ParseJson(outcome.out)["signatures"][0]["time_stamp"];
    if (c.gen_time) {
      EXPECT_EQ(stamp["gen_time"].asUInt(), 1797972104u);  // timestamps.txt
      EXPECT_EQ(stamp["gen_time_utc"].asString(), "2026-12-22T20:41:44Z");
    } else {
      EXPECT_TRUE(stamp["gen_time"].isNull());
    }
    EXPECT_EQ(stamp["trusted"], c.trusted);
    EXPECT_EQ(stamp["state"].asString(), c.state);
  }
  const Outcome text = VerifyPe({ts, "--trusted", root, "--timestamp-trusted", tsa}, dir.path());
  EXPECT_NE(text.out.find("  time-stamp  2026-12-22T20:41:44Z, trusted by " + tsa + "\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  signer      Fixture Signer\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\nPASSED: entry 0 is accepted by " + root + "\n"), std::string::npos) << text.out;
  const std::vector<std::pair<std::vector<std::string>, std::string>> lines = {
      {{ts, "--trusted", root}, "2026-12-22T20:41:44Z, untrusted (no --timestamp-trusted given)"},
      {{ts, "--trusted", root, "--timestamp-trusted", root},
       "2026-12-22T20:41:44Z, untrusted: not verified by " + root +
           " (EFI_SECURITY_VIOLATION): no certificate of the chain meets the anchor"},
      {{plain, "--trusted", root}, "no time-stamp"},
  };
  for (const auto &[args, line] : lines) {
    const Outcome run = VerifyPe(args, dir.path());
    EXPECT_NE(run.out.find("  time-stamp  " + line + "\n"), std::string::npos) << run.out;
  }
}

// Images broken by editing authenticode-sha256.efi: each is refused with its reason, or its entry is
// skipped, and the run fails.
TEST(VerifyPeCommandTest, RefusesMalformedImages) {
  TempDir dir;
  const std::string good = ReadFile(kFixtures + "authenticode-sha256.efi");
  const Layout at = LayoutOf(good);
  struct Case {
    const char *name;
    std::function<void(std::string *)> edit;
    std::string message;  // on stderr; empty: the entry is skipped instead
  };
  const Case cases[] = {
      {"cut table", [&](std::string *pe) { pe->resize(at.table + 100); }, "ends past the end of the file"},
      {"dwLength below the header", [&](std::string *pe) { PutU32(pe, at.table, 4); },
       "dwLength 4 is smaller than its 8-byte header"},
      {"dwLength past the table", [&](std::string *pe) { PutU32(pe, at.table, at.table_size + 8); },
       "runs past the end of the table"},
      {"misaligned entry",
       [&](std::string *pe) {
         PutU32(pe, at.table_entry, at.table + 4);
         PutU32(pe, at.table_entry + 4, at.table_size - 4);
       },
       "is not 8-byte aligned"},
      {"too few directories", [&](std::string *pe) { PutU32(pe, at.optional + 108, 4); },
       "NumberOfRvaAndSizes 4 leaves no certificate-table entry"},
      {"wrong type", [&](std::string *pe) { PutU16(pe, at.table + 6, 0x0001); }, ""},
      {"GUID type of another GUID",
       [&](std::string *pe) {
         PutU16(pe, at.table + 6, 0x0EF1);
         (*pe)[at.table + 8] ^= 1;
       },
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string pe = good;
    c.edit(&pe);
    WriteFile(dir.path() + "broken.efi", pe);
    const Outcome outcome = VerifyPe({dir.path() + "broken.efi"}, dir.path());
    EXPECT_EQ(outcome.exit_status, 1);
    if (!c.message.empty()) {
      EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    } else {
      EXPECT_NE(outcome.out.find("skipped, not a PKCS#7 signature entry (WIN_CERT_TYPE_PKCS_SIGNED_DATA, or "
                                 "WIN_CERT_TYPE_EFI_GUID of EFI_CERT_TYPE_PKCS7_GUID), which firmware skips too"),
                std::string::npos)
          << outcome.out;
      EXPECT_NE(outcome.out.find("FAILED: the image carries no PKCS#7 signature"), std::string::npos);
    }
  }
}

// What firmware admits is read as firmware reads it: an entry of any wRevision, a PKCS#7 signature
// in a WIN_CERT_TYPE_EFI_GUID entry, and raw data shared by two sections (hashed once per section, as
// sbsign signed layout/overlapping-sections.efi), which is only a warning.
TEST(VerifyPeCommandTest, ReadsWhatFirmwareAdmits) {
  TempDir dir;
  const std::string d = dir.path(), good = ReadFile(kFixtures + "authenticode-sha256.efi");
  const Layout at = LayoutOf(good);
  std::string revision = good;
  PutU16(&revision, at.table + 4, 0x0100);
  WriteFile(d + "revision.efi", revision);
  // The same SignedData behind the PKCS#7 GUID, the entry 16 octets longer.
  const uint32_t length = U32(good, at.table);
  std::string guid_entry = good.substr(at.table, length);
  PutU32(&guid_entry, 0, length + 16);
  PutU16(&guid_entry, 6, 0x0EF1);
  guid_entry.insert(8, std::string("\x9d\xd2\xaf\x4a\xdf\x68\xee\x49\x8a\xa9\x34\x7d\x37\x56\x65\xa7", 16));
  guid_entry.resize((guid_entry.size() + 7) & ~size_t{7}, '\0');
  std::string guid = good.substr(0, at.table) + guid_entry;
  PutU32(&guid, at.table_entry + 4, static_cast<uint32_t>(guid_entry.size()));
  WriteFile(d + "guid.efi", guid);
  const std::string root = kFixtures + "root.der", snakeoil = kFixtures + "layout/snakeoil.der";
  struct Case {
    std::string image;
    std::string anchor;
    std::string header;   // the entry's line
    std::string warning;  // "" for none
  };
  for (const Case &c : std::vector<Case>{
           {d + "revision.efi", root, ", revision 0x0100, type 0x0002\n", ""},
           {d + "guid.efi", root, ", revision 0x0200, type 0x0ef1\n", ""},
           {kFixtures + "layout/overlapping-sections.efi", snakeoil, ", revision 0x0200, type 0x0002\n",
            "warning: section '.text' raw data at 0x400 (0x200 bytes) overlaps section '.rdata' at 0x400; the "
            "shared octets are hashed once per section\n"},
       }) {
    SCOPED_TRACE(c.image);
    const Outcome outcome = VerifyPe({c.image, "--trusted", c.anchor}, d);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find(c.header), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("(matches the signed digest)"), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.find("warning:") == std::string::npos, c.warning.empty()) << outcome.out;
    if (!c.warning.empty()) EXPECT_NE(outcome.out.find(c.warning), std::string::npos) << outcome.out;
  }
}

TEST(VerifyPeCommandTest, UsageErrors) {
  TempDir dir;
  // One byte short of a SHA-256 digest, so it fits neither the 32-byte nor the 48-byte form
  // accepted elsewhere.
  WriteFile(dir.path() + "short.tbs", std::string(31, 'x'));
  const std::string image = kFixtures + "authenticode-sha256.efi";
  // In order: no image, two images, a digest file of the wrong length, and an image that does not
  // exist. All give 2, so a caller can tell a run that judged nothing from a refused image, which
  // gives 1.
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {}, {image, image}, {image, "--tbs-digest", dir.path() + "short.tbs"}, {dir.path() + "missing.efi"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(VerifyPe(args, dir.path()).exit_status, 2);
  }
}

// osslsigncode verify's "Calculated message digest", lower-case, or empty when it printed none.
std::string OsslsigncodeDigest(const std::string &image, const std::string &dir) {
  // The exit status is ignored, since osslsigncode may refuse the signer for lack of a trusted
  // root and still print the digest wanted here.
  const Outcome outcome = RunProgram("osslsigncode", {"verify", "-in", image}, dir);
  const std::string key = "Calculated message digest : ";
  const size_t at = outcome.out.find(key);
  if (at == std::string::npos) return "";
  // The digest runs to the next space or line end. If neither follows, find_first_of returns npos,
  // the count stays huge after the subtraction, and substr clamps it to the end of the output.
  std::string digest = outcome.out.substr(at + key.size(), outcome.out.find_first_of(" \n", at + key.size()) - at - key.size());
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char &ch : digest) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return digest;
}

// The image with its certificate table cut to the first entry: osslsigncode reads tables of one entry
// only, and since the table is not hashed the digest stays the same.
std::string FirstEntryOnly(const std::string &pe) {
  const Layout at = LayoutOf(pe);
  // Entries start on 8-byte boundaries, but dwLength need not include the padding, so it is
  // rounded up: 1501 becomes 1504, and a multiple of 8 stays as it is.
  const uint32_t length = (U32(pe, at.table) + 7) & ~7u;
  std::string copy = pe.substr(0, at.table + length);
  // The directory size has to shrink with the file, or the table would run past its end.
  // Authenticode leaves this directory entry out of the hash as well, so the edit does not change
  // the digest.
  PutU32(&copy, at.table_entry + 4, length);
  return copy;
}

// The SignedData of each certificate-table entry, as the table holds them (padding after each).
std::vector<std::string> TableEntries(const std::string &pe) {
  const Layout at = LayoutOf(pe);
  std::vector<std::string> entries;
  for (size_t offset = at.table; offset + 8 <= size_t{at.table} + at.table_size;) {
    const uint32_t length = U32(pe, offset);
    if (length < 8) break;
    entries.push_back(pe.substr(offset + 8, length - 8));
    offset += (length + 7) & ~size_t{7};
  }
  return entries;
}

std::string OpenSslUtc(const ASN1_TIME *time) {
  struct tm moment = {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &moment) != 1) return "(no time)";
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &moment);
  return text;
}

std::string Fingerprint(X509 *cert) {
  unsigned char digest[32];
  unsigned int size = 0;
  X509_digest(cert, EVP_sha256(), digest, &size);
  return Hex(std::string(reinterpret_cast<char *>(digest), size));
}

// The serial number as OpenSSL reads it, in lower-case hex without leading zeros.
std::string SerialHex(X509 *cert) {
  BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get_serialNumber(cert), nullptr);
  char *hex = BN_bn2hex(bn);
  std::string text = hex;
  OPENSSL_free(hex);
  BN_free(bn);
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string WithoutLeadingZeros(std::string hex) {
  hex.erase(0, std::min(hex.find_first_not_of('0'), hex.size() - 1));
  return hex;
}

std::string CommonName(X509_NAME *name) {
  char text[256] = {};
  return X509_NAME_get_text_by_NID(name, NID_commonName, text, sizeof(text)) > 0 ? text : "";
}

// One certificate of the JSON (signer_certificate, trust_path.certificates[k], tsa_certificate)
// against OpenSSL's reading of the same certificate.
void ExpectCertificate(const Json::Value &ours, X509 *cert) {
  ASSERT_TRUE(ours.isObject()) << ours;
  EXPECT_EQ(ours["sha256"].asString(), Fingerprint(cert));
  EXPECT_EQ(WithoutLeadingZeros(ours["serial"].asString()), WithoutLeadingZeros(SerialHex(cert)));
  EXPECT_NE(ours["subject"].asString().find("CN=" + CommonName(X509_get_subject_name(cert))), std::string::npos) << ours;
  EXPECT_NE(ours["issuer"].asString().find("CN=" + CommonName(X509_get_issuer_name(cert))), std::string::npos) << ours;
  EXPECT_EQ(ours["not_before"].asString(), OpenSslUtc(X509_get0_notBefore(cert)));
  EXPECT_EQ(ours["not_after"].asString(), OpenSslUtc(X509_get0_notAfter(cert)));
}

// The signer of a PKCS#7 SignedData as OpenSSL finds it among its certificates; null when none.
X509 *OpenSslSigner(PKCS7 *p7) {
  STACK_OF(X509) *signers = p7 ? PKCS7_get0_signers(p7, nullptr, 0) : nullptr;
  X509 *signer = signers && sk_X509_num(signers) > 0 ? sk_X509_value(signers, 0) : nullptr;
  if (signer) X509_up_ref(signer);
  sk_X509_free(signers);
  ERR_clear_error();
  return signer;
}

// Who signed each entry, as verify-pe --json says, against OpenSSL on the same SignedData: the
// signer's fingerprint, serial, names and validity, the signingTime attribute, a trust path whose
// links are the carried certificates in issuer order, and the time-stamp token's signer.
void ExpectSignersAgreeWithOpenSsl(const std::string &pe, const Json::Value &result) {
  const std::vector<std::string> entries = TableEntries(pe);
  ASSERT_EQ(entries.size(), result["signatures"].size());
  for (size_t i = 0; i < entries.size(); i++) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const Json::Value &ours = result["signatures"][static_cast<int>(i)];
    const unsigned char *at = reinterpret_cast<const unsigned char *>(entries[i].data());
    PKCS7 *p7 = d2i_PKCS7(nullptr, &at, static_cast<long>(entries[i].size()));
    ASSERT_NE(p7, nullptr);
    X509 *signer = OpenSslSigner(p7);
    ASSERT_NE(signer, nullptr);
    ExpectCertificate(ours["signer_certificate"], signer);
    PKCS7_SIGNER_INFO *info = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
    ASN1_TYPE *signing_time = PKCS7_get_signed_attribute(info, NID_pkcs9_signingTime);
    if (signing_time != nullptr) {
      EXPECT_EQ(ours["signing_time_utc"].asString(), OpenSslUtc(signing_time->value.utctime));
    } else {
      EXPECT_TRUE(ours["signing_time"].isNull()) << ours["signing_time"];
    }
    std::vector<std::string> carried;
    STACK_OF(X509) *certs = p7->d.sign->cert;
    for (int k = 0; k < sk_X509_num(certs); k++) carried.push_back(Fingerprint(sk_X509_value(certs, k)));
    const Json::Value &path = ours["trust_path"]["certificates"];
    ASSERT_GE(path.size(), 1u);
    EXPECT_EQ(path[0]["sha256"].asString(), Fingerprint(signer));
    for (Json::ArrayIndex k = 0; k < path.size(); k++) {
      EXPECT_NE(std::find(carried.begin(), carried.end(), path[k]["sha256"].asString()), carried.end()) << path[k];
      if (k + 1 < path.size()) EXPECT_EQ(path[k]["issuer"], path[k + 1]["subject"]);
    }
    // The time-stamp token, when one is carried (1.3.6.1.4.1.311.3.3.1), and its signer.
    X509 *tsa = nullptr;
    for (int k = 0; k < X509at_get_attr_count(info->unauth_attr); k++) {
      X509_ATTRIBUTE *attribute = X509at_get_attr(info->unauth_attr, k);
      char oid[64];
      OBJ_obj2txt(oid, sizeof(oid), X509_ATTRIBUTE_get0_object(attribute), 1);
      ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attribute, 0);
      if (std::string(oid) != "1.3.6.1.4.1.311.3.3.1" || value == nullptr || value->type != V_ASN1_SEQUENCE) continue;
      // CMS, not PKCS7: the PKCS7 reader refuses some CertificateChoices that Microsoft's tokens carry.
      const unsigned char *token_at = value->value.sequence->data;
      CMS_ContentInfo *token = d2i_CMS_ContentInfo(nullptr, &token_at, value->value.sequence->length);
      CMS_SignerInfo *token_info = token ? sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(token), 0) : nullptr;
      if (token_info != nullptr && CMS_set1_signers_certs(token, nullptr, 0) >= 0) {
        CMS_SignerInfo_get0_algs(token_info, nullptr, &tsa, nullptr, nullptr);
        if (tsa != nullptr) X509_up_ref(tsa);
      }
      CMS_ContentInfo_free(token);
      ERR_clear_error();
      break;
    }
    if (tsa != nullptr) {
      ExpectCertificate(ours["time_stamp"]["tsa_certificate"], tsa);
    } else {
      EXPECT_TRUE(ours["time_stamp"]["tsa_certificate"].isNull()) << ours["time_stamp"];
    }
    X509_free(tsa);
    X509_free(signer);
    PKCS7_free(p7);
  }
}

// Who signed, on the fixtures: every field beside OpenSSL's reading, the path ending at the anchor
// that accepted (a copy of the root, an intermediate that issued the signer, the signer's TBS
// digest), and the same lines in text.
TEST(VerifyPeCommandTest, SignerDetailsAgreeWithOpenSsl) {
  TempDir dir;
  const std::string root = kFixtures + "root.der", intermediate = kFixtures + "intermediate.der";
  WriteFile(dir.path() + "signer.tbs", TbsSha256(ReadFile(kFixtures + "signer.der")));
  const struct {
    std::string image;
    std::vector<std::string> args;
    std::string meeting;  // of trust_path, null when empty
    size_t path_length;
  } cases[] = {
      {"authenticode-ts-sha256.efi", {"--trusted", root}, "is the anchor", 3},
      {"authenticode-sha1.efi", {"--trusted", kFixtures + "unrelated.der", "--trusted", intermediate}, "is the anchor", 2},
      {"authenticode-sha384.efi", {"--tbs-digest", dir.path() + "signer.tbs"}, "TBS digest is the anchor's", 1},
      {"authenticode-sha512.efi", {"--integrity-only"}, "", 3},
      {"purpose/code-signer.efi", {"--trusted", kFixtures + "purpose/purpose-root.der"}, "", 0},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {kFixtures + c.image, "--json"});
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome outcome = VerifyPe(args, dir.path());
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    const Json::Value result = ParseJson(outcome.out);
    ExpectSignersAgreeWithOpenSsl(ReadFile(kFixtures + c.image), result);
    const Json::Value &path = result["signatures"][0]["trust_path"];
    if (!c.meeting.empty()) EXPECT_EQ(path["meeting"].asString(), c.meeting);
    if (c.path_length != 0) EXPECT_EQ(path["certificates"].size(), c.path_length);
    EXPECT_EQ(path["anchor"], result["signatures"][0]["accepted_by"]);
  }
  // The text carries the same fields.
  const std::string image = kFixtures + "authenticode-ts-sha256.efi";
  const Json::Value json = ParseJson(VerifyPe({image, "--trusted", root, "--json"}, dir.path()).out)["signatures"][0];
  const Outcome text = VerifyPe({image, "--trusted", root}, dir.path());
  const Json::Value &cert = json["signer_certificate"];
  for (const std::string &line :
       {"  subject     " + cert["subject"].asString(), "  issuer      " + cert["issuer"].asString(),
        "  serial      " + cert["serial"].asString(),
        "  validity    " + cert["not_before"].asString() + " to " + cert["not_after"].asString(),
        "  sha256      " + cert["sha256"].asString() + " (the signer's certificate)",
        "  signed at   " + json["signing_time_utc"].asString() + " (signingTime attribute)",
        "  path        up to " + root + ", its top being the anchor",
        "  tsa         " + json["time_stamp"]["tsa_certificate"]["subject"].asString() + "; serial "}) {
    EXPECT_NE(text.out.find("\n" + line), std::string::npos) << line << "\n" << text.out;
  }
}

// --runtime: code 17 has no boot-services pool to list into after ExitBootServices, so the chain
// comes from the driver's chain builder run by the tool; the report is the same as at boot.
TEST(VerifyPeCommandTest, RuntimeKeepsTheChain) {
  TempDir dir;
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{kFixtures + "authenticode-ts-sha256.efi", "--trusted", kFixtures + "root.der"},
        {kFixtures + "authenticode-sha256.efi", "--integrity-only"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome boot = VerifyPe(args, dir.path());
    std::vector<std::string> late = args;
    late.insert(late.begin(), "--runtime");
    const Outcome runtime = VerifyPe(late, dir.path());
    EXPECT_EQ(runtime.exit_status, boot.exit_status);
    EXPECT_NE(runtime.out.find("\n  chain       "), std::string::npos) << runtime.out;
    EXPECT_EQ(runtime.out, boot.out);
  }
}

TEST(VerifyPeCommandTest, DigestAgreesWithOsslsigncodeOnTheFixtures) {
  TempDir dir;
  if (!Available("osslsigncode", dir.path())) GTEST_SKIP() << "osslsigncode is not installed";
  for (const char *name : {"authenticode-sha1", "authenticode-sha256", "authenticode-sha384", "authenticode-sha512",
                           "authenticode-ts-sha256"}) {
    SCOPED_TRACE(name);
    const std::string image = kFixtures + name + ".efi";
    const Json::Value result = ParseJson(VerifyPe({image, "--json"}, dir.path()).out);
    // If osslsigncode prints no digest, its side does not match a reported one, so the comparison
    // fails rather than passing unnoticed.
    EXPECT_EQ(result["signatures"][0]["image_digest"].asString(), OsslsigncodeDigest(image, dir.path()));
  }
}

// Verdicts beside sbverify --cert on the fixture images. sbverify computes SHA-256 image digests only,
// and, as OpenSSL's verifier without partial chains, does not take the signer's own certificate as an
// anchor; the driver trusts it by identity of its TBSCertificate. Those rows pin both answers.
TEST(VerifyPeCommandTest, VerdictsBesideSbverify) {
  TempDir dir;
  if (!Available("sbverify", dir.path())) GTEST_SKIP() << "sbverify is not installed";
  // Each row holds two expected answers, because the tools are meant to differ in the last three:
  // both columns are asserted, so a change of behaviour on either side shows up.
  const struct {
    const char *image;
    const char *anchor;
    bool sbverify_accepts;  // what sbverify answers; ours is given by the next column
    bool ours_accepts;
  } rows[] = {
      {"authenticode-sha256", "root", true, true},         {"authenticode-sha256", "intermediate", true, true},
      {"authenticode-sha256", "unrelated", false, false},  {"authenticode-ts-sha256", "root", true, true},
      {"authenticode-ts-sha256", "unrelated", false, false},
      {"authenticode-sha256", "signer", false, true},      // the signer's own certificate as the anchor
      {"authenticode-sha1", "root", false, true},          // an image digest other than SHA-256
      {"authenticode-sha512", "root", false, true},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(std::string(row.image) + " under " + row.anchor);
    const std::string image = kFixtures + row.image + ".efi";
    const std::string der = kFixtures + row.anchor + ".der";
    const std::string pem = dir.path() + row.anchor + ".pem";
    // sbverify is given the anchor as PEM while verify-pe gets the DER fixture directly. The
    // conversion is asserted, since a failed one would look like a refusal by sbverify.
    ASSERT_EQ(RunProgram("openssl", {"x509", "-inform", "DER", "-in", der, "-out", pem}, dir.path()).exit_status, 0);
    // Only whether the exit status is zero is compared, as the two tools need not agree on their
    // failure codes.
    EXPECT_EQ(RunProgram("sbverify", {"--cert", pem, image}, dir.path()).exit_status == 0, row.sbverify_accepts);
    EXPECT_EQ(VerifyPe({image, "--trusted", der}, dir.path()).exit_status == 0, row.ours_accepts);
  }
}

// The RFC 3161 token on the Microsoft signature of Debian's signed shim, under the Time-Stamp PCA 2010
// it carries (testdata/debian-shim): verify-pe shows the genTime osslsigncode prints for the image cut
// to that entry. Quietly skipped offline; the host tests cover the same token from testdata.
TEST(VerifyPeCommandTest, ShimTimeStampAgreesWithOsslsigncode) {
  TempDir dir;
  if (!Available("osslsigncode", dir.path())) GTEST_SKIP() << "osslsigncode is not installed";
  const Outcome download = RunProgram("sh", {"-c", "cd '" + dir.path() + "' && apt-get download shim-signed"
                                      " >/dev/null 2>&1 && dpkg-deb -x shim-signed_*.deb x"},
                                      dir.path());
  if (download.exit_status != 0) GTEST_SKIP() << "apt-get download failed (offline?)";
  const std::string image = dir.path() + "x/usr/lib/shim/shimx64.efi.signed";
  const std::string pca = std::string(CRYPTO_VECTORS_DIR) + "/debian-shim/microsoft-time-stamp-pca-2010.der";
  const Json::Value result = ParseJson(VerifyPe({image, "--trusted", pca, "--timestamp-trusted", pca, "--json"}, dir.path()).out);
  ASSERT_GE(result["signatures"].size(), 1u);
  const Json::Value &stamp = result["signatures"][0]["time_stamp"];
  EXPECT_EQ(stamp["state"].asString(), "trusted") << stamp;

  const std::string single = dir.path() + "single.efi";
  WriteFile(single, FirstEntryOnly(ReadFile(image)));
  const std::string ossl = RunProgram("osslsigncode", {"verify", "-in", single}, dir.path()).out;
  const std::string key = "Timestamp time: ";
  const size_t at = ossl.find(key);
  ASSERT_NE(at, std::string::npos) << ossl;
  struct tm moment = {};
  ASSERT_NE(strptime(ossl.c_str() + at + key.size(), "%b %d %H:%M:%S %Y GMT", &moment), nullptr) << ossl;
  EXPECT_EQ(stamp["gen_time"].asUInt64(), static_cast<uint64_t>(timegm(&moment))) << ossl;
  const Outcome text = VerifyPe({image, "--trusted", pca, "--timestamp-trusted", pca}, dir.path());
  EXPECT_NE(text.out.find("  time-stamp  " + stamp["gen_time_utc"].asString() + ", trusted by " + pca + "\n"),
            std::string::npos) << text.out;
}

// Debian's signed shim, GRUB and fwupd, signed by Microsoft and Debian: digest and signer against
// osslsigncode, and verdict and signer against sbverify when installed. Quietly skipped offline.
TEST(VerifyPeCommandTest, AgreesOnDebianSignedBinaries) {
  TempDir dir;
  if (!Available("osslsigncode", dir.path())) GTEST_SKIP() << "osslsigncode is not installed";
  const Outcome download = RunProgram("sh", {"-c", "cd '" + dir.path() + "' && apt-get download shim-signed grub-efi-amd64-signed fwupd-amd64-signed"
                                      " >/dev/null 2>&1 && for d in *.deb; do dpkg-deb -x \"$d\" x || exit 1; done"},
                               dir.path());
  if (download.exit_status != 0) GTEST_SKIP() << "apt-get download failed (offline?)";
  std::vector<std::string> images;
  for (const auto &file : std::filesystem::recursive_directory_iterator(dir.path() + "x")) {
    if (file.is_regular_file() && file.path().string().ends_with(".efi.signed")) images.push_back(file.path());
  }
  ASSERT_FALSE(images.empty());
  const bool sbverify = Available("sbverify", dir.path());
  for (const std::string &image : images) {
    SCOPED_TRACE(image);
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = VerifyPe({image, "--integrity-only", "--json"}, dir.path());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Json::Value result = ParseJson(outcome.out);
    const uint64_t size = result["file_size"].asUInt64();
    std::printf("  %s: %zu bytes, %u signature(s), whole run %.3f s (%.0f MiB/s including start-up)\n",
                std::filesystem::path(image).filename().c_str(), static_cast<size_t>(size),
                result["signatures"].size(), seconds, static_cast<double>(size) / (1 << 20) / seconds);
    // Signed by keys whose roots the test does not have: the signature check alone must pass.
    EXPECT_EQ(outcome.exit_status, 0) << outcome.out << outcome.err;
    ASSERT_GE(result["signatures"].size(), 1u);
    const Json::Value &first = result["signatures"][0];
    EXPECT_TRUE(first["digest_matches"].asBool());
    // fwupd's sections are not all on SectionAlignment; firmware loads it, and the digest does not care.
    const bool fwupd = image.ends_with("fwupdx64.efi.signed");
    ASSERT_EQ(result["warnings"].size(), fwupd ? 1u : 0u) << result["warnings"];
    if (fwupd) {
      EXPECT_EQ(result["warnings"][0].asString(), "section '/4' at 0x11E70 is not a multiple of SectionAlignment 0x200");
    }

    const std::string pe = ReadFile(image);
    // Who signed, field by field, against OpenSSL's reading of each entry.
    ExpectSignersAgreeWithOpenSsl(pe, result);
    // The two CAs of testdata/secure-boot-ca as one db: shim runs under Microsoft's, GRUB and fwupd
    // under Debian's, whichever is named first, and the path ends at the one that accepted.
    const std::string cas = std::string(CRYPTO_VECTORS_DIR) + "/secure-boot-ca/";
    const std::string ms = cas + "microsoft-uefi-ca-2011.der", debian = cas + "debian-secure-boot-ca.der";
    const std::string accepting = image.ends_with("shimx64.efi.signed") ? ms : debian;
    for (const auto &order : {std::vector<std::string>{ms, debian}, {debian, ms}}) {
      const Outcome db = VerifyPe({image, "--trusted", order[0], "--trusted", order[1], "--json"}, dir.path());
      EXPECT_EQ(db.exit_status, 0) << db.out << db.err;
      const Json::Value under_db = ParseJson(db.out);
      EXPECT_EQ(under_db["accepted_by"]["anchor"].asString(), accepting);
      const Json::Value &path = under_db["signatures"][0]["trust_path"];
      const Json::Value &top = path["certificates"][path["certificates"].size() - 1];
      if (accepting == ms) {
        EXPECT_EQ(path["meeting"].asString(), "is the anchor");
        EXPECT_EQ(top["sha256"].asString(), "48e99b991f57fc52f76149599bff0a58c47154229b9f8d603ac40d3500248507");
      } else {
        EXPECT_EQ(path["meeting"].asString(), "issued by the anchor");
        EXPECT_EQ(top["issuer"], path["anchor_certificate"]["subject"]);
        EXPECT_EQ(path["anchor_certificate"]["sha256"].asString(),
                  "079646974bce09b1f04da67bd722d1fb0947ae4c4010bccdbba52d5b23cbf1a2");
      }
    }
    // One octet of code changed: the closing reason is the digest mismatch, on a real image too.
    std::string tampered = pe;
    tampered[0x1000] ^= 1;
    WriteFile(dir.path() + "tampered.efi", tampered);
    const Json::Value changed = ParseJson(VerifyPe({dir.path() + "tampered.efi", "--integrity-only", "--json"}, dir.path()).out);
    EXPECT_EQ(changed["reason"].asString(),
              "the image's sha256 digest differs from the one entry 0 signed: the image was changed after signing (the driver: "
              "caller's digest differs)");
    // A table firmware calls corrupted, the signatures untouched: an 8-octet entry appended, or the
    // last entry one octet longer with the table and the file grown by that octet.
    const Layout at = LayoutOf(pe);
    std::string appended = pe + std::string("\x08\0\0\0\0\x02\x09\0", 8);
    PutU32(&appended, at.table_entry + 4, at.table_size + 8);
    std::string longer = pe + std::string(1, '\0');
    PutU32(&longer, at.table_entry + 4, at.table_size + 1);
    ASSERT_EQ(size_t{at.table} + at.table_size, pe.size());
    const size_t last = result["signatures"][result["signatures"].size() - 1]["offset"].asUInt64();
    PutU32(&longer, last, U32(pe, last) + 1);
    for (const auto &[name, bytes, mentions] :
         {std::tuple<std::string, std::string, std::string>{"appended.efi", appended, "8 bytes left in the table"},
          {"longer.efi", longer, "no room in the table for its padding"}}) {
      WriteFile(dir.path() + name, bytes);
      const Outcome corrupted = VerifyPe({dir.path() + name, "--integrity-only"}, dir.path());
      EXPECT_EQ(corrupted.exit_status, 1) << name << ": " << corrupted.out;
      EXPECT_NE(corrupted.err.find(mentions), std::string::npos) << name << ": " << corrupted.err;
      EXPECT_EQ(VerifyPe({dir.path() + name, "--trusted", accepting}, dir.path()).exit_status, 1) << name;
    }
    // Firmware admits an image by any one entry that verifies: one bit of the digest shim's second
    // entry signed changed leaves the first accepted, while --integrity-only asks for every entry.
    if (result["signatures"].size() == 2) {
      const std::string entry1_digest = result["signatures"][1]["signed_digest"].asString();
      const size_t entry1 = result["signatures"][1]["offset"].asUInt64();
      std::string raw;
      for (size_t i = 0; i + 1 < entry1_digest.size(); i += 2) {
        raw += static_cast<char>(std::stoi(entry1_digest.substr(i, 2), nullptr, 16));
      }
      std::string second_changed = pe;
      const size_t digest_at = second_changed.find(raw, entry1);
      ASSERT_NE(digest_at, std::string::npos);
      second_changed[digest_at] ^= 1;
      WriteFile(dir.path() + "second-changed.efi", second_changed);
      const Outcome one = VerifyPe({dir.path() + "second-changed.efi", "--trusted", accepting, "--json"}, dir.path());
      EXPECT_EQ(one.exit_status, 0) << one.out;
      const Json::Value one_result = ParseJson(one.out);
      EXPECT_EQ(one_result["accepted_by"]["entry"].asUInt(), 0u);
      EXPECT_FALSE(one_result["signatures"][1]["digest_matches"].asBool());
      EXPECT_EQ(VerifyPe({dir.path() + "second-changed.efi", "--integrity-only"}, dir.path()).exit_status, 1);
    }
    const std::string single = dir.path() + "single.efi";
    WriteFile(single, FirstEntryOnly(pe));
    for (const Json::Value &signature : result["signatures"]) {
      EXPECT_EQ(signature["image_digest"].asString(), OsslsigncodeDigest(single, dir.path()));
    }
    const std::string ossl = RunProgram("osslsigncode", {"verify", "-in", single}, dir.path()).out;
    EXPECT_NE(ossl.find("CN=" + first["signer"].asString()), std::string::npos)
        << "osslsigncode names another signer than " << first["signer"] << ":\n" << ossl;

    if (sbverify) {
      const Outcome list = RunProgram("sbverify", {"--list", image}, dir.path());
      EXPECT_NE(list.out.find("CN=" + first["signer"].asString()), std::string::npos) << list.out;
    }
  }
}

}  // namespace

namespace {

// --any-trust lets an anchor meet any carried certificate: an image signed by a fresh self-signed key
// that carries root.der beside its chain passes so, and the closing line says that no trusted
// certificate vouched for the signer; the genuine image under the same options reads as before.
TEST(VerifyPeCommandTest, AnyTrustMatchOnlyIsNoFirmwareAcceptance) {
  TempDir dir;
  const std::string d = dir.path(), root = kFixtures + "root.der";
  if (!Available("osslsigncode", d)) GTEST_SKIP() << "osslsigncode is not installed";
  ASSERT_EQ(RunProgram("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "key.pem", "-out",
                                   d + "self.pem", "-subj", "/CN=Fresh Self-Signed", "-days", "30"},
                       d).exit_status, 0);
  ASSERT_EQ(RunProgram("openssl", {"x509", "-inform", "DER", "-in", root, "-out", d + "root.pem"}, d).exit_status, 0);
  ASSERT_EQ(RunProgram("osslsigncode", {"sign", "-certs", d + "self.pem", "-key", d + "key.pem", "-ac", d + "root.pem",
                                        "-h", "sha256", "-in", kFixtures + "image.efi", "-out", d + "forged.efi"},
                       d).exit_status, 0);
  const std::string forged = d + "forged.efi", genuine = kFixtures + "authenticode-sha256.efi";
  const std::string match_only = "PASSED (an --any-trust match only, not a firmware acceptance): entry 0 carries, "
                                 "outside its signer's chain, a certificate that meets " + root +
                                 ", but no trusted certificate vouched for its signer, so firmware would not accept "
                                 "the image on that basis\n";
  struct Case {
    std::string image;
    bool any_trust;
    int exit_status;
    std::string closing;  // the text's last line
  };
  for (const Case &c : std::vector<Case>{
           {forged, true, 0, match_only},
           {forged, false, 1, "FAILED: " + root + " accepts no signature (entry 0 under " + root +
                                  ": no certificate of the chain meets the anchor)\n"},
           {genuine, true, 0, "PASSED: entry 0 is accepted by " + root + "\n"},
       }) {
    std::vector<std::string> args = {c.image, "--trusted", root};
    if (c.any_trust) args.push_back("--any-trust");
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome text = VerifyPe(args, d);
    EXPECT_EQ(text.exit_status, c.exit_status) << text.err;
    ASSERT_GE(text.out.size(), c.closing.size());
    EXPECT_EQ(text.out.substr(text.out.size() - c.closing.size()), c.closing) << text.out;
    args.push_back("--json");
    const Json::Value result = ParseJson(VerifyPe(args, d).out);
    EXPECT_EQ(result["passed"].asBool(), c.exit_status == 0);
    if (c.exit_status == 0) {
      EXPECT_EQ(result["accepted_by"]["anchor"].asString(), root);
      EXPECT_EQ(result["accepted_by"]["by_signer_chain"].asBool(), c.image == genuine) << result["accepted_by"];
    }
  }
}

}  // namespace

namespace {

// The headers are read first: 2 GiB that are no PE (sparse zeros) are refused at once, without reading
// the rest; an image from a pipe is read whole and checked as the same file is.
TEST(VerifyPeCommandTest, ReadsHeadersFirst) {
  TempDir dir;
  const std::string zeros = dir.path() + "zeros";
  ASSERT_EQ(RunProgram("truncate", {"-s", "2G", zeros}, dir.path()).exit_status, 0);
  struct Case {
    // A whole shell command line, because the cases need pipes and redirection. A pipeline returns
    // the status of its last command, so verify-pe has to stand last for exit_status to be its
    // own.
    std::string line;
    int exit_status;
    std::string err_has;
    std::string out_has;
  };
  const std::string image = kFixtures + "authenticode-sha256.efi", root = kFixtures + "root.der";
  // CRYPTOSVC_PATH is a string literal that joins with the literals beside it. The second and
  // third rows feed the same image through a pipe and through a redirected file and expect the
  // same result; the last sends only its first 100 bytes, too few for the headers.
  const Case cases[] = {
      {CRYPTOSVC_PATH " verify-pe '" + zeros + "'", 1, "no MZ signature in the DOS header", ""},
      {"cat '" + image + "' | " CRYPTOSVC_PATH " verify-pe - --trusted '" + root + "'", 0, "", "root.der: accepted"},
      {CRYPTOSVC_PATH " verify-pe - --trusted '" + root + "' < '" + image + "'", 0, "", "root.der: accepted"},
      {"head -c 100 '" + image + "' | " CRYPTOSVC_PATH " verify-pe -", 1, "leaves no room for the PE signature and COFF header in 100 bytes", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    // The clock covers the shell and the whole pipeline, not the check alone, so the limit below
    // leaves room for start-up.
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = RunProgram("sh", {"-c", c.line}, dir.path());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.err;
    EXPECT_NE(outcome.err.find(c.err_has), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.out.find(c.out_has), std::string::npos) << outcome.out;
    // Reading the 2 GiB took 4.7 s; the headers alone take nothing.
    EXPECT_LT(seconds, 2.0);
  }
  // A file refused unread and a failed verdict give their reason under the same key.
  const Json::Value refused = ParseJson(VerifyPe({zeros, "--json"}, dir.path()).out);
  // Uses the sparse file again: even when an image is refused at its headers, --json must still
  // produce a parseable object with the reason and passed set to false.
  EXPECT_EQ(refused["reason"].asString(), "no MZ signature in the DOS header");
  EXPECT_FALSE(refused.isMember("error"));
  EXPECT_FALSE(refused["passed"].asBool());
}

}  // namespace

namespace {

// Bytes as one PEM block of the given type.
std::string PemBlock(const std::string &type, const std::string &der) {
  // Unlike ToPem this does not parse its input, so it can wrap other types and even bytes that are
  // no valid structure, such as the 40 letters used for key.pem.
  BIO *bio = BIO_new(BIO_s_mem());
  PEM_write_bio(bio, type.c_str(), "", reinterpret_cast<const unsigned char *>(der.data()), static_cast<long>(der.size()));
  char *text = nullptr;
  const long size = BIO_get_mem_data(bio, &text);
  std::string pem(text, static_cast<size_t>(size));
  BIO_free(bio);
  return pem;
}

// Trust files as people keep them: DER, PEM, PEM bundles (each certificate an anchor of its own, the
// file passing when one of them accepts), and the files that must not count as an anchor at all.
TEST(VerifyPeCommandTest, TrustFiles) {
  TempDir dir;
  const std::string root = ReadFile(kFixtures + "root.der"), unrelated = ReadFile(kFixtures + "unrelated.der");
  const std::string tsa = ReadFile(kFixtures + "tsa-ca.der");
  WriteFile(dir.path() + "empty.der", "");
  WriteFile(dir.path() + "text.der", "not a certificate\n");
  // Refused by its size before a byte of it is read (sparse, so it costs nothing).
  ASSERT_EQ(RunProgram("truncate", {"-s", "300M", dir.path() + "huge.der"}, dir.path()).exit_status, 0);
  WriteFile(dir.path() + "bundle.pem", "a comment\n" + ToPem(unrelated) + ToPem(root));
  WriteFile(dir.path() + "unrelated-bundle.pem", ToPem(unrelated) + ToPem(tsa));
  WriteFile(dir.path() + "tsa-bundle.pem", ToPem(root) + ToPem(tsa));
  WriteFile(dir.path() + "key.pem", PemBlock("PUBLIC KEY", std::string(40, 'k')));
  WriteFile(dir.path() + "broken.pem", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n");
  WriteFile(dir.path() + "sequence.der", std::string("\x30\x03\x02\x01\x01", 5));
  // The root with one octet of its TBSCertificate's length changed: still PEM, no longer a certificate.
  std::string spoilt = root;
  spoilt[5] ^= 0x01;
  WriteFile(dir.path() + "bad-cert.pem", "a comment\n" + ToPem(unrelated) + PemBlock("CERTIFICATE", spoilt));
  const std::string image = kFixtures + "authenticode-ts-sha256.efi", d = dir.path();
  const std::string sv = "EFI_SECURITY_VIOLATION", ok = "EFI_SUCCESS";
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    std::vector<std::string> verdicts;  // with exit status 2: the message instead
  };
  const Case cases[] = {
      {{"--trusted", d + "empty.der"}, 2, {"--trusted '" + d + "empty.der' is empty"}},
      {{"--trusted", d + "missing.der"}, 2, {"cannot read '" + d + "missing.der'"}},
      {{"--trusted", d + "text.der"}, 2, {"'" + d + "text.der' is not a certificate (neither PEM nor one DER element)"}},
      // One DER element, or a PEM CERTIFICATE block, that the driver's parser refuses.
      {{"--trusted", d + "sequence.der"}, 2,
       {"'" + d + "sequence.der' is not a certificate: the driver refuses it: "}},
      {{"--trusted", d + "bad-cert.pem"}, 2, {"'" + d + "bad-cert.pem' is not a certificate ("}},
      {{"--trusted", kFixtures + "root.der", "--trusted", d + "bad-cert.pem"}, 2, {"is not a certificate"}},
      {{"--trusted", kFixtures + "root.der", "--timestamp-trusted", d + "sequence.der"}, 2, {"is not a certificate"}},
      {{"--trusted", d + "huge.der"}, 2, {"holds 314572800 octets, more than the 268435456 this option reads"}},
      {{"--trusted", d + "key.pem"}, 2, {"is not a certificate: it holds no CERTIFICATE block"}},
      {{"--trusted", d + "broken.pem"}, 2, {"'" + d + "broken.pem' is not a certificate: not valid PEM"}},
      {{"--trusted", kFixtures + "root.der", "--trusted", d + "empty.der"}, 2, {"is empty"}},
      {{"--timestamp-trusted", d + "empty.der", "--trusted", kFixtures + "root.der"}, 2, {"is empty"}},
      {{"--trusted", d + "bundle.pem"}, 0, {"bundle.pem#1:" + sv, "bundle.pem#2:" + ok}},
      {{"--trusted", d + "unrelated-bundle.pem"}, 1, {"unrelated-bundle.pem#1:" + sv, "unrelated-bundle.pem#2:" + sv}},
      {{"--trusted", d + "bundle.pem", "--timestamp-trusted", d + "tsa-bundle.pem"}, 0,
       {"bundle.pem#1:" + sv, "bundle.pem#2:" + ok}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {image, "--json"});
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome outcome = VerifyPe(args, dir.path());
    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.err;
    if (c.exit_status == 2) {
      EXPECT_NE(outcome.err.find(c.verdicts.front()), std::string::npos) << outcome.err;
      EXPECT_EQ(outcome.out, "");
      continue;
    }
    const Json::Value result = ParseJson(outcome.out);
    EXPECT_EQ(Verdicts(result), c.verdicts);
    if (c.exit_status == 1) {
      EXPECT_EQ(result["reason"].asString(),
                d + "unrelated-bundle.pem accepts no signature (entry 0 under " + d +
                    "unrelated-bundle.pem#1: no certificate of the chain meets the anchor; under " + d +
                    "unrelated-bundle.pem#2: no certificate of the chain meets the anchor)");
    }
  }
  const Outcome text = VerifyPe({image, "--trusted", d + "bundle.pem", "--timestamp-trusted", d + "tsa-bundle.pem"}, d);
  EXPECT_NE(text.out.find("trusted by " + d + "tsa-bundle.pem#2"), std::string::npos) << text.out;
}

// The other subcommands that read a certificate or a SignedData take PEM as well as DER, and refuse
// an empty trust file.
TEST(VerifyPeCommandTest, PemForCertOpAndTrustAnchors) {
  TempDir dir;
  const std::string d = dir.path();
  const std::string root = ReadFile(kFixtures + "root.der");
  WriteFile(d + "root.pem", ToPem(root));
  // The same certificate twice still counts as two blocks. cert-op takes exactly one anchor from
  // the file, where verify-pe treats each block of a bundle as an anchor of its own.
  WriteFile(d + "two.pem", ToPem(root) + ToPem(root));
  WriteFile(d + "empty", "");
  WriteFile(d + "detached.pem", PemBlock("PKCS7", ReadFile(kFixtures + "detached-sha256.p7")));
  WriteFile(d + "signer.pem", ToPem(ReadFile(kFixtures + "signer.der")));
  unsigned char digest[32];
  const std::string data = ReadFile(kFixtures + "data.bin");
  // The detached signature does not carry its data, so the digest of data.bin is computed here and
  // handed over with --input-hex. The length output may be null because SHA-256 always fills the
  // 32 bytes.
  EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_sha256(), nullptr);
  const std::string data_digest = Hex(std::string(reinterpret_cast<char *>(digest), 32));
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    std::string output_has;
  };
  // PEM and DER are swapped between the anchor and the data, so each side is tried in both forms.
  // The last two rows do the same for verify-anchor, whose anchor options come before the
  // subcommand, and also show that the key type is taken in upper and lower case.
  const Case cases[] = {
      {{"cert-op", "--op", "1", "--data", kFixtures + "detached-sha256.p7", "--trusted", d + "root.pem", "--input-hex",
        data_digest}, 0, "\"status\":\"EFI_SUCCESS\""},
      {{"cert-op", "--op", "1", "--data", d + "detached.pem", "--trusted", kFixtures + "root.der", "--input-hex",
        data_digest}, 0, "\"status\":\"EFI_SUCCESS\""},
      {{"cert-op", "--op", "19", "--data", d + "signer.pem", "--output-buffer", "64"}, 0, "Fixture Signer"},
      {{"cert-op", "--op", "1", "--data", d + "detached.pem", "--trusted", d + "empty"}, 2, "is empty"},
      {{"cert-op", "--op", "1", "--data", d + "detached.pem", "--trusted", d + "two.pem"}, 2, "holds 2 PEM blocks"},
      {{"--anchor-type", "x509", "--anchor-file", d + "root.pem", "verify-anchor", "--key-type", "X509", "--key-file",
        kFixtures + "root.der"}, 0, "\"status\":\"EFI_SUCCESS\""},
      {{"--anchor-type", "x509", "--anchor-file", kFixtures + "root.der", "verify-anchor", "--key-type", "x509",
        "--key-file", d + "root.pem"}, 0, "\"status\":\"EFI_SUCCESS\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome outcome = RunProgram(CRYPTOSVC_PATH, c.args, d);
    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.err;
    // Refusals with status 2 are written to standard error, results to standard output, so the
    // text is looked for in the matching stream.
    EXPECT_NE((c.exit_status == 2 ? outcome.err : outcome.out).find(c.output_has), std::string::npos)
        << outcome.out << outcome.err;
  }
}

}  // namespace

namespace {

// The image with its certificate table replaced by one entry holding p7, laid out as osslsigncode
// does (dwLength with the padding to 8, the directory size the same).
std::string WithTable(const std::string &pe, const std::string &p7) {
  const Layout at = LayoutOf(pe);
  // Room for the entry's 8-byte header: a 4-byte length, then a 2-byte revision and a 2-byte type,
  // filled in once the total size is known.
  std::string entry(8, '\0');
  entry += p7;
  // Rounds header and content up to a multiple of 8: a p7 of 1501 bytes makes 1509, padded to
  // 1512. The mask is a size_t because a 32-bit one would clear the upper half of the size.
  entry.resize((entry.size() + 7) & ~size_t{7}, '\0');
  // Must come after the resize, as the length stored here is to include the padding.
  PutU32(&entry, 0, static_cast<uint32_t>(entry.size()));
  PutU16(&entry, 4, 0x0200);
  PutU16(&entry, 6, 0x0002);
  // Everything from the old table onward is dropped and the new entry starts at the same offset.
  // So only the directory's size needs updating, and the image digest stays valid for signatures
  // made over it.
  std::string copy = pe.substr(0, at.table) + entry;
  PutU32(&copy, at.table_entry + 4, static_cast<uint32_t>(entry.size()));
  return copy;
}

// Without an anchor the run fails and names the skipped step; --integrity-only asks for signatures
// and digests alone, and refuses what would check trust.
TEST(VerifyPeCommandTest, NoAnchorAndIntegrityOnly) {
  TempDir dir;
  std::string tampered = ReadFile(kFixtures + "authenticode-sha256.efi");
  tampered[0x400] ^= 1;
  WriteFile(dir.path() + "tampered.efi", tampered);
  const std::string image = kFixtures + "authenticode-sha256.efi", root = kFixtures + "root.der";
  const std::string skipped =
      "no anchor given, so the trust check was skipped (signatures and digests are intact); give --trusted or "
      "--tbs-digest, or --integrity-only to check those alone";
  const std::string changed =
      "the image's sha256 digest differs from the one entry 0 signed: the image was changed after signing (the driver: caller's "
      "digest differs)";
  // The last octet of the signature value (authenticode-sha256.p7 ends with it) changed in the
  // certificate table, which the image digest does not cover.
  std::string bad_signature = ReadFile(image);
  const std::string p7 = ReadFile(kFixtures + "authenticode-sha256.p7");
  const size_t at = bad_signature.find(p7);
  ASSERT_NE(at, std::string::npos);
  bad_signature[at + p7.size() - 1] ^= 1;
  WriteFile(dir.path() + "bad-signature.efi", bad_signature);
  // Refusals for the driver's rules, told apart by OpenSSL's check of the same signature: a NULL
  // inside the signed SpcIndirectDataContent (OpenSSL verifies the signature), one in the
  // encapContentInfo (OpenSSL cannot read the SignedData), and a signature that does not verify.
  const std::string rules =
      "entry 0 is refused by the driver: SpcIndirectDataContent malformed; OpenSSL verifies its signature";
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    std::string reason;  // with exit status 2: the message on stderr
  };
  const Case cases[] = {
      {{image}, 1, skipped},
      {{image, "--integrity-only"}, 0, ""},
      {{dir.path() + "tampered.efi"}, 1, changed},
      {{dir.path() + "tampered.efi", "--integrity-only"}, 1, changed},
      {{kFixtures + "forged/cert-reuse.efi", "--integrity-only"}, 1,
       "entry 0 signs no image digest (its content is no SpcIndirectDataContent), so it cannot cover this image "
       "(the driver: caller's data given for content that does not bind it)"},
      {{kFixtures + "image.efi", "--integrity-only"}, 1, "the image carries no PKCS#7 signature"},
      {{kFixtures + "trailing/indirect-data.efi", "--integrity-only"}, 1, rules},
      {{kFixtures + "trailing/digest-info.efi"}, 1, rules},
      {{kFixtures + "trailing/indirect-data-signed.efi", "--integrity-only"}, 0, ""},
      {{kFixtures + "trailing/encap-indirect-data.efi", "--integrity-only"}, 1,
       "entry 0 is refused by the driver: SignedData encapContentInfo malformed"},
      {{dir.path() + "bad-signature.efi", "--integrity-only"}, 1,
       "the signature of entry 0 does not verify (the driver: signature does not verify)"},
      {{image, "--integrity-only", "--trusted", root}, 2, "does not go with --trusted"},
      {{image, "--integrity-only", "--any-trust"}, 2, "does not go with --any-trust"},
      {{image, "--integrity-only", "--timestamp-trusted", root}, 2, "does not go with --timestamp-trusted"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const Outcome outcome = VerifyPe(args, dir.path());
    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.err;
    if (c.exit_status == 2) {
      EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << outcome.err;
      continue;
    }
    const Json::Value result = ParseJson(outcome.out);
    EXPECT_EQ(result["reason"].asString(), c.reason);
    EXPECT_EQ(result["integrity_only"].asBool(), std::find(args.begin(), args.end(), "--integrity-only") != args.end());
  }
  const Outcome text = VerifyPe({image}, dir.path());
  EXPECT_NE(text.out.find("  signature   verifies, binding the image digest; no anchor given, trust not checked\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\nFAILED: " + skipped + "\n"), std::string::npos) << text.out;
}

// "none that verifies" only for a token that is there and fails; "no time-stamp" when there is none;
// a time only as trusted when --timestamp-trusted verified it. The tokens are the fixtures' own, in
// the table of the signed fixture image (each signs the same image digest).
TEST(VerifyPeCommandTest, TimeStampStates) {
  TempDir dir;
  const std::string pe = ReadFile(kFixtures + "authenticode-sha256.efi");
  const std::string tsa = kFixtures + "tsa-ca.der", root = kFixtures + "root.der";
  struct Case {
    const char *p7;
    std::vector<std::string> args;
    std::string state;
    std::string text;
  };
  const Case cases[] = {
      {"authenticode-sha256", {}, "no time-stamp", "no time-stamp"},
      {"authenticode-ts-sha256", {}, "untrusted", "2026-12-22T20:41:44Z, untrusted (no --timestamp-trusted given)"},
      {"authenticode-ts-sha256", {"--timestamp-trusted", tsa}, "trusted", "2026-12-22T20:41:44Z, trusted by " + tsa},
      {"authenticode-ts-bad-signature", {}, "none that verifies", "none that verifies: signature does not verify"},
      {"authenticode-ts-bad-signature", {"--timestamp-trusted", tsa}, "none that verifies",
       "none that verifies: signature does not verify"},
      {"authenticode-ts-wrong-imprint", {}, "none that verifies", "none that verifies: time-stamp imprint differs"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.p7) + " " + ::testing::PrintToString(c.args));
    WriteFile(dir.path() + "image.efi", WithTable(pe, ReadFile(kFixtures + c.p7 + ".p7")));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {dir.path() + "image.efi", "--trusted", root});
    const Outcome text = VerifyPe(args, dir.path());
    EXPECT_NE(text.out.find("  time-stamp  " + c.text + "\n"), std::string::npos) << text.out;
    args.push_back("--json");
    const Json::Value result = ParseJson(VerifyPe(args, dir.path()).out);
    EXPECT_EQ(result["signatures"][0]["time_stamp"]["state"].asString(), c.state);
    EXPECT_EQ(result["signatures"][0]["verdicts"][0]["status"].asString(), "EFI_SUCCESS");
  }
}

// Signatures nested in the first SignerInfo (1.3.6.1.4.1.311.2.4.1, as osslsigncode sign -nest
// writes them) are listed and each checked as an entry is; firmware decides by the entries alone, so
// they never make a run pass.
TEST(VerifyPeCommandTest, NestedSignatures) {
  TempDir dir;
  const std::string d = dir.path();
  if (!Available("osslsigncode", d)) GTEST_SKIP() << "osslsigncode is not installed";
  ASSERT_EQ(RunProgram("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "key.pem", "-out",
                                   d + "nested.pem", "-subj", "/CN=Nested Test Signer", "-days", "2"},
                       d).exit_status,
            0);
  const std::string root = kFixtures + "root.der";
  ASSERT_EQ(RunProgram("osslsigncode", {"sign", "-nest", "-h", "sha256", "-certs", d + "nested.pem", "-key",
                                        d + "key.pem", "-in", kFixtures + "authenticode-sha256.efi", "-out",
                                        d + "nested.efi"},
                       d).exit_status,
            0);
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    std::vector<std::string> nested_verdicts;
    std::string outcome;
  };
  const std::string sv = "EFI_SECURITY_VIOLATION", ok = "EFI_SUCCESS";
  const Case cases[] = {
      {{"--integrity-only"}, 0, {"-:" + ok}, "verified"},
      {{"--trusted", root}, 0, {"root.der:" + sv}, "refused"},
      {{"--trusted", d + "nested.pem"}, 1, {"nested.pem:" + ok}, "verified"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {d + "nested.efi", "--json"});
    const Outcome outcome = VerifyPe(args, d);
    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.err;
    const Json::Value result = ParseJson(outcome.out);
    ASSERT_EQ(result["signatures"].size(), 1u);
    EXPECT_EQ(result["signatures"][0]["signer"].asString(), "Fixture Signer");
    const Json::Value &nested = result["signatures"][0]["nested"];
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0]["outcome"].asString(), c.outcome);
    EXPECT_EQ(nested[0]["signer"].asString(), "Nested Test Signer");
    EXPECT_TRUE(nested[0]["digest_matches"].asBool());
    Json::Value as_entries;
    as_entries["signatures"].append(nested[0]);
    EXPECT_EQ(Verdicts(as_entries), c.nested_verdicts);
    if (c.exit_status == 1) {
      EXPECT_EQ(result["reason"].asString(), d + "nested.pem accepts no signature (entry 0 under " + d +
                                                 "nested.pem: no certificate of the chain meets the anchor)");
    }
  }
  const Outcome text = VerifyPe({d + "nested.efi", "--trusted", root}, d);
  EXPECT_NE(text.out.find("  nested signature 1 (1.3.6.1.4.1.311.2.4.1): refused, not counted by firmware\n"
                          "    digest      sha256 "),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("    signer      Nested Test Signer\n"), std::string::npos) << text.out;
}

}  // namespace

namespace {

// ---- A platform's verdict: --db, --dbx, --dbt ----

// GUIDs in their wire octets, as EFI_SIGNATURE_LIST types.
const std::string kX509Sha256Type("\x92\xa4\xd2\x3b\xc0\x96\x79\x40\xb4\x20\xfc\xf9\x8e\xf1\x03\xed", 16);
const std::string kSha256Type("\x26\x16\xc4\xc1\x4c\x50\x92\x40\xac\xa9\x41\xf9\x36\x93\x43\x28", 16);
const std::string kSha384Type("\x07\x53\x3e\xff\xd0\x9f\xc9\x48\x85\xf1\x8a\xd5\x6c\x70\x1e\x01", 16);

// One EFI_SIGNATURE_LIST of one entry (owner zero), made here without the tool.
std::string OneEntryList(const std::string &type, const std::string &data) {
  std::string list = type + std::string(12, '\0') + std::string(16, '\0') + data;
  PutU32(&list, 16, static_cast<uint32_t>(list.size()));
  PutU32(&list, 24, static_cast<uint32_t>(16 + data.size()));
  return list;
}

// The same database as efivarfs shows it: the attributes (NV, BS, RT, time-based authenticated) first.
std::string Efivarfs(const std::string &esl) { return std::string("\x27\0\0\0", 4) + esl; }

std::string Der(const std::string &pem_path, const std::string &dir) {
  const std::string der = dir + "cert.der";
  EXPECT_EQ(RunProgram("openssl", {"x509", "-in", pem_path, "-outform", "DER", "-out", der}, dir).exit_status, 0);
  return ReadFile(der);
}

// The subject and DER of the signer of a DER PKCS#7 SignedData, read by OpenSSL.
std::pair<std::string, std::string> SignerOf(const std::string &p7_der) {
  const unsigned char *at = reinterpret_cast<const unsigned char *>(p7_der.data());
  PKCS7 *p7 = d2i_PKCS7(nullptr, &at, static_cast<long>(p7_der.size()));
  EXPECT_NE(p7, nullptr);
  if (p7 == nullptr) return {};
  STACK_OF(X509) *signers = PKCS7_get0_signers(p7, nullptr, 0);
  std::pair<std::string, std::string> result;
  if (signers != nullptr && sk_X509_num(signers) == 1) {
    X509 *signer = sk_X509_value(signers, 0);
    char name[512] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(signer), NID_commonName, name, sizeof(name));
    unsigned char *der = nullptr;
    const int size = i2d_X509(signer, &der);
    result = {name, std::string(reinterpret_cast<char *>(der), static_cast<size_t>(size))};
    OPENSSL_free(der);
  }
  sk_X509_free(signers);
  PKCS7_free(p7);
  return result;
}

struct PlatformCase {
  std::string what;
  std::string image;
  std::string db;   // file names in the test's directory; db "" with trusted set for --trusted
  std::string dbx;
  std::string dbt;  // "" for none
  int exit_status;
  std::string decided_by;
  std::string field;  // of platform.entry, or "db_certificate"; "" for none
  std::string value;
};

// Runs a case with its databases as .esl files and again as efivarfs files: the same verdict, the
// same deciding entry, the format told apart.
void CheckPlatformCase(const PlatformCase &c, const std::string &d, const std::vector<std::string> &extra = {}) {
  for (const bool efivarfs : {false, true}) {
    SCOPED_TRACE(c.what + (efivarfs ? " (efivarfs)" : " (esl)"));
    auto file = [&](const std::string &name) {
      if (!efivarfs || name.empty()) return d + name;
      WriteFile(d + name + ".var", Efivarfs(ReadFile(d + name)));
      return d + name + ".var";
    };
    std::vector<std::string> args = {c.image, "--json", "--dbx", file(c.dbx)};
    if (!c.db.empty()) args.insert(args.end(), {"--db", file(c.db)});
    if (!c.dbt.empty()) args.insert(args.end(), {"--dbt", file(c.dbt)});
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome outcome = VerifyPe(args, d);
    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.err << outcome.out;
    const Json::Value result = ParseJson(outcome.out);
    const Json::Value &platform = result["platform"];
    EXPECT_EQ(result["passed"].asBool(), c.exit_status == 0);
    EXPECT_EQ(platform["accepted"].asBool(), c.exit_status == 0);
    EXPECT_EQ(platform["decided_by"].asString(), c.decided_by) << platform;
    EXPECT_EQ(platform["dbx"]["format"].asString(), efivarfs ? "efivarfs" : "esl");
    if (efivarfs) EXPECT_EQ(platform["dbx"]["attributes"].asUInt(), 0x27u);
    if (c.field == "db_certificate") {
      EXPECT_EQ(platform["db_certificate"].asString(), c.value) << platform;
    } else if (!c.field.empty()) {
      EXPECT_EQ(platform["entry"][c.field].asString(), c.value) << platform;
    }
    if (c.exit_status != 0) EXPECT_EQ(result["reason"].asString(), platform["decision"].asString());
  }
}

// Each dbx entry type beside its control, on images signed by OVMF's snakeoil key (sbsign, as the
// Secure Boot run signs them) and on the fixtures; databases written by efitools where it writes that
// type (cert-to-efi-sig-list, hash-to-efi-sig-list, whose Authenticode digest is its own), the
// certificate hashes and SHA-384 digests made here.
TEST(VerifyPeCommandTest, PlatformDatabasesDecide) {
  TempDir dir;
  const std::string d = dir.path();
  const std::string key = "/usr/share/ovmf/PkKek-1-snakeoil.key", cert = "/usr/share/ovmf/PkKek-1-snakeoil.pem";
  for (const char *tool : {"sbsign", "cert-to-efi-sig-list", "hash-to-efi-sig-list"}) {
    if (!Available(tool, d)) GTEST_SKIP() << tool << " is not installed";
  }
  if (!std::filesystem::exists(key)) GTEST_SKIP() << "OVMF's snakeoil key is missing";
  const std::string script =
      "openssl rsa -in " + key + " -passin pass:snakeoil -out s.key && sbsign --key s.key --cert " + cert +
      " --output s.efi " + kFixtures + "image.efi && cert-to-efi-sig-list " + cert + " snakeoil.esl && " +
      "hash-to-efi-sig-list s.efi s-digest.esl && hash-to-efi-sig-list " + kFixtures +
      "image.efi image-digest.esl && " +
      "for c in root intermediate signer unrelated tsa-ca; do openssl x509 -inform DER -in " + kFixtures +
      "$c.der -out $c.pem && cert-to-efi-sig-list $c.pem $c.esl || exit 1; done";
  ASSERT_EQ(RunProgram("sh", {"-c", "cd '" + d + "' && { " + script + "; } >/dev/null 2>&1"}, d).exit_status, 0);
  WriteFile(d + "empty", "");
  const std::string snakeoil = Der(cert, d);
  WriteFile(d + "snakeoil-tbs.esl", OneEntryList(kX509Sha256Type, TbsSha256(snakeoil) + std::string(16, '\0')));
  WriteFile(d + "intermediate-tbs.esl",
            OneEntryList(kX509Sha256Type, TbsSha256(ReadFile(kFixtures + "intermediate.der")) + std::string(16, '\0')));
  WriteFile(d + "sha384.esl", OneEntryList(kSha384Type, ReadFile(kFixtures + "authenticode-sha384.digest")));
  // The fixture signer revoked an hour after the genTime of authenticode-ts-sha256's token (2026-12-22
  // 20:41:44Z, timestamps.txt), and one second before it.
  auto revoked_at = [&](int hour, int minute, int second) {
    std::string time(16, '\0');
    PutU16(&time, 0, 2026);
    time[2] = 12, time[3] = 22, time[4] = static_cast<char>(hour), time[5] = static_cast<char>(minute);
    time[6] = static_cast<char>(second);
    return OneEntryList(kX509Sha256Type, TbsSha256(ReadFile(kFixtures + "signer.der")) + time);
  };
  WriteFile(d + "signer-tbs-later.esl", revoked_at(21, 41, 44));
  WriteFile(d + "signer-tbs-earlier.esl", revoked_at(20, 41, 43));
  std::string other_digest = ReadFile(d + "s-digest.esl");
  other_digest.back() ^= 1;
  WriteFile(d + "other-digest.esl", other_digest);
  const std::string s = d + "s.efi", fixture = kFixtures + "authenticode-sha256.efi";
  const std::string ts = kFixtures + "authenticode-ts-sha256.efi";
  const std::string s_digest = Hex(ReadFile(d + "s-digest.esl").substr(28 + 16));
  // PkKek-1-snakeoil.pem's subject, which has no commonName, as code 19 writes it.
  const std::string snakeoil_cn = "C=US, ST=Colorado, L=Fort Collins, O=SnakeOil";
  const std::string root_cn = "Fixture Root CA";
  const PlatformCase cases[] = {
      {"snakeoil, nothing revoked", s, "snakeoil.esl", "empty", "", 0, "db-certificate", "subject", snakeoil_cn},
      {"snakeoil, another digest revoked", s, "snakeoil.esl", "other-digest.esl", "", 0, "db-certificate", "", ""},
      {"snakeoil, unrelated revoked", s, "snakeoil.esl", "unrelated.esl", "", 0, "db-certificate", "", ""},
      {"snakeoil, its image digest revoked", s, "snakeoil.esl", "s-digest.esl", "", 1, "dbx-digest", "digest",
       s_digest},
      {"snakeoil, its certificate revoked", s, "snakeoil.esl", "snakeoil.esl", "", 1, "dbx-certificate", "subject",
       snakeoil_cn},
      {"snakeoil, its TBS hash revoked", s, "snakeoil.esl", "snakeoil-tbs.esl", "", 1, "dbx-certificate-hash",
       "tbs_hash", Hex(TbsSha256(snakeoil))},
      {"unsigned, its digest in db", kFixtures + "image.efi", "image-digest.esl", "empty", "", 0, "db-digest",
       "digest", s_digest},
      {"unsigned, not in db", kFixtures + "image.efi", "snakeoil.esl", "empty", "", 1, "nothing", "", ""},
      {"fixture under snakeoil", fixture, "snakeoil.esl", "empty", "", 1, "nothing", "", ""},
      {"fixture, root in db", fixture, "root.esl", "empty", "", 0, "db-certificate", "subject", root_cn},
      {"fixture, intermediate revoked", fixture, "root.esl", "intermediate.esl", "", 1, "dbx-certificate", "subject",
       "Fixture Intermediate CA"},
      {"fixture, intermediate's TBS hash revoked", fixture, "root.esl", "intermediate-tbs.esl", "", 1,
       "dbx-certificate-hash", "certificate_subject", "Fixture Intermediate CA"},
      {"fixture, its SHA-384 digest revoked", fixture, "root.esl", "sha384.esl", "", 1, "dbx-digest", "type",
       "EFI_CERT_SHA384"},
      {"fixture, the db root's TBS hash revoked", fixture, "root.esl",
       "root-tbs.esl", "", 1, "dbx-certificate-hash", "certificate_subject", root_cn},
      {"time-stamped before the revocation, TSA in dbt", ts, "root.esl", "signer-tbs-later.esl", "tsa-ca.esl", 0,
       "db-certificate", "subject", root_cn},
      {"time-stamped before the revocation, no dbt", ts, "root.esl", "signer-tbs-later.esl", "", 1,
       "dbx-certificate-hash", "revocation_time", "revoked at 2026-12-22T21:41:44Z"},
      {"time-stamped after the revocation, TSA in dbt", ts, "root.esl", "signer-tbs-earlier.esl", "tsa-ca.esl", 1,
       "dbx-certificate-hash", "certificate_subject", "Fixture Signer"},
  };
  WriteFile(d + "root-tbs.esl", OneEntryList(kX509Sha256Type, TbsSha256(ReadFile(kFixtures + "root.der")) +
                                                                 std::string(16, '\0')));
  for (const PlatformCase &c : cases) CheckPlatformCase(c, d);

  // The root's TBS hash in db allows nothing: firmware reads EFI_CERT_X509_SHA256 records in dbx only,
  // and the closing line points to no option that would read as if db took them.
  CheckPlatformCase({"fixture, only the root's TBS hash in db", fixture, "root-tbs.esl", "empty", "", 1, "nothing",
                     "", ""},
                    d);
  const Json::Value tbs_db = ParseJson(VerifyPe({fixture, "--json", "--db", d + "root-tbs.esl", "--dbx", d + "empty"}, d).out);
  EXPECT_EQ(tbs_db["reason"].asString(),
            "nothing in db allows the image (db holds no X.509 certificate to verify an entry under; db allows an "
            "image only by such a certificate or by the image's digest)");

  // After ExitBootServices and SetVirtualAddressMap, GetVariable reached through the converted table.
  CheckPlatformCase({"at runtime, nothing revoked", s, "snakeoil.esl", "empty", "", 0, "db-certificate", "subject",
                     snakeoil_cn},
                    d, {"--runtime"});
  CheckPlatformCase({"at runtime, its TBS hash revoked", s, "snakeoil.esl", "snakeoil-tbs.esl", "", 1,
                     "dbx-certificate-hash", "tbs_hash", Hex(TbsSha256(snakeoil))},
                    d, {"--runtime"});

  // --trusted stands for db.
  CheckPlatformCase({"--trusted, nothing revoked", s, "", "empty", "", 0, "db-certificate", "subject", snakeoil_cn},
                    d, {"--trusted", cert});
  CheckPlatformCase({"--trusted, the signer revoked", s, "", "snakeoil.esl", "", 1, "dbx-certificate", "subject",
                     snakeoil_cn},
                    d, {"--trusted", cert});

  const Outcome text = VerifyPe({s, "--db", d + "snakeoil.esl", "--dbx", d + "s-digest.esl"}, d);
  EXPECT_EQ(text.exit_status, 1);
  EXPECT_NE(text.out.find("dbx         " + d + "s-digest.esl (esl): 1 EFI_CERT_SHA256\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("decision    refused: dbx forbids the image by its digest: EFI_CERT_SHA256 " + s_digest +
                          " (dbx list 0 entry 0)\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  trusted     " + d + "snakeoil.esl#1: accepted\n"), std::string::npos) << text.out;
  const Outcome revoked = VerifyPe({s, "--db", d + "snakeoil.esl", "--dbx", d + "snakeoil-tbs.esl"}, d);
  EXPECT_NE(revoked.out.find("FAILED: dbx forbids entry 0: EFI_CERT_X509_SHA256 " + Hex(TbsSha256(snakeoil)) +
                             ", time zero: revoked always (dbx list 0 entry 0), is the TBSCertificate hash of '" +
                             snakeoil_cn + "' in entry 0's chain\n"),
            std::string::npos)
      << revoked.out;
}

// What is no database, and the options that do not go with one.
TEST(VerifyPeCommandTest, PlatformUsageErrors) {
  TempDir dir;
  const std::string d = dir.path(), image = kFixtures + "authenticode-sha256.efi", root = kFixtures + "root.der";
  WriteFile(d + "empty", "");
  WriteFile(d + "short", std::string(27, '\0'));
  std::string wrong_size = OneEntryList(kSha384Type, std::string(32, 'x'));
  WriteFile(d + "wrong-size", wrong_size);
  std::string update(40, '\0');  // an EFI_VARIABLE_AUTHENTICATION_2's start: EFI_TIME, dwLength, 0x0200, 0x0EF1
  update[21] = 0x02, update[22] = static_cast<char>(0xF1), update[23] = 0x0E;
  WriteFile(d + "update.auth", update);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--db", d + "empty"}, "give --dbx FILE too"},
      {{"--dbt", d + "empty"}, "give --dbx FILE too"},
      {{"--dbx", d + "empty"}, "--dbx needs a db: give --db FILE, or --trusted CERT"},
      {{"--db", d + "empty", "--dbx", d + "empty", "--trusted", root}, "--db and --trusted both name db"},
      {{"--trusted", root, "--dbx", d + "empty", "--tbs-digest", d + "empty"}, "--tbs-digest does not go with --dbx"},
      {{"--trusted", root, "--dbx", d + "empty", "--timestamp-trusted", root},
       "give the time-stamp authorities as --dbt"},
      {{"--trusted", root, "--dbx", d + "empty", "--any-trust"}, "--any-trust does not go with --dbx"},
      {{"--integrity-only", "--dbx", d + "empty"}, "does not go with --dbx"},
      {{"--trusted", root, "--dbx", d + "short"}, "--dbx '" + d + "short' is neither an EFI_SIGNATURE_LIST file nor"},
      {{"--trusted", root, "--dbx", d + "wrong-size"}, "EFI_CERT_SHA384 entries of 48 octets, not 64"},
      {{"--trusted", root, "--dbx", d + "update.auth"}, "it looks like a signed update (.auth)"},
      {{"--trusted", root, "--dbx", d + "missing"}, "cannot read '" + d + "missing'"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), image);
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome outcome = VerifyPe(args, d);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
}

// Debian's signed shim and GRUB under a db of the Microsoft UEFI CA 2011 (from the db of OVMF's
// Microsoft variable store) and the Debian Secure Boot CA (shim's .vendor_cert), as efivarfs shows
// it: both run; each is refused once dbx holds its SHA-256 image digest (osslsigncode's, of the image
// cut to its first entry: hash-to-efi-sig-list refuses these images), its signer's certificate or that
// certificate's TBS hash. Quietly skipped offline.
TEST(VerifyPeCommandTest, PlatformVerdictOnDebianSignedBinaries) {
  TempDir dir;
  const std::string d = dir.path();
  const std::string ms_vars = "/usr/share/OVMF/OVMF_VARS_4M.ms.fd";
  for (const char *tool : {"cert-to-efi-sig-list", "osslsigncode"}) {
    if (!Available(tool, d)) GTEST_SKIP() << tool << " is not installed";
  }
  if (!std::filesystem::exists(ms_vars)) GTEST_SKIP() << ms_vars << " is missing";
  const Outcome download =
      RunProgram("sh", {"-c", "cd '" + d + "' && apt-get download shim-signed grub-efi-amd64-signed >/dev/null 2>&1 && "
                              "for p in *.deb; do dpkg-deb -x \"$p\" x || exit 1; done"},
                 d);
  if (download.exit_status != 0) GTEST_SKIP() << "apt-get download failed (offline?)";
  const std::string edit = "python3 '" + std::string(CRYPTO_SOURCE_DIR) + "/scripts/pkcs7-der-edit.py'";
  const std::string shim = d + "x/usr/lib/shim/shimx64.efi.signed";
  const std::string grub = d + "x/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed";
  const std::string script =
      "n=$(" + edit + " store-x509 " + ms_vars + " db d719b2cb-3d3a-4596-a3bc-dad00e67656f ms) && i=0 && "
      "while [ $i -lt $n ]; do openssl x509 -inform DER -in ms-$i.der -noout -subject | "
      "grep -q 'Microsoft Corporation UEFI CA 2011' && openssl x509 -inform DER -in ms-$i.der -out ms-ca.pem; "
      "i=$((i+1)); done && test -f ms-ca.pem && " +
      edit + " pe-section " + shim + " .vendor_cert vendor.bin && " + edit + " vendor-cert vendor.bin debian-ca.der && "
      "openssl x509 -inform DER -in debian-ca.der -out debian-ca.pem && cert-to-efi-sig-list ms-ca.pem ms.esl && "
      "cert-to-efi-sig-list debian-ca.pem debian.esl && cat ms.esl debian.esl > db.esl && "
      "printf '\\047\\000\\000\\000' > db.var && cat db.esl >> db.var && : > empty";
  ASSERT_EQ(RunProgram("sh", {"-c", "cd '" + d + "' && { " + script + "; } >/dev/null 2>&1"}, d).exit_status, 0);
  const struct {
    std::string image;
    std::string db_subject;
  } images[] = {{shim, "Microsoft Corporation UEFI CA 2011"}, {grub, "Debian Secure Boot CA"}};
  for (const auto &image : images) {
    SCOPED_TRACE(image.image);
    ASSERT_TRUE(std::filesystem::exists(image.image));
    ASSERT_EQ(RunProgram("sh", {"-c", "cd '" + d + "' && " + edit + " pe-extract '" + image.image + "' entry0.p7 0"}, d)
                  .exit_status,
              0);
    WriteFile(d + "single.efi", FirstEntryOnly(ReadFile(image.image)));
    const std::string digest = OsslsigncodeDigest(d + "single.efi", d);
    ASSERT_EQ(digest.size(), 64u);
    std::string digest_octets;
    for (size_t i = 0; i < digest.size(); i += 2) {
      digest_octets += static_cast<char>(std::stoi(digest.substr(i, 2), nullptr, 16));
    }
    WriteFile(d + "digest.esl", OneEntryList(kSha256Type, digest_octets));
    const auto [signer_cn, signer] = SignerOf(ReadFile(d + "entry0.p7"));
    ASSERT_FALSE(signer.empty());
    WriteFile(d + "signer.der", signer);
    ASSERT_EQ(RunProgram("sh", {"-c", "cd '" + d + "' && openssl x509 -inform DER -in signer.der -out signer.pem && "
                                      "cert-to-efi-sig-list signer.pem signer.esl"},
                         d).exit_status,
              0);
    WriteFile(d + "signer-tbs.esl", OneEntryList(kX509Sha256Type, TbsSha256(signer) + std::string(16, '\0')));
    const PlatformCase cases[] = {
        {"nothing revoked", image.image, "db.esl", "empty", "", 0, "db-certificate", "subject", image.db_subject},
        {"its image digest revoked", image.image, "db.esl", "digest.esl", "", 1, "dbx-digest", "digest", digest},
        {"its signer revoked", image.image, "db.esl", "signer.esl", "", 1, "dbx-certificate", "subject", signer_cn},
        {"its signer's TBS hash revoked", image.image, "db.esl", "signer-tbs.esl", "", 1, "dbx-certificate-hash",
         "certificate_subject", signer_cn},
    };
    for (const PlatformCase &c : cases) CheckPlatformCase(c, d);
    // The db file as efivarfs has it, beside the dbx .esl.
    const Json::Value result =
        ParseJson(VerifyPe({image.image, "--db", d + "db.var", "--dbx", d + "digest.esl", "--json"}, d).out);
    EXPECT_EQ(result["platform"]["db"]["format"].asString(), "efivarfs");
    EXPECT_EQ(result["platform"]["decided_by"].asString(), "dbx-digest");
    EXPECT_EQ(result["platform"]["entry"]["digest"].asString(), result["signatures"][0]["image_digest"].asString());
  }
}

}  // namespace
