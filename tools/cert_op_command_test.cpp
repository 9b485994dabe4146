// Black-box tests of cryptosvc cert-op: the binary is run and its one JSON line compared whole, with
// the expected offsets and digests worked out here from the fixture files (OpenSSL as the oracle).
#include <gtest/gtest.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/refusal.h"
#include "host/refusal_names.h"
#include "pkcs7/verdict_table_test_support.h"
#include "tools/tool_test_support.h"

namespace {

using tool_test::Hex;
using tool_test::kFixtures;
using tool_test::Outcome;
using tool_test::ReadFile;
using tool_test::RunCryptosvc;

std::string Sha256(const std::string &bytes) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char *>(digest), size);
}

std::string Fixture(const std::string &name) {
  const std::string bytes = ReadFile(kFixtures + name);
  EXPECT_FALSE(bytes.empty()) << "no fixture " << name;
  return bytes;
}

constexpr const char *kSuccess = "{\"status\":\"EFI_SUCCESS\",\"status_code\":\"0x0\"";
// What a success over detached content without its digest says on stderr.
constexpr const char *kUncheckedWarning =
    "cryptosvc: warning: the SignedData carries no content and no digest was given, so only its signed attributes "
    "were checked; give --content FILE or the digest as --input-*\n";
// What a success of code 4 or 12 under an anchor says on stderr: the anchor decided alone.
std::string TrustOnlyWarning(unsigned code) {
  return "cryptosvc: warning: code " + std::to_string(code) +
         " with an anchor checks only that the signer's chain meets it, not the signature, so no content or "
         "digest was checked; use verify (1) or verify-any-trust (10) for those\n";
}
// The answer for an empty Data: all bits set, a status without a name.
constexpr const char *kNoData = "{\"status\":\"0xFFFFFFFFFFFFFFFF\",\"status_code\":\"0xFFFFFFFFFFFFFFFF\"}";
// A refusal: the status and the reason, whose name and text are checked apart (ExpectRefusal).
constexpr const char *kSecurityViolation =
    "{\"status\":\"EFI_SECURITY_VIOLATION\",\"status_code\":\"0x800000000000001A\"}";

// A refusal's line: the status, then the reason in words and by its REFUSAL name, the words being
// RefusalText's for that name; with reason_code, that name.
void ExpectRefusal(const std::string &out, const char *reason_code = nullptr) {
  const Json::Value line = tool_test::ParseJson(out);
  EXPECT_EQ(line["status"].asString(), "EFI_SECURITY_VIOLATION") << out;
  EXPECT_EQ(line["status_code"].asString(), "0x800000000000001A") << out;
  // A verifying code also says whether it saw content or a digest.
  std::vector<std::string> members = line.getMemberNames();
  std::erase(members, "content_checked");
  EXPECT_EQ(members, (std::vector<std::string>{"reason", "reason_code", "status", "status_code"})) << out;
  const std::optional<REFUSAL> reason = RefusalByName(line["reason_code"].asString());
  ASSERT_TRUE(reason.has_value()) << out;
  EXPECT_NE(*reason, REFUSAL_NONE) << out;
  EXPECT_EQ(line["reason"].asString(), RefusalText(*reason)) << out;
  if (reason_code != nullptr) EXPECT_EQ(line["reason_code"].asString(), reason_code) << out;
}

// The RSA modulus of a DER certificate, big-endian without a sign octet.
std::string ModulusOf(const std::string &der) {
  const unsigned char *at = reinterpret_cast<const unsigned char *>(der.data());
  X509 *cert = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
  BIGNUM *n = nullptr;
  std::string modulus;
  if (cert != nullptr && EVP_PKEY_get_bn_param(X509_get0_pubkey(cert), "n", &n) == 1) {
    modulus.resize(BN_num_bytes(n));
    BN_bn2bin(n, reinterpret_cast<unsigned char *>(modulus.data()));
  }
  BN_free(n);
  X509_free(cert);
  EXPECT_FALSE(modulus.empty()) << "no RSA modulus";
  return modulus;
}

// offset, length and sha256 of a certificate as it sits inside a SignedData file.
std::string Slice(const std::string &container, const std::string &part, const char *prefix = "") {
  const size_t at = container.find(part);
  EXPECT_NE(at, std::string::npos) << "the certificate is not in the file";
  const std::string p(prefix);
  return "\"" + p + "offset\":" + std::to_string(at) + ",\"" + p + "length\":" + std::to_string(part.size()) + ",\"" +
         p + "sha256\":\"" + Hex(Sha256(part)) + "\"";
}

// The CERT_LIST entries in the order of the certificates field, i.e. of their place in the file.
std::string CertList(const std::string &container, std::vector<std::string> certs) {
  std::sort(certs.begin(), certs.end(),
            [&](const std::string &a, const std::string &b) { return container.find(a) < container.find(b); });
  std::string list;
  for (const std::string &cert : certs) list += (list.empty() ? "{" : ",{") + Slice(container, cert) + "}";
  return "\"cert_list\":[" + list + "]";
}

// genTime of a fixture's time-stamp token, as the fixture script recorded it.
uint64_t GenTimeOf(const std::string &fixture) {
  std::istringstream in(Fixture("timestamps.txt"));
  std::string name;
  uint64_t seconds = 0;
  while (in >> name >> seconds) {
    if (name == fixture) return seconds;
  }
  ADD_FAILURE() << "no genTime for " << fixture;
  return 0;
}

std::string Utc(uint64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Test files beside the fixtures: {small} holds "abc", {empty} nothing, {missing} does not exist.
class CertOpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string base = ::testing::TempDir() + "cert_op_test_" + std::to_string(getpid());
    small_ = base + ".small";
    empty_ = base + ".empty";
    missing_ = base + ".missing";
    std::ofstream(small_, std::ios::binary) << "abc";
    std::ofstream(empty_, std::ios::binary).flush();
    // Read without Fixture(): the tests that need no fixture must not fail for want of one.
    const std::string digest = Sha256(ReadFile(kFixtures + "data.bin"));
    data_digest_ = Hex(digest);
    digest_path_ = base + ".digest";
    std::ofstream(digest_path_, std::ios::binary) << digest;
  }
  static void TearDownTestSuite() {
    for (const std::string *path : {&small_, &empty_, &digest_path_}) std::remove(path->c_str());
  }

  // "cert-op" first, then args with {fx}/ the fixture folder and {small}, {empty}, {missing},
  // {data-digest-file} and {data-digest} (hex) replaced.
  static std::vector<std::string> Args(std::vector<std::string> args) {
    for (std::string &arg : args) {
      for (auto [placeholder, value] : {std::pair<const char *, const std::string *>{"{fx}/", &kFixtures},
                                        {"{small}", &small_}, {"{empty}", &empty_}, {"{missing}", &missing_},
                                        {"{data-digest-file}", &digest_path_}, {"{data-digest}", &data_digest_}}) {
        const size_t at = arg.find(placeholder);
        if (at != std::string::npos) arg.replace(at, std::string(placeholder).size(), *value);
      }
    }
    args.insert(args.begin(), "cert-op");
    return args;
  }

  static inline std::string small_, empty_, missing_, digest_path_, data_digest_;
};

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
  return info.param.name;
}

struct UsageCase {
  const char *name;
  std::vector<std::string> args;
  const char *message_mentions;
};

void PrintTo(const UsageCase &c, std::ostream *os) { *os << c.name; }

class CertOpUsageTest : public CertOpTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CertOpUsageTest, ExitsTwoWithOneLineOnStderr) {
  const Outcome outcome = RunCryptosvc(Args(GetParam().args));
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  EXPECT_NE(outcome.err.find(GetParam().message_mentions), std::string::npos) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    CertOp, CertOpUsageTest,
    ::testing::Values(
        UsageCase{"NoOp", {"--data", "{small}"}, "missing option --op"},
        UsageCase{"NoData", {"--op", "0"}, "missing option --data"},
        UsageCase{"DataFileMissing", {"--op", "0", "--data", "{missing}"}, "cannot read '"},
        UsageCase{"OpPastAByte", {"--op", "256", "--data", "{small}"}, "--op is an 8-bit value"},
        UsageCase{"OpNegative", {"--op", "-1", "--data", "{small}"}, "bad --op '-1'"},
        UsageCase{"TwoInputs", {"--op", "1", "--data", "{small}", "--input-hex", "00", "--input-null"},
                  "at most one of --input-hex, --input-file, --input-null and --content"},
        UsageCase{"ContentAndInput", {"--op", "1", "--data", "{small}", "--input-hex", "00", "--content", "{small}"},
                  "at most one of --input-hex, --input-file, --input-null and --content"},
        // Hashing needs the SignedData's digest algorithm, which code 6 reads.
        UsageCase{"ContentOfNoSignedData", {"--op", "1", "--data", "{small}", "--content", "{small}"},
                  "code 6 reads none from --data"},
        UsageCase{"OddHex", {"--op", "1", "--data", "{small}", "--input-hex", "abc"}, "even number of hex digits"},
        UsageCase{"NotHex", {"--op", "1", "--data", "{small}", "--input-hex", "0g"}, "--input-hex is not hex"},
        UsageCase{"NullInputIntoABuffer", {"--op", "9", "--data", "{small}", "--input-null", "--output-buffer", "32"},
                  "cannot go with --output-buffer"},
        UsageCase{"BufferShorterThanInput",
                  {"--op", "1", "--data", "{small}", "--input-hex", "0011", "--output-buffer", "1"},
                  "smaller than the input"},
        // Code 9 writes 32 bytes wherever *Output points; a shorter buffer would be overrun.
        UsageCase{"KeyHashIntoShortBuffer", {"--op", "9", "--data", "{small}", "--input-hex", "00112233"},
                  "give --output-buffer 32"}),
    CaseName<UsageCase>);

// A run and the whole JSON line it must print; expected() works the figures out from the fixtures.
struct RunCase {
  const char *name;
  std::vector<std::string> args;
  int exit_status;
  std::string (*expected)();
  const char *reason_code = nullptr;  // a refusal's reason, when the case names one
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class CertOpRunTest : public CertOpTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(CertOpRunTest, PrintsTheResult) {
  const Outcome outcome = RunCryptosvc(Args(GetParam().args));
  EXPECT_EQ(outcome.exit_status, GetParam().exit_status) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const std::string expected = GetParam().expected();
  if (expected == kSecurityViolation) {
    ExpectRefusal(outcome.out, GetParam().reason_code);
  } else {
    EXPECT_EQ(outcome.out, expected + "\n");
  }
}

// Without the fixtures: what does not parse Data.
INSTANTIATE_TEST_SUITE_P(
    Status, CertOpRunTest,
    ::testing::Values(
        RunCase{"NoneOnAnyBytes", {"--op", "0", "--data", "{small}"}, 0,
                [] { return std::string(kSuccess) + ",\"output_size\":0}"; }},
        RunCase{"NoneKeepsTheInputSize", {"--op", "0", "--data", "{small}", "--input-hex", "0102"}, 0,
                [] { return std::string(kSuccess) + ",\"output_size\":2}"; }},
        RunCase{"EmptyData", {"--op", "0", "--data", "{empty}"}, 1,
                [] { return std::string(kNoData); }},
        // Codes past 19 reach the driver, which refuses them; a failure prints the status only.
        RunCase{"Code20", {"--op", "20", "--data", "{small}", "--output-buffer", "64"}, 1,
                [] { return std::string(kSecurityViolation); }},
        RunCase{"Code255", {"--op", "0xff", "--data", "{small}"}, 1, [] { return std::string(kSecurityViolation); }},
        RunCase{"SignerOfNoSignedData", {"--op", "2", "--data", "{small}"}, 1,
                [] { return std::string(kSecurityViolation); }, "DER_FAILURE_CONTENT_TRUNCATED"},
        RunCase{"SignerOfNoSignedDataAtRuntime", {"--runtime", "--op", "2", "--data", "{small}"}, 1,
                [] { return std::string(kSecurityViolation); }, "DER_FAILURE_CONTENT_TRUNCATED"}),
    CaseName<RunCase>);

// Where signer.der sits in detached-sha256.p7, as codes 2 and 8 answer (8 checks the content's digest).
std::string SignerOfDetached(bool verifying) {
  const std::string signer = Fixture("signer.der");
  return std::string(kSuccess) + (verifying ? ",\"content_checked\":true" : "") + ",\"output_size\":" +
         std::to_string(signer.size()) + "," + Slice(Fixture("detached-sha256.p7"), signer, "output_") + "}";
}

// End to end over pkcs7/fixtures (scripts/make-pkcs7-fixtures.sh): detached-sha256.p7 and
// with-unrelated.p7 sign data.bin; the first carries signer, intermediate and root.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, CertOpRunTest,
    ::testing::Values(
        RunCase{"SignerCertificateInsideData", {"--op", "2", "--data", "{fx}/detached-sha256.p7"}, 0,
                [] { return SignerOfDetached(false); }},
        RunCase{"NoChainTop", {"--op", "3", "--data", "{fx}/only-signer.p7"}, 0,
                [] { return std::string(kSuccess) + ",\"output_size\":0,\"output_offset\":null}"; }},
        RunCase{"VerifiedSignerAtRuntime",
                {"--runtime", "--op", "8", "--data", "{fx}/detached-sha256.p7", "--trusted", "{fx}/root.der",
                 "--input-file", "{data-digest-file}"},
                0, [] { return SignerOfDetached(true); }},
        // A certificate whose DER the parser refuses names the DER rule through the converted interface
        // too (verdicts.tsv has the same call at boot).
        RunCase{"RefusedWithItsReasonAtRuntime",
                {"--runtime", "--op", "1", "--data", "{fx}/encoding/intermediate-outer-length.p7", "--trusted",
                 "{fx}/root.der", "--input-hex", "{data-digest}"},
                1, [] { return std::string(kSecurityViolation); }, "DER_FAILURE_LENGTH_NOT_MINIMAL"},
        RunCase{"DigestAlgorithm", {"--op", "6", "--data", "{fx}/detached-sha256.p7", "--output-buffer", "1"}, 0,
                [] { return std::string(kSuccess) + ",\"output_size\":1,\"output_hex\":\"01\"}"; }},
        // The caller's digest goes in through the buffer, the key hash comes out in it.
        RunCase{"SignerKeyHash",
                {"--op", "9", "--data", "{fx}/detached-sha256.p7", "--input-hex", "{data-digest}", "--output-buffer",
                 "40"},
                0,
                [] {
                  return std::string(kSuccess) + ",\"content_checked\":true,\"output_size\":32,\"output_hex\":\"" +
                         Hex(Sha256(ModulusOf(Fixture("signer.der")))) + "\"}";
                }},
        RunCase{"SubjectCommonName", {"--op", "19", "--data", "{fx}/signer.der", "--output-buffer", "64"}, 0,
                [] {
                  const std::string text = "Fixture Signer";
                  return std::string(kSuccess) + ",\"output_size\":64,\"output_hex\":\"" +
                         Hex(text + std::string(64 - text.size(), '\0')) + "\",\"output_text\":\"" + text + "\"}";
                }},
        RunCase{"ChainCertificates", {"--op", "17", "--data", "{fx}/with-unrelated.p7"}, 0,
                [] {
                  const std::string p7 = Fixture("with-unrelated.p7");
                  return std::string(kSuccess) + ",\"output_size\":25," +
                         CertList(p7, {Fixture("signer.der"), Fixture("intermediate.der")}) + "}";
                }},
        RunCase{"OtherCertificates", {"--op", "18", "--data", "{fx}/with-unrelated.p7"}, 0,
                [] {
                  const std::string p7 = Fixture("with-unrelated.p7");
                  return std::string(kSuccess) + ",\"output_size\":13," + CertList(p7, {Fixture("unrelated.der")}) +
                         "}";
                }},
        RunCase{"TimeStamp",
                {"--op", "16", "--data", "{fx}/authenticode-ts-sha256.p7", "--input-file",
                 "{fx}/authenticode-ts-sha256.digest"},
                0,
                [] {
                  const uint64_t seconds = GenTimeOf("authenticode-ts-sha256");
                  return std::string(kSuccess) + ",\"output_size\":" + std::to_string(seconds) +
                         ",\"gen_time\":" + std::to_string(seconds) + ",\"gen_time_utc\":\"" + Utc(seconds) + "\"}";
                }}),
    CaseName<RunCase>);

}  // namespace

namespace {

// The rows of pkcs7/fixtures/verdicts.tsv through cryptosvc cert-op, one run per code of a row: the
// calls the host tests make (verdict_table::CallOf), spelt as options, must answer as the row says.
TEST(CertOpVerdictTableTest, EveryRowThroughCryptosvc) {
  const verdict_table::Table table = verdict_table::ReadVerdicts();
  for (const std::string &problem : table.problems) ADD_FAILURE() << "verdicts.tsv " << problem;
  tool_test::TempDir dir;
  for (const verdict_table::Row &row : table.rows) {
    std::vector<std::string> common = {"cert-op", "--data", kFixtures + row.fixture};
    if (row.trusted.has_value()) {
      const std::string trusted = dir.path() + "trusted-" + std::to_string(row.line);
      tool_test::WriteFile(trusted, std::string(row.trusted->begin(), row.trusted->end()));
      common.insert(common.end(), {"--trusted", trusted});
    }
    if (row.input.has_value()) {
      common.insert(common.end(), {"--input-hex", Hex(std::string(row.input->begin(), row.input->end()))});
    }
    for (UINT8 code : row.codes) {
      SCOPED_TRACE(verdict_table::Describe(row, code));
      const verdict_table::Call call = verdict_table::CallOf(row, code);
      std::vector<std::string> args = common;
      args.insert(args.end(), {"--op", std::to_string(code)});
      const size_t input = row.input.has_value() ? row.input->size() : 0;
      if (call.buffer > input) args.insert(args.end(), {"--output-buffer", std::to_string(call.buffer)});
      const Outcome outcome = RunCryptosvc(args);
      // A success over detached content without its digest checked the signed attributes alone, and
      // says so.
      // Codes 4 and 12 under an anchor stop at the chain, and say that nothing else was checked.
      const bool unchecked = outcome.out.find("\"content_checked\":false") != std::string::npos;
      const bool trust_only = row.trusted.has_value() && (code == CERT_OP_CHECK_TRUST || code == CERT_OP_CHECK_ANY_TRUST);
      if (trust_only) EXPECT_FALSE(outcome.out.find("\"content_checked\":true") != std::string::npos) << outcome.out;
      EXPECT_EQ(outcome.err, !unchecked || row.status != EFI_SUCCESS ? ""
                             : trust_only                          ? TrustOnlyWarning(code)
                                                                   : kUncheckedWarning);
      if (row.status == EFI_SUCCESS) {
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(outcome.out.rfind(kSuccess, 0), 0u) << outcome.out;
      } else {
        EXPECT_EQ(outcome.exit_status, 1);
        ExpectRefusal(outcome.out, row.reason.has_value() ? RefusalName(*row.reason) : nullptr);
      }
    }
  }
}

}  // namespace

namespace {

// Detached content: --content hashes it with the SignedData's own digest algorithm (SHA-1 to
// SHA-512) and the verdict is OpenSSL's `cms -verify -content` on the same files; without content or
// digest a success says it checked the signed attributes only; the content passed as the digest
// gets a hint.
TEST(CertOpContentTest, DetachedContentHashedOrSaidUnchecked) {
  tool_test::TempDir dir;
  const std::string d = dir.path(), data = kFixtures + "data.bin", root = kFixtures + "root.der";
  std::string altered = ReadFile(data);
  altered[0] ^= 1;
  tool_test::WriteFile(d + "altered.bin", altered);
  tool_test::WriteFile(d + "data.sha256", Sha256(ReadFile(data)));
  ASSERT_EQ(tool_test::RunProgram("openssl", {"x509", "-inform", "DER", "-in", root, "-out", d + "root.pem"}, d)
                .exit_status,
            0);
  struct Case {
    std::string p7;
    std::vector<std::string> input;  // options after --op verify --data --trusted
    int exit_status;
    bool content_checked;
    bool hint;
  };
  const std::string hint_text = "give the content as --content FILE to have it hashed";
  std::vector<Case> cases = {
      {"detached-sha256.p7", {}, 0, false, false},
      {"detached-sha256.p7", {"--input-file", d + "data.sha256"}, 0, true, false},
      {"detached-sha256.p7", {"--input-file", data}, 1, true, true},
      {"detached-sha256.p7", {"--content", d + "altered.bin"}, 1, true, false},
      // The content travels inside: the driver checks it without a digest.
      {"authenticode-sha256.p7", {}, 0, true, false},
  };
  for (const char *p7 : {"detached-sha1.p7", "detached-sha256.p7", "detached-sha384.p7", "detached-sha512.p7"}) {
    cases.push_back({p7, {"--content", data}, 0, true, false});
  }
  for (const Case &c : cases) {
    std::vector<std::string> args = {"cert-op", "--op", "verify", "--data", kFixtures + c.p7, "--trusted", root};
    args.insert(args.end(), c.input.begin(), c.input.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome outcome = RunCryptosvc(args);
    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.err;
    const Json::Value line = tool_test::ParseJson(outcome.out);
    EXPECT_EQ(line["content_checked"].asBool(), c.content_checked) << outcome.out;
    EXPECT_EQ(line.isMember("hint"), c.hint) << outcome.out;
    if (c.hint) EXPECT_NE(outcome.err.find(hint_text), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err, !c.content_checked ? kUncheckedWarning : c.hint ? outcome.err : "") << outcome.err;
    const auto content = std::find(c.input.begin(), c.input.end(), "--content");
    if (content != c.input.end()) {
      const Outcome openssl = tool_test::RunProgram(
          "openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", kFixtures + c.p7, "-content", content[1],
                      "-CAfile", d + "root.pem", "-purpose", "any", "-out", "/dev/null"},
          d);
      EXPECT_EQ(openssl.exit_status == 0, c.exit_status == 0) << openssl.err;
      // The digest passed is the content's under the SignedData's algorithm, whatever its length.
      if (c.exit_status == 0) EXPECT_EQ(line["output_size"].asUInt() > 0, true);
    }
  }
}

// Codes 4 and 12 under an anchor stop once the chain meets it: a success over the wrong content says
// it checked none, while code 4 without an anchor, and code 1, check the content and refuse it.
TEST(CertOpContentTest, TrustOnlyCodesSayTheyCheckedNoContent) {
  tool_test::TempDir dir;
  const std::string review = kFixtures + "timestamp-review/";
  const std::string p7 = review + "detached.p7", root = review + "root.der", wrong = dir.path() + "wrong.bin";
  tool_test::WriteFile(wrong, "not the signed content\n");
  struct Case {
    const char *op;
    bool anchor;
    int exit_status;
    bool content_checked;
  };
  for (const Case &c : std::vector<Case>{{"check-trust", true, 0, false},
                                         {"check-any-trust", true, 0, false},
                                         {"check-trust", false, 1, true},
                                         {"verify", true, 1, true}}) {
    std::vector<std::string> args = {"cert-op", "--op", c.op, "--data", p7, "--content", wrong};
    if (c.anchor) args.insert(args.end(), {"--trusted", root});
    if (std::string(c.op) == "check-any-trust") args.insert(args.end(), {"--output-buffer", "64"});
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome outcome = RunCryptosvc(args);
    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.err;
    const Json::Value line = tool_test::ParseJson(outcome.out);
    ASSERT_TRUE(line.isMember("content_checked")) << outcome.out;
    EXPECT_EQ(line["content_checked"].asBool(), c.content_checked) << outcome.out;
    const unsigned code = std::string(c.op) == "check-trust" ? 4 : 12;
    EXPECT_EQ(outcome.err, c.content_checked ? "" : TrustOnlyWarning(code)) << outcome.err;
  }
}

}  // namespace

namespace {

// The Secure Boot CAs of testdata/secure-boot-ca on the Microsoft signature of Debian's shim kept in
// testdata/debian-shim (no download needed): Microsoft's CA accepts it over the image digest, the
// Debian CA is refused by name, and the CA is byte for byte a certificate the SignedData carries.
TEST(CertOpSecureBootCaTest, ShimsMicrosoftSignature) {
  const std::string vectors = std::string(CRYPTO_VECTORS_DIR) + "/";
  const std::string p7 = vectors + "debian-shim/shimx64-microsoft.p7", digest = vectors + "debian-shim/shimx64.digest";
  const std::string ms = vectors + "secure-boot-ca/microsoft-uefi-ca-2011.der";
  const std::string debian = vectors + "secure-boot-ca/debian-secure-boot-ca.der";
  const Outcome accepted = RunCryptosvc({"cert-op", "--op", "verify", "--data", p7, "--trusted", ms, "--input-file", digest});
  EXPECT_EQ(accepted.exit_status, 0) << accepted.out << accepted.err;
  const Outcome refused =
      RunCryptosvc({"cert-op", "--op", "verify", "--data", p7, "--trusted", debian, "--input-file", digest});
  EXPECT_EQ(refused.exit_status, 1);
  ExpectRefusal(refused.out, "TRUST_FAILURE_NOT_ANCHORED");
  EXPECT_NE(ReadFile(p7).find(ReadFile(ms)), std::string::npos);
  EXPECT_EQ(Hex(Sha256(ReadFile(ms))), "48e99b991f57fc52f76149599bff0a58c47154229b9f8d603ac40d3500248507");
  EXPECT_EQ(Hex(Sha256(ReadFile(debian))), "079646974bce09b1f04da67bd722d1fb0947ae4c4010bccdbba52d5b23cbf1a2");
}

}  // namespace
